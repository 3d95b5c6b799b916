// The DIB a write starts from, checked once, and the conversions of one of
// its rows into the sample layouts the file formats take.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/gdi/gdi.h"

namespace mfp::ostrel {

enum class Format { kBmp, kTiff, kTga, kPcx, kPng, kGif, kJpeg };

// The format a path's extension names (after its last '.', in any case).
std::optional<Format> FormatOfPath(std::string_view path);

// How the colour table of a 1-bit or 8-bit image reads.
enum class Palette {
  kIdentityGrey,  // entry i is grey level i (8-bit) or black, white (1-bit)
  kInvertedGrey,  // 1-bit only: white, black
  kGrey,          // grey levels in another order
  kColour,
};

struct Dib {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned bitCount = 0;  // 1, 8, 16 (grey), 24 or 48 (colour); samples of 16 bits are little-endian
  bool bottomUp = true;
  std::size_t rowBytes = 0;  // a stored row, padded to 4 bytes
  const std::uint8_t* bits = nullptr;
  std::array<RGBQUAD, 256> colours{};  // 1-bit and 8-bit images: 2 or 256 entries
  unsigned colourCount = 0;
  Palette palette = Palette::kIdentityGrey;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;

  bool Colour() const { return bitCount >= 24; }
  bool Indexed() const { return bitCount <= 8; }
  unsigned Channels() const { return Colour() ? 3 : 1; }
  // Stored row y counted from the top.
  const std::uint8_t* Row(std::uint32_t y) const {
    std::uint32_t stored = bottomUp ? height - 1 - y : y;
    return bits + static_cast<std::size_t>(stored) * rowBytes;
  }
  // Grey level of palette index i (kIdentityGrey..kGrey).
  std::uint8_t Level(unsigned i) const { return colours[i].rgbRed; }
};

// Checks the header (size, positive width, nonzero height, no compression,
// a known bit count, a byte count that fits in memory) and reads what a
// write needs. The colour table of a 1-bit or 8-bit image follows the
// 40-byte header: biClrUsed entries (all when 0), missing ones black.
std::optional<Dib> ReadDib(const BITMAPINFO& header, const BYTE* bits);

// Row conversions into `out` (room for the output row).
// 16-bit grey to 8-bit: the high byte of each sample.
void GreyHighBytes(const std::uint8_t* in, std::uint32_t width, std::uint8_t* out);
// 48-bit BGR to 24-bit BGR: the high byte of each sample.
void ColourHighBytes(const std::uint8_t* in, std::uint32_t width, std::uint8_t* out);
// 24-bit BGR to RGB; 48-bit BGR to 24-bit RGB (high bytes).
void SwapToRgb8(const std::uint8_t* in, unsigned bitCount, std::uint32_t width, std::uint8_t* out);
// 48-bit BGR to 16-bit RGB samples, little-endian (`bigEndian` false) or
// big-endian; 16-bit grey to big-endian samples (swapChannels false).
void Samples16(const std::uint8_t* in, std::uint32_t samples, bool swapChannels, bool bigEndian, std::uint8_t* out);
// 1-bit or 8-bit indices to one byte each, through `map` (256 entries).
void MapIndices(const std::uint8_t* in, unsigned bitCount, std::uint32_t width, const std::uint8_t* map,
                std::uint8_t* out);
// 1-bit or 8-bit indices to RGB triplets of the colour table.
void IndicesToRgb(const Dib& dib, const std::uint8_t* in, std::uint8_t* out);

}  // namespace mfp::ostrel
