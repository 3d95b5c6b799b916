// A machine set up by `mfp setup` in a temporary folder, for tests that run
// the installed system, and the registry strings such tests write.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/machine/control.h"
#include "platform/machine/registry.h"
#include "platform/testing/machine_fixture.h"

namespace mfp::testing {

// Makes `root` (removed first) what `mfp setup --flavour <flavour>` makes,
// for flavour "2000" or "98", by copying the machine that the test run set
// up once: ctest's fixture mfp_installed_machines sets them up in the folder
// MFP_INSTALLED_MACHINES names (tools/tests/make_installed_machines). False
// when there is none (the program runs outside ctest): the caller runs mfp
// setup itself.
inline bool CopyInstalledMachine(const std::string& flavour, const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const char* machines = std::getenv("MFP_INSTALLED_MACHINES");
  if (!machines || !*machines) return false;
  const fs::path made = fs::path(machines) / flavour;
  std::error_code ec;
  if (!fs::exists(made / "ready", ec)) return false;
  fs::remove_all(root, ec);
  fs::copy(made / "root", root, fs::copy_options::recursive, ec);
  if (ec) {
    ADD_FAILURE() << "cannot copy the installed machine " << made << ": " << ec.message();
    return false;
  }
  return true;
}

// Makes `root` what `mfp setup --flavour <flavour>` makes, for a test that
// runs mfp through `run` (given the arguments after "mfp", giving the exit
// status): the copy of the machine set up for the test run when there is
// one, else by running mfp setup. The exit status (0 for a copy).
template <class Run>
int InstallMachine(const std::filesystem::path& root, const std::string& flavour, Run&& run) {
  if (CopyInstalledMachine(flavour, root)) return 0;
  return run("setup --force --flavour " + flavour);
}

// Sets a machine up under a new folder named after `stem` and makes its root
// this process's; the folder (the root is its "root"), or empty on failure.
inline std::filesystem::path SetUpInstalledMachine(const std::string& stem) {
  std::string pattern = "/tmp/" + stem + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) return {};
  const std::filesystem::path dir = pattern;
  if (!CopyInstalledMachine("2000", dir / "root")) {
    const std::string command = "MFP_ROOT='" + (dir / "root").string() + "' '" + (BinDir() / "mfp").string() +
                                "' setup > '" + (dir / "setup.txt").string() + "' 2>&1";
    if (WEXITSTATUS(std::system(command.c_str())) != 0) return {};
  }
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
