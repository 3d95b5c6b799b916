// The band spool job's writer and reader on two 10-page jobs at 300 dpi: a
// text-heavy one (many small records, about 3 MB) and an image one (one
// full-band 24-bit image a page, about 60 MB); and the text job spooled
// through the machine's spooler, which gathers the writer's small writes.
// Reports bytes per second and the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "journal/band_spool.h"
#include "platform/machine/control.h"
#include "platform/spooler/winspool.h"

namespace {

using namespace mfp::journal;
using Bytes = std::vector<std::uint8_t>;

// Both the number of pages built and the count in the job header come from this, so the two agree.
constexpr unsigned kPages = 10;

JobSettings Settings() {
  JobSettings s{};
  s.bandWidth = s.pageWidth = 2480;
  s.pageHeight = 3508;
  s.bandHeight = 800;
  s.resolution = 300;
  s.orientation = 1;
  s.copies = 1;
  // Six bytes are the five letters and the closing zero.
  std::memcpy(s.printerName.data(), "Bench", 6);
  return s;
}

// A text record of 8 glyphs of 24 x 40 pixels.
Bytes TextPayload(std::int32_t x, std::int32_t y) {
  // The record is the header, eight entries each followed by its bitmap, then four zero bytes. The
  // bitmaps are 24 x 40 = 960 zero bytes each, 7,680 a record, as only their size matters here.
  // The count and rows in the header must match what the loop writes.
  TextRecordHeader h;
  h.x = x;
  h.y = y;
  h.count = 8;
  h.rows = 40;
  h.backMode = 1;
  PayloadWriter w;
  w.Put(h);
  for (int g = 0; g < 8; ++g) {
    GlyphEntryHeader e;
    e.width = 24;
    e.advance = 26;
    e.rows = 40;
    w.Put(e).PutZeros(24 * 40);
  }
  return w.PutZeros(4).Take();
}

std::vector<std::unique_ptr<PageNode>> Pages(bool images) {
  std::vector<std::unique_ptr<PageNode>> pages;
  for (unsigned p = 0; p < kPages; ++p) {
    // The band height here repeats the bandHeight in Settings(), and the split repeats its page
    // size; change them together.
    auto page = std::make_unique<PageNode>(800);
    page->SplitIntoBands(2480, 3508);
    if (images) {
      DibImageHeader h;
      h.width = 2480;
      h.height = 800;
      // The one image sits in the second band, and the other bands of the page get no records.
      page->bands()[1].AddRecord(kDibImageRecord,
                                 PayloadWriter().Put(h).PutZeros(RowBytes(2480, 3) * 801).Take());
    } else {
      for (auto& band : page->bands()) {
        // The record's y is a line of the page, so the band's top is added. Lines start every 50
        // rows for glyphs of 40, the tenth at the band's top + 450.
        for (int line = 0; line < 10; ++line) band.AddRecord(kTextRecord, TextPayload(100, band.top() + line * 50));
      }
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

// The header goes first, then the pages in order, and the first failed write ends the job. The
// pages are kept, so callers can write the same ones again in each iteration.
bool WriteJob(SpoolSink& sink, const std::vector<std::unique_ptr<PageNode>>& pages) {
  JobHeader header;
  header.settings = Settings();
  header.pageCount = kPages;
  if (!WriteJobHeader(sink, header)) return false;
  for (const auto& page : pages) {
    if (!page->Write(sink)) return false;
  }
  return true;
}

// Linux gives ru_maxrss in kilobytes. It is the highest value since the process started and never
// falls, so a case run after a bigger one shows the bigger one's peak; run a case by itself to get
// its own.
void PeakMemory(benchmark::State& state) {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void WriteToMemory(benchmark::State& state) {
  auto pages = Pages(state.range(0) != 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new sink for each iteration keeps bytes at the size of one job, which is multiplied by the
    // iterations below.
    MemorySink sink;
    WriteJob(sink, pages);
    bytes = sink.bytes().size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  PeakMemory(state);
}
BENCHMARK(WriteToMemory)->ArgName("images")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void ReadWhole(benchmark::State& state) {
  MemorySink sink;
  // The pages are a temporary, freed once the job is written, but building them still counts in
  // the peak memory reported.
  WriteJob(sink, Pages(state.range(0) != 0));
  for (auto _ : state) {
    SpoolJobData job;
    SpoolError error;
    if (!ReadBandSpoolJob(sink.bytes(), &job, &error)) state.SkipWithError(error.message.c_str());
    benchmark::DoNotOptimize(job.pages.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sink.bytes().size()));
  PeakMemory(state);
}
BENCHMARK(ReadWhole)->ArgName("images")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void SpoolThroughTheSpooler(benchmark::State& state) {
  // mkdtemp writes the final name over the X's, so the pattern must be a writable array.
  char pattern[] = "/tmp/mfp-bench-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(pattern);
  std::string error;
  if (!mfp::platform::CreateMachineRoot(dir / "root", mfp::platform::DefaultSettings(mfp::platform::Flavour::Windows98),
                                        &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // The root must exist and be selected before the queue is added, and the queue must be there
  // before OpenPrinterA looks it up by name.
  mfp::platform::SetMachineRoot(dir / "root");
  mfp::platform::AddPrinterQueue("Bench", "USB001", "Bench");
  auto pages = Pages(state.range(0) != 0);
  HANDLE printer;
  OpenPrinterA("Bench", &printer, nullptr);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    char name[] = "bench", raw[] = "RAW";
    DOC_INFO_1A info{name, nullptr, raw};
    DWORD id = StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&info));
    PrinterSink sink(printer);
    WriteJob(sink, pages);
    // The sink gathers small writes, so what it still holds has to reach the printer before
    // EndDocPrinter closes the document.
    sink.Flush();
    EndDocPrinter(printer);
    bytes = sink.written();
    state.PauseTiming();
    // Each job is deleted with the clock stopped, so finished jobs don't pile up in the queue from
    // one iteration to the next.
    SetJobA(printer, id, 0, nullptr, JOB_CONTROL_DELETE);
    state.ResumeTiming();
  }
  ClosePrinter(printer);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  PeakMemory(state);
  std::filesystem::remove_all(dir);
}
BENCHMARK(SpoolThroughTheSpooler)->ArgName("images")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
