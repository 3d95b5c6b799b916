// Film frame detection on synthetic transparency scans: slide holders, a
// single slide mount and negative strips with frames at the holders'
// pitch, for both scanner models.
#include "imaging/film_frames.h"

#include <algorithm>

#include "imaging/tests/canvas.h"
#include "imaging/tests/support.h"
#include "platform/machine/control.h"

namespace rastil {
namespace {

using testing::Canvas;
using testing::ExpectRegion;
using testing::Rgb;

constexpr Rgb kDark{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

struct Rect {
  std::int64_t l, t, r, b;
};

void FillRect(Canvas& c, std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b, Rgb v) {
  for (std::int64_t y = std::max<std::int64_t>(t, 0); y <= std::min<std::int64_t>(b, c.height() - 1); ++y)
    for (std::int64_t x = std::max<std::int64_t>(l, 0); x <= std::min<std::int64_t>(r, c.width() - 1); ++x)
      c.Set(static_cast<DWORD>(x), static_cast<DWORD>(y), v);
}

struct Frames {
  LONG count;
  std::vector<ImageRegion> rects;
};

using Detector = decltype(&TPOPositiveAutoRegion);

// Runs a detector on a canvas (or its rows reversed for direction 1) with a
// fenced output array of `room` regions.
Frames Detect(Detector detect, const Canvas& c, LONG dpi, DWORD dir = 0, int room = 21) {
  std::vector<ImageRegion> out(static_cast<std::size_t>(room) + 4, ImageRegion{-9, -9, -9, -9});
  std::vector<std::uint8_t> flipped;
  const BYTE* data = c.data();
  if (dir == 1) {
    flipped = c.Flipped();
    data = flipped.data();
    // The second model's slide detector takes the top image row.
    if (detect == TPOPositiveAutoRegion3390XT) data += static_cast<std::size_t>(c.height() - 1) * c.bpl();
  }
  Frames f{detect(data, c.bpl(), LONG(c.width()), LONG(c.height()), dpi, out.data(), dir), {}};
  for (int k = 0; k < std::max<LONG>(f.count, 0); ++k) f.rects.push_back(out[k]);
  for (std::size_t k = std::max<LONG>(f.count, 0); k < out.size(); ++k) EXPECT_EQ(out[k].left, -9) << k;
  return f;
}

// ---- Helpers ----

TEST(FilmHelpers, TemplateScaling) {
  EXPECT_EQ(ScaledUnits(5, 5, kPerFiftieth), 0);  // 0.02f lies below 0.02: the half rounds down
  EXPECT_EQ(ScaledUnits(5, 6, kPerSixtieth), 1);  // 1/60 in single precision lies above: it rounds up
  EXPECT_EQ(ScaledUnits(65, 300, kPerFiftieth), 390);
  EXPECT_EQ(ScaledUnits(-7, 50, kPerFiftieth), -7);
  EXPECT_EQ(ScaledUnits(589, 60, kPerSixtieth), 589);
}

TEST(FilmHelpers, MeasureRegionColorAndFindFrameEdge) {
  // Ten columns: in column x, x of the ten rows have a bright red sample.
  Canvas c(10, 10, kDark);
  for (DWORD x = 0; x < 10; ++x)
    for (DWORD y = 0; y < x; ++y) c.Set(x, y, Rgb{200, 0, 0});
  const BYTE* d = c.data();
  const DWORD bpl = c.bpl();
  EXPECT_FLOAT_EQ(MeasureRegionColor(d, bpl, 10, 10, 3, 0, 3, 9, 0, 0, 15), 200.0f * 3 / 30);
  EXPECT_FLOAT_EQ(MeasureRegionColor(d, bpl, 10, 10, 3, 0, 3, 9, 0, 1, 15), 3.0f / 30);
  // Exactly one tenth is not lit (modes 0 to 3) and is dark (8 to 11).
  EXPECT_EQ(FindFrameEdge(d, bpl, 10, 10, 0, 0, 9, 9, 0, 0, 0.1f, 15, 250), 2);
  EXPECT_EQ(FindFrameEdge(d, bpl, 10, 10, 0, 0, 9, 9, 0, 11, 0.1f, 15, 250), 1);
  EXPECT_EQ(FindFrameEdge(d, bpl, 10, 10, 0, 0, 9, 9, 0, 10, 0.1f, 15, 250), 0);
  EXPECT_EQ(FindFrameEdge(d, bpl, 10, 10, 0, 0, 9, 9, 0, 1, 0.1f, 15, 250), 9);
  // Rows: row 0 has nine lit of ten; row 9 none.
  EXPECT_EQ(FindFrameEdge(d, bpl, 10, 10, 0, 0, 9, 9, 0, 3, 0.5f, 15, 250), 3);  // row 4: exactly half
  EXPECT_EQ(FindFrameEdge(d, bpl, 10, 10, 0, 0, 9, 9, 0, 9, 0.1f, 15, 250), 9);
  // Direction 1: the red sample is the third byte, and rows count from the
  // top image row, the last in memory.
  const auto flipped = c.Flipped();
  EXPECT_EQ(FindFrameEdge(flipped.data(), bpl, 10, 10, 0, 0, 9, 9, 1, 0, 0.1f, 15, 250), -1);
  EXPECT_FLOAT_EQ(MeasureRegionColor(flipped.data(), bpl, 10, 10, 3, 0, 3, 2, 1, 0, 15), 200.0f / 3);
  // Film lines count all three bytes above the white level against pixels.
  Canvas film(4, 4, kWhite);
  EXPECT_EQ(FindFrameEdge(film.data(), film.bpl(), 4, 4, 0, 0, 3, 3, 0, 4, 3.5f, 15, 250), 0);
  EXPECT_EQ(FindFrameEdge(film.data(), film.bpl(), 4, 4, 0, 0, 3, 3, 0, 4, 3.0f, 15, 250), -1);
  // Modes above 11 (negative ones too), empty rectangles, rectangles off or
  // partly off the image.
  EXPECT_EQ(FindFrameEdge(d, bpl, 10, 10, 0, 0, 9, 9, 0, 12, 0.1f, 15, 250), -2);
  EXPECT_EQ(FindFrameEdge(d, bpl, 10, 10, 0, 0, 9, 9, 0, -1, 0.1f, 15, 250), -2);
  EXPECT_EQ(FindFrameEdge(d, bpl, 10, 10, 5, 0, 4, 9, 0, 0, 0.1f, 15, 250), -1);
  EXPECT_EQ(MeasureRegionColor(d, bpl, 10, 10, 0, 10, 9, 12, 0, 0, 15), -1.0f);
  EXPECT_EQ(MeasureRegionColor(d, bpl, 10, 10, 10, 0, 12, 9, 0, 0, 15), -1.0f);
  EXPECT_FLOAT_EQ(MeasureRegionColor(d, bpl, 10, 10, 8, -5, 40, 0, 0, 1, 15), 1.0f / 3);
  EXPECT_EQ(FindFrameEdge(d, bpl, 10, 10, 5, -3, 50, 50, 0, 1, 0.1f, 15, 250), 9);
}

TEST(FilmHelpers, FindMaxSumWindowKeepsTheFirstBestPlacement) {
  std::mt19937 gen(3);
  for (int round = 0; round < 40; ++round) {
    const int gw = 3 + gen() % 12, gh = 3 + gen() % 12, ww = 1 + gen() % (gw - 1), wh = 1 + gen() % (gh - 1);
    std::vector<std::uint32_t> grid(static_cast<std::size_t>(gw) * gh);
    for (auto& v : grid) v = gen() % 3;  // small values: many ties
    std::uint64_t best = 0;
    std::int32_t want[2] = {-1, -1};
    for (int y = 0; y + wh <= gh; ++y)
      for (int x = 0; x + ww <= gw; ++x) {
        std::uint64_t s = 0;
        for (int j = 0; j < wh; ++j)
          for (int i = 0; i < ww; ++i) s += grid[(y + j) * gw + x + i];
        if (s > best) best = s, want[0] = x, want[1] = y;
      }
    std::int32_t got[2] = {-1, -1};
    EXPECT_EQ(FindMaxSumWindow(grid.data(), gw, gh, ww, wh, got), best) << round;
    EXPECT_EQ(got[0], want[0]) << round;
    EXPECT_EQ(got[1], want[1]) << round;
  }
  std::vector<std::uint32_t> zero(16, 0);
  std::int32_t pos[2] = {7, 7};
  EXPECT_EQ(FindMaxSumWindow(zero.data(), 4, 4, 2, 2, pos), 0u);
  EXPECT_EQ(pos[0], 7);  // untouched
  std::vector<std::uint32_t> ties(16, 1);
  EXPECT_EQ(FindMaxSumWindow(ties.data(), 4, 4, 2, 3, pos), 6u);
  EXPECT_EQ(pos[0], 0);
  EXPECT_EQ(pos[1], 0);
}

// ---- Mounted slides, first model ----

// A slide holder at `dpi`: dark everywhere, with the lit slot beside each
// mounted slide's edge (left of the mount in the left column, right of it in
// the right column) and the slide's picture, landscape or portrait, 50 units
// from the edge.
struct Slide {
  int position;
  bool portrait;
};
Canvas SlideHolder(DWORD dpi, const std::vector<Slide>& slides, DWORD heightInches = 7) {
  auto sc = [dpi](std::int32_t v) { return ScaledUnits(v, std::int32_t(dpi), kPerFiftieth); };
  Canvas c(5 * dpi, heightInches * dpi, kDark);
  const int positions[6][2] = {{17, 59}, {17, 177}, {17, 295}, {235, 59}, {235, 177}, {235, 295}};
  for (const Slide& s : slides) {
    const std::int64_t px = sc(positions[s.position][0]), py = sc(positions[s.position][1]);
    const bool left = s.position < 3;
    if (left) {
      FillRect(c, 0, py - sc(20), px, py + sc(20), kWhite);
    } else {
      FillRect(c, px, py - sc(20), 5 * dpi, py + sc(20), kWhite);
    }
    const std::int64_t cx = left ? px + sc(50) : px - sc(50);
    const std::int64_t hw = sc(s.portrait ? 20 : 32), hh = sc(s.portrait ? 32 : 20);
    FillRect(c, cx - hw, py - hh, cx + hw, py + hh, Rgb{150, 140, 130});
  }
  return c;
}

TEST(TPOPositiveAutoRegion, FindsEachMountedSlideAndItsOrientation) {
  for (DWORD dpi : {50u, 100u}) {
    auto sc = [dpi](std::int32_t v) { return LONG{ScaledUnits(v, std::int32_t(dpi), kPerFiftieth)}; };
    const std::vector<Slide> slides = {{0, false}, {2, true}, {3, true}, {4, false}};
    const Canvas c = SlideHolder(dpi, slides);
    for (DWORD dir : {0u, 1u}) {
      const Frames f = Detect(TPOPositiveAutoRegion, c, LONG(dpi), dir, 6);
      ASSERT_EQ(f.count, 4) << dpi << " " << dir;
      const int positions[6][2] = {{17, 59}, {17, 177}, {17, 295}, {235, 59}, {235, 177}, {235, 295}};
      for (std::size_t k = 0; k < slides.size(); ++k) {
        const Slide& s = slides[k];
        const LONG cx = s.position < 3 ? sc(17) + sc(50) : sc(235) - sc(50), cy = sc(positions[s.position][1]);
        const LONG hw = sc(s.portrait ? 20 : 32), hh = sc(s.portrait ? 32 : 20);
        ExpectRegion(f.rects[k], {cx - hw, cy - hh, cx + hw, cy + hh}, std::to_string(dpi) + " slide " + std::to_string(k));
      }
    }
  }
}

TEST(TPOPositiveAutoRegion, SizeChecksHolderTestAndBlankScans) {
  const Canvas minimum = SlideHolder(50, {{0, false}});
  EXPECT_EQ(Detect(TPOPositiveAutoRegion, minimum, 50).count, 1);
  ImageRegion out[6];
  // One pixel or byte short of the minimum sizes: -2.
  EXPECT_EQ(TPOPositiveAutoRegion(minimum.data(), minimum.bpl(), 249, 350, 50, out, 0), -2);
  EXPECT_EQ(TPOPositiveAutoRegion(minimum.data(), minimum.bpl(), 250, 349, 50, out, 0), -2);
  EXPECT_EQ(TPOPositiveAutoRegion(minimum.data(), 749, 250, 350, 50, out, 0), -2);
  EXPECT_EQ(TPOPositiveAutoRegion(minimum.data(), minimum.bpl(), 250, 350, 0, out, 0), -2);
  EXPECT_EQ(TPOPositiveAutoRegion(nullptr, minimum.bpl(), 250, 350, 50, out, 0), -2);
  EXPECT_EQ(Detect(TPOPositiveAutoRegion, Canvas(250, 350, kWhite), 50).count, -1);
  EXPECT_EQ(Detect(TPOPositiveAutoRegion, Canvas(250, 350, kDark), 50).count, 0);
}

TEST(TPOPositiveAutoRegion, LowestSlideOfAMinimumHeightScanReadsOnlyTheImage) {
  // At the lowest position the side strip's last two rows lit put the
  // frame's centre at row 320, 25 units below the position: its bottom
  // sample window reaches row 352 of a 350-row (7-inch) scan and is measured
  // over the part inside the image. Columns 10 to 12 lit at the position's
  // rows give the edge at column 12 (the strip's rows there are lit only in
  // two of its four columns, a rounded mean of exactly 128).
  Canvas c(250, 350, kDark);
  FillRect(c, 10, 285, 12, 305, kWhite);
  FillRect(c, 8, 319, 11, 320, kWhite);
  FillRect(c, 62 - 20, 320 - 32, 62 + 20, 349, Rgb{150, 140, 130});
  const Frames f = Detect(TPOPositiveAutoRegion, c, 50);
  ASSERT_EQ(f.count, 1);
  ExpectRegion(f.rects[0], {62 - 20, 320 - 32, 62 + 20, 320 + 32}, "lowest");  // portrait, not clipped
}

// ---- Negative strips ----

// A negative strip in holder coordinates (along, across): lit film base over
// `base` (its outermost pixels clear film, brighter than the white level),
// the picture area inside it, and frames of `length` at `pitch` from
// `first`, darker than the film between them. `place` maps holder
// coordinates to the image.
template <class Place>
void NegativeStrip(Canvas& c, Place place, Rect base, double first, double pitch, double length, int frames) {
  auto fill = [&](std::int64_t a0, std::int64_t c0, std::int64_t a1, std::int64_t c1, Rgb v) {
    for (std::int64_t a = a0; a <= a1; ++a)
      for (std::int64_t k = c0; k <= c1; ++k) {
        const auto [x, y] = place(a, k);
        if (x >= 0 && y >= 0 && x < c.width() && y < c.height()) c.Set(DWORD(x), DWORD(y), v);
      }
  };
  fill(base.l, base.t, base.r, base.b, kWhite);
  fill(base.l + 1, base.t + 1, base.r - 1, base.b - 1, Rgb{200, 190, 180});
  for (int k = 0; k < frames; ++k) {
    const double start = first + k * pitch;
    fill(std::int64_t(start), base.t + 1, std::min<std::int64_t>(std::int64_t(start + length - 1), base.r - 1),
         base.b - 1, Rgb{90, 80, 70});
  }
}

// The first model's strip holder at 50 dpi (one unit a pixel): white around,
// the holder's dark extent from row 40 to row 295, two strips of three
// frames each, lying along x (horizontal) or along y (vertical).
Canvas NegativeHolder(bool vertical) {
  constexpr std::int64_t yTop = 40;
  Canvas c(250, 350, kWhite);
  FillRect(c, 0, yTop, 249, yTop + 255, kDark);
  auto place = [&](std::int64_t along, std::int64_t across) {
    return vertical ? std::pair{across, along + yTop} : std::pair{along, across + yTop};
  };
  NegativeStrip(c, place, Rect{14, 48, 241, 100}, 20, 74.5, 65, 3);
  NegativeStrip(c, place, Rect{14, 155, 241, 207}, 20, 74.5, 65, 3);
  return c;
}

TEST(TPONegativeAutoRegion, FramesAlongBothStripsInEitherOrientation) {
  // Breadth 42 of the 51 rows inside the film edges, the odd slack split
  // away from the first side; frames 66 long around centres at the pitch
  // from the brightest comb phase.
  const std::int64_t along[3][2] = {{20, 85}, {94, 159}, {169, 234}};
  const std::int64_t across[2][2] = {{54, 95}, {161, 202}};
  for (bool vertical : {false, true})
    for (DWORD dir : {0u, 1u}) {
      const Frames f = Detect(TPONegativeAutoRegion, NegativeHolder(vertical), 50, dir, 8);
      ASSERT_EQ(f.count, 6) << vertical << " " << dir;
      for (int w = 0; w < 2; ++w)
        for (int k = 0; k < 3; ++k) {
          const ImageRegion want =
              vertical ? ImageRegion{LONG(across[w][0]), LONG(along[k][0] + 40), LONG(across[w][1]),
                                     LONG(along[k][1] + 40)}
                       : ImageRegion{LONG(along[k][0]), LONG(across[w][0] + 40), LONG(along[k][1]),
                                     LONG(across[w][1] + 40)};
          ExpectRegion(f.rects[w * 3 + k], want, std::string(vertical ? "vertical" : "horizontal") + " strip " +
                                                   std::to_string(w) + " frame " + std::to_string(k));
        }
    }
}

TEST(TPONegativeAutoRegion, HolderNotRecognised) {
  EXPECT_EQ(Detect(TPONegativeAutoRegion, Canvas(250, 350, kWhite), 50).count, -1);  // no dark row
  EXPECT_EQ(Detect(TPONegativeAutoRegion, Canvas(250, 350, kDark), 50).count, -1);   // dark over 7 inches
  // A holder without film: both orientations below the share.
  Canvas empty(250, 350, kWhite);
  FillRect(empty, 0, 40, 249, 295, kDark);
  EXPECT_EQ(Detect(TPONegativeAutoRegion, empty, 50).count, -1);
  // Strips lying both ways at once: both above it.
  Canvas both = NegativeHolder(false);
  NegativeStrip(both, [](std::int64_t a, std::int64_t k) { return std::pair{k, a + 40}; }, Rect{14, 110, 241, 150}, 20,
                74.5, 65, 3);
  EXPECT_EQ(Detect(TPONegativeAutoRegion, both, 50).count, -1);
  ImageRegion out[8];
  EXPECT_EQ(TPONegativeAutoRegion(both.data(), both.bpl(), 249, 350, 50, out, 0), -2);
}

// The second model's strip holder at 60 dpi: four dark bars, a vertical
// strip of six frames in each of the three windows between them.
Canvas NegativeHolderXt(int strips = 3) {
  Canvas c(480, 600, kDark);
  const std::int64_t windowLeft[3] = {66, 199, 333};
  for (int w = 0; w < strips; ++w)
    NegativeStrip(c, [](std::int64_t a, std::int64_t k) { return std::pair{k, a}; },
                  Rect{30, windowLeft[w] + 10, 570, windowLeft[w] + 68}, 40, 89.3, 78, 6);
  return c;
}

TEST(TPONegativeAutoRegion3390XT, SixFramesInEachOfTheThreeWindows) {
  for (DWORD dir : {0u, 1u}) {
    const Frames f = Detect(TPONegativeAutoRegion3390XT, NegativeHolderXt(), 60, dir);
    ASSERT_EQ(f.count, 18) << dir;
    const std::int64_t windowLeft[3] = {66, 199, 333};
    for (int w = 0; w < 3; ++w)
      for (int k = 0; k < 6; ++k) {
        const ImageRegion& r = f.rects[w * 6 + k];
        const std::string what = "window " + std::to_string(w) + " frame " + std::to_string(k);
        // Breadth 52 of the 57 columns inside the film edges.
        EXPECT_EQ(r.left, windowLeft[w] + 14) << what;
        EXPECT_EQ(r.right, windowLeft[w] + 14 + 51) << what;
        // Frames 79 rows long, within a few rows of the drawn ones.
        const double drawn = 40 + k * 89.3;
        EXPECT_EQ(r.bottom - r.top, 78) << what;
        EXPECT_NEAR(r.top, drawn, 4) << what;
      }
  }
  EXPECT_EQ(Detect(TPONegativeAutoRegion3390XT, NegativeHolderXt(1), 60).count, 6);
}

TEST(TPONegativeAutoRegion3390XT, BlankScansAndSizes) {
  EXPECT_EQ(Detect(TPONegativeAutoRegion3390XT, Canvas(480, 600, kWhite), 60).count, -1);
  EXPECT_EQ(Detect(TPONegativeAutoRegion3390XT, Canvas(480, 600, kDark), 60).count, 0);
  const Canvas c = NegativeHolderXt();
  ImageRegion out[21];
  EXPECT_EQ(TPONegativeAutoRegion3390XT(c.data(), c.bpl(), 479, 600, 60, out, 0), -2);
  EXPECT_EQ(TPONegativeAutoRegion3390XT(c.data(), c.bpl(), 480, 599, 60, out, 0), -2);
  EXPECT_EQ(TPONegativeAutoRegion3390XT(c.data(), c.bpl(), 480, 600, 0, out, 0), -2);
  EXPECT_EQ(TPONegativeAutoRegion3390XT(c.data(), c.bpl(), 480, 600, 60, nullptr, 0), -2);
}

// ---- Mounted slides, second model ----

// A slide holder: a dark frame around two columns of three lit slots, each
// slot holding a dark mount with a landscape picture 80 x 54 at (10, 20)
// of the mount's 100 x 100 square.
Canvas SlideHolderXt(const std::vector<int>& filled, std::int64_t col0 = 70, std::int64_t colWidth = 140,
                     std::int64_t col1 = 250) {
  Canvas c(480, 600, kDark);
  const std::int64_t slotTop[3] = {60, 240, 420};
  const std::int64_t squareX[2] = {col0 + 32, col1 + 9};
  for (int col = 0; col < 2; ++col)
    for (int row = 0; row < 3; ++row) {
      const std::int64_t sx = col == 0 ? col0 : col1;
      FillRect(c, sx, slotTop[row], sx + colWidth - 1, slotTop[row] + 119, kWhite);
      const std::int64_t x = squareX[col], y = slotTop[row] + 9;
      FillRect(c, x, y, x + 99, y + 99, kDark);
      if (std::find(filled.begin(), filled.end(), col * 3 + row) != filled.end())
        FillRect(c, x + 10, y + 20, x + 89, y + 73, Rgb{180, 180, 180});
    }
  return c;
}

TEST(TPOPositiveAutoRegion3390XT, HolderPositionsGiveTheirSlides) {
  const std::int64_t xs[2] = {102, 259}, ys[3] = {69, 249, 429};
  for (DWORD dir : {0u, 1u}) {
    const Frames f = Detect(TPOPositiveAutoRegion3390XT, SlideHolderXt({0, 1, 2, 3, 4, 5}), 60, dir, 6);
    ASSERT_EQ(f.count, 6) << dir;
    for (int k = 0; k < 6; ++k) {
      const std::int64_t x = xs[k / 3], y = ys[k % 3];
      ExpectRegion(f.rects[k], {LONG(x + 10), LONG(y + 20), LONG(x + 89), LONG(y + 73)}, std::to_string(k));
    }
  }
  // Empty positions, whose every window sums to 0, have no frame.
  const Frames some = Detect(TPOPositiveAutoRegion3390XT, SlideHolderXt({1, 5}), 60, 0, 6);
  ASSERT_EQ(some.count, 2);
  EXPECT_EQ(some.rects[0].top, 249 + 20);
  EXPECT_EQ(some.rects[1].left, 259 + 10);
}

TEST(TPOPositiveAutoRegion3390XT, SquaresPastTheImageEdgeReadOnlyTheImage) {
  // Narrow column runs (lit gaps 20 wide at columns 65 and 95, right of the
  // holder's side bar): the second column's squares start 111 pixels left of
  // its run, at column -16, before the image's first column. The part
  // outside counts as dark. Each square's lit columns fill the upright
  // window more than the wide one: the first square's at its left edge
  // (column 97), the second's at the last placement, 47 columns in.
  Canvas c(480, 600, kDark);
  const std::int64_t slotTop[3] = {60, 240, 420};
  for (std::int64_t top : slotTop) {
    FillRect(c, 65, top, 84, top + 119, kWhite);
    FillRect(c, 95, top, 114, top + 119, kWhite);
  }
  const Frames f = Detect(TPOPositiveAutoRegion3390XT, c, 60, 0, 6);
  ASSERT_EQ(f.count, 6);
  for (int k = 0; k < 6; ++k) {
    const LONG left = k < 3 ? 97 : -16 + 47, top = LONG(slotTop[k % 3] + 9);
    ExpectRegion(f.rects[k], {left, top, left + 53, top + 79}, std::to_string(k));
  }
}

TEST(TPOPositiveAutoRegion3390XT, SingleMountOnABrightBackground) {
  // A dark mount 158 x 174 with a picture 81 x 73 inside: class 0, and its
  // landscape window 80 x 72 beats the portrait one.
  Canvas c(480, 600, kWhite);
  FillRect(c, 150, 200, 307, 373, kDark);
  FillRect(c, 190, 250, 270, 322, Rgb{150, 150, 150});
  for (DWORD dir : {0u, 1u}) {
    const Frames f = Detect(TPOPositiveAutoRegion3390XT, c, 60, dir, 1);
    ASSERT_EQ(f.count, 1) << dir;
    ExpectRegion(f.rects[0], {190, 250, 270, 322}, "mount");
  }
  // A square picture: both windows tie, no frame.
  Canvas square(480, 600, kWhite);
  FillRect(square, 150, 200, 307, 373, kDark);
  FillRect(square, 190, 250, 271, 331, Rgb{150, 150, 150});
  EXPECT_EQ(Detect(TPOPositiveAutoRegion3390XT, square, 60, 0, 1).count, 0);
  // A mount of no known size.
  Canvas odd(480, 600, kWhite);
  FillRect(odd, 150, 200, 250, 300, kDark);
  EXPECT_EQ(Detect(TPOPositiveAutoRegion3390XT, odd, 60, 0, 1).count, 0);
}

TEST(TPOPositiveAutoRegion3390XT, ResolutionAndBlankScans) {
  const Canvas c = SlideHolderXt({0});
  ImageRegion out[6];
  for (LONG dpi : {59, 61, 0}) EXPECT_EQ(TPOPositiveAutoRegion3390XT(c.data(), c.bpl(), 480, 600, dpi, out, 0), -2);
  EXPECT_EQ(TPOPositiveAutoRegion3390XT(c.data(), c.bpl(), 480, 599, 60, out, 0), -2);
  EXPECT_EQ(Detect(TPOPositiveAutoRegion3390XT, Canvas(480, 600, kWhite), 60, 0, 6).count, 0);
  EXPECT_EQ(Detect(TPOPositiveAutoRegion3390XT, Canvas(480, 600, kDark), 60, 0, 6).count, 0);
}

TEST(FilmFrames, WorkBufferFailuresFindNothing) {
  for (long ok = 0; ok < 4; ++ok) {
    mfp::platform::FailAllocationsAfter(ok);
    const LONG slides = Detect(TPOPositiveAutoRegion3390XT, SlideHolderXt({0, 1}), 60, 0, 6).count;
    const LONG strips = Detect(TPONegativeAutoRegion3390XT, NegativeHolderXt(), 60).count;
    mfp::platform::FailAllocationsAfter(-1);
    EXPECT_EQ(slides, 0) << ok;
    EXPECT_LT(strips, 18) << ok;
  }
}

}  // namespace
}  // namespace rastil
