// Where a page lands on the paper. A test page (a one-dot black frame on
// the printable area's edges, a red one inside it, a centred cross and a
// ruler; the frames drawn as outlines or as fills) goes through either
// flavour's road in this process: the stand-in driver, the journal, the
// spooler, the print monitor with its band replay and output, the command
// processor and the simulated printer on the USB bus, at 300, 600 and 1200
// dpi. On every sheet each side of each frame is whole and within one dot
// of the print mode of its place: the margins from the paper's edges, the
// sub-pages of N-up sheets where their layout puts them, and the tiles of a
// poster join into the whole picture. The black frame prints with the black
// head, the red one with the colour head, each in passes of both
// directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/printer_model.h"
#include "journal/band_spool.h"
#include "journal/nup_geometry.h"
#include "journal/spooler2k/sindraum.h"
#include "journal/tests/sample_jobs.h"
#include "outside/driver2k/driver2k.h"
#include "outside/driver98/driver98.h"
#include "outside/driver98/linked_journal.h"
#include "platform/machine/control.h"
#include "platform/spooler/monitor_host.h"
#include "tools/datagen/datagen.h"
#include "usbdriver/tests/ospry_fixture.h"

namespace {

namespace page = mfp::outside::page;
namespace jr = mfp::journal;
using mfp::device::PrintedPage;
using mfp::outside::driver98::DriverSettings;

constexpr char kSystem[] = "C:\\WINNT\\system32\\";
constexpr char kModel[] = "C:\\WINNT\\system32\\K770\\";
constexpr char kDriver2[] = "C:\\WINNT\\system32\\spool\\drivers\\w32x86\\2\\";
constexpr char kQueue98[] = "MFP K770";
constexpr char kQueue2000[] = "MFP Printer";
constexpr page::Colour kRed{255, 0, 0};

enum class Frame { kFills, kOutline };

// The page's frames inside `a` (the driver's page coordinates): black on
// its edges, red kRedInset dots inside, each drawn as four one-dot fills or
// as a rectangle's outline; the cross through the area's centre; ruler
// ticks every 100 dots along the top (clear of the frame's side), every
// fifth longer and numbered.
constexpr std::int32_t kRedInset = 40;
page::Page FramePage(const page::Box& a, int dpi, Frame frame) {
  page::Page p;
  auto fill = [&](std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b, page::Colour c = page::kBlack) {
    p.shapes.push_back(page::Rectangle{{l, t, r, b}, std::nullopt, c});
  };
  auto frameOf = [&](const page::Box& b, page::Colour c) {
    if (frame == Frame::kOutline) {
      p.shapes.push_back(page::Rectangle{b, c, std::nullopt});
      return;
    }
    fill(b.left, b.top, b.right, b.top + 1, c);
    fill(b.left, b.bottom - 1, b.right, b.bottom, c);
    fill(b.left, b.top, b.left + 1, b.bottom, c);
    fill(b.right - 1, b.top, b.right, b.bottom, c);
  };
  frameOf(a, page::kBlack);
  frameOf({a.left + kRedInset, a.top + kRedInset, a.right - kRedInset, a.bottom - kRedInset}, kRed);
  const std::int32_t cx = a.left + a.width() / 2, cy = a.top + a.height() / 2;
  fill(a.left + a.width() / 4, cy, a.left + 3 * a.width() / 4, cy + 1);
  fill(cx, a.top + a.height() / 4, cx + 1, a.top + 3 * a.height() / 4);
  const int unit = dpi / 300;
  for (std::int32_t k = 1; 100 * k < a.width(); ++k) {
    fill(a.left + 100 * k, a.top + 16 * unit, a.left + 100 * k + 1, a.top + (k % 5 ? 30 : 50) * unit);
    if (k % 5 == 0) {
      page::Text label;
      label.at = {a.left + 100 * k + 4, a.top + 34 * unit};
      label.height = 20 * unit;
      label.text = std::to_string(k);
      p.shapes.push_back(std::move(label));
    }
  }
  return p;
}

// Positions of a printed picture, 1/1200 in from its top left corner: a
// sheet's planes, or a poster's tiles laid side by side.
using Dots = std::function<bool(std::int64_t x, std::int64_t y)>;

// The dots of planes `first` to `last` of a sheet.
Dots SheetDots(const PrintedPage& sheet, std::size_t first, std::size_t last) {
  return [&sheet, first, last](std::int64_t x, std::int64_t y) {
    for (std::size_t p = first; p <= last && p < sheet.planes.size(); ++p)
      if (sheet.planes[p].Fired(x, y)) return true;
    return false;
  };
}

// A line of the page on the picture, in positions: across it from `first`
// to `last`, along it from `from` to `to` (inclusive).
struct Line {
  const char* name;
  bool vertical;
  std::int64_t first, last, from, to;
};

// Whether the line is on the picture, within one dot (`dot` positions) of
// its place: along the middle 80 % of its length, 90 % of the stretches of
// four dots hold ink near it (four dots on either side), and all that ink
// lies within one dot of the line. Says what is wrong otherwise.
std::string LineProblem(const Dots& dots, const Line& l, int dot) {
  const std::int64_t near0 = l.first - 4 * dot, near1 = l.last + 4 * dot;
  const std::int64_t from = l.from + (l.to - l.from) / 10, to = l.to - (l.to - l.from) / 10;
  std::int64_t low = INT64_MAX, high = INT64_MIN;
  int stretches = 0, inked = 0;
  for (std::int64_t a = from; a <= to; a += 4 * dot) {
    ++stretches;
    bool any = false;
    for (std::int64_t b = a; b < std::min(a + 4 * dot, to + 1); ++b)
      for (std::int64_t c = near0; c <= near1; ++c)
        if (l.vertical ? dots(c, b) : dots(b, c)) any = true, low = std::min(low, c), high = std::max(high, c);
    inked += any ? 1 : 0;
  }
  const bool whole = stretches > 0 && inked * 10 >= stretches * 9;
  const bool placed = low >= l.first - dot && high <= l.last + dot;
  if (whole && placed) return "";
  std::string problem = std::string(" ") + l.name + " (" + std::to_string(l.first) + ".." + std::to_string(l.last) +
                        "): ink in " + std::to_string(inked) + " of " + std::to_string(stretches) + " stretches";
  if (low <= high) problem += ", across " + std::to_string(low) + ".." + std::to_string(high);
  return problem;
}

// A frame's box on the picture in positions, its sides `width` positions
// thick: each side's problems.
struct Box {
  std::int64_t left, top, right, bottom;  // the outer edges' positions, inclusive
  std::int64_t width;
};
std::string FrameProblems(const Dots& dots, const Box& b, int dot) {
  return LineProblem(dots, {"left", true, b.left, b.left + b.width - 1, b.top, b.bottom}, dot) +
         LineProblem(dots, {"right", true, b.right - b.width + 1, b.right, b.top, b.bottom}, dot) +
         LineProblem(dots, {"top", false, b.top, b.top + b.width - 1, b.left, b.right}, dot) +
         LineProblem(dots, {"bottom", false, b.bottom - b.width + 1, b.bottom, b.left, b.right}, dot);
}

struct Job {
  bool win2000 = false;
  int dpi = 300;  // the print mode: 300, 600 or 1200 (pages of 600 dpi, printed at 1200)
  bool landscape = false;
  Frame frame = Frame::kOutline;
  std::uint16_t pagesPerSheet = 1;
  std::uint16_t posterTiles = 1;

  std::string Name() const {
    std::string name = std::string(win2000 ? "2000" : "98") + ", " + std::to_string(dpi) + " dpi" +
                       (landscape ? ", landscape" : "") + (frame == Frame::kOutline ? ", outline" : ", fills");
    if (pagesPerSheet != 1) name += ", " + std::to_string(pagesPerSheet) + "-up";
    if (posterTiles != 1) name += ", poster of " + std::to_string(posterTiles);
    return name;
  }
};

// The frames of every job in the print mode of the test's parameter.
class SheetGeometryTest : public ospry::testing::OspryTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    OspryTest::SetUp();
    using mfp::testing::BinDir;
    machine_.Install(BinDir() / "vantil.dll", std::string(kSystem) + "vantil.dll");
    machine_.WriteFile(std::string(kSystem) + "khmbllcu.ifl", "");
    machine_.Install(BinDir() / "Vemomona.dll", std::string(kSystem) + "Vemomona.dll");
    machine_.Install(BinDir() / "RastilPa.dll", std::string(kSystem) + "RastilPa.dll");
    machine_.Install(BinDir() / "RastilPa.dll", std::string(kDriver2) + "RastilPa.dll");
    machine_.Install(BinDir() / jr::kSindraUmFile, std::string(kDriver2) + jr::kSindraUmFile);
    for (const char* file : {"Huetone.dll", "VemoDpp.DLL", "Pravik.dll"})
      machine_.Install(BinDir() / file, std::string(kModel) + file);
    for (const auto& file : mfp::datagen::DefaultDataFiles())
      if (file.folder == "model")
        machine_.WriteFile(std::string(kModel) + file.name, std::string(file.bytes.begin(), file.bytes.end()));
    namespace sp = mfp::platform::spooler;
    ASSERT_TRUE(mfp::platform::RegisterPrinterDriver("MFP 770", jr::kSindraUmFile));
    ASSERT_TRUE(mfp::platform::AddPrinterQueue(kQueue98, "USB001", "Ridur"));
    ASSERT_TRUE(mfp::platform::AddPrinterQueue(kQueue2000, "USB001", "MFP 770"));
    for (const char16_t* q : {u"MFP K770", u"MFP Printer"})
      ASSERT_TRUE(sp::SetLanguageMonitor(q, u"K770 Language Monitor", u"Vemomona.dll"));
    sp::SetDespoolOnDemand(false);
    model_ = std::make_shared<mfp::device::PrinterModel>(mfp::device::PrinterModel::Options{});
    PlugFace(mfp::device::PrinterModel::MakeFace(model_));
  }

  // Prints the test page (one on each sub-page of an N-up sheet) as `job`
  // on A6 paper, the print mode named to the device with the paper as mfp
  // names it; the sheets the device printed, or none when a step failed.
  std::vector<PrintedPage> Print(const Job& job) {
    settings_ = DriverSettings{};
    settings_.paperSize = 70;  // A6: a small page keeps the road cheap
    settings_.resolution = static_cast<std::uint16_t>(job.dpi == 300 ? 300 : 600);
    settings_.highResolution = job.dpi == 1200;
    settings_.landscape = job.landscape;
    settings_.pagesPerSheet = job.pagesPerSheet;
    settings_.posterTiles = job.posterTiles;
    settings_.journal = job.win2000 ? DriverSettings::Journal::k2000 : DriverSettings::Journal::k98;
    settings_.printer = job.win2000 ? kQueue2000 : kQueue98;
    page::Document doc;
    for (unsigned k = 0; k < job.pagesPerSheet; ++k)
      doc.pages.push_back(FramePage(settings_.PrintableArea(), settings_.resolution, job.frame));
    model_->SetJobPlanes(4);
    model_->SetSheet(mfp::device::SheetOfTenthsMm(1050, 1480), false, job.dpi);
    if (job.win2000) {
      mfp::outside::driver2k::PrinterPort port(settings_.printer);
      mfp::outside::driver2k::PrintReport report;
      EXPECT_TRUE(mfp::outside::driver2k::Driver2k(port, settings_).Print(doc, &report)) << report.error;
    } else {
      mfp::outside::driver98::LinkedJournal journal;
      mfp::outside::driver98::PrintReport report;
      EXPECT_TRUE(mfp::outside::driver98::Driver98(journal, settings_).Print(doc, &report));
    }
    // The job's header: the margins it prints with, in the portrait order.
    std::vector<PrintedPage> none;
    const auto ids = jr::testing::QueuedJobs(settings_.printer.c_str());
    if (ids.empty()) return none;
    auto bytes = mfp::platform::ReadJobSpoolFile(ids.back());
    jr::SpoolJobData spooled;
    jr::SpoolError error;
    if (!bytes || !jr::ReadBandSpoolJob(std::vector<std::uint8_t>(bytes->begin(), bytes->end()), &spooled, &error))
      return none;
    header_ = spooled.header.settings;
    mfp::platform::spooler::MonitorHost host;
    const auto despooled = host.DespoolNext();
    host.CloseAll();
    if (!despooled || !despooled->printed) {
      ADD_FAILURE() << (despooled ? despooled->message : "nothing despooled");
      return none;
    }
    auto jobs = model_->Jobs();
    if (jobs.empty()) return none;
    EXPECT_EQ(jobs.back().problems, std::vector<std::string>{});  // no dot off the paper
    return jobs.back().pages;
  }

  // The print mode's dot, and a page pixel, in positions.
  int Dot() const { return 1200 / GetParam(); }
  int Pixel() const { return 1200 / settings_.resolution; }
  // A box of page pixels (first and last, inclusive) in positions, from
  // `x0`, `y0`.
  Box InPositions(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom, std::int64_t width,
                  std::int64_t x0 = 0, std::int64_t y0 = 0) const {
    const int p = Pixel();
    return {x0 + left * p, y0 + top * p, x0 + (right + 1) * p - 1, y0 + (bottom + 1) * p - 1, width * p};
  }
  // The paper's sides in page pixels.
  int PaperWidth() const { return (1050 * settings_.resolution + 127) / 254; }
  int PaperLength() const { return (1480 * settings_.resolution + 127) / 254; }
  // The device's border on a sheet without margins, in positions: where
  // the least offsets of the monitor's job context put a page's first dot
  // (a left margin of 24 dots at 300 dpi, 36 at 600, 42 of 600 dpi at
  // 1200; the first advance, 26 rows of 600 an inch less than the top
  // margin, no less than 0).
  int LeastLeft() const { return GetParam() == 300 ? 96 : GetParam() == 600 ? 72 : 84; }
  static constexpr int kLeastTop = 52;

  // Every job at the parameter's print mode, each frame drawn both ways.
  std::vector<Job> Jobs(std::vector<Job> shapes) const {
    std::vector<Job> jobs;
    for (Job job : shapes) {
      job.dpi = GetParam();
      for (Frame frame : {Frame::kOutline, Frame::kFills}) {
        job.frame = frame;
        jobs.push_back(job);
      }
    }
    return jobs;
  }

  std::shared_ptr<mfp::device::PrinterModel> model_;
  DriverSettings settings_;
  jr::JobSettings header_{};
};

TEST_P(SheetGeometryTest, EachSheetHoldsItsFramesAtTheMargins) {
  for (const Job& job : Jobs({Job{false}, Job{false, 0, true}, Job{true}, Job{true, 0, true}})) {
    SCOPED_TRACE(job.Name());
    const auto sheets = Print(job);
    ASSERT_EQ(sheets.size(), 1u);
    // The page's printable area turned onto the sheet is the sheet's.
    const std::int64_t l = header_.leftMargin, t = header_.topMargin;
    const std::int64_t r = PaperWidth() - header_.rightMargin - 1, b = PaperLength() - header_.bottomMargin - 1;
    EXPECT_EQ(FrameProblems(SheetDots(sheets[0], 3, 3), InPositions(l, t, r, b, 1), Dot()), "") << "black";
    const std::int64_t d = kRedInset;
    EXPECT_EQ(FrameProblems(SheetDots(sheets[0], 0, 2), InPositions(l + d, t + d, r - d, b - d, 1), Dot()), "")
        << "red";
  }
}

TEST_P(SheetGeometryTest, NUpSheetsHoldEveryFrameWhereTheLayoutPutsIt) {
  for (const Job& job : Jobs({Job{false, 0, false, Frame::kOutline, 2}, Job{false, 0, false, Frame::kOutline, 4},
                              Job{false, 0, true, Frame::kOutline, 2}, Job{false, 0, true, Frame::kOutline, 4}})) {
    SCOPED_TRACE(job.Name());
    const auto sheets = Print(job);
    ASSERT_EQ(sheets.size(), 1u);
    const page::Box area = settings_.PrintableArea();
    const std::uint16_t w = settings_.JournalPageWidth(), h = settings_.JournalPageHeight();
    const std::uint16_t dpi = settings_.resolution;
    for (unsigned k = 1; k <= job.pagesPerSheet; ++k) {
      SCOPED_TRACE(k);
      const jr::PageRect r = job.landscape ? jr::SubPageRectLandscape(k, dpi, 70, job.pagesPerSheet)
                                           : jr::SubPageRectPortrait(k, dpi, 70, job.pagesPerSheet);
      const jr::SubPageMapping map(r, jr::TurnOf(job.landscape, job.pagesPerSheet), w, h, dpi, 70);
      // The frame inset by `d`, its sides as thick as a page's dot shrinks.
      auto onSheet = [&](std::int32_t d) {
        const jr::PageRect f = map.MapRect({area.left + d, area.top + d, area.width() - 2 * d, area.height() - 2 * d});
        const jr::PageRect dot = map.MapRect({area.left + d, area.top + d, 1, 1});
        return InPositions(f.x, f.y, f.x + f.width - 1, f.y + f.height - 1, std::max(1, std::min(dot.width, dot.height)),
                           LeastLeft(), kLeastTop);
      };
      EXPECT_EQ(FrameProblems(SheetDots(sheets[0], 3, 3), onSheet(0), Dot()), "") << "black";
      EXPECT_EQ(FrameProblems(SheetDots(sheets[0], 0, 2), onSheet(kRedInset), Dot()), "") << "red";
    }
  }
}

TEST_P(SheetGeometryTest, APostersTilesJoinIntoTheWholePicture) {
  for (const Job& job : Jobs({Job{false, 0, false, Frame::kOutline, 1, 4}, Job{false, 0, false, Frame::kOutline, 1, 9},
                              Job{false, 0, true, Frame::kOutline, 1, 4}})) {
    SCOPED_TRACE(job.Name());
    const int m = job.posterTiles == 9 ? 3 : 2;
    const auto sheets = Print(job);
    ASSERT_EQ(sheets.size(), job.posterTiles);
    // Each tile holds its window of the enlarged page, from the device's
    // border on (a landscape tile turned onto its sheet): laid side by
    // side, without overlap, they give the picture back.
    const std::int64_t w = settings_.JournalPageWidth() * Pixel(), h = settings_.JournalPageHeight() * Pixel();
    auto picture = [&](std::size_t first, std::size_t last) -> Dots {
      return [&, first, last](std::int64_t x, std::int64_t y) {
        if (x < 0 || y < 0 || x >= m * w || y >= m * h) return false;
        const auto tile = static_cast<std::size_t>((y / h) * m + x / w);
        const std::int64_t tx = x % w, ty = y % h;
        return job.landscape ? SheetDots(sheets[tile], first, last)(LeastLeft() + h - 1 - ty, kLeastTop + tx)
                             : SheetDots(sheets[tile], first, last)(LeastLeft() + tx, kLeastTop + ty);
      };
    };
    const int pw = m * settings_.JournalPageWidth(), ph = m * settings_.JournalPageHeight();
    EXPECT_EQ(FrameProblems(picture(3, 3), InPositions(0, 0, pw - 1, ph - 1, m), Dot()), "") << "black";
    const int d = m * kRedInset;
    EXPECT_EQ(FrameProblems(picture(0, 2), InPositions(d, d, pw - 1 - d, ph - 1 - d, m), Dot()), "") << "red";
    // The cross runs on across the tiles' seams (each of its lines looked
    // at on either side of the other).
    const std::int64_t cx = m * (settings_.JournalPageWidth() / 2) * Pixel();
    const std::int64_t cy = m * (settings_.JournalPageHeight() / 2) * Pixel();
    const std::int64_t gap = 8 * Dot() + m * Pixel();
    for (auto [from, to] : {std::pair{m * h / 4, cy - gap}, std::pair{cy + gap, 3 * m * h / 4}})
      EXPECT_EQ(LineProblem(picture(3, 3), {"upright", true, cx, cx + m * Pixel() - 1, from, to}, Dot()), "");
    for (auto [from, to] : {std::pair{m * w / 4, cx - gap}, std::pair{cx + gap, 3 * m * w / 4}})
      EXPECT_EQ(LineProblem(picture(3, 3), {"across", false, cy, cy + m * Pixel() - 1, from, to}, Dot()), "");
  }
}

INSTANTIATE_TEST_SUITE_P(PrintModes, SheetGeometryTest, ::testing::Values(300, 600, 1200),
                         [](const ::testing::TestParamInfo<int>& mode) { return std::to_string(mode.param) + "dpi"; });

}  // namespace
