// Every fast grid kernel this processor runs gives the plain converter's
// bytes: seeded cases (seed = case number) with widths from 1, odd strides
// and starts, every tag, missing tables and all adjustments. Each case's
// converters convert several lines, so that the cases' many widths and
// starts do not each cost the building of every kernel's grid.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "color/color_kernel.h"
#include "color/color_page.h"
#include "color/huetone.h"

namespace huetone {
namespace {

constexpr std::uint8_t kGuard = 0x5A;

// The plain converter's output first, then each fast kernel's.
std::vector<std::unique_ptr<ColorPageContext>> EveryKernel(const ColorPageContext::Settings& s) {
  std::vector<std::unique_ptr<ColorPageContext>> contexts;
  contexts.push_back(ColorPageContext::Create(s, ColorPageContext::Kernels::kPlainOnly));
  for (const detail::GridKernelInfo* kernel : detail::AvailableGridKernels()) {
    contexts.push_back(ColorPageContext::Create(s, *kernel));
  }
  return contexts;
}

TEST(KernelEquality, FastKernelsMatchPlainConverter) {
  if (detail::AvailableGridKernels().empty()) GTEST_SKIP() << "no fast kernel on this processor";
  std::set<int> levels;
  constexpr int kLines = 3;
  for (int seed = 0; seed < 200; ++seed) {
    std::mt19937 random(seed);
    auto next = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const int mode = 1 + seed % 3;
    const int planes = kPlaneCount[mode];
    std::vector<std::uint8_t> tables[3];
    const std::uint8_t* pointers[3];
    for (int t = 0; t < 3; ++t) {
      // Smooth tables sometimes, noise otherwise; now and then none at all.
      tables[t].resize(ColorGrid::Size(planes));
      const bool smooth = next(0, 1) == 0;
      for (std::size_t i = 0; i < tables[t].size(); ++i) {
        tables[t][i] = static_cast<std::uint8_t>(smooth ? (i * 7 + t * 31) % 256 : next(0, 255));
      }
      pointers[t] = next(0, 9) == 0 ? nullptr : tables[t].data();
    }
    ColorPageContext::Settings s;
    s.colorMode = mode;
    s.tables = pointers;
    if (next(0, 1)) {
      s.brightness = static_cast<std::int8_t>(next(-40, 40));
      s.contrast = static_cast<std::int8_t>(next(-60, 60));
      s.redOffset = static_cast<std::int8_t>(next(-30, 30));
      s.greenOffset = static_cast<std::int8_t>(next(-30, 30));
      s.blueOffset = static_cast<std::int8_t>(next(-30, 30));
    }
    if (next(0, 1)) s.saturation = static_cast<std::int8_t>(next(-50, 50));
    // Odd strides, each a few bytes past the longest line.
    s.planeStride = static_cast<std::int16_t>(9 + 201 + next(0, 5) * 2 + 1);
    const auto contexts = EveryKernel(s);

    for (int line = 0; line < kLines; ++line) {
      const int count = kLines * seed + line;
      const int width = 1 + (count < 64 ? count : next(0, 200));
      const int start = next(0, 9);
      std::vector<std::uint8_t> pixels(4 * (start + width));
      const bool greys = next(0, 3) == 0;
      for (std::size_t x = 0; x < pixels.size() / 4; ++x) {
        const auto v = static_cast<std::uint8_t>(next(0, 255));
        for (int c = 0; c < 3; ++c) pixels[4 * x + c] = greys ? v : static_cast<std::uint8_t>(next(0, 255));
        if (next(0, 7) == 0) pixels[4 * x + next(0, 2)] = next(0, 1) ? 0 : 255;
        pixels[4 * x + 3] = static_cast<std::uint8_t>(next(0, 5) == 0 ? next(0, 255) : next(0, 2));
      }

      std::vector<std::uint8_t> plain;
      for (const auto& context : contexts) {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(s.planeStride) * planes + 32, kGuard);
        context->Convert(pixels.data(), out.data() + 16, static_cast<std::int16_t>(start),
                         static_cast<std::int16_t>(width));
        if (plain.empty()) {
          plain = out;
          levels.insert(out.begin(), out.end());
          continue;
        }
        for (std::size_t i = 0; i < out.size(); ++i) {
          ASSERT_EQ(out[i], plain[i]) << context->kernelName() << " kernel, case " << seed << " line " << line
                                      << " byte " << i << " (mode " << mode << ", width " << width << ", start "
                                      << start << ", stride " << s.planeStride << ")";
        }
      }
    }
  }
  // The cases really vary.
  EXPECT_GT(levels.size(), 200u);
}


// Without brightness, contrast or offsets the fast kernel computes the grid
// positions itself: every channel value, on and off the grey axis, and
// every tail length after the last whole block.
TEST(KernelEquality, EveryChannelValueWithoutAdjustments) {
  std::vector<std::uint8_t> tables[3];
  const std::uint8_t* pointers[3];
  std::mt19937 random(11);
  for (int t = 0; t < 3; ++t) {
    tables[t].resize(ColorGrid::Size(6));
    for (auto& level : tables[t]) level = static_cast<std::uint8_t>(random());
    pointers[t] = tables[t].data();
  }
  constexpr int kWidth = 2 * 256 + 7;
  std::vector<std::uint8_t> pixels(4 * kWidth);
  for (int x = 0; x < kWidth; ++x) {
    const int v = x % 256;
    const bool grey = x >= 256;
    pixels[4 * x] = static_cast<std::uint8_t>(v);
    pixels[4 * x + 1] = static_cast<std::uint8_t>(grey ? v : (v * 7 + 3) % 256);
    pixels[4 * x + 2] = static_cast<std::uint8_t>(grey ? v : (v * 13 + 5) % 256);
    pixels[4 * x + 3] = static_cast<std::uint8_t>(x % 3);
  }
  for (int mode = 1; mode <= 3; ++mode) {
    ColorPageContext::Settings s;
    s.colorMode = mode;
    s.tables = pointers;
    s.planeStride = kWidth;
    if (detail::AvailableGridKernels().empty()) GTEST_SKIP() << "no fast kernel";
    const int planes = kPlaneCount[mode];
    const auto contexts = EveryKernel(s);
    for (int width : {kWidth, kWidth - 1, kWidth - 3, kWidth - 6, kWidth - 9, kWidth - 15}) {
      std::vector<std::uint8_t> plain;
      for (const auto& context : contexts) {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(kWidth) * planes, kGuard);
        context->Convert(pixels.data(), out.data(), 0, static_cast<std::int16_t>(width));
        if (plain.empty()) plain = out;
        ASSERT_EQ(out, plain) << context->kernelName() << " kernel, mode " << mode << ", width " << width;
      }
    }
  }
}

}  // namespace
}  // namespace huetone
