// The job interface: starting and ending jobs and pages, the page state the
// print monitor reads, the choices made from the job context, the strips'
// rules, and the faults the swath buffers and the swath loop must not have.
#include <bit>

#include "printcmd/tests/job_support.h"

namespace mfp::vemodpp::testing {
namespace {

// A job context that prints into `stream`, started.
struct Job {
  // The sink captures `this`, so a Job must stay where it was built: a copy or move would leave
  // the sink writing into the old object's `stream`. The sink is set only after a successful
  // start, and it returns `accept` afresh on each call, so a test can make writes fail in the
  // middle of a job.
  explicit Job(const JobSettings& settings) : settings(settings), context(settings.Context()) {
    started = FCStartDoc(&context);
    if (started) FCSetOutputSink(context, [this](std::span<const std::uint8_t> bytes) {
      stream.insert(stream.end(), bytes.begin(), bytes.end());
      return accept;
    });
  }
  // Runs even when the test has already ended the job or the start failed, so FCEndDoc must bear a
  // context whose pageState is null. The body runs before the members are destroyed, so the job
  // end can still be written into `stream`.
  ~Job() { FCEndDoc(&context); }
  // Valid only between a successful start and FCEndDoc, which sets pageState to null.
  FCPageState& page() { return *context.pageState; }
  // `first` and `end` are byte positions within one plane's row, end exclusive, and apply to each
  // plane alike. Returns 0 when the row is stored and 1 when it is refused or a write fails.
  std::uint16_t Strip(const StripRow& row, std::int32_t first, std::int32_t end) {
    return FCOutputStrip(&context, row.bytes.data(), row.row, first, end);
  }

  JobSettings settings;
  // The job writes to this as it runs: the corrected alignment and the pageState pointer both land
  // here, so tests read results from it and not from `settings`.
  FCJobContext context;
  std::uint8_t started = 0;
  std::vector<std::uint8_t> stream;
  // When false, the sink still records the bytes but reports the write as failed.
  bool accept = true;
};

// The width must be a multiple of 16 dots and not zero: 2552 / 16 = 159.5 is refused, 2560 / 16 =
// 160 is taken. Of the plane counts tried here 1, 4 and 6 start, while 2, 5 and 7 do not.
TEST(JobTest, StartDocNeedsARowWidthOfWholeWordsAndPlanesTheHeadsHave) {
  struct Case {
    std::uint16_t rowWidth;
    std::uint8_t planes;
    std::uint8_t expected;
  };
  for (Case c : {Case{2552, 4, 0}, Case{2560, 4, 1}, Case{0, 4, 0}, Case{16, 1, 1}, Case{160, 2, 0},
                 Case{160, 5, 0}, Case{160, 7, 0}, Case{160, 6, 1}}) {
    JobSettings settings;
    settings.rowWidth = c.rowWidth;
    settings.planes = c.planes;
    FCJobContext context = settings.Context();
    const std::uint8_t started = FCStartDoc(&context);
    EXPECT_EQ(started, c.expected) << "width " << c.rowWidth << ", planes " << int(c.planes);
    EXPECT_EQ(context.pageState != nullptr, c.expected == 1);
    // A started job's end goes to a sink: without one it would tell of the
    // missing device in a box, which nobody answers here.
    if (started) FCSetOutputSink(context, [](std::span<const std::uint8_t>) { return true; });
    // Called after a refused start as well, where it must do nothing harmful and leave pageState
    // null.
    FCEndDoc(&context);
    EXPECT_EQ(context.pageState, nullptr);
  }
}

// Lets 0 allocations succeed, then 1, then 2 and so on until the job starts, so each allocation
// made during the start gets its turn to fail. Six planes at 1200 dpi give long rows, 80 bytes per
// plane. The limit of 400 stops the loop if the start fails for some other reason.
TEST(JobTest, StartDocFailsCleanlyWhenAnyAllocationFails) {
  JobSettings settings;
  settings.planes = 6;
  settings.resolutionCode = 4;
  for (long successes = 0;; ++successes) {
    ASSERT_LT(successes, 400) << "the job never started";
    FCJobContext context = settings.Context();
    platform::FailAllocationsAfter(successes);
    const std::uint8_t started = FCStartDoc(&context);
    // Lifted before the checks, since the test framework allocates too when it builds a failure
    // message.
    platform::FailAllocationsAfter(-1);
    if (started) {
      FCEndDoc(&context);
      break;
    }
    EXPECT_EQ(context.pageState, nullptr) << "after " << successes << " allocations";
  }
}

TEST(JobTest, PageStateCarriesWhatTheMonitorReads) {
  struct Case {
    std::uint8_t resolutionCode;
    std::uint8_t printMode;
    std::uint16_t vertical, horizontal, dpi;
  };
  // Code 7 is not one of the known codes and gives the same state as code 2, so an unknown
  // resolution prints at 600 dpi.
  for (Case c : {Case{0, 1, 1, 1, 300}, Case{2, 2, 1, 2, 600}, Case{4, 4, 2, 4, 1200}, Case{7, 2, 1, 2, 600}}) {
    JobSettings settings;
    settings.resolutionCode = c.resolutionCode;
    Job job(settings);
    ASSERT_TRUE(job.started);
    EXPECT_EQ(job.page().printMode, c.printMode);
    EXPECT_EQ(job.page().verticalMultiplier, c.vertical);
    EXPECT_EQ(job.page().horizontalMultiplier, c.horizontal);
    // Both start at 99, a value no case expects, so an output that was left unwritten shows up.
    BYTE mode = 99;
    WORD dpi = 99;
    EXPECT_TRUE(FCGetResolution(&job.context, &mode, &dpi));
    EXPECT_EQ(mode, c.printMode);
    EXPECT_EQ(dpi, c.dpi);
  }
  // Without a page state the call returns false but must still write both outputs, as 0, so that a
  // caller who ignores the result does not go on with stale values.
  FCJobContext none{};
  BYTE mode = 99;
  WORD dpi = 99;
  EXPECT_FALSE(FCGetResolution(&none, &mode, &dpi));
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(dpi, 0);
}

// The totals run across pages: they are compared once, after both pages, so FCStartPage must not
// reset them. They are read before FCEndDoc because the page state is gone after it.
TEST(JobTest, DotTotalsCountEveryDotOfTheJob) {
  JobSettings settings;
  settings.planes = 4;
  std::vector<Page> pages(2);
  AddRows(pages[0], settings, 0, 200, Fill::Sparse, 5);
  AddRows(pages[1], settings, 10, 150, Fill::Dense, 6);
  FCJobContext context = settings.Context();
  ASSERT_EQ(FCStartDoc(&context), 1);
  FCSetOutputSink(context, [](std::span<const std::uint8_t>) { return true; });
  std::array<std::uint64_t, 4> in{};
  for (const Page& page : pages) {
    ASSERT_EQ(FCStartPage(&context), 1);
    for (const StripRow& row : page) {
      // Dividing the byte index by the row length gives the plane: with 40 bytes per row, bytes 0
      // to 39 belong to plane 0 and bytes 40 to 79 to plane 1.
      for (std::size_t i = 0; i < row.bytes.size(); ++i) in[i / settings.RowBytes()] += std::popcount(row.bytes[i]);
      ASSERT_EQ(FCOutputStrip(&context, row.bytes.data(), row.row, 0, static_cast<INT>(settings.RowBytes())), 0);
    }
    ASSERT_EQ(FCEndPage(&context), 1);
  }
  for (int p = 0; p < 4; ++p) EXPECT_EQ(context.pageState->dotTotals[p], in[static_cast<std::size_t>(p)]);
  FCEndDoc(&context);
}

// With keepMono 0 the job is started with one plane but reads four from each strip, so the
// caller's buffer must hold planes x RowBytes for the promoted count. Rows built for one plane
// would be read past their end.
TEST(JobTest, AOnePlaneJobOnSpecialMediaPrintsWithFourPlanesUnlessKeptMono) {
  for (std::uint8_t keepMono : {0, 1}) {
    JobSettings settings;
    settings.planes = 1;
    settings.paperIndex = 12;
    settings.keepMono = keepMono;
    // The caller of a promoted job passes four planes.
    JobSettings rows = settings;
    rows.planes = keepMono ? 1 : 4;
    std::vector<Page> pages(1);
    AddRows(pages[0], rows, 0, 300, Fill::Sparse, 9);
    // The job gets the one-plane settings; `rows` serves only to build the data. The check
    // afterwards takes its plane count from `result`, so it works for both cases.
    const JobResult result = RunJob(settings, pages);
    EXPECT_EQ(result.planes, rows.planes);
    ExpectPrintedAsInput(settings, pages, result);
  }
}

// A value out of range goes back to the default and not to the nearest limit: 31 becomes 15
// although 30 is kept, and 20 becomes 8 for alignB. The caller's context must show the values in
// use, because RunJob hands them on to the simulated printer.
TEST(JobTest, AlignmentOutOfRangeIsClampedAndWrittenBack) {
  JobSettings settings;
  settings.alignA = 31;
  settings.alignB = 20;
  settings.alignC = 30;
  settings.alignD = 255;
  Job job(settings);
  ASSERT_TRUE(job.started);
  EXPECT_EQ(job.context.alignA, 15);
  EXPECT_EQ(job.context.alignB, 8);
  EXPECT_EQ(job.context.alignC, 30);
  EXPECT_EQ(job.context.alignD, 15);
}

// The percent decides first: 50, 25, 33 and 0 are recognised, the last three only below 1200 dpi.
// Other percents, such as the 7 used here, leave the choice to quality, plane count and pass hint.
// For example quality 1 gives mode 3 with six planes but 1 with four, and quality 0 with one plane
// gives 0 or 1 as the hint is 1 or 2.
TEST(JobTest, ShingleModeByPercentThenQuality) {
  struct Case {
    std::uint8_t percent, quality, resolutionCode, planes, passHint, expected;
  };
  const Case cases[] = {
      {50, 0, 0, 4, 1, 1}, {50, 0, 2, 4, 1, 1}, {50, 0, 4, 4, 1, 1},  // 50: two passes everywhere
      {25, 0, 2, 4, 1, 2}, {25, 0, 4, 4, 1, 1}, {33, 0, 2, 4, 1, 3},  // 25 and 33 fall through at 1200 dpi
      {0, 3, 2, 4, 1, 0},  {0, 3, 4, 4, 1, 1},                        // 0 at 1200 dpi too
      {7, 1, 2, 6, 1, 3},  {7, 1, 2, 4, 1, 1}, {7, 2, 2, 1, 1, 3},   {7, 4, 2, 3, 1, 1},
      {7, 0, 2, 1, 1, 0},  {7, 0, 2, 1, 2, 1}, {7, 5, 2, 1, 1, 1},   {7, 5, 2, 4, 1, 0},
      {7, 5, 2, 4, 2, 1},  {7, 6, 2, 4, 2, 0}, {7, 2, 0, 4, 2, 0},   {7, 2, 4, 4, 1, 1},
  };
  for (const Case& c : cases) {
    JobSettings settings;
    settings.shinglePercent = c.percent;
    settings.quality = c.quality;
    settings.resolutionCode = c.resolutionCode;
    settings.planes = c.planes;
    settings.passHint = c.passHint;
    Job job(settings);
    ASSERT_TRUE(job.started);
    // The mode is read with a page open, which is when the swaths depend on it.
    ASSERT_EQ(FCStartPage(&job.context), 1);
    EXPECT_EQ(job.page().shingleMode, c.expected) << "percent " << int(c.percent) << " quality " << int(c.quality)
                                                  << " resolution " << int(c.resolutionCode) << " planes "
                                                  << int(c.planes) << " hint " << int(c.passHint);
  }
}

// Pairs the table does not know, such as 300/1, 600/5 and 720/0, end as code 2 with percent and
// quality 0. Mode 5 is known at 1200 dpi but not at 600, so dpi and mode must be matched together.
TEST(JobTest, SetResolutionAndShingleTable) {
  struct Case {
    WORD dpi, mode;
    std::uint8_t resolutionCode, shinglePercent, quality;
  };
  const Case cases[] = {{300, 0, 0, 0, 0},  {300, 2, 0, 1, 0},  {300, 3, 0, 3, 0},  {300, 4, 0, 2, 0},
                        {600, 0, 2, 0, 0},  {600, 2, 2, 1, 0},  {600, 3, 2, 3, 1},  {600, 4, 2, 2, 2},
                        {600, 6, 2, 4, 2},  {1200, 0, 4, 0, 0}, {1200, 5, 4, 1, 0}, {300, 1, 2, 0, 0},
                        {600, 5, 2, 0, 0},  {720, 0, 2, 0, 0}};
  for (const Case& c : cases) {
    FCJobContext context{};
    // The 9s prove that both fields are written in each case, also where the result is 0.
    context.quality = 9;
    context.shinglePercent = 9;
    SetResolutionAndShingle(&context, c.dpi, c.mode);
    EXPECT_EQ(context.resolutionCode, c.resolutionCode) << c.dpi << "/" << c.mode;
    EXPECT_EQ(context.shinglePercent, c.shinglePercent) << c.dpi << "/" << c.mode;
    EXPECT_EQ(context.quality, c.quality) << c.dpi << "/" << c.mode;
  }
}

// The flag is checked both ways: code 200 sets it and code 20 does not.
TEST(JobTest, PageLengthAndEjectFlagByPaper) {
  EXPECT_EQ(FCPageLengthOf(20).pageLength, 14040);
  EXPECT_FALSE(FCPageLengthOf(20).ejectFlag);
  EXPECT_EQ(FCPageLengthOf(200).pageLength, 20400);
  EXPECT_TRUE(FCPageLengthOf(200).ejectFlag);
  EXPECT_EQ(FCPageLengthOf(7).pageLength, 6992);
}

// Row numbers must rise strictly within a page. A refused strip does not spoil the page: FCEndPage
// still returns 1 after four refusals.
TEST(JobTest, StripsComeInOrder) {
  JobSettings settings;
  Job job(settings);
  ASSERT_EQ(FCStartPage(&job.context), 1);
  Page rows;
  AddRows(rows, settings, 10, 12, Fill::Sparse, 1);
  const auto rowBytes = static_cast<std::int32_t>(settings.RowBytes());
  EXPECT_EQ(job.Strip(rows[0], 0, rowBytes), 0);
  EXPECT_EQ(job.Strip(rows[1], 0, rowBytes), 0);
  // A row again, or one above the last, is refused and changes nothing.
  EXPECT_EQ(job.Strip(rows[1], 0, rowBytes), 1);
  EXPECT_EQ(job.Strip(rows[0], 0, rowBytes), 1);
  // Row 20 would be in order here and in the next call, so the refusal can only come from the null
  // pointer.
  EXPECT_EQ(FCOutputStrip(&job.context, nullptr, 20, 0, rowBytes), 1);
  EXPECT_EQ(FCOutputStrip(nullptr, rows[0].bytes.data(), 20, 0, rowBytes), 1);
  EXPECT_EQ(FCEndPage(&job.context), 1);
  // Outside a page nothing is stored.
  EXPECT_EQ(job.Strip(rows[1], 0, rowBytes), 1);
  // The page is already closed, so a second end returns 0.
  EXPECT_EQ(FCEndPage(&job.context), 0);
}

// Covers one and four planes at all three resolutions, because the conversion from rows to feed
// units differs between them.
TEST(JobTest, RowsFarBeyondAnyPageFailCleanly) {
  for (std::uint8_t planes : {1, 4}) {
    for (std::uint8_t res : {0, 2, 4}) {
      JobSettings settings;
      settings.planes = planes;
      settings.resolutionCode = res;
      Job job(settings);
      ASSERT_EQ(FCStartPage(&job.context), 1);
      Page rows;
      AddRows(rows, settings, 0, 1, Fill::Dense, 1);
      // These rows lie within 16 of the largest signed 32-bit number. Doubling them or adding a
      // margin overflows 32 bits, so the row arithmetic has to be wider or checked. The strips
      // themselves are accepted, and the failure comes out only at FCEndPage.
      AddRows(rows, settings, 0x7FFFFFF0, 0x7FFFFFF2, Fill::Dense, 2);
      const auto rowBytes = static_cast<std::int32_t>(settings.RowBytes());
      EXPECT_EQ(job.Strip(rows[0], 0, rowBytes), 0);
      for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(job.Strip(rows[i], 0, rowBytes), 0);
      // The gap's feed is more than the commands of a swath can carry: the
      // page fails, and the next page and the job end go out as usual.
      EXPECT_EQ(FCEndPage(&job.context), 0);
      // The new page takes row 0 although the failed one had reached 0x7FFFFFF0, so FCStartPage
      // must forget the last row number.
      ASSERT_EQ(FCStartPage(&job.context), 1);
      EXPECT_EQ(job.Strip(rows[0], 0, rowBytes), 0);
      EXPECT_EQ(FCEndPage(&job.context), 1);
    }
  }
}

// Strip ends are rounded outwards to even bytes: [3, 9) becomes [2, 10). The job has to blank
// bytes 2 and 9 for itself, as the caller's buffer, here all 0xFF, may not change.
TEST(JobTest, OddStripEndsWidenToWordsWithoutTheOutsideBytesOrTouchingTheCaller) {
  JobSettings settings;
  settings.planes = 3;
  Job job(settings);
  ASSERT_EQ(FCStartPage(&job.context), 1);
  StripRow row;
  row.row = 0;
  row.bytes.assign(settings.RowBytes() * 3u, 0xFF);
  const std::vector<std::uint8_t> before = row.bytes;
  // Bytes 3 to 8 print; bytes 2 and 9, inside the widened range [2, 10),
  // are taken as 0.
  ASSERT_EQ(job.Strip(row, 3, 9), 0);
  EXPECT_EQ(row.bytes, before);
  ASSERT_EQ(FCEndPage(&job.context), 1);
  // Ends the job now so that `stream` is complete before it is copied below. The destructor's
  // later call then finds no page state.
  FCEndDoc(&job.context);
  std::vector<Page> expected(1);
  StripRow printed = row;
  for (std::size_t i = 0; i < printed.bytes.size(); ++i) {
    const std::size_t b = i % settings.RowBytes();
    printed.bytes[i] = b >= 3 && b < 9 ? 0xFF : 0;
  }
  expected[0].push_back(printed);
  // Filled in by hand, because RunJob passes whole rows only and the page state no longer exists.
  // With the default margins leftOffset is 40 + 44 = 84 and the advance is 60 + 18 - 20 = 58. The
  // first dot of byte 3 is therefore expected in grid column (84 + 24) x 2 = 216, counted before
  // the paper's left edge is taken off.
  JobResult result;
  result.stream = job.stream;
  result.planes = 3;
  result.printMode = 2;
  result.leftOffset = settings.leftMargin + 44;
  result.horizontalMultiplier = 2;
  result.alignA = result.alignC = result.alignD = 15;
  result.alignB = 8;
  result.initialAdvance = {static_cast<std::uint32_t>(settings.topMargin + 18 - 20)};
  ExpectPrintedAsInput(settings, expected, result);
}

// Three planes print in reverse only at 600 dpi but both ways at 300, and four planes on paper 10
// go forward only. The 400 rows are there to give several swaths, since a page of a single swath
// could never show both directions.
TEST(JobTest, PrintDirectionsByHeadAndMedia) {
  struct Case {
    std::uint8_t planes, resolutionCode, paper;
    bool forward, reverse;  // which directions the swaths take
  };
  const Case cases[] = {{3, 2, 0, false, true}, {3, 0, 0, true, true}, {4, 2, 10, true, false},
                        {6, 0, 0, true, true},  {1, 2, 0, true, false}};
  for (const Case& c : cases) {
    JobSettings settings;
    settings.planes = c.planes;
    settings.resolutionCode = c.resolutionCode;
    settings.paperIndex = c.paper;
    std::vector<Page> pages(1);
    AddRows(pages[0], settings, 0, 400, Fill::Sparse, 3);
    const JobResult result = RunJob(settings, pages);
    device::PrinterStreamParser parser;
    parser.Feed(result.stream);
    ASSERT_TRUE(parser.Finish()) << parser.ErrorText();
    bool forward = false, reverse = false;
    // The conditional yields one of the two variables itself, so the assignment sets the flag of
    // this swath's direction.
    for (const auto& s : parser.swaths()) (s.forward ? forward : reverse) = true;
    EXPECT_EQ(forward, c.forward) << int(c.planes) << " planes, code " << int(c.resolutionCode);
    EXPECT_EQ(reverse, c.reverse) << int(c.planes) << " planes, code " << int(c.resolutionCode);
  }
}

// A column of 26 bytes covers 26 x 8 = 208 rows, and one of 24 bytes, used at 1200 dpi, covers
// 192.
TEST(JobTest, ColumnsOfTheOnePlaneBlackHead) {
  for (auto [res, columnBytes] : {std::pair{0, 26u}, std::pair{2, 26u}, std::pair{4, 24u}}) {
    JobSettings settings;
    settings.planes = 1;
    settings.resolutionCode = static_cast<std::uint8_t>(res);
    std::vector<Page> pages(1);
    AddRows(pages[0], settings, 0, 300, Fill::Sparse, 3);
    const JobResult result = RunJob(settings, pages);
    device::PrinterStreamParser parser;
    parser.Feed(result.stream);
    ASSERT_TRUE(parser.Finish());
    // Without this check the loop below would pass on a stream that has no swaths.
    ASSERT_FALSE(parser.swaths().empty());
    for (const auto& s : parser.swaths()) EXPECT_EQ(s.columnBytes, columnBytes) << "code " << res;
  }
}

// The 2 units split off are one row at 600 dpi (454 = 2 x 227), so dropping them would print the
// whole page one row too high. The round trip at the end would report that.
TEST(JobTest, TheFirstFeedOfAPageIsWholeFourthsAndItsRestFollows) {
  // One plane at 600 dpi: the first pass waits for 208 rows below an
  // initial advance of topMargin + 18 = 19 rows, 2 x 227 = 454 feed units:
  // 452 in the first feed, the 2 left over in one of their own before the
  // first swath, so that the page's rows land where its margin puts them.
  JobSettings settings;
  settings.planes = 1;
  settings.topMargin = 1;
  std::vector<Page> pages(1);
  AddRows(pages[0], settings, 0, 300, Fill::Solid, 1);
  const JobResult result = RunJob(settings, pages);
  device::PrinterStreamParser parser;
  parser.Feed(result.stream);
  ASSERT_TRUE(parser.Finish());
  std::vector<std::uint16_t> feeds;
  // Stops at the first '@' or 'A' command, which keeps the feeds between later swaths out of the
  // list.
  for (const auto& c : parser.commands()) {
    if (c.op() == '@' || c.op() == 'A') break;
    if (c.op() == '#' && c.bytes[2] == 0x80) feeds.push_back(c.Word(3));
  }
  EXPECT_EQ(feeds, (std::vector<std::uint16_t>{452, 2}));
  ExpectPrintedAsInput(settings, pages, result);
}

// 3024 dots at 300 dpi are 10.08 inches, or 256 mm. That makes 3024 columns at 300 dpi and 6048 at
// 600, so the buffer size has to follow the row width and not a known paper.
TEST(JobTest, ALongCustomWidthNeverOutgrowsTheSwathBuffers) {
  // A 256-mm row inked to its last column: more columns than a fixed swath
  // buffer holds, at 300 and 600 dpi, on paper of a user size.
  for (std::uint8_t res : {0, 2}) {
    JobSettings settings;
    settings.paperIndex = 255;
    settings.planes = 1;
    settings.resolutionCode = res;
    settings.rowWidth = 3024;
    settings.leftMargin = 0;
    settings.compression = 0;
    std::vector<Page> pages(1);
    AddRows(pages[0], settings, 0, 120, Fill::Solid, 1);
    AddRows(pages[0], settings, 120, 260, Fill::Dense, 2);
    ExpectRoundTrip(settings, pages);
  }
}

// A row here is 16 bytes, or 128 columns. Dots read from the following row would add to the
// printed count, which must equal the input count for each plane.
TEST(JobTest, ColumnsPastTheRowEndPrintNothing) {
  // Rows inked to their last byte, each followed in the band buffer by a
  // row of other dots: the swath's padding columns past the row's end
  // must stay empty.
  JobSettings settings;
  settings.planes = 3;
  settings.rowWidth = 64;
  std::vector<Page> pages(1);
  for (std::int32_t r = 0; r < 400; ++r) {
    // Rows are added singly so that the pattern can alternate; the row number as seed keeps the
    // sparse rows different from one another yet repeatable.
    AddRows(pages[0], settings, r, r + 1, r % 2 ? Fill::Solid : Fill::Sparse, static_cast<unsigned>(r));
    // The highest bit is the leftmost dot, so 0x01 inks exactly the last column. It is the last
    // byte of the whole row buffer and so belongs to plane 2.
    if (r % 2 == 0) pages[0].back().bytes.back() = 0x01;
  }
  ExpectRoundTrip(settings, pages);
}

// The second page gets no strips but must still come out as a page, since the check compares the
// number of pages first. State left over from page one must not leak into it, nor into page three,
// which starts 900 rows down.
TEST(JobTest, APageWithoutRowsAfterAPrintedPageEnds) {
  JobSettings settings;
  settings.planes = 4;
  settings.shinglePercent = 50;
  std::vector<Page> pages(3);
  AddRows(pages[0], settings, 0, 500, Fill::Sparse, 1);
  AddRows(pages[2], settings, 900, 1000, Fill::Dense, 2);
  ExpectRoundTrip(settings, pages);
}

// One row takes 2 bytes, so 4,999,999 rows fill 9,999,998 bytes. Kept in 16 bits the count would
// shrink to 19,263. The round trip runs a second job on its own context while this one is still
// open.
TEST(JobTest, NarrowRowsGetMoreThan65535RowsPerBlock) {
  JobSettings settings;
  settings.planes = 1;
  settings.resolutionCode = 0;
  settings.rowWidth = 16;
  Job job(settings);
  ASSERT_TRUE(job.started);
  EXPECT_EQ(job.page().rowBytes, 2);
  EXPECT_EQ(job.page().rowsPerBlock, 4999999u);
  std::vector<Page> pages(1);
  AddRows(pages[0], settings, 0, 400, Fill::Dense, 1);
  ExpectRoundTrip(settings, pages);
}

// Strips are buffered until there is enough to print, so the first ones still return 0 after the
// sink starts to fail. The loop goes on until one of them triggers a write.
TEST(JobTest, AFailedWriteFailsTheStripAndTheJobEndsCleanly) {
  JobSettings settings;
  Job job(settings);
  ASSERT_EQ(FCStartPage(&job.context), 1);
  job.accept = false;
  Page rows;
  AddRows(rows, settings, 0, 400, Fill::Dense, 1);
  std::uint16_t result = 0;
  for (const StripRow& row : rows) {
    result = job.Strip(row, 0, static_cast<std::int32_t>(settings.RowBytes()));
    if (result) break;
  }
  EXPECT_EQ(result, 1);
  // The page cannot end well after a failed write, even though the caller already learned of it
  // from the strip.
  EXPECT_EQ(FCEndPage(&job.context), 0);
  // Writes work again for the job end, which must free the page state after the failed page.
  job.accept = true;
  FCEndDoc(&job.context);
  EXPECT_EQ(job.context.pageState, nullptr);
}

// This page state lives on the stack and was not made by FCStartDoc. FCEndDoc has to recognise
// that and neither free it nor clear the pointer, and FCStartPage must refuse to print with it.
TEST(JobTest, EndDocLeavesAPageStateOfTheMonitorsOwn) {
  FCPageState monitorsOwn{};
  monitorsOwn.verticalMultiplier = 2;
  monitorsOwn.horizontalMultiplier = 4;
  FCJobContext context{};
  context.pageState = &monitorsOwn;
  FCEndDoc(&context);
  EXPECT_EQ(context.pageState, &monitorsOwn);
  EXPECT_EQ(FCStartPage(&context), 0);
}

// Starting again on a context that still holds a job must end that job first, through the sink it
// was given. Otherwise its page state would leak and its stream would lack the closing command.
TEST(JobTest, AStaleJobIsEndedByTheNextStart) {
  JobSettings settings;
  std::vector<std::uint8_t> first;
  FCJobContext context = settings.Context();
  ASSERT_EQ(FCStartDoc(&context), 1);
  FCSetOutputSink(context, [&](std::span<const std::uint8_t> bytes) {
    first.insert(first.end(), bytes.begin(), bytes.end());
    return true;
  });
  ASSERT_EQ(FCStartPage(&context), 1);
  ASSERT_EQ(FCEndPage(&context), 1);
  ASSERT_EQ(FCStartDoc(&context), 1);
  // The first job got its job end.
  ASSERT_GE(first.size(), 16u);
  // The letter of the closing command stands seven bytes from the end. The size check above keeps
  // this unsigned index from wrapping on a short stream.
  EXPECT_EQ(first[first.size() - 7], '*');
  FCEndDoc(&context);
}

}  // namespace
}  // namespace mfp::vemodpp::testing
