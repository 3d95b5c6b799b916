// mfp journal98 SCRIPT: prints the pages of a page script through the
// stand-in 16-bit printer driver into the Windows 98 journal of the machine,
// and keeps the band spool job that the journal spooled.
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "journal/band_spool.h"
#include "outside/driver98/driver98.h"
#include "outside/page/page.h"
#include "platform/control.h"
#include "platform/winspool.h"
#include "tools/mfp/commands.h"

namespace mfp::cli {
namespace {

using outside::driver98::DriverSettings;

constexpr const char* kUsage =
    "usage: mfp journal98 SCRIPT [options]\n"
    "  Prints the pages of a page script (text, lines, rectangles, polygons, ellipses, 1-bit and 24-bit\n"
    "  images; see outside/page/page.h) through the stand-in 16-bit printer driver into Vemo32a.dll of\n"
    "  a Windows 98 machine (mfp setup --flavour 98), which spools them as a band spool job. Writes the\n"
    "  job to a file and tells what it holds.\n"
    "options:\n"
    "  --printer NAME              the printer queue (default \"MFP Printer\", made when missing)\n"
    "  --paper NAME                a4, letter, legal, a5, b5, a6 (default a4)\n"
    "  --resolution 300|600        dots per inch (default 300)\n"
    "  --landscape                 landscape pages\n"
    "  --nup 1|2|4|6               document pages per sheet (default 1)\n"
    "  --poster 1|4|9              sheets of a poster (default 1)\n"
    "  --reverse                   last page first\n"
    "  --copies N                  copies, 1 to 999 (default 1)\n"
    "  --margins L,T,R,B           margins in millimetres (default 5,5,5,5)\n"
    "  --out FILE                  where the band spool job goes (default journal98.spl)\n"
    "  --dump                      the whole job in readable form, as mfp spool-dump shows it\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "mfp journal98: %s (see mfp journal98 --help)\n", problem.c_str());
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "mfp journal98: %s\n", message.c_str());
  return 1;
}

bool Whole(const std::string& text, long low, long high, long* value) {
  std::size_t used = 0;
  try {
    *value = std::stol(text, &used);
  } catch (...) {
    return false;
  }
  return used == text.size() && *value >= low && *value <= high;
}

struct Options {
  std::string script;
  std::string out = "journal98.spl";
  bool dump = false;
  DriverSettings driver;
};

// Parses the command line; an exit code when it is not to run.
std::optional<int> Parse(const Args& args, Options* o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) return false;
      *v = args[++i];
      return true;
    };
    auto number = [&](long low, long high, std::uint16_t* v) {
      std::string text;
      long n = 0;
      if (!value(&text) || !Whole(text, low, high, &n)) return false;
      *v = static_cast<std::uint16_t>(n);
      return true;
    };
    std::string text;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--printer") {
      if (!value(&o->driver.printer) || o->driver.printer.empty() || o->driver.printer.size() > 39) {
        return Usage("--printer takes a name of 1 to 39 characters");
      }
    } else if (a == "--paper") {
      const outside::driver98::Paper* paper = value(&text) ? outside::driver98::FindPaper(text) : nullptr;
      if (!paper) return Usage("--paper takes a4, letter, legal, a5, b5 or a6");
      o->driver.paperSize = paper->code;
    } else if (a == "--resolution") {
      if (!number(300, 600, &o->driver.resolution) || (o->driver.resolution != 300 && o->driver.resolution != 600)) {
        return Usage("--resolution takes 300 or 600");
      }
    } else if (a == "--landscape") {
      o->driver.landscape = true;
    } else if (a == "--nup") {
      const std::set<int> allowed = {1, 2, 4, 6};
      if (!number(1, 6, &o->driver.pagesPerSheet) || !allowed.count(o->driver.pagesPerSheet)) {
        return Usage("--nup takes 1, 2, 4 or 6");
      }
    } else if (a == "--poster") {
      const std::set<int> allowed = {1, 4, 9};
      if (!number(1, 9, &o->driver.posterTiles) || !allowed.count(o->driver.posterTiles)) {
        return Usage("--poster takes 1, 4 or 9");
      }
    } else if (a == "--reverse") {
      o->driver.reverseOrder = true;
    } else if (a == "--copies") {
      if (!number(1, 999, &o->driver.copies)) return Usage("--copies takes 1 to 999");
    } else if (a == "--margins") {
      std::vector<std::string> parts(1);
      if (value(&text)) {
        for (char c : text) {
          if (c == ',') {
            parts.emplace_back();
          } else {
            parts.back().push_back(c);
          }
        }
      }
      long mm = 0;
      for (std::size_t n = 0; parts.size() == 4 && n < 4 && Whole(parts[n], 0, 100, &mm); ++n) {
        o->driver.marginsMm[n] = static_cast<std::uint16_t>(mm);
        if (n == 3) parts.clear();
      }
      if (!parts.empty()) return Usage("--margins takes L,T,R,B, each 0 to 100 mm");
    } else if (a == "--out") {
      if (!value(&o->out)) return Usage("--out takes a file");
    } else if (a == "--dump") {
      o->dump = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option '" + a + "'");
    } else if (o->script.empty()) {
      o->script = a;
    } else {
      return Usage("one script only");
    }
  }
  if (o->script.empty()) return Usage("no script given");
  return std::nullopt;
}

std::set<DWORD> JobsOf(const std::string& printer) {
  std::set<DWORD> ids;
  HANDLE handle;
  if (!OpenPrinterA(printer.c_str(), &handle, nullptr)) return ids;
  DWORD needed = 0, count = 0;
  EnumJobsA(handle, 0, 0xFFFF, 1, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed);
  if (EnumJobsA(handle, 0, 0xFFFF, 1, buffer.data(), needed, &needed, &count)) {
    for (DWORD i = 0; i < count; ++i) ids.insert(reinterpret_cast<const JOB_INFO_1A*>(buffer.data())[i].JobId);
  }
  ClosePrinter(handle);
  return ids;
}

bool HasQueue(const std::string& name) {
  HANDLE handle;
  if (!OpenPrinterA(name.c_str(), &handle, nullptr)) return false;
  ClosePrinter(handle);
  return true;
}

}  // namespace

int Journal98(const Args& args) {
  Options o;
  if (auto exit = Parse(args, &o)) return *exit;

  std::ifstream in(o.script, std::ios::binary);
  if (!in) return Fail("cannot open " + o.script);
  std::stringstream text;
  text << in.rdbuf();
  outside::page::Document document;
  std::string error;
  if (!outside::page::ParseScript(text.str(), &document, &error)) return Fail(o.script + ", " + error);

  if (platform::CurrentSettings().flavour != platform::Flavour::Windows98) {
    return Fail("the machine at " + platform::MachineRoot().string() +
                " is not a Windows 98 machine (make one with mfp setup --flavour 98)");
  }
  if (!HasQueue(o.driver.printer) && !platform::AddPrinterQueue(o.driver.printer, "USB001", "Ridur", &error)) {
    return Fail("cannot add the printer " + o.driver.printer + ": " + error);
  }
  auto journal = outside::driver98::LoadedJournal::Load(&error);
  if (!journal) return Fail(error + " (install it with mfp setup --flavour 98)");

  const std::set<DWORD> before = JobsOf(o.driver.printer);
  outside::driver98::PrintReport report;
  outside::driver98::Driver98(*journal, o.driver).Print(document, &report);
  journal.reset();
  if (report.startDoc == 0) return Fail("the journal could not open the printer " + o.driver.printer);
  if (report.endDoc == 0) return Fail("the spooler failed the job; nothing of it is queued");
  DWORD id = 0;
  for (DWORD job : JobsOf(o.driver.printer)) {
    if (!before.count(job)) id = job;
  }
  auto bytes = id ? platform::ReadJobSpoolFile(id) : std::nullopt;
  if (!bytes) return Fail("the journal spooled no job");
  std::ofstream(o.out, std::ios::binary).write(bytes->data(), static_cast<std::streamsize>(bytes->size()));

  unsigned drawing = 0;
  for (unsigned e = static_cast<unsigned>(outside::driver98::Export::kBitBlt32);
       e <= static_cast<unsigned>(outside::driver98::Export::kDevStretchBlt32); ++e) {
    drawing += report.calls[e];
  }
  const std::span<const std::uint8_t> stream(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  journal::SpoolJobData job;
  journal::SpoolError spoolError;
  if (!journal::ReadBandSpoolJob(stream, &job, &spoolError)) return Fail("the spooled job is not valid: " + spoolError.message);
  std::size_t bands = 0, records = 0;
  for (const auto& page : job.pages) {
    bands += page.bands.size();
    for (const auto& band : page.bands) records += band.records.size();
  }
  std::printf("%s: %zu document pages, %u drawing calls (%u refused)\n", o.script.c_str(), document.pages.size(),
              drawing, report.refused);
  std::printf("job %u on %s: %u pages, %zu bands, %zu records, %zu bytes, written to %s\n", id,
              o.driver.printer.c_str(), unsigned{job.header.pageCount}, bands, records, bytes->size(), o.out.c_str());
  if (o.dump) {
    std::string dump;
    journal::DumpBandSpoolJob(stream, &dump);
    std::fwrite(dump.data(), 1, dump.size(), stdout);
  }
  return 0;
}

}  // namespace mfp::cli
