// The text records: glyphs looked up in the driver's font, cut to the clip
// and into band slices on portrait pages, turned glyph by glyph on
// landscape pages, scaled (and turned) into N-up sub-pages.
#include <algorithm>

#include "journal/nup_geometry.h"
#include "journal/renderer_support.h"
#include "journal/tests/renderer_fixture.h"

namespace mfp::journal::testing {
namespace {

class TextRenderersTest : public RendererTest {};

TextCall TextOf(const TestFont& font, const std::string& string, std::int32_t x, std::int32_t y, const Rect16& clip,
                const BandWindow& band, std::int32_t height = 40) {
  TextCall c;
  c.x = x, c.y = y;
  c.clip = clip;
  c.string = reinterpret_cast<const std::uint8_t*>(string.data());
  c.count = static_cast<std::int32_t>(string.size());
  c.font = *FontView::Of(font.info());
  c.drawMode.textColour = 0x000080;
  c.drawMode.backColour = 0xFFFFFF;
  c.drawMode.backgroundMode = 1;
  c.cellHeight = height;
  c.band = band;
  return c;
}

int Glyph(char c) { return c - TestFont::kFirst; }

// The glyph's cell rows [firstRow, firstRow + rows) as a record holds them
// (bottom row first, RowBytes(width) a row), its columns outside
// [firstCol, endCol) blank.
Bytes CellRows(int glyph, int firstRow, int rows, int firstCol, int endCol) {
  const int w = TestFont::Width(glyph);
  const std::size_t stride = RowBytes(w, 1);
  Bytes out(stride * rows, 0);
  for (int k = 0; k < rows; ++k) {
    for (int c = firstCol; c < endCol; ++c) {
      if (TestFont::Ink(glyph, firstRow + k, c)) out[(rows - 1 - k) * stride + c] = 255;
    }
  }
  return out;
}

Bytes BitmapOf(const GlyphView& g) { return Bytes(g.bitmap.begin(), g.bitmap.end()); }

const TextRecordView& TextView(const Spooled::Record* r) { return ViewOf<TextRecordView>(r); }

TEST_F(TextRenderersTest, PortraitTextIsCutToTheClipAndSlicedAtBandLines) {
  const JobSettings s = PageSettings();
  Win98Job job(s, "Text");
  const TestFont font(40);
  // "ABCDE" from column 100: A 6 wide (100..106), B 8 (106..114), C 10
  // (114..124), D 6 (124..130), E 8 (130..138). The clip starts two columns
  // into C and ends three columns into E; the cell starts 10 lines above the
  // band line 800.
  const std::string string = "ABCDE";
  TextCall c = TextOf(font, string, 100, 790, Rect(116, 0, 133, 3508), WholePage(s));
  c.options = 2;  // opaque, without a rectangle: the clip's
  EXPECT_EQ(TextOneUp(job, c, 1), 1u);

  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kTextRecord);
  ASSERT_EQ(records.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const TextRecordView& v = TextView(records[i]);
    const int top = i == 0 ? 790 : 800, rows = i == 0 ? 10 : 30;
    EXPECT_EQ((std::array<int, 4>{v.header.x, v.header.y, v.header.count, v.header.rows}),
              (std::array<int, 4>{114, top, 3, rows}));
    EXPECT_EQ(v.header.textColour, 0x000080u);
    EXPECT_EQ(v.header.backMode, 1);
    ASSERT_TRUE(v.opaque);
    EXPECT_EQ((std::array<int, 4>{v.opaque->left, v.opaque->top, v.opaque->right, v.opaque->bottom}),
              (std::array<int, 4>{116, 0, 133, 3508}));
    ASSERT_EQ(v.glyphs.size(), 3u);
    EXPECT_EQ(v.spare.size(), 4u);
    const int cellRow = top - 790;
    EXPECT_EQ(BitmapOf(v.glyphs[0]), CellRows(Glyph('C'), cellRow, rows, 2, 10));
    EXPECT_EQ(BitmapOf(v.glyphs[1]), CellRows(Glyph('D'), cellRow, rows, 0, 6));
    EXPECT_EQ(BitmapOf(v.glyphs[2]), CellRows(Glyph('E'), cellRow, rows, 0, 3));
    EXPECT_EQ(v.glyphs[0].width, 10u);
    EXPECT_EQ(v.glyphs[0].advance, 10);
  }
}

TEST_F(TextRenderersTest, OptionsBandsAndClipsDecideWhatIsRecorded) {
  const JobSettings s = PageSettings();
  Win98Job job(s, "Options");
  const TestFont font(20);
  const std::string string = "AB";
  const Rect16 page = Rect(0, 0, 2480, 3508);
  TextCall clipped = TextOf(font, string, 10, 10, page, WholePage(s), 20);
  clipped.options = 6;  // opaque and clipped: no rectangle
  EXPECT_EQ(TextOneUp(job, clipped, 1), 1u);
  TextCall given = clipped;
  const Rect16 opaque = Rect(5, 6, 70, 80);
  given.opaque = opaque;
  given.options = 2;
  EXPECT_EQ(TextOneUp(job, given, 1), 1u);
  BandWindow lower = WholePage(s);
  lower.top = 800;
  EXPECT_EQ(TextOneUp(job, TextOf(font, string, 10, 10, page, lower, 20), 1), 1u);  // not this band's
  EXPECT_EQ(TextOneUp(job, TextOf(font, string, 10, 10, Rect(0, 40, 2480, 80), WholePage(s), 20), 1), 0u);
  // Glyph numbers of a font that counts its glyphs; an unknown character
  // is drawn as the default one.
  const TestFont numbered(20, 1);
  const std::string numbers("\x21\x00\xFF\x7F", 4);  // glyphs 33 and 32767 (beyond the font)
  TextCall byNumber = TextOf(numbered, numbers, 10, 100, page, WholePage(s), 20);
  byNumber.count = 2;
  EXPECT_EQ(TextOneUp(job, byNumber, 1), 1u);

  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kTextRecord);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_FALSE(TextView(records[0]).opaque);
  EXPECT_EQ(TextView(records[0]).header.options, 6);
  ASSERT_TRUE(TextView(records[1]).opaque);
  EXPECT_EQ(TextView(records[1]).opaque->right, 70);
  const auto& glyphs = TextView(records[2]).glyphs;
  ASSERT_EQ(glyphs.size(), 2u);
  EXPECT_EQ(BitmapOf(glyphs[0]), CellRows(Glyph('A'), 0, 20, 0, TestFont::Width(Glyph('A'))));
  EXPECT_EQ(BitmapOf(glyphs[1]), CellRows(Glyph('?'), 0, 20, 0, TestFont::Width(Glyph('?'))));
}

TEST_F(TextRenderersTest, LandscapeTextTurnsGlyphByGlyph) {
  const JobSettings s = Landscape(PageSettings());  // K = 2480
  Win98Job job(s, "Landscape");
  const TestFont font(40);
  // "BC" from page column 790: B on sheet lines 790..798, C on 798..808
  // across the band line 800. The clip cuts the cell's last 10 rows.
  const std::string string = "BC";
  TextCall c = TextOf(font, string, 790, 100, Rect(0, 0, 3508, 130), WholePage(s));
  c.options = 2;
  const Rect16 opaque = Rect(780, 100, 820, 140);
  c.opaque = opaque;
  EXPECT_EQ(TextOneUp(job, c, 1), 1u);

  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kTextRecord);
  ASSERT_EQ(records.size(), 3u);
  struct Slice {
    char glyph;
    int line, rows;
  } slices[] = {{'B', 790, 8}, {'C', 798, 2}, {'C', 800, 8}};
  for (int i = 0; i < 3; ++i) {
    const TextRecordView& v = TextView(records[i]);
    const Slice& sl = slices[i];
    // Visible cell rows 100..130 end on sheet column K - 130.
    EXPECT_EQ((std::array<int, 4>{v.header.x, v.header.y, v.header.count, v.header.rows}),
              (std::array<int, 4>{2480 - 130, sl.line, 1, sl.rows}));
    ASSERT_EQ(v.glyphs.size(), 1u);
    EXPECT_EQ(v.glyphs[0].width, 30u);
    EXPECT_EQ(v.glyphs[0].advance, 30);
    // Sheet line k of the slice is glyph column (line - left) + k; sheet
    // column j is cell row 29 - j.
    const int left = sl.glyph == 'B' ? 790 : 798;
    const std::size_t stride = RowBytes(30, 1);
    for (int k = 0; k < sl.rows; ++k) {
      for (int j = 0; j < 30; ++j) {
        const bool ink = TestFont::Ink(Glyph(sl.glyph), 29 - j, sl.line - left + k);
        ASSERT_EQ(v.glyphs[0].bitmap[(sl.rows - 1 - k) * stride + j], ink ? 255 : 0) << i << " " << k << " " << j;
      }
    }
    // The opaque rectangle turned and shared out: from its left to B's end,
    // from there to its right.
    ASSERT_TRUE(v.opaque);
    EXPECT_EQ((std::array<int, 4>{v.opaque->left, v.opaque->top, v.opaque->right, v.opaque->bottom}),
              (sl.glyph == 'B' ? std::array<int, 4>{2480 - 140, 780, 2480 - 100, 798}
                               : std::array<int, 4>{2480 - 140, 798, 2480 - 100, 820}));
  }
}

TEST_F(TextRenderersTest, PosterTextStaysOnTheFirstTileUnenlarged) {
  JobSettings s = PageSettings();
  s.posterTiles = 4;
  Win98Job job(s, "Poster");
  const TestFont font(20);
  const std::string string = "AB";
  EXPECT_EQ(TextOneUp(job, TextOf(font, string, 2470, 100, Rect(0, 0, 2480, 3508), WholePage(s), 20), 1), 1u);
  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kTextRecord);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->page, 0u);
  EXPECT_EQ(TextView(records[0]).header.x, 2470);
  EXPECT_EQ(TextView(records[0]).header.rows, 20);
}

TEST_F(TextRenderersTest, NUpTextIsScaledIntoItsSubPage) {
  for (const unsigned layout : {4u, 2u}) {
    SCOPED_TRACE(layout);
    JobSettings s = PageSettings();
    s.pagesPerSheet = static_cast<std::uint16_t>(layout);
    Win98Job job(s, "N-up");
    const TestFont font(100);
    const std::string string = "XXX";  // solid glyphs, 10 wide
    TextCall c = TextOf(font, string, 1000, 500, Rect(0, 0, 2480, 3508), WholePage(s), 100);
    const std::vector<LeI16> widths(3, LeI16(20));
    c.widths = widths.data();
    EXPECT_EQ(TextNUp(job, c, layout), 1u);

    Spooled spooled(job);
    ASSERT_TRUE(spooled.ok()) << spooled.problem();
    const auto records = spooled.Of(kTextRecord);
    const PageRect R = SubPageRectPortrait(1, 300, 9, layout);
    if (layout == 4) {
      // Upright: one record with every glyph, scaled by R / page.
      ASSERT_EQ(records.size(), 1u);
      const TextRecordView& v = TextView(records[0]);
      EXPECT_EQ(v.header.x, R.x + 1000 * R.width / 2480);
      EXPECT_EQ(v.header.y, R.y + 500 * R.height / 3508);
      EXPECT_EQ(v.header.rows, 100 * R.height / 3508);
      EXPECT_EQ(v.header.count, 3);
      for (const GlyphView& g : v.glyphs) {
        EXPECT_EQ(g.width, static_cast<std::uint32_t>(10 * R.width / 2480));
        EXPECT_EQ(g.advance, 20 * R.width / 2480);
        EXPECT_TRUE(std::all_of(g.bitmap.begin(), g.bitmap.end(), [&](std::uint8_t b) { return b == 255; }) ||
                    g.width % 4 != 0);
      }
    } else {
      // Turned: a record a glyph, its cell rows across the columns.
      ASSERT_EQ(records.size(), 3u);
      const SubPageMapping map(R, SubPageTurn::kTurnedPortrait, 2480, 3508, 300, 9);
      const PageRect at = map.MapPoint(1000, 500);
      const int c0 = 100 * R.width / 3508;
      for (int i = 0; i < 3; ++i) {
        const TextRecordView& v = TextView(records[i]);
        EXPECT_EQ(v.header.x, at.x - c0);
        EXPECT_EQ(v.header.y, at.y + i * (20 * R.height / 2480));
        EXPECT_EQ(v.header.rows, 10 * R.height / 2480);
        ASSERT_EQ(v.glyphs.size(), 1u);
        EXPECT_EQ(v.glyphs[0].width, static_cast<std::uint32_t>(c0));
        const std::size_t stride = RowBytes(c0, 1);
        for (int r = 0; r < v.header.rows; ++r) {
          for (int k = 0; k < c0; ++k) ASSERT_EQ(v.glyphs[0].bitmap[r * stride + k], 255);
        }
      }
    }
  }
}

TEST_F(TextRenderersTest, LandscapeTextAcrossTheDriversBandsIsRecordedOnce) {
  // The driver renders a landscape page in bands of page columns and makes
  // the call in each band the text meets. "ABCD" from column 100: A 100..106,
  // B 106..114, C 114..124, D 124..130; the driver's band line at 110.
  const std::string string = "ABCD";
  const TestFont font(20);
  for (const unsigned layout : {1u, 2u}) {
    SCOPED_TRACE(layout);
    JobSettings s = Landscape(PageSettings());
    s.pagesPerSheet = static_cast<std::uint16_t>(layout);
    Win98Job job(s, "Bands");
    for (const auto& [left, right] : {std::pair{0, 110}, std::pair{110, 800}}) {
      BandWindow band = WholePage(s);
      band.left = static_cast<std::uint16_t>(left), band.right = static_cast<std::uint16_t>(right);
      const TextCall c = TextOf(font, string, 100, 50, Rect(0, 0, 3508, 2480), band, 20);
      EXPECT_EQ(layout == 1 ? TextOneUp(job, c, 1) : TextNUp(job, c, 2), 1u);
    }
    Spooled spooled(job);
    ASSERT_TRUE(spooled.ok()) << spooled.problem();
    const auto records = spooled.Of(kTextRecord);
    if (layout == 1) {
      // A glyph a record, each cut to the band it was drawn in: B in two.
      std::vector<std::array<int, 2>> lines;
      for (const auto* r : records) lines.push_back({TextView(r).header.y, TextView(r).header.rows});
      EXPECT_EQ(lines, (std::vector<std::array<int, 2>>{{100, 6}, {106, 4}, {110, 4}, {114, 10}, {124, 6}}));
    } else {
      // Upright 2-up: each glyph in the call of the band of its left edge,
      // the second record going on where the first ends.
      ASSERT_EQ(records.size(), 2u);
      const TextRecordView& a = TextView(records[0]);
      const TextRecordView& b = TextView(records[1]);
      ASSERT_EQ(a.glyphs.size(), 2u);
      ASSERT_EQ(b.glyphs.size(), 2u);
      EXPECT_EQ(b.header.x, a.header.x + a.glyphs[0].advance + a.glyphs[1].advance);
    }
  }
}

TEST_F(TextRenderersTest, MemoryFailuresFailTheCall) {
  const JobSettings s = PageSettings();
  Win98Job job(s, "Faults");
  const TestFont font(20);
  const std::string string = "AB";
  platform::FailAllocationsAfter(0);
  EXPECT_EQ(TextOneUp(job, TextOf(font, string, 10, 10, Rect(0, 0, 2480, 3508), WholePage(s), 20), 1), 0u);
  platform::FailAllocationsAfter(-1);
}

}  // namespace
}  // namespace mfp::journal::testing
