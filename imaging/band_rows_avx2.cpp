// AVX2 twin of the plane split and merge: 32 pixels (96 bytes) a step, each
// 128-bit half of a register holding 16 pixels (48 bytes, three 16-byte
// chunks) and moved by byte shuffles within the half; the pixels left over
// go through the plain loops. Only whole steps are loaded and stored, so
// nothing before or after the row and the planes is read or written. Built
// with -mavx2 only here, and chosen only when the processor and the system
// offer AVX2.
// The shared headers are read with AVX turned off: an inline helper they
// define and this file emits is then baseline code, so whichever copy the
// linker keeps runs on every processor. Only this file's own code below is
// built for AVX2.
#include "platform/kernel/baseline_code.h"
MFP_BASELINE_CODE_BEGIN
#include "imaging/band_rows.h"
MFP_BASELINE_CODE_END

#include <immintrin.h>

namespace rastil {
namespace {

// Shuffle controls, the same in both halves; -1 gives a zero byte.
// split[p][c][j]: the byte of chunk c that is byte p of pixel j.
// merge[c][p][m]: the pixel of plane p that gives byte m of chunk c.
struct Controls {
  alignas(32) std::int8_t split[3][3][32];
  alignas(32) std::int8_t merge[3][3][32];
};

constexpr Controls MakeControls() {
  Controls t{};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int k = 0; k < 32; ++k) {
        const int j = k % 16;
        const int at = 3 * j + a - 16 * b;  // a plane, b chunk
        t.split[a][b][k] = static_cast<std::int8_t>(at >= 0 && at < 16 ? at : -1);
        const int byte = 16 * a + j;  // a chunk, b plane
        t.merge[a][b][k] = static_cast<std::int8_t>(byte % 3 == b ? byte / 3 : -1);
      }
  return t;
}

constexpr Controls kControls = MakeControls();

inline __m256i Control(const std::int8_t* c) noexcept { return _mm256_load_si256(reinterpret_cast<const __m256i*>(c)); }

// The 16 bytes at p and at p + 48: the same chunk of two 16-pixel groups.
inline __m256i LoadChunks(const std::uint8_t* p) noexcept {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

inline __m256i Gather3(const __m256i v[3], const std::int8_t (*control)[32]) noexcept {
  return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(v[0], Control(control[0])),
                                         _mm256_shuffle_epi8(v[1], Control(control[1]))),
                         _mm256_shuffle_epi8(v[2], Control(control[2])));
}

void SplitAvx2(std::uint8_t* planes, const std::uint8_t* src, std::uint32_t count, std::uint32_t stride) noexcept {
  std::uint32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const std::uint8_t* s = src + 3 * static_cast<std::size_t>(i);
    const __m256i chunks[3] = {LoadChunks(s), LoadChunks(s + 16), LoadChunks(s + 32)};
    for (int p = 0; p < 3; ++p)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes + p * static_cast<std::size_t>(stride) + i),
                          Gather3(chunks, kControls.split[p]));
  }
  PlainRgbPlaneKernels().split(planes + i, src + 3 * static_cast<std::size_t>(i), count - i, stride);
}

void MergeAvx2(std::uint8_t* dst, const std::uint8_t* planes, std::uint32_t count, std::uint32_t stride) noexcept {
  std::uint32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i plane[3];
    for (int p = 0; p < 3; ++p)
      plane[p] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes + p * static_cast<std::size_t>(stride) + i));
    std::uint8_t* d = dst + 3 * static_cast<std::size_t>(i);
    for (int c = 0; c < 3; ++c) {
      const __m256i v = Gather3(plane, kControls.merge[c]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * c), _mm256_castsi256_si128(v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 48 + 16 * c), _mm256_extracti128_si256(v, 1));
    }
  }
  PlainRgbPlaneKernels().merge(dst + 3 * static_cast<std::size_t>(i), planes + i, count - i, stride);
}

}  // namespace

const RgbPlaneKernels* Avx2RgbPlaneKernels() noexcept {
  static constexpr RgbPlaneKernels kernels{"avx2", SplitAvx2, MergeAvx2};
  return &kernels;
}

}  // namespace rastil
