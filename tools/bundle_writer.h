// Writes a bundle: a launcher image, its END trailer, then blocks, each its
// data followed by its trailer. Blocks are stored or imploded; raw blocks
// and bytes are written as given, so that tests can make broken bundles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/bundle_format.h"

namespace bundle {

class BundleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Method { Stored, Imploded };

struct BlockOptions {
  Method method = Method::Stored;
  unsigned implodeMode = 0;   // 0 binary, 1 ASCII (dcl::IMPLODE_*)
  unsigned dictSize = 4096;   // 1024, 2048 or 4096
  std::uint32_t reserved = 0; // the trailer's four reserved bytes, little-endian
};

// The trailer as it lies in the file.
std::vector<std::uint8_t> EncodeTrailer(const BlockTrailer& trailer);
BlockTrailer DecodeTrailer(std::span<const std::uint8_t> bytes);
// A trailer with the name copied in (cut to 64 bytes, NUL-filled).
BlockTrailer MakeTrailer(DWORD tag, std::string_view name, DWORD storedSize, WORD method,
                         DWORD contentSize, std::uint32_t reserved = 0);

// The imploded stream of `data`, as a block holds it.
std::vector<std::uint8_t> ImplodeBytes(std::span<const std::uint8_t> data, unsigned mode,
                                       unsigned dictSize);

// Where a written block lies in the bundle.
struct BlockPlace {
  std::uint64_t dataOffset;     // first byte of its data
  std::uint64_t trailerOffset;  // first byte of its trailer
  BlockTrailer trailer;
};

class BundleWriter {
 public:
  // Creates (replaces) `path` and writes the launcher image and its END
  // trailer, named `launcherName` (e.g. "runner.exe").
  BundleWriter(const std::filesystem::path& path, std::span<const std::uint8_t> launcherImage,
               std::string_view launcherName);
  // Reads the launcher image from a file; its file name names the END block.
  static BundleWriter FromLauncherFile(const std::filesystem::path& path,
                                       const std::filesystem::path& launcher);

  // A well-formed block: the name must be a bare file name of 1 to 63 bytes,
  // the content at most 2 GiB and (except for a stored DOC) not empty.
  BlockPlace AddBlock(DWORD tag, std::string_view name, std::span<const std::uint8_t> content,
                      const BlockOptions& options = {});
  // The same for a file's content, read in pieces (large stored files are
  // never held in memory as a whole).
  BlockPlace AddFileBlock(DWORD tag, std::string_view name,
                          const std::filesystem::path& source, const BlockOptions& options = {});
  // The data and the trailer exactly as given, nothing checked.
  BlockPlace AddRawBlock(const BlockTrailer& trailer, std::span<const std::uint8_t> data);
  // Bytes without a trailer.
  void AddRawBytes(std::span<const std::uint8_t> bytes);

  std::uint64_t Size() const { return size_; }
  std::uint64_t LauncherSize() const { return launcherSize_; }
  // Flushes and closes the file; throws if anything failed on the way.
  void Finish();

 private:
  void Write(const void* bytes, std::size_t count);
  void CheckBlock(std::string_view name, std::uint64_t contentSize, DWORD tag,
                  const BlockOptions& options) const;

  std::filesystem::path path_;
  std::ofstream out_;
  std::uint64_t size_ = 0;
  std::uint64_t launcherSize_ = 0;
};

}  // namespace bundle
