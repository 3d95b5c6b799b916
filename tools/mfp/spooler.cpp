// mfp spooler start|stop|jobs: the machine's spooler service and what its
// queues hold. mfp print-spool FILE: a band spool job file submitted to a
// queue as a RAW job, as the journals submit theirs; with --out DIR it waits
// for the job, showing the print monitor's progress, and writes the sheets
// the device printed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "journal/band_spool.h"
#include "platform/kernel/errors.h"
#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "platform/service/channel.h"
#include "platform/spooler/monitor_host.h"
#include "platform/spooler/winspool.h"
#include "tools/mfp/command_run.h"
#include "tools/mfp/commands.h"
#include "tools/mfp/print98.h"
#include "tools/mfp/printed_sheets.h"

namespace mfp::cli {
namespace {

namespace sp = platform::spooler;

// Queue and document names as a terminal may show them.
std::string Shown(const char16_t* s) { return platform::ShownName(std::u16string_view(s ? s : u"")); }

constexpr const char* kSpoolerUsage =
    "usage: mfp spooler start|stop|jobs|cancel JOB|remove JOB|add NAME\n"
    "  start, stop   the spooler service\n"
    "  jobs          the queues, their jobs (a failed job stays, with its reason, until it is removed)\n"
    "                and the jobs that left them lately, with their outcome\n"
    "  cancel JOB    takes the job out of its queue: a waiting one is cancelled, a printing one stops at\n"
    "                its next band, a failed one goes (and stays a failed one among the finished jobs)\n"
    "  remove JOB    the same, as lprm is to cancel\n"
    "  add NAME      a queue of the machine's printer driver on USB001 without the print monitor\n";

// Status bits can be set together, so their names are joined with commas in the table's order
// rather than by bit value: spooling and printing at once give "spooling,printing". A status with
// none of the listed bits, zero included, reads as "queued".
std::string StatusText(DWORD status) {
  struct Bit {
    DWORD bit;
    const char* name;
  };
  static constexpr Bit kBits[] = {{JOB_STATUS_SPOOLING, "spooling"}, {JOB_STATUS_PRINTING, "printing"},
                                  {JOB_STATUS_PAUSED, "paused"},     {JOB_STATUS_ERROR, "error"},
                                  {JOB_STATUS_DELETING, "deleting"}, {JOB_STATUS_PRINTED, "printed"}};
  std::string text;
  for (const auto& b : kBits) {
    if (status & b.bit) text += (text.empty() ? "" : ",") + std::string(b.name);
  }
  return text.empty() ? "queued" : text;
}

// How many finished jobs of each queue `mfp spooler jobs` lists.
constexpr std::size_t kFinishedShown = 10;

// Only the three final outcomes have words of their own; a job still printing falls to "?".
// QueueOfJob therefore asks for this text only once the report says that the job has left its
// queue.
std::string OutcomeText(const platform::JobReport& r) {
  switch (r.outcome) {
    case platform::JobOutcome::kPrinted: return "printed";
    case platform::JobOutcome::kFailed: return "failed: " + platform::ShownLine(r.reason);
    case platform::JobOutcome::kCancelled: return "cancelled";
    default: return "?";
  }
}

// Prints one block for each queue: a heading, the jobs it holds now as the spooler's own API lists
// them, then the jobs that left it, from the machine's reports. The two lists come from different
// sources, so the second is read after the printer handle is closed.
int Jobs() {
  auto queues = platform::PrinterQueues();
  if (queues.empty()) std::printf("no printer queues\n");
  for (const auto& q : queues) {
    auto monitor = sp::LanguageMonitorFile(q.name);
    std::printf("%s on %s, monitor %s\n", Shown(q.name.c_str()).c_str(), Shown(q.port.c_str()).c_str(),
                monitor ? Shown(monitor->c_str()).c_str() : "(none)");
    HANDLE printer{};
    // A queue that cannot be opened keeps its heading line, and the listing goes on with the next
    // queue.
    if (!OpenPrinterW(q.name.c_str(), &printer, nullptr)) continue;
    DWORD needed = 0, count = 0;
    // The first call has no buffer and only asks for the size: it leaves the bytes wanted in
    // `needed`, and an empty queue leaves 0, which skips the second call. At most 1000 jobs are
    // asked for, from position 0.
    EnumJobsW(printer, 0, 1000, 1, nullptr, 0, &needed, &count);
    std::vector<std::uint8_t> buffer(needed);
    if (needed && EnumJobsW(printer, 0, 1000, 1, buffer.data(), needed, &needed, &count)) {
      // The strings of each entry lie in the same buffer as the entries, so `buffer` must outlive
      // the loop that prints them.
      auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
      for (DWORD i = 0; i < count; ++i) {
        // The status text is optional: a null or empty one adds nothing, while any other follows
        // the document name after a colon.
        std::string reason = jobs[i].pStatus && *jobs[i].pStatus ? ": " + platform::ShownLine(jobs[i].pStatus) : "";
        std::printf("  job %-5u %-10s pages %u/%u  %s%s\n", jobs[i].JobId, StatusText(jobs[i].Status).c_str(),
                    jobs[i].PagesPrinted, jobs[i].TotalPages, Shown(jobs[i].pDocument).c_str(), reason.c_str());
      }
    }
    if (count == 0) std::printf("  no jobs\n");
    ClosePrinter(printer);
    const auto finished = platform::FinishedJobs(q.name, kFinishedShown);
    if (!finished.empty()) std::printf("  finished:\n");
    for (const auto& r : finished) {
      std::printf("  job %-5u pages %u/%u  %s  %s\n", r.id, r.pagesPrinted, r.totalPages, Shown(r.document.c_str()).c_str(),
                  OutcomeText(r).c_str());
    }
  }
  return 0;
}

// The queue that holds job `id`, opened; null with the reason.
HANDLE QueueOfJob(DWORD id, std::string* why) {
  // The report is looked up by job number alone, since the user gives no queue; it names the queue
  // to open. An unknown job and one that has already left its queue get different reasons. On
  // success the caller owns the handle and must close it.
  auto report = platform::ReportOfJob(id);
  if (!report) {
    *why = "no job " + std::to_string(id);
    return HANDLE{};
  }
  if (!report->inQueue) {
    *why = "job " + std::to_string(id) + " has left its queue (" + OutcomeText(*report) + ")";
    return HANDLE{};
  }
  HANDLE printer{};
  // Cancelling or deleting a job needs more than the default access, so the queue is opened with
  // the right to administer it.
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
  if (!OpenPrinterW(report->printer.c_str(), &printer, &defaults)) {
    *why = "the queue of job " + std::to_string(id) + " cannot be opened";
    return HANDLE{};
  }
  return printer;
}

// mfp spooler cancel|remove JOB, as cancel and lprm: a waiting job leaves
// its queue as cancelled, one that prints stops at its next band (and the
// device is reset), a failed one leaves its queue as a failed one.
int ControlJob(const std::string& verb, const std::string& number) {
  char* end = nullptr;
  // The whole word must be a number: for "12x" `end` stops at the x and the word is refused. An
  // empty word leaves `end` at the terminator just as a good number does, so it needs the test of
  // its own. Zero is no job number, and a value above 32 bits would be cut to another job's number
  // by the cast to DWORD.
  const unsigned long id = std::strtoul(number.c_str(), &end, 10);
  if (number.empty() || *end || id == 0 || id > 0xFFFFFFFFul) {
    std::fprintf(stderr, "mfp spooler %s: '%s' is not a job number (mfp spooler jobs lists them)\n%s", verb.c_str(),
                 platform::ShownName(number).c_str(), kSpoolerUsage);
    return 2;
  }
  std::string why;
  HANDLE printer = QueueOfJob(static_cast<DWORD>(id), &why);
  if (!printer) {
    std::fprintf(stderr, "mfp spooler %s: %s\n", verb.c_str(), why.c_str());
    return 1;
  }
  // Taken before SetJobW, because the control changes the job's state: afterwards it could no
  // longer be told whether the job was printing when the command came.
  const auto before = platform::ReportOfJob(static_cast<DWORD>(id));
  const BOOL done = SetJobW(printer, static_cast<DWORD>(id), 0, nullptr,
                            verb == "cancel" ? JOB_CONTROL_CANCEL : JOB_CONTROL_DELETE);
  // Read before ClosePrinter, which may set an error code of its own.
  const DWORD error = GetLastError();
  ClosePrinter(printer);
  if (!done) {
    std::fprintf(stderr, "mfp spooler %s: job %lu cannot be %s (%s)\n", verb.c_str(), id,
                 verb == "cancel" ? "cancelled" : "removed", platform::DescribeError(error).c_str());
    return 1;
  }
  // A job that was printing is only asked to stop, so the message promises the next band instead
  // of saying that the job is gone. This wording is the same for cancel and remove.
  const bool printing = before && before->outcome == platform::JobOutcome::kPrinting;
  std::printf("job %lu %s\n", id,
              printing ? "stops at its next band" : verb == "cancel" ? "cancelled" : "removed");
  return 0;
}

}  // namespace

// mfp spooler add NAME: a queue of the machine's printer driver on USB001
// without the print monitor, as a user adds a printer: its jobs stay queued
// (mfp print and print-dc take a queue named with --printer only when it
// is there).
int AddQueue(const std::string& name) {
  std::string error;
  std::string refusal;
  // Here a missing queue is the wanted case, so the reason QueueExists gives for it is dropped.
  if (QueueExists(name, &refusal)) {
    std::fprintf(stderr, "mfp spooler add: printer %s already exists\n", platform::ShownName(name).c_str());
    return 1;
  }
  // The flavour of the machine decides how the queue gets its driver: the Windows 2000 flavour
  // goes through DriverQueue2000, any other names the driver and the port directly.
  const bool windows2000 = platform::CurrentSettings().flavour == platform::Flavour::Windows2000;
  const bool added = windows2000 ? DriverQueue2000(name, &error)
                                 : platform::AddPrinterQueue(name, "USB001", "Ridur", &error);
  if (!added) {
    std::fprintf(stderr, "mfp spooler add: %s\n", error.c_str());
    return 1;
  }
  std::printf("printer %s on USB001, without the print monitor\n", platform::ShownName(name).c_str());
  return 0;
}

// Checks the whole command line before it looks at the machine, so that a mistyped command ends
// with 2 and the usage even where there is no machine; 1 is left for failures of the work itself.
int Spooler(const Args& args) {
  // Help is given only when it is the sole argument; beside other words it is refused below as an
  // unknown option.
  if (args.size() == 1 && args.IsOption(0) && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kSpoolerUsage, stdout);
    return 0;
  }
  if (const std::size_t option = args.FirstOption(); option < args.size()) {
    std::fprintf(stderr, "mfp spooler: %s\n%s", UnknownOption(args[option]).c_str(), kSpoolerUsage);
    return 2;
  }
  const std::string verb = args.empty() ? "" : args[0];
  const bool takesName = verb == "add" || verb == "cancel" || verb == "remove";
  if (verb != "jobs" && verb != "start" && verb != "stop" && !takesName) {
    std::fprintf(stderr, "mfp spooler: %s\n%s",
                 verb.empty() ? "no command given" : ("unknown command '" + platform::ShownName(verb) + "'").c_str(),
                 kSpoolerUsage);
    return 2;
  }
  // The count includes the verb, so args[wanted] is the first word too many. "jobs 5" wants 1 and
  // has 2, and the message ends with ", not '5'"; "cancel" alone wants 2 and has 1, and the
  // message only says what is missing.
  const std::size_t wanted = takesName ? 2u : 1u;
  if (args.size() != wanted) {
    const std::string extra = args.size() > wanted ? ", not '" + platform::ShownName(args[wanted]) + "'" : "";
    std::fprintf(stderr, "mfp spooler: %s %s%s\n%s", verb.c_str(),
                 verb == "add" ? "takes a queue's name" : takesName ? "takes a job number" : "takes nothing more",
                 extra.c_str(), kSpoolerUsage);
    return 2;
  }
  // A queue's name becomes a registry key and the value of others.
  if (verb == "add" && HoldsControls(args[1])) {
    std::fprintf(stderr, "mfp spooler add: %s\n%s", ControlsRefused(args[1]).c_str(), kSpoolerUsage);
    return 2;
  }
  if (!MachineThere("spooler")) return 1;
  if (verb == "jobs") return Jobs();
  if (verb == "add") return AddQueue(args[1]);
  if (takesName) return ControlJob(args[0], args[1]);
  std::string error;
  // The other verbs have returned by now, so what is not "start" is "stop".
  bool ok = args[0] == "start" ? platform::StartService("spooler", &error) : platform::StopService("spooler", &error);
  if (!ok) {
    std::fprintf(stderr, "mfp spooler: %s\n", error.c_str());
    return 1;
  }
  std::printf("spooler %s\n", args[0] == "start" ? "running" : "stopped");
  return 0;
}

// The pieces a spool file is read and written in.
constexpr std::size_t kPieceBytes = 1u << 20;

constexpr const char* kPrintSpoolUsage =
    "usage: mfp print-spool FILE [--printer NAME] [--out DIR [--dpi N]]\n"
    "  Submits a band spool job to a printer's queue: the queue NAME, which must exist, or by default the\n"
    "  queue the print monitor serves (the installed printer's, \"MFP K770\"; a machine without queues gets\n"
    "  it). Without --out the job is left to the spooler. With --out the job is waited for (the print\n"
    "  monitor's progress on standard error; it needs mfp device plug) and each sheet the plugged device\n"
    "  printed is written as DIR/NAME-sheetN.png, the whole sheet at N dots per inch, 25 to 600 (default\n"
    "  100), with the boxes the job raised; exit code 0 when every page printed, 1 with the reason when it\n"
    "  failed.\n";

// Works in a fixed order: options, the file's header, the queue, the device, and only then the
// job. Everything that can be refused early is refused before StartDocPrinterW, so that a bad file
// or a device that is not ready leaves no job behind. With --out it goes on to wait for the
// sheets; without it the spooler is left with the job.
int PrintSpool(const Args& args) {
  std::string file, printerName, out;
  int dpi = 100;
  auto usage = [](const std::string& problem) {
    std::fprintf(stderr, "mfp print-spool: %s\n%s", problem.c_str(), kPrintSpoolUsage);
    return 2;
  };
  // The default of 100 cannot be told from a given 100, so the option is remembered apart for the
  // check that --dpi comes with --out.
  bool dpiGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args.IsOperand(i)) {
      if (!file.empty()) return usage("one file at a time");
      file = args[i];
    } else if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kPrintSpoolUsage, stdout);
      return 0;
    } else if (args[i] == "--printer") {
      if (!hasValue) return usage("--printer takes a queue's name");
      printerName = args[++i];
    } else if (args[i] == "--out") {
      if (!hasValue) return usage("--out takes a folder");
      out = args[++i];
    } else if (args[i] == "--dpi") {
      const std::string v = hasValue ? args[++i] : "";
      // Three digits at most keep std::stoi within range, and anything that is not plain digits
      // becomes 0, which the range test refuses: "050" gives 50, while "1200" and "-50" both give
      // 0.
      dpi = v.size() <= 3 && !v.empty() && v.find_first_not_of("0123456789") == std::string::npos ? std::stoi(v) : 0;
      if (dpi < 25 || dpi > 600) return usage("--dpi takes 25 to 600");
      dpiGiven = true;
    } else {
      return usage(UnknownOption(args[i]));
    }
  }
  if (file.empty()) return usage("no file given");
  if (dpiGiven && out.empty()) return usage("--dpi goes with --out");
  if (!MachineThere("print-spool")) return 1;
  std::string error;
  if (!out.empty() && !MakeOutFolder(out, &error)) {
    std::fprintf(stderr, "mfp print-spool: %s\n", error.c_str());
    return 1;
  }
  // The file is streamed into the job: its header is read first, for the
  // spooler's pages and the device, then the rest a piece at a time.
  std::ifstream in(file, std::ios::binary);
  std::vector<char> piece(kPieceBytes);
  in.read(piece.data(), sizeof(journal::JobHeader));
  std::size_t have = static_cast<std::size_t>(in.gcount());
  // A short file sets the end-of-file flag and keeps its count; a real read error does not, and
  // counts as nothing read. An empty file thus passes the next test and is reported below as
  // shorter than a header, not as unreadable.
  if (!in && !in.eof()) have = 0;
  if (!in.is_open() || (have == 0 && !in.eof())) {
    std::fprintf(stderr, "mfp print-spool: cannot read %s\n", platform::ShownName(file).c_str());
    return 1;
  }
  journal::JobHeader header{};
  std::string problem = "it is shorter than a job's header";
  // Copied only when whole; for a shorter file the validation is not run and `problem` keeps its
  // first text.
  if (have == sizeof header) std::memcpy(&header, piece.data(), sizeof header);
  if (have != sizeof header || !journal::ValidateJobHeader(header, &problem)) {
    std::fprintf(stderr, "mfp print-spool: %s is not a band spool job (%s)\n", platform::ShownName(file).c_str(),
                 problem.c_str());
    return 1;
  }
  const unsigned pages = header.pageCount;
  std::u16string name;
  if (!printerName.empty()) {
    if (!QueueExists(printerName, &error)) {
      std::fprintf(stderr, "mfp print-spool: %s\n", error.c_str());
      return 1;
    }
    name.assign(printerName.begin(), printerName.end());
  } else {
    // The first queue with a language monitor, else the first queue.
    for (const auto& q : platform::PrinterQueues()) {
      // The first queue is taken for want of a better one and replaced only by a monitored one,
      // which ends the search. With A and B unmonitored and C monitored, A is taken, B passed over
      // and C chosen.
      if (name.empty() || sp::LanguageMonitorFile(q.name)) {
        bool monitored = sp::LanguageMonitorFile(q.name).has_value();
        name = q.name;
        if (monitored) break;
      }
    }
  }
  // Reached with an empty name only when no --printer was given and the machine has no queue. The
  // queue is added first, since the monitor is then set on it by name.
  if (name.empty()) {
    // A machine without queues gets the device's, on its USB port and
    // served by the print monitor, as installing the printer makes it.
    name = u"MFP K770";
    if (!platform::AddPrinterQueue(name, u"USB001", u"Ridur", &error) ||
        !sp::SetLanguageMonitor(name, u"K770 Language Monitor", u"Vemomona.dll", &error)) {
      std::fprintf(stderr, "mfp print-spool: %s\n", error.c_str());
      return 1;
    }
  }
  std::string printerName8;
  for (char16_t c : name) printerName8 += static_cast<char>(c < 0x80 ? c : '?');
  const bool toDevice = !out.empty();
  // Without a monitor the job would stay queued and the wait for its sheets would have nothing to
  // wait for, so it is refused before it is submitted.
  if (toDevice && !QueueHasMonitor(printerName8)) {
    std::fprintf(stderr, "mfp print-spool: no print monitor serves %s: its jobs stay queued (--out waits for sheets)\n",
                 platform::ShownName(printerName8).c_str());
    return 1;
  }
  // The device is matched to this job: the plane count and the paper come from the file's header.
  if (toDevice && !ReadyDevice(header.settings.planeCount, SheetPaperOf(header.settings), &error)) {
    std::fprintf(stderr, "mfp print-spool: %s\n", error.c_str());
    return 1;
  }
  // A print that waits for its sheets owns its job.
  std::optional<CommandRun> run;
  // Made before the job is submitted, and declared at function level so that it lasts through the
  // wait and the report at the end.
  if (toDevice) run.emplace();
  // Counted before the job starts, as the mark from which WaitForSheets tells this job's boxes
  // from earlier ones.
  const std::int64_t boxesBefore = BoxesSoFar();
  HANDLE printer{};
  if (!OpenPrinterW(name.c_str(), &printer, nullptr)) {
    std::fprintf(stderr, "mfp print-spool: no printer %s\n", Shown(name.c_str()).c_str());
    return 1;
  }
  // DOC_INFO_1W takes pointers to writable text, hence the two named strings, which must live
  // until StartDocPrinterW returns. The document is named after the file as the user typed it.
  std::u16string doc(file.begin(), file.end()), raw = u"RAW";
  DOC_INFO_1W info{doc.data(), nullptr, raw.data()};
  DWORD id = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
  bool ok = id != 0;
  // As the Windows 98 journal spools it: the header in a write of its own
  // (the first piece holds it alone), an empty spooler page per page of
  // the job, then the pages' data.
  std::uint64_t total = 0;
  // The first pass writes the header alone, already in `piece`; each later pass writes up to 1
  // MiB. With 2.5 MiB after the header the writes are the header, 1, 1 and 0.5 MiB, and the read
  // after that counts 0 and ends the loop. A write that takes fewer bytes than given is a failure.
  while (ok && have > 0) {
    DWORD written = 0;
    ok = WritePrinter(printer, piece.data(), static_cast<DWORD>(have), &written) && written == have;
    // `total` is still 0 only in the first pass, so the page pairs come once, between the header
    // and the data. They carry no data and let the spooler count the pages.
    for (unsigned p = 0; ok && total == 0 && p < pages; ++p) ok = StartPagePrinter(printer) && EndPagePrinter(printer);
    total += have;
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    have = static_cast<std::size_t>(in.gcount());
    if (in.bad()) {
      std::fprintf(stderr, "mfp print-spool: %s cannot be read to its end\n", platform::ShownName(file).c_str());
      ok = false;
    }
  }
  const DWORD failure = GetLastError();
  // The job is ended only when every piece went in; a started job that failed is aborted instead,
  // so that a cut-off file is not left to print. With id 0 there is no job to abort.
  ok = ok && EndDocPrinter(printer);
  if (!ok && id) AbortPrinter(printer);
  if (!ok) {
    ClosePrinter(printer);
    std::fprintf(stderr, "mfp print-spool: the spooler refused the job (%s)\n",
                 platform::DescribeError(failure).c_str());
    return 1;
  }
  std::printf("job %u on %s: %llu bytes, %u pages\n", id, Shown(name.c_str()).c_str(),
              static_cast<unsigned long long>(total), pages);
  ClosePrinter(printer);
  if (!toDevice) return 0;
  // The high resolution flag overrides the header's resolution field: a flagged job counts as 1200
  // dots per inch whatever the field holds.
  const unsigned jobDpi = header.settings.highResolution ? 1200u : unsigned{header.settings.resolution};
  // The sheets take the file's name without folder and last extension: "jobs/page.bin" gives
  // "page". `dpi` is the size of the pictures asked for, `jobDpi` the resolution the job was made
  // at.
  return ReportSheets(WaitForSheets(printerName8, id, boxesBefore, out, std::filesystem::path(file).stem().string(),
                                    dpi, jobDpi),
                      "print-spool", id);
}

}  // namespace mfp::cli
