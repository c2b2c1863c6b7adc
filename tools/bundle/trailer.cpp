/*
 * Converts a BlockTrailer to and from its 82-byte form in the file, field by field at fixed
 * offsets. PutLE and GetLE pack and unpack the integers little-endian. MakeTrailer zeroes the
 * whole record before filling it, so unused name bytes are NUL. NameOf and CrcOf read the name and
 * the reserved field back.
 */
#include "tools/bundle/trailer.h"

#include <algorithm>
#include <cstring>

namespace bundle {

namespace {

void PutLE(std::uint8_t* out, std::uint32_t value, int bytes) {
  // Writes the low byte first: 0x12345678 over 4 bytes becomes 78 56 34 12. With 2 bytes, only the
  // low 16 bits are kept.
  for (int i = 0; i < bytes; ++i) out[i] = std::uint8_t(value >> (8 * i));
}

std::uint32_t GetLE(const std::uint8_t* in, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= std::uint32_t(in[i]) << (8 * i);
  return value;
}

// Field offsets.
constexpr int kStoredSize = 0, kMethod = 4, kContentSize = 6, kReserved = 10, kName = 14,
              kTag = 78;
// The name ends where the tag starts and the tag closes the record: 14 + 64 = 78 and 78 + 4 = 82.
static_assert(kName + sizeof(BlockTrailer::name) == kTag && kTag + 4 == kTrailerSize);

}  // namespace

std::array<std::uint8_t, kTrailerSize> EncodeTrailer(const BlockTrailer& trailer) {
  std::array<std::uint8_t, kTrailerSize> out{};
  PutLE(&out[kStoredSize], trailer.storedSize, 4);
  PutLE(&out[kMethod], trailer.method, 2);
  PutLE(&out[kContentSize], trailer.contentSize, 4);
  // The reserved bytes are copied as they are, since MakeTrailer already stores them
  // little-endian.
  std::memcpy(&out[kReserved], trailer.reserved, 4);
  std::memcpy(&out[kName], trailer.name, sizeof(trailer.name));
  PutLE(&out[kTag], trailer.tag, 4);
  return out;
}

BlockTrailer DecodeTrailer(std::span<const std::uint8_t, kTrailerSize> bytes) {
  BlockTrailer trailer;
  trailer.storedSize = GetLE(&bytes[kStoredSize], 4);
  trailer.method = WORD(GetLE(&bytes[kMethod], 2));
  trailer.contentSize = GetLE(&bytes[kContentSize], 4);
  std::memcpy(trailer.reserved, &bytes[kReserved], 4);
  std::memcpy(trailer.name, &bytes[kName], sizeof(trailer.name));
  trailer.tag = GetLE(&bytes[kTag], 4);
  return trailer;
}

BlockTrailer MakeTrailer(DWORD tag, std::string_view name, DWORD storedSize, WORD method,
                         DWORD contentSize, std::uint32_t reserved) {
  BlockTrailer trailer;
  // Zeroing first NUL-fills names shorter than the field and leaves no stray bytes in the record.
  std::memset(&trailer, 0, sizeof(trailer));
  trailer.storedSize = storedSize;
  trailer.method = method;
  trailer.contentSize = contentSize;
  PutLE(trailer.reserved, reserved, 4);
  // A name longer than 64 bytes is cut. A name of exactly 64 bytes keeps no NUL, which NameOf
  // allows for.
  std::memcpy(trailer.name, name.data(), std::min(name.size(), sizeof(trailer.name)));
  trailer.tag = tag;
  return trailer;
}

std::string NameOf(const BlockTrailer& trailer) {
  const char* end = static_cast<const char*>(std::memchr(trailer.name, 0, sizeof(trailer.name)));
  return std::string(trailer.name, end ? end : trailer.name + sizeof(trailer.name));
}

// Reads the reserved bytes as a little-endian integer, whatever the host's byte order.
std::uint32_t CrcOf(const BlockTrailer& trailer) { return GetLE(trailer.reserved, 4); }

}  // namespace bundle
