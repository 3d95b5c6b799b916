// mfp raster IMAGE: prints a PNG or JPEG through the installed colour
// library and command processor onto the simulated printer, and mfp sample
// FILE: writes the project's test chart.
#include "tools/mfp/raster.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "device/printed_page.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "platform/spooler/usb_port_monitor.h"
#include "platform/wdm/remote.h"
#include "tools/mfp/commands.h"
#include "tools/mfp/device_page.h"
#include "tools/mfp/library_output.h"
#include "tools/mfp/output_file.h"
#include "tools/mfp/wait_notices.h"

namespace mfp::cli {
namespace {

namespace fs = std::filesystem;

// The values and defaults named here are not read from the code that enforces them: ParseRaster
// checks the choices, road::PaperByName the paper names and sizes, and road::JobOptions holds the
// defaults. A new value has to be added on both sides. The text goes to standard output for
// --help.
constexpr const char* kRasterUsage =
    "usage: mfp raster IMAGE [options]\n"
    "  Prints a PNG or JPEG image as the print monitor would, through Huetone.dll and VemoDpp.DLL of the\n"
    "  machine's model folder, onto the simulated printer. Writes the command stream (NAME.prn) and the\n"
    "  printed page (NAME-printed.png, 300 dpi) and prints the printer's consistency report.\n"
    "options:\n"
    "  --resolution 300|600|1200   print resolution (default 600)\n"
    "  --mode mono|cmy|cmyk|six    inks: black only, three colours, four inks, six inks (default cmyk)\n"
    "  --media N                   media type index 0 to 5, as the job settings carry it (default 0)\n"
    "  --paper NAME                a4, letter, a5, b5, a6, the envelopes dl, c5, c6, b5-envelope, or\n"
    "                              WIDTHxHEIGHT in mm, 50..216 x 50..356 (default a4)\n"
    "  --fit page|actual           page: scale the image up or down to fill the printable area, keeping\n"
    "                              its shape (default); actual: one image pixel per dot (300 dpi: per\n"
    "                              300-dpi dot, else per 600-dpi dot), cut at the printable area.\n"
    "                              Either way the image is centred across the page, at its top.\n"
    "  --out DIR                   folder for the output files (default: the current folder)\n"
    "  --device 16|8|256           send the stream to the device plugged on the machine's USB bus (mfp\n"
    "                              device plug) instead: through its pipes (I/O mode 16, or 8 as a K880\n"
    "                              takes it) or through the USB port monitor's port USB001 (256). The\n"
    "                              printed page is the device's (no NAME.prn).\n"
    "  --verbose                   the colour library's dot-count report on standard output (by\n"
    "                              default it goes to the machine's log, MFP_ROOT/mfp.log)\n";

// A bad command line: one line, and where the options are explained.
int RasterUsage(const std::string& problem) { return UsageRefused("raster", kRasterUsage, problem); }

int Fail(const std::string& message) { return CommandFailed("raster", message); }

// Rows done of rows on stderr: a bar redrawn in place on a terminal, one
// plain line at the end otherwise.
class Progress final : public road::RoadObserver {
 public:
  // The bar relies on carriage returns to redraw itself, so it is drawn only when standard error
  // is a terminal. A log or a pipe gets just the closing line from Finish.
  Progress() : terminal_(::isatty(STDERR_FILENO) == 1) {}
  void OnProgress(int done, int rows) override {
    rows_ = rows;
    done_ = done;
    if (!terminal_) return;
    // Scales the rows done to the 40 cells of the bar: 1650 of 6600 rows gives 1650 * 40 / 6600 =
    // 10, so ten '#' and thirty '.'. A page of no rows counts as a full bar, which also avoids
    // dividing by zero.
    const int filled = rows > 0 ? static_cast<int>(static_cast<long>(done) * kWidth / rows) : kWidth;
    // Redraws only when the bar changes by a cell, not for each row. The last row is let through
    // regardless, so that the count beside the bar ends at the full number. The starting value -1
    // of drawn_ makes the first call draw even an empty bar.
    if (filled == drawn_ && done != rows) return;
    drawn_ = filled;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r[%s] %d/%d rows", bar.c_str(), done, rows);
    std::fflush(stderr);
  }
  void Finish(const road::RoadRun& run) const {
    // The bar leaves the cursor on its own line, so that line is ended first, but only if a bar
    // was drawn. The counts are those of the last OnProgress call, and stay 0/0 when the run
    // failed before its first one.
    if (terminal_ && drawn_ >= 0) std::fputc('\n', stderr);
    std::fprintf(stderr, "%d/%d rows printed (%d white rows skipped)\n", done_, rows_, run.whiteRows);
  }

 private:
  static constexpr int kWidth = 40;
  bool terminal_;
  int drawn_ = -1;
  int done_ = 0;
  int rows_ = 0;
};

// The settings of one run. A non-zero deviceMode both selects the plugged device and becomes the
// I/O mode of the job context in RasterOnDevice.
struct Options {
  std::string image;
  road::JobOptions job;
  fs::path out = ".";
  std::uint16_t deviceMode = 0;  // 0: the simulated printer in this process
  bool verbose = false;
};

// Nullopt after printing the reason.
std::optional<Options> ParseRaster(const Args& args, int* status) {
  // The status is preset to 2, so each refusal below can simply return nullopt; only --help
  // changes it to 0. When options are returned the caller does not look at the status.
  Options o;
  *status = 2;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and moves i past it, so that the loop does not
    // meet it again as an operand. It gives nullptr when the option is the last argument.
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (args.IsOperand(i)) {
      if (!o.image.empty()) {
        RasterUsage("one image at a time");
        return std::nullopt;
      }
      o.image = a;
      continue;
    }
    if (a == "--help" || a == "-h") {
      std::fputs(kRasterUsage, stdout);
      *status = 0;
      return std::nullopt;
    }
    if (a == "--resolution" || a == "--mode" || a == "--media" || a == "--paper" || a == "--fit" || a == "--out" ||
        a == "--device") {
      const std::string* v = value();
      if (!v) {
        RasterUsage(a + " needs a value");
        return std::nullopt;
      }
      bool ok = true;
      if (a == "--resolution") {
        // Only these exact spellings get as far as std::stoi, so it cannot throw here; the same
        // holds for --device below.
        ok = *v == "300" || *v == "600" || *v == "1200";
        if (ok) o.job.resolution = std::stoi(*v);
      } else if (a == "--mode") {
        static const char* const kModes[] = {"mono", "cmy", "cmyk", "six"};
        ok = false;
        // The position in kModes is the colour mode itself: "cmyk" is found at 2, which is four
        // inks in JobOptions::colorMode. Reordering the names would print with the wrong inks.
        for (int m = 0; m < 4; ++m)
          if (*v == kModes[m]) o.job.colorMode = m, ok = true;
      } else if (a == "--media") {
        // Exactly one digit is taken, so "05" and "6" are both refused, while "3" becomes '3' -
        // '0' = 3.
        ok = v->size() == 1 && (*v)[0] >= '0' && (*v)[0] <= '5';
        if (ok) o.job.mediaIndex = static_cast<std::uint16_t>((*v)[0] - '0');
      } else if (a == "--paper") {
        auto paper = road::PaperByName(*v);
        ok = paper.has_value();
        if (ok) o.job.paper = *paper;
      } else if (a == "--device") {
        ok = *v == "16" || *v == "8" || *v == "256";
        if (ok) o.deviceMode = static_cast<std::uint16_t>(std::stoi(*v));
      } else if (a == "--fit") {
        ok = *v == "page" || *v == "actual";
        o.job.fit = *v == "actual" ? road::Fit::kActual : road::Fit::kPage;
      } else {
        o.out = *v;
      }
      if (!ok) {
        RasterUsage("bad value '" + platform::ShownName(*v) + "' for " + a);
        return std::nullopt;
      }
    } else if (a == "--verbose") {
      o.verbose = true;
    } else {
      RasterUsage(UnknownOption(a));
      return std::nullopt;
    }
  }
  if (o.image.empty()) {
    RasterUsage("no image given");
    return std::nullopt;
  }
  return o;
}

// The page through the device on the machine's USB bus: the command
// processor writes to the device's pipes or the port monitor's port, the
// kernel host's printer prints it and writes the page.
int RasterOnDevice(const Options& options, const road::ModelLibraries& libraries, const road::ModelTables& tables,
                   const road::RgbImage& image, const fs::path& pageFile) {
  // Without a link there is nothing to open, so the run stops before any command reaches the
  // device.
  const std::u16string link = platform::UsbPortLink(1);
  if (link.empty()) return Fail("no device is linked on USB001 (mfp device plug)");
  const road::PageGeometry page = road::GeometryOf(options.job);
  const vemodpp::FCJobContext context = road::JobContextOf(options.job, page);
  std::string text;
  // The device has to know the planes and the sheet before the first byte of the job arrives. For
  // A4 at 600 dpi the second command is "sheet 2100 2970 600". If the first command fails the
  // second is not sent, and text holds the reply for the message.
  if (wdm::KernelHostControl("planes " + std::to_string(context.planeCount) + " " +
                                 std::to_string(context.paperIndex),
                             &text) != 0 ||
      wdm::KernelHostControl("sheet " + std::to_string(options.job.paper.widthTenthMm) + " " +
                                 std::to_string(options.job.paper.heightTenthMm) + " " +
                                 std::to_string(options.job.resolution),
                             &text) != 0)
    return Fail("the device takes no job: " + text);

  // All three start as null and closeAll skips null ones, so it can be called from each exit,
  // whichever of the two ways was taken and however far the opening got.
  HANDLE write{}, read{}, port{};
  MONITOR* monitor = UsbPortMonitorTable();
  auto closeAll = [&] {
    if (write) CloseHandle(write);
    if (read) CloseHandle(read);
    if (port) {
      // The document started on the port is ended before the port itself is closed, the reverse of
      // the order they were opened in.
      monitor->pfnEndDocPort(port);
      monitor->pfnClosePort(port);
    }
  };
  if (options.deviceMode == 256) {
    char16_t name[] = u"USB001";
    // In milliseconds: a read may take 5000 in all and a write 8000, whatever their length, since
    // the per-byte parts are 0.
    COMMTIMEOUTS timeouts{0, 0, 5000, 0, 8000};
    if (!monitor->pfnOpenPort(name, &port) || !monitor->pfnStartDocPort(port, nullptr, 1, 1, nullptr) ||
        !monitor->pfnSetPortTimeOuts(port, &timeouts, 0)) {
      closeAll();
      return Fail("cannot open the port USB001");
    }
    // The command processor gets the port together with the table of functions that serve it. This
    // has to be done before PrintPage starts the job.
    libraries.functions().setPortMonitorFunction(port, monitor);
  } else {
    // The link is opened twice, once for each direction, so both opens must allow sharing for
    // reading and writing, or the second would be refused.
    auto open = [&] {
      return CreateFileW(link.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, HANDLE{});
    };
    write = open();
    read = open();
    if (write == INVALID_HANDLE_VALUE || read == INVALID_HANDLE_VALUE) {
      // CreateFileW reports failure with INVALID_HANDLE_VALUE, which is not null. It is turned
      // into null here so that closeAll closes only the handle that did open.
      if (write == INVALID_HANDLE_VALUE) write = {};
      if (read == INVALID_HANDLE_VALUE) read = {};
      closeAll();
      return Fail("cannot open the device's link");
    }
  }
  auto source = road::PlaceImage(image, page, options.job.fit);
  Progress progress;
  road::RoadRun run;
  std::string error;
  bool printed;
  {
    WaitNotices notices;  // what the page waits for, told as it waits
    notices.Watch();
    LibraryOutputToLog report(options.verbose);
    // The lambda redirects the output: no debug handle, the chosen I/O mode, and the real handles.
    // With mode 256 the one port serves both directions; otherwise port is null and the two link
    // handles are used.
    printed = road::PrintPage(libraries.functions(), tables, options.job, *source, HANDLE{}, &run, &error, &progress,
                              [&](vemodpp::FCJobContext& c) {
                                c.debugHandle = {};
                                c.ioMode = options.deviceMode;
                                c.writeHandle = port ? port : write;
                                c.readHandle = port ? port : read;
                              });
  }
  closeAll();  // handles the command processor closed when it gave up fail here, harmlessly
  progress.Finish(run);
  // Checked only after the handles are closed and the progress line is ended, so a failed job
  // releases the device as well and its message starts on a fresh line.
  if (!printed) return Fail(error);
  if (SaveDevicePage(0, 1, pageFile, 300, options.job.resolution, &text) != 0)
    return Fail("the device printed no page: " + text);
  wdm::KernelHostControl("status", &text);
  std::fputs(text.c_str(), stdout);
  std::printf("printed page   %s\n", platform::ShownName(pageFile.string()).c_str());
  return 0;
}

}  // namespace

// Everything that can be refused early is checked first: options, machine, log, image, libraries
// and tables. A bad image or a missing library therefore leaves no output folder behind. From
// there the job goes either to the plugged device or through a pipe to the simulated printer.
int Raster(const Args& args) {
  int status = 0;
  auto options = ParseRaster(args, &status);
  if (!options) return status;
  if (!MachineThere("raster")) return 1;
  std::string error;
  if (!options->verbose && !LibraryLogOpens(&error)) return Fail(error);
  auto image = road::ReadImageFile(options->image, &error);
  if (!image) return Fail(error);
  auto libraries = road::ModelLibraries::Load(&error);
  if (!libraries) return Fail(error);
  auto tables = road::ReadModelTables(&error);
  if (!tables) return Fail(error);

  std::error_code ec;
  fs::create_directories(options->out, ec);
  // The result of create_directories is not used, because it is false for a folder that already
  // exists. Asking whether the path is a folder covers that case, a failed creation and a plain
  // file of the same name.
  if (!fs::is_directory(options->out, ec)) {
    return Fail("cannot make the output folder " + platform::ShownName(options->out.string()));
  }
  // Named by the whole file name: photo.png and photo.jpg keep theirs apart.
  const std::string stem = fs::path(options->image).filename().string();
  // For photo.png the files are photo.png.prn and photo.png-printed.png.
  const fs::path streamFile = options->out / (stem + ".prn");
  const fs::path pageFile = options->out / (stem + "-printed.png");
  if (options->deviceMode) return RasterOnDevice(*options, *libraries, *tables, *image, pageFile);

  const road::PageGeometry page = road::GeometryOf(options->job);
  const vemodpp::FCJobContext context = road::JobContextOf(options->job, page);
  // The simulated printer is set up from a context made of the same options PrintPage gets, so
  // that planes, alignment and paper agree with the stream it will decode.
  device::PrinterSetup setup;
  setup.planes = context.planeCount;
  setup.alignA = context.alignA;
  setup.alignB = context.alignB;
  setup.alignC = context.alignC;
  setup.alignD = context.alignD;
  setup.paperCode = context.paperIndex;
  setup.sheet = device::SheetOfTenthsMm(options->job.paper.widthTenthMm, options->job.paper.heightTenthMm);
  device::SimulatedPrinter printer(setup);

  // The command processor writes its stream into a pipe (its debug
  // handle); one thread takes it from there into the stream file and the
  // simulated printer, so that the stream is checked in one pass while it
  // is made, on a core of its own.
  OutputFile stream(streamFile);
  if (!stream.Open(&error)) return Fail(error);
  std::string streamError;
  HANDLE pipeRead{}, pipeWrite{};
  if (!CreatePipe(&pipeRead, &pipeWrite, nullptr, 0)) return Fail("cannot make a pipe for the command stream");
  using Clock = std::chrono::steady_clock;
  // The checker thread writes checking, streamWritten and streamError and feeds the printer. The
  // main thread touches none of them until after join, which is why no lock is needed.
  Clock::duration checking{};
  bool streamWritten = true;
  std::thread checker([&] {
    std::vector<std::uint8_t> chunk(1 << 20);
    // ReadFile waits while the pipe is empty and fails once the write end is closed and the data
    // is used up, which ends the loop.
    for (DWORD got = 0; ReadFile(pipeRead, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) && got > 0;) {
      // After a failed write nothing more goes to the file, but the loop goes on reading. If it
      // stopped, the pipe would fill up and the command processor would block in its next write.
      streamWritten = streamWritten &&
                      stream.Write({reinterpret_cast<const char*>(chunk.data()), got}, &streamError);
      const auto start = Clock::now();
      printer.Feed(std::span(chunk.data(), got));
      checking += Clock::now() - start;
    }
  });

  auto source = road::PlaceImage(*image, page, options->job.fit);
  Progress progress;
  road::RoadRun run;
  bool printed;
  {
    LibraryOutputToLog report(options->verbose);
    printed = road::PrintPage(libraries->functions(), *tables, options->job, *source, pipeWrite, &run, &error, &progress);
  }
  CloseHandle(pipeWrite);  // the checker reads to the end of the stream
  checker.join();
  CloseHandle(pipeRead);
  progress.Finish(run);
  if (!printed) return Fail(error);  // no stream file: its temporary goes
  if (!streamWritten || !stream.Commit(&streamError)) return Fail(streamError);

  auto seconds = [](Clock::duration t) { return std::chrono::duration<double>(t).count(); };
  std::printf("road: colour %.2f s, halftone %.2f s, command processor %.2f s, page %.2f s\n", seconds(run.times.color),
              seconds(run.times.halftone), seconds(run.times.command), seconds(run.times.total));
  const auto finishStart = Clock::now();
  printer.Finish();
  std::fputs(printer.Report().c_str(), stdout);
  const auto pngStart = Clock::now();
  // The time of Finish and Report is added to that of the Feed calls, so the "decode and checks"
  // figure covers all the printer's work except the PNG.
  checking += pngStart - finishStart;
  if (!printer.pages().empty()) {
    OutputFile png(pageFile);
    if (!png.Open(&error)) return Fail(error);
    if (!printer.WritePng(0, png.temp(), 300, options->job.resolution, &error)) return Fail(png.Named(error));
    if (!png.Commit(&error)) return Fail(error);
  }
  std::printf("printer: decode and checks %.2f s (while printing), page PNG %.2f s\n", seconds(checking),
              seconds(Clock::now() - pngStart));
  std::printf("command stream %s\n", platform::ShownName(streamFile.string()).c_str());
  if (!printer.pages().empty()) std::printf("printed page   %s\n", platform::ShownName(pageFile.string()).c_str());
  // Comes last on purpose: the stream file and the page are already in place, so a stream with
  // problems can be looked at although the command fails.
  if (!printer.ok()) return Fail("the simulated printer found problems in the stream");
  return 0;
}

// Returns 2 for a bad command line and 1 when the chart cannot be written. The chart goes to a
// temporary file first and takes the name FILE only at Commit.
int Sample(const Args& args) {
  auto bad = [](const std::string& problem) {
    std::fprintf(stderr, "mfp sample: %s\nusage: mfp sample FILE.png [--size WIDTHxHEIGHT]\n", problem.c_str());
    return 2;
  };
  std::string file;
  int width = 1240, height = 1754;  // A4 at 150 dpi
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args.IsOperand(i)) {
      if (!file.empty()) return bad("one FILE only");
      file = args[i];
    } else if (args[i] == "--size" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      const auto x = v.find('x');
      // Two whole numbers with an x between them, nothing more.
      auto whole = [](const std::string& text, int* n) {
        // from_chars takes no leading blank or plus sign and reports a number too large for int.
        // Comparing end with the end of the text refuses trailing characters, as in "800px".
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *n);
        return ec == std::errc() && end == text.data() + text.size();
      };
      // A size that cannot be read sets width to 0, so that the range check below refuses it with
      // the same message: "800x" has no height and ends there.
      if (x == std::string::npos || !whole(v.substr(0, x), &width) || !whole(v.substr(x + 1), &height)) width = 0;
      if (width < 64 || height < 64 || width > 20000 || height > 20000)
        return bad("--size takes WIDTHxHEIGHT, 64 to 20000 pixels a side");
    } else {
      // --size gets here only as the last argument, with no value after it.
      return bad(args[i] == "--size" ? "--size takes WIDTHxHEIGHT" : UnknownOption(args[i]));
    }
  }
  if (file.empty()) return bad("no FILE given");
  const road::RgbImage chart = road::DrawTestChart(width, height);
  std::string error;
  OutputFile png(file);
  bool written = png.Open(&error);
  if (written && !device::WriteRgbPng(png.temp(), chart.width, chart.height, chart.rgb, &error)) {
    error = png.Named(error);
    written = false;
  }
  if (!written || !png.Commit(&error)) {
    std::fprintf(stderr, "mfp sample: %s\n", error.c_str());
    return 1;
  }
  std::printf("test chart %s (%d x %d)\n", platform::ShownName(file).c_str(), chart.width, chart.height);
  return 0;
}

}  // namespace mfp::cli
