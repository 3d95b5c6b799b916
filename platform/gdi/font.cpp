// The built-in font: glyphs parsed from their drawings, accented letters
// composed, sizes and metrics, and the font functions.
#include "platform/gdi/font.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string_view>

#include "platform/kernel/text.h"

namespace mfp::gdi {

// One NUL-terminated text holding the drawings: a line starting with '@' names a glyph, and the
// lines after it are its pixel rows, with '#' for ink. Parse() turns it into bit rows.
extern const char kGlyphArt[];

namespace {

using platform::Fail;

// Accent drawings: rows of ink, the column that sits over the base's centre.
struct Accent {
  // Unused rows are null and come last. The rows of one accent must be equally long, because
  // Compose() takes the width from rows[0] and indexes the others by it.
  const char* rows[3];
  // Column of the accent, counted from 0, that lands on the base's column width / 2.
  int anchor;
  bool below;
};

const Accent kGrave{{"#.", ".#", nullptr}, 1, false};
const Accent kAcute{{".#", "#.", nullptr}, 0, false};
const Accent kCircumflex{{".#.", "#.#", nullptr}, 1, false};
const Accent kTilde{{".#.#", "#.#.", nullptr}, 2, false};
const Accent kDiaeresis{{"#.#", nullptr, nullptr}, 1, false};
const Accent kRing{{".#.", "#.#", nullptr}, 1, false};
const Accent kSmallRing{{".#.", "#.#", ".#."}, 1, false};
const Accent kCedilla{{".#", "##", nullptr}, 1, true};
const Accent kCaron{{"#.#", ".#.", nullptr}, 1, false};

struct Composed {
  char16_t code;
  char16_t base;
  const Accent* accent;
};

// No base is itself a composed code, so the order of entries does not matter. The accented forms
// of 'i' build on the dotless 0x131, so that the accent does not meet a dot.
const Composed kComposed[] = {
    {0xC0, 'A', &kGrave},       {0xC1, 'A', &kAcute},      {0xC2, 'A', &kCircumflex}, {0xC3, 'A', &kTilde},
    {0xC4, 'A', &kDiaeresis},   {0xC5, 'A', &kRing},       {0xC7, 'C', &kCedilla},    {0xC8, 'E', &kGrave},
    {0xC9, 'E', &kAcute},       {0xCA, 'E', &kCircumflex}, {0xCB, 'E', &kDiaeresis},  {0xCC, 'I', &kGrave},
    {0xCD, 'I', &kAcute},       {0xCE, 'I', &kCircumflex}, {0xCF, 'I', &kDiaeresis},  {0xD1, 'N', &kTilde},
    {0xD2, 'O', &kGrave},       {0xD3, 'O', &kAcute},      {0xD4, 'O', &kCircumflex}, {0xD5, 'O', &kTilde},
    {0xD6, 'O', &kDiaeresis},   {0xD9, 'U', &kGrave},      {0xDA, 'U', &kAcute},      {0xDB, 'U', &kCircumflex},
    {0xDC, 'U', &kDiaeresis},   {0xDD, 'Y', &kAcute},      {0xE0, 'a', &kGrave},      {0xE1, 'a', &kAcute},
    {0xE2, 'a', &kCircumflex},  {0xE3, 'a', &kTilde},      {0xE4, 'a', &kDiaeresis},  {0xE5, 'a', &kSmallRing},
    {0xE7, 'c', &kCedilla},     {0xE8, 'e', &kGrave},      {0xE9, 'e', &kAcute},      {0xEA, 'e', &kCircumflex},
    {0xEB, 'e', &kDiaeresis},   {0xEC, 0x131, &kGrave},    {0xED, 0x131, &kAcute},    {0xEE, 0x131, &kCircumflex},
    {0xEF, 0x131, &kDiaeresis}, {0xF1, 'n', &kTilde},      {0xF2, 'o', &kGrave},      {0xF3, 'o', &kAcute},
    {0xF4, 'o', &kCircumflex},  {0xF5, 'o', &kTilde},      {0xF6, 'o', &kDiaeresis},  {0xF9, 'u', &kGrave},
    {0xFA, 'u', &kAcute},       {0xFB, 'u', &kCircumflex}, {0xFC, 'u', &kDiaeresis},  {0xFD, 'y', &kAcute},
    {0xFF, 'y', &kDiaeresis},   {0x160, 'S', &kCaron},     {0x161, 's', &kCaron},     {0x17D, 'Z', &kCaron},
    {0x17E, 'z', &kCaron},      {0x178, 'Y', &kDiaeresis},
};

// ASCII is enough here: the capital bases in kComposed are all plain letters.
bool IsCapital(char16_t c) { return (c >= 'A' && c <= 'Z'); }

// Filled once by Parse() and constant afterwards, which lets Latin1() keep pointers into the map.
struct GlyphSet {
  std::map<char16_t, Glyph> glyphs;
  Glyph missing{};
  int widest = 0;
};

// Centres the accent over the base and merges the two. If the accent would start left of column 0,
// the base moves right instead. A base 1 wide under a circumflex (3 wide, anchor 1) gives at = -1,
// shift = 1 and width max(1 + 1, -1 + 1 + 3) = 3. A base 5 wide gives at = 1, no shift, and stays
// 5 wide.
Glyph Compose(const Glyph& base, char16_t baseCode, const Accent& accent) {
  int wa = int(std::strlen(accent.rows[0]));
  int wb = base.width;
  int centre = wb / 2;
  int at = centre - accent.anchor;
  int shift = at < 0 ? -at : 0;
  Glyph g{};
  g.width = std::uint8_t(std::max(wb + shift, at + shift + wa));
  // Bit 0 is the leftmost column, so a left shift moves the ink to the right. Rows hold 16
  // columns; ink pushed beyond them is lost.
  for (int r = 0; r < kCellHeight; ++r) g.rows[r] = std::uint16_t(base.rows[r] << shift);
  int height = accent.rows[2] ? 3 : accent.rows[1] ? 2 : 1;
  int top;
  if (accent.below) {
    top = 10;
  } else if (IsCapital(baseCode)) {
    // Drawn glyphs start at row 2 (see Parse), so a two-row accent fits above a capital without
    // touching it. This is why the capital ring has two rows and the small one three.
    top = 0;
  } else {
    // One-row and two-row accents both end on row 2; a three-row accent covers rows 1 to 3.
    top = height == 1 ? 2 : 1;
  }
  // The ink is OR-ed in, so an accent that overlaps the letter joins it and erases nothing.
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < wa; ++c)
      if (accent.rows[r][c] == '#') g.rows[top + r] |= std::uint16_t(1u << (at + shift + c));
  return g;
}

// Reads the drawings first, then composes the accented letters from them, then measures. Each
// later step needs the results of the earlier ones.
GlyphSet Parse() {
  GlyphSet set;
  std::string_view art(kGlyphArt);
  std::size_t at = 0;
  Glyph* current = nullptr;
  int row = 0;
  while (at < art.size()) {
    std::size_t end = art.find('\n', at);
    if (end == std::string_view::npos) end = art.size();
    std::string_view line = art.substr(at, end - at);
    at = end + 1;
    // Empty lines only separate drawings. A blank pixel row needs at least one character other
    // than '#', or the rows below it would move up.
    if (line.empty()) continue;
    if (line[0] == '@') {
      std::string_view name = line.substr(1);
      // "@U+0131" gives a hexadecimal code, while "@A" stands for the character itself. The length
      // test keeps a plain "@U" as the letter U.
      char16_t code = name.size() > 2 && name.substr(0, 2) == "U+"
                          ? char16_t(std::stoul(std::string(name.substr(2)), nullptr, 16))
                          : char16_t(static_cast<unsigned char>(name[0]));
      current = &set.glyphs[code];
      *current = Glyph{};
      // Rows 0 and 1 stay empty for the accents over capitals.
      row = 2;
      continue;
    }
    // Skips text before the first '@' line and rows that would run past the cell.
    if (!current || row >= kCellHeight) continue;
    // The longest row sets the width, blank columns included, so trailing non-ink characters widen
    // a glyph.
    current->width = std::uint8_t(std::max<std::size_t>(current->width, line.size()));
    for (std::size_t c = 0; c < line.size(); ++c)
      if (line[c] == '#') current->rows[row] |= std::uint16_t(1u << c);
    ++row;
  }
  // A composed letter replaces a drawing of the same code. A base without a drawing would be added
  // here as an empty glyph.
  for (const Composed& c : kComposed) set.glyphs[c.code] = Compose(set.glyphs[c.base], c.base, *c.accent);
  set.missing = set.glyphs[0x7F];
  // Measured after composing, since an accent can make a glyph wider than its base.
  for (const auto& [code, g] : set.glyphs) set.widest = std::max(set.widest, int(g.width));
  return set;
}

// Parsed on the first call and kept for the life of the program, so references to its glyphs stay
// valid.
const GlyphSet& Glyphs() {
  static const GlyphSet set = Parse();
  return set;
}

// Glyphs of the first 256 code points in a flat table.
const std::array<const Glyph*, 256>& Latin1() {
  // Spares the map lookup for the most common characters. A null entry means there is no glyph.
  static const std::array<const Glyph*, 256> table = [] {
    std::array<const Glyph*, 256> t{};
    const GlyphSet& set = Glyphs();
    for (unsigned c = 0; c < 256; ++c) {
      auto it = set.glyphs.find(char16_t(c));
      t[c] = it == set.glyphs.end() ? nullptr : &it->second;
    }
    return t;
  }();
  return table;
}

}  // namespace

bool HasGlyph(char16_t c) {
  if (c < 256) return Latin1()[c] != nullptr;
  return Glyphs().glyphs.count(c) != 0;
}

// Always yields a drawable glyph, the one of 0x7F when `c` has none. HasGlyph() tells the two
// cases apart.
const Glyph& GlyphOf(char16_t c) {
  if (c < 256) {
    const Glyph* g = Latin1()[c];
    return g ? *g : Glyphs().missing;
  }
  const auto& glyphs = Glyphs().glyphs;
  auto it = glyphs.find(c);
  return it == glyphs.end() ? Glyphs().missing : it->second;
}

int Font::scale() const {
  // The scale whose height does not exceed the request (the character
  // height when negative, the cell height when positive), at least 1.
  constexpr int kMaxScale = 32;
  LONG h = log.lfHeight;
  int s = 1;
  // Widened before negating, because the lowest LONG has no positive counterpart. The division
  // rounds down, and a result of 0 is raised to 1 by the clamp.
  if (h < 0) s = int(-std::int64_t(h) / (kCellHeight - kInternalLeading));
  if (h > 0) s = int(h / kCellHeight);
  return std::clamp(s, 1, kMaxScale);
}

// One blank column follows each glyph, and bold takes one more. A glyph 5 wide in bold at scale 2
// advances (5 + 1 + 1) * 2 = 14 pixels. Control characters take no room.
int Font::Advance(char16_t c) const {
  if (c < 0x20) return 0;
  return (GlyphOf(c).width + 1 + (bold() ? 1 : 0)) * scale();
}

// Counts UTF-16 units, so a surrogate pair advances twice. The gap after the last character is
// included.
int Font::Extent(std::u16string_view text) const {
  int w = 0;
  for (char16_t c : text) w += Advance(c);
  return w;
}

void Font::Metrics(TEXTMETRICW* tm) const {
  int s = scale();
  *tm = TEXTMETRICW{};
  tm->tmHeight = kCellHeight * s;
  tm->tmAscent = kAscent * s;
  tm->tmDescent = (kCellHeight - kAscent) * s;
  tm->tmInternalLeading = kInternalLeading * s;
  tm->tmExternalLeading = 0;
  // The width of 'x' stands for the average; nothing is averaged.
  tm->tmAveCharWidth = Advance(u'x');
  // Same sum as Advance(), so no single character advances further than this.
  tm->tmMaxCharWidth = (Glyphs().widest + 1 + (bold() ? 1 : 0)) * s;
  tm->tmWeight = log.lfWeight ? log.lfWeight : FW_NORMAL;
  tm->tmOverhang = 0;
  tm->tmDigitizedAspectX = 96;
  tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0x2122;
  // Matches the glyph that GlyphOf() falls back to.
  tm->tmDefaultChar = 0x7F;
  tm->tmBreakChar = 0x20;
  tm->tmItalic = log.lfItalic ? 1 : 0;
  tm->tmUnderlined = log.lfUnderline ? 1 : 0;
  tm->tmStruckOut = log.lfStrikeOut ? 1 : 0;
  // Despite its name, a set TMPF_FIXED_PITCH bit means variable pitch, which fits the per-glyph
  // widths.
  tm->tmPitchAndFamily = TMPF_FIXED_PITCH | FF_SWISS;
  tm->tmCharSet = log.lfCharSet;
}

namespace {

HFONT NewFont(const LOGFONTW& log) {
  auto f = std::make_shared<Font>();
  f->log = log;
  // The caller's name may fill the whole array without a terminator.
  f->log.lfFaceName[LF_FACESIZE - 1] = 0;
  if (f->log.lfFaceName[0] == 0) platform::CopyTruncated<char16_t>(u"System", f->log.lfFaceName, LF_FACESIZE);
  return Add<HFONT>(f);
}

LOGFONTW FontWiden(const LOGFONTA& a) {
  LOGFONTW w{};
  // Both structures have the same layout up to the face name, the only part that depends on the
  // character type.
  std::memcpy(&w, &a, offsetof(LOGFONTA, lfFaceName));
  // Bounded, since the ANSI name may lack a terminator too.
  std::size_t n = 0;
  while (n < LF_FACESIZE && a.lfFaceName[n]) ++n;
  std::u16string face = platform::AnsiToUtf16(std::string_view(a.lfFaceName, n));
  platform::CopyTruncated<char16_t>(face, w.lfFaceName, LF_FACESIZE);
  return w;
}

LOGFONTW FromArguments(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                       DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                       DWORD quality, DWORD pitchAndFamily, std::u16string_view face) {
  LOGFONTW w{};
  w.lfHeight = height;
  w.lfWidth = width;
  w.lfEscapement = escapement;
  w.lfOrientation = orientation;
  w.lfWeight = weight;
  // Compared with 0 before narrowing: a flag of 0x100 would otherwise become 0 as a BYTE. The
  // plain casts below keep just the low byte.
  w.lfItalic = BYTE(italic != 0);
  w.lfUnderline = BYTE(underline != 0);
  w.lfStrikeOut = BYTE(strikeOut != 0);
  w.lfCharSet = BYTE(charSet);
  w.lfOutPrecision = BYTE(outPrecision);
  w.lfClipPrecision = BYTE(clipPrecision);
  w.lfQuality = BYTE(quality);
  w.lfPitchAndFamily = BYTE(pitchAndFamily);
  platform::CopyTruncated<char16_t>(face, w.lfFaceName, LF_FACESIZE);
  return w;
}

}  // namespace

}  // namespace mfp::gdi

using namespace mfp::gdi;
using mfp::platform::Fail;

extern "C" {

HFONT WINAPI CreateFontIndirectW(const LOGFONTW* log) {
  if (!log) return Fail(ERROR_INVALID_PARAMETER, HFONT{});
  return NewFont(*log);
}

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* log) {
  if (!log) return Fail(ERROR_INVALID_PARAMETER, HFONT{});
  return NewFont(FontWiden(*log));
}

HFONT WINAPI CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                         DWORD quality, DWORD pitchAndFamily, LPCWSTR face) {
  return NewFont(FromArguments(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                               outPrecision, clipPrecision, quality, pitchAndFamily, mfp::platform::Wide(face)));
}

HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                         DWORD quality, DWORD pitchAndFamily, LPCSTR face) {
  return NewFont(FromArguments(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                               outPrecision, clipPrecision, quality, pitchAndFamily, mfp::platform::Wide(face)));
}

}  // extern "C"
