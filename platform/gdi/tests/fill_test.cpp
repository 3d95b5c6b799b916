// Fills and copies: edges, orientation, formats, clipping and overlap.
#include <gtest/gtest.h>

#include <limits>

#include "platform/gdi/tests/canvas.h"

namespace {

using mfp::testing::Canvas;

// Small canvases are drawn on with fills and copies and then read back in three ways. Picture maps
// the canvas to text, with '#' where a pixel differs from the given colour, At reads one pixel,
// and Ink gives the box around the differing pixels. When nothing differs, Ink gives {width,
// height, 0, 0}, so {6, 4, 0, 0} means a blank 6 x 4 canvas.
constexpr COLORREF kWhite = RGB(255, 255, 255);

TEST(GdiFill, FillRectLeavesOutTheRightAndBottomEdges) {
  Canvas c(6, 4);
  c.Fill(kWhite);
  RECT r{1, 1, 4, 3};
  // A system colour index plus one can stand in for a brush handle; the one keeps index 0 apart
  // from a null handle.
  EXPECT_TRUE(FillRect(c.dc(), &r, HBRUSH(COLOR_HIGHLIGHT + 1)));
  EXPECT_EQ(c.Picture(kWhite),
            "......\n"
            ".###..\n"
            ".###..\n"
            "......\n");
  EXPECT_EQ(c.At(1, 1), GetSysColor(COLOR_HIGHLIGHT));
  // Empty and inverted rectangles draw nothing.
  std::string before = c.Picture(kWhite);
  // Zero width, right edge before left, and zero height, in that order.
  for (RECT e : {RECT{4, 0, 4, 4}, RECT{5, 1, 4, 3}, RECT{0, 3, 6, 3}})
    FillRect(c.dc(), &e, HBRUSH(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(c.Picture(kWhite), before);
}

TEST(GdiFill, PatBltTakesNegativeExtentsAndRefusesSources) {
  Canvas c(6, 4);
  c.Fill(kWhite);
  HBRUSH old = SelectObject(c.dc(), HBRUSH(GetStockObject(BLACK_BRUSH)));
  // Negative extents run left and up from the origin, which is itself left out: 5 - 2 gives
  // columns 3 and 4, 3 - 2 gives rows 1 and 2.
  EXPECT_TRUE(PatBlt(c.dc(), 5, 3, -2, -2, PATCOPY));
  EXPECT_EQ(c.Picture(kWhite),
            "......\n"
            "...##.\n"
            "...##.\n"
            "......\n");
  // PatBlt has no source DC, so an operation that reads one must fail.
  EXPECT_FALSE(PatBlt(c.dc(), 0, 0, 2, 2, SRCCOPY));
  EXPECT_TRUE(PatBlt(c.dc(), 0, 0, 6, 1, DSTINVERT));
  EXPECT_EQ(c.At(0, 0), RGB(0, 0, 0));
  EXPECT_TRUE(PatBlt(c.dc(), 0, 0, 6, 4, WHITENESS));
  EXPECT_EQ(c.Ink(kWhite), (RECT{6, 4, 0, 0}));
  SelectObject(c.dc(), old);
}

// A 3 x 2 picture with a colour per pixel.
void Paint(Canvas& c) {
  // No two pixels share a colour and none is white, so a flipped row, a shifted column or swapped
  // channels would show. Pixel (2, 1) is RGB(21, 12, 3).
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) c.Set(x, y, RGB(10 * x + 1, 10 * y + 2, 3));
}

TEST(GdiBlit, SrcCopyKeepsTheImageUprightAcrossOrientationsAndDepths) {
  for (int sbpp : {24, 32})
    for (int dbpp : {24, 32})
      for (bool sTop : {false, true})
        for (bool dTop : {false, true}) {
          SCOPED_TRACE(testing::Message() << sbpp << (sTop ? " top-down" : " bottom-up") << " to " << dbpp
                                          << (dTop ? " top-down" : " bottom-up"));
          Canvas s(3, 2, sbpp, sTop), d(5, 4, dbpp, dTop);
          Paint(s);
          d.Fill(kWhite);
          ASSERT_TRUE(BitBlt(d.dc(), 1, 1, 3, 2, s.dc(), 0, 0, SRCCOPY));
          for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) EXPECT_EQ(d.At(x + 1, y + 1), s.At(x, y)) << x << "," << y;
          // The box is exactly the 3 x 2 target, so nothing was written around it.
          EXPECT_EQ(d.Ink(kWhite), (RECT{1, 1, 4, 3}));
        }
}

TEST(GdiBlit, SourceOutsideItsBitmapAndClippedDestinationAreLeftAlone) {
  Canvas s(3, 2), d(5, 4);
  Paint(s);
  d.Fill(kWhite);
  // Source columns -1 and 3 do not exist; the destination keeps its pixels there.
  IntersectClipRect(d.dc(), 0, 0, 5, 1);
  // Column x takes source column x - 1, so only columns 1 to 3 have a source. The clip cuts the
  // copy to row 0, and the call still succeeds.
  ASSERT_TRUE(BitBlt(d.dc(), 0, 0, 5, 4, s.dc(), -1, 0, SRCCOPY));
  EXPECT_EQ(d.Picture(kWhite),
            ".###.\n"
            ".....\n"
            ".....\n"
            ".....\n");
  EXPECT_EQ(d.At(1, 0), s.At(0, 0));
}

TEST(GdiBlit, OverlappingCopyWithinOneBitmap) {
  Canvas c(6, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) c.Set(x, y, RGB(x, y, 0));
  // Down and right by one, then up and left by two.
  ASSERT_TRUE(BitBlt(c.dc(), 1, 1, 4, 4, c.dc(), 0, 0, SRCCOPY));
  // Copying from the top left onwards would read pixels already overwritten: (2, 2) would end as
  // (0, 0) instead of (1, 1).
  for (int y = 1; y < 5; ++y)
    for (int x = 1; x < 5; ++x) EXPECT_EQ(c.At(x, y), RGB(x - 1, y - 1, 0));
  ASSERT_TRUE(BitBlt(c.dc(), 0, 0, 4, 4, c.dc(), 2, 2, SRCCOPY));
  // Pixel (x, y) now holds what was at (x + 2, y + 2), which the first copy had shifted by one.
  // Column and row 5 were not shifted, so the check stops at 2.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(c.At(x, y), RGB(x + 1, y + 1, 0));
}

TEST(GdiBlit, SourceOperationsNeedASource) {
  Canvas c(2, 2);
  EXPECT_FALSE(BitBlt(c.dc(), 0, 0, 2, 2, HDC{}, 0, 0, SRCCOPY));
  // Without a source, a pattern operation works as PatBlt.
  c.Fill(kWhite);
  EXPECT_TRUE(BitBlt(c.dc(), 0, 0, 2, 2, HDC{}, 0, 0, BLACKNESS));
  EXPECT_EQ(c.At(1, 1), RGB(0, 0, 0));
}

}  // namespace

namespace {

// Coordinates from records and callers can be anything: every call below
// must stay defined (the sanitizer build checks) and draw what is inside.
TEST(GdiLimits, ExtremeCoordinatesAreClampedNotOverflowed) {
  constexpr int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
  Canvas c(6, 4);
  c.Fill(kWhite);
  HDC dc = c.dc();
  // The width, kMax - kMin, is 2^32 - 1 and does not fit an int.
  RECT all{kMin, kMin, kMax, kMax};
  EXPECT_TRUE(FillRect(dc, &all, HBRUSH(GetStockObject(BLACK_BRUSH))));
  EXPECT_EQ(c.Ink(RGB(0, 0, 0)), (RECT{6, 4, 0, 0}));
  c.Fill(kWhite);
  EXPECT_TRUE(PatBlt(dc, kMax, kMax, kMax, kMax, BLACKNESS));
  EXPECT_TRUE(PatBlt(dc, kMin, kMin, kMin, kMin, BLACKNESS));
  EXPECT_TRUE(BitBlt(dc, kMax, 0, kMax, 2, dc, kMin, 0, SRCCOPY));
  // The target's right edge is kMin + kMax = -1, just short of the canvas, so success here still
  // means no ink.
  EXPECT_TRUE(StretchBlt(dc, kMin, kMin, kMax, kMax, dc, kMax, kMax, kMin, kMin, SRCCOPY));
  EXPECT_EQ(SetPixel(dc, kMin, kMax, RGB(1, 1, 1)), CLR_INVALID);
  EXPECT_EQ(c.Ink(kWhite), (RECT{6, 4, 0, 0}));
  // A two-pixel DIB stretched a billion pixels wide: the visible part only.
  const std::uint8_t two[8] = {0, 0, 255, 0, 255, 0, 0, 0};  // red, blue
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 2, 1, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  // Each source pixel covers 2^29 columns, so the whole visible width comes from the first one,
  // red. The result counts source rows, hence 1.
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 1 << 30, 4, 0, 0, 2, 1, two, &info, DIB_RGB_COLORS, SRCCOPY), 1);
  EXPECT_EQ(c.At(5, 3), RGB(255, 0, 0));
  std::string before = c.Picture(kWhite);
  StretchDIBits(dc, 0, 0, 6, 4, kMax, kMin, kMax, kMax, two, &info, DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(c.Picture(kWhite), before);
  // Lines across the whole coordinate range, solid and dashed.
  for (int style : {PS_SOLID, PS_DOT}) {
    c.Fill(kWhite);
    HPEN pen = CreatePen(style, 1, RGB(0, 0, 0));
    HPEN old = SelectObject(dc, pen);
    MoveToEx(dc, kMin, 1, nullptr);
    LineTo(dc, kMax, 1);
    POINT diagonal[2] = {{kMin, kMin}, {kMax, kMax}};
    Polyline(dc, diagonal, 2);
    EXPECT_NE(c.Ink(kWhite).right, 0);
    SelectObject(dc, old);
    DeleteObject(pen);
  }
  // Origins, regions and text at the edges.
  HRGN r = CreateRectRgn(kMin, kMin, kMax, kMax);
  EXPECT_NE(OffsetRgn(r, kMax, kMax), ERROR);
  EXPECT_NE(OffsetRgn(r, kMax, kMax), ERROR);
  SelectClipRgn(dc, r);
  EXPECT_NE(OffsetClipRgn(dc, kMin, kMin), ERROR);
  SetViewportOrgEx(dc, kMax, kMin, nullptr);
  // Mapping x subtracts the window origin kMin and adds the viewport origin kMax, a shift far
  // beyond the int range.
  OffsetWindowOrgEx(dc, kMin, kMax, nullptr);
  EXPECT_TRUE(FillRect(dc, &all, HBRUSH(GetStockObject(BLACK_BRUSH))));
  EXPECT_TRUE(TextOutA(dc, kMax, kMin, "Edge", 4));
  RECT text = all;
  DrawTextA(dc, "Edge", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  RECT calc = all;
  EXPECT_GT(DrawTextA(dc, "Edge", -1, &calc, DT_CALCRECT), 0);
  RECT box;
  GetClipBox(dc, &box);
  DeleteObject(r);
}

}  // namespace
