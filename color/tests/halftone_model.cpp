/*
 * Turns rows of ink levels into bit planes one dot at a time and keeps the state that
 * StateDifference compares with a HalftonePageContext. Start must succeed first: it fixes dots per
 * pixel, tables, shifts and error lines. Convert then picks a renderer, clears its planes, builds
 * a list of inks and passes it to Diffuse or to one of the dither methods. Diffuse walks the span
 * and calls DotOf at each dot, which updates the running errors, error lines, counters and noise
 * position. Errors and counters carry over from row to row, so rows must be converted in the same
 * order on both sides.
 */
#include "color/tests/halftone_model.h"

#include <cstring>

#include "color/halftone.h"
#include "color/halftone_tables.h"

namespace huetone::testing {

namespace {

using detail::LevelTables;
using detail::HalftoneNoiseTable;
using detail::kSplits;

// Row numbers into kSplits, whose second index is the ink level.
constexpr int kA = 0, kB = 1, kC = 2, kD = 3, kE = 4, kF = 5;

// Wraps to 16 bits instead of clamping, so 32768 becomes -32768. Stored errors go through it,
// which makes overflow part of the compared result.
std::int16_t S16(int v) { return static_cast<std::int16_t>(v); }

// The leftmost dot is the high bit: x = 10 sets 0x20 in byte 1. Setting by OR means a second pass
// can add dots but never remove one.
void Set(std::uint8_t* plane, int x) { plane[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8)); }

}  // namespace

// Returns false for settings that cannot start a page. The settings and derived fields are
// assigned before the later checks, so a false return leaves them changed.
bool HalftoneModel::Start(const HalftoneSettings& settings) {
  s = settings;
  const int rk = s.resKind;
  if (rk < 0 || rk > 7 || s.width < 0 || s.width % 8 != 0) return false;
  if (rk == 0 || rk == 1 || rk == 5) hmul = 1, doublePass = 0;
  if (rk == 2 || rk == 3) hmul = 2, doublePass = 0;
  if (rk == 6) hmul = 2, doublePass = 1;
  if (rk == 4 || rk == 7) hmul = 4, doublePass = 1;
  auto set = [this](int t, int c, int b) { tableSet = t, colorShift = c, blackShift = b; };
  // The groups choose tables, not geometry: kind 5 shares its tables with kind 3 but has one dot
  // per pixel instead of two. Kind 7 joins the high group for dot type 1 only.
  const bool mid = rk == 3 || rk == 5, high = rk == 4 || rk == 6;
  if (s.dotType == 0) {
    if (rk == 0) set(2, 4, 4);
    if (mid) set(5, 2, 2);
    if (high) set(7, 0, 0);
  } else if (s.dotType == 1) {
    if (rk == 0) set(1, 5, 4);
    if (mid) set(4, 3, 2);
    if (high || rk == 7) set(6, 1, 0);
  } else if (s.dotType == 2 && s.colorMode == 3) {
    if (rk == 0) set(1, 5, 5);
    if (mid) set(3, 3, 3);
  } else if (s.dotType == 2) {
    if (rk == 0) set(1, 5, 4);
    if (mid) set(4, 3, 2);
  }
  const bool diffusion = s.method == 0 || s.method == 1;
  if (rk == 1 || rk == 2) return false;
  if (rk >= 3 && rk <= 6 && !diffusion) return false;
  if (s.colorMode == 3 && !diffusion) return false;
  // Dithering carries no error, so its lines stay empty; StateDifference expects a null line from
  // the context in that case.
  if (!diffusion) return true;
  // Dot x owns entry x + 1, leaving a spare entry at either end for error pushed behind the
  // outermost dot. Width 8 with two dots per pixel gives 18 entries: dots 0 to 15 in entries 1 to
  // 16, spares 0 and 17.
  const auto length = static_cast<std::size_t>(hmul * s.width + 2);
  if (s.colorMode == 0 || s.colorMode == 2 || s.colorMode == 3) lines[3].assign(length, 0);
  if (s.colorMode >= 1 && s.colorMode <= 3) lines[0].assign(length, 0), lines[1].assign(length, 0),
                                            lines[2].assign(length, 0);
  if (s.colorMode == 3) lines[4].assign(length, 0), lines[5].assign(length, 0);
  return true;
}

// Two dot sizes exist at resolution kind 0 only; at other kinds dot types 1 and 2 fall back to the
// one-size renderer of the colour mode.
HalftoneModel::Renderer HalftoneModel::RendererFor() const {
  const bool two = (s.dotType == 1 || s.dotType == 2) && s.resKind == 0;
  switch (s.colorMode) {
    case 0: return Renderer::kBlack;
    case 1: return two ? Renderer::kNone : Renderer::kCmy;
    case 2: return two ? Renderer::kCmykTwoDot : Renderer::kCmyk;
    case 3: return !two ? Renderer::kSixInk : s.dotType == 1 ? Renderer::kSixInkTwoDot : Renderer::kSixInkTwoDotAll;
    default: return Renderer::kNone;
  }
}

// An ink with two sizes takes two planes and the others one, hence 7 = 3 * 2 + 1 and 9 = 3 * 2 +
// 3. Convert clears exactly this many.
int HalftoneModel::OutputPlanes() const {
  switch (RendererFor()) {
    case Renderer::kBlack: return 1;
    case Renderer::kCmy: return 3;
    case Renderer::kCmyk: return 4;
    case Renderer::kSixInk: return 6;
    case Renderer::kCmykTwoDot: return 7;
    case Renderer::kSixInkTwoDot: return 9;
    case Renderer::kSixInkTwoDotAll: return 12;
    default: return 0;
  }
}

void HalftoneModel::Convert(const std::uint8_t* planes, std::uint8_t* bits, int row, int start, int count) {
  const auto r16 = S16(row);
  // The row wraps to 16 bits first and may be negative. Row 32769 becomes -32767, whose remainder
  // -1023 is lifted to 1, a valid table index. The noise position is set even when no renderer
  // follows.
  int rem = r16 % 1024;
  if (rem < 0) rem += 1024;
  noisePos = HalftoneNoiseTable[rem];
  const Renderer renderer = RendererFor();
  if (renderer == Renderer::kNone) return;
  std::memset(bits, 0, static_cast<std::size_t>(OutputPlanes()) * PlaneBytes());
  const unsigned method = static_cast<unsigned>(s.method);
  const int ts = tableSet;
  const Choice none;
  // Each choice names a threshold block, a noise class block and a split table. Class -1 means
  // noise class 0 throughout, and -2 takes the class from TwoDotNoiseClass.
  const Choice b6{6, 7, kA}, b2{2, 3, kB}, b0{0, -1, kD}, b4{4, 5, kC}, b1{1, -1, kE}, two{8, -2, kF};
  auto black = [&] { return ts == 1 || ts == 2 ? b6 : ts == 4 || ts == 5 ? b2 : ts == 6 || ts == 7 ? b0 : none; };
  // Differs from black at table set 4 (block 4 instead of 2) and set 6 (block 1 instead of 0).
  auto cmy = [&] {
    switch (ts) {
      case 1:
      case 2: return b6;
      case 4: return b4;
      case 5: return b2;
      case 6: return b1;
      case 7: return b0;
      default: return none;
    }
  };
  auto ink = [](int i, int plane, int shift, Choice c) { return Ink{i, i, plane, shift, c, false, false}; };
  // The threshold block is set to 0 only to mark the ink as active for Diffuse; DotOf returns
  // threshold 0 for simple inks without reading the block.
  auto simple = [](std::vector<Ink> inks) {
    for (Ink& i : inks) i.simple = true, i.choice.thresholds = 0;
    return inks;
  };
  switch (renderer) {
    case Renderer::kBlack: {
      std::vector<Ink> inks = {ink(3, 0, blackShift, black())};
      inks[0].input = 0;  // black-only pages have one ink plane
      if (method == 0) Diffuse(planes, bits, row, start, count, inks, false, false);
      if (method == 1) Diffuse(planes, bits, row, start, count, simple(inks), true, false);
      if (method == 2 || method == 3) Dither(planes, bits, row, start, count, 1);
      break;
    }
    case Renderer::kCmy:
    case Renderer::kCmyk: {
      const bool four = renderer == Renderer::kCmyk;
      Choice color = cmy(), k = black();
      if (four && (ts == 1 || color.thresholds < 0)) color = none, k = none;
      std::vector<Ink> inks = {ink(0, 0, colorShift, color), ink(1, 1, colorShift, color),
                               ink(2, 2, colorShift, color)};
      if (four) inks.push_back(ink(3, 3, blackShift, k));
      // Only method 0 uses the joint decision, which takes the first two list entries as its pair,
      // so cyan and magenta must stay in front.
      if (method == 0) Diffuse(planes, bits, row, start, count, inks, false, true);
      if (method == 1) Diffuse(planes, bits, row, start, count, simple(inks), true, false);
      if (method == 2 || method == 3) Dither(planes, bits, row, start, count, four ? 4 : 3);
      break;
    }
    case Renderer::kSixInk: {
      if (s.method != 0 && s.method != 1) break;
      Choice color = none, k = none;
      // Table set 7 matches no line here, so both choices stay inactive: the row prints nothing,
      // yet Diffuse still folds the edge entries.
      if (ts == 2) color = k = b6;
      if (ts == 3) color = k = b4;
      if (ts == 4) color = b4, k = b2;
      if (ts == 5) color = k = b2;
      if (ts == 6) color = b1, k = b0;
      // Ink numbers select levels, errors and counters, while the second argument is the output
      // plane: black goes last, to plane 5, and the light inks to 3 and 4 with black's shift and
      // tables.
      std::vector<Ink> inks = {ink(0, 0, colorShift, color), ink(1, 1, colorShift, color),
                               ink(2, 2, colorShift, color), ink(3, 5, blackShift, k),
                               ink(4, 3, blackShift, k),     ink(5, 4, blackShift, k)};
      Diffuse(planes, bits, row, start, count, inks, false, false);
      break;
    }
    case Renderer::kCmykTwoDot:
    case Renderer::kSixInkTwoDot:
    case Renderer::kSixInkTwoDotAll: {
      const bool cmyk = renderer == Renderer::kCmykTwoDot;
      if (cmyk && (method == 2 || method == 3)) {
        DitherTwoDot(planes, bits, row, start, count);
        break;
      }
      if (s.method != 0 && s.method != 1) break;
      const bool useSimple = cmyk && s.method == 1;
      // The simple rule needs no tables, so it runs whatever the table set; otherwise only set 1
      // makes dots.
      const bool active = useSimple || ts == 1;
      const Choice t = active ? two : none, o = active ? b6 : none;
      auto twoDot = [&](int i, int plane, int shift) { return Ink{i, i, plane, shift, t, true, false}; };
      // Colour planes are spaced by two because the large dot of an ink goes into the plane right
      // after its small one.
      std::vector<Ink> inks = {twoDot(0, 0, colorShift), twoDot(1, 2, colorShift), twoDot(2, 4, colorShift)};
      if (cmyk) inks.push_back(ink(3, 6, blackShift, o));
      if (renderer == Renderer::kSixInkTwoDot) {
        inks.push_back(ink(3, 8, blackShift, o));
        inks.push_back(ink(4, 6, blackShift, o));
        inks.push_back(ink(5, 7, blackShift, o));
      }
      if (renderer == Renderer::kSixInkTwoDotAll) {
        inks.push_back(twoDot(3, 10, blackShift));
        inks.push_back(twoDot(4, 6, blackShift));
        inks.push_back(twoDot(5, 8, blackShift));
      }
      Diffuse(planes, bits, row, start, count, useSimple ? simple(inks) : inks, true, false);
      break;
    }
    case Renderer::kNone: break;
  }
}

void HalftoneModel::Diffuse(const std::uint8_t* planes, std::uint8_t* bits, int row, int start, int count,
                            const std::vector<Ink>& inks, bool byParity, bool joint) {
  // A negative count leaves the lines untouched, but a count of zero goes on and still folds the
  // edge entries.
  if (count < 0) return;
  const bool odd = S16(row) % 2 != 0;
  const bool both = !byParity && doublePass == 1;
  // The first ink speaks for the whole list, so a list must be active or inactive as a whole.
  const bool active = inks[0].choice.thresholds >= 0;
  if (odd || both) {
    if (active) {
      for (int p = start; p < start + count; ++p) {
        for (int k = 0; k < hmul; ++k) DotOf(planes, bits, inks, joint, p, hmul * p + k, +1);
      }
    }
    // The first dot of the pass pushed its behind share into entry x0, outside the span. Adding it
    // to entry x0 + 1 keeps that error within the span; with start 2 and two dots per pixel, entry
    // 4 folds into entry 5.
    for (const Ink& i : inks) {
      auto& l = lines[i.ink];
      const int x0 = hmul * start;
      l[x0 + 1] = S16(l[x0 + 1] + l[x0]);
      l[x0] = 0;
    }
  }
  if (!odd || both) {
    if (active) {
      for (int p = start + count - 1; p >= start; --p) {
        for (int k = hmul - 1; k >= 0; --k) DotOf(planes, bits, inks, joint, p, hmul * p + k, -1);
      }
    }
    // Mirror image of the fold above: the last dot, xe - 1, owns entry xe and pushed its behind
    // share into xe + 1.
    for (const Ink& i : inks) {
      auto& l = lines[i.ink];
      const int xe = hmul * (start + count);
      l[xe] = S16(l[xe] + l[xe + 1]);
      l[xe + 1] = 0;
    }
  }
}

// Decides one dot position for every listed ink: add level and stored error, compare, subtract the
// printed value, then split what is left. d is the direction of travel, +1 or -1.
void HalftoneModel::DotOf(const std::uint8_t* planes, std::uint8_t* bits, const std::vector<Ink>& inks, bool joint,
                          int p, int x, int d) {
  const int planeBytes = PlaneBytes();
  auto levelOf = [&](const Ink& i) { return int{planes[i.input * s.width + p]}; };
  auto threshold = [&](const Ink& i, int index) {
    if (i.simple) return 0;
    const Choice& c = i.choice;
    int noiseClass = 0;
    if (c.classes >= 0) noiseClass = LevelTables[c.classes][index];
    if (c.classes == -2) noiseClass = detail::TwoDotNoiseClass[index];
    // The noise table is laid out in runs of 1024 entries, one per noise class, and noisePos is
    // the offset within a run.
    return LevelTables[c.thresholds][index] + HalftoneNoiseTable[noiseClass * 1024 + noisePos];
  };
  auto split = [&](const Ink& i, int splitLevel) {
    std::int16_t& e = errors[i.ink];
    std::int16_t* l = lines[i.ink].data();
    int below, behind;
    if (i.simple) {
      below = e >> 2;
      behind = e >> 2;
    } else {
      // Each shift floors by itself, and a second shift of 0 means no second term. For 1000 with
      // shifts 2 and 4 the share is 250 + 62 = 312. Rounding loses nothing, because the remainder
      // stays in the running error.
      const detail::ErrorSplit& sp = kSplits[i.choice.split][splitLevel];
      below = (e >> sp.below1) + (sp.below2 ? e >> sp.below2 : 0);
      behind = (e >> sp.behind1) + (sp.behind2 ? e >> sp.behind2 : 0);
    }
    // Entry x + 1 was consumed when the level was added, so it is overwritten. The entry behind
    // already holds the previous dot's share for the next row, so this one is added to it.
    l[x + 1] = S16(below);
    l[x + 1 - d] = S16(l[x + 1 - d] + behind);
    e = S16(e - below - behind);
  };
  auto print = [&](const Ink& i, int planeOffset, int dots, int value) {
    Set(bits + (i.plane + planeOffset) * planeBytes, x);
    counts[i.ink] += dots;
    errors[i.ink] = S16(errors[i.ink] - value);
  };
  // Step 1 for every ink first: the joint decision reads both errors.
  for (const Ink& i : inks) {
    const int v = levelOf(i);
    // In two-size inks the top bit is a size flag, not ink: 0x80 adds nothing, and 0xFF adds 127
    // << 5 = 4064 at shift 5.
    const int level = i.twoDot ? v & 0x7F : v;
    const int shift = i.shift;
    errors[i.ink] = S16(errors[i.ink] + ((level << shift) + lines[i.ink][x + 1]));
  }
  std::size_t first = 0;
  if (joint) {
    const int c = levelOf(inks[0]), m = levelOf(inks[1]);
    if (c <= 47 && m <= 47) {
      // The sum is at most 94, so it is a valid level index. Both errors together are tested
      // against this one threshold, allowing at most one dot for the pair.
      const int t = threshold(inks[0], c + m);
      const int ec = errors[inks[0].ink], em = errors[inks[1].ink];
      if (ec + em > t) {
        if (ec > em && c != 0) {
          print(inks[0], 0, 1, 4080);
        } else if (m != 0) {
          print(inks[1], 0, 1, 4080);
        }
      }
      // Both inks split by the summed level, printed or not. With levels 30 and 10 at shift 4 and
      // stored errors 3600 and 3000, cyan reaches 4080, prints and drops to 0, while magenta
      // passes on its 3160.
      split(inks[0], c + m);
      split(inks[1], c + m);
      first = 2;
    }
  }
  for (std::size_t k = first; k < inks.size(); ++k) {
    const Ink& i = inks[k];
    const int v = levelOf(i);
    // The threshold is looked up with the whole byte, flag included, whereas the split below uses
    // the low seven bits.
    const int t = threshold(i, v);
    const int e = errors[i.ink];
    if (!i.twoDot) {
      if (e > t && v != 0) print(i, 0, 1, 4080);
      split(i, v);
    } else {
      // A flagged byte prints in either case: a large dot above the threshold, otherwise a small
      // one that costs no error. Without the flag a small dot costs the full 4064.
      if (v & 0x80) {
        if (e > t) {
          print(i, 1, 2, 4064);
        } else {
          print(i, 0, 1, 0);
        }
      } else if (e > t && v != 0) {
        print(i, 0, 1, 4064);
      }
      split(i, v & 0x7F);
    }
  }
  // Advances once per dot position, not per ink, so all inks at a dot share the same offset.
  noisePos = (noisePos + 1) % 1024;
}

void HalftoneModel::Dither(const std::uint8_t* planes, std::uint8_t* bits, int row, int start, int count, int inks) {
  const auto& d = detail::kDitherMatrices;
  const std::uint8_t* m = (s.method == 3 ? d.DitherMatrixB : d.DitherMatrixA).data();
  const int r = ((S16(row) % 16) + 16) % 16;
  for (int p = start; p < start + count; ++p) {
    // The matrix is anchored to the page, not to the span start, so a row converted in pieces gets
    // the same thresholds. Level 0 never exceeds one.
    const int t = m[16 * r + p % 16];
    for (int k = 0; k < inks; ++k) {
      if (planes[k * s.width + p] > t) {
        // Planes lie width / 8 bytes apart here, one bit per pixel whatever hmul is.
        Set(bits + k * (s.width / 8), p);
        counts[inks == 1 ? 3 : k] += 1;
      }
    }
  }
}

void HalftoneModel::DitherTwoDot(const std::uint8_t* planes, std::uint8_t* bits, int row, int start, int count) {
  const auto& d = detail::kDitherMatrices;
  const std::uint8_t* m = (s.method == 3 ? d.DitherMatrixB : d.DitherMatrixA).data();
  const int r = ((S16(row) % 16) + 16) % 16;
  const int planeBytes = PlaneBytes();
  for (int p = start; p < start + count; ++p) {
    const int t = m[16 * r + p % 16];
    const int x = hmul * start + (p - start);
    for (int k = 0; k < 4; ++k) {
      const int v = planes[k * s.width + p];
      std::uint8_t* small = bits + 2 * k * planeBytes;
      if (k == 3) {
        if (v > t) Set(small, x), counts[3] += 1;
      } else if (v & 0x80) {
        // The seven level bits are doubled to compare with the matrix: 0xC0 gives 2 * 64 = 128, a
        // large dot if the threshold is below 128 and a small one otherwise.
        if (2 * (v - 128) > t) {
          Set(small + planeBytes, x), counts[k] += 2;
        } else {
          Set(small, x), counts[k] += 1;
        }
      } else if (2 * v > t) {
        Set(small, x), counts[k] += 1;
      }
    }
  }
}

// Returns a description of the first difference, or an empty string when the states agree.
std::string StateDifference(const HalftonePageContext& context, const HalftoneModel& model) {
  if (context.noisePos() != model.noisePos)
    return "noise position " + std::to_string(context.noisePos()) + ", model " + std::to_string(model.noisePos);
  for (int ink = 0; ink < 6; ++ink) {
    const std::string which = "ink " + std::to_string(ink) + ": ";
    if (context.runningError(ink) != model.errors[ink])
      return which + "running error " + std::to_string(context.runningError(ink)) + ", model " +
             std::to_string(model.errors[ink]);
    if (context.dotCount(ink) != model.counts[ink])
      return which + "dot count " + std::to_string(context.dotCount(ink)) + ", model " +
             std::to_string(model.counts[ink]);
    const std::int16_t* line = context.errorLine(ink);
    // Presence is compared before any entry is read; the loop then takes its length from the
    // model's line.
    if ((line != nullptr) != !model.lines[ink].empty()) return which + "error line present in only one";
    for (std::size_t i = 0; line && i < model.lines[ink].size(); ++i) {
      if (line[i] != model.lines[ink][i])
        return which + "error line entry " + std::to_string(i) + " " + std::to_string(line[i]) + ", model " +
               std::to_string(model.lines[ink][i]);
    }
  }
  return {};
}

}  // namespace huetone::testing
