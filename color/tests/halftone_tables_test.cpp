// The halftoning's constant data: every stated value and relation of the
// level tables, the noise table, the noise classes, the dither matrices
// and the split tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "color/halftone_tables.h"

namespace huetone::detail {
namespace {

// Pins the halftoning's constant tables to literal values and to relations between them, so an
// edit to a single entry is likely to show up as a failed expectation. Threshold blocks 0, 1, 2,
// 4, 6 and 8 and noise class blocks 3, 5 and 7 share LevelTables and are checked by separate
// tests. The last test follows the values into the per-level dot rules, where threshold, noise
// offset and error split come together. The tests only read constants, so they share no changing
// state and can run in any order. The sample levels here step by 16 and end at 255, because a
// block has no entry 256.
constexpr int kSixteenths[17] = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 255};

TEST(LevelTables, KeepEveryStatedValue) {
  const std::map<int, std::array<int, 17>> profile = {
      {0, {0, 61, 101, 123, 165, 207, 213, 247, 283, 317, 353, 385, 419, 453, 485, 453, 479}},
      {1, {0, 101, 165, 213, 283, 353, 419, 485, 481, 539, 593, 651, 703, 753, 805, 861, 907}},
      {2, {0, 165, 283, 419, 481, 593, 703, 805, 823, 829, 919, 1083, 1157, 1147, 1213, 1287, 1169}},
      {4, {0, 283, 481, 703, 911, 919, 1157, 1213, 1161, 1631, 1773, 1621, 1761, 1927, 2091, 2189, 1573}},
      {6, {0, 481, 911, 1157, 1161, 1773, 1761, 2091, 1485, 1769, 2093, 2061, 1895, 2675, 2937, 3375, 3823}},
      {8, {0, 911, 1163, 1767, 1493, 2105, 1909, 2953, 1, 903, 1149, 1757, 1467, 2087, 1881, 2941, 3807}}};
  // The peak need not lie at level 255 or at a sampled level: block 2 reaches 1331 but holds 1169
  // at 255. The maximum is therefore taken over the whole block.
  const std::map<int, int> largest = {{0, 495}, {1, 907}, {2, 1331}, {4, 2233}, {6, 3823}, {8, 3813}};
  // Block 6 at level i repeats block 0 at level 16 * i here, through four doublings (6 to 4, 2, 1,
  // 0): level 1 holds 61, as block 0 does at level 16.
  const std::map<int, std::array<int, 16>> firstSixteen = {
      {0, {0, 15, 15, 17, 29, 31, 31, 45, 47, 37, 39, 45, 45, 53, 53, 61}},
      {2, {0, 29, 47, 45, 61, 63, 77, 91, 101, 115, 103, 115, 123, 135, 145, 153}},
      {6, {0, 61, 101, 123, 165, 207, 213, 247, 283, 317, 353, 385, 419, 453, 485, 453}}};
  for (const auto& [block, values] : profile) {
    for (int j = 0; j < 17; ++j) {
      EXPECT_EQ(LevelTables[block][kSixteenths[j]], values[j]) << "block " << block << " level " << kSixteenths[j];
    }
    EXPECT_EQ(*std::max_element(LevelTables[block].begin(), LevelTables[block].end()), largest.at(block))
        << "block " << block;
  }
  for (const auto& [block, values] : firstSixteen) {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(LevelTables[block][i], values[i]) << "block " << block << " level " << i;
  }
  // The last level without the flag falls between the samples, and it holds the block's peak.
  EXPECT_EQ(LevelTables[8][127], 3813);
}

TEST(LevelTables, KeepTheStatedRelations) {
  // Below 128 each block repeats the one before at twice the level: block
  // 1 always, blocks 2, 4 and 6 at all but 7, 1 and 1 levels, block 8 at
  // only 28; block 4's one exception is level 64.
  struct Repeat {
    int block, before, levels;
  };
  for (const Repeat r : {Repeat{1, 0, 128}, Repeat{2, 1, 121}, Repeat{4, 2, 127}, Repeat{6, 4, 127}, Repeat{8, 6, 28}}) {
    int same = 0;
    // Stopping at 127 keeps 2 * i at or below 254, inside the earlier block. The count is compared
    // exactly, so an edit that makes more levels agree fails as well.
    for (int i = 0; i < 128; ++i) same += LevelTables[r.block][i] == LevelTables[r.before][2 * i];
    EXPECT_EQ(same, r.levels) << "block " << r.block;
  }
  // A count of 127 does not say which level differs, so this names it: block 4 holds 911 at level
  // 64, where block 2 holds 823 at level 128.
  EXPECT_NE(LevelTables[4][64], LevelTables[2][128]);
  // The flagged half of block 8 lies at most 40 below the unflagged one
  // and never above it, except entry 128, which is 1 where entry 0 is 0.
  EXPECT_EQ(LevelTables[8][128], 1);
  // Starts at 1 to leave out the pair 0 and 128, which breaks the rule. At level 64 the pair is
  // 1493 and 1467, a drop of 26.
  for (int i = 1; i < 128; ++i) {
    EXPECT_LE(LevelTables[8][128 + i], LevelTables[8][i]) << i;
    EXPECT_GE(LevelTables[8][128 + i], LevelTables[8][i] - 40) << i;
  }
  // Every threshold block starts at 0; all other thresholds are odd, as
  // every stated one is.
  for (int block : {0, 1, 2, 4, 6, 8}) {
    EXPECT_EQ(LevelTables[block][0], 0);
    for (int v = 1; v < 256; ++v) EXPECT_EQ(LevelTables[block][v] % 2, 1) << "block " << block << " level " << v;
  }
  // A full level at the largest shift outweighs the threshold plus noise.
  EXPECT_LT(LevelTables[6][255] + 256, 4080);
  // Seven level bits give 127 * 32 = 4064, against 255 * 16 = 4080 for block 6. Both margins are
  // one unit: 3807 + 256 = 4063 and 3823 + 256 = 4079. Raising either threshold to the next odd
  // value breaks the bound.
  EXPECT_LT(LevelTables[8][255] + 256, 4064);
}

TEST(NoiseTable, HoldsEachValueFourTimesInBlockZero) {
  // One slot more than 256, so that the value 256 can index it directly; slot 0 stays unused.
  std::array<int, 257> seen{};
  for (int i = 0; i < kNoiseBlock; ++i) {
    const int v = HalftoneNoiseTable[i];
    // Must stop the test rather than just record a failure, since v indexes seen on the next line.
    ASSERT_TRUE(v >= 1 && v <= 256) << i;
    ++seen[v];
    // The later blocks are the first one scaled, entry by entry: entry 0 is 178, so the same
    // position holds 356 in the second block and 712 in the third.
    EXPECT_EQ(HalftoneNoiseTable[kNoiseBlock + i], 2 * v);
    EXPECT_EQ(HalftoneNoiseTable[2 * kNoiseBlock + i], 4 * v);
    EXPECT_EQ(HalftoneNoiseTable[kZeroNoise + i], 0);
  }
  for (int v = 1; v <= 256; ++v) EXPECT_EQ(seen[v], 4) << v;
  EXPECT_EQ(HalftoneNoiseTable[0], 178);
  EXPECT_EQ(HalftoneNoiseTable[5], 50);
  EXPECT_EQ(HalftoneNoiseTable[127], 256);
  EXPECT_EQ(HalftoneNoiseTable[1023], 33);
}

TEST(NoiseClasses, FollowTheirRuns) {
  // Both ends of a run are inclusive, so 249 to 255 covers seven levels.
  struct Run {
    int block, first, last, noiseClass;
  };
  for (const Run r : {Run{3, 249, 255, 2}, Run{5, 174, 175, 1}, Run{5, 245, 246, 1}, Run{5, 125, 139, 2},
                      Run{5, 168, 173, 2}, Run{5, 247, 255, 2}, Run{7, 87, 87, 1}, Run{7, 122, 123, 1},
                      Run{7, 132, 133, 1}, Run{7, 168, 168, 1}, Run{7, 63, 69, 2}, Run{7, 84, 86, 2},
                      Run{7, 124, 131, 2}, Run{7, 169, 171, 2}, Run{7, 186, 192, 2}}) {
    for (int v = r.first; v <= r.last; ++v) EXPECT_EQ(LevelTables[r.block][v], r.noiseClass) << r.block << " " << v;
  }
  int classified[3] = {};
  for (int block : {3, 5, 7}) {
    for (int v = 0; v < 256; ++v) ++classified[LevelTables[block][v] != 0];
  }
  // The runs above add up to 75 levels. With each run checked and the total equal, no level
  // outside them can carry a class.
  EXPECT_EQ(classified[1], 7 + (2 + 2 + 15 + 6 + 9) + (1 + 2 + 2 + 1 + 7 + 3 + 8 + 3 + 7));
  // Two-dot classes repeat with the flag.
  for (int b = 0; b < 128; ++b) EXPECT_EQ(TwoDotNoiseClass[b], TwoDotNoiseClass[b + 128]) << b;
  for (int b : {61, 66, 84}) EXPECT_EQ(TwoDotNoiseClass[b], 1) << b;
  for (int b : {32, 34, 42, 43, 62, 65, 85, 93, 96}) EXPECT_EQ(TwoDotNoiseClass[b], 2) << b;
  // Most of these sit right beside a classified level (31, 35, 60, 67, 97), so a run that grows by
  // one entry is caught.
  for (int b : {0, 31, 35, 60, 67, 97, 127}) EXPECT_EQ(TwoDotNoiseClass[b], 0) << b;
}

TEST(DitherMatrices, HoldTheStatedEntries) {
  // The matrices are read as flat arrays of 16 rows of 16: index i walks the first row, 16 * i the
  // first column, and 16 * 15 + i the last row.
  const std::uint8_t* a = kDitherMatrices.DitherMatrixA.data();
  const std::uint8_t* b = kDitherMatrices.DitherMatrixB.data();
  const int rowA[16] = {0, 192, 48, 240, 12, 204, 60, 252, 3, 195, 51, 243, 15, 207, 63, 254};
  const int columnA[16] = {0, 128, 32, 160, 8, 136, 40, 168, 2, 130, 34, 162, 10, 138, 42, 170};
  const int rowB0[16] = {84, 86, 88, 90, 92, 94, 96, 98, 142, 144, 146, 148, 150, 152, 154, 156};
  const int rowB15[16] = {129, 183, 181, 179, 177, 175, 173, 171, 127, 125, 123, 121, 119, 117, 115, 113};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(a[i], rowA[i]);
    EXPECT_EQ(a[16 * i], columnA[i]);
    EXPECT_EQ(b[i], rowB0[i]);
    EXPECT_EQ(b[16 * 15 + i], rowB15[i]);
  }
  EXPECT_EQ(b[16 * 12 + 4], 254);
  EXPECT_EQ(b[16 * 4 + 12], 254);
  // Both hold 0..253 once and 254 twice; 255 never, so level 255 always prints.
  for (const std::uint8_t* m : {a, b}) {
    std::array<int, 256> seen{};
    for (int i = 0; i < 256; ++i) ++seen[m[i]];
    for (int v = 0; v < 254; ++v) EXPECT_EQ(seen[v], 1) << v;
    EXPECT_EQ(seen[254], 2);
    EXPECT_EQ(seen[255], 0);
  }
}

TEST(SplitTables, GiveTheStatedRows) {
  struct Row {
    SplitTable table;
    int level;
    ErrorSplit split;
  };
  // Each name spells its four fields in order, with a zero second term left out: s2_2p4 is {2, 0,
  // 2, 4}.
  const ErrorSplit s3_3{3, 0, 3, 0}, s4_4p4{4, 0, 4, 4}, s2_2{2, 0, 2, 0}, s3_2p4{3, 0, 2, 4}, s2p4_2p4{2, 4, 2, 4},
      s3p4_2p3{3, 4, 2, 3}, s2_2p4{2, 0, 2, 4}, s3_2{3, 0, 2, 0}, s2_2p3{2, 0, 2, 3};
  for (const Row& r : {Row{SplitTable::kA, 0, s3_3}, Row{SplitTable::kA, 20, s2_2}, Row{SplitTable::kA, 40, s2p4_2p4},
                       Row{SplitTable::kA, 45, s3p4_2p3}, Row{SplitTable::kA, 127, s2_2p3},
                       Row{SplitTable::kA, 255, s3_3}, Row{SplitTable::kB, 2, s4_4p4}, Row{SplitTable::kB, 30, s3_2p4},
                       Row{SplitTable::kB, 10, s3_2}, Row{SplitTable::kB, 128, s2_2p4},
                       Row{SplitTable::kC, 2, s3_3}, Row{SplitTable::kC, 30, s2_2}, Row{SplitTable::kC, 10, s3_2},
                       Row{SplitTable::kC, 255, s2_2p3}, Row{SplitTable::kD, 8, s4_4p4},
                       Row{SplitTable::kD, 103, s3_2}, Row{SplitTable::kD, 163, s2_2},
                       Row{SplitTable::kE, 4, s4_4p4}, Row{SplitTable::kE, 213, s3p4_2p3},
                       Row{SplitTable::kF, 111, s2_2p4}, Row{SplitTable::kF, 127, s3_3}}) {
    EXPECT_EQ(SplitsOf(r.table)[r.level], r.split) << static_cast<int>(r.table) << " level " << r.level;
  }
}

TEST(DotRules, FollowTheirTables) {
  // Level 0 never prints; the others take their block and class; the
  // split's missing second term is masked off.
  const DotRule* six = RuleTable(RuleId::kBlock6);
  // A 16-bit running error cannot exceed 32767, so no carried error can reach this threshold.
  EXPECT_GT(six[0].threshold, 32767);
  EXPECT_EQ(six[64].threshold, LevelTables[6][64]);
  EXPECT_EQ(six[64].noise, 2 * kNoiseBlock);  // block 7 puts 63..69 in class 2
  EXPECT_EQ(six[20].belowMask, 0);
  // A mask of -1 keeps every bit of the second term, while 0 clears it, so the same arithmetic
  // serves splits with and without one.
  EXPECT_EQ(six[40].behindMask, -1);
  EXPECT_EQ(six[40].behind2, 4);
  const DotRule* twoDot = RuleTable(RuleId::kTwoDot);
  // The flag with a zero level still takes its table threshold, which is 1, and not the
  // unreachable one of level 0.
  EXPECT_EQ(twoDot[0x80].threshold, LevelTables[8][0x80]);
  EXPECT_EQ(twoDot[0x80 + 62].noise, twoDot[62].noise);
  // Index 239 has to look up row 111, whose split is {2, 0, 2, 4}; the fourth field arrives as
  // behind2.
  EXPECT_EQ(twoDot[0x80 + 111].behind2, 4);  // split F by the 7-bit level
  const DotRule* simple = RuleTable(RuleId::kSimple);
  EXPECT_EQ(simple[200].threshold, 0);
  // With threshold and noise both zero, neither shifts the simple rule's decision at this level.
  EXPECT_EQ(simple[200].noise, kZeroNoise);
}

}  // namespace
}  // namespace huetone::detail
