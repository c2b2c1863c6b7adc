#include "tools/bundle_writer.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "dcl/implode.h"

namespace bundle {

namespace {

void PutLE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

std::uint32_t GetLE(const std::uint8_t* in, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= std::uint32_t(in[i]) << (8 * i);
  return value;
}

// Feeds implode from a source function and hands its output on.
struct ImplodeContext {
  std::function<std::size_t(char*, std::size_t)> read;
  std::function<void(const char*, std::size_t)> write;
};

unsigned int ImplodeRead(char* buffer, unsigned int* size, void* param) {
  auto* context = static_cast<ImplodeContext*>(param);
  return unsigned(context->read(buffer, *size));
}

void ImplodeWrite(char* buffer, unsigned int* size, void* param) {
  static_cast<ImplodeContext*>(param)->write(buffer, *size);
}

void RunImplode(ImplodeContext& context, unsigned mode, unsigned dictSize) {
  unsigned result = dcl::implode(ImplodeRead, ImplodeWrite, &context, mode, dictSize);
  if (result == dcl::IMPLODE_BAD_DICT) {
    throw BundleError("dictionary size must be 1024, 2048 or 4096");
  }
  if (result != dcl::IMPLODE_OK) throw BundleError("bad literal mode for implode");
}

}  // namespace

std::vector<std::uint8_t> EncodeTrailer(const BlockTrailer& trailer) {
  std::vector<std::uint8_t> out;
  out.reserve(sizeof(BlockTrailer));
  PutLE(out, trailer.storedSize, 4);
  PutLE(out, trailer.method, 2);
  PutLE(out, trailer.contentSize, 4);
  out.insert(out.end(), trailer.reserved, trailer.reserved + 4);
  out.insert(out.end(), trailer.name, trailer.name + sizeof(trailer.name));
  PutLE(out, trailer.tag, 4);
  return out;
}

BlockTrailer DecodeTrailer(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != sizeof(BlockTrailer)) throw BundleError("a trailer is 82 bytes");
  BlockTrailer trailer;
  trailer.storedSize = GetLE(&bytes[0], 4);
  trailer.method = WORD(GetLE(&bytes[4], 2));
  trailer.contentSize = GetLE(&bytes[6], 4);
  std::memcpy(trailer.reserved, &bytes[10], 4);
  std::memcpy(trailer.name, &bytes[14], sizeof(trailer.name));
  trailer.tag = GetLE(&bytes[78], 4);
  return trailer;
}

BlockTrailer MakeTrailer(DWORD tag, std::string_view name, DWORD storedSize, WORD method,
                         DWORD contentSize, std::uint32_t reserved) {
  BlockTrailer trailer;
  std::memset(&trailer, 0, sizeof(trailer));
  trailer.storedSize = storedSize;
  trailer.method = method;
  trailer.contentSize = contentSize;
  for (int i = 0; i < 4; ++i) trailer.reserved[i] = BYTE(reserved >> (8 * i));
  std::memcpy(trailer.name, name.data(), std::min(name.size(), sizeof(trailer.name)));
  trailer.tag = tag;
  return trailer;
}

std::vector<std::uint8_t> ImplodeBytes(std::span<const std::uint8_t> data, unsigned mode,
                                       unsigned dictSize) {
  std::vector<std::uint8_t> out;
  std::size_t at = 0;
  ImplodeContext context{
      [&](char* buffer, std::size_t size) {
        std::size_t count = std::min(size, data.size() - at);
        if (count) std::memcpy(buffer, data.data() + at, count);
        at += count;
        return count;
      },
      [&](const char* buffer, std::size_t size) { out.insert(out.end(), buffer, buffer + size); }};
  RunImplode(context, mode, dictSize);
  return out;
}

BundleWriter::BundleWriter(const std::filesystem::path& path,
                           std::span<const std::uint8_t> launcherImage,
                           std::string_view launcherName)
    : path_(path), out_(path, std::ios::binary | std::ios::trunc) {
  if (!out_) throw BundleError("cannot create " + path.string());
  if (launcherImage.size() > kMaxBlockSize) throw BundleError("launcher image too large");
  if (launcherName.size() >= sizeof(BlockTrailer::name)) {
    throw BundleError("launcher name too long: " + std::string(launcherName));
  }
  Write(launcherImage.data(), launcherImage.size());
  launcherSize_ = launcherImage.size();
  auto trailer = EncodeTrailer(
      MakeTrailer(TAG_END, launcherName, DWORD(launcherImage.size()), METHOD_STORED, 0));
  Write(trailer.data(), trailer.size());
}

BundleWriter BundleWriter::FromLauncherFile(const std::filesystem::path& path,
                                            const std::filesystem::path& launcher) {
  std::ifstream in(launcher, std::ios::binary);
  if (!in) throw BundleError("cannot read " + launcher.string());
  std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  return BundleWriter(path, image, launcher.filename().string());
}

void BundleWriter::Write(const void* bytes, std::size_t count) {
  if (count == 0) return;
  out_.write(static_cast<const char*>(bytes), std::streamsize(count));
  if (!out_) throw BundleError("cannot write " + path_.string());
  size_ += count;
}

void BundleWriter::CheckBlock(std::string_view name, std::uint64_t contentSize, DWORD tag,
                              const BlockOptions& options) const {
  if (name.empty() || name.size() >= sizeof(BlockTrailer::name)) {
    throw BundleError("block name must have 1 to 63 bytes: '" + std::string(name) + "'");
  }
  if (name.find_first_of(kNotInNames) != std::string_view::npos || name.find('\0') != name.npos) {
    throw BundleError("block name must be a bare file name: '" + std::string(name) + "'");
  }
  if (contentSize > kMaxBlockSize) throw BundleError("block too large: " + std::string(name));
  bool storedDocument =
      StaysInBundle(tag, options.method == Method::Stored ? METHOD_STORED : METHOD_IMPLODED);
  if (contentSize == 0 && !storedDocument) {
    throw BundleError("empty block: " + std::string(name));
  }
  if (size_ + contentSize + kTrailerSize > kMaxBundleSize) {
    throw BundleError("the bundle would reach 4 GiB");
  }
}

BlockPlace BundleWriter::AddBlock(DWORD tag, std::string_view name,
                                  std::span<const std::uint8_t> content,
                                  const BlockOptions& options) {
  CheckBlock(name, content.size(), tag, options);
  if (options.method == Method::Stored) {
    DWORD contentSize = tag == TAG_DOC ? 0 : DWORD(content.size());
    return AddRawBlock(MakeTrailer(tag, name, DWORD(content.size()), METHOD_STORED, contentSize,
                                   options.reserved),
                       content);
  }
  auto stream = ImplodeBytes(content, options.implodeMode, options.dictSize);
  if (stream.size() > kMaxBlockSize) throw BundleError("block too large: " + std::string(name));
  return AddRawBlock(MakeTrailer(tag, name, DWORD(stream.size()), METHOD_IMPLODED,
                                 DWORD(content.size()), options.reserved),
                     stream);
}

BlockPlace BundleWriter::AddFileBlock(DWORD tag, std::string_view name,
                                      const std::filesystem::path& source,
                                      const BlockOptions& options) {
  std::error_code error;
  std::uint64_t contentSize = std::filesystem::file_size(source, error);
  if (error) throw BundleError("cannot read " + source.string() + ": " + error.message());
  CheckBlock(name, contentSize, tag, options);
  std::ifstream in(source, std::ios::binary);
  if (!in) throw BundleError("cannot read " + source.string());

  std::uint64_t dataOffset = size_;
  std::uint64_t read = 0;
  auto readPiece = [&](char* buffer, std::size_t size) {
    in.read(buffer, std::streamsize(size));
    std::size_t count = std::size_t(in.gcount());
    read += count;
    return count;
  };
  if (options.method == Method::Stored) {
    std::vector<char> buffer(1 << 20);
    while (std::size_t count = readPiece(buffer.data(), buffer.size())) Write(buffer.data(), count);
  } else {
    ImplodeContext context{readPiece,
                           [&](const char* buffer, std::size_t size) { Write(buffer, size); }};
    RunImplode(context, options.implodeMode, options.dictSize);
  }
  if (in.bad() || read != contentSize) throw BundleError("cannot read " + source.string());

  std::uint64_t storedSize = size_ - dataOffset;
  if (storedSize > kMaxBlockSize) throw BundleError("block too large: " + std::string(name));
  bool stored = options.method == Method::Stored;
  BlockTrailer trailer =
      MakeTrailer(tag, name, DWORD(storedSize), stored ? METHOD_STORED : METHOD_IMPLODED,
                  stored && tag == TAG_DOC ? 0 : DWORD(contentSize), options.reserved);
  std::uint64_t trailerOffset = size_;
  auto bytes = EncodeTrailer(trailer);
  Write(bytes.data(), bytes.size());
  return {dataOffset, trailerOffset, trailer};
}

BlockPlace BundleWriter::AddRawBlock(const BlockTrailer& trailer,
                                     std::span<const std::uint8_t> data) {
  std::uint64_t dataOffset = size_;
  Write(data.data(), data.size());
  std::uint64_t trailerOffset = size_;
  auto bytes = EncodeTrailer(trailer);
  Write(bytes.data(), bytes.size());
  return {dataOffset, trailerOffset, trailer};
}

void BundleWriter::AddRawBytes(std::span<const std::uint8_t> bytes) {
  Write(bytes.data(), bytes.size());
}

void BundleWriter::Finish() {
  out_.close();
  if (!out_) throw BundleError("cannot write " + path_.string());
}

}  // namespace bundle
