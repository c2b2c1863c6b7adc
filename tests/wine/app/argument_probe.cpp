// argument_probe.exe: built on runner.exe's own start-up and run-time
// pieces, with a WinMain that writes the argument text it received, bytes
// exact, to the file named by RUNNER_PROBE_OUT, and returns the process's
// ANSI code page (so that a test can see which page the text went through).
#include "platform/win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR arguments, int) {
  char path[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("RUNNER_PROBE_OUT", path, sizeof path);
  if (length == 0 || length >= sizeof path) return 0;
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  DWORD size = static_cast<DWORD>(lstrlenA(arguments));
  BOOL ok = WriteFile(file, arguments, size, &written, nullptr);
  CloseHandle(file);
  return ok && written == size ? static_cast<int>(GetACP()) : 0;
}
