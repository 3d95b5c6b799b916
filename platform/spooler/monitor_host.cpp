// The monitor host: loads the language monitors, opens their ports and
// despools finished jobs through the port functions.
#include "platform/spooler/monitor_host.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/kernel/errors.h"
#include "platform/kernel/text.h"
#include "platform/machine/control.h"
#include "platform/machine/private_files.h"
#include "platform/machine/registry.h"
#include "platform/service/channel.h"
#include "platform/spooler/spooler_internal.h"
#include "platform/spooler/usb_port_monitor.h"

namespace mfp::platform::spooler {
namespace {

constexpr std::u16string_view kPrinters = u"System\\CurrentControlSet\\Control\\Print\\Printers\\";
constexpr std::u16string_view kMonitors = u"System\\CurrentControlSet\\Control\\Print\\Monitors\\";
constexpr DWORD kZeroWriteRetryMs = 100;

// The port monitor set in place of the USB one; null selects the USB port monitor.
std::atomic<const MONITOR*> g_portMonitor{nullptr};
std::atomic<bool> g_onDemand{true};

// Reads a REG_SZ value. A missing key or value, another type and a text too long for the buffer
// all give nullopt.
std::optional<std::u16string> ReadText(std::u16string_view path, const char16_t* value) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, std::u16string(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  char16_t buffer[260] = {};
  // Sizes are in bytes. The last character is held back so the buffer stays terminated.
  DWORD type = 0, size = sizeof buffer - sizeof(char16_t);
  LONG e = RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  RegCloseKey(key);
  if (e != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  // The stored size normally includes the NUL: "X" comes back as 4 bytes, so 2 characters, and the
  // loop below trims it to 1.
  std::u16string text(buffer, size / sizeof(char16_t));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

// Creates the key if needed and returns the registry's error. ERROR_SUCCESS is zero, so callers
// can test the result as a condition.
LONG WriteText(std::u16string_view path, const char16_t* value, std::u16string_view text) {
  HKEY key;
  LONG e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, std::u16string(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &key, nullptr);
  if (e != ERROR_SUCCESS) return e;
  std::u16string s(text);
  e = RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                     static_cast<DWORD>((s.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return e;
}

std::u16string Folded(std::u16string_view s) { return FoldCase(s); }

void Note(const DespoolJob& job, const std::string& what) {
  NoteInTranscript(u"Spooler", u"Job " + Utf8ToUtf16(std::to_string(job.id)) + u" on " + job.printer + u": " +
                                   Utf8ToUtf16(what));
}

// A device that went away under a job that failed is what the job's reason
// names, with where the job was: the monitor's reason up to its first ": "
// ("the printer was unplugged (page 2, band 4 could not be printed)"), or
// the despooler's own when the monitor gave none.
void NameLostDevice(const DespoolJob& job, std::u16string_view loss, std::string* despoolerReason) {
  // An empty reason means the despooler saw no failure, and it stays empty.
  if (!despoolerReason->empty()) *despoolerReason = Utf16ToUtf8(loss);
  std::u16string name = job.printer;
  HANDLE printer{};
  if (!OpenPrinterW(name.data(), &printer, nullptr)) return;
  DWORD needed = 0;
  // The first call only asks for the size. The buffer is made of 64-bit units to align the
  // structure: 201 bytes needed become 26 units, or 208 bytes.
  GetJobW(printer, job.id, 1, nullptr, 0, &needed);
  std::vector<std::uint64_t> buffer((std::max<DWORD>(needed, sizeof(JOB_INFO_1W)) + 7) / 8);
  if (GetJobW(printer, job.id, 1, reinterpret_cast<LPBYTE>(buffer.data()), static_cast<DWORD>(buffer.size() * 8),
              &needed)) {
    const auto* info = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
    const std::u16string reported = info->pStatus ? std::u16string(info->pStatus) : std::u16string();
    // Only a job that its monitor marked as failed, with a text, is rewritten.
    if ((info->Status & JOB_STATUS_ERROR) && !reported.empty()) {
      // Without a ": " the whole text is kept.
      const std::u16string where = reported.substr(0, reported.find(u": "));
      std::u16string reason = std::u16string(loss) + u" (" + where + u")";
      JOB_INFO_1W update{};
      update.JobId = job.id;
      update.Status = JOB_STATUS_ERROR;
      update.pStatus = reason.data();
      // Carried over because the update starts out zeroed.
      update.PagesPrinted = info->PagesPrinted;
      SetJobW(printer, job.id, 1, reinterpret_cast<LPBYTE>(&update), 0);
    }
  }
  ClosePrinter(printer);
}

}  // namespace

// Registers the monitor's file and makes the printer name that monitor. `error` may be null.
bool SetLanguageMonitor(std::u16string_view printer, std::u16string_view name, std::u16string_view driverFile,
                        std::string* error) {
  auto fail = [&](const char* what, LONG e) {
    if (error) *error = std::string(what) + " (" + DescribeError(e) + ")";
    return false;
  };
  HKEY key;
  std::u16string printerKey = std::u16string(kPrinters) + std::u16string(printer);
  // The printer's key is opened first because WriteText would create a missing one, and with it a
  // stray printer entry.
  if (LONG e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, printerKey.c_str(), 0, KEY_READ, &key); e != ERROR_SUCCESS) {
    return fail("no such printer", e);
  }
  RegCloseKey(key);
  // The monitor is registered before the printer names it, so a failure here leaves the printer's
  // entry as it was.
  if (LONG e = WriteText(std::u16string(kMonitors) + std::u16string(name), u"Driver", driverFile)) {
    return fail("cannot register the monitor", e);
  }
  if (LONG e = WriteText(printerKey, u"Language Monitor", name)) return fail("cannot name the printer's monitor", e);
  return true;
}

namespace {

// The monitor's registry key under Print\Monitors, named by the queue.
std::optional<std::u16string> MonitorKey(std::u16string_view printer) {
  auto name = ReadText(std::u16string(kPrinters) + std::u16string(printer), u"Language Monitor");
  // The name must be a single key directly under Monitors; a backslash would make it a path to
  // some other key.
  if (!name || name->empty() || name->find(u'\\') != std::u16string::npos) return std::nullopt;
  return std::u16string(kMonitors) + *name;
}

}  // namespace

// Follows the printer to its monitor's name and from there to the file. NotifyJobEnded and
// DespoolNext also use it to tell whether a queue is served by a language monitor at all.
std::optional<std::u16string> LanguageMonitorFile(std::u16string_view printer) {
  auto key = MonitorKey(printer);
  return key ? ReadText(*key, u"Driver") : std::nullopt;
}

// Only the pointer is kept, so the table must outlive its use here. Null goes back to the USB port
// monitor.
void SetUnderlyingPortMonitor(const MONITOR* table) { g_portMonitor = table; }
const MONITOR* UnderlyingPortMonitor() {
  // Loaded once, so the test and the returned value are the same pointer even if another thread
  // changes it.
  const MONITOR* table = g_portMonitor;
  return table ? table : UsbPortMonitorTable();
}

void SetDespoolOnDemand(bool on) { g_onDemand = on; }

void NotifyJobEnded(std::u16string_view printer) {
  // Nothing is started for a queue without a language monitor, or while despooling on demand is
  // switched off.
  if (!g_onDemand || !LanguageMonitorFile(printer)) return;
  std::string error;
  auto channel = ServiceChannel::Connect("spooler", true, &error);
  if (!channel) {
    // The failure goes to the transcript only; the caller gets no result.
    NoteInTranscript(u"Spooler", u"the spooler service cannot be started: " + Utf8ToUtf16(error));
    return;
  }
  channel->Call({kFrameDespool, channel->NextId(), {}}, 5000);
}

// ---- The host ----

struct MonitorHost::Monitor {
  // `table` points into a structure the library handed out, so the library has to stay loaded as
  // long as the table is used.
  HMODULE module{};
  const MONITOR* table = nullptr;
};

struct MonitorHost::Port {
  // Not owned: the host's monitors_ holds it, and it must outlast the port.
  Monitor* monitor = nullptr;
  HANDLE handle{};
};

MonitorHost::MonitorHost() {
  // Jobs a spooler that ended left half printed fail, with the reason: they
  // are not printed again.
  FailInterruptedJobs();
}

MonitorHost::~MonitorHost() {
  // Ports are closed first, since their close function is code in the libraries freed next.
  CloseAll();
  for (auto& [name, m] : monitors_) FreeLibrary(m->module);
}

void MonitorHost::CloseAll() {
  for (auto& [name, port] : ports_) {
    // Closing is optional for a monitor; OpenPort does not insist on this function.
    if (port->monitor->table->pfnClosePort) port->monitor->table->pfnClosePort(port->handle);
  }
  ports_.clear();
}

// Returns the job's port, loading its monitor and opening the port on first use, or null with
// `error` set. Ports and monitors are kept under case-folded names. An open port is returned
// before the registry is read, so a changed monitor registration takes effect for that port only
// after CloseAll.
MonitorHost::Port* MonitorHost::OpenPort(const DespoolJob& job, std::string* error) {
  if (auto it = ports_.find(Folded(job.port)); it != ports_.end()) return it->second.get();
  auto file = LanguageMonitorFile(job.printer);
  if (!file) {
    *error = "the printer names no language monitor";
    return nullptr;
  }
  // This inserts an empty entry when the file is new. Each failure below erases it again, because
  // the destructor dereferences every entry.
  auto& monitor = monitors_[Folded(*file)];
  if (!monitor) {
    auto m = std::make_unique<Monitor>();
    m->module = LoadLibraryW(file->c_str());
    if (!m->module) {
      monitors_.erase(Folded(*file));
      *error = "the language monitor " + Utf16ToUtf8(*file) + " cannot be loaded";
      return nullptr;
    }
    using InitFn = LPMONITOREX(WINAPI*)(LPWSTR);
    auto init = reinterpret_cast<InitFn>(GetProcAddress(m->module, "InitializePrintMonitor"));
    // The monitor is handed its own registry key, or the common Monitors key when its own cannot
    // be determined.
    std::u16string root = MonitorKey(job.printer).value_or(std::u16string(kMonitors));
    LPMONITOREX ex = init ? init(root.data()) : nullptr;
    // The reported size must cover the whole table before its members are read. The four functions
    // tested here are the ones called later without a check.
    if (!ex || ex->dwMonitorSize < sizeof(MONITOR) || !ex->Monitor.pfnOpenPortEx || !ex->Monitor.pfnStartDocPort ||
        !ex->Monitor.pfnWritePort || !ex->Monitor.pfnEndDocPort) {
      FreeLibrary(m->module);
      monitors_.erase(Folded(*file));
      *error = "the language monitor " + Utf16ToUtf8(*file) + " has no usable port functions";
      return nullptr;
    }
    m->table = &ex->Monitor;
    monitor = std::move(m);
  }
  auto port = std::make_unique<Port>();
  port->monitor = monitor.get();
  std::u16string portName = job.port, printer = job.printer;
  // The monitor gets a copy of the lower table, so it cannot alter the shared one; the copy lives
  // only for this call.
  MONITOR below{};
  if (const MONITOR* t = UnderlyingPortMonitor()) below = *t;
  // If the open fails, the port is dropped but the monitor stays loaded for the next attempt.
  if (!monitor->table->pfnOpenPortEx(portName.data(), printer.data(), &port->handle,
                                     UnderlyingPortMonitor() ? &below : nullptr)) {
    *error = "the port " + Utf16ToUtf8(job.port) + " cannot be opened (" + DescribeError(GetLastError()) + ")";
    return nullptr;
  }
  return ports_.emplace(Folded(job.port), std::move(port)).first->second.get();
}

// Takes one job from claim to outcome: BeginDespool, the spool file, the port, StartDocPort, the
// writes, EndDocPort. Once claimed, the job must be finished through `end` or AbandonDespool on
// every path.
DespoolOutcome MonitorHost::Despool(const DespoolJob& job) {
  DespoolOutcome out;
  out.jobId = job.id;
  // Ends the despool with the job's outcome; a failure is noted with the
  // reason that stays with the job (its monitor's, when it gave one).
  auto end = [&](bool failed, std::string why) {
    std::u16string reason;
    // EndDespool has the last word: it may report a cancelled job whatever `failed` says, and for
    // a failure the message is the reason it returns, not `why`.
    const JobOutcome outcome = EndDespool(job.id, failed, Utf8ToUtf16(why), &reason);
    out.printed = outcome == JobOutcome::kPrinted;
    if (outcome == JobOutcome::kFailed) {
      out.message = Utf16ToUtf8(reason);
      Note(job, "printing failed: " + out.message);
      std::fprintf(stderr, "job %u on %s: printing failed: %s\n", unsigned{job.id}, Utf16ToUtf8(job.printer).c_str(),
                   out.message.c_str());
    } else if (outcome == JobOutcome::kCancelled) {
      out.message = "cancelled while it was printed";
    } else if (!why.empty()) {
      out.message = std::move(why);
    }
    return out;
  };
  // The job was not claimed, so there is nothing to end.
  if (!BeginDespool(job.id)) {
    out.message = "no longer waiting";
    return out;
  }
  // What the monitor shows meanwhile is this job's.
  struct TranscriptJobScope {
    // Tied to a scope so that each return below resets it.
    explicit TranscriptJobScope(DWORD id) { SetTranscriptJob(id); }
    ~TranscriptJobScope() { SetTranscriptJob(0); }
  } transcriptJob(job.id);
  auto path = JobSpoolFile(job.id);
  std::optional<PrivateFileReader> in;
  if (path) in.emplace(*path);
  if (!in || !in->is_open()) return end(true, "its spool file cannot be read");
  std::string error;
  Port* port = OpenPort(job, &error);
  if (!port) return end(true, error);
  const MONITOR& m = *port->monitor->table;

  // Local copies, because the port functions take pointers to writable text.
  std::u16string document = job.document, datatype = u"RAW";
  DOC_INFO_1W info{document.data(), nullptr, datatype.data()};
  std::u16string printer = job.printer;
  // A refused document gets no EndDocPort; the port itself stays open for later jobs.
  if (!m.pfnStartDocPort(port->handle, printer.data(), job.id, 1, reinterpret_cast<LPBYTE>(&info))) {
    return end(true, "the port refused the document (" + DescribeError(GetLastError()) + ")");
  }
  std::vector<std::uint8_t> chunk(chunk_);
  bool failed = false, stopped = false, abandoned = false;
  DWORD failure = 0;
  while (!failed && !stopped && !abandoned) {
    std::size_t have = in->Read(chunk.data(), chunk.size());
    // An empty read is taken as the end of the spool file.
    if (have == 0) break;
    std::size_t at = 0;
    // A monitor may take part of a chunk: with 4096 bytes read and 1000 written, the next round
    // offers the remaining 3096.
    while (at < have) {
      DWORD written = 0;
      if (!m.pfnWritePort(port->handle, chunk.data() + at, static_cast<DWORD>(have - at), &written)) {
        failed = true;
        // Saved at once, before later calls can replace the thread's last error.
        failure = GetLastError();
        break;
      }
      // Limits a count larger than what was offered, which would otherwise push `at` past the data
      // read.
      std::size_t taken = std::min<std::size_t>(written, have - at);
      at += taken;
      out.bytes += taken;
      // A job cancelled or deleted meanwhile is not offered any more.
      if (DespoolStopRequested(job.id)) {
        // The break leaves only the inner loop; the flag ends the outer one.
        stopped = true;
        break;
      }
      // Nothing taken: offered again after a pause until the job is deleted
      // (a copy's stand-in job waits like this), or until the program that
      // wrote it has ended: then nobody will delete it, and it goes.
      if (written == 0) {
        if (JobWriterGone(job.id)) {
          abandoned = true;
          break;
        }
        Sleep(kZeroWriteRetryMs);
      }
    }
  }
  // Pairs with StartDocPort after a failed, stopped or abandoned job too.
  m.pfnEndDocPort(port->handle);
  if (abandoned) {
    AbandonDespool(job.id, u"its program ended and the port took none of it");
    out.message = "abandoned: its program ended and the port took none of it";
    return out;
  }
  std::string why = failed ? "the monitor failed a write (" + DescribeError(failure) + ")" : "";
  // Has to come before `end`, so that the job's stored reason already names the lost device when
  // the outcome is taken.
  if (const std::u16string loss = UsbPortLoss(job.port); !loss.empty()) NameLostDevice(job, loss, &why);
  if (failed) return end(true, why);
  // A stopped job is not passed on as failed.
  return end(false, stopped ? "deleted while it was printed" : "");
}

// Despools the first waiting job whose queue has a language monitor and returns its outcome, good
// or bad; nullopt means there is no such job.
std::optional<DespoolOutcome> MonitorHost::DespoolNext() {
  // Jobs of queues that no language monitor serves stay where they are.
  for (auto job = NextJobToDespool(); job; job = NextJobToDespool(job->id)) {
    if (LanguageMonitorFile(job->printer)) return Despool(*job);
  }
  return std::nullopt;
}

// Counts the jobs handled, including failed and cancelled ones. Each round searches from the start
// again, so jobs that arrive meanwhile are taken too.
int MonitorHost::DespoolWaiting() {
  int n = 0;
  while (DespoolNext()) ++n;
  return n;
}

}  // namespace mfp::platform::spooler
