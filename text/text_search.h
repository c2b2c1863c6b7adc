// Search a text for a character, a string or any member of a character set.
#pragma once

#include "platform/win32.h"

enum : DWORD {
  FT_CHAR = 0x10,          // pattern is not a pointer: its low byte is the character
  FT_STRING = 0x20,        // pattern points to a NUL-terminated string
  FT_SET = 0x40,           // each character of the pattern is an alternative
  FT_LAST = 0x100,         // the last occurrence instead of the first
  FT_IGNORECASE = 0x1000,  // compare with lstrcmpiA instead of lstrcmpA
};

// Returns the first byte of the occurrence inside `text`, or null. Under
// FT_CHAR `pattern` carries the character in the low byte of its value; the
// character NUL finds the terminator. Exactly one of FT_CHAR and FT_STRING.
// Occurrences begin on character boundaries only and may overlap.
//
// Candidates are compared in a work buffer of 260 bytes on the stack, so a
// string pattern longer than 259 bytes finds nothing. The last occurrence
// of an empty pattern is the terminator.
char* FindText(const char* text, const char* pattern, DWORD flags);
