// Expanding side of the PKWARE DCL implode format.
#pragma once

namespace dcl {

// Fills `buffer` with up to *size bytes; returns the count, 0 at the end.
typedef unsigned int (*ReadCallback)(char* buffer, unsigned int* size, void* param);
// Takes *size bytes from `buffer`.
typedef void (*WriteCallback)(char* buffer, unsigned int* size, void* param);

// Size of the caller's work area; explode keeps all its state in it.
constexpr unsigned int kExplodeWorkSize = 36312;

enum : unsigned int {
  EXPLODE_OK = 0,          // the end code was reached
  EXPLODE_BAD_DICT = 1,    // dictionary size code not 4, 5 or 6
  EXPLODE_BAD_MODE = 2,    // literal mode not 0 or 1
  EXPLODE_SHORT = 3,       // the first read delivered 4 bytes or fewer
  EXPLODE_BAD_DATA = 4,    // bad data, or input ended before the end code
};

unsigned int explode(ReadCallback read, WriteCallback write, char* work, void* param);

}  // namespace dcl
