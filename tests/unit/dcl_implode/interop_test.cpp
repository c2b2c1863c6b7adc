// Our implode -> independent decoders (StormLib's explode; libdynamite for
// binary mode), and our sizes against StormLib's implode.
#include <gtest/gtest.h>

// A C header without C++ guards.
extern "C" {
#include <libdynamite.h>
}

#include <cstdio>
#include <string>
#include <vector>

#include "tests/unit/dcl_explode/stormlib_dcl.h"
#include "tests/unit/dcl_implode/stream_check.h"

namespace {

using dcl_test::Bytes;
using implode_test::Pipe;

const unsigned kModes[] = {dcl::IMPLODE_BINARY, dcl::IMPLODE_ASCII};
const unsigned kDicts[] = {1024, 2048, 4096};

Bytes StormExplode(const Bytes& stream, unsigned* result) {
  Pipe p;
  p.in = &stream;
  std::vector<char> work(stormlib::kWorkSize);
  *result = explode(implode_test::PipeRead, implode_test::PipeWrite, work.data(), &p);
  return p.out;
}

Bytes StormImplode(const Bytes& data, unsigned mode, unsigned dictSize) {
  unsigned result = 0;
  Bytes stream = stormlib::Implode(data, mode, dictSize, &result);
  EXPECT_EQ(result, 0u);
  return stream;
}

struct DynamiteIo {
  const Bytes* in;
  size_t pos;
  Bytes out;
};

size_t DynamiteRead(void* buffer, size_t size, void* cookie) {
  DynamiteIo& io = *static_cast<DynamiteIo*>(cookie);
  const size_t n = std::min(size, io.in->size() - io.pos);
  std::copy_n(io.in->begin() + static_cast<long>(io.pos), n, static_cast<unsigned char*>(buffer));
  io.pos += n;
  return n;
}

size_t DynamiteWrite(void* buffer, size_t size, void* cookie) {
  DynamiteIo& io = *static_cast<DynamiteIo*>(cookie);
  const unsigned char* b = static_cast<const unsigned char*>(buffer);
  io.out.insert(io.out.end(), b, b + size);
  return size;
}

Bytes DynamiteExplode(const Bytes& stream, DynamiteResult* result) {
  DynamiteIo io{&stream, 0, {}};
  *result = dynamite_explode(DynamiteRead, DynamiteWrite, &io);
  return io.out;
}

Bytes ReadFile(const char* path, size_t limit) {
  Bytes b;
  if (FILE* f = std::fopen(path, "rb")) {
    b.resize(limit);
    b.resize(std::fread(b.data(), 1, limit, f));
    std::fclose(f);
  }
  return b;
}

// A real 32-bit Windows DLL where Wine is installed, else this program's
// own machine code.
Bytes Executable() {
  Bytes b = ReadFile("/usr/lib/i386-linux-gnu/wine/i386-windows/user32.dll", 400000);
  if (b.size() < 100000) b = ReadFile("/proc/self/exe", 400000);
  return b.size() >= 100000 ? b : dcl_test::ExecutableLike(400000, 41);
}

// Real prose where the license texts are installed, else generated text.
Bytes Prose() {
  Bytes b = ReadFile("/usr/share/common-licenses/GPL-3", 200000);
  return b.size() >= 20000 ? b : dcl_test::Text(60000, 42);
}

TEST(ImplodeInterop, IndependentDecodersGiveTheInputBack) {
  const struct {
    const char* name;
    Bytes data;
  } inputs[] = {
      {"empty", Bytes{}},
      {"1 byte", Bytes{0x7E}},
      {"text", Prose()},
      {"executable", Executable()},
      {"random", dcl_test::RandomBytes(30000, 43)},
      {"runs", dcl_test::Runs(60000, 44)},
      {"period 1024", dcl_test::Periodic(12 * 1024, 1024)},
      {"period 2048", dcl_test::Periodic(12 * 2048, 2048)},
      {"period 4096", dcl_test::Periodic(8 * 4096, 4096)},
      {"4096 x 6", dcl_test::ExecutableLike(6 * 4096, 45)},
  };
  for (const auto& in : inputs) {
    for (unsigned mode : kModes) {
      for (unsigned dict : kDicts) {
        SCOPED_TRACE(std::string(in.name) + " mode " + std::to_string(mode) + " dict " +
                     std::to_string(dict));
        const Bytes stream = implode_test::Implode(in.data, mode, dict).stream;
        ASSERT_EQ(implode_test::WalkStream(stream).error, "");
        // StormLib's explode refuses a first read of 4 bytes or fewer, which
        // is the whole stream of an empty input.
        if (stream.size() > 4) {
          unsigned result = 99;
          EXPECT_TRUE(StormExplode(stream, &result) == in.data);
          EXPECT_EQ(result, 0u);
        }
        // libdynamite decodes binary mode only.
        if (mode == dcl::IMPLODE_BINARY) {
          DynamiteResult result = DYNAMITE_UNEXPECTED_ERROR;
          EXPECT_TRUE(DynamiteExplode(stream, &result) == in.data);
          EXPECT_EQ(result, DYNAMITE_SUCCESS);
        }
      }
    }
  }
}

TEST(ImplodeInterop, SmallerThanStormLibImplode) {
  // (Not on the generated executable-like bytes: a few instruction patterns
  // with random operands, where both encoders land within a percent of the
  // best possible parse.)
  const struct {
    const char* name;
    Bytes data;
  } inputs[] = {
      {"text", Prose()},
      {"executable", Executable()},
      {"generated text", dcl_test::Text(60000, 46)},
  };
  for (const auto& in : inputs) {
    for (unsigned mode : kModes) {
      for (unsigned dict : kDicts) {
        const size_t ours = implode_test::Implode(in.data, mode, dict).stream.size();
        const size_t theirs = StormImplode(in.data, mode, dict).size();
        EXPECT_LT(ours, theirs) << in.name << " mode " << mode << " dict " << dict;
        std::printf("%-16s mode %u dict %4u: %7zu vs StormLib %7zu (%.3f)\n", in.name, mode, dict,
                    ours, theirs, static_cast<double>(ours) / static_cast<double>(theirs));
      }
    }
  }
}

}  // namespace
