// Inversion, mirroring and the one-bit conversions.
#include <functional>
#include <set>

#include "imaging/tests/support.h"

namespace rastil {
namespace {

using testing::Fenced;

std::vector<std::uint8_t> Bytes(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

TEST(InvertImg, InvertsEveryByteOfTheRowPaddingIncluded) {
  Fenced img(10);
  for (int i = 0; i < 10; ++i) img[i] = static_cast<std::uint8_t>(i * 20);
  Fenced out(10, 7);
  ASSERT_EQ(InvertImg(img.data(), out.data(), 5, 2, 0), ImageOpResult::NoError);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], 255 - i * 20);
  // In place, bottom-up: every row still maps to itself.
  ASSERT_EQ(InvertImg(img.data(), img.data(), 5, 2, 1), ImageOpResult::NoError);
  EXPECT_EQ(img.Contents(), out.Contents());
  EXPECT_TRUE(img.GuardsIntact() && out.GuardsIntact());
}

TEST(MirrorGray, InPlaceSwapsAroundTheMiddle) {
  Fenced row(6);
  for (int i = 0; i < 6; ++i) row[i] = static_cast<std::uint8_t>(i + 1);
  ASSERT_EQ(MirrorGray(row.data(), row.data(), 6, 5, 1, 0), ImageOpResult::NoError);
  EXPECT_EQ(row.Contents(), Bytes({5, 4, 3, 2, 1, 6}));  // padding byte untouched
  ASSERT_EQ(MirrorGray(row.data(), row.data(), 6, 1, 1, 0), ImageOpResult::NoError);
  EXPECT_EQ(row[0], 5);
}

TEST(MirrorGray, SeparateBuffersBottomUpKeepRowsInPlace) {
  auto src = Bytes({1, 2, 3, 9, 4, 5, 6, 9});
  Fenced dst(8, 0xEE);
  ASSERT_EQ(MirrorGray(src.data(), dst.data(), 4, 3, 2, 1), ImageOpResult::NoError);
  EXPECT_EQ(dst.Contents(), Bytes({3, 2, 1, 0xEE, 6, 5, 4, 0xEE}));
  EXPECT_TRUE(dst.GuardsIntact());
}

TEST(MirrorColor, MovesWholePixelsAndKeepsTheirByteOrder) {
  auto src = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0xAA});
  Fenced dst(10, 0xEE);
  ASSERT_EQ(MirrorColor(src.data(), dst.data(), 10, 3, 1, 0), ImageOpResult::NoError);
  EXPECT_EQ(dst.Contents(), Bytes({7, 8, 9, 4, 5, 6, 1, 2, 3, 0xEE}));
  ASSERT_EQ(MirrorColor(src.data(), src.data(), 10, 3, 1, 0), ImageOpResult::NoError);
  EXPECT_EQ(src, Bytes({7, 8, 9, 4, 5, 6, 1, 2, 3, 0xAA}));
}

TEST(MirrorBW, SeparateBuffersZeroTheTailBitsAndLeaveLaterBytes) {
  // Width 10: pixels 0..7 in byte 0, pixels 8 and 9 in bits 7 and 6 of byte 1.
  auto src = Bytes({0b10110001, 0b01111111, 0x5A});
  Fenced dst(3, 0xFF);
  ASSERT_EQ(MirrorBW(src.data(), dst.data(), 3, 10, 1, 0), ImageOpResult::NoError);
  // Source pixels 9..2 are 1,0,1,0,0,0,1,1; pixels 1 and 0 are 0 and 1.
  EXPECT_EQ(dst[0], 0b10100011);
  EXPECT_EQ(dst[1], 0b01000000);
  EXPECT_EQ(dst[2], 0xFF);
}

TEST(MirrorBW, InPlaceMovesOnlyThePixelBits) {
  auto row = Bytes({0b10110001, 0b01111111, 0x5A});
  ASSERT_EQ(MirrorBW(row.data(), row.data(), 3, 10, 1, 0), ImageOpResult::NoError);
  EXPECT_EQ(row[0], 0b10100011);
  EXPECT_EQ(row[1], 0b01111111);  // pixels 8, 9 = 0, 1; bits 5..0 keep their values
  EXPECT_EQ(row[2], 0x5A);
}

TEST(GrayToBW, ThresholdIsInclusiveAndTailBitsAreZero) {
  auto src = Bytes({127, 128, 255, 0, 200, 128, 10, 129, 128, 0, 0x55});
  Fenced dst(3, 0xEE);
  ASSERT_EQ(GrayToBW(src.data(), dst.data(), 11, 10, 1, 3, 128, 0), ImageOpResult::NoError);
  EXPECT_EQ(dst[0], 0b01101101);
  EXPECT_EQ(dst[1], 0b10000000);
  EXPECT_EQ(dst[2], 0xEE);  // past ceil(width / 8)
  // Threshold 0 sets every bit; only the low byte of the slot counts.
  ASSERT_EQ(GrayToBW(src.data(), dst.data(), 11, 10, 1, 3, 0x100, 0), ImageOpResult::NoError);
  EXPECT_EQ(dst[0], 0xFF);
  EXPECT_EQ(dst[1], 0b11000000);
}

// Pattern 0 as the library must hold it.
constexpr std::uint8_t kPattern0[8][8] = {
    {255, 247, 159, 15, 3, 39, 111, 231},  {223, 215, 167, 51, 59, 67, 103, 191},
    {183, 175, 87, 123, 131, 139, 75, 95}, {23, 43, 115, 195, 235, 203, 147, 31},
    {7, 35, 107, 227, 251, 243, 155, 11},  {63, 71, 99, 187, 219, 211, 163, 55},
    {135, 143, 79, 91, 179, 171, 83, 127}, {239, 207, 151, 27, 19, 47, 119, 199}};

std::uint8_t ExpectedBits(const std::uint8_t* gray, int phase) {
  std::uint8_t bits = 0;
  for (int x = 0; x < 8; ++x)
    if (gray[x] >= kPattern0[phase][x]) bits = static_cast<std::uint8_t>(bits | (0x80 >> x));
  return bits;
}

TEST(GrayToHalftone, PhaseRunsOnAcrossCallsAndDirections) {
  auto src = testing::RandomBytes(8 * 3, 11);
  Fenced dst(3);
  struct Call {
    DWORD direction;
    int phases[3];  // of memory rows 0, 1, 2
  };
  // 3 rows use phases 0, 1, 2; the next call starts at 3, and bottom-up
  // converts the last row in memory first; after 8 rows the phase is 0 again.
  const Call calls[] = {{0, {0, 1, 2}}, {1, {5, 4, 3}}, {0, {6, 7, 0}}};
  for (const Call& c : calls) {
    ASSERT_EQ(GrayToHalftone(src.data(), dst.data(), 8, 8, 3, 1, 0, c.direction), ImageOpResult::NoError);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(dst[r], ExpectedBits(&src[r * 8], c.phases[r])) << r;
  }
  EXPECT_TRUE(dst.GuardsIntact());
}

TEST(GrayToHalftone, PatternsAndExtremes) {
  std::vector<std::uint8_t> white(16 * 8, 255), black(16 * 8, 0);
  Fenced a(2 * 8), b(2 * 8);
  for (DWORD pattern : {0u, 1u, 2u, 3u, 4u}) {
    ASSERT_EQ(GrayToHalftone(white.data(), a.data(), 16, 16, 8, 2, pattern, 0), ImageOpResult::NoError);
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], 0xFF);
    ASSERT_EQ(GrayToHalftone(black.data(), a.data(), 16, 16, 8, 2, pattern, 0), ImageOpResult::NoError);
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], 0);
  }
  // 8 rows bring the phase back to where it was, so pattern 7 (and 0x104 =
  // pattern 4) can be compared with the patterns they stand for.
  auto gray = testing::RandomBytes(16 * 8, 3);
  for (auto [given, meant] : {std::pair<DWORD, DWORD>{7, 0}, {0x104, 4}, {255, 0}}) {
    ASSERT_EQ(GrayToHalftone(gray.data(), a.data(), 16, 16, 8, 2, given, 0), ImageOpResult::NoError);
    ASSERT_EQ(GrayToHalftone(gray.data(), b.data(), 16, 16, 8, 2, meant, 0), ImageOpResult::NoError);
    EXPECT_EQ(a.Contents(), b.Contents()) << given;
  }
  // A mid gray gives a different dither per pattern.
  std::vector<std::uint8_t> mid(16 * 8, 128);
  std::set<std::vector<std::uint8_t>> seen;
  for (DWORD pattern = 0; pattern <= 4; ++pattern) {
    ASSERT_EQ(GrayToHalftone(mid.data(), a.data(), 16, 16, 8, 2, pattern, 0), ImageOpResult::NoError);
    seen.insert(a.Contents());
  }
  EXPECT_EQ(seen.size(), 5u);
}

// An 8 x 8 tile of one gray value covers every row phase once, so the bits
// it sets count the thresholds at or below that value: sweeping the value
// recovers each pattern's set of thresholds.
TEST(GrayToHalftone, PatternsHoldTheirThresholdSets) {
  std::multiset<int> pattern0, others;
  for (int v = 3; v <= 255; v += 4) pattern0.insert(v);
  for (int v = 4; v <= 128; v += 4) others.insert(v);
  for (int v = 131; v <= 255; v += 4) others.insert(v);
  for (DWORD pattern = 0; pattern <= 4; ++pattern) {
    std::multiset<int> found;
    int below = 0;
    for (int v = 0; v <= 255; ++v) {
      std::vector<std::uint8_t> tile(64, static_cast<std::uint8_t>(v));
      Fenced bits(8);
      ASSERT_EQ(GrayToHalftone(tile.data(), bits.data(), 8, 8, 8, 1, pattern, 0), ImageOpResult::NoError);
      int set = 0;
      for (int r = 0; r < 8; ++r) set += __builtin_popcount(bits[r]);
      for (int k = below; k < set; ++k) found.insert(v);
      below = set;
    }
    EXPECT_EQ(found, pattern == 0 ? pattern0 : others) << pattern;
  }
}

// Every point export checks NULL pointers before zero sizes and writes
// nothing when a check fails.
TEST(PointOps, ArgumentChecksInOrderAndNothingWritten) {
  std::vector<std::uint8_t> src(64, 9);
  using Call = std::function<ImageOpResult(const BYTE*, BYTE*, DWORD, DWORD, DWORD, DWORD)>;
  // (src, dst, bpl, width, lines, otherBpl)
  const std::pair<const char*, Call> exports[] = {
      // No width argument: a zero width stands for zero lines here.
      {"InvertImg", [](const BYTE* s, BYTE* d, DWORD bpl, DWORD w, DWORD l,
                       DWORD) { return InvertImg(s, d, bpl, w == 0 ? 0 : l, 0); }},
      {"MirrorBW", [](const BYTE* s, BYTE* d, DWORD bpl, DWORD w, DWORD l, DWORD) { return MirrorBW(s, d, bpl, w, l, 0); }},
      {"MirrorGray",
       [](const BYTE* s, BYTE* d, DWORD bpl, DWORD w, DWORD l, DWORD) { return MirrorGray(s, d, bpl, w, l, 0); }},
      {"MirrorColor",
       [](const BYTE* s, BYTE* d, DWORD bpl, DWORD w, DWORD l, DWORD) { return MirrorColor(s, d, bpl, w, l, 0); }},
      {"GrayToBW", [](const BYTE* s, BYTE* d, DWORD bpl, DWORD w, DWORD l,
                      DWORD o) { return GrayToBW(s, d, bpl, w, l, o, 128, 0); }},
      {"GrayToHalftone", [](const BYTE* s, BYTE* d, DWORD bpl, DWORD w, DWORD l,
                            DWORD o) { return GrayToHalftone(s, d, bpl, w, l, o, 0, 0); }},
      {"HueSaturation", [](const BYTE* s, BYTE* d, DWORD bpl, DWORD w, DWORD l,
                           DWORD) { return HueSaturation(s, d, bpl, w, l, 0.5f, 0.5f, 0.0f, 0); }},
  };
  for (const auto& [name, call] : exports) {
    Fenced dst(64, 0xEE);
    auto untouched = dst.Contents();
    EXPECT_EQ(call(nullptr, dst.data(), 0, 0, 0, 0), ImageOpResult::NullPointer) << name;
    EXPECT_EQ(call(src.data(), nullptr, 12, 4, 2, 4), ImageOpResult::NullPointer) << name;
    EXPECT_EQ(call(src.data(), dst.data(), 0, 4, 2, 4), ImageOpResult::ImageUnexist) << name;
    EXPECT_EQ(call(src.data(), dst.data(), 12, 4, 0, 4), ImageOpResult::ImageUnexist) << name;
    EXPECT_EQ(call(src.data(), dst.data(), 12, 0, 2, 4), ImageOpResult::ImageUnexist) << name;
    EXPECT_EQ(dst.Contents(), untouched) << name;
    EXPECT_EQ(call(src.data(), dst.data(), 12, 4, 2, 4), ImageOpResult::NoError) << name;
  }
  Fenced dst(64, 0xEE);
  EXPECT_EQ(GrayToBW(src.data(), dst.data(), 12, 4, 2, 0, 128, 0), ImageOpResult::ImageUnexist);
  EXPECT_EQ(GrayToHalftone(src.data(), dst.data(), 12, 4, 2, 0, 0, 0), ImageOpResult::ImageUnexist);
  EXPECT_EQ(dst[0], 0xEE);
}

TEST(PointOps, DirectionUsesTheLowByteOfItsSlot) {
  auto src = testing::RandomBytes(4 * 3, 5);
  Fenced a(12), b(12);
  // 0x101 is bottom-up, 0x100 top-down: the halftone phase order shows it.
  ASSERT_EQ(GrayToHalftone(src.data(), a.data(), 4, 4, 3, 4, 2, 0x101), ImageOpResult::NoError);
  for (int i = 0; i < 5; ++i) GrayToHalftone(src.data(), b.data(), 4, 4, 1, 4, 2, 0);  // phase back to 0
  ASSERT_EQ(GrayToHalftone(src.data(), b.data(), 4, 4, 3, 4, 2, 1), ImageOpResult::NoError);
  EXPECT_EQ(a.Contents(), b.Contents());
}

}  // namespace
}  // namespace rastil
