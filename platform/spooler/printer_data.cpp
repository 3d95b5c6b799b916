// Printer data: named values of a printer queue, kept in the registry under
// the queue's key (Printers\<name>\PrinterDriverData) as the platform keeps
// them, so every process of the machine sees the same values at once.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/registry.h"
#include "platform/spooler/spooler_internal.h"
#include "platform/spooler/winspool.h"

namespace {

constexpr std::u16string_view kPrinters = u"System\\CurrentControlSet\\Control\\Print\\Printers\\";

// The data keys of the queues this process has used on the current machine,
// kept open by queue name: a call is then one registry call on the key
// instead of a walk down its path and back. A key keeps its place for as
// long as it exists, so an open one is always the queue's; one deleted since
// (the queue removed) is looked up again.
struct OpenDataKeys {
  std::mutex lock;
  std::shared_ptr<const mfp::platform::Machine> machine;  // whose keys they are
  std::map<std::u16string, HKEY> keys;
};

OpenDataKeys& DataKeys() {
  static auto* keys = new OpenDataKeys;  // never destroyed: printer data may be written at exit
  return *keys;
}

// Runs `use` on the queue's data key (made first, with `create`, when
// missing). When the key cannot be had, `use` is not run and *found is false.
template <class Use>
LONG WithDataKey(HANDLE printer, bool create, bool* found, Use use) {
  *found = false;
  auto name = mfp::platform::spooler::PrinterNameOf(printer);
  if (!name) return ERROR_INVALID_HANDLE;
  OpenDataKeys& open = DataKeys();
  std::lock_guard hold(open.lock);
  if (auto machine = mfp::platform::CurrentMachine(); open.machine != machine) {
    for (auto& [queue, key] : open.keys) RegCloseKey(key);
    open.keys.clear();
    open.machine = std::move(machine);
  }
  auto known = open.keys.find(*name);
  for (bool again = false;; again = true) {
    *found = false;
    if (known == open.keys.end()) {
      std::u16string path = std::u16string(kPrinters) + *name + u"\\PrinterDriverData";
      HKEY key{};
      LONG e = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                        nullptr)
                      : RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key);
      if (e != ERROR_SUCCESS) return e;
      known = open.keys.emplace(*name, key).first;
    }
    *found = true;
    LONG e = use(known->second);
    if (e != ERROR_KEY_DELETED || again) return e;
    RegCloseKey(known->second);
    open.keys.erase(known);
    known = open.keys.end();
  }
}

}  // namespace

extern "C" {

DWORD WINAPI GetPrinterDataW(HANDLE printer, LPCWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                             LPDWORD needed) {
  if (needed) *needed = 0;
  if (!valueName || !needed) return ERROR_INVALID_PARAMETER;
  bool found = false;
  DWORD n = size;
  LONG e = WithDataKey(printer, false, &found,
                       [&](HKEY key) { return RegQueryValueExW(key, valueName, nullptr, type, data, &n); });
  if (!found) return e == ERROR_INVALID_HANDLE ? ERROR_INVALID_HANDLE : ERROR_FILE_NOT_FOUND;  // no value was ever set
  *needed = n;
  return static_cast<DWORD>(e);
}

DWORD WINAPI SetPrinterDataW(HANDLE printer, LPCWSTR valueName, DWORD type, LPBYTE data, DWORD size) {
  if (!valueName || (!data && size)) return ERROR_INVALID_PARAMETER;
  bool found = false;
  return static_cast<DWORD>(WithDataKey(printer, true, &found, [&](HKEY key) {
    return RegSetValueExW(key, valueName, 0, type, data, size);
  }));
}

}  // extern "C"
