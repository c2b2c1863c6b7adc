/*
 * Holds CRC-32 over zlib, a rename that replaces the target, and Expand, which drives dcl::explode
 * through C-style callbacks. Expand packs the block's input, result and callbacks into an
 * ExpandContext and passes it as explode's opaque parameter. ExpandRead hands over at most
 * storedSize bytes and counts them and their CRC, while ExpandWrite counts output and forwards it.
 * An exception from inside a callback is kept in `failure` through bundle::Guarded and rethrown by
 * Expand once explode has returned.
 */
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
    // zlib's crc32 takes a uInt length, so counts are fed in pieces of at most 1 GiB; 3 GiB, for
    // example, takes three calls.
    uInt piece = count > (1u << 30) ? (1u << 30) : uInt(count);
    crc = std::uint32_t(crc32(crc, at, piece));
    at += piece;
    count -= piece;
  }
  return crc;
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
  // Never more than the block has left, so the expander cannot read into the next trailer;
  // returning 0 signals the end of input.
  std::size_t count = std::size_t(std::min<std::uint64_t>(*size, c->left));
  if (count == 0) return 0;
  return bundle::Guarded(c->failure, 0u, [&] {
    std::size_t got = c->in->Read(buffer, count);
    // A read of 0 bytes (end of file) sets left to 0, so every later call also reports the end.
    c->left = got ? c->left - got : 0;
    c->result->consumed += got;
    c->result->crc = Crc32(c->result->crc, buffer, got);
    // Progress fires once each kPiece bytes consumed, not on every call.
    if (*c->progress && c->result->consumed - c->reported >= kPiece) {
      c->reported = c->result->consumed;
      (*c->progress)(c->reported);
    }
    return unsigned(got);
  });
}

void ExpandWrite(char* buffer, unsigned* size, void* param) {
  auto* c = static_cast<ExpandContext*>(param);
  // produced is counted before the write check, so an expansion with no write callback still
  // measures its output.
  c->result->produced += *size;
  if (!*c->write) return;
  bundle::Guarded(c->failure, 0, [&] {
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
  // A callback's exception surfaces here rather than as explode's result code.
  if (context.failure) std::rethrow_exception(context.failure);
  return result;
}

}  // namespace mkbundle
