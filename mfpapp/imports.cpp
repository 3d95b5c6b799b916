#include "mfpapp/imports.h"

#include <string>

#include "mfpapp/transfer_loop.h"
#include "platform/kernel.h"
#include "platform/user.h"

namespace mfp::mfpapp {
namespace {

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(HMODULE{}, path, MAX_PATH);
  std::string folder(path, n < MAX_PATH ? n : 0);
  const auto slash = folder.find_last_of('\\');
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

// The library's export, loaded from the program's folder; null after the
// box that names the library (or the export) the program cannot start
// without.
FARPROC Bind(const char* library, const char* name) {
  HMODULE module = LoadLibraryA((ProgramFolder() + library).c_str());
  FARPROC proc = module ? GetProcAddress(module, name) : nullptr;
  if (!proc) {
    const std::string text =
        module ? std::string("The procedure entry point ") + name + " could not be located in the dynamic link library " +
                     library + "."
               : std::string("The dynamic link library ") + library + " could not be found in the specified path.";
    MessageBoxA(HWND{}, text.c_str(), "TamraMFP.exe", MB_OK | MB_ICONERROR);
  }
  return proc;  // the library stays loaded for the life of the process
}

}  // namespace

bool BindImports(Imports* imports) {
  imports->constructDriver = reinterpret_cast<ConstructTwainDriverFn>(Bind(kTwainClientLibrary, "ConstructTwainDriver"));
  if (!imports->constructDriver) return false;
  imports->writeImage = reinterpret_cast<WriteImageFn>(Bind(kImageFileLibrary, kWriteImageExport));
  return imports->writeImage != nullptr;
}

}  // namespace mfp::mfpapp
