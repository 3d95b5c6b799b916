// Band records of an A4 page at 600 dpi, made as the journals write them,
// shared by the monitor's benchmarks: bands of 4961 x 400 pixels, lines of
// text glyphs (type 84) and random bytes for image rows.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "journal/band_spool.h"
#include "platform/gdi/gdi.h"

namespace bench::monitor {

namespace jr = mfp::journal;
using Bytes = std::vector<std::uint8_t>;

inline constexpr int kWidth = 4961, kHeight = 400;
inline constexpr int kPageBands = 18;  // 7016 lines of an A4 page at 600 dpi
inline constexpr int kPageLines = 7016;
inline constexpr std::uint32_t kInk = 0x202020;

inline Bytes Noise(std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  Bytes v(bytes);
  for (auto& b : v) b = std::uint8_t(random());
  return v;
}

inline int Stride(int width) { return static_cast<int>(jr::RowBytes(width, 3)); }

struct Record {
  std::uint16_t type;
  Bytes data;
};

// 2,000 glyphs a band: 8 lines of 250.
inline constexpr int kGlyphWidth = 19, kGlyphRows = 48, kGlyphsPerLine = 250, kLines = 8;
inline constexpr double kGlyphMpx = double(kGlyphWidth) * kGlyphRows * kGlyphsPerLine * kLines / 1e6;

// A glyph's bitmap, one byte a pixel (255 ink), rows padded to 4: a ring.
inline Bytes GlyphBitmap() {
  const int rowBytes = static_cast<int>(jr::RowBytes(kGlyphWidth, 1));
  Bytes bitmap(std::size_t(rowBytes) * kGlyphRows);
  for (int r = 0; r < kGlyphRows; ++r) {
    for (int x = 0; x < kGlyphWidth; ++x) {
      const int dx = 2 * x - kGlyphWidth, dy = 2 * r - kGlyphRows;
      const int d = dx * dx * 6 + dy * dy;
      if (d > 900 && d < 2000) bitmap[std::size_t(r) * rowBytes + x] = 255;
    }
  }
  return bitmap;
}

// The text records of the band at page line `top`.
inline std::vector<Record> TextLines(int top) {
  const Bytes bitmap = GlyphBitmap();
  std::vector<Record> records;
  for (int line = 0; line < kLines; ++line) {
    jr::TextRecordHeader h{};
    h.x = 40;
    h.y = top + line * (kGlyphRows + 2);
    h.count = kGlyphsPerLine;
    h.rows = kGlyphRows;
    h.textColour = kInk;
    h.backColour = 0xFFFFFF;
    h.backMode = TRANSPARENT;
    jr::PayloadWriter p;
    p.Put(h);
    for (int i = 0; i < kGlyphsPerLine; ++i) {
      p.Put(jr::GlyphEntryHeader{jr::LeU32(kGlyphWidth), jr::LeU16(kGlyphWidth), jr::LeU32(kGlyphRows)});
      p.PutBytes(bitmap);
    }
    records.push_back({jr::kTextRecord, p.Take()});
  }
  return records;
}

}  // namespace bench::monitor
