/*
 * Sets the answers of the launcher's scratch world in one place, so that every caller gets the
 * same drive letters, folders and drive types.
 */
#include "tests/unit/launcher/launcher_world.h"

#include <initializer_list>

#include "platform/posix/fault.h"

namespace launcher_test {

void ApplyLauncherWorld() {
  platform_test::Reset();
  platform_test::SetModuleFileName("A:\\app\\runner.exe");
  platform_test::SetTempPath("T:\\temp\\");
  platform_test::SetWindowsDirectory("W:\\windows");
  for (const char* drive : {"A:\\", "T:\\", "W:\\"}) {
    platform_test::SetDriveType(drive, DRIVE_FIXED);
    platform_test::SetFreeSpace(drive, 1ull << 32);
  }
  platform_test::SetDriveType("\\", DRIVE_CDROM);
}

}  // namespace launcher_test
