// The single commands: exact bytes, the carriage arithmetic, feeds and eject.
#include <gtest/gtest.h>

#include "platform/machine/control.h"
#include "platform/testing/machine_fixture.h"
#include "printcmd/tests/test_support.h"

namespace mfp::vemodpp {
namespace {

using testing::Bytes;
using testing::Cmd;
using testing::Concat;
using testing::Job;

class CommandTest : public mfp::testing::MachineTest {};

// The eighth byte is the sum of the six bytes after ESC, modulo 256: 0x2A + 0x82 = 0xAC for the
// end of the job.
TEST_F(CommandTest, FixedCommandsCarryTheirChecksums) {
  Job job;
  FCEmitStartPage(job.state);
  FCEmitEndJob(job.state);
  FCEmitHome(job.state);
  EXPECT_EQ(job.Take(), (Bytes{0x1B, 0x21, 0, 0, 0, 0, 0, 0x21, 0x1B, 0x2A, 0x82, 0, 0, 0, 0, 0xAC,
                               0x1B, 0x33, 0, 0, 0, 0, 0, 0x33}));
  // Homing also moves the tracked carriage position, from which later moves are worked out.
  EXPECT_EQ(job.buffer().headPosition, 2048);

  FCEmitRampTable(job.buffer());
  Bytes ramp = job.Take();
  ASSERT_EQ(ramp.size(), 8u + 8192u);
  // The bytes 00 20 00 are a big-endian 24-bit length, 0x2000 = 8192, which is the size of the
  // table that follows.
  EXPECT_EQ(Bytes(ramp.begin(), ramp.begin() + 8), (Bytes{0x1B, 0x50, 0x00, 0x20, 0x00, 0x00, 0x00, 0x70}));
  auto table = job.buffer().rampTable.bytes();
  EXPECT_TRUE(std::equal(table.begin(), table.end(), ramp.begin() + 8));
}

// The word form carries a flag byte and two big-endian words, so 5196 becomes 14 4C. The length
// form has no flag byte: it uses that place for the top byte of a 24-bit length and leaves room
// for one word.
TEST_F(CommandTest, MakeCommandShapes) {
  auto c = MakeWordCommand(PrinterOpcode::PaperAdvance, 0x40, 5196, 0);
  auto bytes = CommandBytes(c);
  // The monitor's pre-feed of 110 mm.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), (Bytes{0x1B, 0x23, 0x40, 0x14, 0x4C, 0x00, 0x00, 0xC3}));
  const PrinterCommand swathData = MakeLengthCommand(PrinterOpcode::SwathData, 0x123456, 0xABCD);
  auto data = CommandBytes(swathData);
  EXPECT_EQ(Bytes(data.begin(), data.end()), Cmd(0x43, 0x12, 0x34, 0x56, 0xAB, 0xCD));
}

TEST_F(CommandTest, CommandStreamAppendsCommandsAndPayloads) {
  PrinterCommandStream stream;
  stream.Append(MakePrinterCommand(PrinterOpcode::CarriageHome, 0, 0, 0, 0, 0));
  // The payload starts with the ESC value on purpose: it must go out as it is, with no escaping
  // and no checksum.
  const std::uint8_t payload[] = {0x1B, 0xA5};
  stream.AppendPayload(payload);
  EXPECT_EQ(Bytes(stream.bytes().begin(), stream.bytes().end()), Concat({Cmd(0x33, 0, 0, 0, 0, 0), Bytes{0x1B, 0xA5}}));
}

TEST_F(CommandTest, RampTableIsLeftOutOfAFullOutput) {
  Job job;
  // The table needs 8 + 8192 = 8200 bytes. From 12280 it ends at 20480 and still fits; one byte
  // later nothing at all is written, since a header without its whole table would make the printer
  // take the next commands as table data.
  job.buffer().outputLength = 12281;
  FCEmitRampTable(job.buffer());
  EXPECT_EQ(job.buffer().outputLength, 12281);
  job.buffer().outputLength = 12280;
  FCEmitRampTable(job.buffer());
  EXPECT_EQ(job.buffer().outputLength, 12280 + 8 + 8192);
}

// The codes sit on both sides of each change of margins, such as 8 and 9 or 22 and 23, so a range
// that is off by one shows up.
TEST_F(CommandTest, MarginsByPaperCode) {
  struct Case {
    std::uint8_t paper;
    std::uint16_t first, second;
  };
  // Pair B of the built-in tables is (600, 411), pair C (700, 411).
  for (Case c : {Case{0, 200, 400}, Case{6, 200, 400}, Case{7, 600, 411}, Case{8, 600, 411}, Case{9, 700, 411},
                 Case{17, 700, 411}, Case{18, 200, 400}, Case{22, 200, 400}, Case{23, 700, 411},
                 Case{28, 700, 411}, Case{29, 200, 400}, Case{253, 700, 411}, Case{254, 200, 400}}) {
    Job job(c.paper);
    FCEmitMargins(job.state);
    EXPECT_EQ(job.Take(), Cmd(0x63, 0, c.first >> 8, c.first & 0xFF, c.second >> 8, c.second & 0xFF))
        << "paper code " << int(c.paper);
  }
  // Spelled out in full so that the checksum is checked without the Cmd helper: 0x63 + 0xC8 + 0x01
  // + 0x90 = 0x1BC, kept as 0xBC.
  Job plain;
  FCEmitMargins(plain.state);
  EXPECT_EQ(plain.Take(), (Bytes{0x1B, 0x63, 0x00, 0x00, 0xC8, 0x01, 0x90, 0xBC}));
}

// With no alignment set, colour lies 1060 below 5216 and the other heads 1060 above it, and a
// reverse pass (last argument 1) starts 36 lower.
TEST_F(CommandTest, HeadPositionsAtCentreAndOffCentre) {
  Job job;
  EXPECT_EQ(FCHeadPosition(job.state, kColourHead, 100, 0), 100 + 4156);
  EXPECT_EQ(FCHeadPosition(job.state, kColourHead, 100, 1), 100 + 4120);
  EXPECT_EQ(FCHeadPosition(job.state, kBlackHead, 100, 0), 100 + 6276);
  EXPECT_EQ(FCHeadPosition(job.state, kBlackHead, 100, 1), 100 + 6240);
  EXPECT_EQ(FCHeadPosition(job.state, kPhotoHead, 100, 1), 100 + 6240);
  // Three different values, so that a mixed-up offset changes a result. Colour moves by 10 forward
  // (4156 to 4166) and by 5 in reverse (4120 to 4125), black by 10 in reverse (6240 to 6250), and
  // black forward does not move.
  job.state.alignA = 20;
  job.state.alignD = 10;
  job.state.alignC = 25;
  EXPECT_EQ(FCHeadPosition(job.state, kColourHead, 0, 0), 5216 + 20 - 1060 - 15 + 5);
  EXPECT_EQ(FCHeadPosition(job.state, kColourHead, 0, 1), 5216 + 20 - 1060 - 15 - 36);
  EXPECT_EQ(FCHeadPosition(job.state, kBlackHead, 0, 0), 6276);
  EXPECT_EQ(FCHeadPosition(job.state, kBlackHead, 0, 1), 6276 + 25 - 51);
  // Columns are signed: a column left of the origin.
  EXPECT_EQ(FCHeadPosition(job.state, kBlackHead, -8, 0), 6268);
}

// The ramp distance is the way up plus the way down: 1160 + 824 = 1984 at speed 0. The move tests
// below take their step counts from these three distances, so another built-in table changes them
// too.
TEST_F(CommandTest, RampDistancesOfTheBuiltInTable) {
  Job job;
  EXPECT_EQ(FCRampUp(job.buffer(), 0), 1160);
  EXPECT_EQ(FCRampDown(job.buffer(), 0), 824);
  EXPECT_EQ(FCRampDistance(job.buffer(), 0), 1984);
  EXPECT_EQ(FCRampDistance(job.buffer(), 1), 1728);
  EXPECT_EQ(FCRampDistance(job.buffer(), 2), 448);
  // A speed past the three in use gives 0 instead of a distance.
  EXPECT_EQ(FCRampDistance(job.buffer(), 3), 0);
}

// A move covers at least its ramp plus 128 and is rounded up to a multiple of 128; the steps are
// what is left after the ramp, divided by 8. At speed 2 the least is 448 + 128 = 576, rounded to
// 640, which leaves (640 - 448) / 8 = 24 steps.
TEST_F(CommandTest, MoveDistanceCoversWholeBlocksOfAtLeastTheRamp) {
  Job job;
  struct Case {
    std::uint16_t from, to;
    unsigned speed, direction;
    std::uint16_t steps, end;
  };
  for (Case c : {
           Case{5000, 5001, 2, 0, 24, 5640},    // one position: a whole 640
           Case{5000, 5001, 1, 0, 24, 6920},    // 1856 rounds to 1920
           Case{5000, 5001, 0, 0, 24, 7176},    // 2112 rounds to 2176
           Case{10000, 4000, 0, 1, 504, 3984},  // 6000 rounds to 6016
           Case{3088, 6176, 0, 0, 152, 6288},   // 3088 rounds to 3200
           Case{4000, 4640, 2, 0, 24, 4640},    // exactly 640
           Case{4000, 4641, 2, 0, 40, 4768},    // just past a block
           Case{5000, 6000, 0, 1, 24, 2824},    // target behind the move: the minimum
       }) {
    // The end position is where the carriage really stops, mostly beyond the target, so callers
    // must go on from it and not from c.to.
    CarriageMove m = FCMoveDistance(job.buffer(), c.from, c.to, c.speed, c.direction);
    EXPECT_EQ(m.steps, c.steps) << c.from << " -> " << c.to << " at speed " << c.speed;
    EXPECT_EQ(m.endPosition, c.end) << c.from << " -> " << c.to << " at speed " << c.speed;
  }
}

// In the flag byte forward sets 0x04, and speeds 0, 1 and 2 give 0x08, 0x10 and 0. The steps
// follow as a big-endian word. The plan has to be cleared afterwards, or the next command would
// make the same move again.
TEST_F(CommandTest, CarriageMoveWritesSpeedDirectionAndStepsAndClearsThePlan) {
  Job job;
  job.buffer().headPosition = 5000;
  job.buffer().moveSpeed = 2;
  job.buffer().moveTarget = 5001;
  job.buffer().moveDirection = 0;
  FCEmitCarriageMove(job.state, 0);
  EXPECT_EQ(job.Take(), (Bytes{0x1B, 0x31, 0x04, 0x00, 0x18, 0x00, 0x00, 0x4D}));
  EXPECT_EQ(job.buffer().headPosition, 5640);
  EXPECT_EQ(job.buffer().moveSpeed, kNoSpeed);
  EXPECT_EQ(job.buffer().moveTarget, 0);
  EXPECT_EQ(job.buffer().moveDirection, kNoDirection);

  // moveDirection is still kNoDirection here, so the reverse move shows that the direction comes
  // from the argument.
  job.buffer().headPosition = 10000;
  job.buffer().moveSpeed = 0;
  job.buffer().moveTarget = 4000;
  FCEmitCarriageMove(job.state, 1);
  EXPECT_EQ(job.Take(), Cmd(0x31, 0x08, 0x01, 0xF8, 0, 0));
  EXPECT_EQ(job.buffer().headPosition, 3984);

  job.buffer().moveSpeed = 1;
  job.buffer().moveTarget = 0;
  FCEmitCarriageMove(job.state, 1);
  EXPECT_EQ(job.Take()[2], 0x10);
}

// Feeds of 65535 go out while more than 131070 is left; a rest above 65535 is then halved, with
// the odd unit in the second half. For 150000 that is 65535, then 84465 as 42232 and 42233. An
// amount of 0 sends nothing.
TEST_F(CommandTest, PaperAdvanceSplitsLargeFeeds) {
  struct Case {
    std::uint32_t amount;
    std::vector<std::uint16_t> feeds;
  };
  for (const Case& c : std::vector<Case>{{0, {}},
                                         {1, {1}},
                                         {65535, {65535}},
                                         {65536, {32768, 32768}},
                                         {70000, {35000, 35000}},
                                         {131069, {65534, 65535}},
                                         {131070, {65535, 65535}},
                                         {150000, {65535, 42232, 42233}},
                                         {300000, {65535, 65535, 65535, 51697, 51698}}}) {
    Job job;
    // Starts at 10 to show that the feed is added to the page's total and does not replace it.
    job.buffer().pageAdvance = 10;
    FCEmitPaperAdvance(job.state, c.amount);
    Bytes expected;
    for (auto f : c.feeds) expected = Concat({expected, Cmd(0x23, 0x80, f >> 8, f & 0xFF, 0, 0)});
    EXPECT_EQ(job.Take(), expected) << c.amount;
    EXPECT_EQ(job.buffer().pageAdvance, 10 + c.amount);
  }
  // Literal bytes again, as the checksum overflows: 0x23 + 0x80 + 0xFF + 0xFF = 0x2A1, kept as
  // 0xA1.
  Job job;
  FCEmitPaperAdvance(job.state, 150000);
  EXPECT_EQ(job.Take(), Concat({Bytes{0x1B, 0x23, 0x80, 0xFF, 0xFF, 0, 0, 0xA1},
                                Bytes{0x1B, 0x23, 0x80, 0xA4, 0xF8, 0, 0, 0x3F},
                                Bytes{0x1B, 0x23, 0x80, 0xA4, 0xF9, 0, 0, 0x40}}));
}

// The print move has a single word for its feed. What it cannot carry waits in pendingAdvance and
// goes out with the next paper advance, while pageAdvance counts only what has been fed: 35000
// first, then 35000 + 35100 = 70100.
TEST_F(CommandTest, PrintMoveCarriesHalfOfALargeFeedAndOwesTheRest) {
  Job job;
  job.state.advanceAfter = 70000;
  FCEmitPrintMove(job.state);
  EXPECT_EQ(job.Take(), Cmd(0x42, 0x10, 0, 0, 0x88, 0xB8));  // no move, feed 35000
  EXPECT_EQ(job.buffer().pendingAdvance, 35000u);
  EXPECT_EQ(job.buffer().pageAdvance, 35000u);
  FCEmitPaperAdvance(job.state, 100);
  EXPECT_EQ(job.Take(), Cmd(0x23, 0x80, 0x89, 0x1C, 0, 0));  // 35000 owed + 100
  EXPECT_EQ(job.buffer().pendingAdvance, 0u);
  EXPECT_EQ(job.buffer().pageAdvance, 70100u);

  // Half of 200000 is still too much for the word, so the feed is held at 65535 and the other
  // 134465 are owed.
  job.state.advanceAfter = 200000;
  FCEmitPrintMove(job.state);
  EXPECT_EQ(job.Take(), Cmd(0x42, 0x10, 0, 0, 0xFF, 0xFF));
  EXPECT_EQ(job.buffer().pendingAdvance, 200000u - 65535u);
}

// The plan is set by hand and carried out by the print move, which joins the carriage move and the
// feed in one command. The steps follow the same rule as in FCMoveDistance.
TEST_F(CommandTest, PrintMoveMakesThePlannedMoveUnlessAServiceWaitsAtTheLeft) {
  Job job;
  auto plan = [&](std::uint16_t at, unsigned speed, std::uint16_t target, std::uint8_t direction) {
    job.buffer().headPosition = at;
    job.buffer().moveSpeed = static_cast<std::uint16_t>(speed);
    job.buffer().moveTarget = target;
    job.buffer().moveDirection = direction;
  };
  job.state.advanceAfter = 300;
  plan(8000, 1, 12000, 0);
  FCEmitPrintMove(job.state);
  // 4000 rounds to 4096: (4096 - 1728) / 8 = 296 steps.
  EXPECT_EQ(job.Take(), Cmd(0x42, 0x14, 0x01, 0x28, 0x01, 0x2C));
  EXPECT_EQ(job.buffer().headPosition, 12096);
  EXPECT_EQ(job.buffer().moveDirection, kNoDirection);

  // A pending service cuts a reverse move short at the service position.
  job.buffer().servicePending = 1;
  // No feed this time, so the last word is 0. Without the service the move to 4000 would cover
  // 5120 and take (5120 - 1984) / 8 = 392 steps.
  job.state.advanceAfter = 0;
  plan(9000, 0, 4000, 1);
  FCEmitPrintMove(job.state);
  // 9000 - 3088 = 5912 rounds up to 6016: (6016 - 1984) / 8 = 504 steps.
  EXPECT_EQ(job.Take(), Cmd(0x42, 0x08, 0x01, 0xF8, 0, 0));
  EXPECT_EQ(job.buffer().headPosition, 9000 - 6016);

  // ... and with the carriage already at the left the move is dropped, but
  // the direction bit of the plan stays.
  plan(5216, 1, 9000, 0);
  // servicePending is still 1 from the step above, and this step depends on it. The flag byte 0x14
  // is that of a forward move at speed 1, but with no steps, and the tracked position must not
  // change.
  FCEmitPrintMove(job.state);
  EXPECT_EQ(job.Take(), Cmd(0x42, 0x14, 0, 0, 0, 0));
  EXPECT_EQ(job.buffer().headPosition, 5216);
}

// With the flag set, the feed is the page length plus 12000 less what has been fed: 13200 + 12000
// - 5000 = 20200. With the flag clear it is 16800, whatever has been fed.
TEST_F(CommandTest, EjectFeedsTheRestOfThePage) {
  struct Case {
    std::uint8_t paper;
    std::uint16_t pageLength;
    std::uint32_t fed;
    std::uint8_t flag;
    std::uint16_t feed;
  };
  for (Case c : {
           Case{0, 13200, 5000, 1, 20200},
           Case{0, 13200, 0, 1, 25200},
           Case{20, 14040, 5000, 0, 16800},
           Case{21, 14040, 99999, 0, 16800},
           Case{254, 14040, 0, 0, 16800},
           Case{7, 6992, 18992, 1, 0},     // fed exactly length + 12000
           Case{0, 13200, 25201, 1, 0},    // one past: clamped, no 65535 feed
           Case{0, 13200, 200000, 1, 0},   // far past: clamped, not 54 inches
       }) {
    Job job(c.paper);
    job.state.pageLength = c.pageLength;
    job.state.ejectFlag = c.flag;
    // Set directly, because feeding this much through commands would fill the output with other
    // bytes.
    job.buffer().pageAdvance = c.fed;
    FCEmitEject(job.state);
    EXPECT_EQ(job.Take(), Cmd(0x22, c.flag ? 0x80 : 0x00, c.feed >> 8, c.feed & 0xFF, 0, 0))
        << "paper " << int(c.paper) << " fed " << c.fed;
  }
  Job job;
  job.state.pageLength = 13200;
  job.state.ejectFlag = 1;
  job.buffer().pageAdvance = 5000;
  FCEmitEject(job.state);
  EXPECT_EQ(job.Take(), (Bytes{0x1B, 0x22, 0x80, 0x4E, 0xE8, 0x00, 0x00, 0xD8}));
}

// The opcode tells raw data ('A') from compressed ('@'). Bit 0 of the flags is set for a forward
// pass, and bits 1 to 3 hold the swath's dots in whole units of 115200, or 124800 for the black
// head, held at 7. So 115199 gives 0, 124800 * 3 gives 3 (0x06), and 100 units give the same 0x0E
// as 7.
TEST_F(CommandTest, SwathHeaderFlagsAndPassTravel) {
  struct Case {
    std::uint8_t head, firingMode, columnBytes, compressed;
    std::uint16_t passSpeed;
    std::uint8_t passDirection;
    std::uint32_t dots;
    std::uint8_t op, flags;
  };
  for (Case c : {
           Case{kColourHead, 1, 24, 0, 0, 0, 0, 'A', 0xE1},
           Case{kColourHead, 1, 24, 1, 1, 1, 115199, '@', 0xA0},
           Case{kColourHead, 2, 24, 0, 1, 0, 115200, 'A', 0x83},
           Case{kPhotoHead, 3, 24, 0, 1, 0, 115200 * 7, 'A', 0x4F},
           Case{kPhotoHead, 3, 24, 0, 1, 1, 115200 * 100, 'A', 0x4E},
           Case{kBlackHead, 1, 26, 1, 0, 1, 124799, '@', 0x70},
           Case{kBlackHead, 2, 24, 0, 1, 0, 124800 * 3, 'A', 0x07},
       }) {
    Job job;
    job.state.head = c.head;
    job.state.firingMode = c.firingMode;
    job.state.columnBytes = c.columnBytes;
    job.state.compressed = c.compressed;
    // Two different bytes, so that a swapped byte order shows.
    job.state.columnCount = 0x0102;
    job.buffer().swathDots = c.dots;
    job.buffer().headPosition = 8000;
    job.buffer().passSpeed = c.passSpeed;
    job.buffer().passDirection = c.passDirection;
    job.buffer().passEnd = c.passDirection == 0 ? 9000 : 7000;
    // The expected travel comes from FCMoveDistance, whose results are checked by number above.
    // Both pass ends are only 1000 away, so each pass makes the shortest move for its speed.
    CarriageMove m = FCMoveDistance(job.buffer(), 8000, job.buffer().passEnd, c.passSpeed, c.passDirection);
    FCEmitSwathHeader(job.state);
    EXPECT_EQ(job.Take(), Cmd(c.op, c.flags, 0x01, 0x02, m.steps >> 8, m.steps & 0xFF))
        << "head " << int(c.head) << " firing " << int(c.firingMode);
    EXPECT_EQ(job.buffer().headPosition, m.endPosition);
    EXPECT_EQ(job.buffer().passSpeed, kNoSpeed);
    EXPECT_EQ(job.buffer().passDirection, kNoDirection);
  }
}

// A forward pass fires first at swathStart and a reverse pass at swathEnd, each turned into a head
// position. Speed class 0 adds 8, but only forward: 400 + 8 + 4156 = 4564, while its reverse pass
// starts at 1196 + 4120 = 5316.
TEST_F(CommandTest, DataHeaderNamesTheFirstFiring) {
  struct Case {
    std::uint8_t speedClass, direction, head;
    std::uint16_t position;
  };
  for (Case c : {Case{0, 0, kColourHead, 400 + 8 + 4156}, Case{1, 0, kColourHead, 400 + 4156},
                 Case{2, 0, kBlackHead, 400 + 6276}, Case{0, 1, kColourHead, 1196 + 4120},
                 Case{1, 1, kPhotoHead, 1196 + 6240}}) {
    Job job(0, c.speedClass);
    job.state.swathStart = 400;
    job.state.swathEnd = 1196;
    job.state.swathDirection = c.direction;
    job.state.head = c.head;
    job.state.dataLength = 0x0012C0;
    FCEmitDataHeader(job.state);
    EXPECT_EQ(job.Take(), Cmd(0x43, 0x00, 0x12, 0xC0, c.position >> 8, c.position & 0xFF));
  }
}

// The planned speeds and directions must start at their "none" values, since 0 is a real speed and
// a real direction.
TEST_F(CommandTest, CreateCommandBufferStartsAtHomeWithNothingPlanned) {
  FCCommandState state;
  state.idleValue = 28801;
  ASSERT_EQ(FCCreateCommandBuffer(state), 0);
  const FCCommandBuffer& b = *state.commandBuffer;
  EXPECT_EQ(b.outputLength, 0);
  EXPECT_EQ(b.headPosition, 2048);
  EXPECT_EQ(b.moveSpeed, kNoSpeed);
  EXPECT_EQ(b.passSpeed, kNoSpeed);
  EXPECT_EQ(b.moveDirection, kNoDirection);
  EXPECT_EQ(b.passDirection, kNoDirection);
  EXPECT_EQ(b.longIdle, 1);
  EXPECT_EQ(b.firstPage, 1);
  // An idle value of exactly 28800 does not count as long. The result is read through state again,
  // because b refers to the buffer of the first call.
  state.idleValue = 28800;
  ASSERT_EQ(FCCreateCommandBuffer(state), 0);
  EXPECT_EQ(state.commandBuffer->longIdle, 0);
}

// Failing at once and failing after one success covers both allocations. In the second case the
// first one has already succeeded, and the state must still end without a half-made buffer.
TEST_F(CommandTest, CreateCommandBufferFailsCleanlyWithoutMemory) {
  for (long successes : {0L, 1L}) {
    FCCommandState state;
    platform::FailAllocationsAfter(successes);
    EXPECT_EQ(FCCreateCommandBuffer(state), -1);
    EXPECT_EQ(state.commandBuffer, nullptr);
  }
  // Lifts the limit, which would otherwise make the last creation fail as well.
  platform::FailAllocationsAfter(-1);
  FCCommandState state;
  EXPECT_EQ(FCCreateCommandBuffer(state), 0);
}

TEST_F(CommandTest, OutputNeverPassesItsEnd) {
  Job job;
  // A feed far beyond any page would need thousands of ESC '#'.
  FCEmitPaperAdvance(job.state, 0xFFFFFFF0u);
  EXPECT_LE(job.buffer().outputLength, kOutputCapacity);
  // Commands are 8 bytes long, so a multiple of 8 means that none was cut in the middle.
  EXPECT_EQ(job.buffer().outputLength % 8, 0);
  // The flag is the only sign that commands were dropped; SendHalf reads it and then writes
  // neither the commands nor the data.
  EXPECT_TRUE(job.buffer().outputOverflow);
}

}  // namespace
}  // namespace mfp::vemodpp
