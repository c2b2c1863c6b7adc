// explode on its own: the format's vectors, the callback contract, corrupt
// streams. No other codec needed, so these also run as a Windows program.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "dcl/explode.h"
#include "tests/unit/dcl_explode/test_inputs.h"

namespace {

using dcl_test::Bytes;
using dcl_test::Random;
using dcl_test::StreamWriter;

Bytes Hex(std::initializer_list<unsigned> values) { return Bytes(values.begin(), values.end()); }
Bytes Str(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

// One expansion with everything the callbacks saw.
struct Expansion {
  unsigned result = 99;
  Bytes out;
  std::vector<unsigned> asked;   // *size of every read call
  std::vector<unsigned> given;   // what each read call returned
  std::vector<unsigned> pieces;  // *size of every write call
};

struct Source {
  const Bytes* stream;
  size_t pos = 0;
  unsigned firstLimit = 0;  // most bytes the first read gives (0: as asked)
  unsigned limit = 0;       // most bytes any later read gives (0: as asked)
  Random* jitter = nullptr; // if set, later reads give 1..limit bytes at random
  Expansion* run;
  unsigned boast = 0;       // added to what each full read claims to have given
};

unsigned int ReadCb(char* buffer, unsigned int* size, void* param) {
  Source& s = *static_cast<Source*>(param);
  s.run->asked.push_back(*size);
  size_t n = std::min<size_t>(*size, s.stream->size() - s.pos);
  const unsigned limit = s.run->given.empty() ? s.firstLimit : s.limit;
  if (limit != 0) n = std::min<size_t>(n, s.jitter ? 1 + s.jitter->Below(limit) : limit);
  std::copy_n(s.stream->begin() + static_cast<long>(s.pos), n, buffer);
  s.pos += n;
  s.run->given.push_back(static_cast<unsigned>(n));
  return static_cast<unsigned>(n) + (n == *size ? s.boast : 0);
}

void WriteCb(char* buffer, unsigned int* size, void* param) {
  Source& s = *static_cast<Source*>(param);
  s.run->pieces.push_back(*size);
  s.run->out.insert(s.run->out.end(), buffer, buffer + *size);
}

struct Options {
  unsigned firstLimit = 0;
  unsigned limit = 0;
  bool jitter = false;
  size_t offset = 0;  // misalignment of the work area
  unsigned boast = 0;
};

Expansion Expand(const Bytes& stream, Options o = {}) {
  Expansion run;
  Random jitter(99);
  Source src{&stream, 0, o.firstLimit, o.limit, o.jitter ? &jitter : nullptr, &run, o.boast};
  std::vector<char> work(dcl::kExplodeWorkSize + 16, '\xA5');
  run.result = dcl::explode(ReadCb, WriteCb, work.data() + o.offset, &src);
  return run;
}

// The pieces of a finished expansion: whole blocks, then the rest (maybe 0).
void ExpectPieces(const Expansion& run, size_t length) {
  std::vector<unsigned> want(length / 4096, 4096);
  want.push_back(static_cast<unsigned>(length % 4096));
  EXPECT_EQ(run.pieces, want);
}

// The reads of an expansion that consumed a whole stream: always 2048 asked,
// given until one read returns 0, which is the last.
void ExpectReadsToEnd(const Expansion& run, size_t streamSize) {
  ASSERT_FALSE(run.given.empty());
  EXPECT_TRUE(std::all_of(run.asked.begin(), run.asked.end(), [](unsigned a) { return a == 2048; }));
  EXPECT_EQ(run.given.back(), 0u);
  EXPECT_EQ(std::count(run.given.begin(), run.given.end(), 0u), 1);
  EXPECT_EQ(std::accumulate(run.given.begin(), run.given.end(), size_t{0}), streamSize);
}

// A reference expansion of an element list, byte by byte.
struct Program {
  StreamWriter writer;
  Bytes expected;
  Program(unsigned mode, unsigned dict) : writer(mode, dict) {}
  void Literal(unsigned char c) {
    writer.Literal(c);
    expected.push_back(c);
  }
  void Match(unsigned length, unsigned distance) {
    writer.Match(length, distance);
    for (unsigned i = 0; i < length; ++i) expected.push_back(expected[expected.size() - distance]);
  }
};

// ---------------------------------------------------------------------------

TEST(ExplodeVectors, DecodeToTheirTexts) {
  const struct {
    Bytes stream;
    const char* text;
  } cases[] = {
      {Hex({0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F}), "AIAIAIAIAIAIA"},
      {Hex({0x01, 0x04, 0x62, 0x41, 0xF2, 0x08, 0xF8, 0x07}), "AIAIAIAIAIAIA"},
      {Hex({0x00, 0x04, 0xC2, 0x88, 0x19, 0x43, 0xB6, 0x1F, 0x73, 0xBD, 0x21, 0xE0, 0x1F}),
       "abcdababcdababcdabbcd"},
      {Hex({0x01, 0x05, 0x4C, 0xC7, 0xF8, 0xC1, 0x7F, 0x43, 0x2F, 0x9F, 0xC4, 0x26, 0xE0, 0x1F}),
       "banana bandana banana banana"},
      // The empty stream, with one byte after it so that the first read
      // delivers more than 4 bytes.
      {Hex({0x00, 0x06, 0x01, 0xFF, 0x00}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Expansion run = Expand(c.stream);
    EXPECT_EQ(run.result, dcl::EXPLODE_OK);
    EXPECT_EQ(run.out, Str(c.text));
    ExpectPieces(run, run.out.size());
    ExpectReadsToEnd(run, c.stream.size());
  }
}

TEST(ExplodeHeader, FirstReadOfFourBytesOrFewerIsRejectedBeforeTheHeader) {
  for (const Bytes& stream : {Hex({}), Hex({0x00}), Hex({0x00, 0x06}), Hex({0x07, 0x09, 0x01}),
                              Hex({0x00, 0x06, 0x01, 0xFF})}) {
    const Expansion run = Expand(stream);
    EXPECT_EQ(run.result, dcl::EXPLODE_SHORT) << stream.size();
    EXPECT_EQ(run.asked, std::vector<unsigned>{2048});
    EXPECT_TRUE(run.pieces.empty());
  }
  // A valid stream whose first read is cut to 4 bytes.
  Options o;
  o.firstLimit = 4;
  EXPECT_EQ(Expand(Hex({0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F}), o).result, dcl::EXPLODE_SHORT);
}

TEST(ExplodeHeader, BadModeOrDictionaryCode) {
  const struct {
    unsigned mode, dict, result;
  } cases[] = {
      {0, 3, dcl::EXPLODE_BAD_DICT}, {0, 7, dcl::EXPLODE_BAD_DICT}, {1, 0, dcl::EXPLODE_BAD_DICT},
      {0, 0xFF, dcl::EXPLODE_BAD_DICT}, {2, 4, dcl::EXPLODE_BAD_MODE}, {0xFF, 6, dcl::EXPLODE_BAD_MODE},
      {2, 7, dcl::EXPLODE_BAD_DICT},  // both bad: the dictionary code is checked first
      {0, 4, dcl::EXPLODE_OK},        {1, 6, dcl::EXPLODE_OK},
  };
  for (const auto& c : cases) {
    const Bytes stream = Hex({c.mode, c.dict, 0x01, 0xFF, 0x00, 0x00});
    const Expansion run = Expand(stream);
    EXPECT_EQ(run.result, c.result) << c.mode << "/" << c.dict;
    if (c.result != dcl::EXPLODE_OK) {
      EXPECT_TRUE(run.pieces.empty());
    }
  }
}

// ---------------------------------------------------------------------------
// The callback contract.

TEST(ExplodeChunks, BlocksOf4096ThenTheRestAndReadsUntilZero) {
  // Expanded lengths around the block size, including multiples of it (the
  // last piece is then empty) and one that ends in a piece of 3072 bytes.
  for (size_t length : {size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{8192},
                        size_t{12288 + 100}, size_t{20480}, size_t{80 * 1024 + 3072}}) {
    SCOPED_TRACE(length);
    const Bytes data = dcl_test::ExecutableLike(length);
    const Bytes stream = dcl_test::GreedyStream(data, 0, 6);
    const Expansion run = Expand(stream);
    ASSERT_EQ(run.result, dcl::EXPLODE_OK);
    EXPECT_EQ(run.out, data);
    ExpectPieces(run, length);
    ExpectReadsToEnd(run, stream.size());
  }
}

TEST(ExplodeChunks, StreamOfWholeReadsEndsWithOneEmptyRead) {
  // Streams of exactly 2048 and 4096 bytes: literals (9 bits) and
  // length-2 matches at distance 1 (8 bits) fill them to the byte.
  for (size_t size : {size_t{2048}, size_t{4096}}) {
    Bytes stream;
    for (unsigned matches = 0; matches < 8 && stream.size() != size; ++matches) {
      const size_t literals = ((size - 4) * 8 - 8 * matches) / 9;
      for (size_t n = literals - 2; n <= literals + 2 && stream.size() != size; ++n) {
        StreamWriter w(0, 6);
        w.Literals(dcl_test::RandomBytes(n, 5));
        for (unsigned m = 0; m < matches; ++m) w.Match(2, 1);
        stream = w.End();
      }
    }
    ASSERT_EQ(stream.size(), size);
    const Expansion run = Expand(stream);
    EXPECT_EQ(run.result, dcl::EXPLODE_OK);
    std::vector<unsigned> want(size / 2048, 2048);
    want.push_back(0);
    EXPECT_EQ(run.given, want);
    EXPECT_EQ(run.asked, std::vector<unsigned>(want.size(), 2048));
  }
}

TEST(ExplodeChunks, AnyChunkingOfTheInputAndAnyAlignmentGiveTheSameResult) {
  const Bytes data = dcl_test::Text(30000);
  const Bytes stream = dcl_test::GreedyStream(data, 1, 5);
  const struct {
    Options options;
    const char* what;
  } cases[] = {
      {{5, 1, false, 0}, "5 bytes, then 1 byte per read"},
      {{0, 1, false, 0}, "a whole first read, then 1 byte per read"},
      {{0, 7, false, 0}, "7 bytes per read"},
      {{9, 2048, true, 0}, "random read sizes"},
      {{0, 0, false, 1}, "odd work area"},
      {{0, 0, false, 6}, "work area at 6 mod 8"},
      {{0, 0, false, 0, 5000}, "full reads that claim more than asked count as asked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Expansion run = Expand(stream, c.options);
    EXPECT_EQ(run.result, dcl::EXPLODE_OK);
    EXPECT_EQ(run.out, data);
    ExpectPieces(run, data.size());
    ExpectReadsToEnd(run, stream.size());
  }
}

// ---------------------------------------------------------------------------
// Matches of every shape, against a byte-by-byte reference.

TEST(ExplodeMatches, RandomElementsInEveryModeAndDictionary) {
  for (unsigned mode : {0u, 1u}) {
    for (unsigned dict : {4u, 5u, 6u}) {
      SCOPED_TRACE(mode * 10 + dict);
      Random r(mode * 10 + dict);
      Program p(mode, dict);
      const unsigned window = 1u << (6 + dict);
      while (p.expected.size() < 60000) {
        const size_t have = p.expected.size();
        const unsigned pick = r.Below(16);
        if (have == 0 || pick < 5) {
          p.Literal(static_cast<unsigned char>(r.Next()));
        } else if (pick < 7) {  // length 2, distance up to 256
          p.Match(2, 1 + r.Below(static_cast<unsigned>(std::min<size_t>(have, 256))));
        } else if (pick < 10) {  // overlapping: short distance, any length
          p.Match(3 + r.Below(516), 1 + r.Below(static_cast<unsigned>(std::min<size_t>(have, 9))));
        } else if (pick < 12 && have >= window) {  // the full window, longest lengths
          p.Match(517 + r.Below(2), window);
        } else {
          p.Match(3 + r.Below(100), 1 + r.Below(static_cast<unsigned>(std::min<size_t>(have, window))));
        }
      }
      const Bytes stream = p.writer.End();
      const Expansion run = Expand(stream);
      EXPECT_EQ(run.result, dcl::EXPLODE_OK);
      EXPECT_TRUE(run.out == p.expected);
      ExpectPieces(run, p.expected.size());
    }
  }
}

TEST(ExplodeMatches, DistanceBeforeTheStartIsBadData) {
  const struct {
    Bytes stream;
    unsigned result;
    const char* what;
  } cases[] = {
      {StreamWriter(0, 4).Literal('A').Match(3, 5).Literal('B').End(), dcl::EXPLODE_BAD_DATA,
       "distance 5 after 1 byte"},
      {StreamWriter(0, 4).Literals("AB").Match(2, 256).Literal('C').End(), dcl::EXPLODE_BAD_DATA,
       "length 2, distance 256 after 2 bytes"},
      {StreamWriter(1, 6).Literals("AB").Match(2, 3).End(), dcl::EXPLODE_BAD_DATA,
       "length 2, one too far"},
      {StreamWriter(0, 6).Literals("AB").Match(3, 3).End(), dcl::EXPLODE_BAD_DATA,
       "length 3, one too far"},
      {StreamWriter(0, 5).Match(2, 1).End(), dcl::EXPLODE_BAD_DATA, "a match first"},
      {StreamWriter(0, 6).Literals("AB").Match(2, 2).End(), dcl::EXPLODE_OK, "distance = bytes so far"},
      {StreamWriter(0, 6).Literal('A').Match(518, 1).End(), dcl::EXPLODE_OK, "longest run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Expand(c.stream).result, c.result);
  }
  // At the end of the first window: distance 4096 needs 4096 bytes behind it.
  for (size_t have : {size_t{4095}, size_t{4096}}) {
    StreamWriter w(0, 6);
    w.Literals(dcl_test::RandomBytes(have, 3));
    const Expansion run = Expand(w.Match(3, 4096).End());
    EXPECT_EQ(run.result, have == 4096 ? dcl::EXPLODE_OK : dcl::EXPLODE_BAD_DATA) << have;
  }
}

// ---------------------------------------------------------------------------
// Corrupt and surplus input.

TEST(ExplodeCorrupt, EveryTruncationFailsAndHandsOverOnlyGoodBlocks) {
  std::vector<std::pair<Bytes, Bytes>> cases;  // stream, expansion
  cases.push_back({Hex({0x01, 0x05, 0x4C, 0xC7, 0xF8, 0xC1, 0x7F, 0x43, 0x2F, 0x9F, 0xC4, 0x26, 0xE0, 0x1F}),
                   Str("banana bandana banana banana")});
  for (unsigned mode : {0u, 1u}) {
    const Bytes data = mode ? dcl_test::Text(10000) : dcl_test::ExecutableLike(10000);
    cases.push_back({dcl_test::GreedyStream(data, mode, 6), data});
  }
  for (const auto& [stream, data] : cases) {
    for (size_t cut = 0; cut < stream.size(); ++cut) {
      const Bytes part(stream.begin(), stream.begin() + static_cast<long>(cut));
      const Expansion run = Expand(part);
      ASSERT_EQ(run.result, cut <= 4 ? dcl::EXPLODE_SHORT : dcl::EXPLODE_BAD_DATA) << cut;
      ASSERT_TRUE(std::all_of(run.pieces.begin(), run.pieces.end(), [](unsigned n) { return n == 4096; }));
      ASSERT_TRUE(std::equal(run.out.begin(), run.out.end(), data.begin())) << cut;
      if (cut > 4) {
        ASSERT_EQ(run.given.back(), 0u) << cut;
      }
    }
  }
}

TEST(ExplodeCorrupt, RandomBytesNeverFault) {
  Random r(2024);
  int ok = 0;
  for (int i = 0; i < 1600; ++i) {
    const unsigned mode = r.Below(2), dict = 4 + r.Below(3);
    // Half the streams start with 5000 good literals, so that random
    // distances stay within the output and decoding gets far.
    StreamWriter w(mode, dict);
    if (i % 2) w.Literals(dcl_test::RandomBytes(5000, r.Next()));
    Bytes stream = w.End();
    stream.resize(i % 2 ? stream.size() - 2 : 2);  // drop the end marker
    const Bytes noise = dcl_test::RandomBytes(3 + r.Below(i < 1200 ? 200 : 20000), r.Next());
    stream.insert(stream.end(), noise.begin(), noise.end());
    const Expansion run = Expand(stream);
    ASSERT_TRUE(run.result == dcl::EXPLODE_OK || run.result == dcl::EXPLODE_BAD_DATA);
    if (run.result == dcl::EXPLODE_OK) {
      ++ok;
      ExpectPieces(run, run.out.size());
    }
  }
  EXPECT_GT(ok, 0);  // random bits do hit the end code now and then
}

TEST(ExplodeCorrupt, BytesAndPaddingAfterTheEndAreIgnored) {
  const Bytes vector1 = Hex({0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F});
  Bytes padded = vector1;
  padded.back() |= 0x80;  // the one padding bit set
  Bytes trailing = vector1;
  const Bytes junk = dcl_test::RandomBytes(5000, 8);
  trailing.insert(trailing.end(), junk.begin(), junk.end());
  for (const Bytes& stream : {padded, trailing}) {
    const Expansion run = Expand(stream);
    EXPECT_EQ(run.result, dcl::EXPLODE_OK);
    EXPECT_EQ(run.out, Str("AIAIAIAIAIAIA"));
    ExpectPieces(run, 13);
  }
}

// ---------------------------------------------------------------------------
// Two expansions in two work areas share nothing: a second, different
// expansion runs to its end inside each write of the first.

struct Nested {
  Source outer;
  const Bytes* innerStream;
  const Bytes* innerData;
  int innerRuns = 0;
  bool innerGood = true;
};

void NestingWriteCb(char* buffer, unsigned int* size, void* param) {
  Nested& n = *static_cast<Nested*>(param);
  WriteCb(buffer, size, &n.outer);
  const Expansion inner = Expand(*n.innerStream);
  ++n.innerRuns;
  n.innerGood = n.innerGood && inner.result == dcl::EXPLODE_OK && inner.out == *n.innerData;
}

unsigned int NestingReadCb(char* buffer, unsigned int* size, void* param) {
  return ReadCb(buffer, size, &static_cast<Nested*>(param)->outer);
}

TEST(ExplodeIndependence, ExpansionsInTwoWorkAreasInterleave) {
  const Bytes outerData = dcl_test::ExecutableLike(40000);
  const Bytes outerStream = dcl_test::GreedyStream(outerData, 0, 4);
  const Bytes innerData = dcl_test::Text(9000);
  const Bytes innerStream = dcl_test::GreedyStream(innerData, 1, 6);
  Expansion outer;
  Nested n{Source{&outerStream, 0, 0, 0, nullptr, &outer}, &innerStream, &innerData};
  std::vector<char> work(dcl::kExplodeWorkSize);
  outer.result = dcl::explode(NestingReadCb, NestingWriteCb, work.data(), &n);
  EXPECT_EQ(outer.result, dcl::EXPLODE_OK);
  EXPECT_TRUE(outer.out == outerData);
  EXPECT_EQ(n.innerRuns, 40000 / 4096 + 1);
  EXPECT_TRUE(n.innerGood);
}

}  // namespace
