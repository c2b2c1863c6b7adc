/*
 * Wraps file access for the bundle tools so that each failure becomes a bundle::Error naming the
 * file in quotes. InFile reads a binary stream and can seek in it; ReadExactly turns a short read
 * into "ended early". OutFile truncates on open and counts in size_ the bytes that Write and
 * ExtendTo add. Close reports a failure that only shows when the stream is flushed.
 */
#include "tools/bundle/files.h"

namespace bundle {

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

std::uint64_t FileSize(const fs::path& path) {
  // The error_code form of fs::status turns a missing path into "no such file" instead of a
  // filesystem exception, and a directory gives "is not a file".
  std::error_code error;
  auto status = fs::status(path, error);
  if (error || !fs::exists(status)) throw Error("cannot read " + Quote(path) + ": no such file");
  if (!fs::is_regular_file(status)) throw Error(Quote(path) + " is not a file");
  std::uint64_t size = fs::file_size(path, error);
  if (error) throw Error("cannot read " + Quote(path) + ": " + error.message());
  return size;
}

InFile::InFile(const fs::path& path) : path_(path), in_(path, std::ios::binary) {
  if (!in_) throw Error("cannot open " + Quote(path));
}

void InFile::Seek(std::uint64_t offset) {
  // A read that reached the end of the file leaves eof and fail set, and seekg would then fail.
  // Clearing them first lets a seek follow a short read.
  in_.clear();
  in_.seekg(std::streamoff(offset));
  if (!in_) throw Error("cannot seek in " + Quote(path_));
}

std::size_t InFile::Read(void* buffer, std::size_t count) {
  in_.read(static_cast<char*>(buffer), std::streamsize(count));
  // A short read at the end of the file sets failbit but not badbit, so only bad() throws; gcount
  // gives how many bytes arrived.
  if (in_.bad()) throw Error("cannot read " + Quote(path_));
  return std::size_t(in_.gcount());
}

void InFile::ReadExactly(void* buffer, std::size_t count) {
  if (Read(buffer, count) != count) throw Error(Quote(path_) + " ended early");
}

OutFile::OutFile(const fs::path& path)
    : path_(path), out_(path, std::ios::binary | std::ios::trunc) {
  if (!out_) throw Error("cannot create " + Quote(path));
}

void OutFile::Write(const void* bytes, std::size_t count) {
  if (count == 0) return;
  out_.write(static_cast<const char*>(bytes), std::streamsize(count));
  if (!out_) throw Error("cannot write " + Quote(path_) + " (disk full?)");
  size_ += count;
}

void OutFile::ExtendTo(std::uint64_t size) {
  if (size <= size_) return;
  // Growing works by writing one byte at the last position: with size_ 100, ExtendTo(4096) puts
  // the byte at offset 4095, and the file becomes 4096 bytes long.
  out_.seekp(std::streamoff(size - 1));
  out_.put('x');
  if (!out_) throw Error("cannot write " + Quote(path_) + " (disk full?)");
  size_ = size;
}

void OutFile::Close() {
  // Returns quietly once the stream is closed, so a second call does nothing.
  if (!out_.is_open()) return;
  out_.close();
  if (!out_) throw Error("cannot write " + Quote(path_) + " (disk full?)");
}

}  // namespace bundle
