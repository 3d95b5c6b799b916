// The images mfp scan writes row by row: PNG and TIFF files whole or not
// at all, and the images refused before a row is read.
#include "tools/mfp/scan_image.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using mfp::cli::ImageRoomRefusal;
using mfp::cli::ImageShape;
using mfp::cli::ScanImageFile;

class ScanImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = mfp::testing::MakeScratchFolder("mfp-scan-image");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }
  fs::path dir_;
};

ImageShape Colour(std::uint32_t width, std::uint32_t height) {
  ImageShape s;
  s.width = width, s.height = height, s.bits = 24, s.channels = 3, s.dpi = 300;
  return s;
}

// Two rows of two pixels, B, G, R as the source hands them, each row
// padded to 8 bytes.
const std::uint8_t kRows[2][8] = {{10, 20, 30, 40, 50, 60, 0, 0}, {70, 80, 90, 100, 110, 120, 0, 0}};

// The file holds R, G, B whichever format it is.
TEST_F(ScanImageTest, RowsGoToThePngOrTiffAsTheyCome) {
  for (const char* name : {"a.png", "a.tif"}) {
    const fs::path path = dir_ / name;
    ScanImageFile file(path, Colour(2, 2));
    std::string error;
    ASSERT_TRUE(file.Open(&error)) << error;
    EXPECT_FALSE(fs::exists(path)) << "no file of the name before the image is whole";
    ASSERT_TRUE(file.Row(kRows[0], &error)) << error;
    ASSERT_TRUE(file.Row(kRows[1], &error)) << error;
    EXPECT_FALSE(file.Row(kRows[1], &error)) << "a row more than the image has";
    ASSERT_TRUE(file.Finish(&error)) << error;
    std::vector<std::uint8_t> rgb;
    if (mfp::cli::IsTiffName(path.string())) {
      TIFF* tif = TIFFOpen(path.c_str(), "r");
      ASSERT_TRUE(tif);
      std::vector<std::uint8_t> row(TIFFScanlineSize(tif));
      for (std::uint32_t y = 0; y < 2; ++y) {
        ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1);
        rgb.insert(rgb.end(), row.begin(), row.end());
      }
      TIFFClose(tif);
    } else {
      png_image image{};
      image.version = PNG_IMAGE_VERSION;
      ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
      EXPECT_EQ(image.width, 2u);
      EXPECT_EQ(image.height, 2u);
      image.format = PNG_FORMAT_RGB;
      rgb.resize(PNG_IMAGE_SIZE(image));
      ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    }
    EXPECT_EQ(rgb, (std::vector<std::uint8_t>{30, 20, 10, 60, 50, 40, 90, 80, 70, 120, 110, 100})) << name;
    EXPECT_EQ(Files(), std::vector<std::string>{name});
    fs::remove(path);
  }
}

// An image that comes short leaves no part of itself, and the file of its
// name as it was.
TEST_F(ScanImageTest, AnImageThatComesShortLeavesTheFileThatWasThere) {
  for (const char* name : {"b.png", "b.tif"}) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "before";
    {
      ScanImageFile file(path, Colour(2, 2));
      std::string error;
      ASSERT_TRUE(file.Open(&error)) << error;
      ASSERT_TRUE(file.Row(kRows[0], &error)) << error;
      EXPECT_FALSE(file.Finish(&error));
      EXPECT_EQ(error, "the image came short: 1 of its 2 rows");
    }
    {
      ScanImageFile dropped(path, Colour(2, 2));  // given up after a row
      std::string error;
      ASSERT_TRUE(dropped.Open(&error)) << error;
      ASSERT_TRUE(dropped.Row(kRows[0], &error)) << error;
    }
    std::ifstream in(path);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "before") << name;
    EXPECT_EQ(Files(), std::vector<std::string>{name});
    fs::remove(path);
  }
}

// What is refused before a row is read: a file larger than its disk's free
// room, a native bitmap larger than a bitmap describes.
TEST(ScanImageRoom, ImagesTheirDiskOrABitmapCannotHold) {
  const ImageShape bed19200 = Colour(163200, 224640);  // 110 GB of colour
  ImageShape strip = Colour(163200, 192);
  struct Case {
    ImageShape shape;
    bool native;
    std::uint64_t free;
    const char* refusal;  // the start of it; empty: written
  };
  const std::uint64_t gb = 1000000000;
  for (const Case& c : {
           Case{bed19200, false, 80 * gb, "no space left on device for the image (163200 x 224640 pixels, up to 110.0 GB) in /d (80.0 GB free)"},
           Case{bed19200, false, 200 * gb, ""},
           Case{bed19200, true, 200 * gb, "the image (163200 x 224640 pixels, 110.0 GB) is too large for one bitmap"},
           Case{strip, true, 1 * gb, ""},
           Case{strip, false, strip.RowBytes() * 192, "no space left on device for the image (163200 x 192 pixels, up to 94.1 MB) in /d (94.0 MB free)"},
       }) {
    const std::string refusal = ImageRoomRefusal(c.shape, c.native, c.free, "/d");
    if (*c.refusal) {
      EXPECT_TRUE(refusal.starts_with(c.refusal)) << refusal;
    } else {
      EXPECT_EQ(refusal, "");
    }
  }
}

}  // namespace
