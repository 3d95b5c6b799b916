#include "monitor/glyph_rows.h"

namespace mfp::monitor {
namespace {

constexpr int kBlock = 16;  // pixels a step of the AVX2 loops

// Asked once, as the library loads.
const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

template <typename T>
T* RowOf(T* first, std::ptrdiff_t stride, int i) {
  return first + stride * i;
}

// The cell's paper right of the ink, which leaves a pixel on white paper as
// it is.
void Paper(const GlyphRows& g, const GlyphColours& colours) {
  if (colours.whitePaper || g.cellWidth <= g.inkCount) return;
  for (int i = 0; i < g.rows; ++i)
    ComposeGlyphRowPlain(RowOf(g.pixels, g.pixelStride, i) + 3 * static_cast<std::size_t>(g.inkCount), nullptr, 0,
                         g.cellWidth - g.inkCount, colours);
}

}  // namespace

void ComposeGlyphRowPlain(std::uint8_t* d, const std::uint8_t* ink, int inkCount, int n,
                          const GlyphColours& colours) {
  int i = 0;
  // Four pixels (12 bytes) at a time: the four ink flags pick the mask and
  // colour bytes of the two transfers from the tables.
  for (; i + 4 <= inkCount; i += 4, d += 12) {
    std::uint32_t word;
    std::memcpy(&word, ink + i, 4);
    const unsigned pick = colours.Pick(word);
    std::uint64_t low;
    std::uint32_t high;
    std::memcpy(&low, d, 8);
    std::memcpy(&high, d + 8, 4);
    low = (low | colours.maskLow[pick]) & colours.colourLow[pick];
    high = (high | colours.maskHigh[pick]) & colours.colourHigh[pick];
    std::memcpy(d, &low, 8);
    std::memcpy(d + 8, &high, 4);
  }
  for (; i < inkCount; ++i, d += 3) colours.Put(d, colours.Inked(ink[i]));
  if (colours.whitePaper) return;
  for (; i < n; ++i, d += 3) colours.Put(d, false);
}

void TagInkPlain(std::uint8_t* tags, const std::uint8_t* ink, int n, std::uint8_t tag) {
  int i = 0;
  // Eight pixels at a time: each byte of ink (not 0) selects the tag.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t flags, held;
    std::memcpy(&flags, ink + i, 8);
    std::memcpy(&held, tags + i, 8);
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kOnes = 0x0101010101010101ull;
    const std::uint64_t inked = ((((flags & kLow7) + kLow7) | flags) >> 7 & kOnes) * 0xFF;
    held = (held & ~inked) | (kOnes * tag & inked);
    std::memcpy(tags + i, &held, 8);
  }
  for (; i < n; ++i) {
    const auto inked = static_cast<std::uint8_t>(-static_cast<int>(ink[i] != 0));
    tags[i] = static_cast<std::uint8_t>(tags[i] ^ ((tags[i] ^ tag) & inked));
  }
}

void DrawGlyphRowsPlain(const GlyphRows& g, const GlyphColours& colours, std::uint8_t tag) {
  for (int i = 0; i < g.rows; ++i) {
    const std::uint8_t* ink = RowOf(g.ink, g.inkStride, i);
    ComposeGlyphRowPlain(RowOf(g.pixels, g.pixelStride, i), ink, g.inkCount, g.inkCount, colours);
    TagInkPlain(RowOf(g.tags, g.tagStride, i), ink, g.inkCount, tag);
  }
  Paper(g, colours);
}

void DrawGlyphRows(const GlyphRows& g, const GlyphColours& colours, std::uint8_t tag) {
  if (g.inkCount < kBlock || !kHasAvx2) return DrawGlyphRowsPlain(g, colours, tag);
  DrawGlyphInkAvx2(g, colours, tag);
  Paper(g, colours);
}

}  // namespace mfp::monitor
