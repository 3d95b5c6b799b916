// Every fast butterfly family gives the plain kernel's floats to the bit.
// Seeded cases: the case number is the seed. The rows are fenced by the
// elements after `count`, which no kernel may change.
#include "imaging/fft_kernel.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/common.h"
#include "imaging/tests/support.h"

namespace rastil {
namespace {

// Any name but "sse2" is taken to need AVX2, so a new family needs its own branch here. The check
// guards the calls: a family can be present on a processor that cannot run it.
bool ProcessorHas(const FftKernels* k) {
  return std::string(k->name) == "sse2" ? __builtin_cpu_supports("sse2") : __builtin_cpu_supports("avx2");
}

TEST(FftKernels, SelectionFollowsTheSwitch) {
  const char* chosen = SelectedFftKernels().name;
  if (!EnabledFastPaths().sse2) {
    EXPECT_STREQ(chosen, "plain");
  } else {
    EXPECT_STRNE(chosen, "plain");
  }
}

TEST(FftKernels, FastFamiliesMatchPlain) {
  const FftKernels& plain = PlainFftKernels();
  int tested = 0;
  for (const FftKernels* fast : {Sse2FftKernels(), Avx2FftKernels()}) {
    if (fast == nullptr || !ProcessorHas(fast)) continue;
    ++tested;
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
      std::mt19937 gen(seed);
      // Counts from 1 to 40 include rows shorter than a vector and rows that end in a partial one.
      const int count = 1 + static_cast<int>(gen() % 40);
      std::uniform_real_distribution<float> value(-3.0f, 3.0f);
      std::uniform_real_distribution<double> angle(-3.2, 3.2);
      // Four rows lie one after another, each with three spare elements: for count 5 the stride is
      // 8 and the buffer holds 32 floats.
      std::vector<float> rows(4 * (count + 3));
      for (float& v : rows) v = value(gen) * (seed % 5 == 0 ? 1e-20f : 1.0f);
      std::vector<double> wr(count), wi(count);
      // Cosine and sine use separate angles, so the factors are not unit rotations; the families
      // must agree for them all the same.
      for (int k = 0; k < count; ++k) wr[k] = std::cos(angle(gen)), wi[k] = std::sin(angle(gen));
      for (bool shared : {false, true}) {
        // Kernels work in place, so each gets its own copy of the same rows.
        std::vector<float> a = rows, b = rows;
        auto run = [&](const FftKernels& k, std::vector<float>& m) {
          float* p = m.data();
          const int stride = count + 3;
          if (shared) {
            k.pairsShared(p, p + stride, p + 2 * stride, p + 3 * stride, wr[0], wi[0], count);
          } else {
            k.pairs(p, p + stride, p + 2 * stride, p + 3 * stride, wr.data(), wi.data(), count);
          }
        };
        run(plain, a);
        run(*fast, b);
        // Comparing bytes tells 0 from -0 and takes in the spare elements.
        ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)))
            << fast->name << " case " << seed << (shared ? " shared" : "");
        // Without this, two kernels that did nothing would pass.
        ASSERT_NE(a, rows);
      }
    }
  }
  // When no family could run, the test is reported as skipped instead of passed.
  if (tested == 0) GTEST_SKIP() << "no fast family on this processor";
}

}  // namespace
}  // namespace rastil
