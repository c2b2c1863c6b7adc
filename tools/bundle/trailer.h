// The block trailer as it lies in the file: 82 bytes, integers
// little-endian, fields without alignment (launcher/bundle_format.h has the
// record and the rules). Read and written byte by byte, so that the tools
// do not depend on the host's byte order or packing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "launcher/bundle_format.h"

namespace bundle {

std::array<std::uint8_t, kTrailerSize> EncodeTrailer(const BlockTrailer& trailer);
// `bytes` must hold exactly 82 bytes.
BlockTrailer DecodeTrailer(std::span<const std::uint8_t, kTrailerSize> bytes);

// A trailer with the name copied in (cut to 64 bytes, NUL-filled) and the
// reserved field holding `reserved`, little-endian.
BlockTrailer MakeTrailer(DWORD tag, std::string_view name, DWORD storedSize, WORD method,
                         DWORD contentSize, std::uint32_t reserved = 0);

// The name field up to its NUL (all 64 bytes when there is none).
std::string NameOf(const BlockTrailer& trailer);
// The reserved field, little-endian: the CRC-32 of the block's data in
// bundles whose writer records one.
std::uint32_t CrcOf(const BlockTrailer& trailer);

}  // namespace bundle
