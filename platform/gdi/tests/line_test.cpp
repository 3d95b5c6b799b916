// Pens and lines: which pixels a line takes, styles, ROP2, positions.
#include <gtest/gtest.h>

#include "platform/gdi/tests/canvas.h"

namespace {

using mfp::testing::Canvas;

// Lines are drawn with Polyline, LineTo and PolylineTo and compared pixel by pixel with text
// pictures. The rule behind the expected pictures is that a segment leaves out its end point,
// which lets joined segments share a corner without drawing it twice.
constexpr COLORREF kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0), kRed = RGB(255, 0, 0);

// Draws one segment with the pen a new canvas DC starts with, on a fresh canvas, so cases cannot
// affect each other.
std::string Draw(POINT a, POINT b, int w = 8, int h = 5) {
  Canvas c(w, h);
  c.Fill(kWhite);
  POINT line[2] = {a, b};
  Polyline(c.dc(), line, 2);
  return c.Picture(kWhite);
}

TEST(GdiLines, LinesLeaveOutTheirLastPixel) {
  // Direction matters: (1, 1) to (6, 1) takes columns 1 to 5, the reverse takes 6 to 2. From (0,
  // 0) to (4, 2), x = 1 gives y = 0.5, drawn at 1, and x = 3 gives 1.5, drawn at 2. Equal end
  // points draw nothing.
  struct Case {
    POINT a, b;
    const char* picture;
  } cases[] = {
      {{1, 1}, {6, 1}, "........\n.#####..\n........\n........\n........\n"},
      {{6, 1}, {1, 1}, "........\n..#####.\n........\n........\n........\n"},
      {{2, 0}, {2, 4}, "..#.....\n..#.....\n..#.....\n..#.....\n........\n"},
      {{2, 4}, {2, 0}, "........\n..#.....\n..#.....\n..#.....\n..#.....\n"},
      // The minor coordinate is the exact one rounded half up.
      {{0, 0}, {4, 2}, "#.......\n.##.....\n...#....\n........\n........\n"},
      {{0, 0}, {4, 4}, "#.......\n.#......\n..#.....\n...#....\n........\n"},
      {{3, 3}, {3, 3}, "........\n........\n........\n........\n........\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.a.x << "," << k.a.y << " to " << k.b.x << "," << k.b.y);
    EXPECT_EQ(Draw(k.a, k.b), k.picture);
  }
}

TEST(GdiLines, PolylineJointsAreDrawnOnce) {
  Canvas c(7, 7);
  c.Fill(kBlack);
  HPEN pen = CreatePen(PS_SOLID, 1, kWhite);
  SelectObject(c.dc(), pen);
  SetROP2(c.dc(), R2_XORPEN);
  // Four segments of four pixels make the 16 outline pixels. The last one stops short of (1, 1),
  // which the first has drawn.
  POINT square[5] = {{1, 1}, {5, 1}, {5, 5}, {1, 5}, {1, 1}};
  ASSERT_TRUE(Polyline(c.dc(), square, 5));
  // Drawn twice, a pixel would be black again: every outline pixel is white.
  EXPECT_EQ(c.Picture(kBlack),
            ".......\n"
            ".#####.\n"
            ".#...#.\n"
            ".#...#.\n"
            ".#...#.\n"
            ".#####.\n"
            ".......\n");
  // The pen must leave the DC before it can be deleted.
  SelectObject(c.dc(), HPEN(GetStockObject(BLACK_PEN)));
  DeleteObject(pen);
}

TEST(GdiLines, DashesAndTheirGaps) {
  Canvas c(50, 1);
  // Runs repeat from the start of the line: 18 on and 6 off for PS_DASH, 3 and 3 for PS_DOT.
  // OPAQUE paints the gaps in the background colour, TRANSPARENT skips them, and PS_NULL paints
  // neither.
  struct Case {
    int style;
    int mode;
    const char* first;  // pen '#', gap colour 'o', untouched '.'
  } cases[] = {
      {PS_DASH, OPAQUE, "##################oooooo##################oooooo##"},
      {PS_DOT, TRANSPARENT, "###...###...###...###...###...###...###...###...##"},
      {PS_DASHDOT, OPAQUE, "#########oooooo###oooooo#########oooooo###oooooo##"},
      {PS_DASHDOTDOT, TRANSPARENT, "#########...###...###...#########...###...###...##"},
      {PS_NULL, OPAQUE, ".................................................."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.style);
    c.Fill(kWhite);
    HPEN pen = CreatePen(k.style, 1, kRed);
    HPEN old = SelectObject(c.dc(), pen);
    SetBkMode(c.dc(), k.mode);
    SetBkColor(c.dc(), RGB(0, 0, 255));
    // The previous LineTo left the position at 50, so it has to go back to 0.
    MoveToEx(c.dc(), 0, 0, nullptr);
    LineTo(c.dc(), 50, 0);
    std::string got;
    for (int x = 0; x < 50; ++x) got += c.At(x, 0) == kRed ? '#' : c.At(x, 0) == kWhite ? '.' : 'o';
    EXPECT_EQ(got, k.first);
    SelectObject(c.dc(), old);
    DeleteObject(pen);
  }
}

TEST(GdiLines, PositionsOriginsAndClip) {
  Canvas c(8, 6);
  c.Fill(kWhite);
  SetViewportOrgEx(c.dc(), 1, 1, nullptr);
  // The clip is given in logical units, so it must follow the origin change: logical columns 0 to
  // 3 are device columns 1 to 4.
  IntersectClipRect(c.dc(), 0, 0, 4, 10);
  POINT was{};
  MoveToEx(c.dc(), 0, 0, &was);
  EXPECT_EQ(was.x, 0);
  LineTo(c.dc(), 6, 0);
  LineTo(c.dc(), 6, 3);
  POINT now{};
  // The position follows the requested points, even where the clip hid the line.
  GetCurrentPositionEx(c.dc(), &now);
  EXPECT_EQ(now.x, 6);
  EXPECT_EQ(now.y, 3);
  POINT more[2] = {{0, 2}, {3, 2}};
  // The first segment reaches row 2 at x = 3, its midpoint, and draws that pixel; the second
  // leaves out its own end there.
  PolylineTo(c.dc(), more, 2);  // from (6, 3)
  EXPECT_EQ(c.Picture(kWhite),
            "........\n"
            ".####...\n"
            "........\n"
            ".####...\n"
            "........\n"
            "........\n");
}

}  // namespace
