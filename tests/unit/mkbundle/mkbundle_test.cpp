/*
 * Tests the mkbundle library calls end to end: Create builds a bundle from a launcher and a list
 * of blocks, Walk reads the block trailers back, Verify reports problems and notes, Extract writes
 * blocks to a folder, and ListJson renders the rows of list. The MkbundleTest fixture gives each
 * test its own scratch folder holding a sample launcher, player, document and library, and Request
 * turns them into a CreateRequest that each case then alters. Bundles that Create would never
 * write come from RawBundleWriter, and signed ones from the signing_test helpers. Results are
 * judged by byte comparison, by substrings of messages, and by the absence of dot-named temporary
 * files.
 */
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dcl/implode.h"
#include "tests/raw_bundle_writer.h"
#include "tests/signed_image.h"
#include "tools/mkbundle/mkbundle.h"

namespace {

using namespace mkbundle;
using Bytes = std::vector<std::uint8_t>;

// Text-like bytes with repeats, so that both literal modes have work.
Bytes Sample(std::size_t size, std::uint32_t seed) {
  // A fixed seed makes each sample the same on every run, which the byte-identity and size checks
  // rely on.
  std::mt19937 random(seed);
  // Each word fits in eight chars with its terminator; strlen takes it up to the NUL.
  static const char kWords[][8] = {"the ", "bundle ", "player ", "x", "\n", "42 ", "\xe9t\xe9 "};
  Bytes out;
  while (out.size() < size) {
    // About one step in 16 adds a random byte, breaking up the repeats.
    if (random() % 16 == 0) {
      out.push_back(std::uint8_t(random()));
    } else {
      // 7 is the number of entries in kWords and must change with it.
      const char* word = kWords[random() % 7];
      out.insert(out.end(), word, word + std::strlen(word));
    }
  }
  // The last word can overshoot, so the result is cut to exactly size bytes.
  out.resize(size);
  return out;
}

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses stop the line from parsing as a function declaration; binary mode keeps
  // every byte as it is.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // trunc matters because tests rewrite a bundle with a tampered copy of the same length or
  // shorter, and no old tail may remain.
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class MkbundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite and test name give each test its own folder.
    dir_ = fs::temp_directory_path() /
           ("mkbundle-test-" + std::string(info->test_suite_name()) + "-" + info->name());
    // Clears anything an earlier run of the same test left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // These sizes appear in later checks: 6000 as END's stored size, 70000 as the player's content
    // size, and the 5000-byte document's last byte at offset 4999.
    launcher_ = Put("runner.exe", Sample(6000, 1));
    player_ = Put("player.exe", Sample(70000, 2));
    document_ = Put("document", Sample(5000, 3));
    library_ = Put("library.dll", Sample(9000, 4));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Overwrites any file of the same name, so cases can reuse "empty".
  fs::path Put(const std::string& name, const Bytes& bytes) {
    WriteAll(dir_ / name, bytes);
    return dir_ / name;
  }
  // A large file that takes no room: the file system leaves a hole.
  fs::path Sparse(const std::string& name, std::uint64_t size) {
    // Lets the 2 GiB and 4 GiB limits be tested without writing that much data.
    fs::path path = dir_ / name;
#ifdef _WIN32
    // SetEndOfFile leaves the hole (the C library's resize writes zeros).
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = LONGLONG(size);
    // EXPECT rather than ASSERT, since ASSERT only works in functions returning void.
    EXPECT_TRUE(file != INVALID_HANDLE_VALUE && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) &&
                SetEndOfFile(file));
    CloseHandle(file);
#else
    std::ofstream(path).close();
    fs::resize_file(path, size);
#endif
    return path;
  }
  // A stored document, a library and an imploded player.
  CreateRequest Request(const std::string& output = "bundle.exe") {
    CreateRequest request;
    request.output = dir_ / output;
    request.launcher = launcher_;
    // Each entry is tag, source, name in the bundle, and whether to implode; cases change them by
    // index: 0 the document, 1 the library, 2 the player.
    request.blocks = {{TAG_DOC, document_, "document", false},
                      {TAG_LIBY, library_, "library.dll", true},
                      {TAG_PLAY, player_, "player.exe", true}};
    return request;
  }
  // Files whose names begin with a dot: temporary files left behind.
  std::vector<std::string> Hidden() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      // Names starting with a dot count as temporary files; a refused or interrupted Create must
      // leave none.
      if (name[0] == '.') names.push_back(name);
    }
    return names;
  }
  // Returns the first block with the tag, as a reference into blocks, which must stay alive while
  // the reference is used.
  const Block& Find(const std::vector<Block>& blocks, DWORD tag) {
    for (const Block& block : blocks) {
      if (block.trailer.tag == tag) return block;
    }
    // logic_error is not an Error, so a missing block fails the test instead of being caught by
    // the catch blocks that expect Error.
    throw std::logic_error("no such block");
  }

  fs::path dir_, launcher_, player_, document_, library_;
};

// The accepted cases fit a rule that the folder limit plus the name length is at most 258: 246
// plus 12, 195 plus 63, 242 plus 16; without a limit only the 63-byte field cap applies.
TEST(MkbundleNames, WhatTheLauncherAndWindowsAccept) {
  struct Case {
    std::string name;
    bool extracted;
    std::optional<std::size_t> folderLimit;
    const char* problem;  // nullptr: accepted
  } cases[] = {
      {"player.exe", true, kLongestFolder, nullptr},
      {"abcdefg.dll", true, kLongestFolder, nullptr},  // 11 bytes: fits behind any folder
      {"abcdefgh.dll", true, kLongestFolder, "only 11 fit"},
      {"abcdefgh.dll", true, 246, nullptr},
      {"abcdefgh.dll", true, std::nullopt, nullptr},  // without a limit, what the field holds
      {std::string(63, 'n'), true, std::nullopt, nullptr},
      {std::string(64, 'n'), true, std::nullopt, "at most 63"},
      {std::string(63, 'n'), true, 195, nullptr},
      {std::string(63, 'n'), false, kLongestFolder, nullptr},  // a stored document
      {std::string(64, 'n'), false, 195, "at most 63"},
      {"", false, kLongestFolder, "empty"},
      {"a\\b", false, kLongestFolder, "bare"},
      {"a/b", true, kLongestFolder, "bare"},
      {"c:x", true, kLongestFolder, "bare"},
      {std::string("a\0b", 3), false, kLongestFolder, "NUL"},
      {".profile", true, kLongestFolder, "dot"},
      {".profile", false, kLongestFolder, nullptr},
      {"..", true, kLongestFolder, "dot"},
      {"a?b", true, kLongestFolder, "cannot hold"},
      {"tab\there", true, kLongestFolder, "cannot hold"},
      {"name.", true, kLongestFolder, "ends in"},
      {"name ", true, kLongestFolder, "ends in"},
      {"con", true, kLongestFolder, "device"},
      {"NUL.txt", true, kLongestFolder, "device"},
      {"com1.dll", true, kLongestFolder, "device"},
      {"com10.dll", true, kLongestFolder, nullptr},
      {"\x95\x5c.txt", true, kLongestFolder, "bare"},  // byte-wise, whatever the code page
  };
  for (const Case& c : cases) {
    // An empty result means accepted; when extracted is false (a stored document), dot names and
    // the folder limit are not applied, but the 63-byte cap still is.
    std::string problem = NameProblem(c.name, c.extracted, c.folderLimit);
    if (c.problem) {
      // Matching a substring lets the wording around the key phrase change.
      EXPECT_NE(problem.find(c.problem), std::string::npos) << "'" << c.name << "': " << problem;
    } else {
      EXPECT_EQ(problem, "") << "'" << c.name << "'";
    }
  }
}

TEST_F(MkbundleTest, RefusesBadInputsAndLeavesTheOutputAsItWas) {
  // A finished bundle made first, so one case can offer it as a launcher.
  CreateRequest good = Request("made.exe");
  Create(good);
  const Bytes old = {'o', 'l', 'd'};
  struct Case {
    const char* what;
    std::function<void(CreateRequest&)> change;
    const char* message;
  } cases[] = {
      {"launcher with blocks", [&](CreateRequest& r) { r.launcher = good.output; },
       "already carries blocks"},
      {"name not bare", [](CreateRequest& r) { r.blocks[1].name = "lib/x.dll"; }, "bare"},
      {"name too long for the folder limit",
       [](CreateRequest& r) {
         r.blocks[2].name = "the_player.exe";
         r.folderLimit = kLongestFolder;
       },
       "only 11 fit"},
      {"signed launcher",
       [&](CreateRequest& r) {
         signing_test::Bytes image = signing_test::PeImage(false);
         signing_test::Sign(image, false);
         // A launcher carrying a signature is refused, since blocks appended after it would break
         // the signature.
         r.launcher = Put("signed.exe", image);
       },
       "sign the bundle after bundling"},
      {"empty player",
       [&](CreateRequest& r) { r.blocks[2].source = Put("empty", {}); }, "is empty"},
      {"empty imploded document",
       [&](CreateRequest& r) {
         // Emptiness is refused only for a block that would be imploded; the stored case after the
         // loop is accepted.
         r.blocks[0].source = Put("empty", {});
         r.blocks[0].implode = true;
       },
       "is empty"},
      {"block over 2 GiB",
       [&](CreateRequest& r) { r.blocks[1].source = Sparse("huge", kMaxBlockSize + 1ull); }, "at most 2 GiB"},
      {"bundle reaching 4 GiB",
       [&](CreateRequest& r) {
         // Each block is within the per-block limit, but together with the rest of the bundle they
         // reach 4 GiB.
         r.blocks[0].source = Sparse("half1", kMaxBlockSize);
         r.blocks[1] = {TAG_FILE, Sparse("half2", kMaxBlockSize), "half2", false};
       },
       "4 GiB"},
      {"more to extract than any drive can offer",
       [&](CreateRequest& r) {
         // With the 70000-byte player, the total to extract is kMaxExtracted + 1, one byte over;
         // the stored document does not count.
         r.blocks[1] = {TAG_FILE, Sparse("big", kMaxExtracted + 1 - 70000), "big", false};
       },
       "no drive"},
      {"two names alike but for case",
       [](CreateRequest& r) { r.blocks[1].name = "PLAYER.EXE"; }, "also given to"},
      {"missing input", [&](CreateRequest& r) { r.blocks[1].source = dir_ / "missing"; },
       "no such file"},
      {"bad dictionary size", [](CreateRequest& r) { r.dict = 3000; }, "1024, 2048 or 4096"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The output is first filled with "old", so any write by a refused Create would show.
    WriteAll(dir_ / "bundle.exe", old);
    // A fresh request per case keeps one case's change out of the next.
    CreateRequest request = Request();
    c.change(request);
    try {
      Create(request);
      ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_EQ(ReadAll(dir_ / "bundle.exe"), old);
    EXPECT_EQ(Hidden(), std::vector<std::string>{});
  }
  // An empty stored document is fine: it is never extracted.
  CreateRequest request = Request();
  request.blocks[0].source = Put("empty", {});
  Create(request);
  // Default options, so CRC checks are on.
  EXPECT_EQ(Verify(request.output, {}).problems.size(), 0u);
}

TEST_F(MkbundleTest, AnInterruptedRunLeavesNothing) {
  CreateRequest request = Request();
  // A 5 MiB player so that Create reports progress for it more than once and can be stopped
  // partway through.
  request.blocks[2].source = Put("big.exe", Sample(5 << 20, 9));
  // Create reads this flag through the pointer; the type is the one a signal handler may set.
  volatile std::sig_atomic_t stop = 0;
  request.interrupted = &stop;
  int calls = 0;
  request.progress = [&](std::string_view name, std::uint64_t, std::uint64_t) {
    // Asks to stop on the player's second progress call, while it is still being written.
    if (name == "player.exe" && ++calls == 2) stop = 1;
  };
  EXPECT_THROW(Create(request), Interrupted);
  EXPECT_GE(calls, 2);
  // Neither the output nor a temporary file may remain.
  EXPECT_FALSE(fs::exists(request.output));
  EXPECT_EQ(Hidden(), std::vector<std::string>{});
}

TEST_F(MkbundleTest, LayoutCrcsAndByteIdenticalOutput) {
  CreateRequest first = Request("first.exe"), second = Request("second.exe");
#ifndef _WIN32
  // The launcher is made executable to show the output takes its permission bits.
  fs::permissions(launcher_, fs::perms(0755));
#endif
  Create(first);
  Create(second);
  Bytes bytes = ReadAll(first.output);
  // Two runs with the same inputs must produce the same bytes.
  EXPECT_EQ(bytes, ReadAll(second.output));
#ifndef _WIN32
  EXPECT_EQ(fs::status(first.output).permissions(), fs::perms(0755));
#endif

  // Walk lists blocks from the start of the file: END, whose data is the launcher image, then the
  // blocks in request order.
  std::vector<Block> blocks = Walk(first.output);
  ASSERT_EQ(blocks.size(), 4u);
  const DWORD tags[] = {TAG_END, TAG_DOC, TAG_LIBY, TAG_PLAY};
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const BlockTrailer& t = blocks[i].trailer;
    EXPECT_EQ(DWORD(t.tag), tags[i]);
    EXPECT_EQ(blocks[i].dataOffset, at);  // no gaps
    // The next block's data must begin right after this trailer; the first starts at 0.
    at = blocks[i].trailerOffset + kTrailerSize;
    // zlib's crc32 seeded with 0 over the data bytes between dataOffset and the trailer.
    std::uint32_t crc = std::uint32_t(crc32(0, bytes.data() + blocks[i].dataOffset,
                                            uInt(blocks[i].trailerOffset - blocks[i].dataOffset)));
    EXPECT_EQ(CrcOf(t), crc) << TagText(t.tag);
  }
  EXPECT_EQ(at, bytes.size());
  EXPECT_EQ(DWORD(blocks[0].trailer.storedSize), 6000u);
  EXPECT_EQ(NameOf(blocks[0].trailer), "runner.exe");
  EXPECT_EQ(WORD(blocks[1].trailer.method), METHOD_STORED);
  EXPECT_EQ(DWORD(blocks[1].trailer.contentSize), 0u);  // a stored document's
  EXPECT_EQ(WORD(blocks[3].trailer.method), METHOD_IMPLODED);
  EXPECT_EQ(DWORD(blocks[3].trailer.contentSize), 70000u);
  // Smaller because Sample's repeats compress.
  EXPECT_LT(DWORD(blocks[3].trailer.storedSize), 70000u);
}

TEST_F(MkbundleTest, EveryCodecRoundTrips) {
  struct Mode {
    unsigned mode;
    const char* text;
  } modes[] = {{dcl::IMPLODE_BINARY, "binary"}, {dcl::IMPLODE_ASCII, "ascii"}, {dcl::IMPLODE_AUTO, ""}};
  for (const Mode& mode : modes) {
    for (unsigned dict : {1024u, 2048u, 4096u}) {
      SCOPED_TRACE(std::string(mode.text) + " " + std::to_string(dict));
      CreateRequest request = Request();
      request.mode = mode.mode;
      request.dict = dict;
      Create(request);
      EXPECT_EQ(Verify(request.output, {}).problems.size(), 0u);
      std::vector<Block> blocks = Walk(request.output);
      std::string method = MethodText(request.output, Find(blocks, TAG_PLAY));
      EXPECT_NE(method.find(mode.text), std::string::npos) << method;
      EXPECT_NE(method.find(std::to_string(dict)), std::string::npos) << method;
      // Clears the previous codec's output so stale files cannot pass the comparisons.
      fs::remove_all(dir_ / "out");
      ExtractResult result = Extract(request.output, dir_ / "out", {});
      EXPECT_EQ(ReadAll(result.player), ReadAll(player_));
      EXPECT_EQ(ReadAll(dir_ / "out" / "library.dll"), ReadAll(library_));
    }
  }
}

TEST_F(MkbundleTest, VerifyNamesTheDamagedBlock) {
  CreateRequest request = Request();
  Create(request);
  // The offsets come from the intact bundle; each case flips one byte in a fresh copy.
  const Bytes good = ReadAll(request.output);
  const std::vector<Block> blocks = Walk(request.output);
  const Block& doc = Find(blocks, TAG_DOC);
  const Block& lib = Find(blocks, TAG_LIBY);
  const Block& play = Find(blocks, TAG_PLAY);
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::uint8_t value;  // XORed in
    const char* block;
    const char* problem;
  } cases[] = {
      {"launcher image", 100, 0x01, "END", "CRC-32"},
      {"stored document", doc.dataOffset + 4999, 0x80, "DOC", "CRC-32"},
      {"imploded library", lib.dataOffset + lib.trailer.storedSize / 2, 0x10, "LIBY", ""},
      {"player's content size", play.trailerOffset + 6, 0x01, "PLAY", "expands to"},
      {"name turned into a path", play.trailerOffset + 14 + 6, '.' ^ '/', "PLAY", "bare"},
      {"END trailer's stored size", doc.dataOffset - kTrailerSize, 0x01, "END", "launcher image"},
      {"tag", play.trailerOffset + 78, 0x20, "bundle", "no block tag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    // XOR with '.' ^ '/' turns a '.' into '/', here the '.' of "player.exe".
    bad[c.offset] ^= c.value;
    WriteAll(request.output, bad);
    std::vector<Finding> findings = Verify(request.output, {}).problems;
    ASSERT_FALSE(findings.empty());
    // Only the first finding is checked, since one fault may cause more findings after it.
    EXPECT_NE(findings[0].block.find(c.block), std::string::npos) << findings[0].block;
    EXPECT_NE(findings[0].problem.find(c.problem), std::string::npos) << findings[0].problem;
  }
  WriteAll(request.output, good);
  VerifyOptions noCrc;
  noCrc.checkCrc = false;
  // With CRC checks off, the restored bundle must also give no finding.
  EXPECT_EQ(Verify(request.output, noCrc).problems.size(), 0u);
}

TEST_F(MkbundleTest, VerifyFindsWhatTheLauncherWouldTripOn) {
  Bytes player = ReadAll(player_);
  Bytes stream = bundle::ImplodeBytes(player, 0, 4096);
  struct Case {
    const char* what;
    std::function<void(bundle_test::RawBundleWriter&)> add;
    const char* problem;
  } cases[] = {
      {"a stream that ends before its stored size",
       [&](bundle_test::RawBundleWriter& w) {
         Bytes data = stream;
         // 5000 filler bytes after the stream, so the stored size runs past the stream's end.
         data.resize(data.size() + 5000, 0x55);
         // Arguments are tag, name, stored size, method field and content size, as list's
         // method_field check of the INFO row shows.
         w.AddRawBlock(bundle::MakeTrailer(TAG_PLAY, "player.exe", DWORD(data.size()), 0x5A,
                                           DWORD(player.size())),
                       data);
       },
       "lose its place"},
      {"a stored block whose content size differs",
       [&](bundle_test::RawBundleWriter& w) {
         w.AddRawBlock(bundle::MakeTrailer(TAG_PLAY, "player.exe", DWORD(player.size()), 0,
                                           DWORD(player.size() + 1)),
                       player);
       },
       "differs"},
      {"a stream that expands far beyond its content size",
       [&](bundle_test::RawBundleWriter& w) {
         // 3 MiB of zeros implodes to little but expands far beyond the declared content size of
         // 1.
         Bytes bomb = bundle::ImplodeBytes(Bytes(3 << 20, 0), 0, 4096);
         w.AddRawBlock(bundle::MakeTrailer(TAG_PLAY, "player.exe", DWORD(bomb.size()), 0x5A, 1),
                       bomb);
       },
       "expands to more than 1 bytes"},
      {"no player",
       [&](bundle_test::RawBundleWriter& w) {
         w.AddRawBlock(bundle::MakeTrailer(TAG_INFO, "info", 3, 0, 3), Bytes{1, 2, 3});
       },
       "no PLAY block"},
      {"a stored size reaching before the file",
       [&](bundle_test::RawBundleWriter& w) {
         // A stored size of 1 GiB with no data reaches before offset 0, since the launcher is only
         // 6000 bytes.
         w.AddRawBlock(bundle::MakeTrailer(TAG_PLAY, "player.exe", 1u << 30, 0, 1u << 30), {});
       },
       "before the start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The scope closes the writer before Verify reads the file.
      bundle_test::RawBundleWriter writer(dir_ / "raw.exe", launcher_);
      c.add(writer);
      writer.Finish();
    }
    VerifyOptions options;
    // CRC checks are off so the findings come from the other checks.
    options.checkCrc = false;
    std::vector<Finding> findings = Verify(dir_ / "raw.exe", options).problems;
    ASSERT_FALSE(findings.empty());
    EXPECT_NE(findings[0].problem.find(c.problem), std::string::npos) << findings[0].problem;
    // Extract stops at the same faults and leaves no partial file.
    if (std::string(c.what).find("stream") != std::string::npos) {
      fs::remove_all(dir_ / "out");
      EXPECT_THROW(Extract(dir_ / "raw.exe", dir_ / "out", {}), Error);
      EXPECT_TRUE(fs::is_empty(dir_ / "out"));
    }
  }
}

TEST_F(MkbundleTest, ExtractWritesWhatTheLauncherWould) {
  Bytes first = Sample(3000, 7), second = Sample(4000, 8), info = {1, 2, 3};
  {
    bundle_test::RawBundleWriter writer(dir_ / "b.exe", launcher_);
    writer.AddBlock(TAG_DOC, "document", ReadAll(document_));
    // Only the first player is imploded; the other blocks are stored.
    writer.AddBlock(TAG_PLAY, "first.exe", first, {bundle::Method::Imploded});
    writer.AddBlock(TAG_INFO, "info", info);
    writer.AddBlock(TAG_PLAY, "second.exe", second);
    writer.Finish();
  }
  std::vector<Block> blocks = Walk(dir_ / "b.exe");
  // Without the all option, the DOC and INFO blocks are not written.
  ExtractResult result = Extract(dir_ / "b.exe", dir_ / "out", {});
  // The walk runs from the end: the player nearest the start decides.
  EXPECT_EQ(result.player, dir_ / "out" / "first.exe");
  // documentOffset is where the document's data starts inside the bundle.
  EXPECT_EQ(result.documentOffset, Find(blocks, TAG_DOC).dataOffset);
  EXPECT_EQ(ReadAll(dir_ / "out" / "first.exe"), first);
  EXPECT_EQ(ReadAll(dir_ / "out" / "second.exe"), second);
  EXPECT_FALSE(fs::exists(dir_ / "out" / "document"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "info"));

  ExtractOptions all;
  all.all = true;
  Extract(dir_ / "b.exe", dir_ / "all", all);
  EXPECT_EQ(ReadAll(dir_ / "all" / "document"), ReadAll(document_));
  EXPECT_EQ(ReadAll(dir_ / "all" / "info"), info);

  // A name that would leave the folder is refused, and nothing is written.
  {
    bundle_test::RawBundleWriter writer(dir_ / "evil.exe", launcher_);
    // is_empty below needs the folder to exist, so Extract creates it before refusing the name.
    writer.AddRawBlock(bundle::MakeTrailer(TAG_PLAY, "..", 3, 0, 3), info);
    writer.Finish();
  }
  EXPECT_THROW(Extract(dir_ / "evil.exe", dir_ / "evil", {}), Error);
  EXPECT_TRUE(fs::is_empty(dir_ / "evil"));
}

// list --json: the fields of list, numbers as numbers, null where list
// shows "?", and names that are no UTF-8 or need escaping kept exactly.
TEST_F(MkbundleTest, ListJsonHoldsTheRowsOfList) {
  const std::string oddName = "say \"hi\"\t\x93\xfa";  // a quote, a tab, code page 932 bytes
  {
    bundle_test::RawBundleWriter writer(dir_ / "b.exe", launcher_);
    writer.AddBlock(TAG_DOC, oddName, ReadAll(document_));
    writer.AddBlock(TAG_PLAY, "player.exe", ReadAll(player_),
                    {bundle::Method::Imploded, 1, 2048, 0x12345678});
    // A method field of 7 is listed as a raw number, with mode and dictionary null.
    writer.AddRawBlock(bundle::MakeTrailer(TAG_INFO, "info", 1, 7, 1), Bytes{0x42});
    writer.Finish();
  }
  std::vector<Block> blocks = Walk(dir_ / "b.exe");
  // Rows come in Walk order, so row i matches blocks[i].
  nlohmann::json rows = nlohmann::json::parse(ListJson(dir_ / "b.exe", blocks));
  ASSERT_EQ(rows.size(), 4u);
  struct Row {
    const char* tag;
    const char* method;
    int field;
    nlohmann::json mode, dictionary;
  } expected[] = {{"END ", "stored", 0, nullptr, nullptr},
                  {"DOC ", "stored", 0, nullptr, nullptr},
                  {"PLAY", "imploded", METHOD_IMPLODED, "ascii", 2048},
                  {"INFO", "imploded", 7, nullptr, nullptr}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].tag);
    const nlohmann::json& row = rows[i];
    const BlockTrailer& t = blocks[i].trailer;
    EXPECT_EQ(row["offset"], blocks[i].dataOffset);
    EXPECT_EQ(row["tag"], expected[i].tag);
    EXPECT_EQ(row["method"], expected[i].method);
    EXPECT_EQ(row["method_field"], expected[i].field);
    EXPECT_EQ(row["mode"], expected[i].mode);
    EXPECT_EQ(row["dictionary"], expected[i].dictionary);
    EXPECT_EQ(row["stored_size"], DWORD(t.storedSize));
    EXPECT_EQ(row["content_size"], DWORD(t.contentSize));
    EXPECT_EQ(row["crc32"], CrcOf(t));
    // name_hex keeps the exact bytes even when the name is not UTF-8.
    EXPECT_EQ(row["name_hex"], HexOf(NameOf(t)));
  }
  EXPECT_EQ(rows[2]["crc32"], 0x12345678u);
  EXPECT_EQ(rows[0]["name"], "runner.exe");
  EXPECT_EQ(rows[1]["name"], "say \"hi\"\t\xef\xbf\xbd\xef\xbf\xbd");  // U+FFFD twice
  EXPECT_EQ(rows[1]["name_hex"], "73617920226869220993fa");
}

TEST_F(MkbundleTest, WalkRefusesWhatIsNoBundle) {
  EXPECT_THROW(Walk(launcher_), Error);  // nothing appended
  Put("tiny", {1, 2, 3});
  EXPECT_THROW(Walk(dir_ / "tiny"), Error);
}

// Names of up to 63 bytes are taken; one that does not fit behind the
// deepest extraction folder earns a note, from create and verify alike. A
// folder limit makes such names a refusal instead.
TEST_F(MkbundleTest, LongNamesGetANoteUnlessAFolderLimitIsGiven) {
  struct Case {
    const char* what;
    std::string player, document;  // names
    std::optional<std::size_t> folderLimit;
    const char* note;     // nullptr: none
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"11 bytes fit anywhere", "abcdefg.exe", "document", std::nullopt, nullptr, nullptr},
      {"12 bytes", "abcdefgh.exe", "document", std::nullopt, "up to 246 bytes", nullptr},
      {"63 bytes", std::string(59, 'p') + ".exe", "document", std::nullopt, "up to 195 bytes",
       nullptr},
      {"a stored document's name is no path", "player.exe", std::string(63, 'd'), std::nullopt,
       nullptr, nullptr},
      {"within the limit", "vcruntime140.dll", "document", 242, nullptr, nullptr},
      {"beyond the limit", "vcruntime140.dll", "document", 243, nullptr, "only 15 fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CreateRequest request = Request();
    request.blocks[0].name = c.document;
    request.blocks[2].name = c.player;
    request.folderLimit = c.folderLimit;
    VerifyOptions options;
    options.folderLimit = c.folderLimit;
    // A refused name is also written without the limit, to show that Verify with the limit finds
    // the same fault.
    if (c.refusal) {
      try {
        Create(request);
        ADD_FAILURE() << "accepted";
      } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
      }
      // Written without the limit, verify finds the name that breaks it.
      request.folderLimit.reset();
      Create(request);
      VerifyReport report = Verify(request.output, options);
      ASSERT_EQ(report.problems.size(), 1u);
      EXPECT_NE(report.problems[0].problem.find(c.refusal), std::string::npos);
      EXPECT_NE(report.problems[0].block.find(c.player), std::string::npos);
      EXPECT_TRUE(report.notes.empty());
      continue;
    }
    std::vector<std::string> notes = Create(request);
    VerifyReport report = Verify(request.output, options);
    EXPECT_TRUE(report.problems.empty());
    // Create returns the same notes that Verify later reports.
    EXPECT_EQ(report.notes, notes);
    if (c.note) {
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_NE(notes[0].find(c.note), std::string::npos) << notes[0];
      // The note quotes the offending name.
      EXPECT_NE(notes[0].find("'" + c.player + "'"), std::string::npos) << notes[0];
    } else {
      EXPECT_EQ(notes, std::vector<std::string>{});
    }
  }
}

// A signed bundle is read as it was before signing: the walk starts in
// front of the certificate table and the signer's padding, whatever its
// length, PE32 and PE32+; verify finds it good and says it is signed;
// extract writes the same files.
TEST_F(MkbundleTest, SignedBundlesReadAsUnsigned) {
  for (bool pe32plus : {false, true}) {
    // A PE image that signing_test::Sign can sign, in either format.
    launcher_ = Put("runner.exe", signing_test::PeImage(pe32plus));
    // Document sizes 5000 to 5007 change the bundle length mod 8, so each padding length from 0 to
    // 7 occurs.
    for (std::size_t extra = 0; extra < 8; ++extra) {
      SCOPED_TRACE(testing::Message() << (pe32plus ? "PE32+" : "PE32") << ", " << extra
                                      << " more bytes");
      document_ = Put("document", Sample(5000 + extra, 3));
      CreateRequest request = Request();
      Create(request);
      std::vector<Block> before = Walk(request.output);
      fs::remove_all(dir_ / "unsigned");
      ExtractResult extracted = Extract(request.output, dir_ / "unsigned", {});
      std::uint64_t size = fs::file_size(request.output);

      std::uint32_t table = signing_test::Sign(request.output, pe32plus);
      // The table starts at the next multiple of 8: a bundle ending at 6003 gets 5 bytes of
      // padding, one ending at 6008 gets none.
      ASSERT_EQ(table - size, (8 - size % 8) % 8) << "padding";
      CertificateTable signature;
      std::vector<Block> after = Walk(request.output, &signature);
      ASSERT_EQ(after.size(), before.size());
      for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].dataOffset, before[i].dataOffset);
        EXPECT_EQ(after[i].trailerOffset, before[i].trailerOffset);
        // The trailers must be byte-identical, not only at the same offsets.
        EXPECT_EQ(std::memcmp(&after[i].trailer, &before[i].trailer, kTrailerSize), 0);
      }
      EXPECT_EQ(signature.offset, table);
      // The certificate table runs to the end of the file.
      EXPECT_EQ(signature.size, fs::file_size(request.output) - table);
      EXPECT_EQ(signature.padding, table - size);

      VerifyReport report = Verify(request.output, {});
      EXPECT_EQ(report.problems.size(), 0u) << report.problems[0].problem;
      EXPECT_EQ(report.signature.offset, table);
      EXPECT_EQ(report.blocks, before.size());
      EXPECT_NE(SignedText(report.signature).find("certificate table of " +
                                                  std::to_string(signature.size) +
                                                  " bytes at offset " + std::to_string(table)),
                std::string::npos);

      fs::remove_all(dir_ / "signed");
      ExtractResult signedResult = Extract(request.output, dir_ / "signed", {});
      EXPECT_EQ(signedResult.documentOffset, extracted.documentOffset);
      ASSERT_EQ(signedResult.written.size(), extracted.written.size());
      for (std::size_t i = 0; i < extracted.written.size(); ++i) {
        EXPECT_EQ(signedResult.written[i].filename(), extracted.written[i].filename());
        EXPECT_EQ(ReadAll(signedResult.written[i]), ReadAll(extracted.written[i]));
      }
    }
  }
}

// END's CRC leaves out exactly the checksum field and the security entry
// (which signing rewrites): a change there passes, a change next to them is
// found.
TEST_F(MkbundleTest, EndCrcLeavesOutWhatSigningRewrites) {
  for (bool pe32plus : {false, true}) {
    SCOPED_TRACE(pe32plus ? "PE32+" : "PE32");
    launcher_ = Put("runner.exe", signing_test::PeImage(pe32plus));
    CreateRequest request = Request();
    Create(request);
    const Bytes good = ReadAll(request.output);
    // The cases show the checksum field is 4 bytes (checkSum + 3 passes, checkSum + 4 is found)
    // and the security entry 8 bytes.
    const std::uint32_t checkSum = signing_test::kCheckSumField;
    const std::uint32_t entry = signing_test::SecurityEntry(pe32plus);
    struct Case {
      std::uint32_t offset;
      bool found;
    } cases[] = {
        {checkSum - 1, true}, {checkSum, false},    {checkSum + 3, false}, {checkSum + 4, true},
        {entry - 1, true},    {entry, false},       {entry + 7, false},    {entry + 8, true},
        {0x3FF, true},        {0x400, true},  // the last byte of the headers, the first after
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.offset);
      Bytes bad = good;
      bad[c.offset] ^= 0x40;
      WriteAll(request.output, bad);
      std::vector<Finding> problems = Verify(request.output, {}).problems;
      if (!c.found) {
        EXPECT_TRUE(problems.empty()) << problems[0].problem;
        continue;
      }
      // Exactly one finding, against END's CRC.
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_NE(problems[0].block.find("END"), std::string::npos);
      EXPECT_NE(problems[0].problem.find("CRC-32"), std::string::npos);
    }
  }
}

// Where the headers describe no certificate table at the end, the walk
// stays at the end of the file, as the launcher's does; and a walk that
// succeeds from the end never asks them.
TEST_F(MkbundleTest, OnlyATableAtTheEndMovesTheWalk) {
  using signing_test::Put32;
  launcher_ = Put("runner.exe", signing_test::PeImage(false));
  const std::uint32_t entry = signing_test::SecurityEntry(false);
  struct Case {
    const char* what;
    bool sign;
    std::function<void(Bytes&, std::size_t unsignedSize)> change;
    const char* problem;  // nullptr: walked as unsigned
  } cases[] = {
      {"an entry past the end", true,
       [&](Bytes& b, std::size_t) { Put32(b, entry, signing_test::Get32(b, entry) + 16); },
       "its last 82 bytes carry no block tag"},
      {"a table that is not at the end", true,
       [&](Bytes& b, std::size_t) { Put32(b, entry + 4, signing_test::Get32(b, entry + 4) - 8); },
       "its last 82 bytes carry no block tag"},
      {"a table of size 0", true, [&](Bytes& b, std::size_t) { Put32(b, entry + 4, 0); },
       "its last 82 bytes carry no block tag"},
      {"an unsigned bundle whose entry names its last trailer", false,
       [&](Bytes& b, std::size_t) {
         // The walk from the end succeeds first, so this entry is never read and no signature is
         // recorded.
         Put32(b, entry, std::uint32_t(b.size() - kTrailerSize));
         Put32(b, entry + 4, kTrailerSize);
       },
       nullptr},
      {"a signed bundle whose last trailer is broken", true,
       [&](Bytes& b, std::size_t end) { b[end - 4] ^= 0x20; },  // the last tag
       "in front of its certificate table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CreateRequest request = Request();
    Create(request);
    // The unsigned size is where the last trailer ends, in front of any padding and table.
    std::size_t unsignedSize = std::size_t(fs::file_size(request.output));
    if (c.sign) signing_test::Sign(request.output, false);
    Bytes bytes = ReadAll(request.output);
    c.change(bytes, unsignedSize);
    WriteAll(request.output, bytes);
    CertificateTable signature;
    try {
      std::vector<Block> blocks = Walk(request.output, &signature);
      EXPECT_FALSE(c.problem) << "walked";
      EXPECT_EQ(blocks.size(), 4u);
      // An offset of 0 means no certificate table was found.
      EXPECT_EQ(signature.offset, 0u);
    } catch (const Error& error) {
      ASSERT_TRUE(c.problem) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.problem), std::string::npos) << error.what();
    }
  }
}

}  // namespace
