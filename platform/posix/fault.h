// Test control of the POSIX Win32 layer: fault injection, fixed drive
// figures, a chosen code page, and counters. Only tests include this; the
// launcher never does. Everything here is process-wide and not thread-safe.
#pragma once

#include <stdint.h>

#include "platform/win32.h"

namespace platform_test {

// Forget every injected fault, override and counter (the open-handle count
// is kept: it reflects real handles).
void Reset();

// The nth call of the named Win32 function from now on (1 = the next one)
// fails as that function fails on Windows, with GetLastError() = error.
// nth = 0 makes every call fail until Reset(). The name is the Win32 name,
// e.g. "WriteFile", "CreateFileA", "LocalAlloc".
void FailCall(const char* function, int nth, DWORD error);

// The nth WriteFile from now on (0 = every one) succeeds but writes at most
// `bytes` bytes and reports that count.
void ShortWrite(int nth, DWORD bytes);

// How often the named function has been called since the last Reset().
int CallCount(const char* function);

// Handles from CreateFileA, FindFirstFileA and CreateProcessA (process and
// thread) that are open now.
int OpenHandleCount();

// Answers for a drive root as GetDriveTypeA / GetDiskFreeSpaceA receive it
// (compared after both separators are taken as one, e.g. "\\" and "/" match).
void SetDriveType(const char* root, UINT type);
void SetFreeSpace(const char* root, uint64_t freeBytes);  // 512-byte sectors, 8 per cluster
void SetDiskGeometry(const char* root, DWORD sectorsPerCluster, DWORD bytesPerSector,
                     DWORD freeClusters, DWORD totalClusters);

// The ANSI code page that GetACP, CharNextA, CharPrevA and IsDBCSLeadByte
// use: 932, 936, 949, 950 (double-byte), 65001 (UTF-8), 1252 or any other
// single-byte page. 0 returns to the page taken from the locale.
void SetCodePage(UINT codePage);

// Overrides of what the process asks about itself; null returns to the
// real answer.
void SetModuleFileName(const char* path);
void SetWindowsDirectory(const char* path);
void SetTempPath(const char* path);

}  // namespace platform_test
