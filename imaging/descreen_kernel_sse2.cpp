// Packed-integer (SSE2) row kernels of descreen, 16 samples per step.
//
// Rank kernels: the comparator networks on packed unsigned bytes (minimum
// and maximum are exact, ties included), so every order statistic is the
// plain kernel's; the combining sums in 16-bit lanes, the division by 5
// through Divider16. A colour row is ranked plane by plane (the rows are
// split into planes when they enter the window). Edge rule: window columns
// beyond the row read the end pixel (replicated padding), at any width.
//
// Smoothing kernels: the interior weights at every column, the samples
// beyond each end mirrored (sample -k is sample k); sums in 16-bit lanes
// (at most 28 * 255), divided by 28 or 18 through Divider16. Colour rows
// stay interleaved, every tap three bytes per pixel apart.
#include "imaging/descreen_kernel.h"
#include "imaging/descreen_networks.h"
#include "imaging/lanes_sse2.h"

namespace rastil {
namespace {

using sse2::Load16;
using sse2::Load8;
using sse2::Rows16;

constexpr std::uint8_t PA(int c) { return WindowPos('A', c); }
constexpr std::uint8_t PB(int c) { return WindowPos('B', c); }
constexpr std::uint8_t PC(int c) { return WindowPos('C', c); }

inline __m128i Lo(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i Hi(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }

template <const Network& Net, int Cols, int Left, std::uint8_t Id>
void RankLoop(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step) {
  const std::ptrdiff_t s = step;
  const std::uint8_t* rows[3] = {w.above, w.centre, w.below};
  const sse2::LaneDivider fifth(5);
  for (std::uint32_t i = 0; i < samples; i += 16) {
    __m128i v[Cols * 3];
    for (int col = 0; col < Cols; ++col)
      for (int row = 0; row < 3; ++row)
        v[col * 3 + row] = Load16(rows[row] + static_cast<std::ptrdiff_t>(i) + (col - Left) * s);
#pragma GCC unroll 64
    for (int k = 0; k < Net.count; ++k) sse2::Order(v[Net.steps[k].a], v[Net.steps[k].b]);
    auto half = [&](auto widen) -> __m128i {
      if constexpr (Id == 1) {
        return _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(widen(v[PA(1)]), widen(v[PC(1)])), _mm_slli_epi16(widen(v[PB(1)]), 1)), 2);
      } else if constexpr (Id == 2) {
        return _mm_srli_epi16(_mm_add_epi16(widen(v[PA(2)]), widen(v[PC(1)])), 1);
      } else if constexpr (Id == 3) {
        return _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(widen(v[PA(2)]), widen(v[PC(2)])), _mm_slli_epi16(widen(v[PB(2)]), 1)), 2);
      } else {
        __m128i sum = _mm_add_epi16(_mm_add_epi16(widen(v[PA(1)]), widen(v[PA(2)])),
                                    _mm_add_epi16(_mm_add_epi16(widen(v[PB(1)]), widen(v[PC(0)])), widen(v[PC(1)])));
        __m128i mean = fifth(sum);
        if constexpr (Id == 6) return mean;
        const __m128i c = Load16(w.centre + i);
        return _mm_srli_epi16(_mm_add_epi16(mean, widen(c)), 1);
      }
    };
    sse2::Store16(out + i, _mm_packus_epi16(half(Lo), half(Hi)));
  }
}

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
  switch (p.id) {
    case 1:
      return RankLoop<kDescreenNetwork9A, 3, 1, 1>(w, out, samples, step);
    case 2:
      return RankLoop<kDescreenNetwork12, 4, 2, 2>(w, out, samples, step);
    case 3:
      return RankLoop<kDescreenNetwork15, 5, 2, 3>(w, out, samples, step);
    case 6:
      return RankLoop<kDescreenNetwork9B, 3, 1, 6>(w, out, samples, step);
    case 8:
      return CrossSse2(w, out, samples, step);
    default:  // 9
      return RankLoop<kDescreenNetwork9B, 3, 1, 9>(w, out, samples, step);
  }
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
