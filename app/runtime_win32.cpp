// What the compiler and the language expect of a run-time library, for
// runner.exe and the programs built on its start-up, which link none: the
// memory primitives that GCC emits calls to, and the allocation operators
// over the process heap. Build with -fno-tree-loop-distribute-patterns, or
// GCC turns these loops back into calls to themselves.
#include <stddef.h>

#include <new>

#include "platform/win32.h"

extern "C" {

void* memset(void* target, int value, size_t count) {
  unsigned char* t = static_cast<unsigned char*>(target);
  while (count--) *t++ = static_cast<unsigned char>(value);
  return target;
}

void* memcpy(void* target, const void* source, size_t count) {
  unsigned char* t = static_cast<unsigned char*>(target);
  const unsigned char* s = static_cast<const unsigned char*>(source);
  while (count--) *t++ = *s++;
  return target;
}

void* memmove(void* target, const void* source, size_t count) {
  unsigned char* t = static_cast<unsigned char*>(target);
  const unsigned char* s = static_cast<const unsigned char*>(source);
  if (t <= s || t >= s + count) {
    while (count--) *t++ = *s++;
  } else {
    t += count;
    s += count;
    while (count--) *--t = *--s;
  }
  return target;
}

int memcmp(const void* left, const void* right, size_t count) {
  const unsigned char* l = static_cast<const unsigned char*>(left);
  const unsigned char* r = static_cast<const unsigned char*>(right);
  for (; count; --count, ++l, ++r) {
    if (*l != *r) return *l < *r ? -1 : 1;
  }
  return 0;
}

}  // extern "C"

// Without exceptions every form of new reports a failure by returning null,
// which the launcher checks; LocalAlloc's blocks are 8-byte aligned, enough
// for every type here.
namespace std {
const nothrow_t nothrow{};
}

namespace {
void* Allocate(size_t size) { return LocalAlloc(LMEM_FIXED, size ? size : 1); }
void Release(void* block) {
  if (block) LocalFree(block);
}
}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, size_t) noexcept { Release(block); }
void operator delete[](void* block, size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
