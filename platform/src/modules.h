// The module table behind LoadLibrary: one record per loaded file, found
// again by its inode, with its attach/detach and string resources.
#pragma once

#include <string>

#include "platform/module.h"

class CWinApp;

namespace mfp::platform {

// The Windows path of the running program's image.
std::u16string ProgramImagePath();
// The state registered by a module's stub; null for an unknown handle.
// HINSTANCE 0 means the main program.
ModuleState* StateOfModule(HINSTANCE module);
// The application object of the running program, if it has one.
CWinApp* ModuleAppOfProgram();

}  // namespace mfp::platform
