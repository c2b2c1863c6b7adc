// Scaffolding until the launcher lands: the entry exists so that both
// targets link, and does nothing.
#include "platform/win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
