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

// The composed text in `buffer` (cut to `capacity` - 1 bytes, with a NUL in
// the buffer's last byte; 0 = unbounded), or, without a buffer, in a block
// of its own behind the marker "PART" that the caller releases with
// ReleasePathText. Null on failure. A capacity of 1 to 4 together with any
// flag outside SP_DRIVE, SP_COLON, SP_DOT and SP_EXT counts as 260: such a
// caller supplies 260 bytes. The composed text stops at 259 bytes.
// SP_GETCURDIR delivers the current directory instead (null when it does
// not fit the capacity); SP_SETCURDIR (or 0x2000) sets it from the text in
// `buffer`, which is not written, and returns the buffer or null.
char* SplitPath(const char* path, DWORD flags, char* buffer, DWORD capacity);

// Releases a result that SplitPath allocated (called without a buffer); a
// text without the marker in front of it is left alone. Null is allowed.
void ReleasePathText(char* text);

// Appends `count` bytes of `source` to `text` and terminates it; `text`
// has room for them. Nothing happens to a null text.
void AppendChars(char* text, const char* source, int count);

// Makes `text` end in a separator, adding a backslash unless it ends in a
// backslash or a slash; `text` has room for one more byte. Returns its
// length afterwards, -1 for null.
int AddSeparator(char* text);
