// mfp print-dc on machines made by mfp setup: an image larger than the
// printable area, printed in StretchDIBits bands on a printer DC of the
// installed printer, passes the driver, journal, spooler, print monitor and
// the plugged device on both flavours; the printed sheet shows it fitted to
// the printable width, its shape kept and its bands in place. So does a
// scan that the MFP application prints (mfp scan-to printer, mfp copy),
// and an image that mfp copy-test hands to the print monitor's copy
// functions.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/testing/setup_root.h"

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

// A picture whose upper half is black and lower half mid grey.
Picture Halves(int width, int height) {
  Picture p{width, height, {}};
  p.rgb.resize(std::size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t level = y < height / 2 ? 0 : 128;
    std::fill_n(p.rgb.begin() + std::ptrdiff_t(y) * width * 3, width * 3, level);
  }
  return p;
}

// The halves printed in `box` of the sheet: black above, grey below (the
// source's first band, its bottom rows, at the bottom), measured away from
// the edges by `inset` and from the band line.
void ExpectHalves(const Picture& sheet, const Box& box, int inset) {
  auto mean = [&](int y0, int y1) {
    long sum = 0, n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = box.left + inset; x < box.right - inset; ++x, ++n) sum += Luminance(sheet.At(x, y));
    }
    return n ? sum / n : 255;
  };
  const int half = (box.top + box.bottom) / 2;
  EXPECT_LT(mean(box.top + 10, half - 10), 60);
  const long lower = mean(half + 10, box.bottom - 10);
  EXPECT_GT(lower, 80);
  EXPECT_LT(lower, 200);
}

class PrintDcCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mfp-printdc-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  int Run(const std::string& arguments) { return RunOn("real", arguments); }
  // A scan through the MFP application on the virtual clock: the fixed
  // waits of its data source (a second and more for the interface to
  // close, half a second before the scanner's library is unloaded) pass
  // at once. The spooler, the monitor and the device run on the real
  // clock as ever, and mfp waits for the job in real time.
  int Scan(const std::string& arguments) { return RunOn("virtual", arguments); }
  int RunOn(const std::string& clock, const std::string& arguments) {
    const std::string command = "cd '" + dir_.string() + "' && MFP_CLOCK=" + clock + " MFP_ROOT='" +
                                (dir_ / "root").string() + "' '" MFP_BIN_DIR "/mfp' " + arguments + " > out.txt 2>&1";
    const int status = WEXITSTATUS(std::system(command.c_str()));
    std::ifstream in(dir_ / "out.txt");
    std::stringstream text;
    text << in.rdbuf();
    output_ = text.str();
    return status;
  }
  // A fresh machine as mfp setup makes it (platform/testing/setup_root.h).
  int SetUpMachine(const std::string& flavour = "2000") {
    return mfp::testing::InstallMachine(dir_ / "root", flavour, [this](const std::string& a) { return Run(a); });
  }

  // A fresh machine of the flavour with the device plugged in.
  void SetUpFlavour(const std::string& flavour) {
    fs::remove_all(dir_ / "root");
    ASSERT_EQ(SetUpMachine(flavour), 0) << output_;
    ASSERT_EQ(Run("device plug"), 0) << output_;
  }
  void StopMachine() {
    Run("spooler stop");
    Run("device unplug");
    Run("service stop kernel");
  }

  fs::path dir_;
  std::string output_;
};

// 2600 x 1400 pixels at 300 dpi, 24 bits: more than the band limit (two
// bands) and wider than A6's printable 95 mm (1122 dots at 300 dpi), so it
// is fitted to 1122 x 604 dots, and lands where mfp print puts the same
// image fitted to the printable area. (An A6 page: the road carries a
// quarter of the dots of an A4 page, in the same two bands.) The upper half is black, the lower half
// mid grey: the source's first band (its bottom rows) must land at the
// bottom of the printed box.
TEST_F(PrintDcCliTest, AnImageInBandsPrintsFittedOnBothFlavours) {
  ASSERT_TRUE(WritePng(dir_ / "halves.png", Halves(2600, 1400)));

  for (const char* flavour : {"98", "2000"}) {
    SCOPED_TRACE(flavour);
    ASSERT_NO_FATAL_FAILURE(SetUpFlavour(flavour));
    const std::string out = std::string("sheets") + flavour;
    ASSERT_EQ(Run("print-dc halves.png --paper a6 --out " + out + " --dpi 100"), 0) << output_;
    EXPECT_NE(output_.find("in 2 bands"), std::string::npos) << output_;
    const Picture sheet = ReadPng(dir_ / out / "halves.png-sheet1.png");
    ASSERT_GT(sheet.width, 0) << output_;
    const Box box = InkBox(sheet);
    ASSERT_GE(box.right, 0) << "nothing printed";
    // 604 dots at 300 dpi are 201 sheet pixels at 100 dpi.
    EXPECT_NEAR(box.bottom - box.top + 1, 201, 2);
    // Where mfp print puts the same image fitted to the printable area.
    ASSERT_EQ(Run("print halves.png --paper a6 --out ref" + std::string(flavour) + " --dpi 100"), 0) << output_;
    const Box reference = InkBox(ReadPng(dir_ / ("ref" + std::string(flavour)) / "halves.png-sheet1.png"));
    EXPECT_NEAR(box.left, reference.left, 2);
    EXPECT_NEAR(box.right, reference.right, 2);
    EXPECT_NEAR(box.top, reference.top, 2);
    EXPECT_NEAR(box.bottom, reference.bottom, 2);
    ExpectHalves(sheet, box, 20);
    StopMachine();
  }
}

// 1200 x 1800 pixels on the bed, a pixel per optical pixel (600 dpi): an
// original of 2 x 3 inches, its upper half black, its lower half mid grey.
// Scanned at 100 dpi and printed at the scan's resolution it covers 200 x
// 300 pixels of the 100-dpi sheet, the black half on top; copied in black
// and white, an original's black top third prints black.
TEST_F(PrintDcCliTest, AScanThroughTheApplicationPrintsAtItsOwnSizeOnBothFlavours) {
  ASSERT_TRUE(WritePng(dir_ / "halves.png", Halves(1200, 1800)));

  // On Windows 2000 through scan-to printer, on Windows 98 through copy:
  // the same road.
  for (const char* flavour : {"2000", "98"}) {
    SCOPED_TRACE(flavour);
    ASSERT_NO_FATAL_FAILURE(SetUpFlavour(flavour));
    const std::string out = std::string("sheets") + flavour;
    const std::string scan = " --original halves.png --dpi 100 --frame 0,0,2,3 --out " + out;
    ASSERT_EQ(Scan(std::string(flavour) == "98" ? "copy" + scan : "scan-to printer" + scan), 0) << output_;
    EXPECT_EQ(output_.find("box:"), std::string::npos) << output_;
    const Picture sheet = ReadPng(dir_ / out / "scan-page1-sheet1.png");
    ASSERT_GT(sheet.width, 0) << output_;
    const Box box = InkBox(sheet);
    ASSERT_GE(box.right, 0) << "nothing printed";
    EXPECT_NEAR(box.right - box.left + 1, 200, 3);
    EXPECT_NEAR(box.bottom - box.top + 1, 300, 3);
    ExpectHalves(sheet, box, 10);
    if (std::string(flavour) == "98") {
      // In black and white a copy is no negative: the black top third of
      // an original otherwise white prints black, and the rest nothing.
      Picture third{1200, 1800, std::vector<std::uint8_t>(1200 * 1800 * 3, 255)};
      std::fill_n(third.rgb.begin(), 1200 * 600 * 3, 0);
      ASSERT_TRUE(WritePng(dir_ / "third.png", third));
      ASSERT_EQ(Scan("copy --original third.png --dpi 100 --mode bw --frame 0,0,2,3 --out bw"), 0) << output_;
      const Picture bw = ReadPng(dir_ / "bw" / "scan-page1-sheet1.png");
      const Box ink = InkBox(bw);
      ASSERT_GE(ink.right, 0) << "nothing printed";
      EXPECT_NEAR(ink.right - ink.left + 1, 200, 3);
      EXPECT_NEAR(ink.bottom - ink.top + 1, 100, 3) << "a negative inks the other two thirds";
      long sum = 0, n = 0;
      for (int y = ink.top + 5; y < ink.bottom - 5; ++y) {
        for (int x = ink.left + 5; x < ink.right - 5; ++x, ++n) sum += Luminance(bw.At(x, y));
      }
      EXPECT_LT(n ? sum / n : 255, 60);
    }
    StopMachine();
  }
}

// A step wedge of eight greys, 0 to 224 in steps of 32, 150 optical
// pixels (a quarter inch) each, an inch tall: copied in grey it prints each
// step as a colour copy of it does, the patches' means within a few levels
// of the colour copy's, on both flavours (mfp copy on Windows 98, scan-to
// printer on Windows 2000), and no step vanishes into the paper.
TEST_F(PrintDcCliTest, AGreyCopyPrintsEachGreyAsAColourCopyDoes) {
  constexpr int kSteps = 8, kStep = 150;
  Picture wedge{kSteps * kStep, 600, {}};
  for (int y = 0; y < wedge.height; ++y) {
    for (int k = 0; k < kSteps; ++k) wedge.rgb.insert(wedge.rgb.end(), std::size_t(kStep) * 3, std::uint8_t(32 * k));
  }
  ASSERT_TRUE(WritePng(dir_ / "wedge.png", wedge));
  // Each step's mean on the 100-dpi sheet (25 x 100 pixels from the first
  // step's top left corner), away from the steps' borders.
  auto patches = [](const Picture& sheet) {
    const Box ink = InkBox(sheet);
    std::vector<long> means;
    for (int k = 0; k < kSteps && ink.right >= 0; ++k) {
      long sum = 0, n = 0;
      for (int y = ink.top + 25; y < ink.top + 75; ++y) {
        for (int x = ink.left + 25 * k + 6; x < ink.left + 25 * k + 19; ++x, ++n) sum += Luminance(sheet.At(x, y));
      }
      means.push_back(n ? sum / n : 255);
    }
    return means;
  };
  for (const char* flavour : {"98", "2000"}) {
    SCOPED_TRACE(flavour);
    ASSERT_NO_FATAL_FAILURE(SetUpFlavour(flavour));
    const std::string verb = std::string(flavour) == "98" ? "copy" : "scan-to printer";
    std::vector<long> means[2];
    for (int grey = 0; grey < 2; ++grey) {
      const std::string out = std::string(grey ? "grey" : "colour") + flavour;
      ASSERT_EQ(Scan(verb + " --original wedge.png --dpi 100 --frame 0,0,2,1 --mode " + (grey ? "gray" : "color") +
                     " --out " + out),
                0)
          << output_;
      means[grey] = patches(ReadPng(dir_ / out / "scan-page1-sheet1.png"));
      ASSERT_EQ(means[grey].size(), std::size_t(kSteps)) << output_;
    }
    for (int k = 0; k < kSteps; ++k) {
      EXPECT_NEAR(means[1][k], means[0][k], 4) << "step " << 32 * k;
      if (k > 0) {
        EXPECT_GT(means[1][k], means[1][k - 1]) << "step " << 32 * k;
      }
    }
    EXPECT_LT(means[1][kSteps - 1], 240) << "the lightest step vanished";
    StopMachine();
  }
}

// mfp copy-test hands the page to the print monitor's copy functions as
// the copier does. An image as large as A4's printable area at 300 dpi,
// 2400 x 3300 pixels, marked on each side (black left and top, red right,
// blue bottom, 24 pixels each), prints whole on both flavours: all four
// marks on the 100-dpi sheet, 800 x 1100 pixels, the left and top from the
// sheet's edges by the copy's margins (48 dots, 16 pixels).
TEST_F(PrintDcCliTest, ACopyPrintsTheWholeImageOnBothFlavours) {
  constexpr int kWidth = 2400, kHeight = 3300, kMark = 24;
  Picture marked{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 3, 255)};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* c = marked.rgb.data() + (std::size_t(y) * kWidth + x) * 3;
      if (x < kMark || y < kMark) c[0] = c[1] = c[2] = 0;
      else if (y >= kHeight - kMark) c[0] = c[1] = 0;
      else if (x >= kWidth - kMark) c[1] = c[2] = 0;
    }
  }
  ASSERT_TRUE(WritePng(dir_ / "marked.png", marked));
  for (const char* flavour : {"98", "2000"}) {
    SCOPED_TRACE(flavour);
    ASSERT_NO_FATAL_FAILURE(SetUpFlavour(flavour));
    const std::string out = std::string("copy") + flavour;
    ASSERT_EQ(Run("copy-test marked.png --out " + out), 0) << output_;
    const Picture sheet = ReadPng(dir_ / out / "marked.png-sheet1.png");
    ASSERT_GT(sheet.width, 0) << output_;
    // The extent of the pixels of one colour along a row or a column.
    auto extent = [&](bool row, int at, auto is) {
      int first = -1, last = -1;
      for (int i = 0; i < (row ? sheet.width : sheet.height); ++i) {
        if (!is(row ? sheet.At(i, at) : sheet.At(at, i))) continue;
        if (first < 0) first = i;
        last = i;
      }
      return std::pair{first, last};
    };
    auto black = [](const std::uint8_t* c) { return Luminance(c) < 60; };
    auto red = [](const std::uint8_t* c) { return c[0] > 160 && c[1] < 100 && c[2] < 100; };
    auto blue = [](const std::uint8_t* c) { return c[2] > 160 && c[0] < 100 && c[1] < 100; };
    const int midRow = 16 + 550, midColumn = 16 + 400;
    const int left = extent(true, midRow, black).first, top = extent(false, midColumn, black).first;
    EXPECT_NEAR(left, 16, 1);
    EXPECT_NEAR(top, 16, 1);
    const auto [redFirst, right] = extent(true, midRow, red);
    ASSERT_GE(right, 0) << "the right edge did not print";
    EXPECT_NEAR(right - left + 1, 800, 1);
    EXPECT_NEAR(right - redFirst + 1, 8, 1);
    const auto [blueFirst, bottom] = extent(false, midColumn, blue);
    ASSERT_GE(bottom, 0) << "the bottom edge did not print";
    EXPECT_NEAR(bottom - top + 1, 1100, 1);
    EXPECT_NEAR(bottom - blueFirst + 1, 8, 1);
    StopMachine();
  }
}

TEST_F(PrintDcCliTest, BadInputsFailWithOneClearLine) {
  EXPECT_EQ(Run("print-dc"), 2);
  EXPECT_EQ(Run("print-dc x.png --depth 16"), 2);
  EXPECT_EQ(Run("print-dc x.png --image-dpi -1"), 2);
  EXPECT_EQ(Run("print-dc --help"), 0);
  ASSERT_EQ(SetUpMachine("98"), 0) << output_;
  EXPECT_EQ(Run("print-dc missing.png"), 1);
  ASSERT_TRUE(WritePng(dir_ / "small.png", Picture{8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 0)}));
  EXPECT_EQ(Run("print-dc small.png --printer Nowhere"), 1);
  EXPECT_NE(output_.find("no printer queue 'Nowhere' (queues: MFP K770)"), std::string::npos) << output_;
  EXPECT_EQ(Run("print-dc small.png"), 1);  // the installed printer needs a plugged device
  EXPECT_NE(output_.find("mfp device plug"), std::string::npos) << output_;
}

}  // namespace
