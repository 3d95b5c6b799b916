// The vector pass (three, four and six inks, four at a time) against the
// plain model: long seeded rows at one, two and four dots a pixel, both
// diffusion methods, spans of every length and start, cyan and magenta
// often in their joint range, compared byte for byte with every piece of
// state after every call. (The renderer tests run the same comparison once
// more with the kernel switched off.)
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "color/halftone.h"
#include "color/halftone_diffuse.h"
#include "color/tests/halftone_model.h"

namespace huetone {
namespace {

constexpr std::uint8_t kGuard = 0xA5;
constexpr int kLead = 8;

TEST(LaneKernel, GivesThePlainModelsBitsLinesErrorsAndCounters) {
  if (!detail::SelectFourInkKernel()) GTEST_SKIP() << "no vector four-ink pass on this processor (or HUETONE_DISABLE)";
  long joint = 0, dots = 0;
  for (int seed = 0; seed < 360; ++seed) {
    std::mt19937 random(seed);
    auto next = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    testing::HalftoneSettings s;
    // Four inks with method 0 (the monitor's colour pages) most often.
    const int modes[] = {2, 2, 1, 3};
    s.colorMode = modes[seed % 4];
    s.method = seed % 5 == 4 ? 1 : 0;
    const int kinds[] = {0, 0, 3, 4};
    s.resKind = kinds[seed / 4 % 4];
    const int inks = kPlaneCount[s.colorMode];
    s.width = 8 * next(2, seed < 40 ? 8 : 300);
    testing::HalftoneModel model;
    ASSERT_TRUE(model.Start(s));
    ::testing::internal::CaptureStdout();
    auto context =
        HalftonePageContext::Start({s.colorMode, s.method, static_cast<std::int16_t>(s.width), 0, s.resKind});
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(context);

    const int planeBytes = model.PlaneBytes();
    const std::size_t bitsSize = static_cast<std::size_t>(inks) * planeBytes + 2 * kLead;
    std::vector<std::uint8_t> planes(static_cast<std::size_t>(inks) * s.width);
    int row = next(0, 3) == 0 ? 32760 + next(0, 20) : next(0, 3000);
    for (int r = next(2, 8); r > 0; --r, ++row) {
      // Smooth runs, the joint range, or anything.
      const int style = next(0, 2);
      for (int k = 0; k < inks; ++k) {
        int v = next(0, 255);
        for (int x = 0; x < s.width; ++x) {
          std::uint8_t& level = planes[static_cast<std::size_t>(k) * s.width + x];
          if (style == 0) {
            v = std::clamp(v + next(-6, 6), 0, 255);
            level = static_cast<std::uint8_t>(v);
          } else {
            level = static_cast<std::uint8_t>(style == 1 && k < 2 ? next(0, 50) : next(0, 255));
          }
          if (k == 1 && planes[x] <= 47 && level <= 47) ++joint;
        }
      }
      const int start = next(0, 2) == 0 ? 0 : next(0, s.width - 1);
      const int count = next(0, 2) == 0 ? s.width - start : next(0, s.width - start);
      std::vector<std::uint8_t> ours(bitsSize, kGuard), theirs(bitsSize, kGuard);
      context->ConvertLine(planes.data(), ours.data() + kLead, static_cast<std::int16_t>(row),
                           static_cast<std::int16_t>(start), static_cast<std::int16_t>(count));
      model.Convert(planes.data(), theirs.data() + kLead, row, start, count);
      const std::string where = "case " + std::to_string(seed) + " row " + std::to_string(row) + " span " +
                                std::to_string(start) + "+" + std::to_string(count);
      ASSERT_EQ(ours, theirs) << where;
      ASSERT_EQ(testing::StateDifference(*context, model), "") << where;
      for (int ink = 0; ink < 6; ++ink) dots += model.counts[ink];
    }
  }
  EXPECT_GT(joint, 20000);
  EXPECT_GT(dots, 1000000);
}

}  // namespace
}  // namespace huetone
