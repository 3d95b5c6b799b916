// SSE2 butterflies: two elements per step in double lanes. Built with
// -msse2 only. The tail of each row runs the plain butterfly.
#include <emmintrin.h>

#include "imaging/fft_kernel.h"

namespace rastil {
namespace {

// Performs the butterfly two elements at a time: floats are widened to doubles, combined with the
// twiddles and narrowed again on storing. Both row functions share one step and finish an odd
// element with the scalar butterfly.
inline __m128d Load2(const float* p) noexcept {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
inline void Store2(float* p, __m128d v) noexcept {
  // Only the low eight bytes are written, so the floats after the pair stay untouched.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
}

inline void Step(float* ar, float* ai, float* br, float* bi, __m128d wr, __m128d wi) noexcept {
  const __m128d xr = Load2(br), xi = Load2(bi);
  const __m128d tr = _mm_sub_pd(_mm_mul_pd(wr, xr), _mm_mul_pd(wi, xi));
  const __m128d ti = _mm_add_pd(_mm_mul_pd(wr, xi), _mm_mul_pd(wi, xr));
  // The a values are loaded before any store because both results need the old a.
  const __m128d yr = Load2(ar), yi = Load2(ai);
  Store2(br, _mm_sub_pd(yr, tr));
  Store2(bi, _mm_sub_pd(yi, ti));
  Store2(ar, _mm_add_pd(yr, tr));
  Store2(ai, _mm_add_pd(yi, ti));
}

void Pairs(float* ar, float* ai, float* br, float* bi, const double* wr, const double* wi, int count) {
  int k = 0;
  // With count 5 the steps start at 0 and 2, and the tail handles element 4.
  for (; k + 2 <= count; k += 2)
    Step(ar + k, ai + k, br + k, bi + k, _mm_loadu_pd(wr + k), _mm_loadu_pd(wi + k));
  for (; k < count; ++k) Butterfly(ar[k], ai[k], br[k], bi[k], wr[k], wi[k]);
}
void PairsShared(float* ar, float* ai, float* br, float* bi, double wr, double wi, int count) {
  const __m128d vr = _mm_set1_pd(wr), vi = _mm_set1_pd(wi);
  int k = 0;
  for (; k + 2 <= count; k += 2) Step(ar + k, ai + k, br + k, bi + k, vr, vi);
  for (; k < count; ++k) Butterfly(ar[k], ai[k], br[k], bi[k], wr, wi);
}

constexpr FftKernels kSse2{"sse2", Pairs, PairsShared};

}  // namespace

const FftKernels* Sse2FftKernels() noexcept { return &kSse2; }

}  // namespace rastil
