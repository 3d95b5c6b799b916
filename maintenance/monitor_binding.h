// The print monitor's maintenance functions, loaded from the system folder
// for one export call and freed when the binding goes.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/kernel/kernel.h"
#include "platform/kernel/wintypes.h"

namespace mfp::maintenance {

using MonQueryAlignmentFn = DWORD WINAPI(LPCWSTR, LPCWSTR, BYTE*);
using MonSetAlignmentFn = DWORD WINAPI(LPCWSTR, LPCWSTR, const BYTE*);
using MonDoAlignmentFn = DWORD WINAPI(LPCWSTR, LPCWSTR);
using MonQueryCartridgeIdFn = DWORD WINAPI(LPCWSTR, LPCWSTR, BYTE*, BYTE*);
using MonInstallCartFn = DWORD WINAPI(LPCWSTR, LPCWSTR);
using MonCheckCartChangeFn = DWORD WINAPI(LPCWSTR, LPCWSTR, BYTE*, BYTE*);
using MonSetDotCountClearFn = DWORD WINAPI(LPCWSTR, LPCWSTR, const BYTE*, const BYTE*);
using MonCheckUsbConnectFn = BOOL WINAPI(LPCWSTR, LPCWSTR);

class MonitorBinding {
 public:
  // The system folder's "Vemomona.dll"; when it cannot be loaded the user
  // is told and there is no binding.
  static std::optional<MonitorBinding> Load();
  ~MonitorBinding();
  MonitorBinding(MonitorBinding&& other) noexcept : module_(other.module_) { other.module_ = HMODULE{}; }
  MonitorBinding& operator=(MonitorBinding&&) = delete;
  MonitorBinding(const MonitorBinding&) = delete;
  MonitorBinding& operator=(const MonitorBinding&) = delete;

  HMODULE module() const { return module_; }

  // Looks up every named function into its pointer; false (nothing
  // changed) when one is missing.
  template <class... F>
  bool Find(std::pair<const char*, F**>... wanted) const {
    return FindIn(module_, wanted...);
  }
  template <class... F>
  static bool FindIn(HMODULE module, std::pair<const char*, F**>... wanted) {
    const bool all = ((GetProcAddress(module, wanted.first) != nullptr) && ...);
    if (!all) return false;
    ((*wanted.second = reinterpret_cast<F*>(GetProcAddress(module, wanted.first))), ...);
    return true;
  }

 private:
  explicit MonitorBinding(HMODULE module) : module_(module) {}
  HMODULE module_;
};

// The system folder followed by a name ("\Ridur.ini", ...).
std::string SystemPath(const char* name);

// The library's boxes: the translated text, captioned with the module's
// title.
void ShowBox(const char* text);
inline constexpr char kGetFunctionFailed[] = "get function failed";

}  // namespace mfp::maintenance
