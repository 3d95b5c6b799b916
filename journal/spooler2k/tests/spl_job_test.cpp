// The Windows 2000 journal's job: settings from the device mode, page
// setup, orientation and copies, the copier settings, the walk through the
// graphics journal and the stream at the end.
#include <gtest/gtest.h>

#include <filesystem>

#include "journal/spooler2k/tests/journal_items.h"
#include "platform/testing/machine_fixture.h"

namespace mfp::journal::spooler2k {
namespace {

using namespace testing;

DriverDevMode DevMode(short width, short length, short orientation, short quality) {
  DriverDevMode m{};
  const char16_t name[] = u"MFP Printer on USB001 with a long name";  // 38 characters: cut at 32
  std::memcpy(m.dm.dmDeviceName, name, sizeof m.dm.dmDeviceName);
  m.dm.dmSize = sizeof m.dm;
  m.dm.dmDriverExtra = sizeof m.driver;
  m.dm.dmOrientation = orientation;
  m.dm.dmPaperSize = 9;
  m.dm.dmPaperWidth = width;
  m.dm.dmPaperLength = length;
  m.dm.dmCopies = 3;
  m.dm.dmDefaultSource = DMBIN_MANUAL;
  m.dm.dmPrintQuality = quality;
  m.dm.dmMediaType = 262;
  JobSettings& d = m.driver;
  d.reserved8 = 8, d.colorSelector = 2, d.planeCount = 6, d.mediaIndex = 99;
  d.reverseOrder = 1, d.highResolution = 0x10000, d.brightness = 0xFE, d.blueAdjust = 3;
  d.pagesPerSheet = 4, d.posterTiles = 9;  // not the Windows 2000 driver's: left at 0
  d.leftMargin = 5, d.topMargin = 10, d.rightMargin = 15, d.bottomMargin = 20, d.alignC = 7, d.deviceOption = 1;
  return m;
}

TEST(SettingsTest, FromTheDeviceMode) {
  const JobSettings s = SettingsFromDevMode(DevMode(3508, 2480, 2, 300));
  EXPECT_EQ(s.bandWidth, 2480);
  EXPECT_EQ(s.bandHeight, 800);
  EXPECT_EQ(s.pageWidth, 3508);
  EXPECT_EQ(s.pageHeight, 2480);
  EXPECT_EQ(PrinterNameOf(s), "MFP Printer on USB001 with a lon");
  EXPECT_EQ(s.reserved8, 8);
  EXPECT_EQ(s.colorSelector, 2);
  EXPECT_EQ(s.planeCount, 6);
  EXPECT_EQ(s.mediaIndex, 3);  // 262 - 259
  EXPECT_EQ(s.resolution, 300);
  EXPECT_EQ(s.sheetFeeder, 0);  // manual feed
  EXPECT_EQ(s.orientation, 2);
  EXPECT_EQ(s.reverseOrder, 1);
  EXPECT_EQ(s.paperSize, 9);
  EXPECT_EQ(s.copies, 3);
  EXPECT_EQ(s.highResolution, 0x10000u);
  EXPECT_EQ(s.brightness, 0xFE);
  EXPECT_EQ(s.blueAdjust, 3);
  EXPECT_EQ(s.pagesPerSheet, 0);
  EXPECT_EQ(s.posterTiles, 0);
  EXPECT_EQ(s.leftMargin, 5);  // still millimetres
  EXPECT_EQ(s.bottomMargin, 20);
  EXPECT_EQ(s.alignC, 7);
  EXPECT_EQ(s.deviceOption, 1);

  // Portrait at 600 dpi; colour selector 1 means one plane.
  DriverDevMode m = DevMode(4961, 7016, 1, 600);
  m.driver.colorSelector = 1;
  m.dm.dmDefaultSource = DMBIN_AUTO;
  const JobSettings p = SettingsFromDevMode(m);
  EXPECT_EQ(p.pageWidth, 4961);
  EXPECT_EQ(p.pageHeight, 7016);
  EXPECT_EQ(p.bandHeight, 400);
  EXPECT_EQ(p.planeCount, 1);
  EXPECT_EQ(p.sheetFeeder, 1);
}

TEST(SettingsTest, CopierDocumentsByTheirName) {
  const std::pair<std::u16string_view, bool> cases[] = {
      {u"MFPDocuments", true}, {u"mfpdocuments", true}, {u"MFPDocuments 12:04", true},
      {u"MFPDocument", false}, {u"", false},            {u"My MFPDocuments", false},
  };
  for (auto [name, copier] : cases) EXPECT_EQ(IsCopierDocument(name), copier) << std::string(name.begin(), name.end());
}

TEST(SettingsTest, AJobStartsWithItsMarginsInDotsAndCutsLandscapePagesAlongTheirWidth) {
  JobSettings s = Settings(300, true);
  s.leftMargin = 5, s.topMargin = 0, s.rightMargin = 10, s.bottomMargin = 2;
  SplJob job(s, false, nullptr, nullptr);
  EXPECT_EQ(job.settings().leftMargin, 58);  // 59 - 1
  EXPECT_EQ(job.settings().topMargin, 0);
  EXPECT_EQ(job.settings().rightMargin, 119);  // 118 + 1
  EXPECT_EQ(job.settings().bottomMargin, 24);  // 23 + 1
  ASSERT_TRUE(job.StartPage());
  const auto& bands = job.pages()[0]->bands();
  ASSERT_EQ(bands.size(), 5u);
  EXPECT_EQ(bands[3].height(), 800);
  EXPECT_EQ(bands[4].top(), 3200);
  EXPECT_EQ(bands[4].height(), 308);
  EXPECT_EQ(bands[4].width(), 2480);
  EXPECT_EQ(job.pages()[0]->number, 1);
}

// Page setup: the settings of the page it gives, the margins turned to the
// page's orientation, in dots, and raised to the paper's minimum.
struct PageSetupCase {
  const char* name;
  PageSetupBlock block;
  std::uint16_t paper;
  std::array<std::uint16_t, 4> margins;  // left, top, right, bottom dots
  std::uint16_t bandHeight;
};

PageSetupBlock PageOf(std::uint16_t resolution, std::uint16_t orientation, std::array<std::uint16_t, 4> mm,
                     std::uint16_t source) {
  PageSetupBlock b;
  b.copies = 2;
  b.resolution = resolution;
  b.orientation = orientation;
  b.paperWidth = resolution == 300 ? 2480 : 4961;
  b.paperLength = resolution == 300 ? 3508 : 7016;
  b.leftMm = mm[0], b.topMm = mm[1], b.rightMm = mm[2], b.bottomMm = mm[3];
  b.sourceOrientation = source;
  return b;
}

TEST(PageSetupTest, MarginsPageSizeAndBandHeight) {
  const PageSetupCase cases[] = {
      {"300 dpi, no margins", PageOf(300, 1, {0, 0, 0, 0}, 1), 9, {35, 23, 35, 118}, 800},
      {"600 dpi, no margins", PageOf(600, 1, {0, 0, 0, 0}, 1), 9, {70, 46, 70, 236}, 400},
      {"landscape from portrait margins", PageOf(300, 2, {5, 10, 15, 20}, 1), 1, {117, 176, 237, 60}, 800},
      {"portrait from landscape margins", PageOf(300, 1, {5, 10, 15, 20}, 2), 1, {235, 58, 119, 178}, 800},
      {"a paper without minimums", PageOf(300, 1, {0, 0, 0, 0}, 1), 5, {0, 0, 1, 1}, 800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobSettings s = Settings();
    s.paperSize = c.paper;
    s.highResolution = 1;
    SplJob job(s, false, nullptr, nullptr);
    Feed(job).Op(kJournalOpPageSetup).Block(c.block);
    const JobSettings& after = job.settings();
    EXPECT_EQ(after.leftMargin, c.margins[0]);
    EXPECT_EQ(after.topMargin, c.margins[1]);
    EXPECT_EQ(after.rightMargin, c.margins[2]);
    EXPECT_EQ(after.bottomMargin, c.margins[3]);
    EXPECT_EQ(after.bandHeight, c.bandHeight);
    EXPECT_EQ(after.highResolution, c.bandHeight == 800 ? 0u : 1u);  // 300 dpi clears the 1200-dpi flag
    EXPECT_EQ(after.copies, 2);
    EXPECT_EQ(after.resolution, c.block.resolution);
    EXPECT_EQ(after.orientation, c.block.orientation);
    EXPECT_EQ(after.bandWidth, c.block.paperWidth);
    const bool landscape = c.block.orientation == 2;
    EXPECT_EQ(after.pageWidth, landscape ? c.block.paperLength : c.block.paperWidth);
    EXPECT_EQ(after.pageHeight, landscape ? c.block.paperWidth : c.block.paperLength);
    EXPECT_EQ(job.opcode(), 0);
  }
}

TEST(PageSetupTest, ACopierDocumentTakesTheCopierSettings) {
  struct Case {
    bool copierDocument;
    CopierSettings file;
    std::uint16_t planes, media;
    std::uint32_t highResolution;
  };
  const Case cases[] = {
      {true, {1, 262, 1, 1}, 1, 3, 1},    // one plane, media 3, 1200 dpi
      {true, {1, 259, 0, 0}, 4, 0, 0},    // four planes
      {true, {1, 259, 1, 2}, 6, 0, 1},    // another document type leaves the planes
      {true, {0, 262, 1, 1}, 6, 7, 0},    // Copier 0: nothing of the file
      {false, {1, 262, 1, 1}, 6, 7, 0},   // not a copier document
  };
  for (const Case& c : cases) {
    JobSettings s = Settings(600);
    s.planeCount = 6;
    s.mediaIndex = 7;
    int reads = 0;
    SplJob job(s, c.copierDocument, nullptr, [&] {
      ++reads;
      return c.file;
    });
    Feed(job).Op(kJournalOpPageSetup).Block(PageOf(600, 1, {0, 0, 0, 0}, 1));
    EXPECT_EQ(job.settings().planeCount, c.planes);
    EXPECT_EQ(job.settings().mediaIndex, c.media);
    EXPECT_EQ(job.settings().highResolution, c.highResolution);
    EXPECT_EQ(reads, c.copierDocument ? 1 : 0);
  }
}

TEST(PageSetupTest, OrientationAndCopies) {
  SplJob job(Settings(600), false, nullptr, nullptr);
  JobSettings before = job.settings();
  Feed(job).Op(kJournalOpOrientation).Raw({1});  // already portrait: nothing changes
  EXPECT_EQ(std::memcmp(&before, &job.settings(), sizeof before), 0);
  Feed(job).Op(kJournalOpOrientation).Raw({2});
  EXPECT_EQ(job.settings().orientation, 2);
  EXPECT_EQ(job.settings().pageWidth, 7016);
  EXPECT_EQ(job.settings().pageHeight, 4961);
  EXPECT_EQ(job.settings().bandWidth, 4961);
  EXPECT_EQ(job.settings().bandHeight, 400);
  Feed(job).Op(kJournalOpCopies).Raw({0});
  EXPECT_EQ(job.settings().copies, 0);
  Feed(job).Op(kJournalOpCopies).Raw({200});
  EXPECT_EQ(job.settings().copies, 200);
  EXPECT_EQ(job.opcode(), 0);
}

// ---- The walk through the journal ----

TEST(JournalTest, OnlyAnOpcodeAloneStartsACall) {
  SplJob job(Settings(), false, nullptr, nullptr);
  job.StartPage();
  Feed feed(job);
  feed.Raw({'x'}).Raw({kJournalOpCopies, 5}).Raw({});  // not an opcode, more than one, nothing at all
  EXPECT_EQ(job.opcode(), 0);
  feed.Op(kJournalOpCopies);
  EXPECT_EQ(job.opcode(), kJournalOpCopies);
  feed.Raw({});  // an empty write changes nothing
  EXPECT_EQ(job.opcode(), kJournalOpCopies);
  feed.Raw({4});
  EXPECT_EQ(job.settings().copies, 4);
  EXPECT_EQ(job.opcode(), 0);
}

TEST(JournalTest, EachCallTakesItsBlocksAndEndsWhereItShould) {
  SplJob job(Settings(), false, nullptr, nullptr);
  job.StartPage();
  Feed feed(job);
  // A brush fill with brush flags 0 takes no pattern: after the flags the
  // colour table, and one ClipRectBlock ends it whatever its more flag.
  feed.Op(kJournalOpBrushFill).Word(0xF0).Word(0).Raw(ColourTable({})).Block(R(0, 0, 10, 10)).Block(R(0, 0, 0, 0));
  feed.Block(BrushColourBlock{LeU32(0x112233), LeU32(kClipRect)}).Raw(BrushData({}));
  EXPECT_EQ(job.opcode(), kJournalOpBrushFill);
  feed.Raw(Rects({}, 1));
  EXPECT_EQ(job.opcode(), 0);
  EXPECT_EQ(Records(job, 0).size(), 1u);

  // A stroke with flags 1, 1, 0 takes three point blocks.
  feed.Op(kJournalOpStroke).Block(Clip(R(0, 0, 100, 100))).Word(0);
  for (std::uint32_t flag : {1u, 1u, 0u}) {
    EXPECT_EQ(job.opcode(), kJournalOpStroke);
    feed.Word(flag).Raw(Points(0, {{0, 0}, {5, 5}}));
  }
  EXPECT_EQ(job.opcode(), 0);
  EXPECT_EQ(Records(job, 0).size(), 4u);

  // Text of no glyph: the write after the header is the glyph bits.
  TextHeader none;
  none.bounds = R(0, 0, 10, 10);
  feed.Op(kJournalOpText).Word(0).Block(Clip(R(0, 0, 100, 100))).Block(none).Raw({0});
  EXPECT_EQ(job.opcode(), 0);
  // The next write is taken as an opcode again.
  feed.Op(kJournalOpCopies).Raw({9});
  EXPECT_EQ(job.settings().copies, 9);
}

TEST(JournalTest, CallsBeforeTheFirstPageRecordNothingAndKeepTheStreamInStep) {
  SplJob job(Settings(), false, nullptr, nullptr);
  Feed feed(job);
  feed.Op(kJournalOpStroke).Block(Clip(R(0, 0, 100, 100))).Word(0).Word(0).Raw(Points(0, {{0, 0}, {9, 9}}));
  EXPECT_EQ(job.opcode(), 0);
  ASSERT_TRUE(job.StartPage());
  feed.Op(kJournalOpStroke).Block(Clip(R(0, 0, 100, 100))).Word(0).Word(0).Raw(Points(0, {{0, 0}, {9, 9}}));
  EXPECT_EQ(Records(job, 0).size(), 1u);
}

// ---- The stream ----

TEST(StreamTest, ReverseOrderEmptyPagesAndTheLandscapeHeader) {
  JobSettings s = Settings(300, true);
  s.reverseOrder = 1;
  s.leftMargin = 1, s.topMargin = 2, s.rightMargin = 3, s.bottomMargin = 4;
  SplJob job(s, false, nullptr, nullptr);
  for (int page = 0; page < 3; ++page) {
    job.StartPage();
    if (page == 1) continue;  // a page without a record
    // A stroke whose clip begins in band `page`.
    const std::int32_t left = page * 800 + 10;
    Feed(job).Op(kJournalOpStroke).Block(Clip(R(left, 0, left + 50, 100))).Word(0).Word(0);
    Feed(job).Raw(Points(0, {{0, 10}, {40, 10}}));
  }
  job.ReversePages();
  job.ReversePages();  // once only
  const SpoolJobData data = Spool(job);
  ASSERT_EQ(data.header.pageCount, 3);
  ASSERT_EQ(data.pages.size(), 3u);
  EXPECT_EQ(data.pages[0].bands.at(0).header.top, 1600);  // page 3 first
  EXPECT_EQ(data.pages[1].bands.at(0).records.at(0).type, kTextRecord);  // page 2: the empty-page record
  EXPECT_EQ(data.pages[1].bands[0].records[0].data.size(), kEmptyPageRecordLength);
  EXPECT_EQ(data.pages[2].bands.at(0).header.top, 0);
  EXPECT_EQ(job.pages()[0]->number, 3);  // the pages keep their numbers
  // 1, 2, 3, 4 mm are 11, 23, 35, 47 dots: left 10, top 22, right 36, bottom
  // 48; in portrait order top = left, left = bottom, bottom = right, right = top.
  const JobSettings& h = data.header.settings;
  EXPECT_EQ(h.orientation, 2);
  EXPECT_EQ(h.topMargin, 10);
  EXPECT_EQ(h.leftMargin, 48);
  EXPECT_EQ(h.bottomMargin, 36);
  EXPECT_EQ(h.rightMargin, 22);
}

TEST(StreamTest, APageLongerThanTheJobsLastPageKeepsTheBandsThatLieOnIt) {
  // Legal (2550 x 4200 at 300 dpi), then a page setup to Letter (2550 x 3300).
  JobSettings s = Settings();
  s.bandWidth = 2550, s.pageWidth = 2550, s.pageHeight = 4200, s.paperSize = 5;
  SplJob job(s, false, nullptr, nullptr);
  job.StartPage();
  for (std::int32_t top : {10, 4100}) {
    Feed(job).Op(kJournalOpStroke).Block(Clip(R(0, top, 2550, top + 50))).Word(0).Word(0);
    Feed(job).Raw(Points(0, {{0, 0}, {40, 0}}));
  }
  ASSERT_EQ(job.pages()[0]->bands().size(), 6u);
  PageSetupBlock letter = PageOf(300, 1, {0, 0, 0, 0}, 1);
  letter.paperWidth = 2550, letter.paperLength = 3300;
  Feed(job).Op(kJournalOpPageSetup).Block(letter);
  job.StartPage();
  // A page begun after a page setup of no paper width has no band on the
  // job's page: it stays a page, empty, of the job's size.
  PageSetupBlock none = letter;
  none.paperWidth = 0;
  Feed(job).Op(kJournalOpPageSetup).Block(none);
  job.StartPage();
  Feed(job).Op(kJournalOpPageSetup).Block(letter);
  const SpoolJobData data = Spool(job);
  ASSERT_EQ(data.pages.size(), 3u);
  ASSERT_EQ(data.pages[0].bands.size(), 1u);
  EXPECT_EQ(data.pages[0].bands[0].header.top, 0);
  ASSERT_EQ(data.pages[2].bands.size(), 1u);
  EXPECT_EQ(data.pages[2].bands[0].header.width, 2550);
}

// Past its budget the job keeps its finished pages in a temporary file:
// the stream is that of the same job kept in memory, byte for byte, with
// the pages last first and a page longer than the job's last one keeping
// only the bands that lie on it.
TEST(StreamTest, FinishedPagesPastTheBudgetGoThroughATemporaryFileAndWriteTheSameBytes) {
  const mfp::testing::MachineRoot machine;
  JobSettings s = Settings();
  s.bandWidth = 2550, s.pageWidth = 2550, s.pageHeight = 4200, s.paperSize = 5;  // Legal
  s.reverseOrder = 1;
  auto write = [&](std::uint64_t budget, std::size_t* inFile) {
    SplJob job(s, false, nullptr, nullptr);
    job.SetSpillBudget(budget);
    for (int page = 0; page < 4; ++page) {
      job.StartPage();
      for (std::int32_t top : {10, 900 + page, 4100}) {
        // Points from the origin the journal adds, inside the clip.
        const auto y = static_cast<std::int32_t>(top + 5 - PathOrigin(true, static_cast<std::uint32_t>(top), 4200, 800, 5, 300));
        Feed(job).Op(kJournalOpStroke).Block(Clip(R(0, top, 2550, top + 50))).Word(page).Word(0);
        Feed(job).Raw(Points(0, {{0, y}, {40 + page, y}, {80, y + 20}}));
      }
      if (page == 2) {
        PageSetupBlock letter = PageOf(300, 1, {0, 0, 0, 0}, 1);
        letter.paperWidth = 2550, letter.paperLength = 3300;
        Feed(job).Op(kJournalOpPageSetup).Block(letter);
      }
    }
    job.ReversePages();
    *inFile = job.spill().pagesInFile();
    MemorySink sink;
    EXPECT_TRUE(job.WriteStream(sink));
    return sink.Take();
  };
  std::size_t kept = 0, spilled = 0;
  const Bytes expected = write(PageSpill::kDefaultBudget, &kept);
  EXPECT_EQ(kept, 0u);
  EXPECT_TRUE(write(0, &spilled) == expected);
  EXPECT_EQ(spilled, 3u);  // the last page is still open for records
  SpoolJobData data;
  SpoolError error;
  ASSERT_TRUE(ReadBandSpoolJob(expected, &data, &error)) << error.message;
  ASSERT_EQ(data.pages.size(), 4u);
  // The pages begun at Legal without their band below Letter's length.
  for (const auto& page : data.pages) EXPECT_EQ(page.bands.size(), 2u);
  EXPECT_TRUE(std::filesystem::is_empty(machine.Host("C:\\WINNT\\TEMP")));
}

TEST(StreamTest, OnePageInReverseOrderAndAJobWithoutPages) {
  JobSettings s = Settings();
  s.reverseOrder = 1;
  SplJob one(s, false, nullptr, nullptr);
  one.StartPage();
  one.ReversePages();
  EXPECT_EQ(Spool(one).pages.size(), 1u);
  SplJob none(s, false, nullptr, nullptr);
  EXPECT_EQ(Spool(none).header.pageCount, 0);
}

}  // namespace
}  // namespace mfp::journal::spooler2k
