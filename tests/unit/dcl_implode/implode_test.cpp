// implode on its own: every stream it writes is legal element by element,
// decodes to the input (with an independent decoder and with dcl::explode),
// and does not depend on how the input arrives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/dcl_implode/stream_check.h"

namespace {

using dcl_test::Bytes;
using implode_test::Implode;
using implode_test::Imploded;
using implode_test::Walk;
using implode_test::WalkStream;

const unsigned kModes[] = {dcl::IMPLODE_BINARY, dcl::IMPLODE_ASCII};
const unsigned kDicts[] = {1024, 2048, 4096};

unsigned DictCode(unsigned dictSize) { return dictSize == 1024 ? 4 : dictSize == 2048 ? 5 : 6; }

Bytes Str(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

struct Input {
  const char* name;
  Bytes data;
};

// Sizes around the encoder's internal boundaries (its parsing segments of
// 16384 bytes, a look-ahead of 518, buffer slides in steps of 8192) are
// covered by the multiples of 4096 and the odd sizes.
std::vector<Input> Inputs() {
  Bytes mixed = dcl_test::Text(20000, 5);
  const Bytes exe = dcl_test::ExecutableLike(20000, 6);
  mixed.insert(mixed.end(), exe.begin(), exe.end());
  return {
      {"1 byte", Bytes{0x41}},
      {"2 bytes", Bytes{0x00, 0x00}},
      {"3 equal bytes", Bytes(3, 0xFF)},
      {"text", dcl_test::Text(60000)},
      {"executable-like", dcl_test::ExecutableLike(120000)},
      {"random", dcl_test::RandomBytes(40000, 1)},
      {"runs", dcl_test::Runs(100000)},
      {"zeros", Bytes(70000, 0)},
      {"period 1024", dcl_test::Periodic(20000, 1024)},
      {"period 2048", dcl_test::Periodic(24000, 2048)},
      {"period 4096", dcl_test::Periodic(40000, 4096)},
      {"period 4097", dcl_test::Periodic(20000, 4097)},
      {"text then code", mixed},
      {"4096 x 4", dcl_test::ExecutableLike(4 * 4096, 3)},
      {"4096 x 9", dcl_test::Text(9 * 4096, 4)},
      {"16384 + 518", dcl_test::Text(16384 + 518, 8)},
      {"41475", dcl_test::Runs(41475, 9)},
      {"65537", dcl_test::ExecutableLike(65537, 10)},
  };
}

TEST(ImplodeRoundTrip, LegalStreamsThatExplodeToTheInput) {
  for (const Input& in : Inputs()) {
    for (unsigned mode : kModes) {
      for (unsigned dict : kDicts) {
        SCOPED_TRACE(std::string(in.name) + " mode " + std::to_string(mode) + " dict " +
                     std::to_string(dict));
        const Imploded r = Implode(in.data, mode, dict);
        ASSERT_EQ(r.result, dcl::IMPLODE_OK);
        EXPECT_EQ(r.modeUsed, mode);
        ASSERT_GE(r.stream.size(), 2u);
        EXPECT_EQ(r.stream[0], mode);
        EXPECT_EQ(r.stream[1], DictCode(dict));
        const Walk w = WalkStream(r.stream);
        ASSERT_EQ(w.error, "");
        EXPECT_TRUE(w.output == in.data);
        // Never dearer than sending every byte as a literal.
        EXPECT_LE(r.stream.size(), 2 + (implode_test::LiteralBits(in.data, mode) + 7) / 8);
        unsigned result = 99;
        EXPECT_TRUE(implode_test::Explode(r.stream, &result) == in.data);
        EXPECT_EQ(result, dcl::EXPLODE_OK);
        // Reads continue until one returns 0, and stop there.
        EXPECT_TRUE(r.pipe.sawEnd);
        EXPECT_FALSE(r.pipe.readAfterEnd);
        for (unsigned piece : r.pipe.pieces) EXPECT_GT(piece, 0u);
      }
    }
  }
}

TEST(ImplodeRoundTrip, EmptyInputIsHeaderAndEndMarker) {
  for (unsigned mode : kModes) {
    for (unsigned dict : kDicts) {
      const Imploded r = Implode(Bytes{}, mode, dict);
      EXPECT_EQ(r.result, dcl::IMPLODE_OK);
      EXPECT_EQ(r.stream, (Bytes{static_cast<unsigned char>(mode),
                                 static_cast<unsigned char>(DictCode(dict)), 0x01, 0xFF}));
      unsigned result = 99;
      EXPECT_TRUE(implode_test::Explode(r.stream, &result).empty());
      EXPECT_EQ(result, dcl::EXPLODE_OK);
    }
  }
  // With the automatic choice too: binary.
  EXPECT_EQ(Implode(Bytes{}, dcl::IMPLODE_AUTO, 4096).stream, (Bytes{0x00, 0x06, 0x01, 0xFF}));
}

TEST(ImplodeRoundTrip, ReferenceVectors) {
  // Where the cheapest encoding is unique, it is the format's reference
  // vector byte for byte.
  EXPECT_EQ(Implode(Str("AIAIAIAIAIAIA"), dcl::IMPLODE_BINARY, 1024).stream,
            (Bytes{0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F}));
  EXPECT_EQ(Implode(Str("AIAIAIAIAIAIA"), dcl::IMPLODE_ASCII, 1024).stream,
            (Bytes{0x01, 0x04, 0x62, 0x41, 0xF2, 0x08, 0xF8, 0x07}));
  EXPECT_EQ(Implode(Str("banana bandana banana banana"), dcl::IMPLODE_ASCII, 2048).stream,
            (Bytes{0x01, 0x05, 0x4C, 0xC7, 0xF8, 0xC1, 0x7F, 0x43, 0x2F, 0x9F, 0xC4, 0x26, 0xE0,
                   0x1F}));
  // Here another parse costs the same: no longer than the reference.
  const Imploded r = Implode(Str("abcdababcdababcdabbcd"), dcl::IMPLODE_BINARY, 1024);
  EXPECT_LE(r.stream.size(), 13u);
  EXPECT_EQ(WalkStream(r.stream).output, Str("abcdababcdababcdabbcd"));
}

TEST(ImplodeRoundTrip, LongestMatchesAndFullWindowDistances) {
  // A run gives matches of the longest length, 518; random data with a
  // period of exactly the window is matched at the full window distance
  // (but for a few bytes that chance matches cover more cheaply).
  for (unsigned dict : kDicts) {
    SCOPED_TRACE(dict);
    const Walk run = WalkStream(Implode(Bytes(20000, 0x5A), dcl::IMPLODE_BINARY, dict).stream);
    ASSERT_EQ(run.error, "");
    unsigned longest = 0;
    for (const auto& e : run.elements) longest = std::max(longest, e.length);
    EXPECT_EQ(longest, dcl::kMaxMatch);

    const Bytes periodic = dcl_test::Periodic(6 * dict, dict, dict);
    const Walk w = WalkStream(Implode(periodic, dcl::IMPLODE_BINARY, dict).stream);
    ASSERT_EQ(w.error, "");
    EXPECT_TRUE(w.output == periodic);
    size_t atWindow = 0;
    for (const auto& e : w.elements) atWindow += e.distance == dict ? e.length : 0;
    EXPECT_GE(atWindow, (periodic.size() - dict) * 99 / 100);
  }
}

TEST(ImplodeInput, ShortReadsGiveTheSameStream) {
  const Bytes data = dcl_test::ExecutableLike(50000, 21);
  for (unsigned mode : {dcl::IMPLODE_BINARY, dcl::IMPLODE_ASCII, dcl::IMPLODE_AUTO}) {
    const Bytes whole = Implode(data, mode, 4096).stream;
    for (unsigned chunk : {1u, 3u, 517u, 4095u}) {
      const Imploded r = Implode(data, mode, 4096, chunk);
      EXPECT_TRUE(r.stream == whole) << "mode " << mode << " chunk " << chunk;
      EXPECT_FALSE(r.pipe.readAfterEnd);
    }
  }
}

TEST(ImplodeInput, BadArgumentsTouchNoCallback) {
  const Bytes data = Str("some data");
  const struct {
    unsigned mode, dict, result;
  } cases[] = {
      {dcl::IMPLODE_BINARY, 0, dcl::IMPLODE_BAD_DICT},
      {dcl::IMPLODE_BINARY, 512, dcl::IMPLODE_BAD_DICT},
      {dcl::IMPLODE_ASCII, 8192, dcl::IMPLODE_BAD_DICT},
      {dcl::IMPLODE_BINARY, 4095, dcl::IMPLODE_BAD_DICT},
      {3, 4096, dcl::IMPLODE_BAD_MODE},
      {0xFFFFFFFFu, 1024, dcl::IMPLODE_BAD_MODE},
  };
  for (const auto& c : cases) {
    const Imploded r = Implode(data, c.mode, c.dict);
    EXPECT_EQ(r.result, c.result) << c.mode << "/" << c.dict;
    EXPECT_EQ(r.pipe.reads, 0u);
    EXPECT_TRUE(r.pipe.pieces.empty());
  }
}

TEST(ImplodeAuto, PicksTheCheaperLiteralMode) {
  const struct {
    const char* name;
    Bytes data;
    unsigned expected;
  } cases[] = {
      {"text", dcl_test::Text(50000, 31), dcl::IMPLODE_ASCII},
      {"executable-like", dcl_test::ExecutableLike(50000, 32), dcl::IMPLODE_BINARY},
      {"random", dcl_test::RandomBytes(50000, 33), dcl::IMPLODE_BINARY},
      {"1 letter", Str("e"), dcl::IMPLODE_ASCII},
      {"1 high byte", Bytes{0xC8}, dcl::IMPLODE_BINARY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (unsigned dict : kDicts) {
      const Imploded r = Implode(c.data, dcl::IMPLODE_AUTO, dict);
      ASSERT_EQ(r.result, dcl::IMPLODE_OK);
      EXPECT_EQ(r.modeUsed, c.expected);
      // The same stream as asking for that mode directly.
      EXPECT_TRUE(r.stream == Implode(c.data, c.expected, dict).stream);
      EXPECT_TRUE(WalkStream(r.stream).output == c.data);
    }
  }
}

}  // namespace
