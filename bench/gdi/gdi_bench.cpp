// The raster engine on the print monitor's bands: an A4 page at 600 dpi is
// 4961 pixels wide, replayed in bands of 400 rows into a bottom-up 24-bit DIB
// section. Figures are destination megapixels per second; pixman does the
// same work where it has an equivalent operation (fills, copies, a repeated
// pattern, nearest-neighbour scaling) on the same memory, in its r8g8b8
// format (the DIB's byte order). A table of ratios follows the run.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/color/counter_reporter.h"
#include "platform/kernel/win32.h"

namespace {

constexpr int kWidth = 4961, kHeight = 400;
constexpr double kBandMpx = double(kWidth) * kHeight / 1e6;

// mpx is the work of one iteration; the flag multiplies it by the iteration count and divides by
// the time. A band of 1.9844 Mpx filled in 1 ms gives about 1984.
void Rate(benchmark::State& state, double mpx) {
  state.counters["Mpx/s"] = benchmark::Counter(mpx, benchmark::Counter::kIsIterationInvariantRate);
}

std::vector<std::uint8_t> Noise(std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> v(bytes);
  for (auto& b : v) b = std::uint8_t(random());
  return v;
}

// DIB rows are padded to a multiple of four bytes: 4961 pixels take 14883 bytes and round up to
// 14884, while 12 pixels take 36 and need no padding.
int Stride(int width) { return (width * 3 + 3) & ~3; }

BITMAPINFO Info(int width, int height) {
  BITMAPINFO info{};
  // A positive height makes the rows bottom-up. The image size may stay 0 for uncompressed BI_RGB.
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  return info;
}

// The band canvas: a bottom-up 24-bit DIB section in a memory DC.
class Band {
 public:
  // The section's memory comes back through bits_, and drawing on dc_ reaches it once the bitmap
  // is selected. The noise gives varied input to operations that read the destination, and touches
  // the memory before timing starts.
  Band(int width = kWidth, int height = kHeight) {
    BITMAPINFO info = Info(width, height);
    ref_ = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    bitmap_ = CreateDIBSection(ref_, &info, DIB_RGB_COLORS, &bits_, HANDLE{}, 0);
    dc_ = CreateCompatibleDC(ref_);
    old_ = SelectObject(dc_, bitmap_);
    std::vector<std::uint8_t> fill = Noise(std::size_t(Stride(width)) * height, 3);
    std::memcpy(bits_, fill.data(), fill.size());
  }
  ~Band() {
    // The old bitmap goes back first, since a bitmap still selected into a DC cannot be deleted.
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
    DeleteDC(ref_);
  }
  HDC dc() const { return dc_; }
  void* bits() const { return bits_; }

 private:
  HDC ref_, dc_;
  HBITMAP bitmap_, old_;
  void* bits_ = nullptr;
};

// pixman's view of the same memory (bottom-up rows are just rows to it).
pixman_image_t* PixmanOf(void* bits, int width, int height) {
  // pixman borrows the memory: unref frees its image object but not the pixels, so the band or
  // vector must outlive it. The stride is in bytes and must be a multiple of four.
  return pixman_image_create_bits(PIXMAN_r8g8b8, width, height, static_cast<std::uint32_t*>(bits), Stride(width));
}

// ---- Fills ----

void GdiPatCopySolid(benchmark::State& state) {
  Band band;
  HBRUSH brush = CreateSolidBrush(RGB(200, 120, 40));
  RECT all{0, 0, kWidth, kHeight};
  for (auto _ : state) FillRect(band.dc(), &all, brush);
  DeleteObject(brush);
  Rate(state, kBandMpx);
}

void PixmanFillSolid(benchmark::State& state) {
  Band band;
  pixman_image_t* image = PixmanOf(band.bits(), kWidth, kHeight);
  // The colour of GdiPatCopySolid with each 8-bit channel repeated to fill 16 bits: 200 is 0xC8,
  // hence 0xC8C8.
  pixman_color_t colour{0xC8C8, 0x7878, 0x2828, 0xFFFF};
  pixman_rectangle16_t rect{0, 0, std::uint16_t(kWidth), std::uint16_t(kHeight)};
  for (auto _ : state) pixman_image_fill_rectangles(PIXMAN_OP_SRC, image, &colour, 1, &rect);
  pixman_image_unref(image);
  Rate(state, kBandMpx);
}

void GdiHatchFill(benchmark::State& state) {
  Band band;
  HBRUSH brush = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 0, 255));
  RECT all{0, 0, kWidth, kHeight};
  for (auto _ : state) FillRect(band.dc(), &all, brush);
  DeleteObject(brush);
  Rate(state, kBandMpx);
}

// The hatch as an 8 x 8 image repeated over the band.
void PixmanRepeatPattern(benchmark::State& state) {
  Band band;
  std::vector<std::uint8_t> cells(8 * 24, 0xFF);
  pixman_image_t* dst = PixmanOf(band.bits(), kWidth, kHeight);
  pixman_image_t* pattern =
      pixman_image_create_bits(PIXMAN_r8g8b8, 8, 8, reinterpret_cast<std::uint32_t*>(cells.data()), 24);
  // Without the repeat, pixman would take everything outside the 8 x 8 source as transparent, and
  // just one corner of the band would get the pattern.
  pixman_image_set_repeat(pattern, PIXMAN_REPEAT_NORMAL);
  for (auto _ : state)
    pixman_image_composite32(PIXMAN_OP_SRC, pattern, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
  pixman_image_unref(pattern);
  pixman_image_unref(dst);
  Rate(state, kBandMpx);
}

void GdiPatBlt(benchmark::State& state, DWORD rop) {
  Band band;
  HBRUSH brush = CreateSolidBrush(RGB(200, 120, 40));
  SelectObject(band.dc(), brush);
  // PATINVERT XORs the brush into the band, and DSTINVERT flips the band and ignores the brush.
  // Both read the destination, unlike a solid fill.
  for (auto _ : state) PatBlt(band.dc(), 0, 0, kWidth, kHeight, rop);
  SelectObject(band.dc(), HBRUSH(GetStockObject(WHITE_BRUSH)));
  DeleteObject(brush);
  Rate(state, kBandMpx);
}

// ---- Image records: StretchDIBits of 24-bit bottom-up rows ----

void GdiDib(benchmark::State& state, DWORD rop) {
  Band band;
  auto rows = Noise(std::size_t(Stride(kWidth)) * kHeight, 5);
  BITMAPINFO info = Info(kWidth, kHeight);
  // Of the operations registered below, PSDPxax alone uses the brush; the other three work without
  // it.
  HBRUSH brush = CreateHatchBrush(HS_CROSS, RGB(255, 0, 0));
  SelectObject(band.dc(), brush);
  for (auto _ : state)
    StretchDIBits(band.dc(), 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, rows.data(), &info, DIB_RGB_COLORS, rop);
  SelectObject(band.dc(), HBRUSH(GetStockObject(WHITE_BRUSH)));
  DeleteObject(brush);
  Rate(state, kBandMpx);
}

void PixmanCopy(benchmark::State& state) {
  Band band;
  auto rows = Noise(std::size_t(Stride(kWidth)) * kHeight, 5);
  pixman_image_t* dst = PixmanOf(band.bits(), kWidth, kHeight);
  pixman_image_t* src = PixmanOf(rows.data(), kWidth, kHeight);
  for (auto _ : state) pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
  pixman_image_unref(src);
  pixman_image_unref(dst);
  Rate(state, kBandMpx);
}

// Scaled images: the source twice (shrink) or half (enlarge) the band's size.
void GdiStretch(benchmark::State& state, int num, int den, int mode) {
  Band band;
  // Integer division drops the half pixel: 2/1 gives a 9922 x 800 source, 1/2 gives 2480 x 200.
  int sw = kWidth * num / den, sh = kHeight * num / den;
  auto rows = Noise(std::size_t(Stride(sw)) * sh, 9);
  BITMAPINFO info = Info(sw, sh);
  SetStretchBltMode(band.dc(), mode);
  for (auto _ : state)
    StretchDIBits(band.dc(), 0, 0, kWidth, kHeight, 0, 0, sw, sh, rows.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  Rate(state, kBandMpx);
}

void PixmanNearest(benchmark::State& state, int num, int den) {
  Band band;
  int sw = kWidth * num / den, sh = kHeight * num / den;
  // Size and seed match GdiStretch, so both scale the same bytes.
  auto rows = Noise(std::size_t(Stride(sw)) * sh, 9);
  pixman_image_t* dst = PixmanOf(band.bits(), kWidth, kHeight);
  pixman_image_t* src = PixmanOf(rows.data(), sw, sh);
  pixman_transform_t t;
  // pixman's transform maps destination to source, so the factor is source over destination: 2
  // when shrinking, about 0.5 when enlarging.
  pixman_transform_init_scale(&t, pixman_double_to_fixed(double(sw) / kWidth),
                              pixman_double_to_fixed(double(sh) / kHeight));
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
  for (auto _ : state) pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
  pixman_image_unref(src);
  pixman_image_unref(dst);
  Rate(state, kBandMpx);
}

// ---- Many small calls: the spans of an area fill, the glyphs of a text ----

void GdiSpans(benchmark::State& state) {
  Band band;
  HBRUSH brush = CreateSolidBrush(RGB(10, 200, 30));
  SelectObject(band.dc(), brush);
  // x stays below 4000, so a 200-pixel span ends before 4200 and is never clipped at the
  // 4961-pixel width; y moves on one row a span and wraps after 400.
  for (auto _ : state)
    for (int i = 0; i < 1000; ++i) PatBlt(band.dc(), (i * 37) % 4000, i % kHeight, 200, 1, PATCOPY);
  SelectObject(band.dc(), HBRUSH(GetStockObject(WHITE_BRUSH)));
  DeleteObject(brush);
  Rate(state, 1000 * 200 / 1e6);
  state.counters["calls/s"] = benchmark::Counter(1000, benchmark::Counter::kIsIterationInvariantRate);
}

void PixmanSpans(benchmark::State& state) {
  Band band;
  pixman_image_t* image = PixmanOf(band.bits(), kWidth, kHeight);
  pixman_color_t colour{0x0A0A, 0xC8C8, 0x1E1E, 0xFFFF};
  for (auto _ : state)
    for (int i = 0; i < 1000; ++i) {
      // One call a span, at the positions of GdiSpans, although pixman could take many rectangles
      // at once: this way the cost of a call is compared too.
      pixman_rectangle16_t rect{std::int16_t((i * 37) % 4000), std::int16_t(i % kHeight), 200, 1};
      pixman_image_fill_rectangles(PIXMAN_OP_SRC, image, &colour, 1, &rect);
    }
  pixman_image_unref(image);
  Rate(state, 1000 * 200 / 1e6);
  state.counters["calls/s"] = benchmark::Counter(1000, benchmark::Counter::kIsIterationInvariantRate);
}

// A glyph as the replay draws it: a mask with SRCPAINT, then its colour
// image with SRCAND, 12 x 16 pixels each.
void GdiGlyphs(benchmark::State& state) {
  Band band;
  auto mask = Noise(std::size_t(Stride(12)) * 16, 11), colour = Noise(std::size_t(Stride(12)) * 16, 12);
  BITMAPINFO info = Info(12, 16);
  for (auto _ : state)
    for (int i = 0; i < 2000; ++i) {
      // x moves 13 pixels a glyph and wraps before 4949, so a 12-pixel glyph always fits the
      // width. y moves 20 rows after every 380 glyphs: glyph 1999 has y = 5 x 20 = 100.
      int x = (i * 13) % (kWidth - 12), y = (i / 380) * 20 % (kHeight - 16);
      // The order matters: OR first turns the band white where the mask is set, then AND leaves
      // the colour image there. Where the mask is black and the image white, the band shows
      // through unchanged.
      StretchDIBits(band.dc(), x, y, 12, 16, 0, 0, 12, 16, mask.data(), &info, DIB_RGB_COLORS, SRCPAINT);
      StretchDIBits(band.dc(), x, y, 12, 16, 0, 0, 12, 16, colour.data(), &info, DIB_RGB_COLORS, SRCAND);
    }
  // Each glyph counts once though it is drawn in two passes: 2000 x 192 pixels are 0.384 Mpx.
  Rate(state, 2000 * 12 * 16 / 1e6);
  state.counters["glyphs/s"] = benchmark::Counter(2000, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(GdiPatCopySolid);
BENCHMARK(PixmanFillSolid);
BENCHMARK(GdiHatchFill);
BENCHMARK(PixmanRepeatPattern);
// The second argument becomes the run name's suffix, as in GdiPatBlt/PatInvert; the pairs in main
// name captured runs in this form, so renaming one here means changing it there.
BENCHMARK_CAPTURE(GdiPatBlt, PatInvert, PATINVERT);
BENCHMARK_CAPTURE(GdiPatBlt, DstInvert, DSTINVERT);
BENCHMARK_CAPTURE(GdiDib, SrcCopy, SRCCOPY);
BENCHMARK(PixmanCopy);
BENCHMARK_CAPTURE(GdiDib, SrcAnd, SRCAND);
BENCHMARK_CAPTURE(GdiDib, SrcPaint, SRCPAINT);
// The result is P ^ (S & (D ^ P)): where the source is white the band stays, where it is black the
// brush shows.
BENCHMARK_CAPTURE(GdiDib, PSDPxax, 0x00B8074Au);
// BLACKONWHITE ANDs the dropped rows and columns into those kept, while COLORONCOLOR simply drops
// them. The second is the one comparable to nearest-neighbour sampling, so main pairs that run
// with pixman.
BENCHMARK_CAPTURE(GdiStretch, Shrink2AndScans, 2, 1, BLACKONWHITE);
BENCHMARK_CAPTURE(GdiStretch, Shrink2DeleteScans, 2, 1, COLORONCOLOR);
BENCHMARK_CAPTURE(PixmanNearest, Shrink2, 2, 1);
BENCHMARK_CAPTURE(GdiStretch, Enlarge2, 1, 2, BLACKONWHITE);
BENCHMARK_CAPTURE(PixmanNearest, Enlarge2, 1, 2);
BENCHMARK(GdiSpans);
BENCHMARK(PixmanSpans);
BENCHMARK(GdiGlyphs);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::CounterReporter reporter("Mpx/s", [](const bench::CounterReporter::Values& v) {
    const std::pair<const char*, const char*> pairs[] = {
        {"GdiPatCopySolid", "PixmanFillSolid"},
        {"GdiHatchFill", "PixmanRepeatPattern"},
        {"GdiDib/SrcCopy", "PixmanCopy"},
        {"GdiStretch/Shrink2DeleteScans", "PixmanNearest/Shrink2"},
        {"GdiStretch/Enlarge2", "PixmanNearest/Enlarge2"},
        {"GdiSpans", "PixmanSpans"},
    };
    std::printf("\n%-32s %10s %10s %7s\n", "operation", "gdi Mpx/s", "pixman", "ratio");
    for (auto [gdi, pixman] : pairs) {
      auto a = v.find(gdi), b = v.find(pixman);
      // A benchmark left out by --benchmark_filter has no value, so its pair is skipped.
      if (a == v.end() || b == v.end()) continue;
      std::printf("%-32s %10.1f %10.1f %7.2f\n", gdi, a->second, b->second, a->second / b->second);
    }
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
