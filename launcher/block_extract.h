// Extraction of one block: the record and the two callbacks through which
// explode pulls the compressed bytes and hands on the expanded ones.
#pragma once

#include "platform/win32.h"

struct BlockStream {
  HANDLE source;    // the bundle, at the block's data start when expansion begins
  HANDLE target;    // the output file, at its start
  DWORD bytesLeft;  // stored bytes not yet handed to the expander
  DWORD failed;     // set by a callback whose file operation failed
};

// Hands the expander at most *size of the block's remaining bytes; 0 when
// none are left or the read fails.
unsigned int ReadBlockData(char* buffer, unsigned int* size, void* param);
// Writes *size expanded bytes to the output file.
void WriteBlockData(char* buffer, unsigned int* size, void* param);

// True when the trailer's name is NUL-terminated within its field and holds
// no backslash, slash or colon: a bare file name.
bool IsBareFileName(const char* name);
