/*
 * Loads the print monitor's library by its full system-folder path and hands back an owner whose
 * destructor unloads it, so function pointers found through it are valid only while that owner
 * lives.
 */
#include "maintenance/monitor_binding.h"

#include <string>

#include "maintenance/translate_file.h"
#include "platform/afx/afxwin.h"

namespace mfp::maintenance {

std::string SystemPath(const char* name) {
  char folder[MAX_PATH] = {};
  GetSystemDirectoryA(folder, MAX_PATH);
  // The folder normally has no trailing backslash, so the name brings its own.
  return std::string(folder) + name;
}

void ShowBox(const char* text) { AfxMessageBox(Tr(text).c_str(), MB_OK); }

std::optional<MonitorBinding> MonitorBinding::Load() {
  HMODULE module = LoadLibraryA(SystemPath("\\Vemomona.dll").c_str());
  if (!module) {
    ShowBox("error to load Vemomona.dll");
    return std::nullopt;
  }
  return MonitorBinding(module);
}

MonitorBinding::~MonitorBinding() {
  // A moved-from binding holds a null handle, so the library is freed once.
  if (module_) FreeLibrary(module_);
}

}  // namespace mfp::maintenance
