// The renderers against the plain model: seeded cases (seed = case number)
// over colour modes, methods, dot types, resolution kinds, widths, spans
// and row numbers, comparing bits, guard bytes, running errors, error
// lines, counters and the noise position after every call.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "color/halftone.h"
#include "color/tests/halftone_model.h"

namespace huetone {
namespace {

constexpr std::uint8_t kGuard = 0xC3;
constexpr int kLead = 16;

// Levels that reach every branch: uniform, the joint range, the ends, and
// two-dot bytes with and without the flag.
std::uint8_t Level(std::mt19937& random, int style) {
  auto pick = [&](int lo, int hi) {
    return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(lo, hi)(random));
  };
  switch (style) {
    case 0: return pick(0, 255);
    case 1: return pick(0, 50);
    case 2: return pick(0, 3) == 0 ? 0 : pick(0, 1) ? 255 : pick(1, 254);
    default: return pick(0, 1) ? pick(0, 127) : pick(128, 255);
  }
}

TEST(HalftoneModelEquality, RenderersMatchThePlainModel) {
  std::set<int> combinations;
  long dots = 0;
  for (int seed = 0; seed < 1500; ++seed) {
    std::mt19937 random(seed);
    auto next = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    testing::HalftoneSettings s;
    s.colorMode = next(0, 3);
    const int dotTypes[] = {0, 0, 1, 2};
    s.dotType = dotTypes[next(0, 3)];
    const int kinds[] = {0, 0, 3, 3, 4, 5, 6, 7};
    s.resKind = kinds[next(0, 7)];
    const int methods[] = {0, 0, 1, 1, 2, 3, 5, -1};
    s.method = methods[next(0, 7)];
    s.width = 8 * next(1, seed < 100 ? 4 : 40);

    testing::HalftoneModel model;
    HalftonePageContext::Settings settings{s.colorMode, s.method, static_cast<std::int16_t>(s.width), s.dotType,
                                           s.resKind};
    ::testing::internal::CaptureStdout();
    auto context = HalftonePageContext::Start(settings);
    ::testing::internal::GetCapturedStdout();
    const bool accepted = model.Start(s);
    ASSERT_EQ(context != nullptr, accepted) << "case " << seed;
    if (!accepted) continue;
    combinations.insert(((s.colorMode * 3 + s.dotType) * 8 + s.resKind) * 8 + (s.method & 7));

    const int planeBytes = model.PlaneBytes();
    const std::size_t bitsSize = 12 * static_cast<std::size_t>(planeBytes) + 2 * kLead;
    // Exactly the mode's planes, so that reading another plane overruns.
    std::vector<std::uint8_t> planes(static_cast<std::size_t>(kPlaneCount[s.colorMode]) * s.width);
    const int style = next(0, 3);
    int row = next(0, 3) == 0 ? 32760 + next(0, 20) : next(0, 2000);
    const int rows = next(1, 12);
    for (int r = 0; r < rows; ++r, ++row) {
      for (auto& v : planes) v = Level(random, style);
      const int start = next(0, 2) == 0 ? 0 : next(0, s.width);
      int count = next(0, 2) == 0 ? s.width - start : next(0, s.width - start);
      if (next(0, 15) == 0) count = -1;
      std::vector<std::uint8_t> ours(bitsSize, kGuard), theirs(bitsSize, kGuard);
      context->ConvertLine(planes.data(), ours.data() + kLead, static_cast<std::int16_t>(row),
                           static_cast<std::int16_t>(start), static_cast<std::int16_t>(count));
      model.Convert(planes.data(), theirs.data() + kLead, row, start, count);
      const std::string where = "case " + std::to_string(seed) + " row " + std::to_string(row);
      for (std::size_t i = 0; i < bitsSize; ++i) {
        ASSERT_EQ(ours[i], theirs[i]) << where << " byte " << static_cast<long>(i) - kLead;
      }
      ASSERT_EQ(testing::StateDifference(*context, model), "") << where;
      for (int ink = 0; ink < 6; ++ink) dots += model.counts[ink];
    }
  }
  // The cases really reach many combinations and print dots.
  EXPECT_GT(combinations.size(), 120u);
  EXPECT_GT(dots, 100000);
}

}  // namespace
}  // namespace huetone
