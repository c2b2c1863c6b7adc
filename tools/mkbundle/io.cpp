#include "tools/mkbundle/io.h"

#include <zlib.h>

#include <exception>
#include <memory>

#include "dcl/explode.h"

#ifdef _WIN32
#include "platform/win32.h"
#endif

namespace mkbundle {

std::uint32_t Crc32(std::uint32_t crc, const void* bytes, std::size_t count) {
  auto* at = static_cast<const Bytef*>(bytes);
  while (count > 0) {
    uInt piece = count > (1u << 30) ? (1u << 30) : uInt(count);
    crc = std::uint32_t(crc32(crc, at, piece));
    at += piece;
    count -= piece;
  }
  return crc;
}

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

std::uint64_t FileSize(const fs::path& path) {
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
  in_.clear();
  in_.seekg(std::streamoff(offset));
  if (!in_) throw Error("cannot seek in " + Quote(path_));
}

std::size_t InFile::Read(void* buffer, std::size_t count) {
  in_.read(static_cast<char*>(buffer), std::streamsize(count));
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
  out_.seekp(std::streamoff(size - 1));
  out_.put('x');
  if (!out_) throw Error("cannot write " + Quote(path_) + " (disk full?)");
  size_ = size;
}

void OutFile::Close() {
  if (!out_.is_open()) return;
  out_.close();
  if (!out_) throw Error("cannot write " + Quote(path_) + " (disk full?)");
}

void ReplaceFile(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    throw Error("cannot rename " + Quote(from) + " to " + Quote(to));
  }
#else
  std::error_code error;
  fs::rename(from, to, error);
  if (error) throw Error("cannot rename " + Quote(from) + " to " + Quote(to) + ": " +
                         error.message());
#endif
}

namespace {

struct ExpandContext {
  InFile* in;
  std::uint64_t left;
  ExpandResult* result;
  const std::function<void(const char*, std::size_t)>* write;
  const std::function<void(std::uint64_t)>* progress;
  std::uint64_t reported = 0;
  std::exception_ptr failure;  // see Guarded
};

unsigned ExpandRead(char* buffer, unsigned* size, void* param) {
  auto* c = static_cast<ExpandContext*>(param);
  std::size_t count = std::size_t(std::min<std::uint64_t>(*size, c->left));
  if (count == 0) return 0;
  return Guarded(c->failure, 0u, [&] {
    std::size_t got = c->in->Read(buffer, count);
    c->left = got ? c->left - got : 0;
    c->result->consumed += got;
    c->result->crc = Crc32(c->result->crc, buffer, got);
    if (*c->progress && c->result->consumed - c->reported >= kPiece) {
      c->reported = c->result->consumed;
      (*c->progress)(c->reported);
    }
    return unsigned(got);
  });
}

void ExpandWrite(char* buffer, unsigned* size, void* param) {
  auto* c = static_cast<ExpandContext*>(param);
  c->result->produced += *size;
  if (!*c->write) return;
  Guarded(c->failure, 0, [&] {
    (*c->write)(buffer, *size);
    return 0;
  });
}

}  // namespace

ExpandResult Expand(InFile& in, std::uint32_t storedSize,
                    const std::function<void(const char*, std::size_t)>& write,
                    const std::function<void(std::uint64_t)>& progress) {
  ExpandResult result{0, 0, 0, 0};
  ExpandContext context{&in, storedSize, &result, &write, &progress, 0, nullptr};
  auto work = std::make_unique<char[]>(dcl::kExplodeWorkSize);
  result.result = dcl::explode(ExpandRead, ExpandWrite, work.get(), &context);
  if (context.failure) std::rethrow_exception(context.failure);
  return result;
}

}  // namespace mkbundle
