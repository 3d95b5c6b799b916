// The monitor's loops that have an AVX2 twin: packing bitmap rows into the
// colour library's 4-byte pixels (the bytes of each pixel, the columns left
// alone), composing glyph rows and tagging their ink, each against the
// plain loop. Each case's input holds exactly what it reads, so that a read
// past it shows in the sanitizer build.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "monitor/glyph_rows.h"
#include "monitor/row_pack.h"

namespace mfp::monitor {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Pack = void (*)(const std::uint8_t*, const std::uint8_t*, int, int, std::uint8_t*);

constexpr int kWidth = 53;
constexpr std::uint8_t kUntouched = 0xAB;

struct Row {
  Bytes bgr, tags;
};

Row RandomRow() {
  std::mt19937 random(11);
  Row row{Bytes(3 * kWidth), Bytes(kWidth)};
  for (auto& b : row.bgr) b = static_cast<std::uint8_t>(random());
  for (auto& t : row.tags) t = static_cast<std::uint8_t>(random() % 3);
  return row;
}

// Columns [first, end) of `row` packed by `pack` from a copy that ends at
// the last column.
Bytes Packed(Pack pack, const Row& row, int first, int end) {
  const Bytes bgr(row.bgr.begin(), row.bgr.begin() + 3 * end), tags(row.tags.begin(), row.tags.begin() + end);
  Bytes out(4 * kWidth, kUntouched);
  pack(bgr.data(), tags.data(), first, end, out.data());
  return out;
}

TEST(RowPack, EachPixelIsBlueGreenRedAndTagAndOtherColumnsAreLeftAlone) {
  const Row row = RandomRow();
  for (auto [first, end] : {std::pair{0, kWidth}, std::pair{5, 6}, std::pair{3, 40}, std::pair{7, 7}}) {
    const Bytes out = Packed(&PackRowWithTags, row, first, end);
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t* p = &out[4 * x];
      if (x < first || x >= end) {
        EXPECT_TRUE(p[0] == kUntouched && p[1] == kUntouched && p[2] == kUntouched && p[3] == kUntouched) << x;
        continue;
      }
      EXPECT_EQ(p[0], row.bgr[3 * x]) << x;
      EXPECT_EQ(p[1], row.bgr[3 * x + 1]) << x;
      EXPECT_EQ(p[2], row.bgr[3 * x + 2]) << x;
      EXPECT_EQ(p[3], row.tags[x]) << x;
    }
  }
}

TEST(RowPack, TheAvx2LoopGivesThePlainBytesForEveryStartAndEnd) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "the processor has no AVX2";
  const Row row = RandomRow();
  for (int first = 0; first < 12; ++first) {
    for (int end = first; end <= kWidth; ++end) {
      ASSERT_EQ(Packed(&PackRowWithTagsAvx2, row, first, end), Packed(&PackRowWithTagsPlain, row, first, end))
          << "columns " << first << " to " << end;
    }
  }
}

// Ink bytes of every kind: blank for both record types, ink for one or both.
Bytes RandomInk(std::mt19937& random, int n) {
  constexpr std::uint8_t kKinds[] = {0, 0, 1, 128, 254, 255, 255};
  Bytes ink(n);
  for (auto& b : ink) b = kKinds[random() % std::size(kKinds)];
  return ink;
}

// Glyph rows drawn with the processor's loops and with the plain ones:
// cells of every width up to 70, with ink over all of the cell or part of
// it, rows running up and down, on white and coloured paper.
TEST(GlyphRows, TheProcessorsLoopsGiveThePlainPixelsAndTagsForEveryWidth) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "the processor has no AVX2";
  std::mt19937 random(5);
  const Bgr text{0x1A, 0x2B, 0x3C};
  constexpr int kRows = 3;
  for (std::uint8_t blank : {std::uint8_t{0}, std::uint8_t{0xFF}}) {
    for (Bgr paper : {Bgr{0xFF, 0xFF, 0xFF}, Bgr{0xF0, 0xC0, 0x30}}) {
      const GlyphColours colours(text, paper, blank);
      for (int cell = 0; cell <= 70; ++cell) {
        for (int inkCount : {cell, cell / 2, cell - 3}) {
          if (inkCount < 0) continue;
          SCOPED_TRACE(testing::Message() << "blank " << int{blank} << ", white paper " << colours.whitePaper
                                          << ", " << inkCount << " of " << cell << " pixels");
          const Bytes ink = RandomInk(random, kRows * inkCount);
          Bytes picture(3 * static_cast<std::size_t>(kRows * cell)), tags(static_cast<std::size_t>(kRows * cell));
          for (auto& b : picture) b = static_cast<std::uint8_t>(random());
          for (auto& t : tags) t = static_cast<std::uint8_t>(random() % 3);
          // The band's rows run the other way from the glyph's.
          const auto draw = [&](void (*loops)(const GlyphRows&, const GlyphColours&, std::uint8_t), Bytes pixels,
                                Bytes held) {
            GlyphRows rows;
            rows.pixels = pixels.data() + 3 * static_cast<std::size_t>((kRows - 1) * cell);
            rows.pixelStride = -3 * cell;
            rows.tags = held.data();
            rows.tagStride = cell;
            rows.ink = ink.data();
            rows.inkStride = inkCount;
            rows.rows = kRows;
            rows.inkCount = inkCount;
            rows.cellWidth = cell;
            loops(rows, colours, 2);
            return std::pair{pixels, held};
          };
          ASSERT_EQ(draw(&DrawGlyphRows, picture, tags), draw(&DrawGlyphRowsPlain, picture, tags));
        }
      }
    }
  }
}

}  // namespace
}  // namespace mfp::monitor
