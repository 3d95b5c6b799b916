// A DIB section selected into a memory DC, with its pixels read straight
// from memory (not through GetPixel), for the gdi tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/kernel/win32.h"

namespace mfp::testing {

class Canvas {
 public:
  Canvas(int width, int height, int bpp = 24, bool topDown = false) : width_(width), height_(height), bpp_(bpp) {
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{
        sizeof(BITMAPINFOHEADER), width, topDown ? -height : height, 1, WORD(bpp), BI_RGB, 0, 0, 0, 0, 0};
    bitmap_ = CreateDIBSection(HDC{}, &info, DIB_RGB_COLORS, &bits_, HANDLE{}, 0);
    dc_ = CreateCompatibleDC(HDC{});
    old_ = SelectObject(dc_, bitmap_);
    stride_ = ((width * bpp + 31) / 32) * 4;
    topDown_ = topDown;
  }
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bitmap_; }
  int width() const { return width_; }
  int height() const { return height_; }
  std::uint8_t* bits() const { return static_cast<std::uint8_t*>(bits_); }
  int stride() const { return stride_; }
  // Row y counted from the top.
  std::uint8_t* Row(int y) const { return bits() + std::ptrdiff_t(topDown_ ? y : height_ - 1 - y) * stride_; }

  // The colour at (x, y) of a 24- or 32-bit canvas.
  COLORREF At(int x, int y) const {
    const std::uint8_t* p = Row(y) + std::ptrdiff_t(x) * (bpp_ / 8);
    return RGB(p[2], p[1], p[0]);
  }
  void Fill(COLORREF c) {
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) Set(x, y, c);
  }
  void Set(int x, int y, COLORREF c) {
    std::uint8_t* p = Row(y) + std::ptrdiff_t(x) * (bpp_ / 8);
    p[0] = GetBValue(c);
    p[1] = GetGValue(c);
    p[2] = GetRValue(c);
  }
  // One character per pixel: '.' for `background`, '#' for anything else.
  std::string Picture(COLORREF background, RECT r) const {
    std::string out;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) out += At(x, y) == background ? '.' : '#';
      out += '\n';
    }
    return out;
  }
  std::string Picture(COLORREF background) const { return Picture(background, RECT{0, 0, width_, height_}); }
  // The smallest rectangle that holds every pixel not of `background`.
  RECT Ink(COLORREF background) const {
    RECT r{width_, height_, 0, 0};
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        if (At(x, y) != background) {
          r.left = std::min<LONG>(r.left, x);
          r.top = std::min<LONG>(r.top, y);
          r.right = std::max<LONG>(r.right, x + 1);
          r.bottom = std::max<LONG>(r.bottom, y + 1);
        }
    return r;
  }

 private:
  int width_, height_, bpp_;
  bool topDown_ = false;
  int stride_ = 0;
  void* bits_ = nullptr;
  HBITMAP bitmap_;
  HDC dc_;
  HBITMAP old_;
};

}  // namespace mfp::testing

inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline void PrintTo(const RECT& r, std::ostream* os) {
  *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}
