// Where a page lands on the paper. A test page (a one-dot frame on the
// printable area's edges, a centred cross and a ruler) goes through either
// flavour's road in this process: the stand-in driver, the journal, the
// spooler, the print monitor with its band replay and output, the command
// processor and the simulated printer on the USB bus. On every sheet the
// frames are whole, at the margins from the paper's edges (within a dot of
// a 100-dpi sheet, 12 positions), the sub-pages of N-up sheets where their
// layout puts them, and the tiles of a poster join into the whole picture.
#include <gtest/gtest.h>

#include <algorithm>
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
using mfp::device::DotPlane;
using mfp::device::PrintedPage;
using mfp::outside::driver98::DriverSettings;

constexpr char kSystem[] = "C:\\WINNT\\system32\\";
constexpr char kModel[] = "C:\\WINNT\\system32\\K770\\";
constexpr char kDriver2[] = "C:\\WINNT\\system32\\spool\\drivers\\w32x86\\2\\";
constexpr char kQueue98[] = "MFP K770";
constexpr char kQueue2000[] = "MFP Printer";
constexpr std::int64_t kTolerance = 12;  // positions: one dot of a 100-dpi sheet

// The test page inside `area` (the driver's page coordinates): the frame as
// four one-dot fills (exact in either orientation), the cross through the
// area's centre, ruler ticks every 100 dots along the top, every fifth
// longer and numbered.
page::Page FramePage(const page::Box& a, int dpi) {
  page::Page p;
  auto fill = [&](std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    p.shapes.push_back(page::Rectangle{{l, t, r, b}, std::nullopt, page::kBlack});
  };
  fill(a.left, a.top, a.right, a.top + 1);
  fill(a.left, a.bottom - 1, a.right, a.bottom);
  fill(a.left, a.top, a.left + 1, a.bottom);
  fill(a.right - 1, a.top, a.right, a.bottom);
  const std::int32_t cx = a.left + a.width() / 2, cy = a.top + a.height() / 2;
  fill(a.left + a.width() / 4, cy, a.left + 3 * a.width() / 4, cy + 1);
  fill(cx, a.top + a.height() / 4, cx + 1, a.top + 3 * a.height() / 4);
  const int unit = dpi / 300;
  for (std::int32_t k = 1; 100 * k < a.width(); ++k) {
    fill(a.left + 100 * k, a.top + 1, a.left + 100 * k + 1, a.top + (k % 5 ? 20 : 40) * unit);
    if (k % 5 == 0) {
      page::Text label;
      label.at = {a.left + 100 * k + 4, a.top + 24 * unit};
      label.height = 20 * unit;
      label.text = std::to_string(k);
      p.shapes.push_back(std::move(label));
    }
  }
  return p;
}

// Which cells of a sheet (`cell` positions a side) hold ink of any plane.
class InkGrid {
 public:
  InkGrid(const PrintedPage& sheet, int cell) : cell_(cell) {
    width_ = static_cast<int>((sheet.sheet->width + cell - 1) / cell);
    height_ = static_cast<int>((sheet.sheet->length + cell - 1) / cell);
    ink_.assign(static_cast<std::size_t>(width_) * height_, 0);
    std::vector<unsigned> counts(static_cast<std::size_t>(width_));
    for (const DotPlane& plane : sheet.planes) {
      for (std::int64_t y = 0; y < plane.height(); ++y) {
        std::fill(counts.begin(), counts.end(), 0u);
        plane.CountRow(y, cell, counts);
        for (int x = 0; x < width_; ++x)
          if (counts[static_cast<std::size_t>(x)]) ink_[static_cast<std::size_t>(y / cell) * width_ + x] = 1;
      }
    }
  }
  InkGrid(int width, int height, int cell)
      : cell_(cell), width_(width), height_(height), ink_(static_cast<std::size_t>(width) * height, 0) {}
  bool At(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_ && ink_[Index(x, y)]; }
  void Set(int x, int y) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_) ink_[Index(x, y)] = 1;
  }
  int width() const { return width_; }
  int height() const { return height_; }
  int cell() const { return cell_; }

  // The share of inked cells along column x (rows from .. to - 1), or row y.
  double Column(int x, int from, int to) const { return Share(from, to, [&](int i) { return At(x, i); }); }
  double Row(int y, int from, int to) const { return Share(from, to, [&](int i) { return At(i, y); }); }

 private:
  std::size_t Index(int x, int y) const { return static_cast<std::size_t>(y) * width_ + x; }
  template <class Inked>
  static double Share(int from, int to, Inked inked) {
    int n = 0;
    for (int i = from; i < to; ++i) n += inked(i) ? 1 : 0;
    return to > from ? static_cast<double>(n) / (to - from) : 0;
  }
  int cell_, width_, height_;
  std::vector<std::uint8_t> ink_;
};

// A rectangle by its first and last cells (inclusive).
struct Cells {
  int left, top, right, bottom;
};

// Whether the grid holds a frame on `expected`: each side a line inked
// along at least 90 % of its middle, within the tolerance of its place.
// Says what is missing otherwise.
std::string FrameProblems(const InkGrid& g, const Cells& e) {
  const int tol = static_cast<int>(kTolerance / g.cell());
  const int midX0 = e.left + (e.right - e.left) / 10, midX1 = e.right - (e.right - e.left) / 10;
  const int midY0 = e.top + (e.bottom - e.top) / 10, midY1 = e.bottom - (e.bottom - e.top) / 10;
  auto found = [&](bool column, int at) {
    for (int d = -tol; d <= tol; ++d) {
      if ((column ? g.Column(at + d, midY0, midY1) : g.Row(at + d, midX0, midX1)) >= 0.9) return true;
    }
    return false;
  };
  std::string problems;
  if (!found(true, e.left)) problems += " left side near column " + std::to_string(e.left);
  if (!found(true, e.right)) problems += " right side near column " + std::to_string(e.right);
  if (!found(false, e.top)) problems += " top side near row " + std::to_string(e.top);
  if (!found(false, e.bottom)) problems += " bottom side near row " + std::to_string(e.bottom);
  return problems;
}

struct Job {
  const char* what;
  bool win2000 = false;
  std::uint16_t resolution = 300;
  bool landscape = false;
  std::uint16_t pagesPerSheet = 1;
  std::uint16_t posterTiles = 1;
};

class SheetGeometryTest : public ospry::testing::OspryTest {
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
  // on A6 paper; the sheets the device printed, or none when a step failed.
  std::vector<PrintedPage> Print(const Job& job) {
    settings_ = DriverSettings{};
    settings_.paperSize = 70;  // A6: a small page keeps the road cheap
    settings_.resolution = job.resolution;
    settings_.landscape = job.landscape;
    settings_.pagesPerSheet = job.pagesPerSheet;
    settings_.posterTiles = job.posterTiles;
    settings_.journal = job.win2000 ? DriverSettings::Journal::k2000 : DriverSettings::Journal::k98;
    settings_.printer = job.win2000 ? kQueue2000 : kQueue98;
    page::Document doc;
    for (unsigned k = 0; k < job.pagesPerSheet; ++k) doc.pages.push_back(FramePage(settings_.PrintableArea(), job.resolution));
    model_->SetJobPlanes(4);
    model_->SetSheet(mfp::device::SheetOfTenthsMm(1050, 1480), false);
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

  // The paper's sides in dots of the job.
  int PaperWidth() const { return (1050 * settings_.resolution + 127) / 254; }
  int PaperLength() const { return (1480 * settings_.resolution + 127) / 254; }
  // The device's border on a sheet without margins: where the least
  // offsets of the monitor's job context put a page's first dot (the left
  // margin less 24 dots at 300 dpi, 36 at 600, then the command
  // processor's 22 columns; the first advance, 26 rows of 600 an inch less
  // than the top margin, no less than 0).
  int LeastLeft() const { return settings_.resolution == 300 ? 21 : 42; }
  int LeastTop() const { return settings_.resolution == 300 ? 13 : 26; }

  std::shared_ptr<mfp::device::PrinterModel> model_;
  DriverSettings settings_;
  jr::JobSettings header_{};
};

TEST_F(SheetGeometryTest, EachSheetHoldsItsFrameAtTheMargins) {
  for (const Job& job : {Job{"98, 300 dpi"}, Job{"98, landscape", false, 300, true}, Job{"98, 600 dpi", false, 600},
                         Job{"2000, 300 dpi", true}, Job{"2000, landscape", true, 300, true},
                         Job{"2000, 600 dpi", true, 600}}) {
    SCOPED_TRACE(job.what);
    const auto sheets = Print(job);
    ASSERT_EQ(sheets.size(), 1u);
    const InkGrid grid(sheets[0], 1200 / job.resolution);
    // The page's printable area turned onto the sheet is the sheet's.
    const Cells frame{header_.leftMargin, header_.topMargin, PaperWidth() - header_.rightMargin - 1,
                      PaperLength() - header_.bottomMargin - 1};
    EXPECT_EQ(FrameProblems(grid, frame), "");
  }
}

TEST_F(SheetGeometryTest, NUpSheetsHoldEveryFrameWhereTheLayoutPutsIt) {
  for (const Job& job : {Job{"2-up", false, 300, false, 2}, Job{"4-up", false, 300, false, 4},
                         Job{"4-up landscape, 600 dpi", false, 600, true, 4}}) {
    SCOPED_TRACE(job.what);
    const auto sheets = Print(job);
    ASSERT_EQ(sheets.size(), 1u);
    const InkGrid grid(sheets[0], 1200 / job.resolution);
    const page::Box area = settings_.PrintableArea();
    const std::uint16_t w = settings_.JournalPageWidth(), h = settings_.JournalPageHeight();
    for (unsigned k = 1; k <= job.pagesPerSheet; ++k) {
      SCOPED_TRACE(k);
      const jr::PageRect r = job.landscape
                                 ? jr::SubPageRectLandscape(k, job.resolution, 70, job.pagesPerSheet)
                                 : jr::SubPageRectPortrait(k, job.resolution, 70, job.pagesPerSheet);
      const jr::SubPageMapping map(r, jr::TurnOf(job.landscape, job.pagesPerSheet), w, h, job.resolution, 70);
      const jr::PageRect f = map.MapRect({area.left, area.top, area.width(), area.height()});
      const Cells frame{LeastLeft() + f.x, LeastTop() + f.y, LeastLeft() + f.x + f.width - 1,
                        LeastTop() + f.y + f.height - 1};
      EXPECT_EQ(FrameProblems(grid, frame), "");
    }
  }
}

TEST_F(SheetGeometryTest, APostersTilesJoinIntoTheWholePicture) {
  for (const Job& job : {Job{"poster of 4", false, 300, false, 1, 4}, Job{"poster of 9", false, 300, false, 1, 9}}) {
    SCOPED_TRACE(job.what);
    const int m = job.posterTiles == 9 ? 3 : 2;
    const auto sheets = Print(job);
    ASSERT_EQ(sheets.size(), job.posterTiles);
    // Each tile holds its window of the enlarged printable area, from the
    // device's border on: laid side by side, without overlap, they give the
    // picture back.
    const int w = settings_.JournalPageWidth(), h = settings_.JournalPageHeight();
    InkGrid picture(m * w, m * h, 4);
    for (int t = 0; t < job.posterTiles; ++t) {
      const InkGrid tile(sheets[static_cast<std::size_t>(t)], 4);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (tile.At(LeastLeft() + x, LeastTop() + y)) picture.Set((t % m) * w + x, (t / m) * h + y);
    }
    EXPECT_EQ(FrameProblems(picture, {0, 0, m * w - 1, m * h - 1}), "");
    // The cross runs on across the tiles' seams.
    const int cx = m * (w / 2), cy = m * (h / 2);
    EXPECT_GE(picture.Column(cx, m * (h / 4), m * (3 * h / 4)), 0.99);
    EXPECT_GE(picture.Row(cy, m * (w / 4), m * (3 * w / 4)), 0.99);
  }
}

}  // namespace
