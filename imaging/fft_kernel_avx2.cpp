// AVX2 butterflies: four elements per step in double lanes. Built with
// -mavx2 only (no fused multiply-add). The tail of each row runs the plain
// butterfly.
// The shared headers are read with AVX turned off: an inline helper they
// define and this file emits is then baseline code, so whichever copy the
// linker keeps runs on every processor. Only this file's own code below is
// built for AVX2.
#include "platform/kernel/baseline_code.h"
MFP_BASELINE_CODE_BEGIN
#include "imaging/fft_kernel.h"
MFP_BASELINE_CODE_END

#include <immintrin.h>

namespace rastil {
namespace {

inline void Step(float* ar, float* ai, float* br, float* bi, __m256d wr, __m256d wi) noexcept {
  const __m256d xr = _mm256_cvtps_pd(_mm_loadu_ps(br)), xi = _mm256_cvtps_pd(_mm_loadu_ps(bi));
  const __m256d tr = _mm256_sub_pd(_mm256_mul_pd(wr, xr), _mm256_mul_pd(wi, xi));
  const __m256d ti = _mm256_add_pd(_mm256_mul_pd(wr, xi), _mm256_mul_pd(wi, xr));
  const __m256d yr = _mm256_cvtps_pd(_mm_loadu_ps(ar)), yi = _mm256_cvtps_pd(_mm_loadu_ps(ai));
  _mm_storeu_ps(br, _mm256_cvtpd_ps(_mm256_sub_pd(yr, tr)));
  _mm_storeu_ps(bi, _mm256_cvtpd_ps(_mm256_sub_pd(yi, ti)));
  _mm_storeu_ps(ar, _mm256_cvtpd_ps(_mm256_add_pd(yr, tr)));
  _mm_storeu_ps(ai, _mm256_cvtpd_ps(_mm256_add_pd(yi, ti)));
}

void Pairs(float* ar, float* ai, float* br, float* bi, const double* wr, const double* wi, int count) {
  int k = 0;
  for (; k + 4 <= count; k += 4)
    Step(ar + k, ai + k, br + k, bi + k, _mm256_loadu_pd(wr + k), _mm256_loadu_pd(wi + k));
  for (; k < count; ++k) Butterfly(ar[k], ai[k], br[k], bi[k], wr[k], wi[k]);
}
void PairsShared(float* ar, float* ai, float* br, float* bi, double wr, double wi, int count) {
  const __m256d vr = _mm256_set1_pd(wr), vi = _mm256_set1_pd(wi);
  int k = 0;
  for (; k + 4 <= count; k += 4) Step(ar + k, ai + k, br + k, bi + k, vr, vi);
  for (; k < count; ++k) Butterfly(ar[k], ai[k], br[k], bi[k], wr, wi);
}

constexpr FftKernels kAvx2{"avx2", Pairs, PairsShared};

}  // namespace

const FftKernels* Avx2FftKernels() noexcept { return &kAvx2; }

}  // namespace rastil
