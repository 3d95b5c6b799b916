// Neighbourhood filter exports: worked examples and level maps, bands
// against one band in both directions and in place, region mode, and the
// argument checks in their order.
#include <cstdlib>

#include "imaging/common.h"
#include "imaging/tests/band_support.h"
#include "platform/machine/control.h"

namespace rastil {
namespace {

using testing::BandCall;
using testing::Bytes;
using testing::Fenced;
using testing::FilterInBands;
using testing::FlipRows;
using testing::RandomImage;
using testing::UnevenBands;

using LevelFilter = decltype(&SharpenGray);

// The filtered centre row of a three-row window, through a middle band:
// history (above, centre), one source row (below).
Bytes CentreRow(LevelFilter f, const Bytes& above, const Bytes& centre, const Bytes& below, DWORD level,
                int pixelBytes = 1) {
  // The stride is taken from the row size, so the rows carry no padding and all three must have
  // the same length.
  const auto bpl = static_cast<DWORD>(above.size());
  Bytes history(above);
  history.insert(history.end(), centre.begin(), centre.end());
  Bytes out(bpl, 0xEE);
  // State 1 is a middle band: with two rows of history, one source row gives one finished row.
  // EXPECT is used because ASSERT cannot return from a function that has a result.
  EXPECT_EQ(f(below.data(), out.data(), bpl, bpl / pixelBytes, 1, 0, level, 1, history.data(), nullptr),
            ImageOpResult::NoError);
  return out;
}

// The sharpen and make-clear figures follow (m * centre - neighbours) / (m - n) for n neighbours,
// rounded down: m 16 with eight gives (1600 - 400) / 8 = 150, m 19 gives 1500 / 11 = 136, and m 6
// with four gives (600 - 200) / 2 = 200.
TEST(Filters, WorkedExamplesAndLevelMaps) {
  struct Case {
    const char* what;
    LevelFilter f;
    DWORD level;
    Bytes above, centre, below;
    std::uint8_t want;  // at column 1
  };
  const Bytes fifty{50, 50, 50};
  // The unsharp figures fit centre + (amount * (centre - mean) >> 4), with the mean over the
  // centre and its four neighbours. With 105 below, the mean is 101, and -15 >> 4 is -1, hence 99;
  // a truncating division would give 100. With 80 among zeros the mean is 16, which leaves the 64.
  const Case cases[] = {
      {"sharpen m 16", SharpenGray, 2, fifty, {50, 100, 50}, fifty, 150},
      {"sharpen m 19", SharpenGray, 1, fifty, {50, 100, 50}, fifty, 136},
      {"sharpen gray level 0 is m 19", SharpenGray, 0, fifty, {50, 100, 50}, fifty, 136},
      {"sharpen gray level 4 is m 19", SharpenGray, 4, fifty, {50, 100, 50}, fifty, 136},
      {"sharpen clamps at 0", SharpenGray, 2, {255, 255, 255}, {255, 0, 255}, {255, 255, 255}, 0},
      {"make-clear 6: four-neighbour m 6", MakeClearGray, 6, fifty, {50, 100, 50}, fifty, 200},
      {"make-clear 128: eight-neighbour m 10", MakeClearGray, 128, fifty, {50, 60, 50}, fifty, 100},
      {"make-clear 134: four-neighbour m 12", MakeClearGray, 134, fifty, {50, 60, 50}, fifty, 65},
      {"make-clear 141: eight-neighbour m 20", MakeClearGray, 141, fifty, {50, 60, 50}, fifty, 66},
      {"unsharp amount 15", UnsharpmaskGray, 0, {100, 100, 100}, {100, 100, 100}, {100, 105, 100}, 99},
      {"unsharp 128 is amount 15", UnsharpmaskGray, 128, {100, 100, 100}, {100, 100, 100}, {100, 105, 100}, 99},
      {"unsharp 129 passes through", UnsharpmaskGray, 129, {0, 0, 0}, {0, 77, 0}, {0, 0, 0}, 77},
      {"unsharp 200 is amount 36", UnsharpmaskGray, 200, {0, 0, 0}, {0, 80, 0}, {0, 0, 0}, 80 + (36 * 64 >> 4)},
      {"unsharp 255 is amount 7", UnsharpmaskGray, 255, {0, 0, 0}, {0, 80, 0}, {0, 0, 0}, 80 + (7 * 64 >> 4)},
  };
  // Column 1 is the one column with a real neighbour on both sides, so edge handling plays no part
  // in these figures.
  for (const Case& c : cases) EXPECT_EQ(CentreRow(c.f, c.above, c.centre, c.below, c.level)[1], c.want) << c.what;

  // The colour sharpen maps levels outside 1 to 3 to m 16.
  Bytes above(9, 50), below(9, 50), centre{50, 50, 50, 100, 100, 100, 50, 50, 50};
  // Index 4 is the second channel of the middle pixel. The gray sharpen turns levels 0 and 4 into
  // m 19 and would give 136 here.
  for (DWORD level : {0u, 4u, 255u}) EXPECT_EQ(CentreRow(SharpenColor, above, centre, below, level, 3)[4], 150);
}

// A 7 x 5 field of 0 with one pixel of 255 in its middle, filtered as one
// region.
Bytes SpotFiltered(DWORD blurKind) {
  Bytes image(35, 0);
  image[2 * 7 + 3] = 255;
  Bytes out(35, 0xEE);
  // State 4 with a null region filters the whole image, last row included, and needs no history.
  EXPECT_EQ(BlurGray(image.data(), out.data(), 7, 7, 5, 0, blurKind, 4, nullptr, nullptr), ImageOpResult::NoError);
  return out;
}

TEST(Filters, BlurSpreadsASinglePixel) {
  // Kinds 0, 4 and 200 must act like kind 1, a 3 x 3 mean: 255 / 9 rounds down to 28.
  for (DWORD kind : {0u, 1u, 4u, 200u}) {
    Bytes out = SpotFiltered(kind);
    for (int r = 1; r <= 3; ++r)
      for (int x = 2; x <= 4; ++x) EXPECT_EQ(out[r * 7 + x], 28) << "kind " << kind;
    // Two columns from the spot a 3-wide window no longer reaches it; a 5-wide one would.
    EXPECT_EQ(out[2 * 7 + 1], 0);
  }
  Bytes weighted = SpotFiltered(2);
  // The figures fit column weights 1 2 3 2 1 times row weights 2 3 2, a total of 63: the centre is
  // 255 * 9 / 63 = 36, and the corner 255 * 2 / 63 = 8.
  const std::uint8_t mid[5] = {12, 24, 36, 24, 12}, side[5] = {8, 16, 24, 16, 8};
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(weighted[2 * 7 + 1 + x], mid[x]);
    EXPECT_EQ(weighted[1 * 7 + 1 + x], side[x]);
    EXPECT_EQ(weighted[3 * 7 + 1 + x], side[x]);
  }
  // Kind 3 weighs all 15 pixels of a 5 x 3 window alike, and 255 / 15 is exactly 17.
  Bytes box = SpotFiltered(3);
  for (int r = 1; r <= 3; ++r)
    for (int x = 1; x <= 5; ++x) EXPECT_EQ(box[r * 7 + x], 17);
}

// Every filter as a band call, gray and colour.
struct Filter {
  const char* name;
  int pixelBytes;
  // One signature for all filters: blur kind or level is already bound inside, so the tests can
  // loop over filters that take different arguments.
  std::function<ImageOpResult(const BYTE*, BYTE*, DWORD bpl, DWORD width, DWORD lines, DWORD dir, DWORD state,
                              BYTE* history, ImageRegion*)>
      call;
  // When set, filtering an image bottom-up must match filtering its flipped copy top-down.
  bool directionFree;  // the same rows either way up
};

std::vector<Filter> AllFilters() {
  std::vector<Filter> all;
  // Tells whether the colour median will be the packed, per-channel one; the median entry below
  // depends on it.
  const bool packed = IsMmxAvailable() == 1;
  for (int b : {1, 3}) {
    auto blur = b == 1 ? BlurGray : BlurColor;
    auto sharpen = b == 1 ? SharpenGray : SharpenColor;
    auto unsharp = b == 1 ? UnsharpmaskGray : UnsharpmaskColor;
    auto clear = b == 1 ? MakeClearGray : MakeClearColor;
    auto median = b == 1 ? MedianGray : MedianColor;
    // The lambdas capture by value because the entries outlive this function and its loop
    // variables.
    for (DWORD kind : {1u, 2u, 3u})
      all.push_back({"blur", b, [=](auto s, auto d, auto bpl, auto w, auto l, auto dir, auto st, auto h, auto r) {
                       return blur(s, d, bpl, w, l, dir, kind, st, h, r);
                     }, true});
    for (DWORD level : {1u, 3u})
      all.push_back({"sharpen", b, [=](auto s, auto d, auto bpl, auto w, auto l, auto dir, auto st, auto h, auto r) {
                       return sharpen(s, d, bpl, w, l, dir, level, st, h, r);
                     }, true});
    all.push_back({"unsharp", b, [=](auto s, auto d, auto bpl, auto w, auto l, auto dir, auto st, auto h, auto r) {
                     return unsharp(s, d, bpl, w, l, dir, 40, st, h, r);
                   }, true});
    for (DWORD level : {5u, 10u, 140u})
      all.push_back({"make-clear", b, [=](auto s, auto d, auto bpl, auto w, auto l, auto dir, auto st, auto h, auto r) {
                       return clear(s, d, bpl, w, l, dir, level, st, h, r);
                     }, true});
    all.push_back({"median", b, [=](auto s, auto d, auto bpl, auto w, auto l, auto dir, auto st, auto h, auto r) {
                     // A median of plain values does not depend on the order of its inputs, so
                     // gray and packed colour survive a flip. The plain colour median picks a
                     // whole pixel, and the same rows are not demanded of it.
                     return median(s, d, bpl, w, l, dir, st, h, r);
                   }, b == 1 || packed});
  }
  return all;
}

TEST(Filters, BandsGiveTheSameRowsAsOneBandInBothDirectionsAndInPlace) {
  std::uint32_t seed = 0;
  for (const Filter& f : AllFilters()) {
    // Widths 1 and 2 are narrower than any window, so every pixel there depends on edge handling.
    for (DWORD width : {1u, 2u, 13u}) {
      ++seed;
      // Three padding bytes keep stride and pixel width apart, so a mix-up of the two would shift
      // the rows.
      const DWORD bpl = width * f.pixelBytes + 3, total = 23;
      Bytes image = RandomImage(bpl, total, seed);
      for (DWORD dir : {0u, 1u}) {
        BandCall call = [&](const BYTE* s, BYTE* d, DWORD lines, DWORD state, BYTE* h) {
          return f.call(s, d, bpl, width, lines, dir, state, h, nullptr);
        };
        const DWORD span = width * f.pixelBytes;
        // The single band is the reference. The two runs below cut the image differently, so rows
        // carried through the history meet several band borders, and the last one also writes over
        // its own source.
        Bytes whole = FilterInBands(call, image, bpl, total, 1, dir, {total}, 2, false, span);
        Bytes banded = FilterInBands(call, image, bpl, total, 1, dir, UnevenBands(total, 1, seed), 2, false, span);
        Bytes inPlace = FilterInBands(call, image, bpl, total, 1, dir, UnevenBands(total, 1, seed + 1), 2, true, span);
        EXPECT_EQ(banded, whole) << f.name << " width " << width << " dir " << dir;
        EXPECT_EQ(inPlace, whole) << f.name << " width " << width << " dir " << dir;
        if (dir == 1 && f.directionFree) {
          // The same image stored the other way up gives the same rows.
          BandCall topDown = [&](const BYTE* s, BYTE* d, DWORD lines, DWORD state, BYTE* h) {
            return f.call(s, d, bpl, width, lines, 0, state, h, nullptr);
          };
          // Flips the input, filters it top-down and flips the result back, which must reproduce
          // the bottom-up rows exactly.
          Bytes down = FilterInBands(topDown, FlipRows(image, bpl), bpl, total, 1, 0, {total}, 2, false, span);
          EXPECT_EQ(FlipRows(down, bpl), whole) << f.name << " width " << width;
        }
      }
    }
  }
}

// On a flat field every formula has to cancel out: sharpen with m 19 gives (19 - 8) * 173 / 11 =
// 173. Weights that do not match their divisor, or edges read from outside the row, would show as
// another value.
TEST(Filters, AFlatImageStaysFlat) {
  for (const Filter& f : AllFilters()) {
    for (DWORD width : {1u, 2u, 9u}) {
      const DWORD bpl = width * f.pixelBytes, lines = 5;
      Bytes image(bpl * lines, 173), out(bpl * lines, 0), history(2 * bpl);
      ASSERT_EQ(f.call(image.data(), out.data(), bpl, width, lines, 0, 3, history.data(), nullptr),
                ImageOpResult::NoError);
      // State 3 takes the history and delivers one row fewer than it is given, so the last row of
      // out is left out of the comparison.
      EXPECT_EQ(Bytes(out.begin(), out.end() - bpl), Bytes(bpl * (lines - 1), 173)) << f.name << " " << width;
    }
  }
}

TEST(Filters, FirstBandsHoldOneRowBack) {
  // A first band of one row delivers nothing and leaves the row twice in
  // the history; bands of 4 and 3 rows deliver 3 + 3 rows.
  Bytes row{9, 8, 7, 6}, out(4, 0xEE), history(8, 0);
  ASSERT_EQ(MedianGray(row.data(), out.data(), 4, 4, 1, 0, 0, history.data(), nullptr), ImageOpResult::NoError);
  EXPECT_EQ(out, Bytes(4, 0xEE));
  // The first copy stands in for the missing row above the image, the second is the centre row
  // that the next band will finish.
  EXPECT_EQ(history, (Bytes{9, 8, 7, 6, 9, 8, 7, 6}));
  Bytes image = RandomImage(4, 7, 3);
  BandCall call = [](const BYTE* s, BYTE* d, DWORD lines, DWORD state, BYTE* h) {
    return BlurGray(s, d, 4, 4, lines, 0, 0, state, h, nullptr);
  };
  EXPECT_EQ(FilterInBands(call, image, 4, 7, 1, 0, {4, 3}, 2).size(), 6u * 4);
}

TEST(Filters, RegionModeFiltersOnlyTheRegion) {
  const DWORD w = 8, h = 8;
  Bytes image = RandomImage(w, h, 21);
  // A 2 x 2 region: all four pixels filtered, replicated edges; the rest
  // of dst keeps its bytes.
  for (DWORD dir : {0u, 1u}) {
    Bytes out(w * h, 0xEE);
    // Bounds are left, top, right, bottom, and both ends belong to the region: 3 to 4 and 2 to 3
    // make four pixels.
    ImageRegion r{3, 2, 4, 3};
    ASSERT_EQ(BlurGray(image.data(), out.data(), w, w, h, dir, 0, 4, nullptr, &r), ImageOpResult::NoError);
    for (DWORD y = 0; y < h; ++y)
      for (DWORD x = 0; x < w; ++x) {
        // Row y in processing order lives at memory row y, or h - 1 - y.
        const DWORD mem = dir == 1 ? h - 1 - y : y;
        const bool inside = x >= 3 && x <= 4 && y >= 2 && y <= 3;
        if (!inside) {
          EXPECT_EQ(out[mem * w + x], 0xEE);
          continue;
        }
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // Neighbours are clamped to the region, not to the image: for x = 3 the left neighbour
            // is column 3 again, although column 2 exists.
            int yy = std::clamp<int>(static_cast<int>(y) + dy, 2, 3), xx = std::clamp<int>(static_cast<int>(x) + dx, 3, 4);
            // yy counts in processing order, so direction 1 turns it into a memory row: with h =
            // 8, row 2 is memory row 5.
            sum += image[(dir == 1 ? h - 1 - yy : yy) * w + xx];
          }
        EXPECT_EQ(out[mem * w + x], sum / 9) << x << "," << y << " dir " << dir;
      }
  }
  // A reversed region is put in order in the caller's record and filtered.
  ImageRegion reversed{5, 5, 2, 2};
  Bytes out(w * h, 0xEE);
  ASSERT_EQ(SharpenGray(image.data(), out.data(), w, w, h, 0, 1, 4, nullptr, &reversed), ImageOpResult::NoError);
  EXPECT_EQ(reversed.left, 2);
  EXPECT_EQ(reversed.bottom, 5);
  // Shows that a pixel inside the reordered region was written. This rests on the image of seed
  // 21, as a result of 0xEE would look untouched.
  EXPECT_NE(out[3 * w + 3], 0xEE);
  // One column is too small, and the normalised record is written back.
  ImageRegion thin{6, 7, 6, 1};
  // Left and right are both 6, which is a single column. Top and bottom are swapped as well, so
  // the two checks below prove that the reordering comes before the size refusal.
  EXPECT_EQ(MedianGray(image.data(), out.data(), w, w, h, 0, 4, nullptr, &thin), ImageOpResult::ImageSizeTooSmall);
  EXPECT_EQ(thin.top, 1);
  EXPECT_EQ(thin.bottom, 7);
}

TEST(Filters, RegionOfTheWholeImageMatchesBandModeAboveTheLastRow) {
  const DWORD w = 11, h = 9, bpl = 3 * w + 1;
  Bytes image = RandomImage(bpl, h, 8);
  Bytes region(bpl * h, 0), band(bpl * h, 0), history(2 * bpl);
  ASSERT_EQ(UnsharpmaskColor(image.data(), region.data(), bpl, w, h, 1, 30, 4, nullptr, nullptr),
            ImageOpResult::NoError);
  // State 3 is band mode, which holds the last row back. With h = 9 the first processed row is
  // memory row 8 of region but row 7 of band, which is why the offsets below differ by one row.
  ASSERT_EQ(UnsharpmaskColor(image.data(), band.data(), bpl, w, h, 1, 30, 3, history.data(), nullptr),
            ImageOpResult::NoError);
  // Bottom-up: the band's h - 1 rows are the lowest rows of dst, the
  // region's first h - 1 rows the highest.
  for (DWORD i = 0; i + 1 < h; ++i)
    EXPECT_EQ(0, std::memcmp(&region[(h - 1 - i) * bpl], &band[(h - 2 - i) * bpl], 3 * w)) << "row " << i;
}

// Most cases break several rules at once, and the expected code shows which check comes first:
// pointers, a missing history among them, then sizes, then the state, then the region.
TEST(Filters, ChecksComeInTheirOrderAndWriteNothing) {
  Bytes image(16, 5), out(16, 0xEE), history(8, 0x77);
  ImageRegion tiny{0, 0, 0, 0};
  struct Case {
    const BYTE* src;
    BYTE* dst;
    DWORD bpl, width, lines, state;
    BYTE* history;
    ImageRegion* region;
    ImageOpResult want;
  };
  // State 5 is refused before the tiny region is looked at. State 0x104 has the low byte 4 and is
  // taken as region mode, so it gets as far as the one-pixel region and fails there.
  const Case cases[] = {
      {nullptr, out.data(), 0, 4, 4, 9, history.data(), nullptr, ImageOpResult::NullPointer},
      {image.data(), nullptr, 4, 4, 4, 0, history.data(), nullptr, ImageOpResult::NullPointer},
      {image.data(), out.data(), 0, 4, 4, 1, nullptr, nullptr, ImageOpResult::NullPointer},  // no history
      {image.data(), out.data(), 0, 4, 4, 1, history.data(), nullptr, ImageOpResult::ImageUnexist},
      {image.data(), out.data(), 4, 0, 4, 9, history.data(), nullptr, ImageOpResult::ImageUnexist},
      {image.data(), out.data(), 4, 4, 0, 0, history.data(), nullptr, ImageOpResult::ImageUnexist},
      {image.data(), out.data(), 4, 4, 4, 5, nullptr, &tiny, ImageOpResult::OutOfLevel},
      {image.data(), out.data(), 4, 4, 4, 0x104, nullptr, &tiny, ImageOpResult::ImageSizeTooSmall},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlurGray(c.src, c.dst, c.bpl, c.width, c.lines, 0, 0, c.state, c.history, c.region), c.want);
    // A colour row of width 4 would need 12 bytes, more than the stride of 4, so these buffers
    // suit this call only because each case is refused before any row is read.
    EXPECT_EQ(MedianColor(c.src, c.dst, c.bpl, c.width, c.lines, 0, c.state, c.history, c.region), c.want);
  }
  // All cases share the two buffers, so one comparison after the loop covers every refused call.
  EXPECT_EQ(out, Bytes(16, 0xEE));
  EXPECT_EQ(history, Bytes(8, 0x77));
  // Region mode needs no history.
  EXPECT_EQ(BlurGray(image.data(), out.data(), 4, 4, 4, 0, 0, 4, nullptr, nullptr), ImageOpResult::NoError);
}

TEST(Filters, NoWorkMemoryWritesNothing) {
  Bytes image = RandomImage(8, 6, 4), out(48, 0xEE), history(16, 0x77);
  // A first band, a middle band and region mode each have to report the failed allocation.
  for (DWORD state : {0u, 1u, 4u}) {
    mfp::platform::FailAllocationsAfter(0);
    // EXPECT keeps going after a mismatch; ASSERT would leave the test with allocation failure
    // still switched on.
    EXPECT_EQ(SharpenColor(image.data(), out.data(), 8, 2, 6, 0, 1, state, history.data(), nullptr),
              ImageOpResult::MemoryAllocateFail);
    mfp::platform::FailAllocationsAfter(-1);
  }
  // An untouched history lets the caller repeat the same band once memory is available.
  EXPECT_EQ(out, Bytes(48, 0xEE));
  EXPECT_EQ(history, Bytes(16, 0x77));
}

}  // namespace
}  // namespace rastil
