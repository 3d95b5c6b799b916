// The stand-in driver's device font.
#include "outside/driver98/font.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "journal/vemo32a.h"
#include "outside/page/page.h"

namespace mfp::outside::driver98 {

namespace {

// Each character's 9 rows of 5 dots, top first ('#' ink): 7 rows above the
// base line, 2 for descenders.
constexpr const char* kGlyphs[127 - BuiltInFont::kFirstChar] = {
    "..... ..... ..... ..... ..... ..... ..... ..... .....",  //  
    "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#.. ..... .....",  // !
    ".#.#. .#.#. .#.#. ..... ..... ..... ..... ..... .....",  // "
    ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#. ..... .....",  // #
    "..#.. .#### #.#.. .###. ..#.# ####. ..#.. ..... .....",  // $
    "##... ##..# ...#. ..#.. .#... #..## ...## ..... .....",  // %
    ".##.. #..#. #.#.. .#... #.#.# #..#. .##.# ..... .....",  // &
    "..#.. ..#.. .#... ..... ..... ..... ..... ..... .....",  // '
    "...#. ..#.. .#... .#... .#... ..#.. ...#. ..... .....",  // (
    ".#... ..#.. ...#. ...#. ...#. ..#.. .#... ..... .....",  // )
    "..... ..#.. #.#.# .###. #.#.# ..#.. ..... ..... .....",  // *
    "..... ..#.. ..#.. ##### ..#.. ..#.. ..... ..... .....",  // +
    "..... ..... ..... ..... ..... .##.. .##.. ..#.. .#...",  // ,
    "..... ..... ..... ##### ..... ..... ..... ..... .....",  // -
    "..... ..... ..... ..... ..... .##.. .##.. ..... .....",  // .
    "..... ....# ...#. ..#.. .#... #.... ..... ..... .....",  // /
    ".###. #...# #..## #.#.# ##..# #...# .###. ..... .....",  // 0
    "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###. ..... .....",  // 1
    ".###. #...# ....# ...#. ..#.. .#... ##### ..... .....",  // 2
    "##### ...#. ..#.. ...#. ....# #...# .###. ..... .....",  // 3
    "...#. ..##. .#.#. #..#. ##### ...#. ...#. ..... .....",  // 4
    "##### #.... ####. ....# ....# #...# .###. ..... .....",  // 5
    "..##. .#... #.... ####. #...# #...# .###. ..... .....",  // 6
    "##### ....# ...#. ..#.. .#... .#... .#... ..... .....",  // 7
    ".###. #...# #...# .###. #...# #...# .###. ..... .....",  // 8
    ".###. #...# #...# .#### ....# ...#. .##.. ..... .....",  // 9
    "..... .##.. .##.. ..... .##.. .##.. ..... ..... .....",  // :
    "..... .##.. .##.. ..... .##.. .##.. ..#.. .#... .....",  // ;
    "...#. ..#.. .#... #.... .#... ..#.. ...#. ..... .....",  // <
    "..... ..... ##### ..... ##### ..... ..... ..... .....",  // =
    ".#... ..#.. ...#. ....# ...#. ..#.. .#... ..... .....",  // >
    ".###. #...# ....# ...#. ..#.. ..... ..#.. ..... .....",  // ?
    ".###. #...# ....# .##.# #.#.# #.#.# .###. ..... .....",  // @
    ".###. #...# #...# ##### #...# #...# #...# ..... .....",  // A
    "####. #...# #...# ####. #...# #...# ####. ..... .....",  // B
    ".###. #...# #.... #.... #.... #...# .###. ..... .....",  // C
    "###.. #..#. #...# #...# #...# #..#. ###.. ..... .....",  // D
    "##### #.... #.... ####. #.... #.... ##### ..... .....",  // E
    "##### #.... #.... ####. #.... #.... #.... ..... .....",  // F
    ".###. #...# #.... #.### #...# #...# .#### ..... .....",  // G
    "#...# #...# #...# ##### #...# #...# #...# ..... .....",  // H
    ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###. ..... .....",  // I
    "..### ...#. ...#. ...#. ...#. #..#. .##.. ..... .....",  // J
    "#...# #..#. #.#.. ##... #.#.. #..#. #...# ..... .....",  // K
    "#.... #.... #.... #.... #.... #.... ##### ..... .....",  // L
    "#...# ##.## #.#.# #.#.# #...# #...# #...# ..... .....",  // M
    "#...# #...# ##..# #.#.# #..## #...# #...# ..... .....",  // N
    ".###. #...# #...# #...# #...# #...# .###. ..... .....",  // O
    "####. #...# #...# ####. #.... #.... #.... ..... .....",  // P
    ".###. #...# #...# #...# #.#.# #..#. .##.# ..... .....",  // Q
    "####. #...# #...# ####. #.#.. #..#. #...# ..... .....",  // R
    ".#### #.... #.... .###. ....# ....# ####. ..... .....",  // S
    "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..... .....",  // T
    "#...# #...# #...# #...# #...# #...# .###. ..... .....",  // U
    "#...# #...# #...# #...# #...# .#.#. ..#.. ..... .....",  // V
    "#...# #...# #...# #.#.# #.#.# #.#.# .#.#. ..... .....",  // W
    "#...# #...# .#.#. ..#.. .#.#. #...# #...# ..... .....",  // X
    "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#.. ..... .....",  // Y
    "##### ....# ...#. ..#.. .#... #.... ##### ..... .....",  // Z
    ".###. .#... .#... .#... .#... .#... .###. ..... .....",  // [
    "..... #.... .#... ..#.. ...#. ....# ..... ..... .....",  // backslash
    ".###. ...#. ...#. ...#. ...#. ...#. .###. ..... .....",  // ]
    "..#.. .#.#. #...# ..... ..... ..... ..... ..... .....",  // ^
    "..... ..... ..... ..... ..... ..... ##### ..... .....",  // _
    ".#... ..#.. ...#. ..... ..... ..... ..... ..... .....",  // `
    "..... ..... .###. ....# .#### #...# .#### ..... .....",  // a
    "#.... #.... #.##. ##..# #...# #...# ####. ..... .....",  // b
    "..... ..... .###. #.... #.... #...# .###. ..... .....",  // c
    "....# ....# .##.# #..## #...# #...# .#### ..... .....",  // d
    "..... ..... .###. #...# ##### #.... .###. ..... .....",  // e
    "..##. .#..# .#... ###.. .#... .#... .#... ..... .....",  // f
    "..... ..... .#### #...# #...# .#### ....# ....# .###.",  // g
    "#.... #.... #.##. ##..# #...# #...# #...# ..... .....",  // h
    "..#.. ..... .##.. ..#.. ..#.. ..#.. .###. ..... .....",  // i
    "...#. ..... ..##. ...#. ...#. ...#. ...#. #..#. .##..",  // j
    "#.... #.... #..#. #.#.. ##... #.#.. #..#. ..... .....",  // k
    ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###. ..... .....",  // l
    "..... ..... ##.#. #.#.# #.#.# #...# #...# ..... .....",  // m
    "..... ..... #.##. ##..# #...# #...# #...# ..... .....",  // n
    "..... ..... .###. #...# #...# #...# .###. ..... .....",  // o
    "..... ..... ####. #...# #...# ####. #.... #.... #....",  // p
    "..... ..... .#### #...# #...# .#### ....# ....# ....#",  // q
    "..... ..... #.##. ##..# #.... #.... #.... ..... .....",  // r
    "..... ..... .#### #.... .###. ....# ####. ..... .....",  // s
    ".#... .#... ###.. .#... .#... .#..# ..##. ..... .....",  // t
    "..... ..... #...# #...# #...# #..## .##.# ..... .....",  // u
    "..... ..... #...# #...# #...# .#.#. ..#.. ..... .....",  // v
    "..... ..... #...# #...# #.#.# #.#.# .#.#. ..... .....",  // w
    "..... ..... #...# .#.#. ..#.. .#.#. #...# ..... .....",  // x
    "..... ..... #...# #...# #...# .#### ....# ....# .###.",  // y
    "..... ..... ##### ...#. ..#.. .#... ##### ..... .....",  // z
    "...#. ..#.. ..#.. .#... ..#.. ..#.. ...#. ..... .....",  // {
    "..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..... .....",  // |
    ".#... ..#.. ..#.. ...#. ..#.. ..#.. .#... ..... .....",  // }
    "..... ..... .#... #.#.# ...#. ..... ..... ..... .....",  // ~
};

// Latin-1's characters 160 to 255 drawn in the same way; the accented
// letters (nullptr here) are composed below from a base letter and an
// accent.
constexpr const char* kLatin1Glyphs[96] = {
    "..... ..... ..... ..... ..... ..... ..... ..... .....",  // no-break space
    "..... ..... ..#.. ..... ..#.. ..#.. ..#.. ..#.. ..#..",  // inverted exclamation mark
    "..... ..#.. .#### #.#.. #.#.. .#### ..#.. ..... .....",  // cent
    "..##. .#..# .#... ###.. .#... .#... ##### ..... .....",  // pound
    "..... #...# .###. .#.#. .###. #...# ..... ..... .....",  // currency sign
    "#...# .#.#. ..#.. ##### ..#.. ##### ..#.. ..... .....",  // yen
    "..#.. ..#.. ..#.. ..... ..#.. ..#.. ..#.. ..... .....",  // broken bar
    ".###. #.... .###. #...# .###. ....# .###. ..... .....",  // section sign
    ".#.#. ..... ..... ..... ..... ..... ..... ..... .....",  // diaeresis
    ".###. #...# #.##. #.#.. #.##. #...# .###. ..... .....",  // copyright
    ".###. ....# .#### #...# .#### ..... ##### ..... .....",  // feminine ordinal
    "..... ..... ..#.# .#.#. #.#.. .#.#. ..#.# ..... .....",  // left guillemet
    "..... ..... ..... ##### ....# ....# ..... ..... .....",  // not sign
    "..... ..... ..... .###. ..... ..... ..... ..... .....",  // soft hyphen
    ".###. #...# #.##. #.#.# #.##. #.#.# .###. ..... .....",  // registered
    "##### ..... ..... ..... ..... ..... ..... ..... .....",  // macron
    ".##.. #..#. #..#. .##.. ..... ..... ..... ..... .....",  // degree
    "..... ..#.. ..#.. ##### ..#.. ..#.. ##### ..... .....",  // plus-minus
    ".##.. #..#. ..#.. .#... ####. ..... ..... ..... .....",  // superscript two
    "###.. ...#. .##.. ...#. ###.. ..... ..... ..... .....",  // superscript three
    "...#. ..#.. ..... ..... ..... ..... ..... ..... .....",  // acute accent
    "..... ..... #...# #...# #...# ##..# #.##. #.... #....",  // micro
    ".#### ###.# ###.# .##.# ..#.# ..#.# ..#.# ..... .....",  // pilcrow
    "..... ..... ..... .##.. .##.. ..... ..... ..... .....",  // middle dot
    "..... ..... ..... ..... ..... ..... ..... ..#.. .##..",  // cedilla
    ".#... ##... .#... .#... ###.. ..... ..... ..... .....",  // superscript one
    ".###. #...# #...# .###. ..... ##### ..... ..... .....",  // masculine ordinal
    "..... ..... #.#.. .#.#. ..#.# .#.#. #.#.. ..... .....",  // right guillemet
    "#.... #...# #..#. ..#.. .#.#. #.### ...#. ..... .....",  // one quarter
    "#.... #...# #..#. ..#.. .#.## #..#. ...## ..... .....",  // one half
    "##... .#..# ##.#. ..#.. .#.#. #.### ...#. ..... .....",  // three quarters
    "..#.. ..... ..#.. .#... #.... #...# .###. ..... .....",  // inverted question mark
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,     // A grave .. A ring
    ".#### #.#.. #.#.. ####. #.#.. #.#.. #.### ..... .....",  // AE
    nullptr, nullptr, nullptr, nullptr, nullptr,              // C cedilla, E grave .. E diaeresis
    nullptr, nullptr, nullptr, nullptr,                       // I grave .. I diaeresis
    "####. .#..# .#..# ###.# .#..# .#..# ####. ..... .....",  // eth
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,     // N tilde, O grave .. O diaeresis
    "..... #...# .#.#. ..#.. .#.#. #...# ..... ..... .....",  // multiplication sign
    ".#### #..## #.#.# #.#.# #.#.# ##..# ####. ..... .....",  // O stroke
    nullptr, nullptr, nullptr, nullptr, nullptr,              // U grave .. U diaeresis, Y acute
    "#.... ####. #...# #...# ####. #.... #.... ..... .....",  // thorn
    ".##.. #..#. #.#.. #.##. #...# #...# #.##. ..... .....",  // sharp s
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,     // a grave .. a ring
    "..... ..... ##.#. ..#.# ##### #.#.. ##.## ..... .....",  // ae
    nullptr, nullptr, nullptr, nullptr, nullptr,              // c cedilla, e grave .. e diaeresis
    nullptr, nullptr, nullptr, nullptr,                       // i grave .. i diaeresis
    ".#.#. ..#.. .#.#. ....# .#### #...# .###. ..... .....",  // eth
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,     // n tilde, o grave .. o diaeresis
    "..... ..#.. ..... ##### ..... ..#.. ..... ..... .....",  // division sign
    "..... ..... .###. #..## #.#.# ##..# .###. ..... .....",  // o stroke
    nullptr, nullptr, nullptr, nullptr, nullptr,              // u grave .. u diaeresis, y acute
    "#.... #.... #.##. ##..# #...# ##..# #.##. #.... #....",  // thorn
    nullptr,                                                  // y diaeresis
};

// Accents: rows of 5 dots, top first. Over a small letter an accent ends
// one row above the letter (a three-row one touches it), starting in the
// cell's top row; over a capital, which loses one of two equal rows to make
// room, a one-row accent takes the cell's top row and a two-row one the
// two rows above the letter; one below a letter takes the descender rows.
constexpr const char* kGrave = ".#... ..#..";
constexpr const char* kAcute = "...#. ..#..";
constexpr const char* kCircumflex = "..#.. .#.#.";
constexpr const char* kTilde = ".##.# #..#.";
constexpr const char* kDiaeresis = ".#.#.";
constexpr const char* kRing = ".###. .#.#.";           // over a capital, whose top closes it
constexpr const char* kSmallRing = "..#.. .#.#. ..#..";  // over a small letter
constexpr const char* kCedilla = "..#.. .##..";

struct Composed {
  unsigned char code;
  char base;  // 'i' stands for the dotless i
  const char* accent;
  bool below = false;
};

constexpr Composed kComposed[] = {
    {0xC0, 'A', kGrave},     {0xC1, 'A', kAcute},     {0xC2, 'A', kCircumflex}, {0xC3, 'A', kTilde},
    {0xC4, 'A', kDiaeresis}, {0xC5, 'A', kRing},      {0xC7, 'C', kCedilla, true}, {0xC8, 'E', kGrave},
    {0xC9, 'E', kAcute},     {0xCA, 'E', kCircumflex}, {0xCB, 'E', kDiaeresis}, {0xCC, 'I', kGrave},
    {0xCD, 'I', kAcute},     {0xCE, 'I', kCircumflex}, {0xCF, 'I', kDiaeresis}, {0xD1, 'N', kTilde},
    {0xD2, 'O', kGrave},     {0xD3, 'O', kAcute},     {0xD4, 'O', kCircumflex}, {0xD5, 'O', kTilde},
    {0xD6, 'O', kDiaeresis}, {0xD9, 'U', kGrave},     {0xDA, 'U', kAcute},     {0xDB, 'U', kCircumflex},
    {0xDC, 'U', kDiaeresis}, {0xDD, 'Y', kAcute},     {0xE0, 'a', kGrave},     {0xE1, 'a', kAcute},
    {0xE2, 'a', kCircumflex}, {0xE3, 'a', kTilde},    {0xE4, 'a', kDiaeresis}, {0xE5, 'a', kSmallRing},
    {0xE7, 'c', kCedilla, true}, {0xE8, 'e', kGrave}, {0xE9, 'e', kAcute},     {0xEA, 'e', kCircumflex},
    {0xEB, 'e', kDiaeresis}, {0xEC, 'i', kGrave},     {0xED, 'i', kAcute},     {0xEE, 'i', kCircumflex},
    {0xEF, 'i', kDiaeresis}, {0xF1, 'n', kTilde},     {0xF2, 'o', kGrave},     {0xF3, 'o', kAcute},
    {0xF4, 'o', kCircumflex}, {0xF5, 'o', kTilde},    {0xF6, 'o', kDiaeresis}, {0xF9, 'u', kGrave},
    {0xFA, 'u', kAcute},     {0xFB, 'u', kCircumflex}, {0xFC, 'u', kDiaeresis}, {0xFD, 'y', kAcute},
    {0xFF, 'y', kDiaeresis},
};

constexpr std::int32_t kGlyphColumns = 5;

// A glyph as the rows of its base cell, top first; bit 4 - column is ink.
using Rows = std::array<std::uint8_t, BuiltInFont::kBaseHeight>;

// Rows of 5 dots separated by spaces, placed from cell row `first` on.
void Draw(const char* art, std::int32_t first, Rows* rows) {
  for (std::int32_t row = first; *art && row < BuiltInFont::kBaseHeight; ++row) {
    for (std::int32_t column = 0; column < kGlyphColumns; ++column, ++art) {
      if (*art == '#') (*rows)[row] |= static_cast<std::uint8_t>(0x10 >> column);
    }
    if (*art == ' ') ++art;
  }
}

std::int32_t RowsOf(const char* art) { return static_cast<std::int32_t>(std::strlen(art) + 1) / (kGlyphColumns + 1); }

Rows Compose(Rows base, bool dotless, const Composed& c) {
  if (c.below) {
    Draw(c.accent, 8, &base);
    return base;
  }
  const std::int32_t height = RowsOf(c.accent);
  if (c.base >= 'A' && c.base <= 'Z') {
    // The first of two equal rows goes; what is above it moves down a row.
    std::int32_t twin = 2;
    while (twin < 8 && base[twin] != base[twin - 1]) ++twin;
    for (std::int32_t row = twin; row > 1; --row) base[row] = base[row - 1];
    base[1] = 0;
    Draw(c.accent, 0, &base);
    return base;
  }
  if (dotless) base[1] = 0;
  Draw(c.accent, height == 1 ? 1 : 0, &base);
  return base;
}

struct Table {
  std::array<Rows, 256> rows{};
  std::array<bool, 256> has{};
};

const Table& Glyphs() {
  static const Table table = [] {
    Table t;
    // Row 0 of the cell is left clear above the drawn glyphs, column 5
    // beside them.
    for (unsigned code = BuiltInFont::kFirstChar; code < 127; ++code) {
      Draw(kGlyphs[code - BuiltInFont::kFirstChar], 1, &t.rows[code]);
      t.has[code] = true;
    }
    for (unsigned code = 0xA0; code <= 0xFF; ++code) {
      if (!kLatin1Glyphs[code - 0xA0]) continue;
      Draw(kLatin1Glyphs[code - 0xA0], 1, &t.rows[code]);
      t.has[code] = true;
    }
    for (const Composed& c : kComposed) {
      t.rows[c.code] = Compose(t.rows[static_cast<unsigned char>(c.base)], c.base == 'i', c);
      t.has[c.code] = true;
    }
    return t;
  }();
  return table;
}

}  // namespace

bool BuiltInFont::Has(unsigned char code) { return Glyphs().has[code]; }

bool BuiltInFont::Ink(unsigned char code, std::int32_t column, std::int32_t row) {
  if (column < 0 || column >= kGlyphColumns || row < 0 || row >= kBaseHeight) return false;
  return (Glyphs().rows[code][row] & (0x10 >> column)) != 0;
}

std::string BuiltInFont::Codes(std::string_view utf8) {
  std::string codes;
  codes.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const auto c = page::NextUtf8(utf8, &at);
    codes += c && *c < 256 && Has(static_cast<unsigned char>(*c)) ? static_cast<char>(*c) : kDefaultChar;
  }
  return codes;
}

BuiltInFont::BuiltInFont(std::int32_t height) : scale_(ScaleFor(height)) {
  using journal::FontFilePrefix, journal::FontInfo, journal::GlyphTableEntry;
  const std::int32_t w = cellWidth(), h = cellHeight();
  const std::size_t codes = kLastChar - kFirstChar + 1;
  std::size_t drawn = 0;
  for (std::size_t code = kFirstChar; code <= kLastChar; ++code) drawn += Has(static_cast<unsigned char>(code));
  const std::size_t stripes = static_cast<std::size_t>(w + 7) / 8;
  const std::size_t glyphBytes = stripes * static_cast<std::size_t>(h);
  // The table holds one entry more than there are codes, as font files do.
  const std::size_t table = sizeof(FontFilePrefix) + journal::kFontGlyphTableOffset;
  const std::size_t bits = table + (codes + 1) * sizeof(GlyphTableEntry);
  file_.assign(bits + drawn * glyphBytes, 0);

  FontFilePrefix prefix{};
  prefix.version = 0x0300;
  prefix.size = static_cast<std::uint32_t>(file_.size());
  const char copyright[] = "Device font of the MFP test printer driver";
  std::memcpy(prefix.copyright.data(), copyright, sizeof copyright);
  std::memcpy(file_.data(), &prefix, sizeof prefix);

  FontInfo info{};
  info.type = 0;  // 8-bit characters
  info.pixelHeight = static_cast<std::uint16_t>(h);
  info.firstChar = kFirstChar;
  info.lastChar = kLastChar;
  info.defaultChar = static_cast<std::uint8_t>(kDefaultChar - kFirstChar);
  std::memcpy(file_.data() + sizeof prefix, &info, sizeof info);

  // The glyphs the font has, in code order; the codes it lacks share the
  // default character's.
  std::array<std::size_t, 256> offsets{};
  std::size_t next = bits;
  for (std::size_t code = kFirstChar; code <= kLastChar; ++code) {
    const auto c = static_cast<unsigned char>(code);
    if (!Has(c)) continue;
    offsets[code] = next;
    std::uint8_t* glyph = file_.data() + next;
    next += glyphBytes;
    for (std::int32_t row = 0; row < h; ++row) {
      for (std::int32_t col = 0; col < w; ++col) {
        if (Ink(c, col / scale_, row / scale_)) {
          glyph[static_cast<std::size_t>(col / 8) * h + row] |= static_cast<std::uint8_t>(0x80 >> (col % 8));
        }
      }
    }
  }
  for (std::size_t g = 0; g <= codes; ++g) {
    const std::size_t code = kFirstChar + std::min(g, codes - 1);
    GlyphTableEntry entry;
    entry.width = static_cast<std::uint16_t>(w);
    entry.offset = static_cast<std::uint32_t>(Has(static_cast<unsigned char>(code))
                                                  ? offsets[code]
                                                  : offsets[static_cast<unsigned char>(kDefaultChar)]);
    std::memcpy(file_.data() + table + g * sizeof entry, &entry, sizeof entry);
  }
}

const std::uint8_t* BuiltInFont::info() const { return file_.data() + sizeof(journal::FontFilePrefix); }

}  // namespace mfp::outside::driver98
