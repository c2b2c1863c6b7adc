// Files for the bundle tools: read and written in pieces, every failure
// thrown as bundle::Error with a message for the user.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace bundle {

namespace fs = std::filesystem;

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the tools read and write at a time.
constexpr std::size_t kPiece = 1 << 20;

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

}  // namespace bundle
