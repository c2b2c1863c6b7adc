// Files for mkbundle: reading and writing in pieces, with CRC-32 (zlib) and
// the size checks of the bundle format. Every failure throws Error.
#pragma once

#include <cstdint>
#include <exception>
#include <fstream>
#include <vector>

#include "tools/mkbundle/mkbundle.h"

namespace mkbundle {

constexpr std::size_t kPiece = 1 << 20;

std::uint32_t Crc32(std::uint32_t crc, const void* bytes, std::size_t count);
std::uint64_t FileSize(const fs::path& path);
std::string Quote(const fs::path& path);  // 'path' for messages

class InFile {
 public:
  explicit InFile(const fs::path& path);
  void Seek(std::uint64_t offset);
  // Up to `count` bytes; fewer only at the end of the file.
  std::size_t Read(void* buffer, std::size_t count);
  void ReadExactly(void* buffer, std::size_t count);
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
  std::ifstream in_;
};

class OutFile {
 public:
  explicit OutFile(const fs::path& path);
  void Write(const void* bytes, std::size_t count);
  // Makes the file `size` bytes long with an "x" at its end, as the
  // launcher sizes its output files (the gap stays a hole where it can).
  void ExtendTo(std::uint64_t size);
  void Close();
  std::uint64_t Size() const { return size_; }

 private:
  fs::path path_;
  std::ofstream out_;
  std::uint64_t size_ = 0;
};

// Runs `step` inside a callback of the codec, through which nothing may be
// thrown: the first failure is kept in `failure` (the caller throws it once
// the codec has returned), and from then on every call returns `quiet`.
template <class Result, class Step>
Result Guarded(std::exception_ptr& failure, Result quiet, Step step) {
  if (failure) return quiet;
  try {
    return step();
  } catch (...) {
    failure = std::current_exception();
    return quiet;
  }
}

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
