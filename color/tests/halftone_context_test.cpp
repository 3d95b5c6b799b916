// The halftone context: refusals, settings by dot type and resolution
// kind, error lines, the counter report, allocation failures, the choice
// of renderer, ordered dither, and the handling of rows, spans and
// settings without a defined value.
#include <gtest/gtest.h>

#include "color/halftone.h"
#include "color/halftone_tables.h"
#include "color/tests/halftone_fixture.h"
#include "platform/machine/control.h"

namespace huetone::testing {
namespace {

using detail::kDitherMatrices;
using detail::HalftoneNoiseTable;

const std::string kZeroReport = Report(0, 0, 0, 0, 0, 0);

struct StartArgs {
  std::int32_t mode, method, width, dotType, resKind;
};

TEST(HalftoneStart, RefusedCombinationsReportZeroCountersAndReturnNull) {
  const StartArgs refused[] = {
      {0, 0, 64, 0, 1},  {2, 1, 64, 0, 2},  {1, 2, 64, 0, 1},   // resolution kinds 1 and 2
      {2, 2, 64, 0, 3},  {0, 3, 64, 0, 6},  {1, 5, 64, 1, 4},   // dither at kinds 3..6
      {3, 2, 64, 0, 0},  {3, 3, 64, 0, 7},                      // six inks without diffusion
      {0, 0, 64, 0, 8},  {2, 0, 64, 0, -1},                     // no resolution kind
      {0, 0, 12, 0, 0},  {2, 1, -16, 0, 0}, {1, 0, 40000, 0, 0},  // widths without a plane layout
  };
  for (const StartArgs& a : refused) {
    ::testing::internal::CaptureStdout();
    HalftonePageContext* context = lxHalftoneStartPage(a.mode, a.method, a.width, a.dotType, a.resKind, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kZeroReport);
    EXPECT_EQ(context, nullptr) << a.mode << " " << a.method << " " << a.width << " " << a.resKind;
    lxHalftoneEndPage(context);
  }
}

TEST(HalftoneStart, AllocatesTheErrorLinesOfTheColourMode) {
  struct Case {
    int mode, method, resKind;
    std::array<bool, 6> lines;
  };
  const Case cases[] = {
      {0, 0, 0, {false, false, false, true, false, false}},  {1, 0, 0, {true, true, true, false, false, false}},
      {2, 1, 3, {true, true, true, true, false, false}},     {3, 0, 3, {true, true, true, true, true, true}},
      {2, 2, 0, {false, false, false, false, false, false}}, {0, 3, 7, {false, false, false, false, false, false}},
      {7, 0, 0, {false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    HalftonePage page(c.mode, c.method, 64, 0, c.resKind);
    ASSERT_NE(page.context(), nullptr) << c.mode;
    const int length = page.context()->hmul() * 64 + 2;
    EXPECT_EQ(page.context()->errorLineLength(), length);
    for (int ink = 0; ink < 6; ++ink) {
      const std::int16_t* line = page.context()->errorLine(ink);
      EXPECT_EQ(line != nullptr, c.lines[ink]) << "mode " << c.mode << " ink " << ink;
      for (int i = 0; line && i < length; ++i) ASSERT_EQ(line[i], 0);
    }
  }
}

TEST(HalftoneStart, DerivesSettingsFromDotTypeAndResolutionKind) {
  struct Case {
    int mode, dotType, resKind;
    int hmul, doublePass, tableSet, colorShift, blackShift;
  };
  const Case cases[] = {
      {2, 0, 0, 1, 0, 2, 4, 4}, {2, 0, 3, 2, 0, 5, 2, 2}, {2, 0, 5, 1, 0, 5, 2, 2}, {2, 0, 4, 4, 1, 7, 0, 0},
      {2, 0, 6, 2, 1, 7, 0, 0}, {2, 1, 0, 1, 0, 1, 5, 4}, {2, 1, 3, 2, 0, 4, 3, 2}, {2, 1, 6, 2, 1, 6, 1, 0},
      {2, 1, 7, 4, 1, 6, 1, 0}, {3, 2, 0, 1, 0, 1, 5, 5}, {3, 2, 5, 1, 0, 3, 3, 3}, {1, 2, 0, 1, 0, 1, 5, 4},
      {1, 2, 3, 2, 0, 4, 3, 2},
      // Without a value in the settings: table set 0 and no shift.
      {2, 0, 7, 4, 1, 0, 0, 0}, {3, 2, 4, 4, 1, 0, 0, 0}, {2, 3, 0, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    HalftonePage page(c.mode, 0, 64, c.dotType, c.resKind);
    const HalftonePageContext* context = page.context();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->hmul(), c.hmul);
    EXPECT_EQ(context->doublePass(), c.doublePass);
    EXPECT_EQ(context->tableSet(), c.tableSet) << c.mode << " " << c.dotType << " " << c.resKind;
    EXPECT_EQ(context->colorShift(), c.colorShift);
    EXPECT_EQ(context->blackShift(), c.blackShift);
  }
}

TEST(HalftoneStart, ReportsAFailedAllocation) {
  // The context itself: null, nothing to report.
  mfp::platform::FailAllocationsAfter(0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(lxHalftoneStartPage(1, 0, 64, 0, 0, nullptr), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // An error line: refused like a combination, with the zero report.
  for (int successes = 1; successes <= 3; ++successes) {
    mfp::platform::FailAllocationsAfter(successes);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(lxHalftoneStartPage(1, 0, 64, 0, 0, nullptr), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kZeroReport);
  }
  mfp::platform::FailAllocationsAfter(-1);
  HalftonePageContext* context = lxHalftoneStartPage(1, 0, 64, 0, 0, nullptr);
  EXPECT_NE(context, nullptr);
  ::testing::internal::CaptureStdout();
  lxHalftoneEndPage(context);
  ::testing::internal::GetCapturedStdout();
}

TEST(HalftoneEnd, PrintsTheCountersInInkOrder) {
  // Three cyan and two black dots by dither: level 255 always prints.
  HalftonePage page(2, 2, 16);
  for (int p : {1, 5, 9}) page.SetLevel(0, p, 255);
  for (int p : {2, 3}) page.SetLevel(3, p, 255);
  page.Convert(0, 0, 16, 4);
  EXPECT_EQ(page.End(), "\nHalftone Ccount=3\nHalftone Mcount=0\nHalftone Ycount=0\nHalftone Kcount=2"
                        "\nHalftone ccount=0\nHalftone mcount=0");
  ::testing::internal::CaptureStdout();
  lxHalftoneEndPage(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// ---- Ordered dither ----

TEST(OrderedDither, PrintsWhereTheLevelPassesTheMatrix) {
  constexpr int kWidth = 48;
  struct Case {
    int method;
    std::uint8_t level;
  };
  for (const Case c : {Case{2, 1}, Case{2, 254}, Case{2, 255}, Case{3, 1}, Case{3, 128}, Case{3, 254}}) {
    const std::uint8_t* matrix =
        (c.method == 3 ? kDitherMatrices.DitherMatrixB : kDitherMatrices.DitherMatrixA).data();
    HalftonePage page(0, c.method, kWidth);
    page.FillPlane(0, c.level);
    int dots = 0;
    for (int row = 0; row < 20; ++row) {
      page.Convert(row, 0, kWidth, 1);
      for (int p = 0; p < kWidth; ++p) {
        const bool expected = c.level > matrix[16 * (row % 16) + p % 16];
        ASSERT_EQ(page.Dot(0, p), expected) << "method " << c.method << " level " << int{c.level} << " row " << row
                                            << " pixel " << p;
        dots += expected;
      }
    }
    // Level 1 prints only where the matrix holds 0 (once per tile), 255
    // everywhere.
    if (c.level == 1) {
      EXPECT_EQ(dots, 3 * 2);
    } else if (c.level == 255) {
      EXPECT_EQ(dots, 20 * kWidth);
    }
    EXPECT_EQ(page.context()->dotCount(kBlack), dots);
  }
}

TEST(OrderedDither, SplitSpansGiveTheRowOfOneCall) {
  // Dither depends only on the row and the pixel: the dots of a row
  // converted in pieces are the dots of the row converted at once.
  constexpr int kWidth = 64;
  HalftonePage whole(2, 3, kWidth), pieces(2, 3, kWidth);
  for (int k = 0; k < 4; ++k) {
    for (int p = 0; p < kWidth; ++p) {
      const auto level = static_cast<std::uint8_t>((p * 37 + k * 71) % 256);
      whole.SetLevel(k, p, level);
      pieces.SetLevel(k, p, level);
    }
  }
  for (int row = 0; row < 16; ++row) {
    whole.Convert(row, 0, kWidth, 4);
    std::vector<bool> joined(4 * kWidth, false);
    const int cuts[] = {0, 5, 6, 30, 47, 64};
    for (int i = 0; i + 1 < 6; ++i) {
      pieces.Convert(row, cuts[i], cuts[i + 1] - cuts[i], 4);
      for (int k = 0; k < 4; ++k) {
        for (int p = 0; p < kWidth; ++p) {
          if (pieces.Dot(k, p)) joined[k * kWidth + p] = true;
        }
      }
    }
    for (int k = 0; k < 4; ++k) {
      for (int p = 0; p < kWidth; ++p) ASSERT_EQ(joined[k * kWidth + p], whole.Dot(k, p)) << row << " " << p;
    }
  }
  for (int ink = 0; ink < 4; ++ink) EXPECT_EQ(pieces.context()->dotCount(ink), whole.context()->dotCount(ink));
}

TEST(OrderedDither, TwoDotBytesPrintSmallAndLargeDots) {
  // A flagged level 0 prints a small dot everywhere; 0xFF a large dot
  // except where the matrix holds 254, where it prints a small one.
  constexpr int kWidth = 32;
  HalftonePage page(2, 2, kWidth, 1, 0);
  page.FillPlane(kCyan, 0x80);
  page.FillPlane(kMagenta, 0xFF);
  page.FillPlane(kYellow, 0x40);
  page.FillPlane(kBlack, 0);
  page.Convert(0, 0, kWidth, 7);
  const std::uint8_t* matrix = kDitherMatrices.DitherMatrixA.data();
  for (int p = 0; p < kWidth; ++p) {
    EXPECT_TRUE(page.Dot(0, p));
    EXPECT_FALSE(page.Dot(1, p));
    const bool top = matrix[p % 16] == 254;
    EXPECT_EQ(page.Dot(2, p), top) << p;
    EXPECT_EQ(page.Dot(3, p), !top) << p;
    EXPECT_EQ(page.Dot(4, p), 2 * 0x40 > matrix[p % 16]) << p;
    EXPECT_FALSE(page.Dot(5, p));
    EXPECT_FALSE(page.Dot(6, p));
  }
  EXPECT_EQ(page.context()->dotCount(kCyan), kWidth);
  EXPECT_EQ(page.context()->dotCount(kMagenta), 2 * (kWidth - 2) + 2);
}

// ---- Rows, spans, renderers ----

TEST(HalftoneRows, StartTheNoiseAtTheRowModulo1024) {
  HalftonePage page(0, 0, 64);
  for (const auto& [row, entry] : std::vector<std::pair<int, int>>{
           {5, 5}, {1029, 5}, {1023, 1023}, {32767, 1023}, {32768 + 1029, 5}, {65535, 1023}, {-1, 1023}}) {
    page.Convert(row, 3, 0, 1);
    EXPECT_EQ(page.context()->noisePos(), HalftoneNoiseTable[entry]) << row;
  }
}

TEST(HalftoneSpans, AreCutToTheRow) {
  // One pixel past the width (an odd band width's end column) or a span
  // starting left of the row: nothing is written outside the planes and
  // error lines, and the row inside comes out as for the exact span.
  constexpr int kWidth = 64;
  for (int mode : {0, 1, 2, 3}) {
    for (int resKind : {0, 3}) {
      HalftonePage cut(mode, 0, kWidth, 0, resKind), exact(mode, 0, kWidth, 0, resKind);
      for (int k = 0; k < 6; ++k) {
        cut.FillPlane(k, static_cast<std::uint8_t>(40 * k + 100));
        exact.FillPlane(k, static_cast<std::uint8_t>(40 * k + 100));
      }
      const int planes = kPlaneCount[mode];
      for (int row = 0; row < 6; ++row) {
        cut.Convert(row, row % 3 == 2 ? -7 : 0, kWidth + 1 + (row % 3 == 2 ? 7 : 0), planes);
        exact.Convert(row, 0, kWidth, planes);
        for (int k = 0; k < planes; ++k) {
          for (int i = 0; i < cut.PlaneBytes(); ++i) ASSERT_EQ(cut.Byte(k, i), exact.Byte(k, i)) << mode << " " << row;
        }
      }
      for (int ink = 0; ink < 6; ++ink) {
        EXPECT_EQ(cut.context()->dotCount(ink), exact.context()->dotCount(ink));
        EXPECT_EQ(cut.context()->runningError(ink), exact.context()->runningError(ink));
      }
    }
  }
}

TEST(HalftoneRenderers, ColourModeOneWithTwoDotsAndUnknownModesLeaveTheOutput) {
  for (const StartArgs a : {StartArgs{1, 0, 32, 1, 0}, StartArgs{1, 1, 32, 2, 0}, StartArgs{5, 0, 32, 0, 0}}) {
    HalftonePage page(a.mode, a.method, a.width, a.dotType, a.resKind);
    ASSERT_NE(page.context(), nullptr);
    page.FillPlane(0, 255);
    page.Convert(1, 0, 32, 0);  // no byte of the output may change
  }
}

TEST(HalftoneRenderers, SettingsWithoutValueMakeNoDots) {
  // Dot type 0 at resolution kind 7: table set 0. The page stays blank and
  // keeps its errors; only the folds move error.
  HalftonePage page(2, 0, 32, 0, 7);
  ASSERT_EQ(page.context()->tableSet(), 0);
  for (int k = 0; k < 4; ++k) page.FillPlane(k, 200);
  page.Seed(kYellow, 4 * 2, 300);  // the left spare slot of a span from pixel 2
  page.Convert(3, 2, 5, 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(page.Dots(k), 0);
  EXPECT_EQ(page.Entry(kYellow, 8), 0);
  EXPECT_EQ(page.Entry(kYellow, 9), 300);
  EXPECT_EQ(page.context()->noisePos(), HalftoneNoiseTable[3]);
  for (int ink = 0; ink < 4; ++ink) EXPECT_EQ(page.context()->runningError(ink), 0);
}

TEST(HalftoneConvert, AcceptsMissingBuffersAndContexts) {
  EXPECT_EQ(lxHalftoneConvert(nullptr, nullptr, nullptr, 0, 0, 8), 1);
  HalftonePage page(0, 0, 8);
  std::uint8_t bits[1] = {0x5A};
  EXPECT_EQ(lxHalftoneConvert(page.context(), nullptr, bits, 0, 0, 8), 1);
  EXPECT_EQ(bits[0], 0x5A);
}

}  // namespace
}  // namespace huetone::testing
