// C_Lavet\setup.exe: the scan-button utility's setup, outside the system.
// All the system relies on is the uninstall entry it leaves, whose
// DisplayName begins with the utility's name.
#include <string>

#include "platform/machine/registry.h"

int main() {
  HKEY key{};
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Clavetonix", 0,
                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return 1;
  }
  const std::string name = "Clavetonix Scan Button Utility";
  RegSetValueExA(key, "DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                 static_cast<DWORD>(name.size() + 1));
  RegCloseKey(key);
  return 0;
}
