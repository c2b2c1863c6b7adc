// mkbundle: writes bundles (a launcher image, its END trailer and the
// blocks behind it), lists, verifies and extracts them. The command line is
// in main.cpp; everything here throws Error (bundle::Error) with a message
// for the user.
#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/bundle_format.h"
#include "tools/bundle/files.h"
#include "tools/bundle/trailer.h"
#include "tools/bundle/writer.h"

namespace mkbundle {

namespace fs = std::filesystem;

using bundle::Block;
using bundle::CrcOf;
using bundle::Error;
using bundle::FileSize;
using bundle::InFile;
using bundle::kPiece;
using bundle::NameOf;
using bundle::OutFile;
using bundle::Progress;
using bundle::Quote;

// A run stopped by SIGINT or SIGTERM.
class Interrupted : public Error {
 public:
  Interrupted() : Error("interrupted") {}
};

// ---- limits -------------------------------------------------------------
// The format's own limits are in launcher/bundle_format.h.

// The launcher forms "<folder>\<name>" in 260 bytes with the terminator.
// The longest extraction folder it can end up with is bounded by Windows
// itself: CreateDirectoryA makes no folder whose path has 248 characters or
// more (MAX_PATH - 12), so the folder has at most 247 bytes and a name of
// 259 - 247 - 1 = 11 bytes fits wherever the folder lies. Longer names fit
// only in shallower folders; --folder-limit lowers the assumed length.
constexpr std::size_t kLongestFolder = 247;

// ---- names and tags -----------------------------------------------------

// Why `name` cannot name a block, or "" when it can. Names of blocks that
// are extracted (all but a stored document and the skipped tags) must also
// make a file name that Windows accepts, that fits behind an extraction
// folder of `longestFolder` bytes, and that the clean-up deletes (it passes
// over names beginning with a dot).
std::string NameProblem(std::string_view name, bool extracted,
                        std::size_t longestFolder = kLongestFolder);

// "PLAY", or the tag's bytes as hex when they are not printable.
std::string TagText(DWORD tag);

// ---- create -------------------------------------------------------------

struct Input {
  DWORD tag;
  fs::path source;
  std::string name;
  bool implode;
};

struct CreateRequest {
  fs::path output;
  fs::path launcher;
  std::vector<Input> blocks;  // in file order
  unsigned mode = 2;          // dcl::IMPLODE_BINARY, _ASCII or _AUTO
  unsigned dict = 4096;
  std::size_t longestFolder = kLongestFolder;
  Progress progress;
  // Set by a signal handler; the run stops, removing what it wrote.
  const volatile std::sig_atomic_t* interrupted = nullptr;
};

// Checks every input before anything is written, then writes the bundle to
// a temporary file beside the output and renames it into place. On any
// failure the output is left as it was.
void Create(const CreateRequest& request);

// The temporary file that Create writes for `output`.
fs::path TemporaryPath(const fs::path& output);

// ---- reading bundles ----------------------------------------------------

// Walks the trailers backwards from the end, as the launcher does, to the
// END trailer. Returns the blocks in file order, the END block first (its
// data is the launcher image). Throws when the walk breaks.
std::vector<Block> Walk(const fs::path& bundle);

// "stored", "imploded binary 4096", ...: the method and, for an imploded
// block, its stream's literal mode and dictionary size.
std::string MethodText(const fs::path& bundle, const Block& block);

struct VerifyOptions {
  bool checkCrc = true;
  std::size_t longestFolder = kLongestFolder;
  Progress progress;
};

struct Finding {
  std::string block;    // "block 3 'player.exe' (PLAY at 44114)", or "bundle"
  std::string problem;
};

// Every problem of the bundle, in file order; empty when it is good.
// Imploded blocks are expanded in full.
std::vector<Finding> Verify(const fs::path& bundle, const VerifyOptions& options);

struct ExtractOptions {
  bool all = false;  // also the stored document and the skipped blocks
  Progress progress;
};

// What the launcher's extraction pass would write, in its order (from the
// end of the bundle); nothing is run. Throws on the first block that fails,
// leaving no partial file of it.
struct ExtractResult {
  std::vector<Block> blocks;
  std::vector<fs::path> written;
  fs::path player;            // empty without a PLAY block
  fs::path document;          // extracted document, if any
  std::uint64_t documentOffset = 0;  // a stored document's data offset
};
ExtractResult Extract(const fs::path& bundle, const fs::path& folder,
                      const ExtractOptions& options);

}  // namespace mkbundle
