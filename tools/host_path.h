// The players that the launcher starts get Windows paths (the launcher
// writes backslashes); natively the files are opened through the C++
// library, which takes only slashes.
#pragma once

#include <string>

inline std::string HostPath(std::string path) {
#ifndef _WIN32
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
#endif
  return path;
}
