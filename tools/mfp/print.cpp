// mfp print FILE: prints a PNG, JPEG, page script or plain-text file
// through the printing road of the machine's flavour. Windows 98: the
// stand-in 16-bit printer driver draws it through Vemo32a.dll, which spools
// it as a band spool job. Windows 2000: the stand-in kernel-mode driver
// writes its graphics journal into the spooler, where SindraUm.dll spools
// the band spool job. On a queue served by the print monitor (the installed
// printer's, used when no printer is named) the monitor prints the job on
// the plugged device and each printed sheet is written as a PNG; a copy of
// the job is kept as FILE.spl either way (FILE the printed file's name).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "journal/band_spool.h"
#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "tools/mfp/command_run.h"
#include "tools/mfp/commands.h"
#include "tools/mfp/print98.h"
#include "tools/mfp/print_document.h"
#include "tools/mfp/printed_sheets.h"

namespace mfp::cli {
namespace {

namespace fs = std::filesystem;
using outside::driver98::DriverSettings;

constexpr const char* kPrintUsage =
    "usage: mfp print FILE [options]\n"
    "  Prints a PNG or JPEG image (scaled to fit the printable area, keeping its shape), a page script\n"
    "  (see outside/page/page.h) or a plain-text file through the printing road of the machine\n"
    "  (mfp setup --flavour 98 makes one of Windows 98). Windows 98: the stand-in 16-bit printer driver\n"
    "  draws it through Vemo32a.dll. Windows 2000: the stand-in kernel-mode driver writes its graphics\n"
    "  journal into the spooler, where SindraUm.dll records it. Either spools a band spool job, kept as\n"
    "  DIR/FILE.spl (FILE: the file's name, photo.png.spl). On the installed printer's queue the print\n"
    "  monitor prints the job on the plugged device (mfp device plug) and each sheet is written as\n"
    "  DIR/FILE-sheetN.png; a queue without the monitor keeps the job. A page script that does not\n"
    "  parse or draws no page is refused. Exit code 0 when every page printed, 1 (with the reason)\n"
    "  when the job failed.\n"
    "options:\n"
    "  --printer NAME              the printer queue, which must exist (default the installed printer's,\n"
    "                              \"MFP K770\", served by the print monitor; on a machine without it,\n"
    "                              \"MFP Printer\", made when missing, which keeps the job)\n"
    MFP_DRIVER98_OPTIONS
    "                              (--nup and --poster on Windows 98 only)\n"
    "  --out DIR                   folder for FILE.spl and the sheets (default: the current folder)\n"
    "  --dpi N                     the sheets' dots per inch, 25 to 600 (default 100)\n"
    "  --dump                      the whole job in readable form, as mfp spool-dump shows it\n";

int BadPrintLine(const std::string& problem) { return UsageRefused("print", kPrintUsage, problem); }

int PrintFail(const std::string& message) { return CommandFailed("print", message); }

struct PrintOptions {
  std::string file;
  fs::path out = ".";
  int dpi = 100;
  bool dump = false;
  bool printerNamed = false;
  DriverSettings driver;
};

std::optional<int> ParsePrint(const Args& args, bool windows2000, PrintOptions* o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string problem;
    if (args.IsOperand(i)) {
      if (!o->file.empty()) return BadPrintLine("one file at a time");
      o->file = a;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kPrintUsage, stdout);
      return 0;
    } else if (auto taken = ParseDriverOption(args, i, &o->driver, &problem)) {
      if (!*taken) return BadPrintLine(problem);
      if (a == "--printer") o->printerNamed = true;
    } else if (a == "--out") {
      if (i + 1 >= args.size()) return BadPrintLine("--out takes a folder");
      o->out = args[++i];
    } else if (a == "--dpi") {
      std::size_t used = 0;
      int dpi = 0;
      try {
        dpi = i + 1 < args.size() ? std::stoi(args[i + 1], &used) : 0;
      } catch (...) {
        dpi = 0;
      }
      if (dpi < 25 || dpi > 600 || used != args[i + 1].size()) return BadPrintLine("--dpi takes 25 to 600");
      o->dpi = dpi;
      ++i;
    } else if (a == "--dump") {
      o->dump = true;
    } else {
      return BadPrintLine(UnknownOption(a));
    }
  }
  if (o->file.empty()) return BadPrintLine("no file given");
  if (o->driver.pagesPerSheet != 1 && o->driver.posterTiles != 1) return BadPrintLine("--nup and --poster do not go together");
  if (windows2000 && (o->driver.pagesPerSheet != 1 || o->driver.posterTiles != 1)) {
    return BadPrintLine("--nup and --poster are the Windows 98 driver's");
  }
  if (windows2000 && o->driver.printer.size() > 31) return BadPrintLine("--printer takes a name of 1 to 31 characters");
  if (windows2000) o->driver.journal = DriverSettings::Journal::k2000;
  return std::nullopt;
}

// The job as spooled on either road, copied to `copy`.
struct Spooled {
  SpooledJob job;
  std::string summary;
};

std::optional<Spooled> PrintOnRoad(bool windows2000, const std::string& file, const outside::page::Document& document,
                                   const DriverSettings& settings, const fs::path& copy, std::string* error) {
  Spooled out;
  if (!windows2000) {
    auto spooled = PrintThroughJournal98(document, settings, copy, error);
    if (!spooled) return std::nullopt;
    out.summary = Summary98(file, document, settings, *spooled);
    out.job = spooled->job;
    return out;
  }
  auto spooled = PrintThroughDriver2000(document, settings, copy, error);
  if (!spooled) return std::nullopt;
  out.job = spooled->job;
  const SpooledJob& job = out.job;
  out.summary = platform::ShownName(file) + ": " + std::to_string(document.pages.size()) + " pages, " +
                std::to_string(spooled->report.calls) + " calls of the graphics journal in " +
                std::to_string(spooled->report.items) + " writes\n" + "job " + std::to_string(job.jobId) + " on " +
                platform::ShownName(settings.printer) + ": " + std::to_string(unsigned{job.header.pageCount}) +
                " pages, " + std::to_string(job.bands) + " bands, " + std::to_string(job.records) + " records, " +
                std::to_string(job.bytes) + " bytes\n";
  return out;
}

}  // namespace

int PrintByFlavour(const Args& args) {
  const bool windows2000 = platform::CurrentSettings().flavour == platform::Flavour::Windows2000;
  PrintOptions o;
  if (auto exit = ParsePrint(args, windows2000, &o)) return *exit;
  if (!MachineThere("print")) return 1;
  // The job is this command's: it goes when the command ends before it
  // printed.
  CommandRun run;
  // Unless a printer is named, the job prints on the device when the
  // machine has the print monitor: on the installed printer's queue.
  std::string error;
  if (!MakeOutFolder(o.out, &error)) return PrintFail(error);
  if (o.printerNamed && !QueueExists(o.driver.printer, &error)) return PrintFail(error);
  if (!o.printerNamed) {
    if (auto queue = MonitoredQueue()) o.driver.printer = *queue;
  }
  auto document = ReadPrintDocument(o.file, o.driver, &error);
  if (!document) return PrintFail(error);

  // On the print monitor's queue the device prints the job: it must be
  // there before the job is made.
  const bool toDevice = QueueHasMonitor(o.driver.printer);
  if (toDevice && !ReadyDevice(o.driver.planeCount, SheetPaperOf(o.driver.ToJobSettings()), &error)) {
    return PrintFail(error);
  }
  // The outputs are named by the whole file name, so that photo.png and
  // photo.jpg printed into one folder keep theirs apart.
  const std::string stem = fs::path(o.file).filename().string();
  const fs::path copy = o.out / (stem + ".spl");
  const std::int64_t boxesBefore = BoxesSoFar();
  DespoolHold hold;  // the job waits until its copy is read
  auto spooled = PrintOnRoad(windows2000, o.file, *document, o.driver, copy, &error);
  // The job's own settings say how the device decodes it and what it
  // prints on.
  if (spooled && toDevice &&
      !ReadyDevice(spooled->job.header.settings.planeCount, SheetPaperOf(spooled->job.header.settings), &error)) {
    spooled.reset();
  }
  // A job whose copy could not be written stays held: the run's end takes
  // it out of its queue, never printed.
  if (!spooled) return PrintFail(error);
  hold.Release(o.driver.printer);

  std::fputs(spooled->summary.c_str(), stdout);
  if (o.dump) DumpSpoolFile(copy);
  if (!toDevice) {
    run.KeepJobsQueued();
    std::printf("the job stays queued (no print monitor serves %s); a copy is %s\n",
                platform::ShownName(o.driver.printer).c_str(), platform::ShownName(copy.string()).c_str());
    return 0;
  }
  std::printf("a copy of the job is %s\n", platform::ShownName(copy.string()).c_str());
  const auto& settings = spooled->job.header.settings;
  const unsigned jobDpi = settings.highResolution ? 1200u : unsigned{settings.resolution};
  return ReportSheets(WaitForSheets(o.driver.printer, spooled->job.jobId, boxesBefore, o.out, stem, o.dpi, jobDpi),
                      "print", spooled->job.jobId);
}

}  // namespace mfp::cli
