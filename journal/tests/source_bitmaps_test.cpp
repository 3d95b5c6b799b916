// The source image toolbox: device bitmaps and DIBs of every depth into
// grey and 24-bit rows, which storage rows each converter takes, widening,
// quarter turns, glyphs, fonts, and the refusal of rectangles, rows,
// colours and glyphs that the caller did not supply.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "journal/source_bitmaps.h"

namespace mfp::journal {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t kGuard = 0xA5;

// ---- Device bitmaps ----

struct DeviceBitmap {
  DeviceBitmapHeader header{};
  Bytes bits;
};

// A device bitmap whose pixel (row, column) is set when `ink` says so (1
// bit), or holds the bytes (row, column, 0x24) (24 bits).
DeviceBitmap MakeDeviceBitmap(std::uint8_t bpp, std::uint16_t width, std::uint16_t height,
                              const std::function<bool(int, int)>& ink = {}) {
  DeviceBitmap b;
  b.header.width = width;
  b.header.height = height;
  b.header.planes = 1;
  b.header.bitsPerPixel = bpp;
  b.header.bytesPerRow = static_cast<std::uint16_t>(DeviceBitmapStride(b.header));
  const std::uint32_t stride = DeviceBitmapStride(b.header);
  b.bits.assign(static_cast<std::size_t>(stride) * height, 0);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      std::uint8_t* row = b.bits.data() + r * stride;
      if (bpp == 1 && ink(r, c)) row[c / 8] |= static_cast<std::uint8_t>(0x80 >> (c % 8));
      if (bpp == 24) {
        row[3 * c] = static_cast<std::uint8_t>(r);
        row[3 * c + 1] = static_cast<std::uint8_t>(c);
        row[3 * c + 2] = 0x24;
      }
    }
  }
  return b;
}

bool Checker(int r, int c) { return (r * 3 + c) % 5 < 2; }

TEST(SourceBitmapsTest, DeviceBitmapStridesFollowTheDepth) {
  EXPECT_EQ(DeviceBitmapStride(MakeDeviceBitmap(1, 17, 1, Checker).header), 4u);
  EXPECT_EQ(DeviceBitmapStride(MakeDeviceBitmap(1, 16, 1, Checker).header), 2u);
  EXPECT_EQ(DeviceBitmapStride(MakeDeviceBitmap(24, 5, 1).header), 16u);
}

// Every rectangle of a 1-bit and a 24-bit bitmap of odd width, plain and
// with the edge row: output row h - 1 - k is source row y + k, the extra row
// the one above (row 0 again at the top).
TEST(SourceBitmapsTest, DeviceBitmapRectanglesComeOutBottomUp) {
  for (std::uint8_t bpp : {1, 24}) {
    const DeviceBitmap bmp = MakeDeviceBitmap(bpp, 19, 6, Checker);
    const int bytes = bpp == 1 ? 1 : 3;
    for (int y = 0; y < 6; ++y) {
      for (int x : {0, 3, 8, 18}) {
        const int w = 19 - x - (x == 18 ? 0 : 1), h = 6 - y;
        SCOPED_TRACE(testing::Message() << int{bpp} << " bpp, rect " << x << "," << y << " " << w << "x" << h);
        const std::size_t stride = RowBytes(w, bytes) + 4;  // a caller's stride wider than needed
        Bytes out(stride * (h + 1) + 1, kGuard);
        ASSERT_EQ(DeviceBitmapRectWithEdge(bmp.header, bmp.bits.data(), x, y, w, h, stride, out.data()), kConverted);
        for (int k = 0; k <= h; ++k) {
          const int source = k < h ? y + k : (y > 0 ? y - 1 : 0);
          const std::uint8_t* row = out.data() + (k < h ? h - 1 - k : h) * stride;
          for (int i = 0; i < w; ++i) {
            if (bpp == 1) {
              ASSERT_EQ(row[i], Checker(source, x + i) ? 255 : 0) << "row " << k << " pixel " << i;
            } else {
              ASSERT_EQ(row[3 * i], source);
              ASSERT_EQ(row[3 * i + 1], x + i);
            }
          }
        }
        EXPECT_EQ(out.back(), kGuard);
        Bytes plain(stride * h, kGuard);
        ASSERT_EQ(DeviceBitmapRectExact(bmp.header, bmp.bits.data(), x, y, w, h, stride, plain.data()), kConverted);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
      }
    }
  }
}

TEST(SourceBitmapsTest, DeviceBitmapRectanglesOutsideOrOfOtherDepthsAreRefused) {
  const DeviceBitmap bmp = MakeDeviceBitmap(1, 17, 4, Checker);
  Bytes out(64, kGuard);
  struct Case {
    std::int32_t x, y, w, h;
  } outside[] = {
      {17, 0, 0, 1},  {0, 4, 1, 0},  {10, 0, 8, 1}, {0, 1, 1, 4}, {-1, 0, 1, 1}, {0, -1, 1, 1},
      {0, 0, -1, 1},  {0, 0, 1, -1},
      {1, 0, std::numeric_limits<std::int32_t>::max(), 1},  // wraps in 32 bits
      {0, 2, 1, std::numeric_limits<std::int32_t>::max()},
  };
  for (const auto& c : outside) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    EXPECT_EQ(DeviceBitmapRect(bmp.header, bmp.bits.data(), c.x, c.y, c.w, c.h, 8, out.data()), kOutside);
    EXPECT_EQ(DeviceBitmapRectWithEdge(bmp.header, bmp.bits.data(), c.x, c.y, c.w, c.h, 8, out.data()), kOutside);
  }
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == kGuard; }));
  // Without an output buffer only the inside test is made.
  EXPECT_EQ(DeviceBitmapRect(bmp.header, bmp.bits.data(), 0, 0, 17, 4, 20, nullptr), kConverted);
  DeviceBitmap eight = bmp;
  eight.header.bitsPerPixel = 8;
  EXPECT_EQ(DeviceBitmapRect(eight.header, eight.bits.data(), 0, 0, 2, 2, 8, out.data()), kUnsupported);
  EXPECT_EQ(DeviceBitmapRect(eight.header, eight.bits.data(), 0, 0, 2, 2, 8, nullptr), kConverted);
}

// ---- DIBs ----

struct Dib {
  Bytes info;  // header and colour table
  Bytes bits;
  DibSource Source() const { return DibSource(info.data(), bits.data()); }
};

// The value of pixel (storage row r, column c) of the DIBs below, unique
// for each row among the columns 2 to 6 that the tables read: at 24 bits the
// blue byte, at 8 and 4 bits the colour-table index, at 1 bit the bit
// (column c holds bit c mod 3 of r + 1).
unsigned PixelValue(std::uint16_t bpp, std::size_t r, std::int32_t c) {
  switch (bpp) {
    case 1:
      return ((r + 1) >> (c % 3)) & 1;
    case 4:
      return static_cast<unsigned>(r + static_cast<std::size_t>(c)) % 16;
    default:
      return static_cast<unsigned>(r * 16 + static_cast<std::size_t>(c)) & 0xFF;
  }
}

// A DIB of `bpp` with those pixels; colour-table entry i is blue i, green
// 0xA0, red 0x0B.
Dib MakeDib(std::uint16_t bpp, std::int32_t width, std::int32_t height, std::uint32_t colorsUsed = 0) {
  Dib d;
  DibInfoHeader h{};
  h.size = sizeof h;
  h.width = width;
  h.height = height;
  h.planes = 1;
  h.bitCount = bpp;
  h.colorsUsed = colorsUsed;
  const std::size_t colours = bpp <= 8 ? (colorsUsed ? colorsUsed : 1u << bpp) : 0;
  d.info.resize(sizeof h + 4 * colours);
  std::memcpy(d.info.data(), &h, sizeof h);
  for (std::size_t i = 0; i < colours; ++i) {
    RgbQuad q{static_cast<std::uint8_t>(i), 0xA0, 0x0B, 0};
    std::memcpy(d.info.data() + sizeof h + 4 * i, &q, 4);
  }
  const std::size_t rows = height < 0 ? -height : height;
  const std::size_t stride = (static_cast<std::size_t>(width) * bpp + 31) / 32 * 4;
  d.bits.assign(stride * rows, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    std::uint8_t* row = d.bits.data() + r * stride;
    for (std::int32_t c = 0; c < width; ++c) {
      const unsigned v = PixelValue(bpp, r, c);
      if (bpp == 1) row[c / 8] |= static_cast<std::uint8_t>(v << (7 - c % 8));
      if (bpp == 4) row[c / 2] |= static_cast<std::uint8_t>(c % 2 ? v : v << 4);
      if (bpp == 8) row[c] = static_cast<std::uint8_t>(v);
      if (bpp == 24) row[3 * c] = static_cast<std::uint8_t>(v), row[3 * c + 1] = 0xA0, row[3 * c + 2] = 0x0B;
    }
  }
  return d;
}

// What storage row r, columns x to x + w - 1, becomes in 24-bit pixels.
// The 1-bit table does not start with white: clear bits take its first
// colour, set bits the background colour of a zeroed drawing mode (black).
Bytes ExpectedRow(std::uint16_t bpp, std::size_t r, int x, int w) {
  Bytes row;
  for (int c = x; c < x + w; ++c) {
    const unsigned v = PixelValue(bpp, r, c);
    if (bpp == 1 && v == 1) {
      row.insert(row.end(), {0, 0, 0});
    } else {
      row.insert(row.end(), {static_cast<std::uint8_t>(bpp == 1 ? 0 : v), 0xA0, 0x0B});
    }
  }
  return row;
}

using DibConverter = int (*)(const DibSource&, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::size_t,
                             std::uint8_t*, const DrawMode&, std::int32_t);

// The storage rows (of the 16 first) that the output rows hold, in memory
// order; -1 for a row that is none of them.
std::vector<int> StorageRows(const Bytes& out, std::size_t stride, int rows, int x, int w, std::uint16_t bpp = 24) {
  std::vector<int> found;
  for (int k = 0; k < rows; ++k) {
    const Bytes got(out.begin() + k * stride, out.begin() + k * stride + 3 * w);
    int which = -1;
    for (int r = 0; r < 16 && which < 0; ++r) {
      if (ExpectedRow(bpp, static_cast<std::size_t>(r), x, w) == got) which = r;
    }
    found.push_back(which);
  }
  return found;
}

TEST(SourceBitmapsTest, EachConverterTakesItsStorageRows) {
  struct Case {
    const char* name;
    DibConverter convert;
    std::uint16_t bpp;
    std::int32_t height;  // of a DIB 7 wide; negative: top-down
    std::int32_t rowCount;
    std::int32_t y, h;
    std::vector<int> rows;  // empty: refused as outside
  } cases[] = {
      {"in order", DibRectToRgbInOrder, 8, 6, 0, 1, 3, {1, 2, 3}},
      {"in order", DibRectToRgbInOrder, 8, -6, 0, 1, 3, {1, 2, 3}},
      {"in order", DibRectToRgbInOrder, 24, 6, 0, 1, 3, {1, 2, 3}},
      {"in order", DibRectToRgbInOrder, 24, -6, 0, 1, 3, {4, 3, 2}},
      {"in order", DibRectToRgbInOrder, 24, 6, -5, 1, 3, {3, 2, 1}},
      {"in order", DibRectToRgbInOrder, 1, -6, 0, 1, 3, {1, 2, 3}},
      {"in order", DibRectToRgbInOrder, 4, 6, -5, 2, 2, {2, 3}},
      {"reversed", DibRectToRgbReversed, 8, 6, 0, 1, 3, {2, 3, 4}},
      {"reversed", DibRectToRgbReversed, 8, 6, 4, 1, 3, {0, 1, 2}},
      {"reversed", DibRectToRgbReversed, 24, 6, 0, 1, 3, {2, 3, 4}},
      {"reversed", DibRectToRgbReversed, 24, -6, 0, 1, 3, {4, 3, 2}},
      {"reversed", DibRectToRgbReversed, 1, 6, 0, 2, 2, {2, 3}},
      {"reversed", DibRectToRgbReversed, 4, 6, 5, 0, 4, {1, 2, 3, 4}},
      // A top-down DIB with no row count would be read before its first row.
      {"reversed", DibRectToRgbReversed, 8, -6, 0, 1, 3, {}},
      // A row count beyond the image would be read after its last.
      {"reversed", DibRectToRgbReversed, 8, 6, 9, 0, 2, {}},
      {"plain", DibRectToRgb, 8, 6, 0, 1, 3, {1, 2, 3}},
      {"plain", DibRectToRgb, 8, -6, 0, 1, 3, {1, 2, 3}},
      {"plain", DibRectToRgb, 24, 6, 0, 1, 3, {2, 3, 4}},
      {"plain", DibRectToRgb, 24, -6, 0, 1, 3, {4, 3, 2}},
      {"plain", DibRectToRgb, 24, 6, -6, 0, 2, {5, 4}},
      {"plain", DibRectToRgb, 4, -6, 0, 3, 3, {3, 4, 5}},
      {"plain", DibRectToRgb, 1, 6, 3, 0, 1, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", " << c.bpp << " bpp, height " << c.height << ", row count "
                                    << c.rowCount << ", rows " << c.y << "+" << c.h);
    const Dib dib = MakeDib(c.bpp, 7, c.height);
    const int x = 2, w = 5;
    const std::size_t stride = RowBytes(w, 3);
    Bytes out(stride * c.h + 1, kGuard);
    const int result = c.convert(dib.Source(), x, c.y, w, c.h, stride, out.data(), DrawMode{}, c.rowCount);
    if (c.rows.empty()) {
      EXPECT_EQ(result, kOutside);
      EXPECT_EQ(out[0], kGuard);
      continue;
    }
    ASSERT_EQ(result, kConverted);
    EXPECT_EQ(StorageRows(out, stride, c.h, x, w, c.bpp), c.rows);
    EXPECT_EQ(out.back(), kGuard);
  }
}

TEST(SourceBitmapsTest, DibPixelsOfEveryDepth) {
  DrawMode drawMode{};
  drawMode.backColour = 0x00112233;  // red 0x33, green 0x22, blue 0x11
  auto convert = [&](const Dib& d, int x, int w) {
    Bytes out(RowBytes(w, 3), kGuard);
    EXPECT_EQ(DibRectToRgbInOrder(d.Source(), x, 0, w, 1, out.size(), out.data(), drawMode, 0), kConverted);
    return out;
  };
  auto setRow = [](Dib& d, std::initializer_list<std::uint8_t> bytes) { std::copy(bytes.begin(), bytes.end(), d.bits.begin()); };
  auto setColour = [](Dib& d, int i, RgbQuad q) { std::memcpy(d.info.data() + sizeof(DibInfoHeader) + 4 * i, &q, 4); };

  // 1 bit, a table that starts with white: black on white, whatever the
  // second colour.
  Dib mono = MakeDib(1, 9, 1);
  setColour(mono, 0, {255, 255, 255, 0});
  setColour(mono, 1, {10, 20, 30, 0});
  setRow(mono, {0b10100000, 0b10000000});
  EXPECT_EQ(convert(mono, 0, 3), (Bytes{0, 0, 0, 255, 255, 255, 0, 0, 0, kGuard, kGuard, kGuard}));
  EXPECT_EQ(convert(mono, 7, 2), (Bytes{255, 255, 255, 0, 0, 0, kGuard, kGuard}));
  // Otherwise clear bits take the first colour, set bits the background
  // colour of the drawing mode (and the caller's drawing mode is not
  // touched).
  setColour(mono, 0, {1, 2, 3, 0});
  const DrawMode before = drawMode;
  EXPECT_EQ(convert(mono, 0, 2), (Bytes{0x11, 0x22, 0x33, 1, 2, 3, kGuard, kGuard}));
  EXPECT_EQ(std::memcmp(&before, &drawMode, sizeof drawMode), 0);

  // 4 bits: the high nibble is the left pixel; an index beyond the colours
  // the header gives reads black.
  Dib four = MakeDib(4, 5, 1, 3);
  setRow(four, {0x12, 0x7F, 0x00});
  EXPECT_EQ(convert(four, 1, 3), (Bytes{2, 0xA0, 0x0B, 0, 0, 0, 0, 0, 0, kGuard, kGuard, kGuard}));
  EXPECT_EQ(convert(four, 0, 1), (Bytes{1, 0xA0, 0x0B, kGuard}));

  // 8 bits through the table; 24 bits copied.
  EXPECT_EQ(convert(MakeDib(8, 3, 1), 1, 2), (Bytes{1, 0xA0, 0x0B, 2, 0xA0, 0x0B, kGuard, kGuard}));
  EXPECT_EQ(convert(MakeDib(24, 3, 1), 2, 1), (Bytes{2, 0xA0, 0x0B, kGuard}));
}

TEST(SourceBitmapsTest, DibRectanglesRowsAndDepthsThatCannotBeReadAreRefused) {
  const Dib dib = MakeDib(8, 7, 6);
  Bytes out(64, kGuard);
  const DrawMode dm{};
  struct Case {
    std::int32_t x, y, w, h;
  } outside[] = {{-1, 0, 2, 1}, {0, -1, 2, 1}, {0, 0, -1, 1}, {0, 0, 1, -1}, {6, 0, 2, 1}, {0, 5, 1, 2},
                 {2, 0, std::numeric_limits<std::int32_t>::max(), 1}};
  for (const auto& c : outside) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    EXPECT_EQ(DibRectToRgb(dib.Source(), c.x, c.y, c.w, c.h, 24, out.data(), dm, 0), kOutside);
    EXPECT_EQ(DibRectToRgbInOrderWithEdge(dib.Source(), c.x, c.y, c.w, c.h, 24, out.data(), dm, 0, 0), kOutside);
  }
  // Only the scan lines the caller supplied are read: here rows 2 to 4.
  const std::size_t stride = 8;
  const DibSource part(dib.info.data(), dib.bits.data() + 2 * stride, 2, 3);
  EXPECT_EQ(DibRectToRgbInOrder(part, 0, 1, 2, 2, 24, out.data(), dm, 0), kOutside);
  EXPECT_EQ(DibRectToRgbInOrder(part, 0, 4, 2, 2, 24, out.data(), dm, 0), kOutside);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == kGuard; }));
  ASSERT_EQ(DibRectToRgbInOrder(part, 0, 2, 2, 3, 8, out.data(), dm, 0), kConverted);
  EXPECT_EQ(StorageRows(out, 8, 3, 0, 2, 8), (std::vector<int>{2, 3, 4}));
  // The edge rows around them fall back on the rectangle's own.
  ASSERT_EQ(DibRectToRgbInOrderWithEdge(part, 0, 2, 2, 3, 8, out.data(), dm, 0, 0), kConverted);
  EXPECT_EQ(StorageRows(out, 8, 5, 0, 2, 8), (std::vector<int>{2, 2, 3, 4, 4}));

  // Depths and encodings the converters do not read.
  Dib sixteen = MakeDib(16, 4, 2);
  EXPECT_EQ(DibRectToRgb(sixteen.Source(), 0, 0, 2, 2, 24, out.data(), dm, 0), kUnsupported);
  EXPECT_EQ(DibRectToRgb(sixteen.Source(), 0, 0, 2, 2, 24, nullptr, dm, 0), kConverted);  // the inside test only
  Dib packed = MakeDib(8, 4, 2);
  packed.info[16] = 1;  // compressed
  EXPECT_EQ(DibRectToRgb(packed.Source(), 0, 0, 2, 2, 24, out.data(), dm, 0), kUnsupported);
  // A header of another size than the one understood is an empty image.
  Dib core = MakeDib(8, 4, 2);
  core.info[0] = 12;
  EXPECT_EQ(DibRectToRgb(core.Source(), 0, 0, 1, 1, 24, out.data(), dm, 0), kOutside);
}

TEST(SourceBitmapsTest, WideningAddsTheNeighbouringRowsAndColumns) {
  const Dib dib = MakeDib(24, 7, 6);
  const DrawMode dm{};
  const std::size_t stride = RowBytes(3, 3);
  Bytes out(stride * 6, kGuard);
  // Rows: the row below (row 0 again at the bottom), the rectangle, and the
  // row after it unless the rectangle ends at the last storage row.
  ASSERT_EQ(DibRectToRgbInOrderWithEdge(dib.Source(), 1, 2, 3, 2, stride, out.data(), dm, 0, 0), kConverted);
  EXPECT_EQ(StorageRows(out, stride, 4, 1, 3), (std::vector<int>{1, 2, 3, 4}));
  ASSERT_EQ(DibRectToRgbInOrderWithEdge(dib.Source(), 1, 0, 3, 2, stride, out.data(), dm, 0, 0), kConverted);
  EXPECT_EQ(StorageRows(out, stride, 4, 1, 3), (std::vector<int>{0, 0, 1, 2}));
  std::fill(out.begin(), out.end(), kGuard);
  ASSERT_EQ(DibRectToRgbInOrderWithEdge(dib.Source(), 1, 3, 3, 3, stride, out.data(), dm, 0, 0), kConverted);
  EXPECT_EQ(StorageRows(out, stride, 4, 1, 3), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(out[4 * stride], kGuard);
  // The sign flag turns the row count negative: a 24-bit image read from the
  // far end.
  ASSERT_EQ(DibRectToRgbInOrderWithEdge(dib.Source(), 1, 1, 3, 2, stride, out.data(), dm, 6, 1), kConverted);
  EXPECT_EQ(StorageRows(out, stride, 4, 1, 3), (std::vector<int>{5, 4, 3, 2}));
  // At y = 0 the rectangle's first row is repeated even where a row lies
  // beyond it.
  ASSERT_EQ(DibRectToRgbInOrderWithEdge(dib.Source(), 1, 0, 3, 2, stride, out.data(), dm, 5, 1), kConverted);
  EXPECT_EQ(StorageRows(out, stride, 4, 1, 3), (std::vector<int>{4, 4, 3, 2}));

  // Columns: one more on the left, the first column twice at x = 0.
  const std::size_t wide = RowBytes(4, 3);
  Bytes cols(wide * 2, kGuard);
  ASSERT_EQ(DibRectToRgbReversedWithEdge(dib.Source(), 2, 1, 3, 2, wide, cols.data(), dm, 0, 0), kConverted);
  EXPECT_EQ(cols[0] % 16, 1);
  EXPECT_EQ(cols[9] % 16, 4);
  ASSERT_EQ(DibRectToRgbReversedWithEdge(dib.Source(), 0, 1, 3, 2, wide, cols.data(), dm, 0, 0), kConverted);
  for (int row = 0; row < 2; ++row) {
    const std::uint8_t* p = cols.data() + row * wide;
    EXPECT_EQ(std::vector<int>({p[0] % 16, p[3] % 16, p[6] % 16, p[9] % 16}), (std::vector<int>{0, 0, 1, 2}));
    EXPECT_EQ(p[0] / 16, p[3] / 16);
  }
  ASSERT_EQ(DibRectToRgbWithEdge(dib.Source(), 0, 1, 3, 2, wide, cols.data(), dm, 0, 0), kConverted);
  EXPECT_EQ(cols[0], cols[3]);

  // ShiftRgbRowsRight on rows of w + 1 pixels.
  Bytes rows = {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0, 0, 0};
  ShiftRgbRowsRight(rows.data(), 2, 2);
  EXPECT_EQ(rows, (Bytes{1, 2, 3, 1, 2, 3, 4, 5, 6, 0, 0, 0, 7, 8, 9, 7, 8, 9, 10, 11, 12, 0, 0, 0}));
}

// ---- Grey images, turns and glyphs ----

TEST(SourceBitmapsTest, QuarterTurns) {
  // The 3 x 2 example: 3 rows of 2 pixels; output row 2, column 0 is source
  // row 0, column 0.
  const Bytes src = {1, 2, 3, 0, 4, 5, 6, 0};
  Bytes out(12, kGuard);
  TransposeBytes(src.data(), 3, 2, out.data());
  EXPECT_EQ(out[2 * 4 + 0], 1);
  EXPECT_EQ((Bytes{out[0], out[1], out[4], out[5], out[8], out[9]}), (Bytes{3, 6, 2, 5, 1, 4}));

  // Images across the tile size, of every pixel size, against the plain
  // definition.
  std::mt19937 random(7);
  for (int bpp = 1; bpp <= 4; ++bpp) {
    for (auto [W, H] : {std::pair{70, 37}, std::pair{1, 33}, std::pair{33, 1}, std::pair{64, 64}}) {
      SCOPED_TRACE(testing::Message() << bpp << " bytes a pixel, " << W << " x " << H);
      const std::size_t ss = RowBytes(W, bpp), os = RowBytes(H, bpp);
      Bytes source(ss * H);
      for (auto& b : source) b = static_cast<std::uint8_t>(random());
      Bytes turned(os * W + 1, kGuard);
      TransposePixels(source.data(), W, H, turned.data(), bpp);
      for (int i = 0; i < W; ++i) {
        for (int k = 0; k < H; ++k) {
          ASSERT_EQ(std::memcmp(turned.data() + (W - 1 - i) * os + k * bpp, source.data() + k * ss + i * bpp, bpp), 0)
              << "source row " << k << " column " << i;
        }
      }
      EXPECT_EQ(turned.back(), kGuard);
    }
  }
}

TEST(SourceBitmapsTest, CopyingRowsCountedFromTheFarEnd) {
  // A 5 x 4 grey image, storage row r holding 10 r + column.
  Bytes image(8 * 4, 0);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 5; ++c) image[r * 8 + c] = static_cast<std::uint8_t>(10 * r + c);
  }
  Bytes out(4 * 2, kGuard);
  // Rows y = 1, h = 2 from the far end: storage rows 4 - 2 - 1 = 1 and 2;
  // columns 1 + 1 to 3 to output columns 1 to 2.
  EXPECT_FALSE(CopyByteRectFlipped(5, 4, image.data(), 1, 1, 3, 2, 4, out.data(), 1));
  EXPECT_EQ(out, (Bytes{kGuard, 12, 13, kGuard, kGuard, 22, 23, kGuard}));
  EXPECT_TRUE(CopyByteRectFlipped(5, 4, image.data(), 3, 0, 3, 1, 4, out.data(), 0));
  EXPECT_TRUE(CopyByteRectFlipped(5, 4, image.data(), 0, 3, 1, 2, 4, out.data(), 0));
  EXPECT_TRUE(CopyByteRectFlipped(5, 4, image.data(), 0, 0, 2, 1, 4, out.data(), 3));

  // Rows 1 to 2 and columns 1 to 3, turned: 2 pixels a row, 3 rows.
  Bytes turned(4 * 3, kGuard);
  EXPECT_TRUE(CopyByteRectTransposed(image.data(), 5, 4, turned.data(), 1, 3, 1, 4));
  EXPECT_EQ((Bytes{turned[0], turned[1], turned[4], turned[5], turned[8], turned[9]}),
            (Bytes{13, 23, 12, 22, 11, 21}));
  EXPECT_FALSE(CopyByteRectTransposed(image.data(), 5, 4, turned.data(), 1, 5, 1, 4));
  Bytes columns(4 * 2, kGuard);
  EXPECT_TRUE(CopyByteColumnsTransposed(image.data(), 5, 4, columns.data(), 3, 5));
  EXPECT_EQ((Bytes{columns[0], columns[3], columns[4], columns[7]}), (Bytes{4, 34, 3, 33}));
}

// A glyph 10 pixels wide and 3 high: two stripes, the second holding two
// pixels. Row j: stripe 0 byte, stripe 1 byte.
const Bytes kGlyph = {0b10000001, 0b01000000, 0b11111111, /* stripe 1 */ 0b11000000, 0b10111111, 0b01000000};

TEST(SourceBitmapsTest, GlyphsExpandBottomUp) {
  EXPECT_EQ(GlyphBitsBytes(10, 3), 6u);
  Bytes out(12 * 3, 7);  // clear bits leave what was there
  ExpandGlyphBits(kGlyph.data(), out.data(), 10, 3);
  auto row = [&](int r) { return Bytes(out.begin() + r * 12, out.begin() + r * 12 + 12); };
  EXPECT_EQ(row(2), (Bytes{255, 7, 7, 7, 7, 7, 7, 255, 255, 255, 7, 7}));  // glyph row 0
  EXPECT_EQ(row(1), (Bytes{7, 255, 7, 7, 7, 7, 7, 7, 255, 7, 7, 7}));      // bit 0x3F of stripe 1 is past the width
  EXPECT_EQ(row(0), (Bytes{255, 255, 255, 255, 255, 255, 255, 255, 7, 255, 7, 7}));

  // Cell rows 1 to 2 and columns 2 to 8 at the glyph's own stride; the
  // columns before 2 are left as they were.
  Bytes piece(12 * 2, 9);
  EXPECT_TRUE(GlyphRect(kGlyph.data(), 10, 3, piece.data(), 1, 3, 9, 2));
  EXPECT_EQ(Bytes(piece.begin(), piece.begin() + 10), (Bytes{9, 9, 255, 255, 255, 255, 255, 255, 0, 9}));
  EXPECT_EQ(Bytes(piece.begin() + 12, piece.begin() + 22), (Bytes{9, 9, 0, 0, 0, 0, 0, 0, 255, 9}));
  // For a turn: columns 7 to 10 to columns 0 on, stride 4.
  Bytes turned(4 * 1, 9);
  EXPECT_TRUE(GlyphRectForRotation(kGlyph.data(), 10, 3, turned.data(), 0, 1, 7, 10));
  EXPECT_EQ(turned, (Bytes{255, 255, 255, 9}));
  EXPECT_FALSE(GlyphRect(kGlyph.data(), 10, 3, piece.data(), 2, 4, 9, 2));
  EXPECT_FALSE(GlyphRectForRotation(kGlyph.data(), 10, 3, turned.data(), 0, 1, 8, 11));
}

// A font file of five glyphs, 3 pixels wide in a 2-row cell, for the
// characters 'A' to 'D' (the fifth is only reached by glyph number); the
// last glyph's bits end at the end of the file.
struct Font {
  Bytes file;
  const std::uint8_t* info() const { return file.data() + sizeof(FontFilePrefix); }
};

Font MakeFont(std::uint16_t type = 0) {
  Font f;
  const std::size_t table = sizeof(FontFilePrefix) + kFontGlyphTableOffset;
  const std::size_t bits = table + 5 * sizeof(GlyphTableEntry);
  f.file.assign(bits + 5 * 2, 0);
  FontFilePrefix prefix{};
  prefix.version = 0x0300;
  prefix.size = static_cast<std::uint32_t>(f.file.size());
  std::memcpy(f.file.data(), &prefix, sizeof prefix);
  FontInfo info{};
  info.type = type;
  info.pixelHeight = 2;
  info.firstChar = 'A';
  info.lastChar = 'D';
  std::memcpy(f.file.data() + sizeof prefix, &info, sizeof info);
  for (int g = 0; g < 5; ++g) {
    GlyphTableEntry e;
    e.width = 3;
    e.offset = static_cast<std::uint32_t>(bits + 2 * g);
    std::memcpy(f.file.data() + table + g * sizeof e, &e, sizeof e);
    f.file[bits + 2 * g] = static_cast<std::uint8_t>(0x20 * (g + 1));
  }
  return f;
}

TEST(SourceBitmapsTest, GlyphsAreFoundOnlyInsideTheFont) {
  Font font = MakeFont();
  auto view = FontView::Of(font.info());
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->glyphNumbers());
  auto c = view->Lookup('C', 2);  // entry 'C' - 'A'
  ASSERT_TRUE(c);
  EXPECT_EQ(c->width, 3);
  EXPECT_EQ(c->bits[0], 0x60);
  EXPECT_FALSE(view->Lookup('@', 2));  // below the first character
  EXPECT_FALSE(view->Lookup('E', 2));  // beyond the last, though the table goes on
  EXPECT_FALSE(view->Lookup('A', -1));

  // A glyph whose offset points outside the file.
  GlyphTableEntry far;
  far.width = 3;
  far.offset = 0xFFFFFFF0u;
  std::memcpy(font.file.data() + sizeof(FontFilePrefix) + kFontGlyphTableOffset + 6, &far, sizeof far);
  EXPECT_FALSE(FontView::Of(font.info())->Lookup('B', 2));

  // Glyph numbers: the table bounded by the file alone. The fifth glyph's
  // bits end at the end of the file; a taller cell would read beyond it, and
  // an entry past the file is not read at all.
  Font numbered = MakeFont(1);
  auto numbers = FontView::Of(numbered.info());
  ASSERT_TRUE(numbers && numbers->glyphNumbers());
  EXPECT_TRUE(numbers->Lookup(0, 2));
  EXPECT_TRUE(numbers->Lookup(4, 2));
  EXPECT_FALSE(numbers->Lookup(4, 3));
  EXPECT_FALSE(numbers->Lookup(7, 2));
  EXPECT_FALSE(numbers->Lookup(0x10000, 2));

  // A file too small for its own FONTINFO is no font.
  Font tiny = MakeFont();
  tiny.file[2] = 100, tiny.file[3] = 0;
  EXPECT_FALSE(FontView::Of(tiny.info()));
  EXPECT_FALSE(FontView::Of(nullptr));
}

TEST(SourceBitmapsTest, OverlapTests) {
  struct Case {
    std::int32_t a, b, low, high;
    bool meets;
  } spans[] = {{5, 1, 5, 9, true}, {1, 4, 5, 9, false}, {9, 12, 5, 9, true}, {10, 12, 5, 9, false},
               {12, 0, 5, 9, true}};
  for (const auto& c : spans) EXPECT_EQ(SpansOverlap(c.a, c.b, c.low, c.high), c.meets) << c.a << ".." << c.b;
  EXPECT_FALSE(MeetsBandWindow(800, 10, 0, 800));
  EXPECT_TRUE(MeetsBandWindow(799, 10, 0, 800));
  EXPECT_FALSE(MeetsBandWindow(790, 10, 800, 1600));
  EXPECT_TRUE(MeetsBandWindow(791, 10, 800, 1600));
  EXPECT_TRUE(MeetsBandWindow(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                              -2, 0));
}

}  // namespace
}  // namespace mfp::journal
