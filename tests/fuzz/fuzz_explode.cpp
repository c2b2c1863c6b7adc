// libFuzzer target: explode on arbitrary bytes, delivered in chunks whose
// sizes the input also chooses. It must never fault, must ask for 2048
// bytes per read and never again after a read returned 0, and must hand
// over 4096-byte blocks, then one last piece only on success.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dcl/explode.h"

namespace {

struct Feed {
  const uint8_t* data;
  size_t size;
  size_t pos;
  uint8_t chunking;    // 0: as much as asked; otherwise at most this many bytes per read
  bool sawEnd;         // a read returned 0
  bool readAfterEnd;   // ... and then another read came
  size_t written;
  bool lastPieceSeen;  // a piece shorter than 4096 arrived
  unsigned sum;        // of every byte handed over
};

unsigned int Read(char* buffer, unsigned int* size, void* param) {
  Feed& f = *static_cast<Feed*>(param);
  if (*size != 2048) abort();
  if (f.sawEnd) f.readAfterEnd = true;
  size_t n = f.size - f.pos;
  if (n > *size) n = *size;
  // The first read is whole, so that chunked runs get past the header check.
  if (f.chunking != 0 && f.pos > 0 && n > f.chunking) n = f.chunking;
  memcpy(buffer, f.data + f.pos, n);
  f.pos += n;
  if (n == 0) f.sawEnd = true;
  return static_cast<unsigned int>(n);
}

void Write(char* buffer, unsigned int* size, void* param) {
  Feed& f = *static_cast<Feed*>(param);
  if (f.lastPieceSeen || *size > 4096) abort();
  if (*size < 4096) f.lastPieceSeen = true;
  // Touch every byte so that the sanitizers see a bad pointer or length.
  for (unsigned int i = 0; i < *size; ++i) f.sum += static_cast<uint8_t>(buffer[i]);
  f.written += *size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Feed f{data + 1, size - 1, 0, static_cast<uint8_t>(data[0] & 7), false, false, 0, false, 0};
  // Odd offset: explode must cope with any alignment of the work area.
  static char storage[dcl::kExplodeWorkSize + 1];
  char* work = storage + (data[0] >> 7);
  const unsigned int result = dcl::explode(Read, Write, work, &f);
  if (result > 4 || f.readAfterEnd) abort();
  if ((result == dcl::EXPLODE_OK) != f.lastPieceSeen) abort();
  return 0;
}
