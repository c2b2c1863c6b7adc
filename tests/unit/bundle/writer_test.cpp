// The one bundle writer: what it refuses before and while it writes, and
// what its hooks see. The bundles themselves are read back by the launcher's
// tests and mkbundle's.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "tools/bundle/trailer.h"
#include "tools/bundle/writer.h"

namespace {

namespace fs = std::filesystem;
using bundle::BlockOptions;
using bundle::BundleWriter;
using bundle::Method;
using Bytes = std::vector<std::uint8_t>;

// Seeded with the fixed value 7, so equal sizes give equal bytes and a shorter result is a prefix
// of a longer one; the bytes are random, so implode has nothing to shrink.
Bytes Noise(std::size_t size) {
  std::mt19937 random(7);
  Bytes out(size);
  for (auto& byte : out) byte = std::uint8_t(random());
  return out;
}

// The launcher image handed to every writer; its 1000 bytes come back as the 1000 in the bundle
// cap of 1582 and as the first progress report.
const Bytes kLauncher = Noise(1000);
const BlockOptions kImploded = {.method = Method::Imploded};

// Each test writes to its own temporary file, named after the test and removed afterwards, so the
// cases of one test reuse one path.
class Writer : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() /
            ("bundle-writer-" + std::string(
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  void TearDown() override { fs::remove(path_); }
  fs::path path_;
};

// Each case gets a fresh writer with its own hooks. The case passes only if a bundle::Error whose
// text holds the given fragment leaves the constructor, the add step or Finish. That is why the
// launcher-over-999 case adds nothing: its 1000-byte image alone must be refused.
TEST_F(Writer, RefusesWhatTheLauncherCannotTake) {
  struct Case {
    const char* what;
    std::function<void(bundle::WriterHooks&)> hooks;
    std::function<void(BundleWriter&)> add;
    const char* message;
  } cases[] = {
      {"empty name", {}, [](BundleWriter& w) { w.AddBlock(TAG_FILE, "", Noise(10)); }, "empty"},
      {"64-byte name", {},
       [](BundleWriter& w) { w.AddBlock(TAG_FILE, std::string(64, 'n'), Noise(10)); },
       "at most 63"},
      {"name with a colon", {}, [](BundleWriter& w) { w.AddBlock(TAG_FILE, "c:x", Noise(10)); },
       "bare"},
      {"empty file", {}, [](BundleWriter& w) { w.AddBlock(TAG_FILE, "f", {}); }, "is empty"},
      {"empty imploded document", {},
       [](BundleWriter& w) { w.AddBlock(TAG_DOC, "d", {}, kImploded); }, "is empty"},
      {"dictionary of 8192", {},
       [](BundleWriter& w) {
         // Only 1024, 2048 and 4096 are accepted as dictionary sizes.
         w.AddBlock(TAG_FILE, "f", Noise(10), {.method = Method::Imploded, .dictSize = 8192});
       },
       "1024, 2048 or 4096"},
      {"a stored block beyond the block cap",
       [](bundle::WriterHooks& h) { h.maxBlock = 1500; },
       [](BundleWriter& w) { w.AddBlock(TAG_FILE, "f", Noise(2000)); }, "more than 1500 bytes"},
      {"an imploded block that grows beyond the block cap",
       [](bundle::WriterHooks& h) { h.maxBlock = 1500; },
       [](BundleWriter& w) { w.AddBlock(TAG_FILE, "f", Noise(5000), kImploded); },
       "store it instead"},
      {"a block that takes the bundle beyond its cap",
       [](bundle::WriterHooks& h) { h.maxBundle = 1000 + 82 + 500; },
       [](BundleWriter& w) { w.AddBlock(TAG_FILE, "f", Noise(600)); }, "grow beyond 1582"},
      {"a launcher beyond the block cap", [](bundle::WriterHooks& h) { h.maxBlock = 999; },
       [](BundleWriter&) {}, "more than a block holds"},
      {"a progress hook that stops the run",
       [](bundle::WriterHooks& h) {
         // Throwing from the hook, and only for "f", shows that an error raised in a progress
         // report stops the whole write. The 3 MiB of content makes sure the hook is called while
         // "f" is being written.
         h.progress = [](std::string_view name, std::uint64_t, std::uint64_t) {
           if (name == "f") throw bundle::Error("stopped");
         };
       },
       [](BundleWriter& w) { w.AddBlock(TAG_FILE, "f", Noise(3 << 20), kImploded); }, "stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bundle::WriterHooks hooks;
    if (c.hooks) c.hooks(hooks);
    try {
      BundleWriter writer(path_, kLauncher, "runner.exe", hooks);
      c.add(writer);
      writer.Finish();
      // Reached only when nothing threw, so a case the writer accepts counts as a failure.
      ADD_FAILURE() << "accepted";
    } catch (const bundle::Error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// The layout, the reserved fields as given or as the CRC hook makes them,
// and the progress of every block.
TEST_F(Writer, LayoutAndHooks) {
  // Three megabytes, so the stored block is reported at 1, 2 and 3 MiB.
  Bytes content = Noise(3 << 20);
  for (bool crc : {false, true}) {
    SCOPED_TRACE(crc ? "with CRCs" : "without");
    bundle::WriterHooks hooks;
    std::vector<std::pair<std::string, std::uint64_t>> reports;
    hooks.progress = [&](std::string_view name, std::uint64_t done, std::uint64_t total) {
      EXPECT_LE(done, total);
      reports.emplace_back(name, done);
    };
    // Not a real CRC: the sum of the bytes, enough to see what was summed.
    if (crc) {
      // The hook takes the running value, a pointer and a count, and returns the new value. A
      // plain byte sum makes it easy to check which bytes were passed in.
      hooks.crc = [](std::uint32_t sum, const void* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) sum += static_cast<const std::uint8_t*>(bytes)[i];
        return sum;
      };
    }
    BundleWriter writer(path_, kLauncher, "runner.exe", hooks);
    // The reserved value is stored as given when there is no CRC hook. With the hook it is
    // replaced by the hook's result, as the check on CrcOf below expects.
    bundle::Block doc = writer.AddBlock(TAG_DOC, "doc", content, {.reserved = 0x01020304});
    bundle::Block play = writer.AddBlock(TAG_PLAY, "play", content, kImploded);
    writer.Finish();

    // Layout: the launcher, one trailer-sized gap, then the data of each block followed directly
    // by its trailer. The file ends at the last trailer.
    EXPECT_EQ(doc.dataOffset, kLauncher.size() + kTrailerSize);
    EXPECT_EQ(doc.trailerOffset, doc.dataOffset + content.size());
    EXPECT_EQ(play.dataOffset, doc.trailerOffset + kTrailerSize);
    EXPECT_EQ(writer.Size(), play.trailerOffset + kTrailerSize);
    EXPECT_EQ(fs::file_size(path_), writer.Size());
    // A stored block records a content size of 0; an imploded one records the unpacked length.
    EXPECT_EQ(DWORD(doc.trailer.contentSize), 0u) << "a stored document's";
    EXPECT_EQ(DWORD(play.trailer.contentSize), content.size());
    EXPECT_EQ(WORD(play.trailer.method), METHOD_IMPLODED);
    std::uint32_t sum = 0;
    for (std::uint8_t byte : content) sum += byte;
    EXPECT_EQ(bundle::CrcOf(doc.trailer), crc ? sum : 0x01020304u);

    // About every megabyte read and the end, for the launcher image too:
    // exactly so for stored data, read in megabytes.
    std::vector<std::pair<std::string, std::uint64_t>> expected = {
        {"runner.exe", 1000}, {"doc", 1u << 20}, {"doc", 2u << 20}, {"doc", 3u << 20}};
    // Four reports come from the launcher and the stored block. The remaining three belong to the
    // imploded block: at least 1 MiB of input each time, ending at exactly 3 MiB.
    ASSERT_EQ(reports.size(), 7u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reports.begin()));
    EXPECT_EQ(reports[4].first, "play");
    EXPECT_GE(reports[4].second, 1u << 20);
    EXPECT_GE(reports[5].second - reports[4].second, 1u << 20);
    EXPECT_EQ(reports[6], std::make_pair(std::string("play"), std::uint64_t(3u << 20)));
  }
}

// The encoded layout: a 32-bit field at 0, a 16-bit field at 4, two 32-bit fields at 6 and 10, and
// a 64-byte name at 14. The name "player.exe" is zero-terminated, so byte 24 is 0. The four tag
// bytes come last, which makes 82 bytes in all.
TEST(Trailer, EncodesLittleEndianFieldsInPlace) {
  BlockTrailer trailer = bundle::MakeTrailer(TAG_PLAY, "player.exe", 0x11223344, METHOD_IMPLODED,
                                             0x55667788, 0x99AABBCC);
  auto bytes = bundle::EncodeTrailer(trailer);
  const std::uint8_t head[] = {0x44, 0x33, 0x22, 0x11, 0x5A, 0x00, 0x88, 0x77,
                               0x66, 0x55, 0xCC, 0xBB, 0xAA, 0x99, 'p'};
  EXPECT_TRUE(std::equal(std::begin(head), std::end(head), bytes.begin()));
  EXPECT_EQ(bytes[14 + 10], 0);
  EXPECT_TRUE(std::equal(bytes.end() - 4, bytes.end(), "PLAY"));
  BlockTrailer back = bundle::DecodeTrailer(bytes);
  EXPECT_EQ(std::memcmp(&back, &trailer, sizeof trailer), 0);
  EXPECT_EQ(bundle::NameOf(back), "player.exe");
  // MakeTrailer cuts a 70-character name to the 64-byte field without a terminator, and NameOf
  // reads no more than those 64 bytes.
  EXPECT_EQ(bundle::NameOf(bundle::MakeTrailer(TAG_FILE, std::string(70, 'n'), 1, 0, 1)),
            std::string(64, 'n'));
}

}  // namespace
