// mkbundle's own file work beside tools/bundle/files.h: CRC-32 (zlib), the
// rename into place, and expansion as the launcher feeds its expander.
// Every failure throws Error.
#pragma once

#include <cstdint>
#include <functional>

#include "tools/bundle/files.h"
#include "tools/mkbundle/mkbundle.h"

namespace mkbundle {

std::uint32_t Crc32(std::uint32_t crc, const void* bytes, std::size_t count);

// Moves `from` over `to`, replacing it.
void ReplaceFile(const fs::path& from, const fs::path& to);

// Expands one imploded block of `in` (positioned at its data) into `write`,
// feeding the expander exactly as the launcher does. Returns explode's
// result; `consumed` receives the stored bytes handed over, `crc` their CRC.
struct ExpandResult {
  unsigned result;
  std::uint64_t consumed;
  std::uint64_t produced;
  std::uint32_t crc;
};
ExpandResult Expand(InFile& in, std::uint32_t storedSize,
                    const std::function<void(const char*, std::size_t)>& write,
                    const std::function<void(std::uint64_t)>& progress);

}  // namespace mkbundle
