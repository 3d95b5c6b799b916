// The Windows 2000 journal's heaviest calls: a path fill of 10,000 points
// within one band, and a full A4 page at 300 dpi of 24-bit image drawn band
// by band through complex clips of 50 rectangles each (250 records). Fed to
// the job as the spooler feeds it, one item a write.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "imaging/rastil.h"
#include "journal/spooler2k/spl_job.h"

namespace {

using namespace mfp::journal;
using mfp::journal::spooler2k::SplJob;
using Bytes = std::vector<std::uint8_t>;

JobSettings A4() {
  JobSettings s{};
  s.bandWidth = s.pageWidth = 2480;
  s.pageHeight = 3508;
  s.bandHeight = 800;
  s.resolution = 300;
  s.orientation = 1;
  s.paperSize = 9;
  s.copies = 1;
  return s;
}

template <FixedRecord T>
Bytes Of(const T& record) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &record, sizeof(T));
  return b;
}

Rect32 R(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
  return Rect32{LeI32(l), LeI32(t), LeI32(r), LeI32(b)};
}

ClipHeader Clip(const Rect32& bounds, std::uint8_t complexity) {
  ClipHeader c;
  c.bounds = bounds;
  c.complexity = complexity;
  return c;
}

void BM_FillOf10000Points(benchmark::State& state) {
  // A wavy ring of 10,000 points in band 1, 28.4 fixed point.
  PointBlockHead head;
  head.count = 10001;
  Bytes points = Of(head);
  for (int i = 0; i <= 10000; ++i) {
    const double a = 2 * std::numbers::pi * (i % 10000) / 10000;
    const double r = 300 + 40 * std::sin(40 * a);
    const Bytes p = Of(OutputPoint{LeI32(static_cast<std::int32_t>((1240 + r * std::cos(a)) * 16)),
                                   LeI32(static_cast<std::int32_t>((400 + r * std::sin(a)) * 16))});
    points.insert(points.end(), p.begin(), p.end());
  }
  const Bytes brush(32, 0);
  std::size_t spans = 0;
  for (auto _ : state) {
    SplJob job(A4(), false, nullptr, nullptr);
    job.StartPage();
    job.Write(Bytes{kJournalOpFill});
    job.Write(Of(LeU32(0x0D0D)));
    job.Write(Of(Clip(R(0, 800, 2480, 1600), kClipRect)));
    job.Write(Of(LeU32(0xFF)));
    job.Write(brush);
    job.Write(Of(LeU32(0)));
    job.Write(points);
    spans = job.pages()[0]->bands()[1].records().at(0).data.size();
    benchmark::DoNotOptimize(spans);
  }
  state.counters["record bytes"] = static_cast<double>(spans);
}
BENCHMARK(BM_FillOf10000Points)->Unit(benchmark::kMillisecond);

void BM_FullPageImageThroughComplexClips(benchmark::State& state) {
  const JobSettings s = A4();
  // Each band's part of the page image, as the banding driver sends it,
  // clipped to 50 stripes of 16 lines (the band's first 800).
  std::vector<std::pair<Bytes, Bytes>> bands;  // source bits, clip block
  for (std::int32_t top = 0; top < s.pageHeight; top += 800) {
    const std::int32_t h = std::min<std::int32_t>(800, s.pageHeight - top);
    Bytes bits(RowBytes(2480, 3) * static_cast<std::size_t>(h));
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<std::uint8_t>(i * 7);
    ClipRectBlock rects;
    rects.count = kClipRectsPerBlock;
    for (std::int32_t k = 0; k < 50; ++k) rects.rects[k] = R(0, k * 16, 2480, std::min(h, k * 16 + 16));
    bands.emplace_back(std::move(bits), Of(rects));
  }
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    SplJob job(s, false, GetScaleSrcByDst, nullptr);
    job.StartPage();
    std::int32_t top = 0;
    for (const auto& [bits, clip] : bands) {
      const std::int32_t h = std::min<std::int32_t>(800, s.pageHeight - top);
      SurfaceBlock surface;
      surface.width = 2480, surface.height = h, surface.stride = -static_cast<std::int32_t>(RowBytes(2480, 3));
      surface.format = kFormat24;
      ColourTableHead table;
      job.Write(Bytes{kJournalOpImage});
      job.Write(Of(surface));
      job.Write(Of(Clip(R(0, top, 2480, top + h), kClipComplex)));
      job.Write(Of(table));
      job.Write(Of(R(0, top, 2480, top + h)));
      job.Write(Of(R(0, 0, 2480, h)));
      job.Write(bits);
      job.Write(clip);
      top += h;
    }
    bytes = 0;
    for (const auto& band : job.pages()[0]->bands()) bytes += band.recordBytes();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["record bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_FullPageImageThroughComplexClips)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
