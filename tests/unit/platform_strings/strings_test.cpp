// The string calls and the code-page stepping of the platform. The same
// expectations hold for the POSIX layer and, under Wine, for Windows itself;
// where they part, the difference is marked.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32.h"
#ifndef _WIN32
#include "platform/posix/fault.h"
#endif

namespace {

template <class... Args>
std::string Format(const char* format, Args... args) {
  std::vector<char> out(2048, '#');
  int count = wsprintfA(out.data(), format, args...);
  std::string text(out.data());
  EXPECT_EQ(count, (int)text.size()) << format;
  return text;
}

TEST(Wsprintf, Conversions) {
  EXPECT_EQ(Format("%5d|%-5d|%05d|%.3d|%d", -42, 7, -42, 5, 0), "  -42|7    |-0042|005|0");
  EXPECT_EQ(Format("%d|%i|%u", INT_MIN, INT_MIN, -1), "-2147483648|-2147483648|4294967295");
  EXPECT_EQ(Format("%x|%X|%lx|%lu|%ld|%li", 255, 255, 0xDEADBEEFu, 4000000000u, -1, -7),
            "ff|FF|deadbeef|4000000000|-1|-7");
  EXPECT_EQ(Format("%s|%.2s|%-4s|%4s|%05s", "abc", "xyz", "q", "q", "ab"),
            "abc|xy|q   |   q|   ab");
  EXPECT_EQ(Format("%c|%3c|%-3c|%%", 'Z', 'x', 'y'), "Z|  x|y  |%");
  // The '0' flag fills the width even beside a precision; '-' overrides it.
  EXPECT_EQ(Format("%05.3d|%5.3d|%-05d|%.0d|%05x|%.5x", -4, 7, 3, 0, 0xAB, 0xAB),
            "-0004|  007|3    |0|000ab|000ab");
  EXPECT_EQ(Format("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(Format("\"%s\" %s /bnd:%lu \"%s\"", "C:\\p.exe", "-x", 44114u, "C:\\b.exe"),
            "\"C:\\p.exe\" -x /bnd:44114 \"C:\\b.exe\"");
  EXPECT_EQ(Format("%q"), "q");  // no conversion: the character stands
}

TEST(Wsprintf, StopsAt1024BytesWithTheTerminator) {
  const std::string longText(1500, 'a');
  const std::string longFormat(1100, 'f');
  struct {
    const char* format;
    const char* argument;
    char filler;
  } cases[] = {
      {"%s", longText.c_str(), 'a'},       // a long argument
      {longFormat.c_str(), nullptr, 'f'},  // a long format
      {"%2000s", "", ' '},                 // a wide field
  };
  for (const auto& c : cases) {
    std::vector<char> out(2048, '#');
    const int count = wsprintfA(out.data(), c.format, c.argument);
    EXPECT_EQ(std::string(out.data(), 1023), std::string(1023, c.filler)) << c.filler;
    EXPECT_EQ(out[1023], '\0') << c.filler;
    EXPECT_EQ(out[1024], '#') << c.filler;
#ifndef _WIN32
    EXPECT_EQ(count, 1023) << c.filler;  // Wine reports 1024 here
#else
    (void)count;
#endif
  }
  const std::string fits(1022, 'b');
  EXPECT_EQ(Format("%s", fits.c_str()), fits);
}

TEST(Lstr, NullSafeCopyAndLength) {
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrlenA("abc"), 3);
  char text[16] = "ab";
  EXPECT_EQ(lstrcpyA(nullptr, "x"), nullptr);
  EXPECT_EQ(lstrcatA(nullptr, "x"), nullptr);
  EXPECT_EQ(lstrcpyA(text, nullptr), nullptr);
  EXPECT_EQ(lstrcatA(text, nullptr), nullptr);
  EXPECT_STREQ(text, "ab");
  EXPECT_EQ(lstrcatA(text, "cd"), text);
  EXPECT_STREQ(text, "abcd");
  EXPECT_EQ(lstrcpyA(text, "x"), text);
  EXPECT_EQ(std::string(text, 5), std::string("x\0cd\0", 5));
}

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(Lstr, Comparisons) {
  struct {
    const char* a;
    const char* b;
    int exact;   // sign of lstrcmpA; 2 for "not equal, order not checked"
    int folded;  // sign of lstrcmpiA
  } cases[] = {
      {"abc", "abc", 0, 0},   {"abc", "abd", -1, -1}, {"abd", "abc", 1, 1},
      {"ab", "abc", -1, -1},  {"abc", "ab", 1, 1},    {"abc", "ABC", 2, 0},
      {"b", "A", 2, 1},       {"a", "B", 2, -1},      {"aBc", "AbD", 2, -1},
      {"", "a", -1, -1},      {nullptr, nullptr, 0, 0}, {nullptr, "a", -1, -1},
      {"a", nullptr, 1, 1},   {"", nullptr, 1, 1},
  };
  for (const auto& c : cases) {
    const int exact = Sign(lstrcmpA(c.a, c.b));
    if (c.exact == 2) EXPECT_NE(exact, 0) << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
    else EXPECT_EQ(exact, c.exact) << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
    EXPECT_EQ(Sign(lstrcmpiA(c.a, c.b)), c.folded)
        << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
  }
}

// Where CharNextA and CharPrevA land, by code page.
struct StepRow {
  UINT page;
  const char* text;
  int from;
  int next;      // offset of CharNextA(text + from)
  int previous;  // offset of CharPrevA(text, text + from)
};

const StepRow kStepRows[] = {
    {1252, "\x81\x40", 0, 1, 0},
    {1252, "a\x95\\", 3, 3, 2},
    {1252, "", 0, 0, 0},
    {932, "\x81\x40", 0, 2, 0},
    {932, "\x9F\x40", 0, 2, 0},
    {932, "\xA0\x40", 0, 1, 0},
    {932, "\xDF\x40", 0, 1, 0},
    {932, "\xE0\x40", 0, 2, 0},
    {932, "\xFC\x40", 0, 2, 0},
    {932, "\xFD\x40", 0, 1, 0},
    {932, "\x80\x40", 0, 1, 0},
    {932, "a\x95", 1, 2, 0},  // a lead byte in front of the terminator stands alone
    {932, "a\x95\\", 3, 3, 1},
    {932, "a\x95\\", 1, 3, 0},
    {932, "\x95\\\x95\\", 4, 4, 2},
    {932, "", 0, 0, 0},
    {936, "\x81\x40", 0, 2, 0},
    {936, "\xA0\x40x", 2, 3, 0},
    {936, "\xFE\x40", 0, 2, 0},
    {936, "\xFF\x40", 0, 1, 0},
    {936, "\x80\x40", 0, 1, 0},
    {936, "\x95", 0, 1, 0},
    {949, "\x81\x41", 0, 2, 0},
    {949, "\xFE\xA1", 0, 2, 0},
    {950, "\xA4\x5C", 0, 2, 0},
    {950, "\x80\x41", 0, 1, 0},
    {65001, "\xC3\xA9x", 0, 2, 0},
    {65001, "\xE2\x82\xAC", 0, 3, 0},
    {65001, "\xF0\x9F\x98\x80", 0, 4, 0},
    {65001, "a\xE2\x82\xAC" "b", 4, 5, 1},
    {65001, "a\xE2\x82\xAC" "b", 5, 5, 4},
    // A malformed byte is a character of its own.
    {65001, "\xC3x", 0, 1, 0},
    {65001, "\xC0\x80", 0, 1, 0},        // overlong
    {65001, "\xE0\x80\x80", 0, 1, 0},    // overlong
    {65001, "\xED\xA0\x80", 0, 1, 0},    // surrogate
    {65001, "\xF4\x90\x80\x80", 0, 1, 0},  // beyond U+10FFFF
    {65001, "\xF5\x80\x80\x80", 0, 1, 0},
    {65001, "\xE2\x82", 0, 1, 0},        // cut by the terminator
    {65001, "\x80", 0, 1, 0},
};

bool IsLeadByteOf(UINT page, int b) {
  switch (page) {
    case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936: case 949: case 950: return b >= 0x81 && b <= 0xFE;
    default: return false;
  }
}

// Runs `check(page)` for each page this run covers: natively every page in
// turn, on Windows the process's own.
template <class Check>
void ForEachCodePage(Check check) {
#ifdef _WIN32
  check(GetACP());
#else
  for (UINT page : {1252u, 65001u, 932u, 936u, 949u, 950u}) {
    platform_test::SetCodePage(page);
    EXPECT_EQ(GetACP(), page);
    check(page);
  }
  platform_test::SetCodePage(0);
#endif
}

TEST(CodePage, CharNextAndCharPrevStepWholeCharacters) {
  int rows = 0;
  ForEachCodePage([&](UINT page) {
    for (const StepRow& r : kStepRows) {
      if (r.page != page) continue;
      ++rows;
      const char* at = r.text + r.from;
      EXPECT_EQ(CharNextA(at) - r.text, r.next) << page << " " << r.text << " from " << r.from;
      EXPECT_EQ(CharPrevA(r.text, at) - r.text, r.previous)
          << page << " " << r.text << " from " << r.from;
    }
  });
  EXPECT_GT(rows, 0);
}

TEST(CodePage, LeadBytes) {
  ForEachCodePage([](UINT page) {
    for (int b = 0; b < 256; ++b)
      EXPECT_EQ(IsDBCSLeadByte((BYTE)b) != FALSE, IsLeadByteOf(page, b)) << page << " " << b;
  });
}

// The run names the page that the locale of its environment must give.
TEST(CodePage, FollowsTheLocale) {
  const char* expected = std::getenv("RUNNER_TEST_ACP");
  if (!expected) GTEST_SKIP() << "RUNNER_TEST_ACP names no code page";
#ifndef _WIN32
  platform_test::SetCodePage(932);
  platform_test::Reset();  // back to the locale's page
#endif
  EXPECT_EQ(GetACP(), (UINT)std::atoi(expected));
}

}  // namespace
