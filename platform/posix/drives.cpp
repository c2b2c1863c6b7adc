// Drive type and free space from the file system of the root asked about.
//
// A lone separator ("\\" or "/") is the root of the file system, and any
// other absolute folder path that ends in a separator is taken as a mount
// point; a drive letter ("C:\\") or a network root ("\\\\server\\") names no
// root here unless a test has given figures for it.
#include <errno.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <string>

#include "platform/posix/internal.h"

namespace {

// Magic numbers of statfs' f_type (linux/magic.h and the file systems).
constexpr unsigned long kTmpfs = 0x01021994, kRamfs = 0x858458f6, kNfs = 0x6969,
                        kSmb = 0x517B, kCifs = 0xFF534D42, kSmb2 = 0xFE534D42,
                        kIso9660 = 0x9660, kUdf = 0x15013346;

// The folder that a root names, or an empty text when it names none. A
// null root is the current folder's drive.
std::string rootFolder(LPCSTR root) {
  if (!root) return ".";
  std::string path = posix_layer::PosixPath(root);
  if (path.size() < 1 || path[0] != '/' || path.back() != '/') return "";
  if (path.size() > 1 && path[1] == '/') return "";  // "\\\\server\\share\\"
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return path;
}

}  // namespace

extern "C" {

UINT WINAPI GetDriveTypeA(LPCSTR lpRootPathName) {
  if (posix_layer::InjectFault("GetDriveTypeA", {.path = lpRootPathName})) return DRIVE_UNKNOWN;
  UINT type;
  if (lpRootPathName && posix_layer::DriveTypeOverride(lpRootPathName, &type)) return type;
  std::string folder = rootFolder(lpRootPathName);
  struct statfs fs;
  if (folder.empty() || statfs(folder.c_str(), &fs) != 0) return DRIVE_NO_ROOT_DIR;
  switch (static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul) {
    case kTmpfs:
    case kRamfs: return DRIVE_RAMDISK;
    case kNfs:
    case kSmb:
    case kCifs:
    case kSmb2: return DRIVE_REMOTE;
    case kIso9660:
    case kUdf: return DRIVE_CDROM;
    default: return DRIVE_FIXED;
  }
}

BOOL WINAPI GetDiskFreeSpaceA(LPCSTR lpRootPathName, LPDWORD lpSectorsPerCluster,
                              LPDWORD lpBytesPerSector, LPDWORD lpNumberOfFreeClusters,
                              LPDWORD lpTotalNumberOfClusters) {
  if (posix_layer::InjectFault("GetDiskFreeSpaceA", {.path = lpRootPathName})) return FALSE;
  DWORD spc, bps, freeClusters, totalClusters;
  if (!lpRootPathName ||
      !posix_layer::DiskGeometryOverride(lpRootPathName, &spc, &bps, &freeClusters,
                                         &totalClusters)) {
    std::string folder = rootFolder(lpRootPathName);
    if (folder.empty()) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
    struct statfs fs;
    if (statfs(folder.c_str(), &fs) != 0) {
      posix_layer::SetLastErrorFromErrno(errno);
      return FALSE;
    }
    // A cluster is the fragment size, in 512-byte sectors where it divides.
    uint64_t cluster = fs.f_frsize ? static_cast<uint64_t>(fs.f_frsize)
                                   : static_cast<uint64_t>(fs.f_bsize);
    if (cluster == 0 || cluster > 0x80000000ull) cluster = 4096;
    if (cluster % 512 == 0) {
      bps = 512;
      spc = static_cast<DWORD>(cluster / 512);
    } else {
      bps = static_cast<DWORD>(cluster);
      spc = 1;
    }
    // Cluster counts are 32-bit: a huge disk is clamped, not wrapped.
    auto clamp = [](uint64_t n) { return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(n); };
    freeClusters = clamp(fs.f_bavail);
    totalClusters = clamp(fs.f_blocks);
  }
  if (lpSectorsPerCluster) *lpSectorsPerCluster = spc;
  if (lpBytesPerSector) *lpBytesPerSector = bps;
  if (lpNumberOfFreeClusters) *lpNumberOfFreeClusters = freeClusters;
  if (lpTotalNumberOfClusters) *lpTotalNumberOfClusters = totalClusters;
  return TRUE;
}

}  // extern "C"
