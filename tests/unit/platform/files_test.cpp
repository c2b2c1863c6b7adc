// Files and folders as the launcher uses them. These hold against the real
// Win32 calls (win32 build under Wine) and against the POSIX layer alike;
// what only one side promises stands behind #ifdef _WIN32.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/unit/platform/scratch.h"

#ifndef _WIN32
#include <stdlib.h>
#include <sys/stat.h>
#endif

namespace {

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Turns every forward slash into a backslash, so two paths compare equal whichever separator each
// side reports. Example: "a/b\\c" becomes "a\\b\\c".
std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Reads the file pointer by moving it zero bytes from where it is. The move changes nothing, so
// tests can check a position after any seek, including one that failed.
DWORD Position(HANDLE h) { return SetFilePointer(h, 0, nullptr, FILE_CURRENT); }

// Fixture for tests that need a folder of their own; each test gets a fresh ScratchFolder as the
// member dir.
class FilesTest : public ::testing::Test {
 protected:
  // An empty path means there is no scratch folder; an ASSERT in SetUp ends the test before its
  // body runs any file call.
  void SetUp() override { ASSERT_FALSE(dir.path().empty()) << "no scratch folder"; }
  // Built when the fixture is constructed, before SetUp runs. Tests build paths in it with
  // operator / or from path().
  ScratchFolder dir;
};

// --- CreateFileA dispositions ----------------------------------------------

enum class Before { Absent, File, Folder };

// Puts the state named by before at path: a file holding "abc", or an empty folder. For Absent it
// makes nothing and reports success. It returns false if making the file or folder fails, and
// callers treat that as fatal.
bool Prepare(Before before, const std::string& path) {
  if (before == Before::File) return WriteWholeFile(path, "abc");
  if (before == Before::Folder) return CreateDirectoryA(path.c_str(), nullptr) != FALSE;
  return true;
}

// One row of the disposition table: what stands at the path beforehand, the disposition passed to
// CreateFileA, and what must follow.
struct DispositionCase {
  const char* name;
  Before before;
  DWORD disposition;
  bool opens;
  DWORD error;          // last error after the call; ~0u: not checked
  const char* content;  // the file's content afterwards (null: not a file)
};

// Joins the scratch folder with a DispositionCase parameter; each row of kDispositions becomes one
// test.
class DispositionTest : public FilesTest,
                        public ::testing::WithParamInterface<DispositionCase> {};

// Prepares the target and opens it read-write with no sharing. It then checks the handle, the last
// error, the content, and that a folder stays a folder.
TEST_P(DispositionTest, OpensOrFailsAsWindows) {
  const DispositionCase& c = GetParam();
  std::string path = dir / "target";
  ASSERT_TRUE(Prepare(c.before, path));
  // A marker no call sets. A row expecting ERROR_SUCCESS then proves that CreateFileA cleared the
  // error itself, not that it was already zero.
  SetLastError(12345);
  HANDLE h = Open(path, kReadWrite, 0, c.disposition);
  // Read at once, before CloseHandle or ReadWholeFile can overwrite it.
  DWORD error = GetLastError();
  EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
  // Rows with ~0u leave the last error unchecked.
  if (c.error != ~0u) {
    EXPECT_EQ(error, c.error);
  }
  // Closed before ReadWholeFile: the handle shares nothing, so a second open while it stands would
  // fail with a sharing violation.
  if (h != INVALID_HANDLE_VALUE) {
    EXPECT_TRUE(CloseHandle(h));
  }
  if (c.content) {
    EXPECT_EQ(ReadWholeFile(path), c.content);
  }
  // Whatever the disposition, a folder at the path must survive the failed open as a folder.
  if (c.before == Before::Folder) {
    EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  }
}

// Each disposition against an absent path, a file and a folder. A success that finds the name
// already there leaves ERROR_ALREADY_EXISTS, while creating afresh leaves ERROR_SUCCESS.
// CREATE_ALWAYS and TRUNCATE_EXISTING empty "abc" to "", and OPEN_EXISTING and OPEN_ALWAYS keep
// it. Rows ending in "<missing>" expect ReadWholeFile to report that, meaning the failed open left
// no file behind.
const DispositionCase kDispositions[] = {
    {"NewOnAbsent", Before::Absent, CREATE_NEW, true, ~0u, ""},
    {"NewOnFile", Before::File, CREATE_NEW, false, ERROR_FILE_EXISTS, "abc"},
    {"NewOnFolder", Before::Folder, CREATE_NEW, false, ERROR_FILE_EXISTS, nullptr},
    {"AlwaysOnAbsent", Before::Absent, CREATE_ALWAYS, true, ERROR_SUCCESS, ""},
    {"AlwaysOnFile", Before::File, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
    {"AlwaysOnFolder", Before::Folder, CREATE_ALWAYS, false, ERROR_ACCESS_DENIED, nullptr},
    {"ExistingOnAbsent", Before::Absent, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND,
     "<missing>"},
    {"ExistingOnFile", Before::File, OPEN_EXISTING, true, ~0u, "abc"},
    {"ExistingOnFolder", Before::Folder, OPEN_EXISTING, false, ERROR_ACCESS_DENIED, nullptr},
    {"OpenAlwaysOnAbsent", Before::Absent, OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
    {"OpenAlwaysOnFile", Before::File, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "abc"},
    {"TruncateOnAbsent", Before::Absent, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND,
     "<missing>"},
    {"TruncateOnFile", Before::File, TRUNCATE_EXISTING, true, ~0u, ""},
};

// The lambda names each instance after its row, so a failure reads e.g.
// Dispositions/DispositionTest.OpensOrFailsAsWindows/NewOnFolder.
INSTANTIATE_TEST_SUITE_P(Dispositions, DispositionTest, ::testing::ValuesIn(kDispositions),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing folder partway along the path gives ERROR_PATH_NOT_FOUND, not ERROR_FILE_NOT_FOUND.
// This holds for the creating dispositions as well as for OPEN_EXISTING; "nowhere" is never made.
TEST_F(FilesTest, MissingFolderOnTheWayIsPathNotFound) {
  for (DWORD disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING}) {
    SetLastError(0);
    EXPECT_EQ(Open(dir / "nowhere\\file", kReadWrite, 0, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND)) << disposition;
  }
}

// Writes with forward slashes, then reads back with backslashes and with a mix, so every separator
// must name the same file.
TEST_F(FilesTest, BothSeparatorsWork) {
  ASSERT_TRUE(CreateDirectoryA((dir / "sub").c_str(), nullptr));
  ASSERT_TRUE(WriteWholeFile(dir.path() + "/sub/x.txt", "slash"));
  EXPECT_EQ(ReadWholeFile(dir.path() + "\\sub\\x.txt"), "slash");
  EXPECT_EQ(ReadWholeFile(dir.path() + "\\sub/x.txt"), "slash");
}

TEST_F(FilesTest, ReadOnlyFileCannotBeOpenedForWritingOrReplaced) {
  std::string path = dir / "ro";
  ASSERT_TRUE(WriteWholeFile(path, "keep"));
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY);
#ifndef _WIN32  // Wine run by root lets root write; Windows and the layer do not
  // Opening for writing and replacing must both fail with ERROR_ACCESS_DENIED, and the content
  // must survive both.
  for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS}) {
    SetLastError(0);
    EXPECT_EQ(Open(path, GENERIC_WRITE, 0, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(ReadWholeFile(path), "keep");
  SetLastError(0);
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
#endif
  // Clears the flag again. Only then does DeleteFileA succeed, so no read-only file is left in the
  // folder.
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_FALSE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(DeleteFileA(path.c_str()));
}

#ifndef _WIN32  // documented for Windows; Wine does not refuse
// Replacing a hidden file with CREATE_ALWAYS and plain attributes is refused. Asking for
// FILE_ATTRIBUTE_HIDDEN succeeds, empties the file and keeps it hidden.
TEST_F(FilesTest, HiddenFileIsReplacedOnlyAsHidden) {
  std::string path = dir / "hidden";
  ASSERT_TRUE(WriteWholeFile(path, "old"));
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
  SetLastError(0);
  EXPECT_EQ(Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Same disposition as the refused call, but now with the hidden attribute the file already has.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_HIDDEN, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(ReadWholeFile(path), "");
  EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN);
}
#endif

// --- Sharing within the process ---------------------------------------------

struct SharingCase {
  const char* name;
  // Access and share mode of the first handle, which stays open, and of the second open tried
  // while it stands.
  DWORD firstAccess, firstShare, secondAccess, secondShare;
  bool secondOpens;
};

class SharingTest : public FilesTest, public ::testing::WithParamInterface<SharingCase> {};

// Opens the file twice with the row's modes and expects ERROR_SHARING_VIOLATION when the second
// open is refused. It then shows the same second open succeeds once the first handle is gone.
TEST_P(SharingTest, SecondOpenFollowsShareModes) {
  const SharingCase& c = GetParam();
  std::string path = dir / "shared";
  ASSERT_TRUE(WriteWholeFile(path, "data"));
  HANDLE first = Open(path, c.firstAccess, c.firstShare, OPEN_EXISTING);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  SetLastError(0);
  HANDLE second = Open(path, c.secondAccess, c.secondShare, OPEN_EXISTING);
  EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
  // The error is checked only on refusal. A successful second handle is closed at once, so the
  // first is the only one left when it too is closed.
  if (second == INVALID_HANDLE_VALUE)
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  else
    CloseHandle(second);
  CloseHandle(first);
  // Once the first handle is closed, anything goes again.
  HANDLE again = Open(path, c.secondAccess, c.secondShare, OPEN_EXISTING);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
}

// The second open succeeds only when each handle's share mode allows the other's access, in both
// directions. ReaderBlocksWriter fails because the reader shares no writing.
// WriterNeedsWriteSharing fails because the second open, though it only reads, does not share the
// writing the first already does. Access 0 asks for neither reading nor writing, so it neither
// blocks nor is blocked.
const SharingCase kSharing[] = {
    {"ExclusiveBlocksReader", kReadWrite, 0, GENERIC_READ, FILE_SHARE_READ, false},
    {"ExclusiveBlocksWriter", GENERIC_WRITE, 0, kReadWrite, 0, false},
    {"ReadersShare", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
    {"ReaderBlocksWriter", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
    {"WriterNeedsWriteSharing", GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ,
     false},
    {"WriterWithWriteSharing", GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ,
     FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    {"ReaderSharingWrite", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE,
     FILE_SHARE_READ, true},
    {"QueryOnlyDoesNotBlock", 0, 0, kReadWrite, 0, true},
    {"QueryOnlyIsNotBlocked", kReadWrite, 0, 0, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Sharing, SharingTest, ::testing::ValuesIn(kSharing),
                         [](const auto& info) { return std::string(info.param.name); });

// Even a reader that shares reading stops a replacement. CREATE_ALWAYS and TRUNCATE_EXISTING for
// writing both fail with a sharing violation and leave "content" as it was.
TEST_F(FilesTest, ReplacingAnOpenFileFailsAndKeepsItsContent) {
  std::string path = dir / "open";
  ASSERT_TRUE(WriteWholeFile(path, "content"));
  HANDLE h = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  for (DWORD disposition : {CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    SetLastError(0);
    EXPECT_EQ(Open(path, GENERIC_WRITE, 0, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  CloseHandle(h);
  EXPECT_EQ(ReadWholeFile(path), "content");
}

// The handle from CREATE_NEW shares nothing, deleting included. DeleteFileA fails while it is open
// and succeeds once it is closed.
TEST_F(FilesTest, OpenFileWithoutDeleteSharingCannotBeDeleted) {
  std::string path = dir / "busy";
  HANDLE h = Open(path, GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(h);
  EXPECT_TRUE(DeleteFileA(path.c_str()));
}

// --- Reading, writing, positions ----------------------------------------------

TEST_F(FilesTest, ShortReadAtEndOfFileIsSuccess) {
  // ReadFile asked for 100 bytes of a 10-byte file returns TRUE with 10, then TRUE with 0. The end
  // of the file is a zero count, not a failure.
  std::string path = dir / "ten";
  ASSERT_TRUE(WriteWholeFile(path, "0123456789"));
  HANDLE h = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[100];
  // Starts at a value no read produces, so the test sees that ReadFile itself wrote the count.
  DWORD got = 12345;
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(std::string(buf, got), "0123456789");
  got = 12345;
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(got, 0u);
  CloseHandle(h);
}

// A handle may only do what its access names: writing through a reader, or reading through a
// writer, fails with ERROR_ACCESS_DENIED. Both handles share reading and writing so they can be
// open together.
TEST_F(FilesTest, AccessIsEnforcedPerHandle) {
  std::string path = dir / "acc";
  ASSERT_TRUE(WriteWholeFile(path, "xyz"));
  char buf[4];
  DWORD n = 77;
  HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_FALSE(WriteFile(reader, "q", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // A refused write must still set the count to 0 rather than leave the 77 it held.
  EXPECT_EQ(n, 0u);
  HANDLE writer = Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_FALSE(ReadFile(writer, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(writer);
  CloseHandle(reader);
}

// On a new file, GetFileSize returns 0 and writes 0 into the high part instead of leaving 99.
// After 5000 bytes, size and position are both 5000.
TEST_F(FilesTest, WriteFileAndGetFileSize) {
  HANDLE h = Open(dir / "w", kReadWrite, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD high = 99;
  EXPECT_EQ(GetFileSize(h, &high), 0u);
  EXPECT_EQ(high, 0u);
  std::string block(5000, 'z');
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, block.data(), 5000, &written, nullptr));
  EXPECT_EQ(written, 5000u);
  EXPECT_EQ(GetFileSize(h, nullptr), 5000u);
  EXPECT_EQ(Position(h), 5000u);
  CloseHandle(h);
  // After CloseHandle the value is stale, so GetFileSize must fail with INVALID_FILE_SIZE and
  // ERROR_INVALID_HANDLE.
  SetLastError(0);
  EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// One seek: from position start, move distance by method with no high part, and expect result as
// the return value.
struct SeekCase {
  const char* name;
  DWORD start;
  LONG distance;
  DWORD method;
  DWORD result;  // INVALID_SET_FILE_POINTER: fails, position stays at start
  // The expected last error, checked only when the seek fails.
  DWORD error;
};

class SeekTest : public FilesTest, public ::testing::WithParamInterface<SeekCase> {};

// Writes 100 bytes and seeks to start from the beginning, then applies the row's move. On failure
// the pointer must not have moved.
TEST_P(SeekTest, MovesWithin32Bits) {
  const SeekCase& c = GetParam();
  HANDLE h = Open(dir / "hundred", kReadWrite, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string data(100, 'd');
  DWORD n;
  ASSERT_TRUE(WriteFile(h, data.data(), 100, &n, nullptr));
  ASSERT_EQ(SetFilePointer(h, static_cast<LONG>(c.start), nullptr, FILE_BEGIN), c.start);
  SetLastError(0);
  EXPECT_EQ(SetFilePointer(h, c.distance, nullptr, c.method), c.result);
  if (c.result == INVALID_SET_FILE_POINTER) {
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(Position(h), c.start);
  } else {
    EXPECT_EQ(Position(h), c.result);
  }
  CloseHandle(h);
}

// Rows on a 100-byte file with the pointer at 30. BackFromEnd gives 100 - 10 = 90, Backward gives
// 30 - 30 = 0, and BeyondEnd lands at 1000, past the end, without failing. Every target below 0
// fails with ERROR_NEGATIVE_SEEK: -1 from the start, 100 - 101 from the end, 30 - 31 from here,
// and 30 + INT32_MIN.
const SeekCase kSeeks[] = {
    {"EndOfFile", 30, 0, FILE_END, 100, 0},
    {"BackFromEnd", 30, -10, FILE_END, 90, 0},
    {"FromBegin", 30, 10, FILE_BEGIN, 10, 0},
    {"Forward", 30, 5, FILE_CURRENT, 35, 0},
    {"Backward", 30, -30, FILE_CURRENT, 0, 0},
    {"BeyondEnd", 30, 1000, FILE_BEGIN, 1000, 0},
    {"BeforeStart", 30, -1, FILE_BEGIN, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK},
    {"BeforeStartFromEnd", 30, -101, FILE_END, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK},
    {"BeforeStartFromHere", 30, -31, FILE_CURRENT, INVALID_SET_FILE_POINTER,
     ERROR_NEGATIVE_SEEK},
    {"MostNegative", 30, INT32_MIN, FILE_CURRENT, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK},
    {"LargestPositive", 30, INT32_MAX, FILE_BEGIN, 0x7FFFFFFFu, 0},
};

INSTANTIATE_TEST_SUITE_P(Seeks, SeekTest, ::testing::ValuesIn(kSeeks),
                         [](const auto& info) { return std::string(info.param.name); });

// Seeking past the end succeeds, and a read there returns TRUE with a count of 0, just as at the
// end itself.
TEST_F(FilesTest, ReadBeyondEndDeliversNothing) {
  std::string path = dir / "small";
  ASSERT_TRUE(WriteWholeFile(path, "abc"));
  HANDLE h = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(SetFilePointer(h, 50, nullptr, FILE_BEGIN), 50u);
  char buf[8];
  DWORD got = 9;
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(got, 0u);
  CloseHandle(h);
}

// With a high part, the distance is the 64-bit value high:low, and the new high half is written
// back.
TEST_F(FilesTest, HighPartCarriesTheUpperBits) {
  HANDLE h = Open(dir / "big", kReadWrite, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LONG high = 1;
  // High 1 and low 16 give 2^32 + 16. The call returns the low 16 and leaves high at 1.
  EXPECT_EQ(SetFilePointer(h, 16, &high, FILE_BEGIN), 16u);
  EXPECT_EQ(high, 1);
  high = -1;  // -5 as a 64-bit distance
  // Going back 5 from 2^32 + 16 gives 2^32 + 11: low 11, high still 1.
  EXPECT_EQ(SetFilePointer(h, -5, &high, FILE_CURRENT), 11u);
  EXPECT_EQ(high, 1);
  // High -1 with low -100 means -100 from the start, before the first byte, so the seek fails with
  // ERROR_NEGATIVE_SEEK.
  high = -1;
  SetLastError(0);
  EXPECT_EQ(SetFilePointer(h, -100, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  CloseHandle(h);
}

#ifndef _WIN32
// Without a high part the position must fit a DWORD and differ from INVALID_SET_FILE_POINTER,
// 0xFFFFFFFF, which would read as failure. Two moves of INT32_MAX reach 0xFFFFFFFE. One more byte
// would give exactly 0xFFFFFFFF, so the call is refused with ERROR_INVALID_PARAMETER and the
// pointer stays put.
TEST_F(FilesTest, PositionStaysBelowTheFailureValue) {
  HANDLE h = Open(dir / "far", kReadWrite, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_EQ(SetFilePointer(h, INT32_MAX, nullptr, FILE_BEGIN), 0x7FFFFFFFu);
  EXPECT_EQ(SetFilePointer(h, INT32_MAX, nullptr, FILE_CURRENT), 0xFFFFFFFEu);
  SetLastError(0);
  EXPECT_EQ(SetFilePointer(h, 1, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Position(h), 0xFFFFFFFEu);
  CloseHandle(h);
}
#endif

// CloseHandle accepts a handle CreateFileA gave, once. It refuses null and the address of a local
// with ERROR_INVALID_HANDLE.
TEST_F(FilesTest, CloseHandleRefusesWhatItDidNotGive) {
  HANDLE h = Open(dir / "c", kReadWrite, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
  int local = 0;
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), static_cast<HANDLE>(&local)}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
#ifndef _WIN32  // Windows may raise an exception under a debugger instead
  // A second close of the same handle is refused as well.
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
#endif
}

// --- Deleting, attributes ---------------------------------------------------------

struct DeleteCase {
  const char* name;
  Before before;
  // The path given to DeleteFileA, relative to the scratch folder. In InAbsentFolder it differs
  // from where Prepare put victim.
  const char* relative;
  DWORD error;  // 0: deletion succeeds
};

class DeleteTest : public FilesTest, public ::testing::WithParamInterface<DeleteCase> {};

// Prepares victim and deletes the row's path. After a success, GetFileAttributesA must report the
// name gone with ERROR_FILE_NOT_FOUND.
TEST_P(DeleteTest, DeletesFilesOnly) {
  const DeleteCase& c = GetParam();
  std::string path = dir / "victim";
  ASSERT_TRUE(Prepare(c.before, path));
  SetLastError(0);
  BOOL ok = DeleteFileA((dir / c.relative).c_str());
  // The result must be TRUE exactly when the row expects no error.
  EXPECT_EQ(ok != FALSE, c.error == 0);
  if (!ok) {
    EXPECT_EQ(GetLastError(), c.error);
  }
  if (c.error == 0) {
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
}

// A file is deleted. An absent name gives ERROR_FILE_NOT_FOUND, and a name under a missing folder
// gives ERROR_PATH_NOT_FOUND. DeleteFileA refuses a folder with ERROR_ACCESS_DENIED.
const DeleteCase kDeletes[] = {
    {"File", Before::File, "victim", 0},
    {"Absent", Before::Absent, "victim", ERROR_FILE_NOT_FOUND},
    {"InAbsentFolder", Before::Absent, "none\\victim", ERROR_PATH_NOT_FOUND},
    {"Folder", Before::Folder, "victim", ERROR_ACCESS_DENIED},
};

INSTANTIATE_TEST_SUITE_P(Deletes, DeleteTest, ::testing::ValuesIn(kDeletes),
                         [](const auto& info) { return std::string(info.param.name); });

// A new file and a new folder start without the hidden flag, and setting it takes on both. The
// folder must still report FILE_ATTRIBUTE_DIRECTORY after its attributes were set to hidden alone.
TEST_F(FilesTest, HiddenAttributeIsKept) {
  std::string file = dir / "f", folder = dir / "d";
  ASSERT_TRUE(WriteWholeFile(file, "x"));
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  EXPECT_FALSE(GetFileAttributesA(file.c_str()) & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesA(folder.c_str()) & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN),
            FILE_ATTRIBUTE_DIRECTORY);
  for (const std::string& p : {file, folder}) {
    EXPECT_TRUE(SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(GetFileAttributesA(p.c_str()) & FILE_ATTRIBUTE_HIDDEN) << p;
  }
  EXPECT_TRUE(GetFileAttributesA(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_FALSE(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  SetLastError(0);
  // Setting attributes on a name that does not exist fails with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(SetFileAttributesA((dir / "absent").c_str(), FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// --- Folders ------------------------------------------------------------------------

TEST_F(FilesTest, CreateDirectoryFailsOnAnyExistingName) {
  // CreateDirectoryA refuses an existing name with ERROR_ALREADY_EXISTS, whether it names a folder
  // or a file. A missing parent gives ERROR_PATH_NOT_FOUND.
  std::string folder = dir / "f";
  EXPECT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  ASSERT_TRUE(WriteWholeFile(dir / "file", "x"));
  for (const std::string& p : {folder, dir / "file"}) {
    SetLastError(0);
    EXPECT_FALSE(CreateDirectoryA(p.c_str(), nullptr)) << p;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << p;
  }
  SetLastError(0);
  EXPECT_FALSE(CreateDirectoryA((dir / "none\\f").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// RemoveDirectoryA fails on a folder with content (ERROR_DIR_NOT_EMPTY) and succeeds once it is
// empty. Afterwards it reports the removed folder as ERROR_FILE_NOT_FOUND and a plain file as
// ERROR_DIRECTORY.
TEST_F(FilesTest, RemoveDirectoryNeedsAnEmptyFolder) {
  std::string folder = dir / "f";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  ASSERT_TRUE(WriteWholeFile(folder + "\\inside", "x"));
  SetLastError(0);
  EXPECT_FALSE(RemoveDirectoryA(folder.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  ASSERT_TRUE(DeleteFileA((folder + "\\inside").c_str()));
  EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));
  SetLastError(0);
  EXPECT_FALSE(RemoveDirectoryA(folder.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(WriteWholeFile(dir / "file", "x"));
  SetLastError(0);
  EXPECT_FALSE(RemoveDirectoryA((dir / "file").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

// Collects, in order, each entry FindFirstFileA and FindNextFileA report for pattern. error gets
// the reason FindFirstFileA failed or, after a walk, what stopped FindNextFileA; callers expect
// ERROR_NO_MORE_FILES there. FindClose runs only when a handle was opened.
std::vector<WIN32_FIND_DATAA> List(const std::string& pattern, DWORD* error) {
  std::vector<WIN32_FIND_DATAA> entries;
  WIN32_FIND_DATAA data;
  // Cleared so a stale error cannot pass for the call's own.
  SetLastError(0);
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return entries;
  }
  // A do-while, because FindFirstFileA has already filled data with the first entry.
  do entries.push_back(data);
  while (FindNextFileA(find, &data));
  *error = GetLastError();
  EXPECT_TRUE(FindClose(find));
  return entries;
}

// A folder with two files and a subfolder lists as ".", "..", then the three names in any order.
// The backslash, forward-slash and bare-star patterns must all give the same five entries.
TEST_F(FilesTest, ListingStartsWithDotAndDotDot) {
  ASSERT_TRUE(WriteWholeFile(dir / "b.txt", "1"));
  ASSERT_TRUE(WriteWholeFile(dir / "noext", "22"));
  ASSERT_TRUE(CreateDirectoryA((dir / "sub").c_str(), nullptr));
  for (const std::string& pattern : {dir / "*.*", dir.path() + "/*.*", dir / "*"}) {
    DWORD error = 0;
    auto entries = List(pattern, &error);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_MORE_FILES)) << pattern;
    ASSERT_EQ(entries.size(), 5u) << pattern;
    EXPECT_STREQ(entries[0].cFileName, ".");
    EXPECT_STREQ(entries[1].cFileName, "..");
    std::set<std::string> names;
    // From the third entry on: only "sub" carries the folder flag, and "noext" reports its 2-byte
    // size in the low half.
    for (size_t i = 2; i < entries.size(); ++i) {
      names.insert(entries[i].cFileName);
      bool folder = std::string(entries[i].cFileName) == "sub";
      EXPECT_EQ((entries[i].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, folder);
      if (std::string(entries[i].cFileName) == "noext") {
        EXPECT_EQ(entries[i].nFileSizeLow, 2u);
      }
    }
    EXPECT_EQ(names, (std::set<std::string>{"b.txt", "noext", "sub"}));
    // "." names the listed folder itself, so it must be marked as a folder.
    EXPECT_TRUE(entries[0].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  }
}

// A pattern under a missing folder fails with ERROR_PATH_NOT_FOUND, and a pattern matching nothing
// in an existing folder with ERROR_FILE_NOT_FOUND. FindNextFileA on INVALID_HANDLE_VALUE fails
// with ERROR_INVALID_HANDLE.
TEST_F(FilesTest, ListingThatFindsNothing) {
  DWORD error = 0;
  EXPECT_TRUE(List(dir / "none\\*.*", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(List(dir / "*.zzz", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  WIN32_FIND_DATAA data;
  SetLastError(0);
  EXPECT_FALSE(FindNextFileA(INVALID_HANDLE_VALUE, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Deleting each file during the walk must not end the walk early or skip an entry: all four, a to
// d, must be deleted.
TEST_F(FilesTest, ListingIsASnapshotThatDeletingDoesNotDisturb) {
  // CleanUp deletes entries while it walks the listing.
  for (const char* name : {"a", "b", "c", "d"}) ASSERT_TRUE(WriteWholeFile(dir / name, name));
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((dir / "*.*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  int deleted = 0;
  do {
    // Skips "." and ".." by their leading dot; no file made here starts with one.
    if (data.cFileName[0] != '.' && DeleteFileA((dir / data.cFileName).c_str())) ++deleted;
  } while (FindNextFileA(find, &data));
  FindClose(find);
  EXPECT_EQ(deleted, 4);
  // Succeeds only if the walk removed every file, since RemoveDirectoryA refuses a folder with
  // content.
  EXPECT_TRUE(RemoveDirectoryA(dir.path().c_str()));
  EXPECT_TRUE(CreateDirectoryA(dir.path().c_str(), nullptr));  // for the fixture
}

// --- Folders of the system ---------------------------------------------------------

// The rule of the three calls that fill a path buffer: the length on
// success, the size needed (with the terminator) and the buffer untouched
// when it is too small.
void ExpectBufferRule(const std::function<DWORD(DWORD, char*)>& call, const char* what) {
  // Labels failures with the call's name, since all three calls share this code.
  SCOPED_TRACE(what);
  // A zero size with no buffer asks for the size needed, terminator included. It must be over 1
  // and below MAX_PATH so buf can hold the path.
  DWORD needed = call(0, nullptr);
  ASSERT_GT(needed, 1u);
  ASSERT_LT(needed, static_cast<DWORD>(MAX_PATH));
  char buf[MAX_PATH];
  memset(buf, '#', sizeof buf);
  // One byte short: the call returns the needed size again and writes nothing, so the first '#'
  // stays. Example: for an 8-character path, needed is 9. Size 8 returns 9 with buf unchanged, and
  // size 9 returns 8 with a terminated string of length 8.
  EXPECT_EQ(call(needed - 1, buf), needed);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(call(needed, buf), needed - 1);
  EXPECT_EQ(strlen(buf), needed - 1);
  // Extra room changes nothing: the result is still the length without the terminator.
  EXPECT_EQ(call(MAX_PATH, buf), needed - 1);
}

// All three path calls must follow the buffer rule, the temp path must end in a separator, and the
// Windows folder must exist as a folder.
TEST(SystemFolders, ReturnValuesFollowWindows) {
  ExpectBufferRule([](DWORD n, char* b) { return GetTempPathA(n, b); }, "GetTempPathA");
  // GetWindowsDirectoryA takes the buffer first and returns UINT, so its lambda swaps the
  // arguments and casts to match the other two.
  ExpectBufferRule([](DWORD n, char* b) { return static_cast<DWORD>(GetWindowsDirectoryA(b, n)); },
                   "GetWindowsDirectoryA");
  ExpectBufferRule([](DWORD n, char* b) { return GetCurrentDirectoryA(n, b); },
                   "GetCurrentDirectoryA");
  char temp[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, temp);
  ASSERT_GT(n, 0u);
  // Ends with a separator, so a file name can be appended directly.
  EXPECT_TRUE(temp[n - 1] == '\\' || temp[n - 1] == '/');
  char windows[MAX_PATH];
  UINT w = GetWindowsDirectoryA(windows, MAX_PATH);
  ASSERT_GT(w, 0u);
  EXPECT_TRUE(GetFileAttributesA(windows) & FILE_ATTRIBUTE_DIRECTORY);
}

// Moves into a new folder, checks the reported current folder, and checks that relative names
// resolve there. It then goes back. The failing moves, an absent name (ERROR_FILE_NOT_FOUND) and a
// file (ERROR_DIRECTORY), must leave the current folder where it was.
TEST_F(FilesTest, CurrentDirectoryRoundTrip) {
  char before[MAX_PATH], now[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, before), 0u);
  ASSERT_TRUE(CreateDirectoryA((dir / "here").c_str(), nullptr));
  ASSERT_TRUE(SetCurrentDirectoryA((dir / "here").c_str()));
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, now), 0u);
  // Separators are evened out before comparing, since the reported folder and the scratch path may
  // use different ones.
  EXPECT_EQ(Backslashed(now), Backslashed(dir / "here"));
  EXPECT_TRUE(WriteWholeFile("relative", "r"));
  EXPECT_EQ(ReadWholeFile(dir / "here\\relative"), "r");
  EXPECT_TRUE(SetCurrentDirectoryA(".."));
  // The current folder belongs to the whole process, so it is set back before the failing cases.
  // The final STREQ shows those failures did not move it.
  ASSERT_TRUE(SetCurrentDirectoryA(before));
  ASSERT_TRUE(WriteWholeFile(dir / "file", "x"));
  SetLastError(0);
  EXPECT_FALSE(SetCurrentDirectoryA((dir / "absent").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  SetLastError(0);
  EXPECT_FALSE(SetCurrentDirectoryA((dir / "file").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, now), 0u);
  EXPECT_STREQ(now, before);
}

#ifndef _WIN32
// On the POSIX layer, GetTempPathA gives TMPDIR with a slash added only when missing, and "/tmp/"
// when TMPDIR is unset. The length counts no terminator: "/var/tmp/" is 9 and "/tmp/" is 5.
// GetWindowsDirectoryA gives "/usr/share", 10 characters.
TEST(SystemFolders, TempPathFromTmpdirWindowsFolderIsUsrShare) {
  const char* saved = getenv("TMPDIR");
  // Copied, because setenv may change the storage getenv pointed into. It is put back at the end
  // only if it was set; otherwise it stays unset.
  std::string keep = saved ? saved : "";
  char buf[MAX_PATH];
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(GetTempPathA(MAX_PATH, buf), 9u);
  EXPECT_STREQ(buf, "/var/tmp/");
  setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(GetTempPathA(MAX_PATH, buf), 9u);
  unsetenv("TMPDIR");
  EXPECT_EQ(GetTempPathA(MAX_PATH, buf), 5u);
  EXPECT_STREQ(buf, "/tmp/");
  if (saved) setenv("TMPDIR", keep.c_str(), 1);
  EXPECT_EQ(GetWindowsDirectoryA(buf, MAX_PATH), 10u);
  EXPECT_STREQ(buf, "/usr/share");
}
#endif

// --- Memory ---------------------------------------------------------------------------

TEST(Memory, LocalAllocZeroesOnRequest) {
  // Sizes 0, 1 and 4096. LPTR asks for fixed, zeroed memory, and even size 0 must give a non-null
  // block. LocalFree returns null on success and also accepts null.
  for (SIZE_T size : {SIZE_T{0}, SIZE_T{1}, SIZE_T{4096}}) {
    auto* block = static_cast<unsigned char*>(LocalAlloc(LPTR, size));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::all_of(block, block + size, [](unsigned char b) { return b == 0; }));
    // Writing the whole block shows it really holds size bytes before it is freed.
    memset(block, 0xAB, size);
    EXPECT_EQ(LocalFree(block), nullptr);
  }
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

}  // namespace
