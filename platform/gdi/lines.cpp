// Lines: cosmetic pens (solid and dashed) with the DC's binary raster
// operation, the current position, polylines.
#include <algorithm>
#include <vector>

#include "platform/gdi/blit.h"
#include "platform/gdi/rop.h"

namespace mfp::gdi {
namespace {

using platform::Fail;

// Dash lengths in pixels along the line's major axis: on, off, on, off ...
const std::vector<int>& Dashes(UINT style) {
  static const std::vector<int> dash{18, 6}, dot{3, 3}, dashDot{9, 6, 3, 6}, dashDotDot{9, 3, 3, 3, 3, 3}, none;
  switch (style) {
    case PS_DASH: return dash;
    case PS_DOT: return dot;
    case PS_DASHDOT: return dashDot;
    case PS_DASHDOTDOT: return dashDotDot;
    default: return none;
  }
}

// The binary raster operation on pixel values: R2 code n - 1 is a truth
// table with the result for pen bit P and destination bit D at bit P << 1 | D.
std::uint32_t Rop2(int code, std::uint32_t p, std::uint32_t d) {
  unsigned t = unsigned(code - 1);
  std::uint32_t r = 0;
  if (t & 1) r |= ~p & ~d;
  if (t & 2) r |= ~p & d;
  if (t & 4) r |= p & ~d;
  if (t & 8) r |= p & d;
  return r;
}

// Draws one polyline's segments on a DC's surface: each segment from its
// first point up to (not including) its last, so joints are drawn once and
// the polyline's last point not at all. The dash pattern runs on across the
// segments of one call.
class LinePainter {
 public:
  explicit LinePainter(Dc& dc) : dc_(dc), s_(dc.surface()) {
    const DcState& st = dc.state();
    const Pen& pen = *st.pen;
    null_ = !s_ || pen.style == PS_NULL;
    if (null_) return;
    clip_ = &dc.Clip();
    box_ = clip_->Box();
    rop2_ = st.rop2;
    pen_ = s_->ToPixel(pen.dcPen ? st.dcPenColour : pen.colour);
    gap_ = s_->ToPixel(st.background);
    opaqueGaps_ = st.backgroundMode == OPAQUE;
    width_ = std::max(1, pen.width);
    // Wide pens draw solid, as geometric pens of CreatePen do.
    if (width_ == 1) dashes_ = &Dashes(pen.style);
    mask_ = s_->bpp() >= 32 ? 0xFFFFFFFFu : (1u << s_->bpp()) - 1;
  }

  void Segment(POINT a, POINT b) {
    if (null_) return;
    int dx = std::abs(b.x - a.x), dy = std::abs(b.y - a.y);
    if (dx == 0 && dy == 0) return;
    int sx = b.x > a.x ? 1 : -1, sy = b.y > a.y ? 1 : -1;
    if (width_ == 1 && (!dashes_ || dashes_->empty()) && (dx == 0 || dy == 0)) {
      // A solid horizontal or vertical line is a one-pixel rectangle.
      RECT r = dy == 0 ? RECT{sx > 0 ? a.x : b.x + 1, a.y, sx > 0 ? b.x : a.x + 1, a.y + 1}
                       : RECT{a.x, sy > 0 ? a.y : b.y + 1, a.x + 1, sy > 0 ? b.y : a.y + 1};
      Paint paint = SolidPaint(pen_);
      PatternRows rows(paint, *s_, dc_.origin());
      Rop3(*s_, *clip_, r, Rop2Index(rop2_), &rows, nullptr);
      return;
    }
    // One pixel per step of the major axis; the minor coordinate is the
    // exact one rounded half up: floor((2 i d + D) / 2D). Only the steps
    // that can reach the clip box are walked; the dashes skip the others.
    bool xMajor = dx >= dy;
    int major = xMajor ? dx : dy;
    int from = xMajor ? a.x : a.y, step = xMajor ? sx : sy;
    int low = (xMajor ? box_.left : box_.top) - width_, high = (xMajor ? box_.right : box_.bottom) + width_;
    std::int64_t first = 0, end = major;
    if (step > 0) {
      first = std::max<std::int64_t>(first, std::int64_t(low) - from);
      end = std::min<std::int64_t>(end, std::int64_t(high) - from);
    } else {
      first = std::max<std::int64_t>(first, std::int64_t(from) - high + 1);
      end = std::min<std::int64_t>(end, std::int64_t(from) - low + 1);
    }
    if (first >= end) {
      Skip(major);
      return;
    }
    Skip(first);
    for (std::int64_t i = first; i < end; ++i) {
      int minor = int((2 * i * (xMajor ? dy : dx) + major) / (2 * std::int64_t(major)));
      if (xMajor)
        Plot(a.x + int(i) * sx, a.y + sy * minor);
      else
        Plot(a.x + sx * minor, a.y + int(i) * sy);
    }
    Skip(major - end);
  }

 private:
  // Moves the dash pattern on by `steps` pixels without drawing.
  void Skip(std::int64_t steps) {
    if (!dashes_ || dashes_->empty() || steps <= 0) return;
    std::int64_t period = 0;
    for (int d : *dashes_) period += d;
    steps %= period;
    while (steps > 0) {
      std::int64_t left = (*dashes_)[std::size_t(dash_)] - inDash_;
      if (steps < left) {
        inDash_ += int(steps);
        return;
      }
      steps -= left;
      inDash_ = 0;
      dash_ = (dash_ + 1) % int(dashes_->size());
    }
  }

  void Plot(int x, int y) {
    bool on = true;
    if (dashes_ && !dashes_->empty()) {
      on = (dash_ & 1) == 0;
      if (++inDash_ == (*dashes_)[std::size_t(dash_)]) {
        inDash_ = 0;
        dash_ = (dash_ + 1) % int(dashes_->size());
      }
      if (!on && !opaqueGaps_) return;
    }
    std::uint32_t colour = on ? pen_ : gap_;
    if (width_ == 1) {
      Put(x, y, colour);
      return;
    }
    int h = width_ / 2;
    for (int yy = y - h; yy < y - h + width_; ++yy)
      for (int xx = x - h; xx < x - h + width_; ++xx) Put(xx, yy, colour);
  }

  void Put(int x, int y, std::uint32_t colour) {
    if (x < box_.left || x >= box_.right || y < box_.top || y >= box_.bottom) return;
    if (clip_->rects().size() > 1 && !clip_->Contains(x, y)) return;
    s_->Put(x, y, Rop2(rop2_, colour, s_->Get(x, y)) & mask_);
  }

  Dc& dc_;
  Bitmap* s_;
  bool null_ = true;
  const Region* clip_ = nullptr;
  RECT box_{};
  int rop2_ = R2_COPYPEN;
  std::uint32_t pen_ = 0, gap_ = 0, mask_ = 0;
  bool opaqueGaps_ = true;
  int width_ = 1;
  const std::vector<int>* dashes_ = nullptr;
  int dash_ = 0, inDash_ = 0;
};

BOOL DrawPolyline(HDC h, const POINT* points, int count, bool fromPosition, bool movePosition) {
  auto dc = FindDc(h);
  if (!dc) return FALSE;
  if (count < 0 || (count > 0 && !points)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (!fromPosition && count < 2) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  POINT o = dc->SurfaceOffset();
  auto surface = [&](POINT p) {
    return POINT{Coord(std::int64_t(Coord(p.x)) + o.x), Coord(std::int64_t(Coord(p.y)) + o.y)};
  };
  LinePainter painter(*dc);
  POINT last = fromPosition ? dc->state().position : points[0];
  for (int i = fromPosition ? 0 : 1; i < count; ++i) {
    painter.Segment(surface(last), surface(points[i]));
    last = points[i];
  }
  if (movePosition) dc->state().position = last;
  return TRUE;
}

}  // namespace
}  // namespace mfp::gdi

using namespace mfp::gdi;
using mfp::platform::Fail;

extern "C" {

BOOL WINAPI LineTo(HDC h, int x, int y) {
  POINT p{x, y};
  return DrawPolyline(h, &p, 1, true, true);
}

BOOL WINAPI Polyline(HDC h, const POINT* points, int count) { return DrawPolyline(h, points, count, false, false); }

BOOL WINAPI PolylineTo(HDC h, const POINT* points, DWORD count) {
  return DrawPolyline(h, points, int(count), true, true);
}

BOOL WINAPI PolyPolyline(HDC h, const POINT* points, const DWORD* counts, DWORD lines) {
  if (!points || !counts) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  for (DWORD i = 0; i < lines; ++i) {
    if (!DrawPolyline(h, points, int(counts[i]), false, false)) return FALSE;
    points += counts[i];
  }
  return TRUE;
}

}  // extern "C"
