// mfp print FILE on a Windows 2000 machine: the file (an image, a page
// script or plain text) laid out as pages of the page description and
// printed by the stand-in kernel-mode driver through the spooler into
// SindraUm.dll, whose band spool job is kept. (The print monitor that
// prints such a job on the device comes later.)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "journal/band_spool.h"
#include "journal/spooler2k/sindraum.h"
#include "outside/driver2k/driver2k.h"
#include "outside/page/page.h"
#include "platform/control.h"
#include "platform/winspool.h"
#include "tools/mfp/commands.h"
#include "tools/mfp/raster.h"

namespace mfp::cli {
namespace {

using outside::driver2k::DriverSettings;

constexpr const char* kDriver = "MFP 770";

constexpr const char* kUsage =
    "usage: mfp print FILE [options]   (on a Windows 2000 machine: mfp setup)\n"
    "  Prints FILE through the Windows 2000 printing road: the stand-in kernel-mode printer driver\n"
    "  writes its pages into the spooler, SindraUm.dll spools them as a band spool job, and the job\n"
    "  is written to a file. FILE is a PNG or JPEG image (fitted into the printable area), a page\n"
    "  script (see outside/page/page.h), or plain text.\n"
    "options:\n"
    "  --printer NAME              the printer queue (default \"MFP Printer\", made when missing)\n"
    "  --paper NAME                a4, letter, legal, a5, b5, a6 (default a4)\n"
    "  --resolution 300|600        dots per inch (default 300)\n"
    "  --landscape                 landscape pages\n"
    "  --reverse                   last page first\n"
    "  --copies N                  copies, 1 to 999 (default 1)\n"
    "  --margins L,T,R,B           margins in millimetres (default 5,5,5,5)\n"
    "  --out DIR                   folder for NAME.spl, the spooled job (default: the current folder)\n"
    "  --dump                      the whole job in readable form, as mfp spool-dump shows it\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "mfp print: %s (see mfp print --help)\n", problem.c_str());
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "mfp print: %s\n", message.c_str());
  return 1;
}

std::optional<long> Number(const std::string& text, long low, long high) {
  std::size_t used = 0;
  long value = 0;
  try {
    value = std::stol(text, &used);
  } catch (...) {
    return std::nullopt;
  }
  if (used != text.size() || value < low || value > high) return std::nullopt;
  return value;
}

struct Options {
  std::string file;
  std::filesystem::path out = ".";
  bool dump = false;
  DriverSettings driver;
};

std::optional<int> Parse(const Args& args, Options* o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const std::string* value = i + 1 < args.size() ? &args[i + 1] : nullptr;
    auto take = [&] { return value ? (++i, value) : nullptr; };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--landscape") {
      o->driver.landscape = true;
    } else if (a == "--reverse") {
      o->driver.reverseOrder = true;
    } else if (a == "--dump") {
      o->dump = true;
    } else if (a == "--printer") {
      const std::string* v = take();
      if (!v || v->empty() || v->size() > 31) return Usage("--printer takes a name of 1 to 31 characters");
      o->driver.printer = *v;
    } else if (a == "--paper") {
      const std::string* v = take();
      const auto* paper = v ? outside::driver98::FindPaper(*v) : nullptr;
      if (!paper) return Usage("--paper takes a4, letter, legal, a5, b5 or a6");
      o->driver.paperSize = paper->code;
    } else if (a == "--resolution") {
      const std::string* v = take();
      const auto n = v ? Number(*v, 300, 600) : std::nullopt;
      if (!n || (*n != 300 && *n != 600)) return Usage("--resolution takes 300 or 600");
      o->driver.resolution = static_cast<std::uint16_t>(*n);
    } else if (a == "--copies") {
      const std::string* v = take();
      const auto n = v ? Number(*v, 1, 999) : std::nullopt;
      if (!n) return Usage("--copies takes 1 to 999");
      o->driver.copies = static_cast<std::uint16_t>(*n);
    } else if (a == "--margins") {
      const std::string* v = take();
      std::stringstream parts(v ? *v : "");
      std::string part;
      std::size_t n = 0;
      while (n < 4 && std::getline(parts, part, ',')) {
        const auto mm = Number(part, 0, 100);
        if (!mm) break;
        o->driver.marginsMm[n++] = static_cast<std::uint16_t>(*mm);
      }
      if (n != 4 || std::getline(parts, part, ',')) return Usage("--margins takes L,T,R,B, each 0 to 100 mm");
    } else if (a == "--out") {
      const std::string* v = take();
      if (!v) return Usage("--out takes a folder");
      o->out = *v;
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option '" + a + "'");
    } else if (o->file.empty()) {
      o->file = a;
    } else {
      return Usage("one file only");
    }
  }
  if (o->file.empty()) return Usage("no file given");
  return std::nullopt;
}

// ---- The document of a file ----

// The page's printable area in dots.
outside::page::Box Printable(const DriverSettings& s) {
  const std::int32_t w = s.landscape ? s.LongSide() : s.ShortSide();
  const std::int32_t h = s.landscape ? s.ShortSide() : s.LongSide();
  auto dots = [&](std::uint16_t mm) { return static_cast<std::int32_t>(mm * s.resolution * 10 / 254); };
  const auto& m = s.marginsMm;  // of the portrait sheet
  if (s.landscape) return {dots(m[1]), dots(m[2]), w - dots(m[3]), h - dots(m[0])};
  return {dots(m[0]), dots(m[1]), w - dots(m[2]), h - dots(m[3])};
}

// An image fitted into the printable area, its sides kept in proportion.
outside::page::Document ImageDocument(const road::RgbImage& image, const DriverSettings& s, std::string name) {
  using namespace outside::page;
  const Box area = Printable(s);
  const double scale = std::min(double(area.width()) / image.width, double(area.height()) / image.height);
  const auto w = std::max(1, static_cast<std::int32_t>(image.width * scale));
  const auto h = std::max(1, static_cast<std::int32_t>(image.height * scale));
  ColourImage shape;
  shape.box = {area.left + (area.width() - w) / 2, area.top + (area.height() - h) / 2, 0, 0};
  shape.box.right = shape.box.left + w, shape.box.bottom = shape.box.top + h;
  shape.width = image.width, shape.height = image.height;
  shape.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.Row(y);
    for (int x = 0; x < image.width; ++x) {
      shape.pixels[static_cast<std::size_t>(y) * image.width + x] = Colour{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    }
  }
  Document doc;
  doc.name = std::move(name);
  doc.pages.push_back({{std::move(shape)}});
  return doc;
}

// Plain text in the printable area, lines cut to its width and pages to its
// height; characters the device font lacks print as '?'.
outside::page::Document TextDocument(const std::string& text, const DriverSettings& s, std::string name) {
  using namespace outside::page;
  const Box area = Printable(s);
  const std::int32_t height = s.resolution == 300 ? 40 : 80;  // 10 characters an inch
  const std::int32_t width = height * 6 / 10;
  const auto perLine = static_cast<std::size_t>(std::max(1, area.width() / width));
  const auto perPage = static_cast<std::size_t>(std::max(1, area.height() / height));
  std::vector<std::string> lines;
  std::string line;
  auto end = [&] {
    lines.push_back(line);
    line.clear();
  };
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      end();
      continue;
    }
    if (c == '\t') {
      do line.push_back(' ');
      while (line.size() % 8 != 0 && line.size() < perLine);
    } else {
      line.push_back(c >= 32 && c <= 126 ? c : '?');
    }
    if (line.size() >= perLine) end();
  }
  if (!line.empty()) end();
  Document doc;
  doc.name = std::move(name);
  for (std::size_t i = 0; i < lines.size() || doc.pages.empty(); i += perPage) {
    Page page;
    for (std::size_t k = i; k < std::min(lines.size(), i + perPage); ++k) {
      if (lines[k].find_first_not_of(' ') == std::string::npos) continue;
      Text t;
      t.at = {area.left, area.top + static_cast<std::int32_t>(k - i) * height};
      t.height = height;
      t.text = lines[k];
      page.shapes.push_back(std::move(t));
    }
    doc.pages.push_back(std::move(page));
  }
  return doc;
}

bool ReadDocument(const std::string& file, const DriverSettings& s, outside::page::Document* doc, std::string* error) {
  // Larger files are no document this command lays out (nor read whole).
  constexpr std::uintmax_t kMaxBytes = 256u << 20;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec) || std::filesystem::file_size(file, ec) > kMaxBytes) {
    *error = file + (ec || !std::filesystem::exists(file, ec) ? ": no such file" : ": not a file of 256 MiB or less");
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot open " + file;
    return false;
  }
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string content = bytes.str();
  const std::string name = std::filesystem::path(file).filename().string();
  const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  const bool png = content.rfind("\x89PNG", 0) == 0, jpeg = content.rfind("\xFF\xD8", 0) == 0;
  if (png || jpeg) {
    auto image = road::DecodeImage(raw, error);
    if (!image) return false;
    *doc = ImageDocument(*image, s, name);
    return true;
  }
  std::string scriptError;
  if (outside::page::ParseScript(content, doc, &scriptError)) return true;
  *doc = TextDocument(content, s, name);
  return true;
}

bool HasQueue(const std::string& name) {
  HANDLE handle;
  if (!OpenPrinterA(name.c_str(), &handle, nullptr)) return false;
  ClosePrinter(handle);
  return true;
}

}  // namespace

int Print2000(const Args& args) {
  Options o;
  if (auto exit = Parse(args, &o)) return *exit;
  outside::page::Document document;
  std::string error;
  if (!ReadDocument(o.file, o.driver, &document, &error)) return Fail(error);

  // The printer of the system's driver, made when it is missing.
  if (!HasQueue(o.driver.printer) &&
      (!platform::RegisterPrinterDriver(kDriver, journal::kSindraUmFile, &error) ||
       !platform::AddPrinterQueue(o.driver.printer, "USB001", kDriver, &error))) {
    return Fail("cannot add the printer " + o.driver.printer + ": " + error);
  }
  outside::driver2k::PrinterPort port(o.driver.printer);
  outside::driver2k::PrintReport report;
  if (!outside::driver2k::Driver2k(port, o.driver).Print(document, &report)) {
    return Fail(report.error + " (is SindraUm.dll installed? mfp setup)");
  }
  auto bytes = platform::ReadJobSpoolFile(report.jobId);
  if (!bytes) return Fail("the driver spooled no job");
  std::error_code ec;
  std::filesystem::create_directories(o.out, ec);
  const std::filesystem::path copy = o.out / (std::filesystem::path(o.file).stem().string() + ".spl");
  std::ofstream out(copy, std::ios::binary);
  out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  if (!out) return Fail("cannot write " + copy.string());

  const std::span<const std::uint8_t> stream(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  journal::SpoolJobData job;
  journal::SpoolError spoolError;
  if (!journal::ReadBandSpoolJob(stream, &job, &spoolError)) {
    return Fail("the spooled job is not valid: " + spoolError.message);
  }
  std::size_t bands = 0, records = 0;
  for (const auto& page : job.pages) {
    bands += page.bands.size();
    for (const auto& band : page.bands) records += band.records.size();
  }
  std::printf("%s: %zu pages, %u calls of the graphics journal in %u writes\n", o.file.c_str(),
              document.pages.size(), report.calls, report.items);
  std::printf("job %u on %s: %u pages, %zu bands, %zu records, %zu bytes, written to %s\n", report.jobId,
              o.driver.printer.c_str(), unsigned{job.header.pageCount}, bands, records, bytes->size(), copy.c_str());
  if (o.dump) {
    std::string dump;
    journal::DumpBandSpoolJob(stream, &dump);
    std::fwrite(dump.data(), 1, dump.size(), stdout);
  }
  return 0;
}

int PrintByFlavour(const Args& args) {
  return platform::CurrentSettings().flavour == platform::Flavour::Windows2000 ? Print2000(args) : Print(args);
}

}  // namespace mfp::cli
