// Folders, version information, memory, environment, time and the string
// helpers of the kernel.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/kernel/format.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/machine/control.h"
#include "platform/machine/machine.h"

namespace mfp::platform {
namespace {

// Implements folder, version, memory, environment, time and string calls of the Windows API on top
// of POSIX and the C++ library. Folder and version calls read the settings of the current machine
// at the time of the call and convert the text to the caller's character type. VirtualAlloc and
// VirtualFree share one locked map of mapped regions, while GlobalAlloc and LocalAlloc put heap
// blocks behind handles in the handle table. Both kinds of allocation ask AllocationAllowed, so a
// test can make them fail through FailAllocationsAfter.
template <class C>
BOOL PutDriverFolder(const C* server, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
  if (level != 1) return Fail(124 /* ERROR_INVALID_LEVEL */, FALSE);
  if (server && server[0]) return Fail(ERROR_INVALID_NAME, FALSE);  // only the local machine
  std::u16string path = CurrentMachine()->settings.printerDriverDirectory;
  std::basic_string<C> out = TextAs<C>(path);
  // The size is in bytes with the NUL, not in characters: a folder of 10 characters needs 11 bytes
  // as char and 22 as char16_t.
  DWORD bytes = static_cast<DWORD>((out.size() + 1) * sizeof(C));
  // Stored before the buffer is checked, so that a first call with a null buffer fails but still
  // tells the caller how much to allocate for the second.
  if (needed) *needed = bytes;
  if (!buffer || size < bytes) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  std::memcpy(buffer, out.c_str(), bytes);
  return TRUE;
}

// ---- Allocation failures ----
std::atomic<long> g_allocationsLeft{-1};

// ---- VirtualAlloc: reserved regions and their committed pages ----
struct VirtualRegion {
  std::size_t size;
};
// Keyed by the start address of each mapping. The lock covers the map and the mmap, mprotect and
// munmap calls that go with it, so that the map and the real mappings change together.
struct Regions {
  std::mutex lock;
  std::map<std::uintptr_t, VirtualRegion> map;
};
// Allocated once and not destroyed at exit, so the map stays usable for code that runs while other
// static objects are being torn down.
Regions& VirtualRegions() {
  static auto* r = new Regions;
  return *r;
}
std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}
// For n = 5000 and to = 4096 this gives 9095 / 4096 = 2 pages, so 8192; an exact 4096 stays 4096
// and 0 stays 0.
std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// The region that holds [p, p + n), or end.
std::map<std::uintptr_t, VirtualRegion>::iterator SystemFindRegion(Regions& r, std::uintptr_t p, std::size_t n) {
  // upper_bound finds the first region that starts after p, so the one before it is the last that
  // starts at or below p and the only candidate. The caller holds the lock. A range that ends
  // exactly at the region's end still fits; one that runs on into a neighbouring region does not,
  // even if the two mappings touch.
  auto it = r.map.upper_bound(p);
  if (it == r.map.begin()) return r.map.end();
  --it;
  if (p + n > it->first + it->second.size) return r.map.end();
  return it;
}

// Gives the mmap protection, or -1 for a value outside these three. The failure value can't be 0,
// because PROT_NONE is 0 on the usual systems and is a valid answer here.
int Protection(DWORD protect) {
  switch (protect) {
    case PAGE_NOACCESS: return PROT_NONE;
    case PAGE_READONLY: return PROT_READ;
    case PAGE_READWRITE: return PROT_READ | PROT_WRITE;
    default: return -1;
  }
}

// ---- GlobalAlloc/LocalAlloc: handles to heap blocks ----
class GlobalBlock : public KernelObject {
 public:
  // malloc(0) may return null, which GlobalAllocImpl would take for a lack of memory, so an empty
  // block gets one byte. size still keeps the 0 that was asked for, and GlobalSize reports it.
  explicit GlobalBlock(std::size_t n) : KernelObject(ObjectKind::Global), data(std::malloc(n ? n : 1)), size(n) {}
  ~GlobalBlock() override { std::free(data); }
  void* data;
  std::size_t size;
  // Raised by GlobalLock and lowered by GlobalUnlock, for the latter's result only; the block's
  // lifetime doesn't depend on it.
  int locks = 0;
};

// Shared by GlobalAlloc and LocalAlloc. GMEM_ZEROINIT is the one flag that is looked at. On each
// failing path the local shared pointer releases the block again, so nothing has to be freed by
// hand.
HGLOBAL GlobalAllocImpl(UINT flags, SIZE_T bytes) {
  if (!AllocationAllowed()) return Fail(ERROR_NOT_ENOUGH_MEMORY, HGLOBAL{});
  auto block = std::make_shared<GlobalBlock>(bytes);
  if (!block->data) return Fail(ERROR_NOT_ENOUGH_MEMORY, HGLOBAL{});
  if (flags & GMEM_ZEROINIT) std::memset(block->data, 0, bytes);
  std::uint32_t id = HandleTable::Get().Insert(block);
  // An id of 0 would make a null handle, which callers read as failure, so it is reported as one.
  if (!id) return Fail(ERROR_NOT_ENOUGH_MEMORY, HGLOBAL{});
  return HGLOBAL(id);
}

void FillTime(LPSYSTEMTIME out) {
  timespec ts;
  // Seconds and milliseconds come from one reading of the clock; two readings could straddle a
  // second and give a time that goes backwards.
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm;
  localtime_r(&ts.tv_sec, &tm);
  // tm counts years from 1900 and months from 0, SYSTEMTIME from year 0 and month 1, so 124 and 0
  // become 2024 and 1. Weekdays need no shift, as both start with 0 for Sunday.
  out->wYear = static_cast<WORD>(tm.tm_year + 1900);
  out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  out->wDay = static_cast<WORD>(tm.tm_mday);
  out->wHour = static_cast<WORD>(tm.tm_hour);
  out->wMinute = static_cast<WORD>(tm.tm_min);
  out->wSecond = static_cast<WORD>(tm.tm_sec);
  // Nanoseconds are cut, not rounded: 999999999 gives 999, so the field can't reach 1000.
  out->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}

struct VersionFacts {
  DWORD major, minor, build, platform;
  const char* csd;
};
// Windows 2000 breaks out of the switch to the return below it, which also serves any value
// without a case. For Windows 98, 0x040A08AE splits into 0x040A, which is version 4.10 again, and
// 0x08AE, which is build 2222.
VersionFacts FactsOf(WindowsVersion version) {
  switch (version) {
    case WindowsVersion::Windows95: return {4, 0, 0x040003B6, VER_PLATFORM_WIN32_WINDOWS, ""};
    // The 9x systems keep their version in the build number's high word.
    case WindowsVersion::Windows98: return {4, 10, 0x040A08AE, VER_PLATFORM_WIN32_WINDOWS, " A "};
    case WindowsVersion::WindowsMe: return {4, 90, 0x045A0BB8, VER_PLATFORM_WIN32_WINDOWS, " "};
    case WindowsVersion::WindowsNT4: return {4, 0, 1381, VER_PLATFORM_WIN32_NT, "Service Pack 6"};
    case WindowsVersion::WindowsXP: return {5, 1, 2600, VER_PLATFORM_WIN32_NT, "Service Pack 1"};
    case WindowsVersion::Windows2000: break;
  }
  return {5, 0, 2195, VER_PLATFORM_WIN32_NT, "Service Pack 4"};
}

template <class Info, class C>
BOOL FillVersion(Info* info) {
  // The caller must fill in the size field first. Only the exact size of this structure is
  // accepted, so a longer variant is refused, and nothing is written to it.
  if (!info || info->dwOSVersionInfoSize != sizeof(Info)) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  const VersionFacts v = FactsOf(CurrentMachine()->settings.version);
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  info->dwBuildNumber = v.build;
  info->dwPlatformId = v.platform;
  std::size_t i = 0;
  // Stops at 127 so that the NUL still fits in the 128 elements of szCSDVersion. Widening
  // character by character works because the texts in FactsOf are plain ASCII.
  for (; v.csd[i] && i < 127; ++i) info->szCSDVersion[i] = static_cast<C>(v.csd[i]);
  info->szCSDVersion[i] = 0;
  return TRUE;
}

// ---- wsprintf ----
// At most 1024 characters are written, with the NUL, as the original.
template <class C>
int PutFormatted(C* out, const std::basic_string<C>& text) {
  constexpr std::size_t kLimit = 1024;
  // One place is kept for the NUL: a text of 2000 characters is cut to 1023 and 1023 is returned.
  // The function isn't told the size of out, so the caller must provide room for the text or for
  // the full limit.
  const std::size_t n = text.size() < kLimit - 1 ? text.size() : kLimit - 1;
  std::memcpy(out, text.data(), n * sizeof(C));
  out[n] = 0;
  return static_cast<int>(n);
}

// Both character types are compared as wide text, so the A and W calls order strings by the same
// rule. The result is reduced to -1, 0 or 1.
template <class C>
int CompareIgnoringCase(const C* a, const C* b) {
  int r = mfp::platform::CompareNoCase(Wide(a), Wide(b));
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

}  // namespace

// A count of 2 lets two allocations through and refuses those after them until it is set again; a
// negative count lifts the limit.
void FailAllocationsAfter(long successes) { g_allocationsLeft = successes; }

bool AllocationAllowed() {
  long left = g_allocationsLeft.load();
  while (left >= 0) {
    if (left == 0) return false;
    // On failure the exchange reloads left, so the loop decides again on the current count. The
    // count stops at 0; a plain decrement would carry it on to -1, which means no limit, and
    // allocations would succeed again.
    if (g_allocationsLeft.compare_exchange_weak(left, left - 1)) return true;
  }
  return true;
}

}  // namespace mfp::platform

using namespace mfp::platform;

extern "C" {

// Returns the length without the NUL when the text fits. A buffer that is too small gets the size
// needed, with the NUL, as the result.
UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size) {
  return PutText(CurrentMachine()->settings.systemDirectory, buffer, size);
}
UINT WINAPI GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  return PutText(CurrentMachine()->settings.systemDirectory, buffer, size);
}
UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  return PutText(CurrentMachine()->settings.windowsDirectory, buffer, size);
}
UINT WINAPI GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  return PutText(CurrentMachine()->settings.windowsDirectory, buffer, size);
}
DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer) {
  // The setting holds the folder without a closing backslash, but callers of this function append
  // a file name directly, so it is added here.
  return PutText(CurrentMachine()->settings.tempDirectory + u"\\", buffer, size);
}
DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer) {
  return PutText(CurrentMachine()->settings.tempDirectory + u"\\", buffer, size);
}
BOOL WINAPI GetPrinterDriverDirectoryA(LPSTR server, LPSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
  return PutDriverFolder(server, level, buffer, size, needed);
}
BOOL WINAPI GetPrinterDriverDirectoryW(LPWSTR server, LPWSTR, DWORD level, LPBYTE buffer, DWORD size,
                                       LPDWORD needed) {
  return PutDriverFolder(server, level, buffer, size, needed);
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) { return FillVersion<OSVERSIONINFOA, char>(info); }
BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info) { return FillVersion<OSVERSIONINFOW, char16_t>(info); }
DWORD WINAPI GetVersion() {
  const VersionFacts v = FactsOf(CurrentMachine()->settings.version);
  // Low byte major, next minor; the high bit is set on the 9x systems.
  if (v.platform == VER_PLATFORM_WIN32_WINDOWS) return 0xC0000000u | (v.minor << 8) | v.major;
  // Windows 2000 gives (2195 << 16) | 5 = 0x08930005, with the major version in the lowest byte.
  // The mask keeps the top bit clear, since that bit marks the 9x systems.
  return ((v.build & 0x7FFF) << 16) | (v.minor << 8) | v.major;
}

LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
  int prot = Protection(protect);
  if (size == 0 || prot < 0 || !(type & (MEM_COMMIT | MEM_RESERVE))) return Fail(ERROR_INVALID_PARAMETER, nullptr);
  auto& regions = VirtualRegions();
  std::lock_guard lock(regions.lock);
  std::size_t page = PageSize();
  // A null address takes this path even for MEM_COMMIT alone, which then reserves and commits in
  // one call. With MEM_RESERVE the address passed in is not handed to mmap, so the caller has to
  // work with the pointer returned.
  if (address == nullptr || (type & MEM_RESERVE)) {
    if (!AllocationAllowed()) return Fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    std::size_t bytes = RoundUp(size, page);
    // A reservation is an inaccessible mapping; committing opens pages.
    void* p = ::mmap(nullptr, bytes, (type & MEM_COMMIT) ? prot : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
    if (p == MAP_FAILED) return Fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    regions.map[reinterpret_cast<std::uintptr_t>(p)] = VirtualRegion{bytes};
    return p;
  }
  // Commit pages of a reserved region.
  auto start = reinterpret_cast<std::uintptr_t>(address) / page * page;
  // Widens the range to whole pages. With 4096-byte pages, an address 5000 bytes into a region and
  // a size of 4000, start is at 4096 and bytes is RoundUp(904 + 4000) = 8192, so both pages
  // touched are opened.
  std::size_t bytes = RoundUp(reinterpret_cast<std::uintptr_t>(address) + size - start, page);
  // Checked before mprotect, so that a commit can't change the protection of memory outside the
  // reserved regions.
  if (SystemFindRegion(regions, start, bytes) == regions.map.end()) return Fail(ERROR_INVALID_ADDRESS, nullptr);
  if (!AllocationAllowed()) return Fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  if (::mprotect(reinterpret_cast<void*>(start), bytes, prot) != 0) return Fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  return reinterpret_cast<void*>(start);
}

BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
  auto& regions = VirtualRegions();
  std::lock_guard lock(regions.lock);
  auto p = reinterpret_cast<std::uintptr_t>(address);
  if (type == MEM_RELEASE) {
    auto it = regions.map.find(p);
    // A release takes back a whole region: p must be the exact start that VirtualAlloc returned
    // for it, and size must be 0.
    if (size != 0 || it == regions.map.end()) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    ::munmap(address, it->second.size);
    regions.map.erase(it);
    return TRUE;
  }
  if (type == MEM_DECOMMIT) {
    std::size_t page = PageSize();
    auto start = p / page * page;
    auto it = regions.map.find(p);
    // Size 0 at the start of a region means all of it. Otherwise the range grows to whole pages as
    // in a commit. The region stays in the map, so its pages can be committed again later; new
    // mappings replace the old ones because mprotect alone would keep their contents.
    std::size_t bytes = size == 0 && it != regions.map.end() ? it->second.size : RoundUp(p + size - start, page);
    if (SystemFindRegion(regions, start, bytes) == regions.map.end()) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    // Decommitted pages read as zero when committed again, as on the original.
    ::mmap(reinterpret_cast<void*>(start), bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1,
           0);
    return TRUE;
  }
  return Fail(ERROR_INVALID_PARAMETER, FALSE);
}

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) { return GlobalAllocImpl(flags, bytes); }
LPVOID WINAPI GlobalLock(HGLOBAL memory) {
  auto block = Resolve<GlobalBlock>(memory, ObjectKind::Global);
  if (!block) return nullptr;
  ++block->locks;
  return block->data;
}
BOOL WINAPI GlobalUnlock(HGLOBAL memory) {
  auto block = Resolve<GlobalBlock>(memory, ObjectKind::Global);
  if (!block) return FALSE;
  if (block->locks > 0) --block->locks;
  // FALSE means both failure and that the last lock is gone, so the error is cleared to tell them
  // apart. After two locks, the first unlock returns TRUE with one left and the second FALSE with
  // ERROR_SUCCESS.
  SetError(ERROR_SUCCESS);
  return block->locks > 0;
}
SIZE_T WINAPI GlobalSize(HGLOBAL memory) {
  auto block = Resolve<GlobalBlock>(memory, ObjectKind::Global);
  return block ? block->size : 0;
}
// The result is reversed from most calls: null for success and the handle itself for failure.
// Freeing a null handle succeeds. The memory goes with the block's destructor, so pointers from
// GlobalLock must not be used afterwards.
HGLOBAL WINAPI GlobalFree(HGLOBAL memory) {
  if (!memory) return HGLOBAL{};
  auto block = HandleTable::Get().FindAs<GlobalBlock>(memory.value, ObjectKind::Global);
  if (!block) return Fail(ERROR_INVALID_HANDLE, memory);
  HandleTable::Get().Remove(memory.value);
  return HGLOBAL{};
}
HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) { return GlobalAllocImpl(flags, bytes); }
LPVOID WINAPI LocalLock(HLOCAL memory) { return GlobalLock(memory); }
BOOL WINAPI LocalUnlock(HLOCAL memory) { return GlobalUnlock(memory); }
HLOCAL WINAPI LocalFree(HLOCAL memory) { return GlobalFree(memory); }

DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  // The host's environment is read as UTF-8. A variable that is set but empty is found, since
  // getenv returns null just for a missing one.
  const char* value = name ? std::getenv(Utf16ToUtf8(Wide(name)).c_str()) : nullptr;
  if (!value) return Fail(ERROR_ENVVAR_NOT_FOUND, DWORD{0});
  return PutText(Utf8ToUtf16(value), buffer, size);
}
DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  const char* value = name ? std::getenv(Utf16ToUtf8(Wide(name)).c_str()) : nullptr;
  if (!value) return Fail(ERROR_ENVVAR_NOT_FOUND, DWORD{0});
  return PutText(Utf8ToUtf16(value), buffer, size);
}

void WINAPI GetLocalTime(LPSYSTEMTIME time) { FillTime(time); }

UINT WINAPI GetACP() { return CurrentAnsiCodePage(); }

BOOL WINAPI IsDBCSLeadByteEx(UINT codePage, BYTE c) {
  if (codePage == CP_ACP || codePage == CP_OEMCP) codePage = CurrentAnsiCodePage();
  switch (codePage) {
    case 932:
      // The gap from 0xA0 to 0xDF holds the single-byte katakana of code page 932, which must not
      // swallow the byte after them.
      return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case 936:
    case 949:
    case 950:
      return c >= 0x81 && c <= 0xFE;
    default:
      return FALSE;
  }
}

BOOL WINAPI IsDBCSLeadByte(BYTE c) { return IsDBCSLeadByteEx(CP_ACP, c); }

LPSTR WINAPI CharNextExA(WORD codePage, LPCSTR text, DWORD) {
  if (!text) return nullptr;
  char* p = const_cast<char*>(text);
  if (*p == 0) return p;
  // A lead byte right before the NUL counts as one byte, otherwise the step would jump over the
  // end of the string. In code page 932, 82 A0 41 moves by two to 41, while 82 00 moves by one to
  // the NUL, where further calls stay.
  if (IsDBCSLeadByteEx(codePage, static_cast<BYTE>(*p)) && p[1] != 0) return p + 2;
  return p + 1;
}

LPSTR WINAPI CharNextA(LPCSTR text) { return CharNextExA(CP_ACP, text, 0); }

int WINAPI MultiByteToWideChar(UINT codePage, DWORD, LPCSTR text, int length, LPWSTR buffer, int size) {
  if (!text || length == 0 || size < 0 || (size > 0 && !buffer)) return Fail(ERROR_INVALID_PARAMETER, 0);
  if (!IsKnownCodePage(codePage)) return Fail(ERROR_INVALID_PARAMETER, 0);
  // A negative length takes the text up to and including its NUL, so "ab" gives 3 and a terminated
  // result. With an explicit length of 2 the result is 2 and no NUL is added.
  std::size_t n = length < 0 ? std::strlen(text) + 1 : static_cast<std::size_t>(length);
  std::u16string wide = AnsiToUtf16(std::string_view(text, n), codePage);
  if (size == 0) return static_cast<int>(wide.size());
  if (wide.size() > static_cast<std::size_t>(size)) return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
  std::memcpy(buffer, wide.data(), wide.size() * sizeof(char16_t));
  return static_cast<int>(wide.size());
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR text, int length, LPSTR buffer, int size,
                               LPCSTR, LPBOOL usedDefault) {
  if (!text || length == 0 || size < 0 || (size > 0 && !buffer)) return Fail(ERROR_INVALID_PARAMETER, 0);
  if (!IsKnownCodePage(codePage)) return Fail(ERROR_INVALID_PARAMETER, 0);
  std::size_t n = length < 0 ? CStrLen(text) + 1 : static_cast<std::size_t>(length);
  bool defaulted = false;
  std::string narrow = Utf16ToAnsi(std::u16string_view(text, n), codePage, &defaulted);
  // Set before the size checks, so a caller that only asks for the length with size 0 also learns
  // whether a character had to be replaced.
  if (usedDefault) *usedDefault = defaulted;
  if (size == 0) return static_cast<int>(narrow.size());
  if (narrow.size() > static_cast<std::size_t>(size)) return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
  std::memcpy(buffer, narrow.data(), narrow.size());
  return static_cast<int>(narrow.size());
}

int WINAPI MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  long long p = static_cast<long long>(a) * b;
  long long q = c < 0 ? -c : c;
  // The sign of the divisor is moved to the product, so that the rounding below has to look at the
  // sign of p alone.
  if (c < 0) p = -p;
  // Rounds halves away from zero: 7 * 1 / 2 is (7 + 1) / 2 = 4 and -7 * 1 / 2 is (-7 - 1) / 2 =
  // -4. The product is held in 64 bits, so only the quotient has to be tested for the int range.
  long long r = (p >= 0 ? p + q / 2 : p - q / 2) / q;
  if (r > 0x7FFFFFFFll || r < -0x7FFFFFFFll - 1) return -1;
  return static_cast<int>(r);
}

int WINAPI lstrlenA(LPCSTR text) { return text ? static_cast<int>(std::strlen(text)) : 0; }
int WINAPI lstrlenW(LPCWSTR text) { return text ? static_cast<int>(CStrLen(text)) : 0; }
LPSTR WINAPI lstrcpyA(LPSTR to, LPCSTR from) { return std::strcpy(to, from); }
LPWSTR WINAPI lstrcpyW(LPWSTR to, LPCWSTR from) {
  std::size_t n = CStrLen(from);
  std::memmove(to, from, (n + 1) * sizeof(WCHAR));
  return to;
}
LPSTR WINAPI lstrcpynA(LPSTR to, LPCSTR from, int size) {
  // A size of 0 or less leaves the target untouched; cast to size_t, a negative one would turn
  // into a huge limit.
  if (size <= 0) return to;
  CopyTruncated<char>(std::string_view(from, std::strlen(from)), to, static_cast<std::size_t>(size));
  return to;
}
LPWSTR WINAPI lstrcpynW(LPWSTR to, LPCWSTR from, int size) {
  if (size <= 0) return to;
  CopyTruncated<char16_t>(std::u16string_view(from, CStrLen(from)), to, static_cast<std::size_t>(size));
  return to;
}
int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) { return CompareIgnoringCase(a, b); }
int WINAPI lstrcmpiW(LPCWSTR a, LPCWSTR b) { return CompareIgnoringCase(a, b); }

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  // The whole text is built first and cut to the limit when it is copied, so the limit applies to
  // the result and not to single fields.
  std::string text = FormatText(FormatDialect::kWsprintf, format, args);
  va_end(args);
  return PutFormatted(buffer, text);
}

int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = FormatText(FormatDialect::kWsprintf, format, args);
  va_end(args);
  return PutFormatted(buffer, text);
}

}  // extern "C"
