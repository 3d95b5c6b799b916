// The Windows 98 road up to the spooler, for mfp print and mfp journal98.
#include "tools/mfp/print98.h"

#include <set>

#include "platform/control.h"
#include "platform/shown_name.h"
#include "platform/winspool.h"

namespace mfp::cli {
namespace {

bool Whole(const std::string& text, long low, long high, long* value) {
  std::size_t used = 0;
  try {
    *value = std::stol(text, &used);
  } catch (...) {
    return false;
  }
  return used == text.size() && *value >= low && *value <= high;
}

bool HasQueue(const std::string& name) {
  HANDLE handle;
  if (!OpenPrinterA(name.c_str(), &handle, nullptr)) return false;
  ClosePrinter(handle);
  return true;
}

}  // namespace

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

std::optional<bool> ParseDriverOption(const std::vector<std::string>& args, std::size_t& i,
                                      outside::driver98::DriverSettings* d, std::string* problem) {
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
  auto fail = [&](const char* what) {
    *problem = what;
    return false;
  };
  std::string text;
  if (a == "--printer") {
    if (!value(&d->printer) || d->printer.empty() || d->printer.size() > 39) {
      return fail("--printer takes a name of 1 to 39 characters");
    }
  } else if (a == "--paper") {
    const outside::driver98::Paper* paper = value(&text) ? outside::driver98::FindPaper(text) : nullptr;
    if (!paper) return fail("--paper takes a4, letter, legal, a5, b5 or a6");
    d->paperSize = paper->code;
  } else if (a == "--resolution") {
    if (!number(300, 600, &d->resolution) || (d->resolution != 300 && d->resolution != 600)) {
      return fail("--resolution takes 300 or 600");
    }
  } else if (a == "--landscape") {
    d->landscape = true;
  } else if (a == "--nup") {
    const std::set<int> allowed = {1, 2, 4, 6};
    if (!number(1, 6, &d->pagesPerSheet) || !allowed.count(d->pagesPerSheet)) return fail("--nup takes 1, 2, 4 or 6");
  } else if (a == "--poster") {
    const std::set<int> allowed = {1, 4, 9};
    if (!number(1, 9, &d->posterTiles) || !allowed.count(d->posterTiles)) return fail("--poster takes 1, 4 or 9");
  } else if (a == "--reverse") {
    d->reverseOrder = true;
  } else if (a == "--copies") {
    if (!number(1, 999, &d->copies)) return fail("--copies takes 1 to 999");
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
      d->marginsMm[n] = static_cast<std::uint16_t>(mm);
      if (n == 3) parts.clear();
    }
    if (!parts.empty()) return fail("--margins takes L,T,R,B, each 0 to 100 mm");
  } else {
    return std::nullopt;
  }
  return true;
}

std::optional<Spooled98> PrintThroughJournal98(const outside::page::Document& document,
                                               const outside::driver98::DriverSettings& settings, std::string* error) {
  if (platform::CurrentSettings().flavour != platform::Flavour::Windows98) {
    *error = "the machine at " + platform::MachineRoot().string() +
             " is not a Windows 98 machine (make one with mfp setup --flavour 98)";
    return std::nullopt;
  }
  if (!HasQueue(settings.printer) && !platform::AddPrinterQueue(settings.printer, "USB001", "Ridur", error)) {
    *error = "cannot add the printer " + settings.printer + ": " + *error;
    return std::nullopt;
  }
  auto journal = outside::driver98::LoadedJournal::Load(error);
  if (!journal) {
    *error += " (install it with mfp setup --flavour 98)";
    return std::nullopt;
  }

  const std::set<DWORD> before = JobsOf(settings.printer);
  Spooled98 out;
  outside::driver98::Driver98(*journal, settings).Print(document, &out.report);
  journal.reset();
  if (out.report.startDoc == 0) {
    *error = "the journal could not open the printer " + settings.printer;
    return std::nullopt;
  }
  if (out.report.endDoc == 0) {
    *error = "the spooler failed the job; nothing of it is queued";
    return std::nullopt;
  }
  for (DWORD job : JobsOf(settings.printer)) {
    if (!before.count(job)) out.jobId = job;
  }
  if (!ReadSpooledJob(out.jobId, "the journal", &out.bytes, &out.job, error)) return std::nullopt;
  return out;
}

bool ReadSpooledJob(DWORD jobId, const char* spooler, std::vector<std::uint8_t>* bytes, journal::SpoolJobData* job,
                    std::string* error) {
  auto file = jobId ? platform::ReadJobSpoolFile(jobId) : std::nullopt;
  if (!file) {
    *error = std::string(spooler) + " spooled no job";
    return false;
  }
  bytes->assign(file->begin(), file->end());
  journal::SpoolError spoolError;
  if (!journal::ReadBandSpoolJob(*bytes, job, &spoolError)) {
    *error = "the spooled job is not valid: " + spoolError.message;
    return false;
  }
  return true;
}

std::string Summary98(const std::string& name, const outside::page::Document& document,
                      const outside::driver98::DriverSettings& settings, const Spooled98& spooled) {
  using outside::driver98::Export;
  unsigned drawing = 0;
  for (unsigned e = static_cast<unsigned>(Export::kBitBlt32); e <= static_cast<unsigned>(Export::kDevStretchBlt32); ++e) {
    drawing += spooled.report.calls[e];
  }
  std::size_t bands = 0, records = 0;
  for (const auto& page : spooled.job.pages) {
    bands += page.bands.size();
    for (const auto& band : page.bands) records += band.records.size();
  }
  return platform::ShownName(name) + ": " + std::to_string(document.pages.size()) + " document pages, " +
         std::to_string(drawing) + " drawing calls (" + std::to_string(spooled.report.refused) + " refused)\n" +
         "job " + std::to_string(spooled.jobId) + " on " + platform::ShownName(settings.printer) + ": " +
         std::to_string(unsigned{spooled.job.header.pageCount}) + " pages, " + std::to_string(bands) + " bands, " +
         std::to_string(records) + " records, " + std::to_string(spooled.bytes.size()) + " bytes\n";
}

}  // namespace mfp::cli
