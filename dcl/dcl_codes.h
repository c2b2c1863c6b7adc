// The PKWARE DCL implode stream, and its fixed Huffman codes, shared by
// the expanding and the compressing side.
//
// The stream
// ----------
// An LZ77 stream of literal bytes and matches (copy `length` bytes from
// `distance` bytes back in the output), closed by an end code. Nothing about
// the codes is transmitted: every code is fixed, and two header bytes pick
// the options.
//
//   byte 0   literal mode: 0 = literals are plain 8-bit values, 1 = they
//            are coded with the literal code (kLiteral*; 4 to 13 bits,
//            short for the letters and punctuation of text).
//   byte 1   dictionary size code d = 4, 5 or 6: distances reach back at
//            most 1024, 2048 or 4096 bytes (2^(6+d)).
//   then     the bit stream, taken least significant bit first from each
//            byte, without any byte alignment. A plain n-bit field is the
//            next n bits, its first bit the lowest. A Huffman code is sent
//            in its own order, first bit first, so in an LSB-first
//            accumulator it stands bit-reversed: the tables below hold
//            codes in that form.
//
// Each element starts with one flag bit:
//   0  a literal: 8 plain bits (mode 0) or one literal code (mode 1).
//   1  a match: a length code (kLength*, 16 symbols) and its extra bits,
//      0 to 8 plain bits: length = kLengthBase + their value, 2 to 518.
//      The length 519 (the last symbol with all eight extra bits set) is
//      the end code: the stream ends there, and the bits left in its last
//      byte are padding. Otherwise a distance code (kDistance*, 64 symbols)
//      gives the high part of distance - 1, and k plain low bits follow:
//      k = 2 for a match of length 2 (so it reaches back at most 256 bytes,
//      kMaxDistance2), k = d for every longer match.
//        distance = (symbol << k) + low bits + 1
// A match may overlap the bytes it produces (distance < length) and must
// not reach back before the first byte of output.
//
// The empty input is the shortest stream: 00 06 01 FF (the header, then the
// 16-bit end code).
//
// The tables
// ----------
// Every table is computed at compile time from the format's compact
// run-length lists of code lengths, so nothing here costs a static
// constructor or a hand-typed table. Codes are given as "accumulator
// values": the code's bits in the order they sit in an LSB-first bit
// accumulator (the transmitted bit string reversed), which is what an
// encoder ORs into its output and what a table-driven decoder indexes with.
#pragma once

namespace dcl {

// Expands a run-length list (each byte: high nibble + 1 symbols of length
// low nibble) into per-symbol code lengths, and assigns the codes
// canonically: shorter codes first, ties by symbol number, but counting
// down from all ones (the complement of the deflate rule), then
// bit-reversed into accumulator order. Returns the number of symbols.
// Usable at run time too: explode builds its decoding tables from the short
// lists, so that it carries no code tables.
constexpr unsigned AssignCodes(const unsigned char* runs, unsigned runCount, unsigned char* bits,
                               unsigned short* code) {
  unsigned n = 0;
  for (unsigned i = 0; i < runCount; ++i) {
    for (unsigned k = 0; k <= (runs[i] >> 4u); ++k) bits[n++] = static_cast<unsigned char>(runs[i] & 15u);
  }
  unsigned next[16] = {};
  for (unsigned s = 0; s < n; ++s) ++next[bits[s]];
  // next[len] becomes the first (deflate-style) value of codes of length len.
  unsigned value = 0, previous = 0;
  for (unsigned len = 1; len < 16; ++len) {
    value = (value + previous) * 2;
    previous = next[len];
    next[len] = value;
  }
  for (unsigned s = 0; s < n; ++s) {
    const unsigned len = bits[s];
    const unsigned sent = next[len]++ ^ ((1u << len) - 1u);
    unsigned acc = 0;
    for (unsigned b = 0; b < len; ++b) acc |= ((sent >> b) & 1u) << (len - 1u - b);
    code[s] = static_cast<unsigned short>(acc);
  }
  return n;
}

namespace codes_detail {

// One Huffman code: per symbol its length in bits and its accumulator value.
template <unsigned N>
struct Code {
  unsigned char bits[N];
  unsigned short code[N];
};

template <unsigned N, unsigned M>
constexpr Code<N> Build(const unsigned char (&runs)[M]) {
  Code<N> c{};
  AssignCodes(runs, M, c.bits, c.code);
  return c;
}

// Number of symbols a run-length list describes.
template <unsigned M>
constexpr unsigned RunTotal(const unsigned char (&runs)[M]) {
  unsigned n = 0;
  for (unsigned i = 0; i < M; ++i) n += (runs[i] >> 4u) + 1u;
  return n;
}

// Kraft sum of a code, scaled by 2^16: exactly 65536 for a complete code.
template <unsigned N>
constexpr unsigned long Kraft(const Code<N>& c) {
  unsigned long sum = 0;
  for (unsigned s = 0; s < N; ++s) sum += 1ul << (16u - c.bits[s]);
  return sum;
}

// True when no code is a prefix of another (checked on accumulator values:
// a shorter code must not equal the low bits of a longer one).
template <unsigned N>
constexpr bool PrefixFree(const Code<N>& c) {
  for (unsigned a = 0; a < N; ++a) {
    for (unsigned b = 0; b < N; ++b) {
      if (a != b && c.bits[a] <= c.bits[b] &&
          (c.code[b] & ((1u << c.bits[a]) - 1u)) == c.code[a]) {
        return false;
      }
    }
  }
  return true;
}

inline constexpr unsigned char kLiteralRuns[] = {
    11,  124, 8,   7,   28,  7,   188, 13,  76,  4,   10,  8,   12,  10,  12,  10,  8,
    23,  8,   9,   7,   6,   7,   8,   7,   6,   55,  8,   23,  24,  12,  11,  7,   9,
    11,  12,  6,   7,   22,  5,   7,   24,  6,   11,  9,   6,   7,   22,  7,   11,  38,
    7,   9,   8,   25,  11,  8,   11,  9,   12,  8,   12,  5,   38,  5,   38,  5,   11,
    7,   5,   6,   21,  6,   10,  53,  8,   7,   24,  10,  27,  44,  253, 253, 253, 252,
    252, 252, 13,  12,  45,  12,  45,  12,  61,  12,  45,  44,  173};
// Length symbols are numbered by increasing base length (symbol 0 = length 2).
inline constexpr unsigned char kLengthRuns[] = {3, 2, 19, 36, 53, 38, 23};
inline constexpr unsigned char kDistanceRuns[] = {2, 20, 53, 230, 247, 151, 248};

static_assert(sizeof(kLiteralRuns) == 98 && RunTotal(kLiteralRuns) == 256);
static_assert(RunTotal(kLengthRuns) == 16 && RunTotal(kDistanceRuns) == 64);

inline constexpr Code<256> kLiteral = Build<256>(kLiteralRuns);
inline constexpr Code<16> kLength = Build<16>(kLengthRuns);
inline constexpr Code<64> kDistance = Build<64>(kDistanceRuns);

struct LengthBases {
  unsigned short base[16];
  unsigned char extra[16];
};

// Extra bits 0 for lengths 2..9, then 1..8; each base follows the previous
// symbol's range.
constexpr LengthBases BuildLengthBases() {
  LengthBases t{};
  unsigned base = 2;
  for (unsigned s = 0; s < 16; ++s) {
    t.extra[s] = static_cast<unsigned char>(s < 8 ? 0 : s - 7);
    t.base[s] = static_cast<unsigned short>(base);
    base += 1u << t.extra[s];
  }
  return t;
}

inline constexpr LengthBases kLengthBases = BuildLengthBases();

}  // namespace codes_detail

// The compact code-length lists, for building decoding tables at run time
// with AssignCodes.
inline constexpr const unsigned char (&kLiteralRuns)[98] = codes_detail::kLiteralRuns;
inline constexpr const unsigned char (&kLengthRuns)[7] = codes_detail::kLengthRuns;
inline constexpr const unsigned char (&kDistanceRuns)[7] = codes_detail::kDistanceRuns;

// Literal code (mode 1): lengths 4..13 bits.
inline constexpr const unsigned char (&kLiteralBits)[256] = codes_detail::kLiteral.bits;
inline constexpr const unsigned short (&kLiteralCode)[256] = codes_detail::kLiteral.code;
// Length code: 16 symbols, lengths 2..7 bits; length = base + extra-bit value.
inline constexpr const unsigned char (&kLengthBits)[16] = codes_detail::kLength.bits;
inline constexpr const unsigned short (&kLengthCode)[16] = codes_detail::kLength.code;
inline constexpr const unsigned short (&kLengthBase)[16] = codes_detail::kLengthBases.base;
inline constexpr const unsigned char (&kLengthExtra)[16] = codes_detail::kLengthBases.extra;
// Distance code: 64 symbols giving the high part of distance - 1; lengths
// 2..8 bits.
inline constexpr const unsigned char (&kDistanceBits)[64] = codes_detail::kDistance.bits;
inline constexpr const unsigned short (&kDistanceCode)[64] = codes_detail::kDistance.code;

// Longest code of each kind, in bits (sizes of direct lookup tables).
constexpr unsigned kLiteralMaxBits = 13;
constexpr unsigned kLengthMaxBits = 7;
constexpr unsigned kDistanceMaxBits = 8;

// The length that marks the end of the stream (symbol 15, extra bits all 1).
constexpr unsigned kEndLength = 519;
// Longest real match.
constexpr unsigned kMaxMatch = 518;
// Longest distance of a length-2 match (its distance has 2 low bits).
constexpr unsigned kMaxDistance2 = 256;

// Header: byte 0 is the literal mode, byte 1 the dictionary size code.
constexpr unsigned kModeBinary = 0;  // 8-bit plain literals
constexpr unsigned kModeAscii = 1;   // literals coded with the literal code
constexpr unsigned kDictMin = 4;     // 1024-byte window
constexpr unsigned kDictMax = 6;     // 4096-byte window

// --- Compile-time checks against the format's published values ---

static_assert(codes_detail::Kraft(codes_detail::kLiteral) == 65536);
static_assert(codes_detail::Kraft(codes_detail::kLength) == 65536);
static_assert(codes_detail::Kraft(codes_detail::kDistance) == 65536);
static_assert(codes_detail::PrefixFree(codes_detail::kLiteral));
static_assert(codes_detail::PrefixFree(codes_detail::kLength));
static_assert(codes_detail::PrefixFree(codes_detail::kDistance));

// Literal code spot checks: (byte, length, accumulator value).
static_assert(kLiteralBits[0x20] == 4 && kLiteralCode[0x20] == 0x000F);
static_assert(kLiteralBits[0x61] == 5 && kLiteralCode[0x61] == 0x0007);
static_assert(kLiteralBits[0x65] == 5 && kLiteralCode[0x65] == 0x001B);
static_assert(kLiteralBits[0x45] == 5 && kLiteralCode[0x45] == 0x0017);
static_assert(kLiteralBits[0x41] == 6 && kLiteralCode[0x41] == 0x0031);
static_assert(kLiteralBits[0x0A] == 7 && kLiteralCode[0x0A] == 0x0062);
static_assert(kLiteralBits[0x0D] == 7 && kLiteralCode[0x0D] == 0x0022);
static_assert(kLiteralBits[0x00] == 11 && kLiteralCode[0x00] == 0x0490);
static_assert(kLiteralBits[0x1A] == 13 && kLiteralCode[0x1A] == 0x1240);
static_assert(kLiteralBits[0x80] == 13 && kLiteralCode[0x80] == 0x0240);
static_assert(kLiteralBits[0xFF] == 13 && kLiteralCode[0xFF] == 0x0000);
// Per-length counts of the literal code: 4:1 5:11 6:20 7:21 8:16 9:7 10:5
// 11:10 12:91 13:74.
static_assert([] {
  unsigned n[16] = {};
  for (unsigned s = 0; s < 256; ++s) ++n[kLiteralBits[s]];
  return n[4] == 1 && n[5] == 11 && n[6] == 20 && n[7] == 21 && n[8] == 16 && n[9] == 7 &&
         n[10] == 5 && n[11] == 10 && n[12] == 91 && n[13] == 74;
}());

// Length code, all 16 symbols: bits, accumulator value, base, extra bits.
static_assert([] {
  constexpr unsigned char bits[16] = {3, 2, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};
  constexpr unsigned char code[16] = {0x05, 0x03, 0x01, 0x06, 0x0A, 0x02, 0x0C, 0x14,
                                      0x04, 0x18, 0x08, 0x30, 0x10, 0x20, 0x40, 0x00};
  constexpr unsigned short base[16] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
  constexpr unsigned char extra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  for (unsigned s = 0; s < 16; ++s) {
    if (kLengthBits[s] != bits[s] || kLengthCode[s] != code[s] || kLengthBase[s] != base[s] ||
        kLengthExtra[s] != extra[s]) {
      return false;
    }
  }
  return kLengthBase[15] + (1u << kLengthExtra[15]) - 1u == kEndLength;
}());

// Distance code, all 64 symbols: accumulator values; lengths 2 (symbol 0),
// 4 (1-2), 5 (3-6), 6 (7-21), 7 (22-47), 8 (48-63).
static_assert([] {
  constexpr unsigned char code[64] = {
      0x03, 0x0D, 0x05, 0x19, 0x09, 0x11, 0x01, 0x3E, 0x1E, 0x2E, 0x0E, 0x36, 0x16,
      0x26, 0x06, 0x3A, 0x1A, 0x2A, 0x0A, 0x32, 0x12, 0x22, 0x42, 0x02, 0x7C, 0x3C,
      0x5C, 0x1C, 0x6C, 0x2C, 0x4C, 0x0C, 0x74, 0x34, 0x54, 0x14, 0x64, 0x24, 0x44,
      0x04, 0x78, 0x38, 0x58, 0x18, 0x68, 0x28, 0x48, 0x08, 0xF0, 0x70, 0xB0, 0x30,
      0xD0, 0x50, 0x90, 0x10, 0xE0, 0x60, 0xA0, 0x20, 0xC0, 0x40, 0x80, 0x00};
  for (unsigned s = 0; s < 64; ++s) {
    const unsigned bits = s == 0 ? 2 : s < 3 ? 4 : s < 7 ? 5 : s < 22 ? 6 : s < 48 ? 7 : 8;
    if (kDistanceBits[s] != bits || kDistanceCode[s] != code[s]) return false;
  }
  return true;
}());

}  // namespace dcl
