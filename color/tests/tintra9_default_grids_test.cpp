// The generated default grids: all eighteen, white takes no ink, the three
// models differ in how much of a grey goes to black, and every node keeps
// its medium's ink limit.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "color/tintra9.h"
#include "tools/datagen/datagen.h"

namespace {

std::map<std::string, tintra9::CmykGrid> GeneratedGrids() {
  std::map<std::string, tintra9::CmykGrid> grids;
  for (const auto& file : mfp::datagen::DefaultDataFiles()) {
    tintra9::CmykGrid grid{};
    if (file.folder == "system" && file.bytes.size() == tintra9::kGridFileSize &&
        tintra9::ReadGridFile(file.bytes, grid)) {
      grids[file.name] = grid;
    }
  }
  return grids;
}

int Ink(std::uint32_t value, int k) { return static_cast<int>((value >> (8 * k)) & 0xFF); }

TEST(Tintra9DefaultGrids, EighteenGridsWithinTheirInkLimits) {
  const auto grids = GeneratedGrids();
  // Ink limits of plain, coated, photo, transparency, iron-on and card paper.
  const int kLimit[6] = {663, 765, 816, 561, 714, 612};
  for (std::uint32_t style = 0; style < 3; ++style)
    for (std::uint32_t media = 0; media < 6; ++media) {
      const std::string name = tintra9::GridFileName(style, media);
      ASSERT_EQ(grids.count(name), 1u) << name;
      const tintra9::CmykGrid& grid = grids.at(name);
      // White takes no ink; 255, 31/32 of the way there, next to none.
      EXPECT_EQ(grid[tintra9::EntryIndex(8, 8, 8)], 0u) << name;
      const std::uint32_t nearWhite = tintra9::Convert(grid, 255, 255, 255);
      for (int k = 0; k < 4; ++k) EXPECT_LE(Ink(nearWhite, k), 2) << name;
      for (std::uint32_t entry : grid) {
        EXPECT_LE(Ink(entry, 0) + Ink(entry, 1) + Ink(entry, 2) + Ink(entry, 3), kLimit[media] + 2) << name;
      }
    }
}

TEST(Tintra9DefaultGrids, BlackTakesMoreOfAGreyInEachStyle) {
  const auto grids = GeneratedGrids();
  const std::uint32_t vivid = tintra9::Convert(grids.at("CMY_vid_pln.dat"), 64, 64, 64);
  const std::uint32_t natural = tintra9::Convert(grids.at("RGB2CMYK9.dat"), 64, 64, 64);
  const std::uint32_t black = tintra9::Convert(grids.at("CMY_blk_pln.dat"), 64, 64, 64);
  EXPECT_LT(Ink(vivid, 3), Ink(natural, 3));
  EXPECT_LT(Ink(natural, 3), Ink(black, 3));
  EXPECT_EQ(Ink(black, 0), 0);
  EXPECT_GT(Ink(vivid, 0), Ink(natural, 0));
  // Full red takes magenta and yellow, no cyan, no black.
  const std::uint32_t red = grids.at("CMY_blk_pho.dat")[tintra9::EntryIndex(8, 0, 0)];
  EXPECT_EQ(Ink(red, 0), 0);
  EXPECT_EQ(Ink(red, 3), 0);
  EXPECT_GT(Ink(red, 1), 200);
  EXPECT_GT(Ink(red, 2), 200);
}

}  // namespace
