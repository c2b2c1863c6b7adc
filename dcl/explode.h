// Expanding side of the PKWARE DCL implode format.
#pragma once

namespace dcl {

// Fills `buffer` with up to *size bytes; returns the count, 0 at the end.
typedef unsigned int (*ReadCallback)(char* buffer, unsigned int* size, void* param);
// Takes *size bytes from `buffer`.
typedef void (*WriteCallback)(char* buffer, unsigned int* size, void* param);

// Size of the caller's work area; explode keeps all its state in it (any
// alignment will do) and needs nothing else: no heap, no globals, so
// expansions in different work areas never share anything.
constexpr unsigned int kExplodeWorkSize = 36312;

enum : unsigned int {
  EXPLODE_OK = 0,          // the end code was reached
  EXPLODE_BAD_DICT = 1,    // dictionary size code not 4, 5 or 6
  EXPLODE_BAD_MODE = 2,    // literal mode not 0 or 1
  EXPLODE_SHORT = 3,       // the first read delivered 4 bytes or fewer
  EXPLODE_BAD_DATA = 4,    // bad data, or input ended before the end code
};

// What a result says, for the tools' messages.
constexpr const char* ExplodeResultText(unsigned int result) {
  switch (result) {
    case EXPLODE_OK:
      return "the end code was reached";
    case EXPLODE_BAD_DICT:
      return "a dictionary size code other than 4, 5 or 6";
    case EXPLODE_BAD_MODE:
      return "a literal mode other than 0 or 1";
    case EXPLODE_SHORT:
      return "fewer than 5 bytes of stream";
    case EXPLODE_BAD_DATA:
      return "bad data, or the stream ends before its end code";
    default:
      return "unknown failure";
  }
}

// Expands one stream. The header is checked in this order: a first read of
// 4 bytes or fewer, then the dictionary size code, then the literal mode.
//
// Input is asked for 2048 bytes per call, whenever fewer than 8 unread bytes
// are buffered, until a read returns 0 (the input has ended; it is not
// asked again). A read may return fewer bytes than asked. So for a stream
// that ends with its end code, the reads go on until one returns 0, just
// after the last byte has been taken. Bytes after the end code are ignored;
// input that ends before it is bad data.
//
// Output is handed over in blocks of exactly 4096 bytes and, once the end
// code has been reached, one last piece with the rest (0 bytes when the
// expanded length is a multiple of 4096). On failure the blocks already
// handed over stay so; the rest is dropped. `param` is passed to every call.
unsigned int explode(ReadCallback read, WriteCallback write, char* work, void* param);

}  // namespace dcl
