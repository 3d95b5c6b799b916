// The spooler, client side. Printer queues and job records are rows of the
// machine database, so every process of the machine sees the same queues
// and jobs; a job's data is a file under <machine root>/spool. A printer
// handle is an id in the handle table that holds the queue's row id and the
// document open on it.
//
// Writes are gathered in the handle and go to the spool file in large
// pieces, because writers send the band spool job in many small writes.
// Each time a piece goes out the job's size is brought up to date and a
// cancellation by anyone is noticed. Despooling (the monitor host that
// hands a finished job to the print monitor) is not here: a finished job
// stays queued with its spool file until it is deleted.
//
// A document on a printer whose driver has spooler hooks runs them in the
// writer's process (winspool.h): the printer's lock is let go around every
// hook call, and a WritePrinter that a hook makes on the handle it was given
// (noticed by the thread that runs the hook) goes to the spool file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <vector>

#include "platform/kernel/errors.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/process_identity.h"
#include "platform/kernel/shown_name.h"
#include "platform/kernel/text.h"
#include "platform/machine/control.h"
#include "platform/machine/machine.h"
#include "platform/machine/machinedb.h"
#include "platform/machine/private_files.h"
#include "platform/machine/registry.h"
#include "platform/spooler/monitor_host.h"
#include "platform/spooler/spooler_internal.h"
#include "platform/spooler/winspool.h"

namespace mfp::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSpoolerSteps[] = {
    "CREATE TABLE spl_printer("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  name TEXT NOT NULL,"
    "  folded TEXT NOT NULL UNIQUE,"
    "  port TEXT NOT NULL,"
    "  driver TEXT NOT NULL);"
    // AUTOINCREMENT: a job id is never given twice on the machine.
    "CREATE TABLE spl_job("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  printer INTEGER NOT NULL,"
    "  document TEXT NOT NULL,"
    "  datatype TEXT NOT NULL,"
    "  output TEXT NOT NULL,"
    "  status INTEGER NOT NULL,"
    "  total_pages INTEGER NOT NULL DEFAULT 0,"
    "  pages_printed INTEGER NOT NULL DEFAULT 0,"
    "  size INTEGER NOT NULL DEFAULT 0,"
    "  submitted INTEGER NOT NULL,"
    "  writer INTEGER NOT NULL);"
    "CREATE INDEX spl_job_printer ON spl_job(printer, id);",
    // The job's device mode (wide form, public and private part), if any.
    "ALTER TABLE spl_job ADD COLUMN devmode BLOB;",
    // Why a job failed, who despools it (a process id) and when (platform
    // ticks), whether a user cancelled it; and the jobs that have left the
    // queues, with their outcome.
    "ALTER TABLE spl_job ADD COLUMN reason TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE spl_job ADD COLUMN despooler INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE spl_job ADD COLUMN cancelled INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE spl_job ADD COLUMN print_start INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE spl_job ADD COLUMN print_end INTEGER NOT NULL DEFAULT 0;"
    "CREATE TABLE spl_done("
    "  id INTEGER PRIMARY KEY,"
    "  printer TEXT NOT NULL,"
    "  document TEXT NOT NULL,"
    "  outcome INTEGER NOT NULL,"
    "  reason TEXT NOT NULL,"
    "  total_pages INTEGER NOT NULL,"
    "  pages_printed INTEGER NOT NULL,"
    "  print_start INTEGER NOT NULL,"
    "  print_end INTEGER NOT NULL);",
    // Who a job belongs to: the writer's start time (against reused process
    // ids), the run of the command that waits for it ('' for none) and
    // whether its writer holds it back from the port; the run stays with the
    // finished job.
    "ALTER TABLE spl_job ADD COLUMN writer_start INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE spl_job ADD COLUMN run TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE spl_job ADD COLUMN held INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE spl_done ADD COLUMN run TEXT NOT NULL DEFAULT '';",
    // What readies the device for the jobs of a run (kernel host commands,
    // one a line), sent by the port just before each of its jobs.
    "CREATE TABLE spl_run_setup(run TEXT PRIMARY KEY, commands TEXT NOT NULL);",
};
constexpr DbSchema kSpooler{"spooler", kSpoolerSteps};
using Mode = DbTransaction::Mode;

constexpr std::u16string_view kPrintersKey = u"System\\CurrentControlSet\\Control\\Print\\Printers";
constexpr std::u16string_view kRaw = u"RAW";
constexpr std::size_t kFlushBytes = 256 * 1024;
constexpr std::size_t kMaxPrinterName = 220;
constexpr std::u16string_view kDriversKey =
    u"System\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-2";
// Where the spooler looks for a driver's record: the versions of the NT
// drivers, the newer first.
constexpr std::u16string_view kDriverVersionKeys[] = {
    u"System\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3",
    kDriversKey,
};
constexpr const char16_t* kConfigurationFile = u"Configuration File";
// A device mode's public part is taken up to the wide form's size; the
// driver's part that follows it may be as large as its 16-bit size says.
constexpr std::size_t kMaxDevModePublic = 1024;

// ---- Spool files ----

fs::path SpoolFolder() { return MachineFile("spool"); }

fs::path SpoolFile(std::int64_t jobId) {
  char name[32];
  std::snprintf(name, sizeof name, "%05lld.SPL", static_cast<long long>(jobId));
  return SpoolFolder() / name;
}

void RemoveSpoolFile(std::int64_t jobId) {
  std::error_code ec;
  fs::remove(SpoolFile(jobId), ec);
}

std::int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

SYSTEMTIME SystemTimeOf(std::int64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm;
  gmtime_r(&seconds, &tm);
  SYSTEMTIME t;
  t.wYear = static_cast<WORD>(tm.tm_year + 1900);
  t.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  t.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  t.wDay = static_cast<WORD>(tm.tm_mday);
  t.wHour = static_cast<WORD>(tm.tm_hour);
  t.wMinute = static_cast<WORD>(tm.tm_min);
  t.wSecond = static_cast<WORD>(tm.tm_sec);
  t.wMilliseconds = static_cast<WORD>(ms % 1000);
  return t;
}

// Whether a process has ended: it is not there, or it is a zombie that no
// one has reaped yet (a service's parent may never reap it).
bool ProcessGone(std::int64_t pid) {
  if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t close = line.rfind(')');  // the name may hold spaces and parentheses
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Whether a job's writer has ended: with its start time known, the same
// process; else any process of its id.
bool WriterGone(std::int64_t pid, std::int64_t start) {
  if (start == 0) return ProcessGone(pid);
  return !Alive(ProcessIdentity{static_cast<std::uint32_t>(pid), static_cast<std::uint64_t>(start)});
}

// Whether the run named by a job's record has ended ('' : the job has none).
bool RunEnded(const std::u16string& run) {
  if (run.empty()) return false;
  const auto owner = IdentityFromText(Utf16ToUtf8(run));
  return !owner || !Alive(*owner);
}

// The jobs this process started, and whether it holds those it ends.
struct OwnJobs {
  std::mutex lock;
  std::vector<DWORD> started;
  bool hold = false;
};
OwnJobs& Own() {
  static auto* own = new OwnJobs;  // never destroyed: documents may end at exit
  return *own;
}

// ---- Device modes ----
//
// A device mode is kept as the bytes of its wide form: the public part
// (dmSize bytes) and the driver's part (dmDriverExtra bytes) after it. The
// 8-bit form differs in its two 32-character names only; a device mode
// changes form with its public part made whole (220 or 156 bytes).

constexpr std::size_t kNameA = CCHDEVICENAME, kNameW = CCHDEVICENAME * sizeof(WCHAR);
// The fields between the two names, and after the second, in either form.
constexpr std::size_t kMiddle = offsetof(DEVMODEA, dmFormName) - kNameA;
constexpr std::size_t kTail = sizeof(DEVMODEA) - offsetof(DEVMODEA, dmLogPixels);
static_assert(offsetof(DEVMODEW, dmFormName) - kNameW == kMiddle &&
              sizeof(DEVMODEW) - offsetof(DEVMODEW, dmLogPixels) == kTail);

template <class Mode>
bool DevModeSizes(const Mode* mode, std::size_t* publicBytes, std::size_t* privateBytes) {
  if (mode->dmSize < offsetof(Mode, dmFields) + sizeof(DWORD) || mode->dmSize > kMaxDevModePublic) return false;
  *publicBytes = mode->dmSize;
  *privateBytes = mode->dmDriverExtra;
  return true;
}

// The names of either form as text, and text into them (cut to fit).
std::u16string SpoolerNameOf(const CHAR (&name)[CCHDEVICENAME]) {
  return AnsiToUtf16(std::string_view(name, strnlen(name, CCHDEVICENAME)));
}
std::u16string SpoolerNameOf(const WCHAR (&name)[CCHDEVICENAME]) {
  std::size_t n = 0;
  while (n < CCHDEVICENAME && name[n]) ++n;
  return std::u16string(name, n);
}
void SpoolerPutName(std::u16string_view text, CHAR (&name)[CCHDEVICENAME]) {
  CopyTruncated<char>(Utf16ToAnsi(text), name, CCHDEVICENAME);
}
void SpoolerPutName(std::u16string_view text, WCHAR (&name)[CCHDEVICENAME]) {
  CopyTruncated<char16_t>(text, name, CCHDEVICENAME);
}

// A device mode of one form (its public part of `publicBytes`, the
// driver's part after it) in the other, its public part whole.
template <class To, class From>
std::string ChangeForm(const char* bytes, std::size_t publicBytes, std::size_t privateBytes) {
  From from{};
  std::memcpy(&from, bytes, std::min(publicBytes, sizeof from));
  To to{};
  SpoolerPutName(SpoolerNameOf(from.dmDeviceName), to.dmDeviceName);
  std::memcpy(&to.dmSpecVersion, &from.dmSpecVersion, kMiddle);
  SpoolerPutName(SpoolerNameOf(from.dmFormName), to.dmFormName);
  std::memcpy(&to.dmLogPixels, &from.dmLogPixels, kTail);
  to.dmSize = sizeof to;
  std::string out(reinterpret_cast<const char*>(&to), sizeof to);
  out.append(bytes + publicBytes, privateBytes);
  return out;
}

// A caller's device mode as kept; nullopt when its sizes cannot be right.
std::optional<std::string> KeepDevMode(const DEVMODEW* mode) {
  std::size_t pub = 0, priv = 0;
  if (!DevModeSizes(mode, &pub, &priv)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(mode), pub + priv);
}

std::optional<std::string> KeepDevMode(const DEVMODEA* mode) {
  std::size_t pub = 0, priv = 0;
  if (!DevModeSizes(mode, &pub, &priv)) return std::nullopt;
  return ChangeForm<DEVMODEW, DEVMODEA>(reinterpret_cast<const char*>(mode), pub, priv);
}

// A kept device mode in the form of a W (char16_t) or A (char) call.
template <class C>
std::string DevModeAs(const std::string& kept) {
  if constexpr (sizeof(C) == 2) {
    return kept;
  } else {
    WORD pub = 0;
    std::memcpy(&pub, kept.data() + offsetof(DEVMODEW, dmSize), sizeof pub);
    const std::size_t publicBytes = std::min<std::size_t>(pub, kept.size());
    return ChangeForm<DEVMODEA, DEVMODEW>(kept.data(), publicBytes, kept.size() - publicBytes);
  }
}

// ---- Driver hooks ----

// The spooler hooks of a driver's configuration file, loaded for one
// document; the module goes when the last document that uses it ends.
struct DriverHooks {
  HMODULE module{};
  PFN_DrvSplStartDoc startDoc = nullptr;
  PFN_DrvSplStartPage startPage = nullptr;
  PFN_DrvSplWritePrinter writePrinter = nullptr;
  PFN_DrvSplEndPage endPage = nullptr;
  PFN_DrvSplEndDoc endDoc = nullptr;
  PFN_DrvSplClose close = nullptr;
  PFN_DrvSplAbort abort = nullptr;

  DriverHooks() = default;
  DriverHooks(const DriverHooks&) = delete;
  DriverHooks& operator=(const DriverHooks&) = delete;
  ~DriverHooks() {
    if (module) FreeLibrary(module);
  }
};

// The configuration file that a driver names, or empty: the record of the
// driver's newest version.
std::u16string ConfigurationFile(std::u16string_view driver) {
  if (driver.empty()) return {};
  HKEY key{};
  bool found = false;
  for (std::u16string_view versions : kDriverVersionKeys) {
    const std::u16string path = std::u16string(versions) + u"\\" + std::u16string(driver);
    if ((found = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS)) break;
  }
  if (!found) return {};
  WCHAR value[MAX_PATH] = {};
  DWORD size = sizeof value - sizeof(WCHAR), type = 0;
  LONG e = RegQueryValueExW(key, kConfigurationFile, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (e != ERROR_SUCCESS || type != REG_SZ) return {};
  return std::u16string(value, CStrLen(value));
}

// The hooks of a printer's driver: null without a configuration file or
// when the file has no DrvSplStartDoc; nullopt (with the error set) when the
// file the driver names does not load.
std::optional<std::shared_ptr<DriverHooks>> LoadDriverHooks(std::u16string_view driver) {
  std::u16string file = ConfigurationFile(driver);
  if (file.empty()) return std::shared_ptr<DriverHooks>();
  std::u16string folder = CurrentSettings().printerDriverDirectory;
  auto hooks = std::make_shared<DriverHooks>();
  hooks->module = LoadLibraryW((folder + u"\\2\\" + file).c_str());
  if (!hooks->module) return Fail(ERROR_UNKNOWN_PRINTER_DRIVER, std::nullopt);
  auto bind = [&](auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(GetProcAddress(hooks->module, name));
  };
  bind(hooks->startDoc, "DrvSplStartDoc");
  if (!hooks->startDoc) return std::shared_ptr<DriverHooks>();
  bind(hooks->startPage, "DrvSplStartPage");
  bind(hooks->writePrinter, "DrvSplWritePrinter");
  bind(hooks->endPage, "DrvSplEndPage");
  bind(hooks->endDoc, "DrvSplEndDoc");
  bind(hooks->close, "DrvSplClose");
  bind(hooks->abort, "DrvSplAbort");
  return hooks;
}

// ---- Handles ----

struct OpenDocument {
  std::int64_t jobId = 0;
  int fd = -1;
  std::vector<std::uint8_t> pending;  // written but not yet in the file
  std::uint64_t size = 0;             // bytes in the file
  std::uint32_t pages = 0;
  bool cancelled = false;
  bool failed = false;  // data was lost: the document can only be dropped
  std::optional<fs::path> output;  // the document's output file
  std::shared_ptr<DriverHooks> hooks;  // the driver's spooler hooks, if it has them
  HANDLE hookHandle{};                 // what DrvSplStartDoc returned
};

class PrinterObject : public KernelObject {
 public:
  PrinterObject(std::int64_t id, std::u16string name, std::u16string datatype, std::u16string driver,
                std::optional<std::string> devMode)
      : KernelObject(ObjectKind::Printer),
        id(id),
        name(std::move(name)),
        datatype(std::move(datatype)),
        driver(std::move(driver)),
        devMode(std::move(devMode)) {}
  ~PrinterObject() override {
    if (doc && doc->fd >= 0) ::close(doc->fd);
  }

  std::mutex lock;
  const std::int64_t id;  // the queue's row
  const std::u16string name;
  const std::u16string datatype;  // for documents that name none
  const std::u16string driver;
  const std::optional<std::string> devMode;  // for every document started on the handle
  std::optional<OpenDocument> doc;
};

// The printer whose hook the calling thread runs: what that hook writes on
// its handle is the job's data, not more input for the hooks.
thread_local const PrinterObject* t_hookPrinter = nullptr;

std::shared_ptr<PrinterObject> ResolvePrinter(HANDLE printer) {
  return Resolve<PrinterObject>(printer, ObjectKind::Printer);
}

// The start of every call on an open document: the handle resolved, its
// lock held, a document open on it (else ERROR_SPL_NO_STARTDOC).
class DocumentCall {
 public:
  explicit DocumentCall(HANDLE printer) : printer_(ResolvePrinter(printer)) {
    if (!printer_) return;
    lock_ = std::unique_lock(printer_->lock);
    if (!printer_->doc) SetError(ERROR_SPL_NO_STARTDOC);
  }
  explicit operator bool() const { return printer_ && printer_->doc; }
  std::optional<OpenDocument>& slot() { return printer_->doc; }
  OpenDocument& doc() { return *printer_->doc; }
  // Whether the document's writer (not one of its hooks) made this call
  // on a document that runs through hooks.
  bool Hooked() const { return printer_->doc->hooks && t_hookPrinter != printer_.get(); }

  // Runs a hook of the document with the printer's lock let go, as the
  // thread that runs the printer's hooks. False (with ERROR_SPL_NO_STARTDOC)
  // when the document was ended meanwhile.
  template <class Hook>
  bool RunHook(Hook&& hook) {
    std::shared_ptr<DriverHooks> hooks = printer_->doc->hooks;  // kept while it runs
    const HANDLE handle = printer_->doc->hookHandle;
    lock_.unlock();
    const PrinterObject* outer = t_hookPrinter;
    t_hookPrinter = printer_.get();
    hook(*hooks, handle);
    t_hookPrinter = outer;
    lock_.lock();
    if (!printer_->doc) return Fail(ERROR_SPL_NO_STARTDOC, false);
    return true;
  }
  // Ends the hooks of the document: DrvSplEndDoc (or DrvSplAbort) and
  // DrvSplClose.
  bool EndHooks(bool abort) {
    const bool ran = RunHook([abort](DriverHooks& h, HANDLE handle) {
      if (abort) {
        if (h.abort) h.abort(handle);
      } else if (h.endDoc) {
        h.endDoc(handle);
      }
      if (h.close) h.close(handle);
    });
    if (ran) printer_->doc->hooks.reset();
    return ran;
  }

 private:
  std::shared_ptr<PrinterObject> printer_;
  std::unique_lock<std::mutex> lock_;
};

DWORD CommitStatus(DbTransaction& tx) { return tx.Commit() ? ERROR_SUCCESS : tx.error(); }

bool IsRaw(std::u16string_view datatype) { return EqualsNoCase(datatype, kRaw); }
bool IsJournal(std::u16string_view datatype) { return EqualsNoCase(datatype, kJournalDatatypeW); }
bool KnownDatatype(std::u16string_view datatype) { return IsRaw(datatype) || IsJournal(datatype); }

// The spooler hooks a document runs through, as the Windows 2000 spooler
// runs them: those of the printer's driver, whatever its version, for a
// document whose data is the driver's graphics journal; none for a RAW
// document, whose data goes to the port as it is written. Nullopt (with
// the error set) when the driver's file does not load.
std::optional<std::shared_ptr<DriverHooks>> HooksForDocument(std::u16string_view driver, std::u16string_view datatype) {
  if (!IsJournal(datatype)) return std::shared_ptr<DriverHooks>();
  return LoadDriverHooks(driver);
}

// ---- Finished jobs ----
//
// A job that leaves its queue is kept as a row of spl_done with its
// outcome, for those who wait for it and for `mfp spooler jobs`; the
// newest kFinishedKept rows stay.

constexpr std::int64_t kFinishedKept = 200;

// Takes a job out of its queue: its row goes to the finished jobs with the
// outcome (a job in error stays a failed one) and its data is deleted.
void RetireJob(DbTransaction& tx, std::int64_t jobId, JobOutcome outcome, std::u16string_view reason = {}) {
  tx.Prepare(
        "INSERT OR REPLACE INTO spl_done(id, printer, document, outcome, reason, total_pages, pages_printed, "
        "print_start, print_end, run) "
        "SELECT j.id, p.name, j.document, CASE WHEN (j.status & ?3)<>0 THEN ?4 ELSE ?2 END, "
        "CASE WHEN ?5<>'' THEN ?5 ELSE j.reason END, j.total_pages, "
        "CASE WHEN ?2=?6 THEN MAX(j.pages_printed, j.total_pages) ELSE j.pages_printed END, j.print_start, "
        "CASE WHEN j.print_end<>0 THEN j.print_end ELSE j.print_start END, j.run "
        "FROM spl_job j JOIN spl_printer p ON p.id=j.printer WHERE j.id=?1")
      .Bind(1, jobId)
      .Bind(2, static_cast<std::int64_t>(outcome))
      .Bind(3, JOB_STATUS_ERROR)
      .Bind(4, static_cast<std::int64_t>(JobOutcome::kFailed))
      .Bind(5, reason)
      .Bind(6, static_cast<std::int64_t>(JobOutcome::kPrinted))
      .Run();
  tx.Prepare("DELETE FROM spl_done WHERE id <= (SELECT id FROM spl_done ORDER BY id DESC LIMIT 1 OFFSET ?1)")
      .Bind(1, kFinishedKept)
      .Run();
  tx.Prepare("DELETE FROM spl_job WHERE id=?1").Bind(1, jobId).Run();
  RemoveSpoolFile(jobId);
}

// Jobs nobody will see through any more leave their queues, cancelled and
// never printed: one whose writer ended while it wrote it, one held back
// by a writer that ended without letting it go (a copy's stand-in job), and
// one whose waiting command ended before it began to print. How many.
int RemoveOrphanedJobs(DbTransaction& tx) {
  struct Orphan {
    std::int64_t id;
    const char16_t* reason;
  };
  std::vector<Orphan> orphans;
  {
    auto st = tx.Prepare(
        "SELECT id, status, writer, writer_start, run, held FROM spl_job "
        "WHERE ((status & ?1)<>0 OR held<>0 OR run<>'') AND (status & ?2)=0");
    st.Bind(1, JOB_STATUS_SPOOLING).Bind(2, JOB_STATUS_PRINTING);
    while (st.Step()) {
      const std::int64_t status = st.Int(1);
      const bool writerGone = WriterGone(st.Int(2), st.Int(3));
      if ((status & JOB_STATUS_SPOOLING) && writerGone) {
        orphans.push_back({st.Int(0), u"its program ended while it wrote the job"});
      } else if (!(status & JOB_STATUS_SPOOLING) && st.Int(5) && writerGone) {
        orphans.push_back({st.Int(0), u"its program ended before it let the job print"});
      } else if (!(status & (JOB_STATUS_SPOOLING | JOB_STATUS_ERROR)) && RunEnded(st.Text(4))) {
        orphans.push_back({st.Int(0), u"the command that waited for it ended before it printed"});
      }
    }
  }
  for (const Orphan& o : orphans) RetireJob(tx, o.id, JobOutcome::kCancelled, o.reason);
  // The device set-ups of runs that ended.
  std::vector<std::u16string> ended;
  {
    auto st = tx.Prepare("SELECT run FROM spl_run_setup");
    while (st.Step()) {
      if (RunEnded(st.Text(0))) ended.push_back(st.Text(0));
    }
  }
  for (const auto& run : ended) tx.Prepare("DELETE FROM spl_run_setup WHERE run=?1").Bind(1, run).Run();
  return static_cast<int>(orphans.size() + ended.size());
}

// Writes the pending bytes, then `more`, to the spool file and brings the
// job's record up to date; notices a cancellation. Returns the Win32 error.
DWORD FlushDocument(OpenDocument& doc, std::span<const std::uint8_t> more = {}) {
  if (doc.cancelled) return ERROR_PRINT_CANCELLED;
  if (doc.failed) return ERROR_WRITE_FAULT;
  for (std::span<const std::uint8_t> bytes : {std::span<const std::uint8_t>(doc.pending), more}) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(doc.fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        doc.failed = true;  // a part of the bytes may be in the file
        return ErrorFromErrno(errno);
      }
      done += static_cast<std::size_t>(n);
    }
    doc.size += done;
  }
  doc.pending.clear();
  DbTransaction tx(kSpooler, Mode::Write);
  tx.Prepare("UPDATE spl_job SET size=?2, total_pages=?3 WHERE id=?1 AND (status & ?4)=0")
      .Bind(1, doc.jobId)
      .Bind(2, static_cast<std::int64_t>(doc.size))
      .Bind(3, doc.pages)
      .Bind(4, JOB_STATUS_DELETING)
      .Run();
  bool gone = tx.ok() && tx.Changes() == 0;
  if (DWORD e = CommitStatus(tx)) return e;
  if (gone) {
    doc.cancelled = true;
    return ERROR_PRINT_CANCELLED;
  }
  return ERROR_SUCCESS;
}

// Ends a document without a job: its file and record go.
void DropDocument(OpenDocument& doc) {
  if (doc.fd >= 0) ::close(doc.fd);
  doc.fd = -1;
  DbTransaction tx(kSpooler, Mode::Write);
  RetireJob(tx, doc.jobId, JobOutcome::kCancelled);
  tx.Commit();
}

// ---- Queues ----

struct QueueRow {
  std::int64_t id = 0;
  std::u16string name, port, driver;
};

std::optional<QueueRow> FindQueue(DbTransaction& tx, std::u16string_view name) {
  auto st = tx.Prepare("SELECT id, name, port, driver FROM spl_printer WHERE folded=?1");
  st.Bind(1, FoldCase(name));
  if (!st.Step()) return std::nullopt;
  return QueueRow{st.Int(0), st.Text(1), st.Text(2), st.Text(3)};
}

bool QueueExists(DbTransaction& tx, std::int64_t id) {
  auto st = tx.Prepare("SELECT 1 FROM spl_printer WHERE id=?1");
  st.Bind(1, id);
  return st.Step();
}

std::u16string PrinterKey(std::u16string_view name) {
  return std::u16string(kPrintersKey) + u"\\" + std::u16string(name);
}

LONG DeleteKeyTree(HKEY parent, const std::u16string& path) {
  HKEY key;
  LONG e = RegOpenKeyExW(parent, path.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (e != ERROR_SUCCESS) return e;
  for (;;) {
    WCHAR child[256];
    DWORD n = 256;
    if (RegEnumKeyExW(key, 0, child, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if ((e = DeleteKeyTree(key, std::u16string(child, n))) != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  return e == ERROR_SUCCESS || e == ERROR_NO_MORE_ITEMS ? RegDeleteKeyW(parent, path.c_str()) : e;
}

std::string ErrorText(const char* what, DWORD code) { return std::string(what) + " (" + DescribeError(code) + ")"; }

bool SpoolerRefuse(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// ---- Job information ----

struct JobRow {
  std::int64_t id = 0;
  std::u16string printer, driver, document, datatype;
  DWORD status = 0, totalPages = 0, pagesPrinted = 0, size = 0, position = 0;
  std::int64_t submitted = 0;
  std::string devMode;  // kept form, empty for none
  std::u16string reason;  // the status text: why the job failed
};

constexpr const char* kJobColumns =
    "SELECT j.id, p.name, p.driver, j.document, j.datatype, j.status, j.total_pages, j.pages_printed, j.size, "
    "j.submitted, (SELECT COUNT(*) FROM spl_job k WHERE k.printer=j.printer AND k.id<=j.id), j.devmode, "
    "j.reason FROM spl_job j JOIN spl_printer p ON p.id=j.printer ";

JobRow ReadJobRow(DbStatement& st) {
  JobRow r;
  r.id = st.Int(0);
  r.printer = st.Text(1);
  r.driver = st.Text(2);
  r.document = st.Text(3);
  r.datatype = st.Text(4);
  r.status = static_cast<DWORD>(st.Int(5));
  r.totalPages = static_cast<DWORD>(st.Int(6));
  r.pagesPrinted = static_cast<DWORD>(st.Int(7));
  r.size = static_cast<DWORD>(std::min<std::int64_t>(st.Int(8), 0xFFFFFFFF));
  r.submitted = st.Int(9);
  r.position = static_cast<DWORD>(st.Int(10));
  r.devMode = st.Blob(11);
  r.reason = st.Text(12);
  return r;
}

// Lays out job structures in a caller's buffer: the structures first, then
// their strings.
template <class C>
class InfoPacker {
 public:
  InfoPacker(LPBYTE buffer, std::size_t structBytes) : buffer_(buffer), next_(structBytes) {}
  C* Put(std::u16string_view text) {
    std::basic_string<C> s = TextAs<C>(text);
    std::size_t bytes = (s.size() + 1) * sizeof(C);
    C* at = reinterpret_cast<C*>(buffer_ + next_);
    std::memcpy(buffer_ + next_, s.c_str(), bytes);
    next_ += bytes;
    return at;
  }
  static std::size_t Bytes(std::u16string_view text) { return (TextAs<C>(text).size() + 1) * sizeof(C); }
  // A device mode, aligned for its fields.
  void* PutDevMode(const std::string& bytes) {
    next_ = (next_ + kDevModeAlign - 1) / kDevModeAlign * kDevModeAlign;
    void* at = buffer_ + next_;
    std::memcpy(at, bytes.data(), bytes.size());
    next_ += bytes.size();
    return at;
  }
  static std::size_t DevModeBytes(const std::string& bytes) { return bytes.size() + kDevModeAlign - 1; }
  static constexpr std::size_t kDevModeAlign = 8;

 private:
  LPBYTE buffer_;
  std::size_t next_;
};

template <class C>
using Info1 = std::conditional_t<sizeof(C) == 1, JOB_INFO_1A, JOB_INFO_1W>;
template <class C>
using Info2 = std::conditional_t<sizeof(C) == 1, JOB_INFO_2A, JOB_INFO_2W>;

constexpr std::u16string_view kPrintProcessor = u"WinPrint";

template <class C>
std::size_t InfoBytes(DWORD level, const JobRow& r) {
  using P = InfoPacker<C>;
  std::size_t n = (level == 1 ? sizeof(Info1<C>) : sizeof(Info2<C>)) + P::Bytes(r.printer) + P::Bytes(u"") * 2 +
                  P::Bytes(r.document) + P::Bytes(r.datatype) + P::Bytes(r.reason);
  if (level == 2) {
    n += P::Bytes(u"") * 2 + P::Bytes(kPrintProcessor) + P::Bytes(r.driver);
    if (!r.devMode.empty()) n += P::DevModeBytes(DevModeAs<C>(r.devMode));
  }
  return n;
}

// The fields that levels 1 and 2 share.
template <class C, class Info>
void PutCommon(const JobRow& r, Info& info, InfoPacker<C>& pack) {
  info.JobId = static_cast<DWORD>(r.id);
  info.pPrinterName = pack.Put(r.printer);
  info.pMachineName = pack.Put(u"");
  info.pUserName = pack.Put(u"");
  info.pDocument = pack.Put(r.document);
  info.pDatatype = pack.Put(r.datatype);
  info.pStatus = pack.Put(r.reason);
  info.Status = r.status;
  info.Priority = DEF_PRIORITY;
  info.Position = r.position;
  info.TotalPages = r.totalPages;
  info.PagesPrinted = r.pagesPrinted;
  info.Submitted = SystemTimeOf(r.submitted);
}

template <class C>
void PutInfo(DWORD level, const JobRow& r, LPBYTE slot, InfoPacker<C>& pack) {
  if (level == 1) {
    Info1<C> info{};
    PutCommon(r, info, pack);
    std::memcpy(slot, &info, sizeof info);
    return;
  }
  Info2<C> info{};
  PutCommon(r, info, pack);
  info.pNotifyName = pack.Put(u"");
  info.pPrintProcessor = pack.Put(kPrintProcessor);
  info.pParameters = pack.Put(u"");
  info.pDriverName = pack.Put(r.driver);
  using Mode = std::conditional_t<sizeof(C) == 1, DEVMODEA, DEVMODEW>;
  if (!r.devMode.empty()) info.pDevMode = static_cast<Mode*>(pack.PutDevMode(DevModeAs<C>(r.devMode)));
  info.Size = r.size;
  std::memcpy(slot, &info, sizeof info);
}

// Fills a caller's buffer with the rows; ERROR_INSUFFICIENT_BUFFER (with
// the bytes needed) when it is short.
template <class C>
BOOL PutInfos(DWORD level, const std::vector<JobRow>& rows, LPBYTE buffer, DWORD size, LPDWORD needed) {
  const std::size_t structBytes = level == 1 ? sizeof(Info1<C>) : sizeof(Info2<C>);
  std::size_t total = 0;
  for (const JobRow& r : rows) total += InfoBytes<C>(level, r);
  if (needed) *needed = static_cast<DWORD>(total);
  if (total > size || (!buffer && total > 0)) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  InfoPacker<C> pack(buffer, structBytes * rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) PutInfo<C>(level, rows[i], buffer + i * structBytes, pack);
  return TRUE;
}

void FlushOwnDocument(PrinterObject& p) {
  std::lock_guard lock(p.lock);
  if (p.doc && !p.doc->pending.empty()) FlushDocument(*p.doc);
}

// ---- The functions behind the A and W forms ----

BOOL OpenPrinterImpl(std::u16string_view name, bool hasName, LPHANDLE out,
                     const std::optional<std::u16string>& datatype, std::optional<std::string> devMode,
                     bool devModeBad) {
  if (!out) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  *out = HANDLE{};
  if (devModeBad) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (!hasName || name.empty()) return Fail(ERROR_INVALID_PRINTER_NAME, FALSE);
  if (datatype && !KnownDatatype(*datatype)) return Fail(ERROR_INVALID_DATATYPE, FALSE);
  std::optional<QueueRow> queue;
  {
    DbTransaction tx(kSpooler, Mode::Read);
    queue = FindQueue(tx, name);
    if (!tx.ok()) return Fail(tx.error(), FALSE);
  }
  if (!queue) return Fail(ERROR_INVALID_PRINTER_NAME, FALSE);
  std::uint32_t id = HandleTable::Get().Insert(std::make_shared<PrinterObject>(
      queue->id, queue->name, datatype ? *datatype : std::u16string(kRaw), queue->driver, std::move(devMode)));
  if (!id) return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  *out = HANDLE(id);
  return TRUE;
}

DWORD StartDocImpl(HANDLE printer, DWORD level, std::u16string document, std::optional<std::u16string> output,
                   std::optional<std::u16string> datatype, bool hasInfo) {
  auto p = ResolvePrinter(printer);
  if (!p) return 0;
  if (level != 1) return Fail(ERROR_INVALID_LEVEL, DWORD{0});
  if (!hasInfo) return Fail(ERROR_INVALID_PARAMETER, DWORD{0});
  const std::u16string type = datatype ? *datatype : p->datatype;
  if (!KnownDatatype(type)) return Fail(ERROR_INVALID_DATATYPE, DWORD{0});
  auto hooks = HooksForDocument(p->driver, type);
  if (!hooks) return 0;
  std::lock_guard lock(p->lock);
  if (p->doc) return Fail(ERROR_INVALID_PRINTER_STATE, DWORD{0});
  OpenDocument doc;
  std::u16string outputPath;
  if (output && !output->empty()) {
    DWORD error = ERROR_SUCCESS;
    auto mapped = MapPath(*output, &error);
    if (!mapped) return Fail(error ? error : ERROR_INVALID_NAME, DWORD{0});
    doc.output = mapped->host;
    outputPath = mapped->windows;
  }
  MakePrivateFolders(SpoolFolder());
  DbTransaction tx(kSpooler, Mode::Write);
  if (!QueueExists(tx, p->id)) return Fail(tx.ok() ? ERROR_INVALID_PRINTER_NAME : tx.error(), DWORD{0});
  bool hold;
  {
    std::lock_guard own(Own().lock);
    hold = Own().hold;
  }
  tx.Prepare(
        "INSERT INTO spl_job(printer, document, datatype, output, status, submitted, writer, devmode, writer_start, "
        "run, held) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)")
      .Bind(1, p->id)
      .Bind(2, document)
      .Bind(3, std::u16string_view(kRaw))
      .Bind(4, outputPath)
      .Bind(5, JOB_STATUS_SPOOLING)
      .Bind(6, NowMs())
      .Bind(7, static_cast<std::int64_t>(::getpid()))
      .BindBlob(8, p->devMode.value_or(std::string()))
      .Bind(9, static_cast<std::int64_t>(SelfIdentity().start))
      .Bind(10, CurrentRunText())
      .Bind(11, std::int64_t{hold ? 1 : 0})
      .Run();
  if (!tx.ok()) return Fail(tx.error(), DWORD{0});
  doc.jobId = tx.LastInsertId();
  doc.fd = OpenPrivateFile(SpoolFile(doc.jobId), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  if (doc.fd < 0) return Fail(ErrorFromErrno(errno), DWORD{0});  // the transaction rolls back
  if (DWORD e = CommitStatus(tx)) {
    ::close(doc.fd);
    RemoveSpoolFile(doc.jobId);
    return Fail(e, DWORD{0});
  }
  DWORD id = static_cast<DWORD>(doc.jobId);
  doc.hooks = std::move(*hooks);
  p->doc = std::move(doc);
  {
    std::lock_guard own(Own().lock);
    Own().started.push_back(id);
  }
  return id;
}

// The driver's DrvSplStartDoc for a document just started: 0 (and the
// document gone) when it refuses it.
DWORD StartHooks(HANDLE printer, DWORD jobId) {
  DocumentCall call(printer);
  if (!call || !call.Hooked()) return jobId;
  HANDLE handle{};
  if (!call.RunHook([&](DriverHooks& h, HANDLE) { handle = h.startDoc(printer, jobId); })) return 0;
  if (!handle) {
    DropDocument(call.doc());
    call.slot().reset();
    return Fail(ERROR_GEN_FAILURE, DWORD{0});
  }
  call.doc().hookHandle = handle;
  return jobId;
}

// Text fields of a DOC_INFO_1 of either form.
template <class Info>
DWORD StartDoc(HANDLE printer, DWORD level, LPBYTE docInfo) {
  auto* info = reinterpret_cast<const Info*>(docInfo);
  if (level != 1 || !info) return StartDocImpl(printer, level, {}, std::nullopt, std::nullopt, info != nullptr);
  auto text = [](auto* s) { return s ? std::optional<std::u16string>(Wide(s)) : std::nullopt; };
  DWORD id =
      StartDocImpl(printer, level, Wide(info->pDocName), text(info->pOutputFile), text(info->pDatatype), true);
  return id ? StartHooks(printer, id) : 0;
}

// Opens a printer with the datatype and the device mode of the defaults of
// either form.
template <class Defaults, class C>
BOOL OpenPrinterWith(const C* name, LPHANDLE printer, const Defaults* defaults) {
  std::optional<std::u16string> datatype;
  std::optional<std::string> devMode;
  bool devModeBad = false;
  if (defaults && defaults->pDatatype) datatype = Wide(defaults->pDatatype);
  if (defaults && defaults->pDevMode) {
    devMode = KeepDevMode(defaults->pDevMode);
    devModeBad = !devMode;
  }
  return OpenPrinterImpl(Wide(name), name != nullptr, printer, datatype, std::move(devMode), devModeBad);
}

// The handle's printer for a job query of `level`, or null with the error.
std::shared_ptr<PrinterObject> PrinterForInfo(HANDLE printer, DWORD level) {
  auto p = ResolvePrinter(printer);
  if (p && level != 1 && level != 2) return Fail(ERROR_INVALID_LEVEL, nullptr);
  if (p) FlushOwnDocument(*p);  // the handle's own document is in the file before its job is looked at
  return p;
}

// The jobs that `where` selects, its parameters bound by `bind`; nullopt with
// the error when the database fails.
template <class Bind>
std::optional<std::vector<JobRow>> SelectJobs(const char* where, Bind&& bind) {
  std::vector<JobRow> rows;
  DbTransaction tx(kSpooler, Mode::Read);
  auto st = tx.Prepare((std::string(kJobColumns) + where).c_str());
  bind(st);
  while (st.Step()) rows.push_back(ReadJobRow(st));
  if (!tx.ok()) return Fail(tx.error(), std::nullopt);
  return rows;
}

template <class C>
BOOL GetJobImpl(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
  if (needed) *needed = 0;
  auto p = PrinterForInfo(printer, level);
  if (!p) return FALSE;
  auto rows = SelectJobs("WHERE j.id=?1 AND j.printer=?2", [&](DbStatement& st) { st.Bind(1, jobId).Bind(2, p->id); });
  if (!rows) return FALSE;
  if (rows->empty()) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  return PutInfos<C>(level, *rows, buffer, size, needed);
}

template <class C>
BOOL EnumJobsImpl(HANDLE printer, DWORD first, DWORD count, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                  LPDWORD returned) {
  if (needed) *needed = 0;
  if (returned) *returned = 0;
  auto p = PrinterForInfo(printer, level);
  if (!p) return FALSE;
  auto rows = SelectJobs("WHERE j.printer=?1 ORDER BY j.id LIMIT ?2 OFFSET ?3", [&](DbStatement& st) {
    st.Bind(1, p->id).Bind(2, std::int64_t{count}).Bind(3, std::int64_t{first});
  });
  if (!rows || !PutInfos<C>(level, *rows, buffer, size, needed)) return FALSE;
  if (returned) *returned = static_cast<DWORD>(rows->size());
  return TRUE;
}

// The status bits a job's monitor reports through SetJob level 1.
constexpr DWORD kReportedStatus = JOB_STATUS_ERROR | JOB_STATUS_OFFLINE | JOB_STATUS_PAPEROUT |
                                  JOB_STATUS_USER_INTERVENTION | JOB_STATUS_BLOCKED_DEVQ;

// What a job's monitor (or anyone with the printer) reports through SetJob
// level 1: the status text, the reported status bits and the pages printed
// (kept when 0). The other fields are the spooler's own.
struct JobInfoUpdate {
  std::u16string statusText;
  DWORD status = 0;
  DWORD pagesPrinted = 0;
};
template <class Info>
JobInfoUpdate UpdateOf(const Info& info) {
  JobInfoUpdate u;
  if (info.pStatus) u.statusText = Wide(info.pStatus);
  u.status = info.Status & kReportedStatus;
  u.pagesPrinted = info.PagesPrinted;
  return u;
}

// Level 0 commands and level 1 updates of one job of the printer.
BOOL SetJobImpl(HANDLE printer, DWORD jobId, DWORD level, DWORD command, const JobInfoUpdate* update) {
  auto p = ResolvePrinter(printer);
  if (!p) return FALSE;
  if (level != 0 && level != 1) return Fail(ERROR_INVALID_LEVEL, FALSE);
  if (level == 1 && !update) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  DbTransaction tx(kSpooler, Mode::Write);
  std::int64_t status = 0, writer = 0, despooler = 0;
  {
    auto st = tx.Prepare("SELECT status, writer, despooler FROM spl_job WHERE id=?1 AND printer=?2");
    st.Bind(1, jobId).Bind(2, p->id);
    if (!st.Step()) return Fail(tx.ok() ? ERROR_INVALID_PARAMETER : tx.error(), FALSE);
    status = st.Int(0);
    writer = st.Int(1);
    despooler = st.Int(2);
  }
  auto setStatus = [&](std::int64_t value, const char* extra = "") {
    tx.Prepare((std::string("UPDATE spl_job SET status=?2") + extra + " WHERE id=?1").c_str())
        .Bind(1, jobId)
        .Bind(2, value)
        .Run();
  };
  if (level == 1) {
    tx.Prepare(
          "UPDATE spl_job SET status=(status & ~?2) | ?3, reason=?4, "
          "pages_printed=CASE WHEN ?5>0 THEN ?5 ELSE pages_printed END WHERE id=?1")
        .Bind(1, jobId)
        .Bind(2, kReportedStatus)
        .Bind(3, update->status)
        .Bind(4, update->statusText)
        .Bind(5, update->pagesPrinted)
        .Run();
    if (DWORD e = CommitStatus(tx)) return Fail(e, FALSE);
    return TRUE;
  }
  switch (command) {
    case JOB_CONTROL_PAUSE: setStatus(status | JOB_STATUS_PAUSED); break;
    case JOB_CONTROL_RESUME: setStatus(status & ~std::int64_t{JOB_STATUS_PAUSED}); break;
    case JOB_CONTROL_RESTART:
      setStatus((status & ~std::int64_t{JOB_STATUS_PRINTED | JOB_STATUS_ERROR | JOB_STATUS_COMPLETE |
                                        JOB_STATUS_PRINTING | kReportedStatus}) |
                    JOB_STATUS_RESTART,
                ", pages_printed=0, reason='', despooler=0, cancelled=0, print_start=0, print_end=0");
      break;
    case JOB_CONTROL_CANCEL:
    case JOB_CONTROL_DELETE: {
      const std::int64_t self = ::getpid();
      if ((status & JOB_STATUS_PRINTING) && despooler > 0 && !ProcessGone(despooler)) {
        // The despooler ends the job once its port has let it go. Deleting
        // it is how its monitor, and the program that wrote it, end it;
        // from anyone else it is a cancel, which stops the printing.
        const bool ends = command == JOB_CONTROL_DELETE && (self == despooler || self == writer);
        setStatus(status | JOB_STATUS_DELETING, ends ? "" : ", cancelled=1");
      } else if ((status & JOB_STATUS_SPOOLING) && !ProcessGone(writer)) {
        // A job still being written goes when its writer next writes or
        // ends it.
        setStatus(status | JOB_STATUS_DELETING, ", cancelled=1");
      } else {
        RetireJob(tx, jobId, JobOutcome::kCancelled);  // a failed job stays a failed one
      }
      break;
    }
    default: return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  if (DWORD e = CommitStatus(tx)) return Fail(e, FALSE);
  return TRUE;
}

template <class Info>
BOOL SetJobWith(HANDLE printer, DWORD jobId, DWORD level, LPBYTE job, DWORD command) {
  if (level != 1) return SetJobImpl(printer, jobId, level, command, nullptr);
  if (!job) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const JobInfoUpdate update = UpdateOf(*reinterpret_cast<const Info*>(job));
  return SetJobImpl(printer, jobId, level, command, &update);
}

}  // namespace

// ---- Control ----

bool AddPrinterQueue(std::u16string_view name, std::u16string_view port, std::u16string_view driver,
                     std::string* error) {
  // The name is a registry key's and the value of others: no control
  // character may add a line to what shows or keeps it.
  const bool controls =
      std::any_of(name.begin(), name.end(), [](char16_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); });
  if (name.empty() || name.size() > kMaxPrinterName || name.find_first_of(u"\\,") != std::u16string_view::npos ||
      controls) {
    return SpoolerRefuse(error, "a printer name has 1 to 220 characters and no '\\', ',' or control character");
  }
  DbTransaction tx(kSpooler, Mode::Write);
  if (FindQueue(tx, name)) return SpoolerRefuse(error, "printer " + ShownName(name) + " already exists");
  tx.Prepare("INSERT INTO spl_printer(name, folded, port, driver) VALUES(?1, ?2, ?3, ?4)")
      .Bind(1, name)
      .Bind(2, FoldCase(name))
      .Bind(3, port)
      .Bind(4, driver)
      .Run();
  // The registry joins this transaction: the queue and its key are made together.
  HKEY key;
  LONG e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, PrinterKey(name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &key, nullptr);
  if (e != ERROR_SUCCESS) return SpoolerRefuse(error, ErrorText("cannot make the printer's registry key", e));
  auto setText = [&](const char16_t* value, std::u16string_view text) {
    std::u16string s(text);
    return RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                          static_cast<DWORD>((s.size() + 1) * sizeof(char16_t)));
  };
  e = setText(u"Port", port);
  if (e == ERROR_SUCCESS) e = setText(u"Printer Driver", driver);
  RegCloseKey(key);
  if (e != ERROR_SUCCESS) return SpoolerRefuse(error, ErrorText("cannot write the printer's registry values", e));
  if (DWORD f = CommitStatus(tx)) return SpoolerRefuse(error, ErrorText("cannot store the printer queue", f));
  return true;
}

bool AddPrinterQueue(std::string_view name, std::string_view port, std::string_view driver, std::string* error) {
  return AddPrinterQueue(Utf8ToUtf16(name), Utf8ToUtf16(port), Utf8ToUtf16(driver), error);
}

bool DeletePrinterQueue(std::u16string_view name) {
  std::vector<std::int64_t> jobs;
  DbTransaction tx(kSpooler, Mode::Write);
  auto queue = FindQueue(tx, name);
  if (!queue) return false;
  {
    auto st = tx.Prepare("SELECT id FROM spl_job WHERE printer=?1");
    st.Bind(1, queue->id);
    while (st.Step()) jobs.push_back(st.Int(0));
  }
  tx.Prepare("DELETE FROM spl_job WHERE printer=?1").Bind(1, queue->id).Run();
  tx.Prepare("DELETE FROM spl_printer WHERE id=?1").Bind(1, queue->id).Run();
  // The registry key goes in the same transaction: both or neither.
  LONG e = DeleteKeyTree(HKEY_LOCAL_MACHINE, PrinterKey(queue->name));
  if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) return false;
  if (CommitStatus(tx) != ERROR_SUCCESS) return false;
  for (std::int64_t id : jobs) RemoveSpoolFile(id);
  return true;
}

bool DeletePrinterQueue(std::string_view name) { return DeletePrinterQueue(Utf8ToUtf16(name)); }

bool RegisterPrinterDriver(std::u16string_view name, std::u16string_view configurationFile, std::string* error) {
  if (name.empty() || name.find(u'\\') != std::u16string_view::npos) {
    return SpoolerRefuse(error, "a driver name is not empty and has no '\\'");
  }
  if (configurationFile.find_first_of(u"\\/:") != std::u16string_view::npos) {
    return SpoolerRefuse(error, "the configuration file is a file name of the driver folder");
  }
  HKEY key;
  std::u16string path = std::u16string(kDriversKey) + u"\\" + std::u16string(name);
  LONG e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (e != ERROR_SUCCESS) return SpoolerRefuse(error, ErrorText("cannot make the driver's registry key", e));
  std::u16string file(configurationFile);
  e = RegSetValueExW(key, kConfigurationFile, 0, REG_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                     static_cast<DWORD>((file.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  if (e != ERROR_SUCCESS) return SpoolerRefuse(error, ErrorText("cannot write the driver's configuration file", e));
  return true;
}

bool RegisterPrinterDriver(std::string_view name, std::string_view configurationFile, std::string* error) {
  return RegisterPrinterDriver(Utf8ToUtf16(name), Utf8ToUtf16(configurationFile), error);
}

std::vector<PrinterQueue> PrinterQueues() {
  std::vector<PrinterQueue> queues;
  DbTransaction tx(kSpooler, Mode::Read);
  auto st = tx.Prepare("SELECT name, port, driver FROM spl_printer ORDER BY id");
  while (st.Step()) queues.push_back({st.Text(0), st.Text(1), st.Text(2)});
  return queues;
}

std::optional<fs::path> JobSpoolFile(DWORD jobId) {
  DbTransaction tx(kSpooler, Mode::Read);
  auto st = tx.Prepare("SELECT 1 FROM spl_job WHERE id=?1");
  st.Bind(1, jobId);
  if (!st.Step()) return std::nullopt;
  return SpoolFile(jobId);
}

std::optional<fs::path> EndedJobSpoolFile(DWORD jobId) {
  DbTransaction tx(kSpooler, Mode::Read);
  auto st = tx.Prepare("SELECT status FROM spl_job WHERE id=?1");
  st.Bind(1, jobId);
  if (!st.Step() || (st.Int(0) & JOB_STATUS_SPOOLING)) return std::nullopt;
  return SpoolFile(jobId);
}

std::optional<std::string> ReadJobSpoolFile(DWORD jobId) {
  auto file = EndedJobSpoolFile(jobId);
  if (!file) return std::nullopt;
  PrivateFileReader in(*file);
  if (!in.is_open()) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  while (const std::size_t n = in.Read(chunk, sizeof chunk)) bytes.append(chunk, n);
  if (!in.ended()) return std::nullopt;
  return bytes;
}

// ---- For the server side (platform/spooler/) ----

namespace spooler {

std::optional<std::u16string> PrinterNameOf(HANDLE printer) {
  auto p = ResolvePrinter(printer);
  if (!p) return std::nullopt;
  return p->name;
}

std::optional<std::string> WideDevMode(const DEVMODEA* mode) { return KeepDevMode(mode); }
std::optional<std::string> WideDevMode(const DEVMODEW* mode) { return KeepDevMode(mode); }
std::string NarrowDevMode(const std::string& kept) { return DevModeAs<char>(kept); }

std::string DeviceSetupOfJob(DWORD jobId) {
  DbTransaction tx(kSpooler, Mode::Read);
  auto st = tx.Prepare("SELECT s.commands FROM spl_job j JOIN spl_run_setup s ON s.run=j.run WHERE j.id=?1");
  st.Bind(1, static_cast<std::int64_t>(jobId));
  return st.Step() ? Utf16ToUtf8(st.Text(0)) : std::string();
}

std::optional<DespoolJob> NextJobToDespool(DWORD after) {
  {
    DbTransaction sweep(kSpooler, Mode::Write);
    if (RemoveOrphanedJobs(sweep) > 0) CommitStatus(sweep);
  }
  DbTransaction tx(kSpooler, Mode::Read);
  // A job that its writer holds back waits, and so does every later job of
  // its port: the port stays its (a copy prints on the device meanwhile).
  std::vector<std::u16string> heldPorts;
  auto st = tx.Prepare(
      "SELECT j.id, p.name, p.port, j.document, j.total_pages, j.held FROM spl_job j "
      "JOIN spl_printer p ON p.id=j.printer WHERE (j.status & ?1)=0 AND j.output='' ORDER BY j.id");
  st.Bind(1, JOB_STATUS_SPOOLING | JOB_STATUS_PAUSED | JOB_STATUS_PRINTING | JOB_STATUS_ERROR |
                 JOB_STATUS_DELETING | JOB_STATUS_PRINTED);
  while (st.Step()) {
    const std::u16string port = FoldCase(st.Text(2));
    if (std::find(heldPorts.begin(), heldPorts.end(), port) != heldPorts.end()) continue;
    if (st.Int(5)) {
      heldPorts.push_back(port);
      continue;
    }
    if (st.Int(0) <= std::int64_t{after}) continue;
    return DespoolJob{static_cast<DWORD>(st.Int(0)), st.Text(1), st.Text(2), st.Text(3),
                      static_cast<DWORD>(st.Int(4))};
  }
  return std::nullopt;
}

bool JobWriterGone(DWORD jobId) {
  DbTransaction tx(kSpooler, Mode::Read);
  auto st = tx.Prepare("SELECT writer, writer_start FROM spl_job WHERE id=?1");
  st.Bind(1, jobId);
  if (!st.Step()) return false;
  return WriterGone(st.Int(0), st.Int(1));
}

bool UpdateJobStatus(DWORD jobId, DWORD set, DWORD clear, std::optional<DWORD> pagesPrinted) {
  DbTransaction tx(kSpooler, Mode::Write);
  tx.Prepare(
        "UPDATE spl_job SET status=(status & ~?3) | ?2, pages_printed=CASE WHEN ?4<0 THEN pages_printed ELSE ?4 END "
        "WHERE id=?1")
      .Bind(1, jobId)
      .Bind(2, set)
      .Bind(3, clear)
      .Bind(4, pagesPrinted ? std::int64_t{*pagesPrinted} : std::int64_t{-1})
      .Run();
  bool found = tx.ok() && tx.Changes() == 1;
  return CommitStatus(tx) == ERROR_SUCCESS && found;
}

bool BeginDespool(DWORD jobId) {
  DbTransaction tx(kSpooler, Mode::Write);
  tx.Prepare(
        "UPDATE spl_job SET status=status | ?2, despooler=?3, print_start=?4, print_end=0 "
        "WHERE id=?1 AND (status & ?5)=0")
      .Bind(1, jobId)
      .Bind(2, JOB_STATUS_PRINTING)
      .Bind(3, std::int64_t{::getpid()})
      .Bind(4, static_cast<std::int64_t>(GetTickCount64()))
      .Bind(5, JOB_STATUS_SPOOLING | JOB_STATUS_PAUSED | JOB_STATUS_PRINTING | JOB_STATUS_ERROR |
                   JOB_STATUS_DELETING | JOB_STATUS_PRINTED)
      .Run();
  const bool taken = tx.ok() && tx.Changes() == 1;
  return CommitStatus(tx) == ERROR_SUCCESS && taken;
}

bool DespoolStopRequested(DWORD jobId) {
  DbTransaction tx(kSpooler, Mode::Read);
  auto st = tx.Prepare("SELECT status, cancelled FROM spl_job WHERE id=?1");
  st.Bind(1, jobId);
  if (!st.Step()) return tx.ok();  // gone (a database that cannot be read stops nothing)
  return (st.Int(0) & JOB_STATUS_DELETING) || st.Int(1);
}

JobOutcome EndDespool(DWORD jobId, bool failed, std::u16string_view reason, std::u16string* finalReason) {
  if (finalReason) finalReason->clear();
  DbTransaction tx(kSpooler, Mode::Write);
  std::int64_t status = 0, cancelled = 0;
  std::u16string reported;
  {
    auto st = tx.Prepare("SELECT status, cancelled, reason FROM spl_job WHERE id=?1");
    st.Bind(1, jobId);
    if (!st.Step()) return JobOutcome::kCancelled;  // removed meanwhile
    status = st.Int(0);
    cancelled = st.Int(1);
    reported = st.Text(2);
  }
  tx.Prepare("UPDATE spl_job SET print_end=?2, despooler=0 WHERE id=?1")
      .Bind(1, jobId)
      .Bind(2, static_cast<std::int64_t>(GetTickCount64()))
      .Run();
  JobOutcome outcome;
  if (cancelled) {
    RetireJob(tx, jobId, JobOutcome::kCancelled);
    outcome = JobOutcome::kCancelled;
  } else if (failed || (status & JOB_STATUS_ERROR)) {
    // The monitor's reason, else the despooler's; the job stays in error.
    if (reported.empty()) reported = reason.empty() ? std::u16string(u"the printing failed") : std::u16string(reason);
    tx.Prepare("UPDATE spl_job SET status=(status & ~?2) | ?3, reason=?4 WHERE id=?1")
        .Bind(1, jobId)
        .Bind(2, JOB_STATUS_PRINTING | JOB_STATUS_DELETING)
        .Bind(3, JOB_STATUS_ERROR)
        .Bind(4, reported)
        .Run();
    if (finalReason) *finalReason = reported;
    outcome = JobOutcome::kFailed;
  } else {
    RetireJob(tx, jobId, JobOutcome::kPrinted);
    outcome = JobOutcome::kPrinted;
  }
  CommitStatus(tx);
  return outcome;
}

void AbandonDespool(DWORD jobId, std::u16string_view reason) {
  DbTransaction tx(kSpooler, Mode::Write);
  tx.Prepare("UPDATE spl_job SET print_end=?2, despooler=0 WHERE id=?1")
      .Bind(1, jobId)
      .Bind(2, static_cast<std::int64_t>(GetTickCount64()))
      .Run();
  RetireJob(tx, jobId, JobOutcome::kCancelled, reason);
  CommitStatus(tx);
}

int FailInterruptedJobs() {
  {
    DbTransaction sweep(kSpooler, Mode::Write);
    if (RemoveOrphanedJobs(sweep) > 0) CommitStatus(sweep);
  }
  std::vector<std::pair<std::int64_t, bool>> gone;  // the job, and whether a user cancelled it
  {
    DbTransaction tx(kSpooler, Mode::Read);
    auto st = tx.Prepare("SELECT id, despooler, cancelled FROM spl_job WHERE (status & ?1)<>0 AND despooler>0");
    st.Bind(1, JOB_STATUS_PRINTING);
    while (st.Step()) {
      if (ProcessGone(st.Int(1))) gone.emplace_back(st.Int(0), st.Int(2) != 0);
    }
  }
  if (gone.empty()) return 0;
  DbTransaction tx(kSpooler, Mode::Write);
  for (auto [id, cancelled] : gone) {
    if (cancelled) {
      RetireJob(tx, id, JobOutcome::kCancelled);
      continue;
    }
    tx.Prepare(
          "UPDATE spl_job SET status=(status & ~?2) | ?3, reason=?4, despooler=0, "
          "print_end=CASE WHEN print_end=0 THEN ?5 ELSE print_end END WHERE id=?1 AND despooler>0")
        .Bind(1, id)
        .Bind(2, JOB_STATUS_PRINTING | JOB_STATUS_DELETING)
        .Bind(3, JOB_STATUS_ERROR)
        .Bind(4, std::u16string_view(kInterruptedReason))
        .Bind(5, static_cast<std::int64_t>(GetTickCount64()))
        .Run();
  }
  CommitStatus(tx);
  return static_cast<int>(gone.size());
}

}  // namespace spooler

// ---- Outcomes ----

namespace {

JobReport ReportOfRow(DbStatement& st, bool inQueue) {
  JobReport r;
  r.id = static_cast<DWORD>(st.Int(0));
  r.printer = st.Text(1);
  r.document = st.Text(2);
  r.reason = st.Text(4);
  r.totalPages = static_cast<DWORD>(st.Int(5));
  r.pagesPrinted = static_cast<DWORD>(st.Int(6));
  r.printStart = static_cast<std::uint64_t>(st.Int(7));
  r.printEnd = static_cast<std::uint64_t>(st.Int(8));
  r.run = Utf16ToUtf8(st.Text(9));
  r.inQueue = inQueue;
  if (!inQueue) {
    r.outcome = static_cast<JobOutcome>(st.Int(3));
    return r;
  }
  const auto status = static_cast<DWORD>(st.Int(3));
  r.outcome = (status & JOB_STATUS_ERROR) && !(status & JOB_STATUS_PRINTING) ? JobOutcome::kFailed
              : (status & JOB_STATUS_PRINTING)                                ? JobOutcome::kPrinting
              : (status & JOB_STATUS_SPOOLING)                                ? JobOutcome::kSpooling
                                                                              : JobOutcome::kQueued;
  return r;
}

constexpr const char* kQueuedReport =
    "SELECT j.id, p.name, j.document, j.status, j.reason, j.total_pages, j.pages_printed, j.print_start, "
    "j.print_end, j.run FROM spl_job j JOIN spl_printer p ON p.id=j.printer ";
constexpr const char* kFinishedReport =
    "SELECT id, printer, document, outcome, reason, total_pages, pages_printed, print_start, print_end, run "
    "FROM spl_done ";

}  // namespace

std::optional<JobReport> ReportOfJob(DWORD jobId) {
  // A job whose spooler ended under it is failed first, so that whoever
  // waits for it learns it at once.
  spooler::FailInterruptedJobs();
  DbTransaction tx(kSpooler, Mode::Read);
  {
    auto st = tx.Prepare((std::string(kQueuedReport) + "WHERE j.id=?1").c_str());
    st.Bind(1, jobId);
    if (st.Step()) return ReportOfRow(st, true);
  }
  auto st = tx.Prepare((std::string(kFinishedReport) + "WHERE id=?1").c_str());
  st.Bind(1, jobId);
  if (st.Step()) return ReportOfRow(st, false);
  return std::nullopt;
}

std::vector<JobReport> FinishedJobs(std::u16string_view printer, std::size_t newest) {
  std::vector<JobReport> out;
  DbTransaction tx(kSpooler, Mode::Read);
  auto st = tx.Prepare((std::string(kFinishedReport) + "WHERE printer=?1 COLLATE NOCASE ORDER BY id DESC LIMIT ?2").c_str());
  st.Bind(1, printer).Bind(2, static_cast<std::int64_t>(std::min<std::size_t>(newest, 1u << 20)));
  while (st.Step()) out.push_back(ReportOfRow(st, false));
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<DWORD> JobsStartedHere() {
  std::lock_guard own(Own().lock);
  return Own().started;
}

std::vector<JobReport> JobsOfCurrentRun() {
  std::vector<JobReport> out;
  const std::string run = CurrentRunText();
  if (run.empty()) return out;
  spooler::FailInterruptedJobs();
  DbTransaction tx(kSpooler, Mode::Read);
  for (const char* query : {kQueuedReport, kFinishedReport}) {
    const bool queued = query == kQueuedReport;
    auto st = tx.Prepare((std::string(query) + (queued ? "WHERE j.run=?1" : "WHERE run=?1")).c_str());
    st.Bind(1, run);
    while (st.Step()) out.push_back(ReportOfRow(st, queued));
  }
  std::sort(out.begin(), out.end(), [](const JobReport& a, const JobReport& b) { return a.id < b.id; });
  return out;
}

void HoldJobsStartedHere(bool hold) {
  std::lock_guard own(Own().lock);
  Own().hold = hold;
}

void ReleaseHeldJobs() {
  DbTransaction tx(kSpooler, Mode::Write);
  tx.Prepare("UPDATE spl_job SET held=0 WHERE held<>0 AND writer=?1 AND writer_start=?2")
      .Bind(1, static_cast<std::int64_t>(::getpid()))
      .Bind(2, static_cast<std::int64_t>(SelfIdentity().start))
      .Run();
  CommitStatus(tx);
}

bool SetRunDeviceSetup(std::string_view commands, std::string* error) {
  const std::string run = CurrentRunText();
  if (run.empty()) {
    if (error) *error = "this process has no run";
    return false;
  }
  DbTransaction tx(kSpooler, Mode::Write);
  tx.Prepare("INSERT OR REPLACE INTO spl_run_setup(run, commands) VALUES(?1, ?2)")
      .Bind(1, run)
      .Bind(2, std::string(commands))
      .Run();
  if (DWORD e = CommitStatus(tx)) {
    if (error) *error = "the machine database refused the device's set-up (" + DescribeError(e) + ")";
    return false;
  }
  return true;
}

bool EndJobsOfRun(bool keepQueued, std::string* error) {
  const std::string run = CurrentRunText();
  if (run.empty()) return true;
  DbTransaction tx(kSpooler, Mode::Write);
  tx.Prepare("DELETE FROM spl_run_setup WHERE run=?1").Bind(1, run).Run();
  if (keepQueued) {
    // The queue keeps them as any job: nobody waits for them any more.
    tx.Prepare("UPDATE spl_job SET run='', held=0 WHERE run=?1").Bind(1, run).Run();
  } else {
    std::vector<std::int64_t> waiting;
    auto st = tx.Prepare("SELECT id FROM spl_job WHERE run=?1 AND (status & ?2)=0");
    st.Bind(1, run).Bind(2, JOB_STATUS_PRINTING | JOB_STATUS_ERROR);
    while (st.Step()) waiting.push_back(st.Int(0));
    for (std::int64_t id : waiting) {
      RetireJob(tx, id, JobOutcome::kCancelled, u"the command that waited for it ended before it printed");
    }
  }
  if (DWORD e = CommitStatus(tx)) {
    if (error) *error = "the machine database refused to end the run's jobs (" + DescribeError(e) + ")";
    return false;
  }
  return true;
}

bool MarkJobPrinting(DWORD jobId, bool printing) {
  return printing ? spooler::UpdateJobStatus(jobId, JOB_STATUS_PRINTING, 0)
                  : spooler::UpdateJobStatus(jobId, 0, JOB_STATUS_PRINTING);
}

}  // namespace mfp::platform

using namespace mfp::platform;

extern "C" {

BOOL WINAPI OpenPrinterA(LPCSTR name, LPHANDLE printer, LPPRINTER_DEFAULTSA defaults) {
  return OpenPrinterWith(name, printer, defaults);
}

BOOL WINAPI OpenPrinterW(LPCWSTR name, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults) {
  return OpenPrinterWith(name, printer, defaults);
}

BOOL WINAPI ClosePrinter(HANDLE printer) {
  auto p = ResolvePrinter(printer);
  if (!p) return FALSE;
  bool hooked;
  {
    std::lock_guard lock(p->lock);
    hooked = p->doc && p->doc->hooks && t_hookPrinter != p.get();
  }
  if (hooked) {
    DocumentCall call(printer);
    if (call) call.EndHooks(true);
  }
  HandleTable::Get().Remove(printer.value);
  std::lock_guard lock(p->lock);
  if (p->doc) {
    DropDocument(*p->doc);
    p->doc.reset();
  }
  return TRUE;
}

DWORD WINAPI StartDocPrinterA(HANDLE printer, DWORD level, LPBYTE docInfo) {
  return StartDoc<DOC_INFO_1A>(printer, level, docInfo);
}

DWORD WINAPI StartDocPrinterW(HANDLE printer, DWORD level, LPBYTE docInfo) {
  return StartDoc<DOC_INFO_1W>(printer, level, docInfo);
}

BOOL WINAPI StartPagePrinter(HANDLE printer) {
  DocumentCall call(printer);
  if (!call) return FALSE;
  ++call.doc().pages;
  if (DWORD e = FlushDocument(call.doc())) return Fail(e, FALSE);
  if (call.Hooked() && call.doc().hooks->startPage) {
    return call.RunHook([](DriverHooks& h, HANDLE handle) { h.startPage(handle); });
  }
  return TRUE;
}

BOOL WINAPI EndPagePrinter(HANDLE printer) {
  DocumentCall call(printer);
  if (!call) return FALSE;
  if (call.doc().cancelled) return Fail(ERROR_PRINT_CANCELLED, FALSE);
  if (call.Hooked() && call.doc().hooks->endPage) {
    return call.RunHook([](DriverHooks& h, HANDLE handle) { h.endPage(handle); });
  }
  return TRUE;
}

BOOL WINAPI WritePrinter(HANDLE printer, LPVOID buffer, DWORD size, LPDWORD written) {
  if (written) *written = 0;
  DocumentCall call(printer);
  if (!call) return FALSE;
  OpenDocument& doc = call.doc();
  if (doc.cancelled) return Fail(ERROR_PRINT_CANCELLED, FALSE);
  if (!buffer && size) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (call.Hooked() && doc.hooks->writePrinter) {
    BOOL taken = FALSE;
    DWORD n = 0;
    if (!call.RunHook([&](DriverHooks& h, HANDLE handle) { taken = h.writePrinter(handle, buffer, size, &n); })) {
      return FALSE;
    }
    if (!taken) return FALSE;
    if (written) *written = n;
    return TRUE;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  if (size >= kFlushBytes) {
    // A large write goes to the file as it is, after what was gathered.
    if (DWORD e = FlushDocument(doc, {bytes, size})) return Fail(e, FALSE);
  } else {
    doc.pending.insert(doc.pending.end(), bytes, bytes + size);
    if (doc.pending.size() >= kFlushBytes) {
      if (DWORD e = FlushDocument(doc)) return Fail(e, FALSE);
    }
  }
  if (written) *written = size;
  return TRUE;
}

BOOL WINAPI EndDocPrinter(HANDLE printer) {
  DocumentCall call(printer);
  if (!call) return FALSE;
  if (call.Hooked() && !call.EndHooks(false)) return FALSE;
  OpenDocument doc = std::move(call.doc());
  call.slot().reset();
  DWORD e = FlushDocument(doc);
  if (::close(doc.fd) != 0 && e == ERROR_SUCCESS) e = ErrorFromErrno(errno);
  doc.fd = -1;
  if (e != ERROR_SUCCESS) {
    DropDocument(doc);  // never a job with a part of its data
    return Fail(e, FALSE);
  }
  DbTransaction tx(kSpooler, Mode::Write);
  if (doc.output) {
    std::error_code ec;
    if (!CopyPrivateFile(SpoolFile(doc.jobId), *doc.output, kPrivateFileMode, &ec)) {
      tx.Prepare("UPDATE spl_job SET status=?2 WHERE id=?1").Bind(1, doc.jobId).Bind(2, JOB_STATUS_ERROR).Run();
      CommitStatus(tx);
      return Fail(ErrorFromErrno(ec.value()), FALSE);
    }
    RetireJob(tx, doc.jobId, JobOutcome::kPrinted);
  } else {
    tx.Prepare("UPDATE spl_job SET status=status & ~?2 WHERE id=?1")
        .Bind(1, doc.jobId)
        .Bind(2, JOB_STATUS_SPOOLING)
        .Run();
  }
  if (DWORD f = CommitStatus(tx)) return Fail(f, FALSE);
  if (!doc.output) {
    if (auto name = spooler::PrinterNameOf(printer)) spooler::NotifyJobEnded(*name);
  }
  return TRUE;
}

BOOL WINAPI AbortPrinter(HANDLE printer) {
  DocumentCall call(printer);
  if (!call) return FALSE;
  if (call.Hooked() && !call.EndHooks(true)) return FALSE;
  DropDocument(call.doc());
  call.slot().reset();
  return TRUE;
}

BOOL WINAPI GetJobA(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
  return GetJobImpl<char>(printer, jobId, level, buffer, size, needed);
}

BOOL WINAPI GetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
  return GetJobImpl<char16_t>(printer, jobId, level, buffer, size, needed);
}

BOOL WINAPI EnumJobsA(HANDLE printer, DWORD firstJob, DWORD count, DWORD level, LPBYTE buffer, DWORD size,
                      LPDWORD needed, LPDWORD returned) {
  return EnumJobsImpl<char>(printer, firstJob, count, level, buffer, size, needed, returned);
}

BOOL WINAPI EnumJobsW(HANDLE printer, DWORD firstJob, DWORD count, DWORD level, LPBYTE buffer, DWORD size,
                      LPDWORD needed, LPDWORD returned) {
  return EnumJobsImpl<char16_t>(printer, firstJob, count, level, buffer, size, needed, returned);
}

BOOL WINAPI SetJobA(HANDLE printer, DWORD jobId, DWORD level, LPBYTE job, DWORD command) {
  return SetJobWith<JOB_INFO_1A>(printer, jobId, level, job, command);
}

BOOL WINAPI SetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE job, DWORD command) {
  return SetJobWith<JOB_INFO_1W>(printer, jobId, level, job, command);
}

}  // extern "C"
