// SSE2 row kernels of the vertical resamplers. Same formulas as the plain
// kernels: the 1/128 blend in 16-bit lanes (a*w0 + b*w1 + 4 never exceeds
// 32644), the reduction sum in double lanes with the taps added in list
// order, so every lane rounds exactly as the plain loop does. The horizontal
// passes gather per sample and stay with the plain kernels.
#include <emmintrin.h>

#include <cstring>

#include "imaging/scale_kernel.h"

namespace rastil {
namespace {

void VertUpSse2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t span, std::uint8_t w0,
                std::uint8_t w1) {
  if (w0 == 128) {
    if (out != a) std::memmove(out, a, span);
    return;
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i vw0 = _mm_set1_epi16(w0);
  const __m128i vw1 = _mm_set1_epi16(w1);
  const __m128i bias = _mm_set1_epi16(4);
  std::size_t k = 0;
  for (; k + 16 <= span; k += 16) {
    __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), vw0),
                               _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), vw1));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), vw0),
                               _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), vw1));
    lo = _mm_srli_epi16(_mm_add_epi16(lo, bias), 7);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, bias), 7);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(lo, hi));
  }
  VertUpSamples(a, b, out, k, span, w0, w1);
}

// Eight samples widened to double lanes, four registers of two.
inline void Widen8(const std::uint8_t* p, __m128d out[4]) {
  const __m128i zero = _mm_setzero_si128();
  __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  __m128i words = _mm_unpacklo_epi8(bytes, zero);
  __m128i lo = _mm_unpacklo_epi16(words, zero);
  __m128i hi = _mm_unpackhi_epi16(words, zero);
  out[0] = _mm_cvtepi32_pd(lo);
  out[1] = _mm_cvtepi32_pd(_mm_shuffle_epi32(lo, 0x0E));
  out[2] = _mm_cvtepi32_pd(hi);
  out[3] = _mm_cvtepi32_pd(_mm_shuffle_epi32(hi, 0x0E));
}

void VertDownSse2(const BandRows& rows, std::int64_t offset, const DownscaleTapList& list, std::uint8_t* out,
                  std::size_t span) {
  const __m128d half = _mm_set1_pd(0.5);
  std::size_t k = 0;
  for (; k + 8 <= span; k += 8) {
    __m128d acc[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
    for (std::uint32_t t = 0; t < list.count; ++t) {
      __m128d w = _mm_set1_pd(static_cast<double>(list.taps[t].weight));
      __m128d v[4];
      Widen8(rows.Row(list.taps[t].index - offset) + k, v);
      for (int q = 0; q < 4; ++q) acc[q] = _mm_add_pd(acc[q], _mm_mul_pd(v[q], w));
    }
    // Sums lie in [0, 256), where truncating conversion equals ToInt32.
    __m128i i0 = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_add_pd(acc[0], half)),
                                    _mm_cvttpd_epi32(_mm_add_pd(acc[1], half)));
    __m128i i1 = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_add_pd(acc[2], half)),
                                    _mm_cvttpd_epi32(_mm_add_pd(acc[3], half)));
    __m128i words = _mm_packs_epi32(i0, i1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(words, words));
  }
  VertDownSamples(rows, offset, list, out, k, span);
}

}  // namespace

const ScaleKernels* Sse2ScaleKernels() noexcept {
  static const ScaleKernels kernels = [] {
    ScaleKernels k = PlainScaleKernels();
    k.name = "sse2";
    k.vertUp = VertUpSse2;
    k.vertDown = VertDownSse2;
    return k;
  }();
  return &kernels;
}

}  // namespace rastil
