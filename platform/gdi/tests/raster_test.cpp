// The ternary raster operations against their truth tables, on byte and
// sub-byte formats.
#include <gtest/gtest.h>

#include <random>

#include "platform/gdi/tests/canvas.h"

namespace {

using mfp::testing::Canvas;

// The operation's result, bit by bit: bit (P << 2 | S << 1 | D) of the index.
std::uint32_t Model(unsigned rop, std::uint32_t p, std::uint32_t s, std::uint32_t d, int bits) {
  std::uint32_t out = 0;
  for (int b = 0; b < bits; ++b) {
    // P weighs 4, S 2 and D 1 in the index. For rop 0xCC, bits 2, 3, 6 and 7 are set, which are
    // exactly the indices with S = 1, so the model returns s whatever p and d hold.
    unsigned i = ((p >> b) & 1) << 2 | ((s >> b) & 1) << 1 | ((d >> b) & 1);
    out |= ((rop >> i) & 1u) << b;
  }
  return out;
}

// A packed 24-bit DIB of 8 x 8 pixels (bottom-up) as a pattern brush.
struct PatternDib {
  // The positive height makes the DIB bottom-up, which is why At flips y. A row of 8 pixels takes
  // 24 bytes, already a multiple of 4, so no padding is needed, and the bits must directly follow
  // the header for the brush call.
  BITMAPINFOHEADER header{sizeof(BITMAPINFOHEADER), 8, 8, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  std::uint8_t bits[8 * 24];
  // Pattern pixel (x, y) counted from the top.
  const std::uint8_t* At(int x, int y) const { return bits + (7 - y) * 24 + x * 3; }
};

TEST(GdiRaster, EveryOperationFollowsItsTruthTable) {
  // 27 and 39 bytes a row: the kernels' 32-byte blocks, 8-byte words and
  // the partial word at the end.
  for (const int w : {9, 13}) {
    SCOPED_TRACE(testing::Message() << "width " << w);
    std::mt19937 random(14);
    // The destination is two columns wider and two rows taller than the source, leaving a border
    // that shows any write outside the blitted rectangle.
    Canvas src(w, 3), dst(w + 2, 5, 24, true);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < w; ++x) src.Set(x, y, random() & 0xFFFFFF);
    PatternDib pattern;
    for (auto& b : pattern.bits) b = std::uint8_t(random());
    HBRUSH brush = CreateDIBPatternBrushPt(&pattern, DIB_RGB_COLORS);
    ASSERT_TRUE(brush);
    HBRUSH old = SelectObject(dst.dc(), brush);
    std::vector<std::uint8_t> before(dst.bits(), dst.bits() + dst.stride() * 5);
    for (auto& b : before) b = std::uint8_t(random());
    for (unsigned rop = 0; rop < 256; ++rop) {
      SCOPED_TRACE(rop);
      // The destination is itself an operand, so it is reset before each operation; otherwise one
      // result would feed the next.
      std::memcpy(dst.bits(), before.data(), before.size());
      // The truth table index belongs in bits 16 to 23 of the raster code: 0xCC becomes
      // 0x00CC0000.
      ASSERT_TRUE(BitBlt(dst.dc(), 1, 2, w, 3, src.dc(), 0, 0, rop << 16));
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < w + 2; ++x) {
          const std::uint8_t* d = dst.Row(y) + 3 * x;
          const std::uint8_t* was = before.data() + y * dst.stride() + 3 * x;
          // No lower edge is tested because the rectangle starts at row 2 and its 3 rows reach the
          // last of the 5.
          bool inside = x >= 1 && x <= w && y >= 2;
          for (int c = 0; c < 3; ++c) {
            // The pattern is indexed by destination coordinates, so it tiles from the DC's origin
            // and not from the blit's corner: x = 9 reads pattern column 1. The source is shifted
            // back by the blit's offset of (1, 2).
            std::uint32_t expected =
                inside ? Model(rop, pattern.At(x % 8, y % 8)[c], src.Row(y - 2)[3 * (x - 1) + c], was[c], 8) : was[c];
            ASSERT_EQ(d[c], expected) << "pixel " << x << "," << y << " byte " << c;
          }
        }
    }
    SelectObject(dst.dc(), old);
    DeleteObject(brush);
  }
}

// A DIB section of 1 or 4 bits per pixel with a grey palette.
struct SmallDib {
  SmallDib(int w, int h, int bpp) : width(w), height(h), bpp(bpp) {
    // BITMAPINFO declares a single palette entry, so this layout supplies room for the 16 that 4
    // bits per pixel need.
    struct {
      BITMAPINFOHEADER h;
      RGBQUAD colours[16];
    } info{};
    info.h = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, -h, 1, WORD(bpp), BI_RGB, 0, 0, 0, 0, 0};
    for (int i = 0; i < (1 << bpp); ++i) {
      BYTE v = BYTE(i * 255 / ((1 << bpp) - 1));
      info.colours[i] = RGBQUAD{v, v, v, 0};
    }
    bitmap = CreateDIBSection(HDC{}, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &memory, HANDLE{}, 0);
    dc = CreateCompatibleDC(HDC{});
    old = SelectObject(dc, bitmap);
    // Rows are padded to 32 bits: 21 pixels take 4 bytes at 1 bit per pixel and 12 bytes at 4.
    stride = ((w * bpp + 31) / 32) * 4;
  }
  ~SmallDib() {
    // The bitmap must leave the DC before it is deleted. Deleting it also ends the life of
    // `memory`, which points into the section.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  std::uint32_t Get(int x, int y) const {
    const auto* row = static_cast<const std::uint8_t*>(memory) + y * stride;
    int bit = x * bpp;
    // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 gives bit 12, so byte 1 is
    // shifted by 0 and its low nibble is returned.
    return (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
  }
  int width, height, bpp, stride;
  void* memory = nullptr;
  HBITMAP bitmap, old;
  HDC dc;
};

TEST(GdiRaster, SubBytePixelsOutsideTheRectangleStay) {
  std::mt19937 random(7);
  for (int bpp : {1, 4}) {
    SmallDib src(21, 3, bpp), dst(21, 3, bpp);
    auto* s = static_cast<std::uint8_t*>(src.memory);
    for (int i = 0; i < src.stride * 3; ++i) s[i] = std::uint8_t(random());
    // The darkest grey is palette index 0: the brush's pixel value.
    HBRUSH old = SelectObject(dst.dc, HBRUSH(GetStockObject(BLACK_BRUSH)));
    for (unsigned rop : {0xCCu, 0x66u, 0x5Au, 0x55u, 0xB8u, 0x00u, 0xFFu})
      for (int x0 : {0, 1, 3, 5})
        for (int w : {1, 2, 7, 13}) {
          SCOPED_TRACE(testing::Message() << bpp << " bits, rop " << rop << ", x " << x0 << ", width " << w);
          auto* d = static_cast<std::uint8_t*>(dst.memory);
          for (int i = 0; i < dst.stride * 3; ++i) d[i] = std::uint8_t(random());
          std::vector<std::uint32_t> was;
          for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 21; ++x) was.push_back(dst.Get(x, y));
          // Starting two pixels further right in the source puts the operands at different bit
          // positions at 1 bit per pixel; at 4 bits the shift is one whole byte.
          ASSERT_TRUE(BitBlt(dst.dc, x0, 1, w, 1, src.dc, x0 + 2, 0, rop << 16));
          for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 21; ++x) {
              std::uint32_t d0 = was[std::size_t(y * 21 + x)];
              bool inside = y == 1 && x >= x0 && x < x0 + w;
              std::uint32_t expected = inside ? Model(rop, 0, src.Get(x + 2, 0), d0, bpp) : d0;
              ASSERT_EQ(dst.Get(x, y), expected) << x << "," << y;
            }
        }
    // The brush is restored while dst's DC still exists, as dst is destroyed at the end of this
    // iteration.
    SelectObject(dst.dc, old);
  }
}

}  // namespace
