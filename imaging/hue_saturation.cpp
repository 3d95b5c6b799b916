// Hue, saturation and lightness adjustment of 24-bit pixels in integer HSL.
// The colour library's saturation step (color/color_rules.h) is the same
// rule without lightness and hue shift; it is kept there, not shared, as
// that file says.
#include "imaging/common.h"

namespace rastil {
namespace {

float Clamp1(float v) noexcept { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

// The hue shift as a fraction of a turn in [0, 1). Stepping by whole turns is
// exact in single precision for every finite value, so the fraction is taken
// directly; a value so large that it has no fraction gives 0, and so does a
// value that is not finite.
float WrapHue(float hue) noexcept {
  if (!std::isfinite(hue)) return 0.0f;
  float wrapped = hue - std::floor(hue);
  if (wrapped >= 1.0f) wrapped -= 1.0f;  // a tiny negative shift rounds up to a whole turn
  return wrapped;
}

struct Adjustment {
  std::int32_t s;  // saturation x 128, -128 to 128
  std::int32_t l;  // lightness x 128, -128 to 128
  float h6;        // hue shift in sextants
};

void AdjustPixel(const Adjustment& adj, std::int32_t& r, std::int32_t& g, std::int32_t& b) noexcept {
  std::int32_t maxc, minc, base, numerator;
  if (r >= g) {
    maxc = r, minc = g, base = 0, numerator = g - b;
  } else {
    maxc = g, minc = r, base = 2, numerator = b - r;
  }
  if (b > maxc) {
    maxc = b, base = 4, numerator = r - g;
  } else if (b < minc) {
    minc = b;
  }
  std::int32_t sum = maxc + minc;
  std::int32_t chroma = maxc - minc;
  double h = chroma == 0 ? 0.0 : static_cast<double>(numerator) / chroma + base;

  // Lightness; both branches read the values from before this step.
  if (adj.l < 0) {
    sum = (sum * (adj.l + 128)) >> 7;
    chroma = (chroma * (adj.l + 128)) >> 7;
  } else if (adj.l > 0) {
    chroma = ((128 - adj.l) * chroma) >> 7;
    sum = sum + (((510 - sum) * adj.l) >> 7);
  }
  // Saturation.
  if (adj.s < 0) {
    chroma = (chroma * (adj.s + 128)) >> 7;
  } else if (adj.s > 0) {
    chroma = adj.s == 128 ? sum : (chroma * 128) / (128 - adj.s);
    std::int32_t limit = sum > 255 ? 510 - sum : sum;
    if (chroma > limit) chroma = limit;
  }

  if (sum == 0) {
    r = g = b = 0;
    return;
  }
  if (chroma == 0) {
    r = g = b = sum >> 1;
    return;
  }
  double hh = h + static_cast<double>(adj.h6);
  if (hh < 0.0) {
    hh += 6.0;
  } else if (hh > 6.0) {
    hh -= 6.0;
  }
  auto maxv = static_cast<std::uint8_t>((chroma + sum) >> 1);
  auto minv = static_cast<std::uint8_t>(sum - maxv);
  std::int32_t k = ToInt32(hh);
  std::int32_t t = ToInt32((hh - k) * chroma);
  auto mid = static_cast<std::uint8_t>((k & 1) ? minv + (chroma - t) : minv + t);
  switch (k) {
    case 1: r = mid, g = maxv, b = minv; break;
    case 2: r = minv, g = maxv, b = mid; break;
    case 3: r = minv, g = mid, b = maxv; break;
    case 4: r = mid, g = minv, b = maxv; break;
    case 5: r = maxv, g = minv, b = mid; break;
    default: r = maxv, g = mid, b = minv; break;  // sextant 0, and 6 at the full turn
  }
}

}  // namespace
}  // namespace rastil

using namespace rastil;

ImageOpResult WINAPI HueSaturation(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                   float hue, float saturation, float lightness, DWORD byteOrder) {
  if (AnyNull({src, dst})) return ImageOpResult::NullPointer;
  if (AnyZero({bytesPerLine, lines, width})) return ImageOpResult::ImageUnexist;
  Adjustment adj;
  adj.s = ToInt32(Clamp1(saturation) * 128.0f);
  adj.l = ToInt32(Clamp1(lightness) * 128.0f);
  adj.h6 = WrapHue(hue) * 6.0f;
  // Byte offsets of red and blue inside a pixel; green is always the middle byte.
  bool bgr = SlotByte(byteOrder) == 1;
  int red = bgr ? 2 : 0;
  int blue = bgr ? 0 : 2;
  for (DWORD row = 0; row < lines; ++row) {
    const BYTE* in = src + static_cast<std::size_t>(row) * bytesPerLine;
    BYTE* out = dst + static_cast<std::size_t>(row) * bytesPerLine;
    for (DWORD x = 0; x < width; ++x) {
      std::int32_t r = in[3 * x + red], g = in[3 * x + 1], b = in[3 * x + blue];
      AdjustPixel(adj, r, g, b);
      out[3 * x + red] = static_cast<BYTE>(r);
      out[3 * x + 1] = static_cast<BYTE>(g);
      out[3 * x + blue] = static_cast<BYTE>(b);
    }
  }
  return kOk;
}
