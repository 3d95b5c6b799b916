// The two lookups: lxColorGetTable2 on directories in memory and
// lxColorGetTable on the fixed layout.
#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "color/huetone.h"
#include "color/tests/table_fixtures.h"

namespace huetone {
namespace {

using testing::Bytes;

constexpr std::int32_t kUntouched = -7777;

// A directory alone, entries offset = 1000 + t and size = 5000 + t, placed
// `shift` bytes into its buffer so that it can sit at an odd address.
Bytes Directory(std::span<const std::int32_t> dimensions, std::size_t shift = 0) {
  const auto tables = std::accumulate(dimensions.begin(), dimensions.end(), std::int32_t{1}, std::multiplies<>());
  std::vector<TableEntry> entries;
  for (std::int32_t t = 0; t < tables; ++t) entries.push_back({1000 + t, 5000 + t});
  const Bytes file = WriteColorTableFile(dimensions, entries, {});
  Bytes buffer(shift, 0xCC);
  buffer.insert(buffer.end(), file.begin() + 4, file.end());
  return buffer;
}

struct Found {
  std::uint8_t status;
  std::int32_t offset = kUntouched;
  std::int32_t size = kUntouched;
};

Found Look(const std::uint8_t* directory, std::vector<std::int32_t> selectors) {
  Found found{};
  found.offset = found.size = kUntouched;
  found.status = lxColorGetTable2(directory, &found.offset, &found.size, selectors.data(),
                                  static_cast<std::int32_t>(selectors.size()));
  return found;
}

TEST(ColorGetTable2, FindsTheRowMajorEntryAtAnyAlignment) {
  const std::array<std::int32_t, 5> dims = {4, 2, 2, 3, 3};
  for (std::size_t shift : {0, 1, 3}) {
    const Bytes buffer = Directory(dims, shift);
    const std::uint8_t* directory = buffer.data() + shift;
    // Table 51: its offset entry at directory byte 228, its size at 804.
    ASSERT_EQ(ReadLe32(directory + 228), 1051);
    ASSERT_EQ(ReadLe32(directory + 804), 5051);
    Found found = Look(directory, {1, 0, 1, 2, 0});
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.offset, 1051);
    EXPECT_EQ(found.size, 5051);
    // Table 0 sits right after the dimensions and right after the offsets.
    found = Look(directory, {0, 0, 0, 0, 0});
    EXPECT_EQ(found.offset, 1000);
    EXPECT_EQ(found.size, 5000);
    // The largest value of every selector: the last table.
    found = Look(directory, {3, 1, 1, 2, 2});
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.offset, 1000 + 143);
    EXPECT_EQ(found.size, 5000 + 143);
  }
}

TEST(ColorGetTable2, RefusalsWriteNothing) {
  const std::array<std::int32_t, 5> dims = {4, 2, 2, 3, 3};
  const Bytes buffer = Directory(dims);
  struct Case {
    std::vector<std::int32_t> selectors;
    std::uint8_t status;
  } cases[] = {
      {{1, 0, 1, 2}, 1},           // one selector short
      {{1, 0, 1, 2, 0, 0}, 1},     // one too many
      {{4, 0, 0, 0, 0}, 2},        // equal to its dimension
      {{0, 0, 0, 0, -1}, 2},       // negative
      {{0, 2, 0, 0, 0}, 2},
      {{0, 0, 0, 3, 0}, 2},
  };
  for (const Case& c : cases) {
    const Found found = Look(buffer.data(), c.selectors);
    EXPECT_EQ(found.status, c.status) << c.selectors.size();
    EXPECT_EQ(found.offset, kUntouched);
    EXPECT_EQ(found.size, kUntouched);
  }
}

TEST(ColorGetTable2, CountMismatchDoesNotReadTheSelectors) {
  const std::array<std::int32_t, 5> dims = {4, 2, 2, 3, 3};
  const Bytes buffer = Directory(dims);
  std::int32_t offset = kUntouched, size = kUntouched;
  EXPECT_EQ(lxColorGetTable2(buffer.data(), &offset, &size, nullptr, 4), 1);
  // A negative count would place the entries before the directory.
  EXPECT_EQ(lxColorGetTable2(buffer.data(), &offset, &size, nullptr, -3), 1);
  EXPECT_EQ(offset, kUntouched);
}

TEST(ColorGetTable2, ExtentsAreSigned) {
  // An extent of 2^31 reads as negative: no selector is below it.
  std::array<std::int32_t, 2> dims = {2, 3};
  Bytes buffer = Directory(dims);
  WriteLe32(buffer.data() + 4, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(Look(buffer.data(), {0, 0}).status, 2);
  EXPECT_EQ(Look(buffer.data(), {1, 0}).status, 2);
}

// ---- lxColorGetTable ----

struct Fixed {
  std::uint8_t found;
  std::int32_t offset = kUntouched;
  std::int32_t size = kUntouched;
};

Fixed LookFixed(int media, int mode, int pair, int quad, int tag) {
  Fixed f{};
  f.offset = f.size = kUntouched;
  f.found = lxColorGetTable(&f.offset, &f.size, media, mode, pair, quad, tag);
  return f;
}

TEST(ColorGetTable, PositionsOfTheFixedLayout) {
  Fixed f = LookFixed(0, 2, 1, 0, 2);
  EXPECT_EQ(f.found, 1);
  EXPECT_EQ(f.offset, 60492);
  EXPECT_EQ(f.size, 19652);
  f = LookFixed(2, 3, 0, 3, 0);
  EXPECT_EQ(f.offset, 1652304);
  EXPECT_EQ(f.size, 29478);
  // Mono: 256 x media whatever the other selectors say.
  for (int quad = 0; quad < 4; ++quad) {
    for (int pair = 0; pair < 2; ++pair) {
      for (int tag = 0; tag < 3; ++tag) {
        f = LookFixed(4, 0, pair, quad, tag);
        EXPECT_EQ(f.offset, 1024);
        EXPECT_EQ(f.size, 256);
      }
    }
  }
}

TEST(ColorGetTable, SharedAndDistinctTables) {
  std::set<std::int32_t> grids[2];
  for (int mode = 1; mode < 4; ++mode) {
    for (int media = 0; media < 6; ++media) {
      for (int pair = 0; pair < 2; ++pair) {
        for (int quad = 0; quad < 4; ++quad) {
          for (int tag = 0; tag < 3; ++tag) {
            const Fixed f = LookFixed(media, mode, pair, quad, tag);
            ASSERT_EQ(f.found, 1);
            EXPECT_LE(f.offset + f.size, FixedLayout::kTotalSize);
            grids[mode == 3].insert(f.offset);
            if (mode == 1) { EXPECT_EQ(f.offset, LookFixed(media, 2, pair, quad, tag).offset); }
            if (tag == 2) { EXPECT_EQ(f.offset, LookFixed(media, mode, pair, quad, 1).offset); }
            if (media != 2) { EXPECT_EQ(f.offset, LookFixed(media, mode, pair, 0, tag).offset); }
          }
        }
        EXPECT_EQ(LookFixed(2, mode, pair, 0, 0).offset, LookFixed(2, mode, pair, 1, 0).offset);
        EXPECT_NE(LookFixed(2, mode, pair, 1, 0).offset, LookFixed(2, mode, pair, 2, 0).offset);
        EXPECT_NE(LookFixed(2, mode, pair, 2, 0).offset, LookFixed(2, mode, pair, 3, 0).offset);
      }
    }
  }
  // 5 blocks of their own plus the three of media 2, 4 slots each; block 2
  // is never chosen.
  EXPECT_EQ(grids[0].size(), 32u);
  EXPECT_EQ(grids[1].size(), 32u);
}

TEST(ColorGetTable, OutOfRangeSelectorsWriteNothing) {
  const int cases[][5] = {{6, 2, 0, 0, 0}, {-1, 2, 0, 0, 0}, {0, 4, 0, 0, 0}, {0, -1, 0, 0, 0}, {0, 2, 2, 0, 0},
                          {0, 2, 0, 4, 0}, {0, 2, 0, 0, 3},  {0, 0, 0, 4, 0},  {0, 0, 2, 0, 0},  {0, 0, 0, 0, -1}};
  for (const auto& c : cases) {
    const Fixed f = LookFixed(c[0], c[1], c[2], c[3], c[4]);
    EXPECT_EQ(f.found, 0) << c[0] << c[1] << c[2] << c[3] << c[4];
    EXPECT_EQ(f.offset, kUntouched);
    EXPECT_EQ(f.size, kUntouched);
  }
}

}  // namespace
}  // namespace huetone
