// driver.exe: starts one Windows program with an exact command line and an
// exact addition to the environment, waits for it, and reports its whole
// 32-bit exit code: printed in decimal on stdout (one line) and returned as
// its own exit code. Bytes that a Unix shell, Wine's argument conversion or
// the code page could alter are given in hexadecimal or in a file.
//
//   driver.exe [--app PATH] [--cwd DIR] [--env NAME=VALUE]... [--env-hex HEX]...
//              (--cmd TEXT | --cmd-hex HEX | --cmd-file PATH)
//
// --app       the program file (CreateProcessA's first argument); without it
//             the program is found from the command line as Windows does
// --cwd       the child's current folder
// --env       sets NAME to VALUE for the child; --env-hex takes "NAME=VALUE"
//             in hexadecimal
// --cmd       the command line, as given (ASCII); --cmd-hex: in hexadecimal;
//             --cmd-file: the file's bytes, exactly (no newline is removed)
//
// Failures of the driver itself print "driver: ..." on stderr, nothing on
// stdout, and exit with 0xD0D0D0D0.
#include <stdio.h>
#include <string.h>

#include <string>

#include "platform/win32.h"

namespace {

const DWORD kDriverFailed = 0xD0D0D0D0u;

[[noreturn]] void Fail(const char* what, const char* detail = "") {
  fprintf(stderr, "driver: %s%s (error %lu)\n", what, detail,
          static_cast<unsigned long>(GetLastError()));
  ExitProcess(kDriverFailed);
}

std::string FromHex(const char* hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  size_t n = strlen(hex);
  if (n % 2) Fail("odd number of hex digits: ", hex);
  for (size_t i = 0; i < n; i += 2) {
    int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) Fail("not hexadecimal: ", hex);
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

std::string ReadFileBytes(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("cannot open ", path);
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

void SetVariable(const std::string& assignment) {
  size_t equals = assignment.find('=', 1);  // "=C:" style names start with '='
  if (equals == std::string::npos) Fail("--env needs NAME=VALUE: ", assignment.c_str());
  std::string name = assignment.substr(0, equals);
  std::string value = assignment.substr(equals + 1);
  if (!SetEnvironmentVariableA(name.c_str(), value.c_str())) Fail("cannot set ", name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const char* app = nullptr;
  const char* cwd = nullptr;
  std::string commandLine;
  bool haveCommandLine = false;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) Fail("missing value after ", argv[i]);
    const char* value = argv[++i];
    if (option == "--app") {
      app = value;
    } else if (option == "--cwd") {
      cwd = value;
    } else if (option == "--env") {
      SetVariable(value);
    } else if (option == "--env-hex") {
      SetVariable(FromHex(value));
    } else if (option == "--cmd") {
      commandLine = value, haveCommandLine = true;
    } else if (option == "--cmd-hex") {
      commandLine = FromHex(value), haveCommandLine = true;
    } else if (option == "--cmd-file") {
      commandLine = ReadFileBytes(value), haveCommandLine = true;
    } else {
      Fail("unknown option ", argv[i - 1]);
    }
  }
  if (!haveCommandLine) Fail("no command line (--cmd, --cmd-hex or --cmd-file)");

  // CreateProcessA may write into the command line: give it its own copy.
  std::string writable = commandLine;
  writable.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(app, &writable[0], nullptr, nullptr, FALSE, 0, nullptr, cwd, &startup,
                      &process)) {
    Fail("CreateProcessA failed for ", app ? app : commandLine.c_str());
  }
  CloseHandle(process.hThread);
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0) Fail("wait failed");
  DWORD code = 0;
  if (!GetExitCodeProcess(process.hProcess, &code)) Fail("no exit code");
  CloseHandle(process.hProcess);
  printf("%lu\n", static_cast<unsigned long>(code));
  fflush(stdout);
  return static_cast<int>(code);
}
