// libFuzzer target: the launcher's scan over a fuzzed bundle. The input is
// appended to a fixed launcher image at A:\app\runner.exe in a scratch
// folder (drive letters are folders there: the POSIX layer takes "A:\app"
// as the relative path A:/app); the scan and the clean-up run, and nothing
// may be left open, and nothing written outside the extraction folder.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/bundle_launcher.h"
#include "platform/posix/fault.h"
#include "tests/unit/launcher/launcher_world.h"

namespace fs = std::filesystem;

namespace {

fs::path g_root;

// Every path under the scratch folder, the extraction folders excepted.
std::vector<std::string> Contents() {
  std::vector<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(g_root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string name = it->path().filename().string();
    if (name.rfind("vexplay", 0) == 0) {
      it.disable_recursion_pending();
      continue;
    }
    paths.push_back(it->path().string());
  }
  return paths;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/fuzz-scan-XXXXXX";
  if (!mkdtemp(pattern)) abort();
  g_root = pattern;
  fs::current_path(g_root);
  atexit([] {
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
  });
  for (const char* folder : {"A:/app", "T:/temp", "W:/windows"}) fs::create_directories(folder);
  std::ofstream("A:/app/runner.exe", std::ios::binary) << std::string(1024, '\xCC');
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> expected = Contents();
  {
    std::ofstream out("A:/app/runner.exe", std::ios::binary | std::ios::trunc);
    out << std::string(1024, '\xCC');
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  launcher_test::ApplyLauncherWorld();
  int handles = platform_test::OpenHandleCount();

  BundleLauncher launcher(nullptr, const_cast<char*>(""));
  launcher.removeFolder = 1;
  int result = launcher.ScanBundle();
  if (result && !launcher.folderPath[0]) abort();  // a good scan made its folder
  launcher.CleanUp();
  if (platform_test::OpenHandleCount() != handles) abort();

  // Dot-files and folders outlive the clean-up by design; take them away
  // here and see that nothing else was written.
  for (const char* folder : {"A:/app", "T:/temp", "W:/windows", "."}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind("vexplay", 0) == 0) fs::remove_all(entry.path());
    }
  }
  if (Contents() != expected) abort();
  return 0;
}
