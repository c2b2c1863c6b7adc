// Writes a bundle: the launcher image and its END trailer, then blocks, each
// its data followed by its trailer, stored or imploded. The one writer of
// the format: mkbundle writes its bundles with it, and the tests theirs.
// Every block it is given is checked against the format's rules; tests that
// want a broken bundle write one through a thin layer of their own
// (WriteRaw).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/bundle_format.h"
#include "tools/bundle/files.h"

namespace bundle {

enum class Method { Stored, Imploded };

// The trailer's method field for a block written so.
constexpr WORD TrailerMethod(Method method) {
  return method == Method::Stored ? METHOD_STORED : METHOD_IMPLODED;
}

struct BlockOptions {
  Method method = Method::Stored;
  unsigned implodeMode = 0;    // dcl::IMPLODE_BINARY, _ASCII or _AUTO
  unsigned dictSize = 4096;    // 1024, 2048 or 4096
  std::uint32_t reserved = 0;  // the trailer's reserved field, unless the writer records CRCs
};

// Where a block lies in a bundle, as written or as found by a walk.
struct Block {
  std::uint64_t dataOffset;     // first byte of its data
  std::uint64_t trailerOffset;  // first byte of its trailer
  BlockTrailer trailer;
};

// Called as a block's content is read: its name, bytes so far, all bytes.
using Progress =
    std::function<void(std::string_view name, std::uint64_t done, std::uint64_t total)>;
// Continues a CRC-32 over more bytes (zlib's crc32, for one).
using Crc32 = std::function<std::uint32_t(std::uint32_t crc, const void* bytes, std::size_t count)>;

struct WriterHooks {
  // When set, each trailer's reserved field records the CRC-32 of its
  // block's data (for END, of the launcher image less the fields that
  // signing rewrites: see ImageCrc in tools/bundle/signing.h).
  Crc32 crc;
  // Called after every piece read (kPiece bytes) and at a block's end; it
  // may throw to stop the writing.
  Progress progress;
  // The caps that the format sets; tests lower them.
  std::uint64_t maxBundle = kMaxBundleSize;  // bytes of the whole bundle
  std::uint64_t maxBlock = kMaxBlockSize;    // stored bytes of one block
};

// Why `name` is not a bare block name of 1 to 63 bytes, or "".
std::string BareNameProblem(std::string_view name);
// Why a block of this tag, method and content size cannot be written ("it
// is empty; ...", "it has N bytes; ..."), or "".
std::string SizeProblem(DWORD tag, Method method, std::uint64_t contentSize);
// Why implode cannot take this literal mode and dictionary size, or "".
std::string CodecProblem(unsigned mode, unsigned dictSize);

class BundleWriter {
 public:
  // Creates (replaces) `path` and writes the launcher image and its END
  // trailer, whose name is `launcherName` (cut to 63 bytes).
  BundleWriter(const fs::path& path, std::span<const std::uint8_t> launcherImage,
               std::string_view launcherName, WriterHooks hooks = {});
  // The same with the launcher read from its file, named after it.
  BundleWriter(const fs::path& path, const fs::path& launcher, WriterHooks hooks = {});

  // A well-formed block of `content`: a bare name of 1 to 63 bytes, at
  // most 2 GiB of content and (but for a stored document) some.
  Block AddBlock(DWORD tag, std::string_view name, std::span<const std::uint8_t> content,
                 const BlockOptions& options = {});
  // The same for a file's content, read in pieces.
  Block AddFileBlock(DWORD tag, std::string_view name, const fs::path& source,
                     const BlockOptions& options = {});

  std::uint64_t Size() const { return out_.Size(); }
  std::uint64_t LauncherSize() const { return launcherSize_; }
  // Closes the file; throws if anything failed on the way.
  void Finish();

 protected:
  // The data and the trailer exactly as given, nothing checked.
  Block WriteRaw(const BlockTrailer& trailer, std::span<const std::uint8_t> data);

 private:
  using Source = std::function<std::size_t(char* buffer, std::size_t size)>;
  void WriteLauncher(std::string_view name, std::uint64_t size, const Source& read,
                     const std::string& source);
  Block WriteBlock(DWORD tag, std::string_view name, std::uint64_t contentSize,
                   const Source& read, const BlockOptions& options, const std::string& source);
  // The block's data from `read`, stored or imploded; returns its size.
  // `source` names what is read, for messages.
  std::uint64_t WriteData(std::string_view name, std::uint64_t contentSize, const Source& read,
                          const BlockOptions& options, const std::string& source);
  void Write(const void* bytes, std::size_t count);
  // The reserved field: the block's CRC when the writer records them.
  std::uint32_t Reserved(std::uint32_t given) const;
  Block WriteTrailer(std::uint64_t dataOffset, const BlockTrailer& trailer);

  OutFile out_;
  WriterHooks hooks_;
  std::uint64_t launcherSize_ = 0;
  std::uint32_t crc_ = 0;  // of the block being written
};

// The imploded stream of `data`, as a block holds it.
std::vector<std::uint8_t> ImplodeBytes(std::span<const std::uint8_t> data, unsigned mode,
                                       unsigned dictSize);

}  // namespace bundle
