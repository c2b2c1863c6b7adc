// Signed bundles for the tests: a launcher image with PE headers (PE32 as
// runner.exe, or PE32+ as its x86-64 twin) and signing as a signer does it:
// zero bytes up to a multiple of 8, a certificate table appended, its place
// recorded in the security entry, the checksum rewritten.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace signing_test {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kPeHeader = 0x80;
constexpr std::uint32_t kImageSize = 0x1800;  // headers, .text at 0x400, .data at 0x1400
constexpr std::uint32_t kCheckSumField = kPeHeader + 24 + 64;

inline void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = std::uint8_t(value >> (8 * i));
}
inline void Put16(Bytes& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = std::uint8_t(value);
  bytes[at + 1] = std::uint8_t(value >> 8);
}
inline std::uint32_t Get32(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::uint32_t(bytes[at + i]) << (8 * i);
  return value;
}

// Bytes of no meaning, none of them a trailer's.
inline Bytes Filler(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint8_t& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = std::uint8_t(state >> 16);
  }
  return bytes;
}

// The data directory's offset in the optional header, by kind.
inline std::uint32_t Directory(bool pe32plus) { return pe32plus ? 112 : 96; }
inline std::uint32_t SecurityEntry(bool pe32plus) {
  return kPeHeader + 24 + Directory(pe32plus) + 8 * 4;
}

// A launcher image with PE headers and two sections; the rest is filler.
inline Bytes PeImage(bool pe32plus) {
  Bytes image = Filler(kImageSize, 7);
  std::fill(image.begin(), image.begin() + 0x400, 0);
  image[0] = 'M', image[1] = 'Z';
  Put32(image, 0x3C, kPeHeader);
  Put32(image, kPeHeader, 0x00004550);
  Put16(image, kPeHeader + 4, pe32plus ? 0x8664 : 0x14C);
  Put16(image, kPeHeader + 6, 2);  // sections
  std::uint32_t optionalSize = Directory(pe32plus) + 16 * 8;
  Put16(image, kPeHeader + 20, optionalSize);
  std::uint32_t optional = kPeHeader + 24;
  Put16(image, optional, pe32plus ? 0x20B : 0x10B);
  Put32(image, optional + 60, 0x400);  // size of the headers
  Put32(image, optional + Directory(pe32plus) - 4, 16);  // directory entries
  std::uint32_t section = optional + optionalSize;
  const std::uint32_t raw[2][2] = {{0x400, 0x1000}, {0x1400, 0x400}};  // offset, size
  for (int i = 0; i < 2; ++i, section += 40) {
    std::memcpy(&image[section], i ? ".data" : ".text", 5);
    Put32(image, section + 16, raw[i][1]);
    Put32(image, section + 20, raw[i][0]);
  }
  return image;
}

// Signs `bytes`, a bundle or an image: zero bytes up to a multiple of 8, a
// certificate table (its own length a multiple of 8), the table's place in
// the security entry and a new checksum. Returns the table's offset.
inline std::uint32_t Sign(Bytes& bytes, bool pe32plus, std::uint32_t payload = 1200) {
  while (bytes.size() % 8) bytes.push_back(0);
  std::uint32_t start = std::uint32_t(bytes.size());
  std::uint32_t length = 8 + (payload + 7) / 8 * 8;
  Bytes table = Filler(length, 11);
  Put32(table, 0, length);
  Put16(table, 4, 0x0200);  // revision
  Put16(table, 6, 0x0002);  // PKCS#7 signed data
  table.back() = 0x5A;      // never taken for padding or a tag
  bytes.insert(bytes.end(), table.begin(), table.end());
  Put32(bytes, SecurityEntry(pe32plus), start);
  Put32(bytes, SecurityEntry(pe32plus) + 4, length);
  Put32(bytes, kCheckSumField, Get32(bytes, kCheckSumField) + std::uint32_t(bytes.size()));
  return start;
}

// The same for a file.
inline std::uint32_t Sign(const std::filesystem::path& path, bool pe32plus,
                          std::uint32_t payload = 1200) {
  Bytes bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::uint32_t start = Sign(bytes, pe32plus, payload);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return start;
}

}  // namespace signing_test
