// LocalAlloc and LocalFree over the C heap: fixed blocks only.
#include <stdlib.h>
#include <string.h>

#include "platform/posix/internal.h"

extern "C" {

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  if (posix_layer::InjectFault("LocalAlloc", {.amount = static_cast<long long>(uBytes)}))
    return nullptr;
  // Windows hands out a block even for 0 bytes.
  void* block = (uFlags & LMEM_ZEROINIT) ? calloc(uBytes ? uBytes : 1, 1) : malloc(uBytes ? uBytes : 1);
  if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

// Returns null on success and the block itself on failure, as Windows does.
HLOCAL WINAPI LocalFree(HLOCAL hMem) {
  if (posix_layer::InjectFault("LocalFree")) return hMem;
  free(hMem);
  return nullptr;
}

}  // extern "C"
