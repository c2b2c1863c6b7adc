// Entry point of the native runner: the POSIX layer's GetCommandLineA joins
// the process's arguments the way Windows quotes them, so the start-up is
// the same as on Windows.
#include "app/startup.h"

int main() { return CallWinMain(); }
