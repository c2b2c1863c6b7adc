// Test inputs for the DCL codec tests: data generators and a hand-driven
// stream writer that emits exactly the elements a test names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dcl/dcl_codes.h"

namespace dcl_test {

using Bytes = std::vector<unsigned char>;

// Deterministic generator (xorshift32), so that failures reproduce.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed ? seed : 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  unsigned Below(unsigned n) { return Next() % n; }

 private:
  uint32_t state_;
};

inline Bytes RandomBytes(size_t n, uint32_t seed) {
  Random r(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(r.Next() >> 24);
  return b;
}

// English-like text: words from a small vocabulary, lines ending in CR LF.
inline Bytes Text(size_t n, uint32_t seed = 7) {
  static const char* const kWords[] = {
      "the", "program", "is", "free", "software", "you", "can", "redistribute", "it",
      "and/or", "modify", "under", "terms", "of", "General", "Public", "License", "as",
      "published", "by", "Foundation,", "either", "version", "3", "or", "(at", "your",
      "option)", "any", "later", "WITHOUT", "WARRANTY;", "without", "even", "implied"};
  Random r(seed);
  Bytes b;
  size_t column = 0;
  while (b.size() < n) {
    const char* w = kWords[r.Below(sizeof kWords / sizeof *kWords)];
    for (const char* p = w; *p; ++p) b.push_back(static_cast<unsigned char>(*p));
    column += std::char_traits<char>::length(w) + 1;
    if (column > 70) {
      b.push_back('\r');
      b.push_back('\n');
      column = 0;
    } else {
      b.push_back(' ');
    }
  }
  b.resize(n);
  return b;
}

// Executable-like bytes: x86 code patterns, small integers, zero padding and
// import-table strings mixed the way a DLL mixes them.
inline Bytes ExecutableLike(size_t n, uint32_t seed = 11) {
  static const unsigned char kOps[][6] = {
      {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10}, {0x8B, 0x45, 0x08, 0x50, 0xE8, 0x00},
      {0x89, 0x45, 0xFC, 0x8B, 0x4D, 0xFC}, {0xC7, 0x45, 0xF8, 0x00, 0x00, 0x00},
      {0x5D, 0xC2, 0x08, 0x00, 0xCC, 0xCC}, {0xFF, 0x15, 0x00, 0x10, 0x40, 0x00}};
  static const char* const kNames[] = {"GetProcAddress", "LoadLibraryA", "CreateFileA",
                                       "KERNEL32.dll", "USER32.dll", "MessageBoxW"};
  Random r(seed);
  Bytes b;
  while (b.size() < n) {
    const unsigned kind = r.Below(10);
    if (kind < 6) {
      for (unsigned char c : kOps[r.Below(6)]) b.push_back(c);
      b.push_back(static_cast<unsigned char>(r.Next()));  // an operand
    } else if (kind < 8) {
      for (unsigned i = 0, k = r.Below(40); i < k; ++i) b.push_back(0);
    } else if (kind < 9) {
      for (const char* p = kNames[r.Below(6)]; *p; ++p) b.push_back(static_cast<unsigned char>(*p));
      b.push_back(0);
    } else {
      const uint32_t v = r.Next() & 0x00FFFFFF;
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
  }
  b.resize(n);
  return b;
}

// Long runs of one byte value each (run lengths up to 3000).
inline Bytes Runs(size_t n, uint32_t seed = 13) {
  Random r(seed);
  Bytes b;
  while (b.size() < n) b.insert(b.end(), 1 + r.Below(3000), static_cast<unsigned char>(r.Next()));
  b.resize(n);
  return b;
}

// Random bytes that repeat with exactly the given period.
inline Bytes Periodic(size_t n, size_t period, uint32_t seed = 17) {
  const Bytes unit = RandomBytes(period, seed);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = unit[i % period];
  return b;
}

// Writes an implode stream element by element, for tests that need exact
// control over what a stream holds (including elements an encoder must not
// emit, such as a distance reaching before the start).
class StreamWriter {
 public:
  StreamWriter(unsigned mode, unsigned dict) : mode_(mode), dict_(dict) {
    out_.push_back(static_cast<unsigned char>(mode));
    out_.push_back(static_cast<unsigned char>(dict));
  }

  StreamWriter& Literal(unsigned char c) {
    Put(0, 1);
    if (mode_ == dcl::kModeBinary) {
      Put(c, 8);
    } else {
      Put(dcl::kLiteralCode[c], dcl::kLiteralBits[c]);
    }
    return *this;
  }
  StreamWriter& Literals(const Bytes& data) {
    for (unsigned char c : data) Literal(c);
    return *this;
  }
  StreamWriter& Literals(const char* text) {
    while (*text) Literal(static_cast<unsigned char>(*text++));
    return *this;
  }
  // Any length 2..519 and distance 1..(symbol 63's range); no legality check.
  StreamWriter& Match(unsigned length, unsigned distance) {
    unsigned sym = 15;
    while (dcl::kLengthBase[sym] > length) --sym;
    Put(1, 1);
    Put(dcl::kLengthCode[sym], dcl::kLengthBits[sym]);
    Put(length - dcl::kLengthBase[sym], dcl::kLengthExtra[sym]);
    if (length == dcl::kEndLength) return *this;
    const unsigned low = length == 2 ? 2 : dict_;
    const unsigned d = distance - 1;
    Put(dcl::kDistanceCode[d >> low], dcl::kDistanceBits[d >> low]);
    Put(d & ((1u << low) - 1), low);
    return *this;
  }
  // The end marker and zero padding to the byte boundary.
  Bytes End() {
    Match(dcl::kEndLength, 0);
    if (fill_ > 0) out_.push_back(static_cast<unsigned char>(acc_));
    acc_ = 0;
    fill_ = 0;
    return out_;
  }
  // Bits written so far after the header (for sizing streams exactly).
  size_t BitCount() const { return (out_.size() - 2) * 8 + fill_; }

 private:
  void Put(unsigned value, unsigned bits) {
    acc_ |= static_cast<uint64_t>(value) << fill_;
    fill_ += bits;
    while (fill_ >= 8) {
      out_.push_back(static_cast<unsigned char>(acc_));
      acc_ >>= 8;
      fill_ -= 8;
    }
  }

  unsigned mode_;
  unsigned dict_;
  Bytes out_;
  uint64_t acc_ = 0;
  unsigned fill_ = 0;
};

// A plain greedy encoding, for building long valid streams without an
// implode implementation: at each position the longest match among the
// distances 1..64 and the powers of two up to the window, else a literal.
inline Bytes GreedyStream(const Bytes& data, unsigned mode, unsigned dict) {
  StreamWriter w(mode, dict);
  const size_t window = size_t{1} << (6 + dict);
  size_t i = 0;
  while (i < data.size()) {
    unsigned bestLen = 0, bestDist = 0;
    const size_t maxDist = i < window ? i : window;
    // Every distance up to 64, then the powers of two up to the window.
    for (size_t dist = 1; dist <= maxDist; dist = dist < 64 ? dist + 1 : dist * 2) {
      unsigned len = 0;
      while (len < dcl::kMaxMatch && i + len < data.size() && data[i + len] == data[i + len - dist]) {
        ++len;
      }
      if (len > bestLen && (len > 2 || dist <= dcl::kMaxDistance2)) {
        bestLen = len;
        bestDist = static_cast<unsigned>(dist);
      }
    }
    if (bestLen >= 2) {
      w.Match(bestLen, bestDist);
      i += bestLen;
    } else {
      w.Literal(data[i++]);
    }
  }
  return w.End();
}

struct NamedInput {
  const char* name;
  Bytes data;
};

// The inputs on which our codec is held against StormLib's: each kind of
// data, a period at each dictionary size, and output of whole 4096-byte
// pieces.
inline std::vector<NamedInput> InteropInputs() {
  return {
      {"1 byte", Bytes{0x41}},
      {"text", Text(70000)},
      {"executable-like", ExecutableLike(100000)},
      {"random", RandomBytes(50000, 1)},
      {"runs", Runs(200000)},
      {"zeros", Bytes(100000, 0)},
      {"period 1024", Periodic(30000, 1024)},
      {"period 2048", Periodic(30000, 2048)},
      {"period 4096", Periodic(40000, 4096)},
      {"4096 x 5", ExecutableLike(5 * 4096, 3)},
  };
}

}  // namespace dcl_test
