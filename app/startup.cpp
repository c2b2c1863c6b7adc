#include "app/startup.h"

#include "app/argument_text.h"

int CallWinMain() {
  // GetCommandLineA's text is the process's own writable copy: WinMain may
  // edit the argument text in place.
  char* arguments = ArgumentText(GetCommandLineA());
  // Only the instance handle and the argument text are read; 10 is
  // SW_SHOWDEFAULT, what a start-up passes without other instructions.
  return WinMain(GetModuleHandleA(nullptr), nullptr, arguments, 10);
}
