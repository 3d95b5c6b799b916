// The exports of the model folder's colour library (Huetone.dll) and command
// processor (VemoDpp.DLL) that turn a band's rows into device commands,
// bound by name by whoever drives that road. Each library's header names its
// own exports; this is the pair, with its binder.
#pragma once

#include <string>

#include "color/huetone.h"
#include "platform/module/imports.h"
#include "printcmd/vemodpp.h"

namespace mfp::monitor {

struct OutputFunctions : huetone::RoadExports, vemodpp::RoadExports {
  // Binds every export from the two loaded libraries; false with the first
  // one missing.
  bool Bind(HMODULE colour, HMODULE command, std::string* problem) {
    return platform::BindExports(colour, huetone::kLibraryFile, static_cast<huetone::RoadExports&>(*this), problem) &&
           platform::BindExports(command, vemodpp::kLibraryFile, static_cast<vemodpp::RoadExports&>(*this), problem);
  }
};

}  // namespace mfp::monitor
