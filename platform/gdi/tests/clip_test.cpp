// Regions, clipping, origins and surface DCs.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gdi/tests/canvas.h"

namespace {

using mfp::testing::Canvas;

constexpr COLORREF kWhite = RGB(255, 255, 255);

std::vector<RECT> Rects(HRGN r) {
  // Walk the region one pixel at a time: what GDI calls the region's area.
  RECT box;
  GetRgnBox(r, &box);
  std::vector<RECT> rows;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x)
      if (PtInRegion(r, x, y)) rows.push_back(RECT{x, y, x + 1, y + 1});
  return rows;
}

TEST(GdiRegions, CombineModes) {
  struct Case {
    int mode;
    int complexity;
    RECT box;
    int pixels;
  } cases[] = {
      {RGN_AND, SIMPLEREGION, {2, 2, 4, 4}, 4},   {RGN_OR, COMPLEXREGION, {0, 0, 6, 6}, 28},
      {RGN_XOR, COMPLEXREGION, {0, 0, 6, 6}, 24}, {RGN_DIFF, COMPLEXREGION, {0, 0, 4, 4}, 12},
      {RGN_COPY, SIMPLEREGION, {0, 0, 4, 4}, 16},
  };
  HRGN a = CreateRectRgn(0, 0, 4, 4), b = CreateRectRgn(2, 2, 6, 6), out = CreateRectRgn(0, 0, 0, 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    EXPECT_EQ(CombineRgn(out, a, b, k.mode), k.complexity);
    RECT box;
    GetRgnBox(out, &box);
    EXPECT_EQ(box, k.box);
    EXPECT_EQ(int(Rects(out).size()), k.pixels);
  }
  // Disjoint AND is empty; the same shape built two ways is equal.
  HRGN far = CreateRectRgn(10, 10, 12, 12);
  EXPECT_EQ(CombineRgn(out, a, far, RGN_AND), NULLREGION);
  HRGN top = CreateRectRgn(0, 0, 4, 2), bottom = CreateRectRgn(0, 2, 4, 4);
  EXPECT_EQ(CombineRgn(out, top, bottom, RGN_OR), SIMPLEREGION);
  EXPECT_TRUE(EqualRgn(out, a));
  for (HRGN r : {a, b, out, far, top, bottom}) DeleteObject(r);
}

TEST(GdiClip, ClipFunctionsWorkInTheirCoordinates) {
  Canvas c(10, 8);
  c.Fill(kWhite);
  HDC dc = c.dc();
  RECT box;
  EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
  EXPECT_EQ(box, (RECT{0, 0, 10, 8}));
  // Logical (0, 0) is device (2, 1).
  SetViewportOrgEx(dc, 3, 2, nullptr);
  SetWindowOrgEx(dc, 1, 1, nullptr);
  EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
  EXPECT_EQ(box, (RECT{-2, -1, 8, 7}));
  EXPECT_EQ(IntersectClipRect(dc, 0, 0, 5, 4), SIMPLEREGION);  // device (2, 1) .. (7, 5)
  EXPECT_EQ(ExcludeClipRect(dc, 1, 1, 3, 3), COMPLEXREGION);
  GetClipBox(dc, &box);
  EXPECT_EQ(box, (RECT{0, 0, 5, 4}));
  EXPECT_FALSE(PtVisible(dc, 2, 2));
  EXPECT_TRUE(PtVisible(dc, 3, 3));
  RECT all{-10, -10, 20, 20};
  FillRect(dc, &all, HBRUSH(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(c.Picture(kWhite),
            "..........\n"
            "..#####...\n"
            "..#..##...\n"
            "..#..##...\n"
            "..#####...\n"
            "..........\n"
            "..........\n"
            "..........\n");
  // A selected region is in device coordinates, whatever the origins.
  HRGN r = CreateRectRgn(0, 0, 1, 1);
  EXPECT_EQ(SelectClipRgn(dc, r), SIMPLEREGION);
  EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
  EXPECT_EQ(box, (RECT{-2, -1, -1, 0}));
  HRGN copy = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetClipRgn(dc, copy), 1);
  EXPECT_TRUE(EqualRgn(copy, r));
  SelectClipRgn(dc, HRGN{});
  EXPECT_EQ(GetClipRgn(dc, copy), 0);
  DeleteObject(r);
  DeleteObject(copy);
}

TEST(GdiClip, SaveDcKeepsTheClipRegion) {
  Canvas c(4, 4);
  HDC dc = c.dc();
  SaveDC(dc);
  IntersectClipRect(dc, 0, 0, 1, 1);
  RECT box;
  GetClipBox(dc, &box);
  EXPECT_EQ(box, (RECT{0, 0, 1, 1}));
  RestoreDC(dc, -1);
  GetClipBox(dc, &box);
  EXPECT_EQ(box, (RECT{0, 0, 4, 4}));
}

TEST(GdiSurfaceDc, ChildWindowDrawsInItsOwnCoordinatesInsideItsVisiblePart) {
  // A 12 x 8 "top-level window" whose child client area sits at (3, 2),
  // 6 x 4, with its last column covered by a sibling.
  Canvas window(12, 8);
  window.Fill(kWhite);
  HRGN visible = CreateRectRgn(0, 0, 5, 4);
  HDC dc = mfp::gdi::CreateSurfaceDC(window.bitmap(), POINT{3, 2}, visible, 0x40000010u);
  ASSERT_TRUE(dc);
  EXPECT_EQ(mfp::gdi::SurfaceDCOwner(dc), 0x40000010u);
  RECT box;
  EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
  EXPECT_EQ(box, (RECT{0, 0, 5, 4}));
  POINT origin;
  GetDCOrgEx(dc, &origin);
  EXPECT_EQ(origin.x, 3);
  // The child cannot select another bitmap over its window's.
  HBITMAP other = CreateBitmap(2, 2, 1, 24, nullptr);
  EXPECT_FALSE(SelectObject(dc, other));
  RECT all{-5, -5, 20, 20};
  FillRect(dc, &all, HBRUSH(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(window.Ink(kWhite), (RECT{3, 2, 8, 6}));
  // Its clip region narrows the visible part further, in its own coordinates.
  IntersectClipRect(dc, 1, 1, 2, 2);
  SetPixel(dc, 0, 0, RGB(255, 0, 0));
  SetPixel(dc, 1, 1, RGB(255, 0, 0));
  EXPECT_EQ(window.At(3, 2), RGB(0, 0, 0));
  EXPECT_EQ(window.At(4, 3), RGB(255, 0, 0));
  // Moving the DC (the window moved) keeps its clip region.
  HRGN whole = CreateRectRgn(0, 0, 6, 4);
  EXPECT_TRUE(mfp::gdi::SetSurfaceDCVisible(dc, POINT{0, 0}, whole));
  GetClipBox(dc, &box);
  EXPECT_EQ(box, (RECT{1, 1, 2, 2}));
  EXPECT_TRUE(DeleteDC(dc));
  // The window's bitmap lives on.
  EXPECT_EQ(GetObjectType(window.bitmap()), DWORD(OBJ_BITMAP));
  for (HGDIOBJ o : {HGDIOBJ(visible), HGDIOBJ(whole), HGDIOBJ(other)}) DeleteObject(o);
}

}  // namespace

namespace {

// Off-screen painting as a control does it: a memory DC and a compatible
// bitmap of the paint DC's clip box, the window origin at the box's corner,
// drawing in client coordinates, then one copy to the paint DC.
TEST(GdiSurfaceDc, OffScreenPaintLandsOnTheWindow) {
  Canvas window(30, 20);
  window.Fill(RGB(0, 255, 0));
  HRGN update = CreateRectRgn(2, 1, 12, 6);  // part of the child's client area
  HDC paint = mfp::gdi::CreateSurfaceDC(window.bitmap(), POINT{10, 5}, update);
  RECT box;
  ASSERT_EQ(GetClipBox(paint, &box), SIMPLEREGION);
  EXPECT_EQ(box, (RECT{2, 1, 12, 6}));
  HDC memory = CreateCompatibleDC(paint);
  HBITMAP bitmap = CreateCompatibleBitmap(paint, box.right - box.left, box.bottom - box.top);
  BITMAP bm{};
  GetObjectA(bitmap, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 24);
  HBITMAP old = SelectObject(memory, bitmap);
  SetWindowOrgEx(memory, box.left, box.top, nullptr);
  RECT client{0, 0, 20, 10}, bar{0, 0, 6, 10};
  FillRect(memory, &client, HBRUSH(COLOR_WINDOW + 1));
  FillRect(memory, &bar, HBRUSH(COLOR_HIGHLIGHT + 1));
  ASSERT_TRUE(BitBlt(paint, box.left, box.top, box.right - box.left, box.bottom - box.top, memory, box.left, box.top,
                     SRCCOPY));
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  // The box's client columns 2..5 are bar, 6..11 window; on the backing
  // bitmap that is columns 12..21 of rows 6..10.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      COLORREF want = RGB(0, 255, 0);
      if (x >= 12 && x < 22 && y >= 6 && y < 11) want = x < 16 ? GetSysColor(COLOR_HIGHLIGHT) : GetSysColor(COLOR_WINDOW);
      ASSERT_EQ(window.At(x, y), want) << x << "," << y;
    }
  DeleteDC(paint);
  DeleteObject(update);
}

}  // namespace
