// N-up sheet geometry: sub-page rectangles of every layout, the quarter
// turns in 16-bit arithmetic, and the mapping of a page into its sub-page.
#include <gtest/gtest.h>

#include "journal/nup_geometry.h"

namespace mfp::journal {
namespace {

constexpr std::uint16_t kLetter = 1, kA4 = 9, kA5 = 11, kB5 = 13, kA6 = 70, kUserSize = 256;

struct SubPageCase {
  bool landscape;
  unsigned layout;
  unsigned subPage;
  std::uint16_t resolution;
  std::uint16_t paper;
  PageRect expected;
};

TEST(NUpGeometryTest, SubPageRectangles) {
  const SubPageCase cases[] = {
      // The sheet's own examples.
      {false, 2, 1, 300, kA4, {31, 0, 2427, 1727}},
      {false, 2, 2, 300, kA4, {31, 1768, 2427, 1727}},
      {false, 4, 4, 300, kA4, {1261, 1787, 1198, 1687}},
      {true, 6, 5, 300, kA4, {26, 2625, 1205, 856}},
      {false, 6, 3, 300, kA4, {1249, 2621, 1205, 856}},
      {false, 2, 1, 600, kA4, {62, 0, 4854, 3454}},
      {false, 2, 2, 600, kA4, {62, 3536, 4854, 3454}},
      // Every other resolution doubles, as 600 does.
      {false, 2, 2, 1200, kA4, {62, 3536, 4854, 3454}},
      // A paper without a column of its own is laid out as A4.
      {false, 2, 2, 300, kUserSize, {31, 1768, 2427, 1727}},
      // A sub-page the layout does not have is its first.
      {false, 4, 7, 300, kA4, {21, 13, 1198, 1687}},
      {false, 2, 0, 300, kA4, {31, 0, 2427, 1727}},
      // The remaining cells, from the table by hand: portrait 4-up and 6-up,
      // landscape 4-up (in the landscape page frame) and 6-up.
      {false, 4, 1, 300, kLetter, {40, 14, 1195, 1536}},
      {false, 4, 3, 300, kB5, {40, 1608, 994, 1393}},
      {false, 6, 2, 300, kA5, {893, 932, 804, 569}},
      {false, 6, 4, 300, kA4, {26, 10, 1205, 856}},
      {true, 4, 1, 300, kA4, {13, 21, 1687, 1198}},
      {true, 4, 4, 300, kLetter, {1724, 1321, 1536, 1195}},
      {true, 6, 2, 300, kA6, {660, 10, 570, 416}},
      {true, 6, 4, 300, kA4, {1249, 1312, 1205, 856}},
      // No such layout.
      {false, 3, 1, 300, kA4, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.landscape ? "landscape " : "portrait ") << c.layout << "-up sub-page "
                                    << c.subPage << " at " << c.resolution << " dpi, paper " << c.paper);
    const PageRect r = c.landscape ? SubPageRectLandscape(c.subPage, c.resolution, c.paper, c.layout)
                                   : SubPageRectPortrait(c.subPage, c.resolution, c.paper, c.layout);
    EXPECT_EQ(r, c.expected) << r.x << "," << r.y << "," << r.width << "," << r.height;
  }
}

SizeRect16 Sized(std::int16_t x, std::int16_t y, std::int16_t w, std::int16_t h) {
  SizeRect16 r;
  r.x = x, r.y = y, r.width = w, r.height = h;
  return r;
}

std::array<std::int16_t, 4> Values(const SizeRect16& r) { return {r.x, r.y, r.width, r.height}; }
std::array<std::int16_t, 4> Values(const Rect16& r) { return {r.left, r.top, r.right, r.bottom}; }

TEST(NUpGeometryTest, QuarterTurnsWrapInSixteenBits) {
  // A4 at 300 dpi: sheet 2480 x 3507.
  SizeRect16 rect = Sized(100, 200, 50, 80);
  RotateRectByPaperHeight(rect, 300, kA4);
  EXPECT_EQ(Values(rect), (std::array<std::int16_t, 4>{3507 - 80 - 200, 100, 80, 50}));
  SizeRect16 point = Sized(10, 20, 0, 0);
  RotateRectByPaperWidth(point, 300, kA4);
  EXPECT_EQ(Values(point), (std::array<std::int16_t, 4>{2480 - 20, 10, 0, 0}));

  Rect16 bounds;
  bounds.left = 100, bounds.top = 200, bounds.right = 150, bounds.bottom = 280;
  RotateBoundsByPaperHeight(bounds, 600, kA4);  // 7014 at 600 dpi
  EXPECT_EQ(Values(bounds), (std::array<std::int16_t, 4>{7014 - 280, 100, 7014 - 200, 150}));

  // Out-of-range input wraps as the driver's 16-bit values do.
  SizeRect16 far = Sized(0, -32000, 0, 0);
  RotateRectByPaperHeight(far, 600, kA4);
  EXPECT_EQ(far.x, static_cast<std::int16_t>(7014 + 32000 - 65536));

  // Inside a DIB only the low 16 bits of its height count.
  DibInfoHeader info{};
  info.height = 70000;  // 4464 in 16 bits
  SizeRect16 source = Sized(5, 6, 7, 8);
  RotateRectInBitmap(source, info);
  EXPECT_EQ(Values(source), (std::array<std::int16_t, 4>{4464 - 8 - 6, 5, 8, 7}));
}

TEST(NUpGeometryTest, PagesMapIntoTheirSubPages) {
  // The whole A4 page of a 4-up portrait sheet, sub-page 2.
  SubPageMapping upright(SubPageRectPortrait(2, 300, kA4, 4), TurnOf(false, 4), 2480, 3508, 300, kA4);
  EXPECT_EQ(upright.MapRect({0, 0, 2480, 3508}), (PageRect{1261, 13, 1198, 1687}));
  // Positions truncate, extents round up.
  EXPECT_EQ(upright.MapRect({1, 1, 1, 1}), (PageRect{1261, 13, 1, 1}));
  EXPECT_EQ(upright.MapRect({2480, 3508, 0, 0}), (PageRect{1261 + 1198, 13 + 1687, 0, 0}));

  // 2-up portrait sub-pages are turned: the page's top-left corner lands at
  // the sub-page's right edge, and the whole page fills the sub-page.
  const PageRect two = SubPageRectPortrait(1, 300, kA4, 2);
  SubPageMapping turned(two, TurnOf(false, 2), 2480, 3508, 300, kA4);
  EXPECT_EQ(turned.turn(), SubPageTurn::kTurnedPortrait);
  EXPECT_EQ(turned.MapPoint(0, 0), (PageRect{31 + 3507 * 2427 / 3508, 0, 0, 0}));
  EXPECT_EQ(turned.MapRect({0, 0, 2480, 3508}), two);

  // Landscape 4-up: scaled within the sub-page of the landscape frame, then
  // turned onto the sheet, where its first sub-page covers what portrait
  // 4-up's second does.
  SubPageMapping landscape(SubPageRectLandscape(1, 300, kA4, 4), TurnOf(true, 4), 3508, 2480, 300, kA4);
  EXPECT_EQ(landscape.turn(), SubPageTurn::kTurnedLandscape);
  EXPECT_EQ(landscape.MapRect({0, 0, 3508, 2480}), (PageRect{1261, 13, 1198, 1687}));
  EXPECT_EQ(TurnOf(true, 2), SubPageTurn::kUpright);
  EXPECT_EQ(TurnOf(true, 6), SubPageTurn::kUpright);

  // A page without sides maps onto the sub-page's origin.
  SubPageMapping empty(two, SubPageTurn::kUpright, 0, 0, 300, kA4);
  EXPECT_EQ(empty.MapRect({100, 100, 50, 50}), (PageRect{31, 0, 0, 0}));
}

}  // namespace
}  // namespace mfp::journal
