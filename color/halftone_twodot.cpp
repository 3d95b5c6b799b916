// Error diffusion with two dot sizes: bytes with a large-dot flag in bit 7
// and a 7-bit level, each ink writing a small-dot and a large-dot plane.
#include <cstddef>

#include "color/halftone.h"
#include "color/halftone_diffuse.h"
#include "color/halftone_tables.h"

using huetone::detail::DotRule;
using huetone::detail::RuleId;
using huetone::detail::RuleTable;

namespace huetone::detail {

namespace {

constexpr int kLargeFlag = 0x80;
constexpr int kLevelBits = 0x7F;

// A flagged byte always prints: a large dot when the error passes the
// threshold (which takes the dot's error away), else a small one (which
// takes none). An unflagged byte prints a small dot when the error passes.
inline void DecideTwoDot(Lane& lane, int byte, int threshold, int x) {
  const bool passes = lane.error > threshold;
  if (byte & kLargeFlag) {
    if (passes) {
      SetDot(lane.largePlane, x);
      lane.dots += 2;
      lane.error = Wrap16(lane.error - twoDotValue);
    } else {
      SetDot(lane.plane, x);
      lane.dots += 1;
    }
  } else if (passes) {
    SetDot(lane.plane, x);
    lane.dots += 1;
    lane.error = Wrap16(lane.error - twoDotValue);
  }
}

template <int kStep>
int TwoDotPassIn(Lane* lanes, int count, int start, int span, int hmul, int noisePos) {
  const int first = FirstBehind(kStep > 0, start, span, hmul);
  for (int k = 0; k < count; ++k) lanes[k].pending = lanes[k].line[first];
  const int last = RunPass<kStep>(start, span, hmul, [&](int p, int x, int behindAt) {
    for (int k = 0; k < count; ++k) {
      Lane& lane = lanes[k];
      const int byte = lane.levels[p];
      if (!lane.largePlane) {
        DiffuseDot(lane, byte, x, behindAt, noisePos);
        continue;
      }
      // DiffuseDot with the 7-bit level, the byte's threshold and the
      // two-dot decision.
      const DotRule& rule = lane.rules[byte];
      TakeError(lane, byte & kLevelBits, x);
      DecideTwoDot(lane, byte, Threshold(rule, noisePos), x);
      SplitError(lane, rule, behindAt);
    }
    noisePos = (noisePos + 1) & (kNoiseBlock - 1);
  });
  for (int k = 0; k < count; ++k) lanes[k].line[last] = static_cast<std::int16_t>(lanes[k].pending);
  return noisePos;
}

}  // namespace

int TwoDotPass(bool leftToRight, Lane* lanes, int count, int start, int span, int hmul, int noisePos) {
  return leftToRight ? TwoDotPassIn<1>(lanes, count, start, span, hmul, noisePos)
                     : TwoDotPassIn<-1>(lanes, count, start, span, hmul, noisePos);
}

}  // namespace huetone::detail

namespace {

// Method 0 works only with table set 1 (the two-dot settings at
// resolution kind 0); method 1 of the four-ink renderer is the simple
// rule. Null: no dots, only the folds.
struct TwoDotRules {
  const DotRule* twoDot;
  const DotRule* oneSize;
};

TwoDotRules RulesFor(int method, int tableSet) {
  if (method == 1) return {RuleTable(RuleId::kSimple), RuleTable(RuleId::kSimple)};
  if (tableSet != 1) return {nullptr, nullptr};
  return {RuleTable(RuleId::kTwoDot), RuleTable(RuleId::kBlock6)};
}

}  // namespace

// Planes: cyan, magenta, yellow small and large, then black.
void HalftonePageContext::RenderCmykTwoDot(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span) {
  Clear(bits, 7);
  switch (method_) {
    case 0:
    case 1: {
      const TwoDotRules r = RulesFor(method_, tableSet_);
      const InkSetup inks[4] = {{0, 0, 0, colorShift_, r.twoDot, true},
                                {1, 1, 2, colorShift_, r.twoDot, true},
                                {2, 2, 4, colorShift_, r.twoDot, true},
                                {3, 3, 6, blackShift_, r.oneSize, false}};
      Diffuse(planes, bits, row, span, inks, 4, Passes::kByParity, false);
      break;
    }
    case 2:
    case 3: DitherTwoDot(planes, bits, row, span); break;
    default: break;
  }
}

// Planes: cyan, magenta, yellow small and large, light cyan, light
// magenta, black. Methods 0 and 1 are the same; there is no dither.
void HalftonePageContext::RenderSixInkTwoDot(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span) {
  Clear(bits, 9);
  if (method_ != 0 && method_ != 1) return;
  const TwoDotRules r = RulesFor(0, tableSet_);
  const InkSetup inks[6] = {{0, 0, 0, colorShift_, r.twoDot, true},   {1, 1, 2, colorShift_, r.twoDot, true},
                            {2, 2, 4, colorShift_, r.twoDot, true},   {3, 3, 8, blackShift_, r.oneSize, false},
                            {4, 4, 6, blackShift_, r.oneSize, false}, {5, 5, 7, blackShift_, r.oneSize, false}};
  Diffuse(planes, bits, row, span, inks, 6, Passes::kByParity, false);
}

// Planes: small and large of cyan, magenta, yellow, light cyan, light
// magenta and black. Methods 0 and 1 are the same; there is no dither.
void HalftonePageContext::RenderSixInkTwoDotAll(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span) {
  Clear(bits, 12);
  if (method_ != 0 && method_ != 1) return;
  const TwoDotRules r = RulesFor(0, tableSet_);
  const InkSetup inks[6] = {{0, 0, 0, colorShift_, r.twoDot, true}, {1, 1, 2, colorShift_, r.twoDot, true},
                            {2, 2, 4, colorShift_, r.twoDot, true}, {3, 3, 10, blackShift_, r.twoDot, true},
                            {4, 4, 6, blackShift_, r.twoDot, true}, {5, 5, 8, blackShift_, r.twoDot, true}};
  Diffuse(planes, bits, row, span, inks, 6, Passes::kByParity, false);
}
