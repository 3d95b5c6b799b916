// Hatched and pattern brushes: colours, transparency and tiling from the
// brush origin.
#include <gtest/gtest.h>

#include "platform/gdi/tests/canvas.h"

namespace {

using mfp::testing::Canvas;

constexpr COLORREF kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255), kGreen = RGB(0, 255, 0);

// Rows of the hatches, most significant bit leftmost; clear bits are lines.
const std::uint8_t kHatches[6][8] = {
    {0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, {0xEF, 0xEF, 0xEF, 0xEF, 0xEF, 0xEF, 0xEF, 0xEF},
    {0x7F, 0xBF, 0xDF, 0xEF, 0xF7, 0xFB, 0xFD, 0xFE}, {0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F},
    {0xF7, 0xF7, 0xF7, 0xF7, 0x00, 0xF7, 0xF7, 0xF7}, {0x7E, 0xBD, 0xDB, 0xE7, 0xE7, 0xDB, 0xBD, 0x7E},
};

int Mod(int a, int m) { return ((a % m) + m) % m; }

TEST(GdiBrushes, HatchesTileFromTheBrushOriginInBothBackgroundModes) {
  Canvas c(19, 17);
  for (int hatch = HS_HORIZONTAL; hatch <= HS_DIAGCROSS; ++hatch)
    for (int mode : {OPAQUE, TRANSPARENT}) {
      SCOPED_TRACE(testing::Message() << "hatch " << hatch << (mode == OPAQUE ? " opaque" : " transparent"));
      c.Fill(kGreen);
      HBRUSH b = CreateHatchBrush(hatch, kRed);
      SetBkColor(c.dc(), kBlue);
      SetBkMode(c.dc(), mode);
      SetBrushOrgEx(c.dc(), 3, -5, nullptr);
      RECT r{1, 2, 18, 16};
      FillRect(c.dc(), &r, b);
      for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 19; ++x) {
          COLORREF expected = kGreen;
          if (x >= 1 && x < 18 && y >= 2 && y < 16) {
            bool gap = (kHatches[hatch][Mod(y + 5, 8)] >> (7 - Mod(x - 3, 8))) & 1;
            expected = !gap ? kRed : mode == OPAQUE ? kBlue : kGreen;
          }
          ASSERT_EQ(c.At(x, y), expected) << x << "," << y;
        }
      DeleteObject(b);
    }
}

TEST(GdiBrushes, MonochromePatternsTakeTheDcColoursWhenDrawn) {
  // Rows top-down, two bytes each (DDB rows are padded to 2 bytes).
  const std::uint8_t bits[16] = {0x80, 0, 0x40, 0, 0x20, 0, 0x10, 0, 0x08, 0, 0x04, 0, 0x02, 0, 0x01, 0};
  HBITMAP mono = CreateBitmap(8, 8, 1, 1, bits);
  HBRUSH b = CreatePatternBrush(mono);
  // The brush keeps its own copy.
  DeleteObject(mono);
  Canvas c(8, 8);
  SetTextColor(c.dc(), kRed);
  SetBkColor(c.dc(), kBlue);
  RECT r{0, 0, 8, 8};
  FillRect(c.dc(), &r, b);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(c.At(x, y), x == y ? kBlue : kRed) << x << "," << y;
  DeleteObject(b);
}

TEST(GdiBrushes, ColourPatternsAndDibPatterns) {
  // An 8 x 8 24-bit DDB, 24 bytes a row, top-down: what the print monitor builds.
  std::uint8_t rgb[8 * 24];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      rgb[y * 24 + x * 3 + 0] = std::uint8_t(x * 30);  // blue
      rgb[y * 24 + x * 3 + 1] = std::uint8_t(y * 30);  // green
      rgb[y * 24 + x * 3 + 2] = 7;                     // red
    }
  HBITMAP ddb = CreateBitmap(8, 8, 1, 24, rgb);
  HBRUSH colour = CreatePatternBrush(ddb);
  Canvas c(12, 10);
  SelectObject(c.dc(), colour);
  PatBlt(c.dc(), 0, 0, 12, 10, PATCOPY);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(c.At(x, y), RGB(7, (y % 8) * 30, (x % 8) * 30)) << x << "," << y;

  // A 3 x 5 DIB pattern of 1 bit per pixel, bottom-up, with its own two colours.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colours[2];
    std::uint32_t rows[5];
  } packed{{sizeof(BITMAPINFOHEADER), 3, 5, 1, 1, BI_RGB, 0, 0, 0, 0, 0},
           {{0, 0, 255, 0}, {255, 0, 0, 0}},
           {0x80, 0x40, 0x20, 0x00, 0xE0}};  // bottom row first
  HBRUSH dib = CreateDIBPatternBrushPt(&packed, DIB_RGB_COLORS);
  ASSERT_TRUE(dib);
  SelectObject(c.dc(), dib);
  PatBlt(c.dc(), 0, 0, 12, 10, PATCOPY);
  const char* top[5] = {"###", "...", "..#", ".#.", "#.."};  // '#' = palette[1], blue
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(c.At(x, y), top[y % 5][x % 3] == '#' ? kBlue : kRed) << x << "," << y;
  SelectObject(c.dc(), HBRUSH(GetStockObject(WHITE_BRUSH)));
  DeleteObject(colour);
  DeleteObject(dib);
  DeleteObject(ddb);
}

TEST(GdiBrushes, BrushOriginIsTheDcsOwn) {
  // A window DC at (5, 3) of its backing bitmap tiles from its own corner.
  Canvas window(20, 12);
  window.Fill(kGreen);
  HRGN visible = CreateRectRgn(0, 0, 8, 8);
  HDC dc = mfp::gdi::CreateSurfaceDC(window.bitmap(), POINT{5, 3}, visible);
  HBRUSH b = CreateHatchBrush(HS_CROSS, kRed);
  SetBkColor(dc, kBlue);
  RECT r{0, 0, 8, 8};
  FillRect(dc, &r, b);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      bool line = x == 4 || y == 4;
      ASSERT_EQ(window.At(x + 5, y + 3), line ? kRed : kBlue) << x << "," << y;
    }
  DeleteDC(dc);
  DeleteObject(b);
  DeleteObject(visible);
}

TEST(GdiBrushes, NullBrushAndIndirectStyles) {
  Canvas c(4, 4);
  c.Fill(kGreen);
  LOGBRUSH hollow{BS_NULL, 0, 0}, hatched{BS_HATCHED, kRed, HS_VERTICAL};
  HBRUSH h = CreateBrushIndirect(&hollow);
  SelectObject(c.dc(), h);
  PatBlt(c.dc(), 0, 0, 4, 4, PATCOPY);
  EXPECT_EQ(c.Ink(kGreen), (RECT{4, 4, 0, 0}));
  // Operations without the pattern still work with a null brush.
  PatBlt(c.dc(), 0, 0, 4, 4, DSTINVERT);
  EXPECT_EQ(c.At(0, 0), RGB(255, 0, 255));
  HBRUSH v = CreateBrushIndirect(&hatched);
  LOGBRUSH back{};
  GetObjectA(v, sizeof back, &back);
  EXPECT_EQ(back.lbStyle, UINT(BS_HATCHED));
  EXPECT_EQ(back.lbHatch, ULONG_PTR(HS_VERTICAL));
  LOGBRUSH bad{BS_INDEXED, 0, 0};
  EXPECT_FALSE(CreateBrushIndirect(&bad));
  EXPECT_FALSE(CreateHatchBrush(6, kRed));
  SelectObject(c.dc(), HBRUSH(GetStockObject(WHITE_BRUSH)));
  DeleteObject(h);
  DeleteObject(v);
}

}  // namespace
