// A scratch world for the launcher, in-process: a temporary folder that is
// the current folder, holding drive-letter folders that the POSIX layer
// takes as relative paths ("A:\app" is <tmp>/A:/app). The launcher lives at
// A:\app\runner.exe, the temporary folder is T:\temp\ and the Windows folder
// W:\windows; the drives are fixed and roomy, and the current folder's drive
// (the lone separator) is a CD-ROM, so it never serves unless a test says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/bundle_launcher.h"
#include "platform/posix/fault.h"
#include "tests/raw_bundle_writer.h"

namespace launcher_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Bytes that imply well but are not trivial.
Bytes SampleBytes(std::size_t size, std::uint32_t seed = 1);
Bytes ReadFileBytes(const fs::path& path);
void WriteFileBytes(const fs::path& path, std::span<const std::uint8_t> bytes);
Bytes ToBytes(std::string_view text);

// The sizes of the standard bundle's document and its file "data.bin".
constexpr std::size_t kDocumentSize = 10000, kDataSize = 3000;

// A player that writes its arguments, one per line, to $RUNNER_TEST_REPORT.
Bytes PlayerScript();

class LauncherFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The layer's answers for this world; again after every Reset.
  void ApplyWorld();
  // Removes the extraction folders, probe files and the player's report.
  void ClearLeftOvers();

  // The host path of a Win32 path of this world ("A:\app" -> <tmp>/A:/app).
  fs::path Host(const std::string& winPath) const;
  // The launcher image that bundles begin with.
  static const Bytes& LauncherImage();
  // A writer for the bundle at A:\app\runner.exe.
  bundle_test::RawBundleWriter NewBundle();
  // The usual bundle: a stored document, an imploded player, a stored file
  // "data.bin" (kDocumentSize, kDataSize).
  void WriteStandardBundle();

  // Makes every call of a good run of the bundle at A:\app\runner.exe fail
  // in turn, of every function that the layer emulates: whatever fails, the
  // run must end with 0 or 1, close what it opened, and leave no folder
  // behind when it ends with 0, nor a partial file anywhere (the files of
  // the bundle are player_ and data_). Left out are the calls whose failure
  // the run cannot answer by design: a release that fails keeps what it was
  // to release (so do the layer's CloseHandle, FindClose and LocalFree), and
  // the launcher does not look at WaitForSingleObject's result (a run that
  // does not wait races its player).
  void FailEveryCallInTurn();

  // WinMain with this argument text; the text is left as the launcher left it.
  int RunWinMain(const std::string& arguments);
  std::string lastArguments;

  // Names in a folder (no "." or ".."), sorted; empty if it doesn't exist.
  std::vector<std::string> Listing(const std::string& winPath) const;
  // Every vexplay folder or file in the four candidate locations.
  std::vector<std::string> LeftOvers() const;
  // The player's report, one line per argument; empty if it didn't run.
  std::vector<std::string> PlayerReport() const;

  fs::path root_;
  fs::path previousFolder_;
  fs::path reportPath_;
  int handlesBefore_ = 0;
  Bytes document_, player_, data_;
  std::uint64_t documentOffset_ = 0;
};

}  // namespace launcher_test
