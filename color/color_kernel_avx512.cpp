// The grid conversion for sixteen pixels at a time with AVX-512 and its
// byte dot products (VNNI): the same integer rules as the plain converter
// (color_rules.h), lane by lane.
//
// Edge rule: the last block of a span is converted under a lane mask (the
// pixels past the span read as zeros and nothing is stored for them), so
// the kernel converts every pixel and reads and writes only inside the span.
//
// Each node quad holds, per plane, the levels of the node and of its
// neighbours one blue, one green and one green and blue index further as
// four signed bytes (level - 128, GridLayout::kSignedPlaneWords), so that
// one dot-product step multiplies four corners of four planes by their
// weights and adds them: two quads (the node's and its red neighbour's)
// give all eight corners. A weight w (at most 65,536) goes in as its low
// and high bytes, l = w & 255 and h = w >> 8, as unsigned bytes:
//
//   sum = Σ level × w = 256 × Σ (level - 128) × h + Σ (level - 128) × l + 128 × Σ w
//
// which is exact in 32 bits. The one weight that does not fit 16 bits is
// 65,536, corner 0 on a grid node (every fraction 0), where every other
// weight is 0: it goes in as 65,535, and corner 4 (whose red step is then
// left out, so it reads the node itself) takes the missing 1.
// The shared headers are read with AVX turned off: an inline helper they
// define and this file emits is then baseline code, so whichever copy the
// linker keeps runs on every processor. Only this file's own code below is
// built for AVX-512.
#include "platform/kernel/baseline_code.h"
MFP_BASELINE_CODE_BEGIN
#include "color/color_kernel.h"
#include "color/color_rules.h"
#include "color/huetone.h"
MFP_BASELINE_CODE_END

#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start their results from an undefined vector,
// which its flow analysis reports as a read of an uninitialised variable.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace huetone::detail {

namespace {

constexpr int kBlock = 16;

// WeightProduct on sixteen lanes: the low 32 bits of a * b are exact unless
// both factors are 65,536, the one case whose result (65,536) is bit 16 of
// a & b.
inline __m512i Product(__m512i a, __m512i b) {
  const __m512i bit16 = _mm512_set1_epi32(0x10000);
  return _mm512_or_si512(_mm512_srli_epi32(_mm512_mullo_epi32(a, b), 16),
                         _mm512_and_si512(_mm512_and_si512(a, b), bit16));
}

// WeightProduct where one factor is a fraction (below 65,536).
inline __m512i FractionProduct(__m512i a, __m512i fraction) {
  return _mm512_srli_epi32(_mm512_mullo_epi32(a, fraction), 16);
}

// kGridPosition of sixteen bytes (0..255 in 32-bit lanes): with t = 255 -
// v, (t << 20) / 255 = 4,112 t + 16 t / 255, and n / 255 = (n + (n >> 8) +
// 1) >> 8 for n < 4,081.
inline __m512i GridPosition(__m512i v) {
  const __m512i t = _mm512_sub_epi32(_mm512_set1_epi32(255), v);
  const __m512i n = _mm512_slli_epi32(t, 4);
  const __m512i rest =
      _mm512_srli_epi32(_mm512_add_epi32(_mm512_add_epi32(n, _mm512_srli_epi32(n, 8)), _mm512_set1_epi32(1)), 8);
  return _mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(t, 12), n), rest);
}

// Lane j of `v` in all four lanes of each 128-bit part.
template <int j>
inline __m512i Spread(__m512i v) {
  return _mm512_shuffle_epi32(v, static_cast<_MM_PERM_ENUM>(j * 0x55));
}

// The quads at byte offsets at[p], at[p + 4], at[p + 8] and at[p + 12], one
// 128-bit part each.
inline __m512i LoadQuads(const std::uint8_t* words, const std::uint32_t* at, int p) {
  __m512i v = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + at[p])));
  v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + at[p + 4])), 1);
  v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + at[p + 8])), 2);
  return _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + at[p + 12])), 3);
}

struct Positions {
  __m512i red, green, blue, tag;
  __mmask16 grey;
};

// Grid positions of the sixteen pixels from x (the lanes of `valid`),
// after the channel tables and the saturation step.
inline Positions PixelPositions(const GridKernelArgs& args, int x, __mmask16 valid) {
  Positions p;
  const __m512i byte = _mm512_set1_epi32(0xFF);
  __m512i vr, vg, vb, tags;
  if (args.redPosition) {
    const __m512i quad = _mm512_maskz_loadu_epi32(valid, args.pixels + 4 * std::ptrdiff_t{x});
    vb = _mm512_and_si512(quad, byte);
    vg = _mm512_and_si512(_mm512_srli_epi32(quad, 8), byte);
    vr = _mm512_and_si512(_mm512_srli_epi32(quad, 16), byte);
    tags = _mm512_srli_epi32(quad, 24);
    if (args.grid->identityChannels) {
      p.red = GridPosition(vr), p.green = GridPosition(vg), p.blue = GridPosition(vb);
    } else {
      p.red = _mm512_i32gather_epi32(vr, args.redPosition, 4);
      p.green = _mm512_i32gather_epi32(vg, args.greenPosition, 4);
      p.blue = _mm512_i32gather_epi32(vb, args.bluePosition, 4);
      // Distinct values can share a channel table entry: the grey test
      // looks at the positions, which are distinct for distinct levels.
      vr = p.red, vg = p.green, vb = p.blue;
    }
  } else {
    alignas(64) std::uint32_t red[kBlock] = {}, green[kBlock] = {}, blue[kBlock] = {}, tag[kBlock] = {};
    for (int i = 0; i < kBlock; ++i) {
      if (!(valid >> i & 1)) break;
      const std::uint8_t* pixel = args.pixels + 4 * static_cast<std::ptrdiff_t>(x + i);
      std::uint8_t r = args.redTable[pixel[2]], g = args.greenTable[pixel[1]], b = args.blueTable[pixel[0]];
      AdjustSaturation(args.saturationFactor, r, g, b);
      red[i] = r, green[i] = g, blue[i] = b, tag[i] = pixel[3];
    }
    vr = _mm512_load_si512(red), vg = _mm512_load_si512(green), vb = _mm512_load_si512(blue);
    tags = _mm512_load_si512(tag);
    p.red = GridPosition(vr), p.green = GridPosition(vg), p.blue = GridPosition(vb);
  }
  p.grey = _mm512_cmpeq_epi32_mask(vr, vg) & _mm512_cmpeq_epi32_mask(vg, vb);
  // Tags above 2 use the image table.
  p.tag = _mm512_maskz_mullo_epi32(_mm512_cmple_epu32_mask(tags, _mm512_set1_epi32(2)), tags,
                                   _mm512_set1_epi32(static_cast<int>(ColorGrid::kPlaneSize)));
  return p;
}

template <int kPlanes>
void ConvertBlock(const GridKernelArgs& args, int x, __mmask16 valid) {
  constexpr int kGroups = kPlanes <= 4 ? 1 : 2;
  const __m512i one = _mm512_set1_epi32(static_cast<int>(kOne));
  const __m512i low16 = _mm512_set1_epi32(0xFFFF);
  const __m512i zero = _mm512_setzero_si512();
  const std::uint8_t* words = reinterpret_cast<const std::uint8_t*>(args.grid->words.get());

  const Positions pos = PixelPositions(args, x, valid);
  const __m512i fr = _mm512_and_si512(pos.red, low16), fg = _mm512_and_si512(pos.green, low16),
                fb = _mm512_and_si512(pos.blue, low16);
  const __m512i ir = _mm512_srli_epi32(pos.red, 16), ig = _mm512_srli_epi32(pos.green, 16),
                ib = _mm512_srli_epi32(pos.blue, 16);
  const __m512i r0 = _mm512_sub_epi32(one, fr), g0 = _mm512_sub_epi32(one, fg), b0 = _mm512_sub_epi32(one, fb);
  // Only 1 - f reaches 65,536, so only rg00 and the weight of corner 0 can
  // meet the case Product mends.
  const __m512i rg00 = Product(r0, g0), rg10 = FractionProduct(g0, fr), rg01 = FractionProduct(r0, fg),
                rg11 = FractionProduct(fr, fg);
  __m512i w[8] = {Product(rg00, b0),         FractionProduct(rg00, fb), FractionProduct(b0, rg01),
                  FractionProduct(rg01, fb), FractionProduct(b0, rg10), FractionProduct(rg10, fb),
                  FractionProduct(b0, rg11), FractionProduct(rg11, fb)};
  // Grey pixels: only the diagonal, 1 - f and f.
  w[0] = _mm512_mask_mov_epi32(w[0], pos.grey, r0);
  w[7] = _mm512_mask_mov_epi32(w[7], pos.grey, fr);
#pragma GCC unroll 6
  for (int c = 1; c < 7; ++c) w[c] = _mm512_maskz_mov_epi32(static_cast<__mmask16>(~pos.grey), w[c]);
  // On a node: 65,535 and 1 (see the top of the file).
  const __mmask16 onNode = _mm512_cmpeq_epi32_mask(_mm512_or_si512(fr, _mm512_or_si512(fg, fb)), zero);
  w[0] = _mm512_min_epu32(w[0], low16);
  w[4] = _mm512_mask_mov_epi32(w[4], onNode, _mm512_set1_epi32(1));
  const __m512i weightSum =
      _mm512_add_epi32(_mm512_add_epi32(_mm512_add_epi32(w[0], w[1]), _mm512_add_epi32(w[2], w[3])),
                       _mm512_add_epi32(_mm512_add_epi32(w[4], w[5]), _mm512_add_epi32(w[6], w[7])));
  const __m512i bias = _mm512_slli_epi32(weightSum, 7);

  // Byte offsets of each pixel's quad and of its red neighbour's (none
  // where the red fraction is 0: at red index 16, and on a node).
  const __m512i node =
      _mm512_add_epi32(_mm512_add_epi32(pos.tag, _mm512_mullo_epi32(ir, _mm512_set1_epi32(289))),
                       _mm512_add_epi32(_mm512_mullo_epi32(ig, _mm512_set1_epi32(17)), ib));
  const __m512i stepR = _mm512_maskz_mov_epi32(_mm512_test_epi32_mask(fr, fr), _mm512_set1_epi32(289));
  alignas(64) std::uint32_t at[2][kBlock];
  _mm512_store_si512(at[0], _mm512_slli_epi32(node, 4));
  _mm512_store_si512(at[1], _mm512_slli_epi32(_mm512_add_epi32(node, stepR), 4));

  // The weights' bytes by red step: within each 128-bit part (pixels 4j to
  // 4j + 3), weightBytes[r][0] holds [l0..l3, h0..h3] of its first pixel
  // and then of its second, weightBytes[r][1] those of the third and fourth,
  // where l0..l3 (h0..h3) are the low (high) bytes of the weights of
  // corners 4r to 4r + 3.
  const __m512i splitBytes =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15));
  __m512i weightBytes[2][2];
#pragma GCC unroll 2
  for (int r = 0; r < 2; ++r) {
    const __m512i a = _mm512_packus_epi32(w[4 * r], w[4 * r + 1]);
    const __m512i b = _mm512_packus_epi32(w[4 * r + 2], w[4 * r + 3]);
    const __m512i lo = _mm512_unpacklo_epi16(a, b), hi = _mm512_unpackhi_epi16(a, b);
    weightBytes[r][0] = _mm512_shuffle_epi8(_mm512_unpacklo_epi16(lo, hi), splitBytes);
    weightBytes[r][1] = _mm512_shuffle_epi8(_mm512_unpackhi_epi16(lo, hi), splitBytes);
  }

  // level[p]: the levels of pixels p, p + 4, p + 8 and p + 12, one 128-bit
  // part each, plane by plane (16 bits for six planes, 32 otherwise).
  __m512i level[4];
#pragma GCC unroll 4
  for (int p = 0; p < 4; ++p) {
    const __m512i& bytes0 = weightBytes[0][p >> 1];
    const __m512i& bytes1 = weightBytes[1][p >> 1];
    const __m512i low0 = p & 1 ? Spread<2>(bytes0) : Spread<0>(bytes0);
    const __m512i high0 = p & 1 ? Spread<3>(bytes0) : Spread<1>(bytes0);
    const __m512i low1 = p & 1 ? Spread<2>(bytes1) : Spread<0>(bytes1);
    const __m512i high1 = p & 1 ? Spread<3>(bytes1) : Spread<1>(bytes1);
    const __m512i start = p == 0 ? Spread<0>(bias) : p == 1 ? Spread<1>(bias) : p == 2 ? Spread<2>(bias) : Spread<3>(bias);
    __m512i sum[kGroups];
#pragma GCC unroll 2
    for (int g = 0; g < kGroups; ++g) {
      const std::uint8_t* group = words + g * NodeGrid::kGroupBytes;
      const __m512i near = LoadQuads(group, at[0], p), far = LoadQuads(group, at[1], p);
      const __m512i low = _mm512_dpbusd_epi32(_mm512_dpbusd_epi32(start, low0, near), low1, far);
      const __m512i high = _mm512_dpbusd_epi32(_mm512_dpbusd_epi32(zero, high0, near), high1, far);
      sum[g] = _mm512_srli_epi32(_mm512_add_epi32(_mm512_slli_epi32(high, 8), low), 16);
    }
    level[p] = kGroups == 2 ? _mm512_packus_epi32(sum[0], sum[kGroups - 1]) : sum[0];
  }

  // Plane rows: the levels turned from pixel by pixel into plane by plane,
  // sixteen bytes a plane.
  std::uint8_t* out = args.planes + x;
  const std::ptrdiff_t stride = args.planeStride;
  const __m512i byPlane = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  auto store = [&](int k, __m128i row) { _mm_mask_storeu_epi8(out + k * stride, valid, row); };
  if constexpr (kGroups == 1) {
    const __m512i bytes = _mm512_packus_epi16(_mm512_packus_epi32(level[0], level[1]),
                                              _mm512_packus_epi32(level[2], level[3]));
    const __m512i planes = _mm512_permutexvar_epi32(
        byPlane, _mm512_shuffle_epi8(bytes, _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6,
                                                                                10, 14, 3, 7, 11, 15))));
    store(0, _mm512_castsi512_si128(planes));
    store(1, _mm512_extracti32x4_epi32(planes, 1));
    store(2, _mm512_extracti32x4_epi32(planes, 2));
    if constexpr (kPlanes == 4) store(3, _mm512_extracti32x4_epi32(planes, 3));
  } else {
    const __m512i a = _mm512_packus_epi16(level[0], level[1]), b = _mm512_packus_epi16(level[2], level[3]);
    const __m512i lo = _mm512_unpacklo_epi8(a, b), hi = _mm512_unpackhi_epi8(a, b);
    const __m512i first = _mm512_permutexvar_epi32(byPlane, _mm512_unpacklo_epi8(lo, hi));
    const __m512i second = _mm512_permutexvar_epi32(byPlane, _mm512_unpackhi_epi8(lo, hi));
    store(0, _mm512_castsi512_si128(first));
    store(1, _mm512_extracti32x4_epi32(first, 1));
    store(2, _mm512_extracti32x4_epi32(first, 2));
    store(3, _mm512_extracti32x4_epi32(first, 3));
    store(4, _mm512_castsi512_si128(second));
    store(5, _mm512_extracti32x4_epi32(second, 1));
  }
}

template <int kPlanes>
int ConvertBlocks(const GridKernelArgs& args, int x0, int x1) {
  int x = x0;
  for (; x1 - x >= kBlock; x += kBlock) ConvertBlock<kPlanes>(args, x, static_cast<__mmask16>(0xFFFF));
  if (x < x1) ConvertBlock<kPlanes>(args, x, static_cast<__mmask16>((1u << (x1 - x)) - 1));
  return x1;
}

}  // namespace

int ConvertGridAvx512(const GridKernelArgs& args, int x0, int x1) {
  if (x1 <= x0) return x0;
  switch (args.grid->planes) {
    case 3: return ConvertBlocks<3>(args, x0, x1);
    case 4: return ConvertBlocks<4>(args, x0, x1);
    case 6: return ConvertBlocks<6>(args, x0, x1);
    default: return x0;
  }
}

}  // namespace huetone::detail
