// The data source module on a fresh machine: loaded by path as the source
// manager loads it, it fills its settings on first run and keeps settings
// that exist.
#include <gtest/gtest.h>

#include <string>

#include "platform/testing/machine_fixture.h"
#include "platform/twain.h"
#include "platform/win32.h"

namespace {

constexpr const char* kSource = "C:\\WINNT\\Twain_32\\Tam77_00\\TamraScan.ds";
constexpr const char* kKey = "SOFTWARE\\Kestrom\\TamraScan-MFP770\\V1.03";
using DsEntryFn = TW_UINT16(WINAPI*)(TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF);

class DataSourceTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(machine_.Host(kSource).parent_path());
    machine_.Install(mfp::testing::BinDir() / "TamraScan.ds", kSource);
  }
  static std::string Setting(const char* name) {
    HKEY key{};
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    char value[128] = {};
    DWORD size = sizeof value;
    LONG r = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? value : "<none>";
  }
};

TEST_F(DataSourceTest, FirstRunWritesTheDefaultSettings) {
  ASSERT_EQ(Setting("Path"), "<no key>");
  HMODULE module = LoadLibraryA(kSource);
  ASSERT_TRUE(module);
  EXPECT_EQ(Setting("Path"), "Tam77_00");
  EXPECT_EQ(Setting("Name"), "TamraScan-MFP770");
  auto entry = reinterpret_cast<DsEntryFn>(GetProcAddress(module, "DS_Entry"));
  ASSERT_TRUE(entry);
  TW_IDENTITY origin{};
  // Without a protocol object every triplet fails.
  EXPECT_EQ(entry(&origin, DG_CONTROL, 3, 0x0401, nullptr), TWRC_FAILURE);
  FreeLibrary(module);
}

TEST_F(DataSourceTest, ExistingSettingsAreKept) {
  HKEY key{};
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char name[] = "My Scanner";
  RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name);
  RegCloseKey(key);
  HMODULE module = LoadLibraryA(kSource);
  ASSERT_TRUE(module);
  EXPECT_EQ(Setting("Name"), "My Scanner");
  EXPECT_EQ(Setting("Path"), "Tam77_00");
  FreeLibrary(module);
}

}  // namespace
