// The 32-bit build against the streams that the 64-bit build wrote with
// StormLib and with our codec (oracle_streams.h): our explode expands
// StormLib's streams exactly and treats damaged ones as the 64-bit build
// does, and our implode writes the 64-bit build's streams byte for byte
// (which the 64-bit interop tests hand to independent decoders).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/unit/dcl_implode/stream_check.h"
#include "tests/unit/dcl_oracle/oracle_streams.h"

namespace {

using dcl_oracle::Bytes;

std::vector<dcl_oracle::Record> ReadRecords() {
  const char* path = std::getenv("RUNNER_DCL_ORACLE_STREAMS");
  std::vector<dcl_oracle::Record> records;
  std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    ADD_FAILURE() << "no oracle streams at " << (path ? path : "(RUNNER_DCL_ORACLE_STREAMS unset)")
                  << ": the native build writes them";
    return records;
  }
  dcl_oracle::Record r;
  while (dcl_oracle::Read(f, &r)) records.push_back(r);
  EXPECT_EQ(std::fgetc(f), EOF) << "damaged file " << path;  // Read stopped at the end
  std::fclose(f);
  EXPECT_FALSE(records.empty());
  return records;
}

TEST(OracleStreams, OurCodecMatchesThe64BitBuildAndStormLib) {
  for (const dcl_oracle::Record& r : ReadRecords()) {
    SCOPED_TRACE(r.name + " mode " + std::to_string(r.mode) + " dict " +
                 std::to_string(r.dictSize));
    implode_test::Pipe p;
    p.in = &r.stormStream;
    std::vector<char> work(dcl::kExplodeWorkSize);
    EXPECT_EQ(dcl::explode(implode_test::PipeRead, implode_test::PipeWrite, work.data(), &p),
              dcl::EXPLODE_OK);
    EXPECT_TRUE(p.out == r.input);
    std::vector<unsigned> want(r.input.size() / 4096, 4096);
    want.push_back(static_cast<unsigned>(r.input.size() % 4096));
    EXPECT_EQ(p.pieces, want);

    const std::vector<Bytes> damaged = dcl_oracle::Damaged(r.stormStream);
    for (size_t i = 0; i < damaged.size(); ++i) {
      const dcl_oracle::Outcome got = dcl_oracle::ExplodeOutcome(damaged[i]);
      EXPECT_TRUE(got == r.damaged[i]) << "damaged form " << i << ": result " << got.result
                                       << " size " << got.size << ", 64-bit build: result "
                                       << r.damaged[i].result << " size " << r.damaged[i].size;
    }

    EXPECT_TRUE(implode_test::Implode(r.input, r.mode, r.dictSize).stream == r.ourStream);
  }
}

}  // namespace
