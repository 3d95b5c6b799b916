// The numeric rules of the colour conversion, shared by the plain
// converters and the fast kernels so that both compute the same bytes.
// docs/rounding.md states them in prose.
#pragma once

#include <array>
#include <cstdint>

namespace huetone::detail {

// 16.16 fixed point: 65,536 stands for 1.
inline constexpr std::uint32_t kOne = 65536;

// Grid position of a channel value v: u = ((255 - v) << 20) / 255, whose
// top bits (u >> 16, 0..16) are the grid index and low 16 bits the fraction.
inline constexpr std::array<std::uint32_t, 256> kGridPosition = [] {
  std::array<std::uint32_t, 256> u{};
  for (std::uint32_t v = 0; v < 256; ++v) u[v] = ((255 - v) << 20) / 255;
  return u;
}();

// (a * b) >> 16 for factors 0..65,536; 65,536 * 65,536 gives 65,536.
constexpr std::uint32_t WeightProduct(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(a) * b) >> 16);
}

// The eight corner weights, indexed red * 4 + green * 2 + blue (1 = the
// neighbour one index further). On the grey axis only the diagonal counts.
constexpr std::array<std::uint32_t, 8> CornerWeights(std::uint32_t fr, std::uint32_t fg, std::uint32_t fb,
                                                     bool neutral) {
  if (neutral) return {kOne - fr, 0, 0, 0, 0, 0, 0, fr};
  const std::uint32_t r0 = kOne - fr, g0 = kOne - fg, b0 = kOne - fb;
  const std::uint32_t rg00 = WeightProduct(r0, g0), rg10 = WeightProduct(fr, g0);
  const std::uint32_t rg01 = WeightProduct(r0, fg), rg11 = WeightProduct(fr, fg);
  return {WeightProduct(rg00, b0), WeightProduct(rg00, fb), WeightProduct(rg01, b0), WeightProduct(rg01, fb),
          WeightProduct(rg10, b0), WeightProduct(rg10, fb), WeightProduct(rg11, b0), WeightProduct(rg11, fb)};
}

// Node steps to the next grid index of a channel; none at index 16, where
// the fraction is 0 and a step would leave the grid.
constexpr std::uint32_t GridStep(std::uint32_t index, std::uint32_t step) { return index < 16 ? step : 0; }

// The saturation factor in 1/128 steps: setting * 0.02 * 128 in double,
// left to right, truncated toward zero. Settings beyond +-50 count as +-50.
inline int SaturationFactor(int setting) {
  if (setting > 50) setting = 50;
  if (setting < -50) setting = -50;
  return static_cast<int>(static_cast<double>(setting) * 0.02 * 128.0);
}

// The saturation change in a hue-lightness-saturation model, in place.
// `s` is SaturationFactor of a non-zero setting.
//
// The image library's HueSaturation (imaging/hue_saturation.cpp) applies
// the same integer rule, with a lightness step and a hue shift around it.
// The two stay apart on purpose: each library's bytes are defined on their
// own and pinned by its own tests, the libraries are separate deliverables
// that share no sources, and a change made for one must not move the
// other's output.
inline void AdjustSaturation(int s, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
  const int r = red, g = green, b = blue;
  int high, low, base, num;
  if (r >= g) {
    high = r, low = g, base = 0, num = g - b;
  } else {
    high = g, low = r, base = 2, num = b - r;
  }
  if (b > high) {
    high = b, base = 4, num = r - g;
  } else if (b < low) {
    low = b;
  }
  const int sum = high + low;
  const int spread = high - low;
  double hue = spread == 0 ? 0.0 : static_cast<double>(num) / spread + base;

  int newSpread;
  if (s < 0) {
    newSpread = ((s + 128) * spread) >> 7;
  } else if (s == 0) {
    newSpread = spread;
  } else {
    newSpread = s == 128 ? sum : (spread * 128) / (128 - s);
    const int limit = sum > 255 ? 510 - sum : sum;
    if (newSpread > limit) newSpread = limit;
  }
  if (sum == 0) {
    red = green = blue = 0;
    return;
  }
  if (newSpread == 0) {
    red = green = blue = static_cast<std::uint8_t>(sum >> 1);
    return;
  }
  const auto hi = static_cast<std::uint8_t>((sum + newSpread) >> 1);
  const auto lo = static_cast<std::uint8_t>(sum - hi);
  if (hue < 0) hue += 6;
  if (hue > 6) hue -= 6;
  int sector = static_cast<int>(hue);
  const double fraction = hue - sector;
  const int x = static_cast<int>(fraction * newSpread);
  const auto mid = static_cast<std::uint8_t>(sector & 1 ? lo + (newSpread - x) : lo + x);
  if (sector == 6) sector = 0;
  switch (sector) {
    case 0: red = hi, green = mid, blue = lo; break;
    case 1: red = mid, green = hi, blue = lo; break;
    case 2: red = lo, green = hi, blue = mid; break;
    case 3: red = lo, green = mid, blue = hi; break;
    case 4: red = mid, green = lo, blue = hi; break;
    default: red = hi, green = lo, blue = mid; break;
  }
}

}  // namespace huetone::detail
