/*
 * Builds the player's command line, starts the player with it, and lets the launcher wait for it
 * and then remove the extraction folder. StartPlayer keeps the process handle in playerProcess;
 * WaitForPlayer blocks on it and CleanUp closes it, so CleanUp has to come after the wait. CleanUp
 * deletes only the folder's direct files before removing the folder, and only when removeFolder is
 * set and folderPath is not empty.
 */
#include "launcher/player_launch.h"

#include "launcher/bundle_launcher.h"

DWORD PlayerCommandLineSize(const char* playerPath, const char* documentPath,
                            const char* arguments) {
  // The fixed 64 covers the quotes, the spaces, " /bnd:", at most ten offset digits and the
  // terminator, which come to 23 bytes at most.
  return DWORD(lstrlenA(playerPath) + lstrlenA(documentPath) + lstrlenA(arguments) + 64);
}

void FormatPlayerCommandLine(char* out, const char* playerPath, const char* arguments,
                             DWORD documentOffset, const char* documentPath) {
  // Pieced together rather than formatted: wsprintfA stops at 1024 bytes.
  lstrcpyA(out, "\"");
  lstrcatA(out, playerPath);
  lstrcatA(out, "\" ");
  lstrcatA(out, arguments);
  if (documentOffset == 0) {
    lstrcatA(out, " ");
    lstrcatA(out, documentPath);  // unquoted: players parse the line this way
    return;
  }
  char number[16];
  char* digit = number + sizeof(number) - 1;
  *digit = 0;
  // Digits are written backwards from the end of the buffer; offset 305 leaves digit pointing at
  // "305".
  do {
    *--digit = char('0' + documentOffset % 10);
    documentOffset /= 10;
  } while (documentOffset);
  lstrcatA(out, " /bnd:");
  lstrcatA(out, digit);
  lstrcatA(out, " \"");
  lstrcatA(out, documentPath);
  lstrcatA(out, "\"");
}

int BundleLauncher::StartPlayer() {
  if (!playerPath[0]) return 0;
  char* commandLine = static_cast<char*>(
      LocalAlloc(LMEM_FIXED, PlayerCommandLineSize(playerPath, documentPath, arguments)));
  if (!commandLine) return 0;
  FormatPlayerCommandLine(commandLine, playerPath, arguments, documentOffset, documentPath);

  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process = {};
  BOOL created = CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &process);
  // The buffer is freed whether or not the process started.
  LocalFree(commandLine);
  if (!created) return 0;
  playerProcess = process.hProcess;
  CloseHandle(process.hThread);
  return 1;
}

void BundleLauncher::LowerPriority() {
  SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

void BundleLauncher::WaitForPlayer() {
  if (playerProcess) WaitForSingleObject(playerProcess, INFINITE);
}

void BundleLauncher::CleanUp() {
  if (playerProcess) {
    CloseHandle(playerProcess);
    playerProcess = nullptr;
  }
  if (!removeFolder || !folderPath[0]) return;

  int folderLength = lstrlenA(folderPath);
  char path[MAX_PATH];
  // Entries whose paths would not fit in the buffer stay, and so does the
  // folder then.
  if (folderLength + 4 < MAX_PATH) {
    wsprintfA(path, "%s\\*.*", folderPath);
    WIN32_FIND_DATAA entry;
    HANDLE listing = FindFirstFileA(path, &entry);
    if (listing != INVALID_HANDLE_VALUE) {
      do {
        // Any name starting with a dot is skipped, not only "." and "..", so such a file stays and
        // RemoveDirectoryA then fails on the non-empty folder.
        if (entry.cFileName[0] == '.') continue;
        entry.cFileName[MAX_PATH - 1] = 0;
        if (folderLength + 1 + lstrlenA(entry.cFileName) >= MAX_PATH) continue;
        wsprintfA(path, "%s\\%s", folderPath, entry.cFileName);
        DeleteFileA(path);
      } while (FindNextFileA(listing, &entry));
      FindClose(listing);
    }
  }
  RemoveDirectoryA(folderPath);
}
