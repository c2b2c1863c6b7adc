/*
 * BundleWriter streams a launcher image and then blocks into one OutFile. Every byte passes
 * through Write, which enforces maxBundle and, when a crc hook is set, continues crc_. WriteData
 * serves both the launcher and the blocks: it wraps the source to count bytes and report progress,
 * and its sink enforces maxBlock before calling Write. Stored data is copied in pieces, while
 * imploded data goes through Implode, which connects dcl::implode's callbacks to the std::function
 * source and sink by way of Guarded. Each trailer is made after its data, once the stored size and
 * crc_ are known, and is appended by WriteTrailer.
 */
#include "tools/bundle/writer.h"

#include <algorithm>
#include <cstring>

#include "dcl/implode.h"
#include "tools/bundle/signing.h"
#include "tools/bundle/trailer.h"

namespace bundle {

namespace {

using Sink = std::function<void(const char* bytes, std::size_t count)>;
using Source = std::function<std::size_t(char* buffer, std::size_t size)>;

// Runs implode from `read` into `write`; what either throws is thrown once
// implode has returned.
void Implode(const Source& read, const Sink& write, unsigned mode, unsigned dictSize) {
  // The callbacks are capture-free lambdas so that they convert to function pointers; their state
  // reaches them through this struct, passed as param.
  struct Context {
    const Source& read;
    const Sink& write;
    std::exception_ptr failure;
  } context{read, write, nullptr};
  unsigned result = dcl::implode(
      [](char* buffer, unsigned* size, void* param) {
        auto* c = static_cast<Context*>(param);
        // A failure ends the input early.
        return Guarded(c->failure, 0u, [&] { return unsigned(c->read(buffer, *size)); });
      },
      [](char* buffer, unsigned* size, void* param) {
        auto* c = static_cast<Context*>(param);
        // After a failure, further output is dropped and implode runs to its end.
        Guarded(c->failure, 0, [&] {
          c->write(buffer, *size);
          return 0;
        });
      },
      &context, mode, dictSize);
  // A source or sink failure is rethrown before the result is checked, so it is reported as itself
  // and not as a codec error.
  if (context.failure) std::rethrow_exception(context.failure);
  if (result != dcl::IMPLODE_OK) throw Error(CodecProblem(mode, dictSize));
}

Source SpanSource(std::span<const std::uint8_t> data) {
  // The lambda keeps its own position in at: a 10-byte span read with a 4-byte buffer yields 4, 4,
  // 2 and then 0.
  return [data, at = std::size_t(0)](char* buffer, std::size_t size) mutable {
    std::size_t count = std::min(size, data.size() - at);
    if (count) std::memcpy(buffer, data.data() + at, count);
    at += count;
    return count;
  };
}

Source FileSource(InFile& in) {
  // in is captured by reference; in each caller the InFile is a local that outlives the write it
  // feeds.
  return [&in](char* buffer, std::size_t size) { return in.Read(buffer, size); };
}

}  // namespace

std::string BareNameProblem(std::string_view name) {
  const std::string quoted = "'" + std::string(name) + "'";
  // The checks run in this order: empty, then length, then NUL, then separators, and the first one
  // that fails gives the message.
  if (name.empty()) return "a block name must not be empty";
  if (name.size() > kMaxNameLength) {
    return "the name " + quoted + " has " + std::to_string(name.size()) +
           " bytes; a block name has at most " + std::to_string(kMaxNameLength);
  }
  if (name.find('\0') != name.npos) return "the name " + quoted + " holds a NUL byte";
  // Byte by byte: in any code page these bytes would be separators or a
  // drive colon for the launcher.
  if (name.find_first_of(kNotInNames) != name.npos) {
    return "the name " + quoted + " is not a bare file name (it holds '\\', '/' or ':')";
  }
  return "";
}

std::string SizeProblem(DWORD tag, Method method, std::uint64_t contentSize) {
  if (contentSize > kMaxBlockSize) {
    return "it has " + std::to_string(contentSize) +
           " bytes; a block holds at most 2 GiB (2147483648 bytes)";
  }
  // An empty block passes only when StaysInBundle holds for its tag and trailer method.
  if (contentSize == 0 && !StaysInBundle(tag, TrailerMethod(method))) {
    return "it is empty; only a stored document may be (the launcher cannot write an empty "
           "file)";
  }
  return "";
}

std::string CodecProblem(unsigned mode, unsigned dictSize) {
  if (dictSize != 1024 && dictSize != 2048 && dictSize != 4096) {
    return "the dictionary size must be 1024, 2048 or 4096";
  }
  // A mode is accepted only up to dcl::IMPLODE_AUTO.
  if (mode > dcl::IMPLODE_AUTO) return "the literal mode must be binary, ascii or auto";
  return "";
}

BundleWriter::BundleWriter(const fs::path& path, std::span<const std::uint8_t> launcherImage,
                           std::string_view launcherName, WriterHooks hooks)
    : out_(path), hooks_(std::move(hooks)) {
  // The launcher and its END trailer are written in the constructor, so every bundle begins with
  // them.
  WriteLauncher(launcherName, launcherImage.size(), SpanSource(launcherImage),
                "the launcher image");
}

BundleWriter::BundleWriter(const fs::path& path, const fs::path& launcher, WriterHooks hooks)
    : out_(path), hooks_(std::move(hooks)) {
  // The size is taken before the file is opened; WriteData compares the bytes actually read
  // against it.
  std::uint64_t size = FileSize(launcher);
  InFile in(launcher);
  WriteLauncher(launcher.filename().string(), size, FileSource(in), "the launcher " + Quote(launcher));
}

void BundleWriter::Write(const void* bytes, std::size_t count) {
  // The check comes before anything is written: with maxBundle 1000, Size 990 and count 20,
  // nothing is written and the call throws.
  if (out_.Size() + count > hooks_.maxBundle) {
    throw Error("the bundle would grow beyond " + std::to_string(hooks_.maxBundle) +
                " bytes; the launcher's file positions are 32-bit");
  }
  out_.Write(bytes, count);
  // Trailer bytes also pass through here, but Reserved has already read crc_ by the time
  // WriteTrailer writes them.
  if (hooks_.crc) crc_ = hooks_.crc(crc_, bytes, count);
}

std::uint64_t BundleWriter::WriteData(std::string_view name, std::uint64_t contentSize,
                                      const Source& read, const BlockOptions& options,
                                      const std::string& source) {
  std::uint64_t dataOffset = out_.Size();
  // Resetting crc_ here makes the CRC cover only this block's bytes as written, which for an
  // imploded block means the imploded stream.
  crc_ = 0;
  std::uint64_t done = 0, reported = 0;
  Source counted = [&](char* buffer, std::size_t size) {
    std::size_t got = read(buffer, size);
    done += got;
    // Progress is reported once every kPiece bytes since the last report and once more when the
    // source returns 0 with bytes unreported: 2.5 MiB read in 1 MiB pieces gives reports at 1, 2
    // and 2.5 MiB.
    if (hooks_.progress && (done - reported >= kPiece || (got == 0 && done > reported))) {
      reported = done;
      hooks_.progress(name, done, contentSize);
    }
    return got;
  };
  bool stored = options.method == Method::Stored;
  Sink sink = [&](const char* bytes, std::size_t count) {
    // The cap counts stored bytes since dataOffset. Imploded output can grow past its input, hence
    // the advice to store it.
    if (out_.Size() + count - dataOffset > hooks_.maxBlock) {
      throw Error(source + " would take more than " + std::to_string(hooks_.maxBlock) +
                  " bytes, the most that one block holds" + (stored ? "" : "; store it instead"));
    }
    Write(bytes, count);
  };
  if (stored) {
    // The buffer has at least one byte, even for empty content, so the loop still reads until the
    // source reports its end, and extra bytes are counted.
    std::vector<char> buffer(std::size_t(std::min<std::uint64_t>(kPiece, contentSize + 1)));
    while (std::size_t got = counted(buffer.data(), buffer.size())) sink(buffer.data(), got);
  } else {
    Implode(counted, sink, options.implodeMode, options.dictSize);
  }
  // done counts bytes read from the source, so a source that grew or shrank since its size was
  // taken is caught here.
  if (done != contentSize) throw Error(source + " changed while it was read");
  return out_.Size() - dataOffset;
}

void BundleWriter::WriteLauncher(std::string_view name, std::uint64_t size, const Source& read,
                                 const std::string& source) {
  // The launcher becomes END's block, so it must fit one block before anything is read.
  if (size > hooks_.maxBlock) {
    throw Error(source + " has " + std::to_string(size) + " bytes, more than a block holds (" +
                std::to_string(hooks_.maxBlock) + ")");
  }
  // The launcher name is cut to kMaxNameLength but not checked by BareNameProblem.
  name = name.substr(0, kMaxNameLength);
  if (hooks_.crc) {
    // END's CRC leaves out what signing rewrites in the image.
    ImageCrc image(hooks_.crc);
    // The wrapper lets ImageCrc see each image piece as it is read; its value then replaces the
    // crc_ of the plain data.
    WriteData(name, size, [&](char* buffer, std::size_t count) {
      std::size_t got = read(buffer, count);
      image.Add(buffer, got);
      return got;
    }, {}, source);
    crc_ = image.Value();
  } else {
    WriteData(name, size, read, {}, source);
  }
  launcherSize_ = size;
  // END's block is the launcher image: stored, its content size 0.
  WriteTrailer(0, MakeTrailer(TAG_END, name, DWORD(size), METHOD_STORED, 0, Reserved(0)));
}

Block BundleWriter::WriteBlock(DWORD tag, std::string_view name, std::uint64_t contentSize,
                               const Source& read, const BlockOptions& options,
                               const std::string& source) {
  // The name, size and codec checks all run before anything is written, so a refused block leaves
  // the file unchanged.
  std::string problem = BareNameProblem(name);
  if (problem.empty()) problem = SizeProblem(tag, options.method, contentSize);
  if (problem.empty() && options.method == Method::Imploded) {
    problem = CodecProblem(options.implodeMode, options.dictSize);
  }
  if (!problem.empty()) throw Error(source + ": " + problem);

  std::uint64_t dataOffset = out_.Size();
  std::uint64_t storedSize = WriteData(name, contentSize, read, options, source);
  WORD method = TrailerMethod(options.method);
  // A stored document's content size is never read: 0.
  DWORD recordedSize = StaysInBundle(tag, method) ? 0 : DWORD(contentSize);
  return WriteTrailer(dataOffset, MakeTrailer(tag, name, DWORD(storedSize), method, recordedSize,
                                              Reserved(options.reserved)));
}

Block BundleWriter::AddBlock(DWORD tag, std::string_view name,
                             std::span<const std::uint8_t> content, const BlockOptions& options) {
  // In messages, the block is named by its name in quotes.
  return WriteBlock(tag, name, content.size(), SpanSource(content), options,
                    "'" + std::string(name) + "'");
}

Block BundleWriter::AddFileBlock(DWORD tag, std::string_view name, const fs::path& source,
                                 const BlockOptions& options) {
  std::uint64_t contentSize = FileSize(source);
  InFile in(source);
  return WriteBlock(tag, name, contentSize, FileSource(in), options, Quote(source));
}

std::uint32_t BundleWriter::Reserved(std::uint32_t given) const {
  // When CRCs are recorded, the caller's reserved value is ignored.
  return hooks_.crc ? crc_ : given;
}

Block BundleWriter::WriteTrailer(std::uint64_t dataOffset, const BlockTrailer& trailer) {
  // The trailer directly follows the data that was just written.
  std::uint64_t trailerOffset = out_.Size();
  auto bytes = EncodeTrailer(trailer);
  Write(bytes.data(), bytes.size());
  return {dataOffset, trailerOffset, trailer};
}

Block BundleWriter::WriteRaw(const BlockTrailer& trailer, std::span<const std::uint8_t> data) {
  std::uint64_t dataOffset = out_.Size();
  // Raw data still passes through Write, so the maxBundle cap holds here too.
  Write(data.data(), data.size());
  return WriteTrailer(dataOffset, trailer);
}

void BundleWriter::Finish() { out_.Close(); }

std::vector<std::uint8_t> ImplodeBytes(std::span<const std::uint8_t> data, unsigned mode,
                                       unsigned dictSize) {
  std::vector<std::uint8_t> out;
  // The output is gathered in memory, with no maxBlock or maxBundle cap applied.
  Implode(SpanSource(data),
          [&](const char* bytes, std::size_t count) { out.insert(out.end(), bytes, bytes + count); },
          mode, dictSize);
  return out;
}

}  // namespace bundle
