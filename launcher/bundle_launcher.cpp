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

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The first occurrence of the two-character `option` that stands as a whole
// argument: at the start of the text or behind a blank, and followed by a
// blank or the end. Elsewhere ("D:/kits", "my-keynote") it is part of
// another argument.
char* FindWholeOption(char* text, const char* option) {
  for (char* at = text; (at = FindText(at, option, FT_STRING)) != nullptr; ++at) {
    if ((at == text || IsBlank(at[-1])) && (at[2] == 0 || IsBlank(at[2]))) return at;
  }
  return nullptr;
}

}  // namespace

int BundleLauncher::ParseKeepOption() {
  char* option = FindWholeOption(arguments, "/k");
  if (!option) option = FindWholeOption(arguments, "-k");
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
