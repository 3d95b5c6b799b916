// The colour preview's image operations: the worked contrast examples, the
// brightness step, offsets in both byte orders at 24 and 32 bits, the
// column and row window of the table, and saturation -1 making grey.
#include <gtest/gtest.h>

#include <vector>

#include "maintenance/colour_preview.h"

namespace mfp::maintenance {
namespace {

// A brightness of 10 adds 20 and the result is held to 0..255, so 240 gives 255, and 15 at -10
// gives 0. A negative contrast pulls both ends inward by its amount: at -50, 0 becomes 50 and 255
// becomes 205.
TEST(ColourPreview, BrightnessAndContrastTable) {
  struct Case {
    int brightness, contrast, in, out;
  } cases[] = {
      {0, 0, 77, 77},     {0, 50, 0, 0},      {0, 50, 49, 0},     {0, 50, 50, 0},    {0, 50, 100, 82},
      {0, 50, 150, 165},  {0, 50, 180, 255},  {0, 50, 255, 255},  {0, -50, 0, 50},   {0, -50, 255, 205},
      {0, -100, 0, 100},  {0, -100, 255, 155}, {10, 0, 0, 20},    {10, 0, 240, 255}, {-10, 0, 15, 0},
      {10, 50, 80, 82},   // brightness first: 80 + 20 = 100, then the contrast
      {0, 100, 90, 0},    {0, 100, 120, 93},  {0, 100, 200, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BrightnessContrastTable(c.brightness, c.contrast)[static_cast<std::size_t>(c.in)], c.out)
        << "b " << c.brightness << " c " << c.contrast << " v " << c.in;
  }
}

TEST(ColourPreview, BrightnessContrastChangesOnlyItsWindow) {
  const int width = 3;  // rows of 12 bytes, the last three padding
  std::vector<std::uint8_t> rows(12 * 3, 100);
  // The ranges are half open, rows 1 to 2 and then columns 1 to 3. Only columns 1 and 2 of row 1
  // change, which are its bytes 3 to 8, from 100 to 120.
  ApplyBrightnessContrast(10, 0, rows.data(), width, 1, 2, 1, 3);
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < 12; ++i)
      EXPECT_EQ(rows[static_cast<std::size_t>(y * 12 + i)], y == 1 && i >= 3 && i < 9 ? 120 : 100) << y << "," << i;
}

TEST(ColourPreview, OffsetsPerChannelInBothOrdersAndDepths) {
  struct Case {
    std::uint8_t bits, blueFirst;
  } cases[] = {{24, 1}, {24, 0}, {32, 1}, {32, 0}};
  // The offsets reach both limits: 300 drives every blue to 255, and -20 takes a green of 15 to 0.
  const ChannelOffsets offsets{50, -20, 300};
  for (const Case& c : cases) {
    const int width = 2, pixel = c.bits / 8, stride = 8;  // (2*3+3)&~3 and 2*4
    std::vector<std::uint8_t> src(static_cast<std::size_t>(stride) * 2), dst(src.size(), 0xEE);
    // The last of the 16 bytes is 155, so the cast never wraps. The 0xEE in the destination shows
    // later which bytes were left alone.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(10 * i + 5);
    ImageDesc image;
    image.width = width;
    image.height = 2;
    image.bitsPerPixel = c.bits;
    image.blueFirst = c.blueFirst;
    image.source = src.data();
    image.destination = dst.data();
    ASSERT_EQ(AdjustRGBOffsets(&image, &offsets), 1);
    // Green is the middle byte in both orders, so only red and blue trade places between 0 and 2.
    const int red = c.blueFirst ? 2 : 0, blue = 2 - red;
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::size_t at = static_cast<std::size_t>(y * stride + x * pixel);
        EXPECT_EQ(dst[at + red], std::min(src[at + red] + 50, 255));
        EXPECT_EQ(dst[at + 1], std::max(src[at + 1] - 20, 0));
        EXPECT_EQ(dst[at + blue], 255);
        if (pixel == 4) {
          EXPECT_EQ(dst[at + 3], 0xEE) << "the fourth byte is not written";
        }
      }
    }
    if (c.bits == 24) {
      EXPECT_EQ(dst[6], 0xEE) << "row padding is not written";
    }
  }
}

TEST(ColourPreview, OffsetsRefuseUnusableDescriptions) {
  std::uint8_t px[4] = {};
  const ChannelOffsets offsets{1, 1, 1};
  ImageDesc good;
  good.width = good.height = 1;
  good.source = px;
  good.destination = px;
  // Each call changes a fresh copy of the good description, so a refusal can come only from the
  // one field altered. The last call alters nothing and must succeed, which proves the starting
  // description valid.
  auto with = [&](auto change) {
    ImageDesc d = good;
    change(d);
    return AdjustRGBOffsets(&d, &offsets);
  };
  EXPECT_EQ(AdjustRGBOffsets(nullptr, &offsets), 0);
  EXPECT_EQ(AdjustRGBOffsets(&good, nullptr), 0);
  EXPECT_EQ(with([](ImageDesc& d) { d.kind = 1; }), 0);
  EXPECT_EQ(with([](ImageDesc& d) { d.planes = 2; }), 0);
  EXPECT_EQ(with([](ImageDesc& d) { d.bitsPerPixel = 16; }), 0);
  EXPECT_EQ(with([](ImageDesc& d) { d.source = nullptr; }), 0);
  EXPECT_EQ(with([](ImageDesc& d) { d.destination = nullptr; }), 0);
  EXPECT_EQ(with([](ImageDesc&) {}), 1);
}

TEST(ColourPreview, HlsSaturationMinusOneMakesGreyAndEmptyIsRefused) {
  const std::uint8_t src[6] = {10, 200, 90, 255, 0, 30};
  std::uint8_t dst[6] = {};
  ASSERT_TRUE(AdjustHLS(src, dst, 6, 2, 1, 0.0, -1.0, 0.0, true));
  // At saturation -1 all three channels become the lightness, half the sum of the largest and
  // smallest: 10 and 200 give 105, and 255 and 0 give 127.
  EXPECT_EQ(dst[0], (200 + 10) >> 1);
  EXPECT_EQ(dst[1], dst[0]);
  EXPECT_EQ(dst[2], dst[0]);
  EXPECT_EQ(dst[3], (255 + 0) >> 1);
  EXPECT_EQ(dst[5], dst[3]);
  // No change at all with every factor 0.
  ASSERT_TRUE(AdjustHLS(src, dst, 6, 2, 1, 0.0, 0.0, 0.0, false));
  // The destination still held the greys of the first call, so equality shows that the pixels were
  // written again and came through the conversion exactly.
  EXPECT_EQ(std::vector<std::uint8_t>(dst, dst + 6), std::vector<std::uint8_t>(src, src + 6));
  EXPECT_FALSE(AdjustHLS(nullptr, dst, 6, 2, 1, 0, 0, 0, true));
  EXPECT_FALSE(AdjustHLS(src, dst, 6, 0, 1, 0, 0, 0, true));
  EXPECT_FALSE(AdjustHLS(src, dst, 6, 2, 0, 0, 0, 0, true));
}

}  // namespace
}  // namespace mfp::maintenance
