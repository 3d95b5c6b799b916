// The grid conversion for eight pixels at a time with AVX2: the same
// integer rules as the plain converter (color_rules.h), lane by lane.
//
// Edge rule: whole blocks of eight pixels only; the caller converts the
// tail with the plain converter. Reads and writes stay inside the span.
#include <immintrin.h>

#include <cstring>

#include "color/color_kernel.h"
#include "color/color_rules.h"
#include "color/huetone.h"

namespace huetone::detail {

namespace {

// WeightProduct on eight lanes: the low 32 bits of a * b are exact unless
// both factors are 65,536, the one case whose result (65,536) is bit 16 of
// a & b.
inline __m256i Product(__m256i a, __m256i b) {
  const __m256i bit16 = _mm256_set1_epi32(0x10000);
  return _mm256_or_si256(_mm256_srli_epi32(_mm256_mullo_epi32(a, b), 16),
                         _mm256_and_si256(_mm256_and_si256(a, b), bit16));
}

inline void Accumulate(__m256i& sum, __m256i levels, int shift, __m256i weight) {
  const __m256i level = _mm256_and_si256(_mm256_srli_epi32(levels, shift), _mm256_set1_epi32(0xFF));
  sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(level, weight));
}

inline void StoreEight(std::uint8_t* at, std::uint64_t bytes) { std::memcpy(at, &bytes, 8); }

// Four planes' results of eight pixels, as bytes, plane after plane.
inline __m256i PlaneMajor(__m256i p0, __m256i p1, __m256i p2, __m256i p3) {
  const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(p0, p1), _mm256_packus_epi32(p2, p3));
  return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

template <int kPlanes>
int ConvertBlocks(const GridKernelArgs& args, int x0, int x1) {
  constexpr int kWords = kPlanes <= 4 ? 1 : 2;
  const int* grid = reinterpret_cast<const int*>(args.grid->words.get());
  const __m256i one = _mm256_set1_epi32(static_cast<int>(kOne));
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i last = _mm256_set1_epi32(16);
  const std::ptrdiff_t stride = args.planeStride;
  alignas(32) std::uint32_t red[8], green[8], blue[8], tagNode[8], neutral[8];

  int x = x0;
  for (; x1 - x >= 8; x += 8) {
    for (int i = 0; i < 8; ++i) {
      const std::uint8_t* pixel = args.pixels + 4 * static_cast<std::ptrdiff_t>(x + i);
      std::uint8_t r = args.redTable[pixel[2]], g = args.greenTable[pixel[1]], b = args.blueTable[pixel[0]];
      if (args.saturationFactor != 0) AdjustSaturation(args.saturationFactor, r, g, b);
      red[i] = kGridPosition[r];
      green[i] = kGridPosition[g];
      blue[i] = kGridPosition[b];
      neutral[i] = r == g && g == b ? ~0u : 0u;
      tagNode[i] = (pixel[3] > 2 ? 0u : pixel[3]) * static_cast<std::uint32_t>(ColorGrid::kPlaneSize);
    }
    const __m256i ur = _mm256_load_si256(reinterpret_cast<const __m256i*>(red));
    const __m256i ug = _mm256_load_si256(reinterpret_cast<const __m256i*>(green));
    const __m256i ub = _mm256_load_si256(reinterpret_cast<const __m256i*>(blue));
    const __m256i grey = _mm256_load_si256(reinterpret_cast<const __m256i*>(neutral));
    const __m256i fr = _mm256_and_si256(ur, low16), fg = _mm256_and_si256(ug, low16),
                  fb = _mm256_and_si256(ub, low16);
    const __m256i ir = _mm256_srli_epi32(ur, 16), ig = _mm256_srli_epi32(ug, 16), ib = _mm256_srli_epi32(ub, 16);

    const __m256i r0 = _mm256_sub_epi32(one, fr), g0 = _mm256_sub_epi32(one, fg), b0 = _mm256_sub_epi32(one, fb);
    const __m256i rg00 = Product(r0, g0), rg10 = Product(fr, g0), rg01 = Product(r0, fg), rg11 = Product(fr, fg);
    __m256i w[8] = {Product(rg00, b0), Product(rg00, fb), Product(rg01, b0), Product(rg01, fb),
                    Product(rg10, b0), Product(rg10, fb), Product(rg11, b0), Product(rg11, fb)};
    // Grey pixels: only the diagonal, 1 - f and f.
    w[0] = _mm256_blendv_epi8(w[0], r0, grey);
    w[7] = _mm256_blendv_epi8(w[7], fr, grey);
    for (int c = 1; c < 7; ++c) w[c] = _mm256_andnot_si256(grey, w[c]);

    const __m256i tag = _mm256_load_si256(reinterpret_cast<const __m256i*>(tagNode));
    const __m256i base = _mm256_add_epi32(
        _mm256_add_epi32(tag, _mm256_mullo_epi32(ir, _mm256_set1_epi32(289))),
        _mm256_add_epi32(_mm256_mullo_epi32(ig, _mm256_set1_epi32(17)), ib));
    const __m256i stepR = _mm256_andnot_si256(_mm256_cmpeq_epi32(ir, last), _mm256_set1_epi32(289));
    const __m256i stepG = _mm256_andnot_si256(_mm256_cmpeq_epi32(ig, last), _mm256_set1_epi32(17));
    const __m256i stepB = _mm256_andnot_si256(_mm256_cmpeq_epi32(ib, last), _mm256_set1_epi32(1));
    __m256i corner[8];
    corner[0] = base;
    corner[4] = _mm256_add_epi32(base, stepR);
    for (int c = 0; c < 8; c += 4) {
      corner[c + 2] = _mm256_add_epi32(corner[c], stepG);
      corner[c + 1] = _mm256_add_epi32(corner[c], stepB);
      corner[c + 3] = _mm256_add_epi32(corner[c + 2], stepB);
    }

    __m256i sum[kPlanes];
    for (int k = 0; k < kPlanes; ++k) sum[k] = _mm256_setzero_si256();
    for (int c = 0; c < 8; ++c) {
      const __m256i index = kWords == 1 ? corner[c] : _mm256_slli_epi32(corner[c], 1);
      const __m256i levels = _mm256_i32gather_epi32(grid, index, 4);
      for (int k = 0; k < (kPlanes < 4 ? kPlanes : 4); ++k) Accumulate(sum[k], levels, 8 * k, w[c]);
      if constexpr (kPlanes == 6) {
        const __m256i more = _mm256_i32gather_epi32(grid + 1, index, 4);
        Accumulate(sum[4], more, 0, w[c]);
        Accumulate(sum[5], more, 8, w[c]);
      }
    }
    for (int k = 0; k < kPlanes; ++k) sum[k] = _mm256_srli_epi32(sum[k], 16);

    const __m256i zero = _mm256_setzero_si256();
    const __m256i first = PlaneMajor(sum[0], sum[1], sum[2], kPlanes >= 4 ? sum[3] : zero);
    std::uint8_t* out = args.planes + x;
    StoreEight(out, static_cast<std::uint64_t>(_mm256_extract_epi64(first, 0)));
    StoreEight(out + stride, static_cast<std::uint64_t>(_mm256_extract_epi64(first, 1)));
    StoreEight(out + 2 * stride, static_cast<std::uint64_t>(_mm256_extract_epi64(first, 2)));
    if constexpr (kPlanes >= 4) StoreEight(out + 3 * stride, static_cast<std::uint64_t>(_mm256_extract_epi64(first, 3)));
    if constexpr (kPlanes == 6) {
      const __m256i second = PlaneMajor(sum[4], sum[5], zero, zero);
      StoreEight(out + 4 * stride, static_cast<std::uint64_t>(_mm256_extract_epi64(second, 0)));
      StoreEight(out + 5 * stride, static_cast<std::uint64_t>(_mm256_extract_epi64(second, 1)));
    }
  }
  return x;
}

}  // namespace

int ConvertGridAvx2(const GridKernelArgs& args, int x0, int x1) {
  switch (args.grid->planes) {
    case 3: return ConvertBlocks<3>(args, x0, x1);
    case 4: return ConvertBlocks<4>(args, x0, x1);
    case 6: return ConvertBlocks<6>(args, x0, x1);
    default: return x0;
  }
}

}  // namespace huetone::detail
