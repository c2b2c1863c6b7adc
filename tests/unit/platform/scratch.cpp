/*
 * Creates a uniquely named folder under the temp path for each test and deletes it with everything
 * inside when the ScratchFolder is destroyed. The helpers here create, read and delete everything
 * through the Win32 calls. WriteWholeFile writes a whole content in one call and fails on a short
 * write, while ReadWholeFile reads in chunks until end of file.
 */
#include "tests/unit/platform/scratch.h"

#include <chrono>
#include <string>

ScratchFolder::ScratchFolder() {
  char temp[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, temp);
  // Falls back to ".\" when GetTempPathA fails (0) or needs more than MAX_PATH.
  std::string base = n && n < MAX_PATH ? std::string(temp, n) : std::string(".\\");
  // Unique enough between test processes that run side by side.
  auto seed = static_cast<unsigned long>(
      std::chrono::steady_clock::now().time_since_epoch().count() & 0xFFFFFFF);
  // Up to 1000 consecutive numbers from the clock-based seed are tried; if none can be created,
  // path_ stays empty, which the tests check for.
  for (unsigned long i = 0; i < 1000; ++i) {
    std::string candidate = base + "plat" + std::to_string(seed + i);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
  }
}

ScratchFolder::~ScratchFolder() {
  // Nothing is removed when no folder was made.
  if (!path_.empty()) RemoveTree(path_);
}

bool WriteWholeFile(const std::string& path, const std::string& content) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(h);
  // A short write counts as failure.
  return ok && written == content.size();
}

std::string ReadWholeFile(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string content;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) content.append(buf, got);
  CloseHandle(h);
  return content;
}

void RemoveTree(const std::string& path) {
  WIN32_FIND_DATAA data;
  // Contents go first, depth-first, because RemoveDirectoryA needs an empty folder.
  HANDLE find = FindFirstFileA((path + "\\*.*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = data.cFileName;
      // "." and ".." are skipped, since following them would recurse into the folder itself or its
      // parent.
      if (name == "." || name == "..") continue;
      std::string full = path + "\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        // Attributes are reset to normal first so that read-only files can still be deleted.
        SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(full.c_str());
      }
    } while (FindNextFileA(find, &data));
    FindClose(find);
  }
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryA(path.c_str());
}
