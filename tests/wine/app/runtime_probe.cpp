// runtime_probe.exe: the run-time pieces of runner.exe (app/runtime_win32.cpp)
// under real Windows calls, in a program built exactly like runner.exe. Its
// WinMain returns 0 when every check holds, else the number of the first
// check that failed.
#include <stddef.h>
#include <string.h>

#include <new>

#include "platform/win32.h"

namespace {

// Called through volatile pointers, so that the compiler cannot replace the
// calls by code of its own.
void* (*volatile setBytes)(void*, int, size_t) = memset;
void* (*volatile copyBytes)(void*, const void*, size_t) = memcpy;
void* (*volatile moveBytes)(void*, const void*, size_t) = memmove;
int (*volatile compareBytes)(const void*, const void*, size_t) = memcmp;
volatile size_t huge = static_cast<size_t>(-1) / 2;  // more than the address space

struct Item {
  Item() : value(7) {}
  int value;
};

bool Same(const unsigned char* bytes, const char* expected, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != static_cast<unsigned char>(expected[i])) return false;
  }
  return true;
}

int Check() {
  unsigned char b[16];
  for (int i = 0; i < 16; ++i) b[i] = static_cast<unsigned char>('a' + i);

  // memset: the value's low byte, exactly n bytes.
  if (setBytes(b + 2, 0x1FF, 3) != b + 2) return 1;
  if (!Same(b, "ab\xff\xff\xff" "fgh", 8)) return 2;

  // memcpy: n bytes, returns the target.
  for (int i = 0; i < 16; ++i) b[i] = static_cast<unsigned char>('a' + i);
  if (copyBytes(b + 8, b, 4) != b + 8 || !Same(b + 8, "abcdm", 5)) return 3;

  // memmove: overlapping both ways.
  for (int i = 0; i < 16; ++i) b[i] = static_cast<unsigned char>('a' + i);
  if (moveBytes(b + 2, b, 6) != b + 2 || !Same(b, "ababcdefi", 9)) return 4;
  for (int i = 0; i < 16; ++i) b[i] = static_cast<unsigned char>('a' + i);
  if (moveBytes(b, b + 2, 6) != b || !Same(b, "cdefghgh", 8)) return 5;

  // memcmp: bytes compare unsigned; nothing to compare is equal.
  if (compareBytes("\x80", "\x7f", 1) <= 0 || compareBytes("\x7f", "\x80", 1) >= 0) return 6;
  if (compareBytes("abc", "abd", 2) != 0 || compareBytes("abc", "abd", 3) >= 0) return 7;
  if (compareBytes("x", "y", 0) != 0) return 8;

  // Allocation: blocks are usable and freed by every form of delete.
  Item* one = new (std::nothrow) Item;
  if (!one || one->value != 7) return 9;
  delete one;
  char* zero = new char[0];
  if (!zero) return 10;
  delete[] zero;
  Item* some = new Item[3];
  if (!some || some[2].value != 7) return 11;
  delete[] some;
  void* raw = ::operator new(24);
  if (!raw) return 12;
  ::operator delete(raw, 24);

  // A failed allocation is null, for the nothrow and the plain forms alike,
  // and no constructor runs on it.
  if (new (std::nothrow) Item[huge] != nullptr) return 13;
  if (new Item[huge] != nullptr) return 14;
  if (new (std::nothrow) char[huge] != nullptr) return 15;
  return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return Check(); }
