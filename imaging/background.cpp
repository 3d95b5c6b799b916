// Paper background removal: the paper level is measured in blocks of a band
// near the bottom of the page, and values above the threshold are stretched
// so that the paper becomes white. The colour export works on the lightness
// of the HSL model. All in single precision.
#include <algorithm>
#include <cstring>

#include "imaging/analysis.h"
#include "imaging/common.h"

namespace rastil {

void RgbToHsl(float red, float green, float blue, float* hue, float* saturation, float* lightness) noexcept {
  const float mx = std::max({red, green, blue}), mn = std::min({red, green, blue});
  const float l = (mx + mn) * 0.5f;
  float h = 0.0f, s = 0.0f;
  if (mx != mn) {
    const float d = mx - mn;
    s = l <= 0.5f ? d / (mx + mn) : d / (2.0f - mx - mn);
    if (red == mx) {
      h = (green - blue) / d;
    } else if (green == mx) {
      h = (blue - red) / d + 2.0f;
    } else {
      h = (red - green) / d + 4.0f;
    }
    h *= 0.1666666716337204f;
    if (h < 0.0f) h += 1.0f;
  }
  *hue = h, *saturation = s, *lightness = l;
}

void HslToRgb(float hue, float saturation, float lightness, float* red, float* green, float* blue) noexcept {
  if (saturation > -0.00001f && saturation < 0.00001f) {
    *red = *green = *blue = lightness;
    return;
  }
  const float q = lightness <= 0.5f ? lightness * (1.0f + saturation) : lightness + saturation - lightness * saturation;
  const float p = 2.0f * lightness - q;
  auto channel = [&](float t) {
    if (t > 6.0f) t -= 6.0f;
    if (t < 0.0f) t += 6.0f;
    if (t < 1.0f) return p + (q - p) * t;
    if (t < 3.0f) return q;
    if (t < 4.0f) return p + (q - p) * (4.0f - t);
    return p;
  };
  *red = channel(6.0f * hue + 2.0f);
  *green = channel(6.0f * hue);
  *blue = channel(6.0f * hue - 2.0f);
}

namespace {

constexpr float kByteToUnit = 0.003921569f;

struct Hsl {
  float h, s, l;
};
// Pixels are blue, green, red in memory.
Hsl PixelHsl(const BYTE* p) noexcept {
  Hsl c;
  RgbToHsl(static_cast<float>(p[2]) * kByteToUnit, static_cast<float>(p[1]) * kByteToUnit,
           static_cast<float>(p[0]) * kByteToUnit, &c.h, &c.s, &c.l);
  return c;
}

// The paper level over the sampling band, rows H - H/8 up to H - H/32, in
// blocks of 32 pixels from W/4 on. Blocks that would reach past the row are
// not measured. `value(x, y)` gives a pixel's level.
template <class Value>
std::int32_t PaperLevel(DWORD width, DWORD height, std::int32_t threshold, std::int32_t mode, Value value) noexcept {
  const std::int64_t w = width, h = height;
  const std::int64_t quarter = w / 4;
  const std::int64_t end = w - quarter + ((w - 2 * quarter) % 32);
  std::int32_t brightest = 0, darkest = 255;
  for (std::int64_t y = h - h / 8; y < h - h / 32; ++y) {
    std::int32_t rowMax = -1, rowMin = 256;
    for (std::int64_t x = quarter; x < end && x + 32 <= w; x += 32) {
      std::int32_t sum = 0;
      for (std::int64_t k = 0; k < 32; ++k) sum += value(x + k, y);
      const std::int32_t mean = sum >> 5;
      rowMax = std::max(rowMax, mean);
      rowMin = std::min(rowMin, mean < threshold ? 255 : mean);
    }
    if (rowMax >= 0) brightest = std::max(brightest, rowMax);
    if (rowMin <= 255) darkest = std::min(darkest, rowMin);
  }
  return mode == 0 ? brightest : darkest;
}

void RemoveGray(const BYTE* src, BYTE* dst, DWORD width, DWORD height, std::int32_t threshold,
                std::int32_t mode) noexcept {
  if (src == nullptr || dst == nullptr || width == 0 || height == 0) return;
  const std::size_t bytes = static_cast<std::size_t>(width) * height;
  const std::int32_t level = PaperLevel(width, height, threshold, mode, [&](std::int64_t x, std::int64_t y) {
    return std::int32_t{src[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)]};
  });
  // No paper level (a black band, or nothing measured): stretching by it
  // would blacken the page, so the image stays as it is.
  if (level == 0) {
    if (src != dst) std::memmove(dst, src, bytes);
    return;
  }
  BYTE map[256];
  for (std::int32_t v = 0; v < 256; ++v) {
    if (v <= threshold) {
      map[v] = static_cast<BYTE>(v);
    } else {
      const auto limited = static_cast<float>(std::min(v, level));
      map[v] = ClampByte(ToInt32(limited * 255.0f / static_cast<float>(level)));
    }
  }
  for (std::size_t i = 0; i < bytes; ++i) dst[i] = map[src[i]];
}

void RemoveColor(const BYTE* src, BYTE* dst, DWORD bpl, DWORD width, DWORD height, std::int32_t threshold,
                 std::int32_t mode) noexcept {
  if (src == nullptr || dst == nullptr || width == 0 || height == 0) return;
  const std::int32_t level = PaperLevel(width, height, threshold, mode, [&](std::int64_t x, std::int64_t y) {
    const Hsl c = PixelHsl(src + static_cast<std::size_t>(y) * bpl + static_cast<std::size_t>(x) * 3);
    return ToInt32(255.0f * c.l);
  });
  if (level == 0) {
    if (src != dst) std::memmove(dst, src, static_cast<std::size_t>(height) * bpl);
    return;
  }
  const auto fthreshold = static_cast<float>(threshold), flevel = static_cast<float>(level);
  for (DWORD y = 0; y < height; ++y) {
    const BYTE* in = src + static_cast<std::size_t>(y) * bpl;
    BYTE* out = dst + static_cast<std::size_t>(y) * bpl;
    for (DWORD x = 0; x < width; ++x, in += 3, out += 3) {
      const Hsl c = PixelHsl(in);
      float lv = 255.0f * c.l;
      if (lv <= fthreshold) {
        if (in != out) std::memmove(out, in, 3);
        continue;
      }
      lv = std::min(lv, flevel);
      float r, g, b;
      HslToRgb(c.h, c.s, lv / flevel, &r, &g, &b);
      out[2] = ClampByte(ToInt32(r * 255.0f));
      out[1] = ClampByte(ToInt32(g * 255.0f));
      out[0] = ClampByte(ToInt32(b * 255.0f));
    }
  }
}

}  // namespace
}  // namespace rastil

using namespace rastil;

void WINAPI Bkground_Remove_Gray(const BYTE* src, BYTE* dst, DWORD, DWORD width, DWORD height, LONG threshold,
                                 LONG mode) {
  RemoveGray(src, dst, width, height, threshold, mode);
}
void WINAPI Bkground_Remove_Color(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD height,
                                  LONG threshold, LONG mode) {
  RemoveColor(src, dst, bytesPerLine, width, height, threshold, mode);
}
