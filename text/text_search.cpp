#include "text/text_search.h"

#include "text/char_cursor.h"

namespace {

// Every candidate of a character or string search is copied into a work
// buffer of this size and terminated so that the platform's comparison can
// judge it.
constexpr int kWorkSize = 260;

// Whether the text at `at` (with `room` bytes before its terminator) begins
// with one of the characters of `set`, compared byte for byte.
bool MatchesMember(const char* at, int room, const char* set) {
  int offset = 0;
  while (set[offset]) {
    int member = offset;
    StepChar(set, &offset, STEP_NEXT);
    int length = offset - member;
    if (length > room) continue;
    int i = 0;
    while (i < length && at[i] == set[member + i]) ++i;
    if (i == length) return true;
  }
  return false;
}

}  // namespace

char* FindText(const char* text, const char* pattern, DWORD flags) {
  char single[2];
  switch (flags & (FT_CHAR | FT_STRING)) {
    case FT_CHAR:
      single[0] = (char)(UINT_PTR)pattern;
      single[1] = '\0';
      if (!single[0]) return text ? const_cast<char*>(text) + lstrlenA(text) : nullptr;
      pattern = single;
      break;
    case FT_STRING:
      break;
    default:
      return nullptr;
  }
  if (!text || !pattern) return nullptr;

  const int textLength = lstrlenA(text);
  const bool inSet = (flags & FT_SET) != 0;
  const int patternLength = inSet ? 1 : lstrlenA(pattern);
  // A candidate must fit the work buffer with its terminator.
  if (patternLength >= kWorkSize) return nullptr;

  // On the stack: runner.exe keeps no writable data (app/runner.ld).
  char work[kWorkSize];
  char* result = nullptr;
  int offset = 0;
  StepChar(text, &offset, STEP_START);
  while (offset + patternLength <= textLength) {
    bool match;
    if (inSet) {
      match = MatchesMember(text + offset, textLength - offset, pattern);
    } else {
      for (int i = 0; i < patternLength; ++i) work[i] = text[offset + i];
      work[patternLength] = '\0';
      match = ((flags & FT_IGNORECASE) ? lstrcmpiA(work, pattern) : lstrcmpA(work, pattern)) == 0;
    }
    if (match) {
      result = const_cast<char*>(text) + offset;
      if (!(flags & FT_LAST)) return result;
    }
    int before = offset;
    StepChar(text, &offset, STEP_NEXT);
    // Only an empty pattern gets here on the terminator, where the cursor
    // stands still: its last occurrence is the terminator.
    if (offset == before) break;
  }
  return result;
}
