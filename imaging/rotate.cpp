// Rotation: right-angle band copies into a page, the output geometries,
// right-angle band rotation and any-angle band rotation by inverse mapping
// with bilinear interpolation.
//
// Precision follows the rules in docs/rounding.md ("Rotation"): cos, sin,
// corners, slopes and the source position are single precision, the row
// fraction (and the column fraction of the Ex exports) double, the gray
// value double; the colour exports round their weights and their second and
// third channels to single precision.
#include "imaging/rotate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/common.h"
#include "imaging/whole_image.h"

namespace rastil {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
// Stands in for both cosine and sine at 45 degrees, where the general inscribed formula would
// divide by zero.
constexpr float kInvSqrt2 = 0.70710677f;

// Exact comparison works because NormalizeAngle rounds to tenths of a degree and its results for
// these angles are exact floats. NaN compares false here, so callers need their own NaN test.
bool IsRightAngleOrNone(float a) noexcept { return a == 0.0f || a == 90.0f || a == 180.0f || a == 270.0f || a == 360.0f; }

// The origin is the output position of source pixel (0, 0); adding it to a rotated coordinate
// gives an output column or row. A 4 x 3 image at 90 degrees gives {3, 4, 2, 0}: source pixel (x,
// y) lands in column 2 - y, row x. 0 and 360 share the last return.
RotateGeometry RightAngleGeometry(DWORD w, DWORD h, float a) noexcept {
  auto W = static_cast<std::int32_t>(w), H = static_cast<std::int32_t>(h);
  if (a == 90.0f) return {H, W, H - 1, 0};
  if (a == 180.0f) return {W, H, W - 1, H - 1};
  if (a == 270.0f) return {H, W, 0, W - 1};
  return {W, H, 0, 0};
}

// Bounds of pixel centres, both ends included, so a span covers max - min + 1 pixels.
struct Extent {
  float minX, maxX, minY, maxY;
};

// The rotated image's corners P0 = (0, 0), P1 = (W c, W s), P2 = (-H s, H c),
// P3 = (P1x - H s, H c + P1y) with W = w - 1 and H = h - 1, each coordinate
// rounded to single precision and H s rounded before it enters P3.
Extent RotatedCorners(DWORD w, DWORD h, float c, double s) noexcept {
  // Converting before subtracting keeps a zero size at -1 instead of letting the unsigned value
  // wrap.
  double W = static_cast<double>(w) - 1.0, H = static_cast<double>(h) - 1.0;
  float p1x = static_cast<float>(W * c), p1y = static_cast<float>(W * s);
  float hs = static_cast<float>(H * s);
  float p2x = -hs, p2y = static_cast<float>(H * c);
  float p3x = p1x - hs, p3y = static_cast<float>(H * c + p1y);
  return Extent{std::min({0.0f, p1x, p2x, p3x}), std::max({0.0f, p1x, p2x, p3x}), std::min({0.0f, p1y, p2y, p3y}),
                std::max({0.0f, p1y, p2y, p3y})};
}

// An upright rectangle of wp x hp centred in the extent. `extra` is 1 for the
// inscribed geometry and 2 for a requested one.
RotateGeometry Centred(const Extent& e, float wp, float hp, std::int32_t extra) noexcept {
  // Half of the leftover space goes before the rectangle. For an extent of 0 to 9 and wp = 4, x0
  // is 3 and the last column is floor(3 + 4 - 1) = 6, which gives width 4 with extra 1 and 5 with
  // extra 2. A whole requested size therefore comes back either unchanged or one larger, depending
  // on whether x0 is a whole number.
  float x0 = e.minX + (e.maxX - e.minX + 1.0f - wp) * 0.5f;
  float y0 = e.minY + (e.maxY - e.minY + 1.0f - hp) * 0.5f;
  std::int32_t left = ToInt32(std::ceil(x0)), top = ToInt32(std::ceil(y0));
  std::int32_t width = ToInt32(std::floor(x0 + wp - 1.0f)) - left + extra;
  std::int32_t height = ToInt32(std::floor(y0 + hp - 1.0f)) - top + extra;
  if (width < 0 || height < 0) return {};
  return {width, height, -left, -top};
}

// Null outputs are skipped, which lets the size exports leave out the origin.
void Write(const RotateGeometry& g, LONG* outWidth, LONG* outHeight, LONG* originX, LONG* originY) noexcept {
  if (outWidth != nullptr) *outWidth = g.width;
  if (outHeight != nullptr) *outHeight = g.height;
  if (originX != nullptr) *originX = g.originX;
  if (originY != nullptr) *originY = g.originY;
}

}  // namespace

// Maps a finite angle into 0 to 360, both ends possible, in steps of a tenth of a degree;
// infinities and NaN give NaN. For example 450 becomes 90, -90 becomes 270, 720 becomes 360 and
// -360 becomes 0.
float NormalizeAngle(float angle) noexcept {
  if (!std::isfinite(angle)) return std::numeric_limits<float>::quiet_NaN();
  // Removing whole turns one by one is exact in single precision as long as
  // the steps are (below 2^27), and fmod gives that same exact remainder in
  // one step, for every magnitude. A positive multiple of 360 stops at 360.
  float a = angle;
  if (a > 360.0f) {
    a = std::fmod(a, 360.0f);
    if (a == 0.0f) a = 360.0f;
  } else if (a < 0.0f) {
    a = std::fmod(a, 360.0f);
    if (a < 0.0f) a += 360.0f;
  }
  // Rounds to the nearest tenth, so 89.96 becomes 90 and takes the right-angle path. Normalising a
  // result again returns the same value; RotateAnyAngle relies on this when it passes its
  // normalised angle to the geometry functions, which normalise once more.
  return static_cast<float>(std::floor(static_cast<double>(a) * 10.0 + 0.5) * static_cast<double>(0.1f));
}

// Smallest whole-pixel box around the rotated corners. For 101 x 101 at 45 degrees, x runs from
// -70.71 to 70.71 and y from 0 to 141.42, so the box is 143 x 143 with origin (71, 0).
RotateGeometry BoundingGeometry(DWORD width, DWORD height, float angle) noexcept {
  float a = NormalizeAngle(angle);
  if (std::isnan(a)) return {};
  if (IsRightAngleOrNone(a)) return RightAngleGeometry(width, height, a);
  double rad = a * kRadiansPerDegree;
  // The sine goes in as a double here, while the other two geometries pass one already rounded to
  // float. The corners can differ in their last bits, and with them the floor and ceil results, so
  // the calls are not interchangeable.
  Extent e = RotatedCorners(width, height, static_cast<float>(std::cos(rad)), std::sin(rad));
  std::int32_t left = ToInt32(std::floor(e.minX)), top = ToInt32(std::floor(e.minY));
  return {ToInt32(std::ceil(e.maxX)) - left + 1, ToInt32(std::ceil(e.maxY)) - top + 1, -left, -top};
}

// Finds the upright rectangle whose corners touch the sides of the rotated image, then centres it
// in the rotated extent. The result has no size when no such rectangle exists.
RotateGeometry InscribedGeometry(DWORD width, DWORD height, float angle) noexcept {
  float a = NormalizeAngle(angle);
  if (std::isnan(a)) return {};
  if (IsRightAngleOrNone(a)) return RightAngleGeometry(width, height, a);
  double rad = a * kRadiansPerDegree;
  float c = static_cast<float>(std::cos(rad)), s = static_cast<float>(std::sin(rad));
  Extent e = RotatedCorners(width, height, c, s);
  // Folds the angle into the first quadrant, for example 200 to 20, so cr and sr are both positive
  // and one pair of formulas serves all quadrants.
  float reduced = a;
  while (reduced > 90.0f) reduced -= 90.0f;
  float cr = static_cast<float>(std::cos(reduced * kRadiansPerDegree));
  float sr = static_cast<float>(std::sin(reduced * kRadiansPerDegree));
  // Determinant of the system wp * cr + hp * sr = w, wp * sr + hp * cr = h, which says that the
  // rectangle's projections fill both source sides. It equals cos(2 * reduced) and vanishes at 45
  // degrees.
  float d = cr * cr - sr * sr;
  auto fw = static_cast<float>(width), fh = static_cast<float>(height);
  float wp, hp;
  // In the first and third quadrants the width formula starts from the source width; in the other
  // two the image lies on its side, so fw and fh swap roles.
  if (a < 90.0f || (a > 180.0f && a < 270.0f)) {
    // Catches 45 and 225 degrees, where d is zero; the -s == c test below does the same for 135
    // and 315.
    if (c == s) {
      wp = fw * kInvSqrt2, hp = fh * kInvSqrt2;
    } else {
      // 100 x 100 at 30 degrees gives 100 * (0.866 - 0.5) / 0.5 = 73.2 for both sides. 300 x 100
      // at 30 degrees gives hp = (86.6 - 150) / 0.5 = -126.8, which the test below turns into an
      // empty geometry.
      wp = (fw * cr - fh * sr) / d, hp = (fh * cr - fw * sr) / d;
    }
  } else if (-s == c) {
    wp = fh * kInvSqrt2, hp = fw * kInvSqrt2;
  } else {
    wp = (fh * cr - fw * sr) / d, hp = (fw * cr - fh * sr) / d;
  }
  // Negative sizes have no rectangle; the test also refuses a value that is
  // not a number.
  if (!(wp >= 0.0f) || !(hp >= 0.0f) || !std::isfinite(wp) || !std::isfinite(hp)) return {};
  return Centred(e, wp, hp, 1);
}

// Centres a caller-chosen size in the rotated extent. At right angles the request is ignored and
// the full turned image is returned. The request is not limited to the extent, so a larger one
// yields output pixels that no source pixel covers.
RotateGeometry RequestedGeometry(DWORD width, DWORD height, LONG requestedWidth, LONG requestedHeight,
                                 float angle) noexcept {
  float a = NormalizeAngle(angle);
  if (std::isnan(a)) return {};
  if (IsRightAngleOrNone(a)) return RightAngleGeometry(width, height, a);
  double rad = a * kRadiansPerDegree;
  float c = static_cast<float>(std::cos(rad)), s = static_cast<float>(std::sin(rad));
  Extent e = RotatedCorners(width, height, c, s);
  return Centred(e, static_cast<float>(requestedWidth), static_cast<float>(requestedHeight), 2);
}

void ComputeRotatedBounds(DWORD width, DWORD height, LONG* outWidth, LONG* outHeight, LONG* originX, LONG* originY,
                          float angle) noexcept {
  Write(BoundingGeometry(width, height, angle), outWidth, outHeight, originX, originY);
}

void ComputeInscribedRect(DWORD width, DWORD height, LONG* outWidth, LONG* outHeight, LONG* originX, LONG* originY,
                          float angle) noexcept {
  Write(InscribedGeometry(width, height, angle), outWidth, outHeight, originX, originY);
}

namespace {

// ---- Right-angle band copy into a page ----

// Places one band of n rows of w pixels into a page of dw x dh pixels. Each
// pixel goes to a page row and column; at the unrotated angles the page rows
// are spaced by the source's bytes per line. A pixel outside the page is not
// written.
template <int B, bool BottomUp>
void CopyBandIntoPage(const BYTE* src, BYTE* dst, DWORD srcPacked, DWORD bandLines, DWORD pagePacked,
                      DWORD pageHeight, LONG firstRow, LONG angle) noexcept {
  if (src == nullptr || dst == nullptr) return;
  // Each packed value holds a pixel count in its low 16 bits and bytes per line in its high 16
  // bits: 0x012C0064 means 100 pixels and 300 bytes. The 64-bit signed types let positions go
  // negative and be tested below instead of wrapping.
  const std::int64_t w = srcPacked & 0xFFFFu, sb = srcPacked >> 16, n = bandLines & 0xFFFFu;
  const std::int64_t dw = pagePacked & 0xFFFFu, db = pagePacked >> 16, dh = pageHeight & 0xFFFFu;
  const std::int64_t pageBytes = dh * db;
  const bool rotated = angle == 90 || angle == 180 || angle == 270;
  const std::int64_t spacing = rotated ? db : sb;
  for (std::int64_t s = 0; s < n; ++s) {
    const BYTE* in = src + s * sb;
    // A bottom-up band stores its last image row first: with firstRow = 20 and n = 10, buffer row
    // 0 is image row 29.
    const std::int64_t y = BottomUp ? firstRow + (n - 1 - s) : firstRow + s;
    for (std::int64_t x = 0; x < w; ++x) {
      std::int64_t row, col;
      // row is a row of page memory, so the bottom-up forms flip it as well. At 180 degrees the
      // two flips cancel and row is simply y. At 270 degrees bottom-up, dh - w + x puts the image
      // against the end of the page memory: with dh = 100 and w = 80 it fills rows 20 to 99. Any
      // angle other than 90, 180 or 270 is copied unturned.
      if (angle == 90) {
        row = BottomUp ? w - 1 - x : x, col = dw - 1 - y;
      } else if (angle == 180) {
        row = BottomUp ? y : dh - 1 - y, col = BottomUp ? w - 1 - x : dw - 1 - x;
      } else if (angle == 270) {
        row = BottomUp ? dh - w + x : dh - 1 - x, col = y;
      } else {
        row = BottomUp ? dh - 1 - y : y, col = x;
      }
      if (row < 0 || row >= dh || col < 0 || col >= dw) continue;
      std::int64_t offset = row * spacing + col * B;
      // The row and column tests do not bound the offset by themselves, because the spacing may be
      // the source's bytes per line and the page width is independent of the page's bytes per
      // line.
      if (offset + B > pageBytes) continue;
      std::memcpy(dst + offset, in + x * B, B);
    }
  }
}

// ---- Right-angle band rotation ----

// Rows placed so far by each export.
std::uint32_t g_rotation90GrayRows = 0;
// These counts persist between calls, so the bands of one image must arrive in order, and finish
// before another image starts on the same export. The any-angle exports hand right angles to these
// two exports and so advance the same counts.
std::uint32_t g_rotation90ColorRows = 0;

template <int B>
ImageOpResult RotateRightAngle(const BYTE* src, BYTE* dst, DWORD srcBpl, DWORD w, DWORD lines, DWORD imageHeight,
                               DWORD dstBpl, float angle, DWORD direction, DWORD bandState,
                               std::uint32_t& placed) noexcept {
  if (AnyNull({src, dst})) return ImageOpResult::NullPointer;
  if (AnyZero({srcBpl, lines, w})) return ImageOpResult::ImageUnexist;
  // The shift lets an angle slightly below a right angle pass, for example 89.95 as 90. Angles are
  // not reduced by whole turns here, so 450 is refused. Infinities and NaN are turned away before
  // the integer conversion.
  float shifted = angle + 0.1f;
  if (!std::isfinite(shifted)) return ImageOpResult::OutOfLevel;
  std::int32_t k = ToInt32(shifted);
  if (k != 0 && k != 90 && k != 180 && k != 270 && k != 360) return ImageOpResult::OutOfLevel;
  BYTE state = SlotByte(bandState);
  // These states begin a new image; any other state continues after the rows already counted. The
  // argument checks come first, so a refused call leaves the count as it was.
  if (state == 0 || state == 3 || state == 4) placed = 0;
  // Rows past the image height have no place in the output.
  const DWORD first = placed;
  // The comparison guards the unsigned subtraction. With an image height of 100, 96 rows placed
  // and a band of 16, 4 rows are copied and the count moves to 112; a following band then copies
  // nothing and still returns kOk.
  const DWORD rows = first < imageHeight ? std::min<DWORD>(lines, imageHeight - first) : 0;
  placed += lines;
  if (rows == 0) return kOk;

  const bool up = IsBottomUp(direction);
  const bool turned = k == 90 || k == 270;
  // A quarter turn makes source columns into output rows, so the output has w rows. The walk needs
  // this count to run in the chosen direction.
  const DWORD outLines = turned ? w : imageHeight;
  RowWalk<const BYTE> in(src, srcBpl, lines, up);
  RowWalk<BYTE> out(dst, dstBpl, outLines, up);
  if (!turned) {
    for (DWORD i = 0; i < rows; ++i) {
      const DWORD y = first + i;
      const BYTE* s = in.Row(i);
      if (k == 180) {
        BYTE* d = out.Row(imageHeight - 1 - y);
        for (DWORD x = 0; x < w; ++x) std::memcpy(d + static_cast<std::size_t>(w - 1 - x) * B, s + x * B, B);
      } else {
        std::memcpy(out.Row(y), s, static_cast<std::size_t>(w) * B);
      }
    }
    return kOk;
  }
  // Each source row becomes an output column: work in tiles of columns so
  // that the output rows of a tile stay in cache while the band's rows pass.
  constexpr DWORD kTile = 64;
  // For w = 150 the tiles cover columns 0 to 63, 64 to 127 and 128 to 149.
  for (DWORD x0 = 0; x0 < w; x0 += kTile) {
    const DWORD x1 = std::min(w, x0 + kTile);
    for (DWORD i = 0; i < rows; ++i) {
      const DWORD y = first + i;
      const BYTE* s = in.Row(i);
      if (k == 90) {
        // y is below imageHeight because rows was clipped above, so this unsigned difference
        // cannot wrap.
        const std::size_t col = static_cast<std::size_t>(imageHeight - 1 - y) * B;
        for (DWORD x = x0; x < x1; ++x) std::memcpy(out.Row(x) + col, s + static_cast<std::size_t>(x) * B, B);
      } else {
        const std::size_t col = static_cast<std::size_t>(y) * B;
        for (DWORD x = x0; x < x1; ++x)
          std::memcpy(out.Row(w - 1 - x) + col, s + static_cast<std::size_t>(x) * B, B);
      }
    }
  }
  return kOk;
}

// ---- Any-angle band rotation ----

enum class Fit { Bounding, Inscribed, Requested };

// Image row of each any-angle export's next band (the row buffer holds the
// row before it).
std::uint32_t g_rotationGrayNext = 0;
// Each export keeps its own position, so different exports can work through their images side by
// side, but two images cannot be interleaved on the same one.
std::uint32_t g_rotationColorNext = 0;
std::uint32_t g_rotationSmallGrayNext = 0;
std::uint32_t g_rotationSmallColorNext = 0;
std::uint32_t g_rotationSmallGrayExNext = 0;
std::uint32_t g_rotationSmallColorExNext = 0;

// A position in rotated coordinates, before the geometry's origin is added.
struct Point {
  float x, y;
};

// Brings a fraction back into [0, 1) after a step, moving its index along.
// The plain exports forgive a few millionths around 0 and 1; the Ex exports
// do not.
template <class F>
void WrapTolerant(F& f, std::int64_t& index) noexcept {
  // Snapping to an exact 0 matters because Interpolate tests fu == 0 to leave out the right-hand
  // column. 0.999997 becomes 0 with the index one higher, 1.3 becomes 0.3 with the index one
  // higher, and -0.2 becomes 0.8 with the index one lower. One correction is enough because a step
  // is smaller than 1 in size.
  if (f >= 0.999995f && f <= 1.000005f) {
    f = 0;
    ++index;
  } else if (f >= 1.000005f) {
    f -= 1;
    ++index;
  }
  if (f < -0.000005f) {
    f += 1;
    --index;
  } else if (f >= -0.000005f && f <= 0.000005f) {
    f = 0;
  }
}
template <class F>
void WrapExact(F& f, std::int64_t& index) noexcept {
  if (f >= 1) {
    f -= 1;
    ++index;
  }
  if (f < 0) {
    f += 1;
    --index;
  }
}

// One band's source rows: the row buffer (image row G - 1) and the band's m
// rows from processing row `first` of the call's buffer.
struct Strip {
  // carry is what lets a band interpolate across its seam with the band before. g is the image row
  // of the band's first row, so band-relative row -1 means the carry row.
  const BYTE* carry;
  RowWalk<const BYTE> band;
  DWORD first;
  DWORD m;
  std::int64_t g;
  // Upper and lower interpolation rows for band-relative row r.
  void Rows(std::int64_t r, const BYTE*& upper, const BYTE*& lower) const noexcept {
    // Needs m > 0, which RotateAnyAngle checks. Past the last row both pointers name that row,
    // since the next one has not arrived yet; the gap to it belongs to the next band, which sees
    // this row as its carry.
    if (r < 0) {
      upper = carry, lower = band.Row(first);
    } else if (r >= static_cast<std::int64_t>(m) - 1) {
      upper = lower = band.Row(first + m - 1);
    } else {
      upper = band.Row(first + r), lower = band.Row(first + r + 1);
    }
  }
};

template <int B>
void Interpolate(const BYTE* upper, const BYTE* lower, std::int64_t c0, std::int64_t c1, double fu, double fv,
                 BYTE* out) noexcept {
  // a and b are the left and right pixels of the upper row, c and d those of the lower. With a = c
  // = 100, b = d = 200, fu = 0.25 and fv = 0.5 the gray result is 37.5 + 25 + 37.5 + 25 = 125.
  const BYTE* a = upper + c0 * B;
  const BYTE* b = upper + c1 * B;
  const BYTE* c = lower + c0 * B;
  const BYTE* d = lower + c1 * B;
  if constexpr (B == 1) {
    double gu = 1.0 - fu, gv = 1.0 - fv, v;
    if (fu == 0) {
      v = a[0] * gv + c[0] * fv;
    } else {
      v = a[0] * gu * gv + b[0] * fu * gv + c[0] * gu * fv + d[0] * fu * fv;
    }
    out[0] = ClampByte(ToInt32(v));
  } else {
    // The colour path rounds the complementary weights to float but keeps fu and fv as they are,
    // so its results can differ from gray ones for equal samples.
    double gu = static_cast<float>(1.0 - fu), gv = static_cast<float>(1.0 - fv);
    for (int ch = 0; ch < B; ++ch) {
      double v;
      if (fu == 0) {
        v = a[ch] * gv + c[ch] * fv;
      } else {
        v = a[ch] * gu * gv + b[ch] * fu * gv + c[ch] * gu * fv + d[ch] * fu * fv;
      }
      // Rounding to float can lift a value such as 127.99999999 to 128 before the integer
      // conversion, so channel 0 may differ by one from the others on equal input.
      out[ch] = ClampByte(ch == 0 ? ToInt32(v) : ToInt32(static_cast<float>(v)));
    }
  }
}

// Computes every output pixel inside this band's strip (source rows t = G - 1
// to b = G - 1 + m) and inside the output geometry.
template <int B, Fit fit>
void RotateStrip(const Strip& strip, DWORD w, float a, const RotateGeometry& g, BYTE* dst, DWORD dstBpl,
                 bool up) noexcept {
  using ColumnFraction = std::conditional_t<fit == Fit::Requested, double, float>;
  const double rad = a * kRadiansPerDegree;
  const float c = static_cast<float>(std::cos(rad)), s = static_cast<float>(std::sin(rad));
  // t is the carry row and b the band's last row, so neighbouring strips share an edge. With bands
  // of 16 lines the first strip spans rows 0 to 15 and the second 15 to 31, leaving no gap between
  // them.
  const double t = static_cast<double>(strip.g) - 1.0, b = t + strip.m, W = static_cast<double>(w) - 1.0;
  const float ts = static_cast<float>(t * s), bs = static_cast<float>(b * s);
  const float wc = static_cast<float>(W * c), ws = static_cast<float>(W * s);
  // Corners go round the strip in order, so corner e and corner (e + 1) & 3 share an edge. Some
  // sums are formed in double and others from values already rounded to float; regrouping them can
  // shift an edge and change which pixels are drawn.
  const Point p[4] = {{-ts, static_cast<float>(t * c)},
                      {static_cast<float>(W * c - ts), static_cast<float>(W * s + t * c)},
                      {wc - bs, static_cast<float>(b * c + ws)},
                      {-bs, static_cast<float>(b * c)}};
  float slope[4];
  bool level[4];
  for (int e = 0; e < 4; ++e) {
    const Point& from = p[e];
    const Point& to = p[(e + 1) & 3];
    level[e] = to.y == from.y;  // a level edge meets no row in one point
    slope[e] = level[e] ? 0.0f : (to.x - from.x) / (to.y - from.y);
  }
  const float minY = std::min({p[0].y, p[1].y, p[2].y, p[3].y});
  const float maxY = std::max({p[0].y, p[1].y, p[2].y, p[3].y});
  // Rows and columns are limited to the output geometry in every fit, so a
  // band that runs past the declared image never writes outside it.
  const std::int64_t yLo = std::max<std::int64_t>(ToInt32(std::ceil(minY)), -static_cast<std::int64_t>(g.originY));
  const std::int64_t yHi = std::min<std::int64_t>(ToInt32(std::floor(maxY)), std::int64_t{g.height} - 1 - g.originY);
  // An empty geometry also ends here: with height 0 the upper limit lies one below the lower one.
  if (yLo > yHi) return;
  RowWalk<BYTE> out(dst, dstBpl, static_cast<DWORD>(g.height), up);
  const std::int64_t lastColumn = static_cast<std::int64_t>(w) - 1;

  for (std::int64_t y = yLo; y <= yHi; ++y) {
    const auto fy = static_cast<float>(y);
    // Each edge is treated as an endless line, so a row has up to four crossings, and the two
    // middle ones bound the strip. Crossings 2, 9, 5, 12 give left = max(2, 5) = 5 and right =
    // min(9, 12) = 9.
    float xe[4];
    for (int e = 0; e < 4; ++e)
      xe[e] = level[e] ? std::numeric_limits<float>::quiet_NaN() : (fy - p[e].y) * slope[e] + p[e].x;
    // fmin and fmax pass over the edges that dropped out.
    float left = std::fmax(std::fmin(xe[0], xe[1]), std::fmin(xe[2], xe[3]));
    float right = std::fmin(std::fmax(xe[0], xe[1]), std::fmax(xe[2], xe[3]));
    // A bound is NaN only when all four edges are level.
    if (std::isnan(left) || std::isnan(right)) continue;
    // The middle crossings come out reversed when one pair lies wholly beside the other: 2, 5, 9,
    // 12 give left 9 and right 5. Two level edges have the same effect.
    if (right < left) std::swap(left, right);
    std::int64_t x0 = ToInt32(std::ceil(left)), x1 = ToInt32(std::floor(right));
    if (x0 + g.originX > g.width - 1 || x1 + g.originX < 0) continue;
    x0 = std::max<std::int64_t>(x0, -static_cast<std::int64_t>(g.originX));
    x1 = std::min<std::int64_t>(x1, std::int64_t{g.width} - 1 - g.originX);
    if (x0 > x1) continue;

    const auto fx = static_cast<float>(x0);
    // Inverse rotation of the row's first pixel into the source. Only this pixel is mapped in
    // full; the others follow by adding steps, so rounding error starts afresh on each row.
    const float u = fx * c + fy * s;
    const float v = fy * c - fx * s;
    std::int64_t iu = ToInt32(std::floor(u));
    std::int64_t r = ToInt32(std::floor(v));
    ColumnFraction fu = static_cast<ColumnFraction>(u - static_cast<float>(iu));
    double fv = static_cast<double>(v - static_cast<float>(r));
    // Makes the row relative to the band: v = 15.3 with g = 16 gives r = -1, which blends the
    // carry row with the band's first row.
    r -= strip.g;
    const BYTE* upper;
    const BYTE* lower;
    strip.Rows(r, upper, lower);
    BYTE* px = out.Row(static_cast<DWORD>(y + g.originY)) + (x0 + g.originX) * B;
    for (std::int64_t x = x0; x <= x1; ++x, px += B) {
      // Columns outside the row read its nearest column.
      const std::int64_t c0 = std::clamp<std::int64_t>(iu, 0, lastColumn);
      const std::int64_t c1 = std::clamp<std::int64_t>(iu + 1, 0, lastColumn);
      Interpolate<B>(upper, lower, c0, c1, static_cast<double>(fu), fv, px);
      // One output column to the right moves the source position by (c, -s). Both are below 1 in
      // size, so at most one source column and one source row is crossed per step.
      fu += c;
      fv -= s;
      const std::int64_t before = r;
      if constexpr (fit == Fit::Requested) {
        WrapExact(fu, iu);
        WrapExact(fv, r);
      } else {
        WrapTolerant(fu, iu);
        WrapTolerant(fv, r);
      }
      // Row pointers are looked up again only after the source row changes; a column change alone
      // leaves them valid.
      if (r != before) strip.Rows(r, upper, lower);
    }
  }
}

template <int B, Fit fit>
ImageOpResult RotateAnyAngle(const BYTE* src, BYTE* dst, DWORD srcBpl, DWORD w, DWORD lines, DWORD imageHeight,
                             DWORD dstBpl, LONG requestedWidth, LONG requestedHeight, float angle, DWORD direction,
                             DWORD bandState, BYTE* rowBuffer, std::uint32_t& next) noexcept {
  const float a = NormalizeAngle(angle);
  // Right angles are pure pixel copies, so they skip the row buffer, the white fill and the
  // geometry. NaN is not caught here and is refused further down, after the null and zero checks.
  if (IsRightAngleOrNone(a)) {
    auto right = B == 1 ? Rotation90Gray : Rotation90Color;
    return right(src, dst, srcBpl, w, lines, imageHeight, dstBpl, a, direction, bandState);
  }
  BYTE state = SlotByte(bandState);
  // State 4 means the whole image in one call: the carry row then lives in a temporary array and
  // rowBuffer may be null. In the other states the caller supplies a rowBuffer of at least srcBpl
  // bytes.
  if (state > 3) state = 4;
  if (AnyNull({src, dst}) || (state != 4 && rowBuffer == nullptr)) return ImageOpResult::NullPointer;
  if (AnyZero({srcBpl, lines, w})) return ImageOpResult::ImageUnexist;
  if (std::isnan(a)) return ImageOpResult::OutOfLevel;
  // The geometry is computed again for every band, so image height, angle and requested size must
  // stay the same throughout an image or its bands will not line up.
  RotateGeometry g;
  if constexpr (fit == Fit::Bounding) {
    g = BoundingGeometry(w, imageHeight, a);
  } else if constexpr (fit == Fit::Inscribed) {
    g = InscribedGeometry(w, imageHeight, a);
  } else {
    g = RequestedGeometry(w, imageHeight, requestedWidth, requestedHeight, a);
  }
  WorkArray<BYTE> own;
  BYTE* carry = rowBuffer;
  if (state == 4) {
    own = WorkArray<BYTE>::Make(srcBpl);
    if (!own) return ImageOpResult::MemoryAllocateFail;
    carry = own.data();
  }
  const bool up = IsBottomUp(direction);
  RowWalk<const BYTE> in(src, srcBpl, lines, up);
  const bool start = state == 0 || state == 3 || state == 4;
  DWORD first = 0;
  std::uint32_t g0 = next;
  if (start) {
    // Image row 0 becomes the carry row, so the strip proper begins at image row 1, which is why
    // first and g0 are both 1.
    std::memmove(carry, in.Row(0), srcBpl);
    first = 1;
    g0 = 1;
    // Pixels no source position covers stay white. The fill happens at the start of an image
    // because later it would erase earlier bands; dst must hold g.height * dstBpl bytes. The
    // height test keeps a negative value from turning into a huge size.
    if (g.height > 0) std::memset(dst, 255, static_cast<std::size_t>(g.height) * dstBpl);
  }
  // lines is at least 1 after the zero check, so this cannot wrap. A first band of a single line
  // gives m = 0 and merely fills the carry row.
  const DWORD m = lines - first;
  // A strip without rows, or a source one pixel wide, has level edges and
  // covers no output pixel.
  if (m > 0 && w > 1) RotateStrip<B, fit>(Strip{carry, in, first, m, g0}, w, a, g, dst, dstBpl, up);
  if (state == 4) {
    next = 1;
  } else {
    // With bands of 16 lines, next is 1 + 15 = 16 after the first band and 16 + 16 = 32 after the
    // second.
    next = g0 + m;
    // The last row is saved after drawing, since RotateStrip still reads the old carry. The caller
    // must keep rowBuffer unchanged until the next band.
    std::memmove(carry, in.Row(lines - 1), srcBpl);
  }
  return kOk;
}

}  // namespace
}  // namespace rastil

using namespace rastil;

// Three bytes per pixel, top-down. The unnamed DWORD is ignored, here and in the three exports
// that follow.
void WINAPI RotateBandImg(const BYTE* src, BYTE* dst, DWORD, DWORD srcWidthAndBpl, DWORD bandLines,
                          DWORD pageWidthAndBpl, DWORD pageHeight, LONG firstRow, LONG angle) {
  CopyBandIntoPage<3, false>(src, dst, srcWidthAndBpl, bandLines, pageWidthAndBpl, pageHeight, firstRow, angle);
}
// Same copy with band and page both stored bottom-up.
void WINAPI RotateDIBBandImg(const BYTE* src, BYTE* dst, DWORD, DWORD srcWidthAndBpl, DWORD bandLines,
                             DWORD pageWidthAndBpl, DWORD pageHeight, LONG firstRow, LONG angle) {
  CopyBandIntoPage<3, true>(src, dst, srcWidthAndBpl, bandLines, pageWidthAndBpl, pageHeight, firstRow, angle);
}
void WINAPI RotateGrayBandImg(const BYTE* src, BYTE* dst, DWORD, DWORD srcWidthAndBpl, DWORD bandLines,
                              DWORD pageWidthAndBpl, DWORD pageHeight, LONG firstRow, LONG angle) {
  CopyBandIntoPage<1, false>(src, dst, srcWidthAndBpl, bandLines, pageWidthAndBpl, pageHeight, firstRow, angle);
}
void WINAPI RotateGrayDIBBandImg(const BYTE* src, BYTE* dst, DWORD, DWORD srcWidthAndBpl, DWORD bandLines,
                                 DWORD pageWidthAndBpl, DWORD pageHeight, LONG firstRow, LONG angle) {
  CopyBandIntoPage<1, true>(src, dst, srcWidthAndBpl, bandLines, pageWidthAndBpl, pageHeight, firstRow, angle);
}

// Uses the same geometry as RotationGray and RotationColor, so the size it reports is the one they
// draw when given the full image height and the same angle.
void WINAPI GetRotateSize(DWORD width, DWORD height, LONG* outWidth, LONG* outHeight, float angle) {
  ComputeRotatedBounds(width, height, outWidth, outHeight, nullptr, nullptr, angle);
}
// Size drawn by RotationSmallGray and RotationSmallColor; it can be empty for a long, narrow
// image.
void WINAPI GetRotateSmallSize(DWORD width, DWORD height, LONG* outWidth, LONG* outHeight, float angle) {
  ComputeInscribedRect(width, height, outWidth, outHeight, nullptr, nullptr, angle);
}
void WINAPI GetRotateSmallSizeEx(DWORD width, DWORD height, LONG* widthInOut, LONG* heightInOut, LONG* originX,
                                 LONG* originY, float angle) {
  // The request is read before Write replaces it with the final size, and a null pointer counts as
  // 0. The result can be one larger than the request, so the Ex rotation exports need the original
  // request, not this result, to arrive at the same geometry.
  LONG reqW = widthInOut != nullptr ? *widthInOut : 0;
  LONG reqH = heightInOut != nullptr ? *heightInOut : 0;
  Write(RequestedGeometry(width, height, reqW, reqH, angle), widthInOut, heightInOut, originX, originY);
}

ImageOpResult WINAPI Rotation90Gray(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth,
                                    DWORD bandLines, DWORD srcImageHeight, DWORD dstBytesPerLine, float angle,
                                    DWORD direction, DWORD bandState) {
  return RotateRightAngle<1>(src, dst, srcBytesPerLine, srcWidth, bandLines, srcImageHeight, dstBytesPerLine, angle,
                             direction, bandState, g_rotation90GrayRows);
}
ImageOpResult WINAPI Rotation90Color(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth,
                                     DWORD bandLines, DWORD srcImageHeight, DWORD dstBytesPerLine, float angle,
                                     DWORD direction, DWORD bandState) {
  return RotateRightAngle<3>(src, dst, srcBytesPerLine, srcWidth, bandLines, srcImageHeight, dstBytesPerLine, angle,
                             direction, bandState, g_rotation90ColorRows);
}

// The bands of an image share g_rotationGrayNext and rowBuffer, so they must come in order from
// the top of the image.
ImageOpResult WINAPI RotationGray(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth, DWORD bandLines,
                                  DWORD srcImageHeight, DWORD dstBytesPerLine, float angle, DWORD direction,
                                  DWORD bandState, BYTE* rowBuffer) {
  return RotateAnyAngle<1, Fit::Bounding>(src, dst, srcBytesPerLine, srcWidth, bandLines, srcImageHeight,
                                          dstBytesPerLine, 0, 0, angle, direction, bandState, rowBuffer,
                                          g_rotationGrayNext);
}
ImageOpResult WINAPI RotationColor(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth,
                                   DWORD bandLines, DWORD srcImageHeight, DWORD dstBytesPerLine, float angle,
                                   DWORD direction, DWORD bandState, BYTE* rowBuffer) {
  return RotateAnyAngle<3, Fit::Bounding>(src, dst, srcBytesPerLine, srcWidth, bandLines, srcImageHeight,
                                          dstBytesPerLine, 0, 0, angle, direction, bandState, rowBuffer,
                                          g_rotationColorNext);
}
// When the inscribed geometry is empty this draws nothing but still returns kOk.
ImageOpResult WINAPI RotationSmallGray(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth,
                                       DWORD bandLines, DWORD srcImageHeight, DWORD dstBytesPerLine, float angle,
                                       DWORD direction, DWORD bandState, BYTE* rowBuffer) {
  return RotateAnyAngle<1, Fit::Inscribed>(src, dst, srcBytesPerLine, srcWidth, bandLines, srcImageHeight,
                                           dstBytesPerLine, 0, 0, angle, direction, bandState, rowBuffer,
                                           g_rotationSmallGrayNext);
}
ImageOpResult WINAPI RotationSmallColor(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth,
                                        DWORD bandLines, DWORD srcImageHeight, DWORD dstBytesPerLine, float angle,
                                        DWORD direction, DWORD bandState, BYTE* rowBuffer) {
  return RotateAnyAngle<3, Fit::Inscribed>(src, dst, srcBytesPerLine, srcWidth, bandLines, srcImageHeight,
                                           dstBytesPerLine, 0, 0, angle, direction, bandState, rowBuffer,
                                           g_rotationSmallColorNext);
}
// The requested size takes part in every band's geometry. This variant steps its column fraction
// in double and wraps it exactly, so its pixels can differ slightly from RotationSmallGray's.
ImageOpResult WINAPI RotationSmallGrayEx(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth,
                                         DWORD bandLines, DWORD srcImageHeight, DWORD dstBytesPerLine,
                                         DWORD requestedWidth, DWORD requestedHeight, float angle, DWORD direction,
                                         DWORD bandState, BYTE* rowBuffer) {
  return RotateAnyAngle<1, Fit::Requested>(src, dst, srcBytesPerLine, srcWidth, bandLines, srcImageHeight,
                                           dstBytesPerLine, static_cast<LONG>(requestedWidth),
                                           static_cast<LONG>(requestedHeight), angle, direction, bandState, rowBuffer,
                                           g_rotationSmallGrayExNext);
}
ImageOpResult WINAPI RotationSmallColorEx(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth,
                                          DWORD bandLines, DWORD srcImageHeight, DWORD dstBytesPerLine,
                                          DWORD requestedWidth, DWORD requestedHeight, float angle, DWORD direction,
                                          DWORD bandState, BYTE* rowBuffer) {
  return RotateAnyAngle<3, Fit::Requested>(src, dst, srcBytesPerLine, srcWidth, bandLines, srcImageHeight,
                                           dstBytesPerLine, static_cast<LONG>(requestedWidth),
                                           static_cast<LONG>(requestedHeight), angle, direction, bandState, rowBuffer,
                                           g_rotationSmallColorExNext);
}
