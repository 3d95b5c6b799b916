// Conventions shared by every export: numeric conversion, regions, the
// rows-held-back count and the choice of fast paths.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "imaging/common.h"
#include "imaging/tests/support.h"

namespace rastil {
namespace {

// Conversion drops the fraction, then keeps the low 32 bits of the 64-bit integer. For
// -4294967297, which is -(2^32 + 1), those bits are all ones, so the result is -1.
TEST(ToInt32, TruncatesTowardZeroAndFollowsTheOutOfRangeRules) {
  struct Case {
    double in;
    std::int32_t out;
  };
  const Case cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {0.0, 0},
      {-0.5, 0},
      {2147483647.0, 2147483647},
      {-2147483648.0, std::numeric_limits<std::int32_t>::min()},
      // Beyond 32 bits the low 32 bits of the 64-bit value remain.
      {4294967296.0 + 5.0, 5},
      {2147483648.0, std::numeric_limits<std::int32_t>::min()},
      {-4294967297.0, -1},
      // Not finite, or 2^63 and beyond: 0.
      {std::numeric_limits<double>::infinity(), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {0x1p63, 0},
      {-0x1p63, 0},
      {1e300, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ToInt32(c.in), c.out) << c.in;
  EXPECT_EQ(ToInt32(0x1p62 + 7.0 * 0x1p32), 0);  // low 32 bits of 2^62 + 7 * 2^32
}

TEST(RoundHalfUp, RoundsHalvesUp) {
  EXPECT_EQ(RoundHalfUp(63.5), 64);
  EXPECT_EQ(RoundHalfUp(63.4999), 63);
  EXPECT_EQ(RoundHalfUp(0.5), 1);
  EXPECT_EQ(RoundHalfUp(128.0), 128);
}

// Limits are inclusive: 99 is the last column or row. A region that crosses an edge is clipped,
// but one wholly outside on either axis becomes the whole image, as {-10, 10, -1, 50} does
// although its rows are valid.
TEST(NormalizeRegion, OrdersClampsAndResets) {
  struct Case {
    ImageRegion in, out;
  };
  const Case cases[] = {
      {{50, 60, 10, 20}, {10, 20, 50, 60}},
      {{-5, -5, 120, 30}, {0, 0, 99, 30}},
      {{-10, 10, -1, 50}, {0, 0, 99, 99}},
      {{150, 10, 160, 20}, {0, 0, 99, 99}},
      {{10, 10, 20, -3}, {10, 0, 20, 10}},  // swapped into order first, then clamped
      {{10, 120, 20, 130}, {0, 0, 99, 99}},
  };
  for (const Case& c : cases) {
    ImageRegion r = c.in;
    NormalizeRegion(&r, 99, 99);
    EXPECT_EQ(r.left, c.out.left);
    EXPECT_EQ(r.top, c.out.top);
    EXPECT_EQ(r.right, c.out.right);
    EXPECT_EQ(r.bottom, c.out.bottom);
  }
  // A null region must be accepted without a crash; there is no result to compare.
  NormalizeRegion(nullptr, 99, 99);
}

// Flag bits do not simply count: 0x63 sets four bits and holds back nothing, while 0x10 alone
// holds back two rows. Bits 11 to 15 add nothing to the 7 of 0x7FF.
TEST(GetExtraLineNum, CountsRowsHeldBackByTheFilters) {
  EXPECT_EQ(GetExtraLineNum(0x10), 2);
  EXPECT_EQ(GetExtraLineNum(0x7FF), 7);
  EXPECT_EQ(GetExtraLineNum(0x63), 0);
  EXPECT_EQ(GetExtraLineNum(0x404), 2);
  EXPECT_EQ(GetExtraLineNum(0xFFFF), 7);
  EXPECT_EQ(GetExtraLineNum(0x10000 | 0x10), 2);  // only the low 16 bits count
}

// Entries match as whole words in either case, so "sse" and "sse22" change nothing. Switching off
// sse2 takes avx2 with it, but not the reverse.
TEST(FastPaths, DisableListSwitchesFamiliesOffByName) {
  const FastPaths all{true, true};
  struct Case {
    const char* list;
    bool sse2, avx2;
  };
  const Case cases[] = {
      {nullptr, true, true}, {"", true, true},         {"sse2", false, false}, {"SSE2", false, false},
      {"avx2", true, false}, {"x, avx2", true, false}, {"mmx", false, false},  {"all", false, false},
      {"sse", true, true},   {"sse22", true, true},
  };
  for (const Case& c : cases) {
    FastPaths got = ApplyDisableList(all, c.list);
    // Streaming a null char pointer is undefined, so the message substitutes a text for it.
    EXPECT_EQ(got.sse2, c.sse2) << (c.list ? c.list : "(null)");
    EXPECT_EQ(got.avx2, c.avx2) << (c.list ? c.list : "(null)");
  }
}

TEST(FastPaths, IsMmxAvailableAnswersFromTheProcessorUnlessSwitchedOff) {
  const char* disable = std::getenv("RASTIL_DISABLE");
  // The expectation comes from the same environment variable the library is switched by, so the
  // test holds with the switch set or unset. An unset variable gives null, which disables nothing.
  bool forcedPlain = !ApplyDisableList(FastPaths{true, true}, disable).sse2;
  // Every x86-64 processor has MMX.
  EXPECT_EQ(IsMmxAvailable(), forcedPlain ? 0 : 1);
  EXPECT_EQ(EnabledFastPaths().sse2, !forcedPlain);
}

}  // namespace
}  // namespace rastil
