// The launcher's entry: one BundleLauncher on the heap, driven through the
// run sequence. The exit code is 1 once the player has run, else 0.
#include <new>

#include "app/startup.h"
#include "launcher/bundle_launcher.h"
#include "platform/win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR arguments, int) {
  void* memory = LocalAlloc(LMEM_FIXED, sizeof(BundleLauncher));
  if (!memory) return 0;
  BundleLauncher* launcher = new (memory) BundleLauncher(instance, arguments);

  int result = 0;
  launcher->ParseKeepOption();
  if (launcher->ScanBundle() && launcher->StartPlayer()) {
    launcher->LowerPriority();
    launcher->WaitForPlayer();
    result = 1;
  }
  launcher->CleanUp();
  LocalFree(memory);
  return result;
}
