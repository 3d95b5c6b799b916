// Fills and copies: edges, orientation, formats, clipping and overlap.
#include <gtest/gtest.h>

#include "platform/gdi/tests/canvas.h"

namespace {

using mfp::testing::Canvas;

constexpr COLORREF kWhite = RGB(255, 255, 255);

TEST(GdiFill, FillRectLeavesOutTheRightAndBottomEdges) {
  Canvas c(6, 4);
  c.Fill(kWhite);
  RECT r{1, 1, 4, 3};
  EXPECT_TRUE(FillRect(c.dc(), &r, HBRUSH(COLOR_HIGHLIGHT + 1)));
  EXPECT_EQ(c.Picture(kWhite),
            "......\n"
            ".###..\n"
            ".###..\n"
            "......\n");
  EXPECT_EQ(c.At(1, 1), GetSysColor(COLOR_HIGHLIGHT));
  // Empty and inverted rectangles draw nothing.
  std::string before = c.Picture(kWhite);
  for (RECT e : {RECT{4, 0, 4, 4}, RECT{5, 1, 4, 3}, RECT{0, 3, 6, 3}})
    FillRect(c.dc(), &e, HBRUSH(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(c.Picture(kWhite), before);
}

TEST(GdiFill, PatBltTakesNegativeExtentsAndRefusesSources) {
  Canvas c(6, 4);
  c.Fill(kWhite);
  HBRUSH old = SelectObject(c.dc(), HBRUSH(GetStockObject(BLACK_BRUSH)));
  EXPECT_TRUE(PatBlt(c.dc(), 5, 3, -2, -2, PATCOPY));
  EXPECT_EQ(c.Picture(kWhite),
            "......\n"
            "...##.\n"
            "...##.\n"
            "......\n");
  EXPECT_FALSE(PatBlt(c.dc(), 0, 0, 2, 2, SRCCOPY));
  EXPECT_TRUE(PatBlt(c.dc(), 0, 0, 6, 1, DSTINVERT));
  EXPECT_EQ(c.At(0, 0), RGB(0, 0, 0));
  EXPECT_TRUE(PatBlt(c.dc(), 0, 0, 6, 4, WHITENESS));
  EXPECT_EQ(c.Ink(kWhite), (RECT{6, 4, 0, 0}));
  SelectObject(c.dc(), old);
}

// A 3 x 2 picture with a colour per pixel.
void Paint(Canvas& c) {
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
          EXPECT_EQ(d.Ink(kWhite), (RECT{1, 1, 4, 3}));
        }
}

TEST(GdiBlit, SourceOutsideItsBitmapAndClippedDestinationAreLeftAlone) {
  Canvas s(3, 2), d(5, 4);
  Paint(s);
  d.Fill(kWhite);
  // Source columns -1 and 3 do not exist; the destination keeps its pixels there.
  IntersectClipRect(d.dc(), 0, 0, 5, 1);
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
  for (int y = 1; y < 5; ++y)
    for (int x = 1; x < 5; ++x) EXPECT_EQ(c.At(x, y), RGB(x - 1, y - 1, 0));
  ASSERT_TRUE(BitBlt(c.dc(), 0, 0, 4, 4, c.dc(), 2, 2, SRCCOPY));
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
