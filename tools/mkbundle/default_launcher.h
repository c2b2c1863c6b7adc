// The launcher that mkbundle create takes when --launcher is not given: the
// runner.exe installed with mkbundle. Never one in the current folder: a
// bundle must not depend on where it was made from.
#pragma once

#include <string>
#include <vector>

#include "tools/mkbundle/mkbundle.h"

namespace mkbundle {

// A build folder whose bin/ holds mkbundle as built, and the runner.exe that
// such an mkbundle falls back to (the win32 build's). Empty outside a build.
struct BuildTree {
  fs::path bin;
  fs::path launcher;
};

// The places to look, in order, for an mkbundle whose executable is `self`:
// on Windows, the folder of mkbundle.exe; elsewhere ../share/runner/ from
// mkbundle's folder, then, for the mkbundle in `build.bin` only, the build's
// launcher.
std::vector<fs::path> LauncherPlaces(const fs::path& self, const BuildTree& build);

// The first place that holds a file; throws Error naming every place and
// --launcher when none does.
fs::path FindLauncher(const std::vector<fs::path>& places);

// FindLauncher over the places of this very mkbundle; Error also when it
// cannot tell where its own executable is.
fs::path DefaultLauncher();

// What --launcher's help says about the default.
extern const char* const kDefaultLauncherHelp;

}  // namespace mkbundle
