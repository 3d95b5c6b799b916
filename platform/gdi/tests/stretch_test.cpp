// StretchBlt and StretchDIBits: sampling by stretch mode, mirroring, DIB
// formats and row order, SetDIBitsToDevice's partial rows.
#include <gtest/gtest.h>

#include "platform/gdi/tests/canvas.h"

namespace {

using mfp::testing::Canvas;

constexpr COLORREF kWhite = RGB(255, 255, 255);

TEST(GdiStretch, ShrinkingCombinesByTheStretchMode) {
  // 4 x 2 source: each 2 x 2 block collapses onto one pixel. A 24-bit
  // source is combined as raw bytes, a 32-bit one through its pixel values.
  for (int bpp : {24, 32}) {
    SCOPED_TRACE(bpp);
    Canvas s(4, 2, bpp), d(2, 1);
    const COLORREF block[2][4] = {
        {RGB(0xF0, 0x0F, 0x30), RGB(0xCC, 0x33, 0x10), RGB(10, 20, 30), RGB(50, 60, 70)},
        {RGB(0xAA, 0x55, 0x20), RGB(0xFF, 0x00, 0x01), RGB(90, 100, 110), RGB(130, 140, 150)}};
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) s.Set(x, y, block[y][x]);
    auto combine = [&](int bx, auto op) {
      COLORREF v = block[0][bx];
      for (COLORREF o : {block[0][bx + 1], block[1][bx], block[1][bx + 1]}) v = op(v, o);
      return v;
    };
    struct Case {
      int mode;
      COLORREF left, right;
    } cases[] = {
        {BLACKONWHITE, combine(0, [](COLORREF a, COLORREF b) { return a & b; }),
         combine(2, [](COLORREF a, COLORREF b) { return a & b; })},
        {WHITEONBLACK, combine(0, [](COLORREF a, COLORREF b) { return a | b; }),
         combine(2, [](COLORREF a, COLORREF b) { return a | b; })},
        {COLORONCOLOR, block[0][0], block[0][2]},
        // Channel averages, rounded to nearest: (10 + 50 + 90 + 130) / 4 = 70 ...
        {HALFTONE,
         RGB((0xF0 + 0xCC + 0xAA + 0xFF + 2) / 4, (0x0F + 0x33 + 0x55 + 0 + 2) / 4, (0x30 + 0x10 + 0x20 + 1 + 2) / 4),
         RGB(70, 80, 90)},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.mode);
      SetStretchBltMode(d.dc(), k.mode);
      ASSERT_TRUE(StretchBlt(d.dc(), 0, 0, 2, 1, s.dc(), 0, 0, 4, 2, SRCCOPY));
      EXPECT_EQ(d.At(0, 0), k.left);
      EXPECT_EQ(d.At(1, 0), k.right);
    }
  }
}

TEST(GdiStretch, EnlargingRepeatsAndNegativeExtentsMirror) {
  Canvas s(3, 2), d(9, 4);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) s.Set(x, y, RGB(x, y, 9));
  ASSERT_TRUE(StretchBlt(d.dc(), 0, 0, 9, 4, s.dc(), 0, 0, 3, 2, SRCCOPY));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) ASSERT_EQ(d.At(x, y), RGB(x / 3, y / 2, 9)) << x << "," << y;
  // A negative destination width covers [x + w, x) and turns the picture round.
  d.Fill(kWhite);
  ASSERT_TRUE(StretchBlt(d.dc(), 3, 2, -3, -2, s.dc(), 0, 0, 3, 2, SRCCOPY));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) ASSERT_EQ(d.At(x, y), RGB(2 - x, 1 - y, 9)) << x << "," << y;
  EXPECT_EQ(d.Ink(kWhite), (RECT{0, 0, 3, 2}));
  // Mirrored from source columns -1 .. 1: the column whose source is
  // outside the bitmap stays as it was.
  d.Fill(kWhite);
  ASSERT_TRUE(StretchBlt(d.dc(), 3, 0, -3, 1, s.dc(), -1, 0, 3, 1, SRCCOPY));
  EXPECT_EQ(d.At(0, 0), RGB(1, 0, 9));
  EXPECT_EQ(d.At(1, 0), RGB(0, 0, 9));
  EXPECT_EQ(d.At(2, 0), kWhite);
}

// A DIB of 4 x 3 pixels in any format, rows of `rows` (top row first), with
// colour i of the palette at index i.
struct Dib {
  Dib(int bpp, bool topDown, DWORD compression = BI_RGB) {
    header = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 4, topDown ? -3 : 3, 1, WORD(bpp), compression, 0, 0, 0, 0, 0};
    stride = ((4 * bpp + 31) / 32) * 4;
    bits.assign(std::size_t(stride) * 3, 0);
  }
  std::uint8_t* Row(int y) { return bits.data() + stride * (header.biHeight < 0 ? y : 2 - y); }
  const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(&header); }
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
  int stride;
  std::vector<std::uint8_t> bits;
};

COLORREF Expected(int x, int y) { return RGB(16 * (x + 4 * y), 255 - 16 * (x + 4 * y), 128); }

TEST(GdiStretch, DibsOfEveryFormatDrawUpright) {
  for (int bpp : {1, 4, 8, 16, 24, 32})
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(testing::Message() << bpp << (topDown ? " top-down" : " bottom-up"));
      Dib dib(bpp, topDown, bpp == 16 ? BI_BITFIELDS : BI_RGB);
      std::vector<COLORREF> want;
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
          int i = x + 4 * y;
          COLORREF c = Expected(x, y);
          if (bpp <= 8) {
            int index = bpp == 1 ? i & 1 : i;
            dib.colours[index] =
                RGBQUAD{GetBValue(Expected(index, 0)), GetGValue(Expected(index, 0)), GetRValue(Expected(index, 0)), 0};
            c = Expected(index, 0);
            int bit = x * bpp;
            dib.Row(y)[bit / 8] |= std::uint8_t(index << (8 - bpp - bit % 8));
          } else if (bpp == 16) {
            // 5-6-5 masks.
            std::uint32_t* masks = reinterpret_cast<std::uint32_t*>(dib.colours);
            masks[0] = 0xF800;
            masks[1] = 0x07E0;
            masks[2] = 0x001F;
            unsigned r = GetRValue(c) >> 3, g = GetGValue(c) >> 2, b = GetBValue(c) >> 3;
            std::uint16_t v = std::uint16_t(r << 11 | g << 5 | b);
            std::memcpy(dib.Row(y) + 2 * x, &v, 2);
            c = RGB(r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2);
          } else {
            std::uint8_t* p = dib.Row(y) + x * (bpp / 8);
            p[0] = GetBValue(c);
            p[1] = GetGValue(c);
            p[2] = GetRValue(c);
          }
          want.push_back(c);
        }
      Canvas d(6, 5);
      d.Fill(kWhite);
      ASSERT_EQ(StretchDIBits(d.dc(), 1, 1, 4, 3, 0, 0, 4, 3, dib.bits.data(), dib.info(), DIB_RGB_COLORS, SRCCOPY), 3);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) ASSERT_EQ(d.At(x + 1, y + 1), want[std::size_t(x + 4 * y)]) << x << "," << y;
      EXPECT_EQ(d.Ink(kWhite), (RECT{1, 1, 5, 4}));
    }
}

TEST(GdiStretch, BottomUpSourceRowsCountFromTheBottom) {
  // Printing an image in bands as a delivery does: band i of n takes source
  // rows from (i - 1) * rows / n counted from the bottom and lands at
  // (n - i) * bandHeight on the page; the bands make the picture again.
  Dib dib(24, false);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      std::uint8_t* p = dib.Row(y) + 3 * x;
      p[0] = std::uint8_t(x);
      p[1] = std::uint8_t(y);
      p[2] = 50;
    }
  Canvas page(8, 6);
  page.Fill(kWhite);
  const int bands = 3, bandHeight = 2, sourceRows = 1;
  for (int i = 1; i <= bands; ++i)
    ASSERT_TRUE(StretchDIBits(page.dc(), 0, (bands - i) * bandHeight, 8, bandHeight, 0, (i - 1) * sourceRows, 4,
                              sourceRows, dib.bits.data(), dib.info(), DIB_RGB_COLORS, SRCCOPY));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(page.At(x, y), RGB(50, y / 2, x / 2)) << x << "," << y;

  // SetDIBitsToDevice with part of the rows: bits hold DIB rows 1 and 2 (from
  // the bottom), that is the picture's rows 1 and 0.
  page.Fill(kWhite);
  ASSERT_EQ(
      SetDIBitsToDevice(page.dc(), 2, 1, 4, 3, 0, 0, 1, 2, dib.bits.data() + dib.stride, dib.info(), DIB_RGB_COLORS),
      2);
  EXPECT_EQ(page.Ink(kWhite), (RECT{2, 1, 6, 3}));
  EXPECT_EQ(page.At(2, 1), RGB(50, 0, 0));
  EXPECT_EQ(page.At(5, 2), RGB(50, 1, 3));
}

TEST(GdiStretch, MonochromeAndColourMeetByTheDcColours) {
  // A monochrome bitmap on colour: 0 bits take the text colour, 1 bits the background.
  const std::uint8_t bits[4] = {0xA0, 0, 0x50, 0};  // rows "1010", "0101"
  HBITMAP mono = CreateBitmap(4, 2, 1, 1, bits);
  HDC mdc = CreateCompatibleDC(HDC{});
  HBITMAP old = SelectObject(mdc, mono);
  Canvas colour(4, 2);
  SetTextColor(colour.dc(), RGB(255, 0, 0));
  SetBkColor(colour.dc(), RGB(0, 0, 255));
  BitBlt(colour.dc(), 0, 0, 4, 2, mdc, 0, 0, SRCCOPY);
  EXPECT_EQ(colour.At(0, 0), RGB(0, 0, 255));
  EXPECT_EQ(colour.At(1, 0), RGB(255, 0, 0));
  EXPECT_EQ(colour.At(0, 1), RGB(255, 0, 0));
  // Colour on monochrome: the source DC's background colour becomes 1 (white).
  colour.Fill(RGB(9, 9, 9));
  colour.Set(2, 1, RGB(0, 0, 255));
  BitBlt(mdc, 0, 0, 4, 2, colour.dc(), 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(mdc, 2, 1), kWhite);
  EXPECT_EQ(GetPixel(mdc, 1, 1), RGB(0, 0, 0));
  SelectObject(mdc, old);
  DeleteDC(mdc);
  DeleteObject(mono);
}

TEST(GdiDibits, DescribeReadAndWriteRows) {
  Canvas c(5, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) c.Set(x, y, (x + y) % 2 ? RGB(255, 255, 255) : RGB(128, 0, 0));
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colours[256];
  } info{};
  info.h.biSize = sizeof(BITMAPINFOHEADER);
  ASSERT_EQ(GetDIBits(c.dc(), c.bitmap(), 0, 0, nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 4);
  EXPECT_EQ(info.h.biWidth, 5);
  EXPECT_EQ(info.h.biHeight, 4);
  EXPECT_EQ(info.h.biBitCount, 24);
  EXPECT_EQ(info.h.biSizeImage, 64u);
  // Rows 1 and 2 from the bottom into an 8-bit DIB with the default palette.
  info.h.biBitCount = 8;
  std::uint8_t rows[2 * 8] = {};
  ASSERT_EQ(GetDIBits(c.dc(), c.bitmap(), 1, 2, rows, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 2);
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < 5; ++x) {
      RGBQUAD q = info.colours[rows[r * 8 + x]];
      COLORREF want = c.At(x, 3 - (1 + r));
      EXPECT_EQ(RGB(q.rgbRed, q.rgbGreen, q.rgbBlue), want) << x << "," << r;
    }
  // Back into a DDB: the rows land where they came from.
  HBITMAP ddb = CreateBitmap(5, 4, 1, 24, nullptr);
  ASSERT_EQ(SetDIBits(c.dc(), ddb, 1, 2, rows, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 2);
  HDC ddc = CreateCompatibleDC(HDC{});
  HBITMAP old = SelectObject(ddc, ddb);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(GetPixel(ddc, x, y), y == 1 || y == 2 ? c.At(x, y) : RGB(0, 0, 0));
  SelectObject(ddc, old);
  DeleteDC(ddc);
  DeleteObject(ddb);
}

}  // namespace
