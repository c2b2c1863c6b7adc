#include "app/argument_text.h"

#include "platform/win32.h"

char* ArgumentText(char* commandLine) {
  char* p = commandLine;
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '"') p = CharNextA(p);
    if (*p == '"') ++p;
  } else {
    // Unsigned, so that a byte from 0x80 up never ends the path.
    while (static_cast<unsigned char>(*p) > 0x20) ++p;
  }
  while (*p != '\0' && static_cast<unsigned char>(*p) <= 0x20) ++p;
  return p;
}
