// Error diffusion of one-size inks: black alone, cyan/magenta/yellow with
// the joint cyan and magenta decision, those with black, and six inks.
#include <cstddef>
#include <type_traits>
#include <utility>

#include "color/halftone.h"
#include "color/halftone_diffuse.h"
#include "color/halftone_tables.h"

using huetone::detail::DotRule;
using huetone::detail::Lane;
using huetone::detail::RuleId;
using huetone::detail::RuleTable;

namespace huetone::detail {

namespace {

// Cyan and magenta share one decision where both levels are this low.
constexpr int kJointLimit = 47;

// Calls f(std::integral_constant<int, k>) for k = 0 .. N - 1, so that every
// per-ink array below is indexed by constants and can live in registers.
template <int N, typename F>
inline void ForEachInk(F&& f) {
  [&]<int... K>(std::integer_sequence<int, K...>) { (f(std::integral_constant<int, K>{}), ...); }(
      std::make_integer_sequence<int, N>{});
}

// How a group decides: each ink alone by its rules, cyan and magenta
// jointly (the first two inks), or by the simple rule of method 1
// (threshold 0, no noise, split 2 | 2 at every level), which is known here
// at compile time.
enum class Decide { kEach, kJoint, kSimple };

// One pass of a group of up to three one-size inks: DiffuseDot for each at
// every dot. Inks of different groups never meet (only cyan and magenta
// decide together, and the noise position is the same function of the dot
// for all), so a renderer runs its groups one after another over the span,
// which keeps each group's state in registers. Dots are gathered a byte at
// a time and ORed into the plane when the pass leaves the byte. Returns the
// noise position after the pass.
template <int kStep, int kInks, Decide kDecide>
int GroupPass(Lane* group, int start, int count, int hmul, int noisePos) {
  int error[kInks], pending[kInks], shift[kInks];
  unsigned dots[kInks], gathered[kInks];
  const std::uint8_t* levels[kInks];
  std::uint8_t* plane[kInks];
  std::int16_t* line[kInks];
  const DotRule* rules[kInks];
  const int first = FirstBehind(kStep > 0, start, count, hmul);
  ForEachInk<kInks>([&](auto k) {
    const Lane& lane = group[k];
    error[k] = lane.error, shift[k] = lane.shift, dots[k] = lane.dots, gathered[k] = 0;
    levels[k] = lane.levels, plane[k] = lane.plane, line[k] = lane.line, rules[k] = lane.rules;
    pending[k] = line[k][first];
  });
  // A dot that fires takes dotValue off an error above a non-negative
  // threshold, so it cannot wrap; the split keeps the sign and shrinks
  // the error, so only the first sum needs wrapping.
  auto store = [&](auto k, int below, int behind, int behindAt) {
    line[k][behindAt] = static_cast<std::int16_t>(pending[k] + behind);
    pending[k] = below;
    error[k] = error[k] - below - behind;
  };
  auto split = [&](auto k, const DotRule& rule, int behindAt) {
    const int e = error[k];
    store(k, (e >> rule.below1) + ((e >> rule.below2) & rule.belowMask),
          (e >> rule.behind1) + ((e >> rule.behind2) & rule.behindMask), behindAt);
  };
  auto fire = [&](auto k, unsigned dot, int x) {
    gathered[k] |= dot << (7 - (x & 7));
    dots[k] += dot;
    error[k] -= static_cast<int>(-dot & dotValue);
  };
  int x = 0;
  const int last = RunPass<kStep>(start, count, hmul, [&](int p, int dotX, int behindAt) {
    x = dotX;
    int level[kInks];
    ForEachInk<kInks>([&](auto k) {
      level[k] = levels[k][p];
      error[k] = Wrap16(error[k] + ((level[k] << shift[k]) + line[k][x + 1]));
    });
    bool jointDone = false;
    if constexpr (kDecide == Decide::kJoint) {
      const int c = level[0], m = level[1];
      if (c <= kJointLimit && m <= kJointLimit) {
        // At most one of the two prints: the one with the larger error,
        // magenta on a tie; an ink without level passes the dot on or
        // leaves it empty. Both split by the row of the summed level.
        const DotRule& rule = rules[0][c + m];
        const unsigned fires = error[0] + error[1] > Threshold(rule, noisePos);
        const unsigned cyan = fires & (error[0] > error[1]) & (c != 0);
        const unsigned magenta = fires & (cyan ^ 1u) & (m != 0);
        fire(std::integral_constant<int, 0>{}, cyan, x);
        fire(std::integral_constant<int, 1>{}, magenta, x);
        split(std::integral_constant<int, 0>{}, rule, behindAt);
        split(std::integral_constant<int, 1>{}, rule, behindAt);
        jointDone = true;
      }
    }
    ForEachInk<kInks>([&](auto k) {
      if (k < 2 && jointDone) return;
      if constexpr (kDecide == Decide::kSimple) {
        fire(k, level[k] != 0 && error[k] > 0, x);
        const int quarter = error[k] >> 2;
        store(k, quarter, quarter, behindAt);
      } else {
        const DotRule& rule = rules[k][level[k]];
        fire(k, error[k] > Threshold(rule, noisePos), x);
        split(k, rule, behindAt);
      }
    });
    if ((x & 7) == (kStep > 0 ? 7 : 0)) {
      ForEachInk<kInks>([&](auto k) {
        plane[k][x >> 3] |= static_cast<std::uint8_t>(gathered[k]);
        gathered[k] = 0;
      });
    }
    noisePos = (noisePos + 1) & (kNoiseBlock - 1);
  });
  ForEachInk<kInks>([&](auto k) {
    if (count > 0) plane[k][x >> 3] |= static_cast<std::uint8_t>(gathered[k]);
    line[k][last] = static_cast<std::int16_t>(pending[k]);
    group[k].error = error[k];
    group[k].dots = dots[k];
  });
  return noisePos;
}

// The groups of a renderer's inks: three inks as one group, four as cyan
// and magenta and the other two, six as two groups of three.
template <int kStep, Decide kDecide>
int GroupsPass(Lane* lanes, int count, int start, int span, int hmul, int noisePos) {
  constexpr Decide kOthers = kDecide == Decide::kJoint ? Decide::kEach : kDecide;
  switch (count) {
    case 1: return GroupPass<kStep, 1, kOthers>(lanes, start, span, hmul, noisePos);
    case 3: return GroupPass<kStep, 3, kDecide>(lanes, start, span, hmul, noisePos);
    case 4:
      GroupPass<kStep, 2, kDecide>(lanes, start, span, hmul, noisePos);
      return GroupPass<kStep, 2, kOthers>(lanes + 2, start, span, hmul, noisePos);
    case 6:
      GroupPass<kStep, 3, kOthers>(lanes, start, span, hmul, noisePos);
      return GroupPass<kStep, 3, kOthers>(lanes + 3, start, span, hmul, noisePos);
    default: return noisePos;
  }
}

template <int kStep>
int OneSizePassOf(Lane* lanes, int count, bool joint, int start, int span, int hmul, int noisePos) {
  if (lanes[0].rules == RuleTable(RuleId::kSimple)) {
    return GroupsPass<kStep, Decide::kSimple>(lanes, count, start, span, hmul, noisePos);
  }
  return joint ? GroupsPass<kStep, Decide::kJoint>(lanes, count, start, span, hmul, noisePos)
               : GroupsPass<kStep, Decide::kEach>(lanes, count, start, span, hmul, noisePos);
}

}  // namespace

int DiffusePass(bool leftToRight, Lane* lanes, int count, bool joint, bool twoDot, int start, int span, int hmul,
                int noisePos) {
  if (twoDot) return TwoDotPass(leftToRight, lanes, count, start, span, hmul, noisePos);
  // Three, four and six inks run in vector lanes where the processor can;
  // spans of a few pixels are not worth the copies.
  constexpr int kLaneMinimum = 16;
  if ((count == 3 || count == 4 || count == 6) && span >= kLaneMinimum) {
    static const FourInkKernel kernel = SelectFourInkKernel();
    if (kernel) {
      const int after = kernel(leftToRight, lanes, count, joint, start, span, hmul, noisePos);
      if (after >= 0) return after;
    }
  }
  return leftToRight ? OneSizePassOf<1>(lanes, count, joint, start, span, hmul, noisePos)
                     : OneSizePassOf<-1>(lanes, count, joint, start, span, hmul, noisePos);
}

}  // namespace huetone::detail

namespace {

const DotRule* Rules(RuleId id) { return RuleTable(id); }

// Tables of the black renderer by table set.
const DotRule* BlackRules(int tableSet) {
  switch (tableSet) {
    case 1:
    case 2: return Rules(RuleId::kBlock6);
    case 4:
    case 5: return Rules(RuleId::kBlock2);
    case 6:
    case 7: return Rules(RuleId::kBlock0);
    default: return nullptr;
  }
}

// Tables of cyan, magenta and yellow in the three- and four-ink renderers;
// table set 1 counts as 2 only with three inks.
const DotRule* ColorRules(int tableSet, bool withBlack) {
  switch (tableSet) {
    case 1: return withBlack ? nullptr : Rules(RuleId::kBlock6);
    case 2: return Rules(RuleId::kBlock6);
    case 4: return Rules(RuleId::kBlock4);
    case 5: return Rules(RuleId::kBlock2);
    case 6: return Rules(RuleId::kBlock1);
    case 7: return Rules(RuleId::kBlock0);
    default: return nullptr;
  }
}

// Six inks: the colour group (cyan, magenta, yellow) and the black group
// (black, light cyan, light magenta).
const DotRule* SixInkRules(int tableSet, bool blackGroup) {
  switch (tableSet) {
    case 2: return Rules(RuleId::kBlock6);
    case 3: return Rules(RuleId::kBlock4);
    case 4: return Rules(blackGroup ? RuleId::kBlock2 : RuleId::kBlock4);
    case 5: return Rules(RuleId::kBlock2);
    case 6: return Rules(blackGroup ? RuleId::kBlock0 : RuleId::kBlock1);
    default: return nullptr;
  }
}

}  // namespace

void HalftonePageContext::Diffuse(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span,
                                  const InkSetup* inks, int count, Passes passes, bool joint) {
  if (span.count < 0) return;
  const bool odd = (row & 1) != 0;
  const bool both = passes == Passes::kMethodZero && doublePass_ != 0;
  const std::ptrdiff_t planeBytes = PlaneBytes();
  Lane lanes[kInks];
  for (int k = 0; k < count; ++k) {
    const InkSetup& s = inks[k];
    std::uint8_t* plane = bits + s.plane * planeBytes;
    lanes[k] = Lane{planes + static_cast<std::ptrdiff_t>(s.input) * width_,
                    plane,
                    s.twoDot ? plane + planeBytes : nullptr,
                    errorLines_[s.ink].get(),
                    s.rules,
                    s.shift,
                    runningErrors_[s.ink],
                    0,
                    0};
  }
  // A table set without tables makes no dots and leaves the running errors
  // and the noise position alone; the folds still run.
  const bool makesDots = inks[0].rules != nullptr;
  bool twoDot = false;
  for (int k = 0; k < count; ++k) twoDot = twoDot || inks[k].twoDot;
  int noisePos = noisePos_;
  for (const bool leftToRight : {true, false}) {
    if (!(both || odd == leftToRight)) continue;
    if (makesDots) {
      noisePos = huetone::detail::DiffusePass(leftToRight, lanes, count, joint, twoDot, span.start, span.count, hmul_,
                                              noisePos);
    }
    for (int k = 0; k < count; ++k) huetone::detail::Fold(lanes[k].line, leftToRight, span.start, span.count, hmul_);
  }
  for (int k = 0; k < count; ++k) {
    runningErrors_[inks[k].ink] = static_cast<std::int16_t>(lanes[k].error);
    AddDots(inks[k].ink, lanes[k].dots);
  }
  noisePos_ = noisePos;
}

void HalftonePageContext::RenderBlack(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span) {
  Clear(bits, 1);
  switch (method_) {
    case 0: {
      const InkSetup black[1] = {{3, 0, 0, blackShift_, BlackRules(tableSet_)}};
      Diffuse(planes, bits, row, span, black, 1, Passes::kMethodZero, false);
      break;
    }
    case 1: {
      const InkSetup black[1] = {{3, 0, 0, blackShift_, Rules(RuleId::kSimple)}};
      Diffuse(planes, bits, row, span, black, 1, Passes::kByParity, false);
      break;
    }
    case 2:
    case 3: {
      const int inks[1] = {3};
      Dither(planes, bits, row, span, inks, 1);
      break;
    }
    default: break;
  }
}

void HalftonePageContext::RenderCmy(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span) {
  Clear(bits, 3);
  switch (method_) {
    case 0:
    case 1: {
      const bool simple = method_ == 1;
      const DotRule* rules = simple ? Rules(RuleId::kSimple) : ColorRules(tableSet_, false);
      const InkSetup inks[3] = {
          {0, 0, 0, colorShift_, rules}, {1, 1, 1, colorShift_, rules}, {2, 2, 2, colorShift_, rules}};
      Diffuse(planes, bits, row, span, inks, 3, simple ? Passes::kByParity : Passes::kMethodZero, !simple);
      break;
    }
    case 2:
    case 3: {
      const int inks[3] = {0, 1, 2};
      Dither(planes, bits, row, span, inks, 3);
      break;
    }
    default: break;
  }
}

void HalftonePageContext::RenderCmyk(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span) {
  Clear(bits, 4);
  switch (method_) {
    case 0:
    case 1: {
      const bool simple = method_ == 1;
      const DotRule* color = simple ? Rules(RuleId::kSimple) : ColorRules(tableSet_, true);
      const DotRule* black = simple ? Rules(RuleId::kSimple) : color ? BlackRules(tableSet_) : nullptr;
      const InkSetup inks[4] = {{0, 0, 0, colorShift_, color},
                                {1, 1, 1, colorShift_, color},
                                {2, 2, 2, colorShift_, color},
                                {3, 3, 3, blackShift_, black}};
      Diffuse(planes, bits, row, span, inks, 4, simple ? Passes::kByParity : Passes::kMethodZero, !simple);
      break;
    }
    case 2:
    case 3: {
      const int inks[4] = {0, 1, 2, 3};
      Dither(planes, bits, row, span, inks, 4);
      break;
    }
    default: break;
  }
}

// Methods 0 and 1 are the same full diffusion here. Black goes to the last
// output plane, after the light inks; the counters keep the ink order.
void HalftonePageContext::RenderSixInk(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span) {
  Clear(bits, 6);
  if (method_ != 0 && method_ != 1) return;
  const DotRule* color = SixInkRules(tableSet_, false);
  const DotRule* black = SixInkRules(tableSet_, true);
  const InkSetup inks[6] = {{0, 0, 0, colorShift_, color}, {1, 1, 1, colorShift_, color},
                            {2, 2, 2, colorShift_, color}, {3, 3, 5, blackShift_, black},
                            {4, 4, 3, blackShift_, black}, {5, 5, 4, blackShift_, black}};
  Diffuse(planes, bits, row, span, inks, 6, Passes::kMethodZero, false);
}
