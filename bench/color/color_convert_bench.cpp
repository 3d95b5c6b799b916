// lxColorConvert on A4 rows at 600 dpi (4,960 pixels, image and text tags)
// for 3, 4 and 6 planes, beside LittleCMS 2 converting the same rows
// through a device link built from the same default grid. Prints
// megapixels per second and, at the end, the ratio of the two.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/color/counter_reporter.h"
#include "bench/color/default_tables.h"
#include "color/huetone.h"

namespace {

constexpr int kWidth = 4960;
constexpr int kRows = 128;

using Bytes = std::vector<std::uint8_t>;

using bench::Tables;

// Varied: photo-like gradients with strong noise, so neighbouring pixels
// differ; smooth: gradients and flat areas with long runs. Both with text
// (tag 2) in bands, as a page of mixed content.
Bytes Rows(bool varied) {
  Bytes pixels(static_cast<std::size_t>(kWidth) * kRows * 4);
  std::mt19937 random(7);
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      const bool text = (x / 620) % 4 == 3 && (y / 8) % 2 == 0;
      int r = (x * 255) / kWidth, g = (y * 2 * 255) / kRows % 256, b = ((x + y) * 97) % 256;
      if (varied) {
        r = (r + static_cast<int>(random() % 96)) % 256;
        g = (g + static_cast<int>(random() % 96)) % 256;
        b = static_cast<int>(random() % 256);
      } else {
        r &= 0xF0, g &= 0xF0, b &= 0xE0;
      }
      if (text) r = g = b = (x % 7 < 3) ? 0 : 255;
      p[0] = static_cast<std::uint8_t>(b);
      p[1] = static_cast<std::uint8_t>(g);
      p[2] = static_cast<std::uint8_t>(r);
      p[3] = text ? 2 : 0;
    }
  }
  return pixels;
}

const Bytes& Content(bool varied) {
  static const Bytes v = Rows(true), s = Rows(false);
  return varied ? v : s;
}

int ModeOf(int planes) { return planes == 3 ? 1 : planes == 4 ? 2 : 3; }

void Huetone(benchmark::State& state) {
  const int planes = static_cast<int>(state.range(0));
  const bool varied = state.range(1) != 0;
  const int saturation = static_cast<int>(state.range(2));
  const auto tables = Tables(ModeOf(planes));
  const Bytes& pixels = Content(varied);
  Bytes out(static_cast<std::size_t>(kWidth) * planes);
  ColorPageContext* context = lxColorStartPage(ModeOf(planes), tables.data(), 0, 0, saturation, 0, 0, 0, kWidth);
  auto pass = [&] {
    for (int y = 0; y < kRows; ++y) {
      lxColorConvert(context, &pixels[static_cast<std::size_t>(y) * kWidth * 4], 0, 0, 0, out.data(), 0, kWidth);
      benchmark::DoNotOptimize(out.data());
    }
  };
  pass();  // warm the buffers
  for (auto _ : state) pass();
  lxColorEndPage(context);
  state.counters["px/s"] = benchmark::Counter(static_cast<double>(kWidth) * kRows * state.iterations(),
                                              benchmark::Counter::kIsRate);
}

// A device link RGB -> inks whose 16-bit CLUT holds the image tag's grid.
// The CLUT's node 0 is input 0 where the grid's index 0 is input 255, so
// nodes are mirrored on every axis. Text pixels go through the same link
// (LittleCMS has no per-pixel table choice), which only favours it.
cmsHTRANSFORM LittleCmsLink(int planes) {
  const std::uint8_t* grid = Tables(ModeOf(planes))[0];
  std::vector<cmsUInt16Number> clut(17 * 17 * 17 * static_cast<std::size_t>(planes));
  for (int a = 0; a < 17; ++a)
    for (int b = 0; b < 17; ++b)
      for (int c = 0; c < 17; ++c)
        for (int k = 0; k < planes; ++k) {
          const std::size_t node = huetone::ColorGrid::Index(16 - a, 16 - b, 16 - c);
          clut[((a * 17 + b) * 17 + c) * planes + k] =
              static_cast<cmsUInt16Number>(grid[huetone::ColorGrid::kPlaneSize * k + node] * 257);
        }
  cmsHPROFILE link = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(link, 4.3);
  cmsSetDeviceClass(link, cmsSigLinkClass);
  cmsSetColorSpace(link, cmsSigRgbData);
  cmsSetPCS(link, planes == 3 ? cmsSigCmyData : planes == 4 ? cmsSigCmykData : cmsSigMCH6Data);
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, static_cast<cmsUInt32Number>(planes));
  cmsPipelineInsertStage(pipeline, cmsAT_BEGIN,
                         cmsStageAllocCLut16bit(nullptr, 17, 3, static_cast<cmsUInt32Number>(planes), clut.data()));
  cmsWriteTag(link, cmsSigAToB0Tag, pipeline);
  cmsPipelineFree(pipeline);
  const cmsUInt32Number format =
      planes == 3 ? TYPE_CMY_8_PLANAR : planes == 4 ? TYPE_CMYK_8_PLANAR : TYPE_CMYK6_8_PLANAR;
  cmsHTRANSFORM transform = cmsCreateTransform(link, TYPE_BGRA_8, nullptr, format, INTENT_PERCEPTUAL, 0);
  cmsCloseProfile(link);
  if (!transform) {
    std::fprintf(stderr, "LittleCMS refused the device link\n");
    std::exit(1);
  }
  return transform;
}

void LittleCms(benchmark::State& state) {
  const int planes = static_cast<int>(state.range(0));
  const bool varied = state.range(1) != 0;
  cmsHTRANSFORM transform = LittleCmsLink(planes);
  const Bytes& pixels = Content(varied);
  Bytes out(static_cast<std::size_t>(kWidth) * planes);
  auto pass = [&] {
    for (int y = 0; y < kRows; ++y) {
      cmsDoTransformLineStride(transform, &pixels[static_cast<std::size_t>(y) * kWidth * 4], out.data(), kWidth, 1,
                               kWidth * 4, kWidth * planes, kWidth * 4, kWidth);
      benchmark::DoNotOptimize(out.data());
    }
  };
  pass();
  for (auto _ : state) pass();
  cmsDeleteTransform(transform);
  state.counters["px/s"] = benchmark::Counter(static_cast<double>(kWidth) * kRows * state.iterations(),
                                              benchmark::Counter::kIsRate);
}

BENCHMARK(Huetone)->ArgNames({"planes", "varied", "saturation"})
    ->ArgsProduct({{3, 4, 6}, {1, 0}, {0}})->Args({4, 1, 25})->Unit(benchmark::kMillisecond);
BENCHMARK(LittleCms)->ArgNames({"planes", "varied"})->ArgsProduct({{3, 4, 6}, {1, 0}})->Unit(benchmark::kMillisecond);

// The ratio of the two libraries for each content, after the table.
void PrintRatios(const bench::CounterReporter::Values& rates) {
  auto rate = [&](const std::string& name) {
    auto it = rates.find(name);
    return it == rates.end() ? 0.0 : it->second;
  };
  for (int planes : {3, 4, 6}) {
    for (int varied : {1, 0}) {
      const std::string suffix = "/planes:" + std::to_string(planes) + "/varied:" + std::to_string(varied);
      const double ours = rate("Huetone" + suffix + "/saturation:0");
      const double theirs = rate("LittleCms" + suffix);
      if (ours > 0 && theirs > 0) {
        std::printf("%d planes, %s content: Huetone %.1f Mpx/s, LittleCMS %.1f Mpx/s, ratio %.2f\n", planes,
                    varied ? "varied" : "smooth", ours / 1e6, theirs / 1e6, ours / theirs);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return bench::RunWithSummary(argc, argv, "px/s", PrintRatios); }
