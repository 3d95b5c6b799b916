// Packed-integer (SSE2) row kernels of the neighbourhood filters. The same
// integer formulas as the plain kernels in 16-bit lanes (every sum and
// product of the level tables fits a signed 16-bit lane), divisions by the
// exact multiply-and-shift of Divider16: the bytes are the plain kernels'
// bytes. The median (rank_lanes.h, shared with the AVX2 kernels) sorts
// with exact byte minimum and maximum; the colour median is the median of
// each channel, run on the three planes of a split row. Edge rule: the window rows are padded slots with
// the end pixels replicated, so no column needs a bounds test.
#include "imaging/filter_kernel.h"
#include "imaging/lanes_sse2.h"
#include "imaging/rank_lanes.h"

namespace rastil {
namespace {

using sse2::Load8;
using sse2::Rows16;

template <std::uint8_t Type>
void Filter3x3Loop(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step,
                   const FilterRowParams& p) {
  const std::ptrdiff_t s = step;
  const __m128i zero = _mm_setzero_si128();
  const __m128i m = _mm_set1_epi16(static_cast<short>(p.level));
  const __m128i mPlus1 = _mm_set1_epi16(static_cast<short>(p.level + 1));
  const sse2::LaneDivider divide(Type == EightNeighbourSharpen  ? p.level - 8
                                 : Type == FourNeighbourSharpen ? p.level - 4
                                 : Type == UnsharpCross         ? 5
                                                                : 9);
  Rows16(out, samples, [&](std::uint32_t i) {
    const __m128i u = Load8(w.above + i), c = Load8(w.centre + i), d = Load8(w.below + i);
    const __m128i left = Load8(w.centre + i - s), right = Load8(w.centre + i + s);
    if constexpr (Type == EightNeighbourSharpen || Type == BoxMean3x3) {
      __m128i all = _mm_add_epi16(_mm_add_epi16(Load8(w.above + i - s), Load8(w.below + i - s)),
                                  _mm_add_epi16(Load8(w.above + i + s), Load8(w.below + i + s)));
      all = _mm_add_epi16(all, _mm_add_epi16(_mm_add_epi16(left, right), _mm_add_epi16(_mm_add_epi16(u, d), c)));
      if constexpr (Type == BoxMean3x3) return divide(all);
      // (m c - N8) / (m - 8) = ((m + 1) c - all) / (m - 8); a numerator
      // below 0 gives a quotient of 0 or less, which clamps to 0.
      return divide(_mm_max_epi16(_mm_sub_epi16(_mm_mullo_epi16(c, mPlus1), all), zero));
    } else {
      const __m128i n4 = _mm_add_epi16(_mm_add_epi16(u, d), _mm_add_epi16(left, right));
      if constexpr (Type == FourNeighbourSharpen) {
        return divide(_mm_max_epi16(_mm_sub_epi16(_mm_mullo_epi16(c, m), n4), zero));
      } else {
        // c + ((A (c - (N4 + c) / 5)) >> 4), the shift arithmetic; the
        // pack clamps to 0..255.
        __m128i diff = _mm_sub_epi16(c, divide(_mm_add_epi16(n4, c)));
        return _mm_add_epi16(c, _mm_srai_epi16(_mm_mullo_epi16(diff, m), 4));
      }
    }
  });
}

void Filter3x3Sse2(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step,
                   const FilterRowParams& p) {
  switch (p.type) {
    case EightNeighbourSharpen:
      return Filter3x3Loop<EightNeighbourSharpen>(w, out, samples, step, p);
    case FourNeighbourSharpen:
      return Filter3x3Loop<FourNeighbourSharpen>(w, out, samples, step, p);
    case UnsharpCross:
      return Filter3x3Loop<UnsharpCross>(w, out, samples, step, p);
    default:
      return Filter3x3Loop<BoxMean3x3>(w, out, samples, step, p);
  }
}

template <std::uint8_t Type>
void Blur5x3Loop(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step) {
  const std::ptrdiff_t s = step;
  const sse2::LaneDivider divide(Type == Weighted5x3 ? 63 : 15);
  auto column = [&](std::ptrdiff_t i) {
    const __m128i u = Load8(w.above + i), c = Load8(w.centre + i), d = Load8(w.below + i);
    if constexpr (Type == Weighted5x3) {
      // 2u + 3c + 2d
      return _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(_mm_add_epi16(u, d), c), 1), c);
    } else {
      return _mm_add_epi16(_mm_add_epi16(u, d), c);
    }
  };
  Rows16(out, samples, [&](std::uint32_t i) {
    const std::ptrdiff_t x = i;
    const __m128i outer = _mm_add_epi16(column(x - 2 * s), column(x + 2 * s));
    const __m128i inner = _mm_add_epi16(column(x - s), column(x + s));
    const __m128i centre = column(x);
    if constexpr (Type == Weighted5x3) {
      // W(-2) + 2 W(-1) + 3 W(0) + 2 W(1) + W(2)
      __m128i sum = _mm_add_epi16(outer, _mm_slli_epi16(inner, 1));
      return divide(_mm_add_epi16(sum, _mm_add_epi16(_mm_slli_epi16(centre, 1), centre)));
    } else {
      return divide(_mm_add_epi16(_mm_add_epi16(outer, inner), centre));
    }
  });
}

void Blur5x3Sse2(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step,
                 const FilterRowParams& p) {
  if (p.type == Weighted5x3) return Blur5x3Loop<Weighted5x3>(w, out, samples, step);
  return Blur5x3Loop<Box5x3>(w, out, samples, step);
}

}  // namespace

const FilterKernels* Sse2FilterKernels() noexcept {
  static constexpr FilterKernels kernels{
      "sse2", Filter3x3Sse2, Blur5x3Sse2, rank::MedianRow<sse2::Lanes>, rank::MedianRow<sse2::Lanes>, true};
  return &kernels;
}

}  // namespace rastil
