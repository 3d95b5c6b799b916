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
#include <string>
#include <type_traits>

#include "platform/kernel/kernel.h"
#include "platform/module/module.h"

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

// Binds a table of a module loaded at run time (LoadLibrary) by name: the
// table's ForEachExport(visit) calls visit(name, member) for each of its
// function pointers. False, with "LIBRARY has no export NAME", at the first
// export the module lacks (or for a null module); the members after it are
// left as they were.
template <class Table>
bool BindExports(HMODULE module, const char* library, Table& table, std::string* problem) {
  bool bound = true;
  table.ForEachExport([&](const char* name, auto& fn) {
    if (!bound) return;
    fn = module ? reinterpret_cast<std::remove_reference_t<decltype(fn)>>(GetProcAddress(module, name)) : nullptr;
    if (!fn) {
      *problem = std::string(library) + " has no export " + name;
      bound = false;
    }
  });
  return bound;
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
