// Vector and text records: brush fills (101), strokes (102), fills (103)
// and glyphs (184), portrait and landscape.
#include <gtest/gtest.h>

#include <random>

#include "journal/spooler2k/tests/journal_items.h"

namespace mfp::journal::spooler2k {
namespace {

using namespace testing;

using Quad = std::array<std::int32_t, 4>;
Quad Sides(const Rect32& r) { return {r.left, r.top, r.right, r.bottom}; }

// ---- Brush fills ----

void BrushFill(SplJob& job, std::uint32_t flags, const Rect32& fill, std::uint32_t complexity, const Bytes& data,
               std::initializer_list<Bytes> clipBlocks) {
  Feed f(job);
  f.Op(kJournalOpBrushFill).Word(0x00F00021).Word(flags);
  if (flags != 0) {
    // A 24-bit pattern of 4 x 4 whose pixel (x, y) is x, y, 7.
    const auto stride = static_cast<std::int32_t>(RowBytes(4, 3));
    Bytes bits(static_cast<std::size_t>(stride * 4));
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        std::uint8_t* p = bits.data() + (3 - y) * stride + 3 * x;
        p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = 7;
      }
    }
    f.Block(Surface(4, 4, stride, kFormat24)).Raw(bits);
  }
  f.Raw(ColourTable({})).Block(fill).Block(R(1, 1, 3, 5));
  f.Block(BrushColourBlock{LeU32(0x00445566), LeU32(complexity)}).Raw(BrushData(data));
  for (const Bytes& b : clipBlocks) f.Raw(b);
}

TEST(BrushFillTest, ATrivialClipEndsAfterOneBlock) {
  SplJob job(Settings(), false, nullptr, nullptr);
  job.StartPage();
  // The fill reaches below the printable page: its bottom is held to the
  // page height less the bottom margin (1 dot).
  BrushFill(job, 0, R(10, 900, 50, 4000), kClipTrivial, {1, 2, 3}, {Rects({}, 1)});
  EXPECT_EQ(job.opcode(), 0);
  ASSERT_EQ(Records(job, 1).size(), 1u);
  const RecordNode& record = Records(job, 1)[0];
  EXPECT_EQ(record.data.size(), 3u + 76u);
  const auto v = Decode<BrushFillView>(record);
  EXPECT_EQ(v.header.operation, 0x00F00021u);
  EXPECT_EQ(v.header.fill.top, 900);
  EXPECT_EQ(v.header.fill.bottom, 3507);
  EXPECT_EQ(v.header.brushColour, 0x00445566u);
  EXPECT_EQ(v.header.brushHead[28], 28);
  EXPECT_EQ(Bytes(v.brushData.begin(), v.brushData.end()), (Bytes{1, 2, 3}));
  EXPECT_EQ(v.pattern.orientation, 1);
  EXPECT_EQ(v.pattern.present, 0);
  EXPECT_EQ(v.complexity, 0u);
  EXPECT_FALSE(v.clip);
}

TEST(BrushFillTest, APatternAndAComplexClip) {
  for (bool landscape : {false, true}) {
    SCOPED_TRACE(landscape ? "landscape" : "portrait");
    SplJob job(Settings(300, landscape), false, nullptr, nullptr);
    job.StartPage();
    BrushFill(job, 1, R(-5, 10, 60, 70), kClipComplex, {9},
              {Rects({R(0, 10, 20, 70), R(30, 10, 40, 70), R(50, 10, 60, 70)}, 1)});
    EXPECT_EQ(job.opcode(), kJournalOpBrushFill);  // more blocks follow a complex clip
    Feed(job).Raw(Rects({R(0, 0, 1, 1)}));
    EXPECT_EQ(job.opcode(), 0);
    ASSERT_EQ(Records(job, 0).size(), 2u);
    const RecordNode& record = Records(job, 0)[0];
    // The pattern: 2 of the pattern rectangle's columns, 3 of its 4 rows
    // (the surface ends), 8-byte rows.
    EXPECT_EQ(record.data.size(), 1u + 24u + 884u);
    const auto v = Decode<BrushFillView>(record);
    EXPECT_EQ(v.pattern.width, 2);
    EXPECT_EQ(v.pattern.height, 3);
    EXPECT_EQ(v.pattern.stride, 8);
    EXPECT_EQ(v.pattern.orientation, landscape ? 2 : 1);
    // Bottom row first: the pattern's row 3, from its column 1.
    EXPECT_EQ((Bytes{v.patternRows[0], v.patternRows[1], v.patternRows[2]}), (Bytes{1, 3, 7}));
    ASSERT_TRUE(v.clip);
    ASSERT_EQ(v.clip->count, 3u);
    const Rect32& fill = v.header.fill;
    const Rect32& second = v.clip->rects[1];
    if (landscape) {
      // Turned with P = 2479: left = P - bottom, top = left, right = P - top,
      // bottom = right; a fill left of the sheet starts at 0.
      EXPECT_EQ(Sides(fill), (Quad{2409, -5, 2469, 60}));
      EXPECT_EQ(Sides(second), (Quad{2409, 30, 2469, 40}));
    } else {
      EXPECT_EQ(fill.left, -5);
      EXPECT_EQ(second.left, 30);
    }
  }
}

// ---- Strokes ----

struct Stroke {
  Rect32 clip;
  std::vector<std::pair<std::uint32_t, Bytes>> blocks;  // continuation flag, point block
};

void Draw(SplJob& job, const Stroke& s) {
  Feed f(job);
  f.Op(kJournalOpStroke).Block(Clip(s.clip)).Word(0x000000FF);
  for (const auto& [flag, block] : s.blocks) f.Word(flag).Raw(block);
}

std::vector<Point32> StrokePoints(const SplJob& job, unsigned band, std::size_t record = 0) {
  return Decode<PolylineRecordView>(Records(job, band).at(record)).Points();
}

TEST(StrokeTest, TheWorkedStroke) {
  SplJob job(Settings(), false, nullptr, nullptr);
  job.StartPage();
  Draw(job, {R(0, 0, 2480, 100), {{0, Points(0, {{0, 0}, {10, 10}, {20, 0}})}}});
  ASSERT_EQ(Records(job, 0).size(), 1u);
  EXPECT_EQ(StrokePoints(job, 0), (std::vector<Point32>{{0, 0}, {10, 10}, {10, 10}, {20, 0}}));
  const auto header = Decode<PolylineRecordView>(Records(job, 0)[0]).header;
  EXPECT_EQ(header.colour, 0x000000FFu);
  EXPECT_EQ(header.clipTop, 0);
  EXPECT_EQ(header.clipBottom, 100);
  // No segment reaches line 50.
  Draw(job, {R(0, 50, 2480, 100), {{0, Points(0, {{0, 0}, {10, 10}, {20, 0}})}}});
  EXPECT_EQ(Records(job, 0).size(), 1u);
}

TEST(StrokeTest, BlocksContinueAndFiguresClose) {
  SplJob job(Settings(), false, nullptr, nullptr);
  job.StartPage();
  const std::uint32_t close = kEndOfSubpath | kCloseFigure;
  // A triangle in two blocks, closed by the flags of the second.
  Draw(job, {R(0, 0, 2480, 800), {{1, Points(0, {{0, 0}, {10, 0}})}, {0, Points(close, {{10, 10}})}}});
  ASSERT_EQ(Records(job, 0).size(), 2u);
  EXPECT_EQ(StrokePoints(job, 0, 0), (std::vector<Point32>{{0, 0}, {10, 0}}));
  EXPECT_EQ(StrokePoints(job, 0, 1), (std::vector<Point32>{{10, 0}, {10, 10}, {10, 10}, {0, 0}}));
  // A closed figure that ends where it began gets no closing segment; an
  // end of a subpath alone closes nothing.
  Draw(job, {R(0, 0, 2480, 800), {{0, Points(close, {{0, 0}, {5, 5}, {0, 5}, {0, 0}})}}});
  EXPECT_EQ(StrokePoints(job, 0, 2).size(), 6u);
  Draw(job, {R(0, 0, 2480, 800), {{0, Points(kEndOfSubpath, {{0, 0}, {5, 5}})}}});
  EXPECT_EQ(StrokePoints(job, 0, 3).size(), 2u);
}

TEST(StrokeTest, TheLastBandAndLandscapePages) {
  {
    // A4 at 300 dpi: the last band starts at 3200 and is 308 lines high, so
    // its points count from 3508 - 800 = 2708, plus the paper's 493.
    SplJob job(Settings(), false, nullptr, nullptr);
    job.StartPage();
    Draw(job, {R(0, 3300, 2480, 3508), {{0, Points(0, {{5, 100}, {5, 200}})}}});
    EXPECT_EQ(StrokePoints(job, 4), (std::vector<Point32>{{5, 3301}, {5, 3401}}));
    EXPECT_EQ(PathOrigin(true, 3300, 3508, 800, 9, 300), 3201);
    // A fill there takes the band start only.
    EXPECT_EQ(PathOrigin(false, 3300, 3508, 800, 9, 300), 2708);
    EXPECT_EQ(PathOrigin(true, 1700, 3508, 800, 9, 300), 1600);
  }
  {
    // Landscape: x = P - 1 - Y, y = S + X, with P = 2480 less the margins (0
    // and 1); the clip is turned, and holds the turned points of its rows.
    SplJob job(Settings(300, true), false, nullptr, nullptr);
    job.StartPage();
    Draw(job, {R(810, 0, 1600, 100), {{0, Points(0, {{10, 20}, {30, 20}})}}});
    ASSERT_EQ(Records(job, 1).size(), 1u);
    EXPECT_EQ(StrokePoints(job, 1), (std::vector<Point32>{{2458, 810}, {2458, 830}}));
    const auto h = Decode<PolylineRecordView>(Records(job, 1)[0]).header;
    EXPECT_EQ((Quad{h.clipTop, h.clipLeft, h.clipRight, h.clipBottom}), (Quad{810, 2379, 2479, 1600}));
  }
}

TEST(StrokeTest, ALongPathIsSplitIntoRecordsItsCountsCanHold) {
  SplJob job(Settings(), false, nullptr, nullptr);
  job.StartPage();
  PointBlockHead head;
  head.count = 40001;
  Bytes block = Of(head);
  for (int i = 0; i <= 40000; ++i) {
    Bytes p = Of(OutputPoint{LeI32((i % 2000) * 16), LeI32((i % 2) * 16)});
    block.insert(block.end(), p.begin(), p.end());
  }
  Draw(job, {R(0, 0, 2480, 800), {{0, block}}});
  ASSERT_EQ(Records(job, 0).size(), 2u);
  EXPECT_EQ(StrokePoints(job, 0, 0).size(), 65534u);
  EXPECT_EQ(StrokePoints(job, 0, 1).size(), 2u * (40000 - 32767));
  // Low 16 bits of the count, and no more points than the block holds.
  head.count = 0x10003;
  Bytes held = Of(head);
  held.resize(held.size() + 2 * 8 + 4);
  Draw(job, {R(0, 0, 2480, 800), {{0, held}}});
  EXPECT_EQ(StrokePoints(job, 0, 2).size(), 2u);
}

// ---- Fills ----

void Fill(SplJob& job, std::uint32_t mix, const Rect32& clip, std::vector<std::pair<std::uint32_t, Bytes>> blocks) {
  Feed f(job);
  f.Op(kJournalOpFill).Word(mix).Block(Clip(clip)).Word(0x0000FF00).Raw(BrushData({5, 6}));
  for (const auto& [flag, block] : blocks) f.Word(flag).Raw(block);
}

TEST(FillTest, TheWorkedSquareInTwoBlocks) {
  SplJob job(Settings(), false, nullptr, nullptr);
  job.StartPage();
  Fill(job, 0x0D0D, R(0, 0, 100, 100), {{1, Points(0, {{0, 0}, {10, 0}, {10, 10}})}, {0, Points(0, {{0, 10}, {0, 0}})}});
  EXPECT_EQ(job.opcode(), 0);
  ASSERT_EQ(Records(job, 0).size(), 1u);
  const RecordNode& record = Records(job, 0)[0];
  EXPECT_EQ(record.data.size(), 22u * 8 + 2 + 70);
  const auto v = Decode<AreaFillView>(record);
  EXPECT_EQ(v.header.mix, 0x0D0Du);
  EXPECT_EQ(v.header.colour, 0x0000FF00u);
  EXPECT_EQ(v.header.clip.right, 100);
  EXPECT_EQ(v.header.orientation, 1);
  EXPECT_EQ(Bytes(v.brushData.begin(), v.brushData.end()), (Bytes{5, 6}));
  const auto points = v.Points();
  ASSERT_EQ(points.size(), 22u);
  for (int row = 0; row <= 10; ++row) {
    EXPECT_EQ(points[2 * row], (Point32{0, row}));
    EXPECT_EQ(points[2 * row + 1], (Point32{10, row}));
  }
}

TEST(FillTest, AFillThatLeavesTheDestinationWritesNothingAndForgetsItsPoints) {
  SplJob job(Settings(300, true), false, nullptr, nullptr);
  job.StartPage();
  Fill(job, 0x0B0B, R(0, 0, 100, 100), {{0, Points(0, {{0, 0}, {50, 0}, {50, 50}, {0, 0}})}});
  EXPECT_TRUE(Records(job, 0).empty());
  // Landscape: x = max(0, 2480 - Y - 1 - 0), y = S + X.
  Fill(job, 0x0D0D, R(0, 0, 100, 100), {{0, Points(0, {{0, 0}, {4, 0}, {4, 2480}, {0, 0}})}});
  ASSERT_EQ(Records(job, 0).size(), 1u);
  const auto points = Decode<AreaFillView>(Records(job, 0)[0]).Points();
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(points.front(), (Point32{2479, 0}));  // (0, 0) of the landscape page
  EXPECT_EQ(points.back(), (Point32{2479, 4}));   // the edge along line 4 of the sheet
}

// The parity rule as written, over a raster of the path's bounding box.
std::vector<std::pair<FillPoint, FillPoint>> MaskSpans(const std::vector<FillPoint>& p, std::int64_t clipStart,
                                                       std::int64_t clipEnd) {
  std::vector<std::pair<FillPoint, FillPoint>> spans;
  std::int64_t minX = 100000, minY = 100000, maxX = 0, maxY = 0;
  for (const FillPoint& q : p) {
    minX = std::min(minX, q.x), maxX = std::max(maxX, q.x), minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
  }
  const std::int64_t w = maxX - minX + 1, h = maxY - minY + 1;
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(w * h), 255);
  auto at = [&](std::int64_t x, std::int64_t y) -> std::uint8_t& { return mask[(y - minY) * w + (x - minX)]; };
  const std::size_t n = p.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    FillPoint a = p[i], b = p[i + 1];
    if (a.y > b.y) std::swap(a, b);
    if (a.y == b.y) {
      for (std::int64_t x = std::min(a.x, b.x); x <= std::max(a.x, b.x); ++x) at(x, a.y) = 0x60;
      continue;
    }
    for (std::int64_t r = a.y; r <= b.y; ++r) {
      std::uint8_t& byte = at(a.x + (b.x - a.x) * (r - a.y) / (b.y - a.y), r);
      byte = byte == 0x80 ? 0x82 : 0x80;
    }
  }
  for (std::size_t k = 0; k + 1 < n; ++k) at(p[k].x, p[k].y) = 0;
  for (std::int64_t r = std::max<std::int64_t>(0, clipStart - minY); r <= std::min(maxY, clipEnd) - minY; ++r) {
    bool inside = false;
    std::int64_t run = -1;
    for (std::int64_t c = 0; c <= w; ++c) {
      std::uint8_t& byte = mask[r * w + std::min(c, w - 1)];
      const bool end = c == w;
      if (!end && byte == 0x80) inside = !inside;
      if (!end && byte == 0) {
        for (std::size_t k = 0; k + 1 < n; ++k) {
          const std::int64_t row = r + minY, before = p[k == 0 ? n - 2 : k - 1].y, after = p[k + 1].y;
          if (p[k].x - minX == c && p[k].y == row &&
              ((row >= before && row < after) || (row < before && row >= after))) {
            inside = !inside;
            break;
          }
        }
      }
      if (!end && byte == 255 && inside) byte = 0xC0;
      const bool marked = !end && byte != 255;
      if (marked && run < 0) run = c;
      if (!marked && run >= 0) {
        spans.push_back({FillPoint{minX + run, minY + r}, FillPoint{minX + c - 1, minY + r}});
        run = -1;
      }
    }
  }
  return spans;
}

TEST(FillTest, SpansAreThoseOfTheRasterRule) {
  std::mt19937 random(1);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    // Small paths with repeated points, horizontal edges and crossings.
    std::uniform_int_distribution<int> count(2, 9), coordinate(0, 12), offset(-3, 3);
    std::vector<FillPoint> points;
    const int n = count(random);
    for (int i = 0; i < n; ++i) points.push_back({coordinate(random) + 20, coordinate(random) + 30});
    if (trial % 3 != 0) points.push_back(points.front());  // mostly closed
    const std::int64_t start = 30 + offset(random), end = 42 + offset(random);
    ASSERT_EQ(FillSpans(points, start, end), MaskSpans(points, start, end));
  }
  // A stray point far away neither costs a raster nor changes the rows
  // near the others.
  std::vector<FillPoint> far = {{0, 0}, {10, 0}, {10, 10}, {2000000000, 5}, {0, 10}, {0, 0}};
  const auto spans = FillSpans(far, 0, 10);
  ASSERT_FALSE(spans.empty());
  for (const auto& [first, last] : spans) {
    EXPECT_TRUE(first.y == last.y && first.y >= 0 && first.y <= 10 && first.x <= last.x);
  }
}

// ---- Glyphs ----

void Text(SplJob& job, const Rect32& bounds, std::initializer_list<GlyphDescriptor> glyphs, const Bytes& bits) {
  TextHeader header;
  header.glyphCount = static_cast<std::uint32_t>(glyphs.size());
  header.bounds = bounds;
  Feed f(job);
  f.Op(kJournalOpText).Word(0x00123456).Block(Clip(R(0, 0, 2480, 3508))).Block(header);
  for (const GlyphDescriptor& d : glyphs) f.Block(d);
  f.Raw(bits);
}

GlyphDescriptor Glyph(std::int32_t x, std::int32_t y, std::int32_t ox, std::int32_t oy, std::int32_t w, std::int32_t h) {
  return GlyphDescriptor{LeI32(x), LeI32(y), LeI32(ox), LeI32(oy), LeI32(w), LeI32(h)};
}

TEST(TextTest, PortraitGlyphsAreExpandedBottomRowFirst) {
  SplJob job(Settings(), false, nullptr, nullptr);
  job.StartPage();
  // A 3 x 2 glyph (rows 101, 010) and a 10 x 1 glyph whose bits end early.
  Text(job, R(100, 900, 120, 910), {Glyph(100, 905, 0, -3, 3, 2), Glyph(104, 905, 0, -3, 10, 1)},
       {0b10100000, 0b01000000, 0xFF});
  ASSERT_EQ(Records(job, 1).size(), 1u);
  const auto v = Decode<GlyphsView>(Records(job, 1)[0]);
  EXPECT_EQ(v.header.colour, 0x00123456u);
  EXPECT_EQ(v.header.bounds.top, 900);
  EXPECT_EQ(v.header.clipBottom, 3508);
  ASSERT_EQ(v.glyphs.size(), 2u);
  const auto& a = v.glyphs[0].pixels;
  EXPECT_EQ(Bytes(a.begin(), a.end()), (Bytes{0, 0xFF, 0, 0xFF, 0, 0xFF}));
  const auto& b = v.glyphs[1].pixels;
  EXPECT_EQ(Bytes(b.begin(), b.end()), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
}

TEST(TextTest, LandscapeGlyphsAreTurned) {
  SplJob job(Settings(300, true), false, nullptr, nullptr);
  job.StartPage();
  // An 8 x 16 glyph whose only ink is its top row's leftmost pixel and its
  // bottom row's rightmost one.
  Bytes bits(16, 0);
  bits[0] = 0x80;
  bits[15] = 0x01;
  Text(job, R(850, 100, 900, 140), {Glyph(850, 120, 2, -20, 8, 16)}, bits);
  ASSERT_EQ(Records(job, 1).size(), 1u);  // placed by the turned bounds' top: the text's left
  const auto v = Decode<GlyphsView>(Records(job, 1)[0]);
  ASSERT_EQ(v.glyphs.size(), 1u);
  const GlyphDescriptor& d = v.glyphs[0].descriptor;
  // (P - y - oy - h, x, 0, ox, h, w) with P = 2479.
  EXPECT_EQ((std::array<std::int32_t, 6>{d.x, d.y, d.originX, d.originY, d.width, d.height}),
            (std::array<std::int32_t, 6>{2479 - 120 + 20 - 16, 850, 0, 2, 16, 8}));
  EXPECT_EQ(Sides(v.header.bounds), (Quad{2479 - 140, 850, 2479 - 100, 900}));
  const auto& pixels = v.glyphs[0].pixels;
  ASSERT_EQ(pixels.size(), 128u);
  // Output row r, column c is input row 15 - c, column 7 - r.
  EXPECT_EQ(pixels[7 * 16 + 15], 0xFF);  // input (0, 0)
  EXPECT_EQ(pixels[0 * 16 + 0], 0xFF);   // input (15, 7)
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0xFF), 2);
}

TEST(TextTest, AGlyphOfANegativeSizeMakesNoRecord) {
  SplJob job(Settings(), false, nullptr, nullptr);
  job.StartPage();
  Text(job, R(0, 0, 10, 10), {Glyph(0, 5, 0, 0, -3, 2)}, {0xFF});
  EXPECT_EQ(job.opcode(), 0);
  EXPECT_TRUE(Records(job, 0).empty());
}

}  // namespace
}  // namespace mfp::journal::spooler2k
