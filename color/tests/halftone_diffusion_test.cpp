// Error diffusion, case by case: the worked examples of each renderer with
// the numbers worked out by hand from the rules. Errors are put into the
// error lines as a row before would have left them; thresholds are probed
// only where the profile states them, with the noise of the row's start.
#include <gtest/gtest.h>

#include "color/halftone_tables.h"
#include "color/tests/halftone_fixture.h"

namespace huetone::testing {
namespace {

using detail::HalftoneNoiseTable;

// The first dot of row 1 reads noise entry HalftoneNoiseTable[1] = 192, which holds 167.
constexpr int kRowOneNoise = 167;

// ---- One ink ----

TEST(BlackDiffusion, LevelZeroNeverPrintsButPassesItsErrorOn) {
  HalftonePage page(0, 0, 8);
  page.Seed(kBlack, 1, 3000);
  page.Convert(1, 0, 8, 1);
  EXPECT_EQ(page.Dots(0), 0);
  // ErrorSplit 3 | 3 at level 0, eight times along the row.
  EXPECT_EQ(page.context()->runningError(kBlack), 302);
  EXPECT_EQ(page.Entry(kBlack, 0), 0);
  EXPECT_EQ(page.Entry(kBlack, 1), 1031);
  EXPECT_EQ(page.Entry(kBlack, 2), 492);
  EXPECT_EQ(page.context()->noisePos(), HalftoneNoiseTable[1] + 8);
}

TEST(BlackDiffusion, FullLevelPrintsEveryDot) {
  // 255 << 4 = 4080 beats 3823 + 256 at every dot and takes itself back.
  HalftonePage page(0, 0, 64);
  page.FillPlane(0, 255);
  for (int row = 0; row < 4; ++row) {
    page.Convert(row, 0, 64, 1);
    EXPECT_EQ(page.Dots(0), 64);
    EXPECT_EQ(page.context()->runningError(kBlack), 0);
  }
  for (int i = 0; i < page.context()->errorLineLength(); ++i) EXPECT_EQ(page.Entry(kBlack, i), 0);
  EXPECT_EQ(page.context()->dotCount(kBlack), 4 * 64);
}

TEST(BlackDiffusion, SimpleDiffusionOfHalfLevel) {
  // Method 1, level 128 at pixel 3 of odd row 1: E = 2048 prints and
  // becomes -2032; below and behind are -508 each, behind lands in entry 3
  // (left of the span) and is folded into entry 4; -1016 goes on.
  HalftonePage page(0, 1, 8);
  page.SetLevel(0, 3, 128);
  page.Convert(1, 3, 1, 1);
  EXPECT_TRUE(page.Dot(0, 3));
  EXPECT_EQ(page.Dots(0), 1);
  EXPECT_EQ(page.context()->runningError(kBlack), -1016);
  EXPECT_EQ(page.Entry(kBlack, 3), 0);
  EXPECT_EQ(page.Entry(kBlack, 4), -1016);
  EXPECT_EQ(page.context()->noisePos(), HalftoneNoiseTable[1] + 1);
}

TEST(BlackDiffusion, ThresholdsComeFromTheTableSetsBlock) {
  // Level 16 at the first dot of row 1: table set 2 compares with block 6
  // (481), table set 5 with block 2 (165), each plus the row's noise.
  struct Case {
    int resKind, shift, threshold;
  };
  for (const Case c : {Case{0, 4, 481}, Case{3, 2, 165}}) {
    for (const int extra : {0, 1}) {
      HalftonePage page(0, 0, 8, 0, c.resKind);
      page.SetLevel(0, 0, 16);
      page.Seed(kBlack, 1, static_cast<std::int16_t>(c.threshold + kRowOneNoise - (16 << c.shift) + extra));
      page.Convert(1, 0, 1, 1);
      EXPECT_EQ(page.Dot(0, 0), extra == 1) << "resolution kind " << c.resKind;
    }
  }
}

TEST(BlackDiffusion, EachOfAPixelsDotsIsDecidedAlone) {
  // hmul 2: pixel 5 owns dots 10 and 11, both printed from their own error.
  HalftonePage page(0, 0, 16, 0, 3);
  page.SetLevel(0, 5, 255);
  page.Seed(kBlack, 11, 2000);
  page.Seed(kBlack, 12, 2000);
  page.Convert(1, 0, 8, 1);
  for (int x = 0; x < 32; ++x) EXPECT_EQ(page.Dot(0, x), x == 10 || x == 11) << x;
  EXPECT_EQ(page.context()->dotCount(kBlack), 2);
  EXPECT_EQ(page.context()->noisePos(), HalftoneNoiseTable[1] + 16);
}

TEST(BlackDiffusion, DoublePassCountsTheDotsOfBothPasses) {
  // Resolution kind 6: left to right, then right to left over the same
  // plane, line and error. A large error left for pixel 0 prints both of
  // its dots in both passes: two bits, four counts, four noise steps.
  HalftonePage page(0, 0, 8, 0, 6);
  page.SetLevel(0, 0, 255);
  page.Seed(kBlack, 1, 30000);
  page.Convert(0, 0, 1, 1);
  EXPECT_EQ(page.Dots(0), 2);
  EXPECT_TRUE(page.Dot(0, 0) && page.Dot(0, 1));
  EXPECT_EQ(page.context()->dotCount(kBlack), 4);
  EXPECT_EQ(page.context()->noisePos(), HalftoneNoiseTable[0] + 4);
}

// ---- Three and four inks ----

TEST(CmyDiffusion, JointDecisionGivesATieToMagenta) {
  // Cyan 20 and magenta 20 with equal errors: one decision at level 40,
  // magenta prints, and both split by level 40's row (2+4 | 2+4), not by
  // level 20's (2 | 2).
  HalftonePage page(1, 0, 8);
  page.SetLevel(kCyan, 0, 20);
  page.SetLevel(kMagenta, 0, 20);
  page.Seed(kCyan, 1, 2500);
  page.Seed(kMagenta, 1, 2500);
  page.Convert(1, 0, 1, 3);
  EXPECT_FALSE(page.Dot(0, 0));
  EXPECT_TRUE(page.Dot(1, 0));
  EXPECT_EQ(page.context()->runningError(kCyan), 1058);
  EXPECT_EQ(page.Entry(kCyan, 1), 1762);
  EXPECT_EQ(page.context()->runningError(kMagenta), -472);
  EXPECT_EQ(page.Entry(kMagenta, 1), -788);
  EXPECT_EQ(page.context()->dotCount(kMagenta), 1);
  EXPECT_EQ(page.context()->dotCount(kCyan), 0);
}

TEST(CmyDiffusion, JointDecisionCases) {
  // Errors well above every threshold plus noise (3823 + 256), so that
  // only the rule decides.
  struct Case {
    int cyan, magenta, cyanError, magentaError;
    bool cyanDot, magentaDot;
  };
  const Case cases[] = {
      {0, 20, 3000, 1500, false, true},    // cyan has the larger error but no ink: magenta
      {20, 0, 1500, 3000, false, false},   // magenta's error is larger but it has no ink: nobody
      {47, 47, 3400, 3400, false, true},   // still joint: one dot
      {48, 47, 3400, 3400, true, true},    // 48 is never joint: each on its own
      {30, 10, 3600, 3000, true, false},   // the larger error prints
  };
  for (const Case& c : cases) {
    HalftonePage page(1, 0, 8);
    page.SetLevel(kCyan, 0, static_cast<std::uint8_t>(c.cyan));
    page.SetLevel(kMagenta, 0, static_cast<std::uint8_t>(c.magenta));
    page.Seed(kCyan, 1, static_cast<std::int16_t>(c.cyanError));
    page.Seed(kMagenta, 1, static_cast<std::int16_t>(c.magentaError));
    page.Convert(1, 0, 1, 3);
    EXPECT_EQ(page.Dot(0, 0), c.cyanDot) << c.cyan << " " << c.magenta;
    EXPECT_EQ(page.Dot(1, 0), c.magentaDot) << c.cyan << " " << c.magenta;
  }
}

TEST(CmyDiffusion, TableSetFourUsesBlockFourAndSplitC) {
  // Dot type 1 at resolution kind 3: table set 4, colour shift 3, hmul 2.
  for (const int extra : {0, 1}) {
    HalftonePage page(1, 0, 8, 1, 3);
    page.SetLevel(kYellow, 0, 16);
    page.Seed(kYellow, 1, static_cast<std::int16_t>(283 + kRowOneNoise - (16 << 3) + extra));
    page.Convert(1, 0, 1, 3);
    EXPECT_EQ(page.Dot(2, 0), extra == 1);
  }
  // Level 30 splits 2 | 2 by table C at both dots of the pixel.
  HalftonePage page(1, 0, 8, 1, 3);
  page.SetLevel(kCyan, 0, 30);
  page.SetLevel(kMagenta, 0, 60);  // keeps cyan out of the joint case
  page.Seed(kCyan, 1, -1000);
  page.Convert(1, 0, 1, 3);
  EXPECT_EQ(page.context()->runningError(kCyan), -70);
  EXPECT_EQ(page.Entry(kCyan, 1), -415);
  EXPECT_EQ(page.Entry(kCyan, 2), -35);
}

TEST(CmyDiffusion, EmptySpanClearsAndFolds) {
  HalftonePage page(1, 0, 16);
  for (int k = 0; k < 3; ++k) page.FillPlane(k, 255);
  page.Seed(kMagenta, 4, 10);
  page.Seed(kMagenta, 5, 20);
  page.Convert(1, 4, 0, 3);  // left to right: entry 4 folds into entry 5
  for (int k = 0; k < 3; ++k) EXPECT_EQ(page.Dots(k), 0);
  EXPECT_EQ(page.Entry(kMagenta, 4), 0);
  EXPECT_EQ(page.Entry(kMagenta, 5), 30);
  page.Convert(2, 4, 0, 3);  // right to left: entry 5 folds into entry 4
  EXPECT_EQ(page.Entry(kMagenta, 4), 30);
  EXPECT_EQ(page.Entry(kMagenta, 5), 0);
  page.Convert(1, 4, -1, 3);  // a negative count leaves the lines alone
  EXPECT_EQ(page.Entry(kMagenta, 4), 30);
}

TEST(CmykDiffusion, BlackKeepsItsOwnTablesAndDecision) {
  // Table set 4: black compares with block 2 (165) and splits by table B,
  // cyan with block 4 (283) and table C, in one renderer.
  for (const int extra : {0, 1}) {
    HalftonePage page(2, 0, 8, 1, 3);
    page.SetLevel(kCyan, 0, 16);
    page.SetLevel(kMagenta, 0, 60);
    page.SetLevel(kBlack, 0, 16);
    page.Seed(kCyan, 1, static_cast<std::int16_t>(283 + kRowOneNoise - (16 << 3) + 1 - extra));
    page.Seed(kBlack, 1, static_cast<std::int16_t>(165 + kRowOneNoise - (16 << 2) + extra));
    page.Convert(1, 0, 1, 4);
    EXPECT_EQ(page.Dot(0, 0), extra == 0);
    EXPECT_EQ(page.Dot(3, 0), extra == 1);
  }
  HalftonePage page(2, 0, 8, 1, 3);
  page.SetLevel(kBlack, 0, 30);
  page.Seed(kBlack, 1, -1000);
  page.Convert(1, 0, 1, 4);
  EXPECT_EQ(page.context()->runningError(kBlack), -210);  // 3 | 2+4
  EXPECT_EQ(page.Entry(kBlack, 1), -503);
  // Cyan 20 and magenta 20 share one dot; black 200 prints beside it.
  HalftonePage shared(2, 0, 8);
  shared.SetLevel(kCyan, 0, 20);
  shared.SetLevel(kMagenta, 0, 20);
  shared.SetLevel(kBlack, 0, 200);
  for (int ink : {kCyan, kMagenta, kBlack}) shared.Seed(ink, 1, 3400);
  shared.Convert(1, 0, 1, 4);
  EXPECT_EQ(shared.Dot(0, 0) + shared.Dot(1, 0), 1);
  EXPECT_TRUE(shared.Dot(3, 0));
}

// ---- Six inks ----

TEST(SixInkDiffusion, EveryInkDecidesAloneIntoItsPlane) {
  // No joint rule: cyan 20 and magenta 20 both print and split by level
  // 20's row (2 | 2). Output planes C, M, Y, light C, light M, K; the
  // counters stay in ink order.
  HalftonePage page(3, 0, 8);
  const std::uint8_t levels[6] = {20, 20, 0, 255, 100, 100};
  for (int ink = 0; ink < 6; ++ink) {
    page.SetLevel(ink, 0, levels[ink]);
    page.Seed(ink, 1, 3900);
  }
  page.Convert(1, 0, 1, 6);
  const int planeOf[6] = {0, 1, 2, 5, 3, 4};
  for (int ink = 0; ink < 6; ++ink) {
    EXPECT_EQ(page.Dot(planeOf[ink], 0), levels[ink] != 0) << ink;
    EXPECT_EQ(page.context()->dotCount(ink), levels[ink] != 0 ? 1 : 0) << ink;
  }
  EXPECT_EQ(page.context()->runningError(kCyan), 70);
  EXPECT_EQ(page.Entry(kMagenta, 1), 70);
  // Yellow (level 0) got the largest error and still no dot: 3 | 3, an
  // eighth (487) below and an eighth behind, 3900 - 974 goes on.
  EXPECT_EQ(page.context()->runningError(kYellow), 2926);
}

TEST(SixInkDiffusion, GroupsTakeTheirShiftsAndSplits) {
  // Dot type 1 at resolution kind 3: table set 4, colour shift 3, black
  // shift 2; colour inks split by table C, the black group by table B.
  struct Case {
    int ink, level, error, entry1, entry2;
  };
  for (const Case c : {Case{kMagenta, 10, -309, -469, -62}, Case{kLightMagenta, 10, -350, -500, -70},
                       Case{kCyan, 2, -540, -337, -91}, Case{kBlack, 2, -648, -286, -50}}) {
    HalftonePage page(3, 0, 8, 1, 3);
    page.SetLevel(c.ink, 0, static_cast<std::uint8_t>(c.level));
    page.Seed(c.ink, 1, -1000);
    page.Convert(1, 0, 1, 6);
    EXPECT_EQ(page.context()->runningError(c.ink), c.error) << c.ink;
    EXPECT_EQ(page.Entry(c.ink, 1), c.entry1) << c.ink;
    EXPECT_EQ(page.Entry(c.ink, 2), c.entry2) << c.ink;
  }
}

TEST(SixInkDiffusion, MethodOneIsMethodZero) {
  HalftonePage zero(3, 0, 32, 0, 3), one(3, 1, 32, 0, 3);
  for (int row = 0; row < 6; ++row) {
    for (int ink = 0; ink < 6; ++ink) {
      for (int p = 0; p < 32; ++p) {
        const auto level = static_cast<std::uint8_t>((p * 29 + ink * 43 + row * 7) % 256);
        zero.SetLevel(ink, p, level);
        one.SetLevel(ink, p, level);
      }
    }
    zero.Convert(row, 2, 27, 6);
    one.Convert(row, 2, 27, 6);
    for (int k = 0; k < 6; ++k) {
      for (int i = 0; i < zero.PlaneBytes(); ++i) ASSERT_EQ(zero.Byte(k, i), one.Byte(k, i));
    }
  }
  for (int ink = 0; ink < 6; ++ink) {
    EXPECT_EQ(zero.context()->runningError(ink), one.context()->runningError(ink));
    EXPECT_EQ(zero.context()->dotCount(ink), one.context()->dotCount(ink));
    EXPECT_GT(zero.context()->dotCount(ink), 0);
    for (int i = 0; i < zero.context()->errorLineLength(); ++i) ASSERT_EQ(zero.Entry(ink, i), one.Entry(ink, i));
  }
}

TEST(SixInkDiffusion, EvenRowsRunRightToLeft) {
  // Behind goes to the right: entry 4 (the right spare slot of a span of
  // pixel 2), folded into entry 3; the left neighbour's entry 2 stays.
  HalftonePage page(3, 0, 8);
  page.Seed(kYellow, 2, 55);
  page.Seed(kYellow, 3, 800);
  page.Convert(0, 2, 1, 6);
  EXPECT_EQ(page.Entry(kYellow, 2), 55);
  EXPECT_EQ(page.Entry(kYellow, 3), 200);
  EXPECT_EQ(page.Entry(kYellow, 4), 0);
  EXPECT_EQ(page.context()->runningError(kYellow), 600);
}

TEST(SixInkDiffusion, TableSetSevenMakesNoDots) {
  // Dot type 0 at resolution kind 4: table set 7 has no six-ink tables.
  HalftonePage page(3, 0, 8, 0, 4);
  for (int ink = 0; ink < 6; ++ink) {
    page.FillPlane(ink, 255);
    page.Seed(ink, 9, 3000);
  }
  page.Convert(5, 0, 8, 6);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(page.Dots(k), 0);
  EXPECT_EQ(page.context()->noisePos(), HalftoneNoiseTable[5]);
  for (int ink = 0; ink < 6; ++ink) {
    EXPECT_EQ(page.context()->runningError(ink), 0);
    EXPECT_EQ(page.Entry(ink, 9), 3000);
  }
}

TEST(SixInkDiffusion, FourDotsPerPixelFromTheSpanStart) {
  // hmul 4 and start 1: the first dot is 4 (entry 5, bit 0x08 of byte 0);
  // two passes of four dots move the noise position by 8.
  HalftonePage page(3, 0, 8, 1, 7);
  page.SetLevel(kCyan, 1, 255);
  page.Seed(kCyan, 5, 3900);
  page.Convert(2, 1, 1, 6);
  EXPECT_EQ(page.Byte(0, 0) & 0xF0, 0);
  EXPECT_NE(page.Byte(0, 0) & 0x08, 0);
  EXPECT_EQ(page.context()->noisePos(), HalftoneNoiseTable[2] + 8);
}

TEST(SixInkDiffusion, LevelZeroNeverPrints) {
  HalftonePage page(3, 0, 8);
  page.Seed(kLightCyan, 1, 30000);
  page.Convert(1, 0, 1, 6);
  EXPECT_EQ(page.Dots(3), 0);
  EXPECT_EQ(page.context()->runningError(kLightCyan), 22500);
}

// ---- Two dot sizes ----

TEST(TwoDotDiffusion, FlaggedBytesAlwaysPrint) {
  // 0x80 (flag, level 0) prints a small dot everywhere and its error stays
  // 0; 0xFF adds 4064 > 3807 + 256 and prints a large dot everywhere; an
  // unflagged 0 never prints.
  HalftonePage page(2, 0, 32, 1, 0);
  page.FillPlane(kCyan, 0x80);
  page.FillPlane(kMagenta, 0xFF);
  page.Seed(kYellow, 1, 20000);
  for (int row = 0; row < 3; ++row) {
    page.Convert(row, 0, 32, 7);
    EXPECT_EQ(page.Dots(0), 32);
    EXPECT_EQ(page.Dots(1), 0);
    EXPECT_EQ(page.Dots(2), 0);
    EXPECT_EQ(page.Dots(3), 32);
    EXPECT_EQ(page.Dots(4) + page.Dots(5), 0);
    EXPECT_EQ(page.context()->runningError(kCyan), 0);
    EXPECT_EQ(page.context()->runningError(kMagenta), 0);
  }
  EXPECT_EQ(page.context()->dotCount(kCyan), 3 * 32);
  EXPECT_EQ(page.context()->dotCount(kMagenta), 3 * 2 * 32);
}

TEST(TwoDotDiffusion, LargeDotsCountTwice) {
  HalftonePage page(2, 0, 8, 2, 0);
  page.SetLevel(kCyan, 0, 0xFF);
  for (int p : {1, 2, 3}) page.SetLevel(kCyan, p, 0x80);
  page.Convert(1, 0, 4, 7);
  EXPECT_TRUE(page.Dot(1, 0));
  for (int p : {1, 2, 3}) EXPECT_TRUE(page.Dot(0, p));
  EXPECT_EQ(page.End(), Report(5, 0, 0, 0, 0, 0));
}

TEST(TwoDotDiffusion, SixInkPlanes) {
  // Dot type 1: light cyan, light magenta and black have one size, in
  // planes 6, 7 and 8. Dot type 2: all six have two, black last (10, 11).
  HalftonePage one(3, 0, 8, 1, 0);
  one.SetLevel(kLightCyan, 0, 255);
  one.SetLevel(kLightMagenta, 1, 255);
  one.SetLevel(kBlack, 2, 255);
  one.Convert(1, 0, 3, 9);
  EXPECT_TRUE(one.Dot(6, 0));
  EXPECT_TRUE(one.Dot(7, 1));
  EXPECT_TRUE(one.Dot(8, 2));
  EXPECT_EQ(one.Dots(6) + one.Dots(7) + one.Dots(8), 3);
  HalftonePage all(3, 0, 8, 2, 0);
  all.SetLevel(kLightCyan, 0, 0xFF);
  all.SetLevel(kLightMagenta, 1, 0xFF);
  all.SetLevel(kBlack, 2, 0x80);
  all.Convert(1, 0, 3, 12);
  EXPECT_TRUE(all.Dot(7, 0));
  EXPECT_TRUE(all.Dot(9, 1));
  EXPECT_TRUE(all.Dot(10, 2));
  EXPECT_EQ(all.context()->dotCount(kLightCyan), 2);
  EXPECT_EQ(all.context()->dotCount(kBlack), 1);
}

TEST(TwoDotDiffusion, SimpleRuleOfFourInks) {
  // Method 1: threshold 0 without noise. Level 1 with the flag: E = 32 > 0,
  // a large dot; then E = 32 - 4064 = -4032, split 2 | 2: a quarter (-1008)
  // below and one behind, -2016 goes on.
  HalftonePage page(2, 1, 8, 1, 0);
  page.SetLevel(kYellow, 0, 0x81);
  page.Convert(1, 0, 1, 7);
  EXPECT_TRUE(page.Dot(5, 0));
  EXPECT_EQ(page.context()->runningError(kYellow), -2016);
  EXPECT_EQ(page.context()->dotCount(kYellow), 2);
}

}  // namespace
}  // namespace huetone::testing
