// Writes a string value of the current user's registry, as the settings
// interface leaves its entries.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/machine/registry.h"

namespace mfp::mfpapp {

inline void SetUserString(const std::string& key, const char* name, const std::string& value) {
  HKEY k{};
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
}

}  // namespace mfp::mfpapp
