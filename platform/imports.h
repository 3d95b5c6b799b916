// Import tables: the DLLs a module or program needs before it can run.
//
//   MFP_IMPORTS("Dravel.dll");                       // once, in one source
//   auto make = mfp::platform::ImportedProc<MakeFn>("Dravel.dll", "Make");
//
// A module's imports are loaded after its file is mapped and before its
// DllMain or InitInstance runs: each by the search order, its importer's
// folder first. A missing one fails the load with ERROR_MOD_NOT_FOUND and
// nothing of the importer runs. A program's are loaded as it starts,
// before main; a missing one shows the system's box naming the DLL and the
// process exits. The imports are released with their importer.
#pragma once

#include <cstddef>
#include <iterator>

#include "platform/module.h"

namespace mfp::platform {
namespace detail {
// Records the import table of the module being loaded on this thread; for
// the running program, loads the imports at once.
MFP_PLATFORM_API void RegisterImports(const char* const* names, std::size_t count);
// GetProcAddress on the import `dll` of the module `importer` (0: the
// program); null with ERROR_MOD_NOT_FOUND when the module imports no such
// DLL.
MFP_PLATFORM_API FARPROC BindImport(HINSTANCE importer, const char* dll, const char* proc);
}  // namespace detail

// A function of one of this module's imports.
template <class F>
F ImportedProc(const char* dll, const char* proc) {
  return reinterpret_cast<F>(detail::BindImport(ThisModule().instance, dll, proc));
}

}  // namespace mfp::platform

#define MFP_IMPORTS(...)                                                                          \
  namespace {                                                                                     \
  const char* const kModuleImports_[] = {__VA_ARGS__};                                            \
  const struct ModuleImportsRegistrar_ {                                                          \
    ModuleImportsRegistrar_() {                                                                   \
      ::mfp::platform::detail::RegisterImports(kModuleImports_, std::size(kModuleImports_));      \
    }                                                                                             \
  } g_moduleImportsRegistrar_;                                                                    \
  }
