// Per-module state: every deliverable and program links its own copy of
// platform/module/module_state.cpp, so that AfxGetApp, AfxGetInstanceHandle
// and the string table of a module are that module's own, as each module
// has its own on the original.
#pragma once

#include <cstddef>

#include "platform/kernel/wintypes.h"

class CWinApp;

namespace mfp::res {
struct ResourceNode;
}

namespace mfp::platform {

struct StringEntry {
  UINT id;
  const char16_t* text;
};

struct StringTable {
  const StringEntry* entries;
  std::size_t count;
  StringTable* next;
};

// Constant-initialised, so that registrations made by static objects of the
// module hold whatever the order of static initialisation.
struct ModuleState {
  HINSTANCE instance;
  CWinApp* app;
  StringTable* strings;
  res::ResourceNode* resources;  // dialogs, menus, icons (platform/module/resource.h)
};

// This module's state (defined once per module, not exported).
ModuleState& ThisModule();

// Adds a string table to this module; used by MFP_STRING_TABLE.
struct StringTableRegistrar {
  template <std::size_t N>
  explicit StringTableRegistrar(const StringEntry (&entries)[N]) : table{entries, N, nullptr} {
    table.next = ThisModule().strings;
    ThisModule().strings = &table;
  }
  StringTable table;
};

namespace detail {
// libplatform's side: the module being loaded on this thread (or the main
// program) takes the state that its stub registers.
MFP_PLATFORM_API void RegisterModuleState(ModuleState* state);
}  // namespace detail

}  // namespace mfp::platform

// The string resources of a module, declared in its own sources:
//   MFP_STRING_TABLE({1, u"Notice"}, {2, u"Cancel Print"});
#define MFP_STRING_TABLE(...)                                                          \
  namespace {                                                                          \
  const ::mfp::platform::StringEntry kModuleStrings_[] = {__VA_ARGS__};                \
  ::mfp::platform::StringTableRegistrar g_moduleStringsRegistrar_(kModuleStrings_);   \
  }
