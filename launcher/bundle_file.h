// The bundle file's position, which the scan and the extraction share: every
// move is relative to where the position is, and a trailer is read from
// the bytes just before it.
#pragma once

#include "launcher/bundle_format.h"
#include "platform/win32.h"

// Moves the file position back by `bytes` from where it is; returns the new
// position, or INVALID_SET_FILE_POINTER when the move fails.
DWORD MoveBack(HANDLE file, DWORD bytes);

// Moves to `distance` from `origin` (FILE_BEGIN, FILE_CURRENT or FILE_END)
// and reads `count` bytes there; false unless all of them arrive.
bool ReadAt(HANDLE file, LONG distance, DWORD origin, void* buffer, DWORD count);

// Reads the trailer that ends at the current position and leaves the
// position at its first byte. 0 when the moves or the read fail.
int ReadTrailer(HANDLE file, BlockTrailer* trailer);
