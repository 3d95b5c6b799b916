// Error diffusion of one-size inks four at a time (cyan, magenta, yellow,
// black; three inks with a spare lane; six as four and two) in the lanes of
// one SSE register, AVX2 for the per-lane shifts: the same DiffuseDot
// steps, in the same order, on the same 16-bit errors as GroupPass in
// halftone_diffuse.cpp, cyan and magenta's joint decision included, dot
// for dot and byte for byte.
//
// Why it is faster: the plain code keeps each ink's error chain in scalar
// registers and runs the inks in groups of two or three, one group after
// the other; here one chain of vector steps carries four inks at once. Per pixel
// each ink's dot rule (threshold, noise block, split shifts and masks) is
// fetched from a 32-byte copy of the rule and the four are transposed into
// lanes; the error lines are copied into one interleaved line (four 16-bit
// entries a dot) for the pass and back after it, so that a dot reads and
// writes all four inks' entries with one load and one store.
//
// Every 16-bit quantity of the chain (the running error, the entries, the
// parts of the split) is kept in the high half of its 32-bit lane, the low
// half zero: a 32-bit sum then wraps exactly as the 16-bit one does, so the
// wrap of step 1 costs nothing, and an arithmetic shift of such a value by
// b with its low half cleared is the 16-bit value shifted by b, in the
// high half again. This keeps the chain from one dot to the next short.
// The shared headers are read with AVX turned off: an inline helper they
// define and this file emits is then baseline code, so whichever copy the
// linker keeps runs on every processor. Only this file's own code below is
// built for AVX2.
#include "platform/kernel/baseline_code.h"
MFP_BASELINE_CODE_BEGIN
#include <cstring>
#include <memory>
#include <new>

#include "color/halftone_diffuse.h"
#include "color/halftone_tables.h"
MFP_BASELINE_CODE_END

#include <immintrin.h>

namespace huetone::detail {

namespace {

// Cyan and magenta decide together where both levels are this low (as in
// GroupPass).
constexpr int kJointLimit = 47;

// A DotRule laid out for the lanes: threshold, below shifts and mask,
// noise shift, behind shifts and mask; the masks keep the high half only
// (the parts' low halves must stay zero). The noise of block b is block
// 0's shifted left by b (HalftoneNoiseTable's layout); the zero block has
// shift 32, which vpsllvd turns into 0.
struct alignas(32) WideRule {
  std::int32_t threshold, below1, below2, belowMask;
  std::int32_t noiseShift, behind1, behind2, behindMask;
};

struct WideRules {
  WideRule rules[kRuleCount][256];
  bool usable = true;
};

WideRules MakeWideRules() {
  WideRules w;
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < kNoiseBlock; ++i)
      if (HalftoneNoiseTable[static_cast<std::size_t>(b * kNoiseBlock + i)] !=
          HalftoneNoiseTable[static_cast<std::size_t>(i)] << b)
        w.usable = false;
  for (int i = 0; i < kNoiseBlock; ++i)
    if (HalftoneNoiseTable[static_cast<std::size_t>(kZeroNoise + i)] != 0) w.usable = false;
  for (int r = 0; r < kRuleCount; ++r) {
    for (int v = 0; v < 256; ++v) {
      const DotRule& d = kDotRules[static_cast<std::size_t>(r)][static_cast<std::size_t>(v)];
      if (d.noise % kNoiseBlock != 0 || d.noise < 0 || d.noise > kZeroNoise) w.usable = false;
      const int block = d.noise / kNoiseBlock;
      constexpr std::int32_t kHigh = -65536;
      if (d.below1 > 16 || d.below2 > 16 || d.behind1 > 16 || d.behind2 > 16) w.usable = false;
      w.rules[r][v] = {
          d.threshold,         d.below1, d.below2, d.belowMask & kHigh, block == 3 ? 32 : block, d.behind1, d.behind2,
          d.behindMask & kHigh};
    }
  }
  return w;
}

// Made once, on first use, from the constant rule records.
const WideRules& Wide() {
  static const WideRules wide = MakeWideRules();
  return wide;
}

const WideRule* WideOf(const DotRule* rules) {
  for (int r = 0; r < kRuleCount; ++r)
    if (rules == RuleTable(static_cast<RuleId>(r))) return Wide().rules[r];
  return nullptr;
}

// Bit k of a four-bit dot mask becomes bit 8k: ink k's byte.
constexpr std::uint32_t kSpread[16] = {0x00000000, 0x00000001, 0x00000100, 0x00000101, 0x00010000, 0x00010001,
                                       0x00010100, 0x00010101, 0x01000000, 0x01000001, 0x01000100, 0x01000101,
                                       0x01010000, 0x01010001, 0x01010100, 0x01010101};

// Four inks' error line entries lo .. lo + n - 1 into one line of four
// entries a dot, and back.
void Interleave(std::int16_t* const lines[4], int lo, int n, std::int16_t* out) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    auto load = [&](int k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lines[k] + lo + i)); };
    const __m128i cm = _mm_unpacklo_epi16(load(0), load(1));
    const __m128i yk = _mm_unpacklo_epi16(load(2), load(3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi32(cm, yk));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 8), _mm_unpackhi_epi32(cm, yk));
  }
  for (; i < n; ++i)
    for (int k = 0; k < 4; ++k) out[4 * i + k] = lines[k][lo + i];
}

void Deinterleave(const std::int16_t* in, int lo, int n, std::int16_t* const lines[4]) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i + 8));
    const __m128i t0 = _mm_unpacklo_epi16(v0, v1), t1 = _mm_unpackhi_epi16(v0, v1);
    const __m128i cm = _mm_unpacklo_epi16(t0, t1), yk = _mm_unpackhi_epi16(t0, t1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lines[0] + lo + i), cm);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lines[1] + lo + i), _mm_unpackhi_epi64(cm, cm));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lines[2] + lo + i), yk);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lines[3] + lo + i), _mm_unpackhi_epi64(yk, yk));
  }
  for (; i < n; ++i)
    for (int k = 0; k < 4; ++k) lines[k][lo + i] = in[4 * i + k];
}

// The four levels of pixels start .. start + count - 1 side by side, one
// 32-bit word a pixel (cyan in the low byte).
void InterleaveLevels(const Lane* lanes, int start, int count, std::uint32_t* out) {
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    auto load = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[k].levels + start + i)); };
    const __m128i c = load(0), m = load(1), y = load(2), k = load(3);
    const __m128i cmLo = _mm_unpacklo_epi8(c, m), cmHi = _mm_unpackhi_epi8(c, m);
    const __m128i ykLo = _mm_unpacklo_epi8(y, k), ykHi = _mm_unpackhi_epi8(y, k);
    __m128i* o = reinterpret_cast<__m128i*>(out + i);
    _mm_storeu_si128(o, _mm_unpacklo_epi16(cmLo, ykLo));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(cmLo, ykLo));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(cmHi, ykHi));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(cmHi, ykHi));
  }
  for (; i < count; ++i) {
    const int p = start + i;
    out[i] = static_cast<std::uint32_t>(lanes[0].levels[p]) | static_cast<std::uint32_t>(lanes[1].levels[p]) << 8 |
             static_cast<std::uint32_t>(lanes[2].levels[p]) << 16 |
             static_cast<std::uint32_t>(lanes[3].levels[p]) << 24;
  }
}

struct PixelRules {
  __m128i threshold, below1, below2, belowMask, noiseShift, behind1, behind2, behindMask;
};

inline PixelRules Transpose(const WideRule* r0, const WideRule* r1, const WideRule* r2, const WideRule* r3) {
  const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(r0));
  const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(r1));
  const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(r2));
  const __m256i d = _mm256_load_si256(reinterpret_cast<const __m256i*>(r3));
  const __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpackhi_epi32(a, b);
  const __m256i t2 = _mm256_unpacklo_epi32(c, d), t3 = _mm256_unpackhi_epi32(c, d);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  return {_mm256_castsi256_si128(u0),      _mm256_castsi256_si128(u1),      _mm256_castsi256_si128(u2),
          _mm256_castsi256_si128(u3),      _mm256_extracti128_si256(u0, 1), _mm256_extracti128_si256(u1, 1),
          _mm256_extracti128_si256(u2, 1), _mm256_extracti128_si256(u3, 1)};
}

// kHmul dots a pixel (0: `hmul`, known only at run time); kJoint: lanes 0
// and 1 are cyan and magenta with their joint decision.
template <int kStep, int kHmul, bool kJoint>
int Pass(Lane* lanes, int start, int count, int runHmul, int noisePos, std::int16_t* line, std::uint32_t* levels) {
  const int hmul = kHmul ? kHmul : runHmul;
  const int lo = hmul * start;
  const int entries = hmul * count + 2;
  std::int16_t* lines[4] = {lanes[0].line, lanes[1].line, lanes[2].line, lanes[3].line};
  Interleave(lines, lo, entries, line);
  InterleaveLevels(lanes, start, count, levels);
  const WideRule* rules[4] = {WideOf(lanes[0].rules), WideOf(lanes[1].rules), WideOf(lanes[2].rules),
                              WideOf(lanes[3].rules)};
  std::uint8_t* planes[4] = {lanes[0].plane, lanes[1].plane, lanes[2].plane, lanes[3].plane};

  auto entry = [&](int e) { return reinterpret_cast<__m128i*>(line + 4 * (e - lo)); };
  // Levels go to the high halves with their shift.
  const __m128i shifts =
      _mm_add_epi32(_mm_setr_epi32(lanes[0].shift, lanes[1].shift, lanes[2].shift, lanes[3].shift), _mm_set1_epi32(16));
  const __m128i dotValueV = _mm_set1_epi32(dotValue << 16);
  const __m128i high = _mm_set1_epi32(-65536);
  const __m128i largest = _mm_set1_epi32(32767);
  const __m128i zero = _mm_setzero_si128();
  const __m128i highHalves = _mm_setr_epi8(2, 3, 6, 7, 10, 11, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);
  auto loadEntry = [&](int e) { return _mm_unpacklo_epi16(zero, _mm_loadl_epi64(entry(e))); };
  const __m128i nonZero[4] = {_mm_setzero_si128(), _mm_setr_epi32(-1, 0, 0, 0), _mm_setr_epi32(0, -1, 0, 0),
                              _mm_setr_epi32(-1, -1, 0, 0)};
  __m128i error = _mm_slli_epi32(_mm_setr_epi32(lanes[0].error, lanes[1].error, lanes[2].error, lanes[3].error), 16);
  __m128i dots = _mm_setzero_si128();
  const int first = FirstBehind(kStep > 0, start, count, hmul);
  __m128i pending = loadEntry(first);
  std::uint32_t gathered = 0;

  auto flush = [&](int x) {
    for (int k = 0; k < 4; ++k) planes[k][x >> 3] |= static_cast<std::uint8_t>(gathered >> (8 * k));
    gathered = 0;
  };
  int x = kStep > 0 ? hmul * start : hmul * (start + count) - 1;
  for (int i = kStep > 0 ? 0 : count - 1; kStep > 0 ? i < count : i >= 0; i += kStep) {
    const std::uint32_t word = levels[i];
    const int c = static_cast<int>(word & 0xFF), m = static_cast<int>(word >> 8 & 0xFF);
    const bool joint = kJoint && c <= kJointLimit && m <= kJointLimit;
    const int cyanRule = joint ? c + m : c, magentaRule = joint ? c + m : m;
    const PixelRules r =
        Transpose(rules[0] + cyanRule, rules[1] + magentaRule, rules[2] + (word >> 16 & 0xFF), rules[3] + (word >> 24));
    const __m128i add = _mm_sllv_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(word))), shifts);
    const __m128i inked = nonZero[(c != 0) | (m != 0) << 1];
    for (int k = 0; k < hmul; ++k, x += kStep) {
      const int behindAt = kStep > 0 ? x : x + 2;
      const __m128i fromAbove = loadEntry(x + 1);
      const __m128i noise =
          _mm_sllv_epi32(_mm_set1_epi32(HalftoneNoiseTable[static_cast<std::size_t>(noisePos)]), r.noiseShift);
      // No 16-bit error exceeds 32,767: a threshold above it (level 0's)
      // works as well at 32,767.
      const __m128i threshold = _mm_slli_epi32(_mm_min_epi32(_mm_add_epi32(r.threshold, noise), largest), 16);
      // Step 1, wrapped to 16 bits by the 32-bit sum.
      error = _mm_add_epi32(error, _mm_add_epi32(add, fromAbove));
      // Step 3: each ink alone, or cyan and magenta jointly (the larger
      // error prints, magenta on a tie; an ink without level never).
      __m128i fire = _mm_cmpgt_epi32(error, threshold);
      if (joint) {
        // The sum of two errors needs 17 bits: it is compared at half
        // scale. (A summed level of 0 has no ink to print, so its clamped
        // threshold does no harm.)
        const __m128i swapped = _mm_shuffle_epi32(error, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128i fires = _mm_cmpgt_epi32(_mm_add_epi32(_mm_srai_epi32(error, 1), _mm_srai_epi32(swapped, 1)),
                                              _mm_srai_epi32(threshold, 1));
        const __m128i cyan = _mm_and_si128(_mm_and_si128(fires, _mm_cmpgt_epi32(error, swapped)), inked);
        const __m128i magenta =
            _mm_andnot_si128(_mm_shuffle_epi32(cyan, _MM_SHUFFLE(2, 3, 0, 1)), _mm_and_si128(fires, inked));
        fire = _mm_blend_epi32(_mm_blend_epi32(fire, cyan, 0x1), magenta, 0x2);
      }
      error = _mm_blendv_epi8(error, _mm_sub_epi32(error, dotValueV), fire);
      dots = _mm_sub_epi32(dots, fire);
      // Step 4: below to this dot's entry, behind to the one just left.
      const __m128i below = _mm_add_epi32(_mm_and_si128(_mm_srav_epi32(error, r.below1), high),
                                          _mm_and_si128(_mm_srav_epi32(error, r.below2), r.belowMask));
      const __m128i behind = _mm_add_epi32(_mm_and_si128(_mm_srav_epi32(error, r.behind1), high),
                                           _mm_and_si128(_mm_srav_epi32(error, r.behind2), r.behindMask));
      _mm_storel_epi64(entry(behindAt), _mm_shuffle_epi8(_mm_add_epi32(pending, behind), highHalves));
      pending = below;
      error = _mm_sub_epi32(_mm_sub_epi32(error, below), behind);

      const unsigned mask = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(fire)));
      gathered = kStep > 0 ? gathered << 1 | kSpread[mask] : gathered >> 1 | kSpread[mask] << 7;
      if ((x & 7) == (kStep > 0 ? 7 : 0)) flush(x);
      noisePos = (noisePos + 1) & (kNoiseBlock - 1);
    }
  }
  // The last dot's byte, its bits moved to their places.
  const int last = x - kStep;
  if (kStep > 0) {
    gathered <<= 7 - (last & 7);
  } else {
    gathered >>= last & 7;
  }
  flush(last);
  const int end = kStep > 0 ? x : x + 2;
  _mm_storel_epi64(entry(end), _mm_shuffle_epi8(pending, highHalves));
  Deinterleave(line, lo, entries, lines);

  alignas(16) std::int32_t e[4], d[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(e), _mm_srai_epi32(error, 16));
  _mm_store_si128(reinterpret_cast<__m128i*>(d), dots);
  for (int k = 0; k < 4; ++k) {
    lanes[k].error = e[k];
    lanes[k].dots += static_cast<std::uint32_t>(d[k]);
  }
  return noisePos;
}

}  // namespace

bool FourInkPassAvx2Usable() { return Wide().usable; }

int FourInkPassAvx2(bool leftToRight, Lane* inks, int count, bool joint, int start, int span, int hmul, int noisePos) {
  if (count != 3 && count != 4 && count != 6) return -1;
  if (joint && (count == 6 || inks[0].rules != inks[1].rules)) return -1;
  for (int k = 0; k < count; ++k)
    if (!WideOf(inks[k].rules)) return -1;
  const int entries = hmul * span + 2;
  const std::size_t rowEnd = static_cast<std::size_t>(start) + static_cast<std::size_t>(span);
  std::unique_ptr<std::int16_t[]> line(new (std::nothrow) std::int16_t[4 * static_cast<std::size_t>(entries) + 8]);
  std::unique_ptr<std::uint32_t[]> levels(new (std::nothrow) std::uint32_t[static_cast<std::size_t>(span) + 16]);
  // Lanes without an ink (three inks, or the second half of six) run on
  // level 0, which never prints, with a line and a plane of their own.
  const bool spare = count != 4;
  std::unique_ptr<std::uint8_t[]> spareLevels, spareBits;
  std::unique_ptr<std::int16_t[]> spareLines[2];
  if (spare) {
    spareLevels.reset(new (std::nothrow) std::uint8_t[rowEnd]());
    spareBits.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(hmul) * rowEnd / 8 + 1]());
    for (auto& l : spareLines) l.reset(new (std::nothrow) std::int16_t[static_cast<std::size_t>(hmul) * rowEnd + 2]());
  }
  if (!line || !levels || (spare && (!spareLevels || !spareBits || !spareLines[0] || !spareLines[1]))) return -1;
  auto spareLane = [&](int i) {
    return Lane{spareLevels.get(), spareBits.get(), nullptr, spareLines[i].get(), inks[0].rules, 0, 0, 0, 0};
  };

  auto run = [&](Lane* lanes, bool withJoint) {
    auto pass = [&]<int kHmul>() {
      if (withJoint)
        return leftToRight ? Pass<1, kHmul, true>(lanes, start, span, hmul, noisePos, line.get(), levels.get())
                           : Pass<-1, kHmul, true>(lanes, start, span, hmul, noisePos, line.get(), levels.get());
      return leftToRight ? Pass<1, kHmul, false>(lanes, start, span, hmul, noisePos, line.get(), levels.get())
                         : Pass<-1, kHmul, false>(lanes, start, span, hmul, noisePos, line.get(), levels.get());
    };
    if (hmul == 1) return pass.template operator()<1>();
    if (hmul == 2) return pass.template operator()<2>();
    return pass.template operator()<0>();
  };
  if (count == 4) return run(inks, joint);
  if (count == 3) {
    Lane lanes[4] = {inks[0], inks[1], inks[2], spareLane(0)};
    const int after = run(lanes, joint);
    for (int k = 0; k < 3; ++k) inks[k] = lanes[k];
    return after;
  }
  // Six inks never meet: the first four in one pass, the last two in another.
  run(inks, false);
  Lane lanes[4] = {inks[4], inks[5], spareLane(0), spareLane(1)};
  const int after = run(lanes, false);
  inks[4] = lanes[0];
  inks[5] = lanes[1];
  return after;
}

}  // namespace huetone::detail
