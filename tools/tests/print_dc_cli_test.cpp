// mfp print-dc on machines made by mfp setup: an image larger than the
// printable area, printed in StretchDIBits bands on a printer DC of the
// installed printer, passes the driver, journal, spooler, print monitor and
// the plugged device on both flavours; the printed sheet shows it fitted to
// the printable width, its shape kept and its bands in place.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* At(int x, int y) const { return rgb.data() + (std::size_t(y) * width + x) * 3; }
};

bool WritePng(const fs::path& file, const Picture& p) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = p.width;
  image.height = p.height;
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, file.c_str(), 0, p.rgb.data(), 0, nullptr) != 0;
}

Picture ReadPng(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture p;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return p;
  image.format = PNG_FORMAT_RGB;
  p.width = int(image.width);
  p.height = int(image.height);
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) p = {};
  return p;
}

int Luminance(const std::uint8_t* c) { return (299 * c[0] + 587 * c[1] + 114 * c[2]) / 1000; }

// The rows and columns of a sheet that hold ink (right < 0 when none do).
struct Box {
  int left, right, top, bottom;
};
Box InkBox(const Picture& sheet) {
  Box b{sheet.width, -1, sheet.height, -1};
  for (int y = 0; y < sheet.height; ++y) {
    for (int x = 0; x < sheet.width; ++x) {
      if (Luminance(sheet.At(x, y)) > 240) continue;
      b = {std::min(b.left, x), std::max(b.right, x), std::min(b.top, y), std::max(b.bottom, y)};
    }
  }
  return b;
}

class PrintDcCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mfp-printdc-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  int Run(const std::string& arguments) {
    const std::string command = "cd '" + dir_.string() + "' && MFP_ROOT='" + (dir_ / "root").string() + "' '" +
                                MFP_BIN_DIR "/mfp' " + arguments + " > out.txt 2>&1";
    const int status = WEXITSTATUS(std::system(command.c_str()));
    std::ifstream in(dir_ / "out.txt");
    std::stringstream text;
    text << in.rdbuf();
    output_ = text.str();
    return status;
  }

  fs::path dir_;
  std::string output_;
};

// 2600 x 1400 pixels at 300 dpi, 24 bits: more than the band limit (two
// bands) and wider than A4's printable 200 mm (2362 dots at 300 dpi), so it
// is fitted to 2362 x 1271 dots, and lands where mfp print puts the same
// image fitted to the printable area. The upper half is black, the lower half
// mid grey: the source's first band (its bottom rows) must land at the
// bottom of the printed box.
TEST_F(PrintDcCliTest, AnImageInBandsPrintsFittedOnBothFlavours) {
  Picture image{2600, 1400, {}};
  image.rgb.resize(std::size_t(image.width) * image.height * 3);
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t level = y < image.height / 2 ? 0 : 128;
    std::fill_n(image.rgb.begin() + std::ptrdiff_t(y) * image.width * 3, image.width * 3, level);
  }
  ASSERT_TRUE(WritePng(dir_ / "halves.png", image));

  for (const char* flavour : {"98", "2000"}) {
    SCOPED_TRACE(flavour);
    fs::remove_all(dir_ / "root");
    ASSERT_EQ(Run(std::string("setup --flavour ") + flavour), 0) << output_;
    ASSERT_EQ(Run("device plug"), 0) << output_;
    const std::string out = std::string("sheets") + flavour;
    ASSERT_EQ(Run("print-dc halves.png --out " + out + " --dpi 100"), 0) << output_;
    EXPECT_NE(output_.find("in 2 bands"), std::string::npos) << output_;
    const Picture sheet = ReadPng(dir_ / out / "halves-sheet1.png");
    ASSERT_GT(sheet.width, 0) << output_;
    const Box box = InkBox(sheet);
    ASSERT_GE(box.right, 0) << "nothing printed";
    // 1271 dots at 300 dpi are 424 sheet pixels at 100 dpi.
    EXPECT_NEAR(box.bottom - box.top + 1, 424, 2);
    // Where mfp print puts the same image fitted to the printable area.
    ASSERT_EQ(Run("print halves.png --out ref" + std::string(flavour) + " --dpi 100"), 0) << output_;
    const Box reference = InkBox(ReadPng(dir_ / ("ref" + std::string(flavour)) / "halves-sheet1.png"));
    EXPECT_NEAR(box.left, reference.left, 2);
    EXPECT_NEAR(box.right, reference.right, 2);
    EXPECT_NEAR(box.top, reference.top, 2);
    EXPECT_NEAR(box.bottom, reference.bottom, 2);
    const int left = box.left, right = box.right, top = box.top, bottom = box.bottom;

    // Each half's mean level, away from the edges and the band line.
    auto mean = [&](int y0, int y1) {
      long sum = 0, n = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = left + 20; x < right - 20; ++x, ++n) sum += Luminance(sheet.At(x, y));
      }
      return n ? sum / n : 255;
    };
    const int half = (top + bottom) / 2;
    EXPECT_LT(mean(top + 10, half - 10), 60);
    const long lower = mean(half + 10, bottom - 10);
    EXPECT_GT(lower, 80);
    EXPECT_LT(lower, 200);

    Run("spooler stop");
    Run("device unplug");
    Run("service stop kernel");
  }
}

TEST_F(PrintDcCliTest, BadInputsFailWithOneClearLine) {
  EXPECT_EQ(Run("print-dc"), 2);
  EXPECT_EQ(Run("print-dc x.png --depth 16"), 2);
  EXPECT_EQ(Run("print-dc x.png --image-dpi -1"), 2);
  EXPECT_EQ(Run("print-dc --help"), 0);
  ASSERT_EQ(Run("setup --flavour 98"), 0) << output_;
  EXPECT_EQ(Run("print-dc missing.png"), 1);
  ASSERT_TRUE(WritePng(dir_ / "small.png", Picture{8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 0)}));
  EXPECT_EQ(Run("print-dc small.png --printer Nowhere"), 1);
  EXPECT_NE(output_.find("no printer DC for Nowhere"), std::string::npos) << output_;
  EXPECT_EQ(Run("print-dc small.png"), 1);  // the installed printer needs a plugged device
  EXPECT_NE(output_.find("mfp device plug"), std::string::npos) << output_;
}

}  // namespace
