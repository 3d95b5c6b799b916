// The module table behind LoadLibrary: one record per loaded file, found
// again by its inode, with its attach/detach and string resources.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/module/module.h"

class CWinApp;

namespace mfp::platform {

// The Windows path of the running program's image.
std::u16string ProgramImagePath();
// Where a bare file name of a module or program is looked for: the
// program's folder, the current folder, the system and the Windows folder.
std::vector<std::u16string> SearchCandidates(std::u16string_view name);
// The state registered by a module's stub; null for an unknown handle.
// HINSTANCE 0 means the main program.
ModuleState* StateOfModule(HINSTANCE module);
// The application object of the running program, if it has one.
CWinApp* ModuleAppOfProgram();

}  // namespace mfp::platform
