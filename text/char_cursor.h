// A cursor over a NUL-terminated text in the ANSI code page that moves one
// whole character at a time, so that the trail byte of a double-byte
// character is never taken for a character of its own.
#pragma once

#include "platform/win32.h"

enum StepMode {
  STEP_START = 1,     // the text's first byte
  STEP_END = 2,       // the terminating NUL
  STEP_LAST = 3,      // the first byte of the last character
  STEP_NEXT = 4,      // the character after the current one
  STEP_PREVIOUS = 5,  // the character before the current one
};

// Moves the cursor `*offset` (or, without it, a cursor at the text's start)
// by `mode` and returns the new position inside `text`, or null; the new
// offset is written back, 0 with a null result. A null text or a negative
// offset gives null in every mode; an unknown mode gives null and leaves the
// offset as it was. STEP_END and STEP_LAST always walk from the text's start.
// An offset must lie on a character boundary, at most at the terminator.
char* StepChar(const char* text, int* offset, int mode);
