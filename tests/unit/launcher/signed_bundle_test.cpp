// Signed bundles: a certificate table behind the last trailer, found through
// the security entry of the image's headers. The walk starts in front of it;
// an entry that describes no such table leaves the walk as for any bundle.
#include <cstring>
#include <functional>

#include "tests/unit/launcher/launcher_fixture.h"

namespace launcher_test {
namespace {

constexpr std::uint32_t kPeHeader = 0x80;
constexpr std::uint32_t kImageSize = 0x1800;  // headers, .text at 0x400, .data at 0x1400

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = std::uint8_t(value >> (8 * i));
}
void Put16(Bytes& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = std::uint8_t(value);
  bytes[at + 1] = std::uint8_t(value >> 8);
}
std::uint32_t Get32(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::uint32_t(bytes[at + i]) << (8 * i);
  return value;
}

// The data directory's offset in the optional header, by kind.
std::uint32_t Directory(bool pe32plus) { return pe32plus ? 112 : 96; }
std::uint32_t SecurityEntry(bool pe32plus) {
  return kPeHeader + 24 + Directory(pe32plus) + 8 * 4;
}

// A launcher image with PE headers (PE32, or PE32+ as the x86-64 build's)
// and two sections; the rest is filler.
Bytes PeImage(bool pe32plus) {
  Bytes image = SampleBytes(kImageSize, 7);
  std::fill(image.begin(), image.begin() + 0x400, 0);
  image[0] = 'M', image[1] = 'Z';
  Put32(image, 0x3C, kPeHeader);
  Put32(image, kPeHeader, 0x00004550);
  Put16(image, kPeHeader + 4, pe32plus ? 0x8664 : 0x14C);
  Put16(image, kPeHeader + 6, 2);  // sections
  std::uint32_t optionalSize = Directory(pe32plus) + 16 * 8;
  Put16(image, kPeHeader + 20, optionalSize);
  std::uint32_t optional = kPeHeader + 24;
  Put16(image, optional, pe32plus ? 0x20B : 0x10B);
  Put32(image, optional + 60, 0x400);  // size of the headers
  Put32(image, optional + Directory(pe32plus) - 4, 16);  // directory entries
  std::uint32_t section = optional + optionalSize;
  const std::uint32_t raw[2][2] = {{0x400, 0x1000}, {0x1400, 0x400}};  // offset, size
  for (int i = 0; i < 2; ++i, section += 40) {
    std::memcpy(&image[section], i ? ".data" : ".text", 5);
    Put32(image, section + 16, raw[i][1]);
    Put32(image, section + 20, raw[i][0]);
  }
  return image;
}

// Signs the bundle as a signer does: zero bytes up to a multiple of 8, a
// certificate table (its own length a multiple of 8), and the table's place
// in the security entry. Returns the table's offset.
std::uint32_t Sign(const fs::path& bundle, bool pe32plus, std::uint32_t payload = 1200) {
  Bytes bytes = ReadFileBytes(bundle);
  while (bytes.size() % 8) bytes.push_back(0);
  std::uint32_t start = std::uint32_t(bytes.size());
  std::uint32_t length = 8 + (payload + 7) / 8 * 8;
  Bytes table = SampleBytes(length, 11);
  Put32(table, 0, length);
  Put16(table, 4, 0x0200);  // revision
  Put16(table, 6, 0x0002);  // PKCS#7 signed data
  table.back() = 0x5A;      // never taken for padding or a tag
  bytes.insert(bytes.end(), table.begin(), table.end());
  Put32(bytes, SecurityEntry(pe32plus), start);
  Put32(bytes, SecurityEntry(pe32plus) + 4, length);
  WriteFileBytes(bundle, bytes);
  return start;
}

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
