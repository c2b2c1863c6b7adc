#include "text/char_cursor.h"

char* StepChar(const char* text, int* offset, int mode) {
  if (mode < STEP_START || mode > STEP_PREVIOUS) return nullptr;
  // A negative offset lies before the text: there is nothing to step from.
  const char* current = text;
  if (offset && text) {
    if (*offset < 0) text = nullptr;
    else current = text + *offset;
  }
  const char* position = nullptr;
  if (text) {
    switch (mode) {
      case STEP_START:
        position = text;
        break;
      case STEP_END:
      case STEP_LAST:
        // The end is always found from the start, whatever the cursor says.
        position = text;
        while (*position) position = CharNextA(position);
        if (mode == STEP_LAST) position = CharPrevA(text, position);
        break;
      case STEP_NEXT:
        position = CharNextA(current);
        break;
      case STEP_PREVIOUS:
        position = CharPrevA(text, current);
        break;
    }
  }
  if (offset) *offset = position ? (int)(position - text) : 0;
  return const_cast<char*>(position);
}
