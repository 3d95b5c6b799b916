// Regions: sets of pixels as y-x banded rectangles, and the region objects.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/gdi/objects.h"

namespace mfp::gdi {

// Coordinates are kept within +-2^27 (as GDI's are), so that sums of two of
// them never overflow; callers' values beyond that are clamped to it.
constexpr LONG kCoordLimit = LONG(1) << 27;
inline LONG Coord(std::int64_t v) { return LONG(std::clamp<std::int64_t>(v, -kCoordLimit, kCoordLimit)); }
inline RECT Clamped(const RECT& r) { return RECT{Coord(r.left), Coord(r.top), Coord(r.right), Coord(r.bottom)}; }

// Rectangles are half-open: [left, right) x [top, bottom).
inline bool Empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }
inline RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (Empty(r)) r = RECT{0, 0, 0, 0};
  return r;
}
inline RECT Offset(RECT r, int dx, int dy) {
  return RECT{Coord(std::int64_t(r.left) + dx), Coord(std::int64_t(r.top) + dy), Coord(std::int64_t(r.right) + dx),
              Coord(std::int64_t(r.bottom) + dy)};
}
// The rectangle with its edges in order.
inline RECT Normalized(const RECT& r) {
  return RECT{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
              std::max(r.top, r.bottom)};
}

// The rectangles are sorted by top, then left; each band of rows shares its
// top and bottom, rectangles of a band neither overlap nor touch, and two
// bands that follow each other without a gap differ (so equal regions have
// equal rectangle lists).
class Region {
 public:
  enum class Op { And, Or, Xor, Diff };

  Region() = default;
  explicit Region(const RECT& rect);

  static Region Combine(const Region& a, const Region& b, Op op);
  const std::vector<RECT>& rects() const { return rects_; }
  bool empty() const { return rects_.empty(); }
  RECT Box() const;
  // NULLREGION, SIMPLEREGION or COMPLEXREGION.
  int Complexity() const;
  bool Contains(int x, int y) const;
  bool Meets(const RECT& r) const;
  void Move(int dx, int dy);
  Region Intersected(const RECT& r) const { return Combine(*this, Region(r), Op::And); }
  friend bool operator==(const Region& a, const Region& b);

 private:
  std::vector<RECT> rects_;
};

class RegionObject final : public Object {
 public:
  RegionObject() : Object(OBJ_REGION) {}
  Region region;
};

}  // namespace mfp::gdi
