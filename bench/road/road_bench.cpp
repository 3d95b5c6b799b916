// The whole road below the print monitor on one core: an A4 page at
// 600 dpi in four inks (and, for comparison, six inks and 1200 dpi), every row packed, converted (lxColorConvert),
// halftoned (lxHalftoneConvert) and printed (FCOutputStrip: swath assembly,
// shingling, emission and compression into a memory sink), driven by the
// same code as mfp raster. Reports pages per minute and the seconds each
// stage takes per page.
//
// Pages: "photo", a landscape over the whole printable area (no white
// row: the heaviest page), and "chart", the test chart (with the white
// rows between its parts skipped as the band worker skips them). Both are
// rendered once before timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "bench/color/quiet_halftone_end.h"
#include "printcmd/page_engine.h"
#include "tools/datagen/datagen.h"
#include "tools/mfp/raster.h"

namespace {

using mfp::road::JobOptions;

mfp::road::RoadFunctions Linked() {
  mfp::road::RoadFunctions f;
  f.colorGetTable2 = lxColorGetTable2;
  f.colorStartPage = lxColorStartPage;
  f.colorConvert = lxColorConvert;
  f.colorEndPage = lxColorEndPage;
  f.halftoneStartPage = lxHalftoneStartPage;
  f.halftoneConvert = lxHalftoneConvert;
  f.halftoneEndPage = bench::EndHalftoneQuietly;
  // The command processor's exports are thin forwards to these.
  f.startDoc = mfp::vemodpp::FCStartDoc;
  f.startPage = mfp::vemodpp::FCStartPage;
  f.outputStrip = mfp::vemodpp::FCOutputStrip;
  f.endPage = mfp::vemodpp::FCEndPage;
  f.endDoc = mfp::vemodpp::FCEndDoc;
  return f;
}

mfp::road::ModelTables Tables() {
  mfp::road::ModelTables tables;
  for (const auto& file : mfp::datagen::DefaultDataFiles()) {
    if (file.name == "colorsN.lut") tables.colorTables = file.bytes;
    if (file.name == "httable.bin") tables.halftoneTable = file.bytes;
  }
  return tables;
}

JobOptions A4(int colorMode = 2, int resolution = 600) {
  JobOptions o;
  o.resolution = resolution;
  o.colorMode = colorMode;
  o.paper = *mfp::road::PaperByName("a4");
  o.fit = mfp::road::Fit::kActual;
  return o;
}

// One page kept at a time (about 100 MB).
mfp::road::PageSource& Page(bool photo) {
  static std::unique_ptr<mfp::road::PageSource> page;
  static int kept = -1;
  if (kept != static_cast<int>(photo)) {
    page.reset();
    const auto geometry = mfp::road::GeometryOf(A4());
    static mfp::road::RgbImage image;
    image = photo ? mfp::road::DrawPhoto(geometry.printableWidth, geometry.printableHeight)
                  : mfp::road::DrawTestChart(geometry.printableWidth, geometry.printableHeight);
    page =
        mfp::road::PrerenderedPage(mfp::road::PlaceImage(image, geometry, mfp::road::Fit::kActual), geometry.bandWidth);
    image = {};
    kept = static_cast<int>(photo);
  }
  return *page;
}

void Road(benchmark::State& state) {
  const bool photo = state.range(0) == 1;
  const JobOptions options = A4(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  const auto functions = Linked();
  const auto tables = Tables();
  mfp::road::PageSource& page = Page(photo);
  mfp::road::RoadTimes sum;
  std::size_t bytes = 0;
  std::uint64_t pixels = 0;
  for (auto _ : state) {
    mfp::road::RoadRun run;
    std::string error;
    const bool ok =
        mfp::road::PrintPage(functions, tables, options, page, INVALID_HANDLE_VALUE, &run, &error, nullptr,
                             [&](mfp::vemodpp::FCJobContext& context) {
                               mfp::vemodpp::FCSetOutputSink(context, [&](std::span<const std::uint8_t> out) {
                                 bytes += out.size();
                                 return true;
                               });
                             });
    if (!ok) {
      state.SkipWithError(error.c_str());
      return;
    }
    sum.color += run.times.color;
    sum.halftone += run.times.halftone;
    sum.command += run.times.command;
    sum.total += run.times.total;
    pixels += static_cast<std::uint64_t>(run.rows - run.whiteRows) * static_cast<std::uint64_t>(page.right - page.left);
  }
  const double n = static_cast<double>(state.iterations());
  auto seconds = [&](std::chrono::nanoseconds t) { return std::chrono::duration<double>(t).count() / n; };
  const double total = seconds(sum.total);
  state.counters["pages/min"] = 60 / total;
  state.counters["colour s"] = seconds(sum.color);
  state.counters["halftone s"] = seconds(sum.halftone);
  state.counters["swaths s"] = seconds(sum.command);
  state.counters["rest s"] = total - seconds(sum.color) - seconds(sum.halftone) - seconds(sum.command);
  state.counters["Mpx"] = static_cast<double>(pixels) / 1e6 / n;
  state.counters["stream MB"] = static_cast<double>(bytes) / 1e6 / n;
}
// The goal's page first: four inks at 600 dpi; then the chart, six inks,
// and four inks at 1200 dpi (the same 600-dpi pixels, four dots each).
BENCHMARK(Road)
    ->ArgNames({"photo", "mode", "dpi"})
    ->Args({1, 2, 600})
    ->Args({0, 2, 600})
    ->Args({1, 3, 600})
    ->Args({1, 2, 1200})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
