// Shared between the parts of the POSIX layer (not for its callers): the
// handle table, path conversion and error mapping.
#pragma once

#include <string>

#include "platform/posix/layer.h"
#include "platform/win32.h"

namespace posix_layer {

// The pseudo handles of GetCurrentProcess and GetCurrentThread, as on
// Windows; closing them does nothing.
inline const HANDLE kCurrentProcess = (HANDLE)(intptr_t)-1;
inline const HANDLE kCurrentThread = (HANDLE)(intptr_t)-2;

// Every HANDLE the layer gives out points to one of these, created on the
// heap and listed in a table, so that a stale or foreign HANDLE is refused
// instead of followed.
enum class HandleKind { File, Find, Process, Thread, Token };

struct HandleObject {
  explicit HandleObject(HandleKind k, LPCSTR p = nullptr) : kind(k), path(p ? p : "") {}
  virtual ~HandleObject() = default;
  HandleKind kind;
  std::string path;  // the Win32 path it was opened by, for faults that pick calls by it
};

// Lists the object and returns it as a HANDLE; it counts as open until
// ReleaseHandle.
HANDLE RegisterHandle(HandleObject* object);
// The object behind a live handle of that kind, else null with
// ERROR_INVALID_HANDLE as the last error.
HandleObject* LookupHandle(HANDLE handle, HandleKind kind);
// The object behind a live handle of any kind, else null; the last error
// is left alone.
HandleObject* PeekHandle(HANDLE handle);
// Unlists and deletes the object.
void ReleaseHandle(HandleObject* object);

// Counts a call of a function that cannot fail.
void CountCall(const char* function);

// A Win32 path as POSIX takes it: both separators become '/'.
std::string PosixPath(LPCSTR path);

// The Win32 error for an errno value. ENOENT is reported as
// ERROR_PATH_NOT_FOUND when the folder that should hold `path` is missing.
DWORD ErrorFromErrno(int err);
DWORD ErrorFromErrno(int err, const std::string& path);

// The mode of a folder created with `descriptor` (a SECURITY_ATTRIBUTES's,
// or null): 0700 when its protected access list allows only the token's
// user and SYSTEM, 0777 (less the umask) otherwise; -1 when it is no valid
// self-relative descriptor.
int FolderModeFor(const void* descriptor);

// Test overrides, null when not set.
const char* ModuleFileNameOverride();
const char* WindowsDirectoryOverride();
const char* TempPathOverride();

// Per-root drive figures set by tests. The root is compared with both
// separators as one and letters in either case.
bool DriveTypeOverride(LPCSTR root, UINT* type);
bool DiskGeometryOverride(LPCSTR root, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                          DWORD* freeClusters, DWORD* totalClusters);

}  // namespace posix_layer
