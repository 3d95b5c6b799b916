// Auto crop and skew on synthetic scans: documents drawn as polygons, upright
// and turned by a few degrees, on dark and bright surrounds.
#include "imaging/autocrop.h"

#include <cmath>

#include "imaging/tests/canvas.h"
#include "imaging/tests/support.h"
#include "platform/machine/control.h"

namespace rastil {
namespace {

using testing::Canvas;
using testing::ExpectRegion;
using testing::Rgb;
using testing::TurnedRect;

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kPaper{230, 228, 232};

struct Crop {
  ImageRegion rect;
  float angle;
};

Crop CropOf(const Canvas& c, bool ex = false, const ImageRegion* window = nullptr, const ImageRegion* outer = nullptr,
            DWORD dir = 0, const std::uint8_t* data = nullptr) {
  Crop r{{-7, -7, -7, -7}, -7.0f};
  if (ex) {
    AutoCropColorEx(data ? data : c.data(), c.bpl(), c.width(), c.height(), &r.rect, &r.angle, dir, window, outer);
  } else {
    AutoCropColor(data ? data : c.data(), c.bpl(), c.width(), c.height(), &r.rect, &r.angle, dir, window);
  }
  return r;
}

// The pixel bounding box of a polygon drawn on a canvas.
ImageRegion PixelBox(const testing::Polygon& poly, DWORD w, DWORD h) {
  Canvas probe(w, h, kBlack, 0);
  probe.Fill(poly, Rgb{255, 255, 255});
  ImageRegion box{LONG(w), LONG(h), -1, -1};
  for (DWORD y = 0; y < h; ++y)
    for (DWORD x = 0; x < w; ++x)
      if (probe.At(x, y)[0] == 255) {
        box.left = std::min<LONG>(box.left, x), box.right = std::max<LONG>(box.right, x);
        box.top = std::min<LONG>(box.top, y), box.bottom = std::max<LONG>(box.bottom, y);
      }
  return box;
}

TEST(AutoCrop, GammaTableEntries) {
  const auto& g = CropGammaTable();
  EXPECT_EQ(g[0], 0);
  EXPECT_EQ(g[1], 4);
  EXPECT_EQ(g[15], 33);
  EXPECT_EQ(g[64], 94);
  EXPECT_EQ(g[128], 155);
  EXPECT_EQ(g[192], 207);
  EXPECT_EQ(g[254], 254);
  EXPECT_EQ(g[255], 254);  // white sums to 762
}

TEST(AutoCrop, TurnedDocumentsOnADarkSurroundGiveTheirBoxAndSkew) {
  // Turned clockwise (positive) by d: 360 - d; counter-clockwise: d.
  for (double deg : {2.0, -2.0, 5.0, -5.0, 1.0, -3.5})
    for (bool ex : {false, true}) {
      Canvas c(300, 360, kBlack);
      const auto doc = TurnedRect(150, 180, 200, 260, deg);
      c.Fill(doc, kPaper);
      const Crop r = CropOf(c, ex);
      const std::string what = std::to_string(deg) + (ex ? " ex" : "");
      EXPECT_NEAR(r.angle, deg > 0 ? 360 - deg : -deg, 0.4) << what;
      // The Ex export takes an edge from where two corner lines meet
      // whenever it computed one: up to 3 pixels inside the document.
      ExpectRegion(r.rect, PixelBox(doc, 300, 360), what, ex ? 3 : 2);
    }
}

TEST(AutoCrop, UprightDocumentAttemptsNoCorner) {
  // Every probe pair is below 3: the box with a margin of 2 (the box itself
  // lies one pixel outside the document), angle 0.
  Canvas c(300, 360, kBlack);
  c.Fill(TurnedRect(150, 180, 200, 260, 0), kPaper);  // pixels 50..249, 50..309
  for (bool ex : {false, true}) {
    const Crop r = CropOf(c, ex);
    ExpectRegion(r.rect, {51, 51, 248, 308}, ex ? "ex" : "plain");
    EXPECT_EQ(r.angle, 0.0f);
  }
}

TEST(AutoCrop, BrightSurroundEndsThePlainSearchButNotTheEx) {
  Canvas c(300, 360, Rgb{245, 245, 245});
  const auto doc = TurnedRect(150, 180, 200, 260, 3);
  c.Fill(doc, Rgb{90, 100, 95});
  const Crop plain = CropOf(c);
  EXPECT_EQ(plain.angle, 0.0f);
  EXPECT_EQ(plain.rect.top, 2);  // the top moved to the window's border
  const Crop ex = CropOf(c, true);
  EXPECT_NEAR(ex.angle, 357, 0.4);
  ExpectRegion(ex.rect, PixelBox(doc, 300, 360), "ex", 2);
}

TEST(AutoCrop, WindowsOffsetTheResultAndBottomUpRowsGiveTheSame) {
  Canvas small(300, 360, kBlack);
  small.Fill(TurnedRect(150, 180, 200, 260, 2), kPaper);
  Canvas big(380, 420, Rgb{200, 30, 30});
  big.Fill(TurnedRect(37 + 150, 23 + 180, 200, 260, 2), kPaper);
  // Black around the document inside the window, red outside it.
  for (DWORD y = 23; y < 23 + 360; ++y)
    for (DWORD x = 37; x < 37 + 300; ++x)
      if (small.At(x - 37, y - 23)[0] == 0) big.Set(x, y, kBlack);
  for (bool ex : {false, true}) {
    const Crop plain = CropOf(small, ex);
    // Either corner order of the window is accepted.
    const ImageRegion window{37 + 299, 23, 37, 23 + 359};
    const Crop windowed = CropOf(big, ex, &window);
    ExpectRegion(windowed.rect, {plain.rect.left + 37, plain.rect.top + 23, plain.rect.right + 37, plain.rect.bottom + 23},
               "window");
    EXPECT_EQ(windowed.angle, plain.angle);
    const auto flipped = small.Flipped();
    const Crop up = CropOf(small, ex, nullptr, nullptr, 1, flipped.data());
    ExpectRegion(up.rect, plain.rect, "bottom-up");
    EXPECT_EQ(up.angle, plain.angle);
    // The direction uses the low byte of its slot.
    const Crop up2 = CropOf(small, ex, nullptr, nullptr, 0x301, flipped.data());
    EXPECT_EQ(up2.angle, plain.angle);
  }
}

TEST(AutoCrop, DegenerateWindowsGiveTheZeroRectangle) {
  Canvas c(300, 360, kBlack);
  c.Fill(TurnedRect(150, 180, 200, 260, 2), kPaper);
  struct Case {
    ImageRegion window;
    bool ex;
  };
  const Case cases[] = {
      {{0, 0, 3, 99}, false},       // 4 x 100: below 5
      {{0, 0, 8, 99}, true},        // 9 x 100: below the Ex minimum of 10
      {{400, 0, 500, 99}, false},   // wholly outside the image
      {{10, 10, 40, 40}, false},    // uniform: no edge
  };
  for (const Case& k : cases) {
    const Crop r = CropOf(c, k.ex, &k.window);
    ExpectRegion(r.rect, {0, 0, 0, 0}, std::to_string(k.window.left));
    EXPECT_EQ(r.angle, 0.0f);
  }
  Crop r{{1, 1, 1, 1}, 1};
  AutoCropColor(nullptr, 900, 300, 360, &r.rect, &r.angle, 0, nullptr);
  ExpectRegion(r.rect, {0, 0, 0, 0}, "null data");
  AutoCropColor(c.data(), c.bpl(), 300, 360, nullptr, nullptr, 0, nullptr);  // nothing to write to
}

TEST(AutoCrop, SmallWindowsStayInsideTheEdgeMap) {
  // Windows of 5 to 14 columns and 5 to 12 rows have every edge-map entry in
  // the cleared border: the zero rectangle, without touching memory outside
  // the map (the sanitizer build checks the work buffers).
  Canvas c(40, 40, kBlack);
  auto noise = testing::RandomBytes(c.bytes().size(), 3);
  std::memcpy(c.data(), noise.data(), noise.size());
  for (LONG w = 5; w <= 14; ++w)
    for (LONG h = 5; h <= 12; ++h)
      for (bool ex : {false, true}) {
        const ImageRegion window{3, 4, 3 + w - 1, 4 + h - 1};
        const Crop r = CropOf(c, ex, &window);
        ExpectRegion(r.rect, {0, 0, 0, 0}, std::to_string(w) + "x" + std::to_string(h));
        EXPECT_EQ(r.angle, 0.0f);
      }
}

TEST(AutoCrop, WindowsPartlyOutsideAreClippedToTheImage) {
  Canvas c(300, 360, kBlack);
  c.Fill(TurnedRect(150, 180, 200, 260, -2), kPaper);
  for (bool ex : {false, true}) {
    const ImageRegion beyond{20, 10, 5000, 4000}, clipped{20, 10, 299, 359};
    const Crop a = CropOf(c, ex, &beyond), b = CropOf(c, ex, &clipped);
    ExpectRegion(a.rect, b.rect, ex ? "ex" : "plain");
    EXPECT_EQ(a.angle, b.angle);
    EXPECT_NEAR(a.angle, 2, 0.4);
  }
}

TEST(AutoCropEx, OuterWindowMustContainTheSearchWindow) {
  Canvas c(300, 360, kBlack);
  c.Fill(TurnedRect(150, 180, 200, 260, 2), kPaper);
  const ImageRegion search{10, 10, 289, 349};
  const ImageRegion outers[] = {{11, 0, 299, 359}, {0, 11, 299, 359}, {0, 0, 288, 359}, {0, 0, 299, 348}};
  for (const ImageRegion& outer : outers) {
    const Crop r = CropOf(c, true, &search, &outer);
    ExpectRegion(r.rect, {0, 0, 0, 0}, std::to_string(outer.left) + " " + std::to_string(outer.right));
    EXPECT_EQ(r.angle, 0.0f);
  }
  const ImageRegion same = search;
  const Crop inside = CropOf(c, true, &search, &same);
  EXPECT_NEAR(inside.angle, 358, 0.4);
}

TEST(AutoCrop, CornerLinesThatDoNotMeetLeaveTheBoxEdge) {
  // Slightly irregular quadrilaterals whose corner lines are parallel (equal
  // slopes from integer fit points) or level: their vertex is not a number.
  // Such a vertex leaves the box edge where it is, instead of moving the
  // edge to the window's border or turning the rectangle inside out.
  struct Case {
    testing::Polygon doc;
    bool ex;
  };
  const Case cases[] = {
      {{{37.21, 27.88}, {169.98, 30.83}, {158.81, 208.93}, {19.77, 211.36}}, false},
      {{{37.21, 27.88}, {169.98, 30.83}, {158.81, 208.93}, {19.77, 211.36}}, true},
      {{{34.92, 31.31}, {175.16, 33.11}, {161.23, 208.73}, {26.12, 209.84}}, true},
      {{{29.48, 31.60}, {163.95, 25.05}, {177.88, 211.71}, {28.77, 209.68}}, true},
  };
  for (const Case& k : cases) {
    Canvas c(200, 240, kBlack);
    c.Fill(k.doc, kPaper);
    const Crop r = CropOf(c, k.ex);
    ExpectRegion(r.rect, PixelBox(k.doc, 200, 240), k.ex ? "ex" : "plain", 3);
    EXPECT_NE(r.angle, 0.0f);
  }
}

TEST(AutoCrop, WorkBufferFailuresFindNothing) {
  Canvas c(300, 360, kBlack);
  c.Fill(TurnedRect(150, 180, 200, 260, 2), kPaper);
  for (long ok = 0; ok < 5; ++ok) {
    mfp::platform::FailAllocationsAfter(ok);
    const Crop r = CropOf(c, ok % 2 == 1);
    mfp::platform::FailAllocationsAfter(-1);
    ExpectRegion(r.rect, {0, 0, 0, 0}, std::to_string(ok));
    EXPECT_EQ(r.angle, 0.0f);
  }
}

// ---- Skew on a known background ----

float AngleOf(const Canvas& c, DWORD level, const ImageRegion* window = nullptr, bool gray = false) {
  if (!gray) return RotateAngleColor(c.data(), c.bpl(), c.width(), c.height(), 0, level, window);
  // The first byte of each pixel as a gray image.
  std::vector<std::uint8_t> g(static_cast<std::size_t>(c.width()) * c.height());
  for (DWORD y = 0; y < c.height(); ++y)
    for (DWORD x = 0; x < c.width(); ++x) g[y * c.width() + x] = c.At(x, y)[0];
  return RotateAngleGray(g.data(), c.width(), c.width(), c.height(), 0, level, window);
}

TEST(RotateAngle, BackgroundWindowGivesItsDiagonal) {
  // Nothing stops the scans of corner A and its line check passes.
  for (bool gray : {false, true}) {
    Canvas wide(100, 50, Rgb{10, 10, 10}), tall(50, 100, Rgb{10, 10, 10});
    EXPECT_NEAR(AngleOf(wide, 60, nullptr, gray), std::atan(48.0 / 98.0) * 57.2957795, 1e-4);
    EXPECT_NEAR(AngleOf(tall, 60, nullptr, gray), std::atan(98.0 / 48.0) * 57.2957795 + 270, 1e-4);
  }
}

TEST(RotateAngle, CutCornersGiveTheSlopeOfTheCut) {
  // A document over the whole window but for a triangle of background at
  // one corner, cut by the line from 30 columns along the border row to 10
  // rows down the border column. Corner A: the third document pixel of row 1
  // is column 29 (p1), of column 1 (rows 1 on) row 12 (p2 = 11); the line
  // check follows the cut, so the angle is atan((p2 - 2) / (p1 - 2)).
  Canvas a(100, 80, Rgb{200, 200, 200});
  for (DWORD y = 0; y < 80; ++y)
    for (DWORD x = 0; x < 100; ++x)
      if (x / 30.0 + y / 10.0 < 1) a.Set(x, y, Rgb{20, 20, 20});
  EXPECT_NEAR(AngleOf(a, 100), std::atan(9.0 / 27.0) * 57.2957805, 1e-4);
  // The same cut at the top-right corner (corner B): column 70 stops the
  // scan of row 1 from the right, row 12 the scan down column 98.
  Canvas b(100, 80, Rgb{200, 200, 200});
  for (DWORD y = 0; y < 80; ++y)
    for (DWORD x = 0; x < 100; ++x)
      if ((99 - x) / 30.0 + y / 10.0 < 1) b.Set(x, y, Rgb{20, 20, 20});
  EXPECT_NEAR(AngleOf(b, 100), std::asin(27 / std::sqrt(27.0 * 27 + 10 * 10)) * 57.2957805 + 270, 1e-4);
  // Bottom-up rows give the same.
  const auto flipped = a.Flipped();
  EXPECT_EQ(RotateAngleColor(flipped.data(), a.bpl(), 100, 80, 1, 100, nullptr), AngleOf(a, 100));
}

TEST(RotateAngle, CoveredCornersLevelsAndSmallWindows) {
  Canvas doc(60, 40, Rgb{200, 200, 200});
  EXPECT_EQ(AngleOf(doc, 100), 0.0f);  // every corner covered
  Canvas dark(60, 40, Rgb{10, 10, 10});
  EXPECT_EQ(AngleOf(dark, 0), 0.0f);  // level 0: no pixel is background
  // Level 255: everything but 255 is background.
  EXPECT_NEAR(AngleOf(doc, 255), std::atan(38.0 / 58.0) * 57.2957795, 1e-4);
  Canvas white(60, 40, Rgb{255, 255, 255});
  EXPECT_EQ(AngleOf(white, 255), 0.0f);
  // Windows below 3 x 3 and windows outside the image measure nothing;
  // a window reaching past the image is clipped.
  const ImageRegion tiny{5, 5, 6, 20}, outside{100, 0, 120, 10}, past{0, 0, 1000, 1000};
  EXPECT_EQ(AngleOf(dark, 60, &tiny), 0.0f);
  EXPECT_EQ(AngleOf(dark, 60, &outside), 0.0f);
  EXPECT_EQ(AngleOf(dark, 60, &past), AngleOf(dark, 60));
  EXPECT_EQ(RotateAngleColor(nullptr, 180, 60, 40, 0, 60, nullptr), 0.0f);
  // Narrow windows (3 and 4 columns) keep every pixel they read inside the
  // window.
  for (LONG w = 3; w <= 5; ++w)
    for (LONG h = 3; h <= 8; ++h) {
      const ImageRegion win{10, 10, 10 + w - 1, 10 + h - 1};
      const float got = AngleOf(dark, 60, &win);
      EXPECT_TRUE(std::isfinite(got)) << w << "x" << h;
    }
}

}  // namespace
}  // namespace rastil
