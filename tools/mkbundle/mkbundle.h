// mkbundle: writes bundles (a launcher image, its END trailer and the
// blocks behind it), lists, verifies and extracts them. The command line is
// in main.cpp; everything here throws Error (bundle::Error) with a message
// for the user.
#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/bundle_format.h"
#include "tools/bundle/files.h"
#include "tools/bundle/signing.h"
#include "tools/bundle/trailer.h"
#include "tools/bundle/writer.h"

namespace mkbundle {

namespace fs = std::filesystem;

using bundle::Block;
using bundle::CertificateTable;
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
// 259 - 247 - 1 = 11 bytes fits wherever the folder lies. A longer name fits
// only in shallower folders: the launcher passes over a candidate location
// whose extraction folder leaves the longest name no room, and uses
// another. --folder-limit N makes names that do not fit behind N bytes an
// error instead.
constexpr std::size_t kLongestFolder = 247;

// ---- names and tags -----------------------------------------------------

// Why `name` cannot name a block, or "" when it can. Names of blocks that
// are extracted (all but a stored document and the skipped tags) must also
// make a file name that Windows accepts and that the clean-up deletes (it
// passes over names beginning with a dot); given a folder limit, they must
// fit behind an extraction folder of that many bytes.
std::string NameProblem(std::string_view name, bool extracted,
                        std::optional<std::size_t> folderLimit = std::nullopt);

// A note for the author when `name`, the longest name to be extracted, is
// too long to fit behind the deepest extraction folder: runs from such
// folders extract elsewhere. "" when it fits anywhere, and given a folder
// limit (which makes a name's length a problem of its own).
std::string LongNameNote(std::string_view name, std::optional<std::size_t> folderLimit);

// Two lower-case hex digits per byte.
std::string HexOf(std::string_view bytes);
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
  // The longest extraction folder that names must fit behind; none: any
  // name of up to 63 bytes (the launcher finds a folder that fits).
  std::optional<std::size_t> folderLimit;
  Progress progress;
  // Set by a signal handler; the run stops, removing what it wrote.
  const volatile std::sig_atomic_t* interrupted = nullptr;
};

// Checks every input before anything is written, then writes the bundle to
// a temporary file beside the output and renames it into place. On any
// failure the output is left as it was. Returns notes for the author: what
// is worth knowing about the bundle, but no fault.
std::vector<std::string> Create(const CreateRequest& request);

// The temporary file that Create writes for `output`.
fs::path TemporaryPath(const fs::path& output);

// ---- reading bundles ----------------------------------------------------

// Walks the trailers backwards from the end, as the launcher does, to the
// END trailer; when that walk meets bytes that carry no tag and the
// image's headers describe a certificate table at the end of the file (a
// signed bundle), from the start of that table less the signer's padding.
// Returns the blocks in file order, the END block first (its data is the
// launcher image), and in `signature` the table the walk started in front
// of. Throws when the walk breaks.
std::vector<Block> Walk(const fs::path& bundle, CertificateTable* signature = nullptr);

// "signed: a certificate table of N bytes at offset X; ...", for list and
// verify.
std::string SignedText(const CertificateTable& table);

// A block's method and, for an imploded block, its stream's literal mode
// and dictionary size, read from the stream's two header bytes.
struct BlockMethod {
  WORD field;                       // the trailer's: METHOD_STORED or imploded
  bool header = false;              // imploded: the stream has its header bytes
  const char* literals = nullptr;   // "binary", "ascii"; null when unknown
  unsigned dictionary = 0;          // 1024, 2048, 4096; 0 when unknown
};
BlockMethod MethodOf(const fs::path& bundle, const Block& block);

// "stored", "imploded binary 4096", ...: MethodOf as list shows it.
std::string MethodText(const fs::path& bundle, const Block& block);

// list --json: the rows of list as an array of objects, for scripts.
std::string ListJson(const fs::path& bundle, const std::vector<Block>& blocks);

struct VerifyOptions {
  bool checkCrc = true;
  std::optional<std::size_t> folderLimit;  // as for create
  Progress progress;
};

struct Finding {
  std::string block;    // "block 3 'player.exe' (PLAY at 44114)", or "bundle"
  std::string problem;
};

struct VerifyReport {
  std::vector<Finding> problems;   // in file order; none when the bundle is good
  std::vector<std::string> notes;  // worth knowing, but no fault
  std::size_t blocks = 0;          // END's included
  CertificateTable signature;      // of a signed bundle
};

// Every problem of the bundle. Imploded blocks are expanded in full. A
// signature is found, not judged.
VerifyReport Verify(const fs::path& bundle, const VerifyOptions& options);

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
