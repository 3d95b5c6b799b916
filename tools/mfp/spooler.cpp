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
#include <sstream>
#include <vector>

#include "journal/band_spool.h"
#include "platform/control.h"
#include "platform/service/channel.h"
#include "platform/shown_name.h"
#include "platform/spooler/monitor_host.h"
#include "platform/winspool.h"
#include "tools/mfp/commands.h"
#include "tools/mfp/printed_sheets.h"

namespace mfp::cli {
namespace {

namespace sp = platform::spooler;

// Queue and document names as a terminal may show them.
std::string Shown(const char16_t* s) { return platform::ShownName(std::u16string_view(s ? s : u"")); }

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

int Jobs() {
  auto queues = platform::PrinterQueues();
  if (queues.empty()) std::printf("no printer queues\n");
  for (const auto& q : queues) {
    auto monitor = sp::LanguageMonitorFile(q.name);
    std::printf("%s on %s, monitor %s\n", Shown(q.name.c_str()).c_str(), Shown(q.port.c_str()).c_str(),
                monitor ? Shown(monitor->c_str()).c_str() : "(none)");
    HANDLE printer{};
    if (!OpenPrinterW(q.name.c_str(), &printer, nullptr)) continue;
    DWORD needed = 0, count = 0;
    EnumJobsW(printer, 0, 1000, 1, nullptr, 0, &needed, &count);
    std::vector<std::uint8_t> buffer(needed);
    if (needed && EnumJobsW(printer, 0, 1000, 1, buffer.data(), needed, &needed, &count)) {
      auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
      for (DWORD i = 0; i < count; ++i) {
        std::printf("  job %-5u %-10s pages %u/%u  %s\n", jobs[i].JobId, StatusText(jobs[i].Status).c_str(),
                    jobs[i].PagesPrinted, jobs[i].TotalPages, Shown(jobs[i].pDocument).c_str());
      }
    }
    if (count == 0) std::printf("  no jobs\n");
    ClosePrinter(printer);
  }
  return 0;
}

}  // namespace

int Spooler(const Args& args) {
  if (args.size() == 1 && args[0] == "jobs") return Jobs();
  if (args.size() != 1 || (args[0] != "start" && args[0] != "stop")) {
    std::fprintf(stderr, "usage: mfp spooler start|stop|jobs\n");
    return 2;
  }
  std::string error;
  bool ok = args[0] == "start" ? platform::StartService("spooler", &error) : platform::StopService("spooler", &error);
  if (!ok) {
    std::fprintf(stderr, "mfp spooler: %s\n", error.c_str());
    return 1;
  }
  std::printf("spooler %s\n", args[0] == "start" ? "running" : "stopped");
  return 0;
}

constexpr const char* kPrintSpoolUsage =
    "usage: mfp print-spool FILE [--printer NAME] [--out DIR [--dpi N]]\n"
    "  Submits a band spool job to the printer's queue. With --out the job is waited for (the print\n"
    "  monitor's progress on standard error) and each sheet the plugged device printed is written as\n"
    "  DIR/NAME-sheetN.png, the whole sheet at N dots per inch (default 100), with the boxes the job raised.\n";

int PrintSpool(const Args& args) {
  std::string file, printerName, out;
  int dpi = 100;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kPrintSpoolUsage, stdout);
      return 0;
    } else if (args[i] == "--printer" && i + 1 < args.size()) {
      printerName = args[++i];
    } else if (args[i] == "--out" && i + 1 < args.size()) {
      out = args[++i];
    } else if (args[i] == "--dpi" && i + 1 < args.size()) {
      dpi = std::atoi(args[++i].c_str());
      if (dpi < 25 || dpi > 600) {
        file.clear();
        break;
      }
    } else if (file.empty() && !args[i].empty() && args[i][0] != '-') {
      file = args[i];
    } else {
      file.clear();
      break;
    }
  }
  if (file.empty()) {
    std::fputs(kPrintSpoolUsage, stderr);
    return 2;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "mfp print-spool: cannot read %s\n", platform::ShownName(file).c_str());
    return 1;
  }
  const std::string data = bytes.str();
  // The page count of the header, for the spooler's pages.
  unsigned pages = 0;
  journal::JobHeader header{};
  if (data.size() >= sizeof(journal::JobHeader)) {
    std::memcpy(&header, data.data(), sizeof header);
    pages = header.pageCount;
  }
  std::u16string name;
  if (!printerName.empty()) {
    name.assign(printerName.begin(), printerName.end());
  } else {
    // The first queue with a language monitor, else the first queue.
    for (const auto& q : platform::PrinterQueues()) {
      if (name.empty() || sp::LanguageMonitorFile(q.name)) {
        bool monitored = sp::LanguageMonitorFile(q.name).has_value();
        name = q.name;
        if (monitored) break;
      }
    }
  }
  std::string error;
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
  const bool toDevice = !out.empty();
  if (toDevice && !ReadyDevice(header.settings.planeCount, SheetPaperOf(header.settings), &error)) {
    std::fprintf(stderr, "mfp print-spool: %s\n", error.c_str());
    return 1;
  }
  const std::size_t boxesBefore = BoxesSoFar();
  HANDLE printer{};
  if (!OpenPrinterW(name.c_str(), &printer, nullptr)) {
    std::fprintf(stderr, "mfp print-spool: no printer %s\n", Shown(name.c_str()).c_str());
    return 1;
  }
  std::u16string doc(file.begin(), file.end()), raw = u"RAW";
  DOC_INFO_1W info{doc.data(), nullptr, raw.data()};
  DWORD id = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
  bool ok = id != 0;
  for (unsigned p = 0; ok && p < pages; ++p) ok = StartPagePrinter(printer) && EndPagePrinter(printer);
  DWORD written = 0;
  ok = ok && WritePrinter(printer, const_cast<char*>(data.data()), static_cast<DWORD>(data.size()), &written) &&
       written == data.size();
  ok = ok && EndDocPrinter(printer);
  if (!ok && id) AbortPrinter(printer);
  if (!ok) {
    ClosePrinter(printer);
    std::fprintf(stderr, "mfp print-spool: the spooler refused the job (error %u)\n", GetLastError());
    return 1;
  }
  std::printf("job %u on %s: %zu bytes, %u pages\n", id, Shown(name.c_str()).c_str(), data.size(), pages);
  ClosePrinter(printer);
  if (!toDevice) return 0;
  const unsigned jobDpi = header.settings.highResolution ? 1200u : unsigned{header.settings.resolution};
  std::string printerName8;
  for (char16_t c : name) printerName8 += static_cast<char>(c < 0x80 ? c : '?');
  return ReportSheets(WaitForSheets(printerName8, id, boxesBefore, out, std::filesystem::path(file).stem().string(),
                                    dpi, jobDpi),
                      "print-spool");
}

}  // namespace mfp::cli
