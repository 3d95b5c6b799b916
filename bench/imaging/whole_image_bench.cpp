// Rotation and the whole-image analyses on a letter page scanned at 300 dpi
// (2550 x 3300 pixels): throughput in megapixels per second and time per
// pixel of the input. The film detectors run on holder-sized scans.
//
//   rastil_whole_image_bench                       fast kernels
//   RASTIL_DISABLE=sse2 rastil_whole_image_bench   plain kernels (only the
//                                                  Fourier transform has others)
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "imaging/rastil.h"
#include "imaging/tests/canvas.h"

namespace {

using rastil::testing::Canvas;
using rastil::testing::Rgb;
using rastil::testing::TurnedRect;

constexpr DWORD kW = 2550, kH = 3300;

// pixels is the count for one iteration; the library multiplies it by the iterations and divides
// by the time. A full page is 8.415 Mpx, so an iteration of 10 ms shows as 841.5 Mpx/s and about
// 1.19 ns per pixel.
void SetRate(benchmark::State& state, double pixels) {
  state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  // Seconds per pixel, shown with an SI prefix (n for nanoseconds).
  state.counters["time/px"] = benchmark::Counter(
      pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A scanned page: a document turned by 2 degrees on the dark lid, with
// lines of text, a photo of fine halftone dots and a coloured rule.
const Canvas& Page() {
  // Drawn once, on the first call, and then shared by the benchmarks. They fetch it ahead of their
  // timed loops, so drawing is not measured, and they must write results to buffers of their own.
  static const Canvas page = [] {
    Canvas c(kW, kH, Rgb{12, 12, 14}, 2);
    c.Fill(TurnedRect(kW / 2.0, kH / 2.0, 2350, 3100, 2), Rgb{232, 230, 228});
    std::mt19937 gen(5);
    // 30 lines of text, 20 rows high, starting at rows 400, 448 and so on to 1792. A column is
    // dark over the full height of its line with a chance of two in three; the fixed seed gives
    // the same page on every run.
    for (DWORD y = 400; y < 1800; y += 48)
      for (DWORD x = 300; x < 2200; ++x)
        if (gen() % 3 != 0)
          for (DWORD k = 0; k < 20; ++k) c.Set(x, y + k, Rgb{30, 30, 30});
    for (DWORD y = 2000; y < 2800; ++y)
      for (DWORD x = 400; x < 1600; ++x) {
        // A checkerboard of 3 x 3 pixel cells, repeating every 6 pixels. At (400, 2000) the cell
        // sum is 133 + 666 = 799, odd, so v is 90. The channels stay between 70 and 180, so the
        // offsets cannot wrap.
        const auto v = static_cast<std::uint8_t>(((x / 3 + y / 3) & 1) ? 90 : 170);
        c.Set(x, y, Rgb{v, static_cast<std::uint8_t>(v + 10), static_cast<std::uint8_t>(v - 20)});
      }
    for (DWORD y = 2900; y < 2906; ++y)
      for (DWORD x = 300; x < 2200; ++x) c.Set(x, y, Rgb{20, 40, 220});
    return c;
  }();
  return page;
}

// Takes the middle channel as the gray value and packs the rows without padding, so the stride is
// the width itself, 2550 for the page, and not a multiple of 4.
std::vector<std::uint8_t> GrayOf(const Canvas& c) {
  std::vector<std::uint8_t> g(static_cast<std::size_t>(c.width()) * c.height());
  for (DWORD y = 0; y < c.height(); ++y)
    for (DWORD x = 0; x < c.width(); ++x) g[y * c.width() + x] = c.At(x, y)[1];
  return g;
}

// ---- Rotation ----

struct RotationCase {
  bool colour;
  float angle;
  DWORD band;  // rows per call; 0: the whole page in one call
};

void Rotate(benchmark::State& state, RotationCase rc) {
  static const Canvas& page = Page();
  static const std::vector<std::uint8_t> gray = GrayOf(page);
  const int bytes = rc.colour ? 3 : 1;
  const BYTE* src = rc.colour ? page.data() : gray.data();
  const DWORD sb = rc.colour ? page.bpl() : kW;
  LONG outW = 0, outH = 0;
  // The output size depends on the angle, so it has to be known before the stride and the buffer
  // are computed.
  GetRotateSize(kW, kH, &outW, &outH, rc.angle);
  // Rounds the row up to a multiple of 4 bytes: 2550 colour pixels take 7650 bytes and get a
  // stride of 7652.
  const DWORD db = (static_cast<DWORD>(outW) * bytes + 3) & ~3u;
  std::vector<std::uint8_t> dst(static_cast<std::size_t>(db) * outH), row(sb);
  auto call = rc.colour ? RotationColor : RotationGray;
  for (auto _ : state) {
    if (rc.band == 0) {
      call(src, dst.data(), sb, kW, kH, kH, db, rc.angle, 0, 4, nullptr);
    } else {
      // With 64 rows there are 52 calls, the last with 36 rows. The state is 0 for the first band,
      // 1 between and 2 for the last, while the whole-page call above passes 4. The source pointer
      // advances, but each call gets the start of the whole output and the same row buffer, whose
      // contents therefore last from band to band.
      for (DWORD done = 0; done < kH; done += rc.band) {
        const DWORD lines = std::min(rc.band, kH - done);
        const DWORD state_ = done == 0 ? 0 : (done + lines == kH ? 2 : 1);
        call(src + static_cast<std::size_t>(done) * sb, dst.data(), sb, kW, lines, kH, db, rc.angle, 0, state_,
             row.data());
      }
    }
    benchmark::DoNotOptimize(dst.data());
  }
  // Counts input pixels, so angles with different output sizes stay comparable.
  SetRate(state, double(kW) * kH);
}
BENCHMARK_CAPTURE(Rotate, colour_90_bands64, RotationCase{true, 90, 64})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Rotate, colour_90_whole, RotationCase{true, 90, 0})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Rotate, gray_90_bands64, RotationCase{false, 90, 64})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Rotate, colour_7_bands64, RotationCase{true, 7, 64})->Unit(benchmark::kMillisecond);
// One row per call makes 3300 calls instead of 52, which brings out the cost per call.
BENCHMARK_CAPTURE(Rotate, colour_7_bands1, RotationCase{true, 7, 1})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Rotate, colour_7_whole, RotationCase{true, 7, 0})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Rotate, gray_7_bands64, RotationCase{false, 7, 64})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Rotate, gray_7_whole, RotationCase{false, 7, 0})->Unit(benchmark::kMillisecond);

// The scanner's road: the requested rectangle, colour, 64-row bands.
void RotateSmallEx(benchmark::State& state) {
  const Canvas& page = Page();
  const float angle = 3.7f;
  LONG w = 2300, h = 3000, ox = 0, oy = 0;
  // w and h go in as the wanted size and are read back to size the output, while the rotation
  // calls below still get the wanted 2300 x 3000.
  GetRotateSmallSizeEx(kW, kH, &w, &h, &ox, &oy, angle);
  const DWORD db = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
  std::vector<std::uint8_t> dst(static_cast<std::size_t>(db) * h), row(page.bpl());
  for (auto _ : state) {
    for (DWORD done = 0; done < kH; done += 64) {
      const DWORD lines = std::min<DWORD>(64, kH - done);
      RotationSmallColorEx(page.data() + static_cast<std::size_t>(done) * page.bpl(), dst.data(), page.bpl(), kW,
                           lines, kH, db, 2300, 3000, angle, 0, done == 0 ? 0 : 1, row.data());
    }
    benchmark::DoNotOptimize(dst.data());
  }
  SetRate(state, double(kW) * kH);
}
BENCHMARK(RotateSmallEx)->Unit(benchmark::kMillisecond);

// ---- Seams, crop and skew ----

void EraseSeams(benchmark::State& state) {
  const Canvas& page = Page();
  std::vector<std::uint8_t> dst(page.bytes().size());
  for (auto _ : state) {
    EraseImageShiftColor(page.data(), dst.data(), page.bpl(), kW, kH, 0, 2550, 300);
    benchmark::DoNotOptimize(dst.data());
  }
  SetRate(state, double(kW) * kH);
}
BENCHMARK(EraseSeams)->Unit(benchmark::kMillisecond);

void Crop(benchmark::State& state, bool ex) {
  const Canvas& page = Page();
  ImageRegion found{};
  float angle = 0;
  for (auto _ : state) {
    if (ex) {
      AutoCropColorEx(page.data(), page.bpl(), kW, kH, &found, &angle, 0, nullptr, nullptr);
    } else {
      AutoCropColor(page.data(), page.bpl(), kW, kH, &found, &angle, 0, nullptr);
    }
    benchmark::DoNotOptimize(found);
  }
  // The angle from the last iteration, to be held against the 2 degrees by which the page was
  // drawn turned.
  state.SetLabel("angle " + std::to_string(angle));
  SetRate(state, double(kW) * kH);
}
BENCHMARK_CAPTURE(Crop, AutoCropColor, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Crop, AutoCropColorEx, true)->Unit(benchmark::kMillisecond);

void SkewOnBackground(benchmark::State& state) {
  const Canvas& page = Page();
  float angle = 0;
  for (auto _ : state) benchmark::DoNotOptimize(angle = RotateAngleColor(page.data(), page.bpl(), kW, kH, 0, 60, nullptr));
  // The rate is per pixel of the whole page, however many of them the call reads.
  SetRate(state, double(kW) * kH);
}
BENCHMARK(SkewOnBackground)->Unit(benchmark::kMicrosecond);

// ---- Screen and colour analysis ----

void DescreenWindow(benchmark::State& state, bool flat) {
  static const Canvas flatPage(kW, kH, Rgb{200, 200, 200});
  const Canvas& page = flat ? flatPage : Page();
  ImageRegion chosen{};
  for (auto _ : state) {
    AutoDescreenColor(page.data(), page.bpl(), kW, kH, &chosen, nullptr);
    benchmark::DoNotOptimize(chosen);
  }
  SetRate(state, double(kW) * kH);
}
BENCHMARK_CAPTURE(DescreenWindow, flat_page_worst_case, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DescreenWindow, scanned_page, false)->Unit(benchmark::kMillisecond);

void ScreenFrequency(benchmark::State& state) {
  const Canvas& page = Page();
  // Both corners are inclusive: 500 to 627 and 2100 to 2227 make 128 x 128 pixels, the count given
  // to SetRate. The window lies wholly inside the halftone photo.
  const ImageRegion window{500, 2100, 627, 2227};
  BYTE lpi = 0;
  for (auto _ : state) {
    DetectLpiColor(page.data(), page.bpl(), kW, kH, &lpi, &window);
    benchmark::DoNotOptimize(lpi);
  }
  SetRate(state, 128.0 * 128.0);
}
BENCHMARK(ScreenFrequency)->Unit(benchmark::kMicrosecond);

void ContentType(benchmark::State& state) {
  const Canvas& page = Page();
  LONG type = 0;
  for (auto _ : state) benchmark::DoNotOptimize(type = AutoTypeColor(page.data(), page.bpl(), kW, kH, nullptr));
  state.SetLabel("type " + std::to_string(type));
  SetRate(state, double(kW) * kH);
}
BENCHMARK(ContentType)->Unit(benchmark::kMillisecond);

void Background(benchmark::State& state, bool colour) {
  const Canvas& page = Page();
  static const std::vector<std::uint8_t> gray = GrayOf(page);
  // Colour output keeps the page's padded stride; gray output is packed like its source.
  std::vector<std::uint8_t> dst(colour ? page.bytes().size() : gray.size());
  for (auto _ : state) {
    if (colour) {
      Bkground_Remove_Color(page.data(), dst.data(), page.bpl(), kW, kH, 100, 0);
    } else {
      Bkground_Remove_Gray(gray.data(), dst.data(), 0, kW, kH, 100, 0);
    }
    benchmark::DoNotOptimize(dst.data());
  }
  SetRate(state, double(kW) * kH);
}
BENCHMARK_CAPTURE(Background, colour, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Background, gray, false)->Unit(benchmark::kMillisecond);

// ---- Film frames ----

// A 300-dpi scan of the first model's holder with six slides, and a 60-dpi
// scan of the second model's negative holder.
void Film(benchmark::State& state, int which) {
  static const Canvas slides = [] {
    Canvas c(1500, 2100, Rgb{0, 0, 0});
    // Positions are in units of 6 pixels: {17, 59} becomes (102, 354). A white strip runs from
    // there to the nearer side edge, and the slide is centred 300 pixels inward, here over columns
    // 210 to 594 and rows 234 to 474. The first three entries must be the left-hand ones, as k < 3
    // picks the side.
    const int pos[6][2] = {{17, 59}, {17, 177}, {17, 295}, {235, 59}, {235, 177}, {235, 295}};
    for (int k = 0; k < 6; ++k) {
      const DWORD px = pos[k][0] * 6, py = pos[k][1] * 6;
      const bool left = k < 3;
      for (DWORD y = py - 120; y <= py + 120; ++y)
        for (DWORD x = left ? 0 : px; x <= (left ? px : 1499); ++x) c.Set(x, y, Rgb{255, 255, 255});
      const DWORD cx = left ? px + 300 : px - 300;
      for (DWORD y = py - 120; y <= py + 120; ++y)
        for (DWORD x = cx - 192; x <= cx + 192; ++x) c.Set(x, y, Rgb{150, 140, 130});
    }
    return c;
  }();
  static const Canvas negatives = [] {
    Canvas c(480, 600, Rgb{0, 0, 0});
    for (DWORD left : {76u, 209u, 343u})
      for (DWORD y = 30; y <= 570; ++y)
        for (DWORD x = left; x <= left + 58; ++x) {
          // Frames of 78 rows repeat every 89.3, so gaps are 11 or 12 rows; the first covers rows
          // 118 to 129. For rows 30 to 39 fmod keeps the negative sign, so they count as frame.
          // Each strip gets 6 frames, 18 in all.
          const bool frame = std::fmod(y - 40.0, 89.3) < 78;
          c.Set(x, y, frame ? Rgb{90, 80, 70} : Rgb{200, 190, 180});
        }
    return c;
  }();
  const Canvas& c = which == 0 ? slides : negatives;
  // The detectors are not told the array's length, so it must have room for as many frames as they
  // can write.
  ImageRegion out[21];
  LONG n = 0;
  for (auto _ : state) {
    n = which == 0 ? TPOPositiveAutoRegion(c.data(), c.bpl(), LONG(c.width()), LONG(c.height()), 300, out, 0)
                   : TPONegativeAutoRegion3390XT(c.data(), c.bpl(), LONG(c.width()), LONG(c.height()), 60, out, 0);
    benchmark::DoNotOptimize(out);
  }
  // Comparing this with the 6 slides or 18 negative frames drawn shows whether the timed run found
  // them.
  state.SetLabel("frames " + std::to_string(n));
  SetRate(state, double(c.width()) * c.height());
}
BENCHMARK_CAPTURE(Film, TPOPositiveAutoRegion_300dpi, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Film, TPONegativeAutoRegion3390XT_60dpi, 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
