// The player's command line, its start, the wait and the clean-up.
#pragma once

#include "platform/win32.h"

// Bytes to allocate for the command line: the three texts and room for the
// quotes, spaces, "/bnd:" and the offset.
DWORD PlayerCommandLineSize(const char* playerPath, const char* documentPath,
                            const char* arguments);

// Writes the player's command line into `out` (at least the size above):
//   "player" arguments /bnd:offset "document"   when offset is nonzero
//   "player" arguments document                  otherwise
// Built whole, whatever its length.
void FormatPlayerCommandLine(char* out, const char* playerPath, const char* arguments,
                             DWORD documentOffset, const char* documentPath);
