// The underlying USB port monitor: the port monitor the spooler puts below a
// language monitor on a "USBnnn" port. Its function table (MONITOR,
// platform/spooler/winspool.h) is what the spooler's monitor host hands to the
// language monitor's OpenPortEx, and what the command processor's I/O mode
// 256 writes and reads through.
//
// - OpenPort("USBnnn", any letter case) maps port number nnn (from 1) to a
//   device linked under the USB printing device-interface class and opens
//   one overlapped handle on its alias link. The number is kept with the
//   interface's registry key ("#\Device Parameters", value "Port Number");
//   linked interfaces without one get the next free number, in enumeration
//   order. The port opens whether its device is there or not.
// - StartDocPort opens the link for the document, a fresh handle each time
//   (a device plugged in again since is the one written to); EndDocPort
//   closes it.
// - WritePort and ReadPort move bytes with the time-outs of SetPortTimeOuts
//   (constant + multiplier x bytes; until set: write 8000 ms, read 5000 ms).
//   A request still pending at its time-out is cancelled; the call reports
//   the bytes moved and succeeds when any moved, else fails with
//   ERROR_TIMEOUT. A failed request reports 0 bytes and the device's error.
//   A read returns one device reply (one IN transfer).
// - A request that fails because the device went away notes why, for the
//   port's document (UsbPortLoss).
// - ClosePort closes the port's handle. The
//   port's handle is the monitor's: callers never pass it to CancelIo or
//   CloseHandle.
// EnumPorts and the slots the spooler's user interface calls are empty.
#pragma once

#include <string>

#include "platform/spooler/winspool.h"

extern "C" {

// The process's one table of the USB port monitor.
MFP_PLATFORM_API LPMONITOR WINAPI UsbPortMonitorTable();

}  // extern "C"

namespace mfp::platform {
// The alias link of the linked device on port USBnnn (`number` from 1), as
// OpenPort finds it; empty when none is linked.
MFP_PLATFORM_API std::u16string UsbPortLink(DWORD number);
// Why the device of the port ("USBnnn") went away during the port's last
// document: "the kernel host ended" (the process that serves the device
// ended under it), "the printer was unplugged", or empty when it stayed.
MFP_PLATFORM_API std::u16string UsbPortLoss(std::u16string_view port);
}  // namespace mfp::platform
