// The streams that the 64-bit build writes with StormLib (an independent
// encoder that exists only for the machine's own architecture) and with our
// own codec, for the 32-bit build to check itself against: test data, made
// at build time by write_streams.cpp, read by oracle_streams_test.cpp.
//
// The file is a sequence of records; every number is 32-bit little-endian
// and every byte string is its length followed by its bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dcl/explode.h"
#include "tests/unit/dcl_implode/stream_check.h"

namespace dcl_oracle {

using dcl_test::Bytes;

// What our explode made of a damaged stream: its result and a hash of the
// bytes it handed over.
struct Outcome {
  uint32_t result = 0;
  uint32_t size = 0;
  uint32_t hash = 0;
  bool operator==(const Outcome&) const = default;
};

struct Record {
  std::string name;
  uint32_t mode = 0;
  uint32_t dictSize = 0;
  Bytes input;
  Bytes stormStream;  // StormLib's implode of the input
  Bytes ourStream;    // our implode of the input (64-bit build)
  // Our explode of StormLib's stream with one byte flipped at a third and at
  // half of its length, and cut at two thirds (64-bit build).
  Outcome damaged[3];
};

// The damaged forms of a stream, in the order of Record::damaged.
inline std::vector<Bytes> Damaged(const Bytes& stream) {
  Bytes third = stream, half = stream;
  third[stream.size() / 3] ^= 0x10;
  half[stream.size() / 2] ^= 0x01;
  return {third, half, Bytes(stream.begin(), stream.begin() + stream.size() * 2 / 3)};
}

// FNV-1a.
inline uint32_t Hash(const Bytes& data) {
  uint32_t h = 2166136261u;
  for (unsigned char c : data) h = (h ^ c) * 16777619u;
  return h;
}

inline Outcome ExplodeOutcome(const Bytes& stream) {
  implode_test::Pipe p;
  p.in = &stream;
  std::vector<char> work(dcl::kExplodeWorkSize);
  Outcome o;
  o.result = dcl::explode(implode_test::PipeRead, implode_test::PipeWrite, work.data(), &p);
  o.size = uint32_t(p.out.size());
  o.hash = Hash(p.out);
  return o;
}

inline void PutNumber(std::FILE* f, uint32_t n) {
  const unsigned char b[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  std::fwrite(b, 1, 4, f);
}

inline void PutBytes(std::FILE* f, const Bytes& data) {
  PutNumber(f, uint32_t(data.size()));
  std::fwrite(data.data(), 1, data.size(), f);
}

inline void Write(std::FILE* f, const Record& r) {
  PutBytes(f, Bytes(r.name.begin(), r.name.end()));
  PutNumber(f, r.mode);
  PutNumber(f, r.dictSize);
  PutBytes(f, r.input);
  PutBytes(f, r.stormStream);
  PutBytes(f, r.ourStream);
  for (const Outcome& o : r.damaged) {
    PutNumber(f, o.result);
    PutNumber(f, o.size);
    PutNumber(f, o.hash);
  }
}

inline bool GetNumber(std::FILE* f, uint32_t* n) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  *n = b[0] | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

inline bool GetBytes(std::FILE* f, Bytes* data) {
  uint32_t n;
  if (!GetNumber(f, &n) || n > (64u << 20)) return false;
  data->resize(n);
  return std::fread(data->data(), 1, n, f) == n;
}

// The next record; false at the end of the file or on a damaged file.
inline bool Read(std::FILE* f, Record* r) {
  Bytes name;
  if (!GetBytes(f, &name)) return false;
  r->name.assign(name.begin(), name.end());
  bool good = GetNumber(f, &r->mode) && GetNumber(f, &r->dictSize) && GetBytes(f, &r->input) &&
              GetBytes(f, &r->stormStream) && GetBytes(f, &r->ourStream);
  for (Outcome& o : r->damaged)
    good = good && GetNumber(f, &o.result) && GetNumber(f, &o.size) && GetNumber(f, &o.hash);
  return good;
}

}  // namespace dcl_oracle
