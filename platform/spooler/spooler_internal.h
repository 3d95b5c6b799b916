// What the spooler's server side (the monitor host, printer data) needs of
// the client side's queues and job records, inside libplatform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/wintypes.h"
#include "platform/machine/control.h"
#include "platform/spooler/devmode.h"

namespace mfp::platform::spooler {

// The queue name of a printer handle, or nullopt (last error set) when the
// handle is not a printer's.
std::optional<std::u16string> PrinterNameOf(HANDLE printer);

// A caller's device mode as the spooler keeps it: the bytes of its wide
// form, public part and driver's part; nullopt when its sizes cannot be
// right. NarrowDevMode gives a kept one in the 8-bit form.
std::optional<std::string> WideDevMode(const DEVMODEA* mode);
std::optional<std::string> WideDevMode(const DEVMODEW* mode);
std::string NarrowDevMode(const std::string& kept);

// A finished job waiting for the port, as the despooler sees it.
struct DespoolJob {
  DWORD id = 0;
  std::u16string printer, port, document;
  DWORD totalPages = 0;
};

// The kernel host commands (one a line) that ready the device for a job:
// those its run set (SetRunDeviceSetup), "" for none.
std::string DeviceSetupOfJob(DWORD jobId);

// The oldest job after job `after` whose document has ended and that is
// neither paused, printing, failed nor being deleted; nullopt when there is
// none.
std::optional<DespoolJob> NextJobToDespool(DWORD after = 0);

// Whether the process that wrote a job has ended (false for a job not
// there).
bool JobWriterGone(DWORD jobId);

// Sets and clears status bits of a job (and, when given, its pages printed).
// False when the job is gone.
bool UpdateJobStatus(DWORD jobId, DWORD set, DWORD clear, std::optional<DWORD> pagesPrinted = std::nullopt);

// ---- A despool, from its start to its end ----
// Takes a waiting job for this process to print: JOB_STATUS_PRINTING, this
// process its despooler, the start noted (platform ticks). False when it is
// gone or no longer waits.
bool BeginDespool(DWORD jobId);
// Whether the despool must stop: the job was cancelled, deleted or removed.
bool DespoolStopRequested(DWORD jobId);
// Ends the despool: a cancelled job leaves the queue as cancelled; one that
// failed (`failed`, or the error its monitor reported) stays in error with
// its monitor's reason, else `reason` (*finalReason); any other leaves it as
// printed.
JobOutcome EndDespool(DWORD jobId, bool failed, std::u16string_view reason, std::u16string* finalReason);
// Ends the despool of a job whose writer is gone and of which the port
// took nothing: it leaves its queue, cancelled with the reason.
void AbandonDespool(DWORD jobId, std::u16string_view reason);
// Jobs left printing by a despooler process that is gone fail with
// kInterruptedReason (a cancelled one leaves its queue); how many.
int FailInterruptedJobs();
inline constexpr char16_t kInterruptedReason[] = u"the spooler ended while it printed the job";

}  // namespace mfp::platform::spooler
