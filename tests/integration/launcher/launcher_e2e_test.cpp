// The real launcher, started as a process from a bundle made of its own
// binary, the test player and a document: natively (runner) and, built for
// win32, under Wine (runner.exe, started with CreateProcessA and an exact
// command line).
//
// RUNNER_PATH and PLAYER_PATH name the built binaries (host paths).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/raw_bundle_writer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

#ifdef _WIN32
const char* const kPlayerName = "test_player.exe";
const char* const kBundleName = "show.exe";

// A host path as Wine sees it: through drive Z:.
std::string HostPath(const char* path) {
  // Prefixes drive Z: and turns every slash into a backslash, so "/tmp/runner" becomes
  // "Z:\tmp\runner".
  std::string out = std::string("Z:") + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

void SetEnv(const char* name, const std::string& value) {
  // An empty value removes the variable (nullptr), as unsetenv does on POSIX, so tests can pass ""
  // to clear RUNNER_TEST_EXIT or TMPDIR.
  SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
}

// Starts `program` with the exact command line "\"program\" arguments".
unsigned long RunProgram(const std::string& program, const std::string& arguments) {
  // The program is quoted and followed by one space, so an empty argument string still leaves a
  // trailing space on the line; line.data() supplies the writable buffer CreateProcessA takes.
  std::string line = "\"" + program + "\" " + arguments;
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start " << line << ": " << GetLastError();
    // 0xDEAD matches no exit code the tests expect, so a launcher that cannot be started also
    // fails the caller's EXPECT_EQ.
    return 0xDEAD;
  }
  // No timeout: a launcher that never exits hangs the test.
  WaitForSingleObject(process.hProcess, INFINITE);
  // Stays 0xDEAD if GetExitCodeProcess fails.
  DWORD code = 0xDEAD;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}
#else
const char* const kPlayerName = "test_player";
const char* const kBundleName = "show";

std::string HostPath(const char* path) { return path; }

void SetEnv(const char* name, const std::string& value) {
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
}

// Starts `program` with the arguments split at spaces (the native start-up
// joins them again as Windows quotes them).
unsigned long RunProgram(const std::string& program, const std::string& arguments) {
  // Splits at spaces; runs of spaces collapse and the appended space flushes the last word, so "a
  // /k b" gives {program, "a", "/k", "b"} and "" gives just {program}.
  std::vector<std::string> args = {program};
  std::string word;
  for (char c : arguments + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      args.push_back(word);
      word.clear();
    }
  }
  std::vector<char*> argv;
  // The char pointers point into args, which stays alive until execv has copied them.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // execv does no PATH search, so program must be a full path; if exec fails the child leaves
    // with 127 through _exit, skipping the parent's atexit and test-framework cleanup.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports 0xDEAD.
  return WIFEXITED(status) ? unsigned(WEXITSTATUS(status)) : 0xDEAD;
}
#endif

// A missing file yields an empty vector, which compares unequal to any expected content.
Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Deterministic per seed: only indices that are multiples of 7 draw from the generator, the rest
// cycle through 13 letters, e.g. i=0 random, i=1 'b', i=7 random; tests rebuild Sample(1234, 2) to
// compare extracted files.
Bytes Sample(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = std::uint8_t(i % 7 ? 'a' + i % 13 : random());
  return out;
}

// Two lowercase hex digits per byte, stopping early at the end of bytes, in the same form as the
// player's doc.head.
std::string Hex(const Bytes& bytes, std::size_t from, std::size_t count) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = from; i < from + count && i < bytes.size(); ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

#ifdef _WIN32
// The entries of an access list in SDDL ("D:P(A;OICI;FA;;;SY)(...)"),
// sorted, and whether it is protected.
std::vector<std::string> AccessEntries(const std::string& sddl, bool* protectedList) {
  // The protection flag comes from a 'P' before the first '(':
  // "D:P(A;OICI;FA;;;SY)(A;;FA;;;S-1-5)" gives true and the sorted entries {"A;;FA;;;S-1-5",
  // "A;OICI;FA;;;SY"}; an unclosed '(' ends the scan.
  std::vector<std::string> entries;
  std::size_t open = sddl.find('(');
  *protectedList = sddl.substr(0, open).find('P') != std::string::npos;
  while (open != std::string::npos) {
    std::size_t close = sddl.find(')', open);
    if (close == std::string::npos) break;
    entries.push_back(sddl.substr(open + 1, close - open - 1));
    open = sddl.find('(', close);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}
#endif

// Errors are swallowed, so a missing folder lists as empty; sorting makes the listing comparable
// regardless of directory order.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Launcher : public ::testing::Test {
 protected:
  // Each test gets a fresh random folder; the variables are set in this process so the started
  // launcher inherits them, and clearing RUNNER_TEST_EXIT keeps the player's exit code at 0 by
  // default.
  void SetUp() override {
    std::random_device seed;
    folder_ = fs::temp_directory_path() / ("runner-e2e-" + std::to_string(seed()));
    fs::create_directories(folder_);
    fs::create_directories(folder_ / "out");
    report_ = folder_ / "out" / "report.txt";
    SetEnv("RUNNER_TEST_REPORT", report_.string());
    SetEnv("RUNNER_TEST_EXIT", "");
    bundle_ = folder_ / "app" / kBundleName;
    fs::create_directories(bundle_.parent_path());
    document_ = Sample(200000, 1);
  }
  void TearDown() override {
    // Undoes the TMPDIR that NameTooLongForTheOwnFolder sets.
    SetEnv("TMPDIR", "");
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  bundle_test::RawBundleWriter NewBundle() {
    // Every bundle is written at bundle_ and built on the runner binary; tests that move bundle_
    // must do so before calling this.
    return bundle_test::RawBundleWriter(bundle_, HostPath(RUNNER_PATH));
  }
  void Finish(bundle::BundleWriter& writer) {
    writer.Finish();
    // Adds the owner's execute bit, which execv needs to start the bundle.
    fs::permissions(bundle_, fs::perms::owner_all, fs::perm_options::add);
  }
  void AddPlayer(bundle::BundleWriter& writer) {
    writer.AddFileBlock(TAG_PLAY, kPlayerName, HostPath(PLAYER_PATH),
                        {.method = bundle::Method::Imploded});
  }
  // The usual bundle: a stored document, an imploded player, a stored file.
  void WriteBundle() {
    auto writer = NewBundle();
    // Size() is read before Finish; StoredDocumentInPlace expects the player's doc.length to equal
    // bundleSize_ minus this offset.
    documentOffset_ = writer.AddBlock(TAG_DOC, "Template", document_).dataOffset;
    AddPlayer(writer);
    writer.AddBlock(TAG_FILE, "lib.dll", Sample(1234, 2));
    bundleSize_ = writer.Size();
    Finish(writer);
  }
  unsigned long Start(const std::string& arguments) {
    return RunProgram(bundle_.string(), arguments);
  }

  // The player's report: every key with its values in order.
  std::map<std::string, std::vector<std::string>> Report() {
    // Splits each line at its first '='; lines without one are dropped and repeated keys keep
    // their order. With no report file the map is empty and any lookup yields an empty vector.
    std::map<std::string, std::vector<std::string>> report;
    std::ifstream in(report_, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      auto equals = line.find('=');
      if (equals != std::string::npos) report[line.substr(0, equals)].push_back(line.substr(equals + 1));
    }
    return report;
  }

  fs::path folder_, report_, bundle_;
  Bytes document_;
  std::uint64_t documentOffset_ = 0, bundleSize_ = 0;
};

TEST_F(Launcher, NothingAppended) {
  fs::copy_file(HostPath(RUNNER_PATH), bundle_);
  // A runner with nothing appended exits 0, creates no folder and starts no player, so no report
  // appears.
  EXPECT_EQ(Start("x y"), 0u);
  EXPECT_EQ(Names(bundle_.parent_path()), std::vector<std::string>{kBundleName});
  EXPECT_FALSE(fs::exists(report_));
}

TEST_F(Launcher, StoredDocumentInPlace) {
  WriteBundle();
  EXPECT_EQ(Start("one two"), 1u);
  auto report = Report();
  // Backslash-joined; only the Windows command-line check uses it.
  std::string folder = bundle_.parent_path().string() + "\\vexplay0";
  std::string offset = std::to_string(documentOffset_);
  // The user's arguments come first, then /bnd:<offset> and the bundle path the player reads the
  // document from.
  EXPECT_EQ(report["arg"],
            (std::vector<std::string>{"one", "two", "/bnd:" + offset, bundle_.string()}));
#ifdef _WIN32
  EXPECT_EQ(report["cmdline"], std::vector<std::string>{"\"" + folder + "\\" + kPlayerName +
                                                        "\" one two /bnd:" + offset + " \"" +
                                                        bundle_.string() + "\""});
#endif
  EXPECT_EQ(report["doc.kind"], std::vector<std::string>{"inplace"});
  EXPECT_EQ(report["doc.head"], std::vector<std::string>{Hex(document_, 0, 64)});
  EXPECT_EQ(report["doc.length"], std::vector<std::string>{std::to_string(bundleSize_ - documentOffset_)});
  std::vector<std::string> siblings = report["sibling"];
  std::sort(siblings.begin(), siblings.end());
  // A stored document is read in place, not extracted, so the folder holds only the player and
  // lib.dll.
  EXPECT_EQ(siblings, (std::vector<std::string>{
                          "lib.dll 1234", kPlayerName + (" " + std::to_string(fs::file_size(
                                                                 HostPath(PLAYER_PATH))))}));
  // Only the user who ran the bundle could use the folder meanwhile, and
  // what was extracted into it inherited that.
#ifdef _WIN32
  ASSERT_EQ(report["user"].size(), 1u);
  ASSERT_EQ(report["folder.dacl"].size(), 1u);
  bool protectedList = false;
  // Full access inherited by files and subfolders (OICI, FA) for the running user's SID and for
  // SYSTEM (SY), and nothing else.
  std::vector<std::string> expected = {"A;OICI;FA;;;" + report["user"][0], "A;OICI;FA;;;SY"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(AccessEntries(report["folder.dacl"][0], &protectedList), expected);
  // Wine keeps a folder's rights as its Unix mode and reports no protection.
  bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  if (!wine) {
    EXPECT_TRUE(protectedList) << report["folder.dacl"][0];
  }
#else
  // Owner-only permission bits.
  EXPECT_EQ(report["folder.mode"], std::vector<std::string>{"700"});
#endif
  // The folder is gone afterwards.
  EXPECT_EQ(Names(bundle_.parent_path()), std::vector<std::string>{kBundleName});
}

// The keep option counts only as a whole argument: in a path or a name the
// same letters reach the player as they were, and the folder goes.
TEST_F(Launcher, KeepLettersInsideArguments) {
  WriteBundle();
  // "/kiosk", "my-keynote.pres" and the path contain the keep letters but are not the whole keep
  // argument, so all three reach the player unchanged.
  EXPECT_EQ(Start("D:/kits/a.pres my-keynote.pres /kiosk"), 1u);
  std::vector<std::string> args = Report()["arg"];
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 3),
            (std::vector<std::string>{"D:/kits/a.pres", "my-keynote.pres", "/kiosk"}));
  EXPECT_EQ(Names(bundle_.parent_path()), std::vector<std::string>{kBundleName});
}

// A name that does not fit behind the launcher's own folder: the extraction
// folder goes to the next candidate, the temporary folder, and the run
// succeeds; afterwards both places are clean.
TEST_F(Launcher, NameTooLongForTheOwnFolder) {
  fs::path temp = folder_ / "tmp";
  fs::create_directories(temp);
#ifdef _WIN32
  char windowsTemp[MAX_PATH];
  GetTempPathA(MAX_PATH, windowsTemp);
  temp = windowsTemp;
#else
  SetEnv("TMPDIR", temp.string());
#endif
  // "<folder>\vexplay0\<63 bytes>" needs 260 bytes with its NUL behind a
  // folder of 187.
  std::string path = bundle_.parent_path().string();
  // Grows the path to exactly 187 characters: each step adds a separator and up to 40 'd's,
  // keeping one character for the separator; at 186 the part is 0 and a bare "d" finishes the last
  // component, at 185 it adds a separator and one 'd'.
  while (path.size() < 187) {
    std::size_t part = std::min<std::size_t>(40, 187 - path.size() - 1);
    path += part ? std::string(1, char(fs::path::preferred_separator)) + std::string(part, 'd')
                 : std::string("d");
  }
  fs::path deep = path;
  fs::create_directories(deep);
  bundle_ = deep / kBundleName;
  std::string name(63, 'n');
  auto writer = NewBundle();
  AddPlayer(writer);
  writer.AddBlock(TAG_FILE, name, Sample(100, 4));
  Finish(writer);
  EXPECT_EQ(Start(""), 1u);
  auto report = Report();
  ASSERT_EQ(report["self"].size(), 1u);
  // The extraction folder landed under the temporary folder, not beside the bundle.
  EXPECT_EQ(fs::path(report["self"][0]).parent_path(), temp / "vexplay0");
  std::vector<std::string> siblings = report["sibling"];
  std::sort(siblings.begin(), siblings.end());
  // After sorting, the 63-'n' name precedes the player's name, since 'n' sorts before 't'.
  EXPECT_EQ(siblings[0], name + " 100");
  EXPECT_EQ(Names(deep), std::vector<std::string>{kBundleName});
  EXPECT_FALSE(fs::exists(temp / "vexplay0"));
}

TEST_F(Launcher, KeepOption) {
  WriteBundle();
  // "/k" is taken by the launcher, so the player sees only "a" and "b", and vexplay0 survives with
  // its extracted files.
  EXPECT_EQ(Start("a /k b"), 1u);
  EXPECT_EQ(Report()["arg"][0], "a");
  EXPECT_EQ(Report()["arg"][1], "b");
  fs::path kept = bundle_.parent_path() / "vexplay0";
  EXPECT_EQ(Names(kept), (std::vector<std::string>{"lib.dll", kPlayerName}));
  EXPECT_EQ(ReadAll(kept / kPlayerName), ReadAll(HostPath(PLAYER_PATH)));
  EXPECT_EQ(ReadAll(kept / "lib.dll"), Sample(1234, 2));
}

TEST_F(Launcher, NameTaken) {
  WriteBundle();
  // A plain file occupies vexplay0, so the launcher must pick vexplay1; the file stays and
  // vexplay1 is removed.
  std::ofstream(bundle_.parent_path() / "vexplay0") << "taken";
  EXPECT_EQ(Start(""), 1u);
  auto self = Report()["self"];
  ASSERT_EQ(self.size(), 1u);
  EXPECT_NE(self[0].find("vexplay1"), std::string::npos) << self[0];
  EXPECT_EQ(Names(bundle_.parent_path()), (std::vector<std::string>{kBundleName, "vexplay0"}));
}

TEST_F(Launcher, ExtractedDocument) {
  auto writer = NewBundle();
  writer.AddBlock(TAG_DOC, "Template", document_, {.method = bundle::Method::Imploded});
  AddPlayer(writer);
  Finish(writer);
  SetEnv("RUNNER_TEST_EXIT", "7");
  // "-k" is taken as the keep option, so no user argument reaches the player (hence the two spaces
  // in the Windows command line) and Template is still there to read at the end.
  EXPECT_EQ(Start("-k"), 1u) << "the player's own exit code does not count";
  auto report = Report();
  std::string folder = bundle_.parent_path().string() + "\\vexplay0";
#ifdef _WIN32
  EXPECT_EQ(report["cmdline"], std::vector<std::string>{"\"" + folder + "\\" + kPlayerName +
                                                        "\"  " + folder + "\\Template"});
#endif
  EXPECT_EQ(report["doc.kind"], std::vector<std::string>{"file"});
  EXPECT_EQ(report["doc.length"], std::vector<std::string>{std::to_string(document_.size())});
  EXPECT_EQ(report["doc.head"], std::vector<std::string>{Hex(document_, 0, 64)});
  EXPECT_EQ(ReadAll(bundle_.parent_path() / "vexplay0" / "Template"), document_);
}

TEST_F(Launcher, PlayerThatCannotStart) {
  auto writer = NewBundle();
  // The player block is random bytes that cannot run; the launcher exits 0 and still removes its
  // folder.
  writer.AddBlock(TAG_PLAY, kPlayerName, Sample(3000, 3), {.method = bundle::Method::Imploded});
  Finish(writer);
  EXPECT_EQ(Start(""), 0u);
  EXPECT_EQ(Names(bundle_.parent_path()), std::vector<std::string>{kBundleName});
}

TEST_F(Launcher, BrokenBundle) {
  auto writer = NewBundle();
  AddPlayer(writer);
  // The trailer is written exactly as given with 10 data bytes behind it, unchecked; the launcher
  // must reject the bundle with 0 and leave no folder.
  writer.AddRawBlock(bundle::MakeTrailer(TAG_FILE, "x", 0xFFFFFFAE, 0, 10), Bytes(10, 1));
  Finish(writer);
  EXPECT_EQ(Start(""), 0u);
  EXPECT_EQ(Names(bundle_.parent_path()), std::vector<std::string>{kBundleName});
}

#ifdef _WIN32
// Run by tests/wine/launcher/cdrom.sh in a prefix of its own whose drive D:
// is a CD-ROM: the folder goes to the temporary folder instead.
TEST_F(Launcher, FromCdRom) {
  const char* drive = std::getenv("RUNNER_TEST_CDROM");
  if (!drive) GTEST_SKIP() << "needs a CD-ROM drive (tests/wine/launcher/cdrom.sh)";
  // Fails rather than skips if the named drive is not a CD-ROM.
  ASSERT_EQ(GetDriveTypeA((std::string(drive) + "\\").c_str()), UINT(DRIVE_CDROM));
  bundle_ = fs::path(std::string(drive) + "\\") / kBundleName;
  std::error_code ignored;
  // Clears any bundle a previous run left on the drive before writing a new one.
  fs::remove(bundle_, ignored);
  WriteBundle();
  EXPECT_EQ(Start(""), 1u);
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  auto self = Report()["self"];
  ASSERT_EQ(self.size(), 1u);
  // GetTempPathA ends in a backslash, so the expected path joins directly onto it.
  EXPECT_EQ(self[0], std::string(temp) + "vexplay0\\" + kPlayerName);
  EXPECT_FALSE(fs::exists(fs::path(temp) / "vexplay0"));
  EXPECT_EQ(Names(bundle_.parent_path()), std::vector<std::string>{kBundleName});
  fs::remove(bundle_, ignored);
}
#endif

}  // namespace
