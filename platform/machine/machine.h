// The machine root: where the Windows tree, the machine database and
// machine.ini of the simulated machine live.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/machine/control.h"

namespace mfp::platform {

struct Machine {
  std::filesystem::path root;
  MachineSettings settings;
};

// The machine this process runs on, read once from machine.ini (defaults
// when it is missing) and again after SetMachineRoot.
std::shared_ptr<const Machine> CurrentMachine();
UINT CurrentAnsiCodePage();
// A file of the machine root outside the Windows tree (machine.db, ...).
std::filesystem::path MachineFile(const std::filesystem::path& name);

}  // namespace mfp::platform
