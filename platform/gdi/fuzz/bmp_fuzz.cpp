// libFuzzer over the bitmap file reader: the input is a .bmp file. A file
// the reader accepts gives a DIB section of the size it describes whose
// pixels read back whole, which then draws into a small colour bitmap
// through a stretch and a blit; a refused one says why. Every object is
// released again.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/kernel/win32.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string error;
  HBITMAP bitmap = mfp::gdi::LoadBmp(std::span(bytes, size), &error);
  if (!bitmap) {
    Check(!error.empty());
    return 0;
  }
  BITMAP info{};
  Check(GetObjectA(bitmap, sizeof info, &info) == int(sizeof info));
  Check(info.bmWidth > 0 && info.bmHeight > 0 && info.bmBits != nullptr);
  int width = 0;
  int height = 0;
  const auto rgb = mfp::gdi::ReadRgb(bitmap, &width, &height);
  Check(width == info.bmWidth && height == info.bmHeight);
  Check(rgb.size() == std::size_t(width) * std::size_t(height) * 3);

  BITMAPINFO target{};
  target.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 16, 16, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* targetBits = nullptr;
  HBITMAP canvas = CreateDIBSection(HDC{}, &target, DIB_RGB_COLORS, &targetBits, HANDLE{}, 0);
  HDC source = CreateCompatibleDC(HDC{});
  HDC dc = CreateCompatibleDC(HDC{});
  HGDIOBJ oldSource = SelectObject(source, bitmap);
  HGDIOBJ oldDc = SelectObject(dc, canvas);
  Check(StretchBlt(dc, 0, 0, 16, 16, source, 0, 0, width, height, SRCCOPY));
  Check(BitBlt(dc, 3, 3, 10, 10, source, 0, 0, SRCINVERT));
  SelectObject(source, oldSource);
  SelectObject(dc, oldDc);
  Check(DeleteDC(source) && DeleteDC(dc));
  Check(DeleteObject(canvas) && DeleteObject(bitmap));
  return 0;
}
