// The 16-bit driver's one device font, drawn for this stand-in: 95
// characters (32 to 126) of 5 x 9 dots (7 above the base line, 2 below) in a
// cell of 6 x 10, realised at whole multiples of that cell and laid out as
// the font file the journal reads (vemo32a.h): prefix, FONTINFO, glyph
// table, glyph bits in column stripes.
#pragma once

#include <cstdint>
#include <vector>

namespace mfp::outside::driver98 {

class BuiltInFont {
 public:
  static constexpr std::uint8_t kFirstChar = 32;
  static constexpr std::uint8_t kLastChar = 126;
  static constexpr std::int32_t kBaseWidth = 6;
  static constexpr std::int32_t kBaseHeight = 10;

  // The largest multiple of the base cell that fits `cellHeight` (at least
  // the base cell itself).
  explicit BuiltInFont(std::int32_t height);

  std::int32_t scale() const { return scale_; }
  std::int32_t cellWidth() const { return kBaseWidth * scale_; }  // every glyph's width and advance
  std::int32_t cellHeight() const { return kBaseHeight * scale_; }
  const std::vector<std::uint8_t>& file() const { return file_; }
  // The FONTINFO: the address the driver passes.
  const std::uint8_t* info() const;
  // Whether base-cell pixel (column, row) of a character is ink.
  static bool Ink(char c, std::int32_t column, std::int32_t row);

 private:
  std::int32_t scale_;
  std::vector<std::uint8_t> file_;
};

}  // namespace mfp::outside::driver98
