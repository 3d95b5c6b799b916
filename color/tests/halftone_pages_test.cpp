// Whole pages through the built library, bound by name and driven as the
// print monitor drives it: black, CMY, CMYK and six-ink pages at 300, 600
// and 1200 dpi with the monitor's start arguments, its row spans, two
// calls per row at 1200 dpi and the bits cleared after each call. Every
// call is checked against the plain model; the page's report must count
// exactly the dots set, the dots must carry the ink of the planes, and
// cyan and magenta never share a dot where they decide jointly.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "color/huetone.h"
#include "color/tests/halftone_model.h"
#include "platform/testing/machine_fixture.h"

namespace huetone {
namespace {

class Library {
 public:
  Library() {
    handle_ = dlopen((mfp::testing::BinDir() / "Huetone.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    start = reinterpret_cast<LxHalftoneStartPageFn>(dlsym(handle_, "lxHalftoneStartPage"));
    convert = reinterpret_cast<LxHalftoneConvertFn>(dlsym(handle_, "lxHalftoneConvert"));
    end = reinterpret_cast<LxHalftoneEndPageFn>(dlsym(handle_, "lxHalftoneEndPage"));
  }
  ~Library() {
    if (handle_) dlclose(handle_);
  }
  bool loaded() const { return handle_ && start && convert && end; }

  LxHalftoneStartPageFn start = nullptr;
  LxHalftoneConvertFn convert = nullptr;
  LxHalftoneEndPageFn end = nullptr;

 private:
  void* handle_ = nullptr;
};

// The six counters of a report, in ink order.
std::vector<long> ParseReport(const std::string& text) {
  std::vector<long> counts;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) counts.push_back(std::strtol(line.c_str() + eq + 1, nullptr, 10));
  }
  return counts;
}

// Ink level of plane k at pixel x of row y: ramps and bands in every ink,
// with the left quarter kept at or below 47 so that cyan and magenta meet
// in their joint range.
std::uint8_t InkLevel(int k, int x, int y, int width) {
  const int v = (x * (k + 2) * 5 + y * 3 + k * 50) % 256;
  return static_cast<std::uint8_t>(x < width / 4 ? v % 48 : v);
}

class MonitorPages : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(MonitorPages, HalftoneAsThePrintMonitorDrivesThem) {
  const auto [dpi, mode] = GetParam();
  Library library;
  ASSERT_TRUE(library.loaded());
  constexpr int kRowWidth = 160;
  constexpr int kRows = 96;
  // Start arguments of the monitor (colour mode, flag, width, 0, kind).
  const int width = dpi == 300 ? kRowWidth : 2 * kRowWidth;
  const int method = dpi == 300 || (dpi == 600 && mode == 0) ? 1 : 0;
  const int resKind = dpi == 1200 ? 3 : 0;
  const int passes = dpi == 1200 ? 2 : 1;
  // The halftone table data is not read: any pointer gives the same page.
  const std::vector<std::uint8_t> tableData(20000, 0);
  const void* reserved[3] = {nullptr, tableData.data(), reinterpret_cast<const void*>(1)};
  HalftonePageContext* context = library.start(mode, method, width, 0, resKind, reserved[mode % 3]);
  ASSERT_NE(context, nullptr);
  testing::HalftoneModel model;
  ASSERT_TRUE(model.Start({mode, method, width, 0, resKind}));

  const int inkPlanes = kPlaneCount[mode];
  const int planeBytes = model.PlaneBytes();
  const int outPlanes = model.OutputPlanes();
  // Input plane of each output plane (six inks put black last).
  const std::vector<int> inkOf = mode == 3 ? std::vector<int>{0, 1, 2, 4, 5, 3} : std::vector<int>{0, 1, 2, 3};
  std::vector<std::uint8_t> planes(static_cast<std::size_t>(inkPlanes) * width);
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(outPlanes) * planeBytes, 0), expected = bits;
  std::vector<long> dots(outPlanes, 0);
  std::vector<double> ink(outPlanes, 0);
  long shared = 0, joint = 0;
  for (int r = 0; r < kRows; ++r) {
    // The band's ink bounds move from row to row.
    const int first = 16 + r % 5;
    const int endColumn = width - 8 - r % 3;
    for (int k = 0; k < inkPlanes; ++k) {
      for (int x = 0; x < width; ++x) planes[k * width + x] = InkLevel(k, x, r, width);
    }
    for (int j = 0; j < passes; ++j) {
      ASSERT_EQ(library.convert(context, planes.data(), bits.data(), r, first, endColumn - first), 1);
      model.Convert(planes.data(), expected.data(), r, first, endColumn - first);
      ASSERT_EQ(bits, expected) << dpi << " dpi, mode " << mode << ", row " << r << " pass " << j;
      const int dotsPerPixel = model.hmul;
      for (int q = 0; q < outPlanes; ++q) {
        for (int i = 0; i < planeBytes; ++i) dots[q] += std::popcount(bits[q * planeBytes + i]);
        for (int x = first; x < endColumn; ++x) ink[q] += planes[inkOf[q] * width + x];
        // No dot outside the span.
        for (int d = 0; d < model.hmul * width; ++d) {
          const bool set = bits[q * planeBytes + d / 8] & (0x80 >> (d % 8));
          const int pixel = d / dotsPerPixel;
          if (pixel < first || pixel >= endColumn) {
            ASSERT_FALSE(set) << q << " " << d;
          }
        }
      }
      if (mode == 1 || mode == 2) {
        for (int d = 0; d < model.hmul * width; ++d) {
          const int pixel = d / dotsPerPixel;
          if (planes[pixel] > 47 || planes[width + pixel] > 47) continue;
          const bool c = bits[d / 8] & (0x80 >> (d % 8)), m = bits[planeBytes + d / 8] & (0x80 >> (d % 8));
          shared += c && m;
          joint += c || m;
        }
      }
      std::fill(bits.begin(), bits.end(), 0);
      std::fill(expected.begin(), expected.end(), 0);
    }
  }
  if (mode == 1 || mode == 2) {
    // Simple diffusion (300 dpi) decides each ink alone and does put both
    // on one dot; the joint decision never does.
    EXPECT_GT(joint, 300);
    if (method == 0) {
      EXPECT_EQ(shared, 0);
    } else {
      EXPECT_GT(shared, 0);
    }
  }
  ::testing::internal::CaptureStdout();
  library.end(context);
  const std::vector<long> counts = ParseReport(::testing::internal::GetCapturedStdout());
  ASSERT_EQ(counts.size(), 6u);
  for (int q = 0; q < outPlanes; ++q) {
    const int inkNumber = mode == 0 ? 3 : inkOf[q];
    EXPECT_EQ(counts[inkNumber], dots[q]) << "output plane " << q;
    // Each of a pixel's dots takes its level shifted, a dot removes 4080:
    // a level v prints v / 255 of a dot per pixel at 300 and 600 dpi, and
    // v / 1020 of each of its four dots at 1200 dpi.
    const double expectedDots = ink[q] * model.hmul * (1 << model.colorShift) / 4080.0;
    EXPECT_NEAR(static_cast<double>(dots[q]), expectedDots, 0.01 * expectedDots + 50) << "output plane " << q;
  }
  for (int i = 0; i < 6; ++i) {
    if (mode == 0 && i != 3) {
      EXPECT_EQ(counts[i], 0);
    }
  }
}

std::string PageName(const ::testing::TestParamInfo<std::tuple<int, int>>& page) {
  static const char* const kModes[] = {"Black", "Cmy", "Cmyk", "SixInk"};
  return kModes[std::get<1>(page.param)] + std::to_string(std::get<0>(page.param)) + "dpi";
}

INSTANTIATE_TEST_SUITE_P(Dpi, MonitorPages,
                         ::testing::Combine(::testing::Values(300, 600, 1200), ::testing::Values(0, 1, 2, 3)),
                         PageName);

}  // namespace
}  // namespace huetone
