// The stand-in driver printing through the Windows 98 journal into the
// machine's spooler, the band spool job read back: headers, margins, page
// counts, the bands a page is cut into and the sub-pages of N-up sheets.
//
// Through Vemo32a.dll as installed, and through the journal linked in with
// renderers that mark where each call would be recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "journal/nup_geometry.h"
#include "journal/tests/sample_jobs.h"
#include "journal/win98_journal.h"
#include "outside/driver98/driver98.h"
#include "outside/driver98/linked_journal.h"
#include "platform/machine/control.h"
#include "platform/spooler/winspool.h"
#include "platform/testing/machine_fixture.h"

namespace mfp::outside::driver98 {
namespace {

using journal::SpoolJobData;
using journal::Win98Job;

// Prints small documents through the driver and a journal into the spooler of a simulated Windows
// 98 machine, then checks the band job read back from the queue. Some tests load the installed
// journal DLL and decode its real records. The others link the journal in with renderers that
// write a numbered mark for each call, which shows the band, tile or sub-page the call was sent
// to. Every test goes through the fixture's Print, which expects exactly one queued job and
// deletes it after reading.
constexpr const char* kPrinter = "MFP Printer";
constexpr const char* kSystem = "C:\\WINDOWS\\SYSTEM\\";

// ---- The journal linked in, with marking renderers ----

constexpr std::uint16_t kMarkRecord = 0x7E01;  // a type the reader carries and skips

// A mark: the call's number in the document, its layout and sub-page, its
// tile, and for N-up sheets the sub-page rectangle.
struct Mark {
  std::uint32_t serial = 0;
  std::uint16_t layout = 0, subPage = 0, tile = 0;
  journal::PageRect subPageRect;
};

// The marking renderers are free functions without state, so the count lives here. SetUp resets
// it, and a test that compares numbers after a second print must reset it again.
unsigned g_serial = 0;

// The page line that decides a call's band: its BandWindow's first line,
// or for the calls without one the first line of their clip (page columns
// in landscape).
std::int32_t BandLine(const journal::BandWindow& b, bool landscape) { return landscape ? b.left : b.top; }
std::int32_t BandLine(const journal::Rect16& r, bool landscape) { return landscape ? r.left : r.top; }
// One overload for each kind of call lets MarkCall find the deciding line without knowing which
// structure it has.
std::int32_t LineOf(const journal::BitBltCall& c, bool l) { return BandLine(c.band, l); }
std::int32_t LineOf(const journal::OutputCall& c, bool l) { return BandLine(c.band, l); }
std::int32_t LineOf(const journal::TextCall& c, bool l) { return BandLine(c.band, l); }
std::int32_t LineOf(const journal::DibCall& c, bool l) { return BandLine(c.clip, l); }
std::int32_t LineOf(const journal::StretchDibCall& c, bool l) { return BandLine(c.clip, l); }
std::int32_t LineOf(const journal::DevStretchBltCall& c, bool l) { return BandLine(c.clip, l); }

// Takes the place of a renderer: instead of drawing, it adds a mark to the spool where the call
// belongs. Layout 1, which posters use too, picks the band from the call's line; N-up layouts
// record the sub-page's rectangle. Returns 1, or 0 once a record can't be added.
template <class Call>
DWORD MarkCall(Win98Job& job, const Call& call, unsigned layout) {
  const journal::JobSettings& s = job.settings();
  const bool landscape = s.orientation != 1;
  const std::uint16_t subPage = job.spool().subPage;
  // Taken once for each call, before the loop over tiles, so all tiles of a poster carry the same
  // number for the same call.
  const std::uint32_t serial = g_serial++;
  // The payload is 26 bytes: the number in 4, three 2-byte values and four 4-byte ones. MarksOf
  // reads them back by fixed offsets, so a change here must be made there too.
  auto payload = [&](unsigned tile, const journal::PageRect& r) {
    journal::PayloadWriter w;
    w.PutU32(serial).PutU16(static_cast<std::uint16_t>(layout)).PutU16(subPage).PutU16(static_cast<std::uint16_t>(tile));
    w.PutI32(r.x).PutI32(r.y).PutI32(r.width).PutI32(r.height);
    return w.Take();
  };
  if (layout == 1) {
    const unsigned band = static_cast<unsigned>(LineOf(call, landscape)) / journal::BandHeightFor(s.resolution);
    for (unsigned tile = 0; tile < job.spool().tileCount(); ++tile) {
      if (!job.spool().AddBandRecord(tile, band, kMarkRecord, payload(tile, {}))) return 0;
    }
    return 1;
  }
  const journal::PageRect r = landscape ? journal::SubPageRectLandscape(subPage, s.resolution, s.paperSize, layout)
                                        : journal::SubPageRectPortrait(subPage, s.resolution, s.paperSize, layout);
  // All marks of an N-up sheet go to tile 0 and band 0, wherever the sub-page lies, which is why
  // the N-up test reads just the first band.
  return job.spool().AddBandRecord(0, 0, kMarkRecord, payload(0, r)) ? 1 : 0;
}

template <class Call>
journal::RendererSet<Call> MarkSet() {
  // Every slot gets the same function, since the layout argument already tells it what it needs.
  // Whichever slot the journal picks, a mark is written.
  return {MarkCall<Call>, MarkCall<Call>, MarkCall<Call>, MarkCall<Call>, MarkCall<Call>, MarkCall<Call>};
}

const journal::Renderers& MarkingRenderers() {
  // Static, so the reference handed out stays valid for every LinkedJournal built on it.
  static const journal::Renderers r{MarkSet<journal::BitBltCall>(),     MarkSet<journal::OutputCall>(),
                                    MarkSet<journal::TextCall>(),       MarkSet<journal::DibCall>(),
                                    MarkSet<journal::StretchDibCall>(), MarkCall<journal::DevStretchBltCall>,
                                    MarkCall<journal::DevStretchBltCall>};
  return r;
}

std::vector<Mark> MarksOf(const journal::SpoolBand& band) {
  std::vector<Mark> marks;
  for (const auto& r : band.records) {
    // Other record types are passed over, and the exact size keeps the fixed offsets below inside
    // the data.
    if (r.type != kMarkRecord || r.data.size() != 26) continue;
    Mark m;
    auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(r.data[at] | r.data[at + 1] << 8); };
    auto i32 = [&](std::size_t at) {
      // Little-endian. The top byte is shifted as unsigned because a byte of 0x80 or more would
      // overflow a signed int; the final cast brings negative values back.
      return static_cast<std::int32_t>(r.data[at] | r.data[at + 1] << 8 | r.data[at + 2] << 16 |
                                       static_cast<std::uint32_t>(r.data[at + 3]) << 24);
    };
    m.serial = static_cast<std::uint32_t>(i32(0));
    m.layout = u16(4), m.subPage = u16(6), m.tile = u16(8);
    m.subPageRect = {i32(10), i32(14), i32(18), i32(22)};
    marks.push_back(m);
  }
  return marks;
}

// ---- Documents ----

page::Document Pages(unsigned count, std::vector<page::Shape> shapes = {}) {
  page::Document doc;
  doc.name = "Road";
  for (unsigned i = 0; i < count; ++i) doc.pages.push_back({shapes});
  return doc;
}

// A fill without an outline makes a single drawing call, hence one mark a page. It lies within the
// first 800 lines and columns, so it falls in band 0 in both orientations.
const page::Shape kSmallRect = page::Rectangle{{100, 100, 200, 150}, std::nullopt, page::kBlack};

// A page of every kind of shape: text, a line, a filled and outlined
// rectangle, a polygon, an ellipse, 1-bit and 24-bit images, each drawn one
// to one and scaled.
std::vector<page::Shape> Everything() {
  // Several shapes cross band lines on purpose. At 300 dpi in portrait the line runs through bands
  // 0 to 3, and the rectangle from 700 to 900 straddles the first boundary at 800.
  return {
      page::Text{{100, 100}, 40, "Hello", page::kBlack, std::nullopt},
      page::Line{{{0, 0}, {2000, 3000}}, page::kBlack},
      page::Rectangle{{50, 700, 400, 900}, page::kBlack, page::Colour{0, 128, 0}},
      page::Polygon{{{500, 500}, {900, 600}, {700, 1000}}, page::kBlack},
      page::Ellipse{{1000, 1000, 1100, 1050}, page::kBlack},
      page::Checkerboard({100, 1500, 132, 1532}, 32, 32, 4),
      page::Checkerboard({100, 1600, 164, 1664}, 32, 32, 4),  // scaled
      page::Gradient({300, 1500, 350, 1600}, 50, 100),
      page::Gradient({600, 1500, 700, 1700}, 50, 100),  // scaled
  };
}

// Gives each test its own Windows 98 machine with the printer queue and the journal's DLLs in
// place. Since gtest builds a new fixture object for each test, no jobs carry over from one to the
// next.
class JournalRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::AddPrinterQueue(kPrinter, "USB001", "Ridur"));
    machine_.Install(mfp::testing::BinDir() / journal::kVemo32aFile, std::string(kSystem) + journal::kVemo32aFile);
    machine_.Install(mfp::testing::BinDir() / "RastilPa.dll", std::string(kSystem) + "RastilPa.dll");
    // Tests compare marks with absolute numbers, so each has to start counting from 0.
    g_serial = 0;
  }

  // Prints through `port` and reads back the one job queued.
  SpoolJobData Print(JournalPort& port, const DriverSettings& s, const page::Document& doc) {
    PrintReport report;
    // EXPECT is used throughout because gtest's ASSERT macros can't be used in a function that
    // returns a value. After a failure the job may come back empty, so callers assert the page
    // count before they index into it.
    EXPECT_TRUE(Driver98(port, s).Print(doc, &report));
    EXPECT_EQ(report.refused, 0u);
    SpoolJobData job;
    auto ids = journal::testing::QueuedJobs(kPrinter);
    EXPECT_EQ(ids.size(), 1u);
    std::string problem;
    if (!ids.empty()) {
      EXPECT_TRUE(journal::testing::ReadSpooledJob(ids.back(), &job, &problem)) << problem;
      HANDLE printer;
      OpenPrinterA(kPrinter, &printer, nullptr);
      // Removing the job lets a test print again and still find exactly one in the queue.
      SetJobA(printer, ids.back(), 0, nullptr, JOB_CONTROL_DELETE);
      ClosePrinter(printer);
    }
    return job;
  }

  mfp::testing::MachineRoot machine_{platform::Flavour::Windows98};
};

// The expected count is the number of sheets, rounded up, times the poster's tiles: 3 pages 2-up
// need 2 sheets, 7 pages 6-up need 2, and 2 pages on a poster of 4 make 8. An empty document still
// spools a job, with no pages.
TEST_F(JournalRoadTest, DocumentsSpoolWithTheirHeadersAndPageCounts) {
  std::string error;
  auto journal = LoadedJournal::Load(&error);
  ASSERT_TRUE(journal) << error;
  struct Case {
    const char* what;
    unsigned pages;
    std::uint16_t resolution = 300, pagesPerSheet = 1, posterTiles = 1;
    bool landscape = false, reverse = false;
    unsigned expectedPages;
  } cases[] = {
      {"an empty document", 0, 300, 1, 1, false, false, 0},
      {"one page", 1, 300, 1, 1, false, false, 1},
      {"many pages", 5, 300, 1, 1, false, false, 5},
      {"2-up", 3, 300, 2, 1, false, false, 2},
      {"4-up", 6, 300, 4, 1, false, false, 2},
      {"6-up", 7, 600, 6, 1, false, false, 2},
      {"a poster of 4", 2, 300, 1, 4, false, false, 8},
      {"a poster of 9", 1, 300, 1, 9, false, false, 9},
      {"reversed", 3, 300, 1, 1, false, true, 3},
      {"landscape", 2, 300, 1, 1, true, false, 2},
      {"landscape 4-up", 5, 600, 4, 1, true, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DriverSettings s;
    s.resolution = c.resolution;
    s.pagesPerSheet = c.pagesPerSheet;
    s.posterTiles = c.posterTiles;
    s.landscape = c.landscape;
    s.reverseOrder = c.reverse;
    // Four different margins, so that any two sides swapped on the way would show.
    s.marginsMm = {3, 4, 5, 10};
    s.copies = 2;
    const SpoolJobData job = Print(*journal, s, Pages(c.pages, Everything()));
    const journal::JobSettings& h = job.header.settings;
    EXPECT_EQ(job.header.pageCount, c.expectedPages);
    ASSERT_EQ(job.pages.size(), c.expectedPages);
    EXPECT_EQ(h.orientation, c.landscape ? 2 : 1);
    EXPECT_EQ(h.copies, 2);
    EXPECT_EQ(h.pagesPerSheet, c.pagesPerSheet);
    // Margins in dots, in the portrait order whatever the orientation; the
    // sheets of N-up and posters have none (a poster's page is its
    // printable area).
    auto dots = [&](int mm) { return s.MarginlessSheets() ? 0 : mm * c.resolution * 10 / 254; };
    // The division drops the fraction: 3 mm at 300 dpi is 9000 / 254, or 35 dots, and 10 mm is
    // 118. The same four values are expected in landscape.
    EXPECT_EQ((std::array<int, 4>{h.leftMargin, h.topMargin, h.rightMargin, h.bottomMargin}),
              (std::array<int, 4>{dots(3), dots(4), dots(5), dots(10)}));
    int shortSide = c.resolution == 300 ? 2480 : 4961, longSide = c.resolution == 300 ? 3508 : 7016;
    // A poster's page is the sheet less its margins, each rounded down by itself. At 300 dpi that
    // gives 2480 - 35 - 59 = 2386 by 3508 - 47 - 118 = 3343.
    if (c.posterTiles != 1) {
      auto mm = [&](int v) { return v * c.resolution * 10 / 254; };
      shortSide -= mm(3) + mm(5);
      longSide -= mm(4) + mm(10);
    }
    // The header's page width follows the orientation, but the band width doesn't: bands run
    // across the upright sheet even when the page is landscape.
    EXPECT_EQ(h.pageWidth, c.landscape ? longSide : shortSide);
    EXPECT_EQ(h.bandWidth, shortSide);
    // Every band is of the sheet's width and at most the journal's height.
    for (const auto& page : job.pages) {
      ASSERT_FALSE(page.bands.empty());
      for (const auto& band : page.bands) {
        EXPECT_EQ(band.header.width, shortSide);
        // At most, not exactly, because the last band of a page holds what is left over.
        EXPECT_LE(band.header.height, c.resolution == 300 ? 800 : 400);
      }
    }
  }
}

// The sheet's long side is cut into bands of 800 lines at 300 dpi or 400 at 600 dpi, the last one
// taking the rest. A4 at 300 dpi is 3508 = 4 * 800 + 308, so 5 bands; Legal at 600 dpi is 8400 =
// 21 * 400, so its last band is full.
TEST_F(JournalRoadTest, PagesAreCutIntoTheBandsOfTheirSheet) {
  struct Case {
    const char* what;
    std::uint16_t paper, resolution;
    bool landscape;
    unsigned bands;
    int width, lastTop, lastHeight;
  } cases[] = {
      {"A4 at 300 dpi", 9, 300, false, 5, 2480, 3200, 308},
      {"A4 at 300 dpi, landscape", 9, 300, true, 5, 2480, 3200, 308},
      {"Letter at 600 dpi", 1, 600, false, 17, 5100, 6400, 200},
      {"Legal at 600 dpi", 5, 600, false, 21, 5100, 8000, 400},
      {"A4 at 600 dpi, landscape", 9, 600, true, 18, 4961, 6800, 216},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DriverSettings s;
    s.paperSize = c.paper;
    s.resolution = c.resolution;
    s.landscape = c.landscape;
    LinkedJournal journal(MarkingRenderers());
    // Built just to ask for the page's size under these settings; Print makes a driver of its own
    // for the job.
    Driver98 driver(journal, s);
    // A fill over the whole page meets every band.
    const page::Shape all = page::Rectangle{{0, 0, driver.PageWidth(), driver.PageHeight()}, std::nullopt, page::kBlack};
    const SpoolJobData job = Print(journal, s, Pages(1, {all}));
    ASSERT_EQ(job.pages.size(), 1u);
    const auto& bands = job.pages[0].bands;
    ASSERT_EQ(bands.size(), c.bands);
    const int height = c.resolution == 300 ? 800 : 400;
    for (unsigned i = 0; i < c.bands; ++i) {
      const journal::BandHeader& b = bands[i].header;
      EXPECT_EQ(b.top, static_cast<int>(i) * height);
      EXPECT_EQ(b.width, c.width);
      // One fill is cut into one call for each band. Exactly one mark here means that no band was
      // missed and none was given a neighbour's part.
      EXPECT_EQ(MarksOf(bands[i]).size(), 1u);  // the fill once in its band
    }
    EXPECT_EQ(bands.back().header.top, c.lastTop);
    EXPECT_EQ(bands.back().header.height, c.lastHeight);
    EXPECT_EQ(bands.back().header.bottom, c.lastTop + c.lastHeight);
  }
}

// Checks that pages fill a sheet's places in order and that a new sheet starts when it is full.
// Three pages 2-up leave the second sheet with one rectangle, and five pages 6-up leave the sixth
// place blank.
TEST_F(JournalRoadTest, NUpPagesLandOnTheirSubPages) {
  using journal::PageRect;
  struct Case {
    const char* what;
    std::uint16_t pagesPerSheet;
    bool landscape;
    unsigned pages;
    // One list for each sheet, holding a rectangle (x, y, width, height in dots) for each page on
    // it, in page order.
    std::vector<std::vector<PageRect>> sheets;
  } cases[] = {
      {"portrait 2-up", 2, false, 3,
       {{{31, 0, 2427, 1727}, {31, 1768, 2427, 1727}}, {{31, 0, 2427, 1727}}}},
      {"portrait 4-up", 4, false, 6,
       {{{21, 13, 1198, 1687}, {1261, 13, 1198, 1687}, {21, 1787, 1198, 1687}, {1261, 1787, 1198, 1687}},
        {{21, 13, 1198, 1687}, {1261, 13, 1198, 1687}}}},
      {"landscape 6-up", 6, true, 5,
       {{{26, 10, 1205, 856}, {1249, 10, 1205, 856}, {26, 1312, 1205, 856}, {1249, 1312, 1205, 856},
         {26, 2625, 1205, 856}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DriverSettings s;
    s.pagesPerSheet = c.pagesPerSheet;
    s.landscape = c.landscape;
    LinkedJournal journal(MarkingRenderers());
    const SpoolJobData job = Print(journal, s, Pages(c.pages, {kSmallRect}));
    ASSERT_EQ(job.pages.size(), c.sheets.size());
    for (std::size_t sheet = 0; sheet < c.sheets.size(); ++sheet) {
      std::vector<PageRect> rects;
      for (const Mark& m : MarksOf(job.pages[sheet].bands.at(0))) {
        EXPECT_EQ(m.layout, c.pagesPerSheet);
        rects.push_back(m.subPageRect);
      }
      // Whole lists are compared, so a page in the wrong order fails just like one in the wrong
      // place.
      EXPECT_EQ(rects, c.sheets[sheet]) << "sheet " << sheet + 1;
    }
  }
}

TEST_F(JournalRoadTest, PostersAndReversedDocumentsComeOutInTheirOrder) {
  // A poster of 4 tiles, 2 pages: tile by tile, each tile's pages in order.
  DriverSettings poster;
  poster.posterTiles = 4;
  LinkedJournal posterJournal(MarkingRenderers());
  const SpoolJobData tiles = Print(posterJournal, poster, Pages(2, {kSmallRect}));
  ASSERT_EQ(tiles.pages.size(), 8u);
  for (unsigned i = 0; i < 8; ++i) {
    const auto marks = MarksOf(tiles.pages[i].bands.at(0));
    ASSERT_EQ(marks.size(), 1u);
    // Two pages on four tiles make eight sheets, with the tile changing slowest: sheet 5 is tile 2
    // and shows the second page, whose call has number 1.
    EXPECT_EQ(marks[0].tile, i / 2) << "page " << i;
    EXPECT_EQ(marks[0].serial, i % 2) << "page " << i;
  }

  // Reversed: the last page first.
  DriverSettings reversed;
  reversed.reverseOrder = true;
  LinkedJournal reversedJournal(MarkingRenderers());
  // The poster has already used numbers 0 and 1, and the order below is checked against a count
  // from 0.
  g_serial = 0;
  const SpoolJobData back = Print(reversedJournal, reversed, Pages(3, {kSmallRect}));
  ASSERT_EQ(back.pages.size(), 3u);
  std::vector<std::uint32_t> order;
  for (const auto& page : back.pages) order.push_back(MarksOf(page.bands.at(0)).at(0).serial);
  // Numbers are given out as the pages are drawn, so 2, 1, 0 shows that the driver still draws the
  // first page first and the order is turned round after that.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 1, 0}));
}

// ---- Records of the journal's own writers ----

// The sheet area a record draws on (right and bottom exclusive), and what
// kind of shape it holds.
struct Area {
  // Starts inside out, so the first Take sets all four sides, an untouched area counts as empty,
  // and adding an empty area changes nothing.
  int left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
  void Take(int l, int t, int r, int b) {
    left = std::min(left, l), top = std::min(top, t), right = std::max(right, r), bottom = std::max(bottom, b);
  }
  void Take(const Area& a) { Take(a.left, a.top, a.right, a.bottom); }
  bool empty() const { return left >= right || top >= bottom; }
};

// Names a decoded record by its kind and widens `area` by what it covers. Pen and brush records
// add their style number, as in "brush 5". An empty string stands for records that draw nothing or
// that no case here knows, and KindsOf skips those.
std::string KindOf(const journal::RecordView& view, Area* area) {
  using namespace journal;
  if (const auto* b = std::get_if<BitBltView>(&view)) {
    area->Take(b->header.x, b->header.y, b->header.x + b->header.width, b->header.y + b->header.height);
    // The 1-bit images arrive here with 8 bits a pixel. Any other depth becomes "bitblt", a name
    // in none of the expected sets, so it would fail the layout test.
    return !b->source ? "fill" : b->source->bitsPerPixel == 8 ? "mono" : "bitblt";
  }
  if (const auto* d = std::get_if<DibImageView>(&view)) {
    area->Take(d->header.x, d->header.y, d->header.x + d->header.width, d->header.y + d->header.height);
    return "dib";
  }
  if (const auto* d = std::get_if<StretchDibView>(&view)) {
    area->Take(d->header.x, d->header.y, d->header.x + d->header.width, d->header.y + d->header.height);
    return "stretch";
  }
  if (const auto* t = std::get_if<TextRecordView>(&view)) {
    if (t->emptyPage) return "";
    int width = 0;
    // The width is the sum of the glyphs' advances, not of the ink they show.
    for (const auto& g : t->glyphs) width += g.advance;
    area->Take(t->header.x, t->header.y, t->header.x + width, t->header.y + t->header.rows);
    return "text";
  }
  const auto* o = std::get_if<OutputRecordView>(&view);
  if (!o) return "";
  const std::string ink = o->type == kBrushOutputRecord ? "brush " : "pen ";
  switch (o->style) {
    case kPolylineStyle:
      for (const Segment32& seg : o->Segments()) {
        // Pen-up segments just move the pen. The ends may come in either order and both are drawn,
        // so the far side gets 1 added; without it a level or upright line would count as empty.
        if (!seg.IsPenUp()) area->Take(std::min(seg.x1, seg.x2), std::min(seg.y1, seg.y2), std::max(seg.x1, seg.x2) + 1, std::max(seg.y1, seg.y2) + 1);
      }
      break;
    case kScanlineStyle:
    case kColumnScanlineStyle: {
      const auto points = o->Points();
      for (std::size_t i = 1; i < points.size(); ++i) {
        if (o->style == kScanlineStyle) area->Take(points[i].x, points[0].y, points[i].y, points[0].y + 1);
        else area->Take(points[0].x, points[i].x, points[0].x + 1, points[i].y);
      }
      break;
    }
    default:
      // A scan is a strip with pairs of start and end values along it. Upright, it spans the lines
      // from `first` to `second`; turned, `second` is the left column and `first` the right one,
      // so the two change places.
      for (const ScanView& scan : o->Scans()) {
        for (std::size_t i = 0; i + 1 < scan.count(); i += 2) {
          if (o->style == kPolyScanlineStyle) area->Take(scan.value(i), scan.first, scan.value(i + 1), scan.second);
          else area->Take(scan.second, scan.value(i), scan.first, scan.value(i + 1));
        }
      }
      break;
  }
  return ink + std::to_string(o->style);
}

// Every record of a job by kind, with the union of the areas of each
// kind; every record must lie in the band that holds it.
std::map<std::string, Area> KindsOf(const SpoolJobData& job) {
  std::map<std::string, Area> kinds;
  for (const auto& page : job.pages) {
    for (const auto& band : page.bands) {
      for (const auto& r : band.records) {
        journal::RecordView view;
        std::string problem;
        EXPECT_TRUE(journal::DecodeRecord(r.type, r.data, &view, &problem)) << problem;
        Area area;
        const std::string kind = KindOf(view, &area);
        if (kind.empty()) continue;
        EXPECT_FALSE(area.empty()) << kind;
        EXPECT_TRUE(area.top < band.header.bottom && band.header.top < area.bottom)
            << kind << " on lines " << area.top << ".." << area.bottom << " in the band from " << band.header.top;
        kinds[kind].Take(area);
      }
    }
  }
  return kinds;
}

TEST_F(JournalRoadTest, EveryLayoutRecordsEveryShapeInItsBands) {
  std::string error;
  auto journal = LoadedJournal::Load(&error);
  ASSERT_TRUE(journal) << error;
  struct Case {
    const char* what;
    std::uint16_t pagesPerSheet = 1, posterTiles = 1;
    bool landscape = false;
    std::set<std::string> kinds;
  };
  // What the calls of Everything() become: text, polylines (pen 18), the
  // rectangle's fill (a BitBlt without source), the 1-bit images (mono:
  // the scaled one by DevStretchBlt), the 24-bit ones (one to one by
  // DIBitsToDevice, scaled by StretchDIB), the polygon's poly-scan-lines
  // and the ellipse's scan lines filled with the brush; landscape pages
  // and turned sub-pages turn the scans into columns.
  const std::set<std::string> upright = {"text", "pen 18", "fill", "mono", "dib", "stretch", "brush 5", "brush 4"};
  const std::set<std::string> turned1Up = {"text", "pen 18", "fill", "mono", "dib", "stretch", "brush 153", "brush 152"};
  // Sub-pages are turned when their shape doesn't suit the page. A portrait 2-up place is 2427 by
  // 1727, wider than high, so a portrait page is turned there, while a landscape page stays
  // upright. With 4 places, each 1198 by 1687, it is the other way round.
  const std::set<std::string> turnedNUp = {"text", "pen 18", "fill", "mono", "dib", "stretch", "brush 5", "brush 152"};
  // Posters have no "dib": the 24-bit image that is drawn one to one elsewhere is recorded as a
  // stretched one here.
  const std::set<std::string> poster = {"text", "pen 18", "fill", "mono", "stretch", "brush 5", "brush 4"};
  const std::set<std::string> turnedPoster = {"text", "pen 18", "fill", "mono", "stretch", "brush 153", "brush 152"};
  const Case cases[] = {
      {"1-up", 1, 1, false, upright},
      {"1-up landscape", 1, 1, true, turned1Up},
      {"poster of 4", 1, 4, false, poster},
      {"poster of 9", 1, 9, false, poster},
      {"poster of 4 landscape", 1, 4, true, turnedPoster},
      {"2-up", 2, 1, false, turnedNUp},
      {"4-up", 4, 1, false, upright},
      {"6-up", 6, 1, false, turnedNUp},
      {"2-up landscape", 2, 1, true, upright},
      {"4-up landscape", 4, 1, true, turnedNUp},
      {"6-up landscape", 6, 1, true, upright},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DriverSettings s;
    s.pagesPerSheet = c.pagesPerSheet;
    s.posterTiles = c.posterTiles;
    s.landscape = c.landscape;
    const auto kinds = KindsOf(Print(*journal, s, Pages(1, Everything())));
    std::set<std::string> found;
    for (const auto& [kind, area] : kinds) found.insert(kind);
    // Comparing whole sets catches an unexpected kind as well as a missing one.
    EXPECT_EQ(found, c.kinds);
  }
}

// Prints the same page at full size and as the first of four on a sheet, maps the areas of the
// first job through the journal's own sub-page mapping, and expects the second job's areas there.
// Both sets of areas come from decoded records, so the check covers the renderers and not just the
// mapping.
TEST_F(JournalRoadTest, APagePrintedOneUpAndFourUpMatchesAfterScaling) {
  std::string error;
  auto journal = LoadedJournal::Load(&error);
  ASSERT_TRUE(journal) << error;
  // One shape for each kind of record, so that an area in the map belongs to a single shape and
  // can be compared directly.
  const std::vector<page::Shape> shapes = {
      page::Text{{300, 400}, 80, "Scaled text", page::kBlack, std::nullopt},
      page::Line{{{200, 700}, {2200, 1700}}, page::kBlack},
      page::Rectangle{{200, 1000, 1200, 2000}, std::nullopt, page::Colour{0, 0, 255}},
      page::Polygon{{{1400, 1000}, {2300, 1200}, {1800, 2600}}, page::Colour{255, 0, 0}},
      page::Gradient({300, 2200, 1300, 3200}, 1000, 1000),
  };
  DriverSettings s;
  const auto one = KindsOf(Print(*journal, s, Pages(1, shapes)));
  s.pagesPerSheet = 4;
  const auto four = KindsOf(Print(*journal, s, Pages(1, shapes)));
  // Sub-page 1 is the first place, 1198 by 1687 dots at 21, 13, and takes a page of 2480 by 3508:
  // a scale of about 0.48.
  const journal::SubPageMapping map(journal::SubPageRectPortrait(1, 300, 9, 4), journal::SubPageTurn::kUpright,
                                    s.ShortSide(), s.LongSide(), 300, 9);
  // Equal sizes, together with finding each kind in the loop, mean that both jobs hold the same
  // kinds.
  ASSERT_EQ(one.size(), four.size());
  for (const auto& [kind, area] : one) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(four.count(kind));
    const journal::PageRect m = map.MapRect({area.left, area.top, area.right - area.left, area.bottom - area.top});
    const Area& got = four.at(kind);
    // Positions truncate and extents round up; text truncates each glyph's
    // advance.
    const int slack = kind == "text" ? 12 : 2;
    // The right edge of text gets more room because its 11 characters can each lose up to a dot
    // when their advances are cut to whole dots.
    EXPECT_NEAR(got.left, m.x, 2);
    EXPECT_NEAR(got.top, m.y, 2);
    EXPECT_NEAR(got.right, m.x + m.width, slack);
    EXPECT_NEAR(got.bottom, m.y + m.height, 2);
  }
}

}  // namespace
}  // namespace mfp::outside::driver98
