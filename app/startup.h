// The start-up shared by runner.exe (no C run-time library) and the native
// runner: hand WinMain the module handle and the argument text.
#pragma once

#include "platform/win32.h"

#ifndef _WIN32
// <windows.h> declares it on Windows.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show);
#endif

// Calls WinMain with this process's module handle and argument text and
// returns its result, which becomes the process's exit code.
int CallWinMain();
