// Reading bundles as the launcher does: the walk over the trailers from the
// end of the file, and what list, verify and extract make of it.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "dcl/explode.h"
#include "tools/mkbundle/io.h"

namespace mkbundle {

namespace {

// Labels a block in findings, for example index 2 with data at 1024 reads "block 2 'name' (<tag
// text> at 1024)".
std::string Where(const Block& block, std::size_t index) {
  return "block " + std::to_string(index) + " '" + NameOf(block.trailer) + "' (" +
         TagText(block.trailer.tag) + " at " + std::to_string(block.dataOffset) + ")";
}

BlockTrailer ReadTrailer(InFile& in, std::uint64_t offset) {
  std::array<std::uint8_t, kTrailerSize> bytes;
  in.Seek(offset);
  in.ReadExactly(bytes.data(), bytes.size());
  return bundle::DecodeTrailer(bytes);
}

// The stream's literal mode and dictionary size code, if it has two bytes.
bool StreamHeader(const fs::path& path, const Block& block, unsigned char header[2]) {
  if (block.trailer.storedSize < 2) return false;
  // Opens its own InFile, so the position of any other reader of the bundle is left alone.
  InFile in(path);
  in.Seek(block.dataOffset);
  return in.Read(header, 2) == 2;
}

// Reads `count` bytes from `offset` in pieces, handing each to `take`.
void ReadRange(InFile& in, std::uint64_t offset, std::uint64_t count,
               const std::function<void(std::uint64_t)>& progress,
               const std::function<void(const char*, std::size_t)>& take) {
  in.Seek(offset);
  // The buffer is never larger than the range, and a count of 0 allocates nothing and skips the
  // loop.
  std::vector<char> buffer(std::size_t(std::min<std::uint64_t>(kPiece, count)));
  for (std::uint64_t done = 0; done < count;) {
    // Every piece is kPiece bytes except the last, which takes what remains.
    std::size_t want = std::size_t(std::min<std::uint64_t>(buffer.size(), count - done));
    in.ReadExactly(buffer.data(), want);
    take(buffer.data(), want);
    done += want;
    // progress receives the running total of bytes read, not the size of each piece.
    if (progress) progress(done);
  }
}

// The CRC of stored bytes.
std::uint32_t CrcOfRange(InFile& in, std::uint64_t offset, std::uint64_t count,
                         const std::function<void(std::uint64_t)>& progress) {
  std::uint32_t crc = 0;
  // Chaining Crc32 piece by piece gives the same value as one CRC over the whole range, starting
  // from 0.
  ReadRange(in, offset, count, progress,
            [&](const char* bytes, std::size_t n) { crc = Crc32(crc, bytes, n); });
  return crc;
}

std::string Hex(std::uint32_t value) {
  // Eight hex digits and the NUL fit with room to spare.
  char text[11];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

}  // namespace

namespace {

// A walk that met bytes that carry no block tag.
class NoTag : public Error {
 public:
  using Error::Error;
};

// The walk back from `end` to the END trailer; `lastBytes` names the 82
// bytes in front of `end` for messages.
std::vector<Block> WalkFrom(InFile& in, const fs::path& bundle, std::uint64_t end,
                            const std::string& lastBytes) {
  // Each round reads the trailer that ends at `end`, whose data lies just in front of it. With end
  // E and stored size S, the trailer sits at E − kTrailerSize and the data at E − kTrailerSize −
  // S, which becomes the next `end`. The walk stops at END or throws.
  std::vector<Block> blocks;
  while (true) {
    if (end < kTrailerSize) {
      throw Error(blocks.empty() ? Quote(bundle) + " is too small to be a bundle"
                                 : "the walk ran into the start of the file before an END "
                                   "trailer, below offset " + std::to_string(end));
    }
    std::uint64_t trailerOffset = end - kTrailerSize;
    BlockTrailer trailer = ReadTrailer(in, trailerOffset);
    // Both cases throw NoTag rather than plain Error, so Walk retries from a certificate table
    // even when the bad tag is met mid-walk.
    if (KindOfTag(trailer.tag) == BLOCK_UNKNOWN) {
      if (blocks.empty()) {
        throw NoTag(Quote(bundle) + " is not a bundle: " + lastBytes + " carry no block tag");
      }
      throw NoTag("the trailer at " + std::to_string(trailerOffset) + " has the unknown tag " +
                  TagText(trailer.tag) + " (the block behind it may have a wrong stored size)");
    }
    if (trailer.tag == TAG_END) {
      // END's block is the launcher image, which runs from offset 0 up to its trailer.
      blocks.push_back({0, trailerOffset, trailer});
      break;
    }
    // Checked before the subtraction below, which would otherwise wrap around as unsigned
    // arithmetic.
    if (trailer.storedSize > trailerOffset) {
      throw Error("the " + TagText(trailer.tag) + " trailer at " + std::to_string(trailerOffset) +
                  " has the stored size " + std::to_string(trailer.storedSize) +
                  ", which reaches before the start of the file");
    }
    if (trailer.storedSize > kMaxBlockSize) {
      throw Error("the " + TagText(trailer.tag) + " trailer at " + std::to_string(trailerOffset) +
                  " has the stored size " + std::to_string(trailer.storedSize) +
                  ", over 2 GiB: the launcher would move the wrong way");
    }
    blocks.push_back({trailerOffset - trailer.storedSize, trailerOffset, trailer});
    end = trailerOffset - trailer.storedSize;
  }
  // Blocks were collected from the end backwards, so reversing puts them in file order with END
  // first.
  std::reverse(blocks.begin(), blocks.end());
  return blocks;
}

}  // namespace

std::vector<Block> Walk(const fs::path& bundle, CertificateTable* signature) {
  std::uint64_t size = FileSize(bundle);
  if (size > kMaxBundleSize) throw Error(Quote(bundle) + " is 4 GiB or more; no launcher can walk it");
  // The table is cleared first, so an unsigned bundle reports an offset of 0.
  if (signature) *signature = {};
  InFile in(bundle);
  try {
    return WalkFrom(in, bundle, size, "its last 82 bytes");
  } catch (const NoTag&) {
    // As the launcher does: only a walk that meets bytes without a tag asks
    // the headers for a certificate table, and starts again in front of it.
    CertificateTable table = bundle::FindCertificateTable(in, size);
    // Without a certificate table the original NoTag propagates unchanged.
    if (!table.offset) throw;
    // The second walk starts in front of the table's padding, as if the table were not there.
    std::vector<Block> blocks =
        WalkFrom(in, bundle, table.offset - table.padding,
                 "the 82 bytes in front of its certificate table (at " +
                     std::to_string(table.offset) + ")");
    // The table is reported only when the walk in front of it succeeded.
    if (signature) *signature = table;
    return blocks;
  }
}

std::string SignedText(const CertificateTable& table) {
  return "signed: a certificate table of " + std::to_string(table.size) + " bytes at offset " +
         std::to_string(table.offset) + "; verify the signature with osslsigncode verify";
}

BlockMethod MethodOf(const fs::path& bundle, const Block& block) {
  BlockMethod method{block.trailer.method};
  unsigned char header[2];
  // Stored blocks, and imploded blocks with fewer than two stored bytes, keep header false, and
  // MethodText then prints " ?".
  if (method.field == METHOD_STORED || !StreamHeader(bundle, block, header)) return method;
  method.header = true;
  // The first data byte gives the literal mode: 0 for binary, 1 for ascii; any other value is left
  // null.
  method.literals = header[0] == 0 ? "binary" : header[0] == 1 ? "ascii" : nullptr;
  // Codes 4, 5 and 6 give 64 << code: 1024, 2048 and 4096. Any other code gives 0, shown as "
  // dict?".
  method.dictionary = header[1] >= 4 && header[1] <= 6 ? 64u << header[1] : 0;
  return method;
}

std::string MethodText(const fs::path& bundle, const Block& block) {
  BlockMethod method = MethodOf(bundle, block);
  if (method.field == METHOD_STORED) return "stored";
  std::string text = "imploded";
  // A method field other than METHOD_IMPLODED is still read as imploded, and its raw value is
  // shown in parentheses.
  if (method.field != METHOD_IMPLODED) text += "(" + std::to_string(method.field) + ")";
  if (!method.header) return text + " ?";
  text += method.literals ? std::string(" ") + method.literals : " mode?";
  text += method.dictionary ? " " + std::to_string(method.dictionary) : " dict?";
  return text;
}

namespace {

// One block under verify: its problems, and the CRC-32 of its data as the
// checks read it.
struct BlockCheck {
  // `in` is shared by every block of one verify. The Check* function chosen for the block sets
  // `crc`, and CheckCrc compares it afterwards.
  InFile& in;
  const Block& block;
  const BlockTrailer& t;
  std::function<void(std::uint64_t)> progress;
  std::vector<std::string> problems;
  std::uint32_t crc = 0;
};

void CheckName(BlockCheck& c, std::optional<std::size_t> folderLimit) {
  std::string name = NameOf(c.t);
  // NameOf stops at the first NUL, so a name as long as the field means no NUL was found.
  if (name.size() == sizeof(c.t.name)) {
    c.problems.push_back("the name field has no NUL within its 64 bytes");
  } else if (c.t.tag != TAG_END) {
    std::string problem = NameProblem(name, IsExtracted(c.t.tag, c.t.method), folderLimit);
    if (!problem.empty()) c.problems.push_back(problem);
  }
}

// END's block is the launcher image; its CRC is the one that survives
// signing.
void CheckEnd(BlockCheck& c) {
  // The image starts at offset 0, so its size is exactly END's trailer offset.
  if (c.t.storedSize != c.block.trailerOffset) {
    c.problems.push_back("the END trailer's stored size " + std::to_string(c.t.storedSize) +
                         " is not the launcher image's size " +
                         std::to_string(c.block.trailerOffset));
  }
  // ImageCrc receives the whole image in pieces, and its Value is what CheckCrc compares with
  // END's recorded CRC.
  bundle::ImageCrc image(Crc32);
  ReadRange(c.in, 0, c.block.trailerOffset, c.progress,
            [&](const char* bytes, std::size_t count) { image.Add(bytes, count); });
  c.crc = image.Value();
}

void CheckStored(BlockCheck& c) {
  // DOC blocks are exempt from the content-size check.
  if (c.t.tag != TAG_DOC && c.t.contentSize != c.t.storedSize) {
    c.problems.push_back("stored, but its content size " + std::to_string(c.t.contentSize) +
                         " differs from its stored size " + std::to_string(c.t.storedSize));
  }
  if (IsExtracted(c.t.tag, c.t.method) && c.t.storedSize == 0) {
    c.problems.push_back("empty: the launcher cannot extract an empty block");
  }
  // For a stored block, the CRC covers its stored bytes as they are.
  c.crc = CrcOfRange(c.in, c.block.dataOffset, c.t.storedSize, c.progress);
}

// Expands the stream in full, as the launcher would.
void CheckImploded(BlockCheck& c) {
  const BlockTrailer& t = c.t;
  // These size problems are recorded, but expansion still runs so that later findings and the CRC
  // come out.
  if (t.contentSize == 0) c.problems.push_back("imploded with the content size 0");
  if (t.contentSize > kMaxBlockSize) c.problems.push_back("the content size is over 2 GiB");
  c.in.Seek(c.block.dataOffset);
  // Expansion stops a little beyond the content size: far enough to tell
  // that the sizes differ, without expanding a bomb in full.
  struct TooLong {};
  // result stays zeroed if TooLong escapes, and then the CRC is recomputed below.
  ExpandResult result{};
  bool tooLong = false;
  try {
    result = Expand(c.in, t.storedSize,
                    [&, produced = std::uint64_t(0)](const char*, std::size_t count) mutable {
                      produced += count;
                      // The limit is the content size plus 1 MiB, so a content size of 1000 stops
                      // once 1,049,576 bytes have been produced.
                      if (produced > std::uint64_t(t.contentSize) + (1u << 20)) throw TooLong{};
                    },
                    c.progress);
  } catch (const TooLong&) {
    tooLong = true;
  }
  c.crc = result.crc;
  // Overflow is reported first. Otherwise an expander failure is reported, and only a clean
  // expansion gets its size and stream-end checks.
  if (tooLong) {
    c.problems.push_back("expands to more than " + std::to_string(t.contentSize) +
                         " bytes, its content size");
  } else if (result.result != dcl::EXPLODE_OK) {
    c.problems.push_back(std::string("the imploded stream does not expand: ") +
                         dcl::ExplodeResultText(result.result));
  } else {
    if (result.produced != t.contentSize) {
      c.problems.push_back("expands to " + std::to_string(result.produced) +
                           " bytes, but its content size is " + std::to_string(t.contentSize));
    }
    if (result.consumed != t.storedSize) {
      c.problems.push_back("its stream ends after " + std::to_string(result.consumed) +
                           " of its " + std::to_string(t.storedSize) +
                           " stored bytes; the launcher would lose its place");
    }
  }
  // The expander stopped early: the CRC covers all the stored bytes.
  if (tooLong || result.consumed != t.storedSize) {
    // This pass runs with no progress callback. When the expander consumed every stored byte,
    // result.crc already covers them and this pass is skipped.
    c.crc = CrcOfRange(c.in, c.block.dataOffset, t.storedSize, {});
  }
}

void CheckCrc(BlockCheck& c) {
  std::uint32_t recorded = CrcOf(c.t);
  if (c.crc == recorded) return;
  // A recorded CRC of 0 adds a hint about --no-crc.
  c.problems.push_back("its data's CRC-32 is " + Hex(c.crc) + ", the trailer records " +
                       Hex(recorded) +
                       (recorded == 0 ? " (written without CRCs? --no-crc skips the check)" : ""));
}

}  // namespace

VerifyReport Verify(const fs::path& bundle, const VerifyOptions& options) {
  VerifyReport report;
  std::vector<Finding>& findings = report.problems;
  std::vector<Block> blocks;
  try {
    // A walk failure becomes one finding under "bundle", and no block is checked.
    blocks = Walk(bundle, &report.signature);
  } catch (const Error& error) {
    findings.push_back({"bundle", error.what()});
    return report;
  }
  report.blocks = blocks.size();
  InFile in(bundle);
  std::uint64_t extracted = 0;
  std::string longestName;  // of the blocks to extract
  bool player = false;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Each block gets a fresh BlockCheck over the one shared InFile.
    BlockCheck c{in, blocks[i], blocks[i].trailer, {}, {}, 0};
    if (options.progress) {
      // The name is copied into the lambda, while c is captured by reference; it is called only
      // during this iteration, while c exists.
      c.progress = [&, name = NameOf(c.t)](std::uint64_t done) {
        options.progress(name, done, c.t.storedSize);
      };
    }
    CheckName(c, options.folderLimit);
    if (c.t.tag == TAG_END) {
      CheckEnd(c);
    } else if (c.t.method == METHOD_STORED) {
      CheckStored(c);
    } else {
      CheckImploded(c);
    }
    // Runs after the content check, because that check is what sets c.crc.
    if (options.checkCrc) CheckCrc(c);
    if (IsExtracted(c.t.tag, c.t.method)) {
      // The sizes of all extracted blocks are summed for the kMaxExtracted check below.
      extracted += ExtractedSize(c.t);
      std::string name = NameOf(c.t);
      // Only the longest extracted name goes to LongNameNote.
      if (name.size() > longestName.size()) longestName = name;
    }
    player = player || c.t.tag == TAG_PLAY;
    for (const std::string& problem : c.problems) findings.push_back({Where(c.block, i), problem});
  }
  if (extracted > kMaxExtracted) {
    findings.push_back({"bundle", "the extracted blocks add up to " + std::to_string(extracted) +
                                      " bytes; no drive can qualify for more than " +
                                      std::to_string(kMaxExtracted)});
  }
  // A bundle with no PLAY block is a finding even when every block is sound.
  if (!player) findings.push_back({"bundle", "there is no PLAY block: the launcher would start nothing"});
  std::string note = LongNameNote(longestName, options.folderLimit);
  if (!note.empty()) report.notes.push_back(note);
  return report;
}

ExtractResult Extract(const fs::path& bundle, const fs::path& folder,
                      const ExtractOptions& options) {
  ExtractResult result;
  // Walk is called without a signature pointer, so a signed bundle is still walked in front of its
  // certificate table.
  result.blocks = Walk(bundle);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw Error("cannot create " + Quote(folder) + ": " + error.message());
  InFile in(bundle);
  // The launcher's order: from the end of the file; the block nearest the
  // start decides the player and the document.
  for (std::size_t i = result.blocks.size(); i-- > 1;) {
    const Block& block = result.blocks[i];
    const BlockTrailer& t = block.trailer;
    // A block that stays in the bundle points the document at its data in place. Blocks nearer the
    // start are visited later and overwrite this.
    if (StaysInBundle(t.tag, t.method)) {
      result.document.clear();
      result.documentOffset = block.dataOffset;
    }
    bool extracted = IsExtracted(t.tag, t.method);
    if (!extracted && !options.all) continue;
    std::string name = NameOf(t);
    // The name check uses no folder limit; a missing NUL and the names "." and ".." are checked on
    // top of it.
    std::string problem = NameProblem(name, false);
    if (name.size() == sizeof(t.name)) problem = "the name field has no NUL";
    if (problem.empty() && (name == "." || name == "..")) problem = "the name is '" + name + "'";
    // Any bad name stops the whole extraction; files written for earlier blocks remain.
    if (!problem.empty()) throw Error(Where(block, i) + ": " + problem);
    bool stored = t.method == METHOD_STORED;
    // Only blocks the launcher extracts must have a content size from 1 to kMaxBlockSize; --all
    // blocks skip this check.
    if (extracted && (t.contentSize == 0 || t.contentSize > kMaxBlockSize)) {
      throw Error(Where(block, i) + ": the content size " + std::to_string(t.contentSize) +
                  " is outside 1 to 2 GiB; the launcher fails such a block");
    }

    fs::path path = folder / name;
    std::function<void(std::uint64_t)> progress;
    if (options.progress) {
      // Captures name and t by reference; the callback is used only inside this iteration.
      progress = [&](std::uint64_t done) { options.progress(name, done, t.storedSize); };
    }
    try {
      OutFile out(path);
      if (stored) {
        ReadRange(in, block.dataOffset, t.storedSize, progress,
                  [&](const char* bytes, std::size_t count) { out.Write(bytes, count); });
        // The launcher sizes the file first, writing an "x" at its last byte.
        if (extracted) out.ExtendTo(t.contentSize);
      } else {
        in.Seek(block.dataOffset);
        ExpandResult expanded = Expand(
            in, t.storedSize,
            [&](const char* bytes, std::size_t count) {
              // A stream may expand far beyond its content size: stop there.
              if (out.Size() + count > t.contentSize) {
                throw Error(Where(block, i) + ": expands beyond its content size " +
                            std::to_string(t.contentSize));
              }
              out.Write(bytes, count);
            },
            progress);
        if (expanded.result != dcl::EXPLODE_OK) {
          throw Error(Where(block, i) + ": the imploded stream does not expand");
        }
        if (expanded.consumed != t.storedSize) {
          throw Error(Where(block, i) + ": its stream ends before its stored size");
        }
        // A stream that produced fewer bytes than the content size still leaves a file of exactly
        // the content size.
        out.ExtendTo(t.contentSize);
      }
      out.Close();
    } catch (...) {
      // Any failure removes the partly written file before rethrowing; a failed remove is ignored
      // through the error code.
      fs::remove(path, error);
      throw;
    }
    result.written.push_back(path);
    // A PLAY block nearer the start is visited later, so it is the player that is kept.
    if (t.tag == TAG_PLAY) result.player = path;
    // An imploded DOC is written out and replaces any in-place offset; an offset of 0 tells
    // RunExtract the document is a file.
    if (t.tag == TAG_DOC && !stored) {
      result.document = path;
      result.documentOffset = 0;
    }
  }
  return result;
}

}  // namespace mkbundle
