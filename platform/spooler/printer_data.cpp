// Printer data: named values of a printer queue, kept in the registry under
// the queue's key (Printers\<name>\PrinterDriverData) as the platform keeps
// them, so every process of the machine sees the same values at once.
#include <string>

#include "platform/registry.h"
#include "platform/spooler/spooler_internal.h"
#include "platform/winspool.h"

namespace {

constexpr std::u16string_view kPrinters = u"System\\CurrentControlSet\\Control\\Print\\Printers\\";

// The queue's data key, opened (and made, for writing) with `access`.
LONG OpenDataKey(HANDLE printer, REGSAM access, bool create, HKEY* key) {
  auto name = mfp::platform::spooler::PrinterNameOf(printer);
  if (!name) return ERROR_INVALID_HANDLE;
  std::u16string path = std::u16string(kPrinters) + *name + u"\\PrinterDriverData";
  if (!create) return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, key);
  return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, access, nullptr, key, nullptr);
}

}  // namespace

extern "C" {

DWORD WINAPI GetPrinterDataW(HANDLE printer, LPCWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                             LPDWORD needed) {
  if (needed) *needed = 0;
  if (!valueName || !needed) return ERROR_INVALID_PARAMETER;
  HKEY key;
  LONG e = OpenDataKey(printer, KEY_READ, false, &key);
  if (e == ERROR_INVALID_HANDLE) return static_cast<DWORD>(e);
  if (e != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;  // no value was ever set
  DWORD n = size;
  e = RegQueryValueExW(key, valueName, nullptr, type, data, &n);
  RegCloseKey(key);
  *needed = n;
  return static_cast<DWORD>(e);
}

DWORD WINAPI SetPrinterDataW(HANDLE printer, LPCWSTR valueName, DWORD type, LPBYTE data, DWORD size) {
  if (!valueName || (!data && size)) return ERROR_INVALID_PARAMETER;
  HKEY key;
  LONG e = OpenDataKey(printer, KEY_ALL_ACCESS, true, &key);
  if (e != ERROR_SUCCESS) return static_cast<DWORD>(e);
  e = RegSetValueExW(key, valueName, 0, type, data, size);
  RegCloseKey(key);
  return static_cast<DWORD>(e);
}

}  // extern "C"
