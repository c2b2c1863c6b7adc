// The walk over the trailers and the extraction of blocks, on bundles good
// and bad: one table, each row a bundle and what the scan must make of it.
#include <functional>
#include <map>
#include <optional>

#include "dcl/explode.h"
#include "launcher/block_extract.h"
#include "tests/unit/launcher/launcher_fixture.h"

namespace launcher_test {
namespace {

using bundle::BlockOptions;
using BundleWriter = bundle_test::RawBundleWriter;
using bundle::MakeTrailer;
using bundle::Method;

// Method `Imploded` with default mode and dictionary; the `Imploded` helper below gives these
// defaults as literal mode 0 and dictionary 4096.
const BlockOptions kImploded = {.method = Method::Imploded};

// What a scan must leave: its result, the files of the extraction folder
// (none when no folder may be made), the player's and the document's names.
struct Expect {
  // The value `ScanBundle` must return: 1 for success, 0 for failure.
  int result = 1;
  // When true, exactly one left-over folder, `A:\app\vexplay0`, must exist after the scan. When
  // false, the scan must fail before any folder is made.
  bool folder = true;
  // Name to content for each file that must be in the folder. On success the folder listing must
  // equal these names. On failure with a folder, the listing may hold only these names.
  std::map<std::string, Bytes> files;
  std::string player;        // file name in the folder, "" for none
  std::string document;      // file name in the folder, "" for none
  // Nonzero means the document is read in place: `documentPath` must be the bundle itself and
  // `documentOffset` this value.
  std::uint64_t offset = 0;  // of a document read in place
};

// One row: a label for `SCOPED_TRACE`, and a builder that appends blocks and adjusts the defaults
// of `Expect`.
struct ScanCase {
  const char* what;
  std::function<void(BundleWriter&, Expect&)> build;
};

Bytes Imploded(const Bytes& content, unsigned mode = 0, unsigned dict = 4096) {
  return bundle::ImplodeBytes(content, mode, dict);
}

// A stored FILE block whose trailer says what the row wants.
void RawStored(BundleWriter& w, const char* name, const Bytes& data, DWORD storedSize,
               DWORD contentSize, DWORD tag = TAG_FILE) {
  // The trailer's sizes are given apart from `data`, so a row can make them disagree with the
  // bytes actually written.
  w.AddRawBlock(MakeTrailer(tag, name, storedSize, METHOD_STORED, contentSize), data);
}

// 64 characters fill the 64-byte name field, so no terminating NUL fits in it.
std::string WithoutNul() { return std::string(64, 'n'); }

const ScanCase kCases[] = {
    {"END only", [](BundleWriter&, Expect&) {}},
    {"lower-case tag",
     [](BundleWriter& w, Expect& e) {
       // A scan with a tag it does not know must fail before it chooses a folder, even when a
       // valid player is present.
       RawStored(w, "x", Bytes(10, 1), 10, 10, BlockTag('p', 'l', 'a', 'y'));
       e.result = 0, e.folder = false;
     }},
    {"unknown tag",
     [](BundleWriter& w, Expect& e) {
       w.AddBlock(TAG_PLAY, "player", PlayerScript());
       RawStored(w, "x", Bytes(10, 1), 10, 10, BlockTag('X', 'Y', 'Z', 'W'));
       e.result = 0, e.folder = false;
     }},
    {"skipped tags",
     [](BundleWriter& w, Expect& e) {
       // These four tags are skipped whether stored or imploded. Only the player reaches the
       // folder.
       for (DWORD tag : {TAG_DIB4, TAG_DIB8, TAG_INFO, TAG_INST}) {
         w.AddBlock(tag, "skipped", SampleBytes(700, tag));
       }
       w.AddBlock(TAG_INST, "imploded", SampleBytes(700), kImploded);
       w.AddBlock(TAG_PLAY, "player", PlayerScript());
       e.files["player"] = PlayerScript();
       e.player = "player";
     }},
    {"every extracted tag",
     [](BundleWriter& w, Expect& e) {
       const char* names[] = {"play", "file", "prog", "slib", "liby", "doc"};
       DWORD tags[] = {TAG_PLAY, TAG_FILE, TAG_PROG, TAG_SLIB, TAG_LIBY, TAG_DOC};
       // Odd indices are stored and even ones imploded, except `TAG_DOC` at index 5, which is
       // forced to imploded. An imploded document is extracted, and `documentPath` then names its
       // file.
       for (int i = 0; i < 6; ++i) {
         Bytes content = SampleBytes(5000 + i, i);
         w.AddBlock(tags[i], names[i], content,
                  i % 2 && tags[i] != TAG_DOC ? BlockOptions{} : kImploded);
         e.files[names[i]] = content;
       }
       e.player = "play";
       e.document = "doc";
     }},
    {"stored document stays in the bundle",
     [](BundleWriter& w, Expect& e) {
       // A stored document is not extracted. The folder is still made but stays empty, and the
       // document's data offset is what `documentOffset` must report.
       e.offset = w.AddBlock(TAG_DOC, "Template", SampleBytes(5000)).dataOffset;
     }},
    {"stored document with a content size is still read in place",
     [](BundleWriter& w, Expect& e) {
       // A content size of 0xFFFFFFFF on a stored document does not change where it is read.
       e.offset = w.AddRawBlock(MakeTrailer(TAG_DOC, "Template", 100, METHOD_STORED, 0xFFFFFFFF),
                                Bytes(100, 7))
                      .dataOffset;
     }},
    {"two players: the one nearer the start decides",
     [](BundleWriter& w, Expect& e) {
       w.AddBlock(TAG_PLAY, "first", SampleBytes(300, 1), kImploded);
       w.AddBlock(TAG_PLAY, "second", SampleBytes(300, 2));
       // Both players are written out, but `playerPath` names the first.
       e.files = {{"first", SampleBytes(300, 1)}, {"second", SampleBytes(300, 2)}};
       e.player = "first";
     }},
    {"two documents: the one nearer the start decides",
     [](BundleWriter& w, Expect& e) {
       w.AddBlock(TAG_DOC, "doc1", SampleBytes(300, 1), kImploded);
       w.AddBlock(TAG_DOC, "doc2", SampleBytes(300, 2));
       // Only the first document is extracted. The stored second one is neither written nor read
       // in place, so `offset` stays 0.
       e.files = {{"doc1", SampleBytes(300, 1)}};
       e.document = "doc1";
     }},
    {"one name twice: the block nearer the start is written last",
     [](BundleWriter& w, Expect& e) {
       w.AddBlock(TAG_FILE, "same", SampleBytes(300, 1));
       // The walk writes blocks from the end backwards. The imploded 5000-byte copy is written
       // first and then overwritten by the 300-byte block.
       w.AddBlock(TAG_FILE, "same", SampleBytes(5000, 2), kImploded);
       e.files = {{"same", SampleBytes(300, 1)}};
     }},
    {"content size 0",
     [](BundleWriter& w, Expect& e) {
       // Content size 0 fails the block after the folder exists; the cleanup check then requires
       // the folder to hold no file of it.
       RawStored(w, "empty", Bytes(10, 1), 10, 0);
       e.result = 0;
     }},
    {"content size above the stored size: the file keeps it, ending in x",
     [](BundleWriter& w, Expect& e) {
       RawStored(w, "grown", Bytes(10, 1), 10, 20);
       // Expected file of 20 bytes: the 10 stored bytes of 1, nine zeros at offsets 10 to 18, and
       // 'x' at offset 19.
       Bytes file(10, 1);
       file.resize(19, 0);
       file.push_back('x');
       e.files["grown"] = file;
     }},
    {"content size below the stored size: the file has the stored size",
     [](BundleWriter& w, Expect& e) {
       RawStored(w, "cut", Bytes(10, 1), 10, 5);
       // Content size 5 does not cut the file: all 10 stored bytes are kept.
       e.files["cut"] = Bytes(10, 1);
     }},
    {"imploded, a multiple of 4096 bytes",
     [](BundleWriter& w, Expect& e) {
       // 8192 is exactly 2 × 4096, so the output ends on a boundary of the dictionary size.
       w.AddBlock(TAG_FILE, "pages", SampleBytes(8192), kImploded);
       e.files["pages"] = SampleBytes(8192);
     }},
    {"imploded, ASCII literals and a small dictionary",
     [](BundleWriter& w, Expect& e) {
       w.AddBlock(TAG_FILE, "text", SampleBytes(9000),
                  {.method = Method::Imploded, .implodeMode = 1, .dictSize = 1024});
       e.files["text"] = SampleBytes(9000);
     }},
    {"name with a backslash",
     [](BundleWriter& w, Expect& e) {
       // Names holding a backslash, a slash or a colon each fail once the folder is made, and
       // leave no file.
       RawStored(w, "..\\evil", Bytes(10, 1), 10, 10);
       e.result = 0;
     }},
    {"name with a slash",
     [](BundleWriter& w, Expect& e) {
       RawStored(w, "../evil", Bytes(10, 1), 10, 10);
       e.result = 0;
     }},
    {"name with a colon",
     [](BundleWriter& w, Expect& e) {
       RawStored(w, "A:evil", Bytes(10, 1), 10, 10);
       e.result = 0;
     }},
    {"name without a NUL in its 64 bytes",
     [](BundleWriter& w, Expect& e) {
       RawStored(w, WithoutNul().c_str(), Bytes(10, 1), 10, 10);
       e.result = 0;
     }},
    {"a 63-byte name",
     [](BundleWriter& w, Expect& e) {
       // 63 characters plus the NUL fit the 64-byte field, so the block is written.
       std::string name(63, 'm');
       RawStored(w, name.c_str(), Bytes(10, 1), 10, 10);
       e.files[name] = Bytes(10, 1);
     }},
    {"stored size beyond the file's start",
     [](BundleWriter& w, Expect& e) {
       // The stored size is larger than the block's distance from the file's start, so the walk
       // fails before any folder is made.
       RawStored(w, "big", Bytes(10, 1), 1000000, 10);
       e.result = 0, e.folder = false;
     }},
    {"stored size that walks past the END trailer",
     [](BundleWriter& w, Expect& e) {
       // 82 bytes more than the data moves the walk past the END trailer.
       RawStored(w, "big", Bytes(10, 1), 10 + 82, 10);
       e.result = 0, e.folder = false;
     }},
    {"stored size 0xFFFFFFAE, a forward move onto the same trailer",
     [](BundleWriter& w, Expect& e) {
       // 0xFFFFFFAE is 2^32 − 82; added in 32 bits to 82 it gives 0.
       RawStored(w, "loop", Bytes(10, 1), 0xFFFFFFAE, 10);
       e.result = 0, e.folder = false;
     }},
    {"stored size 0xFFFFFFAE on a skipped tag",
     [](BundleWriter& w, Expect& e) {
       RawStored(w, "loop", Bytes(10, 1), 0xFFFFFFAE, 10, TAG_INFO);
       e.result = 0, e.folder = false;
     }},
    {"stored size 0x80000001",
     [](BundleWriter& w, Expect& e) {
       // 0x80000000 and 0x80000001 are the first values with the top bit set, so they are negative
       // when read as a signed 32-bit `LONG`.
       RawStored(w, "big", Bytes(10, 1), 0x80000001, 10);
       e.result = 0, e.folder = false;
     }},
    {"stored size 0x80000000",
     [](BundleWriter& w, Expect& e) {
       RawStored(w, "big", Bytes(10, 1), 0x80000000, 10);
       e.result = 0, e.folder = false;
     }},
    {"imploded stream with dictionary code 7",
     [](BundleWriter& w, Expect& e) {
       Bytes stream = Imploded(SampleBytes(3000));
       // The byte at index 1 is the one this row calls the dictionary code. Overwriting it leaves
       // the rest of the stream valid.
       stream[1] = 7;
       w.AddRawBlock(MakeTrailer(TAG_FILE, "bad", DWORD(stream.size()), METHOD_IMPLODED, 3000),
                     stream);
       e.result = 0;
     }},
    {"imploded stream with literal mode 2",
     [](BundleWriter& w, Expect& e) {
       Bytes stream = Imploded(SampleBytes(3000));
       // The byte at index 0 is the literal mode. 0 is what `Imploded` writes by default, and 2 is
       // rejected.
       stream[0] = 2;
       w.AddRawBlock(MakeTrailer(TAG_FILE, "bad", DWORD(stream.size()), METHOD_IMPLODED, 3000),
                     stream);
       e.result = 0;
     }},
    {"imploded stream cut before its end code",
     [](BundleWriter& w, Expect& e) {
       Bytes stream = Imploded(SampleBytes(30000));
       // Half of a 30000-byte stream ends before the end code. The expansion then runs out of
       // input, and the block fails.
       stream.resize(stream.size() / 2);
       w.AddRawBlock(MakeTrailer(TAG_FILE, "cut", DWORD(stream.size()), METHOD_IMPLODED, 30000),
                     stream);
       e.result = 0;
     }},
    {"imploded stream of 4 bytes",
     [](BundleWriter& w, Expect& e) {
       // Literal mode 0, dictionary byte 6, then two zero bytes: too short to produce the 10
       // content bytes.
       Bytes stream = {0, 6, 0, 0};
       w.AddRawBlock(MakeTrailer(TAG_FILE, "tiny", 4, METHOD_IMPLODED, 10), stream);
       e.result = 0;
     }},
    {"imploded stream followed by bytes inside its stored size",
     [](BundleWriter& w, Expect& e) {
       // The stored document sits nearer the start, so the walk reaches it after the player and it
       // is still read in place.
       e.offset = w.AddBlock(TAG_DOC, "Template", SampleBytes(4000)).dataOffset;
       Bytes stream = Imploded(PlayerScript());
       Bytes tail = SampleBytes(5000, 9);
       // 5000 extra bytes follow the stream inside the stored size. Expansion stops at the end
       // code, and the walk still steps by the full stored size.
       stream.insert(stream.end(), tail.begin(), tail.end());
       w.AddRawBlock(MakeTrailer(TAG_PLAY, "player", DWORD(stream.size()), METHOD_IMPLODED,
                                 DWORD(PlayerScript().size())),
                     stream);
       e.files["player"] = PlayerScript();
       e.player = "player";
     }},
    {"content size of an imploded block larger than its content",
     [](BundleWriter& w, Expect& e) {
       Bytes stream = Imploded(SampleBytes(100));
       w.AddRawBlock(MakeTrailer(TAG_FILE, "f", DWORD(stream.size()), METHOD_IMPLODED, 200),
                     stream);
       Bytes file = SampleBytes(100);
       // As with stored data, the file is grown to the content size of 200: 100 expanded bytes,
       // zeros up to offset 198, and 'x' at 199.
       file.resize(199, 0);
       file.push_back('x');
       e.files["f"] = file;
     }},
};

class Scan : public LauncherFixture {};

TEST_F(Scan, Bundles) {
  // Each row starts from a cleared set of left-overs and a freshly applied world, so rows cannot
  // see each other's files.
  for (const ScanCase& c : kCases) {
    SCOPED_TRACE(c.what);
    ClearLeftOvers();
    ApplyWorld();
    Expect expect;
    {
      BundleWriter writer = NewBundle();
      c.build(writer, expect);
      writer.Finish();
    }
    // The command-line parameter is a non-const `char*`, hence the cast of an empty literal.
    BundleLauncher launcher(nullptr, const_cast<char*>(""));
    // Makes `CleanUp` remove the extraction folder, which the left-over check at the end relies
    // on.
    launcher.removeFolder = 1;
    EXPECT_EQ(launcher.ScanBundle(), expect.result);
    // Every handle the scan opened, on success or failure, must be closed again.
    EXPECT_EQ(platform_test::OpenHandleCount(), handlesBefore_);

    std::string folder = launcher.folderPath;
    EXPECT_EQ(!folder.empty(), expect.folder);
    EXPECT_EQ(LeftOvers(), expect.folder ? std::vector<std::string>{"A:\\app\\vexplay0"}
                                         : std::vector<std::string>{});
    std::vector<std::string> names;
    for (const auto& [name, bytes] : expect.files) {
      names.push_back(name);
      EXPECT_EQ(ReadFileBytes(Host(folder + "\\" + name)), bytes) << name;
    }
    // Only a successful scan promises an exact listing. A failed one may have written earlier
    // blocks.
    if (expect.result) {
      EXPECT_EQ(Listing(folder), names);
    }
    if (!expect.result && expect.folder) {
      // A failed block leaves nothing of itself behind.
      for (const std::string& name : Listing(folder)) EXPECT_TRUE(expect.files.count(name)) << name;
    }
    EXPECT_EQ(std::string(launcher.playerPath),
              expect.player.empty() ? "" : folder + "\\" + expect.player);
    // A document read in place is named by the bundle path itself rather than by a file in the
    // folder.
    if (expect.offset) {
      EXPECT_STREQ(launcher.documentPath, "A:\\app\\runner.exe");
    } else {
      EXPECT_EQ(std::string(launcher.documentPath),
                expect.document.empty() ? "" : folder + "\\" + expect.document);
    }
    EXPECT_EQ(launcher.documentOffset, expect.offset);

    launcher.CleanUp();
    EXPECT_TRUE(LeftOvers().empty());
    EXPECT_TRUE(fs::is_regular_file(Host("A:\\app\\runner.exe")));
    EXPECT_EQ(Listing("A:\\app"), std::vector<std::string>{"runner.exe"});
  }
}

TEST_F(Scan, NothingAppendedOrTooShort) {
  // The launcher image with nothing appended, then files of only 81 and 0 bytes cut from its
  // front.
  for (std::size_t size : {LauncherImage().size(), std::size_t(81), std::size_t(0)}) {
    SCOPED_TRACE(size);
    WriteFileBytes(Host("A:\\app\\runner.exe"), std::span(LauncherImage()).first(size));
    BundleLauncher launcher(nullptr, const_cast<char*>(""));
    EXPECT_EQ(launcher.ScanBundle(), 0);
    // No call of `GetDriveTypeA` shows that the scan failed before choosing a folder.
    EXPECT_EQ(platform_test::CallCount("GetDriveTypeA"), 0) << "no folder is chosen";
    EXPECT_EQ(platform_test::OpenHandleCount(), handlesBefore_);
  }
}

// The worked example in shape: a stored document of 1,453,992 bytes, then an
// imploded player whose content is 1,104,896 bytes (dictionary 4096, binary
// literals); the sizing counts the player alone, the expansion takes the
// whole stream and its last piece of output holds 3072 bytes.
TEST_F(Scan, WorkedExample) {
  Bytes document = SampleBytes(1453992, 5);
  // A runnable script whose second line is one long comment.
  Bytes script = PlayerScript();
  Bytes player = SampleBytes(1104896, 6);
  // Replacing newlines leaves the filler on one line. The script is copied over the front, and the
  // '#' right after it turns the rest into a comment.
  std::replace(player.begin(), player.end(), std::uint8_t('\n'), std::uint8_t(' '));
  std::copy(script.begin(), script.end(), player.begin());
  player[script.size()] = '#';
  BundleWriter writer = NewBundle();
  auto doc = writer.AddBlock(TAG_DOC, "Template", document);
  auto play = writer.AddBlock(TAG_PLAY, "player.exe", player, kImploded);
  writer.Finish();
  // The first block's data follows the launcher image by 82 bytes.
  ASSERT_EQ(doc.dataOffset, LauncherImage().size() + 82);
  ASSERT_EQ(DWORD(play.trailer.contentSize), 1104896u);

  // The sizing total is the player's content size: exactly that plus the
  // margin is not room enough, one byte more is.
  platform_test::SetDiskGeometry("A:\\", 1, 1, 1104896 + 4096, 1u << 30);
  platform_test::SetDiskGeometry("T:\\", 1, 1, 1104896 + 4097, 1u << 30);
  BundleLauncher launcher(nullptr, const_cast<char*>(""));
  launcher.removeFolder = 1;
  ASSERT_EQ(launcher.ScanBundle(), 1);
  EXPECT_STREQ(launcher.folderPath, "T:\\temp\\vexplay0");
  EXPECT_STREQ(launcher.playerPath, "T:\\temp\\vexplay0\\player.exe");
  EXPECT_EQ(fs::file_size(Host(launcher.playerPath)), 1104896u);
  EXPECT_EQ(ReadFileBytes(Host(launcher.playerPath)), player);
  EXPECT_STREQ(launcher.documentPath, "A:\\app\\runner.exe");
  EXPECT_EQ(launcher.documentOffset, LauncherImage().size() + 82);
  // `LocalAlloc` is never called during the scan, so expanding the imploded player uses no heap.
  EXPECT_EQ(platform_test::CallCount("LocalAlloc"), 0) << "the imploded player takes no heap";

  EXPECT_EQ(launcher.StartPlayer(), 1);
  launcher.WaitForPlayer();
  // The player's first two arguments: `/bnd:` with the document's offset, then the bundle path.
  std::vector<std::string> expected = {"/bnd:" + std::to_string(LauncherImage().size() + 82),
                                       "A:\\app\\runner.exe"};
  EXPECT_EQ(PlayerReport(), expected);
  launcher.CleanUp();
  EXPECT_TRUE(LeftOvers().empty());

  // The expansion as the callbacks see it.
  HANDLE bundleFile = CreateFileA("A:\\app\\runner.exe", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(bundleFile, INVALID_HANDLE_VALUE);
  // The position is the start of the player's stored bytes, where the expansion below begins
  // reading.
  SetFilePointer(bundleFile, LONG(play.dataOffset), nullptr, FILE_BEGIN);
  struct Recorder {
    BlockStream stream;
    std::vector<unsigned> pieces;
    std::uint64_t total = 0;
  } recorder{{bundleFile, nullptr, play.trailer.storedSize, 0}, {}, 0};
  std::vector<char> work(dcl::kExplodeWorkSize);
  // The read callback forwards to `ReadBlockData`. The write callback records only the size of
  // each piece of output.
  unsigned result = dcl::explode(
      [](char* buffer, unsigned* size, void* param) {
        return ReadBlockData(buffer, size, &static_cast<Recorder*>(param)->stream);
      },
      [](char*, unsigned* size, void* param) {
        auto* r = static_cast<Recorder*>(param);
        r->pieces.push_back(*size);
        r->total += *size;
      },
      work.data(), &recorder);
  CloseHandle(bundleFile);
  EXPECT_EQ(result, 0u);
  // The stream was read to its last stored byte without a failed read.
  EXPECT_EQ(recorder.stream.bytesLeft, 0u);
  EXPECT_EQ(recorder.stream.failed, 0u);
  EXPECT_EQ(recorder.total, 1104896u);
  ASSERT_FALSE(recorder.pieces.empty());
  // 1,104,896 is 269 × 4096 + 3072, and 3072 is the size of the last piece.
  EXPECT_EQ(recorder.pieces.back(), 3072u);
}

// A block whose path would not fit in 260 bytes fails before any file is
// made; one that just fits is written.
// A name that would not fit behind the launcher's own folder sends the
// extraction folder to the next candidate, as a full drive would.
TEST_F(Scan, LongPaths) {
  std::string deep = "A:";
  // "A:" plus four parts of a backslash and 50 letters gives 2 + 4 × 51 = 206 characters; adding
  // `\vexplay0` gives 215.
  for (int i = 0; i < 4; ++i) deep += "\\" + std::string(50, char('a' + i));
  fs::create_directories(Host(deep));
  platform_test::SetModuleFileName((deep + "\\runner.exe").c_str());
  ASSERT_EQ((deep + "\\vexplay0").size(), 215u);
  // Name 43: 215 + 1 + 43 = 259 characters plus a NUL fits 260 bytes, so the folder stays beside
  // the launcher. Names 44 and 63 do not fit, so the folder moves to `T:\temp`.
  for (std::size_t nameLength : {43u, 44u, 63u}) {
    SCOPED_TRACE(nameLength);
    std::string name(nameLength, 'n');
    {
      BundleWriter writer(Host(deep + "\\runner.exe"), LauncherImage(), "runner.exe");
      writer.AddBlock(TAG_FILE, name, Bytes(10, 1));
      writer.Finish();
    }
    BundleLauncher launcher(nullptr, const_cast<char*>(""));
    launcher.removeFolder = 1;
    std::string folder = (nameLength <= 43 ? deep : "T:\\temp") + std::string("\\vexplay0");
    EXPECT_EQ(launcher.ScanBundle(), 1);
    EXPECT_EQ(launcher.folderPath, folder);
    EXPECT_TRUE(fs::exists(Host(folder + "\\" + name)));
    launcher.CleanUp();
    EXPECT_FALSE(fs::exists(Host(folder)));
    // The platform reset also clears the module file name, so it is set again for the next length.
    platform_test::Reset();
    ApplyWorld();
    platform_test::SetModuleFileName((deep + "\\runner.exe").c_str());
  }
}

}  // namespace
}  // namespace launcher_test
