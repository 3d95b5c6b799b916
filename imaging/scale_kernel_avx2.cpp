// AVX2 row kernels: the vertical resamplers with the SSE2 formulas on lanes
// twice as wide (see scale_kernel_sse2.cpp), and the horizontal reduce
// eight rows at a time. Built with -mavx2 only here, and
// chosen only when the processor and the system offer AVX2. No fused
// multiply-add: the reduction rounds every product and sum as the plain loop.
// The shared headers are read with AVX turned off: an inline helper they
// define and this file emits is then baseline code, so whichever copy the
// linker keeps runs on every processor. Only this file's own code below is
// built for AVX2.
#include "platform/kernel/baseline_code.h"
MFP_BASELINE_CODE_BEGIN
#include <cstring>
#include "imaging/scale_kernel.h"
MFP_BASELINE_CODE_END

#include <immintrin.h>

namespace rastil {
namespace {

void VertUpAvx2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t span, std::uint8_t w0,
                std::uint8_t w1) {
  if (w0 == 128) {
    if (out != a) std::memmove(out, a, span);
    return;
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i vw0 = _mm256_set1_epi16(w0);
  const __m256i vw1 = _mm256_set1_epi16(w1);
  const __m256i bias = _mm256_set1_epi16(4);
  std::size_t k = 0;
  for (; k + 32 <= span; k += 32) {
    __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
    __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
    // Unpacking works within 128-bit halves and packing undoes it the same way.
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(va, zero), vw0),
                                  _mm256_mullo_epi16(_mm256_unpacklo_epi8(vb, zero), vw1));
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(va, zero), vw0),
                                  _mm256_mullo_epi16(_mm256_unpackhi_epi8(vb, zero), vw1));
    lo = _mm256_srli_epi16(_mm256_add_epi16(lo, bias), 7);
    hi = _mm256_srli_epi16(_mm256_add_epi16(hi, bias), 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_packus_epi16(lo, hi));
  }
  VertUpSamples(a, b, out, k, span, w0, w1);
}

void VertDownAvx2(const BandRows& rows, std::int64_t offset, const DownscaleTapList& list, std::uint8_t* out,
                  std::size_t span) {
  const __m256d half = _mm256_set1_pd(0.5);
  std::size_t k = 0;
  for (; k + 16 <= span; k += 16) {
    __m256d acc[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    for (std::uint32_t t = 0; t < list.count; ++t) {
      __m256d w = _mm256_set1_pd(static_cast<double>(list.taps[t].weight));
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.Row(list.taps[t].index - offset) + k));
      __m256i lo = _mm256_cvtepu8_epi32(bytes);
      __m256i hi = _mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8));
      acc[0] = _mm256_add_pd(acc[0], _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(lo)), w));
      acc[1] = _mm256_add_pd(acc[1], _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(lo, 1)), w));
      acc[2] = _mm256_add_pd(acc[2], _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(hi)), w));
      acc[3] = _mm256_add_pd(acc[3], _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(hi, 1)), w));
    }
    // Sums lie in [0, 256), where truncating conversion equals ToInt32.
    __m128i q0 = _mm256_cvttpd_epi32(_mm256_add_pd(acc[0], half));
    __m128i q1 = _mm256_cvttpd_epi32(_mm256_add_pd(acc[1], half));
    __m128i q2 = _mm256_cvttpd_epi32(_mm256_add_pd(acc[2], half));
    __m128i q3 = _mm256_cvttpd_epi32(_mm256_add_pd(acc[3], half));
    __m128i words0 = _mm_packs_epi32(q0, q1);
    __m128i words1 = _mm_packs_epi32(q2, q3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(words0, words1));
  }
  VertDownSamples(rows, offset, list, out, k, span);
}

// Reduce of eight rows at once, one row per lane: a tap's sample is loaded
// from all eight rows (plain loads; gathers are slow on processors with the
// gather-data-sampling fix), each channel on its own. Every lane adds its
// products in tap order as the plain loop does. Lists that reach outside
// the row take the plain loop.
template <int Channels>
void HorzDownAvx2(const std::uint8_t* src, std::ptrdiff_t srcStep, std::uint8_t* dst, std::ptrdiff_t dstStep,
                  std::uint32_t rows, std::uint32_t srcW, std::uint32_t dstW, const DownscaleTapList* lists) {
  const auto width = static_cast<std::int32_t>(srcW);
  const __m256d half = _mm256_set1_pd(0.5);
  std::uint32_t r = 0;
  for (; r + 8 <= rows; r += 8) {
    const std::uint8_t* p[8];
    for (int q = 0; q < 8; ++q) p[q] = src + (r + q) * srcStep;
    std::uint8_t* out = dst + r * dstStep;
    for (std::uint32_t x = 0; x < dstW; ++x) {
      const DownscaleTapList& list = lists[x];
      if (!InsideRow(list, width)) {
        for (int q = 0; q < 8; ++q)
          HorzDownSample<Channels>(p[q], width, list, out + q * dstStep + x * Channels);
        continue;
      }
      for (int ch = 0; ch < Channels; ++ch) {
        __m256d lo = _mm256_setzero_pd();
        __m256d hi = _mm256_setzero_pd();
        for (std::uint32_t k = 0; k < list.count; ++k) {
          const std::int32_t i = list.taps[k].index * Channels + ch;
          __m128i a = _mm_setr_epi32(p[0][i], p[1][i], p[2][i], p[3][i]);
          __m128i b = _mm_setr_epi32(p[4][i], p[5][i], p[6][i], p[7][i]);
          __m256d w = _mm256_set1_pd(static_cast<double>(list.taps[k].weight));
          lo = _mm256_add_pd(lo, _mm256_mul_pd(_mm256_cvtepi32_pd(a), w));
          hi = _mm256_add_pd(hi, _mm256_mul_pd(_mm256_cvtepi32_pd(b), w));
        }
        // Sums lie in [0, 256), where truncating conversion equals ToInt32.
        __m128i words = _mm_packs_epi32(_mm256_cvttpd_epi32(_mm256_add_pd(lo, half)),
                                        _mm256_cvttpd_epi32(_mm256_add_pd(hi, half)));
        alignas(16) std::uint8_t bytes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(words, words));
        for (int q = 0; q < 8; ++q) out[q * dstStep + x * Channels + ch] = bytes[q];
      }
    }
  }
  for (; r < rows; ++r)
    for (std::uint32_t x = 0; x < dstW; ++x)
      HorzDownSample<Channels>(src + r * srcStep, width, lists[x], dst + r * dstStep + x * Channels);
}

}  // namespace

const ScaleKernels* Avx2ScaleKernels() noexcept {
  static const ScaleKernels kernels = [] {
    ScaleKernels k = *Sse2ScaleKernels();
    k.name = "avx2";
    k.vertUp = VertUpAvx2;
    k.vertDown = VertDownAvx2;
    k.horzDownGray = HorzDownAvx2<1>;
    k.horzDownColor = HorzDownAvx2<3>;
    return k;
  }();
  return &kernels;
}

}  // namespace rastil
