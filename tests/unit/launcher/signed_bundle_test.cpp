// Signed bundles: a certificate table behind the last trailer, found through
// the security entry of the image's headers. The walk starts in front of it;
// an entry that describes no such table leaves the walk as for any bundle.
#include <functional>

#include "tests/signed_image.h"
#include "tests/unit/launcher/launcher_fixture.h"

namespace launcher_test {
namespace {

using signing_test::Get32;
using signing_test::kPeHeader;
using signing_test::PeImage;
using signing_test::Put16;
using signing_test::Put32;
using signing_test::SecurityEntry;
using signing_test::Sign;

class SignedBundle : public LauncherFixture {
 protected:
  // The standard bundle behind a PE image; `extra` bytes of document vary
  // the padding that signing adds.
  void WriteBundle(bool pe32plus, std::size_t extra = 0, bool implodedDocument = false) {
    document_ = SampleBytes(10000 + extra, 2);
    player_ = PlayerScript();
    data_ = SampleBytes(3000, 3);
    bundle::BundleWriter writer(Host("A:\\app\\runner.exe"), PeImage(pe32plus), "runner.exe");
    bundle::BlockOptions documentOptions;
    if (implodedDocument) documentOptions.method = bundle::Method::Imploded;
    documentOffset_ = writer.AddBlock(TAG_DOC, "Template", document_, documentOptions).dataOffset;
    writer.AddBlock(TAG_PLAY, "player", player_, {.method = bundle::Method::Imploded});
    writer.AddBlock(TAG_FILE, "data.bin", data_);
    writer.Finish();
  }
  fs::path Bundle() { return Host("A:\\app\\runner.exe"); }
  // The report and the folder's files of one run, which must have succeeded.
  std::vector<std::string> RunAndReport(const char* arguments) {
    ClearLeftOvers();
    EXPECT_EQ(RunWinMain(arguments), 1);
    EXPECT_TRUE(LeftOvers().empty());
    EXPECT_EQ(platform_test::OpenHandleCount(), handlesBefore_);
    return PlayerReport();
  }
};

// Signed, the bundle runs exactly as it did unsigned, whatever padding the
// signer added, PE32 and PE32+, stored and imploded document.
TEST_F(SignedBundle, RunsAsUnsigned) {
  for (bool pe32plus : {false, true}) {
    for (bool implodedDocument : {false, true}) {
      for (std::size_t extra = 0; extra < 8; ++extra) {
        SCOPED_TRACE(testing::Message() << (pe32plus ? "PE32+" : "PE32") << ", document "
                                        << (implodedDocument ? "imploded" : "stored") << ", "
                                        << extra << " more bytes");
        WriteBundle(pe32plus, extra, implodedDocument);
        std::uint64_t unsignedSize = fs::file_size(Bundle());
        std::vector<std::string> unsignedReport = RunAndReport("one two");
        std::uint32_t table = Sign(Bundle(), pe32plus);
        ASSERT_EQ(table - unsignedSize, (8 - unsignedSize % 8) % 8) << "padding";
        std::vector<std::string> signedReport = RunAndReport("one two");
        ASSERT_FALSE(signedReport.empty());
        EXPECT_EQ(signedReport, unsignedReport);
        if (!implodedDocument) {
          EXPECT_EQ(signedReport[2], "/bnd:" + std::to_string(documentOffset_));
        }
      }
    }
  }
}

// An entry that describes no certificate table at the end of the file
// leaves the walk at the end of the file: there it meets the table's bytes,
// and the run fails as for any file without a trailer there.
TEST_F(SignedBundle, HostileEntriesLeaveTheWalkAsItWas) {
  struct Case {
    const char* what;
    std::function<void(Bytes&, std::uint32_t table, std::uint32_t size)> spoil;
  } cases[] = {
      {"points past the end",
       [](Bytes& b, std::uint32_t t, std::uint32_t) { Put32(b, SecurityEntry(false), t + 16); }},
      {"wraps around",
       [](Bytes& b, std::uint32_t, std::uint32_t size) {
         Put32(b, SecurityEntry(false), 0xFFFFFF00u);
         Put32(b, SecurityEntry(false) + 4, size + 0x100);
       }},
      {"points into the image",
       [](Bytes& b, std::uint32_t, std::uint32_t size) {
         Put32(b, SecurityEntry(false), 0x1000);
         Put32(b, SecurityEntry(false) + 4, size - 0x1000);
       }},
      {"points into the headers",
       [](Bytes& b, std::uint32_t, std::uint32_t size) {
         Put32(b, SecurityEntry(false), 0x200);
         Put32(b, SecurityEntry(false) + 4, size - 0x200);
       }},
      {"size 0", [](Bytes& b, std::uint32_t, std::uint32_t) { Put32(b, SecurityEntry(false) + 4, 0); }},
      {"not at the end",
       [](Bytes& b, std::uint32_t, std::uint32_t) {
         Put32(b, SecurityEntry(false) + 4, Get32(b, SecurityEntry(false) + 4) - 8);
       }},
      {"a directory of four entries",
       [](Bytes& b, std::uint32_t, std::uint32_t) { Put32(b, kPeHeader + 24 + 92, 4); }},
      {"no PE signature", [](Bytes& b, std::uint32_t, std::uint32_t) { b[kPeHeader] = 'X'; }},
      {"an unknown optional header", [](Bytes& b, std::uint32_t, std::uint32_t) {
         Put16(b, kPeHeader + 24, 0x107);
       }},
      {"PE header beyond the headers read",
       [](Bytes& b, std::uint32_t, std::uint32_t) { Put32(b, 0x3C, 0x3F0); }},
      {"section data past the table",
       [](Bytes& b, std::uint32_t t, std::uint32_t) {
         Put32(b, kPeHeader + 24 + 224 + 40 + 20, t);  // .data's raw offset
       }},
      {"section data wrapping around",
       [](Bytes& b, std::uint32_t, std::uint32_t) {
         Put32(b, kPeHeader + 24 + 224 + 16, 0xFFFFFF00u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearLeftOvers();
    WriteBundle(false);
    std::uint32_t table = Sign(Bundle(), false);
    Bytes bytes = ReadFileBytes(Bundle());
    c.spoil(bytes, table, std::uint32_t(bytes.size()));
    WriteFileBytes(Bundle(), bytes);
    EXPECT_EQ(RunWinMain(""), 0);
    EXPECT_TRUE(LeftOvers().empty());
    EXPECT_EQ(platform_test::CallCount("CreateDirectoryA"), 0);
    EXPECT_EQ(platform_test::OpenHandleCount(), handlesBefore_);
  }
}

// Every call of a signed bundle's run failing in turn, the reads of the
// headers and of the padding among them.
TEST_F(SignedBundle, AnyCallFailing) {
  for (bool pe32plus : {false, true}) {
    SCOPED_TRACE(pe32plus ? "PE32+" : "PE32");
    WriteBundle(pe32plus, 3);
    Sign(Bundle(), pe32plus);
    FailEveryCallInTurn();
  }
}

// An unsigned bundle is walked from its end whatever its headers say: the
// headers are read only when the walk from the end fails.
TEST_F(SignedBundle, UnsignedBundlesNeverReadTheHeaders) {
  WriteBundle(false);
  std::vector<std::string> clean = RunAndReport("");
  int reads = platform_test::CallCount("ReadFile");
  int moves = platform_test::CallCount("SetFilePointer");
  // An entry that would describe the last trailer as a certificate table.
  Bytes bytes = ReadFileBytes(Bundle());
  Put32(bytes, SecurityEntry(false), std::uint32_t(bytes.size() - 82));
  Put32(bytes, SecurityEntry(false) + 4, 82);
  WriteFileBytes(Bundle(), bytes);
  platform_test::Reset();
  ApplyWorld();
  EXPECT_EQ(RunAndReport(""), clean);
  EXPECT_EQ(platform_test::CallCount("ReadFile"), reads);
  EXPECT_EQ(platform_test::CallCount("SetFilePointer"), moves);
}

}  // namespace
}  // namespace launcher_test
