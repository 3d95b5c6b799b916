// The shell: the documents folder through item lists, and ShellExecute
// starting the machine's programs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/kernel/win32.h"
#include "platform/shell/shell.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"

namespace {

// Writes a REG_SZ value, creating the key if it is missing; a null `name` sets the key's default
// value, which the App Paths and file type tests use. The size counts the closing NUL. A failed
// ASSERT here leaves only this helper, so the calling test runs on.
void SetText(HKEY root, const char* key, const char* name, const std::string& text) {
  HKEY k{};
  ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

// Goes from folder number to path through an item list. The two bracketed texts tell a folder with
// no list from a list with no path, so a failed comparison shows which step went wrong. The list
// belongs to the caller and goes back through the shell's allocator, after the path has been read
// from it.
std::string FolderPath(int csidl) {
  LPITEMIDLIST list = nullptr;
  if (SHGetSpecialFolderLocation(HWND{}, csidl, &list) != S_OK) return "<none>";
  char path[MAX_PATH] = {};
  BOOL ok = SHGetPathFromIDListA(list, path);
  LPMALLOC allocator = nullptr;
  EXPECT_EQ(SHGetMalloc(&allocator), S_OK);
  allocator->Free(list);
  allocator->Release();
  return ok ? path : "<no path>";
}

TEST(ShellFolders, TheDocumentsFolderFollowsTheFlavourAndTheShellFoldersKey) {
  {
    // The inner block ends this machine before the Windows 2000 one is made.
    mfp::testing::MachineRoot machine(mfp::platform::Flavour::Windows98);
    EXPECT_EQ(FolderPath(CSIDL_PERSONAL), "C:\\My Documents");
    // The test never creates the folder itself, so asking for its location must have made it.
    EXPECT_TRUE(std::filesystem::is_directory(machine.Host("C:\\My Documents")));
    EXPECT_EQ(FolderPath(CSIDL_DESKTOPDIRECTORY), "C:\\WINDOWS\\Desktop");
  }
  mfp::testing::MachineRoot machine(mfp::platform::Flavour::Windows2000);
  EXPECT_EQ(FolderPath(CSIDL_PERSONAL), "C:\\Documents and Settings\\User\\My Documents");
  EXPECT_TRUE(std::filesystem::is_directory(machine.Host("C:\\Documents and Settings\\User\\My Documents")));
  // The value in the user's key overrides the flavour's default, and the folder it names is
  // expected to exist once it has been asked for.
  SetText(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Personal",
          "D:\\Work\\Papers");
  EXPECT_EQ(FolderPath(CSIDL_PERSONAL), "D:\\Work\\Papers");
  EXPECT_TRUE(std::filesystem::is_directory(machine.Host("D:\\Work\\Papers")));

  // A folder this shell does not have, and a list that is not the shell's.
  LPITEMIDLIST list = reinterpret_cast<LPITEMIDLIST>(1);
  EXPECT_EQ(SHGetSpecialFolderLocation(HWND{}, 0x2A, &list), E_INVALIDARG);
  // The pointer started as 1, so null here proves that the failing call cleared it.
  EXPECT_EQ(list, nullptr);
  // A well-formed list with unknown content: the first item's size is 6 (two size bytes and four
  // of data), and the zero size after it ends the list.
  const unsigned char foreign[] = {6, 0, 'a', 'b', 'c', 'd', 0, 0};
  char path[MAX_PATH] = "unchanged";
  EXPECT_FALSE(SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(foreign), path));
  EXPECT_FALSE(SHGetPathFromIDListA(nullptr, path));
  // Neither failing call may touch the caller's buffer.
  EXPECT_STREQ(path, "unchanged");
}

class ShellExecuteTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override { child_ = mfp::testing::InstallTestChild(); }
  // Runs ShellExecuteEx and waits for the program it started.
  INT_PTR Run(const char* verb, const char* file, const char* parameters, const char* directory = nullptr) {
    SHELLEXECUTEINFOA info = {};
    info.cbSize = sizeof info;
    // Asks for the process handle, which Run then has to close.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = verb;
    info.lpFile = file;
    info.lpParameters = parameters;
    info.lpDirectory = directory;
    info.nShow = SW_SHOW;
    BOOL ok = ShellExecuteExA(&info);
    // Every run also checks that the two results agree: TRUE goes with a value above 32, FALSE
    // with an error code of 32 or less.
    EXPECT_EQ(ok != FALSE, static_cast<INT_PTR>(info.hInstApp.value) > 32);
    if (info.hProcess) {
      // Without the wait, a test could look for the child's file before the child has written it.
      EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
      CloseHandle(info.hProcess);
    }
    return static_cast<INT_PTR>(info.hInstApp.value);
  }
  bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }
  std::string child_;
};

TEST_F(ShellExecuteTest, ProgramsStartWithTheirParameters) {
  // By path, in a folder with blanks, the parameters as the command line's rest.
  ASSERT_TRUE(CreateDirectoryA("C:\\Program Files", nullptr));
  // The copy bears a name of its own, so a later start of "sprint" can reach it only through the
  // App Paths entry.
  std::filesystem::copy_file(machine_.Host("C:\\child.exe"), machine_.Host("C:\\Program Files") / "viewer.exe");
  EXPECT_GT(Run("open", "C:\\Program Files\\viewer.exe", "touch C:\\seen1"), 32);
  EXPECT_TRUE(Exists("C:\\seen1"));

  // A bare name through App Paths, before the search CreateProcess makes.
  SetText(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\sprint.exe", nullptr,
          "C:\\Program Files\\viewer.exe");
  // No verb is given, and the name differs in case from the registered key.
  EXPECT_GT(Run(nullptr, "SPRINT.EXE", "touch C:\\seen2"), 32);
  EXPECT_TRUE(Exists("C:\\seen2"));
  // Here the extension is missing too. The relative name seen3 shows which directory the child was
  // started in.
  EXPECT_GT(Run("open", "sprint", "touch seen3", "C:\\Program Files"), 32);  // and in the given folder
  EXPECT_TRUE(Exists("C:\\Program Files\\seen3"));

  // ShellExecute itself: the result only.
  EXPECT_GT(static_cast<INT_PTR>(ShellExecuteA(HWND{}, "open", "C:\\child.exe", "exit 0", nullptr, SW_SHOW).value),
            32);
}

TEST_F(ShellExecuteTest, DocumentsOpenWithTheCommandOfTheirType) {
  // The lookup takes two steps: the extension names a class, and the class holds the command. "%1"
  // becomes C:\notes.txt, so the child creates C:\notes.txt.seen.
  SetText(HKEY_CLASSES_ROOT, ".txt", nullptr, "txtfile");
  SetText(HKEY_CLASSES_ROOT, "txtfile\\shell\\open\\command", nullptr, "C:\\child.exe touch \"%1.seen\"");
  machine_.WriteFile("C:\\notes.txt", "text");
  EXPECT_GT(Run("open", "C:\\notes.txt", nullptr), 32);
  EXPECT_TRUE(Exists("C:\\notes.txt.seen"));

  // The file exists, so the error can only come from its type having no command.
  machine_.WriteFile("C:\\picture.xyz", "?");
  EXPECT_EQ(Run("open", "C:\\picture.xyz", nullptr), SE_ERR_NOASSOC);
  // The type .txt has a command by now, so these two fail on the file alone: first a missing file
  // in an existing folder, then a missing folder.
  EXPECT_EQ(Run("open", "C:\\missing.txt", nullptr), SE_ERR_FNF);
  EXPECT_EQ(Run("open", "C:\\Nowhere\\missing.txt", nullptr), SE_ERR_PNF);
}

TEST_F(ShellExecuteTest, FailuresGiveTheSmallCodes) {
  EXPECT_EQ(Run("open", "C:\\nothing.exe", nullptr), SE_ERR_FNF);
  EXPECT_EQ(Run("open", "nothing", nullptr), SE_ERR_FNF);
  EXPECT_EQ(Run("open", "", nullptr), SE_ERR_FNF);
  // The extension says program but the content does not, so the loader's own error comes through
  // as the result.
  machine_.WriteFile("C:\\text.exe", "not a program");
  EXPECT_EQ(Run("open", "C:\\text.exe", nullptr), ERROR_BAD_FORMAT);
  EXPECT_EQ(Run("print", "C:\\child.exe", nullptr), SE_ERR_NOASSOC);
  // A cbSize of zero must be refused.
  SHELLEXECUTEINFOA wrongSize = {};
  EXPECT_FALSE(ShellExecuteExA(&wrongSize));
}

}  // namespace
