// The POSIX layer's own promises: its test controls (injected faults, short
// writes, counters, drive figures, overrides), the handle count, and what
// it maps onto POSIX (drive types from statfs, nice values, file modes).
#include <gtest/gtest.h>

#include <errno.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/posix/fault.h"
#include "platform/win32.h"
#include "tests/unit/platform/scratch.h"

#if defined(__SANITIZE_ADDRESS__)
// LocalAlloc must be able to report a failed allocation as null.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

// Path of the helper program the tests start, set at build time through the PLATFORM_TEST_CHILD
// macro; every command line built from it puts it in double quotes.
const std::string kChild = PLATFORM_TEST_CHILD;
// Error code that every injected fault below reports, so comparing GetLastError against it tells
// an injected failure from a real one.
constexpr DWORD kInjected = 0x4242;

// Fixture shared by most tests: a scratch folder holding a ten-byte file f and an empty folder d,
// with the layer's test controls cleared and the open-handle count recorded once setup is done.
class LayerTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(WriteWholeFile(dir / "f", "0123456789"));
    ASSERT_TRUE(CreateDirectoryA((dir / "d").c_str(), nullptr));
    // Reset comes after the setup calls, so the writes and folder creation above are not counted
    // by CallCount and no fault from an earlier test is still armed.
    platform_test::Reset();
    // Taken after setup, so the scratch files themselves do not count; TearDown compares against
    // this value.
    baseline = platform_test::OpenHandleCount();
  }
  void TearDown() override {
    // Reset is expected to keep the handle count, since the handles are real (see
    // EveryKindOfHandleIsCounted), so any handle a test leaves open still shows as a difference
    // here.
    platform_test::Reset();
    EXPECT_EQ(platform_test::OpenHandleCount(), baseline) << "a handle leaked";
  }
  // Opens the existing f with no sharing; returns INVALID_HANDLE_VALUE on failure, and the caller
  // must CloseHandle a good handle or TearDown reports a leak.
  HANDLE OpenF(DWORD access = GENERIC_READ | GENERIC_WRITE) {
    return CreateFileA((dir / "f").c_str(), access, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ScratchFolder dir;
  int baseline = 0;
};

// Starts the child program; false when CreateProcessA fails.
bool StartChild(std::string line, PROCESS_INFORMATION* pi) {
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  // pi is zeroed before the call so that, when CreateProcessA fails, pi->hProcess stays null; the
  // CreateProcessA fault row and FailedCallsLeaveNoHandleAndNoChild check exactly that.
  memset(pi, 0, sizeof *pi);
  // line is taken by value because CreateProcessA wants a writable buffer; data() hands it this
  // private copy, leaving the caller's string untouched.
  return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        pi) != FALSE;
}

// Waits with no timeout for the child to exit, then closes both handles StartChild returned; a
// child that never exits blocks the test here.
void EndChild(PROCESS_INFORMATION* pi) {
  WaitForSingleObject(pi->hProcess, INFINITE);
  CloseHandle(pi->hThread);
  CloseHandle(pi->hProcess);
}

// Command line for the helper with the arguments --sleep 0 0; the quotes keep a path with spaces
// as a single program name.
std::string SleepyChild() { return "\"" + kChild + "\" --sleep 0 0"; }

// --- Injected faults -----------------------------------------------------------

// Calls the function once with arguments that would succeed, and tells
// whether it returned that function's failure value.
struct FaultCase {
  // Name of the emulated function, used both to arm the fault and to name the test instance, so it
  // must match the layer's spelling exactly.
  const char* function;
  // Makes the calls for one row and returns true only if the call under test returned its failure
  // value and, in most rows, left no visible effect behind.
  std::function<bool(LayerTest&)> callFails;
};

// Opens f before the call under test; with the fault armed for the first call of another function,
// this open is not the one that fails.
bool FailsOnOpenFile(LayerTest& t, const std::function<bool(HANDLE)>& call) {
  HANDLE h = t.OpenF();
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  // The test body reads GetLastError after this helper returns, so the Reset and the succeeding
  // close below must leave the injected error in place.
  bool failed = call(h);
  platform_test::Reset();  // the close below must not be the one that fails
  CloseHandle(h);
  return failed;
}

// Same shape as FailsOnOpenFile for calls that need a running child: start it, run the call, clear
// the controls, then wait for and close the child so no process or handle is left.
bool FailsOnChild(const std::function<bool(PROCESS_INFORMATION&)>& call) {
  PROCESS_INFORMATION pi;
  // The fault is armed for the call under test, not for CreateProcessA.
  EXPECT_TRUE(StartChild(SleepyChild(), &pi));
  bool failed = call(pi);
  platform_test::Reset();
  EndChild(&pi);
  return failed;
}

// One row per emulated function; FaultTest arms a first-call fault with kInjected for the row's
// name, runs the row, and checks both its failure value and the last error.
const FaultCase kFaults[] = {
    {"CreateFileA",
     [](LayerTest& t) {
       HANDLE h = t.OpenF();
       if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
       return h == INVALID_HANDLE_VALUE;
     }},
    {"ReadFile",
     [](LayerTest& t) {
       return FailsOnOpenFile(t, [](HANDLE h) {
         char buf[4];
         DWORD n = 99;
         // n starts at 99 so the check proves that the failed read set the byte count to zero.
         return !ReadFile(h, buf, 4, &n, nullptr) && n == 0;
       });
     }},
    {"WriteFile",
     [](LayerTest& t) {
       return FailsOnOpenFile(t, [](HANDLE h) {
         DWORD n = 99;
         return !WriteFile(h, "x", 1, &n, nullptr) && n == 0;
       });
     }},
    {"SetFilePointer",
     [](LayerTest& t) {
       return FailsOnOpenFile(t, [](HANDLE h) {
         // Only the first call is armed, so the second SetFilePointer is real; a FILE_CURRENT move
         // of 0 reports the position, and 0 there shows the failed move left the handle at the
         // start.
         return SetFilePointer(h, 1, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
                SetFilePointer(h, 0, nullptr, FILE_CURRENT) == 0;  // did not move
       });
     }},
    {"GetFileSize",
     [](LayerTest& t) {
       return FailsOnOpenFile(t, [](HANDLE h) { return GetFileSize(h, nullptr) == INVALID_FILE_SIZE; });
     }},
    {"CloseHandle",
     [](LayerTest& t) {
       int before = platform_test::OpenHandleCount();
       HANDLE h = t.OpenF();
       // A close that fails must leave the handle open and counted: before + 1 here; the real
       // close after Reset brings the count back down for TearDown.
       bool failed = !CloseHandle(h) && platform_test::OpenHandleCount() == before + 1;
       platform_test::Reset();
       CloseHandle(h);
       return failed;
     }},
    {"DeleteFileA",
     [](LayerTest& t) {
       // The file still having attributes afterwards shows that the failed delete removed nothing.
       return !DeleteFileA((t.dir / "f").c_str()) &&
              GetFileAttributesA((t.dir / "f").c_str()) != INVALID_FILE_ATTRIBUTES;
     }},
    {"SetFileAttributesA",
     [](LayerTest& t) {
       bool failed = !SetFileAttributesA((t.dir / "f").c_str(), FILE_ATTRIBUTE_HIDDEN);
       // The hidden bit staying clear shows the failed call changed nothing.
       return failed && !(GetFileAttributesA((t.dir / "f").c_str()) & FILE_ATTRIBUTE_HIDDEN);
     }},
    {"GetFileAttributesA",
     [](LayerTest& t) { return GetFileAttributesA((t.dir / "f").c_str()) == INVALID_FILE_ATTRIBUTES; }},
    {"CreateDirectoryA",
     [](LayerTest& t) {
       bool failed = !CreateDirectoryA((t.dir / "new").c_str(), nullptr);
       // GetFileAttributesA on the folder that was not made fails for real and sets its own error,
       // so the injected error is saved and restored for FaultTest to check.
       DWORD error = GetLastError();
       bool absent = GetFileAttributesA((t.dir / "new").c_str()) == INVALID_FILE_ATTRIBUTES;
       SetLastError(error);
       return failed && absent;
     }},
    {"RemoveDirectoryA",
     [](LayerTest& t) {
       // The folder still existing shows the failed removal left it alone.
       return !RemoveDirectoryA((t.dir / "d").c_str()) &&
              GetFileAttributesA((t.dir / "d").c_str()) != INVALID_FILE_ATTRIBUTES;
     }},
    {"FindFirstFileA",
     [](LayerTest& t) {
       WIN32_FIND_DATAA data;
       HANDLE h = FindFirstFileA((t.dir / "*.*").c_str(), &data);
       if (h != INVALID_HANDLE_VALUE) FindClose(h);
       return h == INVALID_HANDLE_VALUE;
     }},
    {"FindNextFileA",
     [](LayerTest& t) {
       WIN32_FIND_DATAA data;
       // Reset clears the fault the test body armed, so FindFirstFileA runs unfaulted; the fault
       // is then armed again for FindNextFileA alone.
       platform_test::Reset();
       HANDLE h = FindFirstFileA((t.dir / "*.*").c_str(), &data);
       platform_test::FailCall("FindNextFileA", 1, kInjected);
       bool failed = !FindNextFileA(h, &data);
       FindClose(h);
       return failed;
     }},
    {"FindClose",
     [](LayerTest& t) {
       WIN32_FIND_DATAA data;
       platform_test::Reset();
       HANDLE h = FindFirstFileA((t.dir / "*.*").c_str(), &data);
       platform_test::FailCall("FindClose", 1, kInjected);
       bool failed = !FindClose(h);
       // The fault was armed for the first call only, so this second FindClose is real and frees
       // the listing before TearDown counts handles.
       FindClose(h);
       return failed;
     }},
    {"GetTempPathA",
     [](LayerTest&) {
       char buf[MAX_PATH];
       // GetTempPathA, like the two directory calls below, reports failure by returning a length
       // of 0.
       return GetTempPathA(MAX_PATH, buf) == 0;
     }},
    {"GetWindowsDirectoryA",
     [](LayerTest&) {
       char buf[MAX_PATH];
       return GetWindowsDirectoryA(buf, MAX_PATH) == 0;
     }},
    {"GetCurrentDirectoryA",
     [](LayerTest&) {
       char buf[MAX_PATH];
       return GetCurrentDirectoryA(MAX_PATH, buf) == 0;
     }},
    {"SetCurrentDirectoryA", [](LayerTest&) { return !SetCurrentDirectoryA("."); }},
    {"GetDriveTypeA", [](LayerTest&) { return GetDriveTypeA("\\") == DRIVE_UNKNOWN; }},
    {"GetDiskFreeSpaceA",
     [](LayerTest&) {
       DWORD a, b, c, d;
       return !GetDiskFreeSpaceA("\\", &a, &b, &c, &d);
     }},
    {"GetModuleFileNameA",
     [](LayerTest&) {
       char buf[MAX_PATH];
       return GetModuleFileNameA(nullptr, buf, MAX_PATH) == 0;
     }},
    {"GetModuleHandleA", [](LayerTest&) { return GetModuleHandleA(nullptr) == nullptr; }},
    {"CreateProcessA",
     [](LayerTest&) {
       PROCESS_INFORMATION pi;
       bool started = StartChild(SleepyChild(), &pi);
       if (started) EndChild(&pi);
       // pi.hProcess null shows the failed start left nothing behind, as StartChild zeroed it
       // beforehand.
       return !started && pi.hProcess == nullptr;
     }},
    {"WaitForSingleObject",
     [](LayerTest&) {
       return FailsOnChild([](PROCESS_INFORMATION& pi) {
         // Armed here, once the child is running, for the wait that follows; EndChild's later wait
         // comes after Reset and is real.
         platform_test::FailCall("WaitForSingleObject", 1, kInjected);
         return WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_FAILED;
       });
     }},
    {"GetExitCodeProcess",
     [](LayerTest&) {
       return FailsOnChild([](PROCESS_INFORMATION& pi) {
         platform_test::FailCall("GetExitCodeProcess", 1, kInjected);
         DWORD code;
         return !GetExitCodeProcess(pi.hProcess, &code);
       });
     }},
    {"SetPriorityClass",
     [](LayerTest&) { return !SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS); }},
    {"GetPriorityClass", [](LayerTest&) { return GetPriorityClass(GetCurrentProcess()) == 0; }},
    {"SetThreadPriority",
     [](LayerTest&) { return !SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL); }},
    {"GetThreadPriority",
     [](LayerTest&) { return GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_ERROR_RETURN; }},
    {"LocalAlloc", [](LayerTest&) { return LocalAlloc(LPTR, 16) == nullptr; }},
    {"LocalFree",
     [](LayerTest&) {
       // Reset lets the allocation below succeed before the fault is armed for LocalFree alone.
       platform_test::Reset();
       HLOCAL block = LocalAlloc(LPTR, 16);
       platform_test::FailCall("LocalFree", 1, kInjected);
       // LocalFree reports failure by handing the block back; the second LocalFree is real and
       // releases the block so nothing leaks.
       bool failed = LocalFree(block) == block;
       LocalFree(block);
       return failed;
     }},
};

// Parameterized over kFaults and also a LayerTest, so every row gets a fresh scratch folder and
// the handle-leak check.
class FaultTest : public LayerTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, FailsAsWindowsWithTheInjectedError) {
  const FaultCase& c = GetParam();
  platform_test::FailCall(c.function, 1, kInjected);
  // Clearing the last error first means a kInjected left over from an earlier call cannot satisfy
  // the check below.
  SetLastError(0);
  EXPECT_TRUE(c.callFails(*this));
  EXPECT_EQ(GetLastError(), kInjected);
}

// Each instance is named after its row's function, so a failing case reads as
// FaultTest.../CreateFileA and so on.
INSTANTIATE_TEST_SUITE_P(Functions, FaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.function); });

// Worked case: a and b land at offsets 0 and 1, the third write fails and writes nothing, and d
// lands at offset 2, giving abd3456789; the failed write did not move the file position.
TEST_F(LayerTest, FaultStrikesOnTheNthCallOnly) {
  HANDLE h = OpenF();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  platform_test::FailCall("WriteFile", 3, ERROR_DISK_FULL);
  DWORD n;
  EXPECT_TRUE(WriteFile(h, "a", 1, &n, nullptr));
  EXPECT_TRUE(WriteFile(h, "b", 1, &n, nullptr));
  SetLastError(0);
  EXPECT_FALSE(WriteFile(h, "c", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_TRUE(WriteFile(h, "d", 1, &n, nullptr));
  // The failed call is counted too: three successful writes plus one failure make 4.
  EXPECT_EQ(platform_test::CallCount("WriteFile"), 4);
  CloseHandle(h);
  EXPECT_EQ(ReadWholeFile(dir / "f"), "abd3456789");
}

// A count of 0 arms the fault for every call; the DeleteFileA fault waits for that function's
// second call.
TEST_F(LayerTest, FaultOnEveryCallLastsUntilReset) {
  platform_test::FailCall("GetFileAttributesA", 0, ERROR_NOT_READY);
  platform_test::FailCall("DeleteFileA", 2, ERROR_ACCESS_DENIED);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(GetFileAttributesA((dir / "f").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  }
  // This real failure is DeleteFileA's first call, so the armed second-call fault would have hit
  // the delete of f at the end had Reset not cleared it.
  EXPECT_FALSE(DeleteFileA((dir / "absent").c_str()));  // a real failure, counted
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(platform_test::CallCount("GetFileAttributesA"), 3);
  EXPECT_EQ(platform_test::CallCount("DeleteFileA"), 1);
  // CreateFileA shows 0 because SetUp's Reset cleared the count of the calls made while the
  // fixture was being built.
  EXPECT_EQ(platform_test::CallCount("CreateFileA"), 0);
  platform_test::Reset();
  EXPECT_EQ(platform_test::CallCount("GetFileAttributesA"), 0);
  EXPECT_NE(GetFileAttributesA((dir / "f").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(DeleteFileA((dir / "f").c_str()));  // the second-call fault is gone
}

// An unknown function name kills the process with a message rather than arming a fault that could
// never strike; names are matched exactly, case included.
TEST(LayerControls, MisspeltFunctionNameStopsTheTest) {
  EXPECT_DEATH(platform_test::FailCall("CreateFile", 1, ERROR_ACCESS_DENIED),
               "\"CreateFile\" is not a function");
  EXPECT_DEATH(platform_test::CallCount("writefile"), "not a function");
}

TEST_F(LayerTest, ShortWriteDeliversFewerBytesAndReportsThem) {
  HANDLE h = OpenF();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Worked case: the second write is cut to 3 bytes, so AB goes whole, CDEFG delivers only CDE,
  // and hi goes whole, leaving ABCDEhi over the first seven bytes of f.
  platform_test::ShortWrite(2, 3);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "AB", 2, &n, nullptr));
  EXPECT_EQ(n, 2u);
  EXPECT_TRUE(WriteFile(h, "CDEFG", 5, &n, nullptr));
  EXPECT_EQ(n, 3u);
  EXPECT_TRUE(WriteFile(h, "hi", 2, &n, nullptr));
  EXPECT_EQ(n, 2u);
  // A count of 0 applies the limit to every write, and a limit of 0 means nothing is written, yet
  // each call still reports success with n = 0.
  platform_test::ShortWrite(0, 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(WriteFile(h, "zz", 2, &n, nullptr));
    EXPECT_EQ(n, 0u);
  }
  CloseHandle(h);
  EXPECT_EQ(ReadWholeFile(dir / "f"), "ABCDEhi789");
}

// Faults that pick calls by what they do: the path a call names or its
// handle was opened by, the bytes or the distance, the move method, and a
// marker call behind which they count. Each row fails some of the same ten
// calls; the row lists which.
TEST_F(LayerTest, FaultsPickCallsByWhatTheyDo) {
  using platform_test::CallPattern;
  // A second file, so path patterns have a handle that does not match them.
  ASSERT_TRUE(WriteWholeFile(dir / "g", "abcdef"));
  // One row per pattern: the fault to arm, which matching call it strikes (0 for every one), an
  // optional marker call that must come before counting starts, and the script steps expected to
  // fail.
  struct Case {
    const char* what;
    CallPattern pattern;
    int nth;
    std::optional<CallPattern> after;
    // Indexes into script; for example a CreateFileA fault on g fails step 0, and then steps 2 and
    // 4 also fail because they use the invalid handle g.
    std::vector<int> failing;  // steps of the script below
  } cases[] = {
      {"a handle's path", {.function = "SetFilePointer", .pathEnd = "/g"}, 1, {}, {2}},
      {"the other separator", {.function = "ReadFile", .pathEnd = "\\f"}, 0, {}, {3, 5, 8}},
      {"a move method", {.function = "SetFilePointer", .method = FILE_BEGIN}, 1, {}, {1}},
      {"a distance", {.function = "SetFilePointer", .amount = -1}, 1, {}, {2}},
      {"bytes and path, the second such call",
       {.function = "ReadFile", .pathEnd = "f", .amount = 3}, 2, {}, {5}},
      // And with it the calls on the handle that g would have had.
      {"a path named by the call", {.function = "CreateFileA", .pathEnd = "g"}, 1, {}, {0, 2, 4}},
      {"behind a marker", {.function = "ReadFile"}, 1, CallPattern{"CreateDirectoryA"}, {8}},
      {"every call behind a marker", {.function = "ReadFile", .pathEnd = "f"}, 0,
       CallPattern{"ReadFile", "g"}, {5, 8}},
      {"a path that no call has", {.function = "ReadFile", .pathEnd = "/h"}, 0, {}, {}},
      {"LocalAlloc by its size", {.function = "LocalAlloc", .amount = 7}, 1, {}, {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // f is opened before Reset, and its handle keeps the path it was opened by; the backslash row
    // shows a later pattern ending in \f matching it.
    HANDLE f = OpenF(GENERIC_READ);
    // Clears the previous row's fault and counts before this row's fault is armed.
    platform_test::Reset();
    platform_test::FailCall(c.pattern, c.nth, kInjected, c.after);
    char buffer[8];
    DWORD n;
    HANDLE g = INVALID_HANDLE_VALUE;
    // Steps 0 to 9, the same for every row: open g, move f to 2 from the start, move g to -1 from
    // the end, read 3 from f, read 1 from g, read 3 from f, make a folder, allocate 7 bytes, read
    // 1 from f, then read g's attributes.
    std::vector<std::function<bool()>> script = {
        [&] {
          g = CreateFileA((dir / "g").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
          return g != INVALID_HANDLE_VALUE;
        },
        [&] { return SetFilePointer(f, 2, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER; },
        [&] { return SetFilePointer(g, -1, nullptr, FILE_END) != INVALID_SET_FILE_POINTER; },
        [&] { return ReadFile(f, buffer, 3, &n, nullptr) != FALSE; },
        [&] { return ReadFile(g, buffer, 1, &n, nullptr) != FALSE; },
        [&] { return ReadFile(f, buffer, 3, &n, nullptr) != FALSE; },
        [&] { return CreateDirectoryA((dir / "new").c_str(), nullptr) != FALSE; },
        [&] {
          // The allocation is freed at once; only whether it was null matters to the row.
          HLOCAL block = LocalAlloc(LMEM_FIXED, 7);
          LocalFree(block);
          return block != nullptr;
        },
        [&] { return ReadFile(f, buffer, 1, &n, nullptr) != FALSE; },
        [&] { return GetFileAttributesA((dir / "g").c_str()) != INVALID_FILE_ATTRIBUTES; },
    };
    std::vector<int> failing;
    for (int step = 0; step < int(script.size()); ++step) {
      if (!script[step]()) failing.push_back(step);
    }
    EXPECT_EQ(failing, c.failing);
    // An armed fault that never struck counts only when it targets a single call and no step
    // failed; every-call faults never count, so with the rows as written each one expects 0.
    EXPECT_EQ(platform_test::UnstruckFaults(), c.nth != 0 && c.failing.empty() ? 1 : 0);
    CloseHandle(f);
    if (g != INVALID_HANDLE_VALUE) CloseHandle(g);
    // The folder is removed so step 6 can succeed again in the next row, since creating an
    // existing folder fails.
    RemoveDirectoryA((dir / "new").c_str());
  }
}

// A short write picked by its file: the other file's writes are whole.
TEST_F(LayerTest, ShortWriteByPath) {
  HANDLE f = OpenF();
  // CREATE_ALWAYS makes g fresh here; it exists in this test only because of this call.
  HANDLE g = CreateFileA((dir / "g").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(g, INVALID_HANDLE_VALUE);
  // Every WriteFile on a handle whose path ends in g is cut to 1 byte, while the writes to f stay
  // whole.
  platform_test::ShortWrite({.function = "WriteFile", .pathEnd = "g"}, 0, 1);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(f, "AB", 2, &n, nullptr));
  EXPECT_EQ(n, 2u);
  EXPECT_TRUE(WriteFile(g, "AB", 2, &n, nullptr));
  EXPECT_EQ(n, 1u);
  CloseHandle(f);
  CloseHandle(g);
}

// --- Handles ---------------------------------------------------------------------

TEST_F(LayerTest, EveryKindOfHandleIsCounted) {
  HANDLE file = OpenF();
  // Each open handle adds one to the count, whatever its kind.
  EXPECT_EQ(platform_test::OpenHandleCount(), baseline + 1);
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((dir / "*.*").c_str(), &data);
  EXPECT_EQ(platform_test::OpenHandleCount(), baseline + 2);
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(StartChild(SleepyChild(), &pi));
  // Starting a child adds two handles, one for the process and one for its thread.
  EXPECT_EQ(platform_test::OpenHandleCount(), baseline + 4);
  platform_test::Reset();  // keeps the count: the handles are real
  EXPECT_EQ(platform_test::OpenHandleCount(), baseline + 4);
  // A listing closes with FindClose only, a file with CloseHandle only.
  SetLastError(0);
  // A listing handle is refused by CloseHandle with ERROR_INVALID_HANDLE, and in the next lines a
  // file handle is refused by FindClose, before each is closed the right way.
  EXPECT_FALSE(CloseHandle(find));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(FindClose(file));
  EXPECT_TRUE(FindClose(find));
  EXPECT_TRUE(CloseHandle(file));
  EndChild(&pi);
  EXPECT_EQ(platform_test::OpenHandleCount(), baseline);
}

TEST_F(LayerTest, FailedCallsLeaveNoHandleAndNoChild) {
  // A file that exists but is not a program, used as the second failing command line below.
  ASSERT_TRUE(WriteWholeFile(dir / "text.exe", "not a program"));
  PROCESS_INFORMATION pi;
  // Three starts that must fail: a program that is not there, a text file with an argument, and a
  // folder.
  for (const std::string& line : {"\"" + (dir / "absent.exe") + "\"", "\"" + (dir / "text.exe") + "\" x",
                                  "\"" + (dir / "d") + "\""}) {
    EXPECT_FALSE(StartChild(line, &pi)) << line;
    EXPECT_EQ(pi.hProcess, nullptr);
  }
  EXPECT_EQ(CreateFileA((dir / "absent").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  WIN32_FIND_DATAA data;
  EXPECT_EQ(FindFirstFileA((dir / "*.zzz").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform_test::OpenHandleCount(), baseline);
  // The child that could not exec has been reaped: no zombie is left.
  errno = 0;
  // With WNOHANG, -1 and ECHILD mean this process has no child of any kind left, so the failed
  // starts above left no zombie behind.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// 'Z' while the process is a zombie that waitpid can reap, 0 once it is gone.
// A leader whose other threads still run also shows 'Z' but cannot be reaped
// yet (an emulated child has helper threads that outlive its main thread):
// that is reported as 'z'.
char ProcessState(pid_t pid) {
  // /proc/<pid>/stat is missing once the process is fully gone, which is reported as 0.
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return 0;
  char state = 0;
  long threads = 0;
  // Skips the pid, the name in parentheses, and fields 4 to 19, reading field 3 (the state letter)
  // and field 20 (the thread count); any other result reports '?'.
  if (fscanf(f, "%*d (%*[^)]) %c %*d %*d %*d %*d %*d %*u %*lu %*lu %*lu %*lu %*lu %*lu %*ld %*ld %*ld %*ld %ld", &state,
             &threads) != 2)
    state = '?';
  fclose(f);
  // A zombie that still has more than one thread is reported as 'z', which the polling test does
  // not accept as reapable.
  return state == 'Z' && threads != 1 ? 'z' : state;
}

TEST_F(LayerTest, ChildWhoseHandlesAreClosedEarlyIsReaped) {
  PROCESS_INFORMATION pi;
  // Both handles are closed while the child is still running, so nothing waits on it through the
  // layer.
  ASSERT_TRUE(StartChild("\"" + kChild + "\" --sleep 50 0", &pi));
  pid_t orphan = static_cast<pid_t>(pi.dwProcessId);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Polls every 50 ms for up to 400 rounds, about 20 seconds, for the orphan to become a reapable
  // zombie.
  for (int i = 0; i < 400 && ProcessState(orphan) != 'Z'; ++i) usleep(50 * 1000);
  ASSERT_EQ(ProcessState(orphan), 'Z');
  // Starting another child reaps the earlier orphan; once it is gone, ProcessState reports 0.
  ASSERT_TRUE(StartChild(SleepyChild(), &pi));  // reaps the earlier one
  EndChild(&pi);
  EXPECT_EQ(ProcessState(orphan), 0);
}

TEST_F(LayerTest, BareProgramNameIsSearchedAlongPath) {
  PROCESS_INFORMATION pi;
  // A bare sh is found through PATH, and its exit status 3 comes back through GetExitCodeProcess.
  ASSERT_TRUE(StartChild("sh -c \"exit 3\"", &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 3u);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  SetLastError(0);
  // A bare name that PATH cannot resolve fails with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(StartChild("no-such-program-anywhere x", &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(LayerTest, GarbageHandlesAreRefused) {
  int local;
  HANDLE freed = OpenF();
  CloseHandle(freed);
  // Four handles the layer never issued or has already closed: a small integer, the address of a
  // stack variable, a closed file handle, and a negative value.
  for (HANDLE bad : {(HANDLE)(intptr_t)1, (HANDLE)&local, freed, (HANDLE)(intptr_t)-3}) {
    char buf[2];
    DWORD n;
    WIN32_FIND_DATAA data;
    SetLastError(0);
    // Each of these calls must refuse the handle; CloseHandle and WaitForSingleObject must also
    // set ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReadFile(bad, buf, 2, &n, nullptr));
    EXPECT_FALSE(WriteFile(bad, buf, 2, &n, nullptr));
    EXPECT_EQ(SetFilePointer(bad, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_FALSE(FindNextFileA(bad, &data));
    EXPECT_FALSE(FindClose(bad));
    EXPECT_EQ(WaitForSingleObject(bad, INFINITE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

// --- Drives ------------------------------------------------------------------------

bool IsTmpfs(const char* path) {
  struct statfs fs;
  // True only when statfs succeeds and reports the one filesystem type this test expects to map to
  // DRIVE_RAMDISK.
  return statfs(path, &fs) == 0 && fs.f_type == 0x01021994;
}

TEST_F(LayerTest, DriveTypesOfRoots) {
  // Both separators name the same root, so they must report the same type.
  EXPECT_EQ(GetDriveTypeA("\\"), GetDriveTypeA("/"));
  UINT rootType = GetDriveTypeA("\\");
  // The root's type comes from its real filesystem, so any of these three is accepted.
  EXPECT_TRUE(rootType == DRIVE_FIXED || rootType == DRIVE_RAMDISK || rootType == DRIVE_REMOTE)
      << rootType;
  if (IsTmpfs("/dev/shm")) {
    EXPECT_EQ(GetDriveTypeA("/dev/shm/"), static_cast<UINT>(DRIVE_RAMDISK));
  }
  // Without overrides, drive letters, double-separator server roots, missing folders, the empty
  // string and relative paths are all DRIVE_NO_ROOT_DIR.
  for (const char* root : {"C:\\", "c:", "\\\\se\\", "//se/", "/no/such/folder/", "", "relative\\"})
    EXPECT_EQ(GetDriveTypeA(root), static_cast<UINT>(DRIVE_NO_ROOT_DIR)) << root;
}

TEST_F(LayerTest, DriveOverridesMatchEitherSeparatorAndCase) {
  platform_test::SetDriveType("C:\\", DRIVE_CDROM);
  platform_test::SetDriveType("/", DRIVE_REMOTE);
  EXPECT_EQ(GetDriveTypeA("c:/"), static_cast<UINT>(DRIVE_CDROM));
  EXPECT_EQ(GetDriveTypeA("C:\\"), static_cast<UINT>(DRIVE_CDROM));
  EXPECT_EQ(GetDriveTypeA("\\"), static_cast<UINT>(DRIVE_REMOTE));
  EXPECT_EQ(GetDriveTypeA("D:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  platform_test::Reset();
  EXPECT_EQ(GetDriveTypeA("C:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
}

TEST_F(LayerTest, FreeSpaceOfTheRootAgreesWithStatvfs) {
  DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
  ASSERT_TRUE(GetDiskFreeSpaceA("\\", &spc, &bps, &freeClusters, &total));
  struct statvfs vfs;
  ASSERT_EQ(statvfs("/", &vfs), 0);
  // Computed in 64 bits so the product of two DWORDs cannot overflow before it is compared with
  // f_frsize.
  uint64_t cluster = uint64_t{spc} * bps;
  EXPECT_EQ(cluster, vfs.f_frsize);
  // The free-cluster count is a DWORD, so a larger f_bavail is expected to be clamped to the
  // 32-bit maximum.
  uint64_t expectFree = vfs.f_bavail > 0xFFFFFFFFu ? 0xFFFFFFFFu : vfs.f_bavail;
  // The disk may change a little between the two calls.
  EXPECT_NEAR(static_cast<double>(freeClusters), static_cast<double>(expectFree), 4096.0);
  EXPECT_GE(total, freeClusters);
  // All four outputs may be null, and the call still succeeds.
  EXPECT_TRUE(GetDiskFreeSpaceA("/", nullptr, nullptr, nullptr, nullptr));
  SetLastError(0);
  // A drive letter with no override is not a root on this system, so the call fails with
  // ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(GetDiskFreeSpaceA("C:\\", &spc, &bps, &freeClusters, &total));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

struct SpaceCase {
  const char* name;
  uint64_t freeBytes;
  DWORD freeClusters;
};

class FreeSpaceTest : public LayerTest, public ::testing::WithParamInterface<SpaceCase> {};

// An override set as a byte count is reported as 8 sectors of 512 bytes, 4096 bytes per cluster,
// and looked up case-insensitively with either separator.
TEST_P(FreeSpaceTest, SetFreeSpaceUses4096ByteClusters) {
  const SpaceCase& c = GetParam();
  platform_test::SetFreeSpace("C:\\", c.freeBytes);
  DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
  ASSERT_TRUE(GetDiskFreeSpaceA("c:/", &spc, &bps, &freeClusters, &total));
  EXPECT_EQ(spc, 8u);
  EXPECT_EQ(bps, 512u);
  EXPECT_EQ(freeClusters, c.freeClusters);
  EXPECT_GE(total, freeClusters);
}

// Worked numbers: 4095 bytes round down to 0 clusters; 10 MiB / 4096 = 2560; 2 GiB / 4096 =
// 524288; 2^50 / 4096 = 2^38, which exceeds the 32-bit maximum and is clamped to it.
const SpaceCase kSpaces[] = {
    {"Empty", 0, 0},
    {"BelowOneCluster", 4095, 0},
    {"TenMegabytes", 10 << 20, 2560},
    {"TwoGigabytes", uint64_t{2} << 30, 524288},
    {"HugeIsClamped", uint64_t{1} << 50, 0xFFFFFFFFu},
};

INSTANTIATE_TEST_SUITE_P(Spaces, FreeSpaceTest, ::testing::ValuesIn(kSpaces),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LayerTest, DiskGeometryIsReportedAsSet) {
  // Arguments in the order of GetDiskFreeSpaceA's outputs: sectors per cluster, bytes per sector,
  // free clusters, total clusters.
  platform_test::SetDiskGeometry("\\", 0, 0, 7, 9);
  // The outputs start at 1, so reading back 0 proves the zero geometry was written out as set
  // rather than left alone or replaced.
  DWORD spc = 1, bps = 1, freeClusters = 0, total = 0;
  ASSERT_TRUE(GetDiskFreeSpaceA("/", &spc, &bps, &freeClusters, &total));
  EXPECT_EQ(spc, 0u);
  EXPECT_EQ(bps, 0u);
  EXPECT_EQ(freeClusters, 7u);
  EXPECT_EQ(total, 9u);
}

// --- Overrides and the process's view of itself ------------------------------------

TEST_F(LayerTest, OverridesReplaceTheRealAnswerUntilReset) {
  char real[MAX_PATH], buf[MAX_PATH];
  DWORD realLength = GetModuleFileNameA(nullptr, real, MAX_PATH);
  ASSERT_GT(realLength, 0u);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // Without an override, the module path is the target of /proc/self/exe.
  EXPECT_STREQ(real, self);

  platform_test::SetModuleFileName("C:\\SHOW\\SHOW.EXE");
  platform_test::SetWindowsDirectory("C:\\WINDOWS");
  platform_test::SetTempPath("C:\\TEMP");
  // Lengths exclude the terminator: the 16 characters of C:\SHOW\SHOW.EXE, then 10 for C:\WINDOWS.
  EXPECT_EQ(GetModuleFileNameA(nullptr, buf, MAX_PATH), 16u);
  EXPECT_STREQ(buf, "C:\\SHOW\\SHOW.EXE");
  EXPECT_EQ(GetWindowsDirectoryA(buf, MAX_PATH), 10u);
  EXPECT_STREQ(buf, "C:\\WINDOWS");
  // A temp path gets a trailing backslash, making 7 characters into 8; /x/y/ below already ends in
  // a separator, so it stays 5.
  EXPECT_EQ(GetTempPathA(MAX_PATH, buf), 8u);
  EXPECT_STREQ(buf, "C:\\TEMP\\");
  platform_test::SetTempPath("/x/y/");
  EXPECT_EQ(GetTempPathA(MAX_PATH, buf), 5u);
  // Passing null removes the module-path override and brings back the real path's length.
  platform_test::SetModuleFileName(nullptr);
  EXPECT_EQ(GetModuleFileNameA(nullptr, buf, MAX_PATH), realLength);
  platform_test::Reset();
  // After Reset, the Windows directory is the default /usr/share, which also happens to be 10
  // characters long.
  EXPECT_EQ(GetWindowsDirectoryA(buf, MAX_PATH), 10u);
  EXPECT_STREQ(buf, "/usr/share");
}

// The module path a test hands to another process through the environment;
// an empty value counts as none, and the in-process override comes first.
TEST_F(LayerTest, ModulePathFromTheEnvironment) {
  char real[MAX_PATH], buf[MAX_PATH];
  DWORD realLength = GetModuleFileNameA(nullptr, real, MAX_PATH);
  ASSERT_GT(realLength, 0u);
  ASSERT_EQ(setenv(platform_test::kModulePathVariable, "/tmp/show.exe", 1), 0);
  // /tmp/show.exe is 13 characters.
  EXPECT_EQ(GetModuleFileNameA(nullptr, buf, MAX_PATH), 13u);
  EXPECT_STREQ(buf, "/tmp/show.exe");
  platform_test::SetModuleFileName("C:\\SHOW\\SHOW.EXE");
  EXPECT_EQ(GetModuleFileNameA(nullptr, buf, MAX_PATH), 16u);
  platform_test::SetModuleFileName(nullptr);
  // Set to empty rather than removed, to show that an empty value is ignored and the real path
  // comes back.
  ASSERT_EQ(setenv(platform_test::kModulePathVariable, "", 1), 0);
  EXPECT_EQ(GetModuleFileNameA(nullptr, buf, MAX_PATH), realLength);
  EXPECT_STREQ(buf, real);
  unsetenv(platform_test::kModulePathVariable);
}

TEST(LastError, BelongsToTheThread) {
  SetLastError(ERROR_DISK_FULL);
  DWORD seenByOther = 1;
  std::thread other([&] {
    // A new thread starts with a last error of 0, and its own SetLastError does not reach the main
    // thread.
    seenByOther = GetLastError();
    SetLastError(ERROR_ACCESS_DENIED);
  });
  other.join();
  EXPECT_EQ(seenByOther, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
}

TEST(CommandLine, IsCachedAndStartsWithTheProgram) {
  LPSTR line = GetCommandLineA();
  ASSERT_NE(line, nullptr);
  // Same pointer on each call, so the line is built once and kept.
  EXPECT_EQ(GetCommandLineA(), line);
  EXPECT_NE(std::string(line).find("platform_layer_test"), std::string::npos);
}

TEST_F(LayerTest, CreatedFilesAreExecutableAsTheUmaskAllows) {
  // With umask 022, a new file's mode comes out as 0777 & ~022 = 0755; the umask is restored right
  // after the create.
  mode_t saved = umask(022);
  HANDLE h = CreateFileA((dir / "prog").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  umask(saved);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  struct stat st;
  ASSERT_EQ(stat((dir.path() + "/prog").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// The token's user as the layer reports it, and the folder modes that
// descriptors give: only a protected access list that allows nobody but
// that user and SYSTEM makes a folder its owner's alone.
TEST_F(LayerTest, TokenUserAndFolderModes) {
  HANDLE token = nullptr;
  // A thread pseudo-handle is refused; only the process can open a token.
  EXPECT_FALSE(OpenProcessToken(GetCurrentThread(), TOKEN_QUERY, &token));
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD needed = 0;
  BYTE small[8];
  SetLastError(0);
  // The usual two-call pattern: a buffer too small fails with ERROR_INSUFFICIENT_BUFFER and fills
  // in needed, the size the second call uses.
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, small, sizeof(small), &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> info(needed);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, info.data(), needed, &needed));
  EXPECT_TRUE(CloseHandle(token));
  const SID* user = static_cast<const SID*>(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid);
  // The user SID is checked field by field, with the real uid in its last sub-authority.
  ASSERT_EQ(user->SubAuthorityCount, 5);
  EXPECT_EQ(user->IdentifierAuthority.Value[5], 5);
  EXPECT_EQ(user->SubAuthority[0], 21u);
  EXPECT_EQ(user->SubAuthority[4], DWORD(getuid()));
  // A SID occupies 8 bytes of header plus 4 per sub-authority: 8 + 4 * 5 = 28.
  const std::vector<BYTE> userSid(reinterpret_cast<const BYTE*>(user),
                                  reinterpret_cast<const BYTE*>(user) + 8 + 4 * 5);
  const std::vector<BYTE> systemSid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  const std::vector<BYTE> everyoneSid = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};

  // A self-relative descriptor whose access list allows each SID.
  auto descriptor = [](WORD control, std::vector<std::vector<BYTE>> sids, BYTE revision = 1) {
    // The first 28 bytes are left for the descriptor header (20) and the access-list header (8),
    // filled in at the end once the list's size is known.
    std::vector<BYTE> bytes(28);
    for (const auto& sid : sids) {
      // Each entry is 8 bytes (type, flags, size, access mask) followed by the SID; the size byte
      // covers the whole entry, 36 for a 28-byte user SID.
      std::vector<BYTE> ace = {ACCESS_ALLOWED_ACE_TYPE, 3, BYTE(8 + sid.size()), 0,
                               0xFF, 0x01, 0x1F, 0x00};
      ace.insert(ace.end(), sid.begin(), sid.end());
      bytes.insert(bytes.end(), ace.begin(), ace.end());
    }
    // The access list starts at offset 20, so its size is everything after that; for the user and
    // SYSTEM entries, 84 - 20 = 64, its 8-byte header plus entries of 36 and 20.
    WORD aclSize = WORD(bytes.size() - 20);
    // Descriptor header: revision, padding, control in little-endian order, zero owner, group and
    // SACL offsets, DACL offset 20; then the access-list header: revision, padding, size, entry
    // count, padding.
    BYTE header[28] = {revision, 0, BYTE(control), BYTE(control >> 8), 0, 0, 0, 0, 0, 0, 0, 0,
                       0, 0, 0, 0, 20, 0, 0, 0, ACL_REVISION, 0, BYTE(aclSize), BYTE(aclSize >> 8),
                       BYTE(sids.size()), 0, 0, 0};
    std::copy(header, header + 28, bytes.begin());
    return bytes;
  };
  const WORD kOwnerOnly = SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_DACL_PROTECTED;
  // With umask 022, a folder made without a restrictive descriptor comes out 0755, the expected
  // mode of every row not marked 0700.
  mode_t saved = umask(022);
  // A row states the descriptor to pass (none for the first) and the folder mode it should
  // produce, or -1 when creation must fail.
  struct Case {
    const char* what;
    std::optional<std::vector<BYTE>> descriptor;
    int mode;  // -1: CreateDirectoryA fails
  } cases[] = {
      {"no descriptor", std::nullopt, 0755},
      {"the user and SYSTEM, protected", descriptor(kOwnerOnly, {userSid, systemSid}), 0700},
      {"the user alone, protected", descriptor(kOwnerOnly, {userSid}), 0700},
      {"not protected", descriptor(SE_SELF_RELATIVE | SE_DACL_PRESENT, {userSid}), 0755},
      {"Everyone too", descriptor(kOwnerOnly, {userSid, everyoneSid}), 0755},
      {"no access list", descriptor(SE_SELF_RELATIVE, {}), 0755},
      {"revision 2", descriptor(kOwnerOnly, {userSid}, 2), -1},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row makes its own folder, sd0 to sd6, so no row finds a folder an earlier row left
    // behind.
    std::string name = "sd" + std::to_string(number++);
    std::string folder = dir / name;
    SECURITY_ATTRIBUTES security = {sizeof(security), nullptr, FALSE};
    if (c.descriptor) security.lpSecurityDescriptor = const_cast<BYTE*>(c.descriptor->data());
    SetLastError(0);
    BOOL made = CreateDirectoryA(folder.c_str(), c.descriptor ? &security : nullptr);
    ASSERT_EQ(made != 0, c.mode >= 0);
    if (!made) {
      // A descriptor the layer cannot accept fails with ERROR_INVALID_SECURITY_DESCR, and no
      // folder is checked.
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_SECURITY_DESCR));
      continue;
    }
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(int(st.st_mode & 0777), c.mode);
  }
  umask(saved);
}

TEST_F(LayerTest, LocalAllocReportsExhaustion) {
  SetLastError(0);
  // More than any address space holds: half of it would not do, since a
  // 32-bit process on a 64-bit kernel may have all 4 GiB.
  EXPECT_EQ(LocalAlloc(LMEM_FIXED, SIZE_MAX), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

// --- Priorities as nice values -------------------------------------------------------

struct NiceCase {
  // priorityClass and threadPriority are what the forked child sets; nice is the resulting nice
  // value the case expects.
  const char* name;
  DWORD priorityClass;
  int threadPriority;
  int nice;
};

// What the forked child reports back through the pipe: both setters' results, the last error after
// them, the nice value, and both getters' readings.
struct NiceResult {
  int classSet, threadSet;
  DWORD error;
  int nice;
  DWORD classRead;
  int threadRead;
};

class NiceTest : public ::testing::TestWithParam<NiceCase> {};

// The change is made in a forked copy of this process: a nice value once
// raised cannot be lowered again without privilege.
TEST_P(NiceTest, PriorityMapsToNice) {
  const NiceCase& c = GetParam();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // getpriority can return -1 as a real nice value, so errno is cleared before the call.
  errno = 0;
  int start = getpriority(PRIO_PROCESS, 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    NiceResult r{};
    r.classSet = SetPriorityClass(GetCurrentProcess(), c.priorityClass);
    r.threadSet = SetThreadPriority(GetCurrentThread(), c.threadPriority);
    r.error = GetLastError();
    r.nice = getpriority(PRIO_PROCESS, 0);
    r.classRead = GetPriorityClass(GetCurrentProcess());
    r.threadRead = GetThreadPriority(GetCurrentThread());
    // The struct is sent as raw bytes; parent and child are the same program, so its layout
    // matches on both ends.
    ssize_t ignored = write(pipeFds[1], &r, sizeof r);
    (void)ignored;
    // _exit leaves the forked copy without running exit handlers or any test-framework teardown
    // inherited from the parent.
    _exit(0);
  }
  // The parent closes its write end, so if the child dies before writing, the read returns 0 and
  // the assertion fails instead of blocking.
  close(pipeFds[1]);
  NiceResult r{};
  ASSERT_EQ(read(pipeFds[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
  close(pipeFds[0]);
  waitpid(pid, nullptr, 0);
  // A target below the starting nice needs privilege; unless running as root, at least one setter
  // must fail and the last error must be ERROR_ACCESS_DENIED.
  if (c.nice < start && geteuid() != 0) {
    // Raising the priority needs privilege: refused, reported, no crash.
    EXPECT_FALSE(r.classSet && r.threadSet);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    return;
  }
  EXPECT_TRUE(r.classSet);
  EXPECT_TRUE(r.threadSet);
  EXPECT_EQ(r.nice, c.nice);
  EXPECT_EQ(r.classRead, c.priorityClass);
  EXPECT_EQ(r.threadRead, c.threadPriority);
}

// The class gives a base nice (idle 19, below normal 10, normal 0, high -10), and the thread
// priority shifts it: below normal +2, lowest +4, highest -4; idle and time-critical threads go
// straight to 19 and -20, and idle with lowest stays at 19.
const NiceCase kNices[] = {
    {"Idle", IDLE_PRIORITY_CLASS, THREAD_PRIORITY_NORMAL, 19},
    {"IdleLowest", IDLE_PRIORITY_CLASS, THREAD_PRIORITY_LOWEST, 19},
    {"BelowNormal", BELOW_NORMAL_PRIORITY_CLASS, THREAD_PRIORITY_NORMAL, 10},
    {"Normal", NORMAL_PRIORITY_CLASS, THREAD_PRIORITY_NORMAL, 0},
    {"NormalBelowNormal", NORMAL_PRIORITY_CLASS, THREAD_PRIORITY_BELOW_NORMAL, 2},
    {"NormalLowest", NORMAL_PRIORITY_CLASS, THREAD_PRIORITY_LOWEST, 4},
    {"NormalIdleThread", NORMAL_PRIORITY_CLASS, THREAD_PRIORITY_IDLE, 19},
    {"NormalHighest", NORMAL_PRIORITY_CLASS, THREAD_PRIORITY_HIGHEST, -4},
    {"High", HIGH_PRIORITY_CLASS, THREAD_PRIORITY_NORMAL, -10},
    {"TimeCritical", NORMAL_PRIORITY_CLASS, THREAD_PRIORITY_TIME_CRITICAL, -20},
};

INSTANTIATE_TEST_SUITE_P(Classes, NiceTest, ::testing::ValuesIn(kNices),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
