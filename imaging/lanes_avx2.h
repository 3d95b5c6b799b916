// The lane set of the AVX2 rank kernels (rank_lanes.h): 32 bytes, or
// sixteen 16-bit lanes, per register. Included only by the kernel files
// built for AVX2.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "imaging/band_rows.h"

namespace rastil::avx2 {

struct Lanes {
  using V = __m256i;
  static constexpr std::uint32_t kBytes = 32;

  // Divider16 on sixteen unsigned 16-bit lanes: the same multiply and
  // shifts as the SSE2 lanes, so every quotient is the exact truncated one.
  struct Divider {
    __m256i magic;
    __m128i shift1;
    __m128i shift2;
    explicit Divider(std::uint32_t d) noexcept {
      Divider16 s = Divider16::For(d);
      magic = _mm256_set1_epi16(static_cast<short>(s.magic));
      shift1 = _mm_cvtsi32_si128(s.shift1);
      shift2 = _mm_cvtsi32_si128(s.shift2);
    }
    V operator()(V n) const noexcept {
      V t = _mm256_mulhi_epu16(n, magic);
      V q = _mm256_add_epi16(t, _mm256_srl_epi16(_mm256_sub_epi16(n, t), shift1));
      return _mm256_srl_epi16(q, shift2);
    }
  };

  static V Load(const std::uint8_t* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void Store(std::uint8_t* p, V v) noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static V Min(V a, V b) noexcept { return _mm256_min_epu8(a, b); }
  static V Max(V a, V b) noexcept { return _mm256_max_epu8(a, b); }
  // Widening works within each 128-bit half (bytes 0-7 and 16-23 go to Low,
  // 8-15 and 24-31 to High), and Pack narrows within the halves the same
  // way, so Pack(f(Low(v)), f(High(v))) keeps every byte in its place.
  static V Low(V v) noexcept { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
  static V High(V v) noexcept { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
  static V Pack(V low, V high) noexcept { return _mm256_packus_epi16(low, high); }
  static V Add(V a, V b) noexcept { return _mm256_add_epi16(a, b); }
  template <int K>
  static V ShiftLeft(V v) noexcept {
    return _mm256_slli_epi16(v, K);
  }
  template <int K>
  static V ShiftRight(V v) noexcept {
    return _mm256_srli_epi16(v, K);
  }
};

}  // namespace rastil::avx2
