// The simulated printer's page: where each nozzle of each head puts its dot,
// and the checks a device makes of a stream (dots fired twice, density
// classes, split pairs, head services, the eject feed, the ramp table), and
// the printed page as a PNG.
#include "device/printed_page.h"
#include "device/printer_model.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "device/tests/stream_bytes.h"

namespace mfp::device {
namespace {

using namespace testing;

// A stream under construction that keeps track of the carriage the way the
// device moves it (ramps 1160/824, 1160/568, 248/200).
struct Stream {
  Bytes bytes;
  int carriage = 2048;
  std::int64_t paper = 0;

  static constexpr int kRamp[] = {1984, 1728, 448};

  Stream() {
    Bytes table(8192, 0);
    const std::uint8_t head[] = {0x91, 0x67, 0x91, 0x47, 0x1F, 0x19};
    std::copy(std::begin(head), std::end(head), table.begin());
    bytes += Cmd('P', 0x00, 0x20, 0x00);
    bytes += table;
  }
  void PageStart() {
    bytes += Cmd('3') + Word('c', 0, 200, 400) + Cmd('0', 0x80, 12, 1) + Cmd('!');
    carriage = 3088;
    paper = 0;
  }
  void Feed(std::uint16_t units) {
    bytes += Word('#', 0x80, units, 0);
    paper += units;
  }
  // A forward move at speed 0 of at least `distance`.
  void MoveRight(int distance) { Move(distance, true); }
  void MoveLeft(int distance) { Move(distance, false); }
  void Move(int distance, bool right) {
    const int steps = (std::max(distance - kRamp[0], 0) + 7) / 8;
    bytes += Word('1', right ? 0x0C : 0x08, static_cast<std::uint16_t>(steps), 0);
    carriage += (right ? 1 : -1) * (8 * steps + kRamp[0]);
  }
  // A raw swath of `columns` (columnBytes each) fired from `first`, its pass
  // just long enough, then `feed` after it.
  void Swath(std::uint8_t flags, unsigned columnBytes, const Bytes& columns, int first, std::uint16_t feed = 0) {
    const auto count = static_cast<int>(columns.size() / columnBytes);
    const unsigned firing = flags & 0x60;
    const int pitch = firing == 0x40 ? 1 : firing == 0x00 ? 2 : 4;
    const int speed = firing == 0x60 ? 0 : 1;
    const bool forward = flags & 0x01;
    const int last = forward ? first + (count - 1) * pitch : first - (count - 1) * pitch;
    const int needed = forward ? last - carriage : carriage - last;
    const int steps = (std::max(needed - kRamp[speed], 0) + 7) / 8;
    bytes += Word('A', flags, static_cast<std::uint16_t>(count), static_cast<std::uint16_t>(steps));
    bytes += Word('B', 0x10, 0, feed);
    const auto length = static_cast<std::uint32_t>(columns.size());
    bytes += Data(length, static_cast<std::uint16_t>(first));
    bytes += columns;
    const int travel = 8 * steps + kRamp[speed];
    carriage += forward ? travel : -travel;
    paper += feed;
  }
  void Eject(std::uint16_t feed, std::uint8_t flag = 0x80) { bytes += Word('"', flag, feed, 0); }
  void EndJob() { bytes += Cmd('3') + Cmd('*', 0x82); }
};

SimulatedPrinter Print(const Bytes& bytes, PrinterSetup setup = {}) {
  SimulatedPrinter printer(setup);
  printer.Feed(bytes);
  printer.Finish();
  return printer;
}

bool HasProblem(const SimulatedPrinter& printer, const std::string& text) {
  const auto problems = printer.Problems();
  return std::any_of(problems.begin(), problems.end(),
                     [&](const std::string& p) { return p.find(text) != std::string::npos; });
}

TEST(PrintedPageTest, EachNozzleOfEachHeadPrintsWhereTheHeadGeometryPutsIt) {
  Stream s;
  s.PageStart();
  s.Feed(1000);
  // Colour head forward at speed 0 (pitch 4): nozzle 0 (C) in column 0,
  // nozzle 64 (M) in column 1, nozzle 191 (Y) in column 2.
  Bytes colour(3 * 24, 0);
  colour[0] = 0x80;
  colour[24 + 8] = 0x80;
  colour[48 + 23] = 0x01;
  s.Swath(0xE1, 24, colour, 5000);
  // Black head of a four-plane job in reverse (pitch 2): nozzles 0 and 191.
  s.MoveRight(6000);
  Bytes black(2 * 24, 0);
  black[0] = 0x80;
  black[24 + 23] = 0x01;
  s.Swath(0x00, 24, black, 9000, 300);
  s.Eject(static_cast<std::uint16_t>(13200 + 12000 - s.paper));
  s.EndJob();

  PrinterSetup setup;
  setup.planes = 4;
  setup.paperCode = 0;
  const auto printer = Print(s.bytes, setup);
  EXPECT_TRUE(printer.ok()) << printer.Report();
  ASSERT_EQ(printer.pages().size(), 1u);
  const PrintedPage& page = printer.pages()[0];
  struct Dot {
    int plane;
    std::int64_t x, y;
  };
  // x: firing position less 4164 (colour forward with firing bits 0x60) or
  // 6240 (black reverse); y: 1000 less twice the rows above the newest
  // nozzle row (C 184 + 63, M 92 + 63, Y 0, K 34 + 191 and 34); both then
  // from the paper's edges, the left one of 300 dpi, which the job's first
  // swath shows.
  for (Dot d : {Dot{0, 836, 1000 - 2 * 247}, Dot{1, 840, 1000 - 2 * 155}, Dot{2, 844, 1000}, Dot{3, 2760, 1000 - 450},
                Dot{3, 2758, 1000 - 68}}) {
    EXPECT_TRUE(page.planes[static_cast<std::size_t>(d.plane)].Fired(d.x - PaperLeftEdge(300), d.y + PaperTopEdge(300)))
        << "plane " << d.plane << " at " << d.x << ", " << d.y;
  }
  for (std::size_t p = 0; p < 4; ++p) EXPECT_EQ(page.planes[p].dots(), p == 3 ? 2u : 1u);
}

TEST(PrintedPageTest, AlignmentMovesTheHeadsAsTheHostCompensates) {
  // Photo head of a six-plane job, vertical alignment 11 (its groups three
  // rows lower), black bidirectional 20 (reverse offset 6245): lc nozzle 0.
  Stream s;
  s.PageStart();
  s.Feed(1000);
  s.MoveRight(8000);
  Bytes photo(24, 0);
  photo[0] = 0x80;
  photo[16] = 0x80;  // K, the photo head's third group
  s.Swath(0x00, 24, photo, 9000);
  s.Eject(0);
  PrinterSetup setup;
  setup.planes = 6;
  setup.alignB = 11;
  setup.alignC = 20;
  setup.resolution = 1200;
  const auto printer = Print(s.bytes, setup);
  EXPECT_TRUE(printer.ok()) << printer.Report();
  const PrintedPage& page = printer.pages().at(0);
  const std::int64_t x = 9000 - 6245 - PaperLeftEdge(1200);
  EXPECT_TRUE(page.planes[3].Fired(x, 1000 - 2 * (184 + 3 + 63) + PaperTopEdge(1200)));
  EXPECT_TRUE(page.planes[5].Fired(x, 1000 - 2 * (3 + 63) + PaperTopEdge(1200)));
}

TEST(PrintedPageTest, ThePaperLiesWhereThePrintModeCarriesIt) {
  // One black column, forward, at position 9000 in each job: it lands 6276
  // (8 more for the fast passes) and the print mode's left paper edge left
  // of it, below the mode's top edge. The mode is the one the host names, else the job's first swath
  // shows it by its firing bits; each job finds its own.
  struct Case {
    int named;
    std::uint8_t firing;
    int mode;
  };
  for (const Case c : {Case{0, 0x60, 300}, Case{0, 0x20, 600}, Case{0, 0x00, 600}, Case{0, 0x40, 1200},
                       Case{1200, 0x00, 1200}, Case{300, 0x40, 300}}) {
    SCOPED_TRACE(std::to_string(c.named) + " " + std::to_string(c.firing));
    Stream s;
    Bytes column(24, 0);
    column[0] = 0x80;
    for (int job = 0; job < 2; ++job) {
      if (job == 1) s.bytes += Stream().bytes;  // the next job's ramp table
      s.PageStart();
      s.Feed(1000);
      s.Swath(static_cast<std::uint8_t>(0x01 | c.firing), 24, column, 9000);
      s.Eject(0);
      s.EndJob();
    }
    PrinterSetup setup;
    setup.resolution = c.named;
    const auto printer = Print(s.bytes, setup);
    EXPECT_TRUE(printer.ok()) << printer.Report();
    ASSERT_EQ(printer.pages().size(), 2u);
    const std::int64_t x = 9000 - 6276 - (c.firing == 0x60 ? 8 : 0) - PaperLeftEdge(c.mode);
    for (const PrintedPage& page : printer.pages()) {
      EXPECT_TRUE(page.planes[3].Fired(x, 1000 - 2 * (34 + 191) + PaperTopEdge(c.mode))) << printer.Report();
    }
  }
  EXPECT_EQ(PaperLeftEdge(300), -8);
  EXPECT_EQ(PaperLeftEdge(600), 16);
  EXPECT_EQ(PaperLeftEdge(1200), 4);
  EXPECT_EQ(PaperTopEdge(600), 50);
  EXPECT_EQ(PaperTopEdge(1200), 51);
}

TEST(PrintedPageTest, ADotFiredTwiceIsReported) {
  Stream s;
  s.PageStart();
  s.Feed(1000);
  Bytes column(24, 0);
  column[5] = 0x10;
  s.Swath(0xE1, 24, column, 5000);
  s.MoveLeft(2000);  // back for a second pass over the same place, the paper where it was
  s.Swath(0xE1, 24, column, 5000);
  s.Eject(0);
  EXPECT_TRUE(HasProblem(Print(s.bytes), "1 dots fired more than once"));
}

TEST(PrintedPageTest, DensityClassesMustFitTheDotsOrTheSplitPair) {
  // 1200 colour columns split into checkerboard halves of up to 115200 dots
  // (class 1) each; the uneven page has 1000 dots fewer in the second half's
  // cyan, so the pair's classes come from half of each colour: 114700 each.
  struct Case {
    const char* name;
    bool uneven;
    bool split;  // the two passes are the halves of one swath
    std::uint8_t firstClass, secondClass;
    bool ok;
  };
  for (Case c : {Case{"halves", false, true, 1, 1, true}, Case{"uneven halves", true, true, 0, 0, true},
                 Case{"uneven halves by their own dots", true, true, 1, 0, false},
                 Case{"wrong class", false, true, 2, 1, false}, Case{"two swaths, own classes", true, false, 1, 0, true},
                 Case{"two swaths, pair classes", true, false, 0, 0, false}}) {
    Bytes a(1200 * 24, 0);
    Bytes b(1200 * 24, 0);
    for (std::size_t col = 0; col < 1200; ++col)
      for (std::size_t k = 0; k < 24; ++k) {
        a[col * 24 + k] = col % 2 ? 0xAA : 0x55;
        b[col * 24 + k] = col % 2 ? 0x55 : 0xAA;
      }
    if (c.uneven)
      for (std::size_t col = 0; col < 125; ++col)
        for (std::size_t k = 0; k < 8; ++k) b[col * 24 + k] &= static_cast<std::uint8_t>(b[col * 24 + k] - 1);
    if (!c.split) b[1199 * 24 + 23] |= a[1199 * 24 + 23];  // overlapping: no checkerboard pair
    Stream s;
    s.PageStart();
    s.Feed(1000);
    s.Swath(static_cast<std::uint8_t>(0x81 | c.firstClass << 1), 24, a, 5000);
    s.MoveLeft(3600);
    s.Swath(static_cast<std::uint8_t>(0x81 | c.secondClass << 1), 24, b, 5000);
    s.Eject(0);
    const auto printer = Print(s.bytes);
    EXPECT_EQ(HasProblem(printer, "density class"), !c.ok) << c.name << "\n" << printer.Report();
  }
}

TEST(PrintedPageTest, AServiceWithoutCauseIsReported) {
  Stream s;
  s.PageStart();
  s.Feed(1000);
  s.bytes += Cmd('3') + Cmd('0', 0x80, 8, 1);
  s.carriage = 3088;
  Bytes column(24, 0);
  column[0] = 0x80;
  s.Swath(0xE1, 24, column, 5000);
  s.Eject(0);
  EXPECT_TRUE(HasProblem(Print(s.bytes), "head service mid-page"));
}

TEST(PrintedPageTest, TheEjectFeedTakesThePageToItsEnd) {
  struct Case {
    std::uint8_t paper;
    std::uint16_t feed;
    std::uint8_t flag;
    bool ok;
  };
  // 1000 fed: letter (13200) needs 24200, a fed-length paper 16800 without flag.
  for (Case c : {Case{0, 24200, 0x80, true}, Case{0, 24201, 0x80, false}, Case{0, 24200, 0x00, false},
                 Case{20, 16800, 0x00, true}, Case{20, 16800, 0x80, false}, Case{18, 17000, 0x80, true}}) {
    Stream s;
    s.PageStart();
    s.Feed(1000);
    s.Eject(c.feed, c.flag);
    PrinterSetup setup;
    setup.paperCode = c.paper;
    const auto printer = Print(s.bytes, setup);
    EXPECT_EQ(printer.ok(), c.ok) << "paper " << int(c.paper) << " feed " << c.feed << "\n" << printer.Report();
  }
}

TEST(PrintedPageTest, OnlyTheFirstPageOfAJobLoadsTheRampTable) {
  Stream s;
  s.PageStart();
  s.Eject(0);
  s.bytes += Cmd('P', 0x00, 0x20, 0x00) + Bytes(8192, 0x1B);
  s.PageStart();
  s.Eject(0);
  EXPECT_TRUE(HasProblem(Print(s.bytes), "only the first page loads the ramp table"));
}

TEST(PrintedPageTest, ASwathTheJobsHeadsCannotPrintIsReported) {
  Stream s;
  s.PageStart();
  s.Feed(1000);
  s.MoveRight(8000);
  s.Swath(0x00, 24, Bytes(24, 0x01), 9000);
  s.Eject(0);
  PrinterSetup setup;
  setup.planes = 3;
  EXPECT_TRUE(HasProblem(Print(s.bytes, setup), "does not fit a 3-plane job"));
}

// Reads a PNG back as RGB rows.
struct Picture {
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<int, 3> At(unsigned x, unsigned y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
  }
};
Picture ReadPicture(const std::filesystem::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture p;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return p;
  image.format = PNG_FORMAT_RGB;
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) p.width = image.width, p.height = image.height;
  return p;
}

// A page of one cyan block (16 columns of 64 nozzles) and one black dot
// far to its right, on A6 paper.
// A page of a cyan block and a black dot.
void BlockAndDotPage(Stream& s) {
  s.PageStart();
  s.Feed(1000);
  Bytes columns(16 * 24, 0);
  for (std::size_t c = 0; c < 16; ++c) std::fill_n(columns.begin() + static_cast<std::ptrdiff_t>(c * 24), 8, 0xFF);
  s.Swath(0x81, 24, columns, 5000);
  s.MoveRight(6000);
  Bytes black(24, 0);
  black[23] = 0x01;  // the black head's newest nozzle
  s.Swath(0x00, 24, black, 9000);
  s.Eject(0);
}

Bytes BlockAndDot(Stream& s) {
  BlockAndDotPage(s);
  s.EndJob();
  return s.bytes;
}

TEST(PrintedPageTest, WritesThePageAsAPng) {
  Stream s;
  PrinterSetup setup;
  setup.paperCode = 0;  // letter: the device knows its size
  const auto printer = Print(BlockAndDot(s), setup);
  const auto file = std::filesystem::temp_directory_path() / ("printed-" + std::to_string(::getpid()) + ".png");
  std::string error;
  ASSERT_TRUE(printer.WritePng(0, file, 300, 600, &error)) << error;
  const Picture image = ReadPicture(file);
  std::filesystem::remove(file);
  // The whole letter sheet, 8.5 x 11 in; the block lies at x 5000 - 4156 -
  // 4 = 840 and rows 1000 - 494 + 50 .. 1000 - 368 + 50 (1/1200 in), 4
  // units per pixel.
  EXPECT_EQ(image.width, 10200u / 4);
  EXPECT_EQ(image.height, 13200u / 4);
  EXPECT_EQ(image.At(212, 140), (std::array<int, 3>{0, 255, 255}));
  EXPECT_EQ(image.At(100, 100), (std::array<int, 3>{255, 255, 255}));
}

TEST(PrintedPageTest, ThePngIsTheWholeSheetTurnedForPagesAcrossIt) {
  Stream s;
  PrinterSetup setup;
  setup.sheet = SheetOfTenthsMm(1050, 1480);  // A6: 4961 x 6992 positions
  setup.resolution = 1200;                     // the paper's left edge 4 positions right
  const auto printer = Print(BlockAndDot(s), setup);
  ASSERT_TRUE(printer.ok()) << printer.Report();
  const auto file = std::filesystem::temp_directory_path() / ("sheet-" + std::to_string(::getpid()) + ".png");
  // Upright: the block at columns 840 / 4 .., rows (1000 - 494 + 50) / 4 ..;
  // the dot at 9000 - 6240 - 4 = 2756, 1000 - 68 + 50 = 982.
  std::string error;
  ASSERT_TRUE(printer.WritePng(0, file, 300, 600, &error)) << error;
  Picture upright = ReadPicture(file);
  EXPECT_EQ(upright.width, 1240u);
  EXPECT_EQ(upright.height, 1748u);
  EXPECT_EQ(upright.At(212, 140), (std::array<int, 3>{0, 255, 255}));
  EXPECT_EQ(upright.At(2756 / 4, 982 / 4), (std::array<int, 3>{191, 191, 191}));  // one dot of four
  EXPECT_EQ(upright.At(100, 100), (std::array<int, 3>{255, 255, 255}));
  // Turned a quarter to the left: the sheet's right edge is the top, and
  // the cells count from it (the sheet's 4961 positions are 1240 cells of
  // 4 less one position).
  PrintedPage page = printer.pages()[0];
  page.turned = true;
  ASSERT_TRUE(WritePagePng(page, file, 300, 600, &error)) << error;
  const Picture turned = ReadPicture(file);
  std::filesystem::remove(file);
  EXPECT_EQ(turned.width, 1748u);
  EXPECT_EQ(turned.height, 1240u);
  EXPECT_EQ(turned.At(140, 1239 - 212), (std::array<int, 3>{0, 255, 255}));
  EXPECT_EQ(turned.At(982 / 4, 1239 - (2756 - 1) / 4), (std::array<int, 3>{191, 191, 191}));
}

TEST(PrintedPageTest, AHeadWithoutItsCartridgeFiresNoInkAndDotsOffTheSheetAreReported) {
  Stream s;
  PrinterSetup setup;
  setup.sheet = SheetOfTenthsMm(1050, 1480);
  setup.colourInk = false;
  const auto printer = Print(BlockAndDot(s), setup);
  EXPECT_TRUE(printer.ok()) << printer.Report();
  const PrintedPage& page = printer.pages().at(0);
  EXPECT_EQ(page.planes[0].dots(), 0u);  // no cyan without the colour cartridge
  EXPECT_EQ(page.planes[3].dots(), 1u);
  // On a sheet too narrow for the black dot it misses the paper.
  Stream narrow;
  setup.colourInk = true;
  setup.sheet = Sheet{2700, 6992};
  EXPECT_TRUE(HasProblem(Print(BlockAndDot(narrow), setup), "1 dots off the paper"));
}

TEST(PrinterModelTest, OneCartridgePrintsNoneStopsTheDevice) {
  PrinterState state;
  EXPECT_EQ(StatusByteOf(state), kStatusReady);
  state.leftCartridge = kCartridgeNone;
  EXPECT_EQ(StatusByteOf(state), kStatusReady);
  state.leftCartridge = kCartridgeColour;
  state.rightCartridge = kCartridgeNone;
  EXPECT_EQ(StatusByteOf(state), kStatusReady);
  state.leftCartridge = kCartridgeNone;
  EXPECT_EQ(StatusByteOf(state), kStatusLeftMissing);
  state.leftCartridge = kCartridgeBlack;  // a black cartridge in the colour slot
  EXPECT_EQ(StatusByteOf(state), kStatusLeftType);
}

// A device decoding 4-plane jobs onto an A6 sheet, its page store in `dir`.
std::shared_ptr<PrinterModel> ModelWithPageStore(const std::filesystem::path& dir,
                                                 std::uint64_t room = PrinterModel::kPageStoreBytes,
                                                 std::size_t transcriptEntries = PrinterModel::kTranscriptEntries) {
  PrinterModel::Options options;
  options.jobPlanes = 4;
  options.sheet = SheetOfTenthsMm(1050, 1480);
  options.pageStore = dir;
  options.pageStoreBytes = room;
  options.transcriptEntries = transcriptEntries;
  return std::make_shared<PrinterModel>(options);
}

std::uint64_t FolderBytes(const std::filesystem::path& dir) {
  std::uint64_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) bytes += e.file_size();
  return bytes;
}

// Fifty one-page jobs in one device: all but the newest two pages wait in
// the page store, and every page still gives its sheet.
TEST(PrinterModelTest, OlderJobsWaitInThePageStoreAndStillPrintTheirSheets) {
  const auto dir = std::filesystem::temp_directory_path() / ("page-store-" + std::to_string(::getpid()));
  auto model = ModelWithPageStore(dir);
  auto face = PrinterModel::MakeFace(model);
  std::uint64_t onePage = 0;
  for (int job = 0; job < 50; ++job) {
    Stream s;
    model->Accept(BlockAndDot(s), *face);
    if (job == 0) onePage = model->PageBytesInMemory();
  }
  ASSERT_EQ(model->JobCount(), 50u);
  EXPECT_GT(onePage, 0u);
  EXPECT_LE(model->PageBytesInMemory(), PrinterModel::kPagesInMemory * onePage);
  EXPECT_EQ(model->JobPages(0), 1u);
  EXPECT_EQ(model->Jobs()[0].problems, std::vector<std::string>{});
  // The first job's sheet from the store, the last one's from memory.
  const auto png = dir / "sheet.png";
  std::string error;
  for (std::size_t job : {0u, 49u}) {
    ASSERT_TRUE(model->WritePagePng(job, 0, png, 300, 600, &error)) << error;
    const Picture p = ReadPicture(png);
    ASSERT_EQ(p.width, 1240u);
    EXPECT_EQ(p.At(212, 140), (std::array<int, 3>{0, 255, 255}));
  }
  // A stored page that was damaged is refused, and the device goes on.
  std::filesystem::resize_file(dir / "job1-page1.bin", 100);
  EXPECT_FALSE(model->WritePagePng(0, 0, png, 300, 600, &error));
  EXPECT_NE(error.find("job1-page1.bin"), std::string::npos) << error;
  EXPECT_TRUE(model->WritePagePng(1, 0, png, 300, 600, &error)) << error;
  face.reset();
  model.reset();
  std::filesystem::remove_all(dir);
}

// One job of eight pages, sent a page at a time: the pages that newer ones
// follow go to the page store while the job prints, so the device holds a
// few pages whatever the length of the job; every page still gives its
// sheet, and the job's pages read back whole.
TEST(PrinterModelTest, ALongJobHoldsAFewPagesAndStillGivesEverySheet) {
  const auto dir = std::filesystem::temp_directory_path() / ("long-job-" + std::to_string(::getpid()));
  auto model = ModelWithPageStore(dir);
  auto face = PrinterModel::MakeFace(model);
  Stream s;
  std::uint64_t onePage = 0, most = 0;
  for (int page = 0; page < 8; ++page) {
    const std::size_t from = page == 0 ? 0 : s.bytes.size();
    BlockAndDotPage(s);
    model->Accept(Bytes(s.bytes.begin() + static_cast<std::ptrdiff_t>(from), s.bytes.end()), *face);
    if (page == 0) onePage = model->PageBytesInMemory();
    most = std::max(most, model->PageBytesInMemory());
  }
  const std::size_t end = s.bytes.size();
  s.EndJob();
  model->Accept(Bytes(s.bytes.begin() + static_cast<std::ptrdiff_t>(end), s.bytes.end()), *face);
  ASSERT_GT(onePage, 0u);
  EXPECT_LE(most, (PrinterModel::kPagesInMemory + 1) * onePage);
  ASSERT_EQ(model->JobCount(), 1u);
  EXPECT_EQ(model->JobPages(0), 8u);
  const auto jobs = model->Jobs();
  EXPECT_EQ(jobs[0].problems, std::vector<std::string>{});
  ASSERT_EQ(jobs[0].pages.size(), 8u);
  for (const PrintedPage& page : jobs[0].pages) {
    ASSERT_EQ(page.planes.size(), jobs[0].pages.back().planes.size());
    for (std::size_t k = 0; k < page.planes.size(); ++k) EXPECT_TRUE(page.planes[k].SameDots(jobs[0].pages[7].planes[k]));
  }
  const auto png = dir / "sheet.png";
  std::string error;
  for (std::size_t page : {0u, 7u}) {
    ASSERT_TRUE(model->WritePagePng(0, page, png, 300, 600, &error)) << error;
    EXPECT_EQ(ReadPicture(png).At(212, 140), (std::array<int, 3>{0, 255, 255}));
  }
  face.reset();
  model.reset();
  std::filesystem::remove_all(dir);
}

// The page store keeps the newest jobs' pages within its room: the oldest
// jobs' pages go, a whole job at a time, and keep their numbers and counts;
// a job larger than the room stays whole while it is the newest; the
// transcript keeps its newest entries.
TEST(PrinterModelTest, ThePageStoreKeepsTheNewestJobsWithinItsRoom) {
  const auto dir = std::filesystem::temp_directory_path() / ("page-room-" + std::to_string(::getpid()));
  // The room of three one-page jobs' files.
  std::uint64_t onePage = 0;
  {
    auto probe = ModelWithPageStore(dir);
    auto face = PrinterModel::MakeFace(probe);
    for (int job = 0; job < 4; ++job) {
      Stream s;
      probe->Accept(BlockAndDot(s), *face);
    }
    onePage = FolderBytes(dir) / 2;  // the newest two pages stay in memory
    ASSERT_GT(onePage, 0u);
  }
  auto model = ModelWithPageStore(dir, 3 * onePage, 10);
  auto face = PrinterModel::MakeFace(model);
  for (int job = 0; job < 20; ++job) {
    Stream s;
    model->Accept(BlockAndDot(s), *face);
    EXPECT_LE(FolderBytes(dir), 3 * onePage) << "after job " << job + 1;
  }
  ASSERT_EQ(model->JobCount(), 20u);
  EXPECT_EQ(model->JobPages(0), 1u);
  const auto png = dir.parent_path() / ("page-room-" + std::to_string(::getpid()) + ".png");
  std::string error;
  EXPECT_FALSE(model->WritePagePng(0, 0, png, 300, 600, &error));
  EXPECT_NE(error.find("the pages of job 1 are gone"), std::string::npos) << error;
  for (std::size_t job : {16u, 19u}) EXPECT_TRUE(model->WritePagePng(job, 0, png, 300, 600, &error)) << error;
  EXPECT_NE(model->Describe().find("the pages of the oldest "), std::string::npos) << model->Describe();

  // A job of eight pages, more than the room, stays whole while it is the
  // newest; the next job lets it go.
  Stream s;
  for (int page = 0; page < 8; ++page) BlockAndDotPage(s);
  s.EndJob();
  model->Accept(s.bytes, *face);
  for (std::size_t page : {0u, 7u}) EXPECT_TRUE(model->WritePagePng(20, page, png, 300, 600, &error)) << error;
  Stream next;
  model->Accept(BlockAndDot(next), *face);
  EXPECT_LE(FolderBytes(dir), 3 * onePage);
  EXPECT_FALSE(model->WritePagePng(20, 0, png, 300, 600, &error));
  EXPECT_EQ(model->JobPages(20), 8u);
  EXPECT_TRUE(model->WritePagePng(21, 0, png, 300, 600, &error)) << error;

  EXPECT_EQ(model->Transcript().size(), 10u);
  EXPECT_GT(model->TranscriptDropped(), 0u);
  face.reset();
  model.reset();
  std::filesystem::remove_all(dir);
  std::filesystem::remove(png);
}

// The page PNG is deflated in strips on several threads and joined into one
// stream: a decoder gives back every byte, for any height.
TEST(PagePng, EveryByteComesBackWhateverTheNumberOfStrips) {
  for (int height : {1, 127, 128, 129, 1000}) {
    SCOPED_TRACE(height);
    const int width = 37;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    std::uint32_t seed = static_cast<std::uint32_t>(height);
    for (auto& b : rgb) {
      seed = seed * 1103515245u + 12345u;
      b = (seed >> 20) % 3 == 0 ? static_cast<std::uint8_t>(seed >> 24) : 255;  // runs of white, and noise
    }
    const auto file = std::filesystem::temp_directory_path() / ("strips-" + std::to_string(::getpid()) + ".png");
    std::string error;
    ASSERT_TRUE(WriteRgbPng(file, width, height, rgb, &error)) << error;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr)) << image.message;
    std::filesystem::remove(file);
    EXPECT_EQ(image.width, static_cast<png_uint_32>(width));
    EXPECT_EQ(image.height, static_cast<png_uint_32>(height));
    EXPECT_TRUE(back == rgb);
  }
}

}  // namespace
}  // namespace mfp::device
