// Expanding side of the PKWARE DCL implode format.
//
// Design, for speed at a small size:
// - Bits are taken LSB first from a machine-word accumulator (32 bits on
//   i686, 64 on x86-64) that is refilled branch-free with one unaligned
//   word load whenever at least 8 input bytes are buffered. Near the end of
//   the buffered input it refills from the read callback; once the input has
//   ended, zero bytes stand in for the missing ones, and the element that
//   consumed any of them is reported as truncated at the next check, so the
//   hot loop carries no end-of-input tests.
// - Every code is decoded with one lookup in a table indexed by the next 7
//   (length), 8 (distance) or 13 (literal) bits; the tables are built into
//   the work area at the start of each call from the format's compact
//   code-length lists, so the program carries no code tables.
// - Output is produced into a window of 4096 bytes of history followed by
//   two 4096-byte blocks. When both blocks are full they are handed over and
//   the last 4096 bytes (plus what the last match ran past the blocks) move
//   to the front. Matches are copied 8 bytes at a time; short distances are
//   first widened to a multiple of the distance of at least 8, which keeps
//   overlapping copies exact.
//
// Everything lives in the caller's work area: no heap, no globals, no
// writable static data, so expansions never share anything.
#include "dcl/explode.h"

#include "dcl/dcl_codes.h"

namespace dcl {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "bit buffer loads assume little endian");

// The bit accumulator: a machine word (tests also build the 32-bit variant
// of i686 on 64-bit hosts, with DCL_EXPLODE_WORD32).
#ifdef DCL_EXPLODE_WORD32
typedef unsigned int Word;
#else
typedef decltype(sizeof 0) Word;
#endif
typedef __UINTPTR_TYPE__ Address;
typedef __PTRDIFF_TYPE__ Diff;
constexpr unsigned kWordBits = sizeof(Word) * 8;

constexpr unsigned kReadSize = 2048;     // asked for per read call
constexpr unsigned kBlockSize = 4096;    // handed over per write call
constexpr unsigned kBlocks = 2;          // blocks gathered before handing over
constexpr unsigned kHistory = 4096;      // longest distance
constexpr unsigned kInputMargin = 8;     // bytes a fast refill may look at
constexpr unsigned kGhostBytes = 16;     // zeros after the input for refills past its end
constexpr unsigned kCopyOvershoot = 16;  // a match copy may write this far past its end

struct State {
  // Decoding tables: entry = symbol | code length << 8, indexed by the
  // accumulator's low bits.
  unsigned short literal[1u << kLiteralMaxBits];
  unsigned short distance[1u << kDistanceMaxBits];
  // Length: base << 16 | extra bits << 8 | flag and code bits.
  unsigned length[1u << kLengthMaxBits];
  // Scratch for building the tables: per symbol, code length and code.
  unsigned char codeBits[256];
  unsigned short codeValues[256];
  // Up to kInputMargin - 1 unread bytes carried over, one read, the zeros.
  unsigned char input[kInputMargin + kReadSize + kGhostBytes];
  // History, the blocks being filled, and room for a match that starts in
  // the last block's final byte.
  unsigned char window[kHistory + kBlocks * kBlockSize + kMaxMatch + kCopyOvershoot];
  // What the hot loop needs rarely stays here rather than in registers.
  ReadCallback read;
  WriteCallback write;
  void* param;
  const unsigned char* end;     // of the buffered input
  const unsigned char* oldest;  // first byte a match may reach back to
  bool ended;                   // a read returned 0
};

// `end - kInputMargin` must stay inside the state.
static_assert(__builtin_offsetof(State, input) >= kInputMargin);

constexpr unsigned kStateAlign = 16;
static_assert(sizeof(State) + kStateAlign - 1 <= kExplodeWorkSize,
              "explode's state must fit in the caller's work area");
// The move of the history after handing over blocks must not overlap.
static_assert(kBlocks * kBlockSize >= kHistory + kMaxMatch + kCopyOvershoot);

// Fills a table indexed by the next tableBits accumulator bits with
// symbol | code length << 8, for the code that a run-length list describes.
void BuildTable(State& s, unsigned short* table, unsigned tableBits, const unsigned char* runs,
                unsigned runCount) {
  const unsigned symbols = AssignCodes(runs, runCount, s.codeBits, s.codeValues);
  for (unsigned sym = 0; sym < symbols; ++sym) {
    for (unsigned i = s.codeValues[sym]; i < (1u << tableBits); i += 1u << s.codeBits[sym]) {
      table[i] = static_cast<unsigned short>(sym | s.codeBits[sym] << 8);
    }
  }
}

inline Word LoadWord(const unsigned char* p) {
  Word w;
  __builtin_memcpy(&w, p, sizeof w);
  return w;
}

inline void Copy8(unsigned char* dst, const unsigned char* src) {
  unsigned char t[8];
  __builtin_memcpy(t, src, 8);
  __builtin_memcpy(dst, t, 8);
}

unsigned Pull(ReadCallback read, unsigned char* buffer, void* param) {
  unsigned int size = kReadSize;
  const unsigned got = read(reinterpret_cast<char*>(buffer), &size, param);
  return got < kReadSize ? got : kReadSize;  // a callback may not give more than asked
}

void Put(WriteCallback write, unsigned char* data, unsigned count, void* param) {
  unsigned int size = count;
  write(reinterpret_cast<char*>(data), &size, param);
}

// Hands over both full blocks and moves the last kHistory bytes (and what
// the last match ran past the blocks) to the front; returns the new output
// position.
unsigned char* HandOver(State& s, unsigned char* out) {
  unsigned char* const blocks = s.window + kHistory;
  unsigned char* const full = blocks + kBlocks * kBlockSize;
  for (unsigned b = 0; b < kBlocks; ++b) Put(s.write, blocks + b * kBlockSize, kBlockSize, s.param);
  const unsigned keep = static_cast<unsigned>(out - (full - kHistory));
  __builtin_memcpy(s.window, full - kHistory, keep);
  s.oldest = s.window;
  return s.window + keep;
}

// At the end code: hands over the whole blocks, then the rest (an empty
// piece when there is none).
void HandOverLast(State& s, unsigned char* out) {
  unsigned char* p = s.window + kHistory;
  for (; out - p >= static_cast<Diff>(kBlockSize); p += kBlockSize) Put(s.write, p, kBlockSize, s.param);
  Put(s.write, p, static_cast<unsigned>(out - p), s.param);
}

// Builds the three decoding tables for literal mode `mode`.
void BuildTables(State& s, unsigned mode) {
  // The length table is built in the literal table's place first: mode 1
  // overwrites it below.
  BuildTable(s, s.literal, kLengthMaxBits, kLengthRuns, sizeof kLengthRuns);
  for (unsigned i = 0; i < (1u << kLengthMaxBits); ++i) {
    const unsigned sym = s.literal[i] & 0xFF;
    s.length[i] = kLengthBase[sym] << 16 | kLengthExtra[sym] << 8 | (1 + (s.literal[i] >> 8));
  }
  BuildTable(s, s.distance, kDistanceMaxBits, kDistanceRuns, sizeof kDistanceRuns);
  if (mode == kModeAscii) BuildTable(s, s.literal, kLiteralMaxBits, kLiteralRuns, sizeof kLiteralRuns);
}

}  // namespace

unsigned int explode(ReadCallback read, WriteCallback write, char* work, void* param) {
  State& s = *reinterpret_cast<State*>((reinterpret_cast<Address>(work) + kStateAlign - 1) &
                                       ~static_cast<Address>(kStateAlign - 1));

  // The header must come with more than itself in the first read; the
  // dictionary size is checked before the literal mode.
  const unsigned first = Pull(read, s.input, param);
  if (first <= 4) return EXPLODE_SHORT;
  const unsigned mode = s.input[0];
  const unsigned dict = s.input[1];
  if (dict < kDictMin || dict > kDictMax) return EXPLODE_BAD_DICT;
  if (mode != kModeBinary && mode != kModeAscii) return EXPLODE_BAD_MODE;

  BuildTables(s, mode);

  s.read = read;
  s.write = write;
  s.param = param;
  s.end = s.input + first;
  s.ended = false;
  __builtin_memset(s.input + first, 0, kGhostBytes);
  const unsigned char* in = s.input + 2;
  // Up to here a fast refill has its bytes; `end` is never less than
  // kInputMargin bytes into the state, so this stays inside it.
  const unsigned char* fastEnd = s.end - kInputMargin;

  Word bits = 0;       // bits not yet consumed, next one in bit 0
  unsigned count = 0;  // how many of them are valid
  unsigned char* const blocks = s.window + kHistory;
  unsigned char* const full = blocks + kBlocks * kBlockSize;
  unsigned char* out = blocks;
  s.oldest = blocks;

  auto refill = [&] {
    bits |= LoadWord(in) << count;
    in += (kWordBits - 1 - count) >> 3;
    count |= kWordBits - 8;
  };
  auto consume = [&](unsigned n) {
    bits >>= n;
    count -= n;
  };
  // True once the bits consumed run past the real input.
  auto overrun = [&] { return in > s.end && static_cast<unsigned>(in - s.end) * 8 > count; };

  // One element per turn; the rare work (input, handing over) behind one
  // test. The loop stays in one piece: with the input refill or the match
  // copy in functions of their own it takes up to 2% more instructions per
  // byte (bench/README.md).
  for (;;) {
    if (in > fastEnd || out >= full) {
      // Ask for more while fewer bytes are buffered than a fast refill
      // looks at; a read that returns 0 ends the input.
      while (!s.ended && in > fastEnd) {
        const unsigned left = static_cast<unsigned>(s.end - in);
        __builtin_memmove(s.input, in, left);
        const unsigned got = Pull(s.read, s.input + left, s.param);
        in = s.input;
        s.end = s.input + left + got;
        fastEnd = s.end - kInputMargin;
        __builtin_memset(s.input + left + got, 0, kGhostBytes);
        s.ended = got == 0;
      }
      // Checked before handing over blocks, so that nothing decoded from
      // the stand-in zeros is ever handed over.
      if (overrun()) return EXPLODE_BAD_DATA;
      if (out >= full) out = HandOver(s, out);
    }

    refill();
    if (!(bits & 1)) {
      // Literals come in runs: take them while the accumulator holds a
      // whole one (at most 5 after one refill; the window has room).
      do {
        if (mode == kModeBinary) {
          *out++ = static_cast<unsigned char>(bits >> 1);
          consume(9);
        } else {
          const unsigned e = s.literal[(bits >> 1) & ((1u << kLiteralMaxBits) - 1)];
          *out++ = static_cast<unsigned char>(e);
          consume(1 + (e >> 8));
        }
      } while (count >= 1 + kLiteralMaxBits && !(bits & 1));
      continue;
    }

    // Flag and length code, then the extra bits: length = base + extra.
    const unsigned le = s.length[(bits >> 1) & ((1u << kLengthMaxBits) - 1)];
    consume(le & 0xFF);
    const unsigned length = (le >> 16) + static_cast<unsigned>(bits & ((1u << ((le >> 8) & 0xFF)) - 1));
    consume((le >> 8) & 0xFF);
    if (length == kEndLength) {
      // No overrun check needed: the end code closes with eight 1 bits, so
      // the stand-in zeros can never complete one.
      HandOverLast(s, out);
      return EXPLODE_OK;
    }

    if (kWordBits < 64) refill();  // a 32-bit accumulator holds one half of a match
    const unsigned e = s.distance[bits & ((1u << kDistanceMaxBits) - 1)];
    consume(e >> 8);
    const unsigned low = length == 2 ? 2 : dict;
    const unsigned distance = ((e & 0xFF) << low) + static_cast<unsigned>(bits & ((1u << low) - 1)) + 1;
    consume(low);
    if (distance > static_cast<unsigned>(out - s.oldest)) return EXPLODE_BAD_DATA;

    unsigned char* dst = out;
    const unsigned char* src = out - distance;
    out += length;
    if (distance < 8) {
      // The match repeats with period `distance`, so it also repeats with
      // any multiple of it: write bytes singly until a multiple of at
      // least 8 can serve as the distance of whole-word copies.
      unsigned step = distance;
      while (step < 8) step += distance;
      for (unsigned i = distance; i < step; ++i) *dst++ = *src++;
      src = dst - step;
    }
    do {
      Copy8(dst, src);
      dst += 8;
      src += 8;
    } while (dst < out);
  }
}

}  // namespace dcl
