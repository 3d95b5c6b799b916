// lxHalftoneConvert on a whole A4 page at 600 dpi (4,960 x 7,016 pixels),
// row by row with the arguments the print monitor passes, for 1, 3, 4 and
// 6 ink planes (and four planes as the monitor drives 1200 dpi); beside it, in the same run, a memcpy of the same plane
// bytes and a textbook Floyd-Steinberg loop (int16 errors, weights 7, 3, 5
// and 1 sixteenths) over the same planes. Prints nanoseconds per pixel and
// plane, pages per minute, and at the end the ratio to Floyd-Steinberg.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/color/counter_reporter.h"
#include "bench/color/default_tables.h"
#include "bench/color/quiet_halftone_end.h"
#include "color/huetone.h"

namespace {

constexpr int kWidth = 4960;
constexpr int kHeight = 7016;
// The page's ink planes repeat a band of this many different rows.
constexpr int kBandRows = 64;

using Bytes = std::vector<std::uint8_t>;

int ModeOf(int planes) { return planes == 1 ? 0 : planes == 3 ? 1 : planes == 4 ? 2 : 3; }

// Ink planes of a band of photo-like content with text, through the
// default colour tables: row y's planes at y * planes * kWidth.
const Bytes& Band(int planes) {
  static std::map<int, Bytes> bands;
  Bytes& band = bands[planes];
  if (!band.empty()) return band;
  std::mt19937 random(11);
  Bytes pixels(static_cast<std::size_t>(kWidth) * 4);
  band.resize(static_cast<std::size_t>(kBandRows) * planes * kWidth);
  const auto tables = bench::Tables(ModeOf(planes));
  ColorPageContext* color = lxColorStartPage(ModeOf(planes), tables.data(), 0, 0, 0, 0, 0, 0, kWidth);
  for (int y = 0; y < kBandRows; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &pixels[4 * static_cast<std::size_t>(x)];
      const bool text = (x / 620) % 4 == 3 && (y / 8) % 2 == 0;
      int r = (x * 255) / kWidth, g = (y * 4 * 255) / kBandRows % 256, b = ((x + y) * 97) % 256;
      r = (r + static_cast<int>(random() % 64)) % 256;
      g = (g + static_cast<int>(random() % 64)) % 256;
      if (text) r = g = b = (x % 7 < 3) ? 0 : 255;
      p[0] = static_cast<std::uint8_t>(b);
      p[1] = static_cast<std::uint8_t>(g);
      p[2] = static_cast<std::uint8_t>(r);
      p[3] = text ? 2 : 0;
    }
    lxColorConvert(color, pixels.data(), 0, 0, 0, &band[static_cast<std::size_t>(y) * planes * kWidth], 0, kWidth);
  }
  lxColorEndPage(color);
  return band;
}

const std::uint8_t* RowPlanes(int planes, int y) {
  return &Band(planes)[static_cast<std::size_t>(y % kBandRows) * planes * kWidth];
}

void Count(benchmark::State& state, int planes) {
  const double samples = static_cast<double>(kWidth) * kHeight * planes;
  state.counters["ns/px/plane"] =
      benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["pages/min"] = benchmark::Counter(60, benchmark::Counter::kIsIterationInvariantRate);
}

// One page as the monitor halftones it: `calls` calls a row, each with
// hmul dots a pixel for resolution kind `resKind`.
void HalftonePage(benchmark::State& state, int method, int resKind, int hmul, int calls) {
  const int planes = static_cast<int>(state.range(0));
  Bytes bits(static_cast<std::size_t>(planes) * hmul * kWidth / 8);
  for (int y = 0; y < kBandRows; ++y) RowPlanes(planes, y);
  for (auto _ : state) {
    HalftonePageContext* context = lxHalftoneStartPage(ModeOf(planes), method, kWidth, 0, resKind, nullptr);
    for (int y = 0; y < kHeight; ++y) {
      for (int call = 0; call < calls; ++call) {
        lxHalftoneConvert(context, RowPlanes(planes, y), bits.data(), y, 0, kWidth);
        benchmark::DoNotOptimize(bits.data());
      }
    }
    bench::EndHalftoneQuietly(context);
  }
  Count(state, planes);
}

// The monitor at 600 dpi: method 0, except black-only pages (method 1).
void Huetone(benchmark::State& state) { HalftonePage(state, state.range(0) == 1 ? 1 : 0, 0, 1, 1); }

// The monitor at 1200 dpi: the same 600-dpi planes, two dots a pixel
// (resolution kind 3) and two calls a row: four dots a pixel.
void HuetoneAt1200(benchmark::State& state) { HalftonePage(state, 0, 3, 2, 2); }

void Memcpy(benchmark::State& state) {
  const int planes = static_cast<int>(state.range(0));
  Bytes out(static_cast<std::size_t>(planes) * kWidth);
  for (int y = 0; y < kBandRows; ++y) RowPlanes(planes, y);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) {
      std::memcpy(out.data(), RowPlanes(planes, y), out.size());
      benchmark::DoNotOptimize(out.data());
    }
  }
  Count(state, planes);
}

// Error of this row at entry x + 1 (with a spare entry each side); the
// next row's errors gather in `next`.
void FloydSteinbergRow(const std::uint8_t* levels, std::uint8_t* bits, std::int16_t* current, std::int16_t* next) {
  for (int x = 0; x < kWidth; ++x) {
    const int v = levels[x] + current[x + 1];
    const int dot = v > 127;
    if (dot) bits[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    const int e = v - (dot ? 255 : 0);
    current[x + 2] = static_cast<std::int16_t>(current[x + 2] + ((e * 7) >> 4));
    next[x] = static_cast<std::int16_t>(next[x] + ((e * 3) >> 4));
    next[x + 1] = static_cast<std::int16_t>(next[x + 1] + ((e * 5) >> 4));
    next[x + 2] = static_cast<std::int16_t>(next[x + 2] + (e >> 4));
  }
}

void FloydSteinberg(benchmark::State& state) {
  const int planes = static_cast<int>(state.range(0));
  Bytes bits(static_cast<std::size_t>(planes) * kWidth / 8);
  std::vector<std::vector<std::int16_t>> rows(2 * planes, std::vector<std::int16_t>(kWidth + 2));
  for (int y = 0; y < kBandRows; ++y) RowPlanes(planes, y);
  for (auto _ : state) {
    for (auto& r : rows) std::fill(r.begin(), r.end(), 0);
    for (int y = 0; y < kHeight; ++y) {
      std::memset(bits.data(), 0, bits.size());
      const std::uint8_t* levels = RowPlanes(planes, y);
      for (int k = 0; k < planes; ++k) {
        std::vector<std::int16_t>& current = rows[2 * k + (y & 1)];
        std::vector<std::int16_t>& next = rows[2 * k + 1 - (y & 1)];
        std::fill(next.begin(), next.end(), 0);
        const std::size_t plane = static_cast<std::size_t>(k) * kWidth;
        FloydSteinbergRow(levels + plane, &bits[plane / 8], current.data(), next.data());
      }
      benchmark::DoNotOptimize(bits.data());
    }
  }
  Count(state, planes);
}

BENCHMARK(Huetone)->ArgName("planes")->Arg(1)->Arg(3)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(HuetoneAt1200)->ArgName("planes")->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(FloydSteinberg)->ArgName("planes")->Arg(1)->Arg(3)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(Memcpy)->ArgName("planes")->Arg(1)->Arg(3)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each plane count's cost per pixel and plane against the plain
// Floyd-Steinberg loop, after the table.
void PrintRatios(const bench::CounterReporter::Values& costs) {
  auto nanoseconds = [&](const std::string& name) {
    auto it = costs.find(name);
    return it == costs.end() ? 0.0 : it->second * 1e9;
  };
  for (int planes : {1, 3, 4, 6}) {
    const std::string suffix = "/planes:" + std::to_string(planes) + "/iterations:3";
    const double ours = nanoseconds("Huetone" + suffix);
    const double plain = nanoseconds("FloydSteinberg" + suffix);
    const double copy = nanoseconds("Memcpy" + suffix);
    if (ours > 0 && plain > 0) {
      std::printf("%d planes: Huetone %.2f ns, Floyd-Steinberg %.2f ns, memcpy %.3f ns per pixel and plane; "
                  "ratio %.2f; %.2f s a page\n",
                  planes, ours, plain, copy, ours / plain, ours * 1e-9 * kWidth * kHeight * planes);
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return bench::RunWithSummary(argc, argv, "ns/px/plane", PrintRatios); }
