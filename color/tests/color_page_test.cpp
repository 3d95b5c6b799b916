// Colour conversion: channel tables, saturation, the mono and grid
// lookups, object tags and spans.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "color/color_page.h"
#include "color/color_rules.h"
#include "color/huetone.h"
#include "color/tests/table_fixtures.h"
#include "platform/machine/control.h"

namespace huetone {
namespace {

using testing::Bytes;

// Channels stand in reading order here; Page::Convert turns them into the library's blue, green,
// red, tag bytes.
struct Pixel {
  std::uint8_t red, green, blue, tag;
};
using Inks = std::array<int, 6>;

// The fields are 32 bits wide like the export's arguments, so a test can pass a value beyond a
// byte, such as 256 + 25. The defaults leave colours unchanged.
struct Adjustments {
  std::int32_t brightness = 0, contrast = 0, saturation = 0, red = 0, green = 0, blue = 0;
};

// Zero is a valid ink level, so an untouched byte can only be told by this value. Pixels used in a
// written-or-not check must therefore not convert to 165 themselves.
constexpr std::uint8_t kGuard = 0xA5;

// One page: three tables, a context made through the exports, and planes
// with guard bytes around each row.
class Page {
 public:
  // The context keeps the pointer array by reference, which is why it is a member and not a local.
  // The Bytes behind it are borrowed as well and must outlive the Page. A null entry is passed on
  // as a missing table for that tag.
  Page(int mode, std::array<const Bytes*, 3> tables, Adjustments a = {}) : mode_(mode) {
    for (int t = 0; t < 3; ++t) pointers_[t] = tables[t] ? tables[t]->data() : nullptr;
    context_ = lxColorStartPage(mode, pointers_.data(), a.brightness, a.contrast, a.saturation, a.red, a.green,
                                a.blue, kStride);
  }
  ~Page() { lxColorEndPage(context_); }

  // Converts the row and returns each pixel's inks (the planes of the mode).
  std::vector<Inks> Convert(const std::vector<Pixel>& row) {
    std::vector<std::uint8_t> pixels;
    for (const Pixel& p : row) pixels.insert(pixels.end(), {p.blue, p.green, p.red, p.tag});
    ConvertSpan(pixels, 0, static_cast<int>(row.size()));
    std::vector<Inks> inks(row.size());
    for (std::size_t x = 0; x < row.size(); ++x) {
      // Planes the mode does not have are skipped and stay 0 from the vector's initialisation, so
      // whole Inks values can be compared in every mode.
      for (int k = 0; k < PlaneCount(); ++k) inks[x][k] = planes_[kLead + k * kStride + x];
    }
    return inks;
  }
  Inks ConvertOne(Pixel p) { return Convert({p})[0]; }

  // Start and count go to the export unchanged, so tests can pass negative or wrapping spans. Six
  // planes are refilled with the guard before each call whatever the mode, so earlier results
  // vanish and a write into a plane the mode lacks shows up.
  void ConvertSpan(const std::vector<std::uint8_t>& pixels, std::int32_t start, std::int32_t count) {
    planes_.assign(kLead + 6 * kStride, kGuard);
    EXPECT_EQ(lxColorConvert(context_, pixels.data(), 0, 0, 0, planes_.data() + kLead, start, count), 1);
  }
  std::uint8_t PlaneByte(int k, int x) const { return planes_[kLead + k * kStride + x]; }
  // The fallback of 6 keeps modes such as -1 and 4 from indexing past kPlaneCount.
  int PlaneCount() const { return mode_ >= 0 && mode_ < 4 ? kPlaneCount[mode_] : 6; }
  ColorPageContext* context() const { return context_; }

  // Rows must not be longer than this, or one plane's pixels would run into the next; the longest
  // row here has 256.
  static constexpr int kStride = 300;

 private:
  static constexpr int kLead = 16;
  int mode_;
  std::array<const std::uint8_t*, 3> pointers_{};
  ColorPageContext* context_ = nullptr;
  std::vector<std::uint8_t> planes_;
};

// Builds a context without tables, enough to read its channel tables. The casts keep the low byte
// as signed, as lxColorStartPage does. The saturation field is not passed on, so setting it here
// has no effect.
std::unique_ptr<ColorPageContext> Channels(Adjustments a) {
  ColorPageContext::Settings s;
  s.brightness = static_cast<std::int8_t>(a.brightness);
  s.contrast = static_cast<std::int8_t>(a.contrast);
  s.redOffset = static_cast<std::int8_t>(a.red);
  s.greenOffset = static_cast<std::int8_t>(a.green);
  s.blueOffset = static_cast<std::int8_t>(a.blue);
  return ColorPageContext::Create(s);
}

TEST(ChannelTables, BrightnessContrastAndOffsets) {
  auto identity = Channels({});
  for (int i = 0; i < 256; ++i) ASSERT_EQ(identity->redTable()[i], i);
  // A brightness step moves the level by two: setting 10 adds 20, and level 250 stops at 255.
  auto lighter = Channels({.brightness = 10}), darker = Channels({.brightness = -10});
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(lighter->greenTable()[i], std::min(255, i + 20));
    ASSERT_EQ(darker->blueTable()[i], std::max(0, i - 20));
  }
  auto steeper = Channels({.contrast = 64});
  // These points lie on a line of slope 2 through 128: 191 gives 128 + 2 * 63 = 254, and 192 would
  // give 256 and is cut to 255.
  const std::pair<int, int> steep[] = {{63, 0}, {64, 0}, {128, 128}, {191, 254}, {192, 255}};
  for (auto [i, level] : steep) EXPECT_EQ(steeper->redTable()[i], level) << i;
  auto flatter = Channels({.contrast = -64});
  // Here the slope is 1/2 around 128, with halves going up: level 1 gives 64.5 and so 65, level
  // 255 gives 191.5 and so 192.
  const std::pair<int, int> flat[] = {{0, 64}, {1, 65}, {128, 128}, {255, 192}};
  for (auto [i, level] : flat) EXPECT_EQ(flatter->redTable()[i], level) << i;
  // Brightness -128 darkens everything to 0 before the offsets apply.
  auto extreme = Channels({.brightness = -128, .contrast = 127, .red = -128, .green = 127});
  // The result is exactly 0 + 127, so no negative remainder of brightness or contrast reaches the
  // offset step.
  EXPECT_EQ(extreme->greenTable()[255], 127);
  EXPECT_EQ(extreme->redTable()[255], 0);
}

TEST(ChannelTables, BrightnessThenContrastThenTheChannelOffset) {
  auto all = Channels({.brightness = 10, .contrast = 64, .red = -5, .green = 7, .blue = 0});
  auto contrastOnly = Channels({.contrast = 64});
  for (int i = 0; i < 256; ++i) {
    // The brightened level, already cut to 255, is the index into a contrast-only table. For i =
    // 108 that is entry 128, which holds 128, so red expects 123, green 135 and blue 128.
    const int level = contrastOnly->redTable()[std::min(255, i + 20)];
    ASSERT_EQ(all->redTable()[i], std::max(0, level - 5)) << i;
    ASSERT_EQ(all->greenTable()[i], std::min(255, level + 7)) << i;
    ASSERT_EQ(all->blueTable()[i], level) << i;
  }
}

TEST(Saturation, FactorAndWorkedCases) {
  using detail::SaturationFactor;
  // The factor is 128 * setting / 50 cut towards zero: 1 gives 2.56 and so 2, and -1 gives -2, not
  // -3.
  EXPECT_EQ(SaturationFactor(1), 2);
  EXPECT_EQ(SaturationFactor(25), 64);
  EXPECT_EQ(SaturationFactor(50), 128);
  EXPECT_EQ(SaturationFactor(-50), -128);
  EXPECT_EQ(SaturationFactor(-1), -2);
  EXPECT_EQ(SaturationFactor(90), 128);  // beyond the dialog's range: as 50
  // In each case the sum of the largest and smallest channel is kept, and saturation only widens
  // or narrows the gap between them. For 200, 100, 50 the sum is 250, so the widest gap runs from
  // 250 to 0, and the middle channel stays a third of the way up, at 83. The same third comes out
  // as 84 when green or blue is the maximum, so the rounding depends on the hue sector.
  struct Case {
    int setting;
    Pixel in, out;
  } cases[] = {
      {25, {200, 100, 50, 0}, {250, 83, 0, 0}},
      {50, {100, 100, 100, 0}, {200, 0, 0, 0}},   // grey turns red at full saturation
      {50, {200, 200, 200, 0}, {255, 145, 145, 0}},  // sum above 255: spread limited to 510 - sum
      {-50, {200, 100, 50, 0}, {125, 125, 125, 0}},  // no saturation left: grey
      {25, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {25, {50, 100, 200, 0}, {0, 84, 250, 0}},   // blue is the maximum
      {25, {100, 200, 50, 0}, {84, 250, 0, 0}},   // green is the maximum
      {-25, {200, 100, 150, 0}, {175, 125, 150, 0}},  // negative hue numerator wraps to sector 5
  };
  for (const Case& c : cases) {
    // AdjustSaturation works in place; the copies keep the input intact for the failure message.
    std::uint8_t r = c.in.red, g = c.in.green, b = c.in.blue;
    detail::AdjustSaturation(SaturationFactor(c.setting), r, g, b);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{c.out.red, c.out.green, c.out.blue}))
        << c.setting << " on " << int{c.in.red} << "," << int{c.in.green} << "," << int{c.in.blue};
  }
}

TEST(MonoConversion, LuminanceReadsTheTagsTable) {
  const Bytes t0 = testing::MonoTable(0), t1 = testing::MonoTable(1), t2 = testing::MonoTable(2);
  Page page(0, {&t0, &t1, &t2});
  const auto inks = page.Convert({{30, 20, 10, 0}, {30, 20, 10, 1}, {30, 20, 10, 2}, {30, 20, 10, 7},
                                  {255, 255, 255, 0}, {0, 0, 0, 0}});
  // The first three values are one colour read through tables 0, 1 and 2. Tag 7 has no table and
  // reads table 0 like tag 0.
  const int expected[] = {233, 116, 22, 233, 0, 255};
  for (std::size_t x = 0; x < inks.size(); ++x) EXPECT_EQ(inks[x][0], expected[x]) << x;
  EXPECT_EQ(page.PlaneByte(1, 0), kGuard);  // one plane only
}

// Along one channel, with the others at 255, the linear grid interpolates
// exactly: 15 u / 65536 truncated, for u = ((255 - v) << 20) / 255 the grid
// position. The values are worked out by hand at a few points; in between
// the ink falls as the channel rises.
TEST(GridConversion, LinearGridAlongEachChannel) {
  const Bytes lin = testing::LinearGrid(6);
  Page page(3, {&lin, &lin, &lin});
  struct Point {
    int value, rising, falling, black;
  };
  // For value 128, u is 522,231 and 15 u / 65536 is 119.53, so the rising ink is 119. The falling
  // ink is 120.47 cut to 120, and black, a third of the rising ink, is 39.8 cut to 39. Each is
  // truncated on its own, so rising and falling may add up to 239 instead of 240.
  constexpr Point kPoints[] = {{0, 240, 0, 80},     {1, 239, 0, 79},    {64, 179, 60, 59}, {128, 119, 120, 39},
                               {200, 51, 188, 17}, {254, 0, 239, 0}, {255, 0, 240, 0}};
  for (int channel = 0; channel < 3; ++channel) {
    std::vector<Pixel> row;
    for (int v = 0; v < 256; ++v) {
      Pixel p{255, 255, 255, 0};
      (channel == 0 ? p.red : channel == 1 ? p.green : p.blue) = static_cast<std::uint8_t>(v);
      row.push_back(p);
    }
    const auto inks = page.Convert(row);
    for (const Point& point : kPoints) {
      // Red and green at 255 give full light cyan and light magenta, hence 240 in both. Only
      // channels 0 and 1 have a light ink to replace; blue changes yellow and black alone.
      Inks expected = {0, 0, 0, point.black, 240, 240};
      expected[channel] = point.rising;
      if (channel < 2) expected[4 + channel] = point.falling;
      EXPECT_EQ(inks[point.value], expected) << "channel " << channel << " value " << point.value;
    }
    for (int v = 1; v < 256; ++v) {
      ASSERT_LE(inks[v][channel], inks[v - 1][channel]) << "channel " << channel << " value " << v;
      ASSERT_LE(inks[v][3], inks[v - 1][3]) << "channel " << channel << " value " << v;
    }
  }
}

TEST(GridConversion, GreyPixelsUseOnlyTheDiagonal) {
  const Bytes diag = testing::DiagonalGrid(4);
  Page page(2, {&diag, &diag, &diag});
  std::vector<Pixel> grey, nearGrey;
  // The loop stops at 254 because the near-grey pixel uses v + 1, which would wrap to 0 at 255.
  for (int v = 0; v < 255; ++v) {
    const auto c = static_cast<std::uint8_t>(v);
    grey.push_back({c, c, c, 0});
    nearGrey.push_back({c, c, static_cast<std::uint8_t>(v + 1), 0});
  }
  const auto g = page.Convert(grey);
  const auto n = page.Convert(nearGrey);
  for (int v = 0; v < 255; ++v) {
    // Zero ink means that no node off the diagonal got any weight; a single step in blue must
    // already bring one in.
    EXPECT_EQ(g[v][0], 0) << v;
    EXPECT_GT(n[v][0], 0) << v;
  }
}

TEST(GridConversion, WorkedPointsOnTheAddressGrid) {
  const Bytes grid = testing::AddressGrid(6);
  Page page(3, {&grid, &grid, &grid});
  const auto inks = page.Convert({{128, 128, 128, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}});
  for (int k = 0; k < 6; ++k) {
    // Neighbouring diagonal nodes are 289 + 17 + 1 = 307 entries apart, so index 7 is entry 2,149
    // and index 8 is 2,456. The position 522,231 is 7 * 65536 + 63,479, and the two weights add up
    // to 65536, hence the shift by 16.
    const std::uint8_t* plane = grid.data() + ColorGrid::kPlaneSize * k;
    // Value 128: index 7, fraction 63,479; only entries 2,149 and 2,456.
    EXPECT_EQ(inks[0][k], (plane[2149] * 2057 + plane[2456] * 63479) >> 16) << k;
    EXPECT_EQ(inks[1][k], plane[0]) << k;
    // Value 0 gives u = 16 * 65536, index 16 with fraction 0. That is entry 16 * 307 = 4,912, the
    // last of the plane, so there is no next node to blend with.
    EXPECT_EQ(inks[2][k], plane[4912]) << k;
  }
}

TEST(GridConversion, AxesAndPlanesAreNotSwapped) {
  // At (R, G, B) = 255 - 255 (i / 16) the grid is hit in node (i, j, l)
  // only for i, j, l in {0, 16}: the corners of the cube.
  const Bytes grid = testing::AddressGrid(4);
  Page page(2, {&grid, &grid, &grid});
  for (int corner = 0; corner < 8; ++corner) {
    // Each bit picks the dark end of one axis. Corner 5 is red 0, green 255, blue 0 and expects
    // node (16, 0, 16), entry 4,640; swapped axes would read another entry.
    const int r = corner >> 2 & 1, g = corner >> 1 & 1, b = corner & 1;
    const Pixel p{static_cast<std::uint8_t>(r ? 0 : 255), static_cast<std::uint8_t>(g ? 0 : 255),
                  static_cast<std::uint8_t>(b ? 0 : 255), 0};
    const Inks inks = page.ConvertOne(p);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(inks[k], grid[ColorGrid::kPlaneSize * k + ColorGrid::Index(16 * r, 16 * g, 16 * b)]) << corner;
    }
  }
}

TEST(GridConversion, TagsChooseTablesAndMissingTablesGiveNoInk) {
  const Bytes lin = testing::LinearGrid(4), inverted = testing::LinearGrid(4, true);
  Page page(2, {&lin, &inverted, nullptr});
  const auto inks = page.Convert({{255, 255, 255, 0}, {255, 255, 255, 1}, {255, 255, 255, 2}, {255, 255, 255, 9}});
  EXPECT_EQ(inks[0], (Inks{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(inks[1], (Inks{240, 240, 240, 240, 0, 0}));
  // A missing table still writes its pixels: the planes hold 0, not the guard.
  EXPECT_EQ(inks[2], (Inks{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(inks[3], inks[0]);
}

TEST(GridConversion, ThreeInksReadThreePlanesOfAnyGrid) {
  // Exact-size three-plane tables: a read of a fourth plane would leave them.
  const Bytes three = testing::AddressGrid(3), four = testing::AddressGrid(4);
  Page small(1, {&three, &three, &three}), large(1, {&four, &four, &four});
  std::vector<Pixel> row;
  for (int i = 0; i < 64; ++i) {
    // The blue product passes 255 from i = 37 on and wraps in the cast, which only varies the
    // colours more.
    row.push_back({static_cast<std::uint8_t>(i * 4), static_cast<std::uint8_t>(255 - i * 3),
                   static_cast<std::uint8_t>(i * 7), 0});
  }
  EXPECT_EQ(small.Convert(row), large.Convert(row));
  EXPECT_EQ(small.PlaneByte(3, 0), kGuard);
}

TEST(GridConversion, SaturationComesBeforeTheLookup) {
  const Bytes lin = testing::LinearGrid(6);
  Page saturated(3, {&lin, &lin, &lin}, {.saturation = 25}), plain(3, {&lin, &lin, &lin});
  // The expected side converts the colour that the saturation case above yields for setting 25,
  // without any adjustment.
  EXPECT_EQ(saturated.ConvertOne({200, 100, 50, 0}), plain.ConvertOne({250, 83, 0, 0}));
  // Only the low byte counts: 256 + 25 is 25.
  Page lowByte(3, {&lin, &lin, &lin}, {.saturation = 256 + 25});
  EXPECT_EQ(lowByte.ConvertOne({200, 100, 50, 0}), plain.ConvertOne({250, 83, 0, 0}));
}

TEST(Spans, OnlyTheSpanIsWritten) {
  const Bytes lin = testing::LinearGrid(6);
  const std::vector<std::uint8_t> black(4 * 64, 0);
  for (int mode = 0; mode < 4; ++mode) {
    const Bytes mono = testing::MonoTable(0);
    const Bytes* table = mode == 0 ? &mono : &lin;
    Page page(mode, {table, table, table});
    page.ConvertSpan(black, 5, 20);
    for (int k = 0; k < 6; ++k) {
      for (int x = 0; x < 64; ++x) {
        const bool written = k < kPlaneCount[mode] && x >= 5 && x < 25;
        ASSERT_EQ(page.PlaneByte(k, x) != kGuard, written) << "mode " << mode << " plane " << k << " x " << x;
      }
    }
  }
}

TEST(Spans, EmptySpansAndUnknownModesConvertNothing) {
  const Bytes lin = testing::LinearGrid(6);
  const std::vector<std::uint8_t> black(4 * 64, 0);
  // In each case the end, taken as signed 16 bits, is not beyond the start, or the mode is outside
  // 0..3. The row holds just 64 pixels, so a count of 0x10000 taken whole would run far past it.
  struct Case {
    int mode;
    std::int32_t start, count;
  } cases[] = {
      {2, 3, 0},  {2, 3, -1}, {2, 0, 0x10000},  // count's low 16 bits are 0
      {2, 32767, 1},                            // the end wraps to -32768
      {4, 0, 10}, {-1, 0, 10},
  };
  for (const Case& c : cases) {
    Page page(c.mode, {&lin, &lin, &lin});
    page.ConvertSpan(black, c.start, c.count);
    for (int x = 0; x < 64; ++x) ASSERT_EQ(page.PlaneByte(0, x), kGuard) << c.mode << " " << c.start;
  }
}

TEST(Spans, StrideKeepsItsLow16Bits) {
  const Bytes lin = testing::LinearGrid(4);
  const std::uint8_t* tables[3] = {lin.data(), lin.data(), lin.data()};
  // Only 40 is left of this stride. Taken whole, it would put plane 1 at byte 65,576, while the
  // buffer holds exactly 4 * 40 bytes.
  ColorPageContext* context = lxColorStartPage(2, tables, 0, 0, 0, 0, 0, 0, 0x10000 + 40);
  ASSERT_NE(context, nullptr);
  std::vector<std::uint8_t> planes(4 * 40, kGuard);
  const std::uint8_t black[4 * 40] = {};  // every plane gets ink
  lxColorConvert(context, black, 0, 0, 0, planes.data(), 0, 40);
  lxColorEndPage(context);
  for (int k = 0; k < 4; ++k) {
    for (int x = 0; x < 40; ++x) ASSERT_NE(planes[k * 40 + x], kGuard) << k << " " << x;
  }
}

TEST(ColorStartPage, RefusesWithoutTablesOrMemory) {
  EXPECT_EQ(lxColorStartPage(2, nullptr, 0, 0, 0, 0, 0, 0, 100), nullptr);
  const Bytes lin = testing::LinearGrid(4);
  const std::uint8_t* tables[3] = {lin.data(), lin.data(), lin.data()};
  // The table is built before this call so that its own allocation is not affected. The limit is
  // set back to -1 right after the check; an ASSERT in between would return early on failure and
  // leave it on for later tests.
  mfp::platform::FailAllocationsAfter(0);
  EXPECT_EQ(lxColorStartPage(2, tables, 0, 0, 0, 0, 0, 0, 100), nullptr);
  mfp::platform::FailAllocationsAfter(-1);
  lxColorEndPage(nullptr);
  // With a null context the call still reports 1 and must not touch the pixel and plane pointers,
  // which are null too.
  EXPECT_EQ(lxColorConvert(nullptr, nullptr, 0, 0, 0, nullptr, 0, 10), 1);
}

}  // namespace
}  // namespace huetone
