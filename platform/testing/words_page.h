// A page of large words drawn with the platform's text, softened as a scan
// of print is, for tests of the OCR road; and the page as a bitmap file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

namespace mfp::testing {

inline constexpr int kDpi = 300;
inline constexpr std::int32_t kPelsPerMeter = 11811;  // 300 dpi

// A grey page, top-down, one byte a pixel, 0 black.
struct Page {
  int width = 0, height = 0;
  std::vector<std::uint8_t> grey;
};

// Softens the page as a scan of print is soft: a box filter of 9 x 9
// pixels (the built-in font's square dots otherwise read as other letters).
inline void Soften(Page& page) {
  constexpr int kRadius = 4;
  std::vector<std::uint8_t> pass(page.grey.size());
  const auto filter = [&](const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, int step, int count,
                          int lines, int lineStep) {
    for (int line = 0; line < lines; ++line) {
      const std::uint8_t* src = &in[static_cast<std::size_t>(line) * lineStep];
      std::uint8_t* dst = &out[static_cast<std::size_t>(line) * lineStep];
      for (int i = 0; i < count; ++i) {
        int sum = 0, n = 0;
        for (int k = std::max(0, i - kRadius); k <= std::min(count - 1, i + kRadius); ++k, ++n) sum += src[k * step];
        dst[i * step] = static_cast<std::uint8_t>(sum / n);
      }
    }
  };
  filter(page.grey, pass, 1, page.width, page.height, page.width);
  filter(pass, page.grey, page.width, page.height, page.width, 1);
}

// Large words drawn with the platform's text at 300 dpi: a 4 x 1.7 inch
// strip with two lines of capitals about 5 mm high.
inline Page RenderPage(const std::vector<std::string>& lines) {
  Page page;
  page.width = 4 * kDpi;
  page.height = 500;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = page.width;
  info.bmiHeader.biHeight = -page.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  PatBlt(dc, 0, 0, page.width, page.height, WHITENESS);
  HFONT font = CreateFontA(-13 * 7, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  int y = 80;
  for (const auto& line : lines) {
    TextOutA(dc, 80, y, line.c_str(), static_cast<int>(line.size()));
    y += 13 * 7 + 60;
  }
  const int stride = (page.width * 3 + 3) / 4 * 4;
  page.grey.resize(static_cast<std::size_t>(page.width) * page.height);
  for (int r = 0; r < page.height; ++r)
    for (int c = 0; c < page.width; ++c) page.grey[r * page.width + c] = static_cast<std::uint8_t*>(bits)[r * stride + c * 3];
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  DeleteObject(font);
  DeleteObject(bitmap);
  DeleteDC(dc);
  Soften(page);
  return page;
}

inline void Put16(std::string& s, std::uint16_t v) { s.append({char(v & 0xFF), char(v >> 8)}); }
inline void Put32(std::string& s, std::uint32_t v) { Put16(s, v & 0xFFFF), Put16(s, v >> 16); }

// A BMP as the scanner's DIBs are: bottom-up rows padded to 4 bytes, a grey
// colour table at 1 and 8 bits, 300 dpi.
inline std::string Bmp(const Page& page, int bits) {
  const int stride = (page.width * bits + 31) / 32 * 4;
  const int colours = bits == 24 ? 0 : 1 << bits;
  const std::uint32_t offset = 14 + 40 + 4 * colours;
  std::string s = "BM";
  Put32(s, offset + stride * page.height), Put32(s, 0), Put32(s, offset);
  Put32(s, 40), Put32(s, page.width), Put32(s, page.height), Put16(s, 1), Put16(s, bits);
  Put32(s, 0), Put32(s, stride * page.height), Put32(s, kPelsPerMeter), Put32(s, kPelsPerMeter);
  Put32(s, colours), Put32(s, 0);
  for (int i = 0; i < colours; ++i) {
    const auto v = static_cast<char>(i * 255 / (colours - 1));
    s.append({v, v, v, 0});
  }
  for (int r = page.height - 1; r >= 0; --r) {
    std::string row(stride, '\0');
    for (int c = 0; c < page.width; ++c) {
      const std::uint8_t g = page.grey[r * page.width + c];
      if (bits == 1) {
        if (g >= 128) row[c / 8] = static_cast<char>(row[c / 8] | (0x80 >> (c % 8)));
      } else if (bits == 8) {
        row[c] = static_cast<char>(g);
      } else {
        row[c * 3] = row[c * 3 + 1] = row[c * 3 + 2] = static_cast<char>(g);
      }
    }
    s += row;
  }
  return s;
}

}  // namespace mfp::testing
