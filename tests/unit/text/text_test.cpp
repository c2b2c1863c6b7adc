// The character cursor, the text search and the path splitter, over the
// shared case tables. Natively every table runs in single-byte, UTF-8 and
// double-byte code pages in turn; under Wine in the page of the process,
// which the test's environment chooses and names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/unit/text/split_cases.h"
#include "text/char_cursor.h"
#include "text/path_split.h"
#include "text/text_search.h"
#ifndef _WIN32
#include "platform/posix/fault.h"
#endif

using namespace text_cases;

namespace {

// Only these four pages count as double-byte; every other page, UTF-8 (65001) included, is checked
// against a table's single-byte expectations.
bool IsDoubleBytePage(UINT page) {
  return page == 932 || page == 936 || page == 949 || page == 950;
}

// Runs `check(doubleByte)` in every code page that this run covers.
template <class Check>
void ForEachCodePage(Check check) {
#ifdef _WIN32
  // Under Wine the process keeps one ANSI page for its whole run, so only that page is covered;
  // which one it is depends on how the run was started.
  const std::vector<UINT> pages = {GetACP()};
#else
  const std::vector<UINT> pages = {1252, 65001, 932, 936, 949, 950};
#endif
  for (UINT page : pages) {
#ifndef _WIN32
    // The page is switched before `check` runs, so every table row in this pass sees the same
    // page.
    platform_test::SetCodePage(page);
#endif
    // Any failure inside `check` is reported with the page it happened in.
    SCOPED_TRACE(testing::Message() << "code page " << page);
    check(IsDoubleBytePage(page));
  }
#ifndef _WIN32
  platform_test::SetCodePage(0);
#endif
}

// Returns the text with every byte outside printable ASCII written as \xHH, so multibyte
// expectations print and compare readably; it stops at the first NUL, so bytes after the
// terminator are not compared.
std::string Printable(const char* text) {
  if (!text) return "(null)";
  std::string out;
  for (const char* p = text; *p; ++p) {
    unsigned char c = (unsigned char)*p;
    if (c >= 0x20 && c < 0x7F) {
      out += (char)c;
    } else {
      static const char hex[] = "0123456789ABCDEF";
      out += "\\x";
      // High nibble first: byte 0xE3 gives "\xE3".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The result of one split, delivered into a buffer of 260 bytes; the same
// split without a buffer must give the same text in a marked block.
std::string Split(const char* path, DWORD flags) {
  // Bytes that SplitPath never writes stay '#', which shows in the printed result.
  std::vector<char> buffer(MAX_PATH, '#');
  const char* inBuffer = SplitPath(path, flags, buffer.data(), MAX_PATH);
  // Without a buffer SplitPath allocates length + 5 bytes, writes "PART" and then the text, and
  // returns the pointer just past the marker.
  char* allocated = SplitPath(path, flags, nullptr, 0);
  EXPECT_EQ(inBuffer, buffer.data());
  EXPECT_TRUE(allocated);
  if (!inBuffer || !allocated) return "(null)";
  EXPECT_EQ(std::string(allocated - 4, 4), "PART");
  EXPECT_EQ(Printable(allocated), Printable(inBuffer));
  // ReleasePathText frees the block only because the four bytes before the text match the marker.
  ReleasePathText(allocated);
  return Printable(inBuffer);
}

// -1 stands for a null result, so it can be compared with the tables' offsets.
int Offset(const char* text, const char* result) { return result ? (int)(result - text) : -1; }

// Under FT_CHAR the pattern is a value; its upper bits must not matter.
const char* PatternArgument(const char* pattern, DWORD flags) {
  if (!(flags & FT_CHAR)) return pattern;
  // The pattern's first byte goes in the low 8 bits and 0x5A5A5A fills the rest: 'a' (0x61) is
  // passed as 0x5A5A5A61.
  return (const char*)(UINT_PTR)(0x5A5A5A00u | (unsigned char)pattern[0]);
}

#ifdef _WIN32
TEST(CodePage, IsTheOneThatTheRunNames) {
  // The page that the environment was asked to set is compared with the one that the process
  // really got.
  const char* expected = std::getenv("RUNNER_TEST_ACP");
  if (!expected) GTEST_SKIP() << "RUNNER_TEST_ACP names no code page";
  EXPECT_EQ(GetACP(), (UINT)std::atoi(expected));
}
#endif

TEST(StepChar, MovesByWholeCharacters) {
  ForEachCodePage([](bool doubleByte) {
    for (const StepCase& c : kStepCases) {
      int offset = c.from;
      const char* result = StepChar(c.text, &offset, c.mode);
      const int expected = doubleByte ? c.doubleByte : c.singleByte;
      EXPECT_EQ(Offset(c.text, result), expected) << Printable(c.text) << " mode " << c.mode;
      // StepChar writes 0 back whenever it returns null, so a row that expects -1 also expects
      // offset 0.
      EXPECT_EQ(offset, expected < 0 ? 0 : expected) << Printable(c.text) << " mode " << c.mode;
    }
  });
}

TEST(StepChar, NullTextBadModeAndNoOffset) {
  const char* abc = "abc";
  for (int mode : {STEP_START, STEP_END, STEP_LAST, STEP_NEXT, STEP_PREVIOUS}) {
    int offset = 2;
    // In every valid mode a null text gives null and resets the offset to 0.
    EXPECT_EQ(StepChar(nullptr, &offset, mode), nullptr) << mode;
    EXPECT_EQ(offset, 0) << mode;
  }
  for (int mode : {0, 6, -1}) {
    int offset = 2;
    // Modes outside 1 to 5 are rejected before the offset is read, so it keeps its value 2.
    EXPECT_EQ(StepChar(abc, &offset, mode), nullptr) << mode;
    EXPECT_EQ(offset, 2) << mode;
  }
  // Without an offset the cursor starts at the text's first byte.
  EXPECT_EQ(StepChar(abc, nullptr, STEP_LAST), abc + 2);
  // With no offset the current position is the text's start, so STEP_PREVIOUS cannot move further
  // back and returns abc itself.
  EXPECT_EQ(StepChar(abc, nullptr, STEP_NEXT), abc + 1);
  EXPECT_EQ(StepChar(abc, nullptr, STEP_PREVIOUS), abc);
  // An offset before the text has nothing to step from.
  int offset = -1;
  // StepChar treats the text as null when the offset is negative, so the result is null and the
  // offset becomes 0.
  EXPECT_EQ(StepChar(abc, &offset, STEP_NEXT), nullptr);
  EXPECT_EQ(offset, 0);
}

TEST(FindText, FindsCharactersStringsAndSets) {
  ForEachCodePage([](bool doubleByte) {
    for (const FindCase& c : kFindCases) {
      const char* result = FindText(c.text, PatternArgument(c.pattern, c.flags), c.flags);
      EXPECT_EQ(Offset(c.text, result), doubleByte ? c.doubleByte : c.singleByte)
          << Printable(c.text) << " / " << Printable(c.pattern) << " flags " << std::hex
          << c.flags;
    }
  });
}

TEST(FindText, NullTextAndLongPatterns) {
  EXPECT_EQ(FindText(nullptr, "a", FT_STRING), nullptr);
  EXPECT_EQ(FindText(nullptr, "", FT_STRING), nullptr);
  EXPECT_EQ(FindText(nullptr, nullptr, FT_CHAR), nullptr);
  EXPECT_EQ(FindText(nullptr, "a", FT_STRING | FT_SET), nullptr);
  EXPECT_EQ(FindText("abc", nullptr, FT_STRING), nullptr);

  // A pattern fits the work buffer with its terminator: 259 bytes at most.
  const std::string text = "x" + std::string(300, 'a');
  const std::string longest(259, 'a');
  const std::string tooLong(260, 'a');
  // The text is "x" followed by 300 'a's, so the first match of 259 'a's starts at offset 1.
  EXPECT_EQ(FindText(text.c_str(), longest.c_str(), FT_STRING), text.c_str() + 1);
  // The last match starts at 301 - 259 = 42.
  EXPECT_EQ(FindText(text.c_str(), longest.c_str(), FT_STRING | FT_LAST), text.c_str() + 42);
  // At 260 bytes the pattern no longer fits, so nothing is found even though the text holds it.
  EXPECT_EQ(FindText(text.c_str(), tooLong.c_str(), FT_STRING), nullptr);
  EXPECT_EQ(FindText(text.c_str(), tooLong.c_str(), FT_STRING | FT_LAST), nullptr);
  // A set is compared in place, however long.
  EXPECT_EQ(FindText(text.c_str(), (std::string(400, 'b') + "x").c_str(), FT_STRING | FT_SET),
            text.c_str());
}

TEST(SplitPath, ComposesTheSelectedParts) {
  ForEachCodePage([](bool) {
    for (const SplitCase& c : kSingleFlags)
      EXPECT_EQ(Split(c.path, c.flags), Printable(c.expected))
          << Printable(c.path) << " flags " << std::hex << c.flags;
    // Each row is split under the six flag sets of kRowFlags in turn, and every result is checked
    // both in the buffer and in an allocated block.
    for (const PathRow& row : kPathRows)
      for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Split(row.path, kRowFlags[i]), Printable(row.expected[i]))
            << Printable(row.path) << " flags " << std::hex << kRowFlags[i];
  });
}

TEST(SplitPath, NeverTakesATrailByteForASeparator) {
  // In a double-byte page a trail byte equal to '\\' or '/' must stay part of its character,
  // because ReadPath advances with StepChar.
  ForEachCodePage([](bool doubleByte) {
    for (const MultibyteSplitCase& c : kMultibyteSplitCases)
      EXPECT_EQ(Split(c.path, c.flags), Printable(doubleByte ? c.doubleByte : c.singleByte))
          << Printable(c.path) << " flags " << std::hex << c.flags;
  });
}

TEST(SplitPath, CutsToTheCapacity) {
  for (const CapacityCase& c : kCapacityCases) {
    std::vector<char> buffer(MAX_PATH, '#');
    std::string expected(MAX_PATH, '#');
    expected.replace(0, c.written.size(), c.written);
    // SplitPath copies at most capacity - 1 bytes, always puts a NUL in the buffer's last byte
    // (capacity - 1), and leaves every byte after that as '#'.
    if (c.zeroAt >= 0) expected[c.zeroAt] = '\0';
    // A capacity of 1 to 4 with any flag beyond drive, colon, dot and extension is raised to 260
    // before the copy.
    EXPECT_EQ(SplitPath(c.path, c.flags, buffer.data(), c.capacity), buffer.data());
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), expected)
        << Printable(c.path) << " flags " << std::hex << c.flags << " capacity " << std::dec
        << c.capacity;
  }
}

TEST(SplitPath, AllocatesAMarkedBlockWithoutABuffer) {
  // A capacity given with it changes nothing.
  char* text = SplitPath("C:\\dir\\f.e", 0xF0, nullptr, 5);
  ASSERT_TRUE(text);
  EXPECT_EQ(std::string(text - 4, 12), std::string("PARTC:\\dir\\\0", 12));
  ReleasePathText(text);
#ifndef _WIN32
  platform_test::Reset();
#endif
  for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
    // For an empty or null path Compose is skipped and the work text stays all zeros, so the block
    // is just the marker and a NUL.
    text = SplitPath(empty, 0x7F0, nullptr, 0);
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(text - 4, 5), std::string("PART\0", 5));
    ReleasePathText(text);
  }
#ifndef _WIN32
  EXPECT_EQ(platform_test::NullTextCount(), 0);  // a null path reaches no Win32 call
#endif
  // A null pointer is ignored before any marker is read.
  ReleasePathText(nullptr);
}

// Results longer than 259 bytes stop at 259; the buffer of 260 bytes is
// exact, so that a byte too many shows under the sanitizers.
TEST(SplitPath, StopsComposingAt259Bytes) {
  const std::string folder = "C:\\" + std::string(300, 'd') + "\\";
  // The folder is 3 + 300 + 1 = 304 bytes and the whole path 558, so each part is cut where Append
  // runs out of room at 259 bytes.
  const std::string path = folder + std::string(250, 'n') + ".ext";
  const std::string longName = std::string(280, 'n') + "." + std::string(10, 'e');
  // Each case has a name-only part of 250 bytes, a dot-and-extension part of 11 bytes, a 259-byte
  // result with no room left for the dot, and 258 bytes that still have room for it.
  struct {
    std::string path;
    DWORD flags;
    std::string expected;
  } cases[] = {
      {path, 0x7F0, path.substr(0, 259)},
      {path, 0x70, folder.substr(0, 259)},
      {path, 0x100, std::string(250, 'n')},
      {longName, 0x7F0, longName.substr(0, 259)},
      {longName, 0x600, "." + std::string(10, 'e')},
      {"\\" + std::string(258, 'x'), 0x7F0, "\\" + std::string(258, 'x')},  // no room for the dot
      {std::string(258, 'x'), 0x7F0, std::string(258, 'x') + "."},
  };
  for (const auto& c : cases) {
    std::vector<char> buffer(MAX_PATH, '#');
    // With capacity 0 the whole work text is copied by lstrcpyA, which is why the exact 260-byte
    // buffer must be enough.
    EXPECT_EQ(SplitPath(c.path.c_str(), c.flags, buffer.data(), 0), buffer.data());
    EXPECT_EQ(std::string(buffer.data()), c.expected) << std::hex << c.flags;
    char* allocated = SplitPath(c.path.c_str(), c.flags, nullptr, 0);
    ASSERT_TRUE(allocated);
    EXPECT_EQ(std::string(allocated), c.expected);
    ReleasePathText(allocated);
  }
}

class CurrentDirectory : public testing::Test {
 protected:
  void SetUp() override {
    length = GetCurrentDirectoryA(MAX_PATH, original);
    ASSERT_GT(length, 0u);
    // This keeps length + 1 below MAX_PATH, so one capacity below is tighter than the buffer
    // without being too small.
    ASSERT_LT(length, (DWORD)MAX_PATH - 1);
  }
  // The directory saved in SetUp is restored, so changes made by a test do not reach later tests.
  void TearDown() override { SetCurrentDirectoryA(original); }

  std::string Current() {
    char now[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, now);
    return now;
  }

  char original[MAX_PATH] = {};
  DWORD length = 0;
};

TEST_F(CurrentDirectory, IsFetchedWithinTheCapacity) {
  for (DWORD flags : {0x4000u, 0x47F0u}) {
    // length + 1 is the smallest capacity that fits the directory; 4 works only because flags
    // beyond the small-capacity bits raise it to 260.
    for (DWORD capacity : std::initializer_list<DWORD>{MAX_PATH, length + 1, 4}) {
      std::vector<char> buffer(MAX_PATH, '#');
      EXPECT_EQ(SplitPath("C:\\x\\y.z", flags, buffer.data(), capacity), buffer.data());
      EXPECT_STREQ(buffer.data(), original) << capacity;
    }
    // Too small, and never with capacity 0: null, and the buffer untouched.
    for (DWORD capacity : std::initializer_list<DWORD>{length, 0}) {
      std::vector<char> buffer(MAX_PATH, '#');
      // A capacity of length makes GetCurrentDirectoryA report the size it needs instead of the
      // directory, and 0 leaves it no room; both return before anything is copied.
      EXPECT_EQ(SplitPath("C:\\x\\y.z", flags, buffer.data(), capacity), nullptr);
      EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(MAX_PATH, '#'));
    }
  }
  EXPECT_EQ(SplitPath(nullptr, SP_GETCURDIR, nullptr, 0), nullptr);
  // A null buffer still needs a capacity, since the capacity limits how much of the directory can
  // be read.
  char* allocated = SplitPath(nullptr, SP_GETCURDIR, nullptr, MAX_PATH);
  ASSERT_TRUE(allocated);
  EXPECT_EQ(std::string(allocated - 4, 4), "PART");
  EXPECT_STREQ(allocated, original);
  ReleasePathText(allocated);
}

TEST_F(CurrentDirectory, IsSetFromTheBuffer) {
  // What the platform makes of "..", for comparison.
  ASSERT_TRUE(SetCurrentDirectoryA(".."));
  const std::string parent = Current();
  ASSERT_TRUE(SetCurrentDirectoryA(original));

  for (DWORD flags : {0x1000u, 0x2000u, 0x17F0u, 0x5000u}) {
    char buffer[MAX_PATH] = "..";
    // The path is still composed, but the work text is thrown away: the directory is set from the
    // buffer, and the buffer is returned unchanged.
    EXPECT_EQ(SplitPath("C:\\x\\y.z", flags, buffer, MAX_PATH), buffer) << std::hex << flags;
    EXPECT_STREQ(buffer, "..");
    EXPECT_EQ(Current(), parent);
    ASSERT_TRUE(SetCurrentDirectoryA(original));
  }
  // Without a buffer nothing is set.
  EXPECT_EQ(SplitPath("..", SP_SETCURDIR, nullptr, MAX_PATH), nullptr);
  EXPECT_EQ(Current(), original);
  char missing[MAX_PATH] = "no-such-folder-for-the-text-tests";
  // A folder that does not exist makes SetCurrentDirectoryA fail, and SplitPath passes that
  // failure on as null.
  EXPECT_EQ(SplitPath(nullptr, SP_SETCURDIR, missing, MAX_PATH), nullptr);
  EXPECT_EQ(Current(), original);
}

#ifndef _WIN32
TEST_F(CurrentDirectory, FailuresOfThePlatformGiveNull) {
  std::vector<char> buffer(MAX_PATH, '#');
  platform_test::FailCall("GetCurrentDirectoryA", 1, ERROR_ACCESS_DENIED);
  // A failed GetCurrentDirectoryA returns length 0, which gives null before the buffer is written.
  EXPECT_EQ(SplitPath(nullptr, SP_GETCURDIR, buffer.data(), MAX_PATH), nullptr);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(MAX_PATH, '#'));

  char target[MAX_PATH] = "..";
  platform_test::FailCall("SetCurrentDirectoryA", 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(SplitPath(nullptr, SP_SETCURDIR, target, MAX_PATH), nullptr);
  EXPECT_EQ(Current(), original);
  platform_test::Reset();

  EXPECT_EQ(SplitPath(nullptr, SP_SETCURDIR, nullptr, MAX_PATH), nullptr);
  // The null-buffer check comes first, so the platform call is never made.
  EXPECT_EQ(platform_test::CallCount("SetCurrentDirectoryA"), 0);

  platform_test::FailCall("LocalAlloc", 1, ERROR_NOT_ENOUGH_MEMORY);
  // A failed allocation gives null, not a block without its marker.
  EXPECT_EQ(SplitPath("C:\\dir\\f.e", 0xF0, nullptr, 0), nullptr);
  platform_test::Reset();
}
#endif

TEST(AddSeparator, EndsAPathInASeparator) {
  ForEachCodePage([](bool doubleByte) {
    for (const SeparatorCase& c : kSeparatorCases) {
      char text[16] = {};
      lstrcpyA(text, c.before);
      const char* expected = doubleByte ? c.doubleByte : c.singleByte;
      // The return value is the new length; in a double-byte page a final trail byte equal to '\\'
      // is not a separator, so one is still appended.
      EXPECT_EQ(AddSeparator(text), lstrlenA(expected)) << Printable(c.before);
      EXPECT_EQ(Printable(text), Printable(expected));
    }
  });
  EXPECT_EQ(AddSeparator(nullptr), -1);
}

TEST(AppendChars, CopiesCountedBytes) {
  struct {
    const char* before;
    const char* source;
    int count;
    std::string after;  // up to and with the final NUL
  } cases[] = {
      {"abc", "xyz", 2, std::string("abcxy\0", 6)},
      {"", "xyz", 3, std::string("xyz\0", 4)},
      {"abc", "xyz", 0, std::string("abc\0", 4)},
      {"ab", "x\0y", 3, std::string("abx\0y\0", 6)},  // a NUL is a byte like any other
  };
  for (const auto& c : cases) {
    char text[16];
    // The '#' fill shows that no byte is written beyond the final NUL.
    for (char& b : text) b = '#';
    lstrcpyA(text, c.before);
    // count bytes are copied as they are after the existing terminator, embedded NULs included,
    // and then a NUL is added.
    AppendChars(text, c.source, c.count);
    EXPECT_EQ(std::string(text, c.after.size()), c.after) << c.before;
    EXPECT_EQ(text[c.after.size()], '#');
  }
  // StepChar gives null for a null text, so AppendChars returns without writing.
  AppendChars(nullptr, "xyz", 3);  // nothing happens
}

}  // namespace
