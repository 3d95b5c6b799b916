// mfp scanner on a machine set up by mfp setup, which installs the data
// source with its outside libraries and catalogue.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

class ScannerCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mfp-scan-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    ASSERT_EQ(Run("setup"), 0) << out_;
  }
  void TearDown() override { fs::remove_all(dir_); }
  int Run(const std::string& args) {
    std::string command = "MFP_ROOT='" + (dir_ / "root").string() + "' '" + (mfp::testing::BinDir() / "mfp").string() +
                          "' " + args + " > '" + (dir_ / "out.txt").string() + "' 2>&1";
    int code = WEXITSTATUS(std::system(command.c_str()));
    std::ifstream in(dir_ / "out.txt");
    std::stringstream text;
    text << in.rdbuf();
    out_ = text.str();
    return code;
  }
  bool Has(const std::string& text) const { return out_.find(text) != std::string::npos; }
  fs::path dir_;
  std::string out_;
};

TEST_F(ScannerCliTest, SetupInstallsTheDataSourceFolder) {
  const fs::path folder = dir_ / "root" / "c" / "WINNT" / "Twain_32" / "Tam77_00";
  // Windows names are found whatever their case (the installer writes MESSAGE.MSG).
  auto has = [&](std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::string found = entry.path().filename().string();
      for (char& c : found) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (found == name) return true;
    }
    return false;
  };
  for (const char* name : {"TamraScan.ds", "Brennas.dll", "Lutora.dll", "RastilS.dll", "Rastil16S.dll", "Dravel.dll",
                           "message.msg"}) {
    EXPECT_TRUE(has(name)) << name;
  }
}

TEST_F(ScannerCliTest, ShowSetAndReset) {
  ASSERT_EQ(Run("scanner"), 0) << out_;
  EXPECT_TRUE(Has("model=K770 Scanner\n")) << out_;
  EXPECT_TRUE(Has("holder=flatbed\n")) << out_;
  ASSERT_EQ(Run("scanner set dpi=1200 bed=8.5x14 warmup=3"), 0) << out_;
  ASSERT_EQ(Run("scanner model 8140 Flat"), 2) << "one word";
  ASSERT_EQ(Run("scanner model \"8140 Flat\""), 0) << out_;
  ASSERT_EQ(Run("scanner holder negative"), 0) << out_;
  ASSERT_EQ(Run("scanner next 1 0xFFFF002C"), 0) << out_;
  ASSERT_EQ(Run("scanner show"), 0) << out_;
  for (const char* line : {"model=8140 Flat\n", "dpi=1200\n", "bed=8.5x14\n", "warmup=3\n", "holder=negative\n",
                           "next.1=0xFFFF002C\n"}) {
    EXPECT_TRUE(Has(line)) << line << out_;
  }
  ASSERT_EQ(Run("scanner next 1 none"), 0) << out_;
  ASSERT_EQ(Run("scanner show"), 0);
  EXPECT_FALSE(Has("next.1")) << out_;

  // What it refuses, with the reason.
  EXPECT_EQ(Run("scanner set dpi=9"), 1);
  EXPECT_TRUE(Has("dpi: 50 to 4800")) << out_;
  EXPECT_EQ(Run("scanner set colour=red"), 1);
  EXPECT_TRUE(Has("unknown setting colour")) << out_;
  EXPECT_EQ(Run("scanner page nowhere.bmp"), 1);
  EXPECT_TRUE(Has("nowhere.bmp")) << out_;

  ASSERT_EQ(Run("scanner reset"), 0);
  ASSERT_EQ(Run("scanner"), 0);
  EXPECT_TRUE(Has("dpi=600\n")) << out_;
  ASSERT_EQ(Run("scanner log"), 0);
  EXPECT_EQ(out_, "");
}

}  // namespace

namespace {

// A scan without the interface through the source manager: both
// transfers write the PNG; a bad option is one clear line.
TEST_F(ScannerCliTest, ScanWritesThePageAsAPng) {
  for (const char* xfer : {"memory", "native"}) {
    const fs::path out = dir_ / (std::string(xfer) + ".png");
    ASSERT_EQ(Run("scan '" + out.string() + "' --type gray --dpi 50 --frame 0,0,2,1 --xfer " + xfer), 0) << out_;
    EXPECT_TRUE(Has("100 x 50 pixels, 8 bits a pixel, 50 dpi")) << out_;
    std::ifstream in(out, std::ios::binary);
    char signature[8] = {};
    in.read(signature, 8);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
  }
  EXPECT_EQ(Run("scan out.png --xfer file"), 1);
  EXPECT_EQ(out_, "mfp scan: --xfer takes memory or native\n");
  EXPECT_EQ(Run("scan out.bmp"), 1);
  EXPECT_EQ(out_, "mfp scan: the output file must end in .png or .tif\n");
  EXPECT_EQ(Run("scan out.tif --blur 3"), 1);
  EXPECT_EQ(out_, "mfp scan: --blur needs a whole number from 0 to 2\n");
}

// TIFF images of each depth carry their size, samples and resolution;
// colour rows are R, G, B.
TEST_F(ScannerCliTest, ScanWritesTiffsFromOneTo48Bits) {
  struct Case {
    const char* options;
    std::uint16_t samples, bits;
  };
  for (const Case& c : {Case{"--type bw", 1, 1}, Case{"--type gray", 1, 8}, Case{"--type color --invert", 3, 8},
                        Case{"--type color --xfer native --wizard 3", 3, 8}, Case{"--type gray --bits 16", 1, 16},
                        Case{"--type color --bits 16 --xfer native", 3, 16}}) {
    const fs::path out = dir_ / "out.tif";
    ASSERT_EQ(Run("scan '" + out.string() + "' --dpi 50 --frame 0,0,2,1 " + c.options), 0) << out_;
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    ASSERT_TRUE(tif) << c.options;
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 0, bits = 0, unit = 0;
    float xres = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
    EXPECT_EQ(width, 100u) << c.options;
    EXPECT_EQ(height, 50u);
    EXPECT_EQ(samples, c.samples);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(unit, RESUNIT_INCH);
    EXPECT_FLOAT_EQ(xres, 50);
    if (samples == 3) {
      // The test page's red rises across the page: the last pixel of a row
      // is redder than the first (bluer for the inverted page).
      std::vector<std::uint8_t> row(TIFFScanlineSize(tif));
      ASSERT_EQ(TIFFReadScanline(tif, row.data(), 0, 0), 1);
      const std::size_t last = 99 * 3 * (bits / 8) + (bits / 8 - 1);  // the high byte of the last red
      const std::size_t first = bits / 8 - 1;
      if (std::string(c.options).find("--invert") != std::string::npos) {
        EXPECT_LT(row[last], row[first]);
      } else {
        EXPECT_GT(row[last], row[first]) << c.options;
      }
    }
    TIFFClose(tif);
  }
}

}  // namespace
