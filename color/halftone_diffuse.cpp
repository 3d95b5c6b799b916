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

// One pass of a group of up to three one-size inks; with kJoint the first
// two are cyan and magenta. Inks of different groups never meet (only
// cyan and magenta decide together, and the noise position is the same
// function of the dot for all), so a renderer runs its groups one after
// another over the span, which keeps each group's state in registers.
// Dots are gathered a byte at a time and ORed into the plane when the
// pass leaves the byte. Returns the noise position after the pass.
template <int kStep, int kInks, bool kJoint>
int GroupPass(Lane* group, int start, int count, int hmul, int noisePos) {
  // DiffuseDot for every ink of the group at every dot. The running errors are kept biased by kErrorBias (0..65535), which
  // makes the 16-bit wrap a mask and lets the split shift without masks.
  // A dot that fires takes dotValue off an error above a non-negative
  // threshold, and the split keeps the error's sign and shrinks it, so
  // only the first sum can leave 16 bits.
  int biased[kInks], pending[kInks], shift[kInks];
  unsigned dots[kInks], gathered[kInks];
  const std::uint8_t* levels[kInks];
  std::uint8_t* plane[kInks];
  std::int16_t* line[kInks];
  const DotRule* rules[kInks];
  const int first = FirstBehind(kStep > 0, start, count, hmul);
  ForEachInk<kInks>([&](auto k) {
    const Lane& lane = group[k];
    biased[k] = lane.error + kErrorBias, shift[k] = lane.shift, dots[k] = lane.dots, gathered[k] = 0;
    levels[k] = lane.levels, plane[k] = lane.plane, line[k] = lane.line, rules[k] = lane.rules;
    pending[k] = line[k][first];
  });
  auto split = [&](auto k, const DotRule& rule, int behindAt) {
    const int u = biased[k];
    const int below = (u >> rule.below1) + (u >> rule.below2) - rule.belowBias;
    const int behind = (u >> rule.behind1) + (u >> rule.behind2) - rule.behindBias;
    line[k][behindAt] = static_cast<std::int16_t>(pending[k] + behind);
    pending[k] = below;
    biased[k] = u - below - behind;
  };
  auto fire = [&](auto k, bool dot, int x) {
    gathered[k] |= static_cast<unsigned>(dot) << (7 - (x & 7));
    dots[k] += dot;
    biased[k] = dot ? biased[k] - dotValue : biased[k];
  };
  int x = 0;
  const int last = RunPass<kStep>(start, count, hmul, [&](int p, int dotX, int behindAt) {
    x = dotX;
    int level[kInks];
    ForEachInk<kInks>([&](auto k) {
      level[k] = levels[k][p];
      biased[k] = (biased[k] + ((level[k] << shift[k]) + line[k][x + 1])) & 0xFFFF;
    });
    int k0 = 0;
    if constexpr (kJoint) {
      // Where both levels are low, cyan and magenta share one decision at
      // their summed level: at most one prints, the one with the larger
      // error (magenta on a tie); an ink without level passes the dot on
      // or leaves it empty. Both then split by the summed level's row.
      // Chosen without a branch: the case changes from pixel to pixel.
      const int c = level[0], m = level[1];
      const bool joint = c <= kJointLimit && m <= kJointLimit;
      const DotRule& cyanRule = rules[0][joint ? c + m : c];
      const DotRule& magentaRule = rules[1][joint ? c + m : m];
      const int cyanThreshold = Threshold(cyanRule, noisePos) + kErrorBias;
      const bool cyanAlone = biased[0] > cyanThreshold;
      const bool magentaAlone = biased[1] > Threshold(magentaRule, noisePos) + kErrorBias;
      const bool fires = biased[0] + biased[1] > cyanThreshold + kErrorBias;
      const bool cyanJoint = fires && biased[0] > biased[1] && c != 0;
      const bool magentaJoint = fires && !cyanJoint && m != 0;
      fire(std::integral_constant<int, 0>{}, joint ? cyanJoint : cyanAlone, x);
      fire(std::integral_constant<int, 1>{}, joint ? magentaJoint : magentaAlone, x);
      split(std::integral_constant<int, 0>{}, cyanRule, behindAt);
      split(std::integral_constant<int, 1>{}, magentaRule, behindAt);
      k0 = 2;
    }
    ForEachInk<kInks>([&](auto k) {
      if (k < k0) return;
      const DotRule& rule = rules[k][level[k]];
      fire(k, biased[k] > Threshold(rule, noisePos) + kErrorBias, x);
      split(k, rule, behindAt);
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
    group[k].error = biased[k] - kErrorBias;
    group[k].dots = dots[k];
  });
  return noisePos;
}

// The groups of a renderer's inks: three inks as one group, four as the
// joint pair and the other two, six as two groups of three.
template <int kStep>
int OneSizePassOf(Lane* lanes, int count, bool joint, int start, int span, int hmul, int noisePos) {
  switch (count) {
    case 1: return GroupPass<kStep, 1, false>(lanes, start, span, hmul, noisePos);
    case 3:
      return joint ? GroupPass<kStep, 3, true>(lanes, start, span, hmul, noisePos)
                   : GroupPass<kStep, 3, false>(lanes, start, span, hmul, noisePos);
    case 4:
      if (joint) {
        GroupPass<kStep, 2, true>(lanes, start, span, hmul, noisePos);
      } else {
        GroupPass<kStep, 2, false>(lanes, start, span, hmul, noisePos);
      }
      return GroupPass<kStep, 2, false>(lanes + 2, start, span, hmul, noisePos);
    case 6:
      GroupPass<kStep, 3, false>(lanes, start, span, hmul, noisePos);
      return GroupPass<kStep, 3, false>(lanes + 3, start, span, hmul, noisePos);
    default: return noisePos;
  }
}

}  // namespace

int DiffusePass(bool leftToRight, Lane* lanes, int count, bool joint, bool twoDot, int start, int span, int hmul,
                int noisePos) {
  if (twoDot) return TwoDotPass(leftToRight, lanes, count, start, span, hmul, noisePos);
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
