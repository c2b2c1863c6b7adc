// The layer's common state: last error, injected faults, call counters, test
// overrides and the table of open handles.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/posix/fault.h"
#include "platform/posix/internal.h"
#include "platform/posix/layer.h"

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

// One injected fault: which calls it picks and what it does to them.
struct Rule {
  platform_test::CallPattern pattern;
  std::optional<platform_test::CallPattern> after;  // counting starts behind such a call
  bool every;       // strikes on every fitting call
  int remaining;    // else fitting calls until it strikes
  bool shortWrite;  // writes at most `value` bytes; else fails with error `value`
  DWORD value;
};

struct DriveFigures {
  std::optional<UINT> type;
  bool geometry = false;
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
};

// Function-local statics: the layer may be called from other static
// initialisers (gtest's, for one) before this file's globals would exist.
struct State {
  std::vector<Rule> rules;
  std::map<std::string, int, std::less<>> calls;
  std::map<std::string, DriveFigures> drives;
  std::optional<std::string> moduleFileName, windowsDirectory, tempPath;
  std::unordered_set<posix_layer::HandleObject*> handles;
};

// Every accessor of the layer's shared state goes through here, and the first call builds it.
State& state() {
  static State* s = new State;  // never destroyed: handles may close at exit
  return *s;
}

// Looks the name up as a string_view first, so a function already counted adds no key; a new key
// is created only on its first call.
void count(const char* function) {
  auto& calls = state().calls;
  auto it = calls.find(std::string_view(function));
  if (it == calls.end()) it = calls.emplace(function, 0).first;
  ++it->second;
}

// Drive roots as keys: '/' for both separators, letters in lower case.
std::string driveKey(LPCSTR root) {
  // A null root gives an empty key. For example, "C:\" becomes "c:/", so "c:/" and "C:\" set and
  // find the same entry.
  std::string key = root ? root : "";
  for (char& c : key) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// The functions of platform/win32.h: a test control given any other name
// is a slip in the test (a typo would make a fault never strike), so it
// stops the test at once.
constexpr const char* kFunctions[] = {
    "CreateFileA", "ReadFile", "WriteFile", "SetFilePointer", "GetFileSize", "CloseHandle",
    "DeleteFileA", "SetFileAttributesA", "GetFileAttributesA", "CreateDirectoryA",
    "RemoveDirectoryA", "FindFirstFileA", "FindNextFileA", "FindClose", "GetTempPathA",
    "GetWindowsDirectoryA", "GetCurrentDirectoryA", "SetCurrentDirectoryA", "GetDriveTypeA",
    "GetDiskFreeSpaceA", "GetCommandLineA", "GetModuleFileNameA", "GetModuleHandleA",
    "ExitProcess", "GetLastError", "SetLastError", "CreateProcessA", "WaitForSingleObject",
    "GetExitCodeProcess", "GetCurrentProcess", "SetPriorityClass", "GetPriorityClass",
    "GetCurrentThread", "SetThreadPriority", "GetThreadPriority", "lstrlenA", "lstrcpyA",
    "lstrcatA", "lstrcmpA", "lstrcmpiA", "wsprintfA", "CharNextA", "CharPrevA",
    "IsDBCSLeadByte", "GetACP", "LocalAlloc", "LocalFree", "OpenProcessToken",
    "GetTokenInformation"};

// Whether a call fits a pattern; `path` is what the call names or what its
// handle was opened by.
bool fits(const platform_test::CallPattern& pattern, const char* function, const std::string& path,
          const posix_layer::CallSubject& subject) {
  // Function names must match exactly; kAnyAmount and kAnyMethod act as wildcards. pathEnd is
  // converted to '/' and compared as a plain character suffix, not by whole path components:
  // "dir\a.txt" fits "/tmp/dir/a.txt", and "a.txt" also fits "/x/ba.txt".
  if (strcmp(pattern.function, function) != 0) return false;
  if (pattern.amount != pattern.kAnyAmount && pattern.amount != subject.amount) return false;
  if (pattern.method != pattern.kAnyMethod && pattern.method != subject.method) return false;
  if (!pattern.pathEnd) return true;
  std::string end = posix_layer::PosixPath(pattern.pathEnd);
  return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
}

// A null name aborts too. The scan is linear over kFunctions.
void requireKnown(const char* function) {
  for (const char* known : kFunctions)
    if (function && strcmp(function, known) == 0) return;
  fprintf(stderr, "platform_test: \"%s\" is not a function of platform/win32.h\n",
          function ? function : "(null)");
  abort();
}

// A null value clears the override, so the layer's own answer applies again.
void setOverride(std::optional<std::string>& slot, const char* value) {
  if (value)
    slot = value;
  else
    slot.reset();
}

}  // namespace

// Reads only this thread's value. Neither this nor SetLastError counts the call or consults
// faults, so reading the error never changes it.
extern "C" DWORD WINAPI GetLastError(void) { return lastError; }

extern "C" void WINAPI SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }

namespace posix_layer {

// The call is counted before any rule is checked, so counts include calls that then fail;
// *shortWrite starts at -1, meaning "write all".
bool InjectFault(const char* function, const CallSubject& subject, long long* shortWrite) {
  count(function);
  if (shortWrite) *shortWrite = -1;
  auto& rules = state().rules;
  if (rules.empty()) return false;
  std::string path = PosixPath(subject.path);
  // A path named by the call takes precedence. Only when there is none is the path that the handle
  // was opened by used. PeekHandle leaves the last error untouched here.
  if (!subject.path && subject.handle) {
    if (HandleObject* object = PeekHandle(subject.handle)) path = PosixPath(object->path.c_str());
  }
  bool fails = false;
  DWORD error = ERROR_SUCCESS;
  // Rules are kept in the order they were added. The first failing rule that strikes sets the
  // error and the first short-write rule sets the amount. Later fitting rules still count down and
  // are spent. For example, FailCall("ReadFile",1,E1) then FailCall("ReadFile",1,E2): the next
  // ReadFile fails with E1 and both rules are erased.
  for (auto it = rules.begin(); it != rules.end();) {
    if (it->after) {
      // The marker call itself does not count.
      if (fits(*it->after, function, path, subject)) it->after.reset();
      ++it;
      continue;
    }
    // A short-write rule only applies to calls that pass a shortWrite out-parameter; other calls
    // fitting its pattern do not count it down.
    if (!fits(it->pattern, function, path, subject) || (it->shortWrite && !shortWrite)) {
      ++it;
      continue;
    }
    // With nth = 3 on a one-shot rule, remaining goes 3→2→1→0, so the third fitting call strikes.
    bool strikes = it->every || --it->remaining == 0;
    if (strikes && it->shortWrite && *shortWrite < 0) *shortWrite = it->value;
    if (strikes && !it->shortWrite && !fails) {
      fails = true;
      error = it->value;
    }
    // A rule for one call is spent once it has struck.
    it = strikes && !it->every ? rules.erase(it) : it + 1;
  }
  // The last error changes only when a fault strikes; otherwise the caller's own error handling
  // sets it.
  if (fails) lastError = error;
  return fails;
}

void CountCall(const char* function) { count(function); }

// No path is available here, so ENOENT always maps to ERROR_FILE_NOT_FOUND.
void SetLastErrorFromErrno(int err) { lastError = ErrorFromErrno(err); }

// ENOTDIR means a component on the way was not a folder, hence a path error. EIO and any errno not
// listed both give ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EIO: return ERROR_GEN_FAILURE;
    default: return ERROR_GEN_FAILURE;
  }
}

// Trailing slashes are stripped before the parent is found. For example, "/a/b/c/" gives the
// parent "/a/b": ERROR_FILE_NOT_FOUND if that is a folder, else ERROR_PATH_NOT_FOUND. "/x" checks
// "/". A bare "name" has no folder part and gives ERROR_FILE_NOT_FOUND.
DWORD ErrorFromErrno(int err, const std::string& path) {
  if (err != ENOENT) return ErrorFromErrno(err);
  // Windows tells a missing file from a missing folder on the way to it.
  std::string parent = path;
  while (!parent.empty() && parent.back() == '/') parent.pop_back();
  size_t slash = parent.rfind('/');
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  parent.resize(slash == 0 ? 1 : slash);
  struct stat st;
  if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

// Only backslashes change; drive letters, case and dots stay as given, and null gives an empty
// text.
std::string PosixPath(LPCSTR path) {
  std::string p = path ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// The object's address is the handle value itself; registering the same object twice leaves one
// entry.
HANDLE RegisterHandle(HandleObject* object) {
  state().handles.insert(object);
  return static_cast<HANDLE>(object);
}

// A handle counts only while its pointer is in the set, and it is never dereferenced before that
// check. The pseudo handles kCurrentProcess and kCurrentThread are never listed, so they give
// null.
HandleObject* PeekHandle(HANDLE handle) {
  auto& handles = state().handles;
  auto it = handles.find(static_cast<HandleObject*>(handle));
  return it == handles.end() ? nullptr : *it;
}

// A live handle of another kind is refused exactly like an unknown one.
HandleObject* LookupHandle(HANDLE handle, HandleKind kind) {
  HandleObject* object = PeekHandle(handle);
  if (!object || object->kind != kind) {
    lastError = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return object;
}

// It is unlisted before it is deleted, so the address cannot be found again. The caller must not
// touch the object afterwards.
void ReleaseHandle(HandleObject* object) {
  state().handles.erase(object);
  delete object;
}

// An override set in the process wins over the environment variable; an empty variable counts as
// unset.
const char* ModuleFileNameOverride() {
  auto& v = state().moduleFileName;
  if (v) return v->c_str();
  const char* fromTest = getenv(platform_test::kModulePathVariable);
  return fromTest && *fromTest ? fromTest : nullptr;
}

const char* WindowsDirectoryOverride() {
  auto& v = state().windowsDirectory;
  return v ? v->c_str() : nullptr;
}

const char* TempPathOverride() {
  auto& v = state().tempPath;
  return v ? v->c_str() : nullptr;
}

// Fails, leaving *type untouched, when the root has geometry but no type set.
bool DriveTypeOverride(LPCSTR root, UINT* type) {
  auto& drives = state().drives;
  auto it = drives.find(driveKey(root));
  if (it == drives.end() || !it->second.type) return false;
  *type = *it->second.type;
  return true;
}

bool DiskGeometryOverride(LPCSTR root, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                          DWORD* freeClusters, DWORD* totalClusters) {
  auto& drives = state().drives;
  auto it = drives.find(driveKey(root));
  if (it == drives.end() || !it->second.geometry) return false;
  *sectorsPerCluster = it->second.sectorsPerCluster;
  *bytesPerSector = it->second.bytesPerSector;
  *freeClusters = it->second.freeClusters;
  *totalClusters = it->second.totalClusters;
  return true;
}

}  // namespace posix_layer

// A handle of any kind but a listing's is closed here.
extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) {
  // The fault is checked before the handle is looked up, so an injected failure leaves the handle
  // open and still counted.
  if (posix_layer::InjectFault("CloseHandle", {.handle = hObject})) return FALSE;
  posix_layer::HandleObject* object = posix_layer::PeekHandle(hObject);
  // Listing handles are refused here (they close through FindClose). The pseudo handles succeed
  // only because they are never in the table.
  if (!object || object->kind == posix_layer::HandleKind::Find) {
    if (hObject == posix_layer::kCurrentProcess || hObject == posix_layer::kCurrentThread)
      return TRUE;
    lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  // Deletion runs the object's virtual destructor. For a child process handle that drops its share
  // of the Child, and the Child itself goes once both its process and its thread handle are
  // closed.
  posix_layer::ReleaseHandle(object);
  return TRUE;
}

namespace platform_test {

// Open handles and the thread's last error are not cleared, so OpenHandleCount still sees handles
// leaked across a Reset.
void Reset() {
  State& s = state();
  s.rules.clear();
  s.calls.clear();
  s.drives.clear();
  s.moduleFileName.reset();
  s.windowsDirectory.reset();
  s.tempPath.reset();
  posix_layer::ResetTextState();
}

// nth <= 0 makes the rule strike on every fitting call; otherwise nth is how many fitting calls
// remain until it strikes. Names are checked here, so a misspelt function aborts when the fault is
// set up.
static void addRule(const CallPattern& pattern, int nth, const std::optional<CallPattern>& after,
                    bool shortWrite, DWORD value) {
  requireKnown(pattern.function);
  if (after) requireKnown(after->function);
  state().rules.push_back(Rule{pattern, after, nth <= 0, nth, shortWrite, value});
}

void FailCall(const CallPattern& pattern, int nth, DWORD error,
              const std::optional<CallPattern>& after) {
  addRule(pattern, nth, after, false, error);
}

void FailCall(const char* function, int nth, DWORD error) {
  FailCall(CallPattern{function}, nth, error);
}

void ShortWrite(const CallPattern& pattern, int nth, DWORD bytes,
                const std::optional<CallPattern>& after) {
  addRule(pattern, nth, after, true, bytes);
}

void ShortWrite(int nth, DWORD bytes) { ShortWrite(CallPattern{"WriteFile"}, nth, bytes); }

// Counts only one-shot rules still waiting; rules for every call are never spent and are left out.
int UnstruckFaults() {
  int count = 0;
  for (const Rule& rule : state().rules) count += !rule.every;
  return count;
}

std::span<const char* const> Functions() { return kFunctions; }

// An unknown name aborts instead of reporting 0.
int CallCount(const char* function) {
  requireKnown(function);
  auto& calls = state().calls;
  auto it = calls.find(std::string_view(function));
  return it == calls.end() ? 0 : it->second;
}

int OpenHandleCount() { return static_cast<int>(state().handles.size()); }

// Creates the root's entry if needed without touching its geometry.
void SetDriveType(const char* root, UINT type) { state().drives[driveKey(root)].type = type; }

// Uses 8 sectors of 512 bytes, so clusters are 4096 bytes. The free byte count is rounded down and
// capped at 0xFFFFFFFF clusters, and the total equals the free count. For example, 10000 bytes
// gives 2 clusters, reported back as 8192 bytes.
void SetFreeSpace(const char* root, uint64_t freeBytes) {
  uint64_t clusters = freeBytes / 4096;
  DWORD c = clusters > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(clusters);
  SetDiskGeometry(root, 8, 512, c, c);
}

// Leaves any drive type already set for the root in place.
void SetDiskGeometry(const char* root, DWORD sectorsPerCluster, DWORD bytesPerSector,
                     DWORD freeClusters, DWORD totalClusters) {
  DriveFigures& d = state().drives[driveKey(root)];
  d.geometry = true;
  d.sectorsPerCluster = sectorsPerCluster;
  d.bytesPerSector = bytesPerSector;
  d.freeClusters = freeClusters;
  d.totalClusters = totalClusters;
}

// Passing null restores the layer's own answer, read from the environment variable and then
// /proc/self/exe.
void SetModuleFileName(const char* path) { setOverride(state().moduleFileName, path); }
void SetWindowsDirectory(const char* path) { setOverride(state().windowsDirectory, path); }
void SetTempPath(const char* path) { setOverride(state().tempPath, path); }

}  // namespace platform_test
