// The monitor's port functions and their globals: one port and one job at a
// time per process, as the spooler drives a language monitor.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "monitor/debug_output.h"
#include "monitor/device_link.h"
#include "monitor/device_protocol.h"
#include "monitor/port_state.h"
#include "monitor/print_job.h"
#include "monitor/status_link.h"
#include "monitor/vemomon.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/control.h"
#include "platform/module/module.h"
#include "platform/user/user.h"
#include "status/translation_table.h"

MFP_STRING_TABLE({1, u"Warning"}, {2, u"Error"},
                 {4, u"Printer is off-line!\n\nPlease check if printer is disconnected or power off."},
                 {5, u"CMY ink maybe not enough!\n\nContinue printing?"},
                 {6, u"K ink maybe not enough!!\n\nContinue printing?"},
                 {7, u"Kcm ink maybe not enough!!\n\nContinue printing?"},
                 {8, u"Communication with printer fail!!\n\nPlease reset printer then restart printing."},
                 {9, u"Printer is not ready!\n\nCancel printing."},
                 {10, u"Paper Jam!!\n\nPlease remove the jammed paper then restart printing."},
                 {11, u"Out of paper!\n\nPlease load paper in the paper cassette.\nThen press FormFeed to continue "
                      u"printing."},
                 {12, u"Catastrophic Error!!\n\nPlease reset the printer!!"},
                 {13, u"Door Open!!\n\nPlease close the door then press OK to continue printing."},
                 {14, u"Left Cartridge Miss!!\n\nPress OK to continue printing."},
                 {15, u"Right Cartridge Miss!!\n\nPress OK to continue printing."},
                 {16, u"Device is being used!!\n\nPress OK to continue printing."},
                 {17, u"Left Cartridge type error!!\n\nCancel printing."},
                 {18, u"Right Cartridge type error!!\n\nCancel printing."},
                 {19, u"Printer has no response!\n\nPlease reset printer then restart printing."},
                 {20, u"Left & Right Cartridges are missing!!\n\nCancel this job!"},
                 {21, u"Left & Right Cartridges are invalid!!\n\nCancel this job!"},
                 {22, u"Not support print out to this port:"}, {23, u"Please choose port:"},
                 {24, u"Printer is busy!\n\nPlease try again later!"});

namespace mfp::monitor {

JobGlobals& Job() {
  static JobGlobals g;
  return g;
}

MonitorTexts& Texts() {
  auto& g = Job();
  if (!g.translation || !g.textsCurrent) {
    // The file is read before the table loads it, so that a change made
    // meanwhile shows at the next look; one that cannot be read whole
    // (too large, or in use) is loaded every time.
    TextsSource source;
    source.path = status::MonitorBuild::IniPath().str();
    std::string bytes, why;
    switch (platform::ReadWholeMachineFile(source.path, MonitorTexts::kMaxWholeFileBytes, &bytes, &why)) {
      case platform::FileRead::kRead: source.bytes = std::move(bytes), source.known = true; break;
      case platform::FileRead::kMissing: source.known = true; break;
      case platform::FileRead::kTooLarge:
      case platform::FileRead::kFailed: break;
    }
    if (!g.translation || !source.known || source != g.textsSource) {
      g.translation = std::make_unique<MonitorTexts>();
      g.translation->Load();
      g.textsSource = std::move(source);
    }
    g.textsCurrent = true;
  }
  return *g.translation;
}

void ReleaseTexts() { Job().textsCurrent = false; }

namespace {

MONITOREX& MonitorTable();

std::u16string Text(UINT id) {
  CStringW s = Texts().LoadString(id);
  return std::u16string(s.GetString(), static_cast<std::size_t>(s.GetLength()));
}

// The monitor's messages are ASCII.
std::u16string PortFunctionsWiden(std::string_view text) { return std::u16string(text.begin(), text.end()); }

void Note(const std::string& what) {
  auto& g = Job();
  std::u16string job = u"Job " + PortFunctionsWiden(std::to_string(g.spoolJobId)) + u" on " + g.jobPrinterName;
  platform::NoteInTranscript(u"VemoMon", job + u": " + PortFunctionsWiden(what));
}

// Tells the spooler how the job ended before it is deleted: the pages
// printed and, for a job that failed, the error with its reason, so that
// the job stays in its queue in error instead of passing for printed.
void ReportOutcome(const PrintJob& job) {
  auto& g = Job();
  if (!g.jobPrinter) return;
  std::u16string reason = job.failed() && !job.cancelled() ? PortFunctionsWiden(job.failure()) : std::u16string();
  JOB_INFO_1W info{};
  info.JobId = g.spoolJobId;
  info.pStatus = reason.data();
  info.Status = reason.empty() ? 0 : JOB_STATUS_ERROR;
  info.PagesPrinted = job.pagesPrinted();
  SetJobW(g.jobPrinter, g.spoolJobId, 1, reinterpret_cast<LPBYTE>(&info), 0);
}

// The pages printed so far, as the job goes (the spooler lists them).
void ReportPages(HANDLE printer, DWORD jobId, unsigned pages) {
  if (!printer) return;
  JOB_INFO_1W info{};
  info.JobId = jobId;
  info.PagesPrinted = pages;
  SetJobW(printer, jobId, 1, reinterpret_cast<LPBYTE>(&info), 0);
}

// Whether the spooler's user cancelled the job: deleting it while it
// prints marks it deleting (its own end comes from EndDocPort). A job the
// spooler does not know is not taken for cancelled.
bool CancelledInSpooler(HANDLE printer, DWORD jobId) {
  DWORD needed = 0;
  if (!GetJobW(printer, jobId, 1, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  std::vector<BYTE> buffer(std::max<DWORD>(needed, sizeof(JOB_INFO_1W)));
  if (!GetJobW(printer, jobId, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) return false;
  JOB_INFO_1W info;
  std::memcpy(&info, buffer.data(), sizeof info);
  return (info.Status & JOB_STATUS_DELETING) != 0;
}

// Ends the job in the port: the engine closed, its outcome reported, the
// spooled job deleted, the port monitor's document ended, the marker, the
// lock library and the translation released; what the job held of the
// device's link is let go, so that the next job starts as the first did.
// Also what ClosePort does with a job left open.
void EndJob() {
  auto& g = Job();
  if (g.currentJob) {
    g.currentJob->Close();
    const SkippedRecords skipped = g.currentJob->skippedRecords();
    if (skipped.count) {
      Note(std::to_string(skipped.count) + (skipped.count == 1 ? " malformed record" : " malformed records") +
           " left out; the last: " + skipped.last);
    }
    if (g.currentJob->cancelled()) {
      Note("cancelled");
    } else if (g.currentJob->failed()) {
      Note("printing failed: " + g.currentJob->failure());
    }
    ReportOutcome(*g.currentJob);
    g.currentJob.reset();
  }
  EndStatusWindow();
  if (g.jobPrinter) {
    SetJobW(g.jobPrinter, g.spoolJobId, 0, nullptr, JOB_CONTROL_DELETE);
    ClosePrinter(g.jobPrinter);
    g.jobPrinter = HANDLE{};
  }
  if (Link().havePortMonitor && Link().portMonitorTable.pfnEndDocPort) Link().portMonitorTable.pfnEndDocPort(Link().portHandle);
  Link().deviceHeld = 0;  // a copier's document held the device for its own job only
  DeleteLockFile();
  if (std::exchange(g.lockLoaded, false)) FreeDeviceLock();
  ReleaseTexts();
}

// ---- The port functions ----

BOOL WINAPI OpenPortEx(LPWSTR portName, LPWSTR printerName, PHANDLE handle, MONITOR* portMonitor) {
  auto& g = Job();
  if (handle) *handle = INVALID_HANDLE_VALUE;
  std::u16string port = portName ? std::u16string(portName) : std::u16string();
  if (!HasUsbPrefix(port)) {
    std::u16string text = Text(22) + u" " + port + u"\n\n" + Text(23) + u" USB00x";
    MessageBoxW(HWND{}, text.c_str(), Text(1).c_str(), MB_OK | MB_SYSTEMMODAL);
    return FALSE;
  }
  g.currentJob.reset();
  g.spoolJobId = 0;
  g.jobPortName = port;
  g.jobPrinterName = printerName ? std::u16string(printerName) : std::u16string();
  // The port monitor below must offer everything a job calls, EndDocPort
  // included (a failed document start calls it).
  if (!portMonitor || !portMonitor->pfnOpenPort || !portMonitor->pfnStartDocPort || !portMonitor->pfnWritePort ||
      !portMonitor->pfnReadPort || !portMonitor->pfnEndDocPort || !portMonitor->pfnClosePort || !handle) {
    SetLastError(ERROR_INVALID_PRINT_MONITOR);
    return FALSE;
  }
  Link().portMonitorTable = *portMonitor;
  Link().havePortMonitor = true;
  HANDLE h{};
  if (!Link().portMonitorTable.pfnOpenPort(port.data(), &h)) return FALSE;
  Link().portHandle = h;
  *handle = h;
  return TRUE;
}

BOOL WINAPI StartDocPort(HANDLE, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo) {
  auto& g = Job();
  if (!HasUsbPrefix(g.jobPortName)) {
    std::u16string text =
        u"Not support print out to \"" + g.jobPortName + u"\"!\n\nPlease choose another port with USB!!";
    MessageBoxW(HWND{}, text.c_str(), u"Warning", MB_OK);
    return FALSE;
  }
  if (!Link().havePortMonitor || g.currentJob) return FALSE;  // one job at a time
  if (!CreateLockFile()) return FALSE;
  if (!LoadDeviceLock()) {
    DeleteLockFile();
    return FALSE;
  }
  g.lockLoaded = true;
  Texts();
  if (printerName) g.jobPrinterName = printerName;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
  g.jobPrinter = HANDLE{};
  if (!OpenPrinterW(g.jobPrinterName.c_str(), &g.jobPrinter, &defaults)) g.jobPrinter = HANDLE{};
  g.spoolJobId = jobId;
  auto undo = [&] {
    Link().portMonitorTable.pfnEndDocPort(Link().portHandle);
    g.currentJob.reset();
    if (g.jobPrinter) ClosePrinter(g.jobPrinter);
    g.jobPrinter = HANDLE{};
    DeleteLockFile();
    if (std::exchange(g.lockLoaded, false)) FreeDeviceLock();
    ReleaseTexts();
    return FALSE;
  };
  if (!Link().portMonitorTable.pfnStartDocPort(Link().portHandle, g.jobPrinterName.data(), jobId, level, docInfo)) {
    // The port has no device behind it (unplugged or switched off).
    Texts().MessageBoxInfo(4);
    return undo();
  }
  Link().directIo = kRoutePortMonitor;
  Link().deviceModel = kModelK770;
  if (Link().portMonitorTable.pfnSetPortTimeOuts) {
    COMMTIMEOUTS t{0, 0, kPortReadTimeout, 0, kPortWriteTimeout};
    if (!Link().portMonitorTable.pfnSetPortTimeOuts(Link().portHandle, &t, 0)) return undo();
  }
  Link().deviceHeld = 0;
  JobPort jp{g.jobPortName, g.jobPrinter, jobId, Link().portHandle, &Link().portMonitorTable, g.jobPrinterName};
  g.currentJob = std::make_unique<PrintJob>(std::move(jp), MakeBandSink());
  g.currentJob->SetStatusWindowSource(&ConnectStatusWindow);
  g.currentJob->SetCancelCheck([printer = g.jobPrinter, jobId] { return printer && CancelledInSpooler(printer, jobId); });
  g.currentJob->SetPageReport([printer = g.jobPrinter, jobId](unsigned pages) { ReportPages(printer, jobId, pages); });
  if (!g.currentJob->Open()) {
    Texts().MessageBoxInfo(4);
    return undo();
  }
  return TRUE;
}

BOOL WINAPI WritePort(HANDLE, LPBYTE buffer, DWORD size, LPDWORD written) {
  auto& g = Job();
  if (written) *written = 0;
  if (!written || (!buffer && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PrintJob* job = g.currentJob.get();
  if (!job) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A copy's stand-in job holds only its marker: nothing is taken, so the
  // spooler offers it again until the copy deletes the job. Only a job's
  // first bytes can be the marker; the same bytes inside a job are data.
  if (job->AtJobStart() && size >= 4 && !job->failed()) {
    std::uint32_t first = std::uint32_t{buffer[0]} | std::uint32_t{buffer[1]} << 8 | std::uint32_t{buffer[2]} << 16 |
                          std::uint32_t{buffer[3]} << 24;
    if (first == kCopyJobMarker) {
      job->MarkStandIn();
      Sleep(1000);
      return TRUE;
    }
  }
  if (!job->Write({buffer, size})) {
    SetLastError(job->cancelled() ? ERROR_PRINT_CANCELLED : ERROR_INVALID_DATA);
    return FALSE;
  }
  *written = size;
  return TRUE;
}

BOOL WINAPI ReadPort(HANDLE, LPBYTE, DWORD, LPDWORD read) {
  if (read) *read = 0;
  return FALSE;
}

BOOL WINAPI EndDocPort(HANDLE) {
  EndJob();  // JobEnd to the status window once the job has ended
  return TRUE;
}

BOOL WINAPI ClosePort(HANDLE) {
  auto& g = Job();
  if (g.currentJob) EndJob();
  if (Link().portHandle != INVALID_HANDLE_VALUE && Link().havePortMonitor) Link().portMonitorTable.pfnClosePort(Link().portHandle);
  Link().portHandle = INVALID_HANDLE_VALUE;
  Link().havePortMonitor = false;
  return TRUE;
}

MONITOREX& MonitorTable() {
  static MONITOREX table = [] {
    MONITOREX t{};
    // The size of the function table that follows: 17 native pointers here.
    t.dwMonitorSize = sizeof(MONITOR);
    t.Monitor.pfnOpenPortEx = &OpenPortEx;
    t.Monitor.pfnStartDocPort = &StartDocPort;
    t.Monitor.pfnWritePort = &WritePort;
    t.Monitor.pfnReadPort = &ReadPort;
    t.Monitor.pfnEndDocPort = &EndDocPort;
    t.Monitor.pfnClosePort = &ClosePort;
    return t;
  }();
  return table;
}

}  // namespace

int ErrorBox(UINT id) { return Texts().MessageBoxError(id); }
int QuestionBox(UINT id) { return Texts().MessageBoxQuestion(id); }
int InfoBox(UINT id) { return Texts().MessageBoxInfo(id); }

}  // namespace mfp::monitor

LPMONITOREX WINAPI InitializePrintMonitor(LPWSTR registryRoot) {
  if (!registryRoot || !*registryRoot) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  mfp::monitor::SetMonitorRegistryRoot(registryRoot);
  return &mfp::monitor::MonitorTable();
}
