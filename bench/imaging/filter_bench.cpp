// Filter and descreen throughput on a 2550 x 3300 colour scan (A4 letter at
// 300 dpi) in bands of 64 rows, in megapixels per second, beside libvips'
// integer 3 x 3 convolution and 3 x 3 median of the same image, one thread.
// Also the band pipeline with descreen, unsharp mask and scaling.
//
//   rastil_filter_bench                        packed-integer kernels
//   RASTIL_DISABLE=sse2 rastil_filter_bench    plain kernels
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "imaging/rastil.h"

namespace {

constexpr DWORD kWidth = 2550, kHeight = 3300, kBand = 64;

std::vector<std::uint8_t> Scan(std::size_t bytes) {
  std::mt19937 gen(11);
  std::vector<std::uint8_t> v(bytes);
  std::uint8_t value = 128;
  for (std::size_t i = 0; i < bytes; ++i) {
    if (gen() % 6 == 0) value = static_cast<std::uint8_t>(gen());
    v[i] = static_cast<std::uint8_t>(value + ((i / 3) % 4 == 0 ? 40 : 0));  // a coarse screen
  }
  return v;
}

using BandFn = std::function<ImageOpResult(const BYTE* src, BYTE* dst, DWORD bpl, DWORD lines, DWORD state,
                                           BYTE* history)>;

// Both sides do the same work: the whole scan in, the whole filtered image
// out into a buffer made once before timing and reused, nothing set up
// inside the timed loop. Here the scan goes through in bands of 64 rows,
// each band written to its place in the output.
void Bands(benchmark::State& state, int pixelBytes, const BandFn& f) {
  const DWORD bpl = (kWidth * pixelBytes + 3) & ~3u;
  static std::vector<std::uint8_t> scan = Scan(static_cast<std::size_t>(3 * kWidth + 4) * kHeight);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(bpl) * kHeight), history(4 * bpl);
  for (auto _ : state) {
    for (DWORD done = 0; done < kHeight; done += kBand) {
      DWORD lines = std::min(kBand, kHeight - done);
      DWORD bandState = done == 0 ? 0 : (done + lines == kHeight ? 2 : 1);
      f(scan.data() + static_cast<std::size_t>(done) * bpl, out.data() + static_cast<std::size_t>(done) * bpl, bpl,
        lines, bandState, history.data());
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

template <class F>
void Register(const char* name, int pixelBytes, F f) {
  benchmark::RegisterBenchmark(name, [=](benchmark::State& s) { Bands(s, pixelBytes, f); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

void RegisterFilters() {
  for (int b : {3, 1}) {
    const bool c = b == 3;
    const char* suffix = c ? "Color" : "Gray";
    auto blur = c ? BlurColor : BlurGray;
    auto sharpen = c ? SharpenColor : SharpenGray;
    auto unsharp = c ? UnsharpmaskColor : UnsharpmaskGray;
    auto clear = c ? MakeClearColor : MakeClearGray;
    auto median = c ? MedianColor : MedianGray;
    auto descreen = c ? DescreenColor : DescreenGray;
    auto name = [&](const char* what) { return std::string(what) + suffix; };
    Register(name("Blur3x3").c_str(), b, [=](auto s, auto d, auto bpl, auto l, auto st, auto h) {
      return blur(s, d, bpl, kWidth, l, 0, 0, st, h, nullptr);
    });
    Register(name("Blur5x3").c_str(), b, [=](auto s, auto d, auto bpl, auto l, auto st, auto h) {
      return blur(s, d, bpl, kWidth, l, 0, 2, st, h, nullptr);
    });
    Register(name("Sharpen").c_str(), b, [=](auto s, auto d, auto bpl, auto l, auto st, auto h) {
      return sharpen(s, d, bpl, kWidth, l, 0, 1, st, h, nullptr);
    });
    Register(name("Unsharpmask").c_str(), b, [=](auto s, auto d, auto bpl, auto l, auto st, auto h) {
      return unsharp(s, d, bpl, kWidth, l, 0, 40, st, h, nullptr);
    });
    Register(name("MakeClear").c_str(), b, [=](auto s, auto d, auto bpl, auto l, auto st, auto h) {
      return clear(s, d, bpl, kWidth, l, 0, 7, st, h, nullptr);
    });
    Register(name("Median").c_str(), b, [=](auto s, auto d, auto bpl, auto l, auto st, auto h) {
      return median(s, d, bpl, kWidth, l, 0, st, h, nullptr);
    });
    // One resolution and screen per kernel id.
    struct Kernel {
      int id;
      DWORD res, lpi;
    };
    for (Kernel k : {Kernel{1, 400, 150}, Kernel{2, 500, 100}, Kernel{3, 500, 0}, Kernel{6, 100, 0},
                     Kernel{8, 100, 100}, Kernel{9, 300, 200}, Kernel{10, 300, 0}, Kernel{11, 200, 0},
                     Kernel{12, 600, 0}, Kernel{13, 400, 0}}) {
      Register((name("Descreen") + "/kernel" + std::to_string(k.id)).c_str(), b,
               [=](auto s, auto d, auto bpl, auto l, auto st, auto h) {
                 return descreen(s, d, bpl, kWidth, l, 0, k.lpi, k.res, k.res, st, h, nullptr);
               });
    }
  }
}

// The scanner road: descreen (300 dpi, 133 lpi), unsharp mask and a 1/3
// reduction, band by band in place.
void Pipeline(benchmark::State& state) {
  const DWORD bpl = (kWidth * 3 + 3) & ~3u;
  static std::vector<std::uint8_t> scan = Scan(static_cast<std::size_t>(bpl) * kHeight);
  std::vector<std::uint8_t> band(static_cast<std::size_t>(bpl) * kBand);
  const WORD op = ImageOpDescreen | ImageOpUnsharpMask | ImageOpScaling;
  for (auto _ : state) {
    ImageOpParams p{};
    p.bytesPerLine = bpl;
    p.width = kWidth;
    p.totalLines = kHeight;
    p.targetWidth = kWidth / 3;
    p.targetHeight = (kHeight - static_cast<DWORD>(GetExtraLineNum(op))) / 3;
    p.kind = 2;
    p.operation = op;
    p.unsharpLevel = 40;
    p.lpi = 133;
    p.resolution1 = 300;
    p.resolution2 = 300;
    for (DWORD done = 0; done < kHeight; done += kBand) {
      p.bandLines = std::min(kBand, kHeight - done);
      std::memcpy(band.data(), scan.data() + static_cast<std::size_t>(done) * bpl,
                  static_cast<std::size_t>(p.bandLines) * bpl);
      DoImageProcess(band.data(), band.data(), &p);
      if (p.bandState == 0) p.bandState = 1;
    }
    benchmark::DoNotOptimize(band.data());
  }
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

// Rates are taken over wall time: libvips computes on a worker thread of its
// own, so the calling thread's processor time would overstate it many times.
// libvips on the same image held in memory: integer 3 x 3 convolution and
// 3 x 3 median, one thread. The operation is built once, before timing;
// each iteration evaluates it whole into one output buffer, made once (as
// the Rastil side writes the whole image into its reused buffer).
void Vips(benchmark::State& state, bool median) {
  static std::vector<std::uint8_t> scan = Scan(static_cast<std::size_t>(3) * kWidth * kHeight);
  std::vector<std::uint8_t> target(scan.size());
  VipsImage* in = vips_image_new_from_memory(scan.data(), scan.size(), kWidth, kHeight, 3, VIPS_FORMAT_UCHAR);
  VipsImage* mask = vips_image_new_matrixv(3, 3, 1.0, 2.0, 1.0, 2.0, 4.0, 2.0, 1.0, 2.0, 1.0);
  vips_image_set_double(mask, "scale", 16);
  VipsImage* filtered = nullptr;
  if ((median ? vips_median(in, &filtered, 3, nullptr)
              : vips_conv(in, &filtered, mask, "precision", VIPS_PRECISION_INTEGER, nullptr)) != 0) {
    state.SkipWithError("libvips failed");
  } else {
    for (auto _ : state) {
      // The output image only wraps the buffer; making it allocates no pixels.
      VipsImage* out = vips_image_new_from_memory(target.data(), target.size(), kWidth, kHeight, 3, VIPS_FORMAT_UCHAR);
      const int r = vips_image_write(filtered, out);
      g_object_unref(out);
      if (r != 0) {
        state.SkipWithError("libvips failed");
        break;
      }
      benchmark::DoNotOptimize(target.data());
    }
    g_object_unref(filtered);
  }
  g_object_unref(mask);
  g_object_unref(in);
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) != 0) return 1;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  RegisterFilters();
  benchmark::RegisterBenchmark("DoImageProcess/descreen+unsharp+scale1/3", Pipeline)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("libvips/conv3x3-integer", [](benchmark::State& s) { Vips(s, false); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("libvips/median3x3", [](benchmark::State& s) { Vips(s, true); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vips_shutdown();
  return 0;
}
