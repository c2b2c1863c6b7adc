// Compressing side of the PKWARE DCL implode format (used by the bundling
// tool, never by the launcher).
#pragma once

#include "dcl/explode.h"

namespace dcl {

enum : unsigned int {
  IMPLODE_BINARY = 0,  // literal mode 0: plain 8-bit literals
  IMPLODE_ASCII = 1,   // literal mode 1: the fixed literal code
  IMPLODE_AUTO = 2,    // choose per input (judged by compressing its first 32 KB both ways)
};

enum : unsigned int {
  IMPLODE_OK = 0,
  IMPLODE_BAD_DICT = 1,  // dictionary size not 1024, 2048 or 4096
  IMPLODE_BAD_MODE = 2,  // mode not binary, ascii or auto
};

// Compresses everything that `read` delivers (until it returns 0) into one
// stream handed to `write` in order, in pieces of up to 4096 bytes. The
// input is never held as a whole: about 0.6 MB of working memory, whatever
// the input's size (std::bad_alloc if that cannot be had). Bad arguments
// return an error before any callback is called.
unsigned int implode(ReadCallback read, WriteCallback write, void* param, unsigned int mode,
                     unsigned int dictSize);

// The same; also stores the literal mode written into the stream's header
// (IMPLODE_BINARY or IMPLODE_ASCII, the choice made for IMPLODE_AUTO) in
// *modeUsed when it is not null.
unsigned int implode(ReadCallback read, WriteCallback write, void* param, unsigned int mode,
                     unsigned int dictSize, unsigned int* modeUsed);

}  // namespace dcl
