// Every fast kernel family gives the plain kernels' bytes. Seeded cases:
// the case number is the seed, so a failure names a case that can be re-run
// alone. Buffers are fenced so an overrun fails without the sanitizers.
#include "imaging/scale_kernel.h"

#include "imaging/tests/support.h"

namespace rastil {
namespace {

using testing::Fenced;
using testing::RandomBytes;

// A getter that returns null adds nothing, so the list may be empty, and then the comparison tests
// pass without running a case. Being listed does not mean the processor can run the family;
// callers ask ProcessorHas first.
std::vector<const ScaleKernels*> FastFamilies() {
  std::vector<const ScaleKernels*> all;
  for (const ScaleKernels* k : {Sse2ScaleKernels(), Avx2ScaleKernels()})
    if (k != nullptr) all.push_back(k);
  return all;
}

// The builtin takes only a string literal, hence two calls instead of passing the name through.
// Any name but "sse2" is tested as avx2, so a further family needs its own branch here.
bool ProcessorHas(const ScaleKernels* k) {
  return std::string(k->name) == "sse2" ? __builtin_cpu_supports("sse2") : __builtin_cpu_supports("avx2");
}

TEST(ScaleKernels, SelectionFollowsTheSwitch) {
  const char* chosen = SelectedScaleKernels().name;
  // Only the sse2 switch is consulted: with it off the plain family must be chosen, with it on any
  // other name passes.
  if (!EnabledFastPaths().sse2) {
    EXPECT_STREQ(chosen, "plain");
  } else {
    EXPECT_STRNE(chosen, "plain");
  }
}

TEST(ScaleKernels, VerticalEnlargeMatchesPlain) {
  const ScaleKernels& plain = PlainScaleKernels();
  for (const ScaleKernels* fast : FastFamilies()) {
    // Running instructions the processor lacks would kill the whole test program, so the family is
    // skipped.
    if (!ProcessorHas(fast)) continue;
    for (std::uint32_t seed = 0; seed < 400; ++seed) {
      std::mt19937 gen(seed);
      std::size_t span = 1 + gen() % 200;
      // Seeds 0 to 7 step the weight through 0, 18, 36, 54, 73, 91, 109 and 128, so both extremes
      // are sure to be tried; later seeds draw from 0 to 128. The two weights add up to 128.
      auto w0 = static_cast<std::uint8_t>(seed < 8 ? (seed * 128) / 7 : gen() % 129);
      auto w1 = static_cast<std::uint8_t>(128 - w0);
      auto a = RandomBytes(span, seed * 3 + 1);
      auto b = RandomBytes(span, seed * 3 + 2);
      // Every third case passes the destination as the first source row too. Each kernel then
      // overwrites its own input, which is why both outputs start as separate copies of a.
      bool inPlace = seed % 3 == 0;
      Fenced want(span), got(span);
      std::memcpy(want.data(), a.data(), span);
      std::memcpy(got.data(), a.data(), span);
      const std::uint8_t* srcWant = inPlace ? want.data() : a.data();
      const std::uint8_t* srcGot = inPlace ? got.data() : a.data();
      plain.vertUp(srcWant, b.data(), want.data(), span, w0, w1);
      fast->vertUp(srcGot, b.data(), got.data(), span, w0, w1);
      ASSERT_EQ(got.Contents(), want.Contents()) << fast->name << " case " << seed;
      ASSERT_TRUE(got.GuardsIntact()) << fast->name << " case " << seed;
    }
  }
}

TEST(ScaleKernels, VerticalReduceMatchesPlain) {
  const ScaleKernels& plain = PlainScaleKernels();
  for (const ScaleKernels* fast : FastFamilies()) {
    if (!ProcessorHas(fast)) continue;
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
      std::mt19937 gen(seed);
      std::uint32_t s = 2 + gen() % 60;
      // Since s is at least 2, the modulus is never zero and t stays within 1 to s - 1, a true
      // reduction.
      std::uint32_t t = 1 + gen() % (s - 1);
      ScaleTable table;
      ASSERT_EQ(MakeDownscaleTable(&table, s, t), ImageOpResult::NoError);
      std::size_t span = 1 + gen() % 150;
      std::size_t bpl = span + gen() % 5;  // odd strides
      std::uint32_t lines = 1 + gen() % s;
      auto band = RandomBytes(bpl * lines, seed * 7 + 1);
      auto previous = RandomBytes(bpl, seed * 7 + 2);
      bool up = seed & 1;
      // An upward band starts at its last row in memory and steps back: 3 lines of 10 bytes start
      // at byte 20, then 10, then 0.
      BandRows rows{band.data() + (up ? (lines - 1) * bpl : 0), up ? -static_cast<std::ptrdiff_t>(bpl)
                                                                    : static_cast<std::ptrdiff_t>(bpl),
                    lines, previous.data()};
      // Keeps the band within the s source rows: with s = 10 and 4 lines the offset is 0 to 6. All
      // t output rows are still computed, however few source rows the band holds.
      std::int64_t offset = gen() % (s - lines + 1);
      for (std::uint32_t j = 0; j < t; ++j) {
        Fenced want(span), got(span);
        plain.vertDown(rows, offset, table.down()[j], want.data(), span);
        fast->vertDown(rows, offset, table.down()[j], got.data(), span);
        ASSERT_EQ(got.Contents(), want.Contents()) << fast->name << " case " << seed << " row " << j;
        ASSERT_TRUE(got.GuardsIntact()) << fast->name << " case " << seed;
      }
    }
  }
}

TEST(ScaleKernels, HorizontalKernelsMatchPlain) {
  const ScaleKernels& plain = PlainScaleKernels();
  for (const ScaleKernels* fast : FastFamilies()) {
    if (!ProcessorHas(fast)) continue;
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
      std::mt19937 gen(seed);
      std::uint32_t s = 1 + gen() % 80;
      std::uint32_t t = 1 + gen() % 160;
      int channels = seed & 1 ? 3 : 1;
      std::uint32_t rows = 1 + gen() % 19;
      ScaleTable table;
      ASSERT_EQ(MakeScaleTable(&table, s, t), ImageOpResult::NoError);
      if (table.kind() == ScaleTable::Kind::None) continue;
      // Odd strides; every other case walks the rows backwards.
      std::size_t srcBpl = s * channels + gen() % 5, dstBpl = t * channels + gen() % 5;
      // Uses the bit above the one that picks the channels, so four successive seeds cover all
      // four pairings. Only the reducing branch reads it.
      bool back = (seed >> 1) & 1;
      auto src = RandomBytes(srcBpl * rows, seed + 1000);
      Fenced want(dstBpl * rows), got(dstBpl * rows);
      if (table.kind() == ScaleTable::Kind::Up) {
        // Enlarging kernels take one row per call, whereas the reducing ones get all rows at once
        // with a step for each side.
        for (std::uint32_t r = 0; r < rows; ++r) {
          (channels == 1 ? plain.horzUpGray : plain.horzUpColor)(src.data() + r * srcBpl, want.data() + r * dstBpl,
                                                                   s, t, table.up());
          (channels == 1 ? fast->horzUpGray : fast->horzUpColor)(src.data() + r * srcBpl, got.data() + r * dstBpl,
                                                                   s, t, table.up());
        }
      } else {
        const std::uint8_t* first = src.data() + (back ? (rows - 1) * srcBpl : 0);
        // The negation wraps as unsigned, and the cast turns it back into a negative step: 10
        // becomes -10.
        auto step = static_cast<std::ptrdiff_t>(back ? -srcBpl : srcBpl);
        auto dstStep = static_cast<std::ptrdiff_t>(dstBpl);
        (channels == 1 ? plain.horzDownGray : plain.horzDownColor)(first, step, want.data(), dstStep, rows, s, t,
                                                                   table.down());
        (channels == 1 ? fast->horzDownGray : fast->horzDownColor)(first, step, got.data(), dstStep, rows, s, t,
                                                                   table.down());
      }
      // The comparison covers the bytes between row end and stride as well, so a fast kernel that
      // spills into them fails even with the fence intact.
      ASSERT_EQ(got.Contents(), want.Contents()) << fast->name << " case " << seed;
      ASSERT_TRUE(got.GuardsIntact() && want.GuardsIntact()) << fast->name << " case " << seed;
    }
  }
}

}  // namespace
}  // namespace rastil
