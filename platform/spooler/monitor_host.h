// The spooler's server side: the monitor host that hands each finished RAW
// job to the language monitor of its printer's port.
//
// A queue is served through a language monitor when its registry key names
// one ("Language Monitor", a key under Print\Monitors whose "Driver" value
// is the monitor's file, loaded from the system folder). The host loads the
// monitor once, calls its InitializePrintMonitor, opens each port it serves
// once with OpenPortEx (handing it the underlying USB port monitor's table)
// and despools each job: StartDocPort, WritePort over the spool file in
// chunks, EndDocPort. A short write re-offers the bytes not taken; a failed
// write ends the job (the bytes are never sent again); a job cancelled or
// deleted meanwhile is offered no more. The monitor deletes the job when it
// is done with it, as the original's does, and reports a failure with its
// reason (SetJob level 1) before: a job that failed stays in its queue in
// error with that reason until it is removed, as the Windows spooler keeps
// one; the others leave it as printed or cancelled (platform/machine/control.h,
// ReportOfJob). A failure is noted in the machine transcript and on the
// service's standard error (its log).
//
// In a machine the host runs in the spooler service (mfp-spooler), started
// by the first job that ends on a queue with a language monitor; tests may
// run a MonitorHost in their own process. A host that starts fails the jobs
// a spooler that ended (a crash, a kill) left printing, with the reason
// "the spooler ended while it printed the job": they are not printed again,
// so that nothing prints twice that its caller was told had failed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/spooler/winspool.h"

namespace mfp::platform::spooler {

struct DespoolJob;

// Names the language monitor of a queue: monitor `name` in `driverFile`.
MFP_PLATFORM_API bool SetLanguageMonitor(std::u16string_view printer, std::u16string_view name,
                                         std::u16string_view driverFile, std::string* error = nullptr);
// The monitor's file for a queue, or nullopt when the queue has none.
MFP_PLATFORM_API std::optional<std::u16string> LanguageMonitorFile(std::u16string_view printer);

// The underlying port monitor the host hands to OpenPortEx: the platform's
// USB port monitor, unless a test puts another in (null restores it).
MFP_PLATFORM_API void SetUnderlyingPortMonitor(const MONITOR* table);
MFP_PLATFORM_API const MONITOR* UnderlyingPortMonitor();

// Whether a job that ends on a queue with a language monitor starts (or
// wakes) the spooler service. On by default; tests that host the monitor in
// their own process turn it off.
MFP_PLATFORM_API void SetDespoolOnDemand(bool on);
// Wakes the spooler service (starting it when needed) for `printer`'s new
// job; nothing for a queue without a language monitor.
MFP_PLATFORM_API void NotifyJobEnded(std::u16string_view printer);

struct DespoolOutcome {
  DWORD jobId = 0;
  bool printed = false;
  std::string message;      // why it failed, or that it was deleted
  std::uint64_t bytes = 0;  // bytes the monitor took
};

class MFP_PLATFORM_API MonitorHost {
 public:
  MonitorHost();
  ~MonitorHost();  // closes every port and frees the monitors
  MonitorHost(const MonitorHost&) = delete;
  MonitorHost& operator=(const MonitorHost&) = delete;

  // The largest piece one WritePort gets (64 KiB by default).
  void SetChunkSize(std::size_t bytes) { chunk_ = bytes ? bytes : 1; }
  // Despools the oldest waiting job of a queue with a language monitor;
  // nullopt when none waits.
  std::optional<DespoolOutcome> DespoolNext();
  // Despools every waiting job; how many were despooled.
  int DespoolWaiting();
  // ClosePort on every open port.
  void CloseAll();

 private:
  struct Monitor;
  struct Port;
  DespoolOutcome Despool(const DespoolJob& job);
  Port* OpenPort(const DespoolJob& job, std::string* error);

  std::size_t chunk_ = 64 * 1024;
  std::map<std::u16string, std::unique_ptr<Monitor>> monitors_;  // by folded file name
  std::map<std::u16string, std::unique_ptr<Port>> ports_;        // by folded port name
};

// Frame types of the spooler service.
inline constexpr std::uint32_t kFrameDespool = 0x5350'0001;  // wake the despooler; reply empty

}  // namespace mfp::platform::spooler
