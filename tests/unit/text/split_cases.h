// Cases of the path splitter, the text search and the character cursor, as
// tables shared by the native test and its runs under Wine.
#pragma once

#include <string_view>

#include "platform/win32.h"

namespace text_cases {

using namespace std::string_view_literals;

// One path under one flag set.
struct SplitCase {
  const char* path;
  DWORD flags;
  const char* expected;
};

inline constexpr SplitCase kSingleFlags[] = {
    {"C:\\dir\\sub\\file.ext", 0x10, "C"},
    {"C:\\dir\\sub\\file.ext", 0x20, ""},
    {"C:\\dir\\sub\\file.ext", 0x30, "C:"},
    {"C:\\dir\\sub\\file.ext", 0x40, "\\dir\\sub"},
    {"C:\\dir\\sub\\file.ext", 0x80, ""},
    {"C:\\dir\\sub\\file.ext", 0xC0, "\\dir\\sub\\"},
    {"C:\\dir\\sub\\file.ext", 0x50, "C\\dir\\sub"},
    {"C:\\dir\\sub\\file.ext", 0x70, "C:\\dir\\sub"},
    {"C:\\dir\\sub\\file.ext", 0xD0, "C\\dir\\sub\\"},
    {"C:\\dir\\sub\\file.ext", 0xF0, "C:\\dir\\sub\\"},
    {"C:\\dir\\sub\\file.ext", 0x100, "file"},
    {"C:\\dir\\sub\\file.ext", 0x200, "."},
    {"C:\\dir\\sub\\file.ext", 0x300, "file."},
    {"C:\\dir\\sub\\file.ext", 0x400, "ext"},
    {"C:\\dir\\sub\\file.ext", 0x500, "fileext"},
    {"C:\\dir\\sub\\file.ext", 0x600, ".ext"},
    {"C:\\dir\\sub\\file.ext", 0x700, "file.ext"},
    {"C:\\dir\\sub\\file.ext", 0x7F0, "C:\\dir\\sub\\file.ext"},
    {"C:\\dir\\sub\\file.ext", 0x3F0, "C:\\dir\\sub\\file."},
    {"C:\\dir\\sub\\file.ext", 0x240, "\\dir\\sub."},
    {"C:\\dir\\sub\\file.ext", 0x2C0, "\\dir\\sub\\."},
    {"C:\\dir\\sub\\file.ext", 0x8, ""},
    // Bits without an effect of their own change nothing.
    {"C:\\dir\\sub\\file.ext", 0x80000F0u, "C:\\dir\\sub\\"},
    // The colon of a drive letter only; the share prefix is never cut.
    {"\\\\server\\share\\x", 0x10, "\\\\server\\share"},
    {"C:\\file", 0x10, "C"},
    // One dot in front of the extension, not two.
    {"a..b", 0x300, "a."},
    {"\"\\\\srv\\sh\\d\\f.e\"", 0x600, ".e"},
};

// One path under the launcher's two flag sets, drive and folder, and the
// single parts.
inline constexpr DWORD kRowFlags[] = {0x30, 0x70, 0xF0, 0x100, 0x400, 0x7F0};

struct PathRow {
  const char* path;
  const char* expected[6];  // under kRowFlags, in order
};

inline constexpr PathRow kPathRows[] = {
    {"C:\\file", {"C:", "C:", "C:\\", "file", "", "C:\\file."}},
    {"C:file.ext", {"C:", "C:", "C:", "file", "ext", "C:file.ext"}},
    {"C:", {"C:", "C:", "C:", "", "", "C:."}},
    {"C:\\", {"C:", "C:", "C:\\", "", "", "C:\\."}},
    {"C:\\dir\\", {"C:", "C:\\dir", "C:\\dir\\", "", "", "C:\\dir\\."}},
    {"C:/dir/file.ext", {"C:", "C:/dir", "C:/dir/", "file", "ext", "C:/dir/file.ext"}},
    {"\\dir\\file", {"", "\\dir", "\\dir\\", "file", "", "\\dir\\file."}},
    {"dir/file", {"", "dir", "dir/", "file", "", "dir/file."}},
    {"\\\\server\\share\\dir\\file.ext",
     {"\\\\server\\share", "\\\\server\\share\\dir", "\\\\server\\share\\dir\\", "file", "ext",
      "\\\\server\\share\\dir\\file.ext"}},
    {"\\\\server\\share",
     {"\\\\server\\share", "\\\\server\\share", "\\\\server\\share", "", "",
      "\\\\server\\share."}},
    {"\\\\server\\share\\",
     {"\\\\server\\share", "\\\\server\\share", "\\\\server\\share\\", "", "",
      "\\\\server\\share\\."}},
    {"\\\\server\\share.x",
     {"\\\\server\\share.x", "\\\\server\\share.x", "\\\\server\\share.x", "", "",
      "\\\\server\\share.x."}},
    {"\\\\s\\a\\b\\c\\d\\e.f",
     {"\\\\s\\a", "\\\\s\\a\\b\\c\\d", "\\\\s\\a\\b\\c\\d\\", "e", "f", "\\\\s\\a\\b\\c\\d\\e.f"}},
    {"\\\\server", {"", "\\", "\\\\", "server", "", "\\\\server."}},
    {"\\\\\\x", {"", "\\\\", "\\\\\\", "x", "", "\\\\\\x."}},
    {"file", {"", "", "", "file", "", "file."}},
    {"a.b.c", {"", "", "", "a.b", "c", "a.b.c"}},
    {"a..b", {"", "", "", "a", "b", "a.b"}},
    {".profile", {"", "", "", ".profile", "", ".profile."}},
    {"file.", {"", "", "", "file", "", "file."}},
    {"C:\\dir.x\\file", {"C:", "C:\\dir.x", "C:\\dir.x\\", "file", "", "C:\\dir.x\\file."}},
    {"C:\\dir\\..", {"C:", "C:\\dir", "C:\\dir\\", "", "", "C:\\dir\\."}},
    {"C:\\dir\\file.ext,other", {"C:", "C:\\dir", "C:\\dir\\", "file", "ext", "C:\\dir\\file.ext"}},
    {"C:\\dir\\file;x", {"C:", "C:\\dir", "C:\\dir\\", "file", "", "C:\\dir\\file."}},
    {"C:\\a,b\\x.exe", {"C:", "C:", "C:\\", "a", "", "C:\\a."}},
    {"a:b", {"a:", "a:", "a:", "b", "", "a:b."}},
    {"ab:c", {"", "", "", "ab:c", "", "ab:c."}},
    {"/:x", {"/:", "/:", "/:", "x", "", "/:x."}},
    {"", {"", "", "", "", "", ""}},
    // Quoted paths: the leading quote belongs to no part, any other ends it.
    {"\"C:\\a b\\c.txt\"", {"C:", "C:\\a b", "C:\\a b\\", "c", "txt", "C:\\a b\\c.txt"}},
    {"\"C:\\a b\\c\"", {"C:", "C:\\a b", "C:\\a b\\", "c", "", "C:\\a b\\c."}},
    {"\"dir\\file.txt\"", {"", "dir", "dir\\", "file", "txt", "dir\\file.txt"}},
    {"\"file.txt\"", {"", "", "", "file", "txt", "file.txt"}},
    {"x\"y", {"", "", "", "x", "", "x."}},
    {"\"\\\\srv\\sh\\d\\f.e\"",
     {"\\\\srv\\sh", "\\\\srv\\sh\\d", "\\\\srv\\sh\\d\\", "f", "e", "\\\\srv\\sh\\d\\f.e"}},
    // A drive letter counts from behind the leading quote.
    {"\"a:b\"", {"a:", "a:", "a:", "b", "", "a:b."}},
    {"\":b\"", {"", "", "", ":b", "", ":b."}},
    // A dot inside a server-and-share prefix is no extension dot.
    {"\\\\s.x\\sh\\f", {"\\\\s.x\\sh", "\\\\s.x\\sh", "\\\\s.x\\sh\\", "f", "", "\\\\s.x\\sh\\f."}},
    // Ends inside the prefix: the separators behind them are never seen.
    {"\\\\a;b\\c", {"", "\\", "\\\\", "a", "", "\\\\a."}},
    {"\\\\a\\b,c\\d", {"\\\\a\\b", "\\\\a\\b", "\\\\a\\b", "", "", "\\\\a\\b."}},
    {"C:,x\\y", {"C:", "C:", "C:", "", "", "C:."}},
    {"C:\\d;e.f", {"C:", "C:", "C:\\", "d", "", "C:\\d."}},
};

// A buffer of 260 bytes filled with '#' before the call; afterwards it holds
// `written` from its first byte, a NUL at `zeroAt` (or none for -1), and '#'
// everywhere else.
struct CapacityCase {
  const char* path;
  DWORD flags;
  DWORD capacity;
  std::string_view written;
  int zeroAt;
};

inline constexpr CapacityCase kCapacityCases[] = {
    {"C:\\dir\\f.e", 0x30, 0, "C:\0"sv, -1},
    {"C:\\dir\\f.e", 0x30, 5, "C:\0"sv, 4},
    {"C:\\dir\\f.e", 0x30, 4, "C:\0"sv, 3},
    {"C:\\dir\\f.e", 0x30, 3, "C:"sv, 2},
    {"C:\\dir\\f.e", 0x30, 2, "C"sv, 1},
    {"C:\\dir\\f.e", 0x30, 1, ""sv, 0},
    {"C:\\dir\\f.e", 0xF0, 6, "C:\\di"sv, 5},
    {"C:\\dir\\f.e", 0xF0, 5, "C:\\d"sv, 4},
    // Capacity 1 to 4 with a flag outside drive, colon, dot and extension
    // counts as 260.
    {"C:\\dir\\f.e", 0xF0, 4, "C:\\dir\\\0"sv, 259},
    {"C:\\dir\\f.e", 0xF0, 1, "C:\\dir\\\0"sv, 259},
    {"C:\\dir\\f.e", 0x100, 2, "f\0"sv, 259},
    {"C:\\dir\\f.e", 0x10030, 3, "C:\0"sv, 259},
    {"C:\\dir\\f.ext", 0x600, 4, ".ex"sv, 3},
    {"C:\\dir\\f.ext", 0x630, 4, "C:."sv, 3},
    {"\\\\server\\share\\dir\\file.ext", 0x30, 5, "\\\\se"sv, 4},
    {"C:\\dir\\f.e", 0xF0, 260, "C:\\dir\\\0"sv, 259},
    {"C:\\dir\\f.e", 0xF0, 9, "C:\\dir\\\0"sv, 8},
    {"C:\\dir\\f.e", 0xF0, 8, "C:\\dir\\"sv, 7},
    {"", 0x7F0, 3, "\0"sv, 259},
    {nullptr, 0x30, 3, "\0"sv, 2},
};

// Results that hold in a double-byte code page and in a single-byte one.
// The lead bytes 0x95 and 0x83 start double-byte characters in the pages
// 932, 936, 949 and 950; their trail byte here is the backslash.
struct MultibyteSplitCase {
  const char* path;
  DWORD flags;
  const char* doubleByte;
  const char* singleByte;
};

inline constexpr MultibyteSplitCase kMultibyteSplitCases[] = {
    // A trail byte 0x5C is no separator: not in the folder,
    {"C:\\d\\\x95\\", 0xF0, "C:\\d\\", "C:\\d\\\x95\\"},
    {"C:\\d\\\x95\\", 0x100, "\x95\\", ""},
    {"C:\\\x95\\f.e", 0x100, "\x95\\f", "f"},
    {"C:\\\x95\\f.e", 0x7F0, "C:\\\x95\\f.e", "C:\\\x95\\f.e"},
    {"C:\\\x95\\f.e", 0x70, "C:", "C:\\\x95"},
    // not in a server-and-share prefix,
    {"\\\\\x95\\s\\f", 0x30, "\\\\\x95\\s\\f", "\\\\\x95\\s"},
    {"\\\\\x95\\s\\f", 0x100, "", "f"},
    // and it starts no name.
    {"\x83\\.", 0x100, "\x83\\", ""},
    // A lead byte in front of the terminator is a character of its own.
    {"ab\x95", 0x100, "ab\x95", "ab\x95"},
    {"ab\x95", 0x7F0, "ab\x95.", "ab\x95."},
};

// AddSeparator: the text before and after; the result is the new length.
struct SeparatorCase {
  const char* before;
  const char* doubleByte;
  const char* singleByte;
};

inline constexpr SeparatorCase kSeparatorCases[] = {
    {"", "\\", "\\"},
    {"C:", "C:\\", "C:\\"},
    {"C:\\", "C:\\", "C:\\"},
    {"C:/", "C:/", "C:/"},
    {"dir", "dir\\", "dir\\"},
    {"C:\\\x95\\", "C:\\\x95\\\\", "C:\\\x95\\"},
    {"\x95", "\x95\\", "\x95\\"},
};

// FindText: -1 for null, else the offset of the result.
struct FindCase {
  const char* text;
  const char* pattern;  // under 0x10 the character stands in the first byte
  DWORD flags;
  int doubleByte;
  int singleByte;
};

inline constexpr FindCase kFindCases[] = {
    {"x /k y", "/k", 0x20, 2, 2},
    {"x -k y", "/k", 0x20, -1, -1},
    {"/k", "/k", 0x20, 0, 0},
    {"a/k/k", "/k", 0x120, 3, 3},
    {"aaaa", "aa", 0x20, 0, 0},
    {"aaaa", "aa", 0x120, 2, 2},
    {"AbCab", "ab", 0x20, 3, 3},
    {"AbCab", "ab", 0x1020, 0, 0},
    {"AbCab", "AB", 0x1120, 3, 3},
    {"hello", "l", 0x10, 2, 2},
    {"hello", "l", 0x110, 3, 3},
    {"hello", "", 0x10, 5, 5},
    {"hello", "", 0x150, 5, 5},
    {"", "", 0x10, 0, 0},
    {"hello", "lo", 0x60, 2, 2},
    {"hello", "lo", 0x160, 4, 4},
    {"hello", "LO", 0x1060, -1, -1},
    {"hello", "", 0x60, -1, -1},
    {"hello", "o", 0x50, 4, 4},
    {"abc", "", 0x20, 0, 0},
    {"abc", "abcd", 0x20, -1, -1},
    {"abc", "abc", 0x20, 0, 0},
    {"abc", "a", 0x00, -1, -1},
    {"abc", "a", 0x30, -1, -1},
    {"abc", "a", 0x70, -1, -1},
    {"", "a", 0x20, -1, -1},
    {"", "a", 0x60, -1, -1},
    // The last occurrence of an empty pattern is the terminator.
    {"abc", "", 0x120, 3, 3},
    {"", "", 0x120, 0, 0},
    // Occurrences begin on character boundaries only.
    {"\x95" "aa", "a", 0x20, 2, 1},
    {"\x95" "aa", "a", 0x10, 2, 1},
    {"\x95\\", "\\", 0x20, -1, 1},
    {"a\\\x95\\", "\\", 0x120, 1, 3},
    {"x\x83\\\x95\\", "\x95\\", 0x60, 3, 2},
    {"x\x83\\\x95\\", "\x95\\", 0x20, 3, 3},
    // Under 0x10 a lead byte is compared alone.
    {"x\x95\\", "\x95", 0x10, 1, 1},
    // A set member of two bytes needs room for both.
    {"x\x95", "\x95\\", 0x60, -1, 1},
};

// StepChar on one text from one offset.
struct StepCase {
  const char* text;
  int mode;
  int from;
  int doubleByte;  // the new offset, -1 for a null result
  int singleByte;
};

inline constexpr StepCase kStepCases[] = {
    {"abc", 1, 2, 0, 0},
    {"abc", 2, 1, 3, 3},
    {"abc", 3, 0, 2, 2},
    {"abc", 3, 3, 2, 2},
    {"abc", 4, 0, 1, 1},
    {"abc", 4, 3, 3, 3},
    {"abc", 5, 2, 1, 1},
    {"abc", 5, 0, 0, 0},
    {"", 3, 0, 0, 0},
    {"a", 3, 0, 0, 0},
    {"", 4, 0, 0, 0},
    {"", 5, 0, 0, 0},
    {"\x95\\x\x83\\", 4, 0, 2, 1},
    {"\x95\\x\x83\\", 5, 3, 2, 2},
    {"\x95\\x\x83\\", 5, 5, 3, 4},
    {"\x95\\x\x83\\", 3, 0, 3, 4},
    {"\x95\\x\x83\\", 2, 0, 5, 5},
    {"ab\x95", 3, 0, 2, 2},
    {"ab\x95", 4, 2, 3, 3},
};

}  // namespace text_cases
