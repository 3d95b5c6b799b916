// The error-diffusion step that every renderer shares (DiffuseDot), the
// order of dots in a pass and the end folds. docs/rounding.md states the
// arithmetic in prose.
#pragma once

#include <cstdint>

#include "color/halftone_tables.h"

namespace huetone::detail {

// A dot removes this much error: 255 << 4 for one-size inks, 127 << 5 for
// two-dot inks.
inline constexpr int dotValue = 4080;
inline constexpr int twoDotValue = 4064;

// Error arithmetic is 16-bit with wrap-around.
inline int Wrap16(int value) { return static_cast<std::int16_t>(value); }

// One ink while a pass runs over it. The error line entry behind the
// current dot (the one a pass has just left) is kept in `pending` and
// stored one dot late, so that each dot reads and writes its line once.
struct Lane {
  const std::uint8_t* levels;  // the ink's input plane
  std::uint8_t* plane;         // its output plane (two-dot inks: the small dots)
  std::uint8_t* largePlane;    // two-dot inks: the large dots; else null
  std::int16_t* line;          // its ErrorLine
  const DotRule* rules;        // per level (two-dot inks: per byte)
  int shift;
  int error;  // running error, a 16-bit value
  int pending;
  std::uint32_t dots;
};

inline void SetDot(std::uint8_t* plane, int x) { plane[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7)); }

// DiffuseDot step 1: the level and the error the row before left for this
// dot join the running error.
inline void TakeError(Lane& lane, int level, int x) {
  lane.error = Wrap16(lane.error + ((level << lane.shift) + lane.line[x + 1]));
}

inline int Threshold(const DotRule& rule, int noisePos) { return rule.threshold + HalftoneNoiseTable[rule.noise + noisePos]; }

// DiffuseDot step 3 for a one-size ink.
inline void DecideDot(Lane& lane, int threshold, int x) {
  if (lane.error > threshold) {
    SetDot(lane.plane, x);
    ++lane.dots;
    lane.error = Wrap16(lane.error - dotValue);
  }
}

// DiffuseDot step 4: below to this dot's entry, behind added to the entry
// the pass has just left (`behindAt`), the rest stays in the running error.
inline void SplitError(Lane& lane, const DotRule& rule, int behindAt) {
  const int e = lane.error;
  const int below = (e >> rule.below1) + ((e >> rule.below2) & rule.belowMask);
  const int behind = (e >> rule.behind1) + ((e >> rule.behind2) & rule.behindMask);
  lane.line[behindAt] = static_cast<std::int16_t>(lane.pending + behind);
  lane.pending = below;
  lane.error = e - below - behind;
}

// DiffuseDot, steps 1 to 4, for a one-size ink; the renderer moves the
// noise position once per dot for all its inks.
inline void DiffuseDot(Lane& lane, int level, int x, int behindAt, int noisePos) {
  TakeError(lane, level, x);
  const DotRule& rule = lane.rules[level];
  DecideDot(lane, Threshold(rule, noisePos), x);
  SplitError(lane, rule, behindAt);
}

// Runs `dot(p, x, behindAt)` for every output dot of pixels start ..
// start + count - 1 in pass order: left to right (kStep +1) or right to
// left (-1), `hmul` dots per pixel. Returns the entry that the last dot's
// below part belongs to (where `pending` is stored at the end).
template <int kStep, typename DotFn>
inline int RunPass(int start, int count, int hmul, DotFn&& dot) {
  if constexpr (kStep > 0) {
    int x = hmul * start;
    for (int p = start; p < start + count; ++p) {
      for (int k = 0; k < hmul; ++k, ++x) dot(p, x, x);
    }
    return x;
  } else {
    int x = hmul * (start + count) - 1;
    for (int p = start + count - 1; p >= start; --p) {
      for (int k = 0; k < hmul; ++k, --x) dot(p, x, x + 2);
    }
    return x + 2;
  }
}

// The first entry a pass puts error behind: the left spare slot of the
// span for left to right, the right one for right to left.
inline int FirstBehind(bool leftToRight, int start, int count, int hmul) {
  return leftToRight ? hmul * start : hmul * (start + count) + 1;
}

// After a pass the spare slot it pushed error into is folded back into
// the span's end entry and cleared.
inline void Fold(std::int16_t* line, bool leftToRight, int start, int count, int hmul) {
  const int spare = FirstBehind(leftToRight, start, count, hmul);
  const int end = leftToRight ? spare + 1 : spare - 1;
  line[end] = static_cast<std::int16_t>(line[end] + line[spare]);
  line[spare] = 0;
}

// One pass over the lanes of a renderer; returns the noise position after
// it. `joint`: the first two lanes are cyan and magenta with their shared
// decision. `twoDot`: some lanes have a large-dot plane (halftone_twodot.cpp).
int DiffusePass(bool leftToRight, Lane* lanes, int count, bool joint, bool twoDot, int start, int span, int hmul,
                int noisePos);
int TwoDotPass(bool leftToRight, Lane* lanes, int count, int start, int span, int hmul, int noisePos);

// The pass of three, four or six one-size inks in vector lanes, four inks
// at a time (halftone_four_avx2.cpp): `joint` as in DiffusePass (three or
// four inks, cyan and magenta sharing their rules). The same bits, lines,
// errors and counters as the plain pass. Returns the noise position after
// the pass, or -1 (nothing done) for what it does not run: other ink
// counts, rules it does not know, or memory running out.
using FourInkKernel = int (*)(bool leftToRight, Lane* lanes, int count, bool joint, int start, int span, int hmul,
                              int noisePos);
int FourInkPassAvx2(bool leftToRight, Lane* lanes, int count, bool joint, int start, int span, int hmul,
                    int noisePos);
bool FourInkPassAvx2Usable();
// The kernel this processor runs, or null (HUETONE_DISABLE=avx2 turns it
// off); chosen once.
FourInkKernel SelectFourInkKernel();

}  // namespace huetone::detail
