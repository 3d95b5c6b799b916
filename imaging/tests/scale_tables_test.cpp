// Coefficient tables of the resamplers.
#include "imaging/scale_tables.h"

#include "imaging/tests/support.h"
#include "platform/machine/control.h"

namespace rastil {
namespace {

// Checks the coefficient tables behind image resizing: pairs of integer weights summing to 128 for
// enlarging, and lists of float weights per target position for shrinking. Enlarging tables pass
// through UpTaps, which copies their entries into comparable values, while shrinking tables are
// read in place. Further tests cover the kernel half-width, refused arguments and forced
// allocation failures.
struct Tap {
  std::int32_t index;
  int w0, w1;
  bool operator==(const Tap&) const = default;
};

// Needs t >= s, or the table is refused. EXPECT_EQ is used because gtest's ASSERT macros cannot
// appear in a function that returns a value.
std::vector<Tap> UpTaps(std::uint32_t s, std::uint32_t t) {
  ScaleTable table;
  EXPECT_EQ(MakeUpscaleTable(&table, s, t), ImageOpResult::NoError);
  std::vector<Tap> taps;
  for (std::uint32_t i = 0; i < t; ++i) taps.push_back({table.up()[i].index, table.up()[i].w0, table.up()[i].w1});
  return taps;
}

TEST(MakeUpscaleTable, WorkedExamples) {
  // The expected values fit p = (i + 1) * s / t with index = floor(p) - 1, so -1 is a virtual
  // sample before the first. The fraction f is eased, w1 = 128 * (3f^2 - 2f^3): in the 3 to 4
  // case, i = 0 gives p = 0.75 and w1 = 108, not the linear 96.
  EXPECT_EQ(UpTaps(2, 4), (std::vector<Tap>{{-1, 64, 64}, {0, 128, 0}, {0, 64, 64}, {1, 128, 0}}));
  // The last position, 4 / (4/3 as a float), falls just short of 3.
  EXPECT_EQ(UpTaps(3, 4), (std::vector<Tap>{{-1, 20, 108}, {0, 64, 64}, {1, 108, 20}, {1, 0, 128}}));
  EXPECT_EQ(UpTaps(5, 5).size(), 5u);  // ratio 1 is accepted
}

TEST(MakeUpscaleTable, WeightsAlwaysMakeOneAndIndicesStayInTheSource) {
  for (auto [s, t] : {std::pair{7u, 19u}, {1u, 9u}, {1200u, 4960u}, {3608u, 7219u}, {99u, 100u}}) {
    for (const Tap& tap : UpTaps(s, t)) {
      ASSERT_EQ(tap.w0 + tap.w1, 128);
      ASSERT_GE(tap.index, -1);
      ASSERT_LT(tap.index, static_cast<std::int32_t>(s));
      // w1 applies to sample index + 1, which here would lie past the source.
      if (tap.index == static_cast<std::int32_t>(s) - 1) {
        ASSERT_EQ(tap.w1, 0);
      }
    }
  }
}

TEST(MakeDownscaleTable, WorkedExamples) {
  ScaleTable table;
  ASSERT_EQ(MakeDownscaleTable(&table, 4, 2), ImageOpResult::NoError);
  const DownscaleTapList* lists = table.down();
  ASSERT_EQ(lists[0].count, 3u);
  ASSERT_EQ(lists[1].count, 3u);
  // Half-width 2 gives raw weights 0.5, 1, 0.5, divided by their sum of 2. These are exact in
  // float, so equality is tested.
  const float weights[3] = {0.25f, 0.5f, 0.25f};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(lists[0].taps[k].index, k);
    // The second list reaches index 4, past the four samples: the table keeps it unclamped.
    EXPECT_EQ(lists[1].taps[k].index, 2 + k);
    EXPECT_EQ(lists[0].taps[k].weight, weights[k]);
    EXPECT_EQ(lists[1].taps[k].weight, weights[k]);
  }
  ASSERT_EQ(MakeDownscaleTable(&table, 3, 1), ImageOpResult::NoError);
  ASSERT_EQ(table.down()[0].count, 5u);
  // Half-width 3 around index 2: 7/27, 20/27, 1, 20/27, 7/27, each divided by their sum of 3.
  const double expected[5] = {0.086, 0.247, 0.333, 0.247, 0.086};
  double sum = 0;
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(table.down()[0].taps[k].index, k);
    EXPECT_NEAR(table.down()[0].taps[k].weight, expected[k], 0.001);
    sum += table.down()[0].taps[k].weight;
  }
  EXPECT_NEAR(sum, 1.0, 1e-6);
}

TEST(MakeDownscaleTable, WidensOnlyStrictlyBetweenTheBounds) {
  ScaleTable table;
  ASSERT_EQ(MakeDownscaleTable(&table, 10, 9), ImageOpResult::NoError);
  // The ratio is held as a float, so the expected value must start from 0.9f; plain 0.9 would
  // differ beyond the tolerance.
  EXPECT_DOUBLE_EQ(table.halfWidth(), 1.2 / static_cast<double>(0.9f));
  ASSERT_EQ(MakeDownscaleTable(&table, 100, 83), ImageOpResult::NoError);
  EXPECT_DOUBLE_EQ(table.halfWidth(), 1.0 / static_cast<double>(0.83f));
  ASSERT_EQ(MakeDownscaleTable(&table, 100, 95), ImageOpResult::NoError);
  EXPECT_DOUBLE_EQ(table.halfWidth(), 1.0 / static_cast<double>(0.95f));
  ASSERT_EQ(MakeDownscaleTable(&table, 7, 7), ImageOpResult::NoError);  // ratio 1 is accepted
}

TEST(ScaleTables, RefuseTheWrongDirectionAndNullTables) {
  ScaleTable table;
  EXPECT_EQ(MakeUpscaleTable(&table, 5, 4), ImageOpResult::WrongScaleRatio);
  EXPECT_EQ(MakeDownscaleTable(&table, 4, 5), ImageOpResult::WrongScaleRatio);
  EXPECT_EQ(MakeUpscaleTable(nullptr, 2, 4), ImageOpResult::NullPointer);
  EXPECT_EQ(MakeDownscaleTable(nullptr, 4, 2), ImageOpResult::NullPointer);
  EXPECT_EQ(table.kind(), ScaleTable::Kind::None);
}

TEST(ScaleTables, AllocationFailuresGiveTheirCodes) {
  ScaleTable table;
  mfp::platform::FailAllocationsAfter(0);
  EXPECT_EQ(MakeUpscaleTable(&table, 2, 4), ImageOpResult::MemoryAllocateFail);
  EXPECT_EQ(MakeDownscaleTable(&table, 4, 2), ImageOpResult::MemoryAllocateFail);
  // The entries come, the tap lists do not.
  mfp::platform::FailAllocationsAfter(1);
  // Losing the second allocation reports a different code from losing the first.
  EXPECT_EQ(MakeDownscaleTable(&table, 4, 2), ImageOpResult::NullPointer);
  mfp::platform::FailAllocationsAfter(-1);
  // The half-built table is dropped, and the same object can be filled afterwards.
  EXPECT_EQ(table.kind(), ScaleTable::Kind::None);
  EXPECT_EQ(MakeDownscaleTable(&table, 4, 2), ImageOpResult::NoError);
}

}  // namespace
}  // namespace rastil
