// The stand-in kernel-mode driver on its own: the device mode and page
// setup of its settings, and its graphics journal, fed as it is written
// into the Windows 2000 journal's job and read back from its records.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "imaging/rastil.h"
#include "journal/spooler2k/spl_job.h"
#include "outside/driver2k/driver2k.h"

namespace mfp::outside::driver2k {
namespace {

using journal::Point32;
using journal::spooler2k::SplJob;

// A spooler that hands every item straight to a job of the journal.
class JournalPort final : public SpoolerPort {
 public:
  DWORD StartDoc(const std::string& name, const journal::DriverDevMode& mode, std::string*) override {
    document = name;
    job = std::make_unique<SplJob>(journal::spooler2k::SettingsFromDevMode(mode), false, GetScaleSrcByDst, nullptr);
    return 7;
  }
  bool StartPage() override {
    waitingAtPageStarts &= job->opcode() == 0;
    return job->StartPage();
  }
  bool Write(std::span<const std::uint8_t> item) override {
    if (failAt >= 0 && items == static_cast<std::size_t>(failAt)) return false;
    ++items;
    job->Write(item);
    return true;
  }
  bool EndPage() override {
    waitingAtPageEnds &= job->opcode() == 0;
    return true;
  }
  bool EndDoc() override { return ended = true; }
  void Abort() override { aborted = true; }

  std::string document;
  std::unique_ptr<SplJob> job;
  std::size_t items = 0;
  long failAt = -1;
  bool waitingAtPageStarts = true, waitingAtPageEnds = true, ended = false, aborted = false;
};

page::Document OnePage(std::vector<page::Shape> shapes) {
  page::Document doc;
  doc.name = "Test";
  doc.pages.push_back({std::move(shapes)});
  return doc;
}

// The records of one type in a band of the job's last page.
std::vector<const journal::RecordNode*> RecordsOf(const SplJob& job, unsigned band, std::uint16_t type) {
  std::vector<const journal::RecordNode*> out;
  for (const auto& r : job.pages().back()->bands().at(band).records()) {
    if (r.type == type) out.push_back(&r);
  }
  return out;
}

template <class View>
View Decode(const journal::RecordNode& record) {
  journal::RecordView view;
  std::string problem;
  EXPECT_TRUE(journal::DecodeRecord(record.type, record.data, &view, &problem)) << problem;
  return std::get<View>(view);
}

TEST(Driver2kTest, TheDocumentStartsWithTheDeviceModeOfItsSettings) {
  DriverSettings s;
  s.printer = "Office MFP";
  s.paperSize = 1;
  s.resolution = 600;
  s.landscape = true;
  s.copies = 3;
  s.marginsMm = {1, 2, 3, 4};
  s.manualFeed = true;
  s.mediaIndex = 2;
  const journal::DriverDevMode m = DevModeOf(s);
  EXPECT_EQ(std::u16string(m.dm.dmDeviceName), u"Office MFP");
  EXPECT_EQ(m.dm.dmSize, sizeof(DEVMODEW));
  EXPECT_EQ(m.dm.dmDriverExtra, sizeof(journal::JobSettings));
  EXPECT_EQ(m.dm.dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(m.dm.dmPaperWidth, 5100);
  EXPECT_EQ(m.dm.dmPaperLength, 6600);
  EXPECT_EQ(m.dm.dmPrintQuality, 600);
  EXPECT_EQ(m.dm.dmCopies, 3);
  EXPECT_EQ(m.dm.dmDefaultSource, DMBIN_MANUAL);
  EXPECT_EQ(m.dm.dmMediaType, 261u);
  // The page's margins: on a landscape page the sheet's top is its left.
  EXPECT_EQ(m.driver.leftMargin, 2);
  EXPECT_EQ(m.driver.bottomMargin, 1);
  const journal::PageSetupBlock b = PageSetupOf(s);
  EXPECT_EQ(b.orientation, 2);
  EXPECT_EQ(b.paperWidth, 5100);
  EXPECT_EQ(b.leftMm, 1);
  EXPECT_EQ(b.sourceOrientation, 1);

  // Through the journal the page setup gives the same page as the device mode.
  JournalPort port;
  PrintReport report;
  ASSERT_TRUE(Driver2k(port, s).Print(OnePage({}), &report)) << report.error;
  const journal::JobSettings& j = port.job->settings();
  EXPECT_EQ(j.pageWidth, 6600);
  EXPECT_EQ(j.pageHeight, 5100);
  EXPECT_EQ(j.orientation, 2);
  EXPECT_EQ(j.copies, 3);
  // 1 mm at the sheet's left is the landscape page's bottom: 23 + 1 dots,
  // raised to the paper's 35 (its left minimum, turned).
  EXPECT_EQ(j.bottomMargin, 70);
  EXPECT_EQ(port.document, "Test");
  // The driver's page coordinates count from the printable area's corner:
  // the journal's page inside the margins it made.
  s.journal = DriverSettings::Journal::k2000;
  EXPECT_EQ(s.PrintableArea(), (page::Box{0, 0, j.pageWidth - j.leftMargin - j.rightMargin,
                                          j.pageHeight - j.topMargin - j.bottomMargin}));
}

TEST(Driver2kTest, EveryCallIsWholeAndTheJournalWaitsBetweenPages) {
  page::Document doc;
  std::string error;
  const char* script =
      "text 100 100 \"Hello\" size 40 background FFFF00\n"
      "line 100 700 100 900 2000 300\n"
      "rect 100 1000 900 1900 outline 000000 fill 0080FF\n"
      "polygon 1000 1000 2000 1000 1500 1700 fill 00A050\n"
      "ellipse 200 2000 1000 2400 fill FF8000\n"
      "mono 1200 700 1456 956 checker 16\n"
      "image 1200 2000 1700 2300 gradient pixels 50 30\n"
      "page\n"
      "text 100 3400 \"Last band\" size 40\n";
  ASSERT_TRUE(page::ParseScript(script, &doc, &error)) << error;
  JournalPort port;
  PrintReport report;
  ASSERT_TRUE(Driver2k(port, DriverSettings{}).Print(doc, &report)) << report.error;
  EXPECT_TRUE(port.waitingAtPageStarts);
  EXPECT_TRUE(port.waitingAtPageEnds);
  EXPECT_EQ(port.job->opcode(), 0);
  EXPECT_TRUE(port.ended);
  EXPECT_EQ(report.pages, 2u);
  EXPECT_EQ(report.items, port.items);
  // Everything the journal recorded reads back.
  journal::MemorySink sink;
  ASSERT_TRUE(port.job->WriteStream(sink));
  journal::SpoolJobData data;
  journal::SpoolError spoolError;
  ASSERT_TRUE(journal::ReadBandSpoolJob(sink.bytes(), &data, &spoolError)) << spoolError.message;
  std::map<std::uint16_t, unsigned> types;
  for (const auto& band : data.pages.at(0).bands) {
    for (const auto& r : band.records) ++types[r.type];
  }
  EXPECT_EQ(types[journal::kGlyphsRecord], 1u);
  EXPECT_EQ(types[journal::kBrushFillRecord], 3u);  // the text's background and the rectangle in two bands
  EXPECT_EQ(types[journal::kPolylineRecord], 4u);   // the line in bands 0 and 1, the outline in bands 1 and 2
  EXPECT_EQ(types[journal::kAreaFillRecord], 3u);   // the polygon in bands 1 and 2, the ellipse in band 2
  EXPECT_EQ(types[journal::kImageRecord], 2u);      // the checkerboard, one part in each band it crosses
  EXPECT_EQ(types[journal::kScaledImageRecord], 1u);
  EXPECT_EQ(data.pages.at(1).bands.at(0).header.top, 3200);  // page 2: only the text in the last band
}

TEST(Driver2kTest, PathsLandOnThePagesPoints) {
  for (bool landscape : {false, true}) {
    SCOPED_TRACE(landscape ? "landscape" : "portrait");
    DriverSettings s;
    s.landscape = landscape;
    // A line across the line between bands 0 and 1, and one in the page's
    // last band, where strokes take the paper's row offset.
    const std::int32_t last = 3300;
    page::Line across{{{100, 700}, {100, 900}}};
    page::Line inLast{{{50, last}, {60, last + 100}}};
    if (landscape) {
      across.points = {{700, 100}, {900, 100}};
      inLast.points = {{last, 50}, {last + 100, 60}};
    }
    JournalPort port;
    PrintReport report;
    ASSERT_TRUE(Driver2k(port, s).Print(OnePage({across, inLast}), &report)) << report.error;
    const SplJob& job = *port.job;
    // Each record holds the segment as the page has it, turned on a
    // landscape page: column P - 1 - y, line x (P = 2480 less the margins).
    const std::int64_t p = 2480 - job.settings().topMargin - job.settings().bottomMargin;
    auto sheet = [&](std::int32_t x, std::int32_t y) {
      return landscape ? Point32{static_cast<std::int32_t>(p - 1 - y), x} : Point32{x, y};
    };
    for (unsigned band : {0u, 1u}) {
      auto records = RecordsOf(job, band, journal::kPolylineRecord);
      ASSERT_EQ(records.size(), 1u) << band;
      EXPECT_EQ(Decode<journal::PolylineRecordView>(*records[0]).Points(),
                (std::vector<Point32>{sheet(across.points[0].x, across.points[0].y),
                                      sheet(across.points[1].x, across.points[1].y)}));
    }
    auto records = RecordsOf(job, 4, journal::kPolylineRecord);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Decode<journal::PolylineRecordView>(*records[0]).Points(),
              (std::vector<Point32>{sheet(inLast.points[0].x, inLast.points[0].y),
                                    sheet(inLast.points[1].x, inLast.points[1].y)}));
  }
}

TEST(Driver2kTest, FillsTextAndImagesCarryThePage) {
  JournalPort port;
  PrintReport report;
  page::Polygon triangle{{{100, 3300}, {300, 3300}, {100, 3400}}, page::Colour{0, 160, 80}};
  page::Text text;
  text.at = {100, 100};
  text.height = 20;
  text.text = "Hi";
  ASSERT_TRUE(Driver2k(port, DriverSettings{}).Print(OnePage({triangle, text}), &report)) << report.error;
  const SplJob& job = *port.job;

  // The fill's spans are the page's rows (fills take no row offset), down
  // to the printable bottom: the page height less the bottom margin (5 mm
  // raised to A4's 118 dots).
  auto fills = RecordsOf(job, 4, journal::kAreaFillRecord);
  ASSERT_EQ(fills.size(), 1u);
  const auto fill = Decode<journal::AreaFillView>(*fills[0]);
  EXPECT_EQ(fill.header.colour, triangle.fill.Ref());
  EXPECT_EQ(fill.header.clip.bottom, 3508 - 118);
  const auto spans = fill.Points();
  ASSERT_EQ(spans.size(), 2u * 91);
  EXPECT_EQ(spans.front(), (Point32{100, 3300}));
  EXPECT_EQ(spans[1], (Point32{300, 3300}));
  EXPECT_EQ(spans[spans.size() - 2], (Point32{100, 3390}));
  EXPECT_EQ(spans.back(), (Point32{120, 3390}));

  // Two glyphs of the font at scale 2, standing on their base line.
  auto texts = RecordsOf(job, 0, journal::kGlyphsRecord);
  ASSERT_EQ(texts.size(), 1u);
  const auto glyphs = Decode<journal::GlyphsView>(*texts[0]);
  ASSERT_EQ(glyphs.glyphs.size(), 2u);
  const journal::GlyphDescriptor& d = glyphs.glyphs[1].descriptor;
  EXPECT_EQ(d.x + d.originX, 112);
  EXPECT_EQ(d.y + d.originY, 100);
  EXPECT_EQ(d.width, 12);
  EXPECT_EQ(d.height, 20);
  // 'i' has its dot in the design's first row (the cell's second), column
  // 2: bottom row first.
  const auto& pixels = glyphs.glyphs[1].pixels;
  EXPECT_EQ(pixels[(20 - 1 - 2) * 12 + 4], 0xFF);
  EXPECT_EQ(pixels[(20 - 1) * 12 + 4], 0);
}

TEST(Driver2kTest, AFailingSpoolerEndsTheDocument) {
  JournalPort port;
  port.failAt = 3;
  PrintReport report;
  page::Text text;
  text.at = {100, 100};
  text.text = "x";
  EXPECT_FALSE(Driver2k(port, DriverSettings{}).Print(OnePage({text}), &report));
  EXPECT_TRUE(port.aborted);
  EXPECT_FALSE(port.ended);
  EXPECT_NE(report.error.find("page 1"), std::string::npos) << report.error;

  DriverSettings nup;
  nup.pagesPerSheet = 2;
  EXPECT_FALSE(Driver2k(port, nup).Print(OnePage({}), &report));
  EXPECT_NE(report.error.find("Windows 98"), std::string::npos);
}

}  // namespace
}  // namespace mfp::outside::driver2k
