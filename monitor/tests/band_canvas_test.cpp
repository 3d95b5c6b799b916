// Bands replayed into the canvas, checked pixel by pixel and tag by tag.
#include "monitor/band_canvas.h"
#include "monitor/band_replay.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace mfp::monitor {
namespace {

namespace jr = mfp::journal;

constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kRed = 0x0000FF;  // COLORREF 0x00BBGGRR
constexpr std::uint32_t kBlue = 0xFF0000;

struct Rec {
  std::uint16_t type;
  std::vector<std::uint8_t> data;
};

// A band of `width` x `height` at page line `top`, rendered from records.
struct Band {
  Band(int width, int height, int top, const std::vector<Rec>& records) : canvas(Header(width, height, top)) {
    std::vector<jr::SpoolRecord> spool;
    for (const auto& r : records) spool.push_back({r.type, r.data});
    ok = canvas.Render(spool);
  }
  static jr::BandHeader Header(int width, int height, int top) {
    jr::BandHeader h{};
    h.top = static_cast<std::uint16_t>(top);
    h.bottom = static_cast<std::uint16_t>(top + height);
    h.width = static_cast<std::uint16_t>(width);
    h.height = static_cast<std::uint16_t>(height);
    return h;
  }
  // The band as text, top row first: '.' white, '#' `ink`, '?' anything else.
  std::string Picture(std::uint32_t ink) const {
    std::string s;
    for (int r = 0; r < canvas.height(); ++r) {
      for (int x = 0; x < canvas.width(); ++x) {
        auto p = canvas.Pixel(x, r);
        s += p == kWhite ? '.' : p == ink ? '#' : '?';
      }
      s += '\n';
    }
    return s;
  }
  std::string Tags() const {
    std::string s;
    for (int r = 0; r < canvas.height(); ++r) {
      for (int x = 0; x < canvas.width(); ++x) s += static_cast<char>('0' + canvas.Tag(x, r));
      s += '\n';
    }
    return s;
  }
  CBandCanvas canvas;
  bool ok = false;
};

std::vector<std::uint8_t> Rgb24Rows(int w, int h, std::uint32_t colour) {
  std::vector<std::uint8_t> rows(jr::RowBytes(w, 3) * h);
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; ++x) {
      auto* p = &rows[r * jr::RowBytes(w, 3) + x * 3];
      p[0] = colour >> 16, p[1] = colour >> 8, p[2] = colour;
    }
  }
  return rows;
}

Rec Dib(int x, int y, int w, int h, std::uint32_t colour) {
  jr::PayloadWriter p;
  p.Put(jr::DibImageHeader{jr::LeU16(x), jr::LeU16(y), jr::LeU16(w), jr::LeU16(h)});
  p.PutBytes(Rgb24Rows(w, h, colour));
  return {jr::kDibImageRecord, p.Take()};
}

jr::PhysicalBrushCopy SolidBrush(std::uint32_t colour) {
  jr::PhysicalBrushCopy b{};
  b.style = BS_SOLID;
  b.colour = colour;
  return b;
}

// Type 5 of the scan styles: one scan of (top, bottom) page lines and its
// (left, right) pairs.
Rec BrushScans(std::int32_t rop2, const jr::PhysicalBrushCopy& brush, int top, int bottom,
               const std::vector<std::uint16_t>& pairs) {
  jr::BrushScansHeader h{};
  h.style = jr::kPolyScanlineStyle;
  h.count = 1;
  h.rop2 = rop2;
  h.brush = brush;
  jr::PayloadWriter p;
  p.Put(h).PutU16(static_cast<std::uint16_t>(pairs.size())).PutU16(top).PutU16(bottom);
  for (auto v : pairs) p.PutU16(v);
  p.PutU16(static_cast<std::uint16_t>(pairs.size()));
  return {jr::kBrushOutputRecord, p.Take()};
}

Rec PenPoints(std::uint16_t style, std::uint32_t colour, const std::vector<std::pair<int, int>>& points) {
  jr::PenOutputHeader h{};
  h.style = style;
  h.count = static_cast<std::uint16_t>(points.size());
  h.pen.style = PS_SOLID;
  h.pen.colour = colour;
  jr::PayloadWriter p;
  p.Put(h);
  for (auto [x, y] : points) p.PutI32(x).PutI32(y);
  return {jr::kPenOutputRecord, p.Take()};
}

TEST(BandCanvas, EmptyBandIsWhiteWithEmptyInk) {
  Band band(5, 3, 40, {});
  ASSERT_TRUE(band.ok);
  EXPECT_EQ(band.Picture(0), ".....\n.....\n.....\n");
  EXPECT_TRUE(band.canvas.ink().Empty());
  EXPECT_EQ(band.canvas.ink().left, 5);
  EXPECT_EQ(band.canvas.ink().top, 43);
  EXPECT_EQ(band.Tags(), "00000\n00000\n00000\n");
}

TEST(BandCanvas, DibImageDrawnAtItsPageLineAndResetsTags) {
  // A glyph tags text first; the image drawn over it takes the tags back.
  jr::GlyphsRecordHeader g{};
  g.count = 1;
  g.colour = kBlue;
  g.clipLeft = 0, g.clipRight = 100, g.clipTop = 0, g.clipBottom = 100;
  jr::PayloadWriter p;
  p.Put(g).Put(jr::GlyphDescriptor{jr::LeI32(0), jr::LeI32(10), jr::LeI32(0), jr::LeI32(0), jr::LeI32(2),
                                   jr::LeI32(2)});
  p.PutBytes(std::vector<std::uint8_t>(4, 255));
  Band band(6, 4, 10, {{jr::kGlyphsRecord, p.Take()}, Dib(1, 11, 3, 2, kRed)});
  ASSERT_TRUE(band.ok);
  EXPECT_EQ(band.Picture(kRed), "??....\n?###..\n.###..\n......\n");
  EXPECT_EQ(band.Tags(), "220000\n200000\n000000\n000000\n");
  // Type 184 takes the whole band as its ink.
  EXPECT_EQ(band.canvas.ink().left, 0);
  EXPECT_EQ(band.canvas.ink().right, 6);

  Band image(16, 4, 10, {Dib(10, 12, 5, 1, kRed)});
  const auto& ink = image.canvas.ink();
  EXPECT_EQ(ink.left, 10);
  EXPECT_EQ(ink.right, 15);
  EXPECT_EQ(ink.top, 12);
  EXPECT_EQ(ink.bottom, 13);
}

TEST(BandCanvas, BitBltWithEightBitSourceTakesTwoColoursByOperation) {
  auto record = [](std::uint32_t rop) {
    jr::BitBltHeader h{};
    h.x = 1, h.y = 0, h.width = 3, h.height = 1, h.rop3 = rop, h.hasSource = 1;
    h.brush = SolidBrush(0);
    jr::SourceBitmapHeader s{};
    s.width = 3, s.height = 1, s.rowBytes = 4, s.planes = 1, s.bitsPerPixel = 8;
    jr::PayloadWriter p;
    p.Put(h).Put(s).PutBytes(std::vector<std::uint8_t>{1, 0, 255, 0});
    return Rec{jr::kBitBltRecord, p.Take()};
  };
  // A copy paints set bytes black and clear ones white.
  Band copy(5, 1, 0, {Dib(0, 0, 5, 1, kRed), record(SRCCOPY)});
  EXPECT_EQ(copy.canvas.Pixel(1, 0), 0u);
  EXPECT_EQ(copy.canvas.Pixel(2, 0), kWhite);
  EXPECT_EQ(copy.canvas.Pixel(3, 0), 0u);
  EXPECT_EQ(copy.canvas.Pixel(4, 0), kRed);
  // Any other operation has set bytes white, clear ones black: SRCAND keeps
  // the red under set bytes and blackens the rest.
  Band masked(5, 1, 0, {Dib(0, 0, 5, 1, kRed), record(SRCAND)});
  EXPECT_EQ(masked.Picture(kRed), "##?##\n");
  EXPECT_EQ(masked.canvas.Pixel(2, 0), 0u);
}

TEST(BandCanvas, BitBltWithoutSourceUsesTheBrushAndItsOperation) {
  jr::BitBltHeader h{};
  h.x = 1, h.y = 5, h.width = 2, h.height = 2, h.rop3 = PATINVERT;
  h.brush = SolidBrush(kRed);
  jr::PayloadWriter p;
  p.Put(h);
  Band band(4, 3, 5, {{jr::kBitBltRecord, p.Take()}});
  // White XOR red is cyan.
  EXPECT_EQ(band.canvas.Pixel(1, 0), 0xFFFF00u);
  EXPECT_EQ(band.canvas.Pixel(2, 1), 0xFFFF00u);
  EXPECT_EQ(band.canvas.Pixel(3, 0), kWhite);
  EXPECT_EQ(band.canvas.Pixel(1, 2), kWhite);
}

TEST(BandCanvas, MonoPatternBrushTilesFromTheBandCorner) {
  jr::PhysicalBrushCopy b{};
  b.patternKind = 0x88;
  b.style = BS_PATTERN;
  b.colour = kWhite;       // clear bits
  b.secondColour = kRed;   // set bits
  for (int r = 0; r < 8; ++r) b.monoPatternA[r * 4] = static_cast<std::uint8_t>(0x80 >> r);  // a diagonal
  Band band(12, 9, 100, {BrushScans(R2_COPYPEN, b, 100, 109, {0, 12})});
  ASSERT_TRUE(band.ok);
  for (int r = 0; r < 9; ++r) {
    for (int x = 0; x < 12; ++x) {
      EXPECT_EQ(band.canvas.Pixel(x, r), (x % 8 == r % 8) ? kRed : kWhite) << x << "," << r;
    }
  }
}

TEST(BandCanvas, BuiltInHatchTakesTheSecondColourInItsGaps) {
  jr::PhysicalBrushCopy b{};
  b.patternKind = 0x90;
  b.style = BS_HATCHED;
  b.hatch = HS_CROSS;
  b.colour = kBlue;        // the lines
  b.secondColour = kRed;   // the gaps
  Band band(9, 6, 0, {BrushScans(R2_COPYPEN, b, 0, 6, {0, 9})});
  const std::string row = "????#????";  // 0xF7: the clear bit is column 4
  EXPECT_EQ(band.Picture(kBlue), row + "\n" + row + "\n" + row + "\n" + row + "\n#########\n" + row + "\n");
  EXPECT_EQ(band.canvas.Pixel(0, 0), kRed);
}

TEST(BandCanvas, BrushScanOperations) {
  // ROP2 7 inverts against the brush, 9 ANDs, others paint.
  for (auto [rop2, expected] : std::vector<std::pair<int, std::uint32_t>>{
           {R2_XORPEN, 0xFFFF00u}, {R2_MASKPEN, kRed}, {R2_COPYPEN, kRed}}) {
    Band band(3, 2, 0, {BrushScans(rop2, SolidBrush(kRed), 0, 1, {1, 2})});
    EXPECT_EQ(band.canvas.Pixel(1, 0), expected) << rop2;
    EXPECT_EQ(band.canvas.Pixel(0, 0), kWhite);
    EXPECT_EQ(band.canvas.Pixel(2, 0), kWhite);
    EXPECT_EQ(band.canvas.Pixel(1, 1), kWhite);
  }
}

TEST(BandCanvas, BrushScanlinesFillTheRowAboveAndNothingOnTheTopLine) {
  auto record = [](int y) {
    jr::BrushPointsHeader h{};
    h.style = jr::kScanlineStyle;
    h.count = 2;
    h.brush = SolidBrush(kRed);
    jr::PayloadWriter p;
    p.Put(h).PutI32(0).PutI32(y).PutI32(1).PutI32(3);
    return Rec{jr::kBrushOutputRecord, p.Take()};
  };
  Band band(4, 4, 20, {record(22), record(20)});
  EXPECT_EQ(band.Picture(kRed), "....\n.##.\n....\n....\n");
}

TEST(BandCanvas, PenScanlineLeavesOutItsLastPixel) {
  Band band(8, 3, 50, {PenPoints(jr::kScanlineStyle, kBlue, {{0, 51}, {2, 6}}),
                       PenPoints(jr::kColumnScanlineStyle, kRed, {{7, 0}, {50, 52}})});
  EXPECT_EQ(band.Picture(kBlue), ".......?\n..####.?\n........\n");
  EXPECT_EQ(band.canvas.ink().left, 2);
  EXPECT_EQ(band.canvas.ink().right, 8);
}

TEST(BandCanvas, PenSegmentsAreCutAtTheBandAndEndAtPenUp) {
  // A vertical segment from line 2 to 8 in a band of lines 0..4 is drawn down
  // to the last row; a pen-up marker ends the run without a line of its own.
  Band band(6, 4, 0, {PenPoints(jr::kPolylineStyle, kBlue,
                                {{1, 2}, {1, 8}, {-3, 3}, {3, -3}, {3, 0}, {5, 0}})});
  EXPECT_EQ(band.Picture(kBlue), "...##.\n......\n.#....\n.#....\n");
}

Rec Text(int x, int y, const std::vector<std::pair<int, int>>& glyphs, std::uint16_t backMode = TRANSPARENT) {
  // Every glyph is `width` x 2 of ink with the given advance.
  jr::TextRecordHeader h{};
  h.x = x, h.y = y, h.count = static_cast<std::int32_t>(glyphs.size()), h.rows = 2;
  h.textColour = kBlue, h.backColour = kRed, h.backMode = backMode;
  jr::PayloadWriter p;
  p.Put(h);
  for (auto [width, advance] : glyphs) {
    p.Put(jr::GlyphEntryHeader{jr::LeU32(width), jr::LeU16(advance), jr::LeU32(2)});
    for (int r = 0; r < 2; ++r) {
      std::vector<std::uint8_t> row(jr::RowBytes(width, 1), 0);
      std::fill_n(row.begin(), width, 255);
      p.PutBytes(row);
    }
  }
  return {jr::kTextRecord, p.Take()};
}

TEST(BandCanvas, TextGlyphsDrawnTaggedAndClippedToTheBand) {
  // Two glyphs of 2 columns, advance 3; the second is the last, so its
  // advance grows by 100 and its cell no longer fits: it is not drawn.
  Band band(8, 3, 10, {Text(1, 9, {{2, 3}, {2, 3}})});
  ASSERT_TRUE(band.ok);
  EXPECT_EQ(band.Picture(kBlue), ".##.....\n........\n........\n");
  // The glyph's upper row lies above the band: no tag is written there.
  EXPECT_EQ(band.Tags(), "02200000\n00000000\n00000000\n");
  EXPECT_EQ(band.canvas.ink().right, 8);

  // In opaque mode the cell's paper takes the background colour.
  Band opaque(8, 2, 0, {Text(0, 0, {{1, 3}, {1, 3}, {1, 10}}, OPAQUE)});
  EXPECT_EQ(opaque.Picture(kBlue), "#??#??..\n#??#??..\n");
  EXPECT_EQ(opaque.canvas.Pixel(1, 0), kRed);

  // A glyph of no columns but billions of rows holds no bytes: its cell is
  // composed for the band's rows only.
  jr::TextRecordHeader tall{};
  tall.x = 0, tall.y = 0, tall.count = 1, tall.rows = 0x7FFFFFFF, tall.backMode = OPAQUE, tall.backColour = kRed;
  jr::PayloadWriter p;
  p.Put(tall).Put(jr::GlyphEntryHeader{jr::LeU32(0), jr::LeU16(2), jr::LeU32(0x7FFFFFFF)});
  Band huge(200, 2, 0, {{jr::kTextRecord, p.Take()}});
  ASSERT_TRUE(huge.ok);
  EXPECT_EQ(huge.canvas.skippedRecords(), 0u);
  EXPECT_EQ(huge.canvas.Pixel(101, 1), kRed);
  EXPECT_GT(huge.canvas.ink().bottom, 2);
}

TEST(BandCanvas, GlyphHalfAboveTheBandDrawsItsVisibleRows) {
  jr::GlyphsRecordHeader g{};
  g.count = 1;
  g.colour = kBlue;
  g.clipLeft = -5, g.clipRight = 3, g.clipTop = -5, g.clipBottom = 100;
  jr::PayloadWriter p;
  // A 4 x 4 glyph whose top two rows lie above the band of lines 20..23; the
  // clip cuts its last column. Rows are stored bottom first: its bottom row
  // is blank, the others are ink.
  p.Put(g).Put(jr::GlyphDescriptor{jr::LeI32(0), jr::LeI32(18), jr::LeI32(0), jr::LeI32(0), jr::LeI32(4),
                                   jr::LeI32(4)});
  p.PutBytes(std::vector<std::uint8_t>(4, 0)).PutBytes(std::vector<std::uint8_t>(12, 255));
  Band band(5, 4, 20, {{jr::kGlyphsRecord, p.Take()}});
  EXPECT_EQ(band.Picture(kBlue), "###..\n.....\n.....\n.....\n");
  EXPECT_EQ(band.Tags(), "22200\n00000\n00000\n00000\n");
}

// Glyphs over a drawn picture: each pixel is what the glyph's mask (with
// SRCPAINT) and colour image (with SRCAND) make of it, ink in the text colour
// and the rest the picture ANDed with the paper, for rows of any width, ink
// bytes of every kind and cells wider than their glyph.
TEST(BandCanvas, GlyphsOverAPictureComposeAsTheirMaskAndColourImage) {
  constexpr int kW = 23, kH = 3, kInkW = 17;
  constexpr std::uint32_t kText = 0x1A2B3C, kPaper = 0x30C0F0;
  auto picture = [](int x, int r) { return static_cast<std::uint32_t>((x * 37 + r * 91) * 0x010305 + 0x405060) & 0xFFFFFF; };
  jr::PayloadWriter image;
  image.Put(jr::DibImageHeader{jr::LeU16(0), jr::LeU16(0), jr::LeU16(kW), jr::LeU16(kH)});
  std::vector<std::uint8_t> rows(jr::RowBytes(kW, 3) * kH);
  for (int r = 0; r < kH; ++r)  // bottom row first
    for (int x = 0; x < kW; ++x) {
      const std::uint32_t c = picture(x, kH - 1 - r);
      std::uint8_t* px = &rows[r * jr::RowBytes(kW, 3) + x * 3];
      px[0] = c >> 16, px[1] = c >> 8, px[2] = c;
    }
  image.PutBytes(rows);
  const Rec background{jr::kDibImageRecord, image.Take()};
  auto inkByte = [](int x, int r) { return std::uint8_t{std::array<std::uint8_t, 5>{0, 1, 128, 254, 255}[(x + 2 * r) % 5]}; };

  for (bool glyphs184 : {false, true}) {
    for (std::uint16_t mode : {std::uint16_t{TRANSPARENT}, std::uint16_t{OPAQUE}}) {
      if (glyphs184 && mode == OPAQUE) continue;  // type 184 has no paper colour
      SCOPED_TRACE(testing::Message() << (glyphs184 ? "type 184" : "type 84") << ", mode " << mode);
      jr::PayloadWriter p;
      if (glyphs184) {
        jr::GlyphsRecordHeader g{};
        g.count = 1, g.colour = kText, g.clipLeft = 0, g.clipRight = kW, g.clipTop = 0, g.clipBottom = kH;
        p.Put(g).Put(jr::GlyphDescriptor{jr::LeI32(1), jr::LeI32(0), jr::LeI32(0), jr::LeI32(0), jr::LeI32(kInkW),
                                         jr::LeI32(kH)});
        std::vector<std::uint8_t> pixels;  // bottom row first, unpadded
        for (int s = 0; s < kH; ++s)
          for (int x = 0; x < kInkW; ++x) pixels.push_back(inkByte(x, kH - 1 - s));
        p.PutBytes(pixels);
      } else {
        jr::TextRecordHeader h{};
        h.x = 1, h.y = 0, h.count = 1, h.rows = kH, h.textColour = kText, h.backColour = kPaper, h.backMode = mode;
        p.Put(h).Put(jr::GlyphEntryHeader{jr::LeU32(kInkW), jr::LeU16(21), jr::LeU32(kH)});
        for (int s = 0; s < kH; ++s) {
          std::vector<std::uint8_t> row(jr::RowBytes(kInkW, 1), 0);
          for (int x = 0; x < kInkW; ++x) row[x] = inkByte(x, kH - 1 - s);
          p.PutBytes(row);
        }
      }
      Band band(kW, kH, 0, {background, {glyphs184 ? jr::kGlyphsRecord : jr::kTextRecord, p.Take()}});
      ASSERT_TRUE(band.ok);
      const int cellEnd = glyphs184 ? 1 + kInkW : 1 + 21;
      const std::uint32_t paper = mode == OPAQUE ? kPaper : kWhite;
      for (int r = 0; r < kH; ++r)
        for (int x = 0; x < kW; ++x) {
          const bool inCell = x >= 1 && x < cellEnd, inGlyph = x >= 1 && x < 1 + kInkW;
          const std::uint8_t b = inGlyph ? inkByte(x - 1, r) : 0;
          const bool ink = glyphs184 ? b == 255 : b != 0;
          const std::uint32_t expected = ink ? kText : inCell ? picture(x, r) & paper : picture(x, r);
          EXPECT_EQ(band.canvas.Pixel(x, r), expected) << "at " << x << ", " << r;
          EXPECT_EQ(band.canvas.Tag(x, r), b != 0 ? 2 : 0) << "at " << x << ", " << r;
        }
    }
  }
}

TEST(BandCanvas, MalformedRecordsAreSkippedAndCounted) {
  auto scans = BrushScans(R2_COPYPEN, SolidBrush(kRed), 0, 1, {0, 2});
  scans.data.resize(scans.data.size() - 2);  // a scan whose values run past the data
  auto dib = Dib(0, 0, 2, 2, kRed);
  dib.data.resize(dib.data.size() - 1);  // rows past the data
  Band band(4, 2, 0, {scans, dib, {999, {1, 2, 3}}, Dib(3, 1, 1, 1, kRed)});
  ASSERT_TRUE(band.ok);
  EXPECT_EQ(band.canvas.skippedRecords(), 2u);
  EXPECT_FALSE(band.canvas.lastProblem().empty());
  EXPECT_EQ(band.Picture(kRed), "....\n...#\n");

  // An image far outside the band changes no pixel and no tag.
  Band outside(4, 2, 0, {Dib(60000, 0, 2, 1, kRed), Dib(0, 500, 2, 1, kRed)});
  EXPECT_EQ(outside.Picture(kRed), "....\n....\n");
}

// A stand-in of the band scaler: nearest source pixel, rows from the last.
ImageOpResult WINAPI NearestScaler(const BYTE* src, BYTE* dst, DWORD srcStride, DWORD sw, DWORD sh, DWORD dstStride,
                                   DWORD dw, DWORD dh, DWORD, const BYTE*) {
  for (DWORD r = 0; r < dh; ++r) {
    for (DWORD x = 0; x < dw; ++x) {
      const BYTE* from = src + (r * sh / dh) * srcStride + (x * sw / dw) * 3;
      std::copy_n(from, 3, dst + r * dstStride + x * 3);
    }
  }
  return ImageOpResult::NoError;
}

Rec Stretch(int x, int y, int dw, int dh, int sw, int sh, const std::vector<std::uint32_t>& sourceRow) {
  jr::StretchDibHeader h{};
  h.x = static_cast<std::int16_t>(x), h.y = static_cast<std::int16_t>(y);
  h.width = dw, h.height = dh, h.sourceWidth = sw, h.sourceHeight = sh, h.rop3 = SRCCOPY;
  std::vector<std::uint8_t> rows;
  for (int r = 0; r < sh + 1; ++r) {  // the source rows and the neighbour row
    std::vector<std::uint8_t> row(jr::RowBytes(sw, 3));
    for (int i = 0; i < sw; ++i) row[i * 3] = sourceRow[i] >> 16, row[i * 3 + 1] = sourceRow[i] >> 8, row[i * 3 + 2] = sourceRow[i];
    rows.insert(rows.end(), row.begin(), row.end());
  }
  h.rowsLength = static_cast<std::uint32_t>(rows.size());
  jr::PayloadWriter p;
  p.Put(h).PutBytes(rows);
  return {jr::kStretchDibRecord, p.Take()};
}

TEST(BandCanvas, StretchedImagesGoThroughTheScalerOrShrinkWithGdi) {
  struct Case {
    const char* what;
    Rec record;
    bool scaler;
    const char* picture;  // '#' red, '?' another colour
  };
  std::vector<Case> cases;
  cases.push_back({"grown by the scaler", Stretch(1, 0, 4, 2, 2, 1, {kRed, kBlue}), true, ".##??.\n.##??.\n"});
  cases.push_back({"shrunk by gdi", Stretch(0, 1, 2, 1, 4, 2, {kRed, kRed, kRed, kRed}), true, "......\n##....\n"});
  cases.push_back({"no scaler: not drawn", Stretch(1, 0, 4, 2, 2, 1, {kRed, kBlue}), false, "......\n......\n"});
  // 65535 x 65535 pixels would take 12 GB scaled whole: only its part in
  // the band is drawn, by the platform's stretch.
  cases.push_back({"far larger than the band", Stretch(-3, 0, 65535, 65535, 2, 1, {kRed, kBlue}), true,
                   "######\n######\n"});
  for (auto& c : cases) {
    CBandCanvas canvas(Band::Header(6, 2, 0));
    if (c.scaler) canvas.SetScaler(&NearestScaler);
    std::vector<jr::SpoolRecord> records{{c.record.type, c.record.data}};
    ASSERT_TRUE(canvas.Render(records)) << c.what;
    std::string picture;
    for (int r = 0; r < 2; ++r) {
      for (int x = 0; x < 6; ++x) {
        auto p = canvas.Pixel(x, r);
        picture += p == kWhite ? '.' : p == kRed ? '#' : '?';
      }
      picture += '\n';
    }
    EXPECT_EQ(picture, c.picture) << c.what;
    EXPECT_FALSE(canvas.ink().Empty()) << c.what;
  }
}

// Type 101 of a solid or hatched brush over `fill`, with clip rectangles in
// band rows when there are any.
Rec BrushFill(std::uint32_t operation, jr::Rect32 fill, std::int32_t hatch, std::uint8_t orientation,
              const std::vector<jr::Rect32>& clips) {
  jr::BrushFillHeader h{};
  h.operation = operation;
  h.fill = fill;
  h.brushColour = kRed;
  const std::uint32_t head[3] = {static_cast<std::uint32_t>(hatch), kBlue, kRed};
  for (int i = 0; i < 12; ++i) h.brushHead[i] = static_cast<std::uint8_t>(head[i / 4] >> (8 * (i % 4)));
  jr::BrushPatternHeader pattern{};
  pattern.orientation = orientation;
  jr::PayloadWriter p;
  p.Put(h).Put(pattern);
  if (clips.empty()) {
    p.PutU32(1);
  } else {
    jr::ClipRectBlock block{};
    block.count = static_cast<std::uint32_t>(clips.size());
    std::copy(clips.begin(), clips.end(), block.rects.begin());
    p.PutU32(jr::kComplexClip).Put(block);
  }
  return {jr::kBrushFillRecord, p.Take()};
}

jr::Rect32 R(int l, int t, int r, int b) { return {jr::LeI32(l), jr::LeI32(t), jr::LeI32(r), jr::LeI32(b)}; }

TEST(BandCanvas, BrushFillsThroughTheirClipRectangles) {
  Band clipped(6, 3, 10, {BrushFill(0xF0F0, R(0, 10, 5, 13), -1, 1, {R(1, 0, 3, 2), R(4, 2, 9, 9)})});
  EXPECT_EQ(clipped.Picture(kRed), ".##...\n.##...\n....#.\n");
  EXPECT_EQ(clipped.canvas.ink().left, 0);
  EXPECT_EQ(clipped.canvas.ink().right, 6);

  // Inverting fills against the brush.
  Band inverted(3, 1, 0, {BrushFill(0x5A5A, R(0, 0, 2, 1), -1, 1, {})});
  EXPECT_EQ(inverted.canvas.Pixel(0, 0), 0xFFFF00u);
  EXPECT_EQ(inverted.canvas.Pixel(2, 0), kWhite);

  // A horizontal hatch on a landscape page is drawn vertical: lines in the
  // hatch colour on the band's columns 3 and 11.
  Band hatched(12, 2, 0, {BrushFill(0xF0F0, R(0, 0, 12, 2), HS_HORIZONTAL, 2, {})});
  EXPECT_EQ(hatched.Picture(kBlue), "...#.......#\n...#.......#\n");
}

Rec Polyline(std::vector<std::pair<int, int>> points, jr::Rect32 clip) {
  jr::PolylineRecordHeader h{};
  h.count = static_cast<std::uint16_t>(points.size());
  h.colour = kBlue;
  h.clipLeft = clip.left, h.clipTop = clip.top, h.clipRight = clip.right, h.clipBottom = clip.bottom;
  jr::PayloadWriter p;
  p.Put(h);
  for (auto [x, y] : points) p.PutI32(x).PutI32(y);
  return {jr::kPolylineRecord, p.Take()};
}

TEST(BandCanvas, PolylineSegmentsCutToTheClip) {
  // Cut to the clip's columns [2, 7) and to the band's lines: drawn up to
  // the clip's last column and down to the band's last row.
  Band band(8, 3, 20, {Polyline({{0, 21}, {9, 21}, {6, 18}, {6, 40}}, R(2, 0, 7, 100))});
  EXPECT_EQ(band.Picture(kBlue), "......#.\n..#####.\n......#.\n");
  // A segment outside the clip draws nothing.
  Band outside(8, 3, 20, {Polyline({{0, 21}, {9, 21}}, R(0, 30, 8, 40))});
  EXPECT_EQ(outside.Picture(kBlue), "........\n........\n........\n");
}

Rec AreaFill(std::uint32_t mix, std::vector<std::pair<int, int>> points) {
  jr::AreaFillHeader h{};
  h.kind = jr::kAreaFillKind;
  h.count = static_cast<std::uint16_t>(points.size());
  h.mix = mix;
  h.bitsPerPixel = 24;
  h.colour = kRed;
  h.orientation = 1;
  for (int i = 0; i < 4; ++i) h.brushHead[i] = 0xFF;  // solid
  jr::PayloadWriter p;
  p.Put(h);
  for (auto [x, y] : points) p.PutI32(x).PutI32(y);
  return {jr::kAreaFillRecord, p.Take()};
}

TEST(BandCanvas, AreaFillSpansKeepTheDevicePlacement) {
  // A span from line 12 to 13 fills the rows above its lines (band rows 1
  // and 2 of a band at line 10) and leaves out its last column; a span on
  // the band's top line starts at the first row.
  Band band(6, 4, 10, {AreaFill(0x0D0D, {{1, 12}, {3, 13}, {4, 10}, {6, 11}})});
  EXPECT_EQ(band.Picture(kRed), "....##\n.##...\n.##...\n......\n");
  EXPECT_EQ(band.canvas.ink().left, 1);
  EXPECT_EQ(band.canvas.ink().bottom, 13);
  // Mix 0x0707 inverts against the brush.
  Band inverted(3, 2, 0, {AreaFill(0x0707, {{0, 0}, {2, 1}})});
  EXPECT_EQ(inverted.canvas.Pixel(0, 0), 0xFFFF00u);
  EXPECT_EQ(inverted.canvas.Pixel(2, 0), kWhite);
}

TEST(BandReplayer, EachSlotKeepsItsBandUntilFreed) {
  auto band = [](int top, std::uint32_t colour) {
    jr::SpoolBand b;
    b.header = Band::Header(4, 2, top);
    auto rec = Dib(0, top, 1, 1, colour);
    b.bytes = std::move(rec.data);
    b.records.push_back({rec.type, b.bytes});
    return b;
  };
  const jr::SpoolBand first = band(0, kRed), second = band(2, kBlue);
  BandReplayer replayer;
  BandRef a, b;
  a.band = &first, a.slot = 0;
  b.band = &second, b.slot = 1;
  ASSERT_TRUE(replayer.Render(a));
  ASSERT_TRUE(replayer.Render(b));
  EXPECT_EQ(replayer.Canvas(0)->Pixel(0, 0), kRed);
  EXPECT_EQ(replayer.Canvas(1)->Pixel(0, 0), kBlue);
  replayer.Free(0);
  EXPECT_EQ(replayer.Canvas(0), nullptr);
  EXPECT_NE(replayer.Canvas(1), nullptr);

  // The slot's next band starts white, untagged and without ink, at its own
  // lines and size, whatever the band before it held.
  jr::SpoolBand glyphs;
  glyphs.header = Band::Header(4, 2, 8);
  jr::GlyphsRecordHeader g{};
  g.count = 1;
  g.clipRight = 100, g.clipBottom = 100;
  jr::PayloadWriter p;
  p.Put(g).Put(jr::GlyphDescriptor{jr::LeI32(0), jr::LeI32(8), jr::LeI32(0), jr::LeI32(0), jr::LeI32(1),
                                   jr::LeI32(1)});
  p.PutBytes(std::vector<std::uint8_t>{255});
  glyphs.bytes = p.Take();
  glyphs.records.push_back({jr::kGlyphsRecord, glyphs.bytes});
  jr::SpoolBand empty, wide;
  empty.header = Band::Header(4, 2, 10);
  wide.header = Band::Header(7, 3, 12);
  for (const jr::SpoolBand* next : {&glyphs, &empty, &wide}) {
    a.band = next;
    ASSERT_TRUE(replayer.Render(a));
    const CBandCanvas& c = *replayer.Canvas(0);
    ASSERT_EQ(c.width(), next->header.width);
    ASSERT_EQ(c.height(), next->header.height);
    EXPECT_EQ(c.topLine(), next->header.top);
    const bool ink = next == &glyphs;
    EXPECT_EQ(c.Pixel(0, 0), ink ? 0u : kWhite);
    EXPECT_EQ(c.Tag(0, 0), ink ? kTextTag : kImageTag);
    EXPECT_EQ(c.Pixel(c.width() - 1, c.height() - 1), kWhite);
    EXPECT_EQ(c.ink().Empty(), !ink);
    replayer.Free(0);
  }

  BandRef bad = a;
  bad.slot = 2;
  EXPECT_FALSE(replayer.Render(bad));
}

}  // namespace
}  // namespace mfp::monitor
