// The Windows 98 road up to the spooler, for mfp print and mfp journal98.
#include "tools/mfp/print98.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <set>

#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "platform/machine/private_files.h"
#include "platform/spooler/winspool.h"
#include "tools/mfp/output_file.h"

namespace mfp::cli {
namespace {

// The text must be a number from end to end: stol stops at the first character it can't use, and
// `used` tells where, so "12x" gives 12 with `used` 2 against a size of 3 and is refused. *value
// may be written even when the answer is false, so it counts only on true.
bool Print98Whole(const std::string& text, long low, long high, long* value) {
  std::size_t used = 0;
  try {
    *value = std::stol(text, &used);
  } catch (...) {
    // stol throws on text without a number, the empty text among them, and on one too large for a
    // long; both become a plain refusal.
    return false;
  }
  return used == text.size() && *value >= low && *value <= high;
}

}  // namespace

bool HasQueue(const std::string& name) {
  // The handle serves the test alone and is closed at once; a queue that does not open for
  // whatever reason counts as missing.
  HANDLE handle;
  if (!OpenPrinterA(name.c_str(), &handle, nullptr)) return false;
  ClosePrinter(handle);
  return true;
}

std::set<DWORD> JobsOf(const std::string& printer) {
  std::set<DWORD> ids;
  HANDLE handle;
  if (!OpenPrinterA(printer.c_str(), &handle, nullptr)) return ids;
  DWORD needed = 0, count = 0;
  // The first call has no buffer and is made for `needed`, the bytes the list takes; the second
  // fills a buffer of that size. The JOB_INFO_1A records lie at its start, one after another, and
  // hold pointers into the same buffer, so just the ids are taken out of it.
  EnumJobsA(handle, 0, 0xFFFF, 1, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed);
  if (EnumJobsA(handle, 0, 0xFFFF, 1, buffer.data(), needed, &needed, &count)) {
    for (DWORD i = 0; i < count; ++i) ids.insert(reinterpret_cast<const JOB_INFO_1A*>(buffer.data())[i].JobId);
  }
  ClosePrinter(handle);
  return ids;
}

// The three answers must be told apart: nullopt leaves i and *d as they were, so the caller can
// try its own options, while true and false both mean the option was one of these. On false *d may
// already hold the refused value, so the caller must give the settings up.
std::optional<bool> ParseDriverOption(const std::vector<std::string>& args, std::size_t& i,
                                      outside::driver98::DriverSettings* d, std::string* problem) {
  const std::string& a = args[i];
  // Moves i onto the value, so that the caller's own ++i then steps to the next option. At the end
  // of the line i stays put and the option is refused by its own message.
  auto value = [&](std::string* v) {
    if (i + 1 >= args.size()) return false;
    *v = args[++i];
    return true;
  };
  // Narrows to 16 bits after the range check; the bounds passed below reach 999 at most, so
  // nothing is cut off.
  auto number = [&](long low, long high, std::uint16_t* v) {
    std::string text;
    long n = 0;
    if (!value(&text) || !Print98Whole(text, low, high, &n)) return false;
    *v = static_cast<std::uint16_t>(n);
    return true;
  };
  // The false returned here becomes an optional that holds false, not an empty one: a bad value is
  // never taken for an unknown option.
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
    // The range alone would let 450 through, so the two permitted values are checked after it.
    if (!number(300, 600, &d->resolution) || (d->resolution != 300 && d->resolution != 600)) {
      return fail("--resolution takes 300 or 600");
    }
  } else if (a == "--landscape") {
    d->landscape = true;
  } else if (a == "--nup") {
    // The range check keeps the number small and the set then drops the gaps: 3 and 5 pass the
    // first and fail the second.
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
    // Starts with one empty part and adds one at each comma, so "5,5,5" gives three parts,
    // "10,,5,5" four with an empty second, and a missing value a single empty one.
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
    // An empty `parts` is the sign of success. With "5,10,5,10" the fourth pass clears it, which
    // also ends the loop as its size is no longer 4. A wrong count never enters the loop and a bad
    // part leaves it early; either way `parts` is not empty and the option is refused.
    for (std::size_t n = 0; parts.size() == 4 && n < 4 && Print98Whole(parts[n], 0, 100, &mm); ++n) {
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
                                               const outside::driver98::DriverSettings& settings,
                                               const std::filesystem::path& copy, std::string* error) {
  if (platform::CurrentSettings().flavour != platform::Flavour::Windows98) {
    *error = "the machine at " + platform::MachineRoot().string() +
             " is not a Windows 98 machine (make one with mfp setup --flavour 98)";
    return std::nullopt;
  }
  // An existing queue is used as it is, whatever its driver; just a missing one is made, and only
  // its failure ends the print here.
  if (!HasQueue(settings.printer) && !platform::AddPrinterQueue(settings.printer, "USB001", "Ridur", error)) {
    *error = "cannot add the printer " + settings.printer + ": " + *error;
    return std::nullopt;
  }
  auto journal = outside::driver98::LoadedJournal::Load(error);
  if (!journal) {
    *error += " (install it with mfp setup --flavour 98)";
    return std::nullopt;
  }

  // Taken before the driver runs, since the list covers jobs this process started earlier too; the
  // growth of the list is what shows that this print started one.
  const std::size_t startedBefore = platform::JobsStartedHere().size();
  Spooled98 out;
  outside::driver98::Driver98(*journal, settings).Print(document, &out.report);
  // The driver was a temporary and is gone by now, so nothing uses the journal any more; the
  // results read below are in out.report.
  journal.reset();
  if (out.report.startDoc == 0) {
    *error = "the journal could not open the printer " + settings.printer;
    return std::nullopt;
  }
  if (out.report.endDoc == 0) {
    *error = "the spooler failed the job; nothing of it is queued";
    return std::nullopt;
  }
  // The job is the one this process started: the spooler gave its id to
  // the journal's StartDocPrinter.
  const std::vector<DWORD> started = platform::JobsStartedHere();
  // With 3 jobs before and 4 after, the last one is this print's. Without growth the id is 0,
  // which ReadSpooledJob turns into "the journal spooled no job" instead of reading back an older
  // job.
  const DWORD jobId = started.size() > startedBefore ? started.back() : 0;
  if (!ReadSpooledJob(jobId, "the journal", copy, &out.job, error)) return std::nullopt;
  return out;
}

bool ReadSpooledJob(DWORD jobId, const char* spooler, const std::filesystem::path& copy, SpooledJob* job,
                    std::string* error) {
  // Counts what the reader checked; each band's bytes go back for the next.
  class Counter final : public journal::SpoolVisitor {
   public:
    Counter(SpooledJob& job, journal::BandBufferPool& pool) : job_(job), pool_(pool) {}
    bool OnHeader(const journal::JobHeader& header) override {
      job_.header = header;
      return true;
    }
    bool OnPageStart(unsigned, std::uint16_t) override {
      ++job_.pages;
      return true;
    }
    // The records are counted before the band's bytes are moved into the pool, after which the
    // band must not be read.
    bool OnBand(unsigned, journal::SpoolBand&& band) override {
      ++job_.bands;
      job_.records += band.records.size();
      pool_.Give(std::move(band.bytes));
      return true;
    }

   private:
    SpooledJob& job_;
    journal::BandBufferPool& pool_;
  };

  *job = SpooledJob{};
  job->jobId = jobId;
  // Id 0 stands for no job and is not looked up. It ends in the same message as a job without a
  // spool file or one whose file does not open.
  auto file = jobId ? platform::EndedJobSpoolFile(jobId) : std::nullopt;
  std::optional<platform::PrivateFileReader> in;
  if (file) in.emplace(*file);
  if (!in || !in->is_open()) {
    *error = std::string(spooler) + " spooled no job";
    return false;
  }
  OutputFile out(copy);
  if (!out.Open(error)) return false;
  // Declared before the counter and the reader, which both keep hold of it, so that it is
  // destroyed after them.
  journal::BandBufferPool pool;
  Counter counter(*job, pool);
  journal::BandSpoolReader reader(counter);
  reader.UseBuffers(&pool);
  std::vector<char> chunk(std::size_t{1} << 20);
  bool valid = true;
  std::string writeError;
  bool written = true;
  // Each piece of up to 1 MiB is written to the copy and then fed to the reader, so one pass does
  // both. The copy may thus hold bytes of a job found bad later, which is why Commit waits until
  // the whole stream is checked.
  while (const std::size_t n = in->Read(chunk.data(), chunk.size())) {
    job->bytes += n;
    written = out.Write({chunk.data(), n}, &writeError);
    valid = valid && reader.Feed({reinterpret_cast<const std::uint8_t*>(chunk.data()), n});
    if (!valid || !written) break;
  }
  const bool readAll = in->ended();
  // Finish is asked only after a full read without a fault; it catches a stream whose pieces were
  // good but which stops too soon.
  valid = valid && readAll && reader.Finish();
  if (valid && written && out.Commit(&writeError)) return true;
  // Covers both faults of the copy: a failed Write, and a failed Commit, the one thing left when
  // the job was valid and read to its end.
  if (!written || (valid && readAll)) {
    *error = writeError;
  } else if (!readAll) {
    *error = "cannot read the job that " + std::string(spooler) + " spooled";
  } else {
    *error = "the spooled job is not valid: " + reader.error().message;
  }
  return false;
}

void DumpSpoolFile(const std::filesystem::path& file) {
  std::error_code ec;
  // The error_code form does not throw; a file whose size can't be had is shown as 0 bytes.
  const auto size = std::filesystem::file_size(file, ec);
  std::printf("band spool job of %llu bytes\n", static_cast<unsigned long long>(ec ? 0 : size));
  std::ifstream in(file, std::ios::binary);
  journal::DumpBandSpoolStream(
      [&](std::span<std::uint8_t> buffer) {
        // The last read usually comes up short, so gcount and not the buffer's size is returned;
        // once the file is used up, or if it never opened, that is 0.
        in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
        return static_cast<std::size_t>(in.gcount());
      },
      [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); });
}

std::string Summary98(const std::string& name, const outside::page::Document& document,
                      const outside::driver98::DriverSettings& settings, const Spooled98& spooled) {
  using outside::driver98::Export;
  // Sums the calls of the exports from kBitBlt32 to kDevStretchBlt32, both included. This relies
  // on the order of the enumeration: an export put between them is counted as drawing.
  unsigned drawing = 0;
  for (unsigned e = static_cast<unsigned>(Export::kBitBlt32); e <= static_cast<unsigned>(Export::kDevStretchBlt32); ++e) {
    drawing += spooled.report.calls[e];
  }
  // The document's pages above and the job's pages here can differ, as with --nup or --poster; the
  // job's number comes from its header, not from the pages counted on reading.
  const SpooledJob& job = spooled.job;
  return platform::ShownName(name) + ": " + std::to_string(document.pages.size()) + " document pages, " +
         std::to_string(drawing) + " drawing calls (" + std::to_string(spooled.report.refused) + " refused)\n" +
         "job " + std::to_string(job.jobId) + " on " + platform::ShownName(settings.printer) + ": " +
         std::to_string(unsigned{job.header.pageCount}) + " pages, " + std::to_string(job.bands) + " bands, " +
         std::to_string(job.records) + " records, " + std::to_string(job.bytes) + " bytes\n";
}

}  // namespace mfp::cli
