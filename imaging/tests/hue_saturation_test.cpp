// Hue, saturation and lightness.
#include <cmath>
#include <limits>

#include "imaging/tests/support.h"

namespace rastil {
namespace {

using Pixel = std::array<std::uint8_t, 3>;

Pixel Adjust(Pixel p, float hue, float sat, float light, DWORD byteOrder = 0) {
  std::uint8_t buf[3] = {p[0], p[1], p[2]};
  EXPECT_EQ(HueSaturation(buf, buf, 3, 1, 1, hue, sat, light, byteOrder), ImageOpResult::NoError);
  return {buf[0], buf[1], buf[2]};
}

TEST(HueSaturation, WorkedExamples) {
  // A zero adjustment keeps max and min but may move the middle channel.
  EXPECT_EQ(Adjust({0, 11, 13}, 0, 0, 0), (Pixel{0, 12, 13}));
  // Full saturation turns mid-gray red.
  EXPECT_EQ(Adjust({128, 128, 128}, 0, 1, 0), (Pixel{255, 1, 1}));
  EXPECT_EQ(Adjust({128, 128, 128}, 0, 3, 0), (Pixel{255, 1, 1}));  // clamped to 1
  // Saturation -1 gives gray sum >> 1; lightness +-1 gives white and black.
  EXPECT_EQ(Adjust({200, 50, 10}, 0, -1, 0), (Pixel{105, 105, 105}));
  EXPECT_EQ(Adjust({200, 50, 10}, 0.3f, 0.2f, 1), (Pixel{255, 255, 255}));
  EXPECT_EQ(Adjust({200, 50, 10}, 0.3f, 0.2f, -1), (Pixel{0, 0, 0}));
  // A third of a turn moves red to green.
  EXPECT_EQ(Adjust({200, 0, 0}, 1.0f / 3.0f, 0, 0), (Pixel{0, 200, 0}));
}

TEST(HueSaturation, ByteOrderFlagSwapsRedAndBlue) {
  EXPECT_EQ(Adjust({0, 0, 200}, 1.0f / 3.0f, 0, 0, 1), (Pixel{0, 200, 0}));  // B,G,R: red moves to green
  EXPECT_EQ(Adjust({13, 11, 0}, 0, 0, 0, 0x101), (Pixel{13, 12, 0}));       // low byte 1
  EXPECT_EQ(Adjust({13, 11, 0}, 0, 0, 0, 0x100), (Pixel{13, 11, 0}));       // low byte 0: R,G,B
}

TEST(HueSaturation, WholeTurnsWrapAndEveryHueEnds) {
  auto image = testing::RandomBytes(3 * 64, 21);
  auto run = [&](float hue) {
    auto copy = image;
    EXPECT_EQ(HueSaturation(copy.data(), copy.data(), 3 * 64, 64, 1, hue, 0.25f, -0.1f, 0), ImageOpResult::NoError);
    return copy;
  };
  const auto none = run(0.0f);
  for (float same : {1.0f, 2.0f, -1.0f, 1e30f, -1e30f, 16777216.0f, std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    EXPECT_EQ(run(same), none) << same;
  EXPECT_EQ(run(0.25f), run(1.25f));
  EXPECT_EQ(run(0.25f), run(-0.75f));
  EXPECT_EQ(run(0.25f), run(-2.75f));
  EXPECT_NE(run(0.25f), none);
  // A tiny negative shift rounds up to a whole turn, which is no shift.
  EXPECT_EQ(run(-1e-9f), none);
}

TEST(HueSaturation, InPlaceEqualsSeparateAndPaddingIsKept) {
  auto image = testing::RandomBytes(8 * 3, 4);  // width 2 in rows of 8 bytes
  std::vector<std::uint8_t> out(image.size(), 0xEE);
  ASSERT_EQ(HueSaturation(image.data(), out.data(), 8, 2, 3, 0.1f, 0.4f, 0.2f, 0), ImageOpResult::NoError);
  for (int r = 0; r < 3; ++r)
    for (int k = 6; k < 8; ++k) EXPECT_EQ(out[r * 8 + k], 0xEE);
  auto inPlace = image;
  ASSERT_EQ(HueSaturation(inPlace.data(), inPlace.data(), 8, 2, 3, 0.1f, 0.4f, 0.2f, 0), ImageOpResult::NoError);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 6; ++k) EXPECT_EQ(inPlace[r * 8 + k], out[r * 8 + k]);
}

}  // namespace
}  // namespace rastil
