// Compressing side of the DCL implode format.
//
// The codes are fixed, so the exact bit cost of every literal and match is
// known in advance, and the parser is an optimal one: a forward
// dynamic-programming pass over a segment of the input finds the cheapest
// sequence of literals and matches. Distance costs only grow with the
// distance, so for every length only the nearest match of at least that
// length matters; the match finder lists exactly those (a table for the
// nearest byte pair and triple, hash chains over 4-byte prefixes for longer
// ones, which step over runs of one byte value). One shortcut keeps it fast
// with little loss: positions inside a long match are not searched from,
// except the first one after its start.
//
// Input streams through a buffer that holds the window behind the segment,
// the segment and a look-ahead of one longest match; it slides when the
// look-ahead runs short.

#include "dcl/implode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "dcl/dcl_codes.h"

namespace dcl {
namespace {

constexpr unsigned kHistory = 4096;     // largest window
constexpr unsigned kSegment = 16384;    // positions per parsing pass
// Chain links live in a ring indexed by position; it outlasts the largest
// window, and the buffer slides by whole multiples of it so that a
// position's ring slot does not change.
constexpr unsigned kRing = 8192;
constexpr unsigned kBufSize = kHistory + kRing - 1 + 2 * kSegment + kMaxMatch;
constexpr unsigned kHashBits = 15;
// Searching stops at this many chain links; positions inside a match of the
// skip length or longer are not searched from, but for the first few probes
// after its start.
constexpr unsigned kMaxChain = 32;
constexpr unsigned kSkipLength = 16;
constexpr unsigned kProbes = 1;
// Positions are buffer indices, stored in 16 bits.
using Pos = std::uint16_t;
constexpr Pos kNone = 0xFFFF;
static_assert(kBufSize < kNone);
constexpr unsigned kBufPad = 16;        // lets the matcher load 8 bytes at a time
constexpr unsigned kOutSize = 4096;
constexpr unsigned kSampleSize = 32768;  // what IMPLODE_AUTO judges the input by
constexpr std::uint32_t kNoPrice = 0xFFFFFFFFu;

// Bits of one element, ready to be ORed into the output accumulator.
struct LengthCodes {
  std::uint32_t value[kEndLength + 1];  // flag, length code, extra bits
  std::uint8_t bits[kEndLength + 1];
};

constexpr LengthCodes BuildLengthCodes() {
  LengthCodes t{};
  for (unsigned len = 2; len <= kEndLength; ++len) {
    unsigned s = 15;
    while (kLengthBase[s] > len) --s;
    const unsigned codeBits = kLengthBits[s];
    t.value[len] = 1u | (std::uint32_t{kLengthCode[s]} << 1) |
                   (std::uint32_t{len - kLengthBase[s]} << (1 + codeBits));
    t.bits[len] = static_cast<std::uint8_t>(1 + codeBits + kLengthExtra[s]);
  }
  return t;
}

constexpr LengthCodes kLengthCodes = BuildLengthCodes();
static_assert(kLengthCodes.value[kEndLength] == 0xFF01 && kLengthCodes.bits[kEndLength] == 16);

// Where the input comes from: first the bytes already sampled, then the
// caller's read callback (absent for a trial run over the sample alone).
struct Source {
  ReadCallback read = nullptr;
  void* param = nullptr;
  const std::uint8_t* sample = nullptr;
  std::size_t sampleLen = 0;
  std::size_t samplePos = 0;
  bool done = false;  // the read callback has reported the end

  // True once every input byte has been delivered.
  bool Ended() const { return done && samplePos == sampleLen; }

  // Delivers up to `n` bytes; fewer only at the end of the input, however
  // little each read call hands over.
  std::size_t Get(std::uint8_t* dst, std::size_t n) {
    std::size_t got = std::min(n, sampleLen - samplePos);
    if (got > 0) std::memcpy(dst, sample + samplePos, got);
    samplePos += got;
    if (read == nullptr && samplePos == sampleLen) done = true;
    while (got < n && !done) {
      unsigned int size = static_cast<unsigned int>(n - got);
      const unsigned int r = read(reinterpret_cast<char*>(dst + got), &size, param);
      if (r == 0) {
        done = true;
      } else {
        got += std::min<std::size_t>(r, n - got);
      }
    }
    return got;
  }
};

// LSB-first bit output; with no write callback it only counts.
struct BitWriter {
  WriteCallback write = nullptr;
  void* param = nullptr;
  std::uint64_t acc = 0;
  unsigned filled = 0;
  std::uint64_t totalBits = 0;
  std::size_t outLen = 0;
  std::uint8_t out[kOutSize];

  void Put(std::uint32_t value, unsigned bits) {
    totalBits += bits;
    if (write == nullptr) return;
    acc |= std::uint64_t{value} << filled;
    filled += bits;
    if (filled >= 32) {
      if (outLen + 4 > kOutSize) Flush();
      for (unsigned i = 0; i < 4; ++i) out[outLen++] = static_cast<std::uint8_t>(acc >> (8 * i));
      acc >>= 32;
      filled -= 32;
    }
  }

  void PutByte(std::uint8_t b) {
    totalBits += 8;
    if (write == nullptr) return;
    if (outLen == kOutSize) Flush();
    out[outLen++] = b;
  }

  // Pads the last byte with zero bits and hands everything out.
  void Finish() {
    if (write == nullptr) return;
    while (filled > 0) {
      if (outLen == kOutSize) Flush();
      out[outLen++] = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      filled = filled > 8 ? filled - 8 : 0;
    }
    Flush();
  }

  void Flush() {
    if (outLen == 0) return;
    unsigned int size = static_cast<unsigned int>(outLen);
    write(reinterpret_cast<char*>(out), &size, param);
    outLen = 0;
  }
};

// Counts on from `len` (bytes already known equal) while the bytes at `a`
// equal the 8-byte words that want(offset) gives, up to `limit`. Reads up to
// 7 bytes past `limit`.
template <typename Want>
inline unsigned CountEqual(const std::uint8_t* a, Want want, unsigned len, unsigned limit) {
  while (len < limit) {
    std::uint64_t x;
    std::memcpy(&x, a + len, 8);
    const std::uint64_t diff = x ^ want(len);
    if (diff != 0) return std::min(limit, len + static_cast<unsigned>(__builtin_ctzll(diff)) / 8);
    len += 8;
  }
  return limit;
}

// Number of equal bytes at a and b, counting on from `len`, up to `limit`.
inline unsigned CommonLength(const std::uint8_t* a, const std::uint8_t* b, unsigned len,
                             unsigned limit) {
  return CountEqual(
      a,
      [b](unsigned at) {
        std::uint64_t y;
        std::memcpy(&y, b + at, 8);
        return y;
      },
      len, limit);
}

// Number of bytes equal to `value` from a on, up to `limit`.
inline unsigned RunLength(const std::uint8_t* a, std::uint8_t value, unsigned limit) {
  const std::uint64_t splat = 0x0101010101010101ull * value;
  return CountEqual(a, [splat](unsigned) { return splat; }, 0, limit);
}

// Number of bytes equal to b just before a, up to `limit`; reads no further
// back than that.
inline unsigned RunBefore(const std::uint8_t* a, std::uint8_t b, unsigned limit) {
  const std::uint64_t splat = 0x0101010101010101ull * b;
  unsigned len = 0;
  while (len + 8 <= limit) {
    std::uint64_t x;
    std::memcpy(&x, a - len - 8, 8);
    const std::uint64_t diff = x ^ splat;
    if (diff != 0) return len + static_cast<unsigned>(__builtin_clzll(diff)) / 8;
    len += 8;
  }
  while (len < limit && a[-1 - static_cast<std::int32_t>(len)] == b) ++len;
  return len;
}

struct Match {
  std::uint32_t len;
  std::uint32_t dist;
};

class Encoder {
 public:
  // Compresses everything `src` delivers; returns the stream's size in bits.
  std::uint64_t Run(Source& src, WriteCallback write, void* param, unsigned mode,
                    unsigned dictBits);

 private:
  void Slide();
  void Insert(std::int32_t p);
  unsigned Find(std::int32_t p, unsigned maxLen, Match* found);
  void ParseSegment(unsigned segLen);
  void EmitPath(unsigned end);
  void EmitMatch(unsigned len, unsigned dist);

  // Settings of this run.
  unsigned mode_ = 0;
  unsigned dictBits_ = 6;
  std::int32_t window_ = 4096;
  std::uint16_t literalCost_[256];

  Source* src_ = nullptr;
  BitWriter out_;

  // Input buffer: buf_[0, bufLen_) holds input, cur_ is the next position
  // to encode.
  std::uint8_t buf_[kBufSize + kBufPad];
  std::int32_t bufLen_ = 0;
  std::int32_t cur_ = 0;
  // Match finder: the latest position of each byte pair, of each hash of
  // three bytes, and chains of positions by hash of four bytes.
  Pos last2_[1u << 16];
  Pos last3_[1u << kHashBits];
  Pos head4_[1u << kHashBits];
  Pos chain4_[kRing];

  // Parsing state of one segment: cheapest cost to reach each position and
  // the last element on that path (length 1 = literal).
  std::uint32_t price_[kSegment + 1];
  std::uint16_t fromLen_[kSegment + 1];
  std::uint16_t fromDist_[kSegment + 1];
  std::uint32_t path_[kSegment + 1];
};

std::uint64_t Encoder::Run(Source& src, WriteCallback write, void* param, unsigned mode,
                           unsigned dictBits) {
  mode_ = mode;
  dictBits_ = dictBits;
  window_ = std::int32_t{1} << (6 + dictBits);
  for (unsigned b = 0; b < 256; ++b) {
    literalCost_[b] = static_cast<std::uint16_t>(mode == kModeAscii ? 1 + kLiteralBits[b] : 9);
  }
  src_ = &src;
  out_.write = write;
  out_.param = param;
  out_.acc = 0;
  out_.filled = 0;
  out_.totalBits = 0;
  out_.outLen = 0;
  std::fill(std::begin(last2_), std::end(last2_), kNone);
  std::fill(std::begin(last3_), std::end(last3_), kNone);
  std::fill(std::begin(head4_), std::end(head4_), kNone);
  std::memset(buf_, 0, sizeof buf_);
  bufLen_ = static_cast<std::int32_t>(src.Get(buf_, kBufSize));
  cur_ = 0;

  out_.PutByte(static_cast<std::uint8_t>(mode));
  out_.PutByte(static_cast<std::uint8_t>(dictBits));
  for (;;) {
    if (!src.Ended() && bufLen_ - cur_ < static_cast<std::int32_t>(kSegment + kMaxMatch)) Slide();
    const unsigned avail = static_cast<unsigned>(bufLen_ - cur_);
    if (avail == 0) break;
    // Without the end of the input in sight, keep a full match of look-ahead.
    ParseSegment(std::min(kSegment, src.Ended() ? avail : avail - kMaxMatch));
  }
  out_.Put(kLengthCodes.value[kEndLength], kLengthCodes.bits[kEndLength]);
  out_.Finish();
  return out_.totalBits;
}

// Drops what lies beyond the window and refills behind the look-ahead.
void Encoder::Slide() {
  const std::int32_t delta = (cur_ - static_cast<std::int32_t>(kHistory)) & ~std::int32_t{kRing - 1};
  if (delta > 0) {
    std::memmove(buf_, buf_ + delta, static_cast<std::size_t>(bufLen_ - delta));
    const auto rebase = [delta](Pos& v) {
      v = v != kNone && v >= delta ? static_cast<Pos>(v - delta) : kNone;
    };
    std::for_each(std::begin(last2_), std::end(last2_), rebase);
    std::for_each(std::begin(last3_), std::end(last3_), rebase);
    std::for_each(std::begin(head4_), std::end(head4_), rebase);
    std::for_each(std::begin(chain4_), std::end(chain4_), rebase);
    bufLen_ -= delta;
    cur_ -= delta;
  }
  bufLen_ += static_cast<std::int32_t>(src_->Get(buf_ + bufLen_, kBufSize - static_cast<unsigned>(bufLen_)));
}

inline unsigned Hash3(const std::uint8_t* p) {
  const std::uint32_t v = p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
  return (v * 0x9E3779B1u) >> (32 - kHashBits);
}

inline unsigned Hash4(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 0x9E3779B1u) >> (32 - kHashBits);
}

// Records position p without searching from it.
void Encoder::Insert(std::int32_t p) {
  const std::int32_t left = bufLen_ - p;
  const std::uint8_t* const cur = buf_ + p;
  if (left >= 2) last2_[cur[0] | (cur[1] << 8)] = static_cast<Pos>(p);
  if (left >= 3) last3_[Hash3(cur)] = static_cast<Pos>(p);
  if (left >= 4) {
    const unsigned h = Hash4(cur);
    chain4_[p & (kRing - 1)] = head4_[h];
    head4_[h] = static_cast<Pos>(p);
  }
}

// Records position p and lists the matches there that are longer than every
// nearer one, nearest first.
unsigned Encoder::Find(std::int32_t p, unsigned maxLen, Match* found) {
  if (maxLen < 2) return 0;
  const std::uint8_t* const cur = buf_ + p;
  const std::uint32_t window = static_cast<std::uint32_t>(window_);
  unsigned n = 0;
  // The nearest byte pair is the only length-2 match worth having. (A
  // distance computed from kNone comes out huge.)
  {
    Pos& last = last2_[cur[0] | (cur[1] << 8)];
    const std::uint32_t dist = static_cast<std::uint32_t>(p - last);
    last = static_cast<Pos>(p);
    if (dist - 1 < kMaxDistance2) found[n++] = {2, dist};
  }
  if (maxLen < 3) return n;
  unsigned best = 2;
  // Likewise the nearest triple for length 3, which the chains of 4-byte
  // prefixes do not hold; it may as well be longer.
  {
    Pos& last = last3_[Hash3(cur)];
    const std::uint32_t dist = static_cast<std::uint32_t>(p - last);
    if (dist - 1 < window) {
      const unsigned len = CommonLength(buf_ + last, cur, 0, maxLen);
      if (len >= 3) {
        best = len;
        found[n++] = {len, dist};
      }
    }
    last = static_cast<Pos>(p);
  }
  if (maxLen < 4) return n;
  const unsigned h = Hash4(cur);
  std::int32_t cand = head4_[h];
  chain4_[p & (kRing - 1)] = head4_[h];
  head4_[h] = static_cast<Pos>(p);
  // Inside a run of one byte value the chain holds every position of every
  // earlier run of it. From each earlier run only one position matters: the
  // one whose run ends as far ahead as ours, so that the match may go on
  // past the run (or the run's start, if it is too short); the walk visits
  // that one and then leaves the run.
  const std::uint8_t b = cur[0];
  const bool inRun = cur[1] == b && cur[2] == b && cur[3] == b;
  const unsigned run = inRun ? RunLength(cur, b, maxLen) : 0;
  const std::int32_t floor = std::max(p - window_, std::int32_t{0});
  for (unsigned steps = kMaxChain; steps > 0 && best < maxLen; --steps) {
    const std::uint32_t dist = static_cast<std::uint32_t>(p - cand);
    if (dist - 1 >= window) break;  // out of the window, or kNone
    const std::uint8_t* const pb = buf_ + cand;
    if (inRun && pb[0] == b && pb[1] == b && pb[2] == b && pb[3] == b) {
      const unsigned ahead = RunLength(pb, b, run + 1);
      const unsigned behind = RunBefore(pb, b, static_cast<unsigned>(cand - floor));
      const std::int32_t start = cand - static_cast<std::int32_t>(behind);
      std::int32_t at = cand;
      unsigned len = run;  // ahead > run: the candidate's run is the longer one
      if (ahead <= run) {
        if (behind >= run - ahead) {
          at = cand - static_cast<std::int32_t>(run - ahead);
          len = CommonLength(buf_ + at, cur, run, maxLen);
        } else {
          at = start;
          len = behind + ahead;
        }
      }
      if (len > best) {
        best = len;
        found[n++] = {len, static_cast<std::uint32_t>(p - at)};
      }
      cand = chain4_[start & (kRing - 1)];
      continue;
    }
    if (pb[best] == cur[best]) {
      const unsigned len = CommonLength(pb, cur, 0, maxLen);
      if (len > best) {
        best = len;
        found[n++] = {len, dist};
      }
    }
    cand = chain4_[cand & (kRing - 1)];
  }
  return n;
}

void Encoder::ParseSegment(unsigned segLen) {
  Match found[kMaxChain + 2];
  price_[0] = 0;
  std::fill(price_ + 1, price_ + segLen + 1, kNoPrice);
  const unsigned lowBits = dictBits_;
  // Positions before skipTo lie inside a long match and are not searched
  // from, except the first few after its start (before probeTo): a
  // different match starting there may suit what follows better.
  unsigned skipTo = 0;
  unsigned probeTo = 0;
  for (unsigned j = 0; j < segLen; ++j) {
    const std::int32_t p = cur_ + static_cast<std::int32_t>(j);
    const unsigned maxLen = std::min<unsigned>(kMaxMatch, static_cast<unsigned>(bufLen_ - p));
    unsigned n = 0;
    if (j < skipTo && j >= probeTo) {
      Insert(p);
    } else {
      n = Find(p, maxLen, found);
      const unsigned longest = n > 0 ? found[n - 1].len : 0;
      if (longest >= kSkipLength && j + longest > skipTo) {
        if (j >= skipTo) probeTo = j + 1 + kProbes;
        skipTo = j + longest;
      }
    }
    const std::uint32_t base = price_[j];
    const std::uint32_t lit = base + literalCost_[buf_[p]];
    if (lit < price_[j + 1]) {
      price_[j + 1] = lit;
      fromLen_[j + 1] = 1;
    }
    if (n == 0) continue;
    const unsigned room = segLen - j;
    unsigned covered = 1;  // lengths already offered from this position
    for (unsigned k = 0; k < n && covered < room; ++k) {
      const std::uint32_t d = found[k].dist - 1;
      if (found[k].len == 2) {
        const std::uint32_t cost = base + kLengthCodes.bits[2] + kDistanceBits[d >> 2] + 2;
        if (cost < price_[j + 2]) {
          price_[j + 2] = cost;
          fromLen_[j + 2] = 2;
          fromDist_[j + 2] = static_cast<std::uint16_t>(found[k].dist);
        }
        covered = 2;
        continue;
      }
      const unsigned len = std::min(found[k].len, room);
      const std::uint32_t dc = base + kDistanceBits[d >> lowBits] + lowBits;
      for (unsigned l = std::max(covered + 1, 3u); l <= len; ++l) {
        const std::uint32_t cost = dc + kLengthCodes.bits[l];
        if (cost < price_[j + l]) {
          price_[j + l] = cost;
          fromLen_[j + l] = static_cast<std::uint16_t>(l);
          fromDist_[j + l] = static_cast<std::uint16_t>(found[k].dist);
        }
      }
      covered = std::max(covered, len);
    }
  }
  EmitPath(segLen);
  cur_ += static_cast<std::int32_t>(segLen);
}

// Writes the cheapest elements from the segment start up to `end`.
void Encoder::EmitPath(unsigned end) {
  unsigned count = 0;
  for (unsigned at = end; at > 0; at -= fromLen_[at]) {
    path_[count++] = at;
  }
  std::int32_t p = cur_;
  while (count > 0) {
    const unsigned at = path_[--count];
    const unsigned len = fromLen_[at];
    if (len == 1) {
      const std::uint8_t b = buf_[p];
      if (mode_ == kModeAscii) {
        out_.Put(std::uint32_t{kLiteralCode[b]} << 1, 1 + kLiteralBits[b]);
      } else {
        out_.Put(std::uint32_t{b} << 1, 9);
      }
    } else {
      EmitMatch(len, fromDist_[at]);
    }
    p += static_cast<std::int32_t>(len);
  }
}

void Encoder::EmitMatch(unsigned len, unsigned dist) {
  out_.Put(kLengthCodes.value[len], kLengthCodes.bits[len]);
  const unsigned lowBits = len == 2 ? 2 : dictBits_;
  const std::uint32_t d = dist - 1;
  const unsigned sym = d >> lowBits;
  out_.Put(kDistanceCode[sym] | ((d & ((1u << lowBits) - 1u)) << kDistanceBits[sym]),
           kDistanceBits[sym] + lowBits);
}

unsigned DictBits(unsigned dictSize) {
  switch (dictSize) {
    case 1024: return 4;
    case 2048: return 5;
    case 4096: return 6;
    default: return 0;
  }
}

}  // namespace

unsigned int implode(ReadCallback read, WriteCallback write, void* param, unsigned int mode,
                     unsigned int dictSize, unsigned int* modeUsed) {
  const unsigned dictBits = DictBits(dictSize);
  if (dictBits == 0) return IMPLODE_BAD_DICT;
  if (mode != IMPLODE_BINARY && mode != IMPLODE_ASCII && mode != IMPLODE_AUTO) {
    return IMPLODE_BAD_MODE;
  }
  std::unique_ptr<Encoder> encoder(new Encoder);  // its tables are set up per run
  Source src;
  src.read = read;
  src.param = param;
  std::unique_ptr<std::uint8_t[]> sample;
  if (mode == IMPLODE_AUTO) {
    // Compress a leading sample both ways and keep the cheaper literal mode.
    sample.reset(new std::uint8_t[kSampleSize]);
    Source head;
    head.read = read;
    head.param = param;
    const std::size_t sampleLen = head.Get(sample.get(), kSampleSize);
    src.sample = sample.get();
    src.sampleLen = sampleLen;
    src.done = head.done;
    mode = IMPLODE_BINARY;
    if (sampleLen > 0) {
      Source trial;
      trial.sample = sample.get();
      trial.sampleLen = sampleLen;
      const std::uint64_t binaryBits = encoder->Run(trial, nullptr, nullptr, kModeBinary, dictBits);
      trial.samplePos = 0;
      trial.done = false;
      const std::uint64_t asciiBits = encoder->Run(trial, nullptr, nullptr, kModeAscii, dictBits);
      if (asciiBits < binaryBits) mode = IMPLODE_ASCII;
    }
  }
  encoder->Run(src, write, param, mode, dictBits);
  if (modeUsed != nullptr) *modeUsed = mode;
  return IMPLODE_OK;
}

unsigned int implode(ReadCallback read, WriteCallback write, void* param, unsigned int mode,
                     unsigned int dictSize) {
  return implode(read, write, param, mode, dictSize, nullptr);
}

}  // namespace dcl
