#include "app/argument_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
#ifndef _WIN32
#include "platform/posix/fault.h"
#endif

namespace {

struct Case {
  const char* line;
  const char* arguments;
};

// The result must point into the line itself: WinMain edits the text in
// place, and the launcher hands on what is left of it.
void ExpectArguments(const Case& c) {
  std::string line = c.line;
  char* result = ArgumentText(line.data());
  ASSERT_GE(result, line.data()) << c.line;
  ASSERT_LE(result, line.data() + line.size()) << c.line;
  EXPECT_EQ(std::string(result), c.arguments) << "line: " << c.line;
}

TEST(ArgumentText, SingleByteLines) {
  const Case cases[] = {
      {"", ""},
      {"runner.exe", ""},
      {"runner.exe arg", "arg"},
      {"C:\\x.exe   a  b  ", "a  b  "},
      {"\"C:\\Program Files\\r.exe\" doc /k", "doc /k"},
      {"\"C:\\a b\\x.exe\"arg1 arg2", "arg1 arg2"},  // closing quote, then text at once
      {"\"C:\\a b\\x.exe\"", ""},
      {"\"\" arg", "arg"},
      {"\"C:\\a b\\x.exe arg1", ""},               // no closing quote: all is path
      {"\"", ""},
      {"C:\\d\\c\"l x\".exe arg1", "x\".exe arg1"},  // a quote inside an unquoted path
      {"C:\\x.exe\targ", "arg"},
      {"C:\\x.exe\t\x01\x02\x1f arg \x01 z", "arg \x01 z"},
      {"C:\\x\x01y.exe arg", "y.exe arg"},          // a control byte ends the path
      {"C:\\x.exe \x7f", "\x7f"},                   // 0x7F is no white space
      {"C:\\caf\xe9\\\xa0x.exe \xe9t\xe9", "\xe9t\xe9"},  // bytes >= 0x80 belong to the path
      {"C:\\\x80\x81\xff.exe", ""},
      {"\"C:\\x.exe\" \t\x1f\x20", ""},
      {"\"C:\\x.exe\"\"quoted\" arg", "\"quoted\" arg"},  // only the first quoted part
  };
  for (const Case& c : cases) ExpectArguments(c);
}

class ArgumentTextDoubleByte : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    if (GetACP() != 932) GTEST_SKIP() << "needs code page 932 (LC_ALL=ja_JP.UTF-8 under Wine)";
#else
    platform_test::SetCodePage(932);
#endif
  }
#ifndef _WIN32
  void TearDown() override { platform_test::SetCodePage(0); }
#endif
};

// 0x95 0x5C and 0x83 0x5C are Shift-JIS characters whose second byte is a
// backslash.
TEST_F(ArgumentTextDoubleByte, ValidCharactersStayInThePath) {
  const Case cases[] = {
      {"\"C:\\\x95\x5c\\\x83\x5c x.exe\" \x83\x5c" "arg", "\x83\x5c" "arg"},
      {"\"C:\\dir\\\x95\x5c\"rest \x95\x5c", "rest \x95\x5c"},
      {"C:\\\x95\x5c\x83\x5c\\x.exe \x95\x5c /k", "\x95\x5c /k"},
  };
  for (const Case& c : cases) ExpectArguments(c);
}

// A lead byte swallows the byte behind it, a quote included: that quote
// does not close the path.
TEST_F(ArgumentTextDoubleByte, SecondByteIsNeverAClosingQuote) {
  const Case cases[] = {
      {"\"C:\\\x95\" a\" b", "b"},
      {"\"C:\\\x95\" a", ""},
      {"\"C:\\\x95", ""},  // a lead byte at the very end
  };
  for (const Case& c : cases) ExpectArguments(c);
}

}  // namespace
