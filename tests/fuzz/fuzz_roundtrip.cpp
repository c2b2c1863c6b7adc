// libFuzzer target: implode arbitrary bytes and explode them again. The
// first byte picks the literal mode (binary, ASCII, automatic), the
// dictionary size and how many bytes each read hands over; the rest is the
// data. The stream must come back byte for byte, and implode must stop
// reading at the first read that returns 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dcl/explode.h"
#include "dcl/implode.h"

namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t pos;
  unsigned chunk;  // 0: as much as asked
  bool sawEnd;
  bool readAfterEnd;
};

unsigned int ReadInput(char* buffer, unsigned int* size, void* param) {
  Source& s = *static_cast<Source*>(param);
  if (s.sawEnd) s.readAfterEnd = true;
  size_t n = s.size - s.pos;
  if (n > *size) n = *size;
  if (s.chunk != 0 && n > s.chunk) n = s.chunk;
  memcpy(buffer, s.data + s.pos, n);
  s.pos += n;
  if (n == 0) s.sawEnd = true;
  return static_cast<unsigned int>(n);
}

void Collect(char* buffer, unsigned int* size, void* param) {
  auto& out = *static_cast<std::vector<uint8_t>*>(param);
  out.insert(out.end(), buffer, buffer + *size);
}

struct Stream {
  const std::vector<uint8_t>* bytes;
  size_t pos;
};

unsigned int ReadStream(char* buffer, unsigned int* size, void* param) {
  Stream& s = *static_cast<Stream*>(param);
  size_t n = s.bytes->size() - s.pos;
  if (n > *size) n = *size;
  memcpy(buffer, s.bytes->data() + s.pos, n);
  s.pos += n;
  return static_cast<unsigned int>(n);
}

// Both callbacks get the same parameter, so explode's side keeps both.
struct ExplodeIo {
  Stream in;
  std::vector<uint8_t> out;
};

unsigned int ExplodeRead(char* buffer, unsigned int* size, void* param) {
  return ReadStream(buffer, size, &static_cast<ExplodeIo*>(param)->in);
}

void ExplodeWrite(char* buffer, unsigned int* size, void* param) {
  Collect(buffer, size, &static_cast<ExplodeIo*>(param)->out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const unsigned kModes[] = {dcl::IMPLODE_BINARY, dcl::IMPLODE_ASCII, dcl::IMPLODE_AUTO};
  static const unsigned kDicts[] = {1024, 2048, 4096};
  static const unsigned kChunks[] = {0, 1, 7, 1000};
  const unsigned pick = data[0];
  const unsigned mode = kModes[pick % 3];
  const unsigned dict = kDicts[(pick / 3) % 3];
  Source src{data + 1, size - 1, 0, kChunks[(pick / 9) % 4], false, false};

  std::vector<uint8_t> stream;
  struct Both {
    Source* src;
    std::vector<uint8_t>* out;
  } both{&src, &stream};
  const unsigned result = dcl::implode(
      [](char* b, unsigned int* n, void* p) { return ReadInput(b, n, static_cast<Both*>(p)->src); },
      [](char* b, unsigned int* n, void* p) { Collect(b, n, static_cast<Both*>(p)->out); }, &both,
      mode, dict);
  if (result != dcl::IMPLODE_OK || src.readAfterEnd || !src.sawEnd) abort();
  if (stream.size() < 4 || stream[1] != (dict == 1024 ? 4 : dict == 2048 ? 5 : 6)) abort();

  // explode wants more than 4 bytes in its first read; bytes after the end
  // marker are ignored.
  if (stream.size() <= 4) stream.push_back(0);
  ExplodeIo io{{&stream, 0}, {}};
  static char work[dcl::kExplodeWorkSize];
  if (dcl::explode(ExplodeRead, ExplodeWrite, work, &io) != dcl::EXPLODE_OK) abort();
  if (io.out.size() != size - 1) abort();
  if (size > 1 && memcmp(io.out.data(), data + 1, size - 1) != 0) abort();
  return 0;
}
