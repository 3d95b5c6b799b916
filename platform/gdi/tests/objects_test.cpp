// Bitmaps, DCs and the object table.
#include <gtest/gtest.h>

#include "platform/gdi/tests/canvas.h"

namespace {

using mfp::testing::Canvas;

// Objects are created, selected, saved and deleted, and then queried to see what state they
// report. The bitmap tests compare memory layout and header fields with values worked out by hand,
// such as 5 pixels of 3 bytes padded from 15 to 16. The object tests follow a handle's lifetime: a
// selection or a saved DC state keeps an object from being deleted, and a deleted handle stays
// invalid. The order of selecting, saving and deleting is what they check, so their steps cannot
// be rearranged.
TEST(GdiBitmaps, DibSectionsKeepTheirRowOrderAndPadding) {
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
    Canvas c(5, 3, 24, topDown);
    ASSERT_TRUE(c.bitmap());
    EXPECT_EQ(SetPixel(c.dc(), 1, 0, RGB(10, 20, 30)), RGB(10, 20, 30));
    // Rows are padded to 16 bytes; the top row is the first or the last in memory.
    const std::uint8_t* p = c.bits() + (topDown ? 0 : 2 * 16) + 3;
    EXPECT_EQ(p[0], 30);
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 10);
    EXPECT_EQ(GetPixel(c.dc(), 1, 0), RGB(10, 20, 30));
    EXPECT_EQ(GetPixel(c.dc(), 5, 0), CLR_INVALID);

    DIBSECTION ds{};
    ASSERT_EQ(GetObjectA(c.bitmap(), sizeof ds, &ds), int(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmBits, c.bits());
    EXPECT_EQ(ds.dsBm.bmWidthBytes, 16);
    EXPECT_EQ(ds.dsBmih.biHeight, topDown ? -3 : 3);
    EXPECT_EQ(ds.dsBmih.biSizeImage, 48u);
  }
}

TEST(GdiBitmaps, CompatibleBitmapsTakeTheFormatOfTheirDc) {
  HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAP bm{};
  HBITMAP colour = CreateCompatibleBitmap(screen, 7, 2);
  ASSERT_EQ(GetObjectA(colour, sizeof bm, &bm), int(sizeof bm));
  EXPECT_EQ(bm.bmBitsPixel, 24);
  // 7 pixels of 3 bytes are 21, rounded up to 22.
  EXPECT_EQ(bm.bmWidthBytes, 22);  // DDB rows are padded to 2 bytes
  EXPECT_EQ(bm.bmBits, nullptr);
  // A fresh memory DC holds the 1 x 1 monochrome bitmap.
  HBITMAP mono = CreateCompatibleBitmap(memory, 7, 2);
  ASSERT_EQ(GetObjectA(mono, sizeof bm, &bm), int(sizeof bm));
  EXPECT_EQ(bm.bmBitsPixel, 1);
  HGDIOBJ stock = SelectObject(memory, colour);
  BITMAP held{};
  GetObjectA(stock, sizeof held, &held);
  EXPECT_EQ(held.bmWidth, 1);
  EXPECT_EQ(held.bmBitsPixel, 1);
  // Putting the first bitmap back releases the colour one, which could not be deleted while
  // selected.
  SelectObject(memory, stock);
  EXPECT_TRUE(DeleteObject(colour));
  EXPECT_TRUE(DeleteObject(mono));
  EXPECT_TRUE(DeleteDC(memory));
  EXPECT_TRUE(DeleteDC(screen));
}

TEST(GdiBitmaps, BadHeadersAreRefused) {
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 4, 4, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  // Starts as a non-null value so that the check below proves a failed call clears it.
  void* bits = reinterpret_cast<void*>(1);
  struct Case {
    const char* what;
    LONG width, height;
    WORD planes, bpp;
    DWORD compression;
  } cases[] = {
      {"zero width", 0, 4, 1, 24, BI_RGB}, {"zero height", 4, 0, 1, 24, BI_RGB},
      {"two planes", 4, 4, 2, 24, BI_RGB}, {"12 bits", 4, 4, 1, 12, BI_RGB},
      {"compressed", 4, 4, 1, 8, BI_RLE8}, {"too large", 0x10000, 0x10000, 1, 32, BI_RGB},
      {"2^31 rows top-down", 4, LONG(0x80000000u), 1, 24, BI_RGB},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Every field that varies is set again, so no case inherits a bad value from the one before.
    info.bmiHeader.biWidth = k.width;
    info.bmiHeader.biHeight = k.height;
    info.bmiHeader.biPlanes = k.planes;
    info.bmiHeader.biBitCount = k.bpp;
    info.bmiHeader.biCompression = k.compression;
    EXPECT_FALSE(CreateDIBSection(HDC{}, &info, DIB_RGB_COLORS, &bits, HANDLE{}, 0));
    EXPECT_EQ(bits, nullptr);
  }
  // The DIB transfers refuse that height too, before counting its rows.
  Canvas c(4, 4);
  std::uint8_t pixels[64] = {};
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 4, LONG(0x80000000u), 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  // These two calls return a count of rows, so 0 is the failure value.
  EXPECT_EQ(StretchDIBits(c.dc(), 0, 0, 4, 4, 0, 0, 4, 4, pixels, &info, DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(SetDIBitsToDevice(c.dc(), 0, 0, 4, 4, 0, 0, 0, 1, pixels, &info, DIB_RGB_COLORS), 0);
  EXPECT_FALSE(CreateDIBitmap(c.dc(), &info.bmiHeader, CBM_INIT, pixels, &info, DIB_RGB_COLORS));
}

TEST(GdiObjects, SelectedObjectsCannotBeDeleted) {
  HDC dc = CreateCompatibleDC(HDC{});
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  HBRUSH old = SelectObject(dc, brush);
  EXPECT_EQ(old, HBRUSH(GetStockObject(WHITE_BRUSH)));
  EXPECT_FALSE(DeleteObject(brush));
  // A saved state holds it too.
  SaveDC(dc);
  SelectObject(dc, old);
  // The DC now uses the old brush, so only the saved state still holds this one.
  EXPECT_FALSE(DeleteObject(brush));
  // Restoring selects the brush again and uses up the saved state, so the next SelectObject frees
  // it for deletion.
  RestoreDC(dc, -1);
  EXPECT_EQ(HBRUSH(GetCurrentObject(dc, OBJ_BRUSH)), brush);
  SelectObject(dc, old);
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_EQ(GetObjectType(brush), 0u);
  // Stock objects survive deletion.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
  LOGBRUSH lb{};
  EXPECT_EQ(GetObjectA(GetStockObject(BLACK_BRUSH), sizeof lb, &lb), int(sizeof lb));
  EXPECT_EQ(lb.lbColor, RGB(0, 0, 0));
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
}

TEST(GdiObjects, HandlesOfDeletedObjectsStayDead) {
  HBRUSH first = CreateSolidBrush(RGB(1, 1, 1));
  ASSERT_TRUE(DeleteObject(first));
  // The slot comes back with another generation: the old handle finds nothing.
  HBRUSH second = CreateSolidBrush(RGB(2, 2, 2));
  EXPECT_NE(first, second);
  EXPECT_EQ(GetObjectType(first), 0u);
  // If the old handle still matched the reused slot, this would delete the second brush.
  EXPECT_FALSE(DeleteObject(first));
  EXPECT_EQ(GetObjectType(second), DWORD(OBJ_BRUSH));
  EXPECT_TRUE(DeleteObject(second));
  // GDI handles never look like kernel or window handles.
  EXPECT_NE(second.value & 0x80000000u, 0u);
}

TEST(GdiObjects, SaveDcLevels) {
  HDC dc = CreateCompatibleDC(HDC{});
  SetTextColor(dc, RGB(1, 0, 0));
  EXPECT_EQ(SaveDC(dc), 1);
  SetTextColor(dc, RGB(2, 0, 0));
  SetViewportOrgEx(dc, 5, 6, nullptr);
  EXPECT_EQ(SaveDC(dc), 2);
  SetTextColor(dc, RGB(3, 0, 0));
  EXPECT_EQ(SaveDC(dc), 3);
  // An absolute level drops the later ones.
  EXPECT_TRUE(RestoreDC(dc, 2));
  EXPECT_EQ(GetTextColor(dc), RGB(2, 0, 0));
  POINT o{};
  GetViewportOrgEx(dc, &o);
  EXPECT_EQ(o.x, 5);
  EXPECT_FALSE(RestoreDC(dc, 2));
  EXPECT_TRUE(RestoreDC(dc, -1));
  EXPECT_EQ(GetTextColor(dc), RGB(1, 0, 0));
  // No saved level remains, and 0 is not a valid level even when there are some.
  EXPECT_FALSE(RestoreDC(dc, -1));
  EXPECT_FALSE(RestoreDC(dc, 0));
  DeleteDC(dc);
}

}  // namespace
