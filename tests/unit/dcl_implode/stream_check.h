// Test helpers for implode: callbacks over byte vectors, and a decoder that
// walks a stream element by element and checks everything an encoder may
// emit (independently of dcl::explode).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dcl/dcl_codes.h"
#include "dcl/implode.h"
#include "tests/unit/dcl_explode/test_inputs.h"

namespace implode_test {

using dcl_test::Bytes;

// Input delivered in pieces of at most `chunk` bytes (0: as much as asked);
// output collected, with the size of every piece handed over.
struct Pipe {
  const Bytes* in = nullptr;
  size_t pos = 0;
  unsigned chunk = 0;
  unsigned reads = 0;
  bool readAfterEnd = false;
  bool sawEnd = false;
  Bytes out;
  std::vector<unsigned> pieces;
};

inline unsigned int PipeRead(char* buffer, unsigned int* size, void* param) {
  Pipe& p = *static_cast<Pipe*>(param);
  ++p.reads;
  if (p.sawEnd) p.readAfterEnd = true;
  size_t n = std::min<size_t>(*size, p.in->size() - p.pos);
  if (p.chunk != 0) n = std::min<size_t>(n, p.chunk);
  std::copy_n(p.in->begin() + static_cast<long>(p.pos), n, buffer);
  p.pos += n;
  if (n == 0) p.sawEnd = true;
  return static_cast<unsigned int>(n);
}

inline void PipeWrite(char* buffer, unsigned int* size, void* param) {
  Pipe& p = *static_cast<Pipe*>(param);
  p.pieces.push_back(*size);
  p.out.insert(p.out.end(), buffer, buffer + *size);
}

struct Imploded {
  unsigned result;
  unsigned modeUsed;
  Bytes stream;
  Pipe pipe;
};

inline Imploded Implode(const Bytes& data, unsigned mode, unsigned dictSize, unsigned chunk = 0) {
  Imploded r{};
  r.pipe.in = &data;
  r.pipe.chunk = chunk;
  r.modeUsed = 99;
  r.result = dcl::implode(PipeRead, PipeWrite, &r.pipe, mode, dictSize, &r.modeUsed);
  r.stream = r.pipe.out;
  return r;
}

inline Bytes Explode(const Bytes& stream, unsigned* result) {
  // explode wants more than 4 bytes in its first read; bytes after the end
  // marker are ignored, so a short stream gets one more.
  Bytes padded = stream;
  if (padded.size() <= 4) padded.push_back(0);
  Pipe p;
  p.in = &padded;
  std::vector<char> work(dcl::kExplodeWorkSize);
  *result = dcl::explode(PipeRead, PipeWrite, work.data(), &p);
  return p.out;
}

struct Element {
  unsigned length;    // 1 for a literal
  unsigned distance;  // 0 for a literal
};

// Symbol of each (code length, accumulator value).
class CodeIndex {
 public:
  CodeIndex(const unsigned char* bits, const unsigned short* codes, unsigned count) {
    for (unsigned len = 0; len < 14; ++len) bySize_[len].assign(size_t{1} << len, -1);
    for (unsigned s = 0; s < count; ++s) bySize_[bits[s]][codes[s]] = static_cast<int>(s);
  }
  int Find(unsigned len, unsigned value) const { return bySize_[len][value]; }

 private:
  std::vector<int> bySize_[14];
};

struct Walk {
  std::string error;  // empty when the stream is legal
  unsigned mode = 0;
  unsigned dict = 0;
  Bytes output;
  std::vector<Element> elements;
};

// Decodes `stream` and checks: valid header; every match 2..518 long, a
// length-2 match at most 256 back, no distance beyond the window or before
// the start of the output; an end marker; zero padding after it and nothing
// after that byte.
inline Walk WalkStream(const Bytes& stream) {
  Walk w;
  if (stream.size() < 2) {
    w.error = "no header";
    return w;
  }
  w.mode = stream[0];
  w.dict = stream[1];
  if (w.mode > 1 || w.dict < 4 || w.dict > 6) {
    w.error = "bad header";
    return w;
  }
  const size_t totalBits = (stream.size() - 2) * 8;
  size_t bit = 0;
  bool outOfBits = false;
  auto readBit = [&]() -> unsigned {
    if (bit >= totalBits) {
      outOfBits = true;
      return 0;
    }
    const unsigned b = (stream[2 + bit / 8] >> (bit % 8)) & 1u;
    ++bit;
    return b;
  };
  auto readBits = [&](unsigned n) {
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i) v |= readBit() << i;
    return v;
  };
  // A code arrives first bit first; its accumulator value has that bit at
  // the bottom, so it is matched against the tables bit by bit.
  auto readCode = [&](const CodeIndex& index) -> int {
    unsigned v = 0;
    for (unsigned len = 1; len <= 13 && !outOfBits; ++len) {
      v |= readBit() << (len - 1);
      const int s = index.Find(len, v);
      if (s >= 0) return s;
    }
    return -1;
  };
  static const CodeIndex literals(dcl::kLiteralBits, dcl::kLiteralCode, 256);
  static const CodeIndex lengths(dcl::kLengthBits, dcl::kLengthCode, 16);
  static const CodeIndex distances(dcl::kDistanceBits, dcl::kDistanceCode, 64);
  const unsigned window = 1u << (6 + w.dict);
  for (;;) {
    const unsigned flag = readBit();
    if (outOfBits) {
      w.error = "no end marker";
      return w;
    }
    if (flag == 0) {
      const int c = w.mode == 0 ? static_cast<int>(readBits(8))
                                : readCode(literals);
      if (outOfBits || c < 0) {
        w.error = "cut in a literal";
        return w;
      }
      w.output.push_back(static_cast<unsigned char>(c));
      w.elements.push_back({1, 0});
      continue;
    }
    const int sym = readCode(lengths);
    if (sym < 0) {
      w.error = "cut in a length";
      return w;
    }
    const unsigned length = dcl::kLengthBase[sym] + readBits(dcl::kLengthExtra[sym]);
    if (outOfBits) {
      w.error = "cut in a length";
      return w;
    }
    if (length == dcl::kEndLength) break;
    const int dsym = readCode(distances);
    const unsigned low = length == 2 ? 2 : w.dict;
    const unsigned distance = dsym < 0 ? 0 : (static_cast<unsigned>(dsym) << low) + readBits(low) + 1;
    if (outOfBits || dsym < 0) {
      w.error = "cut in a distance";
      return w;
    }
    if (length == 2 && distance > dcl::kMaxDistance2) {
      w.error = "length 2 at distance " + std::to_string(distance);
      return w;
    }
    if (distance > window) {
      w.error = "distance " + std::to_string(distance) + " beyond the window";
      return w;
    }
    if (distance > w.output.size()) {
      w.error = "distance " + std::to_string(distance) + " before the start";
      return w;
    }
    for (unsigned i = 0; i < length; ++i) w.output.push_back(w.output[w.output.size() - distance]);
    w.elements.push_back({length, distance});
  }
  while (bit % 8 != 0) {
    if (readBit() != 0) {
      w.error = "padding not zero";
      return w;
    }
  }
  if (2 + bit / 8 != stream.size()) w.error = "bytes after the end";
  return w;
}

// Cost in bits of sending every byte as a literal, plus the end marker.
inline size_t LiteralBits(const Bytes& data, unsigned mode) {
  size_t bits = 16;
  for (unsigned char c : data) bits += mode == 0 ? 9 : 1 + dcl::kLiteralBits[c];
  return bits;
}

}  // namespace implode_test
