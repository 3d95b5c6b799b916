// The road below the print monitor through the real libraries installed in
// a machine root: a grey wedge printed at each resolution and in each ink
// set reaches the simulated printer, which must accept the stream, fire
// exactly the dots the halftoning made, and show them as a wedge should.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "device/printed_page.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/machine_fixture.h"
#include "tools/datagen/datagen.h"
#include "tools/mfp/raster.h"

namespace {

using mfp::road::JobOptions;

constexpr const char* kModel = "C:\\WINNT\\system32\\K770\\";
constexpr const char* kStream = "C:\\job.prn";
// Grey levels of the wedge's patches, from white to black.
constexpr int kWedge[] = {255, 224, 192, 160, 128, 96, 64, 0};
constexpr int kPatches = static_cast<int>(std::size(kWedge));

struct Strip {
  int row;
  std::vector<std::uint8_t> bits;
};

class Recorder final : public mfp::road::RoadObserver {
 public:
  void OnStrip(const std::uint8_t* bits, int planes, int rowBytes, int row, int, int) override {
    strips.push_back({row, std::vector<std::uint8_t>(bits, bits + static_cast<std::size_t>(planes) * rowBytes)});
    this->rowBytes = rowBytes;
  }
  std::vector<Strip> strips;
  int rowBytes = 0;
};

// A page-wide wedge, one image pixel per page pixel, as tall as the
// printable area allows up to 300 rows.
mfp::road::RgbImage Wedge(const mfp::road::PageGeometry& page) {
  mfp::road::RgbImage image;
  image.width = page.printableWidth;
  image.height = std::min(page.printableHeight, 300);
  image.rgb.resize(static_cast<std::size_t>(image.width) * 3 * static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      std::fill_n(image.Row(y) + 3 * static_cast<std::size_t>(x), 3,
                  static_cast<std::uint8_t>(kWedge[x * kPatches / image.width]));
  return image;
}

class RoadTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    machine_.Install(mfp::testing::BinDir() / "Huetone.dll", std::string(kModel) + "Huetone.dll");
    machine_.Install(mfp::testing::BinDir() / "VemoDpp.DLL", std::string(kModel) + "VemoDpp.DLL");
    for (const auto& file : mfp::datagen::DefaultDataFiles()) {
      if (file.folder == "model")
        machine_.WriteFile(std::string(kModel) + file.name, std::string(file.bytes.begin(), file.bytes.end()));
    }
  }

  // Prints the wedge and feeds the stream to the simulated printer.
  void Print(const JobOptions& options) {
    std::string error;
    libraries_ = mfp::road::ModelLibraries::Load(&error);
    ASSERT_TRUE(libraries_) << error;
    auto tables = mfp::road::ReadModelTables(&error);
    ASSERT_TRUE(tables) << error;
    page_ = mfp::road::GeometryOf(options);
    image_ = Wedge(page_);
    auto source = mfp::road::PlaceImage(image_, page_, mfp::road::Fit::kActual);
    HANDLE debug = CreateFileA(kStream, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, HANDLE{});
    ASSERT_NE(debug, INVALID_HANDLE_VALUE);
    mfp::road::RoadRun run;
    const bool printed =
        mfp::road::PrintPage(libraries_->functions(), *tables, options, *source, debug, &run, &error, &recorder_);
    CloseHandle(debug);
    ASSERT_TRUE(printed) << error;
    EXPECT_EQ(run.rows, image_.height);
    const auto context = mfp::road::JobContextOf(options, page_);
    mfp::device::PrinterSetup setup;
    setup.planes = context.planeCount;
    setup.paperCode = context.paperIndex;
    printer_ = std::make_unique<mfp::device::SimulatedPrinter>(setup);
    const std::string stream = machine_.ReadFile(kStream);
    printer_->Feed(std::span(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()));
    printer_->Finish();
    ASSERT_TRUE(printer_->ok()) << printer_->Report();
    ASSERT_EQ(printer_->pages().size(), 1u);
    horizontal_ = 1200 / (options.resolution == 300 ? 300 : options.resolution == 600 ? 600 : 1200);
    vertical_ = options.resolution == 300 ? 4 : options.resolution == 600 ? 2 : 1;
    copies_ = options.resolution == 300 ? 2 : 1;
    planes_ = context.planeCount;
    bitsPerPixel_ = options.resolution == 1200 ? 2 : 1;
  }

  bool Bit(const Strip& s, int plane, int x) const {
    return (s.bits[static_cast<std::size_t>(plane) * recorder_.rowBytes + static_cast<std::size_t>(x / 8)] >>
            (7 - x % 8)) &
           1;
  }

  // Checks that the page holds exactly the strips' dots: the first dot of
  // the first plane with ink fixes the page's offset, which every plane
  // must then share.
  void ExpectPrintedDotsAreTheStrips() {
    const auto& page = printer_->pages()[0];
    // The first set bit, top row first; and the first printed dot.
    int reference = -1;
    std::int64_t ex = -1, ey = -1;
    for (int k = 0; k < planes_ && reference < 0; ++k) {
      for (const Strip& s : recorder_.strips) {
        for (int x = 0; x < recorder_.rowBytes * 8 && ex < 0; ++x)
          if (Bit(s, k, x)) ex = x, ey = s.row, reference = k;
        if (ex >= 0) break;
      }
    }
    ASSERT_GE(reference, 0) << "no dot at all";
    const mfp::device::DotPlane& first = page.planes[static_cast<std::size_t>(reference)];
    const std::int64_t py = first.FirstRow();
    ASSERT_GE(py, 0);
    std::int64_t px = 0;
    while (!first.Fired(px, py)) ++px;
    const std::int64_t dx = px - ex * horizontal_, dy = py - ey * vertical_;
    for (int k = 0; k < planes_; ++k) {
      std::uint64_t expected = 0, missing = 0;
      for (const Strip& s : recorder_.strips) {
        for (int x = 0; x < recorder_.rowBytes * 8; ++x) {
          if (!Bit(s, k, x)) continue;
          for (int copy = 0; copy < copies_; ++copy) {
            ++expected;
            if (!page.planes[static_cast<std::size_t>(k)].Fired(x * horizontal_ + dx,
                                                                s.row * vertical_ + dy + 2 * copy))
              ++missing;
          }
        }
      }
      EXPECT_EQ(missing, 0u) << "plane " << k;
      EXPECT_EQ(page.planes[static_cast<std::size_t>(k)].dots(), expected) << "plane " << k;
    }
  }

  // Dots of each plane in the middle half of each wedge patch, from the
  // strips (which the page holds exactly).
  std::vector<std::array<std::uint64_t, kPatches>> PatchDots() const {
    std::vector<std::array<std::uint64_t, kPatches>> dots(static_cast<std::size_t>(planes_));
    for (const Strip& s : recorder_.strips) {
      for (int p = 0; p < kPatches; ++p) {
        const int a = p * image_.width / kPatches, b = (p + 1) * image_.width / kPatches;
        for (int x = (3 * a + b) / 4 * bitsPerPixel_; x < (a + 3 * b) / 4 * bitsPerPixel_; ++x)
          for (int k = 0; k < planes_; ++k)
            dots[static_cast<std::size_t>(k)][static_cast<std::size_t>(p)] += Bit(s, k, x);
      }
    }
    return dots;
  }

  std::unique_ptr<mfp::road::ModelLibraries> libraries_;
  mfp::road::PageGeometry page_;
  mfp::road::RgbImage image_;
  Recorder recorder_;
  std::unique_ptr<mfp::device::SimulatedPrinter> printer_;
  int horizontal_ = 2, vertical_ = 2, copies_ = 1, planes_ = 4;
  int bitsPerPixel_ = 1;  // 2 at 1200 dpi, where a pixel is two dots wide
};

JobOptions Options(int resolution, int colorMode, const char* paper = "60x50") {
  JobOptions o;
  o.resolution = resolution;
  o.colorMode = colorMode;
  o.paper = *mfp::road::PaperByName(paper);
  return o;
}

struct RoadCase {
  int resolution;
  int colorMode;
  bool envelope = false;  // a C6 envelope, printed as special media, else a small custom sheet
};

class RoadCases : public RoadTest, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(RoadCases, ThePrinterFiresExactlyTheHalftonedDotsAndWhiteGetsNoInk) {
  ASSERT_NO_FATAL_FAILURE(
      Print(Options(GetParam().resolution, GetParam().colorMode, GetParam().envelope ? "c6" : "60x50")));
  ExpectPrintedDotsAreTheStrips();
  const auto dots = PatchDots();
  for (int k = 0; k < planes_; ++k) EXPECT_EQ(dots[static_cast<std::size_t>(k)][0], 0u) << "ink on white, plane " << k;
  std::uint64_t black = 0;
  for (int k = 0; k < planes_; ++k) black += dots[static_cast<std::size_t>(k)][kPatches - 1];
  EXPECT_GT(black, 0u);
}

std::string CaseName(const ::testing::TestParamInfo<RoadCase>& info) {
  static const char* const kModeNames[] = {"mono", "cmy", "cmyk", "six"};
  return std::to_string(info.param.resolution) + "dpi_" + kModeNames[info.param.colorMode] + "_" +
         (info.param.envelope ? "envelope" : "custom");
}

INSTANTIATE_TEST_SUITE_P(Resolutions, RoadCases,
                         ::testing::Values(RoadCase{300, 2}, RoadCase{600, 2}, RoadCase{1200, 2}, RoadCase{600, 0},
                                           RoadCase{600, 1}, RoadCase{600, 3}, RoadCase{600, 2, true},
                                           RoadCase{300, 3, true}),
                         CaseName);

TEST_F(RoadTest, AGreyWedgeGetsDenserTowardsBlack) {
  // Black only: the one ink follows the darkness.
  ASSERT_NO_FATAL_FAILURE(Print(Options(600, 0)));
  auto dots = PatchDots();
  for (int p = 1; p < kPatches; ++p)
    EXPECT_GT(dots[0][static_cast<std::size_t>(p)], dots[0][static_cast<std::size_t>(p - 1)]) << "patch " << p;

  // Four inks: light greys are composite (cyan rising, no black), dark
  // greys take black, rising to the end.
  recorder_ = Recorder{};
  ASSERT_NO_FATAL_FAILURE(Print(Options(600, 2)));
  dots = PatchDots();
  for (int p = 1; p <= 4; ++p) {
    EXPECT_GT(dots[0][static_cast<std::size_t>(p)], dots[0][static_cast<std::size_t>(p - 1)]) << "cyan, patch " << p;
    EXPECT_EQ(dots[3][static_cast<std::size_t>(p)], 0u) << "black in a light grey, patch " << p;
  }
  for (int p = 6; p < kPatches; ++p)
    EXPECT_GT(dots[3][static_cast<std::size_t>(p)], dots[3][static_cast<std::size_t>(p - 1)]) << "black, patch " << p;
}

TEST_F(RoadTest, ABadTableFileOrAMissingLibraryIsAClearError) {
  std::string error;
  machine_.WriteFile(std::string(kModel) + "colorsN.lut", std::string("\x10\x00\x00\x00\x05", 5));
  EXPECT_FALSE(mfp::road::ReadModelTables(&error));
  EXPECT_NE(error.find("colorsN.lut: the table directory reaches beyond the end of the file"), std::string::npos)
      << error;

  for (const auto& file : mfp::datagen::DefaultDataFiles()) {
    if (file.name == "colorsN.lut")
      machine_.WriteFile(std::string(kModel) + file.name, std::string(file.bytes.begin(), file.bytes.end()));
  }
  ASSERT_TRUE(mfp::road::ReadModelTables(&error)) << error;
  std::filesystem::remove(machine_.Host(std::string(kModel) + "httable.bin"));
  EXPECT_FALSE(mfp::road::ReadModelTables(&error));
  EXPECT_NE(error.find("httable.bin is missing"), std::string::npos) << error;

  std::filesystem::remove(machine_.Host(std::string(kModel) + "VemoDpp.DLL"));
  EXPECT_FALSE(mfp::road::ModelLibraries::Load(&error));
  EXPECT_NE(error.find("cannot load C:\\WINNT\\system32\\K770\\VemoDpp.DLL"), std::string::npos) << error;
}

}  // namespace
