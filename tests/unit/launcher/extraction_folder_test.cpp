// Where the extraction folder goes, the drive figures it is chosen by, and
// how it is removed.
#include <cstring>
#include <functional>

#include "launcher/extraction_folder.h"
#include "tests/unit/launcher/launcher_fixture.h"

namespace launcher_test {
namespace {

// A folder path of exactly `length` characters under A:\ made of parts
// short enough for any file system.
std::string LongFolder(std::size_t length) {
  // Adds parts of up to 100 characters, each behind a separator, until the length is reached; for
  // 251, "A:" is 2, two parts of 100 bring it to 204, and a last part of 46 brings it to 251.
  std::string path = "A:";
  while (path.size() < length) {
    std::size_t part = std::min<std::size_t>(100, length - path.size() - 1);
    // Only one character is missing, which is too few for a separator and a part, so the last part
    // grows by one; for 104, "A:" plus one part of 100 is 103, and an x makes 104.
    if (part == 0) {  // one character short of a part: lengthen the last one
      path += "x";
      continue;
    }
    path += "\\" + std::string(part, 'f');
  }
  return path;
}

class ExtractionFolder : public LauncherFixture {
 protected:
  // Runs ChooseExtractionFolder; returns folderPath, "" when it failed.
  std::string Choose(DWORD total = 0, DWORD longestName = 0) {
    BundleLauncher launcher(nullptr, const_cast<char*>(""));
    int result = launcher.ChooseExtractionFolder(total, longestName);
    // A nonzero result and a non-empty path must come together, so a failure leaves no half-set
    // path.
    EXPECT_EQ(result != 0, launcher.folderPath[0] != 0);
    // The chosen path without its NUL must stay within 259 characters, the Win32 path limit less
    // one.
    EXPECT_LE(std::strlen(launcher.folderPath), 259u);
    // Choosing makes and probes files and folders, and any handle it opens must be closed again.
    EXPECT_EQ(platform_test::OpenHandleCount(), handlesBefore_);
    return launcher.folderPath;
  }
};

struct FolderCase {
  const char* what;
  std::function<void(LauncherFixture&)> setUp;
  std::string expected;  // "" when no candidate serves
  // The bytes to be extracted; the free-space cases show that a drive serves only with more than
  // total plus 4096 bytes free.
  DWORD total = 0;
  DWORD longestName = 0;  // of the names to be extracted into the folder
};

void MakeFile(const fs::path& path) { WriteFileBytes(path, ToBytes("taken")); }

TEST_F(ExtractionFolder, Candidates) {
  using F = LauncherFixture;
  auto driveType = [](const char* root, UINT type) {
    return [=](F&) { platform_test::SetDriveType(root, type); };
  };
  // One byte per sector and one sector per cluster, so freeBytes free clusters are exactly
  // freeBytes free bytes, on a drive of 0x40000000 clusters.
  auto geometry = [](const char* root, DWORD freeBytes) {
    return [=](F&) { platform_test::SetDiskGeometry(root, 1, 1, freeBytes, 0x40000000); };
  };
  // The roots are copied into a vector because the initializer_list's array ends with this call,
  // while the returned closure runs later.
  auto cdroms = [](std::initializer_list<const char*> roots) {
    std::vector<const char*> list(roots);
    return [=](F&) {
      for (const char* root : list) platform_test::SetDriveType(root, DRIVE_CDROM);
    };
  };
  std::string cwd = fs::current_path().string();
  std::string longModule = LongFolder(251) + "\\r.exe";  // folder part of 252 bytes
  std::string fittingModule = LongFolder(250) + "\\r.exe";
  // "<folder>\vexplay0\<63 bytes>" and its NUL: 260 bytes behind a folder
  // of 186 characters and its separator.
  std::string roomyModule = LongFolder(186) + "\\r.exe";
  std::string crampedModule = LongFolder(187) + "\\r.exe";

  // The expectations give the order: the launcher's own folder with vexplay0 to vexplay9, then the
  // temporary folder, then the Windows folder, then the current folder; fixed, network and
  // RAM-disk drives serve, and every other drive type is passed over.
  const FolderCase cases[] = {
      {"own folder first", [](F&) {}, "A:\\app\\vexplay0"},
      {"vexplay0 taken by a file",
       [&](F&) { MakeFile(Host("A:\\app\\vexplay0")); }, "A:\\app\\vexplay1"},
      {"vexplay0 taken by a folder",
       [&](F&) { fs::create_directory(Host("A:\\app\\vexplay0")); }, "A:\\app\\vexplay1"},
      {"all ten names taken",
       [&](F&) {
         // Odd numbers are taken by files and even ones by folders, so both kinds of obstacle are
         // passed over before the own folder is given up.
         for (int i = 0; i < 10; ++i) {
           std::string name = "A:\\app\\vexplay" + std::to_string(i);
           if (i % 2) {
             MakeFile(Host(name));
           } else {
             fs::create_directory(Host(name));
           }
         }
       },
       "T:\\temp\\vexplay0"},
      {"own folder on a CD-ROM", driveType("A:\\", DRIVE_CDROM), "T:\\temp\\vexplay0"},
      {"own folder on an unknown drive", driveType("A:\\", DRIVE_UNKNOWN), "T:\\temp\\vexplay0"},
      {"own folder without a root", driveType("A:\\", DRIVE_NO_ROOT_DIR), "T:\\temp\\vexplay0"},
      {"own folder on a floppy", driveType("A:\\", DRIVE_REMOVABLE), "T:\\temp\\vexplay0"},
      {"own folder of type 7", driveType("A:\\", 7), "T:\\temp\\vexplay0"},
      {"own folder on a network drive", driveType("A:\\", DRIVE_REMOTE), "A:\\app\\vexplay0"},
      {"own folder on a RAM disk", driveType("A:\\", DRIVE_RAMDISK), "A:\\app\\vexplay0"},
      {"Windows folder without a trailing separator", cdroms({"A:\\", "T:\\"}),
       "W:\\windows\\vexplay0"},
      {"current folder last",
       [](F&) {
         for (const char* root : {"A:\\", "T:\\", "W:\\"}) {
           platform_test::SetDriveType(root, DRIVE_CDROM);
         }
         // The world makes the current folder's drive a CD-ROM; here it is made fixed and roomy,
         // so it is the only candidate left.
         platform_test::SetDriveType("\\", DRIVE_FIXED);
         platform_test::SetFreeSpace("\\", 1ull << 32);
       },
       cwd + "\\vexplay0"},
      {"no candidate serves", cdroms({"A:\\", "T:\\", "W:\\"}), ""},
      {"temporary folder unknown",
       [](F&) {
         platform_test::SetDriveType("A:\\", DRIVE_CDROM);
         platform_test::FailCall("GetTempPathA", 1, ERROR_ACCESS_DENIED);
       },
       "W:\\windows\\vexplay0"},
      {"own folder on a network path without a drive letter",
       [](F&) { platform_test::SetModuleFileName("\\\\server\\share\\dir\\runner.exe"); },
       "T:\\temp\\vexplay0"},
      {"temporary folder too long for file.foo",
       [](F&) {
         platform_test::SetDriveType("A:\\", DRIVE_CDROM);
         // "T:\" with 250 characters and a separator is 254 characters, which leaves the temporary
         // folder no room, so the Windows folder serves.
         platform_test::SetTempPath(("T:\\" + std::string(250, 't') + "\\").c_str());
       },
       "W:\\windows\\vexplay0"},
      {"own folder too long for the folder name",
       [&](F&) { platform_test::SetModuleFileName(longModule.c_str()); }, "T:\\temp\\vexplay0"},
      {"own folder just long enough",
       [&](F&) {
         // The module path is only set in the layer, but its folder must exist on the host for
         // vexplay0 to be made in it.
         fs::create_directories(Host(LongFolder(250)));
         platform_test::SetModuleFileName(fittingModule.c_str());
       },
       LongFolder(250) + "\\vexplay0"},
      {"the longest name fits behind the own folder",
       [&](F&) {
         fs::create_directories(Host(LongFolder(186)));
         platform_test::SetModuleFileName(roomyModule.c_str());
       },
       LongFolder(186) + "\\vexplay0", 0, 63},
      {"the longest name does not fit behind the own folder",
       [&](F&) {
         fs::create_directories(Host(LongFolder(187)));
         platform_test::SetModuleFileName(crampedModule.c_str());
       },
       "T:\\temp\\vexplay0", 0, 63},
      {"a shorter name fits there",
       [&](F&) {
         // With the 187-character folder, a 62-byte name needs 187 + 1 + 8 + 1 + 62 + 1 = 260
         // bytes, the same as 63 bytes behind 186, so it fits.
         fs::create_directories(Host(LongFolder(187)));
         platform_test::SetModuleFileName(crampedModule.c_str());
       },
       LongFolder(187) + "\\vexplay0", 0, 62},
      {"free space exactly the margin", geometry("A:\\", 4096), "T:\\temp\\vexplay0"},
      {"free space one byte over the margin", geometry("A:\\", 4097), "A:\\app\\vexplay0"},
      {"free space exactly total and margin", geometry("A:\\", 104096), "T:\\temp\\vexplay0",
       100000},
      {"free space one byte more", geometry("A:\\", 104097), "A:\\app\\vexplay0", 100000},
      {"a total no drive can hold", [](F&) {}, "", 0x7FFFFFFF - 4096},
      {"the largest total a drive can hold", geometry("A:\\", 0xFFFFFFFF), "A:\\app\\vexplay0",
       0x7FFFFFFF - 4097},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from empty candidate folders and fresh layer answers, since earlier cases
    // leave vexplay entries, files and changed drive settings behind.
    ClearLeftOvers();
    for (const char* folder : {"A:\\app", "T:\\temp", "W:\\windows"}) {
      fs::remove_all(Host(folder));
      fs::create_directories(Host(folder));
    }
    // Reapplied before setUp, so that the case's changes override the world and not the other way
    // round.
    ApplyWorld();
    c.setUp(*this);
    std::string chosen = Choose(c.total, c.longestName);
    EXPECT_EQ(chosen, c.expected);
    if (!chosen.empty()) {
      EXPECT_TRUE(fs::is_directory(Host(chosen)));
      EXPECT_TRUE(GetFileAttributesA(chosen.c_str()) & FILE_ATTRIBUTE_HIDDEN);
      // Only its user may enter it, whatever the folder it was made in allows.
      EXPECT_EQ(fs::status(Host(chosen)).permissions(), fs::perms::owner_all);
      EXPECT_TRUE(fs::is_empty(Host(chosen)));
      // Long-folder cases pick a folder outside the three recreated ones, so the chosen folder is
      // removed here for the next case.
      fs::remove(Host(chosen));
    }
  }
}

TEST(GetDiskSpace, Figures) {
  // Both sizes are capped at the largest whole number of clusters within 0x7FFFFFFF: 65535
  // clusters of 32768 bytes make 2147450880, and with 512-byte clusters the cap is 2147483136. A
  // zero sectors-per-cluster gives one-byte clusters.
  struct Case {
    DWORD sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
    DWORD totalBytes, freeBytes, bytesPerCluster;
  } cases[] = {
      {8, 512, 1000, 2000, 2000 * 4096, 1000 * 4096, 4096},
      {64, 512, 100000, 200000, 2147450880u, 2147450880u, 32768},
      {64, 512, 65534, 65535, 2147450880u, 65534u * 32768, 32768},
      {1, 512, 5000000, 4194303, 2147483136u, 2147483136u, 512},
      {0, 512, 10, 20, 20, 10, 1},
      {1, 1, 0xFFFFFFFF, 0x7FFFFFFE, 0x7FFFFFFE, 0x7FFFFFFF, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sectorsPerCluster << " x " << c.bytesPerSector);
    platform_test::Reset();
    platform_test::SetDiskGeometry("Q:\\", c.sectorsPerCluster, c.bytesPerSector, c.freeClusters,
                                   c.totalClusters);
    DWORD total = 0, free = 0, cluster = 0;
    EXPECT_EQ(GetDiskSpace("Q:\\", &total, &free, &cluster), 1);
    EXPECT_EQ(total, c.totalBytes);
    EXPECT_EQ(free, c.freeBytes);
    EXPECT_EQ(cluster, c.bytesPerCluster);
    EXPECT_EQ(GetDiskSpace("Q:\\", nullptr, nullptr, nullptr), 1);
  }
  platform_test::FailCall("GetDiskFreeSpaceA", 1, ERROR_NOT_READY);
  DWORD untouched[3] = {7, 7, 7};
  EXPECT_EQ(GetDiskSpace("Q:\\", &untouched[0], &untouched[1], &untouched[2]), 0);
  // The three outputs, each 7, add up to 21 only if the failed call wrote none of them.
  EXPECT_EQ(untouched[0] + untouched[1] + untouched[2], 21u);
  // A plain TEST has no fixture TearDown, so the injected fault and the geometry are reset here.
  platform_test::Reset();
}

class CleanUp : public LauncherFixture {};

TEST_F(CleanUp, OneLevelDeep) {
  // The cases show what is deleted: plain files only. Names starting with a dot stay, and so do
  // subfolders. An entry whose full path would pass 259 characters stays (200 + 1 + 60 = 261). At
  // 255 characters the folder is still listed and removed; at 256 nothing is listed and x stays.
  struct Case {
    const char* what;
    std::string folder;
    DWORD removeFolder;
    std::vector<std::string> entries;  // a trailing separator makes a folder
    std::vector<std::string> left;     // entries left; the folder stays if any
  } cases[] = {
      {"plain files", "A:\\app\\vexplay0", 1, {"a", "b.dll"}, {}},
      {"dot-files and subfolders stay", "A:\\app\\vexplay0", 1,
       {".hidden", "plain", "sub\\", "sub\\inner", "..x"}, {"..x", ".hidden", "sub"}},
      {"kept", "A:\\app\\vexplay0", 0, {"a", "b"}, {"a", "b"}},
      {"an entry whose path would not fit", LongFolder(200), 1,
       {"x", std::string(60, 'n')}, {std::string(60, 'n')}},
      {"a pattern that would not fit", LongFolder(256), 1, {"x"}, {"x"}},
      {"an empty folder at the longest pattern", LongFolder(255), 1, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(Host(c.folder));
    for (const std::string& entry : c.entries) {
      // A trailing separator makes a folder, so "sub\inner" becomes a file inside sub, which keeps
      // sub non-empty.
      if (entry.back() == '\\') {
        fs::create_directory(Host(c.folder + "\\" + entry));
      } else {
        MakeFile(Host(c.folder + "\\" + entry));
      }
    }
    BundleLauncher launcher(nullptr, const_cast<char*>(""));
    // folderPath is a fixed array, so the size is checked before lstrcpyA copies into it.
    ASSERT_LT(c.folder.size(), sizeof(launcher.folderPath));
    lstrcpyA(launcher.folderPath, c.folder.c_str());
    launcher.removeFolder = c.removeFolder;
    launcher.CleanUp();
    EXPECT_EQ(fs::exists(Host(c.folder)), !c.left.empty());
    EXPECT_EQ(Listing(c.folder), c.left);
    EXPECT_EQ(platform_test::OpenHandleCount(), handlesBefore_);
    fs::remove_all(Host("A:\\app\\vexplay0"));
    fs::remove_all(Host("A:\\ffffffffff"));
    std::error_code ignored;
    fs::remove_all(Host(LongFolder(101)), ignored);
  }
}

TEST_F(CleanUp, WithoutFolder) {
  BundleLauncher launcher(nullptr, const_cast<char*>(""));
  launcher.removeFolder = 1;
  launcher.CleanUp();
  // With an empty folderPath, CleanUp neither lists nor removes anything, even though removeFolder
  // asks for it.
  EXPECT_EQ(platform_test::CallCount("FindFirstFileA"), 0);
  EXPECT_EQ(platform_test::CallCount("RemoveDirectoryA"), 0);
}

}  // namespace
}  // namespace launcher_test
