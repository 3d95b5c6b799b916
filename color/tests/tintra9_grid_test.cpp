// The grid file and the conversion rule, without the library.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "color/tintra9.h"

namespace {

using tintra9::CmykGrid;
using tintra9::Convert;
using tintra9::EntryIndex;

// A grid whose four bytes are distinct functions of the node.
CmykGrid DistinctGrid() {
  CmykGrid grid{};
  for (int r = 0; r < 9; ++r)
    for (int g = 0; g < 9; ++g)
      for (int b = 0; b < 9; ++b) {
        // The largest node index is 8, so each value peaks at 248 (7 x 8 + 11 x 8 + 13 x 8 for k)
        // and none spills into the next byte. The unequal weights in k make swapped axes visible.
        const std::uint32_t c = 31 * r, m = 31 * g, y = 31 * b, k = 7 * r + 11 * g + 13 * b;
        grid[EntryIndex(r, g, b)] = c | m << 8 | y << 16 | k << 24;
      }
  return grid;
}

// Nodes are 32 apart: 64 is node 2 with fraction 0, so no neighbour counts. 224 is node 7, the
// highest node a channel byte can hit exactly.
TEST(Tintra9Conversion, ColoursOnNodesGiveTheEntryUnchanged) {
  const CmykGrid grid = DistinctGrid();
  struct Case { std::uint32_t r, g, b; int nr, ng, nb; };
  for (const Case& c : {Case{0, 0, 0, 0, 0, 0}, Case{32, 64, 96, 1, 2, 3}, Case{224, 0, 160, 7, 0, 5},
                        Case{224, 224, 224, 7, 7, 7}}) {
    EXPECT_EQ(Convert(grid, c.r, c.g, c.b), grid[EntryIndex(c.nr, c.ng, c.nb)]) << c.r << "," << c.g << "," << c.b;
  }
}

TEST(Tintra9Conversion, TopValueStopsOneStepShortOfTheLastNode) {
  CmykGrid grid{};
  for (int g = 0; g < 9; ++g)
    for (int b = 0; b < 9; ++b) grid[EntryIndex(8, g, b)] = 64;
  // 31/32 of the way from 0 to 64, in each axis's turn.
  EXPECT_EQ(Convert(grid, 255, 0, 0), 62u);
  // All of red node 8 holds 64, so green and blue change nothing: 31 x (32 x 64) >> 10 is 62, and
  // at 254 the fraction 30 gives 60.
  EXPECT_EQ(Convert(grid, 255, 255, 255), 62u);
  EXPECT_EQ(Convert(grid, 254, 0, 0), 60u);
}

TEST(Tintra9Conversion, TheGreenBlueTriangleDecidesWhichCornerCounts) {
  // Only node (0, 1, 0) is set: it counts when the green fraction is the
  // larger, and not at all on the diagonal or below it.
  CmykGrid grid{};
  grid[EntryIndex(0, 1, 0)] = 100;
  struct Case { std::uint32_t g, b, expected; };
  // For green 16 and blue 8 the sum is 8 x (0 - 100) + 16 x (100 - 0) = 800, and 800 >> 5 = 25;
  // green 31 with blue 0 gives 3100 >> 5 = 96.
  for (const Case& c : {Case{16, 8, 25}, Case{31, 0, 96}, Case{16, 16, 0}, Case{8, 16, 0}, Case{0, 31, 0}}) {
    EXPECT_EQ(Convert(grid, 0, c.g, c.b), c.expected) << c.g << "," << c.b;
  }
  // And the mirror case for node (0, 0, 1).
  CmykGrid mirror{};
  mirror[EntryIndex(0, 0, 1)] = 100;
  EXPECT_EQ(Convert(mirror, 0, 8, 16), 25u);
  // The diagonal is worked out in the blue triangle, where this node does take part, yet 16 x (0 -
  // 100) + 16 x 100 cancels to 0.
  EXPECT_EQ(Convert(mirror, 0, 16, 16), 0u);
  EXPECT_EQ(Convert(mirror, 0, 16, 8), 0u);
}

TEST(Tintra9Conversion, AMinusOneResultBecomesZeroWithoutTouchingOtherBytes) {
  // Lower layer: plane value 31 from P010 = 1 at gf = 31; upper layer 0;
  // rf = 31 gives (31 * -31 >> 10) + (31 >> 5) = -1. Byte 3 carries it
  // while byte 0 holds a plain value beside it.
  CmykGrid grid{};
  grid[EntryIndex(0, 1, 0)] = 0x01000000;
  // The |= keeps byte 3 of node (0, 1, 0). Blue 0 leaves these four nodes in play, so byte 0 comes
  // out as 200; a -1 kept as a byte would give 0xFF0000C8 instead.
  for (int r = 0; r < 2; ++r)
    for (int g = 0; g < 2; ++g) grid[EntryIndex(r, g, 0)] |= 200;
  EXPECT_EQ(Convert(grid, 31, 31, 0), 200u);
}

TEST(Tintra9Conversion, OnlyTheLowByteOfEachChannelCounts) {
  const CmykGrid grid = DistinctGrid();
  EXPECT_EQ(Convert(grid, 0x120, 0xFF40, 0x7FFFFF60), Convert(grid, 0x20, 0x40, 0x60));
}

TEST(Tintra9GridFile, ReadsLittleEndianEntriesAndWritesThemBack) {
  std::vector<std::uint8_t> file(tintra9::kGridFileSize);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7 + 3);
  CmykGrid grid{};
  ASSERT_TRUE(tintra9::ReadGridFile(file, grid));
  // Bytes 3, 10, 17 and 24 are 0x03, 0x0A, 0x11 and 0x18, the first in the lowest place. Entry 728
  // is the last of 9 x 9 x 9 and takes file bytes 2912 to 2915.
  EXPECT_EQ(grid[0], 0x18110A03u);
  EXPECT_EQ(grid[728], std::uint32_t{file[2912]} | file[2913] << 8 | file[2914] << 16 |
                           static_cast<std::uint32_t>(file[2915]) << 24);
  EXPECT_EQ(tintra9::WriteGridFile(grid), file);
}

TEST(Tintra9GridFile, AShortFileIsRefusedAndALongOneReadToItsGrid) {
  const CmykGrid before = DistinctGrid();
  const std::vector<std::uint8_t> whole(tintra9::kGridFileSize + 5, 0xAB);
  // Being one byte short is refused just like an empty file, and the grid keeps its old entries.
  // The five spare bytes of the long file are ignored.
  for (std::size_t size : {std::size_t{0}, std::size_t{3}, tintra9::kGridFileSize - 1}) {
    CmykGrid grid = before;
    EXPECT_FALSE(tintra9::ReadGridFile(std::span(whole).first(size), grid)) << size;
    EXPECT_EQ(grid, before) << size;
  }
  CmykGrid grid = before;
  ASSERT_TRUE(tintra9::ReadGridFile(whole, grid));
  EXPECT_EQ(grid[728], 0xABABABABu);
}

TEST(Tintra9GridFile, EighteenNamesByStyleAndMedia) {
  EXPECT_STREQ(tintra9::GridFileName(0, 0), "CMY_vid_pln.dat");
  // Style 1 with media 0 has a name outside the pattern of the others.
  EXPECT_STREQ(tintra9::GridFileName(1, 0), "RGB2CMYK9.dat");
  EXPECT_STREQ(tintra9::GridFileName(1, 5), "CMY_nat_cad.dat");
  EXPECT_STREQ(tintra9::GridFileName(2, 3), "CMY_blk_trn.dat");
  EXPECT_EQ(tintra9::GridFileName(3, 0), nullptr);
  EXPECT_EQ(tintra9::GridFileName(0, 6), nullptr);
}

}  // namespace

namespace {

// The rule exactly as stated, one byte at a time, in int.
std::uint32_t ReferenceConvert(const CmykGrid& grid, int r, int g, int b) {
  // r, g and b must be 0 to 255: the cell is then 7 at most and its upper corner, 8, stays in the
  // grid. Each red layer is interpolated over one of two green-blue triangles at 32 times scale;
  // blending the layers by rf brings that to 1024.
  const int rc = r / 32, gc = g / 32, bc = b / 32, rf = r % 32, gf = g % 32, bf = b % 32;
  std::uint32_t result = 0;
  for (int k = 0; k < 4; ++k) {
    const auto p = [&](int x, int y, int z) {
      return static_cast<int>((grid[EntryIndex(rc + x, gc + y, bc + z)] >> (8 * k)) & 0xFF);
    };
    int plane[2];
    for (int x = 0; x < 2; ++x) {
      plane[x] = bf < gf ? bf * (p(x, 1, 1) - p(x, 1, 0)) + gf * (p(x, 1, 0) - p(x, 0, 0)) + 32 * p(x, 0, 0)
                         : gf * (p(x, 1, 1) - p(x, 0, 1)) + bf * (p(x, 0, 1) - p(x, 0, 0)) + 32 * p(x, 0, 0);
    }
    // The two shifts round down separately, and a negative product goes to the next lower integer,
    // so the sum can be -1; the next line then leaves that byte 0.
    const int value = ((rf * (plane[1] - plane[0])) >> 10) + (plane[0] >> 5);
    if (value >= 0) result |= static_cast<std::uint32_t>(value & 0xFF) << (8 * k);
  }
  return result;
}

TEST(Tintra9Conversion, MatchesTheRuleOnRandomAndExtremeGrids) {
  std::mt19937 random(5);
  for (int kind = 0; kind < 3; ++kind) {
    CmykGrid grid{};
    // Random bytes; then only 0 and 255, for the largest differences.
    for (auto& entry : grid) entry = kind == 0 ? static_cast<std::uint32_t>(random()) : 0;
    if (kind > 0) {
      // Neighbouring entries are opposites in every byte, and kind 2 swaps the two patterns of
      // kind 1.
      for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = ((i + kind) % 2) ? 0xFF00FF00u : 0x00FF00FFu;
    }
    for (int n = 0; n < 200000; ++n) {
      const int r = static_cast<int>(random() & 0xFF), g = static_cast<int>(random() & 0xFF),
                b = static_cast<int>(random() & 0xFF);
      ASSERT_EQ(Convert(grid, r, g, b), ReferenceConvert(grid, r, g, b)) << kind << ": " << r << "," << g << "," << b;
    }
  }
}

}  // namespace
