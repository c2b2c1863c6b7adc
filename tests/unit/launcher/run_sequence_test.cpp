// The run from WinMain to exit: every failure the launcher can meet, one at
// a time, through the layer's fault injection; the keep option; the player's
// command line; the player's exit code.
#include <unistd.h>

#include <fstream>
#include <map>

#include "launcher/player_launch.h"
#include "tests/unit/launcher/launcher_fixture.h"

namespace launcher_test {
namespace {

// Where the extraction folder ends up when the keep option is not given.
enum class Folder { None, Removed, Stays };

struct FailureCase {
  const char* what;
  const char* function;  // fails as on Windows; "short WriteFile" writes fewer bytes
  int nth;               // 1 = the first call of the run; 0 = every call
  int exitCode;
  Folder folder;
  const char* folderPath;  // the extraction folder, when one is made
  bool probeLeft = false;  // A:\app\vexplay0 stays behind as a file
};

// The standard bundle's walk: FILE "data.bin" (stored), PLAY "player"
// (imploded), DOC "Template" (stored), END. Numbers count the calls of the
// run: SetFilePointer 1 is the move to the end; each trailer takes two moves
// and a read; pass 1 starts at SetFilePointer 13.
const FailureCase kFailures[] = {
    // The launch object and the own path.
    {"no memory for the launch object", "LocalAlloc", 1, 0, Folder::None, nullptr},
    {"own path unknown", "GetModuleFileNameA", 1, 0, Folder::None, nullptr},
    // The walk.
    {"bundle cannot be opened", "CreateFileA", 1, 0, Folder::None, nullptr},
    {"move to the end", "SetFilePointer", 1, 0, Folder::None, nullptr},
    {"move back to a trailer", "SetFilePointer", 2, 0, Folder::None, nullptr},
    {"trailer read", "ReadFile", 1, 0, Folder::None, nullptr},
    {"move back after the read", "SetFilePointer", 3, 0, Folder::None, nullptr},
    {"move over block data", "SetFilePointer", 4, 0, Folder::None, nullptr},
    {"pass 1: move to the end", "SetFilePointer", 13, 0, Folder::Removed, "A:\\app\\vexplay0"},
    {"pass 1: trailer read", "ReadFile", 5, 0, Folder::Removed, "A:\\app\\vexplay0"},
    {"no drive serves", "GetDriveTypeA", 0, 0, Folder::None, nullptr},
    // The stored FILE block.
    {"move to the block's data", "SetFilePointer", 16, 0, Folder::Removed, "A:\\app\\vexplay0"},
    {"output file cannot be created", "CreateFileA", 3, 0, Folder::Removed, "A:\\app\\vexplay0"},
    {"move to give the size", "SetFilePointer", 17, 0, Folder::Removed, "A:\\app\\vexplay0"},
    {"write of the size mark", "WriteFile", 1, 0, Folder::Removed, "A:\\app\\vexplay0"},
    {"no room for the size mark", "short WriteFile", 1, 0, Folder::Removed, "A:\\app\\vexplay0"},
    {"move back to the start", "SetFilePointer", 18, 0, Folder::Removed, "A:\\app\\vexplay0"},
    {"no copy buffer", "LocalAlloc", 2, 0, Folder::Removed, "A:\\app\\vexplay0"},
    {"read of the stored data", "ReadFile", 6, 0, Folder::Removed, "A:\\app\\vexplay0"},
    {"write of the stored data", "WriteFile", 2, 0, Folder::Removed, "A:\\app\\vexplay0"},
    {"short write of the stored data", "short WriteFile", 2, 0, Folder::Removed,
     "A:\\app\\vexplay0"},
    {"final move back", "SetFilePointer", 19, 0, Folder::Removed, "A:\\app\\vexplay0"},
    // The imploded PLAY block.
    {"read of the stream", "ReadFile", 8, 0, Folder::Removed, "A:\\app\\vexplay0"},
    {"write of expanded data", "WriteFile", 4, 0, Folder::Removed, "A:\\app\\vexplay0"},
    {"short write of expanded data", "short WriteFile", 4, 0, Folder::Removed,
     "A:\\app\\vexplay0"},
    // The stored DOC block.
    {"move to the document", "SetFilePointer", 28, 0, Folder::Removed, "A:\\app\\vexplay0"},
    // The extraction folder.
    {"drive type unknown", "GetDriveTypeA", 1, 1, Folder::Removed, "T:\\temp\\vexplay0"},
    {"free space unknown", "GetDiskFreeSpaceA", 1, 1, Folder::Removed, "T:\\temp\\vexplay0"},
    {"probe cannot be made", "CreateFileA", 2, 1, Folder::Removed, "A:\\app\\vexplay1"},
    {"probe cannot be deleted", "DeleteFileA", 1, 1, Folder::Removed, "A:\\app\\vexplay1", true},
    {"folder cannot be made", "CreateDirectoryA", 1, 1, Folder::Removed, "A:\\app\\vexplay1"},
    {"folder cannot be hidden", "SetFileAttributesA", 1, 1, Folder::Removed, "A:\\app\\vexplay0"},
    // The player.
    {"no memory for the command line", "LocalAlloc", 3, 0, Folder::Removed, "A:\\app\\vexplay0"},
    {"player cannot be started", "CreateProcessA", 1, 0, Folder::Removed, "A:\\app\\vexplay0"},
    {"priority unchanged", "SetPriorityClass", 1, 1, Folder::Removed, "A:\\app\\vexplay0"},
    {"thread priority unchanged", "SetThreadPriority", 1, 1, Folder::Removed, "A:\\app\\vexplay0"},
    // The clean-up.
    {"folder cannot be listed", "FindFirstFileA", 1, 1, Folder::Stays, "A:\\app\\vexplay0"},
    {"an entry cannot be deleted", "DeleteFileA", 2, 1, Folder::Stays, "A:\\app\\vexplay0"},
    {"folder cannot be removed", "RemoveDirectoryA", 1, 1, Folder::Stays, "A:\\app\\vexplay0"},
};

class RunSequence : public LauncherFixture {
 protected:
  // What a run left behind must be whole: the files of a kept folder are
  // complete copies of their blocks, and nothing is open.
  void ExpectNoPartialFile(const std::string& folder) {
    std::map<std::string, Bytes> expected = {{"player", player_}, {"data.bin", data_}};
    for (const std::string& name : Listing(folder)) {
      ASSERT_TRUE(expected.count(name)) << "unexpected " << name;
      EXPECT_EQ(ReadFileBytes(Host(folder + "\\" + name)), expected[name]) << name << " is partial";
    }
  }
};

TEST_F(RunSequence, EachListedFailure) {
  WriteStandardBundle();
  for (const FailureCase& c : kFailures) {
    for (const char* keep : {"", "/k", "a -k b"}) {
      SCOPED_TRACE(std::string(c.what) + " (" + c.function + " " + std::to_string(c.nth) +
                   "), arguments '" + keep + "'");
      ClearLeftOvers();
      ApplyWorld();
      if (std::string(c.function) == "short WriteFile") {
        platform_test::ShortWrite(c.nth, 0);
      } else {
        platform_test::FailCall(c.function, c.nth,
                                std::string(c.function) == "LocalAlloc" ? ERROR_NOT_ENOUGH_MEMORY
                                                                        : ERROR_ACCESS_DENIED);
      }
      EXPECT_EQ(RunWinMain(keep), c.exitCode);
      EXPECT_EQ(platform_test::OpenHandleCount(), handlesBefore_);
      EXPECT_EQ(!PlayerReport().empty(), c.exitCode == 1) << "the player ran or did not";
      if (std::string(c.function) == "LocalAlloc" && c.nth == 1) {
        EXPECT_EQ(platform_test::CallCount("CreateFileA"), 0);
      }

      bool kept = *keep != 0;
      std::vector<std::string> expected;
      if (c.folder == Folder::Stays || (c.folder == Folder::Removed && kept)) {
        expected.push_back(c.folderPath);
      }
      if (c.probeLeft) expected.push_back("A:\\app\\vexplay0");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(LeftOvers(), expected);
      if (c.probeLeft) {
        EXPECT_TRUE(fs::is_regular_file(Host("A:\\app\\vexplay0")));
      }
      if (!expected.empty() && c.folderPath) {
        ExpectNoPartialFile(c.folderPath);
        if (fs::exists(Host(c.folderPath))) {
          DWORD attributes = GetFileAttributesA(c.folderPath);
          bool hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
          EXPECT_EQ(hidden, std::string(c.function) != "SetFileAttributesA");
        }
      }
    }
  }
}

// Every call of a good run made to fail in turn: whatever fails, the run
// ends with 0 or 1, closes what it opened, and leaves no folder behind when
// it ends with 0, nor a partial file anywhere.
TEST_F(RunSequence, AnyCallFailing) {
  WriteStandardBundle();
  ASSERT_EQ(RunWinMain(""), 1);
  std::map<std::string, int> counts;
  for (const char* function :
       {"LocalAlloc", "GetModuleFileNameA", "CreateFileA", "SetFilePointer", "ReadFile",
        "WriteFile", "DeleteFileA", "GetTempPathA", "GetWindowsDirectoryA",
        "GetCurrentDirectoryA", "GetDriveTypeA", "GetDiskFreeSpaceA", "CreateDirectoryA",
        "SetFileAttributesA", "CreateProcessA", "SetPriorityClass", "SetThreadPriority",
        "FindFirstFileA", "FindNextFileA", "RemoveDirectoryA", "lstrlenA", "wsprintfA"}) {
    counts[function] = platform_test::CallCount(function);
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

TEST_F(RunSequence, KeepOption) {
  struct Case {
    const char* arguments;
    const char* handedOn;
    DWORD removeFolder;
  } cases[] = {
      {"", "", 1},
      {"/k", "", 0},
      {"-k", "", 0},
      {"/K -K", "/K -K", 1},
      {"a /k -k", "a  -k", 0},
      {"-k /k", "-k ", 0},
      {"/k/k", "/k", 0},
      {"x C:/kind y", "x C:ind y", 0},
      {"one -k two", "one  two", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string text = c.arguments;
    BundleLauncher launcher(nullptr, text.data());
    EXPECT_NE(launcher.ParseKeepOption(), 0);
    EXPECT_STREQ(text.c_str(), c.handedOn);
    EXPECT_EQ(launcher.removeFolder, c.removeFolder);
  }
}

// The player sees the argument text as the keep option left it, and the
// document in place; its own exit code does not matter.
TEST_F(RunSequence, PlayerGetsArgumentsAndDocument) {
  WriteStandardBundle();
  setenv("RUNNER_TEST_EXIT", "3", 1);
  EXPECT_EQ(RunWinMain("first /k \"two words\""), 1);
  unsetenv("RUNNER_TEST_EXIT");
  std::vector<std::string> expected = {"first", "two words",
                                       "/bnd:" + std::to_string(documentOffset_),
                                       "A:\\app\\runner.exe"};
  EXPECT_EQ(PlayerReport(), expected);
  EXPECT_EQ(LeftOvers(), std::vector<std::string>{"A:\\app\\vexplay0"});
  EXPECT_EQ(Listing("A:\\app\\vexplay0"), (std::vector<std::string>{"data.bin", "player"}));
}

TEST_F(RunSequence, PlayerThatCannotStart) {
  auto writer = NewBundle();
  writer.AddBlock(TAG_PLAY, "player", SampleBytes(5000), {.method = bundle::Method::Imploded});
  writer.Finish();
  EXPECT_EQ(RunWinMain(""), 0);
  EXPECT_EQ(platform_test::CallCount("CreateProcessA"), 1);
  EXPECT_TRUE(LeftOvers().empty());
}

TEST_F(RunSequence, NoPlayer) {
  auto writer = NewBundle();
  writer.AddBlock(TAG_DOC, "Template", SampleBytes(100));
  writer.Finish();
  EXPECT_EQ(RunWinMain("/k"), 0);
  EXPECT_EQ(platform_test::CallCount("CreateProcessA"), 0);
  EXPECT_EQ(LeftOvers(), std::vector<std::string>{"A:\\app\\vexplay0"});
}

TEST(PlayerCommandLine, Forms) {
  std::string longArguments(3000, 'a');
  struct Case {
    std::string player, arguments;
    DWORD offset;
    std::string document, expected;
  } cases[] = {
      {"C:\\TEMP\\vexplay0\\player.exe", "/x", 44114, "C:\\SHOW\\SHOW.EXE",
       "\"C:\\TEMP\\vexplay0\\player.exe\" /x /bnd:44114 \"C:\\SHOW\\SHOW.EXE\""},
      {"C:\\TEMP\\vexplay0\\player.exe", "", 0, "C:\\TEMP\\vexplay0\\Template",
       "\"C:\\TEMP\\vexplay0\\player.exe\"  C:\\TEMP\\vexplay0\\Template"},
      {"p.exe", "a b", 0, "C:\\my docs\\d", "\"p.exe\" a b C:\\my docs\\d"},
      {"p.exe", "a", 0, "", "\"p.exe\" a "},
      {"p.exe", "", 4294967295u, "", "\"p.exe\"  /bnd:4294967295 \"\""},
      {"p.exe", "", 1, "b", "\"p.exe\"  /bnd:1 \"b\""},
      {"p.exe", longArguments, 70000, std::string(250, 'd'),
       "\"p.exe\" " + longArguments + " /bnd:70000 \"" + std::string(250, 'd') + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.substr(0, 80));
    // Exactly the size the launcher allocates: an overrun shows under ASan.
    std::vector<char> buffer(
        PlayerCommandLineSize(c.player.c_str(), c.document.c_str(), c.arguments.c_str()));
    FormatPlayerCommandLine(buffer.data(), c.player.c_str(), c.arguments.c_str(), c.offset,
                            c.document.c_str());
    EXPECT_EQ(std::string(buffer.data()), c.expected);
  }
}

TEST_F(RunSequence, StartPlayerWithoutPlayerPath) {
  BundleLauncher launcher(nullptr, const_cast<char*>(""));
  EXPECT_EQ(launcher.StartPlayer(), 0);
  EXPECT_EQ(platform_test::CallCount("LocalAlloc"), 0);
  EXPECT_EQ(platform_test::CallCount("CreateProcessA"), 0);
}

}  // namespace
}  // namespace launcher_test
