// Waiting for a job on the print monitor's queue and writing the sheets the
// plugged device printed.
#include "tools/mfp/printed_sheets.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/control.h"
#include "platform/shown_name.h"
#include "platform/spooler/monitor_host.h"
#include "platform/wdm/remote.h"
#include "tools/mfp/device_page.h"

namespace mfp::cli {
namespace {

namespace sp = platform::spooler;

std::u16string Wide(const std::string& name) { return std::u16string(name.begin(), name.end()); }

// Whether job `id` is still in the queue; *failed when it stays there in
// error.
bool JobPresent(HANDLE printer, DWORD id, bool* failed) {
  std::vector<std::uint64_t> buffer(512);
  DWORD needed = 0;
  bool present = GetJobW(printer, id, 1, reinterpret_cast<LPBYTE>(buffer.data()),
                         static_cast<DWORD>(buffer.size() * 8), &needed);
  if (!present && needed > buffer.size() * 8) {
    buffer.resize(needed / 8 + 1);
    present = GetJobW(printer, id, 1, reinterpret_cast<LPBYTE>(buffer.data()), static_cast<DWORD>(buffer.size() * 8),
                      &needed);
  }
  if (present && (reinterpret_cast<const JOB_INFO_1W*>(buffer.data())->Status & JOB_STATUS_ERROR)) {
    *failed = true;
    return false;
  }
  return present;
}

}  // namespace

std::optional<std::string> MonitoredQueue() {
  for (const auto& q : platform::PrinterQueues()) {
    if (sp::LanguageMonitorFile(q.name)) {
      std::string name;
      for (char16_t c : q.name) name += static_cast<char>(c < 0x80 ? c : '?');
      return name;
    }
  }
  return std::nullopt;
}

bool QueueHasMonitor(const std::string& printer) { return sp::LanguageMonitorFile(Wide(printer)).has_value(); }

SheetPaper SheetPaperOf(const journal::JobSettings& s) {
  SheetPaper paper;
  switch (std::uint16_t{s.paperSize}) {
    case 1: paper = {2159, 2794}; break;  // letter
    case 5: paper = {2159, 3556}; break;  // legal
    case 9: paper = {2100, 2970}; break;  // A4
    case 11: paper = {1480, 2100}; break;  // A5
    case 13: paper = {1820, 2570}; break;  // B5
    case 70: paper = {1050, 1480}; break;  // A6
    case 27: paper = {1100, 2200}; break;  // DL envelope
    case 28: paper = {1620, 2290}; break;  // C5 envelope
    case 31: paper = {1140, 1620}; break;  // C6 envelope
    case 34: paper = {1760, 2500}; break;  // B5 envelope
    default: {
      const int dpi = std::uint16_t{s.resolution} ? std::uint16_t{s.resolution} : 300;
      const int length = std::max(std::uint16_t{s.pageWidth}, std::uint16_t{s.pageHeight});
      if (std::uint16_t{s.bandWidth} && length) {
        paper = {std::uint16_t{s.bandWidth} * 254 / dpi, length * 254 / dpi};
      }
    }
  }
  const bool landscape = std::uint16_t{s.orientation} == 2;
  const bool crosswise = std::uint16_t{s.pagesPerSheet} == 2 || std::uint16_t{s.pagesPerSheet} == 6;
  paper.turned = landscape != crosswise;
  return paper;
}

namespace {

bool Control(const std::string& command, std::string* text, std::string* error) {
  if (wdm::KernelHostControl(command, text) == 0) return true;
  *error = "no device takes the job: " + *text;
  while (!error->empty() && error->back() == '\n') error->pop_back();
  return false;
}

}  // namespace

bool ReadyDevice(unsigned planeCount, const SheetPaper& paper, std::string* error) {
  std::string text;
  if (!Control("cartridges", &text, error)) return false;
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
  return Control("planes " + std::to_string(planes), &text, error) &&
         Control("sheet " + std::to_string(paper.widthTenthMm) + " " + std::to_string(paper.lengthTenthMm) +
                     (paper.turned ? " turned" : ""),
                 &text, error);
}

DespoolHold::DespoolHold() { sp::SetDespoolOnDemand(false); }

DespoolHold::~DespoolHold() { sp::SetDespoolOnDemand(true); }

void DespoolHold::Release(const std::string& printer) {
  if (!held_) return;
  held_ = false;
  sp::SetDespoolOnDemand(true);
  sp::NotifyJobEnded(Wide(printer));
}

std::size_t BoxesSoFar() { return platform::Transcript().size(); }

std::string BoxLine(const platform::BoxRecord& row) {
  std::u16string line = row.caption + u": " + row.text;
  std::replace(line.begin(), line.end(), u'\n', u' ');
  return platform::ShownName(line);
}

PrintedSheets WaitForSheets(const std::string& printerName, DWORD jobId, std::size_t boxesBefore,
                            const std::filesystem::path& dir, const std::string& stem, int dpi, unsigned jobDpi,
                            int seconds) {
  PrintedSheets printed;
  HANDLE printer{};
  if (!OpenPrinterA(printerName.c_str(), &printer, nullptr)) return printed;
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  DWORD shown = 0xFFFFFFFF;
  for (int tick = 0; tick < seconds * 10; ++tick) {
    const bool present = JobPresent(printer, jobId, &printed.failed);
    DWORD type = 0, row = 0, needed = 0;
    if (GetPrinterDataW(printer, u"Progress", &type, reinterpret_cast<LPBYTE>(&row), sizeof row, &needed) ==
            ERROR_SUCCESS &&
        row != shown && terminal) {
      std::fprintf(stderr, "\rprinting: row %u   ", row);
      std::fflush(stderr);
      shown = row;
    }
    if (!present) {
      if (terminal && shown != 0xFFFFFFFF) std::fputc('\n', stderr);
      printed.ended = true;
      break;
    }
    Sleep(100);
  }
  ClosePrinter(printer);

  const auto boxes = platform::Transcript();
  for (std::size_t i = boxesBefore; i < boxes.size(); ++i) printed.boxes.push_back(BoxLine(boxes[i]));
  if (!printed.ended) return printed;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  for (int sheet = 1;; ++sheet) {
    const std::string png = (std::filesystem::absolute(dir) / (stem + "-sheet" + std::to_string(sheet) + ".png")).string();
    std::string text;
    if (SaveDevicePage(0, static_cast<std::size_t>(sheet), png, dpi, static_cast<int>(jobDpi), &text) != 0) break;
    printed.sheets.push_back(png);
  }
  return printed;
}

int ReportSheets(const PrintedSheets& printed, const char* command) {
  for (const auto& box : printed.boxes) std::printf("box  %s\n", box.c_str());
  if (!printed.ended) {
    std::fprintf(stderr, "mfp %s: the job is still in the queue after 10 minutes\n", command);
    return 1;
  }
  for (std::size_t i = 0; i < printed.sheets.size(); ++i) {
    std::printf("sheet %zu       %s\n", i + 1, platform::ShownName(printed.sheets[i]).c_str());
  }
  if (printed.failed) {
    std::fprintf(stderr, "mfp %s: the job failed (mfp transcript tells why)\n", command);
    return 1;
  }
  if (printed.sheets.empty()) {
    std::fprintf(stderr, "mfp %s: the device printed no sheet\n", command);
    return 1;
  }
  return 0;
}

}  // namespace mfp::cli
