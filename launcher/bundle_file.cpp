#include "launcher/bundle_file.h"

DWORD MoveBack(HANDLE file, DWORD bytes) {
  // The negation is taken on the unsigned value: 0x80000000 is a legal
  // distance whose signed negation would overflow.
  return SetFilePointer(file, LONG(0u - bytes), nullptr, FILE_CURRENT);
}

int ReadTrailer(HANDLE file, BlockTrailer* trailer) {
  DWORD read = 0;
  if (MoveBack(file, kTrailerSize) == INVALID_SET_FILE_POINTER) return 0;
  if (!ReadFile(file, trailer, kTrailerSize, &read, nullptr)) return 0;
  if (read != kTrailerSize) return 0;
  return MoveBack(file, kTrailerSize) != INVALID_SET_FILE_POINTER;
}
