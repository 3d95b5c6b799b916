// mfp print-dc: prints an image as the scanner's application prints a
// scan: on a printer DC of the queue (CreateDC with the caller's device
// mode), in StretchDIBits bands on one page. The DC hands the page to the
// queue's driver, which takes it through the journal and the spooler to
// the print monitor and the plugged device; the printed sheet is written.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "mfpapp/delivery.h"
#include "mfpapp/delivery_rules.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/printdc.h"
#include "platform/kernel/errors.h"
#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "tools/mfp/command_run.h"
#include "tools/mfp/commands.h"
#include "tools/mfp/print98.h"
#include "tools/mfp/printed_sheets.h"
#include "tools/mfp/raster.h"

namespace mfp::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPrintDcUsage =
    "usage: mfp print-dc IMAGE [options]\n"
    "  Prints a PNG or JPEG image as the scanner's application prints a scan: CreateDC on the printer\n"
    "  queue with a device mode, then StretchDIBits in bands on one page, the image at its resolution\n"
    "  on the printer's and fitted to the printable area when larger. The queue's driver prints the\n"
    "  page through the machine's road (mfp setup [--flavour 98]); on a queue of the print monitor the\n"
    "  plugged device prints it and the sheet is written as DIR/IMAGE-sheet1.png.\n"
    "options:\n"
    "  --printer NAME     the queue, which must exist (default: the installed printer's, \"MFP K770\";\n"
    "                     on a machine without it, \"MFP Printer\")\n"
    "  --depth 24|8|1     the image as a colour, grey or black-and-white DIB (default 24)\n"
    "  --image-dpi N      the image's resolution, 0 to 2400; 0 prints a pixel per printer pixel\n"
    "                     (default 300)\n"
    "  --paper NAME       a4, letter, legal, a5, b5, a6 (default a4)\n"
    "  --landscape        a landscape page\n"
    "  --resolution 300|600  the printer's dots per inch (default 300)\n"
    "  --out DIR          folder for the sheet (default: the current folder)\n"
    "  --dpi N            the sheet's dots per inch, 25 to 600 (default 100)\n";

int PrintDcUsage(const std::string& problem) { return UsageRefused("print-dc", kPrintDcUsage, problem); }

int PrintDcFail(const std::string& message) { return CommandFailed("print-dc", message); }

// Accepts a whole number and nothing after it. *value may be changed even on false, which does no
// harm here as each caller then ends with the usage text.
bool Number(const std::string& text, int low, int high, int* value) {
  std::size_t used = 0;
  try {
    *value = std::stoi(text, &used);
  } catch (...) {
    return false;
  }
  return used == text.size() && *value >= low && *value <= high;
}

// The image as the scanner hands it over: a bottom-up DIB of the depth.
mfpapp::ScannedImage MakeDib(const road::RgbImage& image, int depth, int dpi) {
  mfpapp::ScannedImage out;
  BITMAPINFOHEADER& h = out.header.header;
  h.biSize = sizeof h;
  h.biWidth = image.width;
  h.biHeight = image.height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(depth);
  // DIB headers give the resolution in pixels per metre, an inch being 0.0254 m: 300 dpi becomes
  // 11811. A dpi of 0 stays 0.
  h.biXPelsPerMeter = h.biYPelsPerMeter = static_cast<LONG>(std::lround(dpi / 0.0254));
  if (depth == 8) {
    // An even ramp, so that a pixel's index is its grey value and the loop below can store the
    // grey directly.
    for (int i = 0; i < 256; ++i) out.header.colors[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
    h.biClrUsed = 256;
  } else if (depth == 1) {
    // Makes a set bit white, which the threshold below relies on when it sets bits for light
    // pixels.
    out.header.colors[1] = {255, 255, 255, 0};
    h.biClrUsed = 2;
  }
  // One stride serves the buffer's size and the place of each row; the two must agree or the rows
  // would run past the end.
  const std::size_t rowBytes = static_cast<std::size_t>(mfpapp::RowBytes(image.width, depth));
  out.byteCount = static_cast<std::uint32_t>(rowBytes * image.height);
  h.biSizeImage = out.byteCount;
  out.bits = std::make_unique<BYTE[]>(out.byteCount);
  // The one-bit case only sets bits, so dark pixels depend on this zero, as do any bytes of a row
  // past its last pixel.
  std::memset(out.bits.get(), 0, out.byteCount);
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* from = image.Row(y);
    // The positive biHeight means the bottom row comes first: in an image 100 high, row 0 goes to
    // place 99 and row 99 to place 0.
    BYTE* row = out.bits.get() + rowBytes * static_cast<std::size_t>(image.height - 1 - y);
    for (int x = 0; x < image.width; ++x, from += 3) {
      // The weights add up to 1000, so white stays 255 and the result fits a byte. Pure red gives
      // 76 and pure green 149, so at depth 1 red turns black and green white.
      const int grey = (299 * from[0] + 587 * from[1] + 114 * from[2]) / 1000;
      if (depth == 24) {
        // The picture holds red, green, blue; a 24-bit DIB holds blue, green, red.
        row[x * 3] = from[2];
        row[x * 3 + 1] = from[1];
        row[x * 3 + 2] = from[0];
      } else if (depth == 8) {
        row[x] = static_cast<BYTE>(grey);
      } else if (grey >= 128) {
        // The leftmost pixel is the highest bit: x = 10 is byte 1, bit 0x20.
        row[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
      }
    }
  }
  return out;
}

// Boxes the band printing shows go to standard error.
class Services final : public mfpapp::DeliveryServices {
 public:
  // Box is the one service that does something; the rest give empty answers. The page's target is
  // handed to PrintBands directly, so Printer has none to offer.
  int WriteImage(const char*, BITMAPINFO*, BYTE*) override { return 0; }
  bool OpenWith(const std::string&, const std::string&) override { return false; }
  mfpapp::PrintTarget* Printer() override { return nullptr; }
  void Box(UINT id, const std::string&) override {
    const char* text = id == mfpapp::kTextPrinterError ? "Printer Error" : "No Printer";
    std::fprintf(stderr, "mfp print-dc: box \"%s\"\n", text);
  }
  std::string TempFolder() override { return {}; }
};

}  // namespace

// Settles everything that can be refused first (options, folder, queue, image, device), then makes
// the DC and prints the page while the job is held, and lets the job go only once the page is
// whole.
int PrintDc(const Args& args) {
  std::string file;
  fs::path out = ".";
  int depth = 24, imageDpi = 300, sheetDpi = 100;
  bool printerNamed = false;
  outside::driver98::DriverSettings driver;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string problem;
    const bool hasValue = i + 1 < args.size();
    if (args.IsOperand(i)) {
      if (!file.empty()) return PrintDcUsage("one image at a time");
      file = a;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kPrintDcUsage, stdout);
      return 0;
    } else if (a == "--paper" || a == "--landscape" || a == "--resolution" || a == "--printer") {
      // The answer is dereferenced unchecked because ParseDriverOption knows all four of these
      // names and so never gives nullopt for them; a name added here must be known there too. The
      // driver options not listed, such as --nup, end up as unknown.
      if (!*ParseDriverOption(args, i, &driver, &problem)) return PrintDcUsage(problem);
      printerNamed = printerNamed || a == "--printer";
    } else if (a == "--depth") {
      // hasValue is tested first so that args[++i] never reads past the end. The range lets
      // numbers like 4 through, hence the list of depths after it.
      if (!hasValue || !Number(args[++i], 1, 24, &depth) || (depth != 1 && depth != 8 && depth != 24)) {
        return PrintDcUsage("--depth takes 24, 8 or 1");
      }
    } else if (a == "--image-dpi") {
      if (!hasValue || !Number(args[++i], 0, 2400, &imageDpi)) return PrintDcUsage("--image-dpi takes 0 to 2400");
    } else if (a == "--dpi") {
      if (!hasValue || !Number(args[++i], 25, 600, &sheetDpi)) return PrintDcUsage("--dpi takes 25 to 600");
    } else if (a == "--out") {
      if (!hasValue) return PrintDcUsage("--out takes a folder");
      out = args[++i];
    } else {
      return PrintDcUsage(UnknownOption(a));
    }
  }
  if (file.empty()) return PrintDcUsage("no image given");
  // Comes after the parsing, so that --help and usage errors are answered on a computer without a
  // machine too.
  if (!MachineThere("print-dc")) return 1;
  CommandRun run;  // the job is this command's

  std::string error;
  if (!MakeOutFolder(out, &error)) return PrintDcFail(error);
  // Without a monitored queue the name DriverSettings starts with is kept. Unlike the road of mfp
  // print, nothing here makes a missing queue, so the check below covers that name as well.
  if (!printerNamed) {
    if (auto queue = MonitoredQueue()) driver.printer = *queue;
  }
  // The queue the DC is made on, named or not, is one the machine has.
  if (!QueueExists(driver.printer, &error)) return PrintDcFail(error);
  auto picture = road::ReadImageFile(file, &error);
  if (!picture) return PrintDcFail(error);
  mfpapp::ScannedImage image = MakeDib(*picture, depth, imageDpi);

  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  mode.dmSpecVersion = DM_SPECVERSION;
  // dmFields names the members that count; the driver is to heed just these three, and a member
  // set below without its flag would be ignored.
  mode.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PRINTQUALITY;
  mode.dmOrientation = driver.landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  mode.dmPaperSize = static_cast<SHORT>(driver.paperSize);
  mode.dmPrintQuality = static_cast<SHORT>(driver.resolution);

  const bool toDevice = QueueHasMonitor(driver.printer);
  journal::JobSettings settings = driver.ToJobSettings();
  // Set here from the same option as dmOrientation, so that the paper asked of the device is
  // turned the same way as the page on the DC.
  settings.orientation = driver.landscape ? 2 : 1;
  if (toDevice && !ReadyDevice(driver.planeCount, SheetPaperOf(settings), &error))
    return PrintDcFail(error);
  // Taken before the DC exists, so that a box shown on account of this job counts as new when
  // WaitForSheets gets the number.
  const std::int64_t boxesBefore = BoxesSoFar();
  DespoolHold hold;  // the job waits until its id is known
  const std::size_t startedBefore = platform::JobsStartedHere().size();
  HDC dc = CreateDCA(nullptr, driver.printer.c_str(), nullptr, &mode);
  if (!dc) {
    return PrintDcFail("no printer DC for " + platform::ShownName(driver.printer) + " (" +
                       platform::DescribeError(GetLastError()) + ")");
  }
  mfpapp::DcPrintTarget target(dc);
  mfpapp::PagePlan plan;
  // This plan is for the line printed at the end; PrintBands gets the target and the image, not
  // the plan. The metrics are asked for while the DC still exists.
  mfpapp::PlanPage(image.header.header, target.Metrics(), &plan);
  Services services;
  // The result is kept and not acted on at once, so that the DC is deleted whether or not the page
  // printed.
  const bool printed = mfpapp::PrintBands(target, image, services);
  DeleteDC(dc);
  const std::vector<DWORD> started = platform::JobsStartedHere();
  // Looked up after DeleteDC, by the growth of the list: when no job was added the id is 0, not
  // that of an earlier job.
  const DWORD jobId = started.size() > startedBefore ? started.back() : 0;
  // A page the printer failed is not printed in part: its job stays held,
  // and the run's end takes it out of its queue.
  if (!printed) return PrintDcFail("the printer failed the page");
  hold.Release(driver.printer);
  std::printf("%s: %d x %d pixels, %d bits, in %zu bands; %d x %d dots on the page\n",
              platform::ShownName(file).c_str(), picture->width, picture->height, depth, plan.bands.size(), plan.width,
              plan.height);
  if (!toDevice) {
    // Without this the end of `run` would take the job out of the queue, and the message below
    // would not hold.
    run.KeepJobsQueued();
    std::printf("job %u stays queued on %s (no print monitor serves it)\n", unsigned{jobId},
                platform::ShownName(driver.printer).c_str());
    return 0;
  }
  // The sheets are named by the whole file name, extension included, so that photo.png and
  // photo.jpg printed into one folder don't overwrite each other. Of the two resolutions, sheetDpi
  // is for the PNG written and driver.resolution is the job's own.
  return ReportSheets(WaitForSheets(driver.printer, jobId, boxesBefore, out, fs::path(file).filename().string(), sheetDpi,
                                    driver.resolution),
                      "print-dc", jobId);
}

}  // namespace mfp::cli
