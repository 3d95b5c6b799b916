/*
 * Finds the device through the registry, opens its link and bounds the time of direct transfers on
 * it. OpenDevicePipe sets the route and the model in Link(), and DevRead and DevWrite choose by
 * that route between the overlapped calls here and the port monitor's functions. The device lock
 * is a separate layer: until LoadDeviceLock has bound the library, AcquireDevice fails and
 * ReleaseDevice does nothing. The marker file and the job enumeration depend on neither; they
 * serve to tell whether other work is going on.
 */
#include "monitor/device_link.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "device/usb_ids.h"
#include "devlock/vantil.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/registry.h"
#include "platform/user/user.h"

namespace mfp::monitor {
namespace {

constexpr const char16_t* kPrintClassKey =
    u"System\\CurrentControlSet\\Control\\DeviceClasses\\{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
constexpr const char16_t* kMarkerName = u"~AAK770~.tmp";
constexpr std::size_t kHardwareIdLength = 25;
// In bytes, so 130 UTF-16 units; a longer link makes the registry query fail and its interface is
// passed over.
constexpr DWORD kLinkBytes = 260;
constexpr WORD kLockSeconds = 30;

// The module and both functions are set and cleared together under the lock; references counts the
// loads not yet freed.
struct LockBinding {
  std::mutex lock;
  HMODULE module{};
  int references = 0;
  RqstResFn request = nullptr;
  RlsResFn release = nullptr;
};

LockBinding& Lock() {
  static LockBinding b;
  return b;
}

// The handle is valid only while this process holds the marker; the path is kept so that the file
// deleted is the one created.
struct Marker {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::u16string path;
};

Marker& TheMarker() {
  static Marker m;
  return m;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// The length test comes first, so the loop never reads past the link. Letter case is ignored for A
// to Z only, which covers the hex digits and fixed text of the id.
bool SamePrefix(std::u16string_view link, std::u16string_view id) {
  if (link.size() < id.size()) return false;
  for (std::size_t i = 0; i < id.size(); ++i)
    if (Lower(link[i]) != Lower(id[i])) return false;
  return true;
}

std::u16string Widen(const char* text) { return std::u16string(text, text + std::strlen(text)); }

using platform::RegistryKey;

// Waits for an overlapped transfer started on `handle`.
BOOL Complete(BOOL started, HANDLE handle, DWORD* count, OVERLAPPED* overlapped, DWORD ms) {
  if (started) return TRUE;  // done at once: *count holds the bytes moved
  // Any other error means that no request was queued, so there is nothing to wait for or cancel.
  if (GetLastError() != ERROR_IO_PENDING) return FALSE;
  // The wait's own result is not needed: the query below, which does not block, tells a finished
  // request from one still pending.
  WaitForSingleObject(overlapped->hEvent, ms);
  if (GetOverlappedResult(handle, overlapped, count, FALSE)) return TRUE;
  if (GetLastError() == ERROR_IO_INCOMPLETE) {
    CancelIo(handle);
    // The cancelled request ends; its OVERLAPPED is not used after this.
    DWORD ignored = 0;
    // Waits without a limit for the cancelled request to end, because until then the system may
    // still write to the OVERLAPPED and the buffer, which can be on a caller's stack.
    GetOverlappedResult(handle, overlapped, &ignored, TRUE);
  }
  *count = 0;
  return FALSE;
}

}  // namespace

// Manual reset keeps the event signalled after the wait in Complete. If creation fails the event
// stays null, and the transfer functions refuse it.
Overlapped::Overlapped() { o_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }

Overlapped::~Overlapped() {
  if (o_.hEvent) CloseHandle(o_.hEvent);
}

LinkState& Link() {
  static LinkState state;
  return state;
}

// Windows 4.0, 4.10 and 4.90 of the 9x line give 1, 3 and 4; NT 5.1 gives 5. A failed query or an
// NT version other than 4 and 5 gives 0.
int GetOsClass() {
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExW(&v)) return 0;
  if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    if (v.dwMinorVersion < 10) return 1;
    return v.dwMinorVersion == 90 ? 4 : 3;
  }
  if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    if (v.dwMajorVersion == 4) return 2;
    if (v.dwMajorVersion == 5) return 5;
  }
  return 0;
}

// The first table row of the model is used. %04x pads each number, so 0x12A becomes "012a" and the
// length stays 25; a model without a row gives an empty string.
std::u16string HardwareIdOf(int model) {
  for (const device::UsbModel& m : device::kUsbModels) {
    if (m.deviceModel != model) continue;
    char id[32];
    std::snprintf(id, sizeof id, "\\\\?\\usb#vid_%04x&pid_%04x", unsigned{m.vendorId}, unsigned{m.productId});
    return Widen(id);
  }
  return {};
}

// When nothing matches, both *link and the stored model keep their old values.
bool FindPrinterDevice(std::u16string* link) {
  RegistryKey root(HKEY_LOCAL_MACHINE, kPrintClassKey);
  if (!root) return false;
  // Compared in this order; the last linked interface that matches wins.
  static const int kOrder[] = {kModelEngine, kModelK770, kModelK880};
  bool found = false;
  for (DWORD i = 0;; ++i) {
    char16_t name[300];
    // Counted in characters and overwritten by the call with the name's length, so it is set anew
    // for each key.
    DWORD size = 300;
    if (RegEnumKeyExW(root.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::u16string sub = std::u16string(kPrintClassKey) + u"\\" + std::u16string(name, size);
    RegistryKey control(HKEY_LOCAL_MACHINE, (sub + u"\\#\\Control").c_str());
    DWORD type = 0, linked = 0, bytes = sizeof linked;
    if (!control || RegQueryValueExW(control.get(), u"Linked", nullptr, &type, reinterpret_cast<LPBYTE>(&linked),
                                     &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD || linked != 1)
      continue;
    RegistryKey hash(HKEY_LOCAL_MACHINE, (sub + u"\\#").c_str());
    char16_t value[kLinkBytes / 2 + 1] = {};
    // The query for Linked left its own size here, so the capacity is restored. The array has one
    // more zeroed unit than this, which ends the text even if the stored value has no terminator.
    bytes = kLinkBytes;
    if (!hash || RegQueryValueExW(hash.get(), u"SymbolicLink", nullptr, &type, reinterpret_cast<LPBYTE>(value),
                                  &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
      continue;
    std::u16string text(value, std::char_traits<char16_t>::length(value));
    for (int model : kOrder) {
      std::u16string id = HardwareIdOf(model);
      // The length test also rejects the empty id of a model without a table row, which as a
      // prefix would match every link.
      if (id.size() != kHardwareIdLength || !SamePrefix(text, id)) continue;
      Link().deviceModel = model;
      if (link) *link = text;
      found = true;
    }
  }
  return found;
}

HANDLE OpenDevicePipe(const char16_t* pipeName) {
  (void)pipeName;  // the link itself is opened, for writing and reading alike
  // Both fields change before the search, so a failed open also leaves the direct route and no
  // model behind; a caller that needs the old values must save them first.
  Link().directIo = kRouteDirect;
  Link().deviceModel = kModelNone;
  std::u16string link;
  if (!FindPrinterDevice(&link)) return INVALID_HANDLE_VALUE;
  // Sharing both ways lets a second handle be opened on the same link, and the overlapped flag is
  // what makes a bounded wait possible.
  return CreateFileW(link.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, HANDLE{});
}

BOOL ReadWithTimeout(HANDLE handle, void* buffer, DWORD size, DWORD* count, OVERLAPPED* overlapped, DWORD ms) {
  DWORD ignored = 0;
  if (!count) count = &ignored;
  *count = 0;
  if (!overlapped || !overlapped->hEvent) return FALSE;
  ResetEvent(overlapped->hEvent);
  // After a short read the rest of the buffer is zero, so callers can look at fixed positions
  // without seeing old bytes.
  if (buffer && size) std::memset(buffer, 0, size);
  BOOL started = ReadFile(handle, buffer, size, count, overlapped);
  return Complete(started, handle, count, overlapped, ms);
}

// TRUE can come with fewer bytes than asked for, so the caller has to compare *count with size.
BOOL WriteWithTimeout(HANDLE handle, const void* buffer, DWORD size, DWORD* count, OVERLAPPED* overlapped,
                      DWORD ms) {
  DWORD ignored = 0;
  if (!count) count = &ignored;
  *count = 0;
  if (!overlapped || !overlapped->hEvent) return FALSE;
  ResetEvent(overlapped->hEvent);
  BOOL started = WriteFile(handle, buffer, size, count, overlapped);
  return Complete(started, handle, count, overlapped, ms);
}

BOOL DevRead(HANDLE handle, void* buffer, DWORD size, DWORD* count, OVERLAPPED* overlapped, DWORD ms) {
  LinkState& l = Link();
  if (l.directIo == kRouteDirect) return ReadWithTimeout(handle, buffer, size, count, overlapped, ms);
  if (l.directIo == kRoutePortMonitor && l.havePortMonitor && l.portMonitorTable.pfnReadPort) {
    if (buffer && size) std::memset(buffer, 0, size);
    DWORD ignored = 0;
    // The port's read time-out is the job's 5 seconds; a shorter wait (the
    // drain before a handshake) sets it for this one read.
    const bool shorter = ms < kPortReadTimeout && l.portMonitorTable.pfnSetPortTimeOuts;
    if (shorter) {
      // The fields are the read interval, the read multiplier and constant, then the write
      // multiplier and constant. With ms = 100 a read ends after 100 ms in total, while the write
      // limit stays as it was.
      COMMTIMEOUTS t{0, 0, ms, 0, kPortWriteTimeout};
      l.portMonitorTable.pfnSetPortTimeOuts(handle, &t, 0);
    }
    BOOL ok = l.portMonitorTable.pfnReadPort(handle, static_cast<LPBYTE>(buffer), size, count ? count : &ignored);
    // Runs after a failed read too, so the short limit never outlasts this call.
    if (shorter) {
      COMMTIMEOUTS t{0, 0, kPortReadTimeout, 0, kPortWriteTimeout};
      l.portMonitorTable.pfnSetPortTimeOuts(handle, &t, 0);
    }
    return ok;
  }
  if (count) *count = 0;
  return FALSE;
}

// On the port monitor's route the overlapped and ms are not used. With neither route usable the
// count is 0 and the result FALSE.
BOOL DevWrite(HANDLE handle, const void* buffer, DWORD size, DWORD* count, OVERLAPPED* overlapped, DWORD ms) {
  LinkState& l = Link();
  if (l.directIo == kRouteDirect) return WriteWithTimeout(handle, buffer, size, count, overlapped, ms);
  if (l.directIo == kRoutePortMonitor && l.havePortMonitor && l.portMonitorTable.pfnWritePort) {
    DWORD ignored = 0;
    return l.portMonitorTable.pfnWritePort(handle, static_cast<LPBYTE>(const_cast<void*>(buffer)), size,
                                           count ? count : &ignored);
  }
  if (count) *count = 0;
  return FALSE;
}

// A failed load leaves the binding unchanged and must not be matched by a FreeDeviceLock. A
// library lacking either function is treated like a missing one.
bool LoadDeviceLock() {
  LockBinding& b = Lock();
  std::lock_guard guard(b.lock);
  if (b.module) {
    ++b.references;
    return true;
  }
  char16_t folder[MAX_PATH] = {};
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  std::u16string path = std::u16string(folder, n) + u"\\vantil.dll";
  HMODULE module = LoadLibraryW(path.c_str());
  auto request = module ? reinterpret_cast<RqstResFn>(GetProcAddress(module, "RqstRes")) : nullptr;
  auto release = module ? reinterpret_cast<RlsResFn>(GetProcAddress(module, "RlsRes")) : nullptr;
  if (!request || !release) {
    if (module) FreeLibrary(module);
    std::u16string text = path + u" isn't exist!";
    MessageBoxW(HWND{}, text.c_str(), u"Warning", MB_OK);
    return false;
  }
  b.module = module;
  b.request = request;
  b.release = release;
  b.references = 1;
  return true;
}

void FreeDeviceLock() {
  LockBinding& b = Lock();
  std::lock_guard guard(b.lock);
  // The count drops only while a module is bound, so a surplus call does nothing. After two loads
  // the first call leaves 1 and returns; the second reaches 0 and unloads.
  if (!b.module || --b.references > 0) return;
  FreeLibrary(b.module);
  b.module = HMODULE{};
  b.request = nullptr;
  b.release = nullptr;
  b.references = 0;
}

// The pointer is copied under the mutex but called outside it, so a long request does not block
// loading and freeing. The caller must keep its own load until the call returns.
bool AcquireDevice() {
  RqstResFn request;
  {
    std::lock_guard guard(Lock().lock);
    request = Lock().request;
  }
  return request && request(kLockSeconds) == 1;
}

bool ReleaseDevice() {
  RlsResFn release;
  {
    std::lock_guard guard(Lock().lock);
    release = Lock().release;
  }
  if (release) release();
  return true;
}

bool CreateLockFile() {
  Marker& m = TheMarker();
  if (m.handle != INVALID_HANDLE_VALUE) return false;  // held already: an exclusive open of it fails too
  char16_t folder[MAX_PATH] = {};
  DWORD n = GetTempPathW(MAX_PATH, folder);
  m.path = std::u16string(folder, n) + kMarkerName;
  // Opening without sharing tests and takes the marker in one step. CREATE_ALWAYS lets a file left
  // by an ended process be taken over, since only an open handle counts as holding it.
  m.handle = CreateFileW(m.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, HANDLE{});
  return m.handle != INVALID_HANDLE_VALUE;
}

void DeleteLockFile() {
  Marker& m = TheMarker();
  if (m.handle == INVALID_HANDLE_VALUE) return;
  // The handle is closed first, because a file opened without sharing cannot be deleted while it
  // is open.
  CloseHandle(m.handle);
  m.handle = INVALID_HANDLE_VALUE;
  DeleteFileW(m.path.c_str());
}

bool MarkerHeld() { return TheMarker().handle != INVALID_HANDLE_VALUE; }

bool IsPrinterBusy(HANDLE printer, DWORD ownJobId) {
  if (printer == INVALID_HANDLE_VALUE || !printer) return true;
  DWORD needed = 0, returned = 0;
  // Asks only for the buffer size; 0 bytes needed means there are no jobs to look at. At most the
  // first 100 jobs are considered.
  EnumJobsW(printer, 0, 100, 1, nullptr, 0, &needed, &returned);
  if (needed == 0) return false;
  // Eight-byte elements align the job records, which contain pointers; the size is rounded up, so
  // 100 bytes take 13 elements.
  std::vector<std::uint64_t> buffer((needed + 7) / 8);
  if (!EnumJobsW(printer, 0, 100, 1, reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed, &returned))
    return false;
  const auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i)
    if (jobs[i].JobId != ownJobId && (jobs[i].Status & JOB_STATUS_PRINTING)) return true;
  return false;
}

}  // namespace mfp::monitor
