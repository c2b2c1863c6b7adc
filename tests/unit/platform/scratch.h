// A scratch folder for one test, made and removed through the Win32 calls
// under test, and small helpers to put files into it.
#pragma once

#include <string>

#include "platform/win32.h"

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder's path (no trailing separator) and a path inside it.
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// Writes `content` to a new or replaced file; true on success.
bool WriteWholeFile(const std::string& path, const std::string& content);
// The file's content, or "<missing>" when it cannot be opened.
std::string ReadWholeFile(const std::string& path);
// Removes a folder and everything below it.
void RemoveTree(const std::string& path);
