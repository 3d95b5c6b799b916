// Scaling exports: worked examples, bands, directions, in-place use, checks
// and the faults the exports guard against.
#include "imaging/scale.h"

#include <functional>

#include "imaging/tests/support.h"
#include "platform/machine/control.h"

namespace rastil {
namespace {

using testing::Fenced;
using testing::FlipRows;
using testing::RandomImage;
using Bytes = std::vector<std::uint8_t>;

DWORD Stride(DWORD width, int channels) { return (width * channels + 3) & ~3u; }

// ---- Helpers ----

struct Geometry {
  int channels;
  DWORD srcW, srcH, dstW, dstH;
  DWORD srcBpl() const { return Stride(srcW, channels); }
  DWORD dstBpl() const { return Stride(dstW, channels); }
};

ImageOpResult Stateful(int channels, const BYTE* src, BYTE* dst, DWORD srcBpl, DWORD srcW, DWORD lines, DWORD srcTotal,
                       DWORD dstBpl, DWORD dstW, DWORD dstTotal, DWORD dir, DWORD state, const BYTE* prev) {
  auto f = channels == 1 ? ScalingGray : ScalingColor;
  return f(src, dst, srcBpl, srcW, lines, srcTotal, dstBpl, dstW, dstTotal, dir, state, prev);
}

ImageOpResult OneBand(int channels, const BYTE* src, BYTE* dst, DWORD srcBpl, DWORD srcW, DWORD srcLines,
                      DWORD dstBpl, DWORD dstW, DWORD dstLines, DWORD dir, const BYTE* neighbour) {
  auto f = channels == 1 ? ScalingGrayByBand : ScalingColorByBand;
  return f(src, dst, srcBpl, srcW, srcLines, dstBpl, dstW, dstLines, dir, neighbour);
}

// Scales a whole image held in memory order through ScalingGray/ScalingColor
// in bands of the given sizes (in processing order), the way a caller does:
// each band yields RowsForBand rows, and the previous row is the last source
// row of the band before. Returns the image in the same memory order.
Bytes ScaleInBands(const Geometry& g, const Bytes& image, DWORD dir, const std::vector<DWORD>& bands,
                   bool inPlace = false) {
  const DWORD sb = g.srcBpl(), db = g.dstBpl();
  Bytes out(static_cast<std::size_t>(db) * g.dstH, 0xEE);
  const bool up = dir == 1;
  DWORD done = 0, tgtDone = 0;
  for (std::size_t k = 0; k < bands.size(); ++k) {
    DWORD lines = bands[k];
    DWORD state = bands.size() == 1 ? 3 : (k == 0 ? 0 : (k + 1 == bands.size() ? 2 : 1));
    DWORD n = RowsForBand(done, lines, g.srcH, g.dstH);
    DWORD firstMem = up ? g.srcH - done - lines : done;
    const BYTE* prev = nullptr;
    if (k > 0) prev = image.data() + static_cast<std::size_t>(up ? g.srcH - done : done - 1) * sb;
    // In place: one buffer large enough for the band and its output.
    const std::size_t srcBytes = static_cast<std::size_t>(lines) * sb, dstBytes = static_cast<std::size_t>(n) * db;
    Fenced band(inPlace ? std::max(srcBytes, dstBytes) : srcBytes);
    std::memcpy(band.data(), image.data() + static_cast<std::size_t>(firstMem) * sb, srcBytes);
    Fenced separate(dstBytes, 0xEE);
    BYTE* dst = inPlace ? band.data() : separate.data();
    EXPECT_EQ(Stateful(g.channels, band.data(), dst, sb, g.srcW, lines, g.srcH, db, g.dstW, g.dstH, dir, state, prev),
              ImageOpResult::NoError);
    EXPECT_TRUE(band.GuardsIntact() && separate.GuardsIntact());
    DWORD outMem = up ? g.dstH - tgtDone - n : tgtDone;
    std::memcpy(out.data() + static_cast<std::size_t>(outMem) * db, dst, dstBytes);
    done += lines;
    tgtDone += n;
  }
  EXPECT_EQ(tgtDone, g.dstH);
  return out;
}

Bytes ScaleByBand(const Geometry& g, const Bytes& image, const Bytes& neighbour, DWORD dir) {
  Fenced dst(static_cast<std::size_t>(g.dstBpl()) * g.dstH, 0xEE);
  EXPECT_EQ(OneBand(g.channels, image.data(), dst.data(), g.srcBpl(), g.srcW, g.srcH, g.dstBpl(), g.dstW, g.dstH, dir,
                    neighbour.data()),
            ImageOpResult::NoError);
  EXPECT_TRUE(dst.GuardsIntact());
  return dst.Contents();
}

// Bytes of the pixels only (padding left out), for comparing images whose
// padding the exports leave as they found it.
Bytes Pixels(const Bytes& image, DWORD bpl, DWORD span) {
  Bytes out;
  for (std::size_t r = 0; r * bpl < image.size(); ++r) out.insert(out.end(), &image[r * bpl], &image[r * bpl] + span);
  return out;
}

// Every combination of growing, shrinking and keeping each axis.
std::vector<Geometry> Combinations(int channels) {
  std::vector<Geometry> all;
  for (DWORD dstW : {5u, 13u, 29u})
    for (DWORD dstH : {4u, 11u, 26u}) {
      if (dstW == 13 && dstH == 11) continue;
      all.push_back({channels, 13, 11, dstW, dstH});
    }
  return all;
}

// ---- Worked examples ----

TEST(Scaling, RowExamples) {
  struct Case {
    Bytes src;
    DWORD dstW;
    Bytes expected;
  };
  const Case cases[] = {
      {{10, 20}, 4, {5, 10, 15, 20}},             // the virtual sample before is 2*10-20 = 0
      {{0, 90, 180}, 4, {0, 45, 104, 180}},       // the last tap is (1, 0, 128)
      {{0, 40, 80, 120}, 2, {40, 110}},           // index 4 mirrors to sample 3
      {{77, 77, 77, 77, 77, 77, 77}, 3, {77, 77, 77}},  // a constant stays constant
  };
  for (const Case& c : cases) {
    auto w = static_cast<DWORD>(c.src.size());
    Fenced gray(c.dstW);
    ASSERT_EQ(ScalingGrayByBand(c.src.data(), gray.data(), w, w, 1, c.dstW, c.dstW, 1, 0, nullptr),
              ImageOpResult::NoError);
    EXPECT_EQ(gray.Contents(), c.expected);
    // Colour: the three bytes of a pixel alike, each with its own values.
    Bytes color;
    for (std::uint8_t v : c.src) color.insert(color.end(), {v, static_cast<std::uint8_t>(255 - v), 50});
    Fenced out(3 * c.dstW);
    ASSERT_EQ(ScalingColorByBand(color.data(), out.data(), 3 * w, w, 1, 3 * c.dstW, c.dstW, 1, 0, nullptr),
              ImageOpResult::NoError);
    Fenced inverted(c.dstW);
    Bytes flipped;
    for (std::uint8_t v : c.src) flipped.push_back(static_cast<std::uint8_t>(255 - v));
    ASSERT_EQ(ScalingGrayByBand(flipped.data(), inverted.data(), w, w, 1, c.dstW, c.dstW, 1, 0, nullptr),
              ImageOpResult::NoError);
    for (DWORD x = 0; x < c.dstW; ++x) {
      EXPECT_EQ(out[3 * x], c.expected[x]);
      EXPECT_EQ(out[3 * x + 1], inverted[x]);
      EXPECT_EQ(out[3 * x + 2], 50);
    }
    EXPECT_TRUE(gray.GuardsIntact() && out.GuardsIntact());
  }
}

TEST(Scaling, FirstBandExtrapolatesItsPreviousRow) {
  // One column, rows 10 and 20, doubled: the row before is 2*10-20 = 0.
  Bytes column = {10, 0, 0, 0, 20, 0, 0, 0};
  Fenced out(4 * 4, 0xEE);
  ASSERT_EQ(ScalingGray(column.data(), out.data(), 4, 1, 2, 2, 4, 1, 4, 0, 3, nullptr), ImageOpResult::NoError);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(out[4 * r], (Bytes{5, 10, 15, 20})[r]);
  // Bottom-up: the first row in processing order is the last in memory.
  Bytes up = {20, 0, 0, 0, 10, 0, 0, 0};
  ASSERT_EQ(ScalingGray(up.data(), out.data(), 4, 1, 2, 2, 4, 1, 4, 1, 3, nullptr), ImageOpResult::NoError);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(out[4 * r], (Bytes{20, 15, 10, 5})[r]);
  // A first band of one line repeats it as the row before.
  Bytes one = {90, 0, 0, 0};
  ASSERT_EQ(ScalingGray(one.data(), out.data(), 4, 1, 1, 1, 4, 1, 3, 0, 3, nullptr), ImageOpResult::NoError);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(out[4 * r], 90);
}

TEST(Scaling, RowsPerBand) {
  EXPECT_EQ(RowsForBand(0, 100, 300, 200), 66u);
  EXPECT_EQ(RowsForBand(100, 100, 300, 200), 67u);
  EXPECT_EQ(RowsForBand(200, 100, 300, 200), 67u);
  // Exact beyond 32 bits: T * (S + L) here is about 1.2e10.
  EXPECT_EQ(RowsForBand(60000, 1000, 100000, 200000), 2000u);
  EXPECT_EQ(RowsForBand(4000000000u, 100000000u, 4100000000u, 4200000000u), 102439025u);
  // Rows past the image's end yield nothing.
  EXPECT_EQ(RowsForBand(6, 6, 10, 20), 8u);
  EXPECT_EQ(RowsForBand(10, 6, 10, 20), 0u);

  // The export writes exactly those rows.
  Geometry g{1, 9, 300, 7, 200};
  auto image = RandomImage(g.srcBpl(), g.srcH, 1);
  auto out = ScaleInBands(g, image, 0, {100, 100, 100});
  EXPECT_EQ(out.size(), static_cast<std::size_t>(g.dstBpl()) * 200);
}

TEST(Scaling, EqualSizes) {
  Bytes src = RandomImage(8, 3, 2);
  Fenced dst(24, 0xEE);
  auto untouched = dst.Contents();
  EXPECT_EQ(ScalingGray(src.data(), dst.data(), 8, 7, 3, 3, 8, 7, 3, 0, 3, nullptr), ImageOpResult::WrongScaleRatio);
  EXPECT_EQ(ScalingColor(src.data(), dst.data(), 8, 2, 3, 3, 8, 2, 3, 0, 3, nullptr), ImageOpResult::WrongScaleRatio);
  EXPECT_EQ(dst.Contents(), untouched);
  // The stateless exports copy bytes per line x lines.
  EXPECT_EQ(ScalingGrayByBand(src.data(), dst.data(), 8, 7, 3, 8, 7, 3, 0, nullptr), ImageOpResult::NoError);
  EXPECT_EQ(dst.Contents(), src);
}

// ---- Bands, directions and in-place use ----

// Enlarging across bands reads the rows of the whole image, so any split
// whose first band has two rows or more (one row cannot be extrapolated)
// gives the one-band bytes, in both directions. 3608 -> 7219 in bands of 37
// hits band starts whose first target row rounds to two rows before the band.
TEST(Scaling, EnlargingBandByBandEqualsOneBand) {
  struct Case {
    Geometry g;
    std::vector<DWORD> bands;
  };
  std::vector<DWORD> many(97, 37);
  many.push_back(3608 - 97 * 37);
  const Case cases[] = {
      {{1, 7, 20, 23, 61}, {2, 1, 5, 3, 9}},
      {{3, 7, 20, 5, 61}, {6, 1, 13}},
      {{1, 3, 3608, 4, 7219}, many},
      {{3, 5, 16, 5, 40}, {4, 4, 4, 4}},
  };
  for (const Case& c : cases) {
    auto image = RandomImage(c.g.srcBpl(), c.g.srcH, c.g.srcH);
    for (DWORD dir : {0u, 1u}) {
      auto whole = ScaleInBands(c.g, image, dir, {c.g.srcH});
      EXPECT_EQ(ScaleInBands(c.g, image, dir, c.bands), whole) << c.g.srcH << " dir " << dir;
    }
  }
}

// Padding is left out of the comparisons: a height reduction ahead of a
// width enlargement stages rows in dst at the source stride.
TEST(Scaling, BottomUpMirrorsTopDown) {
  for (int channels : {1, 3}) {
    for (const Geometry& g : Combinations(channels)) {
      auto image = RandomImage(g.srcBpl(), g.srcH, g.dstW * 100 + g.dstH);
      auto neighbour = RandomImage(g.srcBpl(), 1, 9);
      const DWORD span = g.dstW * channels;
      auto down = ScaleByBand(g, image, neighbour, 0);
      auto up = ScaleByBand(g, FlipRows(image, g.srcBpl()), neighbour, 1);
      EXPECT_EQ(Pixels(FlipRows(up, g.dstBpl()), g.dstBpl(), span), Pixels(down, g.dstBpl(), span))
          << channels << ": " << g.dstW << "x" << g.dstH;
      auto banded = ScaleInBands(g, image, 0, {4, 7});
      auto bandedUp = ScaleInBands(g, FlipRows(image, g.srcBpl()), 1, {4, 7});
      EXPECT_EQ(Pixels(FlipRows(bandedUp, g.dstBpl()), g.dstBpl(), span), Pixels(banded, g.dstBpl(), span))
          << channels << ": " << g.dstW << "x" << g.dstH;
      // Band by band with source and destination in one buffer.
      for (DWORD dir : {0u, 1u}) {
        auto source = dir == 1 ? FlipRows(image, g.srcBpl()) : image;
        EXPECT_EQ(Pixels(ScaleInBands(g, source, dir, {4, 7}, true), g.dstBpl(), span),
                  Pixels(ScaleInBands(g, source, dir, {4, 7}), g.dstBpl(), span))
            << channels << ": " << g.dstW << "x" << g.dstH << " in place, dir " << dir;
      }
    }
  }
}

// Source and destination as one buffer give the bytes of separate buffers,
// in every combination and direction: enlarging writes by falling address,
// and the combinations that cannot work in place stage the band.
TEST(Scaling, InPlaceEqualsSeparateBuffers) {
  for (int channels : {1, 3}) {
    for (const Geometry& g : Combinations(channels)) {
      auto image = RandomImage(g.srcBpl(), g.srcH, g.dstW + g.dstH);
      auto neighbour = RandomImage(g.srcBpl(), 1, 4);
      std::size_t bytes = std::max<std::size_t>(image.size(), static_cast<std::size_t>(g.dstBpl()) * g.dstH);
      for (DWORD dir : {0u, 1u}) {
        auto expected = ScaleByBand(g, image, neighbour, dir);
        Fenced shared(bytes);
        std::memcpy(shared.data(), image.data(), image.size());
        ASSERT_EQ(OneBand(channels, shared.data(), shared.data(), g.srcBpl(), g.srcW, g.srcH, g.dstBpl(), g.dstW,
                          g.dstH, dir, neighbour.data()),
                  ImageOpResult::NoError);
        Bytes got(shared.data(), shared.data() + expected.size());
        EXPECT_EQ(Pixels(got, g.dstBpl(), g.dstW * channels), Pixels(expected, g.dstBpl(), g.dstW * channels))
            << channels << ": " << g.dstW << "x" << g.dstH << " dir " << dir;

        std::memcpy(shared.data(), image.data(), image.size());
        Fenced separate(static_cast<std::size_t>(g.dstBpl()) * g.dstH);
        ASSERT_EQ(Stateful(channels, image.data(), separate.data(), g.srcBpl(), g.srcW, g.srcH, g.srcH, g.dstBpl(),
                           g.dstW, g.dstH, dir, 3, nullptr),
                  ImageOpResult::NoError);
        ASSERT_EQ(Stateful(channels, shared.data(), shared.data(), g.srcBpl(), g.srcW, g.srcH, g.srcH, g.dstBpl(),
                           g.dstW, g.dstH, dir, 3, nullptr),
                  ImageOpResult::NoError);
        Bytes gotStateful(shared.data(), shared.data() + separate.size());
        EXPECT_EQ(Pixels(gotStateful, g.dstBpl(), g.dstW * channels),
                  Pixels(separate.Contents(), g.dstBpl(), g.dstW * channels))
            << channels << ": " << g.dstW << "x" << g.dstH << " dir " << dir;
        EXPECT_TRUE(shared.GuardsIntact());
      }
    }
  }
}

// Widening in place shifts each row by a multiple of the stride difference,
// which may be less than a pixel: every output pixel reads its source bytes
// before writing.
TEST(Scaling, InPlaceWideningWithAnyStrides) {
  for (DWORD extra : {0u, 1u, 2u, 5u})
    for (DWORD dstLines : {5u, 9u})
      for (DWORD dir : {0u, 1u}) {
        const DWORD srcBpl = 30, dstBpl = 39 + extra;
        auto image = RandomImage(srcBpl, 5, extra + 10 * dstLines);
        auto neighbour = RandomImage(srcBpl, 1, 3);
        Fenced separate(static_cast<std::size_t>(dstBpl) * dstLines, 0xEE);
        ASSERT_EQ(ScalingColorByBand(image.data(), separate.data(), srcBpl, 10, 5, dstBpl, 13, dstLines, dir,
                                     neighbour.data()),
                  ImageOpResult::NoError);
        Fenced shared(static_cast<std::size_t>(dstBpl) * dstLines, 0xEE);
        std::memcpy(shared.data(), image.data(), image.size());
        ASSERT_EQ(ScalingColorByBand(shared.data(), shared.data(), srcBpl, 10, 5, dstBpl, 13, dstLines, dir,
                                     neighbour.data()),
                  ImageOpResult::NoError);
        EXPECT_EQ(Pixels(shared.Contents(), dstBpl, 39), Pixels(separate.Contents(), dstBpl, 39))
            << extra << " " << dstLines << " dir " << dir;
      }
}

// With equal widths the vertical pass reads rows at the source stride and
// writes them at the destination stride.
TEST(Scaling, EqualWidthsHonourBothStrides) {
  Geometry g{1, 6, 9, 6, 14};
  auto image = RandomImage(g.srcBpl(), g.srcH, 8);
  auto neighbour = RandomImage(g.srcBpl(), 1, 5);
  // The same rows at a stride of 6 into rows of 12.
  Bytes tight;
  for (DWORD r = 0; r < g.srcH; ++r) tight.insert(tight.end(), &image[r * 8], &image[r * 8] + 6);
  for (DWORD dstH : {14u, 5u}) {
    Geometry gg{1, 6, 9, 6, dstH};
    auto want = ScaleByBand(gg, image, neighbour, 1);
    Fenced out(12 * dstH, 0xEE);
    ASSERT_EQ(ScalingGrayByBand(tight.data(), out.data(), 6, 6, 9, 12, 6, dstH, 1, neighbour.data()),
              ImageOpResult::NoError);
    EXPECT_EQ(Pixels(out.Contents(), 12, 6), Pixels(want, 8, 6)) << dstH;
  }
}

// ---- Faults guarded against ----

TEST(Scaling, BandPastTheImageEndWritesOnlyTheRemainingRows) {
  Geometry g{1, 4, 10, 4, 20};
  auto image = RandomImage(g.srcBpl(), 12, 3);
  Fenced first(static_cast<std::size_t>(g.dstBpl()) * 12);
  ASSERT_EQ(ScalingGray(image.data(), first.data(), 4, 4, 6, 10, 4, 4, 20, 0, 0, nullptr), ImageOpResult::NoError);
  // The second band carries 6 rows but only 4 remain: 8 target rows.
  Fenced second(static_cast<std::size_t>(g.dstBpl()) * 8);
  ASSERT_EQ(ScalingGray(image.data() + 24, second.data(), 4, 4, 6, 10, 4, 4, 20, 0, 2, image.data() + 20),
            ImageOpResult::NoError);
  EXPECT_TRUE(first.GuardsIntact() && second.GuardsIntact());
  // Its rows match those of the 10-row image scaled in one band.
  Fenced whole(static_cast<std::size_t>(g.dstBpl()) * 20);
  ASSERT_EQ(ScalingGray(image.data(), whole.data(), 4, 4, 10, 10, 4, 4, 20, 0, 3, nullptr), ImageOpResult::NoError);
  EXPECT_EQ(Bytes(whole.data() + 48, whole.data() + 80), second.Contents());
}

TEST(Scaling, ArgumentChecks) {
  Bytes src = RandomImage(8, 4, 1);
  Fenced dst(64, 0xEE);
  auto untouched = dst.Contents();
  using R = ImageOpResult;
  struct Case {
    const char* what;
    std::function<R()> call;
    R expected;
  };
  const BYTE* s = src.data();
  BYTE* d = dst.data();
  const Case cases[] = {
      {"null src", [&] { return ScalingGray(nullptr, d, 0, 0, 0, 0, 0, 0, 0, 0, 3, nullptr); }, R::NullPointer},
      {"null dst", [&] { return ScalingColor(s, nullptr, 8, 2, 4, 4, 8, 2, 8, 0, 3, nullptr); }, R::NullPointer},
      {"null previous row", [&] { return ScalingGray(s, d, 8, 8, 4, 4, 8, 8, 8, 0, 1, nullptr); }, R::NullPointer},
      {"zero bpl", [&] { return ScalingGray(s, d, 0, 8, 4, 4, 8, 8, 8, 0, 3, nullptr); }, R::ImageUnexist},
      {"zero lines", [&] { return ScalingGray(s, d, 8, 8, 0, 4, 8, 8, 8, 0, 3, nullptr); }, R::ImageUnexist},
      {"zero width", [&] { return ScalingGray(s, d, 8, 0, 4, 4, 8, 8, 8, 0, 3, nullptr); }, R::ImageUnexist},
      {"zero dst bpl", [&] { return ScalingGray(s, d, 8, 8, 4, 4, 0, 8, 8, 0, 3, nullptr); }, R::ImageUnexist},
      {"zero total", [&] { return ScalingGray(s, d, 8, 8, 4, 0, 8, 8, 8, 0, 3, nullptr); }, R::ImageUnexist},
      {"zero dst width", [&] { return ScalingGray(s, d, 8, 8, 4, 4, 8, 0, 8, 0, 3, nullptr); }, R::ImageUnexist},
      {"zero dst total", [&] { return ScalingGray(s, d, 8, 8, 4, 4, 8, 8, 0, 0, 3, nullptr); }, R::ImageUnexist},
      {"equal sizes", [&] { return ScalingGray(s, d, 8, 8, 4, 4, 8, 8, 4, 0, 3, nullptr); }, R::WrongScaleRatio},
      {"band null src", [&] { return ScalingGrayByBand(nullptr, d, 0, 0, 0, 0, 0, 0, 0, nullptr); }, R::NullPointer},
      {"band zero lines", [&] { return ScalingGrayByBand(s, d, 8, 8, 0, 8, 8, 4, 0, s); }, R::ImageUnexist},
      {"band zero dst w", [&] { return ScalingColorByBand(s, d, 8, 2, 4, 8, 0, 4, 0, s); }, R::ImageUnexist},
      {"band zero dst lines", [&] { return ScalingGrayByBand(s, d, 8, 8, 4, 8, 8, 0, 0, s); }, R::ImageUnexist},
      {"band null neighbour", [&] { return ScalingGrayByBand(s, d, 8, 8, 4, 8, 8, 8, 0, nullptr); }, R::NullPointer},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(dst.Contents(), untouched) << c.what;
  }
  // A continuation band with equal heights needs no previous row, nor a
  // stateless band that keeps its line count.
  EXPECT_EQ(ScalingGray(s, d, 8, 8, 4, 8, 8, 4, 8, 0, 0, nullptr), R::NoError);
  EXPECT_EQ(ScalingGray(s, d, 8, 8, 4, 8, 8, 4, 8, 0, 1, nullptr), R::NoError);
  EXPECT_EQ(ScalingGrayByBand(s, d, 8, 8, 4, 8, 4, 4, 0, nullptr), R::NoError);
}

TEST(Scaling, BandStateAndDirectionUseTheLowByteOfTheirSlots) {
  Geometry g{1, 5, 6, 9, 10};
  auto image = RandomImage(g.srcBpl(), g.srcH, 6);
  auto reference = ScaleInBands(g, image, 1, {6});
  for (DWORD state : {3u, 4u, 7u, 0x103u, 0xFFu}) {
    Fenced out(static_cast<std::size_t>(g.dstBpl()) * g.dstH, 0xEE);
    ASSERT_EQ(ScalingGray(image.data(), out.data(), g.srcBpl(), 5, 6, 6, g.dstBpl(), 9, 10, 0x101, state, nullptr),
              ImageOpResult::NoError);
    EXPECT_EQ(out.Contents(), reference) << state;
  }
  // 0x100 is a first band: the state stays open for the next band.
  Fenced out(static_cast<std::size_t>(g.dstBpl()) * g.dstH);
  ASSERT_EQ(ScalingGray(image.data(), out.data(), g.srcBpl(), 5, 3, 6, g.dstBpl(), 9, 10, 0, 0x100, nullptr),
            ImageOpResult::NoError);
  EXPECT_EQ(ScalingGray(image.data(), out.data(), g.srcBpl(), 5, 3, 6, g.dstBpl(), 9, 10, 0, 2, image.data()),
            ImageOpResult::NoError);
}

TEST(Scaling, AllocationFailures) {
  Geometry g{3, 8, 6, 5, 9};
  auto image = RandomImage(g.srcBpl(), g.srcH, 7);
  Fenced out(static_cast<std::size_t>(g.dstBpl()) * g.dstH, 0xEE);
  auto untouched = out.Contents();
  auto first = [&] {
    return ScalingColor(image.data(), out.data(), g.srcBpl(), 8, 3, 6, g.dstBpl(), 5, 9, 0, 0, nullptr);
  };
  auto next = [&] {
    return ScalingColor(image.data() + 3 * g.srcBpl(), out.data(), g.srcBpl(), 8, 3, 6, g.dstBpl(), 5, 9, 0, 2,
                        image.data() + 2 * g.srcBpl());
  };
  // Temporary row, own previous row, horizontal entries, tap lists, vertical entries.
  const ImageOpResult expected[] = {ImageOpResult::MemoryAllocateFail, ImageOpResult::MemoryAllocateFail,
                                    ImageOpResult::MemoryAllocateFail, ImageOpResult::NullPointer,
                                    ImageOpResult::MemoryAllocateFail};
  for (long ok = 0; ok < 5; ++ok) {
    mfp::platform::FailAllocationsAfter(ok);
    EXPECT_EQ(first(), expected[ok]) << ok;
    mfp::platform::FailAllocationsAfter(-1);
    EXPECT_EQ(out.Contents(), untouched) << ok;
    // A first band that failed leaves no tables: the next band is refused.
    EXPECT_EQ(next(), ImageOpResult::NullPointer) << ok;
    EXPECT_EQ(out.Contents(), untouched) << ok;
  }
  EXPECT_EQ(first(), ImageOpResult::NoError);
  EXPECT_EQ(next(), ImageOpResult::NoError);
  // A first band whose work band fails (in place, the band is staged) keeps
  // no tables either.
  Fenced shared(static_cast<std::size_t>(g.dstBpl()) * g.dstH);
  std::memcpy(shared.data(), image.data(), 3 * g.srcBpl());
  mfp::platform::FailAllocationsAfter(5);
  EXPECT_EQ(ScalingColor(shared.data(), shared.data(), g.srcBpl(), 8, 3, 6, g.dstBpl(), 5, 9, 0, 0, nullptr),
            ImageOpResult::MemoryAllocateFail);
  mfp::platform::FailAllocationsAfter(-1);
  EXPECT_EQ(next(), ImageOpResult::NullPointer);
  // A stateless band that needs a work band.
  mfp::platform::FailAllocationsAfter(5);
  EXPECT_EQ(ScalingColorByBand(image.data(), out.data(), g.srcBpl(), 8, 6, g.dstBpl(), 5, 4, 0, image.data()),
            ImageOpResult::MemoryAllocateFail);
  mfp::platform::FailAllocationsAfter(-1);
}

TEST(Scaling, ContinuationOfAnotherGeometryIsRefused) {
  auto image = RandomImage(16, 8, 2);
  Fenced out(16 * 16);
  ASSERT_EQ(ScalingGray(image.data(), out.data(), 16, 10, 4, 8, 16, 12, 16, 0, 0, nullptr), ImageOpResult::NoError);
  auto before = out.Contents();
  EXPECT_EQ(ScalingGray(image.data(), out.data(), 16, 10, 4, 8, 16, 14, 16, 0, 1, image.data()),
            ImageOpResult::NullPointer);
  EXPECT_EQ(ScalingGray(image.data(), out.data(), 16, 10, 4, 9, 16, 12, 16, 0, 1, image.data()),
            ImageOpResult::NullPointer);
  EXPECT_EQ(out.Contents(), before);
  // The colour state is a separate one.
  EXPECT_EQ(ScalingColor(image.data(), out.data(), 16, 4, 4, 8, 16, 5, 16, 0, 1, image.data()),
            ImageOpResult::NullPointer);
  EXPECT_EQ(ScalingGray(image.data(), out.data(), 16, 10, 4, 8, 16, 12, 16, 0, 2, image.data()),
            ImageOpResult::NoError);
}

// ---- GetScaleSrcByDst ----

DWORD Point(int x, int y) { return static_cast<DWORD>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y))); }
// The four values as the signed 16-bit numbers they were computed as.
std::array<int, 4> Values(const ScaleSrcRect& r) {
  return {static_cast<std::int16_t>(r.left), static_cast<std::int16_t>(r.top), static_cast<std::int16_t>(r.right),
          static_cast<std::int16_t>(r.bottom)};
}

TEST(GetScaleSrcByDst, MapsBackWithFlipAndOnePixelSources) {
  ScaleSrcRect r{};
  EXPECT_EQ(GetScaleSrcByDst(Point(0, 0), Point(100, 50), Point(0, 0), Point(200, 100), Point(50, 20),
                             Point(200, 100), &r, 0),
            1);
  EXPECT_EQ(Values(r), (std::array<int, 4>{25, 10, 100, 50}));
  GetScaleSrcByDst(Point(0, 0), Point(100, 50), Point(0, 0), Point(200, 100), Point(50, 20), Point(200, 100), &r, 1);
  EXPECT_EQ(Values(r), (std::array<int, 4>{25, 0, 100, 40}));
  // Offset origins, rounding half up, negative coordinates.
  GetScaleSrcByDst(Point(10, -4), Point(30, 20), Point(-6, 3), Point(90, 60), Point(-5, 4), Point(50, 40), &r, 0);
  EXPECT_EQ(Values(r), (std::array<int, 4>{10, -4, 29, 8}));
  // A source of one pixel maps to that pixel, after the flip.
  GetScaleSrcByDst(Point(7, 3), Point(1, 1), Point(0, 0), Point(50, 50), Point(20, 20), Point(30, 30), &r, 1);
  EXPECT_EQ(Values(r), (std::array<int, 4>{7, 3, 8, 4}));
  // A destination size of 0 gives infinite scales, which convert to 0.
  GetScaleSrcByDst(Point(5, 5), Point(10, 10), Point(0, 0), Point(0, 0), Point(3, 3), Point(4, 4), &r, 0);
  EXPECT_EQ(Values(r), (std::array<int, 4>{5, 5, 5, 5}));
}

}  // namespace
}  // namespace rastil
