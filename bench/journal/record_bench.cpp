// The Windows 98 journal recording and spooling whole pages, in pages per
// second: a text-heavy page (2,000 glyphs of a 40-line cell at 300 dpi) and
// a full A4 page of a 24-bit image at 600 dpi (4,961 x 7,016 pixels drawn
// one to one), each called band by band as the 16-bit driver calls the
// exports, from StartDoc32 to the job in the machine's spooler; beside them
// the band spool job writer alone spooling the same recorded page.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "journal/win98_journal.h"
#include "outside/driver98/font.h"
#include "platform/machine/control.h"
#include "platform/spooler/winspool.h"

namespace {

using namespace mfp::journal;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kPrinter = "Bench";

ArgSlot P(const void* p) { return reinterpret_cast<ArgSlot>(p); }
ArgSlot I(std::int64_t v) { return static_cast<ArgSlot>(static_cast<std::intptr_t>(v)); }

// A machine root of its own with one printer queue, removed at the end.
class Machine {
 public:
  Machine() {
    char pattern[] = "/tmp/mfp-record-bench-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    std::string error;
    ok_ = mfp::platform::CreateMachineRoot(dir_ / "root", mfp::platform::DefaultSettings(mfp::platform::Flavour::Windows98),
                                           &error);
    if (ok_) {
      mfp::platform::SetMachineRoot(dir_ / "root");
      ok_ = mfp::platform::AddPrinterQueue(kPrinter, "USB001", "Bench");
    }
  }
  ~Machine() { std::filesystem::remove_all(dir_); }
  bool ok() const { return ok_; }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

JobSettings Settings(std::uint16_t resolution) {
  JobSettings s{};
  const bool fine = resolution != 300;
  s.bandWidth = s.pageWidth = fine ? 4961 : 2480;
  s.pageHeight = fine ? 7016 : 3508;
  s.bandHeight = BandHeightFor(resolution);
  s.resolution = resolution;
  s.orientation = 1;
  s.paperSize = 9;
  s.copies = 1;
  s.pagesPerSheet = 1;
  s.posterTiles = 1;
  s.planeCount = 4;
  std::memcpy(s.printerName.data(), kPrinter, std::strlen(kPrinter) + 1);
  return s;
}

// One page's calls, made band by band with the band as BandWindow and
// clip.
class Page {
 public:
  virtual ~Page() = default;
  virtual const JobSettings& settings() const = 0;
  virtual void Draw(Win98Journal& journal, const BandWindow& band, const Rect16& clip) = 0;

  void DrawAll(Win98Journal& journal) {
    const JobSettings& s = settings();
    for (std::int32_t top = 0; top < s.pageHeight; top += s.bandHeight) {
      BandWindow band;
      band.top = static_cast<std::uint16_t>(top);
      band.bottom = static_cast<std::uint16_t>(std::min<std::int32_t>(s.pageHeight, top + s.bandHeight));
      band.left = 0, band.right = s.pageWidth;
      Rect16 clip;
      clip.left = 0, clip.top = static_cast<std::int16_t>(band.top);
      clip.right = static_cast<std::int16_t>(std::int32_t{s.pageWidth}), clip.bottom = static_cast<std::int16_t>(std::int32_t{band.bottom});
      Draw(journal, band, clip);
    }
  }
};

// 50 lines of 40 characters in the driver's device font.
class TextPage final : public Page {
 public:
  TextPage() : settings_(Settings(300)), font_(40) {
    drawMode_.rop2 = 13;
    drawMode_.backgroundMode = 1;
    xform_.height = static_cast<std::int16_t>(font_.cellHeight());
    for (int i = 0; i < 40; ++i) line_.push_back(static_cast<char>('A' + i % 26));
    widths_.assign(line_.size(), LeI16(static_cast<std::int16_t>(font_.cellWidth())));
  }
  const JobSettings& settings() const override { return settings_; }
  void Draw(Win98Journal& journal, const BandWindow& band, const Rect16& clip) override {
    for (int i = 0; i < 50; ++i) {
      const std::int32_t y = 100 + 64 * i;
      if (y >= band.bottom || y + font_.cellHeight() <= band.top) continue;
      journal.ExtTextOut({I(100), I(y), P(&clip), P(line_.data()), I(static_cast<std::int64_t>(line_.size())),
                          P(font_.info()), P(&drawMode_), P(&xform_), P(widths_.data()), 0, 0, P(&band)});
    }
  }

 private:
  JobSettings settings_;
  mfp::outside::driver98::BuiltInFont font_;
  DrawMode drawMode_{};
  TextXform xform_{};
  std::string line_;
  std::vector<LeI16> widths_;
};

// A 24-bit DIB of the whole page, drawn one to one.
class ImagePage final : public Page {
 public:
  ImagePage() : settings_(Settings(600)) {
    DibInfoHeader h{};
    h.size = sizeof h;
    h.width = settings_.pageWidth;
    h.height = settings_.pageHeight;
    h.planes = 1;
    h.bitCount = 24;
    info_.resize(sizeof h);
    std::memcpy(info_.data(), &h, sizeof h);
    const std::size_t stride = RowBytes(settings_.pageWidth, 3);
    bits_.resize(stride * settings_.pageHeight);
    for (std::size_t i = 0; i < bits_.size(); ++i) bits_[i] = static_cast<std::uint8_t>(i * 7 + i / stride);
    drawMode_.rop2 = 13;
  }
  const JobSettings& settings() const override { return settings_; }
  void Draw(Win98Journal& journal, const BandWindow&, const Rect16& clip) override {
    journal.DIBitsToDevice({I(0), I(0), I(0), I(settings_.pageHeight), P(&clip), P(&drawMode_), P(bits_.data()),
                            P(info_.data()), 0});
  }

 private:
  JobSettings settings_;
  DrawMode drawMode_{};
  Bytes info_, bits_;
};

std::unique_ptr<Page> PageOf(const benchmark::State& state) {
  if (state.range(0) == 0) return std::make_unique<TextPage>();
  return std::make_unique<ImagePage>();
}

void DeleteJobs() {
  HANDLE printer;
  if (!OpenPrinterA(kPrinter, &printer, nullptr)) return;
  DWORD needed = 0, count = 0;
  EnumJobsA(printer, 0, 1000, 1, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed);
  if (EnumJobsA(printer, 0, 1000, 1, buffer.data(), needed, &needed, &count)) {
    for (DWORD i = 0; i < count; ++i) {
      SetJobA(printer, reinterpret_cast<const JOB_INFO_1A*>(buffer.data())[i].JobId, 0, nullptr, JOB_CONTROL_DELETE);
    }
  }
  ClosePrinter(printer);
}

void Report(benchmark::State& state) {
  state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// StartDoc32, the page band by band, OnePageDump32, EndDoc32: recorded and
// spooled.
void RecordAndSpool(benchmark::State& state) {
  Machine machine;
  if (!machine.ok()) return state.SkipWithError("no machine root");
  auto page = PageOf(state);
  Win98Journal journal;
  const JobSettings settings = page->settings();
  for (auto _ : state) {
    journal.StartDoc({P(&settings), P("bench")});
    page->DrawAll(journal);
    journal.OnePageDump();
    if (journal.EndDoc(0) != 1) state.SkipWithError("the job was not spooled");
    state.PauseTiming();
    DeleteJobs();
    state.ResumeTiming();
  }
  Report(state);
}
BENCHMARK(RecordAndSpool)->ArgName("image")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same page recorded once, then only its band spool job written to
// the spooler.
void WriterAlone(benchmark::State& state) {
  Machine machine;
  if (!machine.ok()) return state.SkipWithError("no machine root");
  auto page = PageOf(state);
  Win98Journal journal;
  const JobSettings settings = page->settings();
  journal.StartDoc({P(&settings), P("bench")});
  page->DrawAll(journal);
  journal.OnePageDump();
  const JournalJob& job = journal.job()->spool();
  HANDLE printer;
  OpenPrinterA(kPrinter, &printer, nullptr);
  for (auto _ : state) {
    char name[] = "bench", raw[] = "RAW";
    DOC_INFO_1A info{name, nullptr, raw};
    StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&info));
    PrinterSink sink(printer);
    job.WriteStream(sink);
    sink.Flush();
    EndDocPrinter(printer);
    state.PauseTiming();
    DeleteJobs();
    state.ResumeTiming();
  }
  ClosePrinter(printer);
  journal.Abandon();
  Report(state);
}
BENCHMARK(WriterAlone)->ArgName("image")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
