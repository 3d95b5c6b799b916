// Brushes and pens: creation and realisation.
#include "platform/gdi/brush.h"

#include <cstring>

#include "platform/gdi/dc.h"

namespace mfp::gdi {

using platform::Fail;

// Makes brush and pen objects behind handles and turns a brush into a Paint, a grid of pixel
// values in the destination's format. The Create functions check their arguments, copy a pattern
// bitmap so that the brush owns its pixels, and register the object through Add. Colours stay as
// COLORREFs until Realise reads the DC's state and the destination, so a Paint goes stale when
// either of them changes.
const std::uint8_t kHatchRows[6][8] = {
    {0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},  // horizontal
    {0xEF, 0xEF, 0xEF, 0xEF, 0xEF, 0xEF, 0xEF, 0xEF},  // vertical
    {0x7F, 0xBF, 0xDF, 0xEF, 0xF7, 0xFB, 0xFD, 0xFE},  // forward diagonal
    {0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F},  // backward diagonal
    {0xF7, 0xF7, 0xF7, 0xF7, 0x00, 0xF7, 0xF7, 0xF7},  // cross
    {0x7E, 0xBD, 0xDB, 0xE7, 0xE7, 0xDB, 0xBD, 0x7E},  // diagonal cross
};

Paint SolidPaint(std::uint32_t pixel) {
  Paint p;
  p.cells[0] = pixel;
  return p;
}

Paint Realise(const Brush& brush, const DcState& state, const Bitmap& destination) {
  Paint p;
  p.origin = state.brushOrigin;
  switch (brush.style) {
    // The cells keep their single default value, so solid() is also true for a null paint; test
    // null first.
    case BS_NULL: p.null = true; return p;
    case BS_HATCHED: {
      std::uint32_t line = destination.ToPixel(brush.colour);
      std::uint32_t gap = destination.ToPixel(state.background);
      bool transparent = state.backgroundMode == TRANSPARENT;
      p.w = p.h = 8;
      p.cells.assign(64, line);
      // The mask exists only in transparent mode, because an empty one means that the brush paints
      // every cell.
      if (transparent) p.paint.assign(64, 1);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          // The leftmost column is the top bit. A vertical hatch row is 0xEF: for x = 3 the shift
          // is 4, that bit is clear, and column 3 keeps the line colour.
          bool isGap = (kHatchRows[brush.hatch][y] >> (7 - x)) & 1;
          if (!isGap) continue;
          p.cells[std::size_t(y * 8 + x)] = gap;
          if (transparent) p.paint[std::size_t(y * 8 + x)] = 0;
        }
      return p;
    }
    case BS_PATTERN:
    case BS_DIBPATTERNPT: {
      const Bitmap& pattern = *brush.pattern;
      p.w = pattern.width();
      p.h = pattern.height();
      p.cells.resize(std::size_t(p.w) * std::size_t(p.h));
      // Raw values carry over only above 8 bits per pixel and with equal channel masks. At 8 bits
      // or fewer a value is a colour table index, which may mean another colour in the
      // destination's table.
      bool same = pattern.bpp() == destination.bpp() && pattern.bpp() > 8 &&
                  std::memcmp(pattern.format().masks, destination.format().masks, sizeof pattern.format().masks) == 0;
      std::uint32_t zero = destination.ToPixel(state.text), one = destination.ToPixel(state.background);
      for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
          std::uint32_t v = pattern.Get(x, y);
          std::uint32_t out;
          if (pattern.monochromeDdb()) {
            out = v ? one : zero;
          } else if (same) {
            out = v;
          } else {
            out = destination.ToPixel(pattern.ToColor(v));
          }
          p.cells[std::size_t(y) * std::size_t(p.w) + std::size_t(x)] = out;
        }
      return p;
    }
    default: {
      p.cells[0] = destination.ToPixel(brush.dcBrush ? state.dcBrushColour : brush.colour);
      return p;
    }
  }
}

namespace {

std::shared_ptr<Bitmap> CopyOf(const Bitmap& b) {
  auto copy = Bitmap::Make(b.width(), b.height(), b.format(), true, 4, b.dib());
  if (!copy) return nullptr;
  // Rows are copied one at a time at the shorter length, since the two bitmaps may pad their rows
  // differently.
  for (int y = 0; y < b.height(); ++y) std::memcpy(copy->Row(y), b.Row(y), std::min(b.rowBytes(), copy->rowBytes()));
  copy->palette() = b.palette();
  return copy;
}

HBRUSH NewBrush(UINT style, COLORREF colour, int hatch, std::shared_ptr<Bitmap> pattern) {
  auto b = std::make_shared<Brush>();
  b->style = style;
  b->colour = colour;
  b->hatch = hatch;
  b->pattern = std::move(pattern);
  return Add<HBRUSH>(b);
}

// The bitmap of a packed DIB: a BITMAPINFO with its colour table, then the
// bits.
std::shared_ptr<Bitmap> PackedDib(const void* packed, UINT usage) {
  const auto* info = static_cast<const BITMAPINFO*>(packed);
  Bitmap::Format format;
  std::vector<RGBQUAD> palette;
  if (!Bitmap::ReadInfo(info, usage, &format, &palette)) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biWidth <= 0 || h.biHeight == 0) return nullptr;
  std::size_t table = h.biCompression == BI_BITFIELDS ? 12 : 0;
  if (format.bitsPerPixel <= 8) {
    // A zero biClrUsed means a full table: at 4 bits per pixel that is 16 entries, 64 bytes of
    // RGBQUADs or 32 bytes of palette indices.
    std::size_t colours = h.biClrUsed ? h.biClrUsed : (std::size_t(1) << format.bitsPerPixel);
    table = colours * (usage == DIB_PAL_COLORS ? sizeof(WORD) : sizeof(RGBQUAD));
  }
  const auto* bits = static_cast<const std::uint8_t*>(packed) + h.biSize + table;
  bool topDown = h.biHeight < 0;
  auto view = Bitmap::View(h.biWidth, topDown ? -h.biHeight : h.biHeight, format, topDown, bits);
  if (!view) return nullptr;
  view->palette() = palette;
  // The view lies over the caller's memory, so the brush gets a copy that outlives the call.
  return CopyOf(*view);
}

}  // namespace

}  // namespace mfp::gdi

using namespace mfp::gdi;
using mfp::platform::Fail;

extern "C" {

HBRUSH WINAPI CreateSolidBrush(COLORREF colour) { return NewBrush(BS_SOLID, colour, 0, nullptr); }

HBRUSH WINAPI CreateHatchBrush(int hatch, COLORREF colour) {
  // Realise indexes kHatchRows with this value unchecked, so the range must hold here.
  if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) return Fail(ERROR_INVALID_PARAMETER, HBRUSH{});
  return NewBrush(BS_HATCHED, colour, hatch, nullptr);
}

HBRUSH WINAPI CreatePatternBrush(HBITMAP bitmap) {
  auto b = Find<Bitmap>(bitmap, OBJ_BITMAP);
  if (!b) return Fail(ERROR_INVALID_HANDLE, HBRUSH{});
  // Copying lets the caller redraw or delete the bitmap without changing the brush.
  auto copy = CopyOf(*b);
  if (!copy) return Fail(ERROR_NOT_ENOUGH_MEMORY, HBRUSH{});
  return NewBrush(BS_PATTERN, 0, 0, std::move(copy));
}

HBRUSH WINAPI CreateDIBPatternBrushPt(const void* packed, UINT usage) {
  if (!packed) return Fail(ERROR_INVALID_PARAMETER, HBRUSH{});
  auto bitmap = PackedDib(packed, usage);
  if (!bitmap) return Fail(ERROR_INVALID_PARAMETER, HBRUSH{});
  // For this style the colour field carries the usage flag, just as lbColor does in a LOGBRUSH.
  return NewBrush(BS_DIBPATTERNPT, usage, 0, std::move(bitmap));
}

HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* lb) {
  if (!lb) return Fail(ERROR_INVALID_PARAMETER, HBRUSH{});
  switch (lb->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(lb->lbColor);
    case BS_NULL: return NewBrush(BS_NULL, lb->lbColor, 0, nullptr);
    case BS_HATCHED: return CreateHatchBrush(int(lb->lbHatch), lb->lbColor);
    case BS_PATTERN:
    // lbHatch holds a bitmap handle for these two styles, and a pointer to the packed DIB for the
    // next one.
    case BS_PATTERN8X8: return CreatePatternBrush(HBITMAP(std::uint32_t(lb->lbHatch)));
    case BS_DIBPATTERNPT: return CreateDIBPatternBrushPt(reinterpret_cast<const void*>(lb->lbHatch), UINT(lb->lbColor));
    default: return Fail(ERROR_INVALID_PARAMETER, HBRUSH{});
  }
}

HPEN WINAPI CreatePen(int style, int width, COLORREF colour) {
  if (style < PS_SOLID || style > PS_INSIDEFRAME) return Fail(ERROR_INVALID_PARAMETER, HPEN{});
  auto p = std::make_shared<Pen>();
  p->style = UINT(style);
  // A negative width counts by its size, so -3 gives 3; zero stays zero.
  p->width = width < 0 ? -width : width;
  p->colour = colour;
  return Add<HPEN>(p);
}

HPEN WINAPI CreatePenIndirect(const LOGPEN* lp) {
  if (!lp) return Fail(ERROR_INVALID_PARAMETER, HPEN{});
  return CreatePen(int(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor);
}

}  // extern "C"
