// Waiting for a job on the print monitor's queue by its id, and writing the
// sheets the plugged device printed for it.
#include "tools/mfp/printed_sheets.h"
#include "tools/mfp/wait_notices.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/kernel/process_identity.h"
#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "platform/service/channel.h"
#include "platform/spooler/monitor_host.h"
#include "platform/spooler/winspool.h"
#include "platform/wdm/remote.h"
#include "tools/mfp/device_page.h"

namespace mfp::cli {
namespace {

namespace sp = platform::spooler;
using platform::JobOutcome;

std::u16string PrintedSheetsWide(const std::string& name) { return std::u16string(name.begin(), name.end()); }

// Queue names compare without regard to the case of ASCII letters.
bool SameName(std::u16string_view a, std::u16string_view b) {
  auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (up(a[i]) != up(b[i])) return false;
  return true;
}

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c == u'\n' || c == u'\r' ? ' ' : static_cast<char>(c < 0x80 ? c : '?');
  // The boxes' texts break their lines twice: one space is enough.
  std::string squeezed;
  for (char c : out) {
    if (c == ' ' && !squeezed.empty() && squeezed.back() == ' ') continue;
    squeezed += c;
  }
  return squeezed;
}

// How long a job may stay queued, with the spooler service gone, before the
// wait gives up: a service that is told to stop still prints the job that
// woke it.
constexpr std::chrono::milliseconds kQueuedWithoutSpooler{3000};

}  // namespace

std::optional<std::string> MonitoredQueue() {
  for (const auto& q : platform::PrinterQueues()) {
    if (sp::LanguageMonitorFile(q.name)) return Narrow(q.name);
  }
  return std::nullopt;
}

bool QueueHasMonitor(const std::string& printer) { return sp::LanguageMonitorFile(PrintedSheetsWide(printer)).has_value(); }

bool QueueExists(const std::string& printer, std::string* refusal) {
  std::string names;
  for (const auto& q : platform::PrinterQueues()) {
    if (SameName(q.name, PrintedSheetsWide(printer))) return true;
    names += (names.empty() ? "" : ", ") + platform::ShownName(q.name);
  }
  *refusal = "no printer queue '" + platform::ShownName(printer) + "' (" + (names.empty() ? "the machine has none" : "queues: " + names) +
             ")";
  return false;
}

bool MakeOutFolder(const std::filesystem::path& dir, std::string* error) {
  const std::string shown = platform::ShownName(dir.string());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) {
    *error = "cannot make the folder " + shown + ": " + (ec ? ec.message() : "a file has its name");
    return false;
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    *error = "cannot write into the folder " + shown + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

namespace {

// The sides of a paper of the driver's codes (tenths of a millimetre,
// portrait), or nullopt for a code it does not name.
std::optional<SheetPaper> PaperOfCode(int code) {
  switch (code) {
    case 1: return SheetPaper{2159, 2794};   // letter
    case 5: return SheetPaper{2159, 3556};   // legal
    case 9: return SheetPaper{2100, 2970};   // A4
    case 11: return SheetPaper{1480, 2100};  // A5
    case 13: return SheetPaper{1820, 2570};  // B5
    case 70: return SheetPaper{1050, 1480};  // A6
    case 27: return SheetPaper{1100, 2200};  // DL envelope
    case 28: return SheetPaper{1620, 2290};  // C5 envelope
    case 31: return SheetPaper{1140, 1620};  // C6 envelope
    case 34: return SheetPaper{1760, 2500};  // B5 envelope
    default: return std::nullopt;
  }
}

}  // namespace

SheetPaper SheetPaperOf(const journal::JobSettings& s) {
  SheetPaper paper;
  if (auto known = PaperOfCode(std::uint16_t{s.paperSize})) {
    paper = *known;
  } else {
    const int dpi = std::uint16_t{s.resolution} ? std::uint16_t{s.resolution} : 300;
    const int length = std::max(std::uint16_t{s.pageWidth}, std::uint16_t{s.pageHeight});
    if (std::uint16_t{s.bandWidth} && length) {
      paper = {std::uint16_t{s.bandWidth} * 254 / dpi, length * 254 / dpi};
    }
  }
  const bool landscape = std::uint16_t{s.orientation} == 2;
  const bool crosswise = std::uint16_t{s.pagesPerSheet} == 2 || std::uint16_t{s.pagesPerSheet} == 6;
  paper.turned = landscape != crosswise;
  const int resolution = std::uint32_t{s.highResolution} ? 1200 : std::uint16_t{s.resolution};
  if (resolution == 300 || resolution == 600 || resolution == 1200) paper.resolution = resolution;
  return paper;
}

SheetPaper SheetPaperOfQueue(const std::string& queue) {
  SheetPaper paper;  // A4, portrait, when the queue does not tell
  HANDLE printer{};
  if (!OpenPrinterA(const_cast<char*>(queue.c_str()), &printer, nullptr)) return paper;
  const LONG size = DocumentPropertiesA(HWND{}, printer, const_cast<char*>(queue.c_str()), nullptr, nullptr, 0);
  if (size >= static_cast<LONG>(sizeof(DEVMODEA))) {
    std::vector<std::uint64_t> buffer((static_cast<std::size_t>(size) + 7) / 8);
    auto* mode = reinterpret_cast<DEVMODEA*>(buffer.data());
    if (DocumentPropertiesA(HWND{}, printer, const_cast<char*>(queue.c_str()), mode, nullptr, DM_OUT_BUFFER) == IDOK) {
      if (mode->dmFields & DM_PAPERSIZE) {
        if (auto known = PaperOfCode(mode->dmPaperSize)) paper = *known;
      }
      paper.turned = (mode->dmFields & DM_ORIENTATION) && mode->dmOrientation == DMORIENT_LANDSCAPE;
    }
  }
  ClosePrinter(printer);
  return paper;
}

bool DeviceControl(const std::string& command, std::string* text, std::string* error) {
  const int code = wdm::KernelHostControl(command, text);
  if (code == 0) return true;
  std::string why = *text;
  while (!why.empty() && why.back() == '\n') why.pop_back();
  if (code < 0) *error = "the machine's kernel host cannot be reached: " + why;
  else if (why.rfind("no printer", 0) == 0) *error = why + ": run `mfp device plug`";
  else if (why.find("echo device") != std::string::npos) *error = why + ": run `mfp device unplug`, then `mfp device plug`";
  else *error = "the device refused '" + command + "': " + why;
  return false;
}

bool ReadyDevice(unsigned planeCount, const SheetPaper& paper, std::string* error, ReadyFor when) {
  std::string text;
  if (!DeviceControl("cartridges", &text, error)) return false;
  unsigned left = 0, right = 0;
  if (std::sscanf(text.c_str(), "%x %x", &left, &right) != 2) {
    *error = "the device does not tell its cartridges";
    return false;
  }
  // The print monitor's planes for the cartridges (device ids: 20 none, 30
  // and 40 black, 70 photo).
  const int mode = planeCount == 1 ? 0 : planeCount == 3 ? 1 : 2;
  int planes = planeCount == 1 ? 1 : planeCount == 6 ? 6 : 4;
  if (left == 0x20) {
    planes = 1;
  } else if (right == 0x20) {
    planes = 3;
  } else if (mode != 0) {
    planes = right == 0x70 ? 6 : 4;
  }
  const std::string setPlanes = "planes " + std::to_string(planes);
  const std::string setSheet = "sheet " + std::to_string(paper.widthTenthMm) + " " +
                               std::to_string(paper.lengthTenthMm) + (paper.turned ? " turned" : "") +
                               (paper.resolution ? " " + std::to_string(paper.resolution) : "");
  if (when == ReadyFor::kRunsJobs && !platform::CurrentRunText().empty()) {
    return platform::SetRunDeviceSetup(setPlanes + "\n" + setSheet, error);
  }
  return DeviceControl(setPlanes, &text, error) && DeviceControl(setSheet, &text, error);
}

DespoolHold::DespoolHold() {
  platform::HoldJobsStartedHere(true);
  sp::SetDespoolOnDemand(false);
}

// The jobs held so far stay held: a command that ends without letting them
// go leaves them to its run's end, which takes them out of their queues.
DespoolHold::~DespoolHold() {
  platform::HoldJobsStartedHere(false);
  sp::SetDespoolOnDemand(true);
}

void DespoolHold::Release(const std::string& printer) {
  if (!held_) return;
  held_ = false;
  platform::HoldJobsStartedHere(false);
  platform::ReleaseHeldJobs();
  sp::SetDespoolOnDemand(true);
  sp::NotifyJobEnded(PrintedSheetsWide(printer));
}

std::int64_t BoxesSoFar() { return platform::TranscriptEnd(); }

std::string BoxLine(const platform::BoxRecord& row) {
  std::u16string line = row.caption + u": " + row.text;
  std::replace_if(line.begin(), line.end(), [](char16_t c) { return c == u'\n' || c == platform::kControlSeparator; },
                  u' ');
  return platform::ShownName(line);
}

bool OwnRow(const platform::BoxRecord& row, DWORD job) {
  const std::string run = platform::CurrentRunText();
  if (run.empty() && job == 0) return true;  // no run to tell them apart: all of them
  return (!run.empty() && row.run == run) || (job != 0 && row.job == job);
}

std::vector<std::string> BoxLines(std::int64_t after, std::string* stopped, std::string* last, DWORD job) {
  std::vector<std::string> lines;
  for (const auto& row : platform::Transcript(after)) {
    if (!OwnRow(row, job)) continue;
    lines.push_back(BoxLine(row));
    if (row.kind != platform::TranscriptKind::Box) continue;
    if (last) *last = platform::ShownLine(row.text);
    const bool error = (row.flags & MB_ICONMASK) == MB_ICONERROR;
    if (stopped && (error || row.answer == IDCANCEL)) *stopped = platform::ShownLine(row.text);
  }
  return lines;
}

bool WriteSheetsPrintedBetween(std::uint64_t from, std::uint64_t to, const std::filesystem::path& dir,
                               const std::string& stem, int dpi, unsigned jobDpi, std::vector<std::string>* sheets,
                               std::string* error) {
  std::string text;
  const int asked =
      wdm::KernelHostControl("jobs-between " + std::to_string(from) + " " + std::to_string(to), &text, false);
  if (asked < 0) {
    // The printed pages live in the kernel host: they went with it.
    *error = "the kernel host ended, and the sheets it held with it";
    return false;
  }
  if (asked != 0) {
    *error = "the device cannot be asked for its sheets: " + text;
    while (!error->empty() && error->back() == '\n') error->pop_back();
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::istringstream jobs(text);
  std::size_t job = 0, pages = 0;
  int sheet = 0;
  const std::size_t before = sheets->size();
  while (jobs >> job >> pages) {
    for (std::size_t page = 1; page <= pages; ++page) {
      const std::string png =
          (std::filesystem::absolute(dir) / (stem + "-sheet" + std::to_string(++sheet) + ".png")).string();
      if (SaveDevicePage(job, page, png, dpi, static_cast<int>(jobDpi), &text) != 0) {
        *error = "sheet " + std::to_string(sheet) + " cannot be written: " + text;
        while (!error->empty() && error->back() == '\n') error->pop_back();
        // A job's sheets are there all or none.
        for (std::size_t i = before; i < sheets->size(); ++i) std::filesystem::remove((*sheets)[i], ec);
        sheets->resize(before);
        return false;
      }
      sheets->push_back(png);
    }
  }
  return true;
}

PrintedSheets WaitForSheets(const std::string& printerName, DWORD jobId, std::int64_t boxesAfter,
                            const std::filesystem::path& dir, const std::string& stem, int dpi, unsigned jobDpi,
                            int seconds) {
  PrintedSheets printed;
  HANDLE printer{};
  if (!OpenPrinterA(printerName.c_str(), &printer, nullptr)) printer = HANDLE{};
  // The spooler service is watched: when it ends under the job, its
  // connection drops.
  std::string error;
  auto spooler = platform::ServiceChannel::Connect("spooler", false, &error);
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  DWORD shown = 0xFFFFFFFF;
  // The spooler service runs on the real clock, whatever this process's is
  // (a test's may be virtual): the wait counts and paces in real time.
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> queuedAlone;  // since when the job waits with no spooler
  std::optional<platform::JobReport> report;
  // What the job waits for, told as it waits.
  std::optional<WaitNotices> notices(std::in_place, printerName, jobId);
  // The wait is given up after `seconds` in which no page printed: a long
  // job takes as long as its pages do.
  Clock::time_point progress = Clock::now();
  DWORD pagesSeen = 0;
  for (int tick = 0; Clock::now() - progress < std::chrono::seconds(seconds); ++tick) {
    if (tick % 2 == 1) notices->Look();
    report = platform::ReportOfJob(jobId);
    if (!report) {
      printed.ended = true;
      printed.reason = "is not known to the spooler";
      break;
    }
    if (report->outcome == JobOutcome::kPrinted || report->outcome == JobOutcome::kFailed ||
        report->outcome == JobOutcome::kCancelled) {
      printed.ended = true;
      break;
    }
    if (report->pagesPrinted != pagesSeen) {
      pagesSeen = report->pagesPrinted;
      progress = Clock::now();
    }
    DWORD type = 0, row = 0, needed = 0;
    if (printer && terminal &&
        GetPrinterDataW(printer, u"Progress", &type, reinterpret_cast<LPBYTE>(&row), sizeof row, &needed) ==
            ERROR_SUCCESS &&
        row != shown && report->outcome == JobOutcome::kPrinting) {
      std::fprintf(stderr, "\rprinting: row %u   ", row);
      std::fflush(stderr);
      shown = row;
    }
    // A job being printed fails by itself when its spooler dies (the
    // report says so); one that still waits is given up a little later.
    const bool spoolerGone = !spooler || !spooler->alive();
    if (spoolerGone && report->outcome != JobOutcome::kPrinting) {
      const Clock::time_point now = Clock::now();
      if (!queuedAlone) queuedAlone = now;
      if (now - *queuedAlone >= kQueuedWithoutSpooler) {
        printed.reason = "stays queued: the spooler service ended before it printed it";
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (terminal && shown != 0xFFFFFFFF) std::fputc('\n', stderr);
  notices.reset();
  if (printer) ClosePrinter(printer);

  std::string stopped;
  printed.boxes = BoxLines(boxesAfter, &stopped, nullptr, jobId);
  if (!report || !printed.reason.empty()) return printed;
  if (!printed.ended) {
    printed.reason = "is still in the queue after " + std::to_string(seconds / 60) + " minutes without a page printed";
    return printed;
  }
  switch (report->outcome) {
    case JobOutcome::kFailed: {
      const std::string why = platform::ShownLine(report->reason);
      printed.reason = "failed: " + (stopped.empty() ? why : stopped + (why.empty() ? "" : " (" + why + ")"));
      return printed;
    }
    case JobOutcome::kCancelled: printed.reason = "was cancelled"; return printed;
    default: break;
  }
  if (!WriteSheetsPrintedBetween(report->printStart, report->printEnd, dir, stem, dpi, jobDpi, &printed.sheets,
                                 &error)) {
    printed.reason = "printed, but " + error;
    return printed;
  }
  if (printed.sheets.empty()) {
    printed.reason = "printed, but the device printed no sheet for it";
    return printed;
  }
  printed.printed = true;
  return printed;
}

int ReportSheets(const PrintedSheets& printed, const char* command, DWORD jobId) {
  for (const auto& box : printed.boxes) std::printf("box  %s\n", box.c_str());
  for (std::size_t i = 0; i < printed.sheets.size(); ++i) {
    std::printf("sheet %zu       %s\n", i + 1, platform::ShownName(printed.sheets[i]).c_str());
  }
  if (printed.printed) return 0;
  std::fprintf(stderr, "mfp %s: job %u %s\n", command, unsigned{jobId}, printed.reason.c_str());
  return 1;
}

}  // namespace mfp::cli
