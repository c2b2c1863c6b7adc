// StormLib's implode (an independent encoder) -> our explode, over a table
// of inputs, both literal modes and every dictionary size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dcl/explode.h"
#include "tests/unit/dcl_explode/stormlib_dcl.h"
#include "tests/unit/dcl_explode/test_inputs.h"

namespace {

using dcl_test::Bytes;

struct Buffers {
  const Bytes* in;
  size_t pos = 0;
  Bytes out;
  std::vector<unsigned> pieces;
};

unsigned int ReadCb(char* buffer, unsigned int* size, void* param) {
  Buffers& b = *static_cast<Buffers*>(param);
  const size_t n = std::min<size_t>(*size, b.in->size() - b.pos);
  std::copy_n(b.in->begin() + static_cast<long>(b.pos), n, buffer);
  b.pos += n;
  return static_cast<unsigned>(n);
}

void WriteCb(char* buffer, unsigned int* size, void* param) {
  Buffers& b = *static_cast<Buffers*>(param);
  b.pieces.push_back(*size);
  b.out.insert(b.out.end(), buffer, buffer + *size);
}

Bytes StormImplode(const Bytes& data, unsigned mode, unsigned dictSize) {
  unsigned result = 0;
  Bytes stream = stormlib::Implode(data, mode, dictSize, &result);
  EXPECT_EQ(result, 0u);
  return stream;
}

// The first bytes of this test program: real machine code.
Bytes OwnExecutable(size_t n) {
  Bytes b(n);
  FILE* f = std::fopen("/proc/self/exe", "rb");
  if (f == nullptr) return dcl_test::ExecutableLike(n);
  b.resize(std::fread(b.data(), 1, n, f));
  std::fclose(f);
  return b;
}

TEST(ExplodeInterop, StormLibImplodeToOurExplode) {
  std::vector<dcl_test::NamedInput> inputs = dcl_test::InteropInputs();
  inputs.push_back({"executable", OwnExecutable(300000)});
  inputs.push_back({"4096 x 64 text", dcl_test::Text(64 * 4096, 4)});
  for (const auto& input : inputs) {
    for (unsigned mode : {0u, 1u}) {
      for (unsigned dictSize : {1024u, 2048u, 4096u}) {
        SCOPED_TRACE(std::string(input.name) + " mode " + std::to_string(mode) + " dict " +
                     std::to_string(dictSize));
        const Bytes stream = StormImplode(input.data, mode, dictSize);
        ASSERT_GE(stream.size(), 4u);
        Buffers b{&stream, 0, {}, {}};
        std::vector<char> work(dcl::kExplodeWorkSize);
        EXPECT_EQ(dcl::explode(ReadCb, WriteCb, work.data(), &b), dcl::EXPLODE_OK);
        EXPECT_TRUE(b.out == input.data);
        std::vector<unsigned> want(input.data.size() / 4096, 4096);
        want.push_back(static_cast<unsigned>(input.data.size() % 4096));
        EXPECT_EQ(b.pieces, want);
      }
    }
  }
}

// StormLib writes exactly these 4 bytes for an empty input; a first read of
// 4 bytes is refused by the contract, so only with a byte after it does the
// stream expand (to nothing).
TEST(ExplodeInterop, EmptyInput) {
  const Bytes empty;
  Bytes stream = StormImplode(empty, 0, 4096);
  EXPECT_EQ(stream, (Bytes{0x00, 0x06, 0x01, 0xFF}));
  Buffers b{&stream, 0, {}, {}};
  std::vector<char> work(dcl::kExplodeWorkSize);
  EXPECT_EQ(dcl::explode(ReadCb, WriteCb, work.data(), &b), dcl::EXPLODE_SHORT);
  stream.push_back(0);
  Buffers c{&stream, 0, {}, {}};
  EXPECT_EQ(dcl::explode(ReadCb, WriteCb, work.data(), &c), dcl::EXPLODE_OK);
  EXPECT_EQ(c.pieces, std::vector<unsigned>{0});
}

}  // namespace
