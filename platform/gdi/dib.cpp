// Rows of a bitmap to and from a caller's DIB: GetDIBits, SetDIBits,
// CreateDIBitmap.
#include <cstring>
#include <limits>

#include "platform/gdi/blit.h"
#include "platform/gdi/rop.h"

namespace mfp::gdi {
namespace {

using platform::Fail;

// The colour table a DIB of `bpp` bits gets from `b`: the bitmap's own at
// the same depth, else the default one of that depth.
std::vector<RGBQUAD> TableFor(const Bitmap& b, int bpp) {
  if (b.bpp() == bpp && !b.palette().empty()) return b.palette();
  auto probe = Bitmap::Make(1, 1, Bitmap::Format{bpp, {0, 0, 0}}, true, 4, true);
  return probe ? probe->palette() : std::vector<RGBQUAD>();
}

// Copies rows between a bitmap and a view of DIB bits: `lines` DIB rows
// from row `start` (counted from the bottom of a bottom-up DIB).
int CopyRows(const Bitmap& from, Bitmap& to, int start, int lines, bool toDib, bool dibTopDown, int height) {
  int fromY, toY;
  if (toDib) {
    fromY = dibTopDown ? start : height - start - lines;
    toY = 0;
  } else {
    fromY = 0;
    toY = dibTopDown ? start : height - start - lines;
  }
  // Monochrome bitmaps read and write as their black and white.
  ColourMapping mapping{RGB(255, 255, 255), RGB(0, 0, 0), RGB(255, 255, 255)};
  RECT area;
  RECT all{0, 0, to.width(), to.height()};
  auto source = MakeSource(from, to, Transfer{0, toY, to.width(), lines, 0, fromY, from.width(), lines}, COLORONCOLOR,
                           mapping, all, &area);
  if (!source) return 0;
  Rop3(to, Region(all), area, RopIndex(SRCCOPY), nullptr, source.get());
  return area.bottom - area.top;
}

}  // namespace
}  // namespace mfp::gdi

using namespace mfp::gdi;
using mfp::platform::Fail;

extern "C" {

int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage) {
  auto b = Find<Bitmap>(hbm, OBJ_BITMAP);
  if (!b || !info || !FindDc(hdc)) return Fail(ERROR_INVALID_PARAMETER, 0);
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER)) return Fail(ERROR_INVALID_PARAMETER, 0);
  if (h.biBitCount == 0) {
    // Describe the bitmap.
    h.biWidth = b->width();
    h.biHeight = b->height();
    h.biPlanes = 1;
    h.biBitCount = WORD(b->bpp());
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(Bitmap::RowBytes(b->width(), b->bpp(), 4) * std::size_t(b->height()));
    h.biClrUsed = 0;
    h.biClrImportant = 0;
    return b->height();
  }
  Bitmap::Format format;
  std::vector<RGBQUAD> unused;
  if (!Bitmap::ReadInfo(info, DIB_RGB_COLORS, &format, &unused)) return Fail(ERROR_INVALID_PARAMETER, 0);
  if (h.biWidth != b->width()) return Fail(ERROR_INVALID_PARAMETER, 0);
  bool topDown = h.biHeight < 0;
  h.biSizeImage = DWORD(Bitmap::RowBytes(b->width(), format.bitsPerPixel, 4) * std::size_t(b->height()));
  std::vector<RGBQUAD> table;
  if (format.bitsPerPixel <= 8) {
    table = TableFor(*b, format.bitsPerPixel);
    if (usage == DIB_PAL_COLORS) {
      auto* indices = reinterpret_cast<WORD*>(info->bmiColors);
      for (std::size_t i = 0; i < table.size(); ++i) indices[i] = WORD(i);
    } else {
      std::memcpy(info->bmiColors, table.data(), table.size() * sizeof(RGBQUAD));
    }
  }
  if (!bits) return b->height();
  if (start >= UINT(b->height()) || lines == 0) return 0;
  int n = int(std::min<UINT>(lines, UINT(b->height()) - start));
  auto view = Bitmap::View(b->width(), n, format, topDown, bits);
  if (!view) return Fail(ERROR_INVALID_PARAMETER, 0);
  view->palette() = table;
  return CopyRows(*b, *view, int(start), n, true, topDown, b->height());
}

int WINAPI SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
                     UINT usage) {
  auto b = Find<Bitmap>(hbm, OBJ_BITMAP);
  if (!b || !info || !bits) return Fail(ERROR_INVALID_PARAMETER, 0);
  (void)hdc;
  Bitmap::Format format;
  std::vector<RGBQUAD> palette;
  if (!Bitmap::ReadInfo(info, usage, &format, &palette)) return Fail(ERROR_INVALID_PARAMETER, 0);
  const BITMAPINFOHEADER& h = info->bmiHeader;
  int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (h.biWidth <= 0 || start >= UINT(height) || lines == 0) return 0;
  int n = int(std::min<UINT>(lines, UINT(height) - start));
  auto view = Bitmap::View(h.biWidth, n, format, h.biHeight < 0, bits);
  if (!view) return Fail(ERROR_INVALID_PARAMETER, 0);
  view->palette() = palette;
  // The DIB's rows land on the bitmap's rows of the same number.
  return CopyRows(*view, *b, int(start), n, false, h.biHeight < 0, b->height());
}

HBITMAP WINAPI CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                              const BITMAPINFO* info, UINT usage) {
  if (!header || header->biHeight == std::numeric_limits<LONG>::min()) return Fail(ERROR_INVALID_PARAMETER, HBITMAP{});
  LONG height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  HBITMAP h = CreateCompatibleBitmap(hdc, header->biWidth, height);
  if (!h || !(init & CBM_INIT) || !bits || !info) return h;
  SetDIBits(hdc, h, 0, UINT(height), bits, info, usage);
  return h;
}

}  // extern "C"
