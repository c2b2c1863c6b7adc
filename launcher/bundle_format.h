// The bundle: the launcher image, its END trailer, then blocks, each made of
// its data followed by an 82-byte trailer. There is no header and no index:
// the launcher finds its blocks by walking the trailers back from the end.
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

// Stored and content sizes above this would be taken as negative moves.
constexpr DWORD kMaxBlockSize = 0x80000000u;
