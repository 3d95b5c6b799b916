// Who a process is, across the machine: its id and its start time, so that
// a record that names a process (a job's writer, an answer queued for a
// run) can tell the process that made it from a later one that got the same
// id. And the run a process belongs to: a command of mfp that starts
// programs for one piece of work begins a run, and the programs it starts
// inherit it, so that what the command prepares for them (answers for
// their dialogs, its jobs) is theirs alone and goes when the command ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/kernel/wintypes.h"

namespace mfp::platform {

struct ProcessIdentity {
  std::uint32_t pid = 0;
  std::uint64_t start = 0;  // the process's start time (clock ticks since boot), against reused ids
  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// This process (asked again after a fork).
MFP_PLATFORM_API const ProcessIdentity& SelfIdentity();
// A process's start time; 0 when it is gone (a zombie included).
MFP_PLATFORM_API std::uint64_t StartTimeOf(std::uint32_t pid);
// Whether the process still lives (the same one: its start time matches).
MFP_PLATFORM_API bool Alive(const ProcessIdentity& process);

// "PID.START", and back (nullopt for anything else).
MFP_PLATFORM_API std::string IdentityText(const ProcessIdentity& process);
MFP_PLATFORM_API std::optional<ProcessIdentity> IdentityFromText(std::string_view text);

// The run of this process: the one it began, else the one the process that
// started it gave it (MFP_RUN in its environment), else none. The run is
// named by the process that began it.
MFP_PLATFORM_API std::optional<ProcessIdentity> CurrentRun();
// Begins a run owned by this process: from now on it and the programs it
// starts belong to it.
MFP_PLATFORM_API void BeginRun();
// The run as text for a record ("" for none).
MFP_PLATFORM_API std::string CurrentRunText();

}  // namespace mfp::platform
