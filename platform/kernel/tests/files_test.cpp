// Paths under the machine root, CreateFile dispositions, share modes within
// and between processes, delete rules, and the folders of each flavour.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/afx/afx.h"
#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/testing/child_process.h"
#include "platform/testing/forked_child.h"
#include "platform/testing/machine_fixture.h"

namespace {

using mfp::testing::MachineTest;

// Tests the file calls against a temporary machine root, where Windows paths map to host files
// that the tests also inspect directly. The fixture's machine_ writes and reads files behind the
// back of the API, so each check compares what a call reports with what is really on disk.
// Behaviour between processes is tested with a child program and a forked child. FolderTest builds
// its own machine for each flavour, since its answers depend on the settings.
HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
  return CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, HANDLE{});
}

class FilesTest : public MachineTest {};

TEST_F(FilesTest, PathsResolveCaseInsensitivelyAndStayInsideTheRoot) {
  machine_.WriteFile("C:\\WINNT\\system32\\Ridur.ini", "x");
  // Existing components are found whatever their case; a new last
  // component keeps the caller's spelling.
  EXPECT_EQ(*mfp::platform::HostPath("c:\\winnt\\SYSTEM32\\ridur.INI"), machine_.root() / "c/WINNT/system32/Ridur.ini");
  // Forward slashes work as separators, and the drive letter becomes the folder c under the root.
  // New.txt doesn't exist, so it keeps its spelling while System32 takes that of the existing
  // folder.
  EXPECT_EQ(*mfp::platform::HostPath("C:/WINNT/System32/New.txt"), machine_.root() / "c/WINNT/system32/New.txt");
  EXPECT_EQ(*mfp::platform::HostPath("C:\\WINNT\\.\\TEMP\\..\\system32"), machine_.root() / "c/WINNT/system32");

  // The first two climb above the root of the drive and must be refused, not clamped to it, since
  // they would otherwise name host files outside the machine root.
  struct Bad {
    const char* path;
    DWORD error;
  } bad[] = {
      {"C:\\..\\etc\\passwd", ERROR_ACCESS_DENIED},
      {"C:\\WINNT\\..\\..\\x", ERROR_ACCESS_DENIED},
      {"\\\\server\\share\\x", ERROR_BAD_PATHNAME},
      {"C:\\a<b", ERROR_INVALID_NAME},
      {"C:\\a\"b", ERROR_INVALID_NAME},
      {"1:\\x", ERROR_INVALID_DRIVE},
  };
  // Each path goes through CreateFile and through HostPath, so that the two agree on what is
  // refused.
  for (auto& c : bad) {
    SetLastError(0);
    EXPECT_EQ(Open(c.path, GENERIC_READ, 0), INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
    EXPECT_FALSE(mfp::platform::HostPath(c.path)) << c.path;
  }
}

TEST_F(FilesTest, RelativePathsFollowTheCurrentDirectory) {
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\WINNT\\system32"));
  char buf[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, buf), 0u);
  EXPECT_STREQ(buf, "C:\\WINNT\\system32");
  HANDLE h = Open("rel.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(std::filesystem::exists(machine_.root() / "c/WINNT/system32/rel.txt"));
  char* part = nullptr;
  // From C:\WINNT\system32 the path goes up one folder to C:\WINNT\x.txt, which is 14 characters
  // without the NUL. The part pointer points into buf, at the last component.
  EXPECT_EQ(GetFullPathNameA("..\\x.txt", MAX_PATH, buf, &part), 14u);
  EXPECT_STREQ(buf, "C:\\WINNT\\x.txt");
  EXPECT_STREQ(part, "x.txt");
  EXPECT_FALSE(SetCurrentDirectoryA("C:\\missing"));
}

TEST_F(FilesTest, DispositionsCreateOpenAndTruncateAsOnTheOriginal) {
  const char* path = "C:\\f.bin";
  // The steps run in order on one file and build on each other: the first two need it missing, the
  // third creates it, and the rest find it there.
  struct Step {
    DWORD disposition;
    bool ok;
    DWORD error;  // the last error after the call
    const char* content;  // what the file holds afterwards
  } steps[] = {
      {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {CREATE_NEW, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, false, ERROR_FILE_EXISTS, "data"},
      {OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "data"},
      {OPEN_EXISTING, true, ERROR_SUCCESS, "data"},
      {CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
      {TRUNCATE_EXISTING, true, ERROR_SUCCESS, ""},
  };
  for (auto& s : steps) {
    // Once the file exists it gets known content before each step, so an empty file afterwards
    // proves that the call truncated it and "data" that it did not.
    if (std::filesystem::exists(machine_.Host(path))) machine_.WriteFile(path, "data");
    // A value that no step expects, so the check also proves that a successful open sets the last
    // error, be it to ERROR_SUCCESS or to ERROR_ALREADY_EXISTS.
    SetLastError(12345);
    HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, s.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, s.ok) << s.disposition;
    EXPECT_EQ(GetLastError(), s.error) << s.disposition;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // Null marks the steps after which there is still no file to read.
    if (s.content) {
      EXPECT_EQ(machine_.ReadFile(path), s.content) << s.disposition;
    }
  }
  SetLastError(0);
  // A missing folder is told apart from a missing file, even with a disposition that would create
  // the file.
  EXPECT_EQ(Open("C:\\missing\\f.bin", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(Open("C:\\WINNT", GENERIC_READ, 0), INVALID_HANDLE_VALUE);  // a folder is not a file
}

TEST_F(FilesTest, ReadWriteSeekAndSize) {
  HANDLE h = Open("C:\\rw.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(GetFileSize(h, nullptr), 10u);
  // Ten bytes less four puts the position at 6, so the read below gets the four bytes "6789"
  // although it asks for 16.
  EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "6789");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // end of file: success, nothing read
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  // SetEndOfFile cuts at the current position, so this seek decides the new size: "012" is left.
  EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_BEGIN), 3u);
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 3u);
  OVERLAPPED at = {};
  // The offset in OVERLAPPED overrides the file position, which stands at the end here; two bytes
  // from offset 1 are "12".
  at.Offset = 1;
  ASSERT_TRUE(ReadFile(h, buf, 2, &n, &at));
  EXPECT_EQ(std::string(buf, n), "12");
  CloseHandle(h);
  // The second close must report the dead handle. No other handle is opened in between that could
  // have taken over its value.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  HANDLE ro = Open("C:\\rw.bin", GENERIC_READ, FILE_SHARE_READ);
  EXPECT_FALSE(WriteFile(ro, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(ro);
}

TEST_F(FilesTest, ShareModesDecideASecondOpenInTheSameProcess) {
  machine_.WriteFile("C:\\s.bin", "x");
  // Sharing is tested in both directions: the second open must be allowed by share1, and its own
  // share2 must allow the access that the first handle already has. The fifth row fails for the
  // second reason only.
  struct Case {
    DWORD access1, share1, access2, share2;
    bool second;
  } cases[] = {
      {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},  // share 0 is exclusive
      {GENERIC_READ, 0, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, true},              // no access asks nothing
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ, false},  // denies a writer
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ | GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_WRITE, true},
  };
  for (auto& c : cases) {
    HANDLE a = Open("C:\\s.bin", c.access1, c.share1);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    SetLastError(0);
    // The other spelling checks that the share modes belong to the file and not to the path text.
    HANDLE b = Open("C:\\S.BIN", c.access2, c.share2);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.second) << c.access1 << "/" << c.share1 << " then " << c.access2 << "/"
                                                   << c.share2;
    if (b != INVALID_HANDLE_VALUE) {
      CloseHandle(b);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    CloseHandle(a);
    // The second open is repeated alone, which shows that its refusal came from the first handle
    // and that a refused open left nothing behind to block the file.
    HANDLE again = Open("C:\\s.bin", c.access2, c.share2);  // closing frees the file
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
  }
}

TEST_F(FilesTest, AnExclusiveOpenHoldsAgainstOtherProcessesUntilTheirEnd) {
  machine_.WriteFile("C:\\lock.ifl", "");
  mfp::testing::ChildProcess child(mfp::testing::InstallTestChild() + " hold-file C:\\lock.ifl");
  ASSERT_TRUE(child.started());
  // Waiting for this line makes sure that the child has the file open before the test tries it;
  // without it the result would depend on timing.
  ASSERT_EQ(child.ReadLine(), "holding");
  SetLastError(0);
  EXPECT_EQ(Open("C:\\lock.ifl", GENERIC_READ, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(DeleteFileA("C:\\lock.ifl"));
  child.WriteLine("go");
  // The child is gone when Wait returns, so the open that follows must find the file free.
  EXPECT_EQ(child.Wait(), 0u);
  HANDLE h = Open("C:\\lock.ifl", GENERIC_READ, 0);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(FilesTest, DeleteFailsWhileTheFileIsOpenWithoutDeleteSharing) {
  machine_.WriteFile("C:\\d.tmp", "x");
  // Sharing for reading and writing is not enough: deleting and renaming both need
  // FILE_SHARE_DELETE from every open handle.
  HANDLE h = Open("C:\\d.tmp", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  SetLastError(0);
  EXPECT_FALSE(DeleteFileA("C:\\d.tmp"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileA("C:\\d.tmp", "C:\\e.tmp"));
  CloseHandle(h);
  h = Open("C:\\d.tmp", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  // Succeeds with the handle still open. The name must be gone once that handle is closed, which
  // the second delete checks.
  EXPECT_TRUE(DeleteFileA("C:\\d.tmp"));
  CloseHandle(h);
  EXPECT_FALSE(DeleteFileA("C:\\d.tmp"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A file deleted on close goes when its handle closes; one that nobody may
// share goes from its folder at once, so that a process that dies with it
// open leaves nothing behind.
TEST_F(FilesTest, DeleteOnCloseFilesLeaveNothingBehind) {
  // Share 0 and delete sharing take different ways to the same end. CREATE_NEW would fail in the
  // second pass if the first had left its file behind.
  for (DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ | FILE_SHARE_DELETE}}) {
    SCOPED_TRACE(share);
    HANDLE h = CreateFileA("C:\\WINNT\\TEMP\\~spill.tmp", GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, HANDLE{});
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "pages", 5, &n, nullptr));
    char back[5] = {};
    // The zero offset reads from the start without a seek, since the write has moved the position
    // to 5. With share 0 this also shows that the file works without its name.
    OVERLAPPED at{};
    ASSERT_TRUE(ReadFile(h, back, 5, &n, &at));
    EXPECT_EQ(std::string(back, n), "pages");
    EXPECT_EQ(std::filesystem::exists(machine_.Host("C:\\WINNT\\TEMP\\~spill.tmp")), share != 0);
    CloseHandle(h);
    EXPECT_FALSE(std::filesystem::exists(machine_.Host("C:\\WINNT\\TEMP\\~spill.tmp")));
  }
  // The child ends through _exit, which runs no destructors or exit handlers, so nothing in the
  // process can tidy up after the open handle.
  const int status = mfp::testing::RunInChild([]() -> int {
    HANDLE h = CreateFileA("C:\\WINNT\\TEMP\\~left.tmp", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_FLAG_DELETE_ON_CLOSE, HANDLE{});
    ::_exit(h == INVALID_HANDLE_VALUE ? 1 : 0);  // no handle closed
  });
  // Needed for the next check to mean something: if the child had failed to create the file, its
  // absence would prove nothing.
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(std::filesystem::exists(machine_.Host("C:\\WINNT\\TEMP\\~left.tmp")));
}

TEST_F(FilesTest, FoldersCopyAndMove) {
  EXPECT_TRUE(CreateDirectoryA("C:\\New", nullptr));
  // Names that differ only in case are the same folder, although the host's file system may keep
  // them apart.
  EXPECT_FALSE(CreateDirectoryA("c:\\new", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(GetFileAttributesA("C:\\NEW"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  machine_.WriteFile("C:\\New\\a.txt", "abc");
  EXPECT_FALSE(RemoveDirectoryA("C:\\New"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  // TRUE means fail if the target exists, so the first copy works and the same call right after it
  // is refused.
  EXPECT_TRUE(CopyFileA("C:\\New\\a.txt", "C:\\b.txt", TRUE));
  EXPECT_FALSE(CopyFileA("C:\\New\\a.txt", "C:\\b.txt", TRUE));
  EXPECT_TRUE(MoveFileA("C:\\b.txt", "C:\\New\\c.txt"));
  EXPECT_EQ(machine_.ReadFile("C:\\New\\c.txt"), "abc");
  EXPECT_EQ(GetFileAttributesA("C:\\b.txt"), INVALID_FILE_ATTRIBUTES);
  // A program copied into place can still be started.
  machine_.WriteFile("C:\\New\\tool.exe", "program");
  namespace fs = std::filesystem;
  // The execute permission exists on the host side only, so it is set there and read back from the
  // copy there.
  fs::permissions(machine_.Host("C:\\New\\tool.exe"), fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_TRUE(CopyFileA("C:\\New\\tool.exe", "C:\\tool.exe", FALSE));
  EXPECT_NE(fs::status(machine_.Host("C:\\tool.exe")).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(FilesTest, TheWholeFileReaderRefusesWhatIsOverItsLimitBeforeHoldingIt) {
  using mfp::platform::FileRead;
  machine_.WriteFile("C:\\WINNT\\ten.bin", "0123456789");
  const auto host = machine_.Host("C:\\WINNT\\ten.bin");
  std::string bytes, error;
  // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9.
  EXPECT_EQ(mfp::platform::ReadWholeHostFile(host, 10, &bytes, &error), FileRead::kRead);
  EXPECT_EQ(bytes, "0123456789");
  EXPECT_EQ(mfp::platform::ReadWholeHostFile(host, 9, &bytes, &error), FileRead::kTooLarge);
  EXPECT_EQ(error, host.string() + ": larger than 9 bytes");
  // The string still held the ten bytes of the first read, so a refusal has to clear it; callers
  // can't mistake old content for new.
  EXPECT_TRUE(bytes.empty());
  // A device without an end is cut off at the limit.
  EXPECT_EQ(mfp::platform::ReadWholeHostFile("/dev/zero", 100000, &bytes, &error), FileRead::kTooLarge);
  EXPECT_EQ(mfp::platform::ReadWholeHostFile(machine_.root() / "none", 10, &bytes, &error), FileRead::kMissing);
  // A folder exists, so it counts as failed and not as missing, and the text says why.
  EXPECT_EQ(mfp::platform::ReadWholeHostFile(machine_.root(), 10, &bytes, &error), FileRead::kFailed);
  EXPECT_NE(error.find("not a file"), std::string::npos) << error;

  // Files of the Windows tree go through the share modes.
  EXPECT_EQ(mfp::platform::ReadWholeMachineFile("C:\\WINNT\\TEN.BIN", 10, &bytes, &error), FileRead::kRead);
  EXPECT_EQ(mfp::platform::ReadWholeMachineFile("C:\\WINNT\\ten.bin", 5, &bytes, &error), FileRead::kTooLarge);
  EXPECT_EQ(mfp::platform::ReadWholeMachineFile("C:\\WINNT\\none.bin", 5, &bytes, &error), FileRead::kMissing);
  // An exclusive handle of this same process is enough to make the reader fail with a sharing
  // message.
  HANDLE exclusive = Open("C:\\WINNT\\ten.bin", GENERIC_READ, 0);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(mfp::platform::ReadWholeMachineFile("C:\\WINNT\\ten.bin", 10, &bytes, &error), FileRead::kFailed);
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  CloseHandle(exclusive);
}

TEST_F(FilesTest, ClassLibraryFileReadsAndReportsErrors) {
  machine_.WriteFile("C:\\WINNT\\system32\\ravorir.rmp", std::string(8192, '\x5a'));
  CFile file;
  ASSERT_TRUE(file.Open(u"C:\\WINNT\\SYSTEM32\\RAVORIR.RMP", CFile::modeRead | CFile::shareDenyNone));
  EXPECT_EQ(file.GetLength(), 8192u);
  char buf[10];
  EXPECT_EQ(file.Read(buf, 10), 10u);
  EXPECT_EQ(buf[9], '\x5a');
  // CFile reports errors in two ways: a failed write throws, while the failed Open below returns
  // FALSE and fills in the exception object passed to it.
  EXPECT_THROW(file.Write("x", 1), CFileException);  // opened for reading
  file.Close();
  CFileException error;
  EXPECT_FALSE(file.Open("C:\\nothing.bin", CFile::modeRead, &error));
  EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
}

struct FolderCase {
  mfp::platform::Flavour flavour;
  const char* system;
  const char* windows;
  const char* temp;
};

// Not derived from MachineTest, because every case has to set up a machine of its own flavour.
class FolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderTest, FoldersFollowTheFlavour) {
  // Must live until the end of the test, since the calls below read their answers from the current
  // machine.
  mfp::testing::MachineRoot machine(GetParam().flavour);
  char buf[MAX_PATH];
  UINT n = GetSystemDirectoryA(buf, MAX_PATH);
  EXPECT_STREQ(buf, GetParam().system);
  EXPECT_EQ(n, std::strlen(GetParam().system));
  // For C:\WINNT\system32 the length is 17, so a buffer of 3 gets 18, which counts the NUL.
  EXPECT_EQ(GetSystemDirectoryA(buf, 3), n + 1);  // too small: the size needed
  char16_t wide[MAX_PATH];
  EXPECT_EQ(GetSystemDirectoryW(wide, MAX_PATH), n);
  GetWindowsDirectoryA(buf, MAX_PATH);
  EXPECT_STREQ(buf, GetParam().windows);
  GetTempPathA(MAX_PATH, buf);
  EXPECT_STREQ(buf, GetParam().temp);

  DWORD needed = 0;
  // The usual two calls: the first fails but stores the size in bytes, the second gets a buffer of
  // that size.
  EXPECT_FALSE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> bytes(needed);
  ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, bytes.data(), needed, &needed));
  std::u16string driver(reinterpret_cast<const char16_t*>(bytes.data()));
  EXPECT_EQ(needed, (driver.size() + 1) * 2);
  EXPECT_TRUE(std::filesystem::is_directory(*mfp::platform::HostPath(driver)));

  OSVERSIONINFOA info = {};
  // GetVersionExA refuses the structure unless this field holds its exact size.
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  bool nt = GetParam().flavour == mfp::platform::Flavour::Windows2000;
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(nt ? VER_PLATFORM_WIN32_NT : VER_PLATFORM_WIN32_WINDOWS));
  EXPECT_EQ(info.dwMajorVersion, nt ? 5u : 4u);
}

INSTANTIATE_TEST_SUITE_P(Flavours, FolderTest,
                         ::testing::Values(FolderCase{mfp::platform::Flavour::Windows2000, "C:\\WINNT\\system32",
                                                      "C:\\WINNT", "C:\\WINNT\\TEMP\\"},
                                           FolderCase{mfp::platform::Flavour::Windows98, "C:\\WINDOWS\\SYSTEM",
                                                      "C:\\WINDOWS", "C:\\WINDOWS\\TEMP\\"}));

}  // namespace
