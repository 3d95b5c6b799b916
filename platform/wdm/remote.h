// The machine's kernel host as a service ("kernel"): one process per machine
// root runs the host with its drivers and the simulated bus; every other
// process of the machine reaches its device links through the service's
// socket. CreateFile on a "\\?\" link in a process without an in-process
// host opens the link there.
//
// Requests: open a link, read/write/device control (answered "pending" when
// the request waits on the device, then "done" with the status, the count
// and the data), cancel a thread's requests, close. A caller counts as
// running from a request's start until the host says it waits on the
// device, so time-outs on the virtual clock run while the device is idle
// and stand still while the host works. If the host process dies, every
// request in flight ends with ERROR_DEVICE_NOT_CONNECTED, and so do new ones
// until a new host is started.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/kernel/wintypes.h"
#include "platform/service/channel.h"

namespace mfp::wdm {

// Serves the in-process host of this process as the machine's kernel host,
// until stopped. `control` answers the text commands of `mfp device`
// (plug, unplug, status, fault, page): it returns the exit code and sets
// the text, and may hand the caller an open file (a printed page), which
// the reply carries; the host writes no file for a caller.
// `onStart` runs once the host is this machine root's kernel host, before
// the first caller is served (the device found plugged in at its start).
using ControlHandler = std::function<int(const std::string& command, std::string* text, platform::UniqueFd* file)>;
MFP_PLATFORM_API bool ServeKernelHost(ControlHandler control, std::string* error, std::function<void()> onStart = {});

// How many times this process saw the machine's kernel host end under it
// (its connection dropped: the host was stopped or died), so that a device
// that went away can be told from one that was pulled out.
MFP_PLATFORM_API std::uint64_t KernelHostsEnded();

// Sends a control command to the machine's kernel host (started on demand
// when `start`); -1 with a message when it cannot be reached. The second
// form takes the file the reply hands over (empty when it has none).
MFP_PLATFORM_API int KernelHostControl(const std::string& command, std::string* text, bool start = true);
MFP_PLATFORM_API int KernelHostControl(const std::string& command, std::string* text, platform::UniqueFd* file,
                                       bool start = true);

}  // namespace mfp::wdm
