// The argument text that WinMain receives: the process command line less
// the program's own path and the white space behind it.
#pragma once

// Returns a pointer into `commandLine` (never null for a non-null line):
// - a line that begins with a double quote loses everything up to and with
//   the next quote, found character by character so that the second byte of
//   a double-byte character is never taken for one; with no closing quote
//   the whole line is the path;
// - otherwise the path runs up to the first byte 0x20 or lower; bytes from
//   0x80 up belong to it (they are not white space);
// - then every byte 0x01..0x20 is skipped.
// The text stays in place, so whoever receives it may edit it.
char* ArgumentText(char* commandLine);
