// A whole page through the job exports into a memory sink: every strip of
// an A4 page (8.27 x 11.69 in) of halftone-like bit planes, swath assembly,
// emission and compression included, per print mode and plane count; and
// the simulated printer decoding such a page and writing its sheet as a PNG.
// Reports pages per minute on one core (pages/s x 60).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <vector>

#include "device/printed_page.h"
#include "printcmd/page_engine.h"

namespace mfp::vemodpp {
namespace {

constexpr std::uint16_t kA4Width = 2480;   // 300-dpi columns, a multiple of 16
constexpr std::int32_t kA4Rows600 = 7014;  // 600-dpi rows

struct PageSetup {
  std::uint8_t planes;
  std::uint8_t resolutionCode;
  std::uint8_t shinglePercent;
};

FCJobContext Context(const PageSetup& s) {
  FCJobContext c{};
  c.rowWidth = kA4Width;
  c.planeCount = s.planes;
  c.planeVariant = 1;
  c.resolutionCode = s.resolutionCode;
  c.shinglePercent = s.shinglePercent;
  c.compression = 1;
  c.alignA = c.alignC = c.alignD = 15;
  c.alignB = 8;
  c.keepMono = 1;
  c.topMargin = 60;
  return c;
}

// A few hundred distinct strips of error-diffusion-like dots (density
// varying from 5 to 45 percent across the page), reused down the page.
std::vector<std::vector<std::uint8_t>> Strips(const PageSetup& s, std::uint32_t rowBytes) {
  std::mt19937 random(7);
  std::vector<std::vector<std::uint8_t>> strips(256);
  for (std::size_t k = 0; k < strips.size(); ++k) {
    auto& strip = strips[k];
    strip.resize(std::size_t{rowBytes} * s.planes);
    for (std::size_t i = 0; i < strip.size(); ++i) {
      const unsigned percent = 5 + static_cast<unsigned>((i % rowBytes) * 40 / rowBytes);
      std::uint8_t v = 0;
      for (int bit = 0; bit < 8; ++bit) v = static_cast<std::uint8_t>(v << 1 | (random() % 100 < percent));
      strip[i] = v;
    }
  }
  return strips;
}

std::uint32_t RowBytes(const PageSetup& s) {
  return kA4Width / 8u * (s.resolutionCode == 0 ? 1u : s.resolutionCode == 4 ? 4u : 2u);
}

std::int32_t StripRows(const PageSetup& s) {
  return s.resolutionCode == 4 ? 2 * kA4Rows600 : s.resolutionCode == 0 ? kA4Rows600 / 2 : kA4Rows600;
}

void PrintPage(const PageSetup& s, const std::vector<std::vector<std::uint8_t>>& strips,
               std::vector<std::uint8_t>* stream, std::size_t* bytes) {
  FCJobContext context = Context(s);
  FCStartDoc(&context);
  FCSetOutputSink(context, [&](std::span<const std::uint8_t> out) {
    *bytes += out.size();
    if (stream) stream->insert(stream->end(), out.begin(), out.end());
    return true;
  });
  FCStartPage(&context);
  const auto rowBytes = static_cast<INT>(context.pageState->rowBytes);
  for (std::int32_t r = 0; r < StripRows(s); ++r)
    FCOutputStrip(&context, strips[static_cast<std::size_t>(r) % strips.size()].data(), r, 0, rowBytes);
  FCEndPage(&context);
  FCEndDoc(&context);
}

void Job(benchmark::State& state) {
  const PageSetup s{static_cast<std::uint8_t>(state.range(0)), static_cast<std::uint8_t>(state.range(1)),
                    static_cast<std::uint8_t>(state.range(2))};
  const auto strips = Strips(s, RowBytes(s));
  std::size_t bytes = 0;
  for (auto _ : state) PrintPage(s, strips, nullptr, &bytes);
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["stream MB/page"] = static_cast<double>(bytes) / 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(Job)
    ->ArgNames({"planes", "res", "shingle%"})
    ->Args({1, 0, 0})
    ->Args({4, 0, 0})
    ->Args({1, 2, 0})
    ->Args({4, 2, 0})
    ->Args({4, 2, 50})
    ->Args({6, 2, 33})
    ->Args({4, 4, 0})
    ->Unit(benchmark::kMillisecond);

void Decode(benchmark::State& state) {
  const PageSetup s{4, 2, 50};
  std::vector<std::uint8_t> stream;
  std::size_t bytes = 0;
  PrintPage(s, Strips(s, RowBytes(s)), &stream, &bytes);
  for (auto _ : state) {
    mfp::device::PrinterSetup setup;
    setup.planes = 4;
    mfp::device::SimulatedPrinter printer(setup);
    printer.Feed(stream);
    printer.Finish();
    benchmark::DoNotOptimize(printer.pages().size());
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Decode)->Unit(benchmark::kMillisecond);

// The printed A4 page of four inks as the whole sheet's PNG at 100 and 300
// dpi: shading every cell of the sheet and deflating the rows.
void SheetPng(benchmark::State& state) {
  const PageSetup s{4, 2, 50};
  std::vector<std::uint8_t> stream;
  std::size_t bytes = 0;
  PrintPage(s, Strips(s, RowBytes(s)), &stream, &bytes);
  mfp::device::PrinterSetup setup;
  setup.planes = 4;
  setup.sheet = mfp::device::SheetOfTenthsMm(2100, 2970);
  mfp::device::SimulatedPrinter printer(setup);
  printer.Feed(stream);
  printer.Finish();
  const auto file = std::filesystem::temp_directory_path() / "vemodpp-sheet-bench.png";
  for (auto _ : state) {
    if (!printer.WritePng(0, file, static_cast<int>(state.range(0)), 600)) state.SkipWithError("no PNG");
  }
  std::filesystem::remove(file);
  state.counters["sheets/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SheetPng)->ArgName("dpi")->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mfp::vemodpp
BENCHMARK_MAIN();
