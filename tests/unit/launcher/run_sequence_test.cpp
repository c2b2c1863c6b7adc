// The run from WinMain to exit: every failure the launcher can meet, one at
// a time, through the layer's fault injection; the keep option; the player's
// command line; the player's exit code.
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>

#include "launcher/player_launch.h"
#include "tests/unit/launcher/launcher_fixture.h"

namespace launcher_test {
namespace {

using platform_test::CallPattern;

// Where the extraction folder ends up when the keep option is not given.
enum class Folder { None, Removed, Stays };

// The standard bundle's walk: FILE "data.bin" (stored), PLAY "player"
// (imploded), DOC "Template" (stored), END. Each trailer takes a move back
// by 82 bytes, a read of 82 and another move back; the data is stepped over
// by a move back by the block's stored size.
//
// A failing call is named by what it does, and where that is not enough, by
// the call it follows, so that a call more or less elsewhere in the run
// changes no row.
CallPattern Bundle(const char* function, long long amount = CallPattern::kAnyAmount,
                   DWORD method = CallPattern::kAnyMethod) {
  return {function, "\\runner.exe", amount, method};
}
CallPattern Data(const char* function, long long amount = CallPattern::kAnyAmount,
                 DWORD method = CallPattern::kAnyMethod) {
  return {function, "\\vexplay0\\data.bin", amount, method};
}
const long long kTrailer = kTrailerSize;
const long long kData = kDataSize;
const long long kDocument = kDocumentSize;
// Made between the sizing pass and the extraction pass.
const CallPattern kFolderMade = {"CreateDirectoryA"};
const CallPattern kPlayerMade = {"CreateFileA", "\\vexplay0\\player"};

struct FailureCase {
  const char* what;
  CallPattern call;  // fails as on Windows, or with shortWrite writes nothing
  int nth;           // among the calls that fit it: 1 = the first, 0 = every one
  std::optional<CallPattern> after;  // counted only behind this call
  int exitCode;
  Folder folder;
  const char* folderPath;  // the extraction folder, when one is made
  bool probeLeft = false;  // A:\app\vexplay0 stays behind as a file
  bool shortWrite = false;
};

const FailureCase kFailures[] = {
    // The launch object and the own path.
    {"no memory for the launch object", {"LocalAlloc", nullptr, sizeof(BundleLauncher)}, 1, {},
     0, Folder::None, nullptr},
    {"own path unknown", {"GetModuleFileNameA"}, 1, {}, 0, Folder::None, nullptr},
    // The walk.
    {"bundle cannot be opened", Bundle("CreateFileA"), 1, {}, 0, Folder::None, nullptr},
    {"move to the end", Bundle("SetFilePointer", 0, FILE_END), 1, {}, 0, Folder::None, nullptr},
    {"move back to a trailer", Bundle("SetFilePointer", -kTrailer), 1, {}, 0, Folder::None,
     nullptr},
    {"trailer read", Bundle("ReadFile", kTrailer), 1, {}, 0, Folder::None, nullptr},
    {"move back after the read", Bundle("SetFilePointer", -kTrailer), 1,
     Bundle("ReadFile", kTrailer), 0, Folder::None, nullptr},
    {"move over block data", Bundle("SetFilePointer", -kData), 1, {}, 0, Folder::None, nullptr},
    {"pass 1: move to the end", Bundle("SetFilePointer", 0, FILE_END), 1, kFolderMade, 0,
     Folder::Removed, "A:\\app\\vexplay0"},
    {"pass 1: trailer read", Bundle("ReadFile", kTrailer), 1, kFolderMade, 0, Folder::Removed,
     "A:\\app\\vexplay0"},
    {"no drive serves", {"GetDriveTypeA"}, 0, {}, 0, Folder::None, nullptr},
    {"the user's token cannot be opened", {"OpenProcessToken"}, 1, {}, 0, Folder::None, nullptr},
    {"the token's user is unknown", {"GetTokenInformation"}, 1, {}, 0, Folder::None, nullptr},
    // The stored FILE block.
    {"move to the block's data", Bundle("SetFilePointer", -kData), 1, kFolderMade, 0,
     Folder::Removed, "A:\\app\\vexplay0"},
    {"output file cannot be created", Data("CreateFileA"), 1, {}, 0, Folder::Removed,
     "A:\\app\\vexplay0"},
    {"move to give the size", Data("SetFilePointer", kData - 1, FILE_CURRENT), 1, {}, 0,
     Folder::Removed, "A:\\app\\vexplay0"},
    {"write of the size mark", Data("WriteFile", 1), 1, {}, 0, Folder::Removed,
     "A:\\app\\vexplay0"},
    {"no room for the size mark", Data("WriteFile", 1), 1, {}, 0, Folder::Removed,
     "A:\\app\\vexplay0", false, true},
    {"move back to the start", Data("SetFilePointer", 0, FILE_BEGIN), 1, {}, 0, Folder::Removed,
     "A:\\app\\vexplay0"},
    {"no copy buffer", {"LocalAlloc", nullptr, kData}, 1, {}, 0, Folder::Removed,
     "A:\\app\\vexplay0"},
    {"read of the stored data", Bundle("ReadFile", kData), 1, {}, 0, Folder::Removed,
     "A:\\app\\vexplay0"},
    {"write of the stored data", Data("WriteFile", kData), 1, {}, 0, Folder::Removed,
     "A:\\app\\vexplay0"},
    {"short write of the stored data", Data("WriteFile", kData), 1, {}, 0, Folder::Removed,
     "A:\\app\\vexplay0", false, true},
    {"final move back", Bundle("SetFilePointer", -kData), 1, Data("CloseHandle"), 0,
     Folder::Removed, "A:\\app\\vexplay0"},
    // The imploded PLAY block.
    {"read of the stream", Bundle("ReadFile"), 1, kPlayerMade, 0, Folder::Removed,
     "A:\\app\\vexplay0"},
    {"write of expanded data", {"WriteFile", kPlayerMade.pathEnd}, 1,
     CallPattern{"SetFilePointer", kPlayerMade.pathEnd, 0, FILE_BEGIN}, 0, Folder::Removed,
     "A:\\app\\vexplay0"},
    {"short write of expanded data", {"WriteFile", kPlayerMade.pathEnd}, 1,
     CallPattern{"SetFilePointer", kPlayerMade.pathEnd, 0, FILE_BEGIN}, 0, Folder::Removed,
     "A:\\app\\vexplay0", false, true},
    // The stored DOC block.
    {"move to the document", Bundle("SetFilePointer", -kDocument), 1, kFolderMade, 0,
     Folder::Removed, "A:\\app\\vexplay0"},
    // The extraction folder.
    {"drive type unknown", {"GetDriveTypeA", "A:\\"}, 1, {}, 1, Folder::Removed,
     "T:\\temp\\vexplay0"},
    {"free space unknown", {"GetDiskFreeSpaceA", "A:\\"}, 1, {}, 1, Folder::Removed,
     "T:\\temp\\vexplay0"},
    {"probe cannot be made", {"CreateFileA", "\\vexplay0"}, 1, {}, 1, Folder::Removed,
     "A:\\app\\vexplay1"},
    {"probe cannot be deleted", {"DeleteFileA", "\\vexplay0"}, 1, {}, 1, Folder::Removed,
     "A:\\app\\vexplay1", true},
    {"folder cannot be made", {"CreateDirectoryA", "\\vexplay0"}, 1, {}, 1, Folder::Removed,
     "A:\\app\\vexplay1"},
    {"folder cannot be hidden", {"SetFileAttributesA", "\\vexplay0"}, 1, {}, 1,
     Folder::Removed, "A:\\app\\vexplay0"},
    // The player.
    {"no memory for the command line", {"LocalAlloc"}, 1, Bundle("CloseHandle"), 0,
     Folder::Removed, "A:\\app\\vexplay0"},
    {"player cannot be started", {"CreateProcessA"}, 1, {}, 0, Folder::Removed,
     "A:\\app\\vexplay0"},
    {"priority unchanged", {"SetPriorityClass"}, 1, {}, 1, Folder::Removed,
     "A:\\app\\vexplay0"},
    {"thread priority unchanged", {"SetThreadPriority"}, 1, {}, 1, Folder::Removed,
     "A:\\app\\vexplay0"},
    // The clean-up.
    {"folder cannot be listed", {"FindFirstFileA"}, 1, {}, 1, Folder::Stays,
     "A:\\app\\vexplay0"},
    {"an entry cannot be deleted", Data("DeleteFileA"), 1, {}, 1, Folder::Stays,
     "A:\\app\\vexplay0"},
    {"folder cannot be removed", {"RemoveDirectoryA"}, 1, {}, 1, Folder::Stays,
     "A:\\app\\vexplay0"},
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
      SCOPED_TRACE(std::string(c.what) + ", arguments '" + keep + "'");
      ClearLeftOvers();
      ApplyWorld();
      std::string function = c.call.function;
      if (c.shortWrite) {
        platform_test::ShortWrite(c.call, c.nth, 0, c.after);
      } else {
        platform_test::FailCall(c.call, c.nth,
                                function == "LocalAlloc" ? ERROR_NOT_ENOUGH_MEMORY
                                                         : ERROR_ACCESS_DENIED,
                                c.after);
      }
      EXPECT_EQ(RunWinMain(keep), c.exitCode);
      bool kept = *keep != 0;
      // The clean-up's calls do not come when the folder is kept.
      if (c.nth != 0 && !(kept && c.folder == Folder::Stays)) {
        EXPECT_EQ(platform_test::UnstruckFaults(), 0) << "the call never came";
      }
      EXPECT_EQ(platform_test::OpenHandleCount(), handlesBefore_);
      EXPECT_EQ(!PlayerReport().empty(), c.exitCode == 1) << "the player ran or did not";
      if (function == "LocalAlloc" && c.call.amount == sizeof(BundleLauncher)) {
        EXPECT_EQ(platform_test::CallCount("CreateFileA"), 0) << "nothing runs without the object";
      }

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
          EXPECT_EQ(hidden, function != "SetFileAttributesA");
        }
      }
    }
  }
}

// Every call of a good run made to fail in turn (FailEveryCallInTurn).
TEST_F(RunSequence, AnyCallFailing) {
  WriteStandardBundle();
  FailEveryCallInTurn();
}

// "/k" (else "-k") counts only as a whole argument; anywhere else it is part
// of the user's text and reaches the player unchanged.
TEST_F(RunSequence, KeepOption) {
  struct Case {
    const char* arguments;
    const char* handedOn;
    DWORD removeFolder;
  } cases[] = {
      {"", "", 1},
      {"/k", "", 0},
      {"-k", "", 0},
      {"a /k b", "a  b", 0},
      {"a -k", "a ", 0},
      {"x\t/k\ty", "x\t\ty", 0},
      {"/K -K", "/K -K", 1},
      {"D:/kits/a.pres", "D:/kits/a.pres", 1},
      {"my-keynote.pres", "my-keynote.pres", 1},
      {"/kiosk", "/kiosk", 1},
      {"\"/k\"", "\"/k\"", 1},
      {"x/k", "x/k", 1},
      {"/k/k", "/k/k", 1},
      {"a /k -k", "a  -k", 0},
      {"-k /k", "-k ", 0},
      {"-k D:/kits/a.pres", " D:/kits/a.pres", 0},
      {"/kiosk /k /k", "/kiosk  /k", 0},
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
