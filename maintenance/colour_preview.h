// The image operations of the colour setting preview: per-channel offsets,
// a brightness and contrast table, and the hue, lightness and saturation
// adjustment of the image library.
#pragma once

#include <array>
#include <cstdint>

namespace mfp::maintenance {

// A picture for AdjustRGBOffsets: kind 0, 24 or 32 bits per pixel, one
// plane; rows of (3w+3)&~3 bytes at 24 bits, 4w at 32.
struct ImageDesc {
  std::uint8_t kind = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint8_t bitsPerPixel = 24;
  std::uint8_t blueFirst = 1;  // a pixel's bytes are blue, green, red; else red, green, blue
  std::uint16_t planes = 1;
  const std::uint8_t* source = nullptr;
  std::uint8_t* destination = nullptr;
};

struct ChannelOffsets {
  std::int16_t red, green, blue;
};

// Each channel of every pixel = source + its offset, limited to 0..255; a
// fourth byte is not written. 0 for a missing or unusable description.
int AdjustRGBOffsets(const ImageDesc* image, const ChannelOffsets* offsets);

// The table that ApplyBrightnessContrast applies to every byte.
std::array<std::uint8_t, 256> BrightnessContrastTable(int brightness, int contrast);
// The table on the bytes 3*firstColumn .. 3*endColumn of the rows firstRow
// .. endRow of a 24-bit picture `width` pixels wide, in place.
void ApplyBrightnessContrast(int brightness, int contrast, std::uint8_t* rows, int width, int firstRow, int endRow,
                             int firstColumn, int endColumn);

// Hue as a fraction of a turn, saturation and lightness -1..1, 3-byte
// pixels; false when a buffer is missing or the picture is empty.
bool AdjustHLS(const std::uint8_t* source, std::uint8_t* destination, int stride, int width, int height, double hue,
               double saturation, double lightness, bool blueFirst);

}  // namespace mfp::maintenance
