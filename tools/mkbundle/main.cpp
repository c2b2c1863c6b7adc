// mkbundle: the command line. See --help of each subcommand.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>

#include "dcl/implode.h"
#include "tools/mkbundle/default_launcher.h"
#include "tools/mkbundle/io.h"
#include "tools/mkbundle/mkbundle.h"

#ifdef _WIN32
#include <io.h>
// Maps the POSIX names used by ProgressLine onto their Windows forms.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

using namespace mkbundle;

// The handler only sets this flag; create watches it through request.interrupted.
volatile std::sig_atomic_t interrupted = 0;
extern "C" void OnSignal(int) { interrupted = 1; }

// A progress line on stderr, when it is a terminal and the input is large.
class ProgressLine {
 public:
  // Progress is drawn only when stderr is a terminal, so redirected output carries no
  // carriage-return lines.
  ProgressLine(const char* verb) : verb_(verb), enabled_(isatty(fileno(stderr)) != 0) {}
  ~ProgressLine() { Clear(); }
  Progress Callback() {
    // An empty callback tells the callers to report no progress at all.
    if (!enabled_) return {};
    return [this](std::string_view name, std::uint64_t done, std::uint64_t total) {
      Show(name, done, total);
    };
  }
  void Clear() {
    // Overwrites the widest line drawn so far with spaces, then returns to the start of the line.
    if (shown_) std::fprintf(stderr, "\r%*s\r", int(width_), "");
    shown_ = false;
  }

 private:
  // Blocks under 8 MiB never draw a line.
  static constexpr std::uint64_t kLarge = 8u << 20;
  void Show(std::string_view name, std::uint64_t done, std::uint64_t total) {
    if (total < kLarge) return;
    auto now = std::chrono::steady_clock::now();
    // Redraws at most every 200 ms; the first call and the call where done reaches total always
    // draw.
    if (shown_ && done < total && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    char line[160];
    // The name is cut to 60 bytes; for example, 4 MiB done of 16 MiB shows 25% (4.0 of 16.0 MiB).
    int n = std::snprintf(line, sizeof line, "%s %.*s: %3u%% (%.1f of %.1f MiB)", verb_,
                          int(std::min<std::size_t>(name.size(), 60)), name.data(),
                          unsigned(done * 100 / total), double(done) / (1 << 20),
                          double(total) / (1 << 20));
    // width_ only grows, so a shorter line is padded to cover what a longer one left behind.
    width_ = std::max<std::size_t>(width_, std::size_t(n));
    std::fprintf(stderr, "\r%-*s", int(width_), line);
    std::fflush(stderr);
    shown_ = true;
  }
  const char* verb_;
  bool enabled_;
  bool shown_ = false;
  std::size_t width_ = 0;
  std::chrono::steady_clock::time_point last_;
};

void PrintBlocks(const fs::path& bundle, const std::vector<Block>& blocks,
                 const CertificateTable& signature = {}) {
  // The header widths match the row format below, column for column.
  std::printf("%10s  %-4s  %-22s %10s %10s  %-8s  %s\n", "offset", "tag", "method", "stored",
              "content", "crc32", "name");
  for (const Block& block : blocks) {
    const BlockTrailer& t = block.trailer;
    std::printf("%10llu  %-4s  %-22s %10lu %10lu  %08lx  %s\n",
                (unsigned long long)block.dataOffset, TagText(t.tag).c_str(),
                MethodText(bundle, block).c_str(), (unsigned long)t.storedSize,
                (unsigned long)t.contentSize, (unsigned long)CrcOf(t), NameOf(t).c_str());
  }
  // The signature line appears only when a certificate table was found, that is, when its offset
  // is nonzero.
  if (signature.offset) std::printf("%s\n", SignedText(signature).c_str());
}

// Notes are no faults: one line each on stderr.
void PrintNotes(const std::string& prefix, const std::vector<std::string>& notes) {
  for (const std::string& note : notes) std::fprintf(stderr, "%s: %s\n", prefix.c_str(), note.c_str());
}

// --folder-limit N, of create and verify.
void AddFolderLimit(CLI::App& command, std::optional<std::size_t>& limit, const std::string& help) {
  // CLI11 rejects values outside 1 to 258 before any command runs.
  command.add_option("--folder-limit", limit, help)->check(CLI::Range(1, 258));
}

// ---- create ---------------------------------------------------------------

struct CreateArgs {
  std::string output, launcher, player, doc;
  std::vector<std::string> files, progs, slibs, libys, names;
  bool implodeDoc = false, store = false, quiet = false;
  std::string mode = "auto";
  // The default dictionary size is 4096; CLI11 accepts only 1024, 2048 or 4096.
  unsigned dict = 4096;
  std::optional<std::size_t> folderLimit;
};

CLI::App* AddCreate(CLI::App& app, CreateArgs& args) {
  CLI::App* command = app.add_subcommand(
      "create",
      "Write a bundle: the launcher, its END trailer, then the document, the companion files in "
      "the order given, and the player. The document is stored (read in place by the player); "
      "every other block is imploded unless --store.");
  command->add_option("-o,--output", args.output, "The bundle to write")->required();
  command->add_option("--launcher", args.launcher, kDefaultLauncherHelp);
  command->add_option("--player", args.player, "The player program (PLAY block)")->required();
  command->add_option("--doc", args.doc, "The document (DOC block)");
  command->add_option("--file", args.files, "A companion file (FILE block); repeatable")
      ->allow_extra_args(false);
  command->add_option("--prog", args.progs, "A program (PROG block); repeatable")
      ->allow_extra_args(false);
  command->add_option("--slib", args.slibs, "A library (SLIB block); repeatable")
      ->allow_extra_args(false);
  command->add_option("--liby", args.libys, "A library (LIBY block); repeatable")
      ->allow_extra_args(false);
  command->add_option("--name", args.names,
                      "PATH=NAME: extract the file read from PATH as NAME (default: its file "
                      "name); repeatable")
      ->allow_extra_args(false);
  command->add_flag("--implode-doc", args.implodeDoc,
                    "Implode the document; the launcher then extracts it");
  command->add_flag("--store", args.store, "Store the player and the companion files");
  command->add_option("--mode", args.mode, "Literals of the imploded blocks")
      ->check(CLI::IsMember({"binary", "ascii", "auto"}))
      ->capture_default_str();
  command->add_option("--dict", args.dict, "Dictionary size of the imploded blocks")
      ->check(CLI::IsMember({1024, 2048, 4096}))
      ->capture_default_str();
  AddFolderLimit(*command, args.folderLimit,
                 "Refuse names that do not fit behind an extraction folder of N bytes (they "
                 "may have 258 - N bytes; 247 is the deepest folder Windows allows). Without "
                 "it, names of up to 63 bytes are taken, with a note when one has more than 11");
  command->add_flag("-q,--quiet", args.quiet, "Print nothing on success");
  return command;
}

// The blocks in file order: the document next to the launcher, the
// companions in the order given, the player last, so that the launcher's
// walk meets it first. --name renames the block read from a path.
std::vector<Input> CreateInputs(const CLI::App& command, const CreateArgs& args) {
  std::map<std::string, std::string> names;
  for (const std::string& entry : args.names) {
    // Splits at the last '=', so a PATH may contain '=' but a NAME may not. An empty PATH or a
    // missing '=' is rejected.
    auto equals = entry.rfind('=');
    if (equals == std::string::npos || equals == 0) {
      throw Error("--name wants PATH=NAME, not '" + entry + "'");
    }
    // A PATH given twice is rejected, even when both entries name it the same.
    if (!names.emplace(entry.substr(0, equals), entry.substr(equals + 1)).second) {
      throw Error("--name gives '" + entry.substr(0, equals) + "' two names");
    }
  }
  std::vector<Input> inputs;
  std::map<std::string, int> used;
  auto add = [&](DWORD tag, const std::string& path, bool implode) {
    // The block name defaults to the file name of the path.
    Input input{tag, path, fs::path(path).filename().string(), implode};
    if (auto it = names.find(path); it != names.end()) {
      input.name = it->second;
      // Records that this --name entry matched a block, for the check after all blocks are added.
      ++used[path];
    }
    inputs.push_back(input);
  };
  if (!args.doc.empty()) add(TAG_DOC, args.doc, args.implodeDoc);
  // parse_order lists an option once per occurrence, and `taken` counts how many of its values are
  // used up. So --file a --prog b --file c gives FILE a, PROG b, FILE c.
  std::map<const CLI::Option*, std::size_t> taken;
  const std::map<std::string, DWORD> tags = {
      {"--file", TAG_FILE}, {"--prog", TAG_PROG}, {"--slib", TAG_SLIB}, {"--liby", TAG_LIBY}};
  for (const CLI::Option* option : command.parse_order()) {
    auto tag = tags.find(option->get_name());
    if (tag == tags.end()) continue;
    add(tag->second, option->results().at(taken[option]++), !args.store);
  }
  // The player is added after every companion, as the last block in the file.
  add(TAG_PLAY, args.player, !args.store);
  for (const auto& [path, name] : names) {
    // A --name whose PATH matches no block path exactly, string for string, is an error.
    if (!used.count(path)) throw Error("--name " + path + "=" + name + ": no block is read from '" + path + "'");
  }
  return inputs;
}

int RunCreate(const CLI::App& command, const CreateArgs& args) {
  CreateRequest request;
  request.output = args.output;
  // DefaultLauncher is looked up only when --launcher is absent, and its Error ends the run with
  // status 1.
  request.launcher = args.launcher.empty() ? DefaultLauncher() : fs::path(args.launcher);
  request.blocks = CreateInputs(command, args);
  request.mode = args.mode == "binary" ? dcl::IMPLODE_BINARY
                 : args.mode == "ascii" ? dcl::IMPLODE_ASCII
                                        : dcl::IMPLODE_AUTO;
  request.dict = args.dict;
  request.folderLimit = args.folderLimit;
  request.interrupted = &interrupted;

  ProgressLine progress("bundling");
  request.progress = progress.Callback();
  std::vector<std::string> notes = Create(request);
  // The progress line is cleared before anything else is printed to the terminal.
  progress.Clear();
  if (!args.quiet) {
    PrintNotes("mkbundle", notes);
    std::printf("wrote %s (%llu bytes)\n", args.output.c_str(),
                (unsigned long long)FileSize(request.output));
    if (args.launcher.empty()) std::printf("launcher: %s\n", request.launcher.string().c_str());
    // The bundle just written is walked again from disk, to list what it actually contains.
    PrintBlocks(request.output, Walk(request.output));
  }
  return 0;
}

// ---- list -----------------------------------------------------------------

struct ListArgs {
  std::string bundle;
  bool json = false;
};

CLI::App* AddList(CLI::App& app, ListArgs& args) {
  CLI::App* command =
      app.add_subcommand("list", "One row per block in file order: offset of its data, tag, "
                                 "method, stored and content size, CRC-32, name");
  command->add_option("bundle", args.bundle, "The bundle")->required();
  command->add_flag("--json", args.json,
                    "The rows as a JSON array of objects: offset, tag, method, method_field, "
                    "mode, dictionary, stored_size, content_size, crc32, name, name_hex");
  return command;
}

int RunList(const ListArgs& args) {
  CertificateTable signature;
  // Walk throws on a broken bundle, which main reports with status 1.
  std::vector<Block> blocks = Walk(args.bundle, &signature);
  if (args.json) {
    std::fputs(ListJson(args.bundle, blocks).c_str(), stdout);
  } else {
    PrintBlocks(args.bundle, blocks, signature);
  }
  return 0;
}

// ---- verify ---------------------------------------------------------------

struct VerifyArgs {
  std::string bundle;
  bool noCrc = false;
  std::optional<std::size_t> folderLimit;
};

CLI::App* AddVerify(CLI::App& app, VerifyArgs& args) {
  CLI::App* command = app.add_subcommand(
      "verify",
      "Walk the bundle as the launcher does, check every trailer, tag, size, name and CRC-32, "
      "and expand every imploded block; exit 1 naming the first bad block. A signed bundle is "
      "said to be signed; its signature is osslsigncode verify's to check");
  command->add_option("bundle", args.bundle, "The bundle")->required();
  command->add_flag("--no-crc", args.noCrc,
                    "Do not check CRCs (bundles written by other tools carry none)");
  AddFolderLimit(*command, args.folderLimit, "As for create");
  return command;
}

int RunVerify(const VerifyArgs& args) {
  ProgressLine progress("verifying");
  VerifyOptions options;
  options.checkCrc = !args.noCrc;
  options.folderLimit = args.folderLimit;
  options.progress = progress.Callback();
  // Problems found in the bundle come back as findings, not exceptions, so every one of them can
  // be printed.
  VerifyReport report = Verify(args.bundle, options);
  progress.Clear();
  if (report.signature.offset) {
    std::printf("%s: %s\n", args.bundle.c_str(), SignedText(report.signature).c_str());
  }
  PrintNotes(args.bundle, report.notes);
  if (report.problems.empty()) {
    std::printf("%s: good, %zu blocks\n", args.bundle.c_str(), report.blocks);
    return 0;
  }
  for (const Finding& finding : report.problems) {
    std::fprintf(stderr, "%s: %s: %s\n", args.bundle.c_str(), finding.block.c_str(),
                 finding.problem.c_str());
  }
  // Status 1 is returned after every finding has been printed, not only the first.
  return 1;
}

// ---- extract --------------------------------------------------------------

struct ExtractArgs {
  std::string bundle, folder;
  bool all = false;
};

CLI::App* AddExtract(CLI::App& app, ExtractArgs& args) {
  CLI::App* command = app.add_subcommand(
      "extract",
      "Write the blocks into a folder as the launcher would (same names, same order), without "
      "running anything. A stored document stays in the bundle unless --all.");
  command->add_option("bundle", args.bundle, "The bundle")->required();
  command->add_option("-d,--dir", args.folder, "The folder to write into")->required();
  command->add_flag("--all", args.all, "Also the stored document and the blocks the launcher skips");
  return command;
}

int RunExtract(const ExtractArgs& args) {
  ProgressLine progress("extracting");
  ExtractOptions options;
  options.all = args.all;
  options.progress = progress.Callback();
  ExtractResult result = Extract(args.bundle, args.folder, options);
  progress.Clear();
  for (const fs::path& path : result.written) std::printf("wrote %s\n", path.string().c_str());
  if (!result.player.empty()) std::printf("player: %s\n", result.player.string().c_str());
  // A nonzero offset means the document stays in the bundle; it is printed as a /bnd: argument
  // with that offset.
  if (result.documentOffset) {
    std::printf("document: in place, /bnd:%llu\n", (unsigned long long)result.documentOffset);
  } else if (!result.document.empty()) {
    std::printf("document: %s\n", result.document.string().c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"mkbundle " RUNNER_VERSION ": writes, lists, verifies and extracts runner bundles"};
  // Exactly one subcommand must be given; anything else is a parse error with status 2.
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Help for every subcommand");
  app.set_version_flag("--version", "mkbundle " RUNNER_VERSION);
  CreateArgs create;
  ListArgs list;
  VerifyArgs verify;
  ExtractArgs extract;
  CLI::App* createCommand = AddCreate(app, create);
  CLI::App* listCommand = AddList(app, list);
  CLI::App* verifyCommand = AddVerify(app, verify);
  CLI::App* extractCommand = AddExtract(app, extract);
  // The closing lines of the top help only (subcommands copy the footer
  // when they are added).
  app.footer(
      "Exit status:\n"
      "  0    success; verify: the bundle is good\n"
      "  1    a failure, named on stderr: an input that cannot be read or bundled, a\n"
      "       launcher that cannot be found, a broken bundle; verify: the bundle has\n"
      "       problems, each named\n"
      "  2    the command line is wrong\n"
      "  130  interrupted (SIGINT, SIGTERM); nothing is written\n"
      "\n"
      "Examples:\n"
      "  mkbundle create -o show.exe --player viewer.exe --doc talk.pres\n"
      "      bundles viewer.exe and talk.pres behind the runner.exe installed with\n"
      "      mkbundle; started, show.exe runs viewer.exe on talk.pres.\n"
      "  mkbundle list --json show.exe");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version end here too, with 0.
    return app.exit(error) == 0 ? 0 : 2;
  }

  // The handlers are installed only after parsing, once a command is about to run.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  try {
    if (*createCommand) return RunCreate(*createCommand, create);
    if (*listCommand) return RunList(list);
    if (*verifyCommand) return RunVerify(verify);
    if (*extractCommand) return RunExtract(extract);
  } catch (const Interrupted&) {
    std::fprintf(stderr, "\nmkbundle: interrupted; nothing written\n");
    return 130;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "mkbundle: %s\n", error.what());
    return 1;
  }
  // Reached only if no subcommand flag is set, which require_subcommand rules out.
  return 0;
}
