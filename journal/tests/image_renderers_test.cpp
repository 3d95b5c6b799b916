// The image records: BitBlt, DevStretchBlt, DIBitsToDevice and StretchDIB
// on 1-up, poster and N-up sheets, portrait and landscape, cut at band
// lines, their images read from the right source pixels, turned and
// scaled, and what happens without the image library or memory.
#include <algorithm>

#include "journal/nup_geometry.h"
#include "journal/renderer_support.h"
#include "journal/tests/renderer_fixture.h"

namespace mfp::journal::testing {
namespace {

class ImageRenderersTest : public RendererTest {};

BitBltCall Blt(const DeviceImage* image, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
               const BandWindow& band) {
  BitBltCall c;
  c.x = x, c.y = y, c.width = w, c.height = h;
  if (image) c.source = image->header, c.sourceBits = image->bits.data();
  c.rop3 = kSrcCopy;
  c.band = band;
  return c;
}

// Every pixel of a record image that is `w` x `h` (bottom row first) holds
// what `expected(row from the top, column)` says.
template <class Expected>
void ExpectImage(const std::uint8_t* rows, std::size_t stride, int w, int h, Expected expected) {
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      ASSERT_EQ(PixelAt(rows, stride, static_cast<std::size_t>(h - 1 - r), static_cast<std::size_t>(c)),
                expected(r, c))
          << "row " << r << " column " << c;
    }
  }
}

TEST_F(ImageRenderersTest, BitBltsAreCutAtBandLinesWithTheirSourceRows) {
  const JobSettings s = PageSettings();
  Win98Job job(s, "Blt");
  const DeviceImage image = ColourBitmap(40, 30);
  BitBltCall c = Blt(&image, 100, 790, 12, 20, WholePage(s));
  c.sourceX = 5, c.sourceY = 3;
  c.rop3 = 0x00EE0086;
  EXPECT_EQ(BitBltPoster(job, c, 1), 1u);
  // Outside the band the driver renders: accepted, not recorded.
  BandWindow lower = WholePage(s);
  lower.top = 1600;
  EXPECT_EQ(BitBltPoster(job, Blt(&image, 0, 100, 8, 8, lower), 1), 1u);

  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kBitBltRecord);
  ASSERT_EQ(records.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const auto& v = ViewOf<BitBltView>(records[i]);
    EXPECT_EQ(records[i]->band.top, 800 * i);
    EXPECT_EQ((std::array<int, 4>{v.header.x, v.header.y, v.header.width, v.header.height}),
              (std::array<int, 4>{100, 790 + 10 * i, 12, 10}));
    EXPECT_EQ(v.header.rop3, 0x00EE0086u);
    ASSERT_TRUE(v.source);
    EXPECT_EQ(v.source->type, 0x1234);
    EXPECT_EQ(v.source->bitsPerPixel, 24);
    EXPECT_EQ(v.source->rowBytes, 36);
    // The source rows from (5, 3), the lower band's from row 13.
    ExpectImage(v.image.data(), 36, 12, 10, [&](int r, int col) { return Mark(3 + 10 * i + r, 5 + col); });
  }
}

TEST_F(ImageRenderersTest, MonochromeSourcesBecomeGreyImagesAndFillsCarryTheirAdjustedBrush) {
  JobSettings s = PageSettings();
  Win98Job job(s, "Mono");
  const DeviceImage image = MonoBitmap(17, 4, [](int r, int c) { return (r + c) % 3 == 0; });
  EXPECT_EQ(BitBltPoster(job, Blt(&image, 0, 0, 17, 4, WholePage(s)), 1), 1u);
  BitBltCall fill = Blt(nullptr, 10, 20, 30, 40, WholePage(s));
  PhysicalBrushCopy brush{};
  brush.style = 3;
  brush.colour = 0x111111;
  brush.hatch = 1;
  fill.brush = brush;
  fill.drawMode.textColour = 0x0000FF;
  fill.drawMode.backColour = 0x00FF00;
  fill.rop3 = 0x00F00021;
  EXPECT_EQ(BitBltPoster(job, fill, 1), 1u);

  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kBitBltRecord);
  ASSERT_EQ(records.size(), 2u);
  const auto& mono = ViewOf<BitBltView>(records[0]);
  ASSERT_TRUE(mono.source);
  EXPECT_EQ(mono.source->bitsPerPixel, 8);
  EXPECT_EQ(mono.source->rowBytes, 20);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 17; ++c) EXPECT_EQ(mono.image[(3 - r) * 20 + c], (r + c) % 3 == 0 ? 255 : 0);
  }
  // Without a source: 283 bytes, the pattern's colours from the drawing
  // mode.
  const auto& f = ViewOf<BitBltView>(records[1]);
  EXPECT_EQ(records[1]->data.size(), sizeof(BitBltHeader));
  EXPECT_FALSE(f.source);
  EXPECT_EQ(f.header.brush.colour, 0x0000FFu);
  EXPECT_EQ(f.header.brush.secondColour, 0x00FF00u);
  EXPECT_EQ(f.header.brush.hatch, 1);
}

TEST_F(ImageRenderersTest, LandscapeBitBltsTurnOntoTheSheet) {
  const JobSettings s = Landscape(PageSettings());  // K = 2480
  Win98Job job(s, "Turned");
  const DeviceImage image = ColourBitmap(30, 6);
  // Page columns 790..810 cross the band line 800 of the sheet.
  EXPECT_EQ(BitBltPoster(job, Blt(&image, 790, 100, 20, 6, WholePage(s)), 1), 1u);
  // A hatched fill (in the third band): its hatch runs the other way.
  BitBltCall fill = Blt(nullptr, 1700, 0, 4, 4, WholePage(s));
  PhysicalBrushCopy brush{};
  brush.style = 2;
  brush.hatch = 2;
  fill.brush = brush;
  EXPECT_EQ(BitBltPoster(job, fill, 1), 1u);

  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kBitBltRecord);
  ASSERT_EQ(records.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    const auto& v = ViewOf<BitBltView>(records[i]);
    // Sheet columns K - 106 .. K - 100, lines 790 + 10 i on.
    EXPECT_EQ((std::array<int, 4>{v.header.x, v.header.y, v.header.width, v.header.height}),
              (std::array<int, 4>{2480 - 106, 790 + 10 * i, 6, 10}));
    // Sheet line k of the piece is page column 10 i + k, its column j page
    // row 5 - j.
    ExpectImage(v.image.data(), v.source->rowBytes, 6, 10, [&](int r, int col) { return Mark(5 - col, 10 * i + r); });
  }
  EXPECT_EQ(ViewOf<BitBltView>(records[2]).header.brush.hatch, 3);
}

TEST_F(ImageRenderersTest, PosterBitBltsLandOnEveryTileTheyMeetEnlarged) {
  JobSettings s = PageSettings();
  s.posterTiles = 9;
  Win98Job job(s, "Poster");
  // One colour, so that the scaled image must be that colour throughout.
  const DeviceImage image = [] {
    DeviceImage d = ColourBitmap(10, 20);
    for (int r = 0; r < 20; ++r) {
      for (int c = 0; c < 10; ++c) std::memcpy(&d.bits[r * d.header.bytesPerRow + 3 * c], "\x0A\x14\x1E", 3);
    }
    return d;
  }();
  // Enlarged by 3: lines 3450..3510 cross the border of tiles 1 and 4
  // (line 3508).
  EXPECT_EQ(BitBltPoster(job, Blt(&image, 100, 1150, 10, 20, WholePage(s)), 1), 1u);

  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kBitBltRecord);
  ASSERT_EQ(records.size(), 2u);
  // Tile 1 (page 0), its last band; tile 4 (page 3), its first.
  EXPECT_EQ(records[0]->page, 0u);
  EXPECT_EQ(records[1]->page, 3u);
  const auto& a = ViewOf<BitBltView>(records[0]);
  const auto& b = ViewOf<BitBltView>(records[1]);
  EXPECT_EQ((std::array<int, 4>{a.header.x, a.header.y, a.header.width, a.header.height}),
            (std::array<int, 4>{300, 3450, 30, 58}));
  EXPECT_EQ((std::array<int, 4>{b.header.x, b.header.y, b.header.width, b.header.height}),
            (std::array<int, 4>{300, 0, 30, 2}));
  for (const BitBltView* v : {&a, &b}) {
    ExpectImage(v->image.data(), v->source->rowBytes, 30, v->header.height, [](int, int) { return Rgb{10, 20, 30}; });
  }
}

TEST_F(ImageRenderersTest, DibsAreRecordedOneToOneWithTheirNeighbourRow) {
  const JobSettings s = PageSettings();
  Win98Job job(s, "Dib");
  const Dib dib = ColourDib(16, 40);
  DibCall c;
  c.x = 50, c.y = 780;
  c.dib = dib.Source();
  c.clip = Rect(52, 790, 60, 830);  // columns 2..10, rows 10..40 of the DIB, cut at line 800
  EXPECT_EQ(DibPoster(job, c, 1), 1u);

  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kDibImageRecord);
  ASSERT_EQ(records.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const auto& v = ViewOf<DibImageView>(records[i]);
    const int rows = i == 0 ? 10 : 20, firstRow = i == 0 ? 10 : 20;
    EXPECT_EQ((std::array<int, 4>{v.header.x, v.header.y, v.header.width, v.header.height}),
              (std::array<int, 4>{52, 790 + 10 * i, 8, rows}));
    EXPECT_EQ(v.rowBytes, 24u);
    ExpectImage(v.rows.data(), 24, 8, rows, [&](int r, int col) { return Mark(firstRow + r, 2 + col); });
    // The neighbour row (the DIB row above the piece), then a zero row.
    ASSERT_EQ(v.spare.size(), 48u);
    EXPECT_EQ(PixelAt(v.spare.data(), 24, 0, 0), Mark(firstRow - 1, 2));
    EXPECT_TRUE(std::all_of(v.spare.begin() + 24, v.spare.end(), [](std::uint8_t b) { return b == 0; }));
  }
}

TEST_F(ImageRenderersTest, LandscapeDibsAreTurnedAndHeldToThePrintableExtent) {
  JobSettings s = Landscape(PageSettings());
  s.topMargin = s.bottomMargin = 10;  // mm: K = 2480 - 2 x 118 = 2244
  Win98Job job(s, "Dib");
  const std::int16_t K = 2244;
  ASSERT_EQ(LandscapeExtent(job.settings()), K);
  const Dib dib = ColourDib(6, 10);
  DibCall c;
  c.x = 100, c.y = K - 5;
  c.dib = dib.Source();
  c.clip = Rect(0, 0, 3000, 3000);
  EXPECT_EQ(DibPoster(job, c, 1), 1u);
  c.clip = Rect(0, K, 3000, 3000);  // wholly beyond K
  EXPECT_EQ(DibPoster(job, c, 1), 0u);

  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kDibImageRecord);
  ASSERT_EQ(records.size(), 1u);
  const auto& v = ViewOf<DibImageView>(records[0]);
  // DIB rows 0..5 (page lines K - 5 .. K) on sheet columns 0..5, its six
  // columns on sheet lines 100..106.
  EXPECT_EQ((std::array<int, 4>{v.header.x, v.header.y, v.header.width, v.header.height}),
            (std::array<int, 4>{0, 100, 5, 6}));
  ExpectImage(v.rows.data(), v.rowBytes, 5, 6, [](int r, int col) { return Mark(4 - col, r); });
  // The spare row is the column left of the piece: its own first column at
  // the DIB's edge; no zero row.
  ASSERT_EQ(v.spare.size(), v.rowBytes);
  EXPECT_EQ(PixelAt(v.spare.data(), 0, 0, 0), Mark(4, 0));
}

TEST_F(ImageRenderersTest, StretchedAndPosterDibsKeepTheirSourcePartForTheReplay) {
  JobSettings s = PageSettings();
  s.posterTiles = 4;
  Win98Job job(s, "Stretch");
  const Dib dib = ColourDib(20, 20);
  DibCall d;
  d.x = 0, d.y = 0;
  d.dib = dib.Source();
  d.clip = Rect(0, 0, 20, 20);
  EXPECT_EQ(DibPoster(job, d, 1), 1u);

  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kStretchDibRecord);
  ASSERT_EQ(records.size(), 1u);  // tile 1 only: the enlarged DIB is 40 x 40
  const auto& v = ViewOf<StretchDibView>(records[0]);
  EXPECT_EQ(v.header.rop3, kSrcCopy);
  EXPECT_EQ((std::array<int, 6>{v.header.x, v.header.y, v.header.width, v.header.height, v.header.sourceWidth,
                                v.header.sourceHeight}),
            (std::array<int, 6>{0, 0, 40, 40, 20, 20}));
  // Rows, the neighbour (the top row again) and a zero row.
  EXPECT_EQ(v.header.rowsLength, 22u * 60);
  ExpectImage(v.rows.data(), 60, 20, 20, [](int r, int col) { return Mark(r, col); });
  EXPECT_EQ(PixelAt(v.neighbour.data(), 0, 0, 3), Mark(0, 3));
}

TEST_F(ImageRenderersTest, UpsideDownStretchesReadTheirSourceReversed) {
  const JobSettings s = PageSettings();
  Win98Job job(s, "Flip");
  const Dib dib = ColourDib(4, 50);
  StretchDibCall c;
  c.destination = Sized(10, 200, 4, -50);
  c.source = Sized(0, 0, 4, 50);
  c.dib = dib.Source();
  c.rop3 = 0x00660046;
  c.clip = Rect(0, 0, 2480, 3508);
  EXPECT_EQ(StretchDibPoster(job, c, 1), 1u);

  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kStretchDibRecord);
  ASSERT_EQ(records.size(), 1u);
  const auto& v = ViewOf<StretchDibView>(records[0]);
  EXPECT_EQ((std::array<int, 4>{v.header.x, v.header.y, v.header.width, v.header.height}),
            (std::array<int, 4>{10, 150, 4, 50}));
  EXPECT_EQ(v.header.rop3, 0x00660046u);
  // The destination's top row shows the source's bottom row.
  ExpectImage(v.rows.data(), v.rowBytes, 4, 50, [](int r, int col) { return Mark(49 - r, col); });
}

TEST_F(ImageRenderersTest, DeviceStretchesGoWholeToTheFirstTile) {
  for (const bool landscape : {false, true}) {
    JobSettings s = PageSettings();
    s.posterTiles = 4;
    if (landscape) s = Landscape(s);
    Win98Job job(s, "Stretch");
    const DeviceImage image = ColourBitmap(8, 8);
    DevStretchBltCall c;
    c.destination = Sized(100, 100, 8, 8);
    c.source = Sized(0, 0, 8, 8);
    c.bitmap = image.header;
    c.bits = image.bits.data();
    c.rop3 = 0x00440328;
    PhysicalBrushCopy brush{};
    brush.style = 3;
    brush.colour = 0x123456;
    c.brush = brush;
    c.clip = Rect(100, 100, 108, 108);
    EXPECT_EQ(DevStretchBltRenderer(job, c, 1), 1u);

    Spooled spooled(job);
    ASSERT_TRUE(spooled.ok()) << spooled.problem();
    const auto records = spooled.Of(kBitBltRecord);
    ASSERT_EQ(records.size(), 1u) << landscape;
    EXPECT_EQ(records[0]->page, 0u);
    const auto& v = ViewOf<BitBltView>(records[0]);
    EXPECT_EQ(v.header.width, 8);
    EXPECT_EQ(v.header.rop3, landscape ? 0x00440328u : kSrcCopy);
    EXPECT_EQ(v.header.brush.colour, 0x123456u);  // carried as realised
    EXPECT_EQ(v.source->type, 0);
  }
}

TEST_F(ImageRenderersTest, NUpImagesShrinkIntoTheirSubPage) {
  // A full-page DIB on sub-page 2 of a portrait 4-up sheet: D = (1261, 13,
  // 1198, 1687), cut at the band lines 800 and 1600.
  JobSettings s = PageSettings();
  s.pagesPerSheet = 4;
  Win98Job job(s, "4-up");
  job.spool().subPage = 2;
  const Rgb grey{90, 90, 90};
  const Dib dib = ColourDib(2480, 3508, &grey);
  DibCall c;
  c.dib = dib.Source();
  c.clip = Rect(0, 0, 2480, 3508);
  EXPECT_EQ(DibNUp(job, c, 4), 1u);

  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kDibImageRecord);
  ASSERT_EQ(records.size(), 3u);
  const int tops[] = {13, 800, 1600}, heights[] = {787, 800, 100};
  for (int i = 0; i < 3; ++i) {
    const auto& v = ViewOf<DibImageView>(records[i]);
    EXPECT_EQ((std::array<int, 4>{v.header.x, v.header.y, v.header.width, v.header.height}),
              (std::array<int, 4>{1261, tops[i], 1198, heights[i]}));
    EXPECT_EQ(records[i]->data.size(), 8 + heights[i] * RowBytes(1199, 3));
    ExpectImage(v.rows.data(), v.rowBytes, 1198, heights[i], [&](int, int) { return grey; });
  }
}

TEST_F(ImageRenderersTest, TurnedSubPagesTurnTheirImages) {
  // Portrait 2-up: the page turns by the sheet height into its sub-page. A
  // 1-bit bitmap inked in its top-left quarter lands, turned and shrunk,
  // in the top right of the record's image.
  JobSettings s = PageSettings();
  s.pagesPerSheet = 2;
  Win98Job job(s, "2-up");
  const DeviceImage image = MonoBitmap(200, 100, [](int r, int c) { return r < 50 && c < 100; });
  EXPECT_EQ(BitBltNUp(job, Blt(&image, 0, 0, 200, 100, WholePage(s)), 2), 1u);

  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kBitBltRecord);
  ASSERT_EQ(records.size(), 1u);
  const auto& v = ViewOf<BitBltView>(records[0]);
  // The page's 100 lines become about 69 columns, its 200 columns 139 lines.
  const SubPageMapping map(SubPageRectPortrait(1, 300, 9, 2), SubPageTurn::kTurnedPortrait, 2480, 3508, 300, 9);
  const PageRect d = map.MapRect({0, 0, 200, 100});
  EXPECT_EQ((std::array<int, 4>{v.header.x, v.header.y, v.header.width, v.header.height}),
            (std::array<int, 4>{d.x, d.y, d.width, d.height}));
  const int w = v.header.width, h = v.header.height, stride = v.source->rowBytes;
  auto ink = [&](int r, int c) { return v.image[static_cast<std::size_t>((h - 1 - r) * stride + c)] != 0; };
  EXPECT_TRUE(ink(h / 4, w * 3 / 4));   // top right: the ink
  EXPECT_FALSE(ink(h / 4, w / 4));      // top left
  EXPECT_FALSE(ink(h * 3 / 4, w * 3 / 4));
  EXPECT_FALSE(ink(h * 3 / 4, w / 4));
}

TEST_F(ImageRenderersTest, NUpStretchesKeepTheirUnscaledSourceWithSpareRows) {
  for (const unsigned layout : {4u, 2u}) {
    JobSettings s = PageSettings();
    s.pagesPerSheet = static_cast<std::uint16_t>(layout);
    Win98Job job(s, "Stretch");
    const Dib dib = ColourDib(40, 30);
    StretchDibCall c;
    c.destination = Sized(0, 0, 400, 300);
    c.source = Sized(0, 0, 40, 30);
    c.dib = dib.Source();
    c.rop3 = kSrcCopy;
    c.clip = Rect(0, 0, 2480, 3508);
    EXPECT_EQ(StretchDibNUp(job, c, layout), 1u);
    Spooled spooled(job);
    ASSERT_TRUE(spooled.ok()) << spooled.problem();
    const auto records = spooled.Of(kStretchDibRecord);
    ASSERT_EQ(records.size(), 1u);
    const auto& v = ViewOf<StretchDibView>(records[0]);
    if (layout == 4) {
      // Upright: the whole source, its neighbour row and a zero row.
      EXPECT_EQ(v.header.sourceWidth, 40);
      EXPECT_EQ(v.header.sourceHeight, 30);
      EXPECT_EQ(v.header.rowsLength, 32u * RowBytes(40, 3));
      ExpectImage(v.rows.data(), v.rowBytes, 40, 30, [](int r, int col) { return Mark(r, col); });
    } else {
      // Turned: 30 columns of 40 lines, the neighbour row only.
      EXPECT_EQ(v.header.sourceWidth, 30);
      EXPECT_EQ(v.header.sourceHeight, 40);
      EXPECT_EQ(v.header.rowsLength, 41u * RowBytes(30, 3));
      ExpectImage(v.rows.data(), v.rowBytes, 30, 40, [](int r, int col) { return Mark(29 - col, r); });
    }
  }
}

TEST_F(ImageRenderersTest, WithoutTheImageLibraryOnlyUnscaledImagesArePainted) {
  std::filesystem::remove(machine_.Host("C:\\WINDOWS\\SYSTEM\\RastilPa.dll"));
  JobSettings s = PageSettings();
  Win98Job job(s, "Bare");
  ASSERT_FALSE(job.images().loaded());
  const DeviceImage image = ColourBitmap(4, 4);
  EXPECT_EQ(BitBltPoster(job, Blt(&image, 0, 0, 4, 4, WholePage(s)), 1), 1u);  // one to one
  DevStretchBltCall stretch;
  stretch.destination = Sized(10, 10, 8, 8);
  stretch.source = Sized(0, 0, 4, 4);
  stretch.bitmap = image.header;
  stretch.bits = image.bits.data();
  stretch.clip = Rect(10, 10, 18, 18);
  EXPECT_EQ(DevStretchBltRenderer(job, stretch, 1), 1u);
  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kBitBltRecord);
  ASSERT_EQ(records.size(), 2u);
  const auto& plain = ViewOf<BitBltView>(records[0]);
  ExpectImage(plain.image.data(), 12, 4, 4, [](int r, int c) { return Mark(r, c); });
  const auto& scaled = ViewOf<BitBltView>(records[1]);
  EXPECT_TRUE(std::all_of(scaled.image.begin(), scaled.image.end(), [](std::uint8_t b) { return b == 0; }));

  // N-up sources cannot be placed without it: nothing is recorded.
  s.pagesPerSheet = 4;
  Win98Job nup(s, "Bare 4-up");
  EXPECT_EQ(BitBltNUp(nup, Blt(&image, 0, 0, 4, 4, WholePage(s)), 4), 1u);
  Spooled none(nup);
  EXPECT_TRUE(none.Of(kBitBltRecord).empty());
}

TEST_F(ImageRenderersTest, BadSourcesAndMemoryFailures) {
  const JobSettings s = PageSettings();
  Win98Job job(s, "Faults");
  const DeviceImage image = ColourBitmap(4, 4);
  // A source rectangle beyond the bitmap fails the BitBlt.
  BitBltCall outside = Blt(&image, 0, 0, 4, 4, WholePage(s));
  outside.sourceX = 2;
  EXPECT_EQ(BitBltPoster(job, outside, 1), 0u);
  DeviceImage deep = image;
  deep.header.bitsPerPixel = 8;
  EXPECT_EQ(BitBltPoster(job, Blt(&deep, 0, 0, 4, 4, WholePage(s)), 1), 0u);

  // A DIB whose caller supplied only some of its rows: the pieces that
  // need others are left out, the call is accepted.
  const Dib dib = ColourDib(4, 1000);
  DibCall c;
  c.dib = DibSource(dib.info.data(), dib.bits.data(), 0, 100);  // storage rows 0..99: the DIB's bottom rows
  c.clip = Rect(0, 0, 4, 1000);
  EXPECT_EQ(DibPoster(job, c, 1), 1u);
  c.clip = Rect(0, 900, 4, 1000);
  EXPECT_EQ(DibPoster(job, c, 1), 1u);

  // Out of memory: BitBlt fails, DIBitsToDevice leaves the record out.
  platform::FailAllocationsAfter(0);
  EXPECT_EQ(BitBltPoster(job, Blt(&image, 0, 0, 4, 4, WholePage(s)), 1), 0u);
  c.dib = dib.Source();
  EXPECT_EQ(DibPoster(job, c, 1), 1u);
  platform::FailAllocationsAfter(-1);

  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  EXPECT_TRUE(spooled.Of(kBitBltRecord).empty());
  // Only the piece of the rows supplied: DIB rows 900..999.
  const auto dibs = spooled.Of(kDibImageRecord);
  ASSERT_EQ(dibs.size(), 1u);
  EXPECT_EQ(ViewOf<DibImageView>(dibs[0]).header.y, 900);
  ExpectImage(ViewOf<DibImageView>(dibs[0]).rows.data(), 12, 4, 100, [](int r, int col) { return Mark(900 + r, col); });
}

}  // namespace
}  // namespace mfp::journal::testing
