// Shared inside the POSIX layer only: the fault-injection hook that every
// emulated call consults, and the reset hooks of the layer's parts.
#pragma once

#include "platform/win32.h"

namespace posix_layer {

// What a call works on, for test faults that pick calls by it
// (platform_test::CallPattern).
struct CallSubject {
  LPCSTR path = nullptr;    // the path the call names
  HANDLE handle = nullptr;  // or the handle it works on: the path it was opened by counts
  long long amount = 0;     // bytes to read, write or allocate; a move's distance
  DWORD method = 0;         // a move's method
};

// True when the current call of `function` is to fail by an injected fault;
// then GetLastError() already holds the injected error. Counts the call.
// With `shortWrite`, receives the bytes that a short-write rule lets this
// call write, or -1 for all.
bool InjectFault(const char* function, const CallSubject& subject = {},
                 long long* shortWrite = nullptr);

// Sets the thread's last error (as SetLastError) from an errno value.
void SetLastErrorFromErrno(int err);

// Called by platform_test::Reset for the string and code-page part.
void ResetTextState();

}  // namespace posix_layer
