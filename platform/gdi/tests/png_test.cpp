// PNG output of bitmaps and DCs.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>

#include "platform/gdi/tests/canvas.h"

namespace {

using mfp::testing::Canvas;

// Bitmaps are written to PNG files, once by bitmap handle and once through a DC, and read back
// with libpng as packed RGB to compare with the source pixels. ReadPng returns an empty vector on
// failure and sets the size only on success, so callers start from 0 x 0 and assert the size
// before they index the pixels.
std::vector<std::uint8_t> ReadPng(const std::filesystem::path& file, png_uint_32* w, png_uint_32* h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  *w = image.width;
  *h = image.height;
  return rgb;
}

TEST(GdiPng, BitmapsAndDcsWriteTopDownRgb) {
  // The process id keeps test runs at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("gdi_png_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (int bpp : {24, 32}) {
    SCOPED_TRACE(bpp);
    // The canvas is bottom-up, so the writer has to reverse the rows.
    Canvas c(3, 2, bpp, false);
    c.Fill(RGB(255, 255, 255));
    c.Set(0, 0, RGB(200, 100, 50));
    c.Set(2, 1, RGB(1, 2, 3));
    std::string error;
    ASSERT_TRUE(mfp::gdi::WritePng(c.bitmap(), dir / "b.png", &error)) << error;
    ASSERT_TRUE(mfp::gdi::WritePng(c.dc(), dir / "d.png", &error)) << error;
    for (const char* name : {"b.png", "d.png"}) {
      png_uint_32 w = 0, h = 0;
      auto rgb = ReadPng(dir / name, &w, &h);
      ASSERT_EQ(w, 3u);
      ASSERT_EQ(h, 2u);
      EXPECT_EQ(rgb, mfp::gdi::ReadRgb(c.bitmap()));
      EXPECT_EQ(rgb[0], 200);
      EXPECT_EQ(rgb[1], 100);
      EXPECT_EQ(rgb[2], 50);
      // Pixel (2, 1) starts at byte (1 * 3 + 2) * 3 = 15.
      EXPECT_EQ(rgb[15], 1);
      EXPECT_EQ(rgb[17], 3);
    }
  }
  std::string error;
  EXPECT_FALSE(mfp::gdi::WritePng(HBITMAP{}, dir / "none.png", &error));
  // The parent directories do not exist, so the file cannot be opened.
  EXPECT_FALSE(mfp::gdi::WritePng(CreateCompatibleDC(HDC{}), dir / "no" / "such" / "dir.png", &error));
  EXPECT_FALSE(error.empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
