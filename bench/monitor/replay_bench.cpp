// The print monitor's band replay: each record class drawn into a band of an
// A4 page at 600 dpi (4961 x 400 pixels, the Windows 2000 journal's band),
// and whole pages of text and of photos replayed band by band. A run is a
// band as the monitor renders it: the bitmap and the tag map made, the band
// filled white, the records drawn. Figures are megapixels per second of what
// the records draw; pixman does the same drawing where it has the operation
// (a copy as SRC, solid fills, a colour through a glyph mask, a scaled copy)
// onto a band it fills white first, and a table of ratios follows the run.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <random>
#include <vector>

#include "bench/color/counter_reporter.h"
#include "bench/monitor/band_records.h"
#include "imaging/rastil.h"
#include "journal/band_spool.h"
#include "monitor/band_canvas.h"

namespace {

using namespace bench::monitor;
using mfp::monitor::CBandCanvas;

void Rate(benchmark::State& state, double mpx) {
  state.counters["Mpx/s"] = benchmark::Counter(mpx, benchmark::Counter::kIsIterationInvariantRate);
}

// Renders the band of `records` at page line `top` as the monitor does.
void Replay(CBandCanvas& canvas, const std::vector<Record>& records) {
  std::vector<jr::SpoolRecord> spool;
  for (const auto& r : records) spool.push_back({r.type, r.data});
  if (!canvas.Render(spool)) std::abort();
}

jr::BandHeader Header(int top) {
  jr::BandHeader h{};
  h.top = static_cast<std::uint16_t>(top);
  h.bottom = static_cast<std::uint16_t>(top + kHeight);
  h.width = kWidth;
  h.height = kHeight;
  return h;
}

// A band of pixman's: white, then what the test draws.
class PixmanBand {
 public:
  PixmanBand() : bits_(std::size_t(Stride(kWidth)) * kHeight) {
    image_ = pixman_image_create_bits(PIXMAN_r8g8b8, kWidth, kHeight, reinterpret_cast<std::uint32_t*>(bits_.data()),
                                      Stride(kWidth));
  }
  ~PixmanBand() { pixman_image_unref(image_); }
  pixman_image_t* image() const { return image_; }
  void White() const {
    pixman_color_t white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    pixman_rectangle16_t all{0, 0, kWidth, kHeight};
    pixman_image_fill_rectangles(PIXMAN_OP_SRC, image_, &white, 1, &all);
  }

 private:
  Bytes bits_;
  pixman_image_t* image_;
};

pixman_color_t PixmanColour(std::uint32_t colourRef) {
  auto wide = [](std::uint32_t v) { return static_cast<std::uint16_t>((v & 0xFF) * 0x101); };
  return {wide(colourRef), wide(colourRef >> 8), wide(colourRef >> 16), 0xFFFF};
}

// ---- An empty band: what every band costs before its records ----

void ReplayEmptyBand(benchmark::State& state) {
  CBandCanvas canvas(Header(0));
  for (auto _ : state) Replay(canvas, {});
  Rate(state, double(kWidth) * kHeight / 1e6);
}

// ---- Type 80: a full-band image copied 1:1 ----

Record FullBandImage(unsigned seed) {
  jr::PayloadWriter p;
  p.Put(jr::DibImageHeader{jr::LeU16(0), jr::LeU16(0), jr::LeU16(kWidth), jr::LeU16(kHeight)});
  p.PutBytes(Noise(std::size_t(Stride(kWidth)) * kHeight, seed));
  return {jr::kDibImageRecord, p.Take()};
}

void ReplayImage80(benchmark::State& state) {
  CBandCanvas canvas(Header(0));
  const std::vector<Record> records{FullBandImage(5)};
  for (auto _ : state) Replay(canvas, records);
  Rate(state, double(kWidth) * kHeight / 1e6);
}

void PixmanImageCopy(benchmark::State& state) {
  PixmanBand band;
  Bytes rows = Noise(std::size_t(Stride(kWidth)) * kHeight, 5);
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_r8g8b8, kWidth, kHeight,
                                                 reinterpret_cast<std::uint32_t*>(rows.data()), Stride(kWidth));
  for (auto _ : state) {
    band.White();
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, band.image(), 0, 0, 0, 0, 0, 0, kWidth, kHeight);
  }
  pixman_image_unref(src);
  Rate(state, double(kWidth) * kHeight / 1e6);
}

// ---- Type 84: 2,000 glyphs, 8 lines of 250 ----

void ReplayGlyphs84(benchmark::State& state) {
  CBandCanvas canvas(Header(0));
  const auto records = TextLines(0);
  for (auto _ : state) Replay(canvas, records);
  Rate(state, kGlyphMpx);
  state.counters["glyphs/s"] =
      benchmark::Counter(kGlyphsPerLine * kLines, benchmark::Counter::kIsIterationInvariantRate);
}

// The same glyphs as pixman draws text, on `bands` bands: the ink colour
// through an a8 mask.
void PixmanText(benchmark::State& state, int bands) {
  PixmanBand band;
  Bytes bitmap = GlyphBitmap();
  pixman_image_t* mask = pixman_image_create_bits(PIXMAN_a8, kGlyphWidth, kGlyphRows,
                                                  reinterpret_cast<std::uint32_t*>(bitmap.data()),
                                                  static_cast<int>(jr::RowBytes(kGlyphWidth, 1)));
  const pixman_color_t ink = PixmanColour(kInk);
  pixman_image_t* solid = pixman_image_create_solid_fill(&ink);
  for (auto _ : state) {
    for (int b = 0; b < bands; ++b) {
      band.White();
      for (int line = 0; line < kLines; ++line) {
        for (int i = 0; i < kGlyphsPerLine; ++i) {
          pixman_image_composite32(PIXMAN_OP_OVER, solid, mask, band.image(), 0, 0, 0, 0, 40 + i * kGlyphWidth,
                                   line * (kGlyphRows + 2), kGlyphWidth, kGlyphRows);
        }
      }
    }
  }
  pixman_image_unref(solid);
  pixman_image_unref(mask);
}

void PixmanGlyphs(benchmark::State& state) {
  PixmanText(state, 1);
  Rate(state, kGlyphMpx);
  state.counters["glyphs/s"] =
      benchmark::Counter(kGlyphsPerLine * kLines, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- Type 101: 50 solid fills, PATCOPY ----

constexpr int kFills = 50, kFillWidth = 480, kFillHeight = 300;
constexpr double kFillMpx = double(kFills) * kFillWidth * kFillHeight / 1e6;

jr::Rect32 FillArea(int i) {
  const int left = (i * 97) % (kWidth - kFillWidth), top = (i * 7) % (kHeight - kFillHeight);
  return {jr::LeI32(left), jr::LeI32(top), jr::LeI32(left + kFillWidth), jr::LeI32(top + kFillHeight)};
}

std::vector<Record> Fills() {
  std::vector<Record> records;
  for (int i = 0; i < kFills; ++i) {
    jr::BrushFillHeader h{};
    h.operation = 0xF0F0;
    h.fill = FillArea(i);
    h.brushColour = 0x3060C0 + i;
    for (int b = 0; b < 4; ++b) h.brushHead[b] = 0xFF;  // hatch -1: solid
    jr::BrushPatternHeader pattern{};
    pattern.orientation = 1;
    jr::PayloadWriter p;
    p.Put(h).Put(pattern).PutU32(1);
    records.push_back({jr::kBrushFillRecord, p.Take()});
  }
  return records;
}

void ReplayFills101(benchmark::State& state) {
  CBandCanvas canvas(Header(0));
  const auto records = Fills();
  for (auto _ : state) Replay(canvas, records);
  Rate(state, kFillMpx);
}

void PixmanFills(benchmark::State& state) {
  PixmanBand band;
  for (auto _ : state) {
    band.White();
    for (int i = 0; i < kFills; ++i) {
      const jr::Rect32 r = FillArea(i);
      const pixman_color_t colour = PixmanColour(0x3060C0 + i);
      pixman_rectangle16_t rect{std::int16_t(std::int32_t{r.left}), std::int16_t(std::int32_t{r.top}), kFillWidth,
                                kFillHeight};
      pixman_image_fill_rectangles(PIXMAN_OP_SRC, band.image(), &colour, 1, &rect);
    }
  }
  Rate(state, kFillMpx);
}

// ---- Type 103: 1,000 spans of one line, 200 pixels each ----

constexpr int kSpans = 1000, kSpanWidth = 200;
constexpr double kSpanMpx = double(kSpans) * kSpanWidth / 1e6;

int SpanLeft(int i) { return (i * 37) % (kWidth - kSpanWidth); }
int SpanRow(int i) { return 1 + i % (kHeight - 1); }

Record Spans() {
  jr::AreaFillHeader h{};
  h.kind = jr::kAreaFillKind;
  h.count = 2 * kSpans;
  h.mix = 0x0D0D;
  h.bitsPerPixel = 24;
  h.colour = 0x1EC80A;
  h.orientation = 1;
  for (int b = 0; b < 4; ++b) h.brushHead[b] = 0xFF;
  jr::PayloadWriter p;
  p.Put(h);
  // A span from (x, y) to (x + w, y) fills the row above line y.
  for (int i = 0; i < kSpans; ++i) {
    p.PutI32(SpanLeft(i)).PutI32(SpanRow(i) + 1).PutI32(SpanLeft(i) + kSpanWidth).PutI32(SpanRow(i) + 1);
  }
  return {jr::kAreaFillRecord, p.Take()};
}

void ReplaySpans103(benchmark::State& state) {
  CBandCanvas canvas(Header(0));
  const std::vector<Record> records{Spans()};
  for (auto _ : state) Replay(canvas, records);
  Rate(state, kSpanMpx);
}

void PixmanSpans(benchmark::State& state) {
  PixmanBand band;
  const pixman_color_t colour = PixmanColour(0x1EC80A);
  for (auto _ : state) {
    band.White();
    for (int i = 0; i < kSpans; ++i) {
      pixman_rectangle16_t rect{std::int16_t(SpanLeft(i)), std::int16_t(SpanRow(i)), kSpanWidth, 1};
      pixman_image_fill_rectangles(PIXMAN_OP_SRC, band.image(), &colour, 1, &rect);
    }
  }
  Rate(state, kSpanMpx);
}

// ---- Pages: text, and a photo at 300 dpi scaled to 600 ----

constexpr double kPageMpx = double(kWidth) * kHeight * kPageBands / 1e6;

void ReplayTextPage(benchmark::State& state) {
  std::vector<std::vector<Record>> bands;
  for (int b = 0; b < kPageBands; ++b) bands.push_back(TextLines(b * kHeight));
  CBandCanvas canvas(Header(0));  // one slot's canvas, band after band
  for (auto _ : state) {
    for (int b = 0; b < kPageBands; ++b) {
      canvas.SetBand(Header(b * kHeight));
      Replay(canvas, bands[b]);
    }
  }
  Rate(state, kPageMpx);
  state.counters["pages/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void PixmanTextPage(benchmark::State& state) {
  PixmanText(state, kPageBands);
  Rate(state, kPageMpx);
  state.counters["pages/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// Type 81: the band's part of a 300-dpi photo, half the band's size,
// scaled to the band by the image library's band scaler.
Record PhotoPart(int top, unsigned seed) {
  const int sw = (kWidth + 1) / 2, sh = kHeight / 2;
  jr::StretchDibHeader h{};
  h.x = 0, h.y = static_cast<std::int16_t>(top);
  h.width = kWidth, h.height = kHeight, h.sourceWidth = sw, h.sourceHeight = sh, h.rop3 = SRCCOPY;
  Bytes rows = Noise(std::size_t(Stride(sw)) * (sh + 2), seed);  // the source, its neighbour row and a spare one
  h.rowsLength = static_cast<std::uint32_t>(rows.size());
  jr::PayloadWriter p;
  p.Put(h).PutBytes(rows);
  return {jr::kStretchDibRecord, p.Take()};
}

void ReplayPhotoPage(benchmark::State& state) {
  std::vector<std::vector<Record>> bands;
  for (int b = 0; b < kPageBands; ++b) bands.push_back({PhotoPart(b * kHeight, 100 + b)});
  CBandCanvas canvas(Header(0));
  canvas.SetScaler(&ScalingColorByBand);
  for (auto _ : state) {
    for (int b = 0; b < kPageBands; ++b) {
      canvas.SetBand(Header(b * kHeight));
      Replay(canvas, bands[b]);
    }
  }
  Rate(state, kPageMpx);
  state.counters["pages/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// pixman scales each band's part with a bilinear filter.
void PixmanPhotoPage(benchmark::State& state) {
  PixmanBand band;
  const int sw = (kWidth + 1) / 2, sh = kHeight / 2;
  std::vector<Bytes> parts;
  for (int b = 0; b < kPageBands; ++b) parts.push_back(Noise(std::size_t(Stride(sw)) * sh, 100 + b));
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(double(sw) / kWidth),
                              pixman_double_to_fixed(double(sh) / kHeight));
  for (auto _ : state) {
    for (auto& part : parts) {
      pixman_image_t* src = pixman_image_create_bits(PIXMAN_r8g8b8, sw, sh,
                                                     reinterpret_cast<std::uint32_t*>(part.data()), Stride(sw));
      pixman_image_set_transform(src, &t);
      pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
      band.White();
      pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, band.image(), 0, 0, 0, 0, 0, 0, kWidth, kHeight);
      pixman_image_unref(src);
    }
  }
  Rate(state, kPageMpx);
  state.counters["pages/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(ReplayEmptyBand)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplayImage80)->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanImageCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplayGlyphs84)->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanGlyphs)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplayFills101)->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanFills)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplaySpans103)->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanSpans)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplayTextPage)->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanTextPage)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplayPhotoPage)->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanPhotoPage)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::CounterReporter reporter("Mpx/s", [](const bench::CounterReporter::Values& v) {
    const std::pair<const char*, const char*> pairs[] = {
        {"ReplayImage80", "PixmanImageCopy"}, {"ReplayGlyphs84", "PixmanGlyphs"},
        {"ReplayFills101", "PixmanFills"},    {"ReplaySpans103", "PixmanSpans"},
        {"ReplayTextPage", "PixmanTextPage"}, {"ReplayPhotoPage", "PixmanPhotoPage"},
    };
    std::printf("\n%-24s %12s %10s %7s\n", "band of", "replay Mpx/s", "pixman", "ratio");
    for (auto [replay, pixman] : pairs) {
      auto a = v.find(replay), b = v.find(pixman);
      if (a == v.end() || b == v.end()) continue;
      std::printf("%-24s %12.1f %10.1f %7.2f\n", replay, a->second, b->second, a->second / b->second);
    }
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
