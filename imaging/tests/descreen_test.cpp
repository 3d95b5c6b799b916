// Descreen: the kernel table, the networks, packed kernels against plain
// ones where they must agree and the stated differences where they do not,
// worked examples, bands against one band, regions and checks.
#include "imaging/descreen_kernel.h"

#include "imaging/descreen_networks.h"
#include "imaging/tests/band_support.h"
#include "platform/machine/control.h"

namespace rastil {
namespace {

using testing::BandCall;
using testing::Bytes;
using testing::Fenced;
using testing::FilterInBands;
using testing::RandomBytes;
using testing::RandomImage;
using testing::UnevenBands;

using KernelFn = ImageOpResult (*)(const BYTE*, BYTE*, DWORD, DWORD, DWORD, DWORD, BYTE*, BYTE, BYTE) noexcept;

// Neighbouring values pin the thresholds: at 400 dpi, lpi 149 gives kernel 13 and 150 gives kernel
// 1; at 599 dpi, lpi 99, 100 and 199 give 3, 2 and 1. The mixed pairs put the smaller resolution
// on either side.
TEST(DescreenKernelTable, ClassesFollowTheSmallerResolutionAndTheScreen) {
  struct Case {
    std::uint16_t r1, r2;
    std::uint8_t lpi, id;
  };
  const Case cases[] = {
      {150, 300, 0, 6},   {300, 150, 100, 8}, {149, 600, 0, 6},  {151, 600, 175, 8}, {200, 600, 0, 11},
      {199, 600, 200, 8}, {201, 600, 175, 8}, {299, 600, 85, 6},  {300, 600, 84, 10}, {300, 600, 175, 6},
      {300, 300, 200, 9}, {400, 400, 149, 13}, {400, 400, 150, 1}, {599, 600, 99, 3},  {599, 600, 100, 2},
      {599, 600, 199, 1}, {600, 600, 174, 3}, {1200, 600, 175, 10}, {600, 600, 255, 1}, {200, 200, 174, 11},
      {150, 150, 175, 10}, {150, 150, 199, 10}, {150, 150, 200, 8}, {500, 500, 255, 6},
  };
  // Unary plus promotes lpi to int, since a uint8_t would be printed as a character.
  for (const Case& c : cases) EXPECT_EQ(DescreenKernelId(c.r1, c.r2, c.lpi), c.id) << c.r1 << " " << c.r2 << " " << +c.lpi;
}

// Each network is run on every pattern of zeros and ones, which proves its order statistics for
// all byte values without trying them. Where several positions share a range of ranks in no fixed
// order, just their sum is checked.
TEST(DescreenNetworks, PutTheNamedOrderStatisticsAtTheirPositions) {
  struct Case {
    const Network* net;
    int cols;
    std::vector<std::pair<std::uint8_t, int>> outputs;  // position, rank from 1 (0: one of a set)
    int setFrom, setTo;
  };
  const Case cases[] = {
      {&kDescreenNetwork9A, 3, {{WindowPos('B', 1), 5}, {WindowPos('A', 1), 4}, {WindowPos('C', 1), 6}}, 0, 0},
      {&kDescreenNetwork15, 5, {{WindowPos('B', 2), 8}, {WindowPos('A', 2), 7}, {WindowPos('C', 2), 9}}, 0, 0},
      {&kDescreenNetwork9B, 3,
       {{WindowPos('A', 1), 0}, {WindowPos('A', 2), 0}, {WindowPos('B', 1), 0}, {WindowPos('C', 0), 0},
        {WindowPos('C', 1), 0}},
       3, 7},
      {&kDescreenNetwork12, 4, {{WindowPos('A', 2), 0}, {WindowPos('C', 1), 0}}, 6, 7},
  };
  // Zero-one principle: rank r holds a 1 exactly when fewer than r of the
  // inputs are 0 ... i.e. when zeros < r.
  for (const Case& c : cases) {
    // The window has three rows, so n is 9, 12 or 15 and there are at most 32768 patterns. The
    // array v is sized for the largest window.
    const int n = c.cols * 3;
    for (std::uint32_t bits = 0; bits < (1u << n); ++bits) {
      std::uint8_t v[15];
      for (int k = 0; k < n; ++k) v[k] = (bits >> k) & 1;
      const int zeros = n - __builtin_popcount(bits);
      // A step (a, b) leaves the smaller value at a and the larger at b. Steps must run in table
      // order, because later ones rely on what earlier ones have placed.
      for (int k = 0; k < c.net->count; ++k)
        if (v[c.net->steps[k].a] > v[c.net->steps[k].b]) std::swap(v[c.net->steps[k].a], v[c.net->steps[k].b]);
      int setOnes = 0;
      for (auto [pos, rank] : c.outputs) {
        if (rank > 0) {
          ASSERT_EQ(v[pos], zeros < rank ? 1 : 0) << "rank " << rank << " bits " << bits;
        } else {
          setOnes += v[pos];
        }
      }
      // With four zeros among the nine inputs of kDescreenNetwork9B, ranks 3 and 4 are 0 and ranks
      // 5 to 7 are 1, so its five set positions must add up to 3.
      if (c.setFrom > 0) {
        int want = 0;
        for (int r = c.setFrom; r <= c.setTo; ++r) want += zeros < r ? 1 : 0;
        ASSERT_EQ(setOnes, want) << bits;
      }
    }
  }
}

// Inputs of one kernel call. The history holds four rows of bpl bytes, the same stride as src, and
// both are left unchanged by RunKernel, so one case can be given to several kernels.
struct Case {
  DWORD width, bpl, rows, dir;
  BYTE bandFlag;
  Bytes src, history;
};

// Everything follows from the seed, so a failing case number is enough to repeat it. Bit 0 of the
// seed picks the direction and bit 1 the band flag, so four successive seeds cover the
// combinations. Rows get 0 to 4 bytes of padding.
Case MakeCase(std::uint32_t seed, int pixelBytes, DWORD minWidth, DWORD widths = 40) {
  std::mt19937 gen(seed);
  Case c;
  c.width = minWidth + gen() % widths;
  // Every fifth seed is forced to one of the three narrowest widths, where the edge columns make
  // up most or all of the row.
  if (seed % 5 == 0) c.width = minWidth + seed % 3;
  c.bpl = c.width * pixelBytes + gen() % 5;
  c.rows = 1 + gen() % 8;
  c.dir = seed & 1;
  c.bandFlag = static_cast<BYTE>((seed >> 1) & 1);
  c.src = seed % 3 == 0 ? RandomImage(c.bpl, c.rows, seed) : RandomBytes(c.bpl * c.rows, seed);
  // Masking with 0xE0 leaves eight possible levels, so many window samples are equal and the
  // ranking has to cope with ties.
  if (seed % 3 == 0)
    for (auto& b : c.src) b &= 0xE0;  // many ties
  // A different seed keeps the history from repeating the source bytes.
  c.history = RandomBytes(4 * c.bpl, seed + 1);
  return c;
}

struct Result {
  ImageOpResult r;
  Bytes dst, history;
};

// Runs a kernel on fenced copies and returns its status with both buffers, so callers can compare
// output and carried state. It is a template because RunFamily passes a capturing lambda, which
// cannot become a function pointer.
template <class Kernel>
Result RunKernel(Kernel f, const Case& c, BYTE id) {
  // The 0x33 fill is what a refused call must leave in dst; the narrow-row checks rely on this
  // value.
  Fenced dst(c.bpl * c.rows, 0x33), hist(c.history.size());
  std::memcpy(hist.data(), c.history.data(), c.history.size());
  // Direction 1 starts at the last row in memory and walks back: three rows of 10 bytes start at
  // offset 20. Both image pointers are moved, the history is not.
  const std::size_t last = c.dir == 1 ? (c.rows - 1) * c.bpl : 0;
  // Braced initialisers are evaluated left to right, so the kernel has finished before the two
  // buffers are read. With parentheses that order would not be guaranteed.
  Result res{f(c.src.data() + last, dst.data() + last, c.bpl, c.width, c.rows, c.dir, hist.data(), c.bandFlag, id),
             dst.Contents(), hist.Contents()};
  EXPECT_TRUE(dst.GuardsIntact() && hist.GuardsIntact());
  return res;
}

// The history is compared as well as the output: a difference there would show up only in the rows
// of the next band. Kernels 2 and 3 start at width 3, so that the plain side does not refuse the
// row.
TEST(DescreenKernels, PackedGrayRankKernelsGiveThePlainBytes) {
  for (BYTE id : {1, 2, 3, 6, 8, 9}) {
    for (std::uint32_t seed = 0; seed < 150; ++seed) {
      Case c = MakeCase(seed, 1, id == 2 || id == 3 ? 3 : 1);
      Result plain = RunKernel(DescreenKernelGray, c, id), fast = RunKernel(DescreenKernelGrayMMX, c, id);
      ASSERT_EQ(plain.r, ImageOpResult::NoError);
      ASSERT_EQ(fast.r, ImageOpResult::NoError);
      ASSERT_EQ(fast.dst, plain.dst) << "id " << +id << " case " << seed;
      ASSERT_EQ(fast.history, plain.history) << "id " << +id << " case " << seed;
    }
  }
}

// A rank kernel of one family through the row loop, as the named kernels
// run it.
Result RunFamily(const DescreenKernels& kernels, int pixelBytes, const Case& c, BYTE id) {
  // The lambda has the parameter list of a named kernel, so RunKernel can supply the fences, the
  // direction offset and the history copy for a family that is called directly.
  auto run = [&](const BYTE* src, BYTE* dst, DWORD bpl, DWORD width, DWORD rows, DWORD dir, BYTE* history,
                 BYTE bandFlag, BYTE kernelId) {
    DescreenRows loop =
        DescreenRows::Prepare(kernels.job(DescreenFamily::Rank, pixelBytes, kernelId, dir == 1), width);
    // A loop that could not be prepared tests false. It must not be run, so the wrapper reports
    // the failed allocation instead.
    if (!loop) return ImageOpResult::MemoryAllocateFail;
    loop.Run(src, dst, bpl, rows, dir == 1, history, bandFlag != 0);
    return ImageOpResult::NoError;
  };
  return RunKernel(run, c, id);
}

TEST(DescreenKernels, Avx2RankKernelsGiveTheSse2Bytes) {
  const DescreenKernels* avx2 = Avx2DescreenKernels();
  // Two conditions are needed: the family may be absent, and a present one may use instructions
  // this processor lacks, which would stop the whole test program.
  if (avx2 == nullptr || !__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 here";
  const DescreenKernels& sse2 = *Sse2DescreenKernels();
  // Widths up to a few 32-sample steps and a tail; gray rows and the planes
  // of colour rows.
  for (BYTE id : {1, 2, 3, 6, 9}) {
    for (int pixelBytes : {1, 3}) {
      for (std::uint32_t seed = 0; seed < 120; ++seed) {
        // Widths run from 1 to 100; 100 makes three steps of 32 samples and a tail of 4, and
        // widths below 32 have no full step at all.
        Case c = MakeCase(seed, pixelBytes, 1, 100);
        Result want = RunFamily(sse2, pixelBytes, c, id), got = RunFamily(*avx2, pixelBytes, c, id);
        ASSERT_EQ(got.r, ImageOpResult::NoError);
        ASSERT_EQ(got.dst, want.dst) << "id " << +id << " bytes " << pixelBytes << " case " << seed;
        ASSERT_EQ(got.history, want.history) << "id " << +id << " bytes " << pixelBytes << " case " << seed;
      }
    }
  }
}

TEST(DescreenKernels, FamilyFollowsTheProcessorAndTheSwitch) {
  EXPECT_STREQ(DescreenKernelsForCall().name, testing::ExpectedPackedFamily());
}

TEST(DescreenKernels, PackedColourKernelsRankEachPlaneOnItsOwn) {
  // The packed colour kernel is the packed gray kernel on each plane; for
  // kernel 8 that is also the plain colour kernel.
  for (BYTE id : {1, 2, 3, 6, 8, 9, 10, 11, 12, 13}) {
    // Ids below 10 are rank kernels, 10 and 11 smooth, 12 and 13 smooth with the wide window.
    // Colour and gray must be chosen by the same split, or one side would return OutOfLevel.
    KernelFn colour = id < 10 ? DescreenKernelColorMMX : id < 12 ? DescreenSmoothColorMMX : DescreenSmoothWideColorMMX;
    KernelFn gray = id < 10 ? DescreenKernelGrayMMX : id < 12 ? DescreenSmoothGrayMMX : DescreenSmoothWideGrayMMX;
    for (std::uint32_t seed = 0; seed < 40; ++seed) {
      // The minimum widths, 5 for the wide kernels and 3 for the rest, are ones the packed kernels
      // accept; a refusal would fail the status check below.
      Case c = MakeCase(seed, 3, id >= 12 ? 5 : 3);
      Result all = RunKernel(colour, c, id);
      ASSERT_EQ(all.r, ImageOpResult::NoError);
      for (int p = 0; p < 3; ++p) {
        Case g = c;
        // The extracted plane has no padding, so its stride is the width, while the colour rows
        // keep their own. Sample x of plane p comes from byte 3 * x + p.
        g.bpl = c.width;
        g.src.assign(g.bpl * c.rows, 0);
        g.history.assign(4 * g.bpl, 0);
        for (DWORD r = 0; r < c.rows; ++r)
          for (DWORD x = 0; x < c.width; ++x) g.src[r * g.bpl + x] = c.src[r * c.bpl + 3 * x + p];
        for (DWORD r = 0; r < 4; ++r)
          for (DWORD x = 0; x < c.width; ++x) g.history[r * g.bpl + x] = c.history[r * c.bpl + 3 * x + p];
        Result one = RunKernel(gray, g, id);
        // Strides differ, so samples are compared one by one and padding is left out.
        for (DWORD r = 0; r < c.rows; ++r)
          for (DWORD x = 0; x < c.width; ++x)
            ASSERT_EQ(all.dst[r * c.bpl + 3 * x + p], one.dst[r * g.bpl + x]) << "id " << +id << " case " << seed;
      }
      if (id == 8) {
        ASSERT_EQ(RunKernel(DescreenKernelColor, c, id).dst, all.dst) << "case " << seed;
      }
    }
  }
}

TEST(DescreenKernels, ColourRankPlainTakesWholePixelsPackedTakesEachChannel) {
  // A window whose middle key is not the middle value of each channel.
  // Columns 0..2 of rows above / centre / below (kernel 1, direction 0).
  const std::uint8_t px[3][3][3] = {
      {{200, 0, 0}, {0, 0, 250}, {0, 0, 250}},
      {{0, 0, 250}, {0, 100, 0}, {200, 0, 0}},
      {{200, 0, 0}, {200, 0, 0}, {0, 0, 250}},
  };
  Bytes history(4 * 9), src(9);
  for (int col = 0; col < 3; ++col) {
    std::memcpy(&history[9 + 3 * col], px[col][0], 3);   // H1 above
    std::memcpy(&history[18 + 3 * col], px[col][1], 3);  // H2 centre
    std::memcpy(&history[27 + 3 * col], px[col][2], 3);  // H3 below
  }
  // One row in direction 0 with the band flag set: the window is centred on H2, so the result
  // depends on the three history rows filled above and not on src, which is zero.
  Case c{3, 9, 1, 0, 1, src, history};
  Result plain = RunKernel(DescreenKernelColor, c, 1), fast = RunKernel(DescreenKernelColorMMX, c, 1);
  // Keys: (200,0,0) 60, (0,0,250) 25, (0,100,0) 60. Sorted keys put pixels
  // of key 60 at B1 and C1 and a key-25 pixel at A1: bytes come whole.
  const Bytes plainPixel(plain.dst.begin() + 3, plain.dst.begin() + 6);
  const Bytes fastPixel(fast.dst.begin() + 3, fast.dst.begin() + 6);
  // With weights 1, 2, 1 over 4, whole pixels cannot give (50, 0, 62). If both key-60 pixels are
  // (200,0,0), byte 0 is 150; if one is (0,100,0), byte 1 is 50 or 25 instead of 0.
  EXPECT_NE(plainPixel, fastPixel);
  // Per channel: byte 0 has four 200s in nine (s4..s6 = 0, 0, 200 -> 50),
  // byte 1 one 100 (0), byte 2 four 250s (62).
  EXPECT_EQ(fastPixel, (Bytes{50, 0, 62}));
}

// Plain and packed smoothing treat the row ends differently, and a filtered row feeds the next
// one, so the difference creeps inwards row by row. The test bounds that spread, then checks an
// edge value and the width limits.
TEST(DescreenKernels, SmoothingEdgesAndNarrowRowsDifferAsStated) {
  for (BYTE id : {10, 11, 12, 13}) {
    const DWORD reach = id >= 12 ? 4 : 2;  // edge columns with formulas of their own
    KernelFn fast = id < 12 ? DescreenSmoothGrayMMX : DescreenSmoothWideGrayMMX;
    for (std::uint32_t seed = 0; seed < 60; ++seed) {
      // The minimum widths are the narrowest the plain kernels accept: 8 for the wide window and 4
      // otherwise.
      Case c = MakeCase(seed, 1, id >= 12 ? 8 : 4);
      // Direction 0 makes the memory row number r equal to the processing order, which the margin
      // formula depends on.
      c.dir = 0;
      Result plain = RunKernel(DescreenSmoothGray, c, id), packed = RunKernel(fast, c, id);
      ASSERT_EQ(plain.r, ImageOpResult::NoError);
      // Row i differs from the plain row only within reach (plus the
      // spread of the fed-back rows) of either end.
      for (DWORD r = 0; r < c.rows; ++r) {
        // For kernels 10 and 11 the margin is 2, 4, 6 for rows 0, 1, 2. For 12 and 13 it grows
        // every second row: 4, 8, 8, 12 for rows 0 to 3.
        const DWORD margin = reach + (id >= 12 ? 4 * ((r + 1) / 2) : 2 * r);
        // Adding the margin to x avoids width - margin, which would wrap in unsigned arithmetic on
        // narrow rows. When the margins meet, nothing is compared.
        for (DWORD x = margin; x + margin < c.width; ++x)
          ASSERT_EQ(packed.dst[r * c.bpl + x], plain.dst[r * c.bpl + x]) << "id " << +id << " case " << seed;
      }
    }
  }
  // The first edge column of kernel 10, mirrored: sample -1 is sample 1.
  Bytes history(4 * 6, 0), src(6, 0);
  for (int x = 0; x < 6; ++x) history[2 * 6 + x] = static_cast<std::uint8_t>(x * 40);  // centre row
  Case c{6, 6, 1, 0, 1, src, history};
  // This is 480 / 28 = 17, while the plain edge formula below gives 120 / 8 = 15, so the two
  // kernels must really differ here. The centre row carries 12 of the 28 weights; the rest fall on
  // samples that are zero.
  const int mirrored = (2 * 80 + 2 * 40 + 4 * 0 + 2 * 40 + 2 * 80) / 28;  // B(-2) = B(2), B(-1) = B(1)
  EXPECT_EQ(RunKernel(DescreenSmoothGrayMMX, c, 10).dst[0], mirrored);
  EXPECT_EQ(RunKernel(DescreenSmoothGray, c, 10).dst[0], (2 * 0 + 40 + 80) / 8);
  // Narrow rows: the plain kernels refuse, the packed ones filter.
  struct Narrow {
    KernelFn f;
    BYTE id;
    DWORD width;
    ImageOpResult want;
  };
  // Each limit is approached from below and met or passed: packed kernel 10 refuses 2 and takes 3,
  // plain kernel 12 refuses 7 and takes 8. The last two entries give a kernel an id it does not
  // handle, at a width that is large enough, so the answer is OutOfLevel.
  const Narrow narrow[] = {
      {DescreenKernelGray, 3, 2, ImageOpResult::PPSTooSmall},     {DescreenKernelGrayMMX, 3, 2, ImageOpResult::NoError},
      {DescreenSmoothGray, 10, 3, ImageOpResult::PPSTooSmall},    {DescreenSmoothGrayMMX, 10, 3, ImageOpResult::NoError},
      {DescreenSmoothGrayMMX, 10, 2, ImageOpResult::PPSTooSmall}, {DescreenSmoothGray, 12, 7, ImageOpResult::PPSTooSmall},
      {DescreenSmoothWideGrayMMX, 13, 4, ImageOpResult::PPSTooSmall},
      {DescreenSmoothWideGrayMMX, 13, 6, ImageOpResult::NoError}, {DescreenSmoothGray, 12, 8, ImageOpResult::NoError},
      {DescreenKernelGrayMMX, 10, 8, ImageOpResult::OutOfLevel},   {DescreenSmoothGrayMMX, 12, 8, ImageOpResult::OutOfLevel},
  };
  for (const Narrow& n : narrow) {
    // The stride stays 8 for all widths, so the same 16 source bytes and 32 history bytes serve
    // each entry.
    Case k{n.width, 8, 2, 0, 1, Bytes(16, 90), RandomBytes(32, 3)};
    Result r = RunKernel(n.f, k, n.id);
    EXPECT_EQ(r.r, n.want) << "id " << +n.id << " width " << n.width;
    // A refusal has to come before any write: dst keeps its 0x33 fill and the history its input
    // bytes.
    if (n.want != ImageOpResult::NoError) {
      EXPECT_EQ(r.dst, Bytes(16, 0x33));
      EXPECT_EQ(r.history, k.history);
    }
  }
}

TEST(DescreenKernels, WorkedSmoothingExamples) {
  // One bright sample in the centre row, H2, column 12, makes the output a picture of the weights:
  // each byte is 255 times the weight of that sample, divided by the total.
  auto centreSpot = [](BYTE id, KernelFn f) {
    Bytes history(4 * 24, 0);
    history[2 * 24 + 12] = 255;
    Case c{24, 24, 1, 0, 1, Bytes(24, 0), history};
    return RunKernel(f, c, id).dst;
  };
  for (KernelFn f : {DescreenSmoothGray, DescreenSmoothGrayMMX}) {
    Bytes k10 = centreSpot(10, f);
    // Weight 4 of 28 gives 1020 / 28 = 36 and weight 2 gives 510 / 28 = 18, both rounded down.
    EXPECT_EQ(k10[12], 36);
    for (int x : {10, 11, 13, 14}) EXPECT_EQ(k10[x], 18);
  }
  for (KernelFn f : {DescreenSmoothGray, DescreenSmoothWideGrayMMX}) {
    Bytes k12 = centreSpot(12, f);
    EXPECT_EQ(k12[12], 36);
    // The wide window takes samples two columns apart, so the spot reaches columns 8, 10, 14 and
    // 16, and column 11 stays 0.
    for (int x : {8, 10, 14, 16}) EXPECT_EQ(k12[x], 18);
    EXPECT_EQ(k12[11], 0);
  }
  // At edge column 1 the plain kernel gives A[3] weight 1 of 24. The values 23 and 24 straddle the
  // first step, 0 against 1, which shows that the division rounds down.
  for (std::uint8_t v : {23, 24}) {
    Bytes history(4 * 8, 0);
    history[1 * 8 + 3] = v;  // A[3]: the row above is H1
    Case c{8, 8, 1, 0, 1, Bytes(8, 0), history};
    EXPECT_EQ(RunKernel(DescreenSmoothGray, c, 10).dst[1], v / 24);
  }
}

// The export with a kernel chosen by (resolution, lpi).
struct Choice {
  BYTE id;
  DWORD res, lpi;
};
// Each pair must select the id beside it through DescreenKernelId. That is not checked here, so
// when the thresholds change these pairs must be brought into line, or a kernel silently loses its
// coverage.
constexpr Choice kChoices[] = {{1, 400, 150}, {2, 500, 100}, {3, 500, 0}, {6, 100, 0}, {8, 100, 100},
                               {9, 300, 200}, {10, 300, 0}, {11, 200, 0}, {12, 600, 0}, {13, 400, 0}};

TEST(Descreen, BandsGiveTheSameRowsAsOneBandInBothDirectionsAndInPlace) {
  std::uint32_t seed = 0;
  for (const Choice& k : kChoices) {
    for (int b : {1, 3}) {
      auto f = b == 1 ? DescreenGray : DescreenColor;
      for (DWORD width : {3u, 9u, 21u}) {
        ++seed;
        // Two padding bytes follow each row, so span, the pixel bytes alone, differs from the
        // stride.
        const DWORD bpl = width * b + 2, total = 24, span = width * b;
        Bytes image = RandomImage(bpl, total, seed);
        for (DWORD dir : {0u, 1u}) {
          BandCall call = [&](const BYTE* s, BYTE* d, DWORD lines, DWORD state, BYTE* h) {
            // With 1200 as the second resolution, k.res is the smaller one and decides the kernel.
            return f(s, d, bpl, width, lines, dir, k.lpi, k.res, 1200, state, h, nullptr);
          };
          Bytes whole = FilterInBands(call, image, bpl, total, 2, dir, {total}, 4, false, span);
          // The uneven cuts come from the seed, and the in-place run uses another seed, so the
          // seams fall in different places.
          Bytes banded = FilterInBands(call, image, bpl, total, 2, dir, UnevenBands(total, 2, seed), 4, false, span);
          Bytes inPlace = FilterInBands(call, image, bpl, total, 2, dir, UnevenBands(total, 2, seed + 7), 4, true, span);
          EXPECT_EQ(banded, whole) << "id " << +k.id << " bytes " << b << " width " << width << " dir " << dir;
          // A refused narrow row leaves dst as it was: the source itself in place.
          const bool mayRefuse = k.id >= 10 && width < 8;
          if (!mayRefuse) {
            EXPECT_EQ(inPlace, whole) << "id " << +k.id << " bytes " << b << " width " << width << " dir " << dir;
          }
        }
      }
    }
  }
}

TEST(Descreen, AFlatImageStaysFlat) {
  for (const Choice& k : kChoices) {
    for (DWORD width : {1u, 5u, 12u}) {
      // The output starts at 0, which the image never contains, so a byte that was not written can
      // be told from a filtered one.
      Bytes image(3 * width * 6, 77), out(3 * width * 6, 0), history(4 * 3 * width);
      ASSERT_EQ(DescreenColor(image.data(), out.data(), 3 * width, width, 6, 0, k.lpi, k.res, k.res, 3,
                              history.data(), nullptr),
                ImageOpResult::NoError);
      for (std::size_t i = 0; i < 4 * 3 * width; ++i)
        if (out[i] != 0) {  // 0: a refused narrow row
          EXPECT_EQ(out[i], 77) << "id " << +k.id << " width " << width;
        }
    }
  }
}

TEST(Descreen, FirstBandsFillTheHistory) {
  // Three rows deliver one; the history then holds the first row, the
  // delivered row, and the second and third rows.
  Bytes image{10, 20, 30, 40, 50, 60, 70, 80, 90}, out(9, 0xEE), history(12, 0);
  ASSERT_EQ(DescreenGray(image.data(), out.data(), 3, 3, 3, 0, 0, 100, 100, 0, history.data(), nullptr),
            ImageOpResult::NoError);  // kernel 6
  EXPECT_EQ(Bytes(out.begin() + 3, out.end()), Bytes(6, 0xEE));
  EXPECT_EQ(Bytes(history.begin(), history.begin() + 3), (Bytes{10, 20, 30}));
  // The second history row is the filtered row, not its source: later rows are computed from
  // output already delivered.
  EXPECT_EQ(Bytes(history.begin() + 3, history.begin() + 6), Bytes(out.begin(), out.begin() + 3));
  EXPECT_EQ(Bytes(history.begin() + 6, history.end()), (Bytes{40, 50, 60, 70, 80, 90}));
  // Two rows deliver none: the first row three times, then the second.
  out.assign(9, 0xEE);
  // The history still holds the previous call's rows. State 0 must replace all four, as the
  // expected 12 bytes show.
  ASSERT_EQ(DescreenGray(image.data(), out.data(), 3, 3, 2, 0, 0, 100, 100, 0, history.data(), nullptr),
            ImageOpResult::NoError);
  EXPECT_EQ(out, Bytes(9, 0xEE));
  EXPECT_EQ(history, (Bytes{10, 20, 30, 10, 20, 30, 10, 20, 30, 40, 50, 60}));
  // One row has no second row to take: refused, nothing written.
  EXPECT_EQ(DescreenGray(image.data(), out.data(), 3, 3, 1, 0, 0, 100, 100, 3, history.data(), nullptr),
            ImageOpResult::ImageSizeTooSmall);
  EXPECT_EQ(history, (Bytes{10, 20, 30, 10, 20, 30, 10, 20, 30, 40, 50, 60}));
}

TEST(Descreen, GrayOneWideKernelOneIsTheMedianOfThreeRows) {
  Bytes image{9, 1, 5, 7, 2}, out(5, 0), history(4);
  // At 400 dpi on both axes, lpi 150 selects kernel 1.
  ASSERT_EQ(DescreenGray(image.data(), out.data(), 1, 1, 5, 0, 150, 400, 400, 3, history.data(), nullptr),
            ImageOpResult::NoError);
  // Row 0: window (9, 9, 1) fed back; its median 9, weights (9+18+9)/4.
  EXPECT_EQ(out[0], 9);
}

TEST(Descreen, NarrowRowsFollowThePath) {
  // Kernel 3 on rows two pixels wide: the plain path leaves them, the
  // packed path filters them; the result is NoError either way.
  Bytes image = RandomImage(2, 6, 5), out(12, 0xEE), history(8);
  ASSERT_EQ(DescreenGray(image.data(), out.data(), 2, 2, 6, 0, 0, 500, 500, 3, history.data(), nullptr),
            ImageOpResult::NoError);
  const bool packed = IsMmxAvailable() == 1;
  // One comparison covers both paths: the plain path must leave both bytes at 0xEE, and the packed
  // path must change at least one.
  EXPECT_EQ(out[0] == 0xEE && out[1] == 0xEE, !packed);
}

TEST(Descreen, RegionModeAndChecks) {
  const DWORD w = 7, h = 7;
  Bytes image = RandomImage(w, h, 9), out(w * h, 0xEE);
  // Bounds are inclusive, so this region is 3 by 3 pixels.
  ImageRegion three{2, 2, 4, 4};
  // State 4 works on a region and takes no history, so null is accepted there.
  ASSERT_EQ(DescreenGray(image.data(), out.data(), w, w, h, 1, 0, 100, 100, 4, nullptr, &three),
            ImageOpResult::NoError);
  int written = 0;
  for (DWORD y = 0; y < h; ++y)
    for (DWORD x = 0; x < w; ++x) {
      const bool inside = x >= 2 && x <= 4 && (h - 1 - y) >= 2 && (h - 1 - y) <= 4;  // rows counted bottom-up
      if (!inside) {
        EXPECT_EQ(out[y * w + x], 0xEE) << x << "," << y;
      }
      // A filtered byte may happen to equal the 0xEE fill and go uncounted, so the check asks for
      // more than 6 of the 9 instead of all of them.
      written += inside && out[y * w + x] != 0xEE;
    }
  EXPECT_GT(written, 6);
  ImageRegion thin{2, 2, 3, 6};
  EXPECT_EQ(DescreenColor(image.data(), out.data(), 21, 7, 2, 0, 0, 0, 0, 4, nullptr, &thin),
            ImageOpResult::ImageSizeTooSmall);
  Bytes history(4 * w, 0x77);
  struct Case {
    const BYTE* src;
    BYTE* dst;
    DWORD bpl, width, lines, state;
    BYTE* history;
    ImageOpResult want;
  };
  // The entries fix the order of the checks. The first breaks several rules at once and must
  // report the null pointer. State 5 with a null history is OutOfLevel, while state 2 with a null
  // history is NullPointer.
  const Case cases[] = {
      {nullptr, out.data(), 0, 0, 0, 9, nullptr, ImageOpResult::NullPointer},
      {image.data(), out.data(), w, w, h, 2, nullptr, ImageOpResult::NullPointer},
      {image.data(), out.data(), w, w, 0, 2, history.data(), ImageOpResult::ImageUnexist},
      {image.data(), out.data(), w, w, h, 5, nullptr, ImageOpResult::OutOfLevel},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DescreenGray(c.src, c.dst, c.bpl, c.width, c.lines, 0, 0, 0, 0, c.state, c.history, nullptr), c.want);
  out.assign(w * h, 0xEE);
  // The very first allocation fails, and the call must notice before it touches the output or the
  // history.
  mfp::platform::FailAllocationsAfter(0);
  EXPECT_EQ(DescreenGray(image.data(), out.data(), w, w, h, 0, 0, 0, 0, 0, history.data(), nullptr),
            ImageOpResult::MemoryAllocateFail);
  // Failure is switched off again before the comparison vectors below are built and before other
  // tests run.
  mfp::platform::FailAllocationsAfter(-1);
  EXPECT_EQ(out, Bytes(w * h, 0xEE));
  EXPECT_EQ(history, Bytes(4 * w, 0x77));
}

}  // namespace
}  // namespace rastil
