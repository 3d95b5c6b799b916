/*
 * Looks up the two outside functions the program calls by library and export name and stores them
 * in the caller's Imports, leaving a null, after a message box, for one that is not found.
 */
#include "mfpapp/imports.h"

#include <string>

#include "platform/module/imports.h"
#include "platform/user/user.h"

MFP_IMPORTS("Wendrik.dll", "Ostrel.dll");

namespace mfp::mfpapp {
namespace {

// The function of an import, or null after the system's box naming it.
FARPROC Bind(const char* library, const char* name) {
  FARPROC proc = platform::ImportedProc<FARPROC>(library, name);
  if (!proc) {
    const std::string text =
        std::string("The procedure entry point ") + name + " could not be located in the dynamic link library " +
        library + ".";
    MessageBoxA(HWND{}, text.c_str(), "TamraMFP.exe - Entry Point Not Found", MB_OK | MB_ICONERROR);
  }
  return proc;
}

}  // namespace

bool BindImports(Imports* imports) {
  imports->constructDriver = reinterpret_cast<ConstructTwainDriverFn>(Bind(kTwainClientLibrary, "ConstructTwainDriver"));
  imports->writeImage = reinterpret_cast<CImageRWWriteImageProc>(Bind(kImageFileLibrary, kWriteImageExport));
  // Tested only after both lookups, so two missing functions give two boxes.
  return imports->constructDriver && imports->writeImage;
}

}  // namespace mfp::mfpapp
