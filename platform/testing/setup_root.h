// A machine set up by `mfp setup` in a temporary folder, for tests that run
// the installed system, and the registry strings such tests write.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/control.h"
#include "platform/registry.h"
#include "platform/testing/machine_fixture.h"

namespace mfp::testing {

// Sets a machine up under a new folder named after `stem` and makes its root
// this process's; the folder (the root is its "root"), or empty on failure.
inline std::filesystem::path SetUpInstalledMachine(const std::string& stem) {
  std::string pattern = "/tmp/" + stem + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) return {};
  const std::filesystem::path dir = pattern;
  const std::string command = "MFP_ROOT='" + (dir / "root").string() + "' '" + (BinDir() / "mfp").string() +
                              "' setup > '" + (dir / "setup.txt").string() + "' 2>&1";
  if (WEXITSTATUS(std::system(command.c_str())) != 0) return {};
  platform::SetMachineRoot(dir / "root");
  return dir;
}

// A string value of the current user's key (made when missing).
inline void SetUserString(const char* key, const char* name, const std::string& value) {
  HKEY k{};
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
  RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
}

}  // namespace mfp::testing
