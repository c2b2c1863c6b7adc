// Cut a path into drive, folder, name and extension and compose a text from
// the parts that the flags select; make a path end in a separator.
#pragma once

#include "platform/win32.h"

enum : DWORD {
  SP_DRIVE = 0x10,
  SP_COLON = 0x20,
  SP_FOLDER = 0x40,
  SP_FOLDERSEP = 0x80,
  SP_NAME = 0x100,
  SP_DOT = 0x200,
  SP_EXT = 0x400,
  SP_SETCURDIR = 0x1000,
  SP_GETCURDIR = 0x4000,
};

// The composed text in `buffer` (cut to `capacity`; 0 = unbounded), or,
// without a buffer, in a block of its own that the caller releases with
// ReleasePathText. Null on failure.
char* SplitPath(const char* path, DWORD flags, char* buffer, DWORD capacity);

// Releases a result that SplitPath allocated (called without a buffer).
void ReleasePathText(char* text);

// Appends `count` bytes of `source` to `text` and terminates it.
void AppendChars(char* text, const char* source, int count);

// Makes `text` end in a separator; returns its length afterwards, -1 for null.
int AddSeparator(char* text);
