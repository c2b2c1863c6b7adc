#include "text/path_split.h"

#include "text/char_cursor.h"

namespace {

// The composed text and its terminator; one per call.
constexpr int kWorkSize = MAX_PATH;
// Bits that let a capacity of 1 to 4 stand: drive, colon, dot, extension.
constexpr DWORD kSmallCapacityFlags = SP_DRIVE | SP_COLON | SP_DOT | SP_EXT;
constexpr DWORD kSetCurrentDirectory = SP_SETCURDIR | 0x2000;
// Marks a block that SplitPath allocated; the text follows it.
constexpr char kMarker[4] = {'P', 'A', 'R', 'T'};
constexpr int kMarkerSize = 4;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Where the parts of a path lie: byte offsets, -1 for "none" (ReadPath
// starts driveEnd and dot there).
struct PathParts {
  int start = 0;
  int end = 0;
  int driveEnd = 0;
  int nameStart = 0;
  int dot = 0;
};

// One walk over the path, character by character, so that a trail byte is
// never taken for a separator, dot, colon, quote or terminator.
PathParts ReadPath(const char* path) {
  PathParts p;
  // Not as the members' defaults: GCC would copy that mix of 0 and -1 from
  // a constant that it keeps in writable data, and runner.exe has none.
  p.driveEnd = p.dot = -1;
  int separators[4];
  int separatorCount = 0;
  int i = 0;
  StepChar(path, &i, STEP_START);
  for (;;) {
    char c = path[i];
    if (c == '"' && i == 0) {
      p.start = 1;
      p.nameStart = 1;
    } else if (c == '"' || c == ',' || c == ';' || c == '\0') {
      p.end = i;
      break;
    } else if (c == '.') {
      p.dot = i;
    } else if (IsSeparator(c)) {
      if (separatorCount < 4) separators[separatorCount++] = i;
      p.nameStart = i + 1;
    } else if (c == ':' && i == p.start + 1) {
      p.driveEnd = i + 1;
      p.nameStart = i + 1;
    }
    StepChar(path, &i, STEP_NEXT);
  }
  // A server-and-share prefix: two separators, a server name of at least one
  // byte, a separator and the share, up to the next separator or the end.
  if (p.driveEnd < 0 && separatorCount >= 3 && separators[0] == p.start &&
      separators[1] == p.start + 1 && separators[2] > p.start + 2) {
    if (separatorCount == 4) {
      p.driveEnd = separators[3];
    } else {
      p.driveEnd = p.end;
      p.nameStart = p.end;
    }
  }
  if (p.dot <= p.nameStart) p.dot = -1;
  return p;
}

// Appends what still fits in the work text; the rest is cut.
void Append(char* work, const char* source, int count) {
  int room = kWorkSize - 1 - lstrlenA(work);
  AppendChars(work, source, count < room ? count : room);
}

void Compose(const char* path, DWORD flags, char* work) {
  const PathParts p = ReadPath(path);
  if ((flags & SP_DRIVE) && p.driveEnd >= 0) {
    int length = p.driveEnd - p.start;
    if (!(flags & SP_COLON) && length == 2) length = 1;
    Append(work, path + p.start, length);
  }
  const int folderStart = p.driveEnd >= 0 ? p.driveEnd : p.start;
  const int folderLength = p.nameStart - folderStart;
  if ((flags & SP_FOLDER) && folderLength > 0) {
    const int separatorAt = lstrlenA(work) + folderLength - 1;
    Append(work, path + folderStart, folderLength);
    if (!(flags & SP_FOLDERSEP) && separatorAt < kWorkSize - 1) work[separatorAt] = '\0';
  }
  if (flags & (SP_NAME | SP_DOT | SP_EXT)) {
    if (flags & SP_NAME) Append(work, path + p.nameStart, (p.dot >= 0 ? p.dot : p.end) - p.nameStart);
    // The text before the extension ends in exactly one dot under SP_DOT,
    // in none without it.
    char* last = StepChar(work, nullptr, STEP_LAST);
    if (*last == '.') {
      if (!(flags & SP_DOT)) *last = '\0';
    } else if (flags & SP_DOT) {
      Append(work, ".", 1);
    }
    if ((flags & SP_EXT) && p.dot >= 0) Append(work, path + p.dot + 1, p.end - p.dot - 1);
  }
}

}  // namespace

char* SplitPath(const char* path, DWORD flags, char* buffer, DWORD capacity) {
  if (capacity >= 1 && capacity <= 4 && (flags & ~kSmallCapacityFlags)) capacity = kWorkSize;
  char work[kWorkSize];
  for (int i = 0; i < kWorkSize; ++i) work[i] = '\0';

  if (flags & SP_GETCURDIR) {
    const DWORD limit = capacity < (DWORD)kWorkSize ? capacity : (DWORD)kWorkSize;
    const DWORD length = GetCurrentDirectoryA(limit, work);
    // Too small a capacity gives the length needed, not the directory.
    if (length == 0 || length >= limit || !work[0]) return nullptr;
  } else if (path && path[0]) {  // never null to lstrlenA (see NullTextCount)
    Compose(path, flags, work);
  }

  if (flags & kSetCurrentDirectory) {
    if (!buffer) return nullptr;
    return SetCurrentDirectoryA(buffer) ? buffer : nullptr;
  }
  const int length = lstrlenA(work);
  if (!buffer) {
    char* block = (char*)LocalAlloc(LMEM_ZEROINIT, length + kMarkerSize + 1);
    if (!block) return nullptr;
    for (int i = 0; i < kMarkerSize; ++i) block[i] = kMarker[i];
    return lstrcpyA(block + kMarkerSize, work);
  }
  if (capacity == 0) return lstrcpyA(buffer, work);
  // Cut to capacity - 1 bytes; bytes between the copied terminator and the
  // buffer's last byte keep what they held.
  const DWORD count = capacity - 1 < (DWORD)length + 1 ? capacity - 1 : (DWORD)length + 1;
  for (DWORD i = 0; i < count; ++i) buffer[i] = work[i];
  buffer[capacity - 1] = '\0';
  return buffer;
}

void ReleasePathText(char* text) {
  if (!text) return;
  char* block = text - kMarkerSize;
  for (int i = 0; i < kMarkerSize; ++i)
    if (block[i] != kMarker[i]) return;  // not a block of ours: leave it alone
  LocalFree(block);
}

void AppendChars(char* text, const char* source, int count) {
  char* end = StepChar(text, nullptr, STEP_END);
  if (!end) return;
  if (!source || count < 0) count = 0;
  for (int i = 0; i < count; ++i) end[i] = source[i];
  end[count] = '\0';
}

int AddSeparator(char* text) {
  if (!text) return -1;
  const int length = lstrlenA(text);
  if (length > 0 && IsSeparator(*StepChar(text, nullptr, STEP_LAST))) return length;
  lstrcatA(text, "\\");
  return length + 1;
}
