// The 16-bit driver's one device font, drawn for this stand-in: the
// characters of Latin-1 (32 to 126 and 160 to 255, the codes they have in
// Windows-1252 too) of 5 x 9 dots (7 above the base line, 2 below) in a cell
// of 6 x 10, the row above them taken by the accents of capitals and by
// those of small letters. It is realised at whole multiples of that cell
// and laid out as the font file the journal reads (vemo32a.h): prefix,
// FONTINFO, glyph table, glyph bits in column stripes. Codes 127 to 159
// hold the default character's glyph.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mfp::outside::driver98 {

class BuiltInFont {
 public:
  static constexpr std::uint8_t kFirstChar = 32;
  static constexpr std::uint8_t kLastChar = 255;
  // What a character the font lacks prints as.
  static constexpr char kDefaultChar = '?';
  static constexpr std::int32_t kBaseWidth = 6;
  static constexpr std::int32_t kBaseHeight = 10;

  // Realised at the largest multiple of the base cell that fits `height`
  // (at least the base cell itself): ScaleFor(height).
  explicit BuiltInFont(std::int32_t height);
  static std::int32_t ScaleFor(std::int32_t height) { return height / kBaseHeight > 1 ? height / kBaseHeight : 1; }

  std::int32_t scale() const { return scale_; }
  std::int32_t cellWidth() const { return kBaseWidth * scale_; }  // every glyph's width and advance
  std::int32_t cellHeight() const { return kBaseHeight * scale_; }
  const std::vector<std::uint8_t>& file() const { return file_; }
  // The FONTINFO: the address the driver passes.
  const std::uint8_t* info() const;
  // Whether the font has a glyph of its own for the code.
  static bool Has(unsigned char code);
  // Whether base-cell pixel (column, row) of a code's glyph is ink (none for
  // a code the font lacks).
  static bool Ink(unsigned char code, std::int32_t column, std::int32_t row);
  // The font's codes of a UTF-8 text, one a character: Latin-1 characters
  // by their code, every other character (and each byte that is not UTF-8)
  // as the default character.
  static std::string Codes(std::string_view utf8);

 private:
  std::int32_t scale_;
  std::vector<std::uint8_t> file_;
};

}  // namespace mfp::outside::driver98
