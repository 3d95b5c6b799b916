// The monitor's side of the print status window: the window of a spooled
// job is found or started (Stelvo.exe of the model folder), told the job's
// names and page counts, sent the job's progress and told when the job ends.
#pragma once

#include <cstdint>

#include "journal/band_spool.h"
#include "platform/kernel/wintypes.h"

namespace mfp::monitor {

// How long the monitor waits for a status window it started, and for the
// window to take a message: a hung window never stalls the spooler.
inline constexpr DWORD kStatusWindowPoll = 200;
inline constexpr int kStatusWindowPolls = 50;
inline constexpr UINT kStatusSendTimeout = 5000;

// The job's status window, once its JobHeader is complete; null when the
// job has none. A copier's document ("HDCopierDoc...") has none and holds
// the device (the copier took its lock).
HWND ConnectStatusWindow(const journal::JobHeader& header);

// A progress command (codes 5 to 13) to the window, without waiting.
void NotifyStatusWindow(HWND window, std::uint32_t code, std::uint32_t value);

// The job ends: JobEnd to the job's window, and the window's program ended
// when the monitor started it.
void EndStatusWindow();

}  // namespace mfp::monitor
