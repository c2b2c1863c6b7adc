#include "launcher/bundle_launcher.h"

#include "text/text_search.h"

BundleLauncher::BundleLauncher(HINSTANCE instance, LPSTR arguments)
    : instance(instance), arguments(arguments) {
  playerPath[0] = 0;
  documentPath[0] = 0;
  folderPath[0] = 0;
  modulePath[0] = 0;
  documentOffset = 0;
  playerProcess = nullptr;
  // If this fails the path stays empty and opening the bundle fails.
  GetModuleFileNameA(nullptr, modulePath, MAX_PATH);
  modulePath[MAX_PATH - 1] = 0;  // older systems leave a cut path unterminated
}

int BundleLauncher::ParseKeepOption() {
  char* option = FindText(arguments, "/k", FT_STRING);
  if (!option) option = FindText(arguments, "-k", FT_STRING);
  if (!option) {
    removeFolder = 1;
    return 1;
  }
  removeFolder = 0;
  // Close up the two bytes; the copy runs forwards, so the overlap is safe.
  const char* rest = option + 2;
  while ((*option++ = *rest++) != 0) {
  }
  return 1;
}
