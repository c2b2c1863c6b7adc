/*
 * Finds the launcher that create uses when --launcher is not given. OwnExecutable locates the
 * running program and ThisBuild supplies any build folder compiled in. LauncherPlaces turns both
 * into an ordered list of candidate paths, and FindLauncher returns the first that is a regular
 * file. DefaultLauncher runs these in that order, and either end throws Error pointing at
 * --launcher.
 */
#include "tools/mkbundle/default_launcher.h"

#include <system_error>

#include "tools/mkbundle/io.h"

#ifdef _WIN32
#include "platform/win32.h"
#endif

namespace mkbundle {

namespace {

constexpr const char* kLauncherName = "runner.exe";

fs::path OwnExecutable() {
#ifdef _WIN32
  // GetModuleFileNameW returns the copied length, and a length equal to the buffer size means the
  // path was cut, so the buffer doubles (260, then 520, and so on) until it fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    // Zero means the call failed, which ends at the Error below.
    if (length == 0) break;
    if (length < path.size()) return fs::path(path.substr(0, length));
    path.resize(path.size() * 2);  // cut: try again with room to spare
  }
#else
  std::error_code error;
  // Where /proc/self/exe cannot be read, `error` is set and the function throws.
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) return self;
#endif
  throw Error("cannot tell where mkbundle itself is, so it has no default launcher: name one "
              "with --launcher");
}

// Where a build of this tree keeps mkbundle and the win32 build's launcher
// (compiled in for an mkbundle run from its build folder; see
// tools/CMakeLists.txt).
BuildTree ThisBuild() {
#if defined(MKBUNDLE_BUILD_BIN) && defined(MKBUNDLE_BUILD_LAUNCHER)
  return {MKBUNDLE_BUILD_BIN, MKBUNDLE_BUILD_LAUNCHER};
#else
  return {};
#endif
}

}  // namespace

#ifdef _WIN32
const char* const kDefaultLauncherHelp =
    "The launcher (runner.exe); by default the runner.exe in mkbundle.exe's own folder";
#else
const char* const kDefaultLauncherHelp =
    "The launcher (runner.exe); by default the one installed with mkbundle, "
    "../share/runner/runner.exe from mkbundle's folder";
#endif

std::vector<fs::path> LauncherPlaces(const fs::path& self, const BuildTree& build) {
  fs::path folder = self.parent_path();
#ifdef _WIN32
  (void)build;
  return {folder / kLauncherName};
#else
  // lexically_normal folds the ".." without touching the disk, so /usr/bin/mkbundle gives
  // /usr/share/runner/runner.exe.
  std::vector<fs::path> places = {(folder / ".." / "share" / "runner" / kLauncherName).lexically_normal()};
  std::error_code error;
  // equivalent compares the real files, so another spelling of the build's bin still matches; on
  // error it is false and the build launcher is skipped.
  if (!build.bin.empty() && fs::equivalent(folder, build.bin, error)) {
    places.push_back(build.launcher);
  }
  return places;
#endif
}

fs::path FindLauncher(const std::vector<fs::path>& places) {
  std::string looked;
  for (const fs::path& place : places) {
    std::error_code error;
    if (fs::is_regular_file(place, error)) return place;
    // Builds the comma-separated list of every place tried, for the message below.
    looked += (looked.empty() ? "" : ", ") + Quote(place);
  }
  throw Error("no launcher given, and none found: looked for " + looked +
              "; name one with --launcher");
}

fs::path DefaultLauncher() { return FindLauncher(LauncherPlaces(OwnExecutable(), ThisBuild())); }

}  // namespace mkbundle
