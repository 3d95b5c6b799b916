// Kernel functions of the platform that the next deliverables use and no
// other test reaches: handle and process identity, file handle queries,
// the environment, startup and version information, movable memory, the
// string helpers and the non-blocking critical section.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <unistd.h>

#include "platform/afx/afx.h"
#include "platform/kernel/errors.h"
#include "platform/kernel/pointer_tokens.h"
#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/testing/machine_fixture.h"

namespace {

class KernelMiscTest : public mfp::testing::MachineTest {};

TEST_F(KernelMiscTest, IdentitiesOfTheProcessAndItsThreads) {
  // These are fixed pseudo handles that stand for the caller itself.
  EXPECT_EQ(GetCurrentProcess(), static_cast<HANDLE>(-1));
  EXPECT_EQ(GetCurrentThread(), static_cast<HANDLE>(-2));
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
  const DWORD mine = GetCurrentThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(GetCurrentThreadId(), mine);
  DWORD other = 0;
  // The thread stores its own id in the local variable other, so the wait below must come before
  // that variable is read.
  HANDLE thread = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return *static_cast<DWORD*>(p) = GetCurrentThreadId(); }, &other, 0,
      nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
  // The command line is the same text in both widths.
  EXPECT_EQ(mfp::platform::detail::ToWide(GetCommandLineA()), std::u16string(GetCommandLineW()));
  // This ties the test to the name of its executable; renaming the program breaks it.
  EXPECT_NE(std::string(GetCommandLineA()).find("platform_kernel_misc_test"), std::string::npos);
  STARTUPINFOA a{};
  STARTUPINFOW w{};
  GetStartupInfoA(&a);
  GetStartupInfoW(&w);
  // Both structures started out zeroed, so a correct cb shows that the call filled it in.
  EXPECT_EQ(a.cb, sizeof a);
  EXPECT_EQ(w.cb, sizeof w);
  EXPECT_TRUE(DisableThreadLibraryCalls(GetModuleHandleA(nullptr)));
}

TEST_F(KernelMiscTest, FileHandlesTellTheirTypeSizeAndPosition) {
  HANDLE file = CreateFileA("C:\\WINNT\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, HANDLE{});
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(file), FILE_TYPE_DISK);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "0123456789", 10, &written, nullptr));
  EXPECT_TRUE(FlushFileBuffers(file));
  LARGE_INTEGER size{}, at{}, distance{};
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 10);
  // Three bytes back from the end of ten is position 7, and the read that follows takes the last
  // three and leaves the position at 10.
  distance.QuadPart = -3;
  ASSERT_TRUE(SetFilePointerEx(file, distance, &at, FILE_END));
  EXPECT_EQ(at.QuadPart, 7);
  char tail[4] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(file, tail, 3, &got, nullptr));
  EXPECT_EQ(std::string(tail, got), "789");
  // From position 10 this would lead to -10; a move before the start of the file is refused.
  distance.QuadPart = -20;
  EXPECT_FALSE(SetFilePointerEx(file, distance, &at, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  CloseHandle(file);
  EXPECT_FALSE(GetFileSizeEx(file, &size));  // closed

  HANDLE readEnd{}, writeEnd{};
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  EXPECT_EQ(GetFileType(readEnd), FILE_TYPE_PIPE);
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
  // The standard handles are the process's streams, the same handle each time.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  ASSERT_NE(err, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), err);
  EXPECT_NE(GetFileType(err), FILE_TYPE_UNKNOWN);
  // 42 names none of the standard streams, and the failure value is INVALID_HANDLE_VALUE, not
  // null.
  EXPECT_EQ(GetStdHandle(42), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(KernelMiscTest, EnvironmentVersionAndTime) {
  ::setenv("MFP_TEST_VALUE", "caf\xC3\xA9", 1);  // host variables are UTF-8
  char a[16];
  char16_t w[16];
  // The host's value has five bytes, but é is a single byte in the ANSI form, so the count is 4
  // without the terminator.
  EXPECT_EQ(GetEnvironmentVariableA("MFP_TEST_VALUE", a, 16), 4u);
  EXPECT_STREQ(a, "caf\xE9");  // ANSI in the machine's code page
  EXPECT_EQ(GetEnvironmentVariableW(u"MFP_TEST_VALUE", w, 16), 4u);
  EXPECT_EQ(std::u16string(w), u"caf\u00E9");
  // The same value needs 5 places with its terminator. A result larger than the size passed
  // therefore means that the buffer was too small.
  EXPECT_EQ(GetEnvironmentVariableA("MFP_TEST_VALUE", a, 3), 5u);  // too small: the size needed
  EXPECT_EQ(GetEnvironmentVariableA("MFP_NO_SUCH_VALUE", a, 16), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));

  // The low byte is the major version, the byte above it the minor one, and the high word the
  // build, here 5.0 build 2195.
  EXPECT_EQ(GetVersion(), (2195u << 16) | 5u);  // Windows 2000
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(std::u16string(info.szCSDVersion), u"Service Pack 4");
  // The caller states which structure it passes by its size, so a size one byte short is refused.
  info.dwOSVersionInfoSize = sizeof info - 1;
  EXPECT_FALSE(GetVersionExW(&info));
  {
    mfp::testing::MachineRoot win98(mfp::platform::Flavour::Windows98);
    // Low byte 4 and next byte 0x0A read as version 4.10. The set top bit marks a system outside
    // the NT family.
    EXPECT_EQ(GetVersion(), 0xC0000A04u);
  }

  SYSTEMTIME now{};
  GetLocalTime(&now);
  EXPECT_GE(now.wYear, 2024);
  EXPECT_TRUE(now.wMonth >= 1 && now.wMonth <= 12 && now.wDay >= 1 && now.wDay <= 31 && now.wHour < 24);
  // Days of the week run from 0 for Sunday to 6.
  EXPECT_LT(now.wDayOfWeek, 7);
}

TEST_F(KernelMiscTest, GlobalAndLocalMemoryBlocks) {
  // GHND asks for a movable, zero-filled block. Its handle is not an address, so the bytes are
  // reached through GlobalLock.
  HGLOBAL block = GlobalAlloc(GHND, 64);
  ASSERT_TRUE(block);
  EXPECT_EQ(GlobalSize(block), 64u);
  auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], 0) << i;  // zero-initialised
  // Locks are counted, and a second lock gives the same address.
  EXPECT_EQ(GlobalLock(block), bytes);  // locked twice
  EXPECT_TRUE(GlobalUnlock(block));     // still locked once
  // FALSE with ERROR_SUCCESS means that the last lock is gone, not that the call failed, so the
  // result has to be read together with the error code.
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GlobalFree(block), HGLOBAL{});
  EXPECT_EQ(GlobalSize(block), 0u);  // gone
  // Freeing returns a null handle on success and the handle itself on failure, the reverse of what
  // a truth test would suggest.
  EXPECT_EQ(GlobalFree(block), block);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  HLOCAL local = LocalAlloc(LPTR, 8);
  ASSERT_TRUE(local);
  auto* p = static_cast<char*>(LocalLock(local));
  ASSERT_NE(p, nullptr);
  p[7] = 'x';
  // LPTR memory is fixed and keeps no lock count, so the unlock returns FALSE after a successful
  // lock too.
  EXPECT_FALSE(LocalUnlock(local));
  EXPECT_EQ(LocalFree(local), HLOCAL{});

  // Out of memory is reported, not thrown.
  mfp::platform::FailAllocationsAfter(0);
  EXPECT_FALSE(GlobalAlloc(GMEM_FIXED, 16));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  mfp::platform::FailAllocationsAfter(-1);
}

TEST_F(KernelMiscTest, StringHelpers) {
  EXPECT_EQ(lstrlenW(u"wide"), 4);
  // A null string has length 0 and is not an error.
  EXPECT_EQ(lstrlenW(nullptr), 0);
  char a[8];
  EXPECT_EQ(lstrcpyA(a, "copy"), a);
  EXPECT_STREQ(a, "copy");
  char16_t w[8];
  lstrcpyW(w, u"wide");
  EXPECT_EQ(std::u16string(w), u"wide");
  // The limit of 4 includes the terminator, which leaves three characters of text.
  lstrcpynW(w, u"truncated", 4);
  EXPECT_EQ(std::u16string(w), u"tru");
  // Case-insensitive comparison folds accented letters too.
  EXPECT_EQ(lstrcmpiA("Caf\xE9", "CAF\xC9"), 0);
  // The exact values -1 and 1 are expected, not just the sign. When one string is the beginning of
  // the other, the longer one is greater.
  EXPECT_EQ(lstrcmpiW(u"abc", u"ABD"), -1);
  EXPECT_EQ(lstrcmpiW(u"abcd", u"ABC"), 1);
}

TEST_F(KernelMiscTest, TryEnterTakesAFreeOrOwnSectionAndNeverWaits) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  ASSERT_TRUE(TryEnterCriticalSection(&section));
  // The owner has now entered twice, so two leaves are needed below before the section is free.
  EXPECT_TRUE(TryEnterCriticalSection(&section));  // recursive for its owner
  struct Args {
    CRITICAL_SECTION* section;
    // The start value -1 tells a thread that never ran from one that was refused, which stores 0.
    std::atomic<int> result{-1};
  } args{&section};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* a = static_cast<Args*>(p);
        a->result = TryEnterCriticalSection(a->section);
        // A section must be left only by a thread that got in, so the leave depends on the result.
        if (a->result) LeaveCriticalSection(a->section);
        return 0;
      },
      &args, 0, nullptr);
  // The thread works with pointers to args and section, both locals here, so it has to finish
  // before they go away.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  EXPECT_EQ(args.result, 0);  // held here
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  DeleteCriticalSection(&section);
}

// File mappings: a file grows to the mapping's size and reads zero there,
// views write through to the file and report their size; named mappings
// are found again while a handle or view holds them.
TEST_F(KernelMiscTest, FileMappingsAndTheirViews) {
  machine_.WriteFile("C:\\WINNT\\TEMP\\spool.dat", "abc");
  HANDLE file = CreateFileA("C:\\WINNT\\TEMP\\spool.dat", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, HANDLE{});
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The file has 3 bytes and the mapping asks for 10000, so the file is extended. The new part
  // reads as zero, which the last byte, view[9999], confirms.
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 10000, nullptr);
  ASSERT_TRUE(mapping);
  // Offset 0 and length 0 map everything from the start to the end of the mapping.
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_TRUE(view);
  EXPECT_EQ(std::string(view, 3), "abc");
  EXPECT_EQ(view[9999], 0);
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_EQ(VirtualQuery(view + 100, &info, sizeof info), sizeof info);
  // The region is counted from the address asked about: 100 bytes into a view of 10000 leaves
  // 9900. The allocation base is still the start of the view.
  EXPECT_EQ(info.RegionSize, 9900u);
  EXPECT_EQ(info.AllocationBase, view);
  view[5000] = 'x';
  EXPECT_TRUE(UnmapViewOfFile(view));
  // The address no longer belongs to a view, so a second unmap fails and the query below returns
  // 0.
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_EQ(VirtualQuery(view, &info, sizeof info), 0u);
  CloseHandle(mapping);
  CloseHandle(file);
  std::string bytes = machine_.ReadFile("C:\\WINNT\\TEMP\\spool.dat");
  // The grown size and the byte written through the view are both in the file once view and
  // handles are closed.
  ASSERT_EQ(bytes.size(), 10000u);
  EXPECT_EQ(bytes[5000], 'x');

  // Named memory: a second create finds the first; a view keeps it.
  HANDLE data = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 186, "TamraData");
  ASSERT_TRUE(data);
  // A created and a found mapping both return a usable handle; the error code alone tells them
  // apart, so it is read before another call can change it. The second name differs just in case
  // and still finds the first mapping.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE again = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 186, "tamradata");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* a = static_cast<char*>(MapViewOfFile(data, FILE_MAP_WRITE, 0, 0, 0));
  CloseHandle(data);
  CloseHandle(again);
  // Both handles are closed by now, so the name can be found only because view a still holds the
  // mapping.
  HANDLE opened = OpenFileMappingA(FILE_MAP_WRITE, FALSE, "TamraData");
  ASSERT_TRUE(opened) << "the view still holds the mapping";
  auto* b = static_cast<char*>(MapViewOfFile(opened, FILE_MAP_WRITE, 0, 0, 100));
  ASSERT_TRUE(a && b);
  // Both views show the same memory, although b was opened through another handle and covers just
  // 100 bytes.
  a[10] = 'q';
  EXPECT_EQ(b[10], 'q');
  // The mapping has 186 bytes, so 187 is one too many and the request is refused, not shortened.
  EXPECT_FALSE(MapViewOfFile(opened, FILE_MAP_WRITE, 0, 0, 187)) << "a view past the mapping";
  UnmapViewOfFile(a);
  UnmapViewOfFile(b);
  CloseHandle(opened);
  // With the last view and handle gone the name is free again.
  EXPECT_FALSE(OpenFileMappingA(FILE_MAP_WRITE, FALSE, "TamraData"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // Views can be made to fail, for the callers' fallbacks.
  HANDLE memory = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  mfp::platform::FailFileMappings(true);
  EXPECT_FALSE(MapViewOfFile(memory, FILE_MAP_WRITE, 0, 0, 0));
  mfp::platform::FailFileMappings(false);
  // The same handle works again, so a failed view does no harm to its mapping.
  void* v = MapViewOfFile(memory, FILE_MAP_WRITE, 0, 0, 0);
  EXPECT_TRUE(v);
  UnmapViewOfFile(v);
  CloseHandle(memory);
}

TEST_F(KernelMiscTest, MemoryFiguresAndSystemMessages) {
  MEMORYSTATUS status{};
  GlobalMemoryStatus(&status);
  EXPECT_GT(status.dwTotalPhys, 0u);
  EXPECT_LE(status.dwTotalPhys, 0xFFFFFFFFu) << "the figures of a 32-bit process";
  // The address space of a 32-bit process is limited to a little under 2 GB.
  EXPECT_LE(status.dwAvailVirtual, 0x7FFE0000u);
  mfp::platform::SetMemoryStatus({16u << 20, 4u << 20, 100u << 20});
  GlobalMemoryStatus(&status);
  EXPECT_EQ(status.dwTotalPhys, 16u << 20);
  EXPECT_EQ(status.dwAvailPhys, 4u << 20);
  EXPECT_EQ(status.dwAvailVirtual, 100u << 20);
  // The load is the share in use, in percent: 16 MB less 4 MB free is 12 MB, and 12 of 16 is 75.
  EXPECT_EQ(status.dwMemoryLoad, 75u);
  mfp::platform::SetMemoryStatus({});

  char text[80];
  // The count leaves out the terminator but includes the CR LF that ends a system message.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, text, sizeof text, nullptr);
  EXPECT_EQ(std::string(text, n), "The system cannot find the file specified.\r\n");
  // Ten characters cannot hold the text, and the call returns 0 instead of the length of a
  // shortened one.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, text, 10, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 77777, 0, text, sizeof text, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  // The same texts in the words of a message.
  EXPECT_EQ(mfp::platform::DescribeError(ERROR_DISK_FULL), "error 112: there is not enough space on the disk");
  // A number without a text is still reported, just without a description.
  EXPECT_EQ(mfp::platform::DescribeError(77777), "error 77777");
}

}  // namespace

// Lead bytes of the double-byte code pages, and CharNext over them.
TEST(DoubleByteText, LeadBytesAndCharNext) {
  // The checks sit on the edges of the ranges: 0x81 and 0xFE are lead bytes, their outer
  // neighbours 0x80 and 0xFF are not. Code page 932 has a gap that starts at 0xA0, and 1252 has no
  // lead bytes at all.
  EXPECT_TRUE(IsDBCSLeadByteEx(936, 0x81));
  EXPECT_TRUE(IsDBCSLeadByteEx(950, 0xFE));
  EXPECT_FALSE(IsDBCSLeadByteEx(936, 0x80));
  EXPECT_FALSE(IsDBCSLeadByteEx(936, 0xFF));
  EXPECT_TRUE(IsDBCSLeadByteEx(932, 0x9F));
  EXPECT_FALSE(IsDBCSLeadByteEx(932, 0xA0));
  EXPECT_FALSE(IsDBCSLeadByteEx(1252, 0x81));
  // The literal is split because b is a hex digit and would be taken into \x5C. That trail byte is
  // also the code of a backslash, so stepping byte by byte would see a path separator inside a
  // character.
  const char text[] = "a\x81\x5C" "b\x81";
  const char* p = text;
  p = CharNextExA(936, p, 0);
  EXPECT_EQ(p, text + 1);
  p = CharNextExA(936, p, 0);
  EXPECT_EQ(p, text + 3);  // the lead byte and its trail byte
  p = CharNextExA(936, p, 0);
  p = CharNextExA(936, p, 0);
  EXPECT_EQ(p, text + 5);  // a lead byte before the terminator stands alone
  // At the terminator the pointer stays put, so a loop cannot run past the end of the text.
  EXPECT_EQ(CharNextExA(936, p, 0), p);
  // In a single-byte code page the same 0x81 is a whole character, so the step is one byte.
  EXPECT_EQ(CharNextExA(1252, text + 1, 0), text + 2);
}

// 32-bit tokens stand for pointers in fixed records.
TEST(PointerTokens, IssueResolveAndRelease) {
  int a = 0, b = 0;
  DWORD ta = mfp::platform::TokenForPointer(&a);
  DWORD tb = mfp::platform::TokenForPointer(&b);
  EXPECT_NE(ta, 0u);
  EXPECT_NE(ta, tb);
  // Asking again for a known pointer gives its existing token and not a second one.
  EXPECT_EQ(mfp::platform::TokenForPointer(&a), ta);
  EXPECT_EQ(mfp::platform::PointerFromToken<int>(ta), &a);
  // Null and 0 stand for each other in both directions, so an empty field in a record reads back
  // as a null pointer.
  EXPECT_EQ(mfp::platform::TokenForPointer(nullptr), 0u);
  EXPECT_EQ(mfp::platform::PointerForToken(0), nullptr);
  EXPECT_EQ(mfp::platform::PointerForToken(1), nullptr);  // not a token
  mfp::platform::ReleasePointerToken(ta);
  EXPECT_EQ(mfp::platform::PointerForToken(ta), nullptr);
  // Releasing one token leaves the others valid.
  EXPECT_EQ(mfp::platform::PointerFromToken<int>(tb), &b);
}
