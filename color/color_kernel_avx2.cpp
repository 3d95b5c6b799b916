// The grid conversion for eight pixels at a time with AVX2: the same
// integer rules as the plain converter (color_rules.h), lane by lane.
//
// Edge rule: whole blocks of eight pixels only; the caller converts the
// tail with the plain converter. Reads and writes stay inside the span.
//
// Each node is read as one 128-bit quad: the node and its neighbours one
// blue, one green and one green and blue index further. At index 16 the
// neighbours outside the cube are zeros in the copy, and their weights are
// 0 too (the fraction is 0), so the sum is the one with the step left out.
// Two quads, the node's and its red neighbour's, give all eight corners.
// The shared headers are read with AVX turned off: an inline helper they
// define and this file emits is then baseline code, so whichever copy the
// linker keeps runs on every processor. Only this file's own code below is
// built for AVX2.
#include "platform/kernel/baseline_code.h"
MFP_BASELINE_CODE_BEGIN
#include <cstring>
#include "color/color_kernel.h"
#include "color/color_rules.h"
#include "color/huetone.h"
MFP_BASELINE_CODE_END

#include <immintrin.h>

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

// WeightProduct where one factor is a fraction (below 65,536): the low 32
// bits of the product are exact.
inline __m256i FractionProduct(__m256i a, __m256i fraction) {
  return _mm256_srli_epi32(_mm256_mullo_epi32(a, fraction), 16);
}

// Two quads in one register: the nodes' words at a (low half) and b.
inline __m256i LoadQuads(const std::uint32_t* words, std::uint32_t a, std::uint32_t b) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + a))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + b)), 1);
}

// Levels of planes a, b (in 16 bits, slot 0 a, b, slot 1 a, b, ... slot 3 |
// slots 4 to 7 alike) and of planes c, d, as bytes plane after plane: 64
// bits per plane, slots in order.
inline __m256i PlaneMajor(__m256i ab, __m256i cd) {
  const __m256i bytes = _mm256_packus_epi16(ab, cd);
  const __m256i units = _mm256_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15,  //
                                         0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15);
  return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, units), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Eight pixels of kCount planes from PlaneMajor, plane k at out + k stride.
template <int kCount>
inline void StorePlanes(std::uint8_t* out, std::ptrdiff_t stride, __m256i planes) {
  const __m128i low = _mm256_castsi256_si128(planes), high = _mm256_extracti128_si256(planes, 1);
  const long long second = _mm_extract_epi64(low, 1), fourth = _mm_extract_epi64(high, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), low);
  if constexpr (kCount > 1) std::memcpy(out + stride, &second, 8);
  if constexpr (kCount > 2) _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * stride), high);
  if constexpr (kCount > 3) std::memcpy(out + 3 * stride, &fourth, 8);
}

// kGridPosition of eight bytes (0..255 in 32-bit lanes) without a table:
// with t = 255 - v, (t << 20) / 255 = 4,112 t + 16 t / 255 (as 2^20 =
// 4,112 * 255 + 16), and n / 255 = (n + (n >> 8) + 1) >> 8 for n < 4,081.
inline __m256i GridPosition(__m256i v) {
  const __m256i t = _mm256_sub_epi32(_mm256_set1_epi32(255), v);
  const __m256i n = _mm256_slli_epi32(t, 4);
  const __m256i rest =
      _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(n, _mm256_srli_epi32(n, 8)), _mm256_set1_epi32(1)), 8);
  return _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(t, 12), n), rest);
}

template <int kPlanes>
int ConvertBlocks(const GridKernelArgs& args, int x0, int x1) {
  constexpr int kGroups = kPlanes <= 4 ? 1 : 2;
  const __m256i one = _mm256_set1_epi32(static_cast<int>(kOne));
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i last = _mm256_set1_epi32(16);
  const std::ptrdiff_t stride = args.planeStride;
  alignas(32) std::uint32_t red[8], green[8], blue[8], tagNode[8], neutral[8];
  const bool identity = args.grid->identityChannels;

  int x = x0;
  for (; x1 - x >= 8; x += 8) {
    __m256i ur, ug, ub, grey, tag;
    if (args.redPosition) {
      // Each byte's grid position after its channel table: one gather per
      // channel from the positions, or computed when the tables change nothing.
      const __m256i quad = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(args.pixels + 4 * std::ptrdiff_t{x}));
      const __m256i byte = _mm256_set1_epi32(0xFF);
      const __m256i vb = _mm256_and_si256(quad, byte), vg = _mm256_and_si256(_mm256_srli_epi32(quad, 8), byte),
                    vr = _mm256_and_si256(_mm256_srli_epi32(quad, 16), byte);
      if (identity) {
        ub = GridPosition(vb), ug = GridPosition(vg), ur = GridPosition(vr);
      } else {
        ub = _mm256_i32gather_epi32(reinterpret_cast<const int*>(args.bluePosition), vb, 4);
        ug = _mm256_i32gather_epi32(reinterpret_cast<const int*>(args.greenPosition), vg, 4);
        ur = _mm256_i32gather_epi32(reinterpret_cast<const int*>(args.redPosition), vr, 4);
      }
      // Positions are distinct for distinct values: equal positions are a grey.
      grey = _mm256_and_si256(_mm256_cmpeq_epi32(ur, ug), _mm256_cmpeq_epi32(ug, ub));
      const __m256i tags = _mm256_srli_epi32(quad, 24);
      tag = _mm256_mullo_epi32(_mm256_andnot_si256(_mm256_cmpgt_epi32(tags, _mm256_set1_epi32(2)), tags),
                               _mm256_set1_epi32(static_cast<int>(ColorGrid::kPlaneSize)));
    } else {
      for (int i = 0; i < 8; ++i) {
        const std::uint8_t* pixel = args.pixels + 4 * static_cast<std::ptrdiff_t>(x + i);
        std::uint8_t r = args.redTable[pixel[2]], g = args.greenTable[pixel[1]], b = args.blueTable[pixel[0]];
        AdjustSaturation(args.saturationFactor, r, g, b);
        red[i] = kGridPosition[r];
        green[i] = kGridPosition[g];
        blue[i] = kGridPosition[b];
        neutral[i] = r == g && g == b ? ~0u : 0u;
        tagNode[i] = (pixel[3] > 2 ? 0u : pixel[3]) * static_cast<std::uint32_t>(ColorGrid::kPlaneSize);
      }
      ur = _mm256_load_si256(reinterpret_cast<const __m256i*>(red));
      ug = _mm256_load_si256(reinterpret_cast<const __m256i*>(green));
      ub = _mm256_load_si256(reinterpret_cast<const __m256i*>(blue));
      grey = _mm256_load_si256(reinterpret_cast<const __m256i*>(neutral));
      tag = _mm256_load_si256(reinterpret_cast<const __m256i*>(tagNode));
    }
    const __m256i fr = _mm256_and_si256(ur, low16), fg = _mm256_and_si256(ug, low16),
                  fb = _mm256_and_si256(ub, low16);
    const __m256i ir = _mm256_srli_epi32(ur, 16), ig = _mm256_srli_epi32(ug, 16), ib = _mm256_srli_epi32(ub, 16);

    const __m256i r0 = _mm256_sub_epi32(one, fr), g0 = _mm256_sub_epi32(one, fg), b0 = _mm256_sub_epi32(one, fb);
    // Only 1 - f reaches 65,536, so only rg00 and the weight of corner 0
    // can meet the case Product mends; every other product has a fraction
    // (or a product of one) as a factor.
    const __m256i rg00 = Product(r0, g0), rg10 = FractionProduct(g0, fr), rg01 = FractionProduct(r0, fg),
                  rg11 = FractionProduct(fr, fg);
    __m256i w[8] = {Product(rg00, b0),          FractionProduct(rg00, fb), FractionProduct(b0, rg01),
                    FractionProduct(rg01, fb),  FractionProduct(b0, rg10), FractionProduct(rg10, fb),
                    FractionProduct(b0, rg11),  FractionProduct(rg11, fb)};
    // Grey pixels: only the diagonal, 1 - f and f.
    w[0] = _mm256_blendv_epi8(w[0], r0, grey);
    w[7] = _mm256_blendv_epi8(w[7], fr, grey);
#pragma GCC unroll 6
    for (int c = 1; c < 7; ++c) w[c] = _mm256_andnot_si256(grey, w[c]);

    // Quad offsets of each pixel's node and of its red neighbour (none at
    // red index 16, where the red fraction is 0).
    const __m256i base = _mm256_add_epi32(
        _mm256_add_epi32(tag, _mm256_mullo_epi32(ir, _mm256_set1_epi32(289))),
        _mm256_add_epi32(_mm256_mullo_epi32(ig, _mm256_set1_epi32(17)), ib));
    const __m256i stepR = _mm256_andnot_si256(_mm256_cmpeq_epi32(ir, last), _mm256_set1_epi32(289));
    alignas(32) std::uint32_t at[2][8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at[0]), _mm256_slli_epi32(base, 2));
    _mm256_store_si256(reinterpret_cast<__m256i*>(at[1]), _mm256_slli_epi32(_mm256_add_epi32(base, stepR), 2));
    // Corner pairs (blue and its neighbour) as 64-bit slots of pixels 0, 1,
    // 4, 5 in one vector and 2, 3, 6, 7 in another. A byte shuffle puts the
    // two corners' levels of one plane side by side as 16-bit values, so
    // that one multiply-add takes both corners; weights go in as their high
    // and low bytes (w = 256 h + l, h <= 256), which keeps every product
    // exact.
    constexpr char z = -128;
    const __m256i planes01 = _mm256_setr_epi8(0, z, 4, z, 1, z, 5, z, 8, z, 12, z, 9, z, 13, z,  //
                                              0, z, 4, z, 1, z, 5, z, 8, z, 12, z, 9, z, 13, z);
    const __m256i planes23 = _mm256_setr_epi8(2, z, 6, z, 3, z, 7, z, 10, z, 14, z, 11, z, 15, z,  //
                                              2, z, 6, z, 3, z, 7, z, 10, z, 14, z, 11, z, 15, z);
    const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
    // Sums by (group, half, plane pair): [s pl a, s pl b, s' pl a, s' pl b] per
    // 128-bit lane, so that each slot's weight is its pixel's, doubled in place.
    __m256i sumHigh[kGroups][2][2], sumLow[kGroups][2][2];
#pragma GCC unroll 4
    for (auto& group : sumHigh)
      for (auto& half : group)
        for (auto& v : half) v = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (auto& group : sumLow)
      for (auto& half : group)
        for (auto& v : half) v = _mm256_setzero_si256();
#pragma GCC unroll 2
    for (int redStep = 0; redStep < 2; ++redStep) {
      const std::uint32_t* node = at[redStep];
      // Weights of the pairs (green index 0 and 1) of this red index.
      __m256i weightHigh[2][2], weightLow[2][2];
#pragma GCC unroll 2
      for (int greenStep = 0; greenStep < 2; ++greenStep) {
        const __m256i near = w[4 * redStep + 2 * greenStep], far = w[4 * redStep + 2 * greenStep + 1];
        // far < 2^24, so bits 16..31 of far << 8 are far >> 8.
        const __m256i high = _mm256_blend_epi16(_mm256_srli_epi32(near, 8), _mm256_slli_epi32(far, 8), 0xAA);
        const __m256i low = _mm256_and_si256(_mm256_blend_epi16(near, _mm256_slli_epi32(far, 16), 0xAA), lowBytes);
        weightHigh[greenStep][0] = _mm256_unpacklo_epi32(high, high);
        weightHigh[greenStep][1] = _mm256_unpackhi_epi32(high, high);
        weightLow[greenStep][0] = _mm256_unpacklo_epi32(low, low);
        weightLow[greenStep][1] = _mm256_unpackhi_epi32(low, low);
      }
#pragma GCC unroll 2
      for (int g = 0; g < kGroups; ++g) {
        const std::uint32_t* words = args.grid->words.get() + g * NodeGrid::kGroupWords;
#pragma GCC unroll 2
        for (int half = 0; half < 2; ++half) {
          const __m256i a = LoadQuads(words, node[2 * half], node[2 * half + 4]);
          const __m256i b = LoadQuads(words, node[2 * half + 1], node[2 * half + 5]);
          const __m256i pairs[2] = {_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b)};
#pragma GCC unroll 2
          for (int greenStep = 0; greenStep < 2; ++greenStep) {
            for (int planePair = 0; planePair < (g == 0 ? 2 : 1); ++planePair) {
              const __m256i both = _mm256_shuffle_epi8(pairs[greenStep], planePair ? planes23 : planes01);
              sumHigh[g][half][planePair] =
                  _mm256_add_epi32(sumHigh[g][half][planePair], _mm256_madd_epi16(both, weightHigh[greenStep][half]));
              sumLow[g][half][planePair] =
                  _mm256_add_epi32(sumLow[g][half][planePair], _mm256_madd_epi16(both, weightLow[greenStep][half]));
            }
          }
        }
      }
    }
    auto level = [&](int g, int half, int planePair) {
      return _mm256_srli_epi32(
          _mm256_add_epi32(_mm256_slli_epi32(sumHigh[g][half][planePair], 8), sumLow[g][half][planePair]), 16);
    };
    std::uint8_t* out = args.planes + x;
    const __m256i first = PlaneMajor(_mm256_packus_epi32(level(0, 0, 0), level(0, 1, 0)),
                                     _mm256_packus_epi32(level(0, 0, 1), level(0, 1, 1)));
    StorePlanes<kPlanes < 4 ? kPlanes : 4>(out, stride, first);
    if constexpr (kPlanes == 6) {
      const __m256i second =
          PlaneMajor(_mm256_packus_epi32(level(kGroups - 1, 0, 0), level(kGroups - 1, 1, 0)), _mm256_setzero_si256());
      StorePlanes<2>(out + 4 * stride, stride, second);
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
