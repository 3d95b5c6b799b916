// The line a command gives when a library of the machine does not load.
#pragma once

#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/shown_name.h"

namespace mfp::cli {

// "cannot load PATH ...", after LoadLibrary failed: a link planted in the
// library's place, or another user's file, is refused (access denied);
// else the library is missing or broken and setup puts it back.
inline std::string CannotLoad(const std::string& library) {
  const std::string shown = "cannot load " + platform::ShownName(library);
  if (GetLastError() == ERROR_ACCESS_DENIED) return shown + ": refused (a link, or a file not yours, is never loaded)";
  return shown + " (run mfp setup)";
}

}  // namespace mfp::cli
