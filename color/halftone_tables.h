// The constant data of the halftoning: dither matrices, level tables, noise,
// noise classes and error splits, and the per-level dot rules the renderers
// build from them. Everything here is constant-initialised; nothing is
// computed at run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace huetone::detail {

// ---- Ordered dither ----

// DitherMatrixA (recursive, its 255 stored as 254) and DitherMatrixB (four
// clustered 8 x 8 cells), each 16 x 16 row-major; B follows A 256 bytes
// later, as the context's ditherMatrices address expects.
struct DitherMatrices {
  std::array<std::uint8_t, 256> DitherMatrixA;
  std::array<std::uint8_t, 256> DitherMatrixB;
};
static_assert(sizeof(DitherMatrices) == 512 && offsetof(DitherMatrices, DitherMatrixB) == 256);
extern const DitherMatrices kDitherMatrices;

// ---- Level tables ----

// LevelTables: nine blocks of 256 entries indexed by the level (block 8: by the whole
// two-dot byte). Blocks 0, 1, 2, 4, 6 and 8 are thresholds, blocks 3, 5 and
// 7 noise classes 0..2. docs/halftone.md gives the rule that fills the
// thresholds between the profile values.
inline constexpr int kLevelBlocks = 9;
extern const std::array<std::array<std::int32_t, 256>, kLevelBlocks> LevelTables;

// ---- Noise ----

// HalftoneNoiseTable: block 0 holds 1..256 four times each, block 1 twice
// block 0, block 2 four times block 0. A fourth block of zeros follows for
// the rules without noise, so every rule reads noise the same way.
inline constexpr int kNoiseBlock = 1024;
inline constexpr int kNoiseBlocks = 3;
extern const std::array<std::int32_t, 4 * kNoiseBlock> HalftoneNoiseTable;
inline constexpr int kZeroNoise = 3 * kNoiseBlock;

// TwoDotNoiseClass: the noise class of each whole two-dot byte.
extern const std::array<std::int32_t, 256> TwoDotNoiseClass;

// ---- Error splits ----

// One row of an error split table: below = (E >> below1) + (E >> below2), behind =
// (E >> behind1) + (E >> behind2); a shift of 0 stands for no second term.
struct ErrorSplit {
  std::uint8_t below1 = 0, below2 = 0, behind1 = 0, behind2 = 0;
  constexpr bool operator==(const ErrorSplit&) const = default;
};
enum class SplitTable { kA, kB, kC, kD, kE, kF };
inline constexpr int kSplitTableCount = 6;
// Per table, the split of each level (table F: 128 seven-bit levels, the
// rest unused and zero).
extern const std::array<std::array<ErrorSplit, 256>, kSplitTableCount> kSplits;
inline const std::array<ErrorSplit, 256>& SplitsOf(SplitTable table) { return kSplits[static_cast<int>(table)]; }

// ---- Dot rules ----

// What one ink needs per level for one dot: the threshold, where its noise
// comes from, and its split as shifts with masks, so that the diffusion
// step has no branch on the split's shape. Level 0 (byte 0 for two-dot
// inks) never prints; its threshold is set beyond any 16-bit error, which
// is the same as testing the level.
struct alignas(16) DotRule {
  std::int32_t threshold;
  std::int32_t noise;  // start of the noise block in HalftoneNoiseTable
  std::uint8_t below1, below2, behind1, behind2;
  std::int16_t belowMask, behindMask;  // -1: the second term counts
};
static_assert(sizeof(DotRule) == 16);
inline constexpr std::int32_t kNeverPrints = 1 << 24;

// The rules, named by threshold block (the noise and split go with it).
enum class RuleId {
  kBlock0,   // block 0, noise block 0, split D
  kBlock1,   // block 1, noise block 0, split E
  kBlock2,   // block 2, classes of block 3, split B
  kBlock4,   // block 4, classes of block 5, split C
  kBlock6,   // block 6, classes of block 7, split A
  kTwoDot,   // block 8 by byte, TwoDotNoiseClass, split F by the 7-bit level
  kSimple,   // threshold 0, no noise, split 2 | 2 (simple error diffusion)
};
inline constexpr int kRuleCount = 7;
extern const std::array<std::array<DotRule, 256>, kRuleCount> kDotRules;
inline const DotRule* RuleTable(RuleId id) { return kDotRules[static_cast<int>(id)].data(); }

}  // namespace huetone::detail
