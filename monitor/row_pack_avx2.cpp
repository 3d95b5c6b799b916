// Packing of bitmap rows into the colour library's 4-byte pixels with
// AVX2, eight pixels a step: the same bytes as the plain loop. Its header
// only declares functions, so nothing of it is emitted here.
#include <immintrin.h>

#include <cstddef>

#include "monitor/row_pack.h"

namespace mfp::monitor {

void PackRowWithTagsAvx2(const std::uint8_t* bgr, const std::uint8_t* tags, int first, int end,
                         std::uint8_t* packed) {
  // Each 128-bit lane takes four pixels (12 bytes) and spreads them over
  // four 32-bit slots; the tags go into the slots' high bytes.
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  int x = first;
  // A step reads 16 bytes at pixels x and x + 4: four bytes beyond its
  // eight pixels, which lie in pixel x + 9, so two pixels stay before the
  // end.
  for (; x + 10 <= end; x += 8) {
    const std::uint8_t* q = bgr + 3 * static_cast<std::size_t>(x);
    const __m256i pixels = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12)), 1);
    const __m256i tagged =
        _mm256_slli_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(tags + x))), 24);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed + 4 * static_cast<std::size_t>(x)),
                        _mm256_or_si256(_mm256_shuffle_epi8(pixels, spread), tagged));
  }
  PackRowWithTagsPlain(bgr, tags, x, end, packed);
}

}  // namespace mfp::monitor
