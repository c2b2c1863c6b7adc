// mkbundle create: checks everything first, then writes the bundle into a
// temporary file beside the output and renames it into place.
#include <cctype>
#include <map>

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

bundle::Method MethodOf(const Input& input) {
  return input.implode ? bundle::Method::Imploded : bundle::Method::Stored;
}

// Returns the longest name of the blocks to extract.
std::string CheckInputs(const CreateRequest& request, std::uint64_t launcherSize) {
  if (std::string problem = bundle::CodecProblem(request.mode, request.dict); !problem.empty()) {
    throw Error(problem);
  }
  // The least that the bundle can take: imploded blocks count with nothing.
  std::uint64_t least = launcherSize + kTrailerSize;
  std::uint64_t extractedTotal = 0;  // what the launcher's sizing pass counts
  std::map<std::string, const Input*> names;
  std::string longestName;
  for (const Input& input : request.blocks) {
    bool extracted = IsExtracted(input.tag, bundle::TrailerMethod(MethodOf(input)));
    std::string problem = NameProblem(input.name, extracted, request.folderLimit);
    if (!problem.empty()) throw Error(Describe(input) + ": " + problem);
    if (extracted) {
      if (input.name.size() > longestName.size()) longestName = input.name;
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
    problem = bundle::SizeProblem(input.tag, MethodOf(input), size);
    if (!problem.empty()) throw Error(Describe(input) + ": " + problem);
    least += (input.implode ? 0 : size) + kTrailerSize;
    if (extracted) extractedTotal += size;
  }
  if (least > kMaxBundleSize) {
    throw Error("the bundle would reach 4 GiB (at least " + std::to_string(least) +
                " bytes); the launcher's file positions are 32-bit");
  }
  if (extractedTotal > kMaxExtracted) {
    throw Error("the blocks to extract add up to " + std::to_string(extractedTotal) +
                " bytes; the launcher counts free space up to 2 GiB and needs 4096 bytes more "
                "than it writes, so it would find no drive (at most " +
                std::to_string(kMaxExtracted) + ")");
  }
  return longestName;
}

// A launcher that carries blocks, or a signature: it must be given as built.
void CheckLauncher(const fs::path& launcher) {
  bool carriesBlocks = false;
  try {
    Walk(launcher);
    carriesBlocks = true;
  } catch (const Error&) {
  }
  if (carriesBlocks) {
    throw Error("the launcher " + Quote(launcher) +
                " already carries blocks (it is a bundle); give the launcher as built");
  }
  InFile in(launcher);
  if (bundle::IsSigned(bundle::ReadImageHeader(in, FileSize(launcher)))) {
    throw Error("the launcher " + Quote(launcher) +
                " is signed: blocks appended behind it would lie outside its signature. "
                "Give the launcher unsigned, as built, and sign the bundle after bundling");
  }
}

}  // namespace

fs::path TemporaryPath(const fs::path& output) {
  fs::path name = "." + output.filename().string() + ".mkbundle-" +
                  std::to_string(ProcessId()) + ".tmp";
  return output.parent_path() / name;
}

std::vector<std::string> Create(const CreateRequest& request) {
  std::uint64_t launcherSize = FileSize(request.launcher);
  if (launcherSize < kTrailerSize) {
    throw Error(Quote(request.launcher) + " is too small to be the launcher");
  }
  CheckLauncher(request.launcher);
  std::string longestName = CheckInputs(request, launcherSize);
  if (request.output.filename().empty()) throw Error("the output must name a file");
  fs::path folder = request.output.parent_path();
  std::error_code error;
  if (!folder.empty() && !fs::is_directory(folder, error)) {
    throw Error("the folder " + Quote(folder) + " of the output does not exist");
  }

  bundle::WriterHooks hooks;
  hooks.crc = Crc32;
  hooks.progress = [&](std::string_view name, std::uint64_t done, std::uint64_t total) {
    if (request.interrupted && *request.interrupted) throw Interrupted();
    if (request.progress) request.progress(name, done, total);
  };
  fs::path temporary = TemporaryPath(request.output);
  try {
    {
      bundle::BundleWriter writer(temporary, request.launcher, hooks);
      for (const Input& input : request.blocks) {
        writer.AddFileBlock(input.tag, input.name, input.source,
                            {.method = MethodOf(input),
                             .implodeMode = request.mode,
                             .dictSize = request.dict});
      }
      writer.Finish();
    }
#ifndef _WIN32
    // The bundle runs as the launcher did.
    fs::permissions(temporary, fs::status(request.launcher).permissions());
#endif
    ReplaceFile(temporary, request.output);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
  std::vector<std::string> notes;
  std::string note = LongNameNote(longestName, request.folderLimit);
  if (!note.empty()) notes.push_back(note);
  return notes;
}

}  // namespace mkbundle
