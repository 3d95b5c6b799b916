// The output records: polylines clipped to their clip rectangle and cut at
// band lines with PenUpMarkers between their runs, scan lines and
// poly-scan-lines cut to poster tiles and bands, landscape pages turned
// onto the sheet (styles 152 and 153), and the N-up sheets' mapping.
#include "journal/nup_geometry.h"
#include "journal/renderer_support.h"
#include "journal/tests/renderer_fixture.h"

namespace mfp::journal::testing {
namespace {

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class OutputRenderersTest : public RendererTest {};

// A call's points or scans, kept alive with the call.
struct Geometry {
  // Output stores a bare pointer into this vector, so it must not be changed or destroyed until
  // the renderer has returned.
  Bytes bytes;
  // Counts points or scans, not bytes: two points or two scans both give 2, whatever the size of
  // their data.
  std::int32_t count = 0;

  // Coordinates are narrowed to signed 16 bits, so they must lie in -32768..32767. For a scan line
  // the first point carries the line in its y, and each further point is a span of (left, right)
  // rather than a position.
  static Geometry Points(std::initializer_list<std::pair<int, int>> points) {
    Geometry g;
    for (auto [x, y] : points) {
      Point16 p;
      p.x = static_cast<std::int16_t>(x), p.y = static_cast<std::int16_t>(y);
      g.bytes.insert(g.bytes.end(), reinterpret_cast<const std::uint8_t*>(&p),
                     reinterpret_cast<const std::uint8_t*>(&p) + sizeof p);
      ++g.count;
    }
    return g;
  }
  // Scans of (top, bottom, columns...).
  static Geometry Scans(std::initializer_list<std::vector<int>> scans) {
    Geometry g;
    // Writes 16 bits, low byte first, so 800 (0x0320) goes out as 20 03.
    auto put = [&](int v) { g.bytes.push_back(static_cast<std::uint8_t>(v)), g.bytes.push_back(static_cast<std::uint8_t>(v >> 8)); };
    for (const auto& s : scans) {
      // The count of columns stands both before and after the scan, and leaves out top and bottom;
      // hence the - 2, and a scan needs at least those two values. {700, 750, 10, 20} becomes the
      // six words 2, 700, 750, 10, 20, 2.
      put(static_cast<int>(s.size()) - 2);
      for (int v : s) put(v);
      put(static_cast<int>(s.size()) - 2);
      ++g.count;
    }
    return g;
  }
};

// The call borrows g's bytes, so g must outlive it. The brush stays unset: such calls are looked
// for among the pen records, and the tests that set a brush look among the brush records. No clip
// is set either; a test that needs one adds it afterwards.
OutputCall Output(std::uint32_t style, const Geometry& g, const BandWindow& band) {
  OutputCall c;
  c.style = style;
  c.count = g.count;
  c.points = g.bytes.data();
  PenCopy pen{};
  pen.style = 0;
  pen.colour = 0x0000FF;
  c.pen = pen;
  c.drawMode.rop2 = 13;
  c.band = band;
  return c;
}

using Segments = std::vector<Segment32>;
// The marker takes the place of a whole segment in the list, so it also adds two points to the
// record's count.
constexpr Segment32 kUp{-3, 3, 3, -3};

// Pen and brush output records are read through this same view, so one helper serves both.
const OutputRecordView& Out(const Spooled::Record* r) { return ViewOf<OutputRecordView>(r); }

TEST_F(OutputRenderersTest, PolylinesAreClippedIntoRunsWithPenUpMarkers) {
  const JobSettings s = PageSettings();
  struct Case {
    const char* what;
    Geometry points;
    Rect16 clip;
    Segments expected;
  } cases[] = {
      {"leaves and comes back", Geometry::Points({{10, 10}, {50, 10}, {50, 300}, {90, 300}, {90, 10}, {120, 10}}),
       Rect(0, 0, 200, 200),
       {{10, 10, 50, 10}, {50, 10, 50, 200}, kUp, {90, 200, 90, 10}, {90, 10, 120, 10}}},
      // Both ends outside: its crossings of the top and bottom edges, in
      // its own column.
      {"vertical through the clip", Geometry::Points({{100, -50}, {100, 500}}), Rect(0, 0, 800, 400),
       {{100, 0, 100, 400}}},
      {"from outside in", Geometry::Points({{-100, 50}, {100, 50}, {100, 100}}), Rect(0, 0, 800, 400),
       {{0, 50, 100, 50}, {100, 50, 100, 100}}},
      {"diagonal across a corner", Geometry::Points({{-10, 50}, {50, -10}}), Rect(0, 0, 100, 100), {{0, 40, 40, 0}}},
      {"missing the clip", Geometry::Points({{-10, 150}, {150, 410}}), Rect(0, 0, 100, 100), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new job for each case, so that a record can only come from the case being checked.
    Win98Job job(s, "Lines");
    OutputCall call = Output(kPolylineStyle, c.points, WholePage(s));
    call.clip = c.clip;
    // The call succeeds even when the clip leaves nothing to draw, as in the last case.
    EXPECT_EQ(OutputPoster(job, call, 1), 1u);
    Spooled spooled(job);
    ASSERT_TRUE(spooled.ok()) << spooled.problem();
    const auto records = spooled.Of(kPenOutputRecord);
    if (c.expected.empty()) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    // ASSERT, since the lines below read records[0] and would run past an empty list.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Out(records[0]).style, kPolylineStyle);
    // The count is of points, two to a segment, markers included: the first case has four segments
    // and a marker, so 10.
    EXPECT_EQ(Out(records[0]).count, 2 * c.expected.size());
    EXPECT_EQ(Out(records[0]).pen.colour, 0x0000FFu);
    EXPECT_EQ(Out(records[0]).Segments(), c.expected);
  }
}

TEST_F(OutputRenderersTest, LinesCrossingBandLinesAreInEveryBandTheyCross) {
  const JobSettings s = PageSettings();
  Win98Job job(s, "Bands");
  const Geometry diagonal = Geometry::Points({{0, 700}, {100, 900}});
  EXPECT_EQ(OutputPoster(job, Output(kPolylineStyle, diagonal, WholePage(s)), 1), 1u);
  // A line on the band line, drawn in the band below it: not lost.
  BandWindow second = WholePage(s);
  // Only the lines are narrowed; left and right remain those of the whole page.
  second.top = 800, second.bottom = 1600;
  const Geometry onTheLine = Geometry::Points({{0, 800}, {500, 800}});
  EXPECT_EQ(OutputPoster(job, Output(kPolylineStyle, onTheLine, second), 1), 1u);
  // Outside the band the driver renders: not recorded.
  const Geometry above = Geometry::Points({{0, 10}, {500, 20}});
  // A call with nothing inside its window still returns 1, so only the record count of 3 shows
  // that it was left out.
  EXPECT_EQ(OutputPoster(job, Output(kPolylineStyle, above, second), 1), 1u);

  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kPenOutputRecord);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]->band.top, 0);
  EXPECT_EQ(Out(records[0]).Segments(), (Segments{{0, 700, 100, 900}}));
  EXPECT_EQ(records[1]->band.top, 800);
  EXPECT_EQ(Out(records[1]).Segments(), (Segments{{0, 700, 100, 900}}));
  EXPECT_EQ(records[2]->band.top, 800);
  EXPECT_EQ(Out(records[2]).Segments(), (Segments{{0, 800, 500, 800}}));
}

TEST_F(OutputRenderersTest, AScanLineOnABandLineIsRecordedOnceInTheBandBelow) {
  const JobSettings s = PageSettings();
  Win98Job job(s, "Band line");
  BandWindow first = WholePage(s), second = WholePage(s);
  first.top = 0, first.bottom = 800;
  second.top = 800, second.bottom = 1600;
  // The driver issues the scan line with both bands that touch line 800.
  const Geometry scan = Geometry::Points({{0, 800}, {10, 20}});
  // Both calls report success although they leave a single record between them, so the return
  // value does not tell whether something was recorded.
  EXPECT_EQ(OutputPoster(job, Output(kScanlineStyle, scan, first), 1), 1u);
  EXPECT_EQ(OutputPoster(job, Output(kScanlineStyle, scan, second), 1), 1u);
  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kPenOutputRecord);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->band.top, 800);
  EXPECT_EQ(Out(records[0]).Points(), (std::vector<Point32>{{0, 800}, {10, 20}}));
}

// Each tile is a page of its own and has its origin at its own top left corner, so coordinates
// past a border start again from 0. With four tiles the page is enlarged by 2 and laid out two by
// two: (1280, 50) becomes (2560, 100), which is (80, 100) on the second tile.
TEST_F(OutputRenderersTest, PosterPolylinesGoToEveryTileTheyCross) {
  struct Case {
    bool landscape;
    std::pair<int, int> from, to;
    // Pages count from 0 while the comments below count tiles from 1, so tiles 1 and 3 are pages 0
    // and 2.
    std::vector<std::pair<unsigned, Segments>> pages;  // each record's page and segments
  };
  // K is 2480 here, so row 2400 turns into column 79. The border row 2480 turns into column -1:
  // the polyline keeps its end point on the border, one column off the sheet, instead of having it
  // clamped to 0.
  const std::int32_t K = LandscapeExtent(Landscape(PageSettings()));
  const std::vector<Case> cases = {
      // Enlarged by 2: from (2400, 100) to (2560, 100), across tiles 1 and 2.
      {false, {1200, 50}, {1280, 50}, {{0u, {{2400, 100, 2480, 100}}}, {1u, {{0, 100, 80, 100}}}}},
      // Landscape: page line 100 from row 2400 to 2600, across the border of
      // tiles 1 and 3 (page row 2480); each tile's rows turn into its
      // sheet's columns K - 1 - row, as its fills' do.
      {true,
       {50, 1200},
       {50, 1300},
       {{0u, {{K - 1 - 2400, 100, K - 1 - 2480, 100}}}, {2u, {{K - 1, 100, K - 1 - 120, 100}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.landscape ? "landscape" : "portrait");
    JobSettings s = c.landscape ? Landscape(PageSettings()) : PageSettings();
    // Must be set before the job is built from s, and WholePage below takes the same settings.
    s.posterTiles = 4;
    Win98Job job(s, "Poster");
    const Geometry line = Geometry::Points({c.from, c.to});
    EXPECT_EQ(OutputPoster(job, Output(kPolylineStyle, line, WholePage(s)), 1), 1u);
    Spooled spooled(job);
    ASSERT_TRUE(spooled.ok()) << spooled.problem();
    const auto records = spooled.Of(kPenOutputRecord);
    // Also keeps c.pages[i] in range in the loop below.
    ASSERT_EQ(records.size(), c.pages.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i]->page, c.pages[i].first);
      EXPECT_EQ(Out(records[i]).Segments(), c.pages[i].second);
    }
  }
}

// Turning makes a page column x the sheet line x, and a page row y the sheet column K - 1 - y. Row
// 10 therefore lands on column 2480 - 1 - 10 = 2469, and the line's x range becomes its range of
// sheet lines.
TEST_F(OutputRenderersTest, LandscapePolylinesAreTurnedIntoTheBandsTheyCross) {
  JobSettings s = Landscape(PageSettings());  // K = 2480
  Win98Job job(s, "Landscape");
  BandWindow band = WholePage(s);
  // Page columns are sheet lines here, so a window of columns 0 to 800 stands for the sheet's
  // first band.
  band.left = 0, band.right = 800;
  const Geometry line = Geometry::Points({{100, 10}, {900, 10}});
  EXPECT_EQ(OutputPoster(job, Output(kPolylineStyle, line, band), 1), 1u);
  // A clip wholly beyond K draws nothing and fails.
  OutputCall beyond = Output(kPolylineStyle, line, band);
  // Row 2480 would turn into column -1, so no row of this clip is on the sheet. Unlike a polyline
  // that merely misses its clip, this makes the call return 0.
  beyond.clip = Rect(0, 2480, 800, 2600);
  EXPECT_EQ(OutputPoster(job, beyond, 1), 0u);
  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kPenOutputRecord);
  // Cut to the band window at page column 800: sheet lines 100 to 800, in
  // the band of the window, on sheet column K - 1 - 10, where a scan line
  // of page row 10 lands too.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->band.top, 0);
  EXPECT_EQ(Out(records[0]).Segments(), (Segments{{2469, 100, 2469, 800}}));
}

TEST_F(OutputRenderersTest, ScanLinesAreCutToTilesAndFillEveryEnlargedLine) {
  JobSettings s = PageSettings();
  s.posterTiles = 4;
  Win98Job job(s, "Scans");
  // Line 20, spans 1000..1240 and 1240..1300, enlarged: 2000..2480 ends on
  // tile 1's right edge and is left out of tile 2; 2480..2600 starts there
  // and is left out of tile 1.
  const Geometry scan = Geometry::Points({{0, 20}, {1000, 1240}, {1240, 1300}});
  OutputCall c = Output(kScanlineStyle, scan, WholePage(s));
  PhysicalBrushCopy brush{};
  // For this style the recorded brush colour is the draw mode's text colour; the brush's own
  // colour is left at 0 so that a mix-up would show.
  brush.style = 7;
  c.brush = brush;
  c.drawMode.textColour = 0x00AABB;
  EXPECT_EQ(OutputPoster(job, c, 1), 1u);
  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kBrushOutputRecord);
  ASSERT_EQ(records.size(), 4u);  // lines 40 and 41 on tiles 1 and 2
  for (int i = 0; i < 4; ++i) {
    const auto& v = Out(records[i]);
    EXPECT_EQ(records[i]->page, i < 2 ? 0u : 1u);
    EXPECT_EQ(v.style, kScanlineStyle);
    EXPECT_EQ(v.brush.colour, 0x00AABBu);
    const std::vector<Point32> tile1 = {{0, 40 + i}, {2000, 2480}};
    const std::vector<Point32> tile2 = {{0, 40 + i - 2}, {0, 120}};
    EXPECT_EQ(v.Points(), i < 2 ? tile1 : tile2);
  }
}

TEST_F(OutputRenderersTest, LandscapeScanLinesBecomeColumnsCutAtBandLines) {
  JobSettings s = Landscape(PageSettings(600));
  s.bandWidth = 4800;  // K = 4800
  s.pageHeight = 4800;
  Win98Job job(s, "Columns");
  const Geometry scan = Geometry::Points({{0, 10}, {350, 450}});
  EXPECT_EQ(OutputPoster(job, Output(kScanlineStyle, scan, WholePage(s)), 1), 1u);
  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kPenOutputRecord);
  ASSERT_EQ(records.size(), 2u);  // bands of 400 lines
  // In this style the first point holds the column in x, where an ordinary scan line holds its
  // line in y.
  EXPECT_EQ(Out(records[0]).style, kColumnScanlineStyle);
  EXPECT_EQ(Out(records[0]).Points(), (std::vector<Point32>{{4789, 0}, {350, 400}}));
  EXPECT_EQ(Out(records[1]).Points(), (std::vector<Point32>{{4789, 0}, {400, 450}}));
}

// The scan from 750 to 850 is split at 800, and both parts keep all four of its columns, that is,
// both spans. Scans lying within one band pass unchanged, so each band ends up with two scans.
TEST_F(OutputRenderersTest, PolyScanlinesAreCutAtEveryBandLine) {
  const JobSettings s = PageSettings();
  Win98Job job(s, "Fill");
  const Geometry scans = Geometry::Scans({{700, 750, 10, 20}, {750, 850, 10, 30, 40, 50}, {850, 900, 15, 25}});
  OutputCall c = Output(kPolyScanlineStyle, scans, WholePage(s));
  PhysicalBrushCopy brush{};
  brush.colour = 0x00123456;
  c.brush = brush;
  c.drawMode.rop2 = 7;
  EXPECT_EQ(OutputPoster(job, c, 1), 1u);
  // The same fill once more without a brush must give the same cuts, this time in pen records.
  c.brush.reset();
  EXPECT_EQ(OutputPoster(job, c, 1), 1u);
  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  // Reduces a scan to its first line, last line and number of columns, enough to see where it was
  // cut.
  auto lines = [](const OutputRecordView& v) {
    std::vector<std::array<int, 3>> out;
    for (const ScanView& scan : v.Scans()) out.push_back({scan.first, scan.second, static_cast<int>(scan.count())});
    return out;
  };
  for (const std::uint16_t type : {kBrushOutputRecord, kPenOutputRecord}) {
    const auto records = spooled.Of(type);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(lines(Out(records[0])), (std::vector<std::array<int, 3>>{{700, 750, 2}, {750, 800, 4}}));
    EXPECT_EQ(lines(Out(records[1])), (std::vector<std::array<int, 3>>{{800, 850, 4}, {850, 900, 2}}));
  }
  // Raster operation and colour must come from the call, so values other than the helper's
  // defaults were used above.
  const auto& brushed = Out(spooled.Of(kBrushOutputRecord)[0]);
  EXPECT_EQ(brushed.rop2, 7);
  EXPECT_EQ(brushed.brush.colour, 0x00123456u);
}

TEST_F(OutputRenderersTest, LandscapePosterFillsTurnOnEveryTile) {
  JobSettings s = Landscape(PageSettings());
  s.posterTiles = 4;
  Win98Job job(s, "Poster fill");
  const std::int32_t K = LandscapeExtent(job.settings());
  // Enlarged: lines 2400..2600 and columns 100..140, across the border of
  // tiles 1 and 3 (page line 2480).
  const Geometry scans = Geometry::Scans({{1200, 1300, 50, 70}});
  EXPECT_EQ(OutputPoster(job, Output(kPolyScanlineStyle, scans, WholePage(s)), 1), 1u);
  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kPenOutputRecord);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->page, 0u);
  EXPECT_EQ(records[1]->page, 2u);
  // Gives the first scan's two ends and its two values. After turning, first is the larger end: 79
  // down to 0 on the first tile, where the border's -1 is clamped to 0, and 2479 down to 2359 on
  // the other.
  auto scan = [](const Spooled::Record* r) {
    const ScanView v = Out(r).Scans().at(0);
    return std::array<int, 4>{v.first, v.second, v.value(0), v.value(1)};
  };
  EXPECT_EQ(Out(records[0]).style, kColumnPolyScanlineStyle);
  // Tile 1: page lines 2400..2480 become columns K - 1 - 2400 .. K - 1 - 2480.
  EXPECT_EQ(scan(records[0]), (std::array<int, 4>{K - 1 - 2400, std::max(K - 1 - 2480, 0), 100, 140}));
  // Tile 3: lines 0..120 of its own page.
  EXPECT_EQ(scan(records[1]), (std::array<int, 4>{K - 1, K - 1 - 120, 100, 140}));
}

// Expected values are taken from a mapping set up like the job's, not from fixed numbers. Of the
// five calls only two leave records: the first polyline, in both bands it touches, and the scan
// line, in one.
TEST_F(OutputRenderersTest, NUpOutputIsMappedIntoTheSubPage) {
  JobSettings s = PageSettings();
  s.pagesPerSheet = 4;  // upright sub-pages
  Win98Job job(s, "4-up");
  const SubPageMapping map(SubPageRectPortrait(1, 300, 9, 4), SubPageTurn::kUpright, 2480, 3508, 300, 9);
  auto at = [&](int x, int y) { return map.MapPoint(x, y); };
  // Crossing the sheet's band line 800, and a segment lying on it.
  int onLine = 0;
  while (at(0, onLine).y < 800) ++onLine;
  ASSERT_EQ(at(0, onLine).y, 800);
  const Geometry line = Geometry::Points({{0, 1500}, {200, 1800}, {400, onLine}, {600, onLine}});
  EXPECT_EQ(OutputNUp(job, Output(kPolylineStyle, line, WholePage(s)), 4), 1u);
  // One point makes no segment: nothing is recorded, and the call still succeeds.
  EXPECT_EQ(OutputNUp(job, Output(kPolylineStyle, Geometry::Points({{5, 5}}), WholePage(s)), 4), 1u);
  BandWindow low = WholePage(s);
  // All the line's points are above 3000, so this call leaves no record either.
  low.top = 3000;
  EXPECT_EQ(OutputNUp(job, Output(kPolylineStyle, line, low), 4), 1u);
  // A style other than the three drawn here leaves no record and still returns 1.
  EXPECT_EQ(OutputNUp(job, Output(3, line, WholePage(s)), 4), 1u);
  const Geometry scan = Geometry::Points({{7, 100}, {10, 20}, {30, 40}});
  EXPECT_EQ(OutputNUp(job, Output(kScanlineStyle, scan, WholePage(s)), 4), 1u);

  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto records = spooled.Of(kPenOutputRecord);
  ASSERT_EQ(records.size(), 3u);
  auto seg = [&](int x1, int y1, int x2, int y2) {
    return Segment32{at(x1, y1).x, at(x1, y1).y, at(x2, y2).x, at(x2, y2).y};
  };
  // Band 0: the scan line (added to it later) comes after the polyline.
  EXPECT_EQ(Out(records[0]).Segments(),
            (Segments{seg(0, 1500, 200, 1800), seg(200, 1800, 400, onLine), seg(400, onLine, 600, onLine)}));
  // 16 bytes ahead of the points and 8 for each of three points. In the first point only the line
  // is mapped; its x, 7, is carried over as it is. Both ends of a span are mapped one by one.
  EXPECT_EQ(records[1]->data.size(), 40u);
  EXPECT_EQ(Out(records[1]).Points(),
            (std::vector<Point32>{{7, at(0, 100).y}, {at(10, 100).x, at(20, 100).x}, {at(30, 100).x, at(40, 100).x}}));
  // Each band holds the polyline whole, all three segments, and not just the part within its
  // lines.
  EXPECT_EQ(records[2]->band.top, 800);
  EXPECT_EQ(Out(records[2]).Segments(), (Segments{seg(0, 1500, 200, 1800), seg(200, 1800, 400, onLine),
                                                  seg(400, onLine, 600, onLine)}));
}

// On a turned sub-page the page's columns run down the sheet, so a horizontal scan line becomes a
// vertical run, which may cross band lines and must be cut there.
TEST_F(OutputRenderersTest, TurnedSubPagesRunScansDownTheSheet) {
  JobSettings s = PageSettings();
  s.pagesPerSheet = 2;  // portrait 2-up: turned
  Win98Job job(s, "2-up");
  const SubPageMapping map(SubPageRectPortrait(1, 300, 9, 2), SubPageTurn::kTurnedPortrait, 2480, 3508, 300, 9);
  // Page columns 1000..1300 of line 50 run across sheet line 800.
  const Geometry scan = Geometry::Points({{0, 50}, {1000, 1300}});
  EXPECT_EQ(OutputNUp(job, Output(kScanlineStyle, scan, WholePage(s)), 2), 1u);
  const Geometry scans = Geometry::Scans({{40, 60, 1000, 1300}});
  OutputCall fill = Output(kPolyScanlineStyle, scans, WholePage(s));
  fill.brush = PhysicalBrushCopy{};
  EXPECT_EQ(OutputNUp(job, fill, 2), 1u);

  Spooled spooled(job);
  ASSERT_TRUE(spooled.ok()) << spooled.problem();
  const auto runs = spooled.Of(kPenOutputRecord);
  ASSERT_EQ(runs.size(), 2u);
  const PageRect a = map.MapPoint(1000, 50), b = map.MapPoint(1300, 50);
  ASSERT_LT(a.y, 800);
  ASSERT_GT(b.y, 800);
  // 16 bytes ahead of the points and two points of 8: the sheet column, then the run's first and
  // last line.
  EXPECT_EQ(runs[0]->data.size(), 32u);
  EXPECT_EQ(Out(runs[0]).Points(), (std::vector<Point32>{{a.x, 0}, {a.y, 800}}));
  EXPECT_EQ(Out(runs[1]).Points(), (std::vector<Point32>{{a.x, 0}, {800, b.y}}));
  const auto fills = spooled.Of(kBrushOutputRecord);
  ASSERT_EQ(fills.size(), 2u);
  // The scan adds 8 bytes for its two counts, top and bottom, and 4 for its two columns, to the
  // 278 bytes ahead of it.
  EXPECT_EQ(fills[0]->data.size(), 278u + 8 + 4);
  const ScanView v = Out(fills[0]).Scans().at(0);
  EXPECT_EQ((std::array<int, 4>{v.first, v.second, v.value(0), v.value(1)}),
            (std::array<int, 4>{map.MapPoint(1000, 40).y, 800, map.MapPoint(1000, 60).x, map.MapPoint(1000, 40).x}));
}

TEST_F(OutputRenderersTest, MalformedScansAndMemoryFailuresFailTheCall) {
  const JobSettings s = PageSettings();
  Win98Job job(s, "Faults");
  Geometry odd = Geometry::Scans({{10, 20, 1, 2}});
  // Changes the low byte of the count in front of the scan from 2 to 3. Columns come in pairs of
  // left and right, so an odd count cannot describe spans and the call returns 0.
  odd.bytes[0] = 3;  // an odd count of columns
  EXPECT_EQ(OutputPoster(job, Output(kPolyScanlineStyle, odd, WholePage(s)), 1), 0u);
  // From here the renderer's allocations fail at once, so the job had to be built before. The
  // line's vector is made while this is on and must not draw on the allocations that fail.
  platform::FailAllocationsAfter(0);
  const Geometry line = Geometry::Points({{0, 0}, {10, 10}});
  EXPECT_EQ(OutputPoster(job, Output(kPolylineStyle, line, WholePage(s)), 1), 0u);
  // Later tests need their memory back. The checks above are EXPECTs, which go on after a failure;
  // an ASSERT would return before this line.
  platform::FailAllocationsAfter(-1);
}

}  // namespace
}  // namespace mfp::journal::testing
