// explode_once STREAM [TIMES]: expands a DCL stream TIMES times (default 1)
// into memory and prints the expanded size. A program small enough to count
// instructions under an emulator, for the i686 build, which callgrind on
// this machine cannot run: bench/count_instructions_i686.sh counts a run
// with TIMES 1 and one with TIMES 0 and takes the difference.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dcl/explode.h"

namespace {

struct Pipe {
  const std::vector<unsigned char>* in;
  size_t pos;
  std::vector<unsigned char>* out;
  size_t size;
};

unsigned int ReadCb(char* buffer, unsigned int* size, void* param) {
  Pipe& p = *static_cast<Pipe*>(param);
  size_t n = p.in->size() - p.pos;
  if (n > *size) n = *size;
  std::memcpy(buffer, p.in->data() + p.pos, n);
  p.pos += n;
  return static_cast<unsigned int>(n);
}

// The output buffer is sized beforehand: the callback costs a copy, as in
// dcl_bench.
void WriteCb(char* buffer, unsigned int* size, void* param) {
  Pipe& p = *static_cast<Pipe*>(param);
  if (p.size + *size > p.out->size()) p.out->resize(p.size + *size);
  std::memcpy(p.out->data() + p.size, buffer, *size);
  p.size += *size;
}

alignas(16) char g_work[dcl::kExplodeWorkSize];

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: explode_once STREAM [TIMES]\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::perror(argv[1]);
    return 2;
  }
  std::vector<unsigned char> stream;
  unsigned char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    stream.insert(stream.end(), chunk, chunk + n);
  std::fclose(f);
  const int times = argc > 2 ? std::atoi(argv[2]) : 1;
  std::vector<unsigned char> out(stream.size() * 8 + 8192);
  size_t expanded = 0;
  for (int i = 0; i < times; ++i) {
    Pipe p{&stream, 0, &out, 0};
    if (dcl::explode(ReadCb, WriteCb, g_work, &p) != dcl::EXPLODE_OK) {
      std::fprintf(stderr, "explode_once: bad stream\n");
      return 1;
    }
    expanded = p.size;
  }
  std::printf("%zu\n", expanded);
  return 0;
}
