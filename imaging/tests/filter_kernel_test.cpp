// The filter row kernels: packed-integer twins against the plain kernels on
// seeded random bands (the case number is the seed), the one stated
// difference (the colour median), the median network, and exact lane
// division.
#include "imaging/filter_kernel.h"

#include <algorithm>

#include "imaging/tests/support.h"

namespace rastil {
namespace {

using testing::Fenced;
using testing::RandomBytes;
using testing::RandomImage;

using Filter3x3Fn = ImageOpResult (*)(const BYTE*, BYTE*, DWORD, DWORD, DWORD, DWORD, BYTE*, BYTE, BYTE, BYTE) noexcept;
using Blur5x3Fn = ImageOpResult (*)(const BYTE*, BYTE*, DWORD, DWORD, DWORD, DWORD, BYTE*, BYTE, BYTE) noexcept;
using MedianFn = ImageOpResult (*)(const BYTE*, BYTE*, DWORD, DWORD, DWORD, DWORD, BYTE*, BYTE) noexcept;

// Runs through the whole 16-bit dividend range for each divisor, so a multiplier or shift that is
// off for a single value shows up. ASSERT rather than EXPECT stops at the first wrong quotient
// instead of printing up to 65536 of them.
TEST(Divider16, DividesEverySixteenBitValueExactly) {
  for (std::uint32_t d : {1u, 2u, 3u, 5u, 7u, 9u, 11u, 15u, 18u, 24u, 28u, 32u, 63u, 119u, 123u, 255u, 1000u}) {
    Divider16 div = Divider16::For(d);
    for (std::uint32_t n = 0; n < 65536; ++n) ASSERT_EQ(div.Divide(n), n / d) << n << " / " << d;
  }
}

TEST(VectorMedianSteps, SortTheMedianIntoSlotFour) {
  // Zero-one principle: the network finds the median of every input if it
  // does for every input of zeros and ones.
  for (unsigned bits = 0; bits < 512; ++bits) {
    std::uint8_t v[9];
    // Bit k of the pattern becomes slot k, so the 512 patterns cover every placing of zeros and
    // ones in nine slots.
    for (int k = 0; k < 9; ++k) v[k] = (bits >> k) & 1;
    int ones = __builtin_popcount(bits);
    // A step leaves the smaller value in slot a and the larger in slot b. The steps must run in
    // table order, since later ones build on what earlier ones settled.
    for (const SlotPair& e : kVectorMedianSteps)
      if (v[e.a] > v[e.b]) std::swap(v[e.a], v[e.b]);
    // Nine sorted values hold a one in slot 4 exactly when there are at least five ones: 000011111
    // gives 1, 000001111 gives 0. The other slots need not end up sorted, so they are not checked.
    EXPECT_EQ(v[4], ones >= 5 ? 1 : 0) << bits;
  }
}

// One seeded case: a band of random rows through a kernel pair, both
// directions, either band flag, odd strides; dst and history compared.
struct Case {
  DWORD width, bpl, rows;
  // 1 means bottom-up: processing starts at the last row in memory. 0 starts at the first.
  DWORD dir;
  BYTE bandFlag;
  int pixelBytes;
  // The history is two rows of bpl bytes, the row above first and the centre row after it.
  std::vector<std::uint8_t> src, history;
};

// Builds the same case for the same seed, so the number in a failure message is enough to
// reproduce it.
Case MakeCase(std::uint32_t seed, int pixelBytes) {
  std::mt19937 gen(seed);
  Case c;
  c.width = 1 + gen() % 70;
  // Seed 14, for example, gives 1 + 14 % 4 = 3 pixels. The draw above is still consumed, so this
  // override leaves the later draws where they were.
  if (seed % 7 == 0) c.width = 1 + seed % 4;  // the narrowest rows
  // Adds 0 to 4 bytes of row padding, which makes odd strides and unaligned row starts common.
  c.bpl = c.width * pixelBytes + gen() % 5;
  c.rows = 1 + gen() % 9;
  // The two lowest seed bits pick direction and band flag, so any four consecutive seeds cover all
  // four combinations.
  c.dir = seed & 1;
  c.bandFlag = static_cast<BYTE>((seed >> 1) & 1);
  c.pixelBytes = pixelBytes;
  // Tie-heavy data every third case.
  c.src = seed % 3 == 0 ? RandomImage(c.bpl, c.rows, seed + 11) : RandomBytes(c.bpl * c.rows, seed + 11);
  // Clearing the low four bits leaves 16 possible values (0x37 becomes 0x30), so windows hold many
  // equal values.
  if (seed % 3 == 0)
    for (auto& b : c.src) b &= 0xF0;
  c.history = RandomBytes(2 * c.bpl, seed + 12);
  return c;
}

// Calls run(false, ...) for the reference and run(true, ...) for the twin. The case itself stays
// unchanged, so a caller may pass one case through several kernel pairs. A failed ASSERT returns
// from this function only; the calling test goes on to its next case.
template <class Run>
[[gnu::noinline]] void ExpectSameBytes(const Case& c, Run run, const char* what, std::uint32_t seed) {
  // Both outputs start with the same fill. Padding or rows that neither kernel writes therefore
  // compare equal, while a stray write by one of them shows as a difference.
  Fenced dstA(c.bpl * c.rows, 0x33), dstB(c.bpl * c.rows, 0x33);
  Fenced histA(c.history.size()), histB(c.history.size());
  // Each run gets its own copy of the history, because a kernel may update it and the second run
  // must start from the same rows.
  std::memcpy(histA.data(), c.history.data(), c.history.size());
  std::memcpy(histB.data(), c.history.data(), c.history.size());
  // For direction 1 the kernel is handed the start of the last row: 5 rows of 10 bytes start at
  // offset 40. MakeCase gives at least one row, so the unsigned subtraction cannot wrap.
  const BYTE* first = c.src.data() + (c.dir == 1 ? (c.rows - 1) * c.bpl : 0);
  BYTE* outA = dstA.data() + (c.dir == 1 ? (c.rows - 1) * c.bpl : 0);
  BYTE* outB = dstB.data() + (c.dir == 1 ? (c.rows - 1) * c.bpl : 0);
  ASSERT_EQ(run(false, first, outA, histA.data()), ImageOpResult::NoError) << what << " case " << seed;
  ASSERT_EQ(run(true, first, outB, histB.data()), ImageOpResult::NoError) << what << " case " << seed;
  ASSERT_EQ(dstB.Contents(), dstA.Contents()) << what << " case " << seed;
  ASSERT_EQ(histB.Contents(), histA.Contents()) << what << " case " << seed;
  // The comparisons above cover the buffers' own bytes; the guards catch writes just before or
  // after them, which two kernels could even make alike.
  ASSERT_TRUE(dstA.GuardsIntact() && dstB.GuardsIntact() && histA.GuardsIntact() && histB.GuardsIntact())
      << what << " case " << seed;
}

TEST(FilterKernels, PackedTwinsGiveThePlainBytes) {
  struct Level {
    BYTE type, level;
  };
  // Every formula, with the extreme levels the tables produce.
  const Level levels[] = {{1, 10}, {1, 19}, {1, 40}, {2, 6}, {2, 40}, {3, 0}, {3, 100}, {3, 129}, {3, 229}, {4, 0}};
  for (std::uint32_t seed = 0; seed < 240; ++seed) {
    for (int pixelBytes : {1, 3}) {
      Case c = MakeCase(seed, pixelBytes);
      // Ten entries over 240 seeds give each type and level pair 24 cases per pixel size.
      const Level& lv = levels[seed % std::size(levels)];
      Filter3x3Fn plain = pixelBytes == 1 ? Filter3x3Gray : Filter3x3Color;
      Filter3x3Fn fast = pixelBytes == 1 ? Filter3x3GrayMMX : Filter3x3ColorMMX;
      ExpectSameBytes(
          c,
          [&](bool useFast, const BYTE* src, BYTE* dst, BYTE* hist) {
            return (useFast ? fast : plain)(src, dst, c.bpl, c.width, c.rows, c.dir, hist, c.bandFlag, lv.type,
                                            lv.level);
          },
          "3x3", seed);
      Blur5x3Fn plainBlur = pixelBytes == 1 ? Blur5x3Gray : Blur5x3Color;
      Blur5x3Fn fastBlur = pixelBytes == 1 ? Blur5x3GrayMMX : Blur5x3ColorMMX;
      ExpectSameBytes(
          c,
          [&](bool useFast, const BYTE* src, BYTE* dst, BYTE* hist) {
            // The last argument alternates between blur types 1 and 2, even seeds taking 1.
            return (useFast ? fastBlur : plainBlur)(src, dst, c.bpl, c.width, c.rows, c.dir, hist, c.bandFlag,
                                                    static_cast<BYTE>(1 + seed % 2));
          },
          "5x3", seed);
      // The median pair is compared for gray alone: in colour the plain kernel takes a whole pixel
      // and the packed one works per channel, so their bytes may differ.
      if (pixelBytes == 1) {
        ExpectSameBytes(
            c,
            [&](bool useFast, const BYTE* src, BYTE* dst, BYTE* hist) {
              return (useFast ? Median3x3GrayMMX : Median3x3Gray)(src, dst, c.bpl, c.width, c.rows, c.dir, hist,
                                                                 c.bandFlag);
            },
            "median", seed);
      }
    }
  }
}

TEST(FilterKernels, Avx2MedianGivesTheSse2Bytes) {
  const FilterKernels* avx2 = Avx2FilterKernels();
  // Both conditions are needed: the table has to exist, and the processor has to run its
  // instructions, or the first call would end in an illegal instruction.
  if (avx2 == nullptr || !__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 here";
  for (std::uint32_t seed = 0; seed < 240; ++seed) {
    for (int pixelBytes : {1, 3}) {
      Case c = MakeCase(seed, pixelBytes);
      ExpectSameBytes(
          c,
          [&](bool useAvx2, const BYTE* src, BYTE* dst, BYTE* hist) {
            // Here the SSE2 table is the reference. Both sides are packed kernels, so colour can
            // be compared as well as gray.
            const FilterKernels& k = useAvx2 ? *avx2 : *Sse2FilterKernels();
            FilterRows loop = FilterRows::Prepare(Median3x3Job(k, pixelBytes, c.dir == 1), c.width);
            // A failed Prepare becomes an error code, which the NoError check in ExpectSameBytes
            // reports with the case number.
            if (!loop) return ImageOpResult::MemoryAllocateFail;
            loop.Run(src, dst, c.bpl, c.rows, c.dir == 1, hist, c.bandFlag != 0);
            return ImageOpResult::NoError;
          },
          pixelBytes == 1 ? "gray median" : "colour median", seed);
    }
  }
}

TEST(FilterKernels, FamilyFollowsTheProcessorAndTheSwitch) {
  EXPECT_STREQ(FilterKernelsForCall().name, testing::ExpectedPackedFamily());
}

TEST(FilterKernels, PackedColourMedianIsTheMedianOfEachChannel) {
  // Per channel, the packed colour median equals the gray median of that
  // channel's plane.
  for (std::uint32_t seed = 0; seed < 60; ++seed) {
    Case c = MakeCase(seed, 3);
    // The planes have no padding, so their stride differs from the colour stride, and every offset
    // below has to use the stride of its own buffer.
    const DWORD planeBpl = c.width;
    Fenced colour(c.bpl * c.rows, 0x33);
    Fenced colourHist(c.history.size());
    std::memcpy(colourHist.data(), c.history.data(), c.history.size());
    // Finds the first row to process for any buffer and stride, as the direction requires.
    auto at = [&](auto* base, DWORD bpl) { return base + (c.dir == 1 ? (c.rows - 1) * bpl : 0); };
    ASSERT_EQ(Median3x3ColorMMX(at(c.src.data(), c.bpl), at(colour.data(), c.bpl), c.bpl, c.width, c.rows, c.dir,
                                colourHist.data(), c.bandFlag),
              ImageOpResult::NoError);
    for (int p = 0; p < 3; ++p) {
      std::vector<std::uint8_t> plane(planeBpl * c.rows), hist(2 * planeBpl), out(planeBpl * c.rows, 0x33);
      // Byte p of pixel x in row r lies at r * bpl + 3 * x + p; with a stride of 10, row 1, pixel
      // 2, channel 1 is byte 17.
      for (DWORD r = 0; r < c.rows; ++r)
        for (DWORD x = 0; x < c.width; ++x) plane[r * planeBpl + x] = c.src[r * c.bpl + 3 * x + p];
      // Taken from the case's original history, not from colourHist, which the colour kernel may
      // already have changed.
      for (DWORD r = 0; r < 2; ++r)
        for (DWORD x = 0; x < c.width; ++x) hist[r * planeBpl + x] = c.history[r * c.bpl + 3 * x + p];
      ASSERT_EQ(Median3x3Gray(at(plane.data(), planeBpl), at(out.data(), planeBpl), planeBpl, c.width, c.rows, c.dir,
                              hist.data(), c.bandFlag),
                ImageOpResult::NoError);
      for (DWORD r = 0; r < c.rows; ++r)
        for (DWORD x = 0; x < c.width; ++x)
          ASSERT_EQ(colour[r * c.bpl + 3 * x + p], out[r * planeBpl + x]) << "case " << seed << " plane " << p;
      // The history left behind is compared for band flag 1 only; with flag 0 the test makes no
      // demand on it.
      if (c.bandFlag == 1) {
        for (DWORD r = 0; r < 2; ++r)
          for (DWORD x = 0; x < c.width; ++x)
            ASSERT_EQ(colourHist[r * c.bpl + 3 * x + p], hist[r * planeBpl + x]) << "case " << seed;
      }
    }
  }
}

// Four of the nine pixels are (255, 0, 0), four are (0, 0, 255) and one is (0, 255, 0). No channel
// has more than four values of 255, so each channel's median is 0 and the packed result is (0, 0,
// 0), a colour absent from the window. The plain kernel must return a pixel that is there, (255,
// 0, 0).
TEST(FilterKernels, ColourMedianPlainTakesAWholePixelPackedTakesEachChannel) {
  // Columns x - 1, x, x + 1, each above / centre / below; direction 0.
  const std::uint8_t px[3][3][3] = {
      {{255, 0, 0}, {0, 0, 255}, {0, 0, 255}},
      {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}},
      {{255, 0, 0}, {255, 0, 0}, {0, 0, 255}},
  };
  // The above and centre rows go in as history and the below row as the single source row, so one
  // call yields one finished row.
  std::uint8_t history[2 * 9], below[9];
  for (int col = 0; col < 3; ++col) {
    std::memcpy(history + 3 * col, px[col][0], 3);
    std::memcpy(history + 9 + 3 * col, px[col][1], 3);
    std::memcpy(below + 3 * col, px[col][2], 3);
  }
  for (bool fast : {false, true}) {
    std::uint8_t hist[18], out[9] = {};
    std::memcpy(hist, history, sizeof hist);
    ASSERT_EQ((fast ? Median3x3ColorMMX : Median3x3Color)(below, out, 9, 3, 1, 0, hist, 1), ImageOpResult::NoError);
    const std::uint8_t want[3] = {static_cast<std::uint8_t>(fast ? 0 : 255), 0, 0};
    // Looks at the middle pixel, bytes 3 to 5, the one whose window is exactly the table above;
    // the edge columns have no neighbour on one side.
    EXPECT_EQ(0, std::memcmp(out + 3, want, 3)) << (fast ? "packed" : "plain");
  }
}

// Types 0 and 5 lie just outside the filter types 1 to 4, and 3 is past the blur types. All four
// calls share out and hist, so the two checks at the end cover every refusal.
TEST(FilterKernels, UnknownTypeIsRefusedBeforeAnythingIsTouched) {
  std::uint8_t row[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9}, hist[8] = {};
  EXPECT_EQ(Filter3x3Gray(row, out, 4, 4, 1, 0, hist, 1, 5, 10), ImageOpResult::OutOfLevel);
  EXPECT_EQ(Filter3x3GrayMMX(row, out, 4, 4, 1, 0, hist, 1, 0, 10), ImageOpResult::OutOfLevel);
  EXPECT_EQ(Blur5x3Gray(row, out, 4, 4, 1, 0, hist, 1, 3), ImageOpResult::OutOfLevel);
  EXPECT_EQ(Filter3x3Gray(row, out, 4, 4, 1, 0, hist, 1, 1, 8), ImageOpResult::OutOfLevel);  // divisor 0
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(hist[0], 0);
}

TEST(SplitRgbPlanes, MergeGivesTheRowBack) {
  auto row = RandomBytes(3 * 37, 5);
  std::vector<std::uint8_t> planes(3 * 40), back(row.size());
  SplitRgbPlanes(planes.data(), row.data(), 37, 40);
  // With a stride of 40 the second plane starts at byte 40, so pixel 2 of channel 1 is planes[42]
  // and comes from row[7].
  EXPECT_EQ(planes[40 + 2], row[3 * 2 + 1]);
  MergeRgbPlanes(back.data(), planes.data(), 37, 40);
  EXPECT_EQ(back, row);
  // Stride 0 packs the planes back to back.
  std::vector<std::uint8_t> packed(3 * 37);
  SplitRgbPlanes(packed.data(), row.data(), 37, 0);
  EXPECT_EQ(packed[37], row[1]);
  // The last byte of the last plane: both indices come to 110, the end of the 111 bytes.
  EXPECT_EQ(packed[2 * 37 + 36], row[3 * 36 + 2]);
}

TEST(SplitRgbPlanes, Avx2TwinMovesThePlainBytes) {
  const RgbPlaneKernels* avx2 = Avx2RgbPlaneKernels();
  if (avx2 == nullptr || !__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 here";
  const RgbPlaneKernels& plain = PlainRgbPlaneKernels();
  for (std::uint32_t seed = 0; seed < 200; ++seed) {
    std::mt19937 gen(seed);
    // The first hundred seeds use every count from 0 to 99, covering the empty row and each
    // leftover length after whole vectors; the rest draw counts up to 399.
    const std::uint32_t count = seed < 100 ? seed : gen() % 400;
    const std::uint32_t stride = count + gen() % 7;  // plane padding stays untouched
    const auto row = RandomBytes(3 * count, seed);
    Fenced want(3 * stride, 0x33), got(3 * stride, 0x33);
    plain.split(want.data(), row.data(), count, stride);
    avx2->split(got.data(), row.data(), count, stride);
    ASSERT_EQ(got.Contents(), want.Contents()) << "split case " << seed;
    Fenced back(3 * count, 0x33);
    // Merges the planes made by the plain split, so an error in the AVX2 split cannot hide or
    // cause a failure here.
    avx2->merge(back.data(), want.data(), count, stride);
    ASSERT_EQ(back.Contents(), row) << "merge case " << seed;
    ASSERT_TRUE(want.GuardsIntact() && got.GuardsIntact() && back.GuardsIntact()) << "case " << seed;
  }
}

}  // namespace
}  // namespace rastil
