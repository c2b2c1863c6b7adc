// mkbundle create: checks everything first, then writes the bundle into a
// temporary file beside the output and renames it into place.
#include <algorithm>
#include <cctype>
#include <exception>
#include <map>
#include <memory>

#include "dcl/implode.h"
#include "tools/bundle_writer.h"
#include "tools/mkbundle/io.h"

#ifdef _WIN32
#include "platform/win32.h"
#else
#include <unistd.h>
#endif

namespace mkbundle {

namespace {

unsigned ProcessId() {
#ifdef _WIN32
  return unsigned(GetCurrentProcessId());
#else
  return unsigned(getpid());
#endif
}

std::string Describe(const Input& input) {
  return TagText(input.tag) + " " + Quote(input.source);
}

void CheckInterrupt(const CreateRequest& request) {
  if (request.interrupted && *request.interrupted) throw Interrupted();
}

// Writes the bundle; counts its size and the CRC of the current block.
class BundleOut {
 public:
  explicit BundleOut(const fs::path& path) : file_(path) {}
  void Write(const void* bytes, std::size_t count) {
    if (file_.Size() + count > kMaxBundleSize) {
      throw Error("the bundle would reach 4 GiB; the launcher's file positions are 32-bit");
    }
    file_.Write(bytes, count);
    crc_ = Crc32(crc_, bytes, count);
  }
  void StartBlock() {
    crc_ = 0;
    start_ = file_.Size();
  }
  std::uint64_t BlockSize() const { return file_.Size() - start_; }
  void WriteTrailer(BlockTrailer trailer) {
    for (int i = 0; i < 4; ++i) trailer.reserved[i] = BYTE(crc_ >> (8 * i));
    auto bytes = bundle::EncodeTrailer(trailer);
    Write(bytes.data(), bytes.size());
  }
  void Close() { file_.Close(); }

 private:
  OutFile file_;
  std::uint32_t crc_ = 0;
  std::uint64_t start_ = 0;
};

// Copies all of `source` (expected to hold `size` bytes) into the bundle.
void CopyFile(const CreateRequest& request, const fs::path& source, std::uint64_t size,
              const std::string& name, BundleOut& out) {
  InFile in(source);
  std::vector<char> buffer(kPiece);
  std::uint64_t done = 0;
  while (std::size_t got = in.Read(buffer.data(), buffer.size())) {
    CheckInterrupt(request);
    out.Write(buffer.data(), got);
    done += got;
    if (request.progress) request.progress(name, done, size);
  }
  if (done != size) throw Error(Quote(source) + " changed while it was read");
}

struct ImplodeContext {
  const CreateRequest* request;
  InFile* in;
  BundleOut* out;
  const std::string* name;
  std::uint64_t size;
  std::uint64_t done = 0;
  std::uint64_t reported = 0;
  std::exception_ptr failure;  // see Guarded
};

unsigned ImplodeRead(char* buffer, unsigned* size, void* param) {
  auto* c = static_cast<ImplodeContext*>(param);
  // A failure ends the input early; it is thrown once implode has returned.
  return Guarded(c->failure, 0u, [&] {
    CheckInterrupt(*c->request);
    std::size_t got = c->in->Read(buffer, *size);
    c->done += got;
    if (c->request->progress && (c->done - c->reported >= kPiece || got == 0)) {
      c->reported = c->done;
      c->request->progress(*c->name, c->done, c->size);
    }
    return unsigned(got);
  });
}

void ImplodeWrite(char* buffer, unsigned* size, void* param) {
  auto* c = static_cast<ImplodeContext*>(param);
  Guarded(c->failure, 0, [&] {
    c->out->Write(buffer, *size);
    if (c->out->BlockSize() > kMaxBlockSize) {
      throw Error("the imploded " + *c->name + " would exceed 2 GiB; store it (--store)");
    }
    return 0;
  });
}

void CheckInputs(const CreateRequest& request, std::uint64_t launcherSize,
                 std::vector<std::uint64_t>& sizes) {
  if (request.dict != 1024 && request.dict != 2048 && request.dict != 4096) {
    throw Error("the dictionary size must be 1024, 2048 or 4096");
  }
  if (request.mode > dcl::IMPLODE_AUTO) throw Error("the literal mode must be binary, ascii or auto");
  // The least that the bundle can take: imploded blocks count with nothing.
  std::uint64_t least = launcherSize + kTrailerSize;
  std::uint64_t extracted = 0;  // what the launcher's sizing pass counts
  std::map<std::string, const Input*> names;
  for (const Input& input : request.blocks) {
    bool storedDocument = StaysInBundle(input.tag, input.implode ? METHOD_IMPLODED : METHOD_STORED);
    std::string problem = NameProblem(input.name, !storedDocument, request.longestFolder);
    if (!problem.empty()) throw Error(Describe(input) + ": " + problem);
    if (!storedDocument) {
      // Windows file names ignore case: the second file would replace the first.
      std::string key = input.name;
      for (char& c : key) c = char(std::tolower((unsigned char)c));
      auto [at, fresh] = names.emplace(key, &input);
      if (!fresh) {
        throw Error(Describe(input) + ": the name '" + input.name + "' is also given to " +
                    Describe(*at->second) + "; extracted, one would replace the other");
      }
    }
    std::uint64_t size = FileSize(input.source);
    if (size > kMaxBlockSize) {
      throw Error(Describe(input) + " has " + std::to_string(size) +
                  " bytes; a block holds at most 2 GiB (2147483648 bytes)");
    }
    if (size == 0 && !storedDocument) {
      throw Error(Describe(input) +
                  " is empty; only a stored document may be (the launcher cannot write an "
                  "empty file)");
    }
    sizes.push_back(size);
    least += (input.implode ? 0 : size) + kTrailerSize;
    if (!storedDocument) extracted += size;
  }
  if (least > kMaxBundleSize) {
    throw Error("the bundle would reach 4 GiB (at least " + std::to_string(least) +
                " bytes); the launcher's file positions are 32-bit");
  }
  if (extracted > kMaxExtracted) {
    throw Error("the blocks to extract add up to " + std::to_string(extracted) +
                " bytes; the launcher counts free space up to 2 GiB and needs 4096 bytes more "
                "than it writes, so it would find no drive (at most " +
                std::to_string(kMaxExtracted) + ")");
  }
}

}  // namespace

fs::path TemporaryPath(const fs::path& output) {
  fs::path name = "." + output.filename().string() + ".mkbundle-" +
                  std::to_string(ProcessId()) + ".tmp";
  return output.parent_path() / name;
}

void Create(const CreateRequest& request) {
  std::uint64_t launcherSize = FileSize(request.launcher);
  if (launcherSize > kMaxBlockSize) throw Error("the launcher " + Quote(request.launcher) + " is over 2 GiB");
  if (launcherSize < kTrailerSize) {
    throw Error(Quote(request.launcher) + " is too small to be the launcher");
  }
  bool bundle = false;
  try {
    Walk(request.launcher);
    bundle = true;
  } catch (const Error&) {
  }
  if (bundle) {
    throw Error("the launcher " + Quote(request.launcher) +
                " already carries blocks (it is a bundle); give the launcher as built");
  }
  std::vector<std::uint64_t> sizes;
  CheckInputs(request, launcherSize, sizes);
  if (request.output.filename().empty()) throw Error("the output must name a file");
  fs::path folder = request.output.parent_path();
  std::error_code error;
  if (!folder.empty() && !fs::is_directory(folder, error)) {
    throw Error("the folder " + Quote(folder) + " of the output does not exist");
  }

  fs::path temporary = TemporaryPath(request.output);
  std::unique_ptr<BundleOut> out;
  try {
    out = std::make_unique<BundleOut>(temporary);
    std::string launcherName = request.launcher.filename().string().substr(0, kMaxNameLength);
    out->StartBlock();
    CopyFile(request, request.launcher, launcherSize, launcherName, *out);
    out->WriteTrailer(bundle::MakeTrailer(TAG_END, launcherName, DWORD(launcherSize),
                                          METHOD_STORED, 0));

    for (std::size_t i = 0; i < request.blocks.size(); ++i) {
      const Input& input = request.blocks[i];
      out->StartBlock();
      if (!input.implode) {
        CopyFile(request, input.source, sizes[i], input.name, *out);
        DWORD contentSize = input.tag == TAG_DOC ? 0 : DWORD(sizes[i]);
        out->WriteTrailer(bundle::MakeTrailer(input.tag, input.name, DWORD(sizes[i]),
                                              METHOD_STORED, contentSize));
        continue;
      }
      InFile in(input.source);
      ImplodeContext context{&request, &in, out.get(), &input.name, sizes[i], 0, 0, nullptr};
      unsigned result =
          dcl::implode(ImplodeRead, ImplodeWrite, &context, request.mode, request.dict);
      if (context.failure) std::rethrow_exception(context.failure);
      if (result != dcl::IMPLODE_OK) throw Error("implode failed for " + Describe(input));
      if (context.done != sizes[i]) throw Error(Quote(input.source) + " changed while it was read");
      out->WriteTrailer(bundle::MakeTrailer(input.tag, input.name, DWORD(out->BlockSize()),
                                            METHOD_IMPLODED, DWORD(sizes[i])));
    }
    out->Close();
#ifndef _WIN32
    // The bundle runs as the launcher did.
    fs::permissions(temporary, fs::status(request.launcher).permissions());
#endif
    out.reset();
    ReplaceFile(temporary, request.output);
  } catch (...) {
    out.reset();
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}

}  // namespace mkbundle
