/*
 * Checks the arithmetic behind a scan with tables of worked values: the hardware resolution and
 * scaling factor of each axis, the colour wizard's preset bytes, the gamma for a model name, the
 * tone tables, and the angle and row size of a rotated image. The tests share no state. Only the
 * tone tables depend on the order of calls, because filling and inverting change the same
 * caller-owned bytes in place.
 */
#include "scanner/scan_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using mfp::scanner::AxisPlan;

// In each row the hardware resolution times the factor equals the wanted resolution divided by t.
// With descreening, 600 wanted and t 3 give 600 times 1/3, or 200.
struct AxisCase {
  const char* name;
  bool vertical;
  std::uint16_t wanted;
  int t;
  bool exact;
  std::uint16_t hardware;
  double factor;
};

// An exact resolution must divide the optical one, or twice that for rows. Across, 600 / 250 is
// 2.4, so the divisor 2 gives 300. Down, 1200 / 250 is 4.8, so the divisor 5 gives 240, and the
// factor scales it up to 250.
TEST(ScanPlan, HardwareResolutionsAndFactors) {
  const AxisCase cases[] = {
      {"300 at 100 % on 600, not exact", false, 300, 1, false, 300, 1.0},
      {"300 exact divides 600", false, 300, 1, true, 300, 1.0},
      {"250 exact: the next divisor 300", false, 250, 1, true, 300, 250.0 / 300},
      {"250 not exact: as wanted", false, 250, 1, false, 250, 1.0},
      {"above optical: optical and scaled up", false, 900, 1, false, 600, 1.5},
      {"descreen 200: three times, factor 1/3", false, 600, 3, false, 600, 1.0 / 3},
      {"vertical 1200 on 600: twice optical", true, 1200, 1, false, 1200, 1.0},
      {"vertical 2400: twice optical, factor 2", true, 2400, 1, false, 1200, 2.0},
      {"vertical 250 exact: k 5 divides 1200", true, 250, 1, true, 240, 250.0 / 240},
      {"vertical 700: k 2 gives 600", true, 700, 1, false, 600, 700.0 / 600},
      {"vertical descreen 600: divisor of 600", true, 600, 3, false, 600, 1.0 / 3},
  };
  for (const auto& c : cases) {
    const AxisPlan p = c.vertical ? mfp::scanner::PlanVertical(c.wanted, c.t, c.exact, false, 600, false, false)
                                  : mfp::scanner::PlanHorizontal(c.wanted, c.t, c.exact, 600);
    EXPECT_EQ(p.hardware, c.hardware) << c.name;
    EXPECT_FLOAT_EQ(p.factor, static_cast<float>(c.factor)) << c.name;
  }
  // The R52K's rows take any resolution up to the optical one unless exact;
  // a descreened scan above the optical resolution stays at it.
  EXPECT_EQ(mfp::scanner::PlanVertical(250, 1, false, true, 600, false, false).hardware, 250);
  EXPECT_EQ(mfp::scanner::PlanVertical(250, 1, true, true, 600, false, false).hardware, 240);
  EXPECT_EQ(mfp::scanner::PlanVertical(900, 3, false, false, 600, true, true).hardware, 600);
}

TEST(ScanPlan, ColorWizardPresets) {
  struct Case {
    std::uint16_t mode, xres, yres;
    std::uint8_t a, b, c, d;
  };
  const Case cases[] = {
      {7, 300, 300, 0, 15, 6, 0},  {5, 600, 600, 0, 2, 0, 25}, {1, 300, 300, 0, 1, 0, 0},
      {3, 300, 300, 0, 0, 0, 0},   {0, 300, 300, 0, 0, 0, 0},  {2, 50, 50, 0, 1, 7, 0},
      {15, 150, 250, 6, 16, 7, 0}, {12, 1200, 100, 1, 1, 0, 20},
  };
  for (const auto& c : cases) {
    mfp::scanner::ScanJobRecord job{};
    job.colorWizardMode = c.mode;
    job.xResolution = c.xres;
    job.yResolution = c.yres;
    // The filler exposes a preset byte that is not written, so modes 0 and 3 have to store their
    // zeros.
    std::memset(job.colorWizardPreset, 0xEE, 4);
    mfp::scanner::ApplyColorWizardPreset(job);
    // As integers the four bytes compare in one step and print as numbers when they differ.
    const std::vector<int> got(job.colorWizardPreset, job.colorWizardPreset + 4);
    EXPECT_EQ(got, (std::vector<int>{c.a, c.b, c.c, c.d})) << "mode " << c.mode;
  }
}

TEST(ScanPlan, ColorMatchingGammaAndTables) {
  EXPECT_DOUBLE_EQ(mfp::scanner::ColorMatchingGamma("R66A/R66AV", 0), 1.6);
  EXPECT_DOUBLE_EQ(mfp::scanner::ColorMatchingGamma("R66A/R66AV", 1), 2.0);
  // The name is found inside a longer text: with other words around it, it still gives 2.0 and not
  // the default 1.5.
  EXPECT_DOUBLE_EQ(mfp::scanner::ColorMatchingGamma("X Tavo9 Y", 0), 2.0);
  EXPECT_DOUBLE_EQ(mfp::scanner::ColorMatchingGamma("r52k/r52kv", 0), 1.5);  // case matters; the default
  EXPECT_DOUBLE_EQ(mfp::scanner::ColorMatchingGamma("N19B", 2), 1.8);        // film takes the reflective rule

  std::vector<std::uint8_t> bytes(4 * 256);
  mfp::scanner::ToneBuffer narrow(bytes, 256, false);
  narrow.FillPower(1 / 1.6, 255);
  for (std::uint32_t i : {0u, 1u, 128u, 255u}) {
    // The index is divided by 256, not 255, so the top entry stays below full scale: for 255 the
    // power gives about 254.4, which is stored as 254. Adding 0.499 before the cut rounds to the
    // nearest integer.
    const auto want = static_cast<std::uint32_t>(std::pow(i / 256.0, 1 / 1.6) * 255 + 0.499);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(narrow.Get(c, i), want) << i;
  }
  narrow.Invert();
  // Entry 0 was 0, so inverting within eight bits makes it 255.
  EXPECT_EQ(narrow.Get(3, 0), 255u);

  // 12-bit tables: identity of channel 3 only, inversion within 12 bits.
  std::vector<std::uint8_t> wideBytes(4 * 4096 * 2, 0);
  mfp::scanner::ToneBuffer wide(wideBytes, 4096, true);
  wide.FillIdentity(12, false);
  EXPECT_EQ(wide.Get(3, 4095), 4095u);
  EXPECT_EQ(wide.Get(0, 4095), 0u);
  // Channels lie one after another with two bytes an entry, so channel 3 starts at entry 3 * 4096.
  // 258 is 0x0102, whose low byte 2 comes first.
  EXPECT_EQ(wideBytes[2 * (3 * 4096 + 258)], 2);  // little-endian 258
  wide.Invert();
  EXPECT_EQ(wide.Get(3, 4095), 0u);
  EXPECT_EQ(wide.Get(3, 1), 4094u);
  // Channel 0 was never filled, yet its zeros are inverted too.
  EXPECT_EQ(wide.Get(0, 0), 4095u);
}

}  // namespace

namespace {

TEST(ScanPlan, RotationAnglesAndRowBytes) {
  using mfp::scanner::NormaliseRotation;
  using mfp::scanner::RotatedRowBytes;
  EXPECT_DOUBLE_EQ(NormaliseRotation(-30), 330);
  EXPECT_DOUBLE_EQ(NormaliseRotation(725), 5);
  EXPECT_DOUBLE_EQ(NormaliseRotation(360), 0);
  // An angle that is not a number counts as no rotation.
  EXPECT_DOUBLE_EQ(NormaliseRotation(std::nan("")), 0);
  EXPECT_FALSE(mfp::scanner::IsRotated(360));
  EXPECT_TRUE(mfp::scanner::IsRotated(-30));
  struct Case {
    bool colour, packed16, wide;
    std::uint32_t width, bytes;
  };
  // Rows are padded to a multiple of four bytes: 101 gray pixels take 104 bytes, 202 bytes become
  // 204, and 303 colour bytes become 304. The packed case needs 208, which is 104 pixels of two
  // bytes. In the last case three bytes a pixel overflow 32 bits, and the result is 0 instead of a
  // wrapped size.
  const Case cases[] = {{false, false, false, 101, 104}, {false, false, true, 101, 204},
                        {false, true, true, 101, 208},   {true, false, false, 101, 304},
                        {true, false, true, 101, 608},   {true, false, false, 0xFFFFFFFFu, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(RotatedRowBytes(c.colour, c.packed16, c.wide, c.width), c.bytes) << c.colour << c.packed16 << c.wide;
  }
}

}  // namespace
