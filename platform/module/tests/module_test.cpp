// LoadLibrary and its company: one instance per file with a reference
// count, attach and detach, refusals, own exports only, and string
// resources per module.
#include <gtest/gtest.h>

#include "platform/afx/afx.h"
#include "platform/kernel/win32.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"

// Drives the module loader through its Win32 calls and judges it by return values, GetLastError
// and traces that the test modules leave on disk. The fixture installs the modules under the
// machine root. Each test loads them, calls their exports through GetProcAddress, frees them and
// then reads the marker file or the log, whose text shows both how often and in what order attach
// and detach ran. The string table here is the test program's own: its id 1 also exists in
// TestModApp.dll with another text, while id 2 does not, so a lookup in the wrong module shows.
MFP_STRING_TABLE({1, u"Program caption"}, {2, u"A longer program text"});

namespace {

using AttachesFn = int(WINAPI*)();
using InstanceFn = DWORD(WINAPI*)();
using OwnStringFn = int(WINAPI*)(UINT, char*, int);

class ModuleTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    // Lies in the system folder, which is on the search path, so tests can also load it by bare
    // name.
    machine_.Install(mfp::testing::BinDir() / "TestModapp.dll", "C:\\WINNT\\system32\\TestModApp.dll");
    // Lies in a subfolder that is not searched, so it has to be loaded by its full path, and this
    // copy cannot satisfy an import by accident.
    machine_.Install(mfp::testing::BinDir() / "TestModplain.dll", "C:\\WINNT\\system32\\K770\\TestModPlain.dll");
  }
  // Returns one "x" for each detach so far. The file is created by the first detach, so a missing
  // file reads as none.
  std::string Detaches() {
    auto p = machine_.Host("C:\\detached.txt");
    return std::filesystem::exists(p) ? machine_.ReadFile("C:\\detached.txt") : "";
  }
};

TEST_F(ModuleTest, OneInstancePerFileWithAReferenceCount) {
  HMODULE a = LoadLibraryA("C:\\WINNT\\system32\\TestModApp.dll");
  ASSERT_TRUE(a) << GetLastError();
  // Differs from the first path only in case, so it must give the same handle and add a reference,
  // not a second instance.
  HMODULE b = LoadLibraryA("c:\\winnt\\SYSTEM32\\testmodapp.DLL");
  HMODULE c = LoadLibraryA("TestModApp");  // bare name, found loaded; ".dll" added
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  auto attaches = reinterpret_cast<AttachesFn>(GetProcAddress(a, "Attaches"));
  ASSERT_TRUE(attaches);
  // Three loads, but InitInstance ran once; a second attach would make this 2.
  EXPECT_EQ(attaches(), 1);
  auto instance = reinterpret_cast<InstanceFn>(GetProcAddress(a, "InstanceId"));
  EXPECT_EQ(instance(), a.value);  // the module's own AfxGetInstanceHandle
  EXPECT_EQ(GetModuleHandleA("TESTMODAPP.DLL"), a);

  char path[MAX_PATH];
  // The length leaves out the terminator: 3 for the drive and root, 6 for "WINNT\", 9 for
  // "system32\" and 14 for the file name make 32.
  EXPECT_EQ(GetModuleFileNameA(a, path, MAX_PATH), 32u);
  EXPECT_STREQ(path, "C:\\WINNT\\system32\\TestModApp.dll");
  // A buffer of 5 holds four characters and the terminator, yet the result is the buffer size, 5,
  // which is how a caller recognises truncation.
  EXPECT_EQ(GetModuleFileNameA(a, path, 5), 5u);  // truncated, still terminated
  EXPECT_STREQ(path, "C:\\W");

  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(attaches(), 1);  // still loaded: one reference left
  EXPECT_EQ(Detaches(), "");
  // The third free matches the third load and drops the last reference; from here on the function
  // pointers taken from the module must not be called.
  EXPECT_TRUE(FreeLibrary(c));
  EXPECT_EQ(Detaches(), "x");
  EXPECT_FALSE(FreeLibrary(c));
  EXPECT_FALSE(GetModuleHandleA("TestModApp.dll"));
}

TEST_F(ModuleTest, OnlyTheModulesOwnExportsAreFound) {
  HMODULE m = LoadLibraryA("C:\\WINNT\\system32\\K770\\TestModPlain.dll");
  ASSERT_TRUE(m);
  auto answer = reinterpret_cast<int(WINAPI*)()>(GetProcAddress(m, "Answer"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer(), 42);
  EXPECT_FALSE(GetProcAddress(m, "CreateFileA"));  // the platform's, not the module's
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_FALSE(GetProcAddress(m, "NoSuchExport"));
  FreeLibrary(m);
  EXPECT_EQ(machine_.ReadFile("C:\\plain.log"), "attach;detach;");
}

TEST_F(ModuleTest, MissingAndRefusedModules) {
  // Clears the error first, so that the code checked below can only come from the failed load.
  SetLastError(0);
  EXPECT_FALSE(LoadLibraryA("C:\\WINNT\\system32\\Missing.dll"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // The file is found through the system folder but is not a loadable image, so the error differs
  // from that of a missing file.
  machine_.WriteFile("C:\\WINNT\\system32\\Text.dll", "not a module");
  EXPECT_FALSE(LoadLibraryA("Text.dll"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));

  // Only the existence of this file matters: the module's InitInstance returns FALSE while it is
  // there.
  machine_.WriteFile("C:\\refuse", "");
  EXPECT_FALSE(LoadLibraryA("TestModApp.dll"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  EXPECT_EQ(Detaches(), "x");  // a refused load still detaches
  DeleteFileA("C:\\refuse");
  // The refusal must leave nothing behind that blocks a later load of the same file.
  HMODULE m = LoadLibraryA("TestModApp.dll");
  EXPECT_TRUE(m);
  FreeLibrary(m);
}

TEST_F(ModuleTest, StringResourcesBelongToTheirModule) {
  char buf[64];
  EXPECT_EQ(LoadStringA(HINSTANCE{}, 1, buf, sizeof buf), 15);
  EXPECT_STREQ(buf, "Program caption");
  // A buffer of 7 leaves room for six characters and the terminator, and here the result is the
  // count copied, 6.
  EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 2, buf, 7), 6);  // truncated
  EXPECT_STREQ(buf, "A long");
  EXPECT_EQ(LoadStringA(HINSTANCE{}, 99, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  CString caption;
  EXPECT_TRUE(caption.LoadString(1));
  EXPECT_EQ(caption, "Program caption");

  HMODULE m = LoadLibraryA("TestModApp.dll");
  ASSERT_TRUE(m);
  char16_t wide[64];
  EXPECT_EQ(LoadStringW(m, 1, wide, 64), 14);
  EXPECT_EQ(std::u16string(wide), u"Module caption");
  auto own = reinterpret_cast<OwnStringFn>(GetProcAddress(m, "OwnString"));
  EXPECT_EQ(own(7, buf, sizeof buf), 5);  // ANSI through code page 1252
  // The literal is split because a hex escape takes in every hex digit after it, and "e" is one.
  EXPECT_STREQ(buf, "Gr\xfc\xdf" "e");
  EXPECT_EQ(own(2, buf, sizeof buf), -1);  // the program's string 2 is not the module's
  FreeLibrary(m);

  // Loaded again (the object may have stayed mapped, its static objects not
  // run a second time): its strings are still its own.
  m = LoadLibraryA("TestModApp.dll");
  ASSERT_TRUE(m);
  own = reinterpret_cast<OwnStringFn>(GetProcAddress(m, "OwnString"));
  EXPECT_EQ(own(7, buf, sizeof buf), 5);
  EXPECT_EQ(LoadStringW(m, 1, wide, 64), 14);
  FreeLibrary(m);
}

TEST_F(ModuleTest, TheEndOfAProcessDetachesItsModules) {
  mfp::testing::ChildProcess child(mfp::testing::InstallTestChild() + " load C:\\WINNT\\system32\\TestModApp.dll");
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.ReadLine(), "loaded");
  // Waits for the child to end before the marker is read, since the detach happens in that
  // process.
  EXPECT_EQ(child.Wait(), 0u);
  EXPECT_EQ(Detaches(), "x");
}

// A module and a program that import TestModPlain.dll, in C:\Apps (off the
// search order, so the import is found only through its importer's folder).
class ImportTest : public ModuleTest {
 protected:
  // Kept apart from InstallImport so that a test can load the importer while its import is
  // missing.
  void InstallImporter() const {
    machine_.Install(mfp::testing::BinDir() / "TestModimports.dll", "C:\\Apps\\TestModImports.dll");
  }
  void InstallImport() const {
    machine_.Install(mfp::testing::BinDir() / "TestModplain.dll", "C:\\Apps\\TestModPlain.dll");
  }
  std::string Log() const {
    auto p = machine_.Host("C:\\plain.log");
    return std::filesystem::exists(p) ? machine_.ReadFile("C:\\plain.log") : "";
  }
  // Gives -2 when the export itself is missing, distinct from the -1 that ImportedAnswer returns
  // for an unbound import.
  static int Call(HMODULE m, const char* name) {
    auto f = reinterpret_cast<int(WINAPI*)()>(GetProcAddress(m, name));
    return f ? f() : -2;
  }
};

TEST_F(ImportTest, ImportsLoadFirstFromTheImportersFolderAndGoWithIt) {
  InstallImporter();
  InstallImport();
  HMODULE importer = LoadLibraryA("C:\\Apps\\TestModImports.dll");
  ASSERT_TRUE(importer) << GetLastError();
  EXPECT_EQ(Log(), "attach;importer attach;");
  HMODULE import = GetModuleHandleA("TestModPlain.dll");
  ASSERT_TRUE(import);
  char path[MAX_PATH];
  GetModuleFileNameA(import, path, MAX_PATH);
  // Shows that the copy beside the importer was taken, not the one in the K770 folder.
  EXPECT_STREQ(path, "C:\\Apps\\TestModPlain.dll");
  EXPECT_EQ(Call(importer, "ImportedAnswer"), 42);
  EXPECT_EQ(Call(importer, "UnimportedBinds"), 0);  // TestModApp.dll is not in its table

  EXPECT_TRUE(FreeLibrary(importer));
  // The importer detaches first, while the import it may still use is attached.
  EXPECT_EQ(Log(), "attach;importer attach;importer detach;detach;");
  EXPECT_FALSE(GetModuleHandleA("TestModPlain.dll"));
}

TEST_F(ImportTest, AnImportIsCountedLikeAnyLoad) {
  InstallImporter();
  InstallImport();
  HMODULE import = LoadLibraryA("C:\\Apps\\TestModPlain.dll");
  ASSERT_TRUE(import);
  HMODULE first = LoadLibraryA("C:\\Apps\\TestModImports.dll");
  // Adds a reference to the importer without attaching it again, so two frees are needed before it
  // lets go of its import.
  HMODULE second = LoadLibraryA("C:\\Apps\\TestModImports.dll");
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(GetModuleHandleA("TestModPlain.dll"), import);
  EXPECT_EQ(Log(), "attach;importer attach;");  // each attached once
  FreeLibrary(first);
  FreeLibrary(second);
  EXPECT_EQ(Log(), "attach;importer attach;importer detach;");  // the caller's reference keeps it
  EXPECT_EQ(GetModuleHandleA("TestModPlain.dll"), import);
  FreeLibrary(import);
  EXPECT_EQ(Log(), "attach;importer attach;importer detach;detach;");
}

TEST_F(ImportTest, AMissingImportFailsTheLoadBeforeTheImporterRuns) {
  InstallImporter();
  SetLastError(0);
  EXPECT_FALSE(LoadLibraryA("C:\\Apps\\TestModImports.dll"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // An empty log shows that the importer's DllMain did not run, neither for attach nor for detach.
  EXPECT_EQ(Log(), "");
  EXPECT_FALSE(GetModuleHandleA("TestModImports.dll"));
  EXPECT_TRUE(mfp::platform::Transcript().empty());  // a module's load shows no box

  // Loaded again once the import is there (the importer's table is known
  // again even when its object stayed mapped).
  InstallImport();
  HMODULE importer = LoadLibraryA("C:\\Apps\\TestModImports.dll");
  ASSERT_TRUE(importer) << GetLastError();
  EXPECT_EQ(Call(importer, "ImportedAnswer"), 42);
  FreeLibrary(importer);
  EXPECT_EQ(Log(), "attach;importer attach;importer detach;detach;");
}

TEST_F(ImportTest, AProgramStartsOnlyWithItsImports) {
  machine_.Install(mfp::testing::BinDir() / "mfp_test_importer", "C:\\Apps\\Importer.exe");
  {
    mfp::testing::ChildProcess missing("C:\\Apps\\Importer.exe");
    // The process itself starts; the missing import stops it before main, which shows in its
    // output and exit code.
    ASSERT_TRUE(missing.started());
    EXPECT_EQ(missing.ReadLine(), "");  // main never ran
    // Only the low eight bits of the code are compared: 0x35, or 53.
    EXPECT_EQ(missing.Wait(), 0xC0000135u & 0xFF);
  }
  auto boxes = mfp::platform::Transcript();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Importer.exe - Unable To Locate DLL");
  // Position 0 means the text begins with this sentence; what follows it is left open.
  EXPECT_EQ(boxes[0].text.find(u"The dynamic link library TestModPlain.dll could not be found"), 0u);

  InstallImport();
  mfp::testing::ChildProcess runs("C:\\Apps\\Importer.exe");
  ASSERT_TRUE(runs.started());
  // The program prints -1 if Answer cannot be bound, so 42 shows that the import was loaded and
  // bound.
  EXPECT_EQ(runs.ReadLine(), "42");
  EXPECT_EQ(runs.Wait(), 0u);
  EXPECT_EQ(Log(), "attach;detach;");  // attached before main, detached at the end
}

}  // namespace
