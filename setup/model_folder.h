// The model folder: the subfolder of the system folder where the system is
// installed for this printer model. It holds the command processor, the
// colour library, the status message DLL and window program, and their data
// files (colour tables, halftone data, ramp table, maintenance patterns,
// help). Every module that looks for them takes the name from here.
#pragma once

#include <string>

#include "platform/kernel/kernel.h"

namespace mfp::setup {

inline constexpr char kModelFolderName[] = "K770";

// "<system folder>\K770"; empty when the system folder cannot be had.
inline std::string ModelFolder() {
  char system[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryA(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::string(system, n) + "\\" + kModelFolderName;
}

}  // namespace mfp::setup
