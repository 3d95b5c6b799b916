// The demonstration document printed through both printing roads as far as
// the band spool job, and the job's pages drawn as the print monitor draws
// them: the Windows 98 journal's layouts (1-up, poster, 2-, 4- and 6-up,
// portrait and landscape) against its own 1-up pages, and the two roads'
// pages against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "journal/nup_geometry.h"
#include "journal/spooler2k/sindraum.h"
#include "journal/tests/sample_jobs.h"
#include "outside/driver2k/driver2k.h"
#include "outside/driver98/driver98.h"
#include "outside/page/page.h"
#include "platform/machine/control.h"
#include "platform/testing/machine_fixture.h"
#include "tools/mfp/page_replay.h"

namespace {

namespace page = mfp::outside::page;
using mfp::cli::ReplayedPage;
using mfp::outside::driver98::DriverSettings;

constexpr const char* kPrinter = "MFP Printer";

page::Document Demo() {
  std::ifstream in(MFP_SOURCE_DIR "/outside/page/samples/demo-page.txt");
  std::stringstream text;
  text << in.rdbuf();
  page::Document doc;
  std::string error;
  EXPECT_TRUE(page::ParseScript(text.str(), &doc, &error)) << error;
  return doc;
}

std::vector<std::uint8_t> QueuedStream() {
  auto ids = mfp::journal::testing::QueuedJobs(kPrinter);
  EXPECT_FALSE(ids.empty());
  if (ids.empty()) return {};
  auto bytes = mfp::platform::ReadJobSpoolFile(ids.back());
  EXPECT_TRUE(bytes);
  HANDLE printer;
  OpenPrinterA(kPrinter, &printer, nullptr);
  SetJobA(printer, ids.back(), 0, nullptr, JOB_CONTROL_DELETE);
  ClosePrinter(printer);
  return bytes ? std::vector<std::uint8_t>(bytes->begin(), bytes->end()) : std::vector<std::uint8_t>{};
}

std::vector<ReplayedPage> Replayed(const std::vector<std::uint8_t>& stream, const std::string& scalerFolder) {
  std::string error;
  auto pages = mfp::cli::ReplayAllPages(stream, &error, scalerFolder);
  EXPECT_TRUE(pages) << error;
  return pages ? std::move(*pages) : std::vector<ReplayedPage>{};
}

// A machine of each flavour with its journal installed and a queue without
// a print monitor, so that the jobs stay queued to be read.
class PrintRoadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mfp::platform::SetMachineRoot(win98_.root());
    ASSERT_TRUE(mfp::platform::AddPrinterQueue(kPrinter, "USB001", "Ridur"));
    for (const char* file : {mfp::journal::kVemo32aFile, "RastilPa.dll"}) {
      win98_.Install(mfp::testing::BinDir() / file, std::string("C:\\WINDOWS\\SYSTEM\\") + file);
    }
    mfp::platform::SetMachineRoot(win2000_.root());
    ASSERT_TRUE(mfp::platform::RegisterPrinterDriver("MFP 770", mfp::journal::kSindraUmFile));
    ASSERT_TRUE(mfp::platform::AddPrinterQueue(kPrinter, "USB001", "MFP 770"));
    for (const char* file : {mfp::journal::kSindraUmFile, "RastilPa.dll"}) {
      win2000_.Install(mfp::testing::BinDir() / file, std::string(kDriverFolder2000) + file);
    }
  }

  std::vector<ReplayedPage> Print98(const DriverSettings& s, const page::Document& doc) {
    mfp::platform::SetMachineRoot(win98_.root());
    std::string error;
    auto journal = mfp::outside::driver98::LoadedJournal::Load(&error);
    EXPECT_TRUE(journal) << error;
    if (!journal) return {};
    mfp::outside::driver98::PrintReport report;
    EXPECT_TRUE(mfp::outside::driver98::Driver98(*journal, s).Print(doc, &report));
    EXPECT_EQ(report.refused, 0u);
    return Replayed(QueuedStream(), "C:\\WINDOWS\\SYSTEM");
  }

  std::vector<ReplayedPage> Print2000(const DriverSettings& s, const page::Document& doc) {
    mfp::platform::SetMachineRoot(win2000_.root());
    mfp::outside::driver2k::PrinterPort port(s.printer);
    mfp::outside::driver2k::PrintReport report;
    EXPECT_TRUE(mfp::outside::driver2k::Driver2k(port, s).Print(doc, &report)) << report.error;
    return Replayed(QueuedStream(), {});
  }

  static constexpr const char* kDriverFolder2000 = "C:\\WINNT\\system32\\spool\\drivers\\w32x86\\2\\";
  mfp::testing::MachineRoot win98_{mfp::platform::Flavour::Windows98};
  mfp::testing::MachineRoot win2000_{mfp::platform::Flavour::Windows2000};
};

// ---- Comparing pages ----

bool Near(const std::uint8_t* a, const std::uint8_t* b, int tolerance) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(int{a[c]} - int{b[c]}) > tolerance) return false;
  }
  return true;
}

// Pixels of `a` outside `excluded` that no pixel of `b` within `reach`
// dots matches within `tolerance` per channel: what the two pages print
// differently beyond a shift of a dot or two and a rounding of the colour.
template <class Box>
std::size_t Unmatched(const ReplayedPage& a, const ReplayedPage& b, int reach, int tolerance, const Box& excluded) {
  std::size_t count = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (excluded.Holds(x, y)) continue;
      // Most pixels match the one at their own place: looked at first.
      bool matched = x < b.width && y < b.height && Near(a.At(x, y), b.At(x, y), tolerance);
      for (int dy = -reach; dy <= reach && !matched; ++dy) {
        for (int dx = -reach; dx <= reach && !matched; ++dx) {
          const int bx = x + dx, by = y + dy;
          matched = bx >= 0 && by >= 0 && bx < b.width && by < b.height && Near(a.At(x, y), b.At(bx, by), tolerance);
        }
      }
      count += !matched;
    }
  }
  return count;
}

// The ink in a box: the sum of 255 less each channel.
template <class Box>
double Darkness(const ReplayedPage& p, const Box& box) {
  double sum = 0;
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) {
      for (int c = 0; c < 3; ++c) sum += 255 - p.At(x, y)[c];
    }
  }
  return sum;
}

// Points well inside the filled shapes of the demonstration's first page,
// with their fill colours (B, G, R as the page holds them).
struct Probe {
  const char* what;
  std::int32_t x, y;
  std::uint8_t b, g, r;
};
constexpr Probe kProbes[] = {
    {"the rectangle's fill", 600, 1300, 0xFF, 0xC0, 0x80},
    {"the polygon's fill", 1800, 1200, 0x50, 0xA0, 0x00},
    {"the ellipse's fill", 700, 2050, 0x00, 0x80, 0xFF},
};

void ExpectProbes(const ReplayedPage& p, const std::function<std::pair<int, int>(int, int)>& onSheet) {
  for (const auto& probe : kProbes) {
    SCOPED_TRACE(probe.what);
    const auto [x, y] = onSheet(probe.x, probe.y);
    ASSERT_TRUE(x >= 0 && y >= 0 && x < p.width && y < p.height) << x << "," << y;
    const std::uint8_t expected[3] = {probe.b, probe.g, probe.r};
    EXPECT_TRUE(Near(p.At(x, y), expected, 0))
        << "at " << x << "," << y << ": " << int{p.At(x, y)[2]} << "," << int{p.At(x, y)[1]} << ","
        << int{p.At(x, y)[0]};
  }
}

// ---- The Windows 98 journal's layouts ----

// The first page alone: the second one's scaled 1-bit image is a device
// stretch, which N-up sheets draw at its page position (it has no N-up
// renderer), over the first sub-page.
page::Document FirstPage() {
  page::Document doc = Demo();
  doc.pages.resize(1);
  return doc;
}

TEST_F(PrintRoadsTest, TheDemonstrationReplaysInEveryLayout) {
  const page::Document doc = FirstPage();
  DriverSettings s;
  const auto oneUp = Print98(s, doc);
  ASSERT_EQ(oneUp.size(), 1u);
  EXPECT_EQ(oneUp[0].width, 2480);
  EXPECT_EQ(oneUp[0].height, 3508);
  ExpectProbes(oneUp[0], [](int x, int y) { return std::pair{x, y}; });

  // A poster of 4: sheet t is the quarter (t % 2, t / 2) of the page, twice
  // as large.
  s.posterTiles = 4;
  const auto poster = Print98(s, doc);
  ASSERT_EQ(poster.size(), 4u);
  struct OnTile {
    unsigned tile;
    const Probe& probe;
  } onTiles[] = {{0, kProbes[0]}, {1, kProbes[1]}, {2, kProbes[2]}};
  for (const auto& [tile, probe] : onTiles) {
    SCOPED_TRACE("tile " + std::to_string(tile));
    const int x = (probe.x - int(tile % 2) * 1240) * 2, y = (probe.y - int(tile / 2) * 1754) * 2;
    const std::uint8_t expected[3] = {probe.b, probe.g, probe.r};
    EXPECT_TRUE(Near(poster[tile].At(x, y), expected, 0)) << probe.what << " at " << x << "," << y;
  }
  s.posterTiles = 1;

  // N-up sheets: the page in its first sub-page, scaled (and turned) as the
  // sub-page mapping says.
  for (bool landscape : {false, true}) {
    for (unsigned layout : {2u, 4u, 6u}) {
      SCOPED_TRACE(std::to_string(layout) + "-up" + (landscape ? " landscape" : ""));
      s.landscape = landscape;
      s.pagesPerSheet = static_cast<std::uint16_t>(layout);
      const auto sheets = Print98(s, doc);
      ASSERT_EQ(sheets.size(), 1u);
      const auto pageWidth = static_cast<std::uint16_t>(landscape ? 3508 : 2480);
      const auto pageHeight = static_cast<std::uint16_t>(landscape ? 2480 : 3508);
      const auto rect = landscape ? mfp::journal::SubPageRectLandscape(1, 300, 9, layout)
                                  : mfp::journal::SubPageRectPortrait(1, 300, 9, layout);
      const mfp::journal::SubPageMapping mapping(rect, mfp::journal::TurnOf(landscape, layout), pageWidth,
                                                 pageHeight, 300, 9);
      ExpectProbes(sheets[0], [&](int x, int y) {
        const auto at = mapping.MapPoint(x, y);
        return std::pair{at.x, at.y};
      });
    }
  }
}

// ---- Scaled images ----

// A colour image of four rows, the first red and the last blue, scaled
// sixteen times into its box, prints alike on both roads. The band scaler
// puts the box's row i at source position i / 16 (its last row on the last
// source row, its first rows between the row above the image, the first
// row again, and the first row), so the first row covers one and a half
// rows of the box and the last half a row. A record read from the wrong
// row turns that round: half the first row lost, the last one doubled.
TEST_F(PrintRoadsTest, AScaledImageKeepsItsFirstAndLastRows) {
  constexpr page::Colour kRed{255, 0, 0}, kBlue{0, 0, 255};
  page::ColourImage image{{400, 400, 448, 464}, 3, 4, {}};
  for (int row = 0; row < 4; ++row) {
    image.pixels.insert(image.pixels.end(), 3, row == 0 ? kRed : row == 3 ? kBlue : page::kWhite);
  }
  page::Document doc;
  doc.pages.push_back({{image}});
  DriverSettings s;
  s.paperSize = 70;  // A6, the smallest page
  std::vector<std::pair<int, int>> runs;
  for (bool win98 : {true, false}) {
    SCOPED_TRACE(win98 ? "Windows 98" : "Windows 2000");
    const auto pages = win98 ? Print98(s, doc) : Print2000(s, doc);
    ASSERT_EQ(pages.size(), 1u);
    const ReplayedPage& p = pages[0];
    ASSERT_GE(p.height, image.box.bottom);
    // The run of rows of one colour (B, G, R as the page holds them) down
    // the box's middle column from `from`, a row at a time by `step`.
    auto run = [&](int from, int step, bool red) {
      int n = 0;
      for (int y = from; y >= image.box.top && y < image.box.bottom; y += step, ++n) {
        const std::uint8_t* c = p.At(424, y);
        const bool strong = red ? c[2] > 128 && c[0] < 128 : c[0] > 128 && c[2] < 128;
        if (!strong || c[1] >= 128) break;
      }
      return n;
    };
    runs.emplace_back(run(image.box.top, 1, true), run(image.box.bottom - 1, -1, false));
    EXPECT_NEAR(runs.back().first, 24, 2);
    EXPECT_NEAR(runs.back().second, 8, 2);
  }
  EXPECT_EQ(runs[0], runs[1]);
}

// ---- The two roads ----

// The same document on both roads: every pixel of one road's page is
// matched by the other's within a dot's shift and a small rounding of the
// colour, except in the box of the second page's scaled 1-bit image, which
// the Windows 98 journal scales when it records it (smoothing the cells'
// edges into greys) and the Windows 2000 replay scales to black and white;
// there both hold about the same amount of ink.
TEST_F(PrintRoadsTest, BothRoadsPrintTheSamePages) {
  const page::Document doc = Demo();
  struct Box {
    int left, top, right, bottom;
    bool Holds(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  };
  for (bool landscape : {false, true}) {
    SCOPED_TRACE(landscape ? "landscape" : "portrait");
    DriverSettings s;
    s.landscape = landscape;
    const auto a = Print98(s, doc);
    const auto b = Print2000(s, doc);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    // The scaled 1-bit image (600, 400)-(1112, 912) of the second page, on
    // the sheet, with two dots to spare.
    const Box scaledMono = landscape ? Box{1446, 598, 1964, 1114} : Box{598, 398, 1114, 914};
    for (std::size_t p = 0; p < a.size(); ++p) {
      SCOPED_TRACE("page " + std::to_string(p + 1));
      ASSERT_EQ(a[p].width, b[p].width);
      ASSERT_EQ(a[p].height, b[p].height);
      const Box none{0, 0, 0, 0};
      const Box& excluded = p == 1 ? scaledMono : none;
      EXPECT_EQ(Unmatched(a[p], b[p], 2, 16, excluded), 0u);
      EXPECT_EQ(Unmatched(b[p], a[p], 2, 16, excluded), 0u);
      if (p == 1) {
        const double inkA = Darkness(a[p], scaledMono), inkB = Darkness(b[p], scaledMono);
        // The grey edges add a few per cent (3.5 here).
        EXPECT_NEAR(inkA, inkB, 0.05 * std::max(inkA, inkB));
      }
    }
  }
}

}  // namespace
