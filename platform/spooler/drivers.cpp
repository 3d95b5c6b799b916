// Installing printer drivers, print monitors and printers: the records the
// spooler keeps of them in the registry.
#include <string>
#include <vector>

#include "platform/kernel/errors.h"
#include "platform/machine/control.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"
#include "platform/spooler/winspool.h"

namespace mfp::platform {
namespace {

constexpr char kPrintKey[] = "System\\CurrentControlSet\\Control\\Print";

// A null pointer becomes an empty string, so optional members are stored as empty values.
std::string Text(LPCSTR s) { return s ? std::string(s) : std::string(); }

// The file name of a path, as the spooler keeps a driver's files.
std::string FileName(LPCSTR path) {
  std::string p = Text(path);
  // The colon counts as a separator as well, so "C:drv.dll" gives "drv.dll". A null path gives an
  // empty name.
  auto slash = p.find_last_of("\\/:");
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Null and the empty string both mean this machine; the functions below refuse any other server
// name.
bool LocalServer(LPCSTR server) { return !server || !*server; }

// Owns one registry key for the length of a scope. The constructor creates or opens it and reports
// through `error`; callers check that before they set a value, since a failed key has no handle to
// write to.
class Key {
 public:
  Key(const std::string& path, LONG* error) {
    *error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
  }
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  LONG Set(const char* name, const std::string& text) {
    return RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
  }
  LONG SetMulti(const char* name, const std::string& list) {
    // No byte is added for a terminator, unlike in Set: the list already carries its closing NULs.
    return RegSetValueExA(key_, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                          static_cast<DWORD>(list.size()));
  }
  LONG SetDword(const char* name, DWORD value) {
    return RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }

 private:
  HKEY key_{};
};

// A multi-string as stored: each name with its NUL, then one more NUL. A
// list longer than `limit` characters without its end is refused.
bool MultiString(LPCSTR list, std::string* out) {
  out->clear();
  if (!list) {
    out->push_back('\0');
    return true;
  }
  constexpr std::size_t kLimit = 32768;
  // Stops at a NUL that is first or follows another NUL. For "a\0b\0\0" that is index 4, and five
  // characters are copied.
  std::size_t i = 0;
  while (i < kLimit && !(list[i] == 0 && (i == 0 || list[i - 1] == 0))) ++i;
  if (i >= kLimit) return false;
  out->assign(list, i + 1);
  // An empty list stops at index 0 and yields a single NUL, so the second one is added here.
  if (out->size() == 1) out->push_back('\0');
  return true;
}

}  // namespace
}  // namespace mfp::platform

using namespace mfp::platform;

extern "C" {

// Records a driver under its environment's key; it copies no files. Name, driver, data and
// configuration file are required, while the help file, monitor, data type and dependent files may
// be null.
BOOL WINAPI AddPrinterDriverA(LPSTR server, DWORD level, LPBYTE info) {
  if (!LocalServer(server)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (level != 3) return Fail(ERROR_INVALID_LEVEL, FALSE);
  const auto* d = reinterpret_cast<const DRIVER_INFO_3A*>(info);
  if (!d || !d->pName || !*d->pName || !d->pDriverPath || !d->pDataFile || !d->pConfigFile) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  const bool win9x = CurrentMachine()->settings.flavour == Flavour::Windows98;
  // A caller that names no environment gets the one of the machine's flavour.
  std::string environment = d->pEnvironment && *d->pEnvironment ? d->pEnvironment
                                                                 : (win9x ? "Windows 4.0" : "Windows NT x86");
  std::string path = std::string(kPrintKey) + "\\Environments\\" + environment + "\\Drivers\\";
  // Only the NT environments have a version level: cVersion 3 gives "...\Windows NT
  // x86\Drivers\Version-3\<name>", Windows 4.0 just "...\Windows 4.0\Drivers\<name>".
  if (environment != "Windows 4.0") path += "Version-" + std::to_string(d->cVersion) + "\\";
  path += d->pName;
  std::string dependent;
  // Checked before the key is created, so a refused list leaves nothing in the registry.
  if (!MultiString(d->pDependentFiles, &dependent)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  LONG e = ERROR_SUCCESS;
  Key key(path, &e);
  // The first error skips the remaining writes and becomes the call's error; values already
  // written stay.
  if (e == ERROR_SUCCESS) e = key.SetDword("Version", d->cVersion);
  if (e == ERROR_SUCCESS) e = key.Set("Driver", FileName(d->pDriverPath));
  if (e == ERROR_SUCCESS) e = key.Set("Data File", FileName(d->pDataFile));
  if (e == ERROR_SUCCESS) e = key.Set("Configuration File", FileName(d->pConfigFile));
  if (e == ERROR_SUCCESS) e = key.Set("Help File", FileName(d->pHelpFile));
  if (e == ERROR_SUCCESS) e = key.SetMulti("Dependent Files", dependent);
  if (e == ERROR_SUCCESS) e = key.Set("Monitor", Text(d->pMonitorName));
  if (e == ERROR_SUCCESS) e = key.Set("Datatype", Text(d->pDefaultDataType));
  return e == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(e), FALSE);
}

BOOL WINAPI AddMonitorA(LPSTR server, DWORD level, LPBYTE info) {
  if (!LocalServer(server)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (level != 2) return Fail(ERROR_INVALID_LEVEL, FALSE);
  const auto* m = reinterpret_cast<const MONITOR_INFO_2A*>(info);
  if (!m || !m->pName || !*m->pName || !m->pDLLName || !*m->pDLLName) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::string path = std::string(kPrintKey) + "\\Monitors\\" + m->pName;
  HKEY existing{};
  // Key creation below would also succeed on an existing key and overwrite its driver, so an
  // installed monitor has to be detected first.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &existing) == ERROR_SUCCESS) {
    RegCloseKey(existing);
    return Fail(ERROR_PRINT_MONITOR_ALREADY_INSTALLED, FALSE);
  }
  LONG e = ERROR_SUCCESS;
  Key key(path, &e);
  if (e == ERROR_SUCCESS) e = key.Set("Driver", FileName(m->pDLLName));
  return e == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(e), FALSE);
}

// Creates the queue, links it to the language monitor recorded with its driver, and returns an
// open handle that the caller must close.
HANDLE WINAPI AddPrinterA(LPSTR server, DWORD level, LPBYTE info) {
  if (!LocalServer(server)) return Fail(ERROR_INVALID_PARAMETER, HANDLE{});
  if (level != 2) return Fail(ERROR_INVALID_LEVEL, HANDLE{});
  const auto* p = reinterpret_cast<const PRINTER_INFO_2A*>(info);
  if (!p || !p->pPrinterName || !p->pPortName || !p->pDriverName) return Fail(ERROR_INVALID_PARAMETER, HANDLE{});
  HANDLE printer{};
  // Being able to open the name is the test for an existing printer; that handle is closed again
  // at once.
  if (OpenPrinterA(p->pPrinterName, &printer, nullptr)) {
    ClosePrinter(printer);
    return Fail(ERROR_PRINTER_ALREADY_EXISTS, HANDLE{});
  }
  std::string error;
  if (!AddPrinterQueue(std::string_view(p->pPrinterName), std::string_view(p->pPortName),
                       std::string_view(p->pDriverName), &error)) {
    return Fail(ERROR_INVALID_PRINTER_NAME, HANDLE{});
  }
  // The printer takes its driver's language monitor, as the spooler's
  // printers do.
  const bool win9x = CurrentMachine()->settings.flavour == Flavour::Windows98;
  const std::string environments = std::string(kPrintKey) + "\\Environments\\";
  HKEY driver{};
  bool found = false;
  // Version-3 is preferred to Version-2. On Windows 98 `place` is not used and both rounds try the
  // same key.
  for (const char* place : {"Windows NT x86\\Drivers\\Version-3\\", "Windows NT x86\\Drivers\\Version-2\\"}) {
    const std::string key = environments + (win9x ? "Windows 4.0\\Drivers\\" : place) + p->pDriverName;
    if ((found = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &driver) == ERROR_SUCCESS)) break;
  }
  if (found) {
    char monitor[256] = {};
    // One byte is held back, so the zeroed buffer stays terminated even if the stored text has no
    // NUL.
    DWORD size = sizeof monitor - 1;
    if (RegQueryValueExA(driver, "Monitor", nullptr, nullptr, reinterpret_cast<LPBYTE>(monitor), &size) ==
            ERROR_SUCCESS &&
        monitor[0]) {
      LONG e = ERROR_SUCCESS;
      Key queue(std::string(kPrintKey) + "\\Printers\\" + p->pPrinterName, &e);
      // The result is not checked: the queue already exists, and the call still returns its handle
      // if this value cannot be written.
      if (e == ERROR_SUCCESS) queue.Set("Language Monitor", monitor);
    }
    RegCloseKey(driver);
  }
  if (!OpenPrinterA(p->pPrinterName, &printer, nullptr)) return HANDLE{};
  return printer;
}

}  // extern "C"
