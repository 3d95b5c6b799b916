// Text: TextOut, ExtTextOut and DrawText with the built-in font, extents
// and metrics.
#include <algorithm>
#include <cstring>

#include "platform/gdi/blit.h"
#include "platform/gdi/dc.h"
#include "platform/kernel/text.h"

namespace mfp::gdi {
namespace {

using platform::Fail;

// Sets columns [x0, x1) of rows [y0, y1) (surface coordinates) to `pixel`
// where the clip allows.
void FillSpan(Bitmap& s, const Region& clip, int x0, int x1, int y0, int y1, std::uint32_t pixel) {
  for (const RECT& c : clip.rects()) {
    // Stopping here relies on the clip's rectangles being ordered by their top edge; with another
    // order, later ones that still overlap the span would be missed.
    if (c.top >= y1) break;
    // This is the only cut FillSpan makes before writing, so the clip has to lie within the
    // surface.
    RECT r = Intersect(c, RECT{x0, y0, x1, y1});
    if (Empty(r)) continue;
    for (int y = r.top; y < r.bottom; ++y) {
      // At 24 bits the pixel is stored directly as three bytes, lowest first; other depths go
      // through Put.
      if (s.bpp() == 24) {
        std::uint8_t* p = s.Row(y) + 3 * std::ptrdiff_t(r.left);
        for (int x = r.left; x < r.right; ++x, p += 3) {
          p[0] = std::uint8_t(pixel);
          p[1] = std::uint8_t(pixel >> 8);
          p[2] = std::uint8_t(pixel >> 16);
        }
      } else {
        for (int x = r.left; x < r.right; ++x) s.Put(x, y, pixel);
      }
    }
  }
}

// The font is borrowed, so it must outlive the drawing call.
struct TextStyle {
  const Font* font;
  COLORREF colour;
};

// Draws the text with its cell's top-left corner at surface point (x, y);
// advance[i] is the step after character i. `underline` is the index of a
// character to underline (a DrawText prefix), or -1.
void Render(Bitmap& s, const Region& clip, int x, int y, std::u16string_view text, const std::vector<int>& advance,
            const TextStyle& style, int underline = -1) {
  if (clip.empty()) return;
  const Font& f = *style.font;
  int sc = f.scale();
  bool bold = f.bold();
  std::uint32_t pixel = s.ToPixel(style.colour);
  RECT box = clip.Box();
  int pen = x;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    int step = advance[i];
    // Control characters draw no glyph but still move the pen. The remaining tests skip glyphs
    // wholly outside the clip's bounding box; the two spare columns leave room for the one that
    // bold adds.
    if (c >= 0x20 && pen < box.right && pen + (GlyphOf(c).width + 2) * sc > box.left && y < box.bottom &&
        y + kCellHeight * sc > box.top) {
      const Glyph& g = GlyphOf(c);
      for (int r = 0; r < kCellHeight; ++r) {
        std::uint32_t bits = g.rows[r];
        // Bold smears each row one column to the right, since bit 0 is the leftmost column: 101
        // becomes 1111 in binary.
        if (bold) bits |= bits << 1;
        int col = 0;
        // Each run of set bits becomes one filled span. A row of binary 1101 gives columns [0, 1)
        // and [2, 4); at scale 2 the second run covers pen + 4 to pen + 8 and is two pixel rows
        // high. The loop ends once no set bits remain above col.
        while (bits >> col) {
          if (!((bits >> col) & 1u)) {
            ++col;
            continue;
          }
          int start = col;
          while ((bits >> col) & 1u) ++col;
          FillSpan(s, clip, pen + start * sc, pen + col * sc, y + r * sc, y + (r + 1) * sc, pixel);
        }
      }
      // A prefix underline is only as wide as the glyph, so it does not run into the gap before
      // the next character.
      if (int(i) == underline)
        FillSpan(s, clip, pen, pen + (g.width + (bold ? 1 : 0)) * sc, y + 11 * sc, y + 12 * sc, pixel);
    }
    // The font's own underline and strike-out span the full step, so they continue across spaces
    // and caller-supplied widths. They stand outside the glyph test because characters without a
    // drawn glyph need them too.
    if (f.log.lfUnderline) FillSpan(s, clip, pen, pen + step, y + 11 * sc, y + 12 * sc, pixel);
    if (f.log.lfStrikeOut) FillSpan(s, clip, pen, pen + step, y + 6 * sc, y + 7 * sc, pixel);
    pen += step;
  }
}

// A caller's dx replaces the font's widths and must hold one entry for each UTF-16 unit of the
// text.
std::vector<int> Advances(const Font& f, std::u16string_view text, const INT* dx) {
  std::vector<int> a(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) a[i] = dx ? dx[i] : f.Advance(text[i]);
  return a;
}

int Sum(const std::vector<int>& a) {
  int w = 0;
  for (int v : a) w += v;
  return w;
}

void FillBackground(Dc& dc, const Region& clip, const RECT& r) {
  // The surface is dereferenced unchecked, so callers first make sure the DC has one. The
  // rectangle is in surface coordinates.
  Bitmap& s = *dc.surface();
  FillSpan(s, clip, r.left, r.right, r.top, r.bottom, s.ToPixel(dc.state().background));
}

std::u16string TextOf(LPCSTR text, int count) {
  if (!text) return {};
  // A negative count means the text ends at its NUL. DrawText relies on this, while TextOut and
  // the extent functions raise negative counts to 0 and so get an empty string.
  std::size_t n = count < 0 ? platform::CStrLen(text) : std::size_t(count);
  return platform::AnsiToUtf16(std::string_view(text, n));
}

std::u16string TextOf(LPCWSTR text, int count) {
  if (!text) return {};
  std::size_t n = count < 0 ? platform::CStrLen(text) : std::size_t(count);
  return std::u16string(text, n);
}

BOOL ExtTextOutCommon(HDC h, int x, int y, UINT options, const RECT* rect, std::u16string_view text, const INT* dx) {
  auto dc = FindDc(h);
  if (!dc) return FALSE;
  DcState& st = dc->state();
  const Font& f = *st.font;
  std::vector<int> advance = Advances(f, text, dx);
  int width = Sum(advance);
  int height = f.height();
  x = Coord(x);
  y = Coord(y);
  // With TA_UPDATECP the caller's x and y are ignored and the text starts at the DC's current
  // position.
  if (st.textAlign & TA_UPDATECP) {
    x = st.position.x;
    y = st.position.y;
  }
  // The alignment values share bits: TA_RIGHT is 2 and TA_CENTER 6, TA_BOTTOM is 8 and TA_BASELINE
  // 24. Each group is therefore masked and compared whole; testing single bits would take centred
  // text for right-aligned.
  UINT horizontal = st.textAlign & (TA_LEFT | TA_RIGHT | TA_CENTER);
  UINT vertical = st.textAlign & (TA_TOP | TA_BOTTOM | TA_BASELINE);
  int left = x;
  // The subtraction is done in 64 bits so that it cannot overflow before Coord reduces it to a
  // coordinate.
  if (horizontal == TA_RIGHT) left = Coord(std::int64_t(x) - width);
  if (horizontal == TA_CENTER) left = Coord(std::int64_t(x) - width / 2);
  int top = y;
  if (vertical == TA_BASELINE) top = y - f.ascent();
  if (vertical == TA_BOTTOM) top = y - height;
  // The position moves to the far end of the text: its right edge for left alignment, its left
  // edge for right alignment. Centred text leaves it alone. This precedes the surface check, so
  // the position advances even when nothing can be drawn.
  if (st.textAlign & TA_UPDATECP) {
    if (horizontal == TA_LEFT) st.position.x = Coord(std::int64_t(x) + width);
    if (horizontal == TA_RIGHT) st.position.x = left;
  }
  Bitmap* s = dc->surface();
  if (!s) return TRUE;
  POINT o = dc->SurfaceOffset();
  Region clip = dc->Clip();
  if (rect) {
    RECT r = Offset(Normalized(*rect), o.x, o.y);
    // The opaque rectangle is filled first, then ETO_CLIPPED narrows the clip, which confines both
    // the cell background and the glyphs to the rectangle.
    if (options & ETO_OPAQUE) FillBackground(*dc, clip, r);
    if (options & ETO_CLIPPED) clip = clip.Intersected(r);
  }
  RECT cell = Offset(RECT{left, top, Coord(std::int64_t(left) + width), top + height}, o.x, o.y);
  // The background must be painted before Render, or it would cover the glyphs.
  if (st.backgroundMode == OPAQUE) FillBackground(*dc, clip, cell);
  Render(*s, clip, cell.left, cell.top, text, advance, TextStyle{&f, st.text});
  return TRUE;
}

// ---- DrawText ----

struct Line {
  // `underline` indexes this stripped text, not the caller's string with its prefixes; -1 means no
  // underline.
  std::u16string text;
  int underline = -1;
};

// Removes the '&' prefixes: "&&" stands for '&', any other '&' marks the
// next character for underlining (the last one marked wins).
Line StripPrefixes(std::u16string_view text, bool keepUnderline) {
  Line line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      if (i + 1 < text.size() && text[i + 1] == u'&') {
        line.text += u'&';
        ++i;
      } else if (i + 1 < text.size() && keepUnderline) {
        // The marked character has not been appended yet, so the current length is the index it
        // will get: "&&&x" becomes "&x" with underline 1. An '&' at the very end has no character
        // to mark and is just dropped.
        line.underline = int(line.text.size());
      }
      continue;
    }
    line.text += text[i];
  }
  return line;
}

class Layout {
 public:
  // Tab stops lie eight widths of 'x' apart. The font is held by reference and must outlive the
  // layout.
  Layout(const Font& f, UINT format) : f_(f), format_(format), tab_(8 * f.Advance(u'x')) {}

  std::vector<int> AdvancesOf(std::u16string_view text) const {
    std::vector<int> a(text.size());
    int x = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == u'\t' && (format_ & DT_EXPANDTABS) && tab_ > 0) {
        // A tab reaches to the next multiple of tab_ counted from the start of the text passed in:
        // with stops every 48, a tab at x = 50 advances 46 to 96. Text must therefore be measured
        // as a whole line, not in pieces.
        a[i] = tab_ - x % tab_;
      } else {
        a[i] = f_.Advance(text[i]);
      }
      x += a[i];
    }
    return a;
  }
  int Width(std::u16string_view text) const { return Sum(AdvancesOf(text)); }

 private:
  const Font& f_;
  UINT format_;
  int tab_;
};

// Breaks a paragraph at spaces so that each line fits `width` where it can
// (a word wider than the line keeps a line of its own).
std::vector<std::u16string> WordBreak(const Layout& layout, std::u16string_view text, int width) {
  std::vector<std::u16string> out;
  std::u16string line;
  std::size_t i = 0;
  while (i < text.size()) {
    // Each step takes the spaces before a word together with the word, so spacing inside a line is
    // kept as written.
    std::size_t wordEnd = i;
    while (wordEnd < text.size() && text[wordEnd] == u' ') ++wordEnd;
    while (wordEnd < text.size() && text[wordEnd] != u' ') ++wordEnd;
    std::u16string candidate = line + std::u16string(text.substr(i, wordEnd - i));
    std::size_t end = candidate.find_last_not_of(u' ');
    std::u16string trimmed = end == std::u16string::npos ? std::u16string() : candidate.substr(0, end + 1);
    // Trailing spaces are left out of the measured width. The test for a non-empty line lets an
    // overlong first word through, where it would otherwise push out an empty line.
    if (!line.empty() && layout.Width(trimmed) > width) {
      std::size_t keep = line.find_last_not_of(u' ');
      out.push_back(keep == std::u16string::npos ? std::u16string() : line.substr(0, keep + 1));
      // The spaces at the break are dropped on both sides: "Cancel Print" splits into "Cancel" and
      // "Print", with no space at either edge.
      std::size_t start = i;
      while (start < wordEnd && text[start] == u' ') ++start;
      line = std::u16string(text.substr(start, wordEnd - start));
    } else {
      line = candidate;
    }
    i = wordEnd;
  }
  std::size_t keep = line.find_last_not_of(u' ');
  // The last line is pushed even when empty, so a blank paragraph still takes up one line.
  out.push_back(keep == std::u16string::npos ? std::u16string() : line.substr(0, keep + 1));
  return out;
}

void EndEllipsis(const Layout& layout, Line* line, int width) {
  if (layout.Width(line->text) <= width) return;
  std::u16string t = line->text;
  while (!t.empty() && layout.Width(t + u"...") > width) t.pop_back();
  // When even the dots are too wide, t has run empty and the dots alone remain.
  line->text = t + u"...";
  // An index at or past the cut would now fall on a dot, so the underline is removed.
  if (line->underline >= int(t.size())) line->underline = -1;
}

int DrawTextCommon(HDC h, std::u16string_view text, LPRECT out, UINT format) {
  auto dc = FindDc(h);
  if (!dc || !out) return Fail(ERROR_INVALID_PARAMETER, 0);
  // Layout works on this clamped copy; the caller's rectangle is written only under DT_CALCRECT.
  RECT clamped = Clamped(*out);
  RECT* rect = &clamped;
  DcState& st = dc->state();
  const Font& f = *st.font;
  Layout layout(f, format);
  bool prefixes = !(format & DT_NOPREFIX);
  bool showUnderline = !(format & DT_HIDEPREFIX);
  int rectWidth = Coord(std::int64_t(rect->right) - rect->left);

  std::vector<Line> lines;
  auto addParagraph = [&](std::u16string_view paragraph) {
    // Prefixes go before any breaking or measuring, so a '&' marker takes no width.
    Line stripped = prefixes ? StripPrefixes(paragraph, showUnderline) : Line{std::u16string(paragraph), -1};
    if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE)) {
      lines.push_back(stripped);
      return;
    }
    // Searching on from the end of the previous piece keeps repeated words apart. "go &go" is
    // stripped to "go go" with underline 3; the second piece is found at 3, not 0, and gets
    // underline 0.
    std::size_t before = 0;
    for (auto& piece : WordBreak(layout, stripped.text, rectWidth)) {
      Line l{piece, -1};
      // Keep the underline on the piece that holds its character.
      std::size_t at = stripped.text.find(piece, before);
      if (at != std::u16string::npos) {
        if (stripped.underline >= int(at) && stripped.underline < int(at + piece.size()))
          l.underline = stripped.underline - int(at);
        before = at + piece.size();
      }
      lines.push_back(std::move(l));
    }
  };
  if (format & DT_SINGLELINE) {
    addParagraph(text);
  } else {
    std::size_t start = 0;
    // Running to i == size adds the text after the last break. A CR LF pair counts once, so
    // "a\r\nb\nc" gives three lines.
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && text[i] != u'\r' && text[i] != u'\n') continue;
      addParagraph(text.substr(start, i - start));
      if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  // Empty text has produced one empty line by now; clearing it makes the height 0.
  if (text.empty()) lines.clear();
  if (format & DT_END_ELLIPSIS)
    for (Line& l : lines) EndEllipsis(layout, &l, rectWidth);

  TEXTMETRICW tm;
  f.Metrics(&tm);
  int lineHeight = tm.tmHeight + ((format & DT_EXTERNALLEADING) ? tm.tmExternalLeading : 0);
  int total = lineHeight * int(lines.size());
  int widest = 0;
  for (const Line& l : lines) widest = std::max(widest, layout.Width(l.text));

  if (format & DT_CALCRECT) {
    // Only the right and bottom edges are changed, and the return comes before any drawing.
    out->right = Coord(std::int64_t(rect->left) + widest);
    out->bottom = Coord(std::int64_t(rect->top) + total);
    return total;
  }

  int top = rect->top;
  bool vertical = (format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM));
  // DT_BOTTOM wins over DT_VCENTER, and both apply to single lines only. Centring a height of 13
  // between 5 and 26 gives top (5 + 26 - 13) / 2 = 9.
  if ((format & DT_SINGLELINE) && (format & DT_BOTTOM)) {
    top = Coord(std::int64_t(rect->bottom) - total);
  } else if ((format & DT_SINGLELINE) && (format & DT_VCENTER)) {
    top = Coord((std::int64_t(rect->top) + rect->bottom - total) / 2);
  }

  Bitmap* s = dc->surface();
  if (s) {
    POINT o = dc->SurfaceOffset();
    Region clip = dc->Clip();
    // DT_NOCLIP lifts only the limit to the rectangle; the DC's own clip still applies.
    if (!(format & DT_NOCLIP)) clip = clip.Intersected(Offset(*rect, o.x, o.y));
    int y = top;
    for (const Line& l : lines) {
      std::vector<int> advance = layout.AdvancesOf(l.text);
      int w = Sum(advance);
      int x = rect->left;
      if (format & DT_CENTER) x = Coord((std::int64_t(rect->left) + rect->right - w) / 2);
      if (format & DT_RIGHT) x = Coord(std::int64_t(rect->right) - w);
      RECT cell = Offset(RECT{x, y, Coord(std::int64_t(x) + w), Coord(std::int64_t(y) + lineHeight)}, o.x, o.y);
      if (st.backgroundMode == OPAQUE && !(format & DT_PREFIXONLY)) FillBackground(*dc, clip, cell);
      // DT_PREFIXONLY draws neither background nor glyphs, just the underline at the row Render
      // uses. Its x is found by adding up the advances before the marked character.
      if (format & DT_PREFIXONLY) {
        if (l.underline >= 0) {
          int ux = cell.left;
          for (int i = 0; i < l.underline; ++i) ux += advance[std::size_t(i)];
          int sc = f.scale();
          const Glyph& g = GlyphOf(l.text[std::size_t(l.underline)]);
          FillSpan(*s, clip, ux, ux + g.width * sc, cell.top + 11 * sc, cell.top + 12 * sc, s->ToPixel(st.text));
        }
      } else {
        Render(*s, clip, cell.left, cell.top, l.text, advance, TextStyle{&f, st.text}, l.underline);
      }
      y = Coord(std::int64_t(y) + lineHeight);
    }
  }
  // With vertical placement the result is the distance from the rectangle's top to the text's
  // bottom: top 9, rectangle top 5 and height 13 give 17. Otherwise it is the text height alone.
  return vertical ? int(std::int64_t(top) - rect->top + total) : total;
}

BOOL ExtentCommon(HDC h, std::u16string_view text, LPSIZE size) {
  auto dc = FindDc(h);
  if (!dc || !size) return FALSE;
  const Font& f = *dc->state().font;
  *size = SIZE{f.Extent(text), f.height()};
  return TRUE;
}

BOOL ExtentExCommon(HDC h, std::u16string_view text, int maxExtent, LPINT fit, LPINT dx, LPSIZE size) {
  auto dc = FindDc(h);
  if (!dc || !size) return FALSE;
  const Font& f = *dc->state().font;
  int x = 0, n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    x += f.Advance(text[i]);
    // dx receives running totals, not single widths, so it needs an entry per UTF-16 unit. The
    // size below covers the whole string, regardless of maxExtent.
    if (dx) dx[i] = x;
    if (x <= maxExtent) n = int(i) + 1;
  }
  if (fit) *fit = n;
  *size = SIZE{x, f.height()};
  return TRUE;
}

}  // namespace
}  // namespace mfp::gdi

using namespace mfp::gdi;

extern "C" {

BOOL WINAPI TextOutA(HDC h, int x, int y, LPCSTR text, int count) {
  return ExtTextOutCommon(h, x, y, 0, nullptr, TextOf(text, std::max(count, 0)), nullptr);
}
BOOL WINAPI TextOutW(HDC h, int x, int y, LPCWSTR text, int count) {
  return ExtTextOutCommon(h, x, y, 0, nullptr, TextOf(text, std::max(count, 0)), nullptr);
}
BOOL WINAPI ExtTextOutA(HDC h, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count, const INT* dx) {
  std::u16string wide = TextOf(text, int(count));
  // The caller's widths are per byte; a multi-byte code page would need
  // them regrouped, the single-byte ones map one to one.
  return ExtTextOutCommon(h, x, y, options, rect, wide, wide.size() == count ? dx : nullptr);
}
BOOL WINAPI ExtTextOutW(HDC h, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const INT* dx) {
  return ExtTextOutCommon(h, x, y, options, rect, TextOf(text, int(count)), dx);
}
int WINAPI DrawTextA(HDC h, LPCSTR text, int count, LPRECT rect, UINT format) {
  return DrawTextCommon(h, TextOf(text, count), rect, format);
}
int WINAPI DrawTextW(HDC h, LPCWSTR text, int count, LPRECT rect, UINT format) {
  return DrawTextCommon(h, TextOf(text, count), rect, format);
}
BOOL WINAPI GetTextExtentPoint32A(HDC h, LPCSTR text, int count, LPSIZE size) {
  return ExtentCommon(h, TextOf(text, std::max(count, 0)), size);
}
BOOL WINAPI GetTextExtentPoint32W(HDC h, LPCWSTR text, int count, LPSIZE size) {
  return ExtentCommon(h, TextOf(text, std::max(count, 0)), size);
}
BOOL WINAPI GetTextExtentExPointA(HDC h, LPCSTR text, int count, int maxExtent, LPINT fit, LPINT dx, LPSIZE size) {
  return ExtentExCommon(h, TextOf(text, std::max(count, 0)), maxExtent, fit, dx, size);
}
BOOL WINAPI GetTextExtentExPointW(HDC h, LPCWSTR text, int count, int maxExtent, LPINT fit, LPINT dx, LPSIZE size) {
  return ExtentExCommon(h, TextOf(text, std::max(count, 0)), maxExtent, fit, dx, size);
}

BOOL WINAPI GetTextMetricsW(HDC h, LPTEXTMETRICW tm) {
  auto dc = FindDc(h);
  if (!dc || !tm) return FALSE;
  dc->state().font->Metrics(tm);
  return TRUE;
}

BOOL WINAPI GetTextMetricsA(HDC h, LPTEXTMETRICA tm) {
  TEXTMETRICW w;
  if (!tm || !GetTextMetricsW(h, &w)) return FALSE;
  // The two structures agree only up to tmFirstChar; from there the character fields are bytes
  // here and WCHARs in the wide form, so the rest is set one by one.
  std::memcpy(tm, &w, offsetof(TEXTMETRICA, tmFirstChar));
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0xFF;
  tm->tmDefaultChar = 0x7F;
  tm->tmBreakChar = 0x20;
  tm->tmItalic = w.tmItalic;
  tm->tmUnderlined = w.tmUnderlined;
  tm->tmStruckOut = w.tmStruckOut;
  tm->tmPitchAndFamily = w.tmPitchAndFamily;
  tm->tmCharSet = w.tmCharSet;
  return TRUE;
}

int WINAPI GetTextFaceW(HDC h, int size, LPWSTR face) {
  auto dc = FindDc(h);
  if (!dc) return 0;
  std::u16string_view name(dc->state().font->log.lfFaceName);
  // A null buffer asks for the length needed. Counts returned here include the terminating NUL.
  if (!face) return int(name.size()) + 1;
  if (size <= 0) return 0;
  return int(mfp::platform::CopyTruncated<char16_t>(name, face, std::size_t(size))) + 1;
}

int WINAPI GetTextFaceA(HDC h, int size, LPSTR face) {
  auto dc = FindDc(h);
  if (!dc) return 0;
  // The name is converted before it is measured or cut, so both the size and the result count ANSI
  // bytes.
  std::string name = mfp::platform::Utf16ToAnsi(dc->state().font->log.lfFaceName);
  if (!face) return int(name.size()) + 1;
  if (size <= 0) return 0;
  return int(mfp::platform::CopyTruncated<char>(name, face, std::size_t(size))) + 1;
}

}  // extern "C"
