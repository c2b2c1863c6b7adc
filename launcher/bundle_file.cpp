#include "launcher/bundle_file.h"

DWORD MoveBack(HANDLE file, DWORD bytes) {
  // The negation is taken on the unsigned value: 0x80000000 is a legal
  // distance whose signed negation would overflow.
  return SetFilePointer(file, LONG(0u - bytes), nullptr, FILE_CURRENT);
}

bool ReadAt(HANDLE file, LONG distance, DWORD origin, void* buffer, DWORD count) {
  DWORD read = 0;
  return SetFilePointer(file, distance, nullptr, origin) != INVALID_SET_FILE_POINTER &&
         ReadFile(file, buffer, count, &read, nullptr) && read == count;
}

int ReadTrailer(HANDLE file, BlockTrailer* trailer) {
  return ReadAt(file, -LONG(kTrailerSize), FILE_CURRENT, trailer, kTrailerSize) &&
         MoveBack(file, kTrailerSize) != INVALID_SET_FILE_POINTER;
}
