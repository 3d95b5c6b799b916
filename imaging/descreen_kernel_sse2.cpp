// Packed-integer (SSE2) row kernels of descreen, 16 samples per step.
//
// Rank kernels: the comparator networks on packed unsigned bytes
// (rank_lanes.h, shared with the AVX2 kernels), so every order statistic is
// the plain kernel's. A colour row is ranked plane by plane (the rows are
// split into planes when they enter the window). Edge rule: window columns
// beyond the row read the end pixel (replicated padding), at any width.
//
// Smoothing kernels: the interior weights at every column, the samples
// beyond each end mirrored (sample -k is sample k); sums in 16-bit lanes
// (at most 28 * 255), divided by 28 or 18 through Divider16. Colour rows
// stay interleaved, every tap three bytes per pixel apart.
#include "imaging/descreen_kernel.h"
#include "imaging/lanes_sse2.h"
#include "imaging/rank_lanes.h"

namespace rastil {
namespace {

using sse2::Load8;
using sse2::Rows16;

void CrossSse2(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step) {
  const std::ptrdiff_t s = step;
  Rows16(out, samples, [&](std::uint32_t i) {
    __m128i sum = _mm_add_epi16(_mm_add_epi16(Load8(w.above + i), Load8(w.below + i)),
                                _mm_add_epi16(Load8(w.centre + i - s), Load8(w.centre + i + s)));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_slli_epi16(Load8(w.centre + i), 2)), 3);
  });
}

void RankSse2(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step,
              const DescreenRowParams& p) {
  if (p.id == 8) return CrossSse2(w, out, samples, step);
  rank::DescreenRankRow<sse2::Lanes>(w, out, samples, step, p);
}

template <bool Heavy>
void SmoothLoop(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::ptrdiff_t d) {
  const sse2::LaneDivider divide(Heavy ? 28 : 18);
  Rows16(out, samples, [&](std::uint32_t i) {
    auto at = [&](const std::uint8_t* row, std::ptrdiff_t k) { return Load8(row + i + k * d); };
    const __m128i b0 = at(w.centre, 0);
    const __m128i bNear = _mm_add_epi16(at(w.centre, -1), at(w.centre, 1));
    const __m128i bFar = _mm_add_epi16(at(w.centre, -2), at(w.centre, 2));
    const __m128i aNear = _mm_add_epi16(at(w.above, -1), at(w.above, 1));
    const __m128i cNear = _mm_add_epi16(at(w.below, -1), at(w.below, 1));
    const __m128i ac0 = _mm_add_epi16(at(w.above, 0), at(w.below, 0));
    __m128i sum;
    if constexpr (Heavy) {
      // 1 2 2 2 1 / 2 2 4 2 2 / 1 2 2 2 1
      const __m128i acFar = _mm_add_epi16(_mm_add_epi16(at(w.above, -2), at(w.above, 2)),
                                          _mm_add_epi16(at(w.below, -2), at(w.below, 2)));
      const __m128i twice = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(aNear, cNear), ac0), _mm_add_epi16(bNear, bFar));
      sum = _mm_add_epi16(_mm_add_epi16(acFar, _mm_slli_epi16(twice, 1)), _mm_slli_epi16(b0, 2));
    } else {
      // 0 1 2 1 0 / 1 2 4 2 1 / 0 1 2 1 0
      const __m128i ones = _mm_add_epi16(_mm_add_epi16(aNear, cNear), bFar);
      const __m128i twice = _mm_add_epi16(ac0, bNear);
      sum = _mm_add_epi16(_mm_add_epi16(ones, _mm_slli_epi16(twice, 1)), _mm_slli_epi16(b0, 2));
    }
    return divide(sum);
  });
}

void SmoothSse2(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step,
                const DescreenRowParams& p) {
  const std::ptrdiff_t d = static_cast<std::ptrdiff_t>(step) * (p.id >= 12 ? 2 : 1);
  if (p.id == 10 || p.id == 12) return SmoothLoop<true>(w, out, samples, d);
  return SmoothLoop<false>(w, out, samples, d);
}

DescreenJob FastJob(DescreenFamily family, int pixelBytes, std::uint8_t id, bool bottomUp) {
  DescreenJob job;
  job.pixelBytes = pixelBytes;
  job.params = {id, bottomUp};
  switch (family) {
    case DescreenFamily::Rank:
      if (id == 1 || id == 2 || id == 3 || id == 6 || id == 8 || id == 9) {
        job.row = RankSse2;
        job.planar = pixelBytes > 1;
      }
      break;
    case DescreenFamily::Smooth:
      if (id == 10 || id == 11) {
        job.row = SmoothSse2;
        job.edge = Edge::Mirror;
        job.minWidth = 3;
      }
      break;
    case DescreenFamily::SmoothWide:
      if (id == 12 || id == 13) {
        job.row = SmoothSse2;
        job.edge = Edge::Mirror;
        job.minWidth = 5;
        job.wide = true;
      }
      break;
  }
  return job;
}

}  // namespace

const DescreenKernels* Sse2DescreenKernels() noexcept {
  static constexpr DescreenKernels kernels{"sse2", FastJob};
  return &kernels;
}

}  // namespace rastil
