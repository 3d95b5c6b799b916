// Image records 77 and 100: the part of the source each clip rectangle
// shows, its rows by type and orientation, every source depth, and the
// bounds the journal keeps to.
#include <gtest/gtest.h>

#include "journal/image_library.h"
#include "journal/spooler2k/tests/journal_items.h"

namespace mfp::journal::spooler2k {
namespace {

using namespace testing;

// The source part of a destination rectangle at scale 1: the rectangle
// moved from the destination's origin to the source's.
LONG WINAPI Shift(DWORD srcOrigin, DWORD, DWORD dstOrigin, DWORD, DWORD from, DWORD to, ScaleSrcRect* out, DWORD) {
  auto x = [](DWORD p) { return static_cast<std::int16_t>(p & 0xFFFF); };
  auto y = [](DWORD p) { return static_cast<std::int16_t>(p >> 16); };
  const int dx = x(srcOrigin) - x(dstOrigin), dy = y(srcOrigin) - y(dstOrigin);
  *out = ScaleSrcRect{static_cast<WORD>(x(from) + dx), static_cast<WORD>(y(from) + dy), static_cast<WORD>(x(to) + dx),
                      static_cast<WORD>(y(to) + dy)};
  return 1;
}

// A library that answers one rectangle whatever it is asked.
ScaleSrcRect g_answer;
LONG WINAPI Fixed(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, ScaleSrcRect* out, DWORD) {
  *out = g_answer;
  return 1;
}

// A 24-bit source whose pixel (x, y) (row 0 at the top) is x, y, 200.
struct Source {
  SurfaceBlock surface;
  Bytes bits;
};
Source Rgb(std::int32_t w, std::int32_t h) {
  const auto stride = static_cast<std::int32_t>(RowBytes(w, 3));
  Source s{Surface(w, h, -stride, kFormat24), Bytes(static_cast<std::size_t>(stride * h))};
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint8_t* p = s.bits.data() + (h - 1 - y) * stride + 3 * x;
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = 200;
    }
  }
  return s;
}

// An image call: the source drawn at scale 1 at `at` with the clip given.
void DrawImage(SplJob& job, std::uint8_t op, const Source& s, const ClipHeader& clip, std::int32_t atX,
               std::int32_t atY, std::initializer_list<Bytes> clipBlocks) {
  const std::int32_t w = s.surface.width, h = s.surface.height;
  Feed f(job);
  f.Op(op).Block(s.surface).Block(clip).Raw(ColourTable({})).Block(R(atX, atY, atX + w, atY + h));
  f.Block(R(0, 0, w, h)).Raw(s.bits);
  for (const Bytes& b : clipBlocks) f.Raw(b);
}

// Pixel `j` of row `k` of a record's rows.
std::array<std::uint8_t, 3> PixelOf(const ImageRecordView& v, std::uint32_t k, std::uint32_t j) {
  const std::uint8_t* p = v.rows.data() + k * v.rowBytes + 3 * j;
  return {p[0], p[1], p[2]};
}
std::array<std::uint8_t, 3> Image(int x, int y) { return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 200}; }

TEST(ImageRecordsTest, TheWorkedPartInPortrait) {
  for (std::uint8_t op : {kJournalOpImage, kJournalOpScaledImage}) {
    for (std::int32_t top : {1, 0}) {
      SCOPED_TRACE(::testing::Message() << "op " << op << ", part at line " << top);
      SplJob job(Settings(), false, Shift, nullptr);
      job.StartPage();
      // The 8 x 4 part at (1, top) of a 10 x 6 source drawn at (100, 0).
      DrawImage(job, op, Rgb(10, 6), Clip(R(101, top, 109, top + 4)), 100, 0, {Rects({})});
      ASSERT_EQ(Records(job, 0).size(), 1u);
      const auto v = Decode<ImageRecordView>(Records(job, 0)[0]);
      const ImageRecordHeader& h = v.header;
      EXPECT_EQ(h.x, 101);
      EXPECT_EQ(h.y, top);
      EXPECT_EQ(h.width, 8);
      EXPECT_EQ(h.height, 4);
      EXPECT_EQ(h.sourceWidth, 8);
      EXPECT_EQ(h.sourceHeight, 4);
      EXPECT_EQ(h.rop3, kSrcCopy);
      EXPECT_EQ(v.rowBytes, 24u);
      const int bottom = top + 3;
      if (op == kJournalOpImage) {
        EXPECT_EQ(h.rowsLength, 96u);
        for (std::uint32_t k = 0; k < 4; ++k) EXPECT_EQ(PixelOf(v, k, 0), Image(1, bottom - int(k))) << k;
      } else {
        // The bottom row twice, the part, then the row above it (or its top again).
        EXPECT_EQ(h.rowsLength, 144u);
        EXPECT_EQ(PixelOf(v, 0, 7), Image(8, bottom));
        for (std::uint32_t k = 1; k <= 4; ++k) EXPECT_EQ(PixelOf(v, k, 7), Image(8, bottom - int(k) + 1)) << k;
        EXPECT_EQ(PixelOf(v, 5, 0), Image(1, top > 0 ? top - 1 : 0));
      }
    }
  }
}

TEST(ImageRecordsTest, TheWorkedPartInLandscapeIsTurned) {
  for (std::uint8_t op : {kJournalOpImage, kJournalOpScaledImage}) {
    for (std::int32_t left : {1, 0}) {
      SCOPED_TRACE(::testing::Message() << "op " << op << ", part at column " << left);
      SplJob job(Settings(300, true), false, Shift, nullptr);
      job.StartPage();
      DrawImage(job, op, Rgb(10, 6), Clip(R(100 + left, 1, 108 + left, 5)), 100, 0, {Rects({})});
      ASSERT_EQ(Records(job, 0).size(), 1u);
      const auto v = Decode<ImageRecordView>(Records(job, 0)[0]);
      const ImageRecordHeader& h = v.header;
      // P = 2480 less the margins of 0 and 1 dot.
      EXPECT_EQ(h.x, 2479 - 5);
      EXPECT_EQ(h.y, 100 + left);
      EXPECT_EQ(h.width, 4);
      EXPECT_EQ(h.height, 8);
      EXPECT_EQ(h.sourceWidth, 4);
      EXPECT_EQ(h.sourceHeight, 8);
      EXPECT_EQ(v.rowBytes, 12u);
      // Row W - 1 - i, column k holds the part's column i, line 4 - k.
      const bool scaled = op == kJournalOpScaledImage;
      const std::uint32_t columns = scaled ? 9 : 8;
      EXPECT_EQ(h.rowsLength, columns * 12);
      const int firstColumn = scaled ? (left > 0 ? left - 1 : 0) : left;
      for (std::uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(PixelOf(v, columns - 1, k), Image(firstColumn, 4 - int(k)));
        EXPECT_EQ(PixelOf(v, 0, k), Image(left + 7, 4 - int(k)));
      }
      if (scaled && left == 0) {
        EXPECT_EQ(PixelOf(v, columns - 2, 0), Image(0, 4));  // the first column twice
      }
    }
  }
}

TEST(ImageRecordsTest, EachRectangleOfAComplexClipMakesARecordInTheBandOfTheClip) {
  SplJob job(Settings(), false, Shift, nullptr);
  job.StartPage();
  // The clip starts in band 1; its rectangles count from that band's start.
  DrawImage(job, kJournalOpImage, Rgb(10, 10), Clip(R(100, 846, 110, 856), kClipComplex), 100, 846,
            {Rects({R(101, 51, 105, 55), R(105, 51, 109, 55)}, 1), Rects({R(100, 46, 110, 47)})});
  EXPECT_EQ(job.opcode(), 0);  // the second block's more flag ended the call
  const auto& records = Records(job, 1);
  ASSERT_EQ(records.size(), 3u);
  const auto first = Decode<ImageRecordView>(records[0]), second = Decode<ImageRecordView>(records[1]);
  EXPECT_EQ(first.header.x, 101);
  EXPECT_EQ(first.header.y, 851);
  EXPECT_EQ(second.header.x, 105);
  EXPECT_EQ(PixelOf(second, 0, 0), Image(5, 8));
  EXPECT_EQ(Decode<ImageRecordView>(records[2]).header.width, 10);
}

TEST(ImageRecordsTest, AComplexClipTakesTheRectanglesItsBlockHolds) {
  // 50 one-line rectangles in a block that claims 60, then a block cut
  // short after its third rectangle that claims 10: 53 records.
  ClipRectBlock full;
  full.more = 1;
  full.count = 60;
  for (std::int32_t i = 0; i < 50; ++i) full.rects[i] = R(0, i % 6, 10, i % 6 + 1);
  Bytes cut = Rects({R(0, 0, 10, 1), R(0, 1, 10, 2), R(0, 2, 10, 3), R(0, 3, 10, 4)});
  cut[4] = 10;
  cut.resize(8 + 3 * 16 + 5);
  SplJob job(Settings(), false, Shift, nullptr);
  job.StartPage();
  DrawImage(job, kJournalOpImage, Rgb(10, 6), Clip(R(0, 0, 10, 6), kClipComplex), 0, 0, {Of(full), cut});
  EXPECT_EQ(job.opcode(), 0);  // the second block ends the call
  const auto& records = Records(job, 0);
  ASSERT_EQ(records.size(), 53u);
  EXPECT_EQ(Decode<ImageRecordView>(records[49]).header.y, 49 % 6);
  EXPECT_EQ(Decode<ImageRecordView>(records[52]).header.y, 2);
}

TEST(ImageRecordsTest, PartsOfNoHeightGetARowAndPartsOutsideTheSourceNone) {
  struct Case {
    ScaleSrcRect answer;
    std::int16_t top, height;  // of the source part recorded; height 0: no record
  };
  const Case cases[] = {
      {{0, 5, 4, 5}, 4, 1},   // top = bottom = 5: one row up
      {{0, 0, 4, 0}, 0, 1},   // at the top: one row down
      {{7, 0, 11, 2}, 0, 0},  // past the right edge
      {{0, 4, 4, 7}, 0, 0},   // past the bottom
      {{3, 2, 3, 4}, 0, 0},   // no column: nothing to draw
  };
  for (const Case& c : cases) {
    g_answer = c.answer;
    SplJob job(Settings(), false, Fixed, nullptr);
    job.StartPage();
    DrawImage(job, kJournalOpImage, Rgb(10, 6), Clip(R(0, 0, 10, 6)), 0, 0, {Rects({})});
    const auto& records = Records(job, 0);
    if (c.height == 0) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    const auto v = Decode<ImageRecordView>(records[0]);
    EXPECT_EQ(v.header.sourceHeight, c.height);
    EXPECT_EQ(PixelOf(v, 0, 0), Image(0, c.top));
  }
}

TEST(ImageRecordsTest, EverySourceDepth) {
  // Two pixels of each depth, the second row of two (row 0 is stored last).
  struct Case {
    const char* name;
    std::uint32_t format;
    Bytes row;  // the image's top row, stored
    std::uint16_t sourceType;
    std::array<std::uint8_t, 6> pixels;  // of that row, as recorded
  };
  const Case cases[] = {
      {"1 bit", kFormat1, {0x40, 0, 0, 0}, 0, {0, 0, 0, 0xFF, 0xFF, 0xFF}},
      {"1 bit, red-green-blue order", kFormat1, {0x40, 0, 0, 0}, kPaletteRgbOrder, {0, 0, 0, 0xFF, 0xFF, 0xFF}},
      {"4 bits", kFormat4, {0xF2, 0, 0, 0}, 0, {0x11, 0x22, 0x33, 0x0A, 0x0B, 0x0C}},
      {"8 bits beyond the table", kFormat8, {2, 200, 0, 0}, 0, {0x0A, 0x0B, 0x0C, 0, 0, 0}},
      {"8 bits, red-green-blue order", kFormat8, {15, 2, 0, 0}, kPaletteIndexed | kPaletteRgbOrder,
       {0x33, 0x22, 0x11, 0x0C, 0x0B, 0x0A}},
      {"24 bits", kFormat24, {1, 2, 3, 4, 5, 6, 0, 0}, 0, {1, 2, 3, 4, 5, 6}},
      {"24 bits, red-green-blue order", kFormat24, {1, 2, 3, 4, 5, 6, 0, 0}, kPaletteRgbOrder, {3, 2, 1, 6, 5, 4}},
      {"32 bits", kFormat32, {1, 2, 3, 9, 4, 5, 6, 9}, 0, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Entries 0 black, 1 white, 2 0x0A0B0C, 3 unused, then the 4-bit ones.
    const Bytes table = ColourTable({0, 0x00FFFFFF, 0x000A0B0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00112233},
                                    c.sourceType);
    Bytes bits(c.row.size(), 0xEE);  // the bottom row
    bits.insert(bits.end(), c.row.begin(), c.row.end());
    const auto stride = static_cast<std::int32_t>(c.row.size());
    SourceImage image = SourceImage::Of(Surface(2, 2, stride, c.format), table, bits);
    std::array<std::uint8_t, 8> out{};
    ASSERT_EQ(ExtractRows(image, 0, 0, 2, 1, out.size(), out.data()), kExtracted);
    EXPECT_EQ((std::array<std::uint8_t, 6>{out[0], out[1], out[2], out[3], out[4], out[5]}), c.pixels);
  }
  // 16 bits and formats without a depth are not extracted.
  const Bytes noTable = ColourTable({}), bits(8);
  for (std::uint32_t format : {std::uint32_t{kFormat16}, 0u, 9u}) {
    SourceImage image = SourceImage::Of(Surface(2, 2, 4, format), noTable, bits);
    std::array<std::uint8_t, 8> out{};
    EXPECT_EQ(ExtractRows(image, 0, 0, 2, 1, out.size(), out.data()), kExtractUnsupported) << format;
  }
}

TEST(ImageRecordsTest, TheJournalReadsOnlyWhatTheCallSent) {
  std::array<std::uint8_t, 64> out{};
  // Bits shorter than the rows the part needs, a negative size, a table
  // whose count promises more entries than it holds. (A SourceImage looks
  // into the blocks it was made from.)
  const Bytes noTable = ColourTable({}), shortRows(12 * 3 + 11), rows(48);
  SourceImage shortBits = SourceImage::Of(Surface(4, 4, 12, kFormat24), noTable, shortRows);
  EXPECT_EQ(ExtractRows(shortBits, 0, 0, 4, 1, 12, out.data()), kExtractOutside);  // the top row is stored last
  EXPECT_EQ(ExtractRows(shortBits, 0, 3, 3, 1, 12, out.data()), kExtracted);
  SourceImage negative = SourceImage::Of(Surface(-4, 4, 12, kFormat24), noTable, rows);
  EXPECT_EQ(ExtractRows(negative, 0, 0, 1, 1, 12, out.data()), kExtractOutside);
  Bytes table = ColourTable({0x00FFFFFF});
  table[12] = 200;  // 200 entries announced, one sent
  const Bytes indexes = {0, 150, 0, 0};
  SourceImage indexed = SourceImage::Of(Surface(2, 1, 4, kFormat8), table, indexes);
  ASSERT_EQ(ExtractRows(indexed, 0, 0, 2, 1, 8, out.data()), kExtracted);
  EXPECT_EQ((std::array<std::uint8_t, 6>{out[0], out[1], out[2], out[3], out[4], out[5]}),
            (std::array<std::uint8_t, 6>{0xFF, 0xFF, 0xFF, 0, 0, 0}));
  // Positions that wrap 16 bits do not pass the bounds.
  const Bytes wideRow(0xFFFF * 3 + 1);
  SourceImage wide = SourceImage::Of(Surface(0xFFFF, 1, 0xFFFF * 3 + 1, kFormat24), noTable, wideRow);
  EXPECT_EQ(ExtractRows(wide, 0xFFF0, 0, 0x20, 1, 0x100, out.data()), kExtractOutside);
}

TEST(ImageRecordsTest, PlacementAndAMissingLibrary) {
  const Source s = Rgb(4, 4);
  {
    // A clip above the page goes to band 0; one below it makes nothing.
    SplJob job(Settings(), false, Shift, nullptr);
    job.StartPage();
    DrawImage(job, kJournalOpImage, s, Clip(R(0, -2000, 4, -1996)), 0, -2000, {Rects({})});
    DrawImage(job, kJournalOpImage, s, Clip(R(0, 4000, 4, 4004)), 0, 4000, {Rects({})});
    EXPECT_EQ(Records(job, 0).size(), 1u);
    std::size_t records = 0;
    for (const BandNode& band : job.pages()[0]->bands()) records += band.records().size();
    EXPECT_EQ(records, 1u);
  }
  {
    // Without GetScaleSrcByDst nothing is recorded, and the call still
    // follows its more flags to its end.
    SplJob job(Settings(), false, nullptr, nullptr);
    job.StartPage();
    DrawImage(job, kJournalOpImage, s, Clip(R(0, 0, 4, 4)), 0, 0, {Rects({}, 1)});
    EXPECT_EQ(job.opcode(), kJournalOpImage);
    Feed(job).Raw(Rects({}));
    EXPECT_EQ(job.opcode(), 0);
    EXPECT_TRUE(Records(job, 0).empty());
  }
}

}  // namespace
}  // namespace mfp::journal::spooler2k
