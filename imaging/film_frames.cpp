// Film frame detection on transparency-adapter scans: mounted slides and
// negative strips in the holders of two scanner models. The first model's
// detectors and the second model's negative detector work from holder
// templates in fractions of an inch; the second model's slide detector
// works from pixel constants at 60 dpi.
//
// Every window a detector measures is clipped to the image, so no sample is
// read outside it, and no export writes more frames than its holder has.
#include "imaging/film_frames.h"

#include <algorithm>
#include <cmath>

#include "imaging/common.h"
#include "imaging/whole_image.h"

namespace rastil {

// Finds picture frames in a three-sample-per-pixel scan by testing where light passes through
// known parts of a film holder. Each export checks its arguments, wraps the buffer in a view that
// hides row order, and passes it to one detector. The template detectors scale tables of inch
// fractions to pixels and measure boxes through shared mean, share and edge helpers; both negative
// detectors hand each strip to the same comb search. The 60 dpi slide detector first decides
// between a multi-slide holder and a single mount, then places frames with a maximum-sum window
// search.
std::int32_t ScaledUnits(std::int32_t v, std::int32_t dpi, float perUnit) noexcept {
  const double px = static_cast<double>(v) * static_cast<double>(static_cast<float>(dpi)) * perUnit;
  // Halves round upward for negative offsets too: 2.5 becomes 3 but -2.5 becomes -2, so a mirrored
  // offset is not always the exact negative.
  return ToInt32(std::floor(px + 0.5));
}

namespace {

// Both corners are inclusive: l equal to r is one column, and a width is r - l + 1.
struct Rect {
  std::int64_t l, t, r, b;
};

// A film scan: rows in the order of the detectors' direction rule.
struct Film {
  // Borrowed from the caller. It is the lowest address of the image unless fromTopRow applies to a
  // bottom-up scan, where the later rows lie at lower addresses.
  const BYTE* data;
  std::int64_t bpl;
  std::int64_t width, height;
  bool bottomUp;
  bool fromTopRow;  // direction 1 with data at the top image row
  // For a bottom-up scan of height 600, row 0 is at data + 599 * bpl, or at data itself with
  // fromTopRow, and row 1 is then at data - bpl. The row is not range checked, so callers clip or
  // test it first.
  const BYTE* Row(std::int64_t y) const noexcept {
    if (!bottomUp) return data + y * bpl;
    return fromTopRow ? data - y * bpl : data + (height - 1 - y) * bpl;
  }
  const BYTE* Pixel(std::int64_t x, std::int64_t y) const noexcept { return Row(y) + 3 * x; }
  // The rectangle clipped to the image; empty when nothing is left.
  bool Clip(Rect& r) const noexcept {
    // The rectangle is changed in place, even when the result is false, so callers that need the
    // original pass a copy.
    r.l = std::max<std::int64_t>(r.l, 0), r.t = std::max<std::int64_t>(r.t, 0);
    r.r = std::min(r.r, width - 1), r.b = std::min(r.b, height - 1);
    return r.l <= r.r && r.t <= r.b;
  }
};

Film MakeFilm(const BYTE* data, DWORD bpl, std::int64_t width, std::int64_t height, DWORD direction,
              bool fromTopRow = false) noexcept {
  return Film{data, static_cast<std::int64_t>(bpl), width, height, IsBottomUp(direction), fromTopRow};
}

// Sum of all samples, count of samples at or above / above a level, and
// the number of pixels, over the part of a rectangle inside the image.
struct BoxStats {
  // The first two run over samples, three per pixel, hence the factor 3 in the means. One pixel of
  // 1, 1, 0 has sum 2: Mean gives 0, RoundedMean gives (4 + 3) / 6 = 1.
  std::int64_t sum = 0, counted = 0, pixels = 0;
  // Integer mean of all three samples of every pixel; 0 for no pixel.
  std::int64_t Mean() const noexcept { return pixels == 0 ? 0 : sum / (3 * pixels); }
  // The same rounded half up.
  std::int64_t RoundedMean() const noexcept { return pixels == 0 ? 0 : (2 * sum + 3 * pixels) / (6 * pixels); }
};
// A rectangle wholly outside the image yields zero statistics, so its mean reads as black rather
// than as an error.
template <class Counts>
BoxStats Measure(const Film& f, Rect r, Counts counts) noexcept {
  BoxStats s;
  if (!f.Clip(r)) return s;
  for (std::int64_t y = r.t; y <= r.b; ++y) {
    const BYTE* p = f.Pixel(r.l, y);
    for (std::int64_t x = r.l; x <= r.r; ++x, p += 3)
      for (int k = 0; k < 3; ++k) s.sum += p[k], s.counted += counts(p[k]) ? 1 : 0;
  }
  s.pixels = (r.r - r.l + 1) * (r.b - r.t + 1);
  return s;
}
BoxStats Measure(const Film& f, const Rect& r) noexcept {
  return Measure(f, r, [](int) { return false; });
}

// Mode 0 returns the mean sample; any other mode returns the share of samples above level, from 0
// to 1. Three of the six samples of two pixels above it give 0.5. A result of -1 means nothing was
// left after clipping.
float RegionColor(const Film& f, Rect r, std::int32_t countMode, std::int32_t level) noexcept {
  if (!f.Clip(r)) return -1.0f;
  const BoxStats s = Measure(f, r, [level](int v) { return v > level; });
  const double value = countMode == 0 ? static_cast<double>(s.sum) : static_cast<double>(s.counted);
  return static_cast<float>(value / (3.0 * static_cast<double>(s.pixels)));
}

// Scans line by line and returns the image coordinate of the first line that meets the test. Modes
// 0 to 3 look for red above level, 4 to 7 for few samples above whiteLevel, 8 to 11 for little red
// above level. Odd modes scan from the far side. The result is -1 when no line qualifies and -2
// for an unknown mode.
std::int32_t FrameEdge(const Film& f, Rect r, std::int32_t mode, float threshold, std::int32_t level,
                       std::int32_t whiteLevel) noexcept {
  // The unsigned cast makes negative modes large, so one comparison rejects both ends of the
  // range.
  if (static_cast<DWORD>(mode) > 11) return -2;
  if (!f.Clip(r)) return -1;
  // The position of red within a pixel depends on the scan direction: third in bottom-up data,
  // first otherwise.
  const int red = f.bottomUp ? 2 : 0;
  const bool columns = mode == 0 || mode == 1 || mode == 4 || mode == 5 || mode == 10 || mode == 11;
  const bool backward = (mode & 1) != 0;
  const bool film = mode >= 4 && mode <= 7;
  const bool above = mode <= 3;
  const std::int64_t first = columns ? r.l : r.t, last = columns ? r.r : r.b;
  const std::int64_t across = columns ? r.b - r.t + 1 : r.r - r.l + 1;
  for (std::int64_t i = 0; i <= last - first; ++i) {
    const std::int64_t line = backward ? last - i : first + i;
    std::int64_t count = 0;
    for (std::int64_t k = 0; k < across; ++k) {
      const BYTE* p = columns ? f.Pixel(line, r.t + k) : f.Pixel(r.l + k, line);
      if (film) {
        count += (p[0] > whiteLevel) + (p[1] > whiteLevel) + (p[2] > whiteLevel);
      } else {
        count += p[red] > level;
      }
    }
    // The divisor is pixels, while modes 4 to 7 count up to three samples per pixel, so share can
    // reach 3 there. With 40 pixels and a threshold of 0.5, such a line qualifies with at most 19
    // samples above whiteLevel.
    const double share = static_cast<double>(count) / static_cast<double>(across);
    if (above ? share > threshold : share < threshold) return static_cast<std::int32_t>(line);
  }
  return -1;
}

// ---- Frames along a negative strip ----

constexpr std::int32_t kRedLevel = 15;
constexpr std::int32_t kWhiteLevel = 250;
// Used both as the line threshold for edges and as the limit that separates dark holder regions
// from lit ones.
constexpr float kShare = 0.1f;

// Dimensions are already scaled to the scan's resolution. The frame limit bounds what one strip
// can append, and with it the space the caller's array needs.
struct StripTemplate {
  float pitch;         // frame pitch in pixels
  float half;          // half the frame length in pixels
  std::int64_t breadth;
  int maxFrames;
};

// One strip window: outer edges from its four boxes (left, right, top,
// bottom edge), film edges inside them, the breadth across the strip and
// frame centres along it at the pitch whose comb phase is brightest.
// Appends its frames to `out`.
void StripFrames(const Film& f, const Rect (&box)[4], bool vertical, const StripTemplate& st, ImageRegion* out,
                 LONG& count) noexcept {
  auto edge = [&](const Rect& r, std::int32_t mode) {
    return FrameEdge(f, r, mode, kShare, kRedLevel, kWhiteLevel);
  };
  // Each box is scanned from its outer side for the first line with enough red. A failed edge
  // drops this strip alone, leaving count as it was.
  const std::int32_t l = edge(box[0], 0), r = edge(box[1], 1), t = edge(box[2], 2), b = edge(box[3], 3);
  if (l < 0 || r < 0 || t < 0 || b < 0) return;
  Rect R{l + 1, t + 1, r - 1, b - 1};
  // Starting one pixel inside the outer edges, these modes skip lines that are mostly clear and
  // stop at the first one that is not. If the outer edges crossed, clipping fails and the strip
  // ends here.
  const std::int32_t fl = edge(R, 4), fr = edge(R, 5), ft = edge(R, 6), fb = edge(R, 7);
  if (fl < 0 || fr < 0 || ft < 0 || fb < 0) return;
  R = Rect{fl, ft, fr, fb};

  // Breadth: the band keeps away from the brighter side when the slack is odd.
  std::int64_t& acrossStart = vertical ? R.l : R.t;
  // Both names are references into R, so trimming the band changes R itself. The first and last
  // lines are therefore copied out before the trim.
  std::int64_t& acrossEnd = vertical ? R.r : R.b;
  const std::int64_t extent = acrossEnd - acrossStart + 1;
  if (extent < st.breadth) return;
  const std::int64_t slack = extent - st.breadth;
  const Rect firstLine = vertical ? Rect{R.l, R.t, R.l, R.b} : Rect{R.l, R.t, R.r, R.t};
  const Rect lastLine = vertical ? Rect{R.r, R.t, R.r, R.b} : Rect{R.l, R.b, R.r, R.b};
  const float m1 = RegionColor(f, firstLine, 0, kRedLevel), m2 = RegionColor(f, lastLine, 0, kRedLevel);
  // With extent 45 and breadth 42 the slack is 3: a brighter last line moves the start by 1 and
  // leaves 2 beyond the end, otherwise the start moves by 2.
  acrossStart += m2 > m1 ? slack / 2 : (slack + 1) / 2;
  acrossEnd = acrossStart + st.breadth - 1;

  const std::int64_t lo = vertical ? R.t : R.l, hi = vertical ? R.b : R.r;
  if (hi < lo) return;
  // Indexed by image coordinate, so entries below lo are neither written nor read.
  auto profile = WorkArray<std::int32_t>::Make(static_cast<std::size_t>(hi + 1));
  const std::int32_t phases = ToInt32(st.pitch);
  auto phase = WorkArray<std::int64_t>::Make(static_cast<std::size_t>(std::max(phases, 1)));
  // The size request is at least one element, and a pitch too small to give a phase ends the strip
  // without frames.
  if (!profile || !phase || phases < 1) return;
  for (std::int64_t c = lo; c <= hi; ++c) {
    const Rect line = vertical ? Rect{acrossStart, c, acrossEnd, c} : Rect{c, acrossStart, c, acrossEnd};
    profile[static_cast<std::size_t>(c)] = ToInt32(RegionColor(f, line, 0, kRedLevel));
  }
  // Comb: every phase's mean sample at the pitch, interpolated linearly.
  for (std::int32_t i = 0; i < phases; ++i) {
    std::int64_t sum = 0, n = 0;
    // With lo 10 and pitch 74.5, phase 0 samples 10, 84.5, 159 and so on; 84.5 takes half of
    // entries 84 and 85. A nonzero fraction with q no greater than hi means k is below hi, so
    // entry k + 1 exists.
    for (double q = static_cast<double>(lo + i); q <= hi; q += st.pitch) {
      const auto k = static_cast<std::int64_t>(q);
      const double frac = q - static_cast<double>(k);
      sum += frac == 0 ? profile[k] : ToInt32(profile[k] * (1 - frac) + profile[k + 1] * frac);
      ++n;
    }
    // Phases can have different numbers of samples, so they are compared by mean, not by sum.
    phase[i] = n == 0 ? 0 : sum / n;
  }
  std::int32_t best = 0;
  for (std::int32_t i = 1; i < phases; ++i)
    if (phase[i] > phase[best]) best = i;
  // Frame centres lie half a pitch from the brightest phase. With lo 0, pitch 100 and best 70, g
  // goes from 20 to -80 and the first centre is 20; with best 30, g is already -20 and the first
  // centre is 80.
  float g = static_cast<float>(lo + best) - st.pitch * 0.5f;
  while (g >= lo) g -= st.pitch;
  float c = g + st.pitch;
  for (int frames = 0; c <= hi && frames < st.maxFrames; ++frames, c += st.pitch) {
    // Frames at the strip's ends are cut to it. Centre 20 with half 32.5 and lo 0 would start at
    // -12, so it starts at 0 and ends at 53.
    const std::int64_t start = std::max<std::int64_t>(ToInt32(std::floor(double(c) - st.half + 0.5)), lo);
    const std::int64_t end = std::min<std::int64_t>(ToInt32(std::floor(double(c) + st.half + 0.5)), hi);
    out[count++] = vertical ? ImageRegion{LONG(acrossStart), LONG(start), LONG(acrossEnd), LONG(end)}
                            : ImageRegion{LONG(start), LONG(acrossStart), LONG(end), LONG(acrossEnd)};
  }
}

// ---- Templates ----

struct Units {
  // Holder coordinates before scaling. The detector that uses a table chooses the unit, so the
  // tables of the two scanner models are not interchangeable.
  std::int32_t l, t, r, b;
};

// Opaque parts of the slide holder, which have to be dark before any slot is examined.
constexpr Units kPositiveBars[] = {{121, 11, 130, 340}, {11, 114, 240, 123}, {11, 232, 240, 242}};
// An x, y point near the side edge of each slot: three slots in the left column, then three in the
// right. The detectors rely on this order when they test pos < 3.
constexpr std::int32_t kPositions[6][2] = {{17, 59}, {17, 177}, {17, 295}, {235, 59}, {235, 177}, {235, 295}};
// Distance from the found side edge to the slide centre, rightward for the left column and
// leftward for the right one.
constexpr std::int32_t kCentreOffset[6] = {50, 50, 50, -50, -50, -50};

constexpr Units kOrientationStrips[6] = {{17, 9, 238, 40},  {17, 105, 238, 152}, {17, 215, 238, 246},
                                         {9, 17, 40, 238},  {105, 17, 152, 238}, {215, 17, 246, 238}};
// One row per strip, its boxes in the order left, right, top, bottom that StripFrames expects.
constexpr Units kNegativeBoxes[2][4] = {
    {{11, 54, 21, 94}, {234, 54, 244, 94}, {17, 44, 238, 54}, {17, 94, 238, 104}},
    {{11, 161, 21, 201}, {234, 161, 244, 201}, {17, 151, 238, 161}, {17, 201, 238, 211}}};

constexpr Units kXtBars[] = {{10, 10, 66, 589}, {144, 10, 199, 589}, {278, 10, 333, 589}, {411, 10, 468, 589}};
constexpr Units kXtBoxes[3][4] = {
    {{66, 51, 86, 549}, {124, 51, 144, 549}, {86, 14, 124, 51}, {86, 549, 124, 586}},
    {{199, 51, 219, 549}, {258, 51, 278, 549}, {219, 14, 258, 51}, {219, 549, 258, 586}},
    {{333, 51, 353, 549}, {391, 51, 411, 549}, {353, 14, 391, 51}, {353, 549, 391, 586}}};

// Size checks of the template detectors: -2 when one fails.
bool SizesFail(const BYTE* data, const ImageRegion* regions, DWORD bpl, std::int64_t width, std::int64_t height,
               std::int64_t dpi, std::int64_t minWidthInches, std::int64_t minHeightInches) noexcept {
  // The null tests come first. Since dpi is at least 1 by the time the size tests run, they also
  // turn away zero and negative dimensions.
  return data == nullptr || regions == nullptr || dpi < 1 || bpl < 3 * width || width < minWidthInches * dpi ||
         height < minHeightInches * dpi;
}

// Returns -1 when a holder bar is too bright, otherwise the number of slides found, from 0 to 6. A
// slot that fails a test is skipped and the next one is tried, so a region's index does not tell
// its slot.
LONG PositiveSlides(const Film& f, std::int32_t dpi, ImageRegion* regions) noexcept {
  auto sc = [dpi](std::int32_t v) { return std::int64_t{ScaledUnits(v, dpi, kPerFiftieth)}; };
  for (const Units& bar : kPositiveBars)
    if (Measure(f, Rect{sc(bar.l), sc(bar.t), sc(bar.r), sc(bar.b)}).Mean() > 10) return -1;
  LONG count = 0;
  for (int pos = 0; pos < 6; ++pos) {
    const std::int64_t px = sc(kPositions[pos][0]), py = sc(kPositions[pos][1]);
    // The frame's side edge: where the column means change class.
    std::int64_t edge = -1;
    bool bright = false;
    // The first column only sets the starting class; the scan stops at the first change after it.
    for (std::int64_t x = px + sc(-7); x <= px + sc(7); ++x) {
      const bool now = Measure(f, Rect{x, py + sc(-10), x, py + sc(10)}).RoundedMean() >= 128;
      if (x > px + sc(-7) && now != bright) {
        // The edge is the bright column of the pair in either direction: a change to bright at 40
        // gives 40, a change to dark at 40 gives 39.
        edge = now ? x : x - 1;
        break;
      }
      bright = now;
    }
    if (edge < 0) continue;
    // The frame's rows from the strip beside the edge.
    const std::int64_t sl = pos < 3 ? edge + sc(-4) : edge + sc(1), sr = pos < 3 ? edge + sc(-1) : edge + sc(4);
    // The slide's vertical extent comes from the outermost bright rows of a narrow strip just
    // inside the edge, searched from both ends.
    const std::int64_t rowFirst = py + sc(-25), rowLast = py + sc(25);
    auto rowMean = [&](std::int64_t y) { return Measure(f, Rect{sl, y, sr, y}).RoundedMean(); };
    std::int64_t top = -1, bottom = -1;
    for (std::int64_t y = rowFirst; y <= rowLast && top < 0; ++y)
      if (rowMean(y) > 128) top = y;
    for (std::int64_t y = rowLast; y >= rowFirst && bottom < 0; --y)
      if (rowMean(y) > 128) bottom = y;
    if (top < 0 || bottom < 0) continue;
    // When the sum is odd the half pixel goes toward the brighter end row, or downward on a tie:
    // rows 100 and 201 give 151 or 150.
    const std::int64_t cy = rowMean(top) <= rowMean(bottom) ? (top + bottom + 1) / 2 : (top + bottom) / 2;
    const std::int64_t cx = edge + sc(kCentreOffset[pos]);
    const std::int64_t centre = Measure(f, Rect{cx + sc(-20), cy + sc(-20), cx + sc(20), cy + sc(20)}).Mean();
    // A middle that is almost black or almost clear counts as no picture.
    if (centre < 10 || centre > 250) continue;
    // The brightest sample window (or the one with most samples of at least
    // 10 when all are dark) tells landscape from portrait.
    const Rect samples[4] = {{cx + sc(-32), cy + sc(-20), cx + sc(-24), cy + sc(20)},
                             {cx + sc(24), cy + sc(-20), cx + sc(32), cy + sc(20)},
                             {cx + sc(-20), cy + sc(-32), cx + sc(20), cy + sc(-24)},
                             {cx + sc(-20), cy + sc(24), cx + sc(20), cy + sc(32)}};
    std::int64_t mean[4], counted[4];
    int pick = 0;
    for (int k = 0; k < 4; ++k) {
      const BoxStats s = Measure(f, samples[k], [](int v) { return v >= 10; });
      mean[k] = s.Mean(), counted[k] = s.counted;
      // The strict comparison leaves ties with the earlier window, and the first two windows stand
      // for landscape.
      if (mean[k] > mean[pick]) pick = k;
    }
    // When every window's mean is below 10, the number of samples that reach 10 still tells the
    // windows apart.
    if (mean[pick] < 10) {
      pick = 0;
      for (int k = 1; k < 4; ++k)
        if (counted[k] > counted[pick]) pick = k;
    }
    const bool landscape = pick < 2;
    // Half sizes in template units, so a frame is 64 by 40 or 40 by 64 before scaling.
    const std::int64_t hw = landscape ? 32 : 20, hh = landscape ? 20 : 32;
    regions[count++] = ImageRegion{LONG(cx + sc(-hw)), LONG(cy + sc(-hh)), LONG(cx + sc(hw)), LONG(cy + sc(hh))};
  }
  return count;
}

// Returns -1 when the holder or its orientation is not recognised, otherwise at most 8 frames,
// four for each of two strips.
LONG NegativeStrips(const Film& f, std::int32_t dpi, ImageRegion* regions) noexcept {
  auto sc = [dpi](std::int32_t v) { return std::int64_t{ScaledUnits(v, dpi, kPerFiftieth)}; };
  const std::int64_t d = dpi;
  // Modes 8 and 9 find the first dark row from the top and from the bottom, which mark the
  // holder's extent.
  const std::int32_t yTop = FrameEdge(f, Rect{0, 0, 5 * d - 1, 7 * d - 1}, 8, kShare, kRedLevel, kWhiteLevel);
  const std::int32_t yBottom = FrameEdge(f, Rect{0, 0, 5 * d - 1, 7 * d - 1}, 9, kShare, kRedLevel, kWhiteLevel);
  // The holder may sit anywhere vertically, but its height has to be 250 to 262 units. The
  // templates are then placed relative to yTop.
  if (yTop < 0 || yBottom < 0 || yBottom - yTop < sc(250) || yBottom - yTop > sc(262)) return -1;
  auto placed = [&](const Units& u) { return Rect{sc(u.l), sc(u.t) + yTop, sc(u.r), sc(u.b) + yTop}; };
  // Swapping x and y in template units before scaling lets one table serve both orientations.
  auto transposed = [&](const Units& u) { return Rect{sc(u.t), sc(u.l) + yTop, sc(u.b), sc(u.r) + yTop}; };
  float shares[6];
  for (int k = 0; k < 6; ++k) shares[k] = RegionColor(f, placed(kOrientationStrips[k]), 1, kRedLevel);
  const float H = std::max({-1.0f, shares[0], shares[1], shares[2]});
  const float V = std::max({-1.0f, shares[4], shares[5]});
  // Light has to show in exactly one of the two directions. H 0.02 with V 0.4 means horizontal
  // strips; two dark or two lit results leave the orientation undecided.
  if ((H < kShare && V < kShare) || (H > kShare && V > kShare)) return -1;
  const bool horizontal = H < V;
  // The pitch stays fractional so that rounding does not build up from frame to frame, whereas
  // length and breadth are rounded to whole pixels first.
  const StripTemplate st{static_cast<float>(double(static_cast<float>(dpi)) * 74.5 * double(kPerFiftieth)),
                         static_cast<float>(sc(65)) / 2.0f, sc(42), 4};
  LONG count = 0;
  for (const auto& boxes : kNegativeBoxes) {
    Rect box[4];
    if (horizontal) {
      for (int k = 0; k < 4; ++k) box[k] = placed(boxes[k]);
    } else {
      // Transposed: the top and bottom boxes give the left and right edges.
      box[0] = transposed(boxes[2]), box[1] = transposed(boxes[3]);
      box[2] = transposed(boxes[0]), box[3] = transposed(boxes[1]);
    }
    StripFrames(f, box, !horizontal, st, regions, count);
  }
  return count;
}

// Needs no orientation test, since these strips always run vertically. Returns -1 when a bar lets
// light through, otherwise at most 21 frames, seven for each of three strips.
LONG NegativeStripsXt(const Film& f, std::int32_t dpi, ImageRegion* regions) noexcept {
  auto sc = [dpi](std::int32_t v) { return std::int64_t{ScaledUnits(v, dpi, kPerSixtieth)}; };
  auto placed = [&](const Units& u) { return Rect{sc(u.l), sc(u.t), sc(u.r), sc(u.b)}; };
  for (const Units& bar : kXtBars)
    if (RegionColor(f, placed(bar), 1, kRedLevel) > kShare) return -1;
  const StripTemplate st{
      static_cast<float>(double(static_cast<float>(dpi)) * double(89.3f) * double(kPerSixtieth)),
      static_cast<float>(sc(78)) / 2.0f, sc(52), 7};
  LONG count = 0;
  for (const auto& boxes : kXtBoxes) {
    Rect box[4];
    for (int k = 0; k < 4; ++k) box[k] = placed(boxes[k]);
    StripFrames(f, box, true, st, regions, count);
  }
  return count;
}

// ---- Mounted slides, second model (60 dpi) ----

bool DarkSample(const BYTE* p, int limit) noexcept { return p[0] <= limit && p[1] <= limit && p[2] <= limit; }

// Walks counts for runs: a run starts where five counts in a row exceed 20
// and ends where five in a row are below 20. Returns false on one start too
// many.
struct Run {
  // The end is exclusive, the first index of the five low counts, so end - start is the run's
  // length.
  std::int64_t start, end;
};
// Each step looks four entries ahead, so counts must hold at least to + 5 entries and runs must
// have room for maxStarts. A run still open at the end is not counted in finished and its end is
// left unset, which is why callers compare finished with the number they need.
bool FindRuns(const std::uint32_t* counts, std::int64_t from, std::int64_t to, int maxStarts, Run* runs,
              int& finished) noexcept {
  bool inside = false;
  int starts = 0;
  finished = 0;
  for (std::int64_t i = from; i <= to; ++i) {
    bool allAbove = true, allBelow = true;
    // A count of exactly 20 is neither above nor below, so it can neither start nor end a run.
    for (int k = 0; k < 5; ++k) allAbove = allAbove && counts[i + k] > 20, allBelow = allBelow && counts[i + k] < 20;
    if (!inside && allAbove) {
      if (++starts > maxStarts) return false;
      runs[starts - 1].start = i;
      inside = true;
    } else if (inside && allBelow) {
      runs[starts - 1].end = i;
      ++finished;
      inside = false;
    }
  }
  return true;
}

// A grid of the sums of three samples of pixels (x + i, y + j); pixels
// outside the image count 0.
void FillGrid(const Film& f, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
              std::uint32_t* grid) noexcept {
  for (std::int64_t j = 0; j < h; ++j)
    for (std::int64_t i = 0; i < w; ++i) {
      const std::int64_t px = x + i, py = y + j;
      std::uint32_t v = 0;
      if (px >= 0 && px < f.width && py >= 0 && py < f.height) {
        const BYTE* p = f.Pixel(px, py);
        // The sum is at most 765, so a later test for more than 600 means an average sample above
        // 200.
        v = p[0] + p[1] + p[2];
      }
      grid[j * w + i] = v;
    }
}

// Locates two columns and three rows of openings from counts of bright pixels, then places one
// frame in each occupied opening. Returns 0 when the layout does not match. Pixels are read
// unclipped, relying on the minimum size checked by the export.
LONG HolderSlides(const Film& f, ImageRegion* regions) noexcept {
  constexpr std::int64_t kCols = 450, kRows = 580;
  auto colCount = WorkArray<std::uint32_t>::Make(kCols, true);
  auto rowCount = WorkArray<std::uint32_t>::Make(kRows, true);
  auto grid = WorkArray<std::uint32_t>::Make(100 * 100);
  if (!colCount || !rowCount || !grid) return 0;
  for (std::int64_t y = 0; y < kRows; ++y)
    for (std::int64_t x = 0; x < kCols; ++x) {
      const BYTE* p = f.Pixel(x, y);
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++colCount[x], ++rowCount[y];
    }
  Run cols[2], rows[3];
  int colsDone = 0, rowsDone = 0;
  // The last index 444 plus the four-entry look-ahead stays within 450 columns; the row walk to
  // 574 does the same within 580.
  if (!FindRuns(colCount.data(), 10, 444, 2, cols, colsDone) || colsDone < 2) return 0;
  if (!FindRuns(rowCount.data(), 10, 574, 3, rows, rowsDone) || rowsDone < 3) return 0;
  auto between = [](std::int64_t v, std::int64_t lo, std::int64_t hi) { return v > lo && v < hi; };
  std::int64_t xs[2], ys[3];
  for (int k = 0; k < 2; ++k) {
    const std::int64_t w = cols[k].end - cols[k].start;
    // A run from 50 to 190 is 140 long, so the left search square starts at 82. A narrow run gives
    // the same left origin; on the right its start is taken to lie 120 columns after a wide run's,
    // hence 9 against -111.
    if (between(w, 135, 145)) {
      xs[k] = cols[k].start + (k == 0 ? 32 : 9);
    } else if (between(w, 18, 25)) {
      xs[k] = cols[k].start + (k == 0 ? 32 : -111);
    } else {
      return 0;
    }
  }
  for (int k = 0; k < 3; ++k) {
    const std::int64_t h = rows[k].end - rows[k].start;
    // Rows work the same way: a run of 116 to 124 starts at the opening, one of 39 to 47 is taken
    // to start 40 rows later, hence 9 against -31.
    if (between(h, 115, 125)) {
      ys[k] = rows[k].start + 9;
    } else if (between(h, 38, 48)) {
      ys[k] = rows[k].start - 31;
    } else {
      return 0;
    }
  }
  if (xs[0] < 50 || ys[0] < 50) return 0;
  LONG count = 0;
  for (const std::int64_t x : xs)
    for (const std::int64_t y : ys) {
      FillGrid(f, x, y, 100, 100, grid.data());
      int bright = 0;
      for (int i = 0; i < 100 * 100; ++i) bright += grid[i] > 600;
      // At 90 percent bright pixels or more the opening is treated as empty.
      if (bright >= 9000) continue;
      // Positions start at 0 because the window search writes them only when a sum exceeds 0.
      std::int32_t wide[2] = {0, 0}, tall[2] = {0, 0};
      // Both window shapes cover 4187 pixels, so their sums compare directly. On a nonzero tie the
      // tall shape is used.
      const std::uint32_t s1 = FindMaxSumWindow(grid.data(), 100, 100, 79, 53, wide);
      const std::uint32_t s2 = FindMaxSumWindow(grid.data(), 100, 100, 53, 79, tall);
      // A square whose every window sums to 0 has no frame.
      if (s1 > s2) {
        regions[count++] = ImageRegion{LONG(x + wide[0]), LONG(y + wide[1]), LONG(x + wide[0] + 79),
                                       LONG(y + wide[1] + 53)};
      } else if (s2 > 0) {
        regions[count++] = ImageRegion{LONG(x + tall[0]), LONG(y + tall[1]), LONG(x + tall[0] + 53),
                                       LONG(y + tall[1] + 79)};
      }
    }
  return count;
}

// Finds the dark outline of one mount, matches its size to one of three classes, and places the
// class's window where the picture is brightest. Returns 1 with a single region, or 0 as soon as a
// step does not fit.
LONG SingleMount(const Film& f, ImageRegion* regions) noexcept {
  // More rows than the 580 walked below, so the look-ahead of six rows from row 579 stays inside
  // the arrays.
  constexpr std::int64_t kRows = 590;
  std::int64_t L[kRows], R[kRows];
  // Dark outline scans: a pixel below 20 followed (L) or preceded (R) by
  // nine pixels of at most 20.
  for (std::int64_t r = 0; r < kRows; ++r) {
    bool below[480], atMost[480];
    for (std::int64_t x = 0; x < 480; ++x) {
      const BYTE* p = f.Pixel(x, r);
      below[x] = DarkSample(p, 19), atMost[x] = DarkSample(p, 20);
    }
    // The extra element stays 0 and ends the recurrences at the image border.
    int runAfter[481] = {}, runBefore[481] = {};  // dark runs starting at x / ending at x - 1
    for (std::int64_t x = 479; x >= 0; --x) runAfter[x] = atMost[x] ? runAfter[x + 1] + 1 : 0;
    for (std::int64_t x = 1; x <= 480; ++x) runBefore[x] = atMost[x - 1] ? runBefore[x - 1] + 1 : 0;
    // A row without an outline keeps L above R, which the row walk below reads as outside the
    // mount.
    L[r] = 470, R[r] = 10;
    for (std::int64_t x = 0; x <= 469; ++x)
      if (below[x] && runAfter[x + 1] >= 9) {
        L[r] = x;
        break;
      }
    for (std::int64_t x = 479; x >= 11; --x)
      if (below[x] && runBefore[x] >= 9) {
        R[r] = x;
        break;
      }
  }
  // The mount's rows: the first run of rows with the outline's sides in order.
  bool inside = false;
  std::int64_t start = 0, end = 580, sumL = 0, sumR = 0, rows = 0;
  for (std::int64_t r = 0; r < 580; ++r) {
    if (!inside) {
      bool ordered = L[r] <= R[r];
      // Seven ordered rows in succession are needed to begin, so a shorter patch does not count as
      // the mount.
      for (std::int64_t q = r + 1; q <= r + 6 && ordered; ++q) ordered = L[q] < R[q];
      if (ordered) inside = true, start = r;
      continue;
    }
    if (L[r] > R[r]) {
      end = r;
      break;
    }
    // Rows within ten of the mount's ends drop out of the averages, because their neighbour ten
    // rows away is not ordered. For a mount on rows 100 to 273, rows 110 to 263 count.
    if (r > 10 && r < 570 && L[r - 10] < R[r - 10] && L[r + 10] < R[r + 10]) sumL += L[r], sumR += R[r], ++rows;
  }
  if (rows == 0) return 0;
  const std::int64_t meanL = sumL / rows, meanR = sumR / rows, w = meanR - meanL, h = end - start;
  auto between = [](std::int64_t v, std::int64_t lo, std::int64_t hi) { return v > lo && v < hi; };
  // The limits are exclusive and either orientation matches: 158 by 174 fits the first class, and
  // so does 174 by 158.
  auto fits = [&](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    return (between(w, a0, a1) && between(h, b0, b1)) || (between(h, a0, a1) && between(w, b0, b1));
  };
  // Each entry holds width, then height, for the two orientations of the class's window.
  std::int64_t win[2][2];
  if (fits(148, 168, 164, 184)) {
    win[0][0] = 80, win[0][1] = 72, win[1][0] = 72, win[1][1] = 80;
  } else if (fits(222, 242, 228, 248)) {
    win[0][0] = 130, win[0][1] = 135, win[1][0] = 135, win[1][1] = 130;
  } else if (fits(322, 342, 354, 374)) {
    win[0][0] = 278, win[0][1] = 220, win[1][0] = 220, win[1][1] = 278;
  } else {
    return 0;
  }
  // Away from the top and bottom 20 rows, the outline's width has to stay within 29 pixels of the
  // mean.
  for (std::int64_t r = start + 20; r <= end - 21; ++r)
    if (!between(R[r] - L[r], w - 30, w + 30)) return 0;
  // The search area leaves out 30 pixels on each side of the mount.
  const std::int64_t wi = w - 60, hi = h - 60;
  if (wi <= 0 || hi <= 0) return 0;
  auto grid = WorkArray<std::uint32_t>::Make(static_cast<std::size_t>(wi * hi));
  if (!grid) return 0;
  FillGrid(f, meanL + 30, start + 30, wi, hi, grid.data());
  std::int64_t bright = 0;
  for (std::int64_t i = 0; i < wi * hi; ++i) bright += grid[i] > 660;
  // With more than a third of the area above a sum of 660, an average sample of 220, the mount is
  // taken to hold no picture.
  if (bright > wi * hi / 3) return 0;
  std::uint32_t s[2];
  std::int32_t pos[2][2] = {{0, 0}, {0, 0}};
  // A window has to be smaller than the area in both directions to compete. A 332 by 364 mount
  // leaves 272 by 304, so 278 by 220 scores 0 and only 220 by 278 can win.
  for (int k = 0; k < 2; ++k)
    s[k] = (wi > win[k][0] && hi > win[k][1])
               ? FindMaxSumWindow(grid.data(), std::int32_t(wi), std::int32_t(hi), std::int32_t(win[k][0]),
                                  std::int32_t(win[k][1]), pos[k])
               : 0;
  // Equal sums, including two zeros, leave the orientation undecided.
  if (s[0] == s[1]) return 0;
  const int k = s[0] > s[1] ? 0 : 1;
  const std::int64_t x = meanL + 30 + pos[k][0], y = start + 30 + pos[k][1];
  regions[0] = ImageRegion{LONG(x), LONG(y), LONG(x + win[k][0]), LONG(y + win[k][1])};
  return 1;
}

// The border of the 460 by 580 area that starts at 10, 10 has to be wholly dark for the
// multi-slide holder. A single pixel with a sample above 20 ends the scan and selects the
// single-mount search.
LONG SlidesXt(const Film& f, ImageRegion* regions) noexcept {
  bool holder = true;
  for (std::int64_t y = 10; y <= 589 && holder; ++y)
    for (std::int64_t x = 10; x <= 469 && holder; ++x) {
      const bool inBars = (x <= 64 || x >= 415) || (y <= 49 || y >= 550);
      if (inBars) holder = DarkSample(f.Pixel(x, y), 20);
    }
  return holder ? HolderSlides(f, regions) : SingleMount(f, regions);
}

}  // namespace

// The rectangle's corners are inclusive and may lie partly outside the image; data has to be the
// lowest address of the image, whatever the direction.
float MeasureRegionColor(const BYTE* data, DWORD bpl, std::int32_t width, std::int32_t height, std::int32_t left,
                         std::int32_t top, std::int32_t right, std::int32_t bottom, DWORD direction,
                         std::int32_t countMode, std::int32_t level) noexcept {
  return RegionColor(MakeFilm(data, bpl, width, height, direction), Rect{left, top, right, bottom}, countMode, level);
}

std::int32_t FindFrameEdge(const BYTE* data, DWORD bpl, std::int32_t width, std::int32_t height, std::int32_t left,
                           std::int32_t top, std::int32_t right, std::int32_t bottom, DWORD direction,
                           std::int32_t mode, float threshold, std::int32_t level, std::int32_t whiteLevel) noexcept {
  return FrameEdge(MakeFilm(data, bpl, width, height, direction), Rect{left, top, right, bottom}, mode, threshold,
                   level, whiteLevel);
}

// Returns the largest window sum and stores its x, y corner. Ties keep the first placement in row
// order. It returns 0 and leaves position untouched when the window does not fit, memory runs out
// or all sums are 0.
std::uint32_t FindMaxSumWindow(const std::uint32_t* grid, std::int32_t gridWidth, std::int32_t gridHeight,
                               std::int32_t windowWidth, std::int32_t windowHeight, std::int32_t position[2]) noexcept {
  if (windowWidth < 1 || windowHeight < 1 || windowWidth > gridWidth || windowHeight > gridHeight) return 0;
  auto columns = WorkArray<std::uint64_t>::Make(static_cast<std::size_t>(gridWidth), true);
  if (!columns) return 0;
  // Column sums over the window's rows, carried from one row of placements
  // to the next; along a row the window sum moves by one column at a time.
  for (std::int64_t j = 0; j < windowHeight; ++j)
    for (std::int64_t x = 0; x < gridWidth; ++x) columns[x] += grid[j * gridWidth + x];
  std::uint64_t best = 0;
  for (std::int64_t y = 0; y + windowHeight <= gridHeight; ++y) {
    if (y > 0) {
      for (std::int64_t x = 0; x < gridWidth; ++x)
        columns[x] = columns[x] - grid[(y - 1) * gridWidth + x] + grid[(y + windowHeight - 1) * gridWidth + x];
    }
    std::uint64_t sum = 0;
    for (std::int64_t x = 0; x < windowWidth; ++x) sum += columns[x];
    for (std::int64_t x = 0;; ++x) {
      if (sum > best) {
        best = sum;
        position[0] = static_cast<std::int32_t>(x), position[1] = static_cast<std::int32_t>(y);
      }
      // Leaving before the slide keeps columns[x + windowWidth] within the grid; a window as wide
      // as the grid is tested once per row.
      if (x + windowWidth >= gridWidth) break;
      sum = sum - columns[x] + columns[x + windowWidth];
    }
  }
  // The sum is narrowed to 32 bits. The largest window used here, 278 by 220 at 765 per pixel,
  // totals 46,787,400 and fits.
  return static_cast<std::uint32_t>(best);
}

}  // namespace rastil

using namespace rastil;

// Returns -2 for unusable arguments, including a scan under 5 by 7 inches. The caller's array
// needs room for 6 regions.
LONG WINAPI TPOPositiveAutoRegion(const BYTE* data, DWORD bytesPerLine, LONG width, LONG height, LONG dpi,
                                  ImageRegion* regions, DWORD direction) {
  if (SizesFail(data, regions, bytesPerLine, width, height, dpi, 5, 7)) return -2;
  return PositiveSlides(MakeFilm(data, bytesPerLine, width, height, direction), dpi, regions);
}

// The same argument checks apply as for slides, but the array needs room for 8 regions.
LONG WINAPI TPONegativeAutoRegion(const BYTE* data, DWORD bytesPerLine, LONG width, LONG height, LONG dpi,
                                  ImageRegion* regions, DWORD direction) {
  if (SizesFail(data, regions, bytesPerLine, width, height, dpi, 5, 7)) return -2;
  return NegativeStrips(MakeFilm(data, bytesPerLine, width, height, direction), dpi, regions);
}

// The detector's constants are pixels at 60 dpi and it reads up to column 479 and row 599 or less,
// hence the fixed resolution and minimum size. For a bottom-up scan, data must point at the top
// image row. At most 6 regions are written.
LONG WINAPI TPOPositiveAutoRegion3390XT(const BYTE* data, DWORD bytesPerLine, LONG width, LONG height, LONG dpi,
                                        ImageRegion* regions, DWORD direction) {
  if (data == nullptr || regions == nullptr || dpi != 60 || bytesPerLine < 3 * std::int64_t{width} || width < 480 ||
      height < 600)
    return -2;
  return SlidesXt(MakeFilm(data, bytesPerLine, width, height, direction, true), regions);
}

// The larger holder needs 8 by 10 inches, and the array needs room for 21 regions.
LONG WINAPI TPONegativeAutoRegion3390XT(const BYTE* data, DWORD bytesPerLine, LONG width, LONG height, LONG dpi,
                                        ImageRegion* regions, DWORD direction) {
  if (SizesFail(data, regions, bytesPerLine, width, height, dpi, 8, 10)) return -2;
  return NegativeStripsXt(MakeFilm(data, bytesPerLine, width, height, direction), dpi, regions);
}
