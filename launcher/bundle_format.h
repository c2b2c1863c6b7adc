// The bundle: the launcher image, its END trailer, then blocks, each made of
// its data followed by an 82-byte trailer. There is no header and no index:
// the launcher finds its blocks by walking the trailers back from the end.
//
// Every rule of the format lives here, once, for the launcher and for the
// tools that write and check bundles. What can be is constexpr; nothing here
// needs the C++ library, exceptions or RTTI.
#pragma once

#include "platform/win32.h"

#pragma pack(push, 1)
struct BlockTrailer {
  DWORD storedSize;   // data bytes, lying directly before the trailer
  WORD method;        // 0 = stored, any other value = imploded
  DWORD contentSize;  // size once extracted
  BYTE reserved[4];   // never read by the launcher
  char name[64];      // bare file name, NUL-terminated
  DWORD tag;          // four ASCII characters as one little-endian word
};
#pragma pack(pop)
static_assert(sizeof(BlockTrailer) == 82, "the trailer is 82 bytes, unpadded");

constexpr DWORD kTrailerSize = sizeof(BlockTrailer);
// A name has at most this many bytes; the NUL takes the last one.
constexpr DWORD kMaxNameLength = sizeof(BlockTrailer::name) - 1;

constexpr DWORD BlockTag(char a, char b, char c, char d) {
  return DWORD(BYTE(a)) | DWORD(BYTE(b)) << 8 | DWORD(BYTE(c)) << 16 | DWORD(BYTE(d)) << 24;
}

enum : DWORD {
  TAG_END = BlockTag('E', 'N', 'D', ' '),   // 0x20444E45
  TAG_PLAY = BlockTag('P', 'L', 'A', 'Y'),  // 0x59414C50
  TAG_DOC = BlockTag('D', 'O', 'C', ' '),   // 0x20434F44
  TAG_FILE = BlockTag('F', 'I', 'L', 'E'),  // 0x454C4946
  TAG_PROG = BlockTag('P', 'R', 'O', 'G'),  // 0x474F5250
  TAG_SLIB = BlockTag('S', 'L', 'I', 'B'),  // 0x42494C53
  TAG_LIBY = BlockTag('L', 'I', 'B', 'Y'),  // 0x5942494C
  TAG_DIB4 = BlockTag('D', 'I', 'B', '4'),  // 0x34424944
  TAG_DIB8 = BlockTag('D', 'I', 'B', '8'),  // 0x38424944
  TAG_INFO = BlockTag('I', 'N', 'F', 'O'),  // 0x4F464E49
  TAG_INST = BlockTag('I', 'N', 'S', 'T'),  // 0x54534E49
};
static_assert(TAG_END == 0x20444E45 && TAG_PLAY == 0x59414C50 && TAG_INST == 0x54534E49);

constexpr WORD METHOD_STORED = 0;
constexpr WORD METHOD_IMPLODED = 0x005A;  // what the bundling tool writes

// ---- What the walk does with each tag ----------------------------------

enum BlockKind {
  BLOCK_END,       // ends a pass
  BLOCK_COUNTED,   // counted when sizing, extracted afterwards
  BLOCK_DOCUMENT,  // like counted, but a stored one stays in the bundle
  BLOCK_SKIPPED,   // stepped over in both passes
  BLOCK_UNKNOWN,   // fails the scan
};

constexpr BlockKind KindOfTag(DWORD tag) {
  switch (tag) {
    case TAG_END:
      return BLOCK_END;
    case TAG_PLAY:
    case TAG_FILE:
    case TAG_PROG:
    case TAG_SLIB:
    case TAG_LIBY:
      return BLOCK_COUNTED;
    case TAG_DOC:
      return BLOCK_DOCUMENT;
    case TAG_DIB4:
    case TAG_DIB8:
    case TAG_INFO:
    case TAG_INST:
      return BLOCK_SKIPPED;
    default:
      return BLOCK_UNKNOWN;
  }
}

// A stored document is never extracted: the player reads it in place, at
// its offset in the bundle.
constexpr bool StaysInBundle(DWORD tag, WORD method) {
  return tag == TAG_DOC && method == METHOD_STORED;
}

// Whether the launcher writes the block into the extraction folder.
constexpr bool IsExtracted(DWORD tag, WORD method) {
  BlockKind kind = KindOfTag(tag);
  return (kind == BLOCK_COUNTED || kind == BLOCK_DOCUMENT) && !StaysInBundle(tag, method);
}

// What the sizing pass counts for a block that is extracted: what will be
// written, the content size of an imploded block and the data of a stored
// one.
constexpr DWORD ExtractedSize(const BlockTrailer& trailer) {
  return trailer.method == METHOD_STORED ? trailer.storedSize : trailer.contentSize;
}

// ---- Sizes ---------------------------------------------------------------

// Stored and content sizes above this would be taken as negative moves:
// the walk moves by signed 32-bit distances.
constexpr DWORD kMaxBlockSize = 0x80000000u;
// File positions are 32-bit: the whole bundle stays below 4 GiB.
constexpr unsigned long long kMaxBundleSize = 0xFFFFFFFFull;

// ---- The extraction folder -----------------------------------------------

// Free bytes that a drive must have beyond the bytes to be extracted.
constexpr DWORD kSpaceMargin = 4096;
// Free bytes are counted up to this; a drive with more reports this.
constexpr DWORD kMaxFreeBytes = 0x7FFFFFFFu;

// A drive qualifies when its free bytes exceed the total plus the margin
// (formed without wrap-around).
constexpr bool HasRoomFor(DWORD total, DWORD freeBytes) {
  return freeBytes > total && freeBytes - total > kSpaceMargin;
}

// The largest sizing total that any drive can serve.
constexpr DWORD kMaxExtracted = kMaxFreeBytes - kSpaceMargin - 1;
static_assert(HasRoomFor(kMaxExtracted, kMaxFreeBytes) &&
              !HasRoomFor(kMaxExtracted + 1, kMaxFreeBytes));

// ---- Names -----------------------------------------------------------------

// A block's name is a bare file name: none of these bytes, whatever the
// code page (they would be separators or a drive's colon).
constexpr char kNotInNames[] = "\\/:";

// The length of a trailer's name: up to its NUL, or the whole field when it
// has none (such a name fails its block).
constexpr DWORD NameLength(const char* name) {
  DWORD length = 0;
  while (length < sizeof(BlockTrailer::name) && name[length]) ++length;
  return length;
}

// The longest name that fits behind a folder path of `folderLength` bytes:
// "<folder>\<name>" and its NUL must fit in MAX_PATH bytes.
constexpr DWORD LongestNameBehind(DWORD folderLength) {
  return folderLength + 2 >= MAX_PATH ? 0 : MAX_PATH - 2 - folderLength;
}
static_assert(LongestNameBehind(MAX_PATH - 3) == 1 && LongestNameBehind(MAX_PATH - 2) == 0);

// ---- Signed bundles ------------------------------------------------------
//
// Signing appends a certificate table behind the last trailer, after padding
// the file with zero bytes (at most 7) to a multiple of 8, and records the
// table's place in the security entry of the image's data directory. The
// walk of such a bundle starts where the table starts, less the padding:
// the last trailer ends in its tag, whose bytes are never zero. An entry
// that points outside the file, into the image, or to a table that does not
// end exactly at the end of the file describes no such table; the walk then
// starts at the end of the file, as for any other bundle.

// The image's headers are read from the first bytes of the file, this many;
// the launcher's lie well within them.
constexpr DWORD kImageHeaderBytes = 1024;
constexpr DWORD kSignerAlignment = 8;

// Fields of the image's headers, little-endian as the machine.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
inline DWORD HeaderField(const BYTE* at) {
  DWORD value;
  __builtin_memcpy(&value, at, sizeof(value));
  return value;
}
inline DWORD HeaderField16(const BYTE* at) { return HeaderField(at) & 0xFFFF; }

// Where the headers keep what the walk needs.
constexpr DWORD kPeHeaderField = 0x3C;        // the PE header's offset
constexpr DWORD kPeSignature = 0x00004550;    // "PE\0\0", its first bytes
constexpr DWORD kOptionalHeader = 24;         // from the PE header
constexpr DWORD kCheckSumField = 64;          // in the optional header
constexpr DWORD kSectionHeaderSize = 40;      // raw data: size at 16, offset at 20
constexpr DWORD kSecurityEntry = 4;           // in the data directory
// The data directory in the optional header: PE32 (magic 0x10B) and PE32+
// (0x20B), whose addresses are 64-bit, differ by 16 bytes. Its entry count
// stands just before it.
constexpr DWORD DataDirectoryField(DWORD magic) {
  return magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
}
// The PE header, the file header and a PE32+ optional header up to the end
// of the security entry.
constexpr DWORD kHeadersToSecurityEntry = kOptionalHeader + 112 + 8 * (kSecurityEntry + 1);

// The file offset of the security entry (its table's offset and size) of
// the image whose first `headerBytes` bytes `header` holds; 0 when these
// are no PE headers or have no such entry.
inline DWORD SecurityEntryOffset(const BYTE* header, DWORD headerBytes) {
  if (headerBytes < kPeHeaderField + 4) return 0;
  DWORD pe = HeaderField(header + kPeHeaderField);
  if (headerBytes < kHeadersToSecurityEntry || pe > headerBytes - kHeadersToSecurityEntry ||
      HeaderField(header + pe) != kPeSignature) {
    return 0;
  }
  DWORD directory = DataDirectoryField(HeaderField16(header + pe + kOptionalHeader));
  if (!directory || HeaderField(header + pe + kOptionalHeader + directory - 4) <= kSecurityEntry) {
    return 0;
  }
  return pe + kOptionalHeader + directory + 8 * kSecurityEntry;
}

// The offset of the certificate table that signing appended to a file of
// `fileSize` bytes, as the image's headers record it; 0 for none.
inline DWORD CertificateTableStart(const BYTE* header, DWORD headerBytes, DWORD fileSize) {
  DWORD entry = SecurityEntryOffset(header, headerBytes);
  if (!entry) return 0;
  DWORD start = HeaderField(header + entry);
  DWORD size = HeaderField(header + entry + 4);
  if (!size || start > fileSize || fileSize - start != size) return 0;
  // The image ends with its headers and the furthest data of its sections.
  DWORD pe = HeaderField(header + kPeHeaderField);
  DWORD table = pe + kOptionalHeader + HeaderField16(header + pe + 20);
  DWORD imageEnd = table;
  for (DWORD i = HeaderField16(header + pe + 6); i--;) {
    DWORD at = table + i * kSectionHeaderSize;
    if (at > headerBytes - kSectionHeaderSize) return 0;
    DWORD data = HeaderField(header + at + 20);
    DWORD end = data + HeaderField(header + at + 16);
    if (end < data) return 0;
    if (end > imageEnd) imageEnd = end;
  }
  return start >= imageEnd ? start : 0;
}

// The signer's zero bytes among the last kSignerAlignment bytes before the
// certificate table.
constexpr DWORD SignerPadding(const BYTE* beforeTable) {
  DWORD zeros = 0;
  while (zeros < kSignerAlignment - 1 && beforeTable[kSignerAlignment - 1 - zeros] == 0) ++zeros;
  return zeros;
}
