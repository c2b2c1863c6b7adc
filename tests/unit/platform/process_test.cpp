// Processes, the module and the command line, as the launcher uses them.
// These hold against the real Win32 calls (win32 build, under Wine) and
// against the POSIX layer alike. The child program reports what it was
// started with (child.cpp).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/unit/platform/scratch.h"

namespace {

// Path of the child program, taken from the PLATFORM_TEST_CHILD macro; tests either run it where
// it is or copy its bytes into the scratch folder.
const std::string kChild = PLATFORM_TEST_CHILD;

// Start's result: whether CreateProcessA succeeded, the last error read right after that call, the
// child's exit code, and the child's report split into fields.
struct Started {
  BOOL ok = FALSE;
  DWORD error = 0;
  DWORD exitCode = 0;
  // By the tests below, index 3 is argv[0], index 4 is the report path the child got as argv[1],
  // and the arguments after it start at index 5.
  std::vector<std::string> report;  // cwd, variable, command line, argv...
};

// Each NUL ends one field, and text after the last NUL is dropped. For example "a\0b\0" gives
// {"a", "b"} and "a\0b" gives {"a"}. The "<missing>" text of an unreadable report has no NUL, so
// it gives an empty vector and the size assertions fail instead of indexing past the end.
std::vector<std::string> SplitReport(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      fields.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return fields;
}

// Runs a command line as the launcher does and waits for it.
Started Start(std::string line, const std::string& reportPath, const char* folder = nullptr,
            void* environment = nullptr) {
  Started s;
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi;
  memset(&pi, 0, sizeof pi);
  // Clearing the last error first means s.error shows only what CreateProcessA set.
  SetLastError(0);
  // CreateProcessA takes the command line as a writable buffer, so `line` is taken by value and
  // this copy is the one handed over.
  s.ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, environment, folder,
                        &si, &pi);
  s.error = GetLastError();
  // A failed start must leave both handles null, and there is no report to read because no child
  // ran.
  if (!s.ok) {
    EXPECT_EQ(pi.hProcess, nullptr);
    EXPECT_EQ(pi.hThread, nullptr);
    return s;
  }
  EXPECT_NE(pi.hProcess, nullptr);
  EXPECT_NE(pi.hThread, nullptr);
  // Only the process handle is waited on, so the thread handle is closed at once.
  EXPECT_TRUE(CloseHandle(pi.hThread));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &s.exitCode));
  EXPECT_TRUE(CloseHandle(pi.hProcess));
  // An empty reportPath skips the read, for children that are expected to write no report.
  if (!reportPath.empty()) s.report = SplitReport(ReadWholeFile(reportPath));
  return s;
}

// Each test gets its own scratch folder, and SetUp stops the test when none could be made, which
// shows as an empty path.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
  // The report file is passed to the child as its first argument and read back from the same path.
  std::string Report() const { return dir / "report"; }
  // The child program copied to `relative` inside the scratch folder.
  std::string CopyChild(const std::string& relative) {
    std::string target = dir / relative;
    // The copy reads the child's whole file and writes it out again; a failed write is recorded,
    // but the target path is still returned.
    EXPECT_TRUE(WriteWholeFile(target, ReadWholeFile(kChild)));
    return target;
  }
  ScratchFolder dir;
};

// Adds quotes without escaping anything, so `s` must contain no double quote.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// --- Arguments --------------------------------------------------------------

struct ArgumentCase {
  const char* name;
  const char* text;
  std::vector<std::string> args;
};

class ArgumentTest : public ProcessTest, public ::testing::WithParamInterface<ArgumentCase> {};

// The line is the quoted program, then the report path, then the case's text, so the case's
// arguments begin at report index 5.
TEST_P(ArgumentTest, ChildSeesTheArgumentsOfTheWindowsRules) {
  const ArgumentCase& c = GetParam();
  Started s = Start(Quoted(kChild) + " " + Report() + " " + c.text, Report());
  ASSERT_TRUE(s.ok) << s.error;
  // A normal run of the child is expected to exit with 42.
  EXPECT_EQ(s.exitCode, 42u);
  ASSERT_GE(s.report.size(), 5u);
  // For "Plain", "a b  c" gives fields 5 onward as {"a", "b", "c"}: a run of blanks separates
  // arguments and makes no empty ones.
  std::vector<std::string> args(s.report.begin() + 5, s.report.end());
  EXPECT_EQ(args, c.args);
  EXPECT_EQ(s.report[4], Report());
}

// For EvenBackslashesThenQuote the child gets a\\"b c": two backslashes before a quote become one
// backslash, and the quote opens a quoted run that the last quote closes, giving the single
// argument a\b c.
const ArgumentCase kArguments[] = {
    {"Plain", "a b  c", {"a", "b", "c"}},
    {"Tabs", "a\tb", {"a", "b"}},
    {"TrailingBlanks", "a   ", {"a"}},
    {"QuotedSpace", "\"a b\" c", {"a b", "c"}},
    {"QuotesInside", "a\"b c\"d", {"ab cd"}},
    {"EmptyQuoted", "\"\" x", {"", "x"}},
    {"LoneBackslashes", "a\\b c\\\\d", {"a\\b", "c\\\\d"}},
    {"EscapedQuote", "a\\\"b", {"a\"b"}},
    {"EvenBackslashesThenQuote", "a\\\\\"b c\"", {"a\\b c"}},
    {"OddBackslashesThenQuote", "a\\\\\\\"b", {"a\\\"b"}},
    {"BackslashBeforeClosingQuote", "\"a\\\\\" b", {"a\\", "b"}},
    {"DoubledQuoteInsideQuotes", "\"a\"\"b\" c", {"a\"b", "c"}},
    {"TripledQuoteEndsQuotes", "\"a b\"\"\"c d", {"a b\"c", "d"}},
    {"QuoteOpeningWithDoubledQuote", "\"\"\"a\"", {"\"a"}},
    {"WindowsPath", "C:\\x\\y.doc /bnd:44114", {"C:\\x\\y.doc", "/bnd:44114"}},
    {"Nothing", "", {}},
};

// Each instance is named after the case's name field.
INSTANTIATE_TEST_SUITE_P(Arguments, ArgumentTest, ::testing::ValuesIn(kArguments),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessTest, ChildGetsItsCommandLineBack) {
  // A line in the form that quotes only what needs it reads back unchanged.
  std::string line = kChild + " " + Report() +
                     " \"x y\" plain \"a\\\"b\" \"\" back\\ \"sp ace\\\\\" \"t\tab\"";
  // The program here is unquoted, so the comparison of report[2] also depends on kChild containing
  // no blank.
  Started s = Start(line, Report());
  ASSERT_TRUE(s.ok) << s.error;
  ASSERT_GE(s.report.size(), 3u);
  // The child must see its command line byte for byte, so nothing along the way may requote or
  // normalise it.
  EXPECT_EQ(s.report[2], line);
}

TEST_F(ProcessTest, QuotedProgramPathWithSpaces) {
  ASSERT_TRUE(CreateDirectoryA((dir / "my prog").c_str(), nullptr));
  std::string program = CopyChild("my prog\\child prog.exe");
  // The quoted first token is the program: no escapes inside it, and the
  // arguments begin after its closing quote.
  Started s = Start(Quoted(program) + " " + Report() + " one", Report());
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_EQ(s.exitCode, 42u);
  // Exactly six fields: folder, variable, command line, argv[0], report path and "one".
  ASSERT_EQ(s.report.size(), 6u);
  // argv[0] is the program path without its surrounding quotes.
  EXPECT_EQ(s.report[3], program);
  EXPECT_EQ(s.report[5], "one");
}

TEST_F(ProcessTest, ProgramNameWithoutExtensionGetsExe) {
  ASSERT_TRUE(CreateDirectoryA((dir / "d").c_str(), nullptr));
  CopyChild("d\\kid.exe");
  // The program is named without ".exe", so the start succeeds only if that extension is added
  // when looking the program up.
  Started s = Start(Quoted(dir / "d\\kid") + " " + Report(), Report());
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_EQ(s.exitCode, 42u);
}

TEST_F(ProcessTest, RelativeProgramIsFoundFromOurFolderNotTheChilds) {
  ASSERT_TRUE(CreateDirectoryA((dir / "bin").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((dir / "work").c_str(), nullptr));
  CopyChild("bin\\kid.exe");
  char ours[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, ours), 0u);
  // Our current folder becomes the scratch folder while the child's is "work", which holds no
  // "bin", so bin\kid.exe resolves only against our folder.
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
  Started s = Start("bin\\kid.exe " + Report(), Report(), (dir / "work").c_str());
  // The same with the program named apart from the command line.
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  std::string line = "kid " + dir / "report2";
  // The program is named in its own argument here, so the first token of the command line, "kid",
  // reaches the child unchanged as argv[0].
  BOOL named = CreateProcessA("bin\\kid.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              (dir / "work").c_str(), &si, &pi);
  // Our folder is restored before any ASSERT can return early; otherwise the process would be left
  // inside a folder that the fixture deletes.
  EXPECT_TRUE(SetCurrentDirectoryA(ours));
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_EQ(s.exitCode, 42u);
  ASSERT_TRUE(named);
  // This child was not started through Start, so it is waited for and its handles closed by hand
  // before report2 is read.
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  auto report = SplitReport(ReadWholeFile(dir / "report2"));
  ASSERT_GE(report.size(), 4u);
  EXPECT_EQ(report[3], "kid");
}

// --- Programs that cannot start -------------------------------------------------

struct CannotStartCase {
  const char* name;
  const char* program;  // inside the scratch folder
  DWORD error;
};

class CannotStartTest : public ProcessTest,
                        public ::testing::WithParamInterface<CannotStartCase> {};

TEST_P(CannotStartTest, FailsWithoutHandles) {
  const CannotStartCase& c = GetParam();
  // Each run makes a folder and a text file that both end in ".exe", so the Folder and NotAProgram
  // cases have something to fail on.
  ASSERT_TRUE(CreateDirectoryA((dir / "folder.exe").c_str(), nullptr));
  ASSERT_TRUE(WriteWholeFile(dir / "text.exe", "this is not a program\n"));
  // An empty report path is passed because no child runs.
  Started s = Start(Quoted(dir / c.program) + " arg", "");
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.error, c.error);
}

const CannotStartCase kCannotStart[] = {
    {"Missing", "absent.exe", ERROR_FILE_NOT_FOUND},
    {"MissingFolder", "absent\\x.exe", ERROR_FILE_NOT_FOUND},
    {"Folder", "folder.exe", ERROR_ACCESS_DENIED},
    {"NotAProgram", "text.exe", ERROR_BAD_EXE_FORMAT},
};

INSTANTIATE_TEST_SUITE_P(CannotStart, CannotStartTest, ::testing::ValuesIn(kCannotStart),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessTest, MissingCurrentFolderIsRefused) {
  // The program exists, so the failure comes only from the missing current folder.
  Started s = Start(Quoted(kChild) + " " + Report(), "", (dir / "absent").c_str());
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.error, static_cast<DWORD>(ERROR_DIRECTORY));
}

// --- Folder and environment ---------------------------------------------------------

TEST_F(ProcessTest, ChildStartsInTheGivenFolderOrOurs) {
  ASSERT_TRUE(CreateDirectoryA((dir / "work").c_str(), nullptr));
  Started s = Start(Quoted(kChild) + " " + Report(), Report(), (dir / "work").c_str());
  ASSERT_TRUE(s.ok) << s.error;
  ASSERT_GE(s.report.size(), 1u);
  std::string expected = dir / "work";
  // report[0] is the child's current folder.
  std::string got = s.report[0];
  // Both paths are turned to backslashes so that one written with forward slashes still compares
  // equal.
  for (std::string* p : {&expected, &got})
    for (char& ch : *p)
      if (ch == '/') ch = '\\';
  EXPECT_EQ(got, expected);

  char ours[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, ours), 0u);
  // Without a folder argument, the child must start in our own current folder, which is compared
  // as reported.
  s = Start(Quoted(kChild) + " " + Report(), Report());
  ASSERT_TRUE(s.ok);
  ASSERT_GE(s.report.size(), 1u);
  EXPECT_EQ(s.report[0], ours);
}

TEST_F(ProcessTest, ChildInheritsTheEnvironmentOrGetsTheBlock) {
  // putenv takes a char*, hence the cast; the string literal stays valid for the whole run, so the
  // entry it sets never dangles.
  ASSERT_EQ(putenv(const_cast<char*>("PLATFORM_TEST_VAR=inherited")), 0);
  Started s = Start(Quoted(kChild) + " " + Report(), Report());
  ASSERT_TRUE(s.ok);
  ASSERT_GE(s.report.size(), 2u);
  EXPECT_EQ(s.report[1], "inherited");
#ifndef _WIN32  // a Windows child needs more than one variable to start
  // An environment block is a list of NAME=value entries, each ending in a NUL; the literal's own
  // terminator adds the second NUL that ends the block.
  char block[] = "PLATFORM_TEST_VAR=block\0OTHER=1\0";
  s = Start(Quoted(kChild) + " " + Report(), Report(), nullptr, block);
  ASSERT_TRUE(s.ok);
  ASSERT_GE(s.report.size(), 2u);
  EXPECT_EQ(s.report[1], "block");
#endif
}

// --- Waiting, exit codes, priorities --------------------------------------------------

TEST_F(ProcessTest, WaitAndExitCode) {
  // The child sleeps before exiting with 7, which keeps it running for the checks made before the
  // waits.
  std::string line = Quoted(kChild) + " --sleep 500 7";
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &pi));
  EXPECT_NE(pi.dwProcessId, 0u);
  DWORD code = 0;
  // A zero timeout only polls: a running child gives WAIT_TIMEOUT and reports STILL_ACTIVE as its
  // exit code.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));

  // A priority set on the child is read back.
  EXPECT_TRUE(SetPriorityClass(pi.hProcess, BELOW_NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(GetPriorityClass(pi.hProcess), BELOW_NORMAL_PRIORITY_CLASS);
  EXPECT_TRUE(SetThreadPriority(pi.hThread, THREAD_PRIORITY_LOWEST));
  EXPECT_EQ(GetThreadPriority(pi.hThread), THREAD_PRIORITY_LOWEST);
  EXPECT_TRUE(SetPriorityClass(pi.hProcess, IDLE_PRIORITY_CLASS));
  EXPECT_EQ(GetPriorityClass(pi.hProcess), IDLE_PRIORITY_CLASS);

  SetLastError(ERROR_DISK_FULL);  // success leaves the last error alone
  // The thread handle is signalled when the thread ends.
  EXPECT_EQ(WaitForSingleObject(pi.hThread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  // A process handle stays signalled after the process ends, so a second zero-timeout wait also
  // returns WAIT_OBJECT_0.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(CloseHandle(pi.hThread));
  EXPECT_TRUE(CloseHandle(pi.hProcess));
  SetLastError(0);
  // A handle that has already been closed makes the wait fail and sets ERROR_INVALID_HANDLE.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ProcessTest, ExitProcessEndsWithItsCode) {
  for (const char* code : {"0", "5", "200"}) {
    Started s = Start(Quoted(kChild) + " --exit-process " + code, "");
    ASSERT_TRUE(s.ok) << s.error;
    // The code passed on the command line must come back unchanged as the exit code.
    EXPECT_EQ(s.exitCode, static_cast<DWORD>(atoi(code)));
  }
}

TEST(Priority, CurrentThreadAndProcess) {
  EXPECT_NE(GetCurrentProcess(), nullptr);
  EXPECT_NE(GetCurrentThread(), nullptr);
  // Any of three classes is accepted, so the check holds whichever of them this process started
  // with.
  DWORD cls = GetPriorityClass(GetCurrentProcess());
  EXPECT_TRUE(cls == NORMAL_PRIORITY_CLASS || cls == IDLE_PRIORITY_CLASS ||
              cls == BELOW_NORMAL_PRIORITY_CLASS)
      << cls;
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
  SetLastError(0);
  // 0x12345 is no priority class, so the call must fail and set ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 0x12345));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// --- The module --------------------------------------------------------------------

TEST(Module, FileNameIsTruncatedAsWindowsDoes) {
  HMODULE self = GetModuleHandleA(nullptr);
  ASSERT_NE(self, nullptr);
  char full[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, full, MAX_PATH);
  // A length above 3 and below MAX_PATH leaves room for the smaller buffers used below.
  ASSERT_GT(n, 3u);
  ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
  EXPECT_EQ(strlen(full), n);
  char again[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameA(self, again, MAX_PATH), n);
  EXPECT_STREQ(again, full);
  EXPECT_EQ(GetFileAttributesA(full) & FILE_ATTRIBUTE_DIRECTORY, 0u);

  char small[MAX_PATH];
  memset(small, '#', sizeof small);
  SetLastError(0);
  // A buffer of exactly n bytes is one byte too small for the path and its NUL. The call still
  // returns n and sets ERROR_INSUFFICIENT_BUFFER after copying the first n-1 characters.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, n), n);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(small, n - 1), std::string(full, n - 1));
#ifndef _WIN32  // terminated as since Vista; Wine, like XP, leaves the last byte
  EXPECT_EQ(small[n - 1], '\0');
#endif
  // The buffer is refilled with '#' so that a missing terminator would show; n+1 bytes hold the
  // whole path and its NUL.
  memset(small, '#', sizeof small);
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, n + 1), n);
  EXPECT_STREQ(small, full);
}

}  // namespace
