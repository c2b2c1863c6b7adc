// Test control of the POSIX Win32 layer: fault injection, fixed drive
// figures, a chosen code page, and counters. Only tests include this; the
// launcher never does. Everything here is process-wide and not thread-safe.
#pragma once

#include <limits.h>
#include <stdint.h>

#include <optional>
#include <span>

#include "platform/win32.h"

namespace platform_test {

// Forget every injected fault, override and counter (the open-handle count
// is kept: it reflects real handles).
void Reset();

// Picks calls by what they do, so that a test names the call it means and
// not its number in the run. A field left as it is matches any call.
struct CallPattern {
  static constexpr long long kAnyAmount = LLONG_MIN;
  static constexpr DWORD kAnyMethod = 0xFFFFFFFFu;

  const char* function;  // the Win32 name, e.g. "SetFilePointer"
  // The path that the call names, or that the file or listing behind its
  // handle was opened by, ends in this (the two separators match alike).
  const char* pathEnd = nullptr;
  // Bytes that ReadFile, WriteFile or LocalAlloc are asked for;
  // SetFilePointer's distance.
  long long amount = kAnyAmount;
  DWORD method = kAnyMethod;  // SetFilePointer's move method
};

// The nth call that fits `pattern` from now on (1 = the next one) fails as
// that function fails on Windows, with GetLastError() = error; nth = 0 makes
// every such call fail until Reset(). With `after`, calls count only once a
// call that fits `after` has been made (a marker: "the first ReadFile after
// the folder is made"). Every rule counts the calls that fit it, whatever
// the other rules do.
void FailCall(const CallPattern& pattern, int nth, DWORD error,
              const std::optional<CallPattern>& after = std::nullopt);
// The same, picking by the function's name alone.
void FailCall(const char* function, int nth, DWORD error);

// The nth WriteFile that fits `pattern` (0 = every one) succeeds but writes
// at most `bytes` bytes and reports that count.
void ShortWrite(const CallPattern& pattern, int nth, DWORD bytes,
                const std::optional<CallPattern>& after = std::nullopt);
// The same for any WriteFile.
void ShortWrite(int nth, DWORD bytes);

// Faults set for one call (nth >= 1) that have not struck yet: a test can
// see that the call it meant did come.
int UnstruckFaults();

// The Win32 functions that the layer emulates (those of platform/win32.h),
// by name.
std::span<const char* const> Functions();

// How often the named function has been called since the last Reset().
int CallCount(const char* function);

// How often lstrlenA, lstrcpyA or lstrcatA got a null text since the last
// Reset(). Windows survives that only by catching the access fault inside
// the call, and a process without that catch (e.g. under an emulator) ends:
// code must never do it.
int NullTextCount();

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

// The one test control that a test can hand to another process: when this
// variable is set and not empty, GetModuleFileNameA reports it as the
// process's own file (SetModuleFileName still comes first). A test runs a
// bundle whose launcher image is another program (runner.exe, as mkbundle
// writes it by default) through the native runner this way: the runner
// walks the named file as its own. The launcher code reads no environment;
// only this layer does.
inline constexpr char kModulePathVariable[] = "RUNNER_TEST_MODULE_PATH";

}  // namespace platform_test
