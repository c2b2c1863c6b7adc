// Files and folders over POSIX, following Windows for the calls the project
// makes: share modes are honoured between the handles of this process, the
// hidden attribute is recorded per file for the life of the process, and the
// read-only attribute is the file's write permission.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/posix/internal.h"

using posix_layer::ErrorFromErrno;
using posix_layer::HandleKind;
using posix_layer::HandleObject;
using posix_layer::InjectFault;
using posix_layer::PosixPath;

namespace {

// A handle counts as reading when its access has any of these bits; ReadFile, CreateFileA's open
// flags and the sharing checks all test against this mask.
constexpr DWORD kReadAccess = GENERIC_READ | 0x10000000u /* GENERIC_ALL */ | 0x1u;
// A handle counts as writing when its access has any of these bits; with both masks hit,
// CreateFileA opens with O_RDWR.
constexpr DWORD kWriteAccess = GENERIC_WRITE | 0x10000000u /* GENERIC_ALL */ | 0x2u | 0x4u;

using FileId = std::pair<dev_t, ino_t>;

struct FileHandle;

// Holds every live FileHandle for the sharing checks. It is never destroyed, so a FileHandle
// destroyed late in process exit still finds it.
std::unordered_set<FileHandle*>& openFiles() {
  static auto* files = new std::unordered_set<FileHandle*>;
  return *files;
}

// Attribute bits that POSIX has no place for (hidden, system), per file.
std::map<FileId, DWORD>& recordedAttributes() {
  // Keyed by device and inode, so every hard link to a file shares one record. An entry lives
  // until the file is deleted, the folder is removed, or the bits are set to zero.
  static auto* attrs = new std::map<FileId, DWORD>;
  return *attrs;
}

// Only these bits are stored; read-only comes from the write permission, and directory and archive
// come from the file type.
constexpr DWORD kRecordedBits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Registers itself in openFiles for its whole life and closes its descriptor when destroyed. The
// id comes from fstat of the opened file, so the sharing checks follow the file rather than the
// name it was opened by.
struct FileHandle : HandleObject {
  FileHandle(LPCSTR path, int f, const struct stat& st, DWORD a, DWORD s)
      : HandleObject(HandleKind::File, path), fd(f), id(st.st_dev, st.st_ino), access(a), share(s) {
    openFiles().insert(this);
  }
  ~FileHandle() override {
    openFiles().erase(this);
    close(fd);
  }
  int fd;
  FileId id;
  DWORD access;
  DWORD share;
};

// Every matching entry is read and sorted by FindFirstFileA, so later changes to the folder are
// not seen; next is the index that FindNextFileA hands out.
struct FindHandle : HandleObject {
  explicit FindHandle(LPCSTR pattern) : HandleObject(HandleKind::Find, pattern) {}
  std::vector<WIN32_FIND_DATAA> entries;
  size_t next = 0;
};

// Returns false so that BOOL functions can `return fail(e)`, and others can use a comma expression
// with their own failure value.
bool fail(DWORD error) {
  SetLastError(error);
  return false;
}

FileHandle* fileHandle(HANDLE h) {
  return static_cast<FileHandle*>(posix_layer::LookupHandle(h, HandleKind::File));
}

// The common start of ReadFile and WriteFile: the count is cleared, then
// the fault hook, the handle and its access are checked. Null on failure.
// `shortWrite` as for InjectFault.
FileHandle* transferStart(const char* function, HANDLE h, DWORD access, DWORD bytes,
                          LPDWORD count, long long* shortWrite = nullptr) {
  // The count is cleared before any check, so the caller sees 0 on every failure, injected faults
  // included.
  if (count) *count = 0;
  if (InjectFault(function, {.handle = h, .amount = bytes}, shortWrite)) return nullptr;
  FileHandle* file = fileHandle(h);
  // A null file passes through, and the caller returns FALSE. A handle opened with GENERIC_READ
  // alone gets ERROR_ACCESS_DENIED from WriteFile.
  if (file && !(file->access & access)) {
    fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return file;
}

// Would opening with this access and share mode clash with a handle of
// this process that is open on the same file?
bool sharingConflict(const FileId& id, DWORD access, DWORD share) {
  // Handles without read or write access (attribute queries) neither
  // restrict others nor are restricted.
  bool reads = access & kReadAccess, writes = access & kWriteAccess;
  if (!reads && !writes) return false;
  for (FileHandle* f : openFiles()) {
    if (f->id != id) continue;
    bool heReads = f->access & kReadAccess, heWrites = f->access & kWriteAccess;
    if (!heReads && !heWrites) continue;
    // The check runs both ways. Each open handle's share mode must allow the new access, and the
    // new share mode must allow each open handle's access. An existing reader that shares only
    // reading refuses a new writer.
    if ((reads && !(f->share & FILE_SHARE_READ)) || (writes && !(f->share & FILE_SHARE_WRITE)) ||
        (heReads && !(share & FILE_SHARE_READ)) || (heWrites && !(share & FILE_SHARE_WRITE)))
      return true;
  }
  return false;
}

bool openWithoutDeleteSharing(const FileId& id) {
  // Unlike sharingConflict, every handle counts here, even one with neither read nor write access.
  for (FileHandle* f : openFiles())
    if (f->id == id && !(f->share & FILE_SHARE_DELETE)) return true;
  return false;
}

DWORD attributesOf(const struct stat& st) {
  // Folders report DIRECTORY and files report ARCHIVE. A file without owner write permission is
  // READONLY, and the recorded hidden and system bits are then added.
  DWORD attrs = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR)) attrs |= FILE_ATTRIBUTE_READONLY;
  auto& recorded = recordedAttributes();
  auto it = recorded.find(FileId(st.st_dev, st.st_ino));
  if (it != recorded.end()) attrs |= it->second;
  return attrs;
}

void recordAttributes(const struct stat& st, DWORD attrs) {
  attrs &= kRecordedBits;
  FileId id(st.st_dev, st.st_ino);
  // Zero bits erase the entry, so the map holds only files that are hidden or system.
  if (attrs)
    recordedAttributes()[id] = attrs;
  else
    recordedAttributes().erase(id);
}

// Applies the read-only attribute as the file's write permission.
int applyReadOnly(const std::string& path, const struct stat& st, bool readOnly) {
  if (S_ISDIR(st.st_mode)) return 0;  // as on Windows, folders stay writable
  mode_t mode = st.st_mode & 07777;
  if (readOnly) {
    mode &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
  } else if (!(mode & S_IWUSR)) {
    // umask can only be read by setting it, so it is set to 0 and restored at once. With mode 0444
    // and umask 022, clearing read-only gives 0644.
    mode_t mask = umask(0);
    umask(mask);
    mode |= (S_IWUSR | S_IWGRP | S_IWOTH) & ~mask;
  }
  // chmod runs only when the mode really changes; otherwise the result is 0.
  return mode == (st.st_mode & 07777) ? 0 : chmod(path.c_str(), mode);
}

// True when the path names a folder; else false with the last error set,
// ERROR_DIRECTORY for anything that is not a folder.
bool isFolder(const std::string& path, struct stat* st) {
  if (stat(path.c_str(), st) != 0) return fail(ErrorFromErrno(errno, path));
  if (!S_ISDIR(st->st_mode)) return fail(ERROR_DIRECTORY);
  return true;
}

FILETIME fileTime(const struct timespec& ts) {
  // 100-ns intervals since 1601-01-01.
  uint64_t t = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull +
               static_cast<uint64_t>(ts.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// Windows name matching for the masks used in listings: '*' and '?', where
// a trailing ".*" also matches names without an extension.
bool matchesMask(const std::string& mask, const char* name) {
  // fnmatch runs with no flags, so matching is case-sensitive and '*' also matches dots.
  if (mask == "*" || mask == "*.*") return true;
  if (fnmatch(mask.c_str(), name, 0) == 0) return true;
  // "readme.*" still matches "readme", through a second match against "readme".
  if (mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0 && !strchr(name, '.'))
    return fnmatch(mask.substr(0, mask.size() - 2).c_str(), name, 0) == 0;
  return false;
}

// The result rule of the calls that fill a buffer with a path: the length
// without the terminator on success, the size needed with the terminator
// when the buffer is too small, which is then left untouched.
DWORD deliverText(const std::string& text, char* buffer, DWORD size) {
  // For "/tmp/" (5 characters), size 5 returns 6 and leaves the buffer untouched, while size 6
  // copies 6 bytes and returns 5. A null buffer also returns the size needed.
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

std::string withSeparator(std::string folder) {
  // The separator follows the path's style: "C:\\Temp" gains a backslash, while "/tmp" and an
  // empty text gain '/'.
  if (folder.empty() || (folder.back() != '/' && folder.back() != '\\'))
    folder += (folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos)
                  ? '\\'
                  : '/';
  return folder;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE) {
  if (InjectFault("CreateFileA", {.path = lpFileName})) return INVALID_HANDLE_VALUE;
  std::string path = PosixPath(lpFileName);
  // An empty converted path is refused before any file system call.
  if (path.empty()) return fail(ERROR_PATH_NOT_FOUND), INVALID_HANDLE_VALUE;
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING)
    return fail(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;

  struct stat st;
  // The stat before opening decides the disposition; an errno other than ENOENT, such as a
  // permission error, is reported as it is.
  bool existed = stat(path.c_str(), &st) == 0;
  if (!existed && errno != ENOENT)
    return fail(ErrorFromErrno(errno, path)), INVALID_HANDLE_VALUE;
  if (existed && dwCreationDisposition == CREATE_NEW)
    return fail(ERROR_FILE_EXISTS), INVALID_HANDLE_VALUE;
  // A folder cannot be opened as a file, whatever the disposition.
  if (existed && S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
  bool reads = dwDesiredAccess & kReadAccess, writes = dwDesiredAccess & kWriteAccess;
  bool truncate = existed && (dwCreationDisposition == CREATE_ALWAYS ||
                              dwCreationDisposition == TRUNCATE_EXISTING);
  // A read-only file cannot be written or replaced, whoever asks (root too).
  if (existed && !(st.st_mode & S_IWUSR) && (writes || truncate))
    return fail(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
  if (!existed &&
      (dwCreationDisposition == OPEN_EXISTING || dwCreationDisposition == TRUNCATE_EXISTING))
    return fail(ErrorFromErrno(ENOENT, path)), INVALID_HANDLE_VALUE;
  // Windows refuses to replace a hidden file unless the caller keeps it hidden.
  if (existed && dwCreationDisposition == CREATE_ALWAYS &&
      (attributesOf(st) & FILE_ATTRIBUTE_HIDDEN) && !(dwFlagsAndAttributes & FILE_ATTRIBUTE_HIDDEN))
    return fail(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;

  int flags = (reads && writes) ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  flags |= O_CLOEXEC | O_NOCTTY;
  // O_EXCL makes a file that appeared since the stat fail with EEXIST, which is reported as
  // ERROR_FILE_EXISTS.
  if (!existed) flags |= O_CREAT | O_EXCL;
  // 0777 is reduced by the umask; the read-only attribute is applied later through fchmod, after
  // the descriptor is already open.
  int fd = open(path.c_str(), flags, 0777);
  if (fd < 0) {
    int err = errno;
    if (err == EEXIST) return fail(ERROR_FILE_EXISTS), INVALID_HANDLE_VALUE;  // lost a race
    return fail(ErrorFromErrno(err, path)), INVALID_HANDLE_VALUE;
  }
  // st now describes the opened file, so the id and the recorded attributes refer to it.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return fail(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
  }
  // Sharing is checked before any truncation, so a refused open never empties the file.
  if (sharingConflict(FileId(st.st_dev, st.st_ino), dwDesiredAccess, dwShareMode)) {
    close(fd);
    return fail(ERROR_SHARING_VIOLATION), INVALID_HANDLE_VALUE;
  }
  // ftruncate fails on a descriptor not open for writing, for example CREATE_ALWAYS with read
  // access only, so truncation by path is tried next.
  if (truncate && st.st_size != 0 && ftruncate(fd, 0) != 0 && ::truncate(path.c_str(), 0) != 0) {
    int err = errno;
    close(fd);
    return fail(ErrorFromErrno(err)), INVALID_HANDLE_VALUE;
  }
  // OPEN_ALWAYS and OPEN_EXISTING on an existing file keep its recorded bits. For new files and
  // CREATE_ALWAYS, passing no hidden or system bit clears any record.
  if (!existed || dwCreationDisposition == CREATE_ALWAYS) {
    recordAttributes(st, dwFlagsAndAttributes);
    // 07555 drops every write bit and keeps the rest of the mode.
    if (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY)
      fchmod(fd, st.st_mode & 07555);
  }
  auto* file = new FileHandle(lpFileName, fd, st, dwDesiredAccess, dwShareMode);
  // Callers may read GetLastError after success: ERROR_ALREADY_EXISTS tells them that
  // CREATE_ALWAYS or OPEN_ALWAYS found the file.
  SetLastError(existed && (dwCreationDisposition == CREATE_ALWAYS ||
                           dwCreationDisposition == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return posix_layer::RegisterHandle(file);
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED) {
  FileHandle* file =
      transferStart("ReadFile", hFile, kReadAccess, nNumberOfBytesToRead, lpNumberOfBytesRead);
  if (!file) return FALSE;
  char* out = static_cast<char*>(lpBuffer);
  DWORD done = 0;
  // Reads repeat until the full count or the end of file, and a signal interruption is retried.
  while (done < nNumberOfBytesToRead) {
    ssize_t n = read(file->fd, out + done, nNumberOfBytesToRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      // On a read error, the bytes already read are still reported.
      if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
      return fail(err == EIO ? ERROR_READ_FAULT : ErrorFromErrno(err));
    }
    if (n == 0) break;  // end of file: a short read is success
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED) {
  long long limit = -1;  // bytes a short-write rule lets through
  FileHandle* file = transferStart("WriteFile", hFile, kWriteAccess, nNumberOfBytesToWrite,
                                   lpNumberOfBytesWritten, &limit);
  if (!file) return FALSE;
  DWORD want = nNumberOfBytesToWrite;
  // With 100 bytes asked and a limit of 40, only 40 bytes are written, 40 is reported and the call
  // succeeds.
  if (limit >= 0 && static_cast<unsigned long long>(limit) < want) want = static_cast<DWORD>(limit);
  const char* in = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  while (done < want) {
    ssize_t n = write(file->fd, in + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is treated as a full disk, which keeps the loop from spinning.
    if (n <= 0) {
      int err = n < 0 ? errno : ENOSPC;
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      return fail(err == EIO ? ERROR_WRITE_FAULT : ErrorFromErrno(err));
    }
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
  if (InjectFault("SetFilePointer",
                  {.handle = hFile, .amount = lDistanceToMove, .method = dwMoveMethod}))
    return INVALID_SET_FILE_POINTER;
  FileHandle* file = fileHandle(hFile);
  if (!file) return INVALID_SET_FILE_POINTER;
  int whence = dwMoveMethod == FILE_BEGIN     ? SEEK_SET
               : dwMoveMethod == FILE_CURRENT ? SEEK_CUR
               : dwMoveMethod == FILE_END     ? SEEK_END
                                              : -1;
  if (whence < 0) return fail(ERROR_INVALID_PARAMETER), INVALID_SET_FILE_POINTER;
  // With a high part, the halves form one signed 64-bit distance, so high 0xFFFFFFFF and low
  // 0xFFFFFFF0 give -16. Without it, the low part alone is sign-extended.
  int64_t distance = lpDistanceToMoveHigh
                         ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(
                                                     *lpDistanceToMoveHigh))
                                                 << 32) |
                                                static_cast<uint32_t>(lDistanceToMove))
                         : static_cast<int64_t>(lDistanceToMove);
  // The base is measured without moving: a failed move leaves the position.
  int64_t base = 0;
  if (whence == SEEK_CUR) {
    off_t b = lseek(file->fd, 0, SEEK_CUR);
    if (b < 0) return fail(ErrorFromErrno(errno)), INVALID_SET_FILE_POINTER;
    base = b;
  } else if (whence == SEEK_END) {
    struct stat st;
    if (fstat(file->fd, &st) != 0) return fail(ErrorFromErrno(errno)), INVALID_SET_FILE_POINTER;
    base = st.st_size;
  }
  int64_t target;
  // An overflowing or negative target returns ERROR_NEGATIVE_SEEK before any move, so the position
  // stays where it was.
  if (__builtin_add_overflow(base, distance, &target) || target < 0)
    return fail(ERROR_NEGATIVE_SEEK), INVALID_SET_FILE_POINTER;
  // Without the high part the position must be expressible in 32 bits and
  // must not look like the failure value.
  if (!lpDistanceToMoveHigh && target > 0xFFFFFFFEll)
    return fail(ERROR_INVALID_PARAMETER), INVALID_SET_FILE_POINTER;
  if (lseek(file->fd, static_cast<off_t>(target), SEEK_SET) < 0)
    return fail(ErrorFromErrno(errno)), INVALID_SET_FILE_POINTER;
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(target >> 32);
  DWORD low = static_cast<DWORD>(target);
  // Only reachable with a high part: target 0x1FFFFFFFF returns high 1 and low 0xFFFFFFFF with the
  // error cleared, so the caller can tell it from failure.
  if (low == INVALID_SET_FILE_POINTER) SetLastError(ERROR_SUCCESS);
  return low;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  if (InjectFault("GetFileSize", {.handle = hFile})) return INVALID_FILE_SIZE;
  FileHandle* file = fileHandle(hFile);
  if (!file) return INVALID_FILE_SIZE;
  struct stat st;
  if (fstat(file->fd, &st) != 0) return fail(ErrorFromErrno(errno)), INVALID_FILE_SIZE;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  // A size of 0x1FFFFFFFF likewise returns 0xFFFFFFFF with ERROR_SUCCESS. Without lpFileSizeHigh,
  // the upper 32 bits are lost.
  if (static_cast<DWORD>(size) == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
  if (InjectFault("DeleteFileA", {.path = lpFileName})) return FALSE;
  std::string path = PosixPath(lpFileName);
  struct stat st;
  // lstat checks a symbolic link itself rather than its target, matching what unlink removes.
  if (lstat(path.c_str(), &st) != 0) return fail(ErrorFromErrno(errno, path));
  if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
  if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return fail(ERROR_ACCESS_DENIED);
  FileId id(st.st_dev, st.st_ino);
  // The id belongs to the path's own inode, so open handles on a link's target do not block
  // removing the link.
  if (openWithoutDeleteSharing(id)) return fail(ERROR_SHARING_VIOLATION);
  if (unlink(path.c_str()) != 0) return fail(ErrorFromErrno(errno, path));
  // st_nlink was read before the unlink, so the record stays while another hard link still names
  // the file.
  if (st.st_nlink <= 1) recordedAttributes().erase(id);
  return TRUE;
}

BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
  if (InjectFault("SetFileAttributesA", {.path = lpFileName})) return FALSE;
  std::string path = PosixPath(lpFileName);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return fail(ErrorFromErrno(errno, path));
  // The permission changes first; if chmod fails, the recorded hidden and system bits are left as
  // they were.
  if (applyReadOnly(path, st, dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
    return fail(ErrorFromErrno(errno, path));
  // Only the hidden and system bits are stored, so attributes without them clear any record.
  recordAttributes(st, dwFileAttributes);
  return TRUE;
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
  if (InjectFault("GetFileAttributesA", {.path = lpFileName})) return INVALID_FILE_ATTRIBUTES;
  std::string path = PosixPath(lpFileName);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return fail(ErrorFromErrno(errno, path)), INVALID_FILE_ATTRIBUTES;
  return attributesOf(st);
}

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  if (InjectFault("CreateDirectoryA", {.path = lpPathName})) return FALSE;
  std::string path = PosixPath(lpPathName);
  if (path.empty()) return fail(ERROR_PATH_NOT_FOUND);
  int mode = posix_layer::FolderModeFor(
      lpSecurityAttributes ? lpSecurityAttributes->lpSecurityDescriptor : nullptr);
  // A negative mode means FolderModeFor cannot express the descriptor, and the call fails without
  // creating anything.
  if (mode < 0) return fail(ERROR_INVALID_SECURITY_DESCR);
  if (mkdir(path.c_str(), mode_t(mode)) != 0) {
    int err = errno;
    // ENOENT here means a parent folder is missing.
    return fail(err == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(err));
  }
  return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
  if (InjectFault("RemoveDirectoryA", {.path = lpPathName})) return FALSE;
  std::string path = PosixPath(lpPathName);
  struct stat st;
  // isFolder has already set the error, ERROR_DIRECTORY when the path names a file.
  if (!isFolder(path, &st)) return FALSE;
  if (rmdir(path.c_str()) != 0) {
    int err = errno;
    // rmdir reports a non-empty folder with either errno, and both become ERROR_DIRECTORY's
    // sibling ERROR_DIR_NOT_EMPTY.
    return fail(err == EEXIST || err == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(err));
  }
  // st was taken before rmdir, so the removed folder's record can still be found and dropped.
  recordedAttributes().erase(FileId(st.st_dev, st.st_ino));
  return TRUE;
}

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  if (InjectFault("FindFirstFileA", {.path = lpFileName})) return INVALID_HANDLE_VALUE;
  std::string pattern = PosixPath(lpFileName);
  size_t slash = pattern.rfind('/');
  std::string folder = slash == std::string::npos ? "." : pattern.substr(0, slash ? slash : 1);
  std::string mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  // A pattern ending in a separator has no mask and finds nothing.
  if (mask.empty()) return fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;

  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    int err = errno;
    return fail(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(err)),
           INVALID_HANDLE_VALUE;
  }
  // A drive's root has no "." and ".." on Windows.
  bool root = folder.find_first_not_of('/') == std::string::npos;
  auto* find = new FindHandle(lpFileName);
  while (struct dirent* e = readdir(dir)) {
    bool dots = strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0;
    // Names of MAX_PATH bytes or more are skipped because cFileName cannot hold them with their
    // terminator.
    if ((dots && root) || strlen(e->d_name) >= MAX_PATH || !matchesMask(mask, e->d_name)) continue;
    WIN32_FIND_DATAA data{};
    std::string full = folder + "/" + e->d_name;
    struct stat st;
    // stat follows links, and lstat covers a link whose target is gone. If both fail, the entry is
    // listed as FILE_ATTRIBUTE_NORMAL with zero times and size.
    if (stat(full.c_str(), &st) == 0 || lstat(full.c_str(), &st) == 0) {
      data.dwFileAttributes = attributesOf(st);
      data.ftCreationTime = fileTime(st.st_ctim);
      data.ftLastAccessTime = fileTime(st.st_atim);
      data.ftLastWriteTime = fileTime(st.st_mtim);
      // Folders keep a size of zero.
      if (!S_ISDIR(st.st_mode)) {
        data.nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
        data.nFileSizeLow = static_cast<DWORD>(st.st_size);
      }
    } else {
      data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    // The name fits, because longer names were skipped above.
    strcpy(data.cFileName, e->d_name);
    find->entries.push_back(data);
  }
  closedir(dir);
  // "." and ".." first, as Windows lists them; the rest in name order.
  auto rank = [](const WIN32_FIND_DATAA& d) {
    return strcmp(d.cFileName, ".") == 0 ? 0 : strcmp(d.cFileName, "..") == 0 ? 1 : 2;
  };
  std::sort(find->entries.begin(), find->entries.end(),
            [&](const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b) {
              int ra = rank(a), rb = rank(b);
              // After "." and "..", names are ordered by strcmp, byte by byte, so "B" sorts before
              // "a".
              return ra != rb ? ra < rb : strcmp(a.cFileName, b.cFileName) < 0;
            });
  // When no name matches, such as in an empty root folder, the handle is discarded and
  // ERROR_FILE_NOT_FOUND is returned.
  if (find->entries.empty()) {
    delete find;
    return fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
  }
  *lpFindFileData = find->entries[0];
  // The first entry goes out now, so FindNextFileA starts from the second.
  find->next = 1;
  return posix_layer::RegisterHandle(find);
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  if (InjectFault("FindNextFileA", {.handle = hFindFile})) return FALSE;
  auto* find = static_cast<FindHandle*>(posix_layer::LookupHandle(hFindFile, HandleKind::Find));
  if (!find) return FALSE;
  // After the last entry, this and every later call fail with ERROR_NO_MORE_FILES.
  if (find->next >= find->entries.size()) return fail(ERROR_NO_MORE_FILES);
  *lpFindFileData = find->entries[find->next++];
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
  if (InjectFault("FindClose", {.handle = hFindFile})) return FALSE;
  HandleObject* find = posix_layer::LookupHandle(hFindFile, HandleKind::Find);
  // An unknown handle, or one that is not a listing, returns FALSE.
  if (!find) return FALSE;
  posix_layer::ReleaseHandle(find);
  return TRUE;
}

DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  if (InjectFault("GetTempPathA")) return 0;
  const char* path = posix_layer::TempPathOverride();
  // The override wins, then TMPDIR; an empty TMPDIR counts as unset. withSeparator adds the
  // trailing separator that Windows returns.
  if (!path) path = getenv("TMPDIR");
  if (!path || !*path) path = "/tmp";
  return deliverText(withSeparator(path), lpBuffer, nBufferLength);
}

// The Windows folder of this layer is /usr/share: like C:\WINDOWS, a folder
// of the system that exists everywhere and that users normally cannot write.
UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  if (InjectFault("GetWindowsDirectoryA")) return 0;
  const char* path = posix_layer::WindowsDirectoryOverride();
  // An override is returned exactly as given, with no separator added.
  return deliverText(path ? path : "/usr/share", lpBuffer, uSize);
}

DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  if (InjectFault("GetCurrentDirectoryA")) return 0;
  // With a null buffer and size 0, getcwd allocates a buffer of the size it needs, which is freed
  // once the text is copied.
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return fail(ErrorFromErrno(errno)), 0;
  std::string text = cwd;
  free(cwd);
  return deliverText(text, lpBuffer, nBufferLength);
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName) {
  if (InjectFault("SetCurrentDirectoryA", {.path = lpPathName})) return FALSE;
  std::string path = PosixPath(lpPathName);
  struct stat st;
  // A path naming a file fails here with ERROR_DIRECTORY before chdir is tried.
  if (!isFolder(path, &st)) return FALSE;
  if (chdir(path.c_str()) != 0) return fail(ErrorFromErrno(errno, path));
  return TRUE;
}

}  // extern "C"
