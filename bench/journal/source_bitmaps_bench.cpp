// The Windows 98 journal's per-pixel work on one 600-dpi A4 band (4,961 x 400
// pixels): quarter turns of grey and 24-bit rows (tiled, against the plain
// column walk), DIBs of 8 and 24 bits into 24-bit rows, and a 1-bit device
// bitmap into grey rows. Reports nanoseconds per pixel.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "journal/source_bitmaps.h"

namespace {

using namespace mfp::journal;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kWidth = 4961, kHeight = 400;

// The seed is fixed, so every call with the same length returns the same bytes and runs can be
// compared. Each draw gives 32 bits, of which the cast keeps the low eight.
Bytes Noise(std::size_t n) {
  Bytes b(n);
  std::mt19937 random(1);
  for (auto& v : b) v = static_cast<std::uint8_t>(random());
  return b;
}

// Seconds a pixel (shown with its SI prefix: 1.2n is 1.2 ns).
void PerPixel(benchmark::State& state) {
  // The value is the pixels of one iteration, 4,961 x 400 = 1,984,400. The rate flag multiplies it
  // by the iterations and divides by the measured time, and kInvert then turns pixels per second
  // into seconds per pixel: an iteration of 2 ms shows as about 1 ns.
  state.counters["s/pixel"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight,
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

void Transpose(benchmark::State& state, int bytesPerPixel, bool tiled) {
  const Bytes src = Noise(RowBytes(kWidth, bytesPerPixel) * kHeight);
  // A quarter turn swaps the sides: the output has kWidth rows of kHeight pixels, so its stride
  // comes from kHeight.
  Bytes out(RowBytes(kHeight, bytesPerPixel) * kWidth);
  const std::size_t ss = RowBytes(kWidth, bytesPerPixel), os = RowBytes(kHeight, bytesPerPixel);
  for (auto _ : state) {
    if (tiled) {
      TransposePixels(src.data(), kWidth, kHeight, out.data(), bytesPerPixel);
    } else {
      // The plain definition, column by column.
      for (std::int32_t i = 0; i < kWidth; ++i) {
        for (std::int32_t k = 0; k < kHeight; ++k) {
          // Source column i becomes output row kWidth - 1 - i, a turn to the left for top-down
          // rows: pixel (4960, 0) lands at the start of row 0 and pixel (0, 0) at the start of row
          // 4960.
          std::memcpy(out.data() + (kWidth - 1 - i) * os + k * bytesPerPixel, src.data() + k * ss + i * bytesPerPixel,
                      static_cast<std::size_t>(bytesPerPixel));
        }
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  PerPixel(state);
}
void BM_TransposeBytes(benchmark::State& s) { Transpose(s, 1, true); }
void BM_TransposeBytesPlain(benchmark::State& s) { Transpose(s, 1, false); }
void BM_TransposeRgb(benchmark::State& s) { Transpose(s, 3, true); }
void BM_TransposeRgbPlain(benchmark::State& s) { Transpose(s, 3, false); }

void DibToRgb(benchmark::State& state, std::uint16_t bpp) {
  DibInfoHeader h{};
  h.size = sizeof h;
  h.width = kWidth;
  h.height = kHeight;
  h.planes = 1;
  h.bitCount = bpp;
  // Up to 8 bits a pixel, a colour table of 4-byte entries follows the header: 4 << 8 = 1,024
  // bytes for 256 colours. The header is copied over the noise afterwards, so only the table stays
  // random.
  Bytes info = Noise(sizeof h + (bpp <= 8 ? 4u << bpp : 0));
  std::memcpy(info.data(), &h, sizeof h);
  // DIB rows are padded to 32 bits: 4,961 pixels take 4,964 bytes at 8 bits and 14,884 at 24.
  const Bytes bits = Noise((static_cast<std::size_t>(kWidth) * bpp + 31) / 32 * 4 * kHeight);
  const DibSource dib(info.data(), bits.data());
  const std::size_t stride = RowBytes(kWidth, 3);
  Bytes out(stride * kHeight);
  for (auto _ : state) {
    benchmark::DoNotOptimize(DibRectToRgbInOrder(dib, 0, 0, kWidth, kHeight, stride, out.data(), DrawMode{}, 0));
    benchmark::ClobberMemory();
  }
  PerPixel(state);
}
void BM_Dib8ToRgb(benchmark::State& s) { DibToRgb(s, 8); }
void BM_Dib24ToRgb(benchmark::State& s) { DibToRgb(s, 24); }

void BM_DeviceBitmap1ToGrey(benchmark::State& state) {
  DeviceBitmapHeader h{};
  h.width = kWidth;
  h.height = kHeight;
  h.planes = 1;
  h.bitsPerPixel = 1;
  // The stride is worked out from the header, so its fields must be set before this line.
  const Bytes bits = Noise(DeviceBitmapStride(h) * kHeight);
  const std::size_t stride = RowBytes(kWidth, 1);
  Bytes out(stride * kHeight);
  for (auto _ : state) {
    benchmark::DoNotOptimize(DeviceBitmapRect(h, bits.data(), 0, 0, kWidth, kHeight, stride, out.data()));
    benchmark::ClobberMemory();
  }
  PerPixel(state);
}

BENCHMARK(BM_TransposeBytes);
BENCHMARK(BM_TransposeBytesPlain);
BENCHMARK(BM_TransposeRgb);
BENCHMARK(BM_TransposeRgbPlain);
BENCHMARK(BM_Dib8ToRgb);
BENCHMARK(BM_Dib24ToRgb);
BENCHMARK(BM_DeviceBitmap1ToGrey);

}  // namespace

BENCHMARK_MAIN();
