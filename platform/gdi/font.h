// Fonts: every font is the built-in bitmap font at an integer scale, bold
// by a one-step smear, with underline and strike-out lines.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/gdi/objects.h"

namespace mfp::gdi {

// One glyph of the built-in font at scale 1: `width` columns of ink (bit 0
// of a row is the leftmost column), advance = width + 1 (the space after
// it), kCellHeight rows from the cell's top.
struct Glyph {
  std::uint8_t width;
  std::uint16_t rows[13];
};

constexpr int kCellHeight = 13;
constexpr int kAscent = 10;
constexpr int kInternalLeading = 2;

// The glyph of a character; the default glyph (a hollow box) for
// characters the font lacks.
const Glyph& GlyphOf(char16_t c);
bool HasGlyph(char16_t c);

class Font final : public Object {
 public:
  Font() : Object(OBJ_FONT) {}
  LOGFONTW log{};

  // The scale chosen from the requested height; 1 for the default (0).
  int scale() const;
  bool bold() const { return log.lfWeight >= FW_SEMIBOLD; }
  int height() const { return kCellHeight * scale(); }
  int ascent() const { return kAscent * scale(); }
  // Advance of one character (0 for control characters other than tab,
  // whose width the caller decides).
  int Advance(char16_t c) const;
  int Extent(std::u16string_view text) const;
  void Metrics(TEXTMETRICW* tm) const;
};

}  // namespace mfp::gdi
