// Shared inside the POSIX layer only: the fault-injection hook that every
// emulated call consults, and the reset hooks of the layer's parts.
#pragma once

#include "platform/win32.h"

namespace posix_layer {

// True when the current call of `function` is to fail by an injected fault;
// then GetLastError() already holds the injected error. Counts the call.
bool InjectFault(const char* function);

// Sets the thread's last error (as SetLastError) from an errno value.
void SetLastErrorFromErrno(int err);

// Called by platform_test::Reset for the string and code-page part.
void ResetTextState();

}  // namespace posix_layer
