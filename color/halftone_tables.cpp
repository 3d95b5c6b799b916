// The halftoning's constant data. The level tables are generated here at
// compile time from their profile (see docs/halftone.md for the rule); the
// other tables are given in full.
#include "color/halftone_tables.h"

namespace huetone::detail {

namespace {

using Block = std::array<std::int32_t, 256>;

// ---- Dither matrices ----

// M(1) = [0], M(2n) = [[4M(n), 4M(n) + 3], [4M(n) + 2, 4M(n) + 1]].
constexpr DitherMatrices MakeDitherMatrices() {
  // The matrix is stored with a stride of 16 at every size, so the small matrices sit in the top
  // left corner until four doublings (1, 2, 4, 8, 16) fill the array.
  std::array<std::uint8_t, 256> m{};
  int size = 1;
  while (size < 16) {
    std::array<std::uint8_t, 256> next{};
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        // The largest value at size n is n * n - 1, so the last doubling gives at most 4 * 63 + 3
        // = 255 and still fits a byte.
        const int v = 4 * m[16 * y + x];
        next[16 * y + x] = static_cast<std::uint8_t>(v);
        next[16 * y + x + size] = static_cast<std::uint8_t>(v + 3);
        next[16 * (y + size) + x] = static_cast<std::uint8_t>(v + 2);
        next[16 * (y + size) + x + size] = static_cast<std::uint8_t>(v + 1);
      }
    }
    for (int i = 0; i < 256; ++i) m[i] = next[i];
    size *= 2;
  }
  // Its one 255 is kept as 254, so that level 255 prints everywhere.
  DitherMatrices d{};
  // The 255 lies at the end of row 0, where each doubling adds 3: 0, 3, 15, 63, 255. After the
  // change 254 occurs twice, here and in row 8, column 7.
  for (int i = 0; i < 256; ++i) d.DitherMatrixA[i] = m[i] == 255 ? 254 : m[i];
  // This matrix has 254 twice and no 255 as written, so it is copied without the adjustment made
  // for A.
  constexpr std::uint8_t kClustered[256] = {
    84, 86, 88, 90, 92, 94, 96, 98, 142, 144, 146, 148, 150, 152, 154, 156,
    82, 40, 42, 44, 46, 48, 50, 100, 140, 194, 196, 198, 200, 202, 204, 158,
    80, 38, 12, 14, 16, 18, 52, 102, 138, 192, 230, 232, 234, 236, 206, 160,
    78, 36, 10, 0, 2, 20, 54, 104, 136, 190, 228, 250, 252, 238, 208, 162,
    76, 34, 8, 6, 4, 22, 56, 106, 134, 188, 226, 248, 254, 240, 210, 164,
    74, 32, 30, 28, 26, 24, 58, 108, 132, 186, 224, 246, 244, 242, 212, 166,
    72, 70, 68, 66, 64, 62, 60, 110, 130, 184, 222, 220, 218, 216, 214, 168,
    126, 124, 122, 120, 118, 116, 114, 112, 128, 182, 180, 178, 176, 174, 172, 170,
    143, 145, 147, 149, 151, 153, 155, 157, 85, 87, 89, 91, 93, 95, 97, 99,
    141, 195, 197, 199, 201, 203, 205, 159, 83, 41, 43, 45, 47, 49, 51, 101,
    139, 193, 231, 233, 235, 237, 207, 161, 81, 39, 13, 15, 17, 19, 53, 103,
    137, 191, 229, 251, 253, 239, 209, 163, 79, 37, 11, 1, 3, 21, 55, 105,
    135, 189, 227, 249, 254, 241, 211, 165, 77, 35, 9, 7, 5, 23, 57, 107,
    133, 187, 225, 247, 245, 243, 213, 167, 75, 33, 31, 29, 27, 25, 59, 109,
    131, 185, 223, 221, 219, 217, 215, 169, 73, 71, 69, 67, 65, 63, 61, 111,
    129, 183, 181, 179, 177, 175, 173, 171, 127, 125, 123, 121, 119, 117, 115, 113,
  };
  for (int i = 0; i < 256; ++i) d.DitherMatrixB[i] = kClustered[i];
  return d;
}

// ---- Noise ----

constexpr std::int32_t kNoiseBlock0[kNoiseBlock] = {
    178, 192, 37, 86, 55, 50, 160, 50, 162, 164, 169, 117, 247, 7, 169, 170,  // 0
    100, 153, 159, 229, 67, 50, 223, 213, 191, 173, 232, 97, 15, 36, 85, 10,  // 16
    105, 112, 23, 1, 191, 204, 111, 64, 129, 1, 238, 47, 38, 65, 242, 56,  // 32
    75, 193, 23, 39, 234, 42, 177, 157, 253, 38, 99, 23, 238, 171, 198, 184,  // 48
    141, 93, 200, 10, 99, 155, 55, 195, 44, 27, 126, 244, 106, 92, 133, 228,  // 64
    48, 224, 60, 234, 179, 239, 178, 131, 221, 41, 143, 147, 232, 243, 7, 243,  // 80
    198, 33, 82, 208, 52, 171, 75, 30, 149, 33, 55, 142, 74, 198, 165, 230,  // 96
    204, 76, 220, 238, 39, 91, 58, 152, 17, 66, 164, 49, 104, 252, 27, 256,  // 112
    28, 47, 92, 230, 208, 53, 72, 47, 224, 221, 97, 201, 91, 107, 88, 34,  // 128
    183, 190, 52, 226, 144, 106, 207, 245, 137, 6, 224, 77, 35, 24, 40, 110,  // 144
    91, 232, 243, 160, 206, 67, 189, 72, 90, 79, 102, 208, 146, 20, 200, 113,  // 160
    25, 159, 219, 171, 101, 140, 165, 187, 97, 161, 215, 210, 152, 186, 1, 30,  // 176
    167, 70, 241, 168, 209, 88, 116, 229, 210, 242, 113, 200, 29, 65, 185, 213,  // 192
    21, 225, 187, 186, 41, 28, 2, 38, 204, 73, 256, 60, 31, 182, 8, 81,  // 208
    82, 71, 77, 174, 167, 168, 96, 237, 213, 197, 143, 90, 199, 156, 188, 176,  // 224
    98, 70, 207, 224, 61, 62, 129, 57, 162, 245, 144, 163, 223, 18, 60, 90,  // 240
    234, 115, 26, 11, 153, 171, 8, 215, 108, 11, 149, 100, 6, 156, 48, 183,  // 256
    128, 68, 9, 251, 87, 211, 35, 116, 51, 137, 146, 88, 7, 45, 223, 51,  // 272
    16, 142, 42, 193, 7, 198, 163, 102, 68, 222, 46, 94, 27, 227, 185, 69,  // 288
    174, 101, 205, 148, 115, 242, 240, 162, 236, 206, 219, 67, 5, 107, 54, 83,  // 304
    66, 108, 103, 122, 21, 185, 226, 8, 180, 205, 37, 142, 242, 102, 75, 20,  // 320
    128, 184, 3, 39, 53, 146, 181, 217, 256, 64, 197, 253, 158, 132, 84, 152,  // 336
    63, 167, 124, 80, 192, 176, 32, 57, 57, 54, 67, 225, 2, 84, 182, 113,  // 352
    228, 249, 36, 92, 145, 45, 80, 180, 188, 59, 80, 124, 244, 19, 91, 191,  // 368
    141, 117, 218, 32, 136, 159, 120, 105, 59, 231, 125, 24, 69, 140, 158, 44,  // 384
    140, 24, 246, 218, 173, 228, 209, 164, 133, 233, 16, 256, 244, 207, 220, 76,  // 400
    251, 23, 162, 147, 248, 203, 83, 126, 155, 153, 96, 215, 254, 108, 154, 177,  // 416
    217, 126, 29, 9, 115, 72, 181, 8, 123, 148, 206, 4, 138, 132, 114, 223,  // 432
    46, 68, 196, 126, 177, 63, 216, 131, 9, 172, 102, 86, 155, 203, 53, 189,  // 448
    65, 34, 222, 43, 172, 40, 154, 216, 62, 45, 52, 170, 19, 255, 196, 166,  // 464
    161, 75, 135, 225, 199, 61, 250, 182, 212, 109, 243, 4, 100, 172, 158, 32,  // 480
    36, 3, 20, 179, 40, 184, 123, 46, 156, 138, 199, 247, 141, 97, 111, 131,  // 496
    111, 136, 181, 127, 151, 101, 241, 87, 66, 115, 169, 62, 190, 15, 84, 219,  // 512
    131, 122, 18, 14, 20, 54, 186, 142, 193, 217, 247, 167, 120, 85, 35, 12,  // 528
    221, 137, 179, 105, 219, 217, 81, 103, 62, 81, 78, 134, 138, 31, 226, 112,  // 544
    22, 139, 160, 51, 133, 148, 89, 121, 12, 83, 166, 14, 214, 63, 181, 173,  // 560
    21, 86, 110, 60, 216, 14, 93, 255, 119, 3, 58, 178, 100, 255, 156, 175,  // 576
    212, 248, 239, 251, 72, 74, 199, 33, 144, 220, 11, 145, 145, 12, 245, 48,  // 592
    107, 34, 118, 255, 105, 114, 228, 182, 66, 227, 127, 22, 85, 202, 124, 246,  // 608
    52, 250, 98, 55, 202, 127, 64, 37, 231, 103, 157, 251, 194, 11, 42, 95,  // 624
    27, 130, 51, 192, 179, 212, 187, 6, 117, 79, 113, 10, 68, 49, 32, 153,  // 640
    44, 237, 119, 150, 139, 70, 82, 210, 150, 25, 73, 70, 76, 35, 19, 41,  // 656
    157, 74, 249, 130, 140, 109, 5, 95, 190, 69, 254, 246, 235, 183, 2, 240,  // 672
    106, 80, 134, 254, 78, 150, 188, 22, 143, 252, 166, 10, 168, 233, 93, 83,  // 688
    200, 104, 65, 152, 22, 28, 159, 190, 240, 186, 25, 191, 43, 34, 236, 43,  // 704
    58, 188, 227, 237, 13, 151, 31, 218, 117, 143, 175, 5, 89, 175, 107, 249,  // 720
    189, 2, 239, 85, 109, 125, 36, 88, 215, 4, 197, 210, 135, 157, 17, 225,  // 736
    95, 4, 163, 89, 43, 121, 24, 123, 104, 218, 59, 205, 202, 206, 76, 207,  // 752
    48, 161, 221, 132, 201, 87, 192, 114, 89, 194, 15, 69, 40, 98, 56, 87,  // 768
    187, 59, 165, 183, 31, 110, 56, 208, 110, 235, 185, 253, 247, 244, 39, 252,  // 784
    193, 205, 245, 73, 235, 12, 147, 214, 74, 120, 189, 168, 214, 161, 138, 178,  // 800
    94, 130, 16, 233, 82, 235, 18, 163, 118, 180, 237, 50, 61, 227, 6, 86,  // 816
    17, 174, 134, 129, 47, 61, 79, 78, 196, 19, 57, 184, 101, 9, 250, 37,  // 832
    17, 135, 240, 30, 230, 164, 116, 121, 175, 169, 195, 96, 125, 154, 177, 133,  // 848
    124, 49, 214, 174, 229, 78, 21, 109, 58, 176, 141, 118, 195, 81, 249, 127,  // 864
    194, 119, 26, 154, 122, 203, 234, 149, 119, 194, 246, 220, 211, 96, 135, 132,  // 880
    108, 254, 79, 137, 1, 158, 95, 203, 148, 15, 64, 122, 94, 90, 204, 112,  // 896
    3, 241, 236, 112, 241, 121, 13, 63, 130, 120, 71, 128, 104, 26, 129, 202,  // 912
    145, 114, 151, 211, 41, 77, 99, 180, 71, 147, 211, 226, 248, 149, 201, 139,  // 928
    144, 53, 170, 5, 99, 196, 134, 197, 106, 26, 250, 248, 252, 123, 49, 30,  // 944
    71, 236, 93, 170, 213, 173, 125, 239, 116, 29, 139, 13, 253, 98, 176, 42,  // 960
    92, 111, 146, 44, 216, 209, 136, 155, 136, 56, 25, 16, 229, 166, 238, 151,  // 976
    165, 233, 77, 212, 231, 46, 45, 73, 38, 28, 29, 150, 160, 222, 195, 128,  // 992
    209, 84, 230, 231, 103, 14, 18, 201, 54, 118, 94, 222, 13, 172, 232, 33,  // 1008
};

// A noise class c starts at entry c * kNoiseBlock, and MakeDotRules relies on that layout. The
// first value, 178, is stored as 178, 356 and 712 at entries 0, 1024 and 2048. The loop leaves the
// last block alone: its zeros come from the empty initialiser and are what kZeroNoise points to.
constexpr std::array<std::int32_t, 4 * kNoiseBlock> MakeNoiseTable() {
  std::array<std::int32_t, 4 * kNoiseBlock> t{};
  for (int i = 0; i < kNoiseBlock; ++i) {
    t[i] = kNoiseBlock0[i];
    t[kNoiseBlock + i] = 2 * kNoiseBlock0[i];
    t[2 * kNoiseBlock + i] = 4 * kNoiseBlock0[i];
  }
  return t;
}

// ---- Noise classes ----

struct ClassRun {
  // Both ends are inclusive, so a single level is written with first equal to last.
  int first, last, noiseClass;
};

// Levels that no run names keep class 0, so the run lists hold classes 1 and 2 alone. Where runs
// overlap the later one would win without a warning; the lists below are disjoint, and nothing
// checks this when they are edited.
template <std::size_t N>
constexpr Block ClassesFromRuns(const ClassRun (&runs)[N]) {
  Block b{};
  for (const ClassRun& run : runs) {
    for (int v = run.first; v <= run.last; ++v) b[v] = run.noiseClass;
  }
  return b;
}

// Used with the thresholds of block 2: levels 249 to 255 take noise at four times its base size,
// all lower levels take it unscaled.
constexpr ClassRun kClassRuns3[] = {{249, 255, 2}};
// Used with the thresholds of block 4. Runs are grouped by class and not by level; their order has
// no effect as long as they stay disjoint.
constexpr ClassRun kClassRuns5[] = {{174, 175, 1}, {245, 246, 1}, {125, 139, 2}, {168, 173, 2}, {247, 255, 2}};
// Used with the thresholds of block 6.
constexpr ClassRun kClassRuns7[] = {{87, 87, 1},   {122, 123, 1}, {132, 133, 1}, {168, 168, 1},
                                    {63, 69, 2},   {84, 86, 2},   {124, 131, 2}, {169, 171, 2},
                                    {186, 192, 2}};
// Indexed by the whole byte. Every run below 128 has a twin 128 higher (61 and 189, 32..34 and
// 160..162), so the flag bit does not change the noise class. A change to one half needs the same
// change in the other to keep that.
constexpr ClassRun kTwoDotClassRuns[] = {
    {61, 61, 1},   {66, 66, 1},   {84, 84, 1},   {189, 189, 1}, {194, 194, 1}, {212, 212, 1},
    {32, 34, 2},   {42, 43, 2},   {62, 65, 2},   {85, 85, 2},   {93, 96, 2},   {160, 162, 2},
    {170, 171, 2}, {190, 193, 2}, {213, 213, 2}, {221, 224, 2}};

// ---- Level tables ----
//
// The thresholds are known at every sixteenth level, at 255, as each block's
// largest value and, for blocks 0, 2 and 6, at levels 0..15. Between those
// the values are filled by one rule (docs/halftone.md):
//  1. A block's profile is the straight line between its known values,
//     each point rounded to the nearest odd number (halves upward), as all
//     known thresholds but 0 are odd. Blocks 0, 2 and 4 put their largest
//     value between their last two sixteenth levels (232, 248, 248).
//  2. Block 0 is its profile. It also knows its multiples of 4 below 64:
//     block 2 repeats block 1 at twice the level, which repeats block 0.
//  3. Below 128 blocks 1, 2, 4, 6 and 8 repeat the block before them (0, 1,
//     2, 4, 6) at twice the level, at as many levels as stated (128, 121,
//     127, 127 and 28 of the 128). Known values stay; of the other levels
//     those where the repeat lies closest to the block's own profile keep it
//     (ties: the lower level), the rest take the profile.
//  4. From 128 on blocks 1 to 6 are their profile. Block 8's flagged half
//     is its unflagged half less a step that runs in a straight line
//     through the known steps, rounded to an even number: entry 128 + i is
//     entry i - step(i), except entry 128, which is 1.

constexpr int kSixteenths[17] = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 255};
// Columns follow kSixteenths. The empty rows are the class blocks, filled from runs instead. Row 8
// is read differently: columns 0 to 7 are levels 0 to 112 of the unflagged half, columns 8 to 15
// are entries 128 to 240, and column 16 is entry 255. Values need not rise with the level; block 0
// falls from 485 at 224 to 453 at 240.
constexpr std::int32_t kProfile[kLevelBlocks][17] = {
    {0, 61, 101, 123, 165, 207, 213, 247, 283, 317, 353, 385, 419, 453, 485, 453, 479},
    {0, 101, 165, 213, 283, 353, 419, 485, 481, 539, 593, 651, 703, 753, 805, 861, 907},
    {0, 165, 283, 419, 481, 593, 703, 805, 823, 829, 919, 1083, 1157, 1147, 1213, 1287, 1169},
    {},
    {0, 283, 481, 703, 911, 919, 1157, 1213, 1161, 1631, 1773, 1621, 1761, 1927, 2091, 2189, 1573},
    {},
    {0, 481, 911, 1157, 1161, 1773, 1761, 2091, 1485, 1769, 2093, 2061, 1895, 2675, 2937, 3375, 3823},
    {},
    {0, 911, 1163, 1767, 1493, 2105, 1909, 2953, 1, 903, 1149, 1757, 1467, 2087, 1881, 2941, 3807},
};
// The rows depend on each other and on kProfile. Block 2's entry i is also block 0's entry 4 * i
// (29 at level 1 and at level 4), and block 6's row equals the first sixteen profile points of
// block 0, since four doublings lead from block 0 to block 6. Changing one value alone breaks a
// repeat that MakeLevelTables looks for.
constexpr std::int32_t kFirstSixteen[3][16] = {
    {0, 15, 15, 17, 29, 31, 31, 45, 47, 37, 39, 45, 45, 53, 53, 61},             // block 0
    {0, 29, 47, 45, 61, 63, 77, 91, 101, 115, 103, 115, 123, 135, 145, 153},     // block 2
    {0, 61, 101, 123, 165, 207, 213, 247, 283, 317, 353, 385, 419, 453, 485, 453}};  // block 6
// A known point given by its own level, because it may lie off the sixteenth levels.
struct Largest {
  int level;
  std::int32_t value;
};
// For blocks 1 and 6 this restates the last profile column. For block 8 it covers the unflagged
// half alone and supplies the value at 127 that the profile row lacks.
constexpr Largest kLargest[kLevelBlocks] = {{232, 495}, {255, 907}, {248, 1331}, {}, {248, 2233},
                                           {},          {255, 3823}, {},          {127, 3813}};
// Levels below 128 at which each block repeats the block before it.
constexpr int kRepeats[kLevelBlocks] = {0, 128, 121, 0, 127, 0, 127, 0, 28};
// The block each one repeats; the zeros at 0, 3, 5 and 7 are placeholders that are not read.
constexpr int kBefore[kLevelBlocks] = {0, 0, 1, 0, 2, 0, 4, 0, 6};

// Usable as a marker because neither the thresholds nor the steps of block 8 (0 to 28 at their
// known points) are negative.
constexpr std::int32_t kUnknown = -1;
using Known = std::array<std::int32_t, 256>;

// Expects num >= 0 and den > 0, as the division must round down. Anything from 2k up to but not
// including 2k + 2 becomes 2k + 1: 246 / 4 = 61.5 gives 61, and 248 / 4 = 62, halfway between 61
// and 63, gives 63.
constexpr std::int32_t NearestOdd(std::int64_t num, std::int64_t den) {
  return static_cast<std::int32_t>(2 * (num / (2 * den)) + 1);
}
// Also for num >= 0. Ties go up: 16 / 16 = 1 gives 2, while 8 / 16 = 0.5 gives 0.
constexpr std::int32_t NearestEven(std::int64_t num, std::int64_t den) {
  return static_cast<std::int32_t>(2 * ((num + den) / (2 * den)));
}

// Straight lines between the known points of [first, last]; known points
// keep their values, the others are rounded by `round`.
template <typename Round>
constexpr Block Line(const Known& known, int first, int last, Round round) {
  // Both known[first] and known[last] must be set. The line starts from the value at first, and
  // the search for the next known point has no bound of its own, so the value at last is what
  // stops it. Entries outside the range stay 0.
  Block b{};
  int a = first;
  for (int i = first; i <= last; ++i) {
    if (known[i] != kUnknown) {
      b[i] = known[i];
      a = i;
      continue;
    }
    // Here a is the nearest known point at or before i and c the next one after it.
    int c = i + 1;
    while (known[c] == kUnknown) ++c;
    // The weights are the distances to the opposite ends, and the division is left to the rounding
    // function so that it happens once. Block 0 knows 61 at level 16 and 63 at level 20, so level
    // 17 has num = 61 * 3 + 63 * 1 = 246 over 4, which becomes 61.
    const std::int64_t num = std::int64_t{known[a]} * (c - i) + std::int64_t{known[c]} * (i - a);
    b[i] = round(num, c - a);
  }
  return b;
}

// Collects the fixed points of a threshold block and marks the rest kUnknown. Later writes replace
// earlier ones; where the sources overlap, as at block 0's levels 4, 8, 12, 16, 32 and 48, they
// agree. Meant for the threshold blocks 0, 1, 2, 4, 6 and 8.
constexpr Known KnownValues(int block) {
  Known k{};
  for (auto& v : k) v = kUnknown;
  const int points = block == 8 ? 8 : 17;  // block 8's flagged half is made by step 4
  for (int j = 0; j < points; ++j) k[kSixteenths[j]] = kProfile[block][j];
  if (block == 0 || block == 2 || block == 6) {
    const int row = block == 0 ? 0 : block == 2 ? 1 : 2;
    for (int i = 0; i < 16; ++i) k[i] = kFirstSixteen[row][i];
  }
  if (block == 0) {
    // Sets levels 4, 8, ..., 60 from block 2's row, so that the doubling through block 1 later
    // finds block 2's values again.
    for (int i = 1; i < 16; ++i) k[4 * i] = kFirstSixteen[1][i];
  }
  // For block 8 this sets level 127, the right end that Line needs, since its profile points stop
  // at 112.
  k[kLargest[block].level] = kLargest[block].value;
  return k;
}

constexpr std::int64_t Distance(std::int32_t a, std::int32_t b) { return a > b ? a - b : b - a; }

// Builds the threshold blocks first, then the class blocks. The loop order matters: a block reads
// the finished table of the one named in kBefore, so 0 must precede 1, 1 precede 2, and so on up
// to 8.
constexpr std::array<Block, kLevelBlocks> MakeLevelTables() {
  std::array<Block, kLevelBlocks> t{};
  for (int block : {0, 1, 2, 4, 6, 8}) {
    const Known known = KnownValues(block);
    // For block 8 the entries from 128 on stay 0 here and are written in step 4.
    const int last = block == 8 ? 127 : 255;
    const Block profile = Line(known, 0, last, NearestOdd);
    Block& b = t[block];
    b = profile;
    if (block == 0) continue;
    // Step 3: the repeats below 128.
    const Block& before = t[kBefore[block]];
    // Marks the levels that will take the doubled entry; 2 * i is at most 254, so the lookup stays
    // inside the earlier block.
    bool repeats[128] = {};
    int count = 0;
    for (int i = 0; i < 128; ++i) {
      // Known levels that already agree with the repeat count towards the quota; the ones that
      // differ keep their value and do not count. In block 8, level 16 has 911 like block 6's
      // level 32 and counts, but level 32 has 1163 against 1161 at block 6's level 64 and does
      // not.
      if (known[i] != kUnknown && known[i] == before[2 * i]) repeats[i] = true, ++count;
    }
    // Takes one level per pass, the closest remaining, until the quota is met. The quota must not
    // exceed the agreeing known levels plus the unknown ones, or best would still be -1 when it is
    // used as an index. Block 1's quota of 128 works because all its known levels below 128 agree
    // with block 0.
    while (count < kRepeats[block]) {
      int best = -1;
      for (int i = 0; i < 128; ++i) {
        if (known[i] != kUnknown || repeats[i]) continue;
        // The strict comparison keeps the earlier candidate on equal distances, which is the tie
        // rule of step 3.
        if (best < 0 || Distance(before[2 * i], profile[i]) < Distance(before[2 * best], profile[best])) best = i;
      }
      repeats[best] = true;
      ++count;
    }
    // Copying waits until the choice is complete. Known levels marked above hold the same value
    // already, so they are unaffected.
    for (int i = 0; i < 128; ++i) {
      if (repeats[i]) b[i] = before[2 * i];
    }
    if (block != 8) continue;
    // Step 4: the flagged half of the two-dot thresholds.
    Known steps{};
    for (auto& v : steps) v = kUnknown;
    steps[0] = 0;
    // Columns 9 to 15 of row 8 are the flagged counterparts of levels 16 to 112. At level 16 the
    // step is 911 - 903 = 8, at level 32 it is 1163 - 1149 = 14.
    for (int j = 1; j < 8; ++j) steps[kSixteenths[j]] = b[kSixteenths[j]] - kProfile[8][8 + j];
    // Closes the line at 3813 - 3807 = 6. Without a known step at 127 the interpolation would have
    // no end point after 112.
    steps[127] = b[127] - kProfile[8][16];
    // An even step keeps odd thresholds odd. Between the steps 0 at level 0 and 8 at level 16,
    // level 1 gives 0.5, rounded to 0, and level 2 gives 1, rounded to 2.
    const Block step = Line(steps, 0, 127, NearestEven);
    for (int i = 0; i < 128; ++i) b[128 + i] = b[i] - step[i];
    // Must follow the loop, which has just set this entry to 0 - 0 = 0.
    b[128] = 1;
  }
  // These blocks share the array with the thresholds but hold small class numbers, and a rule
  // pairs them with the block just before: 3 with 2, 5 with 4, 7 with 6.
  t[3] = ClassesFromRuns(kClassRuns3);
  t[5] = ClassesFromRuns(kClassRuns5);
  t[7] = ClassesFromRuns(kClassRuns7);
  return t;
}

// ---- Error splits ----

struct LevelRange {
  // Inclusive at both ends, like ClassRun.
  int first, last;
  ErrorSplit split;
};

// In these names the underscore separates below from behind and p joins two shifts on the same
// side. As fractions of the error E, 2 | 2 passes on 1/4 + 1/4, and none of the twelve splits
// sends more than 5/8 of E in these two directions together.
constexpr ErrorSplit k2_2{2, 0, 2, 0};  // 2 | 2
constexpr ErrorSplit k2_2p3{2, 0, 2, 3};  // 2 | 2+3
constexpr ErrorSplit k2_2p4{2, 0, 2, 4};  // 2 | 2+4
constexpr ErrorSplit k2p4_2p4{2, 4, 2, 4};  // 2+4 | 2+4
constexpr ErrorSplit k3_2{3, 0, 2, 0};  // 3 | 2
constexpr ErrorSplit k3_2p3{3, 0, 2, 3};  // 3 | 2+3
constexpr ErrorSplit k3_2p4{3, 0, 2, 4};  // 3 | 2+4
constexpr ErrorSplit k3_3{3, 0, 3, 0};  // 3 | 3
constexpr ErrorSplit k3_3p4{3, 0, 3, 4};  // 3 | 3+4
constexpr ErrorSplit k3p4_2p3{3, 4, 2, 3};  // 3+4 | 2+3
constexpr ErrorSplit k3p4_2p4{3, 4, 2, 4};  // 3+4 | 2+4
// The behind part is 1/16 twice, which is not quite a shift by 3, because each term drops its own
// remainder: E = 24 gives 1 + 1 = 2, while 24 >> 3 is 3.
constexpr ErrorSplit k4_4p4{4, 0, 4, 4};  // 4 | 4+4

// Rows are grouped by split, and their order has no effect. The table is symmetric: levels v and
// 255 - v have the same split, as 33 and 222 do.
constexpr LevelRange kRowsA[] = {
    {0, 1, k3_3}, {254, 255, k3_3},
    {2, 2, k3_3p4}, {253, 253, k3_3p4},
    {3, 5, k3_2}, {250, 252, k3_2},
    {6, 14, k3_2p4}, {82, 83, k3_2p4}, {172, 173, k3_2p4}, {241, 249, k3_2p4},
    {15, 32, k2_2}, {63, 66, k2_2}, {72, 78, k2_2}, {84, 117, k2_2}, {138, 171, k2_2}, {177, 183, k2_2},
    {189, 192, k2_2}, {223, 240, k2_2},
    {33, 33, k2_2p4}, {222, 222, k2_2p4},
    {34, 40, k2p4_2p4}, {50, 62, k2p4_2p4}, {67, 69, k2p4_2p4}, {118, 124, k2p4_2p4}, {131, 137, k2p4_2p4},
    {186, 188, k2p4_2p4}, {193, 205, k2p4_2p4}, {215, 221, k2p4_2p4},
    {41, 49, k3p4_2p3}, {206, 214, k3p4_2p3},
    {70, 71, k3_2p3}, {184, 185, k3_2p3},
    {79, 81, k3p4_2p4}, {174, 176, k3p4_2p4},
    {125, 130, k2_2p3},
};
// Unlike A, tables B to E are not symmetric: they start with 4 | 4+4 at level 0 and end with 2 | 2
// or, in C, 2 | 2+3 at level 255.
constexpr LevelRange kRowsB[] = {
    {0, 2, k4_4p4},
    {3, 4, k3_3},
    {5, 9, k3_3p4},
    {10, 20, k3_2},
    {21, 57, k3_2p4},
    {58, 127, k2_2}, {251, 255, k2_2},
    {128, 132, k2_2p4},
    {133, 162, k2p4_2p4}, {200, 250, k2p4_2p4},
    {163, 199, k3p4_2p3},
};
constexpr LevelRange kRowsC[] = {
    {0, 1, k4_4p4},
    {2, 2, k3_3},
    {3, 4, k3_3p4},
    {5, 10, k3_2},
    {11, 28, k3_2p4}, {164, 167, k3_2p4},
    {29, 64, k2_2}, {126, 133, k2_2}, {144, 157, k2_2}, {168, 235, k2_2},
    {65, 66, k2_2p4},
    {67, 81, k2p4_2p4}, {100, 125, k2p4_2p4}, {134, 139, k2p4_2p4}, {236, 248, k2p4_2p4},
    {82, 99, k3p4_2p3},
    {140, 143, k3_2p3},
    {158, 163, k3p4_2p4},
    {249, 255, k2_2p3},
};
// The single levels 103, 121, 163 and 171 interrupt the long 3 | 2+4 stretch, which is why that
// stretch is cut into five ranges.
constexpr LevelRange kRowsD[] = {
    {0, 8, k4_4p4},
    {9, 22, k3_3},
    {23, 40, k3_3p4},
    {41, 84, k3_2}, {103, 103, k3_2}, {121, 121, k3_2},
    {85, 102, k3_2p4}, {104, 120, k3_2p4}, {122, 162, k3_2p4}, {164, 170, k3_2p4}, {172, 228, k3_2p4},
    {163, 163, k2_2}, {171, 171, k2_2}, {229, 255, k2_2},
};
constexpr LevelRange kRowsE[] = {
    {0, 4, k4_4p4},
    {5, 11, k3_3},
    {12, 20, k3_3p4},
    {21, 42, k3_2},
    {43, 114, k3_2p4},
    {115, 208, k2_2}, {218, 255, k2_2},
    {209, 217, k3p4_2p3},
};
// Level v here has the split of level 2 * v in table A: 35 matches 70 with 3 | 2+3, and 111
// matches 222 with 2 | 2+4. An edit to either table has to be carried over to keep this.
constexpr LevelRange kRowsF[] = {
    {0, 0, k3_3}, {127, 127, k3_3},
    {1, 1, k3_3p4},
    {2, 2, k3_2}, {125, 126, k3_2},
    {3, 7, k3_2p4}, {41, 41, k3_2p4}, {86, 86, k3_2p4}, {121, 124, k3_2p4},
    {8, 16, k2_2}, {32, 33, k2_2}, {36, 39, k2_2}, {42, 58, k2_2}, {69, 85, k2_2}, {89, 91, k2_2},
    {95, 96, k2_2}, {112, 120, k2_2},
    {17, 20, k2p4_2p4}, {25, 31, k2p4_2p4}, {34, 34, k2p4_2p4}, {59, 62, k2p4_2p4}, {66, 68, k2p4_2p4},
    {93, 94, k2p4_2p4}, {97, 102, k2p4_2p4}, {108, 110, k2p4_2p4},
    {21, 24, k3p4_2p3}, {103, 107, k3p4_2p3},
    {35, 35, k3_2p3}, {92, 92, k3_2p3},
    {40, 40, k3p4_2p4}, {87, 88, k3p4_2p4},
    {63, 65, k2_2p3},
    {111, 111, k2_2p4},
};

// A view of one row list with its length, so that lists of different sizes fit in one array. It
// points into the constants above and owns nothing.
struct SplitSource {
  const LevelRange* rows;
  std::size_t count;
  int levels;
};

// Takes the row count from the array type, so it cannot drift from the list when rows are added.
template <std::size_t N>
constexpr SplitSource Source(const LevelRange (&rows)[N], int levels) {
  return {rows, N, levels};
}

// Each table must give every one of its levels exactly one split.
constexpr bool CoversOnce(SplitSource source) {
  // Counts how often each level is named. A gap leaves 0 and an overlap gives 2, and both fail;
  // widening {163, 163} in table D to 164 would count 164 twice.
  int seen[256] = {};
  for (std::size_t r = 0; r < source.count; ++r) {
    for (int v = source.rows[r].first; v <= source.rows[r].last; ++v) ++seen[v];
  }
  for (int v = 0; v < 256; ++v) {
    // Levels from source.levels on must not be named at all, so table F may not reach 128.
    if (seen[v] != (v < source.levels ? 1 : 0)) return false;
  }
  return true;
}

// The order must follow the enumerators of SplitTable, since a table is looked up by its
// enumerator's value.
constexpr SplitSource kSources[kSplitTableCount] = {Source(kRowsA, 256), Source(kRowsB, 256), Source(kRowsC, 256),
                                                    Source(kRowsD, 256), Source(kRowsE, 256), Source(kRowsF, 128)};
// The tables are listed by hand, so a further table needs its own term here to be checked.
static_assert(CoversOnce(kSources[0]) && CoversOnce(kSources[1]) && CoversOnce(kSources[2]) &&
              CoversOnce(kSources[3]) && CoversOnce(kSources[4]) && CoversOnce(kSources[5]));

// Expands the ranges to one split per level. Entries 128 to 255 of table F keep the all-zero
// split; MakeDotRules masks the byte to seven bits and does not reach them.
constexpr std::array<std::array<ErrorSplit, 256>, kSplitTableCount> MakeSplits() {
  std::array<std::array<ErrorSplit, 256>, kSplitTableCount> t{};
  for (int k = 0; k < kSplitTableCount; ++k) {
    for (std::size_t r = 0; r < kSources[k].count; ++r) {
      const LevelRange& row = kSources[k].rows[r];
      for (int v = row.first; v <= row.last; ++v) t[k][v] = row.split;
    }
  }
  return t;
}

}  // namespace

// These are const and not constexpr, and the extern declarations in the header give them external
// linkage, so other sources share one copy.
const DitherMatrices kDitherMatrices = MakeDitherMatrices();
const std::array<std::int32_t, 4 * kNoiseBlock> HalftoneNoiseTable = MakeNoiseTable();
const std::array<std::int32_t, 256> TwoDotNoiseClass = ClassesFromRuns(kTwoDotClassRuns);
const std::array<std::array<std::int32_t, 256>, kLevelBlocks> LevelTables = MakeLevelTables();
const std::array<std::array<ErrorSplit, 256>, kSplitTableCount> kSplits = MakeSplits();

// ---- Dot rules ----

namespace {

// Turns a split into the fixed two-term form. For 3 | 2+4 the result is below1 = below2 = 3 with
// mask 0, and behind 2 and 4 with mask -1, so E = 64 gives 8 below and 16 + 4 = 20 behind.
constexpr DotRule MakeRule(std::int32_t threshold, std::int32_t noise, ErrorSplit split) {
  DotRule r{};
  r.threshold = threshold;
  r.noise = noise;
  r.below1 = split.below1;
  // A missing second term gets the first shift as a filler; the mask set below decides whether it
  // counts.
  r.below2 = split.below2 ? split.below2 : split.below1;
  r.behind1 = split.behind1;
  r.behind2 = split.behind2 ? split.behind2 : split.behind1;
  // As a bit mask -1 has all bits set and keeps the term, while 0 removes it.
  r.belowMask = split.below2 ? -1 : 0;
  r.behindMask = split.behind2 ? -1 : 0;
  return r;
}

// Makes its own level and split tables because LevelTables and kSplits, being const arrays without
// constexpr, cannot be read in a constant expression. Both copies come from the same functions and
// so agree.
constexpr std::array<std::array<DotRule, 256>, kRuleCount> MakeDotRules() {
  const auto levels = MakeLevelTables();
  const auto splits = MakeSplits();
  const Block twoDotClass = ClassesFromRuns(kTwoDotClassRuns);
  // Inside this function the name hides the Source function template used for kSources.
  struct Source {
    int thresholds;    // level block
    int classes;       // class block, or -1 for noise block 0
    SplitTable split;
  };
  // The position in this list is the RuleId value, kBlock0 to kBlock6, so the order must match
  // that enumeration.
  constexpr Source kOneSize[5] = {{0, -1, SplitTable::kD},
                                  {1, -1, SplitTable::kE},
                                  {2, 3, SplitTable::kB},
                                  {4, 5, SplitTable::kC},
                                  {6, 7, SplitTable::kA}};
  std::array<std::array<DotRule, 256>, kRuleCount> rules{};
  for (int r = 0; r < 5; ++r) {
    const Source& s = kOneSize[r];
    for (int v = 0; v < 256; ++v) {
      // Converts a class to an offset in HalftoneNoiseTable: block 2 at level 250 has class 2 and
      // so starts at 2 * 1024 = 2048.
      const std::int32_t noise = s.classes < 0 ? 0 : levels[s.classes][v] * kNoiseBlock;
      // The level tables hold 0 at level 0, so the replacement by kNeverPrints is what keeps that
      // level from printing.
      rules[r][v] = MakeRule(v == 0 ? kNeverPrints : levels[s.thresholds][v], noise,
                             splits[static_cast<int>(s.split)][v]);
    }
  }
  for (int b = 0; b < 256; ++b) {
    // Threshold and noise class use the whole byte, the split its low seven bits. Byte 160 gets
    // threshold 1149, noise offset 2048 and the split of level 32, 2 | 2. Byte 128 is not treated
    // like byte 0: it keeps its threshold of 1.
    rules[static_cast<int>(RuleId::kTwoDot)][b] =
        MakeRule(b == 0 ? kNeverPrints : levels[8][b], twoDotClass[b] * kNoiseBlock,
                 splits[static_cast<int>(SplitTable::kF)][b & 0x7F]);
    // All bytes but 0 share one rule here, and kZeroNoise points at the block of zeros, so the
    // noise lookup still works and adds nothing.
    rules[static_cast<int>(RuleId::kSimple)][b] = MakeRule(b == 0 ? kNeverPrints : 0, kZeroNoise, k2_2);
  }
  return rules;
}

}  // namespace

const std::array<std::array<DotRule, 256>, kRuleCount> kDotRules = MakeDotRules();

}  // namespace huetone::detail
