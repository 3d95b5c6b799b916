// mfp copy-test: plays the copier. An image is printed at 300 dpi, a pixel
// a dot (one larger than the printable area of an A4 sheet is shrunk to
// it), handed band by band to the installed print monitor's copy
// functions, which print it directly on the plugged device; the sheet the
// device printed is written as a PNG.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "outside/copier/copier.h"
#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "tools/mfp/command_run.h"
#include "tools/mfp/commands.h"
#include "tools/mfp/library_output.h"
#include "tools/mfp/printed_sheets.h"
#include "tools/mfp/raster.h"
#include "tools/mfp/wait_notices.h"

namespace mfp::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCopyTestUsage =
    "usage: mfp copy-test IMAGE [--printer NAME] [--cancel-after N] [--copies N] [--out DIR] [--verbose]\n"
    "  Copies IMAGE (PNG or JPEG) as the copier does, at 300 dpi, a pixel a dot (an image larger than\n"
    "  A4's printable area, 2400 x 3300 pixels, is shrunk to it): the page goes in bands of 64 lines to\n"
    "  the print monitor's copy functions and prints directly on the plugged device, while a stand-in\n"
    "  job waits in the queue. --cancel-after cancels the copy after N bands; --copies N, 1 to 99.\n"
    "  The printed sheet is written to DIR (default: the current folder) as IMAGE-sheet1.png. The\n"
    "  device must be plugged. The colour library's dot-count report goes to the machine's log,\n"
    "  MFP_ROOT/mfp.log (--verbose: standard output).\n";

// The page: 2400 x 3300 pixels at most (A4 at 300 dpi within its margins).
constexpr int kPageWidth = 2400, kPageHeight = 3300;

road::RgbImage FitPage(const road::RgbImage& image) {
  const double scale = std::min({1.0, double{kPageWidth} / image.width, double{kPageHeight} / image.height});
  road::RgbImage out;
  out.width = std::max(1, static_cast<int>(image.width * scale));
  out.height = std::max(1, static_cast<int>(image.height * scale));
  out.width = (out.width + 7) / 8 * 8;  // whole bytes of a bit plane
  out.rgb.assign(static_cast<std::size_t>(out.width) * out.height * 3, 0xFF);
  for (int y = 0; y < out.height; ++y) {
    const int sy = std::min(image.height - 1, static_cast<int>(y / scale));
    for (int x = 0; x < out.width; ++x) {
      const int sx = static_cast<int>(x / scale);
      if (sx >= image.width) continue;
      std::copy_n(image.Row(sy) + 3 * sx, 3, out.Row(y) + 3 * x);
    }
  }
  return out;
}

// A whole number from `low` to `high`.
bool Whole(const std::string& text, int low, int high, int* value) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::stoi(text);
  return *value >= low && *value <= high;
}

}  // namespace

int CopyTest(const Args& args) {
  std::string file, printer, out = ".";
  int cancelAfter = -1, copies = 1;
  bool verbose = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (args.IsOption(i) && (a == "--help" || a == "-h")) {
      std::fputs(kCopyTestUsage, stdout);
      return 0;
    }
    auto usage = [](const std::string& problem) {
      std::fprintf(stderr, "mfp copy-test: %s\n%s", problem.c_str(), kCopyTestUsage);
      return 2;
    };
    const bool hasValue = i + 1 < args.size();
    if (args.IsOperand(i)) {
      if (!file.empty()) return usage("one image at a time");
      file = a;
    } else if (a == "--printer") {
      if (!hasValue) return usage("--printer takes a queue's name");
      printer = args[++i];
    } else if (a == "--cancel-after") {
      if (!hasValue || !Whole(args[++i], 0, 100000, &cancelAfter)) return usage("--cancel-after takes a number of bands");
    } else if (a == "--copies") {
      if (!hasValue || !Whole(args[++i], 1, 99, &copies)) return usage("--copies takes 1 to 99");
    } else if (a == "--out") {
      if (!hasValue) return usage("--out takes a folder");
      out = args[++i];
    } else if (a == "--verbose") {
      verbose = true;
    } else {
      return usage(UnknownOption(a));
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "mfp copy-test: no image given\n%s", kCopyTestUsage);
    return 2;
  }
  if (!MachineThere("copy-test")) return 1;
  CommandRun run;  // the stand-in job and the boxes are this command's
  auto fail = [](const std::string& why) {
    std::fprintf(stderr, "mfp copy-test: %s\n", why.c_str());
    return 1;
  };
  std::string error;
  if (!verbose && !LibraryLogOpens(&error)) return fail(error);
  if (!MakeOutFolder(out, &error)) return fail(error);
  auto image = road::ReadImageFile(file, &error);
  if (!image) return fail(error);
  if (printer.empty()) {
    auto queue = MonitoredQueue();
    if (!queue) return fail("no queue is served by the print monitor (mfp setup installs one)");
    printer = *queue;
  } else if (!QueueExists(printer, &error)) {
    return fail(error);
  }
  outside::CopyRequest request;
  for (const auto& q : platform::PrinterQueues()) {
    if (std::string(q.name.begin(), q.name.end()) == printer) request.port.assign(q.port.begin(), q.port.end());
  }
  if (request.port.empty()) return fail("no queue " + platform::ShownName(printer));
  // The copy prints on the device itself, not through the port: A4, the
  // copier's paper, at 300 dpi.
  SheetPaper a4;
  a4.resolution = 300;
  if (!ReadyDevice(4, a4, &error, ReadyFor::kNow)) return fail(error);
  const road::RgbImage page = FitPage(*image);
  request.printer = printer;
  request.width = page.width;
  request.height = page.height;
  request.rgb = page.rgb;
  request.copies = copies;
  request.cancelAfter = cancelAfter;
  const std::int64_t boxesBefore = BoxesSoFar();
  outside::CopyOutcome outcome;
  // The copy prints on the device's pipes itself, in this process: its
  // sheets are those of the device's jobs that began while it ran.
  const std::uint64_t started = GetTickCount64();
  bool ran;
  {
    DespoolHold hold;  // the stand-in job waits in the queue until the copy deletes it
    WaitNotices notices;  // what the copy waits for, told as it waits
    notices.Watch();
    LibraryOutputToLog report(verbose);
    ran = outside::RunCopy(request, &outcome);
  }
  const std::uint64_t ended = GetTickCount64();
  std::string stopped;
  const auto boxes = BoxLines(boxesBefore, &stopped);
  for (const auto& box : boxes) std::printf("box  %s\n", box.c_str());
  if (!ran) return fail(stopped.empty() ? outcome.error : stopped + " (" + outcome.error + ")");
  std::printf("copy of %s (%d x %d pixels at 300 dpi): stand-in job %lu, %d of %d bands printed%s\n",
              platform::ShownName(file).c_str(),
              page.width, page.height, outcome.jobId, outcome.bandsPrinted, outcome.bands,
              outcome.cancelled ? ", cancelled" : "");
  // A copy that did not print whole leaves no sheet.
  if (outcome.cancelled) {
    return fail("the copy was cancelled after " + std::to_string(outcome.bandsPrinted) + " of " +
                std::to_string(outcome.bands) + " bands");
  }
  if (!outcome.error.empty() || outcome.bandsPrinted != outcome.bands) {
    const std::string why = outcome.error.empty() ? "the monitor refused a band" : outcome.error;
    return fail("the copy failed after " + std::to_string(outcome.bandsPrinted) + " of " +
                std::to_string(outcome.bands) + " bands: " + (stopped.empty() ? why : stopped + " (" + why + ")"));
  }
  std::vector<std::string> sheets;
  if (!WriteSheetsPrintedBetween(started, ended, out, fs::path(file).filename().string(), 100, 300, &sheets, &error))
    return fail(error);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::printf("sheet %zu       %s\n", i + 1, platform::ShownName(sheets[i]).c_str());
  }
  if (sheets.empty()) return fail("the device printed no sheet for the copy");
  return 0;
}

}  // namespace mfp::cli
