// Helpers of the packed-integer (SSE2) row kernels: byte loads widened to
// 16-bit lanes, exact lane division by a constant, and the lane set of the
// rank kernels.
// Included only by the kernel files built for SSE2.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "imaging/band_rows.h"

namespace rastil::sse2 {

// Eight bytes at p as eight unsigned 16-bit lanes.
inline __m128i Load8(const std::uint8_t* p) noexcept {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline __m128i Load16(const std::uint8_t* p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store16(std::uint8_t* p, __m128i v) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Divider16 on eight unsigned 16-bit lanes: the same multiply and shifts,
// so every quotient is the exact truncated one.
struct LaneDivider {
  __m128i magic;
  __m128i shift1;
  __m128i shift2;
  explicit LaneDivider(std::uint32_t d) noexcept {
    Divider16 s = Divider16::For(d);
    magic = _mm_set1_epi16(static_cast<short>(s.magic));
    shift1 = _mm_cvtsi32_si128(s.shift1);
    shift2 = _mm_cvtsi32_si128(s.shift2);
  }
  __m128i operator()(__m128i n) const noexcept {
    __m128i t = _mm_mulhi_epu16(n, magic);
    __m128i q = _mm_add_epi16(t, _mm_srl_epi16(_mm_sub_epi16(n, t), shift1));
    return _mm_srl_epi16(q, shift2);
  }
};

// The lane set of the rank kernels written once for both vector widths
// (rank_lanes.h): 16 bytes, or eight 16-bit lanes, per register.
struct Lanes {
  using V = __m128i;
  using Divider = LaneDivider;
  static constexpr std::uint32_t kBytes = 16;
  static V Load(const std::uint8_t* p) noexcept { return Load16(p); }
  static void Store(std::uint8_t* p, V v) noexcept { Store16(p, v); }
  static V Min(V a, V b) noexcept { return _mm_min_epu8(a, b); }
  static V Max(V a, V b) noexcept { return _mm_max_epu8(a, b); }
  // The low and high eight bytes widened to 16-bit lanes; Pack narrows two
  // such halves back, with unsigned saturation, in the same order.
  static V Low(V v) noexcept { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
  static V High(V v) noexcept { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
  static V Pack(V low, V high) noexcept { return _mm_packus_epi16(low, high); }
  static V Add(V a, V b) noexcept { return _mm_add_epi16(a, b); }
  template <int K>
  static V ShiftLeft(V v) noexcept {
    return _mm_slli_epi16(v, K);
  }
  template <int K>
  static V ShiftRight(V v) noexcept {
    return _mm_srli_epi16(v, K);
  }
};

// Runs f(i) -> eight 16-bit results for samples i..i+7 over a row, two
// halves packed per 16 bytes with unsigned saturation. Writes up to 15
// bytes past the row (into the slot's tail).
template <class F>
inline void Rows16(std::uint8_t* out, std::uint32_t samples, F f) noexcept {
  for (std::uint32_t i = 0; i < samples; i += 16) Store16(out + i, _mm_packus_epi16(f(i), f(i + 8)));
}

}  // namespace rastil::sse2
