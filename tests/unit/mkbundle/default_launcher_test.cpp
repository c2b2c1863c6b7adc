// Where mkbundle create finds its launcher when --launcher is not given.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/mkbundle/default_launcher.h"

namespace {

using namespace mkbundle;

// Each case lays out files (a trailing '/' makes a folder) in a scratch
// folder, with "here/" as the current folder, and asks for the launcher of
// the mkbundle at `self`. The build tree is build/bin with the win32 build's
// win32/bin/runner.exe. `found` is empty when none must be found.
struct Case {
  // Label passed to SCOPED_TRACE, so a failure names the case.
  const char* what;
  std::vector<const char*> files;
  const char* self;
  // Path relative to the scratch folder; when empty, FindLauncher must throw an Error naming every
  // place it searched and the --launcher option.
  const char* found;
};

// The expected places differ by platform: on Windows only the folder of mkbundle.exe, elsewhere
// share/runner under the install prefix and then, for a mkbundle inside the build tree's bin, the
// win32 build's runner.exe.
const Case kCases[] = {
#ifdef _WIN32
    {"beside mkbundle.exe", {"dist/mkbundle.exe", "dist/runner.exe"}, "dist/mkbundle.exe",
     "dist/runner.exe"},
    {"the Linux layout is not looked at",
     {"usr/bin/mkbundle.exe", "usr/share/runner/runner.exe"}, "usr/bin/mkbundle.exe", ""},
    {"never the current folder", {"dist/mkbundle.exe", "here/runner.exe"}, "dist/mkbundle.exe", ""},
    {"a folder named runner.exe is none", {"dist/mkbundle.exe", "dist/runner.exe/"},
     "dist/mkbundle.exe", ""},
#else
    {"installed", {"usr/bin/mkbundle", "usr/share/runner/runner.exe"}, "usr/bin/mkbundle",
     "usr/share/runner/runner.exe"},
    {"in a build tree, an installed one comes first",
     {"build/bin/mkbundle", "build/share/runner/runner.exe", "win32/bin/runner.exe"},
     "build/bin/mkbundle", "build/share/runner/runner.exe"},
    {"in a build tree, the win32 build's", {"build/bin/mkbundle", "win32/bin/runner.exe"},
     "build/bin/mkbundle", "win32/bin/runner.exe"},
    {"a copy outside the build tree does not take the build's",
     {"copy/bin/mkbundle", "win32/bin/runner.exe"}, "copy/bin/mkbundle", ""},
    {"never the current folder", {"usr/bin/mkbundle", "here/runner.exe"}, "usr/bin/mkbundle", ""},
    {"never beside mkbundle", {"usr/bin/mkbundle", "usr/bin/runner.exe"}, "usr/bin/mkbundle", ""},
    {"a folder named runner.exe is none", {"usr/bin/mkbundle", "usr/share/runner/runner.exe/"},
     "usr/bin/mkbundle", ""},
#endif
};

TEST(DefaultLauncher, LooksOnlyWhereMkbundleIsInstalledOrBuilt) {
  // Each case deletes and rebuilds this folder, so files from an earlier case or run cannot be
  // found by mistake.
  const fs::path top = fs::temp_directory_path() / "mkbundle-default-launcher-test";
  // The test moves into "here" to show the current folder is never searched; the old folder is
  // restored after each case.
  const fs::path before = fs::current_path();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(top);
    fs::create_directories(top / "here");
    for (std::string file : c.files) {
      fs::path path = top / file;
      fs::create_directories(path.parent_path());
      // Files get two bytes of content; an entry with a trailing '/' ends up as a folder only,
      // through create_directories above.
      if (file.back() != '/') std::ofstream(path) << "MZ";
    }
    fs::current_path(top / "here");
    // The build tree is the same for every case, so the "copy" case shows that a mkbundle outside
    // build/bin does not inherit the win32 launcher.
    BuildTree build{top / "build" / "bin", top / "win32" / "bin" / "runner.exe"};
    std::vector<fs::path> places = LauncherPlaces(top / c.self, build);
    if (*c.found) {
      fs::path found = FindLauncher(places);
      // equivalent compares the files themselves, so differing spellings of the same path still
      // match.
      EXPECT_TRUE(fs::equivalent(found, top / c.found)) << found;
    } else {
      try {
        fs::path found = FindLauncher(places);
        ADD_FAILURE() << "found " << found;
      } catch (const Error& error) {
        std::string message = error.what();
        // The message must list each searched place so a missing launcher can be put in one of
        // them.
        for (const fs::path& place : places) {
          EXPECT_NE(message.find(place.string()), std::string::npos) << message;
        }
        EXPECT_NE(message.find("--launcher"), std::string::npos) << message;
      }
    }
    fs::current_path(before);
  }
  fs::remove_all(top);
}

}  // namespace
