// The stand-in driver printing through the Windows 98 journal into the
// machine's spooler, the band spool job read back: headers, margins, page
// counts, the bands a page is cut into and the sub-pages of N-up sheets.
//
// Through Vemo32a.dll as installed, and through the journal linked in with
// renderers that mark where each call would be recorded (the journal's own
// renderers record nothing yet).
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "journal/nup_geometry.h"
#include "journal/tests/sample_jobs.h"
#include "journal/win98_journal.h"
#include "outside/driver98/driver98.h"
#include "platform/control.h"
#include "platform/testing/machine_fixture.h"
#include "platform/winspool.h"

namespace mfp::outside::driver98 {
namespace {

using journal::SpoolJobData;
using journal::Win98Job;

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

unsigned g_serial = 0;

// The page line that decides a call's band: its BandWindow's first line,
// or for the calls without one the first line of their clip (page columns
// in landscape).
std::int32_t BandLine(const journal::BandWindow& b, bool landscape) { return landscape ? b.left : b.top; }
std::int32_t BandLine(const journal::Rect16& r, bool landscape) { return landscape ? r.left : r.top; }
std::int32_t LineOf(const journal::BitBltCall& c, bool l) { return BandLine(c.band, l); }
std::int32_t LineOf(const journal::OutputCall& c, bool l) { return BandLine(c.band, l); }
std::int32_t LineOf(const journal::TextCall& c, bool l) { return BandLine(c.band, l); }
std::int32_t LineOf(const journal::DibCall& c, bool l) { return BandLine(c.clip, l); }
std::int32_t LineOf(const journal::StretchDibCall& c, bool l) { return BandLine(c.clip, l); }
std::int32_t LineOf(const journal::DevStretchBltCall& c, bool l) { return BandLine(c.clip, l); }

template <class Call>
DWORD MarkCall(Win98Job& job, const Call& call, unsigned layout) {
  const journal::JobSettings& s = job.settings();
  const bool landscape = s.orientation != 1;
  const std::uint16_t subPage = job.spool().subPage;
  const std::uint32_t serial = g_serial++;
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
  return job.spool().AddBandRecord(0, 0, kMarkRecord, payload(0, r)) ? 1 : 0;
}

template <class Call>
journal::RendererSet<Call> MarkSet() {
  return {MarkCall<Call>, MarkCall<Call>, MarkCall<Call>, MarkCall<Call>, MarkCall<Call>, MarkCall<Call>};
}

const journal::Renderers& MarkingRenderers() {
  static const journal::Renderers r{MarkSet<journal::BitBltCall>(),     MarkSet<journal::OutputCall>(),
                                    MarkSet<journal::TextCall>(),       MarkSet<journal::DibCall>(),
                                    MarkSet<journal::StretchDibCall>(), MarkCall<journal::DevStretchBltCall>,
                                    MarkCall<journal::DevStretchBltCall>};
  return r;
}

// The driver's calls straight into a journal of this process.
class LinkedJournal final : public JournalPort {
 public:
  DWORD Call(Export which, const Slots& a) override {
    switch (which) {
      case Export::kStartDoc32: return journal_.StartDoc(a);
      case Export::kEndDoc32: return journal_.EndDoc(a[0]);
      case Export::kOnePageDump32: return journal_.OnePageDump();
      case Export::kBitBlt32: return journal_.BitBlt(a);
      case Export::kOutput32: return journal_.Output(a);
      case Export::kExtTextOut32: return journal_.ExtTextOut(a);
      case Export::kDIBitsToDevice32: return journal_.DIBitsToDevice(a);
      case Export::kStretchDIB32: return journal_.StretchDIB(a);
      case Export::kDevStretchBlt32: return journal_.DevStretchBlt(a);
      case Export::kSetToLandscape: return journal_.SetToLandscape();
      case Export::kSetToPortrait: return journal_.SetToPortrait();
      case Export::kDeviceSelectBitmap32: return journal_.DeviceSelectBitmap();
      default: return 1;
    }
  }

 private:
  journal::Win98Journal journal_{MarkingRenderers()};
};

std::vector<Mark> MarksOf(const journal::SpoolBand& band) {
  std::vector<Mark> marks;
  for (const auto& r : band.records) {
    if (r.type != kMarkRecord || r.data.size() != 26) continue;
    Mark m;
    auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(r.data[at] | r.data[at + 1] << 8); };
    auto i32 = [&](std::size_t at) {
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

const page::Shape kSmallRect = page::Rectangle{{100, 100, 200, 150}, std::nullopt, page::kBlack};

class JournalRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::AddPrinterQueue(kPrinter, "USB001", "Ridur"));
    machine_.Install(mfp::testing::BinDir() / journal::kVemo32aFile, std::string(kSystem) + journal::kVemo32aFile);
    machine_.Install(mfp::testing::BinDir() / "RastilPa.dll", std::string(kSystem) + "RastilPa.dll");
    g_serial = 0;
  }

  // Prints through `port` and reads back the one job queued.
  SpoolJobData Print(JournalPort& port, const DriverSettings& s, const page::Document& doc) {
    PrintReport report;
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
      SetJobA(printer, ids.back(), 0, nullptr, JOB_CONTROL_DELETE);
      ClosePrinter(printer);
    }
    return job;
  }

  mfp::testing::MachineRoot machine_{platform::Flavour::Windows98};
};

TEST_F(JournalRoadTest, DocumentsSpoolWithTheirHeadersAndPageCounts) {
  std::string error;
  auto journal = LoadedJournal::Load(&error);
  ASSERT_TRUE(journal) << error;
  const std::vector<page::Shape> everything = {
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
    s.marginsMm = {3, 4, 5, 10};
    s.copies = 2;
    const SpoolJobData job = Print(*journal, s, Pages(c.pages, everything));
    const journal::JobSettings& h = job.header.settings;
    EXPECT_EQ(job.header.pageCount, c.expectedPages);
    ASSERT_EQ(job.pages.size(), c.expectedPages);
    EXPECT_EQ(h.orientation, c.landscape ? 2 : 1);
    EXPECT_EQ(h.copies, 2);
    EXPECT_EQ(h.pagesPerSheet, c.pagesPerSheet);
    // Margins in dots, in the portrait order whatever the orientation.
    auto dots = [&](int mm) { return mm * c.resolution * 10 / 254; };
    EXPECT_EQ((std::array<int, 4>{h.leftMargin, h.topMargin, h.rightMargin, h.bottomMargin}),
              (std::array<int, 4>{dots(3), dots(4), dots(5), dots(10)}));
    const int shortSide = c.resolution == 300 ? 2480 : 4961, longSide = c.resolution == 300 ? 3508 : 7016;
    EXPECT_EQ(h.pageWidth, c.landscape ? longSide : shortSide);
    EXPECT_EQ(h.bandWidth, shortSide);
    // Nothing is recorded yet: every page is its first band with the empty
    // page's record.
    for (const auto& page : job.pages) {
      ASSERT_EQ(page.bands.size(), 1u);
      EXPECT_EQ(page.bands[0].header.top, 0);
      EXPECT_EQ(page.bands[0].header.height, c.resolution == 300 ? 800 : 400);
      EXPECT_EQ(page.bands[0].header.width, shortSide);
    }
  }
}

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
    LinkedJournal journal;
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
      EXPECT_EQ(MarksOf(bands[i]).size(), 1u);  // the fill once in its band
    }
    EXPECT_EQ(bands.back().header.top, c.lastTop);
    EXPECT_EQ(bands.back().header.height, c.lastHeight);
    EXPECT_EQ(bands.back().header.bottom, c.lastTop + c.lastHeight);
  }
}

TEST_F(JournalRoadTest, NUpPagesLandOnTheirSubPages) {
  using journal::PageRect;
  struct Case {
    const char* what;
    std::uint16_t pagesPerSheet;
    bool landscape;
    unsigned pages;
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
    LinkedJournal journal;
    const SpoolJobData job = Print(journal, s, Pages(c.pages, {kSmallRect}));
    ASSERT_EQ(job.pages.size(), c.sheets.size());
    for (std::size_t sheet = 0; sheet < c.sheets.size(); ++sheet) {
      std::vector<PageRect> rects;
      for (const Mark& m : MarksOf(job.pages[sheet].bands.at(0))) {
        EXPECT_EQ(m.layout, c.pagesPerSheet);
        rects.push_back(m.subPageRect);
      }
      EXPECT_EQ(rects, c.sheets[sheet]) << "sheet " << sheet + 1;
    }
  }
}

TEST_F(JournalRoadTest, PostersAndReversedDocumentsComeOutInTheirOrder) {
  // A poster of 4 tiles, 2 pages: tile by tile, each tile's pages in order.
  DriverSettings poster;
  poster.posterTiles = 4;
  LinkedJournal posterJournal;
  const SpoolJobData tiles = Print(posterJournal, poster, Pages(2, {kSmallRect}));
  ASSERT_EQ(tiles.pages.size(), 8u);
  for (unsigned i = 0; i < 8; ++i) {
    const auto marks = MarksOf(tiles.pages[i].bands.at(0));
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].tile, i / 2) << "page " << i;
    EXPECT_EQ(marks[0].serial, i % 2) << "page " << i;
  }

  // Reversed: the last page first.
  DriverSettings reversed;
  reversed.reverseOrder = true;
  LinkedJournal reversedJournal;
  g_serial = 0;
  const SpoolJobData back = Print(reversedJournal, reversed, Pages(3, {kSmallRect}));
  ASSERT_EQ(back.pages.size(), 3u);
  std::vector<std::uint32_t> order;
  for (const auto& page : back.pages) order.push_back(MarksOf(page.bands.at(0)).at(0).serial);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 1, 0}));
}

}  // namespace
}  // namespace mfp::outside::driver98
