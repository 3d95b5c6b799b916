// Column work per swath: compression on halftone-like and on worst-case
// columns, the density test and the checkerboard split. A 600-dpi letter
// swath is about 5100 columns of 24 bytes.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "printcmd/swath_columns.h"

namespace {

using mfp::vemodpp::FCCompressSwath;

constexpr std::size_t kColumns = 5100;
constexpr std::uint8_t kColumnBytes = 24;

// Dots set with the given probability (percent), as error diffusion leaves them.
std::vector<std::uint8_t> Halftone(unsigned percent, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> swath(kColumns * kColumnBytes);
  for (auto& byte : swath) {
    std::uint8_t v = 0;
    for (int bit = 0; bit < 8; ++bit) v = static_cast<std::uint8_t>(v << 1 | (random() % 100 < percent));
    byte = v;
  }
  return swath;
}

void Compress(benchmark::State& state) {
  auto swath = Halftone(static_cast<unsigned>(state.range(0)), 1);
  std::vector<std::uint8_t> out(swath.size());
  for (auto _ : state) benchmark::DoNotOptimize(FCCompressSwath(swath, kColumnBytes, false, true, out));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * swath.size()));
}
BENCHMARK(Compress)->Arg(1)->Arg(5)->Arg(30)->Arg(60);

// Worst case: blank columns first keep the length below the raw size for
// longest, then bytes that neither elision shortens, so both encodings are
// worked out for most columns before the swath goes raw.
void CompressWorstCase(benchmark::State& state) {
  std::vector<std::uint8_t> swath(kColumns * kColumnBytes);
  for (std::size_t i = 0; i < swath.size(); ++i) swath[i] = static_cast<std::uint8_t>(i * 13 + 1) | 1;
  std::fill(swath.begin(), swath.begin() + swath.size() / 8, 0);
  std::vector<std::uint8_t> out(swath.size());
  for (auto _ : state) benchmark::DoNotOptimize(FCCompressSwath(swath, kColumnBytes, true, true, out));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * swath.size()));
}
BENCHMARK(CompressWorstCase);

void DenseAndSplit(benchmark::State& state) {
  auto swath = Halftone(60, 2);
  std::vector<std::uint8_t> work(swath.size()), split(swath.size());
  const mfp::vemodpp::SwathDensityRule rule{2, 1, 0, false};
  for (auto _ : state) {
    work = swath;
    if (mfp::vemodpp::FCIsSwathDense(work, kColumnBytes, rule))
      mfp::vemodpp::FCSplitSwathCheckerboard(work, split, kColumnBytes);
    benchmark::DoNotOptimize(split.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * swath.size()));
}
BENCHMARK(DenseAndSplit);

}  // namespace

BENCHMARK_MAIN();
