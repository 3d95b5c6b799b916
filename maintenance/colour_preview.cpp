/*
 * Supplies three separate pixel operations that keep no state between calls. The offsets and the
 * saturation step read one buffer and write another, while brightness and contrast go through a
 * 256-entry table applied in place. The caller provides all buffers and chooses the order.
 */
#include "maintenance/colour_preview.h"

#include <algorithm>
#include <cmath>

#include "imaging/rastil.h"

namespace mfp::maintenance {

namespace {
// Limits first and then drops the fraction, so the conversion cannot wrap.
std::uint8_t Byte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }
int Stride24(int width) { return (width * 3 + 3) & ~3; }
}  // namespace

int AdjustRGBOffsets(const ImageDesc* image, const ChannelOffsets* offsets) {
  if (!image || !offsets || !image->source || !image->destination || image->kind != 0 || image->planes != 1) return 0;
  if (image->bitsPerPixel != 24 && image->bitsPerPixel != 32) return 0;
  if (image->width < 0 || image->height < 0) return 0;
  const int pixelBytes = image->bitsPerPixel / 8;
  const int stride = pixelBytes == 3 ? Stride24(image->width) : image->width * 4;
  // Green is the middle byte in both orders; only red and blue trade places 0 and 2.
  const int red = image->blueFirst ? 2 : 0, blue = 2 - red;
  for (int y = 0; y < image->height; ++y) {
    const std::uint8_t* in = image->source + static_cast<std::ptrdiff_t>(y) * stride;
    std::uint8_t* out = image->destination + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < image->width; ++x, in += pixelBytes, out += pixelBytes) {
      out[red] = static_cast<std::uint8_t>(std::clamp(in[red] + offsets->red, 0, 255));
      out[1] = static_cast<std::uint8_t>(std::clamp(in[1] + offsets->green, 0, 255));
      out[blue] = static_cast<std::uint8_t>(std::clamp(in[blue] + offsets->blue, 0, 255));
    }
  }
  return 1;
}

// Brightness comes first, adding 2 * b to the input and limiting it to a byte; contrast then works
// on that result.
std::array<std::uint8_t, 256> BrightnessContrastTable(int b, int c) {
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    const int bright = Byte(std::trunc(v + 2.0 * b));
    int out = bright;
    if (c > 0) {
      // Stretches the values from c upwards: with c = 50, 100 becomes 50 * 255 / 155, rounded to
      // 82. c must stay below 128 to keep the divisor positive; at 100 it is 55.
      const double h = std::trunc((bright - c) * 255.0 / (255.0 - 2.0 * c) + 0.499);
      out = bright < c ? 0 : h > 255 - c ? 255 : static_cast<int>(h);
    } else if (c < 0) {
      // Squeezes the range towards the middle: with c = -50, 0 becomes 50 and 255 becomes 205.
      const double h = std::trunc(bright * (2.0 * c + 255.0) / 255.0 - c + 0.499);
      out = h < 1 ? 0 : h > 254 ? 255 : static_cast<int>(h);
    }
    table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(std::clamp(out, 0, 255));
  }
  return table;
}

void ApplyBrightnessContrast(int brightness, int contrast, std::uint8_t* rows, int width, int firstRow, int endRow,
                             int firstColumn, int endColumn) {
  if (!rows || width <= 0) return;
  const auto table = BrightnessContrastTable(brightness, contrast);
  const int stride = Stride24(width);
  const int from = std::max(firstColumn, 0) * 3, to = std::min(endColumn, width) * 3;
  // The first row and both columns are limited here but endRow is not, so the caller must keep it
  // within the buffer.
  for (int y = std::max(firstRow, 0); y < endRow; ++y) {
    std::uint8_t* row = rows + static_cast<std::ptrdiff_t>(y) * stride;
    for (int i = from; i < to; ++i) row[i] = table[row[i]];
  }
}

bool AdjustHLS(const std::uint8_t* source, std::uint8_t* destination, int stride, int width, int height, double hue,
               double saturation, double lightness, bool blueFirst) {
  // Sizes are checked while still signed, since a negative one would become huge in the casts to
  // DWORD.
  if (!source || !destination || width <= 0 || height <= 0 || stride <= 0) return false;
  return HueSaturation(source, destination, static_cast<DWORD>(stride), static_cast<DWORD>(width),
                       static_cast<DWORD>(height), static_cast<float>(hue), static_cast<float>(saturation),
                       static_cast<float>(lightness), blueFirst ? 1 : 0) == ImageOpResult::NoError;
}

}  // namespace mfp::maintenance
