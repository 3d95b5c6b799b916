// The per-row work of drawing glyphs into a band: a glyph row's ink
// composed onto the band's 24-bit pixels, and the text tag set under it.
// Plain loops, and AVX2 loops for rows of 16 pixels or more, chosen once by
// what the processor has.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mfp::monitor {

struct Bgr {
  std::uint8_t b, g, r;
};

// What a glyph's two transfers do to the band's pixels, for the text and
// paper colours of one record: the mask (ink white, else black) with
// SRCPAINT, then the colour image (ink in the text colour, else the paper)
// with SRCAND. Tables by four ink flags give the bytes of both images for
// four pixels at once; runs of 16 pixels' colour bytes serve the vector
// loops.
struct GlyphColours {
  // `blank`: the ink byte of a pixel that is not ink, 0 (any other byte is
  // ink) or 0xFF (only 255 is ink).
  GlyphColours(Bgr textColour, Bgr paperColour, std::uint8_t blank)
      : text(textColour), paper(paperColour), blankByte(blank),
        whitePaper(paper.b == 0xFF && paper.g == 0xFF && paper.r == 0xFF) {
    for (unsigned pick = 0; pick < 16; ++pick) {
      std::uint8_t mask[12], colour[12];
      for (int k = 0; k < 4; ++k) {
        const bool inked = (pick >> k) & 1;
        const Bgr c = inked ? text : paper;
        std::memset(mask + 3 * k, inked ? 0xFF : 0, 3);
        colour[3 * k] = c.b, colour[3 * k + 1] = c.g, colour[3 * k + 2] = c.r;
      }
      std::memcpy(&maskLow[pick], mask, 8);
      std::memcpy(&maskHigh[pick], mask + 8, 4);
      std::memcpy(&colourLow[pick], colour, 8);
      std::memcpy(&colourHigh[pick], colour + 8, 4);
    }
    for (int j = 0; j < 48; j += 3) {
      textRun[j] = text.b, textRun[j + 1] = text.g, textRun[j + 2] = text.r;
      paperRun[j] = paper.b, paperRun[j + 1] = paper.g, paperRun[j + 2] = paper.r;
    }
  }
  bool Inked(std::uint8_t ink) const { return blankByte == 0 ? ink != 0 : ink == 0xFF; }
  // The ink flags of four pixels' bytes (bit k: pixel k), without a branch.
  // `bytes` holds them as read from memory, the first in the low byte.
  unsigned Pick(std::uint32_t bytes) const {
    static_assert(std::endian::native == std::endian::little);
    // Bytes that are not blank get their high bit set; the four high bits
    // are gathered into bits 28 to 31 by one product (no two terms meet).
    const std::uint32_t v = blankByte == 0 ? bytes : ~bytes;
    const std::uint32_t any = (((v & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | v) & 0x80808080u;
    const unsigned notBlank = static_cast<unsigned>((std::uint64_t{any} * 0x00204081u) >> 28) & 0xF;
    return blankByte == 0 ? notBlank : ~notBlank & 0xF;
  }
  void Put(std::uint8_t* d, bool inked) const {
    const auto all = static_cast<std::uint8_t>(inked ? 0xFF : 0);
    const Bgr c = inked ? text : paper;
    d[0] = static_cast<std::uint8_t>((d[0] | all) & c.b);
    d[1] = static_cast<std::uint8_t>((d[1] | all) & c.g);
    d[2] = static_cast<std::uint8_t>((d[2] | all) & c.r);
  }

  Bgr text, paper;
  std::uint8_t blankByte;
  bool whitePaper;
  std::uint64_t maskLow[16], colourLow[16];
  std::uint32_t maskHigh[16], colourHigh[16];
  // The colour bytes of 16 pixels in a row.
  std::uint8_t textRun[48], paperRun[48];
};

// Rows of one glyph on the band, all of the same width: row i's ink bytes
// (a byte a pixel) at ink + i * inkStride, its pixels (3 bytes each) at
// pixels + i * pixelStride and its tags at tags + i * tagStride. The first
// `inkCount` of a row's `cellWidth` pixels take their ink, the rest of the
// cell is paper; the tags are those of the ink pixels.
struct GlyphRows {
  std::uint8_t* pixels = nullptr;
  std::ptrdiff_t pixelStride = 0;
  std::uint8_t* tags = nullptr;
  std::ptrdiff_t tagStride = 0;
  const std::uint8_t* ink = nullptr;
  std::ptrdiff_t inkStride = 0;
  int rows = 0, inkCount = 0, cellWidth = 0;
};

// Draws each row as the glyph's mask with SRCPAINT and then its colour
// image with SRCAND would: ink takes the text colour, the rest of the cell
// keeps its pixel ANDed with the paper (unchanged on white paper); and sets
// the tag of every pixel whose ink byte is not 0 to `tag`. With AVX2 where
// the processor has it.
void DrawGlyphRows(const GlyphRows& rows, const GlyphColours& colours, std::uint8_t tag);

// The plain loops: all rows, and one row's pixels or tags.
void DrawGlyphRowsPlain(const GlyphRows& rows, const GlyphColours& colours, std::uint8_t tag);
void ComposeGlyphRowPlain(std::uint8_t* d, const std::uint8_t* ink, int inkCount, int n,
                          const GlyphColours& colours);
void TagInkPlain(std::uint8_t* tags, const std::uint8_t* ink, int n, std::uint8_t tag);
// The AVX2 loop (to be called only on a processor with AVX2), for rows of
// 16 ink pixels or more: 16 pixels a step, the last step taking the row's
// last 16 again where the row is not a multiple of 16 (both operations give
// the same pixel when made twice). It draws the ink pixels and their tags;
// the rest of the cell is the caller's.
void DrawGlyphInkAvx2(const GlyphRows& rows, const GlyphColours& colours, std::uint8_t tag);

}  // namespace mfp::monitor
