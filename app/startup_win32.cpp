// Entry point of runner.exe, which links no C run-time library: nothing to
// initialise (there are no static constructors), so the start-up only
// derives the argument text, runs WinMain and ends the process with its
// result.
#include "app/startup.h"

extern "C" [[noreturn]] void WinMainCRTStartup() {
  ExitProcess(static_cast<UINT>(CallWinMain()));
}
