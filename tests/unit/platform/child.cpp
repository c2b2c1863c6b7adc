// Started by the process tests. "child REPORT [args...]" writes to REPORT,
// each followed by a NUL: its current folder, the variable PLATFORM_TEST_VAR
// (or "<unset>"), its command line as GetCommandLineA gives it, and its
// arguments from argv[0] on; it exits with 42. "child --sleep MS CODE"
// sleeps, then exits with CODE; "child --exit-process CODE" ends through
// ExitProcess.
#include <stdlib.h>

#include <string>

#include "platform/win32.h"

#ifndef _WIN32
#include <unistd.h>
#endif

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--sleep") {
#ifdef _WIN32
    Sleep(static_cast<DWORD>(atoi(argv[2])));
#else
    usleep(static_cast<useconds_t>(atoi(argv[2])) * 1000);
#endif
    return atoi(argv[3]);
  }
  if (argc >= 3 && std::string(argv[1]) == "--exit-process") {
    ExitProcess(static_cast<UINT>(atoi(argv[2])));
    return 99;  // not reached
  }
  if (argc < 2) return 2;
  std::string report;
  char cwd[MAX_PATH] = "";
  GetCurrentDirectoryA(MAX_PATH, cwd);
  report += cwd;
  report += '\0';
  const char* var = getenv("PLATFORM_TEST_VAR");
  report += var ? var : "<unset>";
  report += '\0';
  report += GetCommandLineA();
  report += '\0';
  for (int i = 0; i < argc; ++i) {
    report += argv[i];
    report += '\0';
  }
  HANDLE h = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  WriteFile(h, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
  CloseHandle(h);
  return 42;
}
