/*
 * Builds and tears down the launcher's scratch world on the host, and supplies helpers for bytes
 * and files plus a fault sweep over a good run. SetUp makes a temporary root the current folder,
 * so that drive paths resolve beneath it. It then applies the layer's world and records the
 * open-handle count that tests and TearDown compare against. Between runs, tests call
 * ClearLeftOvers and ApplyWorld, run WinMain through RunWinMain, and check the results with
 * Listing, LeftOvers and PlayerReport.
 */
#include "tests/unit/launcher/launcher_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "app/startup.h"
#include "tests/unit/launcher/launcher_world.h"

namespace launcher_test {

Bytes SampleBytes(std::size_t size, std::uint32_t seed) {
  // Words from a small vocabulary with noise: compresses, but not to nothing.
  static const char* kWords[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta "};
  Bytes out;
  out.reserve(size);
  std::uint32_t state = seed * 2654435761u + 1;
  while (out.size() < size) {
    // A linear congruential step; when the top byte is below 40 (40 of 256 values) one noise byte
    // is added, else a whole word. The word is cut short at size, so the result is exactly size
    // bytes.
    state = state * 1103515245u + 12345u;
    if ((state >> 24) < 40) {
      out.push_back(std::uint8_t(state >> 8));
    } else {
      for (const char* w = kWords[(state >> 16) % 6]; *w && out.size() < size; ++w) out.push_back(*w);
    }
  }
  return out;
}

Bytes ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from parsing as a function declaration; a file that cannot be
  // opened gives no bytes.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes PlayerScript() {
  return ToBytes("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$RUNNER_TEST_REPORT\"\n");
}

void LauncherFixture::SetUp() {
  char pattern[] = "/tmp/launcher-unit-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  root_ = pattern;
  previousFolder_ = fs::current_path();
  // Relative paths such as A:/app now resolve under the root, as the launcher's drive paths do
  // through the layer.
  fs::current_path(root_);
  for (const char* folder : {"A:/app", "T:/temp", "W:/windows"}) fs::create_directories(root_ / folder);
  reportPath_ = root_ / "report.txt";
  setenv("RUNNER_TEST_REPORT", reportPath_.c_str(), 1);

  ApplyWorld();
  handlesBefore_ = platform_test::OpenHandleCount();
}

void LauncherFixture::ApplyWorld() { ApplyLauncherWorld(); }

void LauncherFixture::ClearLeftOvers() {
  for (const std::string& name : LeftOvers()) {
    fs::path path = Host(name);
    // Owner rights are added first so that remove_all can enter and empty a folder whose rights
    // were narrowed.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(path);
  }
  fs::remove(reportPath_);
}

void LauncherFixture::TearDown() {
  EXPECT_EQ(platform_test::OpenHandleCount(), handlesBefore_) << "a handle was left open";
  platform_test::Reset();
  platform_test::SetModuleFileName(nullptr);
  platform_test::SetTempPath(nullptr);
  platform_test::SetWindowsDirectory(nullptr);
  // The old folder is restored before the root is removed, so the process is not left in a deleted
  // folder.
  fs::current_path(previousFolder_);
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

fs::path LauncherFixture::Host(const std::string& winPath) const {
  std::string path = winPath;
  std::replace(path.begin(), path.end(), '\\', '/');
  // Absolute host paths pass through unmapped; a lone separator or a UNC path also starts with '/'
  // after the swap.
  if (!path.empty() && path[0] == '/') return path;
  return root_ / path;
}

const Bytes& LauncherFixture::LauncherImage() {
  // Its last 82 bytes carry no tag of the format.
  static const Bytes image = [] {
    Bytes bytes = SampleBytes(6144, 99);
    std::fill(bytes.end() - 4, bytes.end(), 0xCC);
    return bytes;
  }();
  return image;
}

bundle_test::RawBundleWriter LauncherFixture::NewBundle() {
  return bundle_test::RawBundleWriter(Host("A:\\app\\runner.exe"), LauncherImage(), "runner.exe");
}

void LauncherFixture::WriteStandardBundle() {
  document_ = SampleBytes(kDocumentSize, 2);
  player_ = PlayerScript();
  data_ = SampleBytes(kDataSize, 3);
  auto writer = NewBundle();
  documentOffset_ = writer.AddBlock(TAG_DOC, "Template", document_).dataOffset;
  writer.AddBlock(TAG_PLAY, "player", player_, {.method = bundle::Method::Imploded});
  writer.AddBlock(TAG_FILE, "data.bin", data_);
  writer.Finish();
}

void LauncherFixture::FailEveryCallInTurn() {
  // The good run must succeed, and its call counts set how many calls of each function are failed
  // in turn.
  ASSERT_EQ(RunWinMain(""), 1);
  const std::set<std::string> kNotSwept = {"CloseHandle", "FindClose", "LocalFree",
                                           "WaitForSingleObject"};
  std::map<std::string, int> counts;
  for (const char* function : platform_test::Functions()) {
    if (!kNotSwept.count(function)) counts[function] = platform_test::CallCount(function);
  }
  ASSERT_GE(counts["SetFilePointer"], 30);
  for (const auto& [function, count] : counts) {
    for (int nth = 1; nth <= count; ++nth) {
      SCOPED_TRACE(function + " " + std::to_string(nth));
      ClearLeftOvers();
      ApplyWorld();
      platform_test::FailCall(function.c_str(), nth, ERROR_ACCESS_DENIED);
      int result = RunWinMain("");
      EXPECT_TRUE(result == 0 || result == 1);
      EXPECT_EQ(platform_test::OpenHandleCount(), handlesBefore_);
      // A folder may stay only after exit 1 and must then hold complete files; a left-over plain
      // file is accepted only when DeleteFileA was the failed function.
      for (const std::string& left : LeftOvers()) {
        if (fs::is_directory(Host(left))) {
          EXPECT_EQ(result, 1) << left << " left after a failed run";
          for (const std::string& name : Listing(left)) {
            Bytes expected = name == "player" ? player_ : data_;
            EXPECT_EQ(ReadFileBytes(Host(left + "\\" + name)), expected) << name;
          }
        } else {
          EXPECT_EQ(function, "DeleteFileA") << "probe " << left << " left";
        }
      }
    }
  }
}

int LauncherFixture::RunWinMain(const std::string& arguments) {
  // A writable, NUL-terminated copy, since the launcher edits the argument text in place;
  // lastArguments reads it back up to the first NUL.
  std::vector<char> text(arguments.begin(), arguments.end());
  text.push_back(0);
  int result = WinMain(nullptr, nullptr, text.data(), 1);
  lastArguments = text.data();
  return result;
}

std::vector<std::string> LauncherFixture::Listing(const std::string& winPath) const {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code overload turns a missing folder into an empty listing instead of an exception.
  for (const auto& entry : fs::directory_iterator(Host(winPath), error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> LauncherFixture::LeftOvers() const {
  std::vector<std::string> found;
  for (const char* folder : {"A:\\app", "T:\\temp", "W:\\windows", "."}) {
    for (const std::string& name : Listing(folder)) {
      // A prefix test that takes every name beginning with vexplay, under each candidate folder
      // and the current folder ".".
      if (name.rfind("vexplay", 0) == 0) found.push_back(std::string(folder) + "\\" + name);
    }
  }
  return found;
}

std::vector<std::string> LauncherFixture::PlayerReport() const {
  std::vector<std::string> lines;
  std::ifstream in(reportPath_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace launcher_test
