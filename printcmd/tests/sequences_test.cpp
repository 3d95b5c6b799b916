// The page, swath and job sequences: exact bytes of hand-worked cases, and
// whole jobs checked by the simulated printer's parser (run-up, travel,
// carriage and paper bookkeeping) for the resolutions, directions and paper
// codes a job can have.
#include <gtest/gtest.h>

#include <random>

#include "device/printer_stream.h"
#include "platform/testing/machine_fixture.h"
#include "printcmd/tests/test_support.h"

namespace mfp::vemodpp {
namespace {

using testing::Bytes;
using testing::Cmd;
using testing::Concat;

const Bytes kHome = Cmd(0x33, 0, 0, 0, 0, 0);
const Bytes kPlainMargins = Cmd(0x63, 0, 0x00, 0xC8, 0x01, 0x90);
const Bytes kService = Cmd(0x30, 0x80, 0x0C, 0x01, 0, 0);
const Bytes kStartPage = Cmd(0x21, 0, 0, 0, 0, 0);
const Bytes kNoMove = Cmd(0x42, 0x10, 0, 0, 0, 0);

// The command with this opcode among a builder's commands, or nothing.
Bytes CommandOf(const Bytes& commands, char op) {
  for (std::size_t at = 0; at + 8 <= commands.size(); at += 8)
    if (commands[at + 1] == static_cast<std::uint8_t>(op)) return Bytes(commands.begin() + at, commands.begin() + at + 8);
  return {};
}

// A job as the page layer drives it, with the stream it writes.
class JobRun {
 public:
  explicit JobRun(std::uint8_t paper = 0, std::uint8_t speedClass = 0, std::uint8_t planes = 4) {
    state.paperCode = paper;
    state.speedClass = speedClass;
    state.planeCount = planes;
    state.alignA = state.alignC = state.alignD = 15;
    state.columnBytes = 24;
    state.firingMode = speedClass == 0 ? 1 : speedClass == 1 ? 2 : 3;
    EXPECT_EQ(FCCreateCommandBuffer(state), 0);
  }

  Bytes Run(std::uint32_t (*builder)(FCCommandState&, const std::uint8_t**)) {
    const std::uint8_t* out = nullptr;
    std::uint32_t n = builder(state, &out);
    Bytes bytes = n ? Bytes(out, out + n) : Bytes{};
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(state.commandBuffer->outputLength, 0);
    return bytes;
  }
  Bytes StartPage() { return Run(FCBuildStartPage); }
  Bytes EndPage() { return Run(FCBuildEndPage); }

  // One swath of `count` columns from native column `column` (factor: 1200
  // dpi positions per column), with dummy data of the right length, followed
  // by a swath at [nextLeft, nextRight] or none.
  Bytes Swath(std::uint8_t head, int column, int count, std::uint8_t direction, int factor,
              std::array<std::uint32_t, 3> dots = {}, std::uint32_t before = 0, std::uint32_t after = 0) {
    state.head = head;
    state.swathStart = static_cast<std::int16_t>(column * factor);
    state.swathEnd = static_cast<std::int16_t>((column + count - 1) * factor);
    state.columnCount = static_cast<std::uint16_t>(count);
    state.swathDirection = direction;
    state.dotCounts = dots;
    state.advanceBefore = before;
    state.advanceAfter = after;
    state.compressed = 0;
    state.dataLength = static_cast<std::uint32_t>(count) * state.columnBytes;
    Bytes commands = Run(FCBuildSwathCommands);
    if (state.swathEnd >= state.swathStart) stream.insert(stream.end(), state.dataLength, 0x11);
    return commands;
  }
  void Next(std::uint8_t head, int left, int right, int factor, std::uint8_t mode) {
    state.nextHead = head;
    state.nextLeft = static_cast<std::int16_t>(left * factor);
    state.nextRight = static_cast<std::int16_t>(right * factor);
    state.directionMode = mode;
  }
  void NoNext() {
    state.nextLeft = 0;
    state.nextRight = -1;
  }

  std::uint16_t carriage() const { return state.commandBuffer->headPosition; }

  // Parses everything written so far.
  device::PrinterStreamParser Parse() const {
    device::PrinterStreamParser parser;
    parser.Feed(stream);
    parser.Finish();
    EXPECT_FALSE(parser.failed()) << parser.ErrorText();
    return parser;
  }

  FCCommandState state;
  Bytes stream;
};

class SequenceTest : public mfp::testing::MachineTest {};

TEST_F(SequenceTest, FirstPageDownloadsTheTableAndLaterPagesDoNot) {
  JobRun job;
  Bytes first = job.StartPage();
  ASSERT_EQ(first.size(), 8232u);  // the largest sequence there is
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 8), Cmd(0x50, 0x00, 0x20, 0x00, 0, 0));
  EXPECT_EQ(Bytes(first.begin() + 8 + 8192, first.end()), Concat({kHome, kPlainMargins, kService, kStartPage}));
  EXPECT_EQ(job.carriage(), 3088);
  job.state.pageLength = 13200;
  job.state.ejectFlag = 1;
  job.EndPage();
  EXPECT_EQ(job.StartPage(), Concat({kHome, kPlainMargins, kService, kStartPage}));
}

TEST_F(SequenceTest, LongIdleGetsTheLongServiceOnTheFirstPageOnly) {
  JobRun job;
  job.state.idleValue = 28801;
  ASSERT_EQ(FCCreateCommandBuffer(job.state), 0);
  Bytes first = job.StartPage();
  EXPECT_EQ(Bytes(first.end() - 16, first.end() - 8), Cmd(0x30, 0x80, 0x18, 0x02, 0, 0));
  EXPECT_EQ(Bytes(first.end() - 16, first.end() - 8), (Bytes{0x1B, 0x30, 0x80, 0x18, 0x02, 0x00, 0x00, 0xCA}));
  EXPECT_EQ(job.StartPage(), Concat({kHome, kPlainMargins, kService, kStartPage}));
}

TEST_F(SequenceTest, PageStartMarginsFollowThePaper) {
  JobRun photo(9);
  Bytes first = photo.StartPage();
  EXPECT_EQ(Bytes(first.end() - 24, first.end() - 16), Cmd(0x63, 0, 0x02, 0xBC, 0x01, 0x9B));
}

// 300 dpi, colour head, forward, nothing after: the carriage stands left of
// the run-up point after the page-start service, so no positioning move.
TEST_F(SequenceTest, ForwardColourSwathAt300Dpi) {
  JobRun job;
  job.StartPage();
  job.NoNext();
  Bytes swath = job.Swath(kColourHead, 100, 200, kForward, 4, {1000, 2000, 3000}, 100, 0);
  EXPECT_EQ(swath, Concat({Cmd(0x23, 0x80, 0x00, 0x64, 0, 0),           // feed 100
                           Bytes{0x1B, 0x41, 0xE1, 0x00, 0xC8, 0x00, 0x98, 0x82},  // 200 columns, 152 steps
                           kNoMove,
                           Bytes{0x1B, 0x43, 0x00, 0x12, 0xC0, 0x11, 0xD4, 0xFA}}));  // 4800 bytes at 4564
  EXPECT_EQ(job.carriage(), 6288);
  job.Parse();
}

// 600 dpi, black head, a forward swath followed by a reverse one: the first
// pass runs on to the second's run-up point, so neither needs a move.
TEST_F(SequenceTest, BidirectionalBlackSwathsAt600Dpi) {
  JobRun job(0, 1);
  job.StartPage();
  job.Next(kBlackHead, 500, 1499, 2, 2);
  Bytes forward = job.Swath(kBlackHead, 500, 1000, kForward, 2, {130000, 0, 0}, 0, 300);
  EXPECT_EQ(forward, Concat({Bytes{0x1B, 0x41, 0x03, 0x03, 0xE8, 0x02, 0xC8, 0xF9}, Cmd(0x42, 0x10, 0, 0, 0x01, 0x2C),
                             Bytes{0x1B, 0x43, 0x00, 0x5D, 0xC0, 0x1C, 0x6C, 0xE8}}));
  EXPECT_EQ(job.carriage(), 10512);
  job.NoNext();
  Bytes reverse = job.Swath(kBlackHead, 500, 1000, kReverse, 2);
  EXPECT_EQ(reverse, Concat({Cmd(0x41, 0x00, 0x03, 0xE8, 0x01, 0x08), kNoMove,
                             Bytes{0x1B, 0x43, 0x00, 0x5D, 0xC0, 0x24, 0x16, 0x9A}}));
  EXPECT_EQ(job.carriage(), 6672);
  job.state.pageLength = 13200;
  job.state.ejectFlag = 1;
  // Speed class 1: park first (3584 at speed 0), then eject the rest.
  EXPECT_EQ(job.EndPage(), Concat({Cmd(0x31, 0x08, 0x00, 0xC8, 0, 0), Cmd(0x22, 0x80, 0x61, 0x44, 0, 0)}));
  FCOutputBuffer out;
  std::uint32_t n = FCBuildEndJob(job.state, &out);
  ASSERT_EQ(n, 16u);
  EXPECT_EQ(Bytes(out.get(), out.get() + n), Concat({kHome, Cmd(0x2A, 0x82, 0, 0, 0, 0)}));
  EXPECT_EQ(job.state.commandBuffer, nullptr);
  job.stream.insert(job.stream.end(), out.get(), out.get() + n);
  auto parser = job.Parse();
  EXPECT_EQ(parser.pagesEjected(), 1u);
  EXPECT_EQ(parser.jobsEnded(), 1u);
}

TEST_F(SequenceTest, PositioningMovesGiveThePassItsRunUp) {
  struct Case {
    const char* what;
    std::uint16_t at;
    std::uint8_t head;
    int column;
    std::uint8_t direction;
    Bytes moves;
    std::uint16_t passStart;
  };
  const std::vector<Case> cases = {
      // Run-up point 3000, 88 behind the carriage but too near the left end
      // to back up by a ramp: out to the right first, then back.
      {"near the left end", 3088, kColourHead, 1, kForward,
       Concat({Cmd(0x31, 0x04, 0, 24, 0, 0), Cmd(0x31, 0x00, 0, 40, 0, 0)}), 2960},
      // 2892 behind: a speed-0 move (2944: 120 steps).
      {"far back", 6288, kColourHead, 100, kForward, Cmd(0x31, 0x08, 0, 120, 0, 0), 3344},
      // 288 behind with room to the left: back by the speed-2 minimum.
      {"a little back", 6288, kColourHead, 751, kForward, Cmd(0x31, 0x00, 0, 24, 0, 0), 5648},
      // Reverse pass starting ahead: forward to its run-up point, speed 1
      // for 1900 (1920: 24 steps).
      {"ahead, reverse", 8000, kBlackHead, 625, kReverse, Cmd(0x31, 0x14, 0, 24, 0, 0), 9920},
      // 100 ahead but too near the right end: back first, then forward.
      {"near the right end", 17200, kBlackHead, 2475, kReverse,
       Concat({Cmd(0x31, 0x00, 0, 24, 0, 0), Cmd(0x31, 0x04, 0, 40, 0, 0)}), 17328},
      {"already behind the run-up", 3088, kBlackHead, 1000, kForward, Bytes{}, 3088},
  };
  for (const Case& c : cases) {
    JobRun job;
    job.StartPage();
    job.state.commandBuffer->headPosition = c.at;
    job.NoNext();
    // One column wide, so that the column is also the swath end.
    Bytes swath = job.Swath(c.head, c.column, 1, c.direction, 4);
    ASSERT_GE(swath.size(), 24u) << c.what;
    EXPECT_EQ(Bytes(swath.begin(), swath.end() - 24), c.moves) << c.what;
    auto parser = device::PrinterStreamParser({.checkCarriage = false});
    ASSERT_TRUE(parser.Feed(job.stream)) << parser.ErrorText();
    ASSERT_EQ(parser.swaths().size(), 1u);
    EXPECT_EQ(parser.swaths()[0].carriageAtHeader + (c.at - 3088), c.passStart) << c.what;
  }
}

TEST_F(SequenceTest, FollowingMoveHeadsForTheNextRunUpPoint) {
  struct Case {
    const char* what;
    std::uint8_t direction;  // of this pass: columns 100..299 at 300 dpi, colour head
    int nextLeft, nextRight;
    std::uint8_t nextHead, mode;
    Bytes move;
    std::uint16_t passSteps;
  };
  // Forward, the pass ends at 6176 and the carriage at 6288; reverse, the
  // carriage first goes to 6544 and the pass ends at 3696 (3600).
  const std::vector<Case> cases = {
      {"next forward far left: speed 0 to its run-up", kForward, 100, 299, kColourHead, 0,
       Cmd(0x42, 0x08, 0, 120, 0, 0), 152},
      {"next forward a little left: speed 1 by one ramp", kForward, 500, 699, kColourHead, 0,
       Cmd(0x42, 0x10, 0, 24, 0, 0), 152},
      {"next forward to the right: no move", kForward, 1200, 1300, kColourHead, 0, kNoMove, 152},
      {"next reverse: the pass runs on to its run-up", kForward, 500, 1400, kBlackHead, 1, kNoMove, 1000},
      {"reverse, next reverse: forward at speed 0", kReverse, 500, 1400, kBlackHead, 1,
       Cmd(0x42, 0x0C, 0x03, 0xA8, 0, 0), 120},
      {"reverse, next reverse beyond the high limit: no move", kReverse, 2000, 2760, kBlackHead, 1, kNoMove, 120},
      {"reverse, next forward: the pass stops at its run-up", kReverse, 100, 299, kColourHead, 0, kNoMove, 152},
  };
  for (const Case& c : cases) {
    JobRun job;
    job.StartPage();
    job.Next(c.nextHead, c.nextLeft, c.nextRight, 4, c.mode);
    Bytes swath = job.Swath(kColourHead, 100, 200, c.direction, 4);
    EXPECT_EQ(CommandOf(swath, 'B'), c.move) << c.what;
    Bytes header = CommandOf(swath, 'A');
    ASSERT_EQ(header.size(), 8u) << c.what;
    EXPECT_EQ(header[5] << 8 | header[6], c.passSteps) << c.what;
    job.Parse();
  }
}

TEST_F(SequenceTest, ChooseDirectionTakesTheNearerEnd) {
  JobRun job;
  job.StartPage();
  job.Next(kBlackHead, 500, 1000, 1, 2);
  // Forward start 6776, reverse start 7240.
  EXPECT_EQ(FCChooseDirection(job.state, 6000), kForward);
  EXPECT_EQ(FCChooseDirection(job.state, 7008), kForward);  // a tie
  EXPECT_EQ(FCChooseDirection(job.state, 7009), kReverse);
  EXPECT_EQ(FCChooseDirection(job.state, 9000), kReverse);
  job.state.directionMode = 0;
  EXPECT_EQ(FCChooseDirection(job.state, 9000), kForward);
  job.state.directionMode = 1;
  EXPECT_EQ(FCChooseDirection(job.state, 100), kReverse);
}

TEST_F(SequenceTest, SwathWithoutDataOnlyFeeds) {
  JobRun job;
  job.StartPage();
  job.state.swathStart = 10;
  job.state.swathEnd = 9;
  job.state.advanceBefore = 40;
  job.state.advanceAfter = 70000;
  EXPECT_EQ(job.Run(FCBuildSwathCommands),
            Concat({Cmd(0x23, 0x80, 0, 40, 0, 0), Cmd(0x23, 0x80, 0x88, 0xB8, 0, 0), Cmd(0x23, 0x80, 0x88, 0xB8, 0, 0)}));
  job.state.advanceBefore = 0;
  job.state.advanceAfter = 0;
  EXPECT_EQ(job.Run(FCBuildSwathCommands), Bytes{});
  EXPECT_EQ(job.state.commandBuffer->pageAdvance, 70040u);
}

TEST_F(SequenceTest, EndPageOrderFollowsTheSpeedClass) {
  for (std::uint8_t speedClass : {0, 1, 2}) {
    JobRun job(20, speedClass);
    job.StartPage();
    job.state.commandBuffer->headPosition = 9000;
    Bytes park = Cmd(0x31, 0x08, 0x01, 0xF8, 0, 0);  // 5912 rounds to 6016
    Bytes eject = Cmd(0x22, 0x00, 0x41, 0xA0, 0, 0);  // paper 20: 16800, no eject flag
    EXPECT_EQ(job.EndPage(), speedClass == 0 ? Concat({eject, park}) : Concat({park, eject}));
  }
  // Close to the service position: speed 1 when speed 0 does not fit, else none.
  JobRun near;
  near.StartPage();
  near.state.commandBuffer->headPosition = 3088 + 1900;
  EXPECT_EQ(CommandOf(near.EndPage(), '1'), Cmd(0x31, 0x10, 0x00, 0x18, 0, 0));
  near.state.commandBuffer->headPosition = 3088 + 1728;
  EXPECT_EQ(near.EndPage().size(), 8u);
}

TEST_F(SequenceTest, EndJobWithoutTheJobEndCommand) {
  JobRun job;
  job.StartPage();
  job.state.skipJobEnd = 1;
  FCOutputBuffer out;
  EXPECT_EQ(FCBuildEndJob(job.state, &out), 8u);
  EXPECT_EQ(Bytes(out.get(), out.get() + 8), kHome);
  // Nothing more comes from a finished job.
  const std::uint8_t* none = reinterpret_cast<const std::uint8_t*>(1);
  EXPECT_EQ(FCBuildStartPage(job.state, &none), 0u);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(FCBuildEndJob(job.state, &out), 0u);
  EXPECT_EQ(out, nullptr);
}

// Service: a head's counters count the dots of every swath; a service is due
// when one of them passes its threshold and is made once a swath starts with
// the carriage at the print origin or left of it.
TEST_F(SequenceTest, ServiceThresholdsAreStrict) {
  struct Case {
    std::uint8_t head;
    std::array<std::uint32_t, 3> dots;
    bool due;
    Bytes service;
  };
  const Bytes colour = Cmd(0x30, 0x80, 0x08, 0x01, 0, 0);
  const Bytes black = Cmd(0x30, 0x80, 0x0C, 0x01, 0, 0);
  for (const Case& c : std::vector<Case>{{kColourHead, {0, 960000, 0}, false, {}},
                                         {kColourHead, {0, 0, 960001}, true, colour},
                                         {kBlackHead, {18000000, 0, 0}, false, {}},
                                         {kBlackHead, {18000001, 0, 0}, true, black},
                                         {kPhotoHead, {960000, 960000, 960000}, false, {}},
                                         {kPhotoHead, {960001, 0, 0}, true, colour}}) {
    JobRun job(0, 1, c.head == kPhotoHead ? 6 : 4);
    job.StartPage();
    job.NoNext();
    Bytes swath = job.Swath(c.head, 500, 10, kForward, 2, c.dots);
    // The carriage is at 3088 after the page start: ESC '3', then the service.
    Bytes expected = c.due ? Concat({kHome, c.service}) : Bytes{};
    EXPECT_EQ(Bytes(swath.begin(), swath.end() - 24), expected) << int(c.head) << " " << c.dots[0];
    EXPECT_EQ(job.carriage() > 3088, true);
  }
}

TEST_F(SequenceTest, ServiceResetsTheColourHeadAndTheSecondHead) {
  for (std::uint8_t planes : {4, 6}) {
    JobRun job(0, 1, planes);
    job.StartPage();
    auto& counters = job.state.commandBuffer->dotsSinceService;
    counters = {1, 2, 3, 4, 5, 6, 7};
    job.state.head = kColourHead;
    job.state.commandBuffer->servicePending = 1;
    job.state.commandBuffer->serviceAmount = 256;
    job.state.commandBuffer->serviceKind = 1;
    FCBuildServiceStep(job.state);
    if (planes == 6)
      EXPECT_EQ(counters, (std::array<std::uint32_t, 7>{0, 0, 0, 4, 0, 0, 0}));
    else
      EXPECT_EQ(counters, (std::array<std::uint32_t, 7>{0, 0, 0, 0, 5, 6, 7}));
  }
}

TEST_F(SequenceTest, ServiceWaitsUntilTheCarriageIsBackAtTheLeft) {
  JobRun job(0, 1);
  job.StartPage();
  job.Next(kColourHead, 500, 1499, 2, 2);
  job.Swath(kColourHead, 500, 1000, kForward, 2);
  EXPECT_EQ(job.carriage(), 8336);
  // Enough dots for a service, but the carriage is right of the origin.
  Bytes reverse = job.Swath(kColourHead, 500, 1000, kReverse, 2, {960001, 0, 0});
  EXPECT_EQ(reverse.size(), 24u) << "no service yet";
  EXPECT_EQ(job.state.commandBuffer->servicePending, 1);
  // The pass ran on to the service position (5248: 440 steps) and no move
  // follows it.
  EXPECT_EQ(CommandOf(reverse, 'A'), Cmd(0x41, 0x8E, 0x03, 0xE8, 0x01, 0xB8));  // density class 7
  EXPECT_EQ(CommandOf(reverse, 'B'), kNoMove);
  EXPECT_EQ(job.carriage(), 3088);
  job.NoNext();
  Bytes next = job.Swath(kColourHead, 500, 1000, kForward, 2);
  EXPECT_EQ(Bytes(next.begin(), next.begin() + 16), Concat({kHome, Cmd(0x30, 0x80, 0x08, 0x01, 0, 0)}));
  EXPECT_EQ(job.state.commandBuffer->servicePending, 0);
  job.Parse();
}

TEST_F(SequenceTest, ServiceCountersOverManySwaths) {
  // Bidirectional colour and black swaths with varying dots; the service
  // decisions are modelled here from the rule and compared with the stream.
  JobRun job(0, 1);
  job.StartPage();
  std::mt19937 random(7);
  std::array<std::uint64_t, 4> tally{};  // C, M, Y, K since the last service
  bool pending = false;
  int services = 0;
  for (int i = 0; i < 400; ++i) {
    const std::uint8_t head = i % 3 == 2 ? kBlackHead : kColourHead;
    std::array<std::uint32_t, 3> dots{};
    for (auto& d : dots) d = head == kBlackHead ? random() % 400000 : random() % 60000;
    if (head == kBlackHead) dots[1] = dots[2] = 0;
    const int left = 100 + static_cast<int>(random() % 2000);
    const int count = 8 + static_cast<int>(random() % 1500);
    job.Next(i % 3 == 1 ? kBlackHead : kColourHead, 100 + static_cast<int>(random() % 2000),
             2200 + static_cast<int>(random() % 800), 2, 2);
    const std::uint8_t direction = FCChooseDirection(job.state, job.carriage());
    const bool atLeft = job.carriage() <= 5216;
    if (head == kBlackHead)
      tally[3] += dots[0];
    else
      for (int k = 0; k < 3; ++k) tally[k] += dots[k];
    const bool over = head == kBlackHead ? tally[3] > 18000000
                                         : (tally[0] > 960000 || tally[1] > 960000 || tally[2] > 960000);
    pending = pending || over;
    Bytes swath = job.Swath(head, left, count, direction, 2, dots, 8, 8);
    const bool serviced = !CommandOf(swath, '0').empty();
    ASSERT_EQ(serviced, pending && atLeft) << "swath " << i;
    if (serviced) {
      tally = {};
      pending = false;
      ++services;
    }
  }
  EXPECT_GT(services, 3);
  job.Parse();
}

// Whole pages for the resolutions (speed and firing classes), directions and
// paper codes a job can have, checked by the simulated printer.
TEST_F(SequenceTest, JobsParseWithConsistentCarriageAndPaper) {
  struct Config {
    std::uint8_t speedClass, factor, paper, planes, mode;
  };
  std::mt19937 random(11);
  for (Config cfg : {Config{0, 4, 0, 4, 0}, Config{0, 4, 7, 4, 1}, Config{1, 2, 9, 4, 2}, Config{1, 2, 20, 6, 2},
                     Config{2, 1, 254, 4, 2}, Config{2, 1, 1, 1, 1}, Config{1, 2, 28, 3, 0}}) {
    SCOPED_TRACE(::testing::Message() << "speed class " << int(cfg.speedClass) << " paper " << int(cfg.paper));
    JobRun job(cfg.paper, cfg.speedClass, cfg.planes);
    job.state.pageLength = 13200;
    job.state.ejectFlag = cfg.paper == 20 || cfg.paper == 254 ? 0 : 1;
    const int width = 2400 * 4 / cfg.factor;  // 8 inches of columns
    for (int page = 0; page < 2; ++page) {
      job.StartPage();
      std::uint32_t fed = 0;
      for (int s = 0; s < 30; ++s) {
        const std::uint8_t head = cfg.planes == 1 ? kBlackHead : s % 2 ? (cfg.planes == 6 ? kPhotoHead : kBlackHead)
                                                                       : kColourHead;
        const int left = static_cast<int>(random() % (width / 2));
        const int count = 1 + static_cast<int>(random() % (width / 2));
        const int nextLeft = static_cast<int>(random() % (width / 2));
        job.Next(head == kColourHead ? kBlackHead : kColourHead, nextLeft,
                 nextLeft + static_cast<int>(random() % (width / 2)), cfg.factor, cfg.mode);
        const std::uint8_t direction = cfg.mode == 2 ? FCChooseDirection(job.state, job.carriage()) : cfg.mode;
        std::uint32_t before = random() % 400, after = random() % 200;
        fed += before + after;
        job.Swath(head, left, count, direction, cfg.factor, {10, 20, 30}, before, after);
      }
      job.NoNext();
      job.EndPage();
      auto parser = job.Parse();
      ASSERT_EQ(parser.pagesEjected(), static_cast<unsigned>(page + 1));
      const auto& eject = *std::find_if(parser.commands().rbegin(), parser.commands().rend(),
                                        [](const auto& c) { return c.op() == '"'; });
      const std::uint32_t expected = cfg.paper == 20 || cfg.paper == 254 ? 16800 : 13200 + 12000 - fed;
      EXPECT_EQ(eject.Word(3), expected);
      EXPECT_EQ(eject.bytes[2], job.state.ejectFlag ? 0x80 : 0x00);
      EXPECT_EQ(parser.paperPosition(), fed + expected);
    }
  }
}

}  // namespace
}  // namespace mfp::vemodpp
