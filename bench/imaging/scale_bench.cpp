// Scaling throughput on printer-sized images, in output megapixels per
// second, beside pixman's bilinear scaling of the same sizes in its 24-bit
// (r8g8b8), 32-bit (a8r8g8b8) and 8-bit (a8) formats. After the run a table
// gives each Rastil figure as a ratio to pixman's figure for the same case.
//
//   rastil_bench                          fast kernels
//   RASTIL_DISABLE=sse2 rastil_bench      plain kernels
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "imaging/rastil.h"
#include "imaging/scale_kernel.h"
#include "platform/kernel/kernel.h"

namespace {

struct Case {
  const char* name;
  DWORD srcW, srcH, dstW, dstH;
};
// A 1200 x 1600 photo enlarged to 4960 columns (an A4 page at 600 dpi), and
// a 2:1 reduction of a 2400 x 3200 image.
constexpr Case kEnlarge{"enlarge", 1200, 1600, 4960, 6613};
constexpr Case kReduce{"reduce", 2400, 3200, 1200, 1600};
// Source rows per call of the band exports (the benchmark's argument):
// print bands of 16 and 32 rows, and 256 to show the share of the per-call
// tables.
constexpr int kBandRows[] = {16, 32, 256};

DWORD Stride(DWORD width, int bytes) { return (width * bytes + 3) & ~3u; }

std::vector<std::uint8_t> Photo(std::size_t bytes) {
  std::mt19937 gen(7);
  std::vector<std::uint8_t> v(bytes);
  std::uint8_t value = 128;
  for (auto& b : v) {
    if (gen() % 8 == 0) value = static_cast<std::uint8_t>(gen());
    b = value;
  }
  return v;
}

void SetRate(benchmark::State& state, const Case& c) {
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(c.dstW) * c.dstH / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(rastil::SelectedScaleKernels().name);
}

// The print monitor's road: bottom-up bands, each scaled as an image of its
// own with the row after the band in memory as its neighbour.
void ByBand(benchmark::State& state, const Case& c, int bytes) {
  const auto bandRows = static_cast<DWORD>(state.range(0));
  const DWORD sb = Stride(c.srcW, bytes), db = Stride(c.dstW, bytes);
  auto src = Photo(static_cast<std::size_t>(sb) * (c.srcH + 1));
  std::vector<std::uint8_t> dst(static_cast<std::size_t>(db) * c.dstH);
  auto scale = bytes == 1 ? ScalingGrayByBand : ScalingColorByBand;
  for (auto _ : state) {
    DWORD done = 0, produced = 0;
    while (done < c.srcH) {
      DWORD lines = std::min(bandRows, c.srcH - done);
      DWORD out = static_cast<DWORD>(static_cast<std::uint64_t>(c.dstH) * (done + lines) / c.srcH) - produced;
      const std::uint8_t* band = src.data() + static_cast<std::size_t>(c.srcH - done - lines) * sb;
      scale(band, dst.data() + static_cast<std::size_t>(c.dstH - produced - out) * db, sb, c.srcW, lines, db,
            c.dstW, out, 1, band + static_cast<std::size_t>(lines) * sb);
      done += lines;
      produced += out;
    }
    benchmark::DoNotOptimize(dst.data());
  }
  SetRate(state, c);
}

// The Windows 98 journal's road: the whole image in one call.
void Whole(benchmark::State& state, const Case& c, int bytes) {
  const DWORD sb = Stride(c.srcW, bytes), db = Stride(c.dstW, bytes);
  auto src = Photo(static_cast<std::size_t>(sb) * c.srcH);
  std::vector<std::uint8_t> dst(static_cast<std::size_t>(db) * c.dstH);
  auto scale = bytes == 1 ? ScalingGray : ScalingColor;
  for (auto _ : state) {
    scale(src.data(), dst.data(), sb, c.srcW, c.srcH, c.srcH, db, c.dstW, c.dstH, 1, 4, nullptr);
    benchmark::DoNotOptimize(dst.data());
  }
  SetRate(state, c);
}

void Pixman(benchmark::State& state, const Case& c, pixman_format_code_t format, int bytes) {
  const DWORD sb = Stride(c.srcW, bytes), db = Stride(c.dstW, bytes);
  auto src = Photo(static_cast<std::size_t>(sb) * c.srcH);
  std::vector<std::uint8_t> dst(static_cast<std::size_t>(db) * c.dstH);
  pixman_image_t* in = pixman_image_create_bits(format, static_cast<int>(c.srcW), static_cast<int>(c.srcH),
                                                reinterpret_cast<std::uint32_t*>(src.data()), static_cast<int>(sb));
  pixman_image_t* out = pixman_image_create_bits(format, static_cast<int>(c.dstW), static_cast<int>(c.dstH),
                                                 reinterpret_cast<std::uint32_t*>(dst.data()), static_cast<int>(db));
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(static_cast<double>(c.srcW) / c.dstW),
                              pixman_double_to_fixed(static_cast<double>(c.srcH) / c.dstH));
  pixman_image_set_transform(in, &t);
  pixman_image_set_filter(in, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_set_repeat(in, PIXMAN_REPEAT_PAD);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, in, nullptr, out, 0, 0, 0, 0, 0, 0, static_cast<int>(c.dstW),
                             static_cast<int>(c.dstH));
    benchmark::DoNotOptimize(dst.data());
  }
  pixman_image_unref(in);
  pixman_image_unref(out);
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(c.dstW) * c.dstH / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

// What the stateless exports pay per call for their tables and work rows:
// committing fresh pages, touching them and releasing them.
void PageCommit(benchmark::State& state) {
  const auto pages = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto* p = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, pages * 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    for (std::size_t i = 0; i < pages; ++i) p[i * 4096] = 1;
    benchmark::DoNotOptimize(p);
    VirtualFree(p, 0, MEM_RELEASE);
  }
  state.counters["s/page"] = benchmark::Counter(static_cast<double>(pages),
                                                benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}

// The pixman case a Rastil case is compared with: same case, 24-bit colour
// against r8g8b8 and gray against a8.
std::string Reference(const std::string& rastilName) {
  std::string format = rastilName.find("Color") != std::string::npos ? "r8g8b8" : "a8";
  std::string caseName = rastilName.find("/enlarge") != std::string::npos ? "enlarge" : "reduce";
  return "pixman/" + format + "/" + caseName;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Single runs, or the median of repetitions.
      if (!run.aggregate_name.empty() && run.aggregate_name != "median") continue;
      auto it = run.counters.find("Mpx/s");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf("\n%-44s %10s %10s %8s\n", "case", "Mpx/s", "pixman", "ratio");
    for (const auto& [mine, a] : rates_) {
      if (mine.rfind("Rastil/", 0) != 0) continue;
      std::string reference = Reference(mine);
      double b = FindRate(reference);
      if (b <= 0) continue;
      std::printf("%-44s %10.0f %10.0f %8.2f  (%s)\n", mine.c_str(), a, b, a / b, reference.c_str());
    }
  }

 private:
  double FindRate(const std::string& prefix) const {
    for (const auto& [name, rate] : rates_)
      if (name.rfind(prefix, 0) == 0) return rate;
    return -1;
  }
  std::map<std::string, double> rates_;
};

void Register() {
  benchmark::RegisterBenchmark("platform/VirtualAlloc+touch+VirtualFree", PageCommit)->Arg(1)->Arg(16);
  for (const Case* c : {&kEnlarge, &kReduce}) {
    std::string n = c->name;
    for (int rows : kBandRows) {
      benchmark::RegisterBenchmark(("Rastil/ScalingColorByBand/" + n).c_str(),
                                   [c](benchmark::State& s) { ByBand(s, *c, 3); })
          ->Arg(rows)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("Rastil/ScalingGrayByBand/" + n).c_str(),
                                   [c](benchmark::State& s) { ByBand(s, *c, 1); })
          ->Arg(rows)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("Rastil/ScalingColor/" + n).c_str(),
                                 [c](benchmark::State& s) { Whole(s, *c, 3); })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Rastil/ScalingGray/" + n).c_str(),
                                 [c](benchmark::State& s) { Whole(s, *c, 1); })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("pixman/r8g8b8/" + n).c_str(),
                                 [c](benchmark::State& s) { Pixman(s, *c, PIXMAN_r8g8b8, 3); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("pixman/a8r8g8b8/" + n).c_str(),
                                 [c](benchmark::State& s) { Pixman(s, *c, PIXMAN_a8r8g8b8, 4); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("pixman/a8/" + n).c_str(), [c](benchmark::State& s) { Pixman(s, *c, PIXMAN_a8, 1); })
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
