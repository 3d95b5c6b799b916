// Regions and the region functions.
#include "platform/gdi/region.h"

#include <algorithm>

#include "platform/gdi/dc.h"

namespace mfp::gdi {
namespace {

// A strip of rows that share one set of horizontal spans. The entries of xs go up and come in
// pairs, each pair a half-open span [left, right).
struct Band {
  LONG top, bottom;
  std::vector<LONG> xs;  // left, right, left, right, ...
};

// Relies on the region's order: rectangles of one band stand next to each other and share top and
// bottom, so a new top starts a band and the first rectangle's bottom holds for the whole band.
std::vector<Band> Bands(const std::vector<RECT>& rects) {
  std::vector<Band> bands;
  for (const RECT& r : rects) {
    if (bands.empty() || bands.back().top != r.top) bands.push_back(Band{r.top, r.bottom, {}});
    bands.back().xs.push_back(r.left);
    bands.back().xs.push_back(r.right);
  }
  return bands;
}

bool Keep(bool a, bool b, Region::Op op) {
  switch (op) {
    case Region::Op::And: return a && b;
    case Region::Op::Or: return a || b;
    case Region::Op::Xor: return a != b;
    case Region::Op::Diff: return a && !b;
  }
  return false;
}

// True when x lies in one of the spans of xs (walking `at` forwards).
bool Inside(const std::vector<LONG>& xs, std::size_t& at, LONG x) {
  while (at < xs.size() && xs[at + 1] <= x) at += 2;
  // The walk has passed the spans that end at or before x, so only the left edge is left to test.
  // The callers must ask with rising x, as `at` never goes back.
  return at < xs.size() && xs[at] <= x;
}

// Cuts the row at the edges of both lists; between two neighbouring edges neither input changes,
// so testing the left end x0 decides the whole piece. With a = {0, 10} and b = {5, 15} the edges
// are 0, 5, 10, 15: Xor keeps 0..5 and 10..15, Diff keeps 0..5.
std::vector<LONG> CombineSpans(const std::vector<LONG>& a, const std::vector<LONG>& b, Region::Op op) {
  std::vector<LONG> edges;
  edges.reserve(a.size() + b.size());
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(edges));
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<LONG> out;
  std::size_t ia = 0, ib = 0;
  for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
    LONG x0 = edges[k], x1 = edges[k + 1];
    if (!Keep(Inside(a, ia, x0), Inside(b, ib, x0), op)) continue;
    // A kept piece that starts where the last one ended extends it, so spans never touch: Or of
    // the example grows {0, 5} to {0, 10}, then to {0, 15}.
    if (!out.empty() && out.back() == x0) {
      out.back() = x1;
    } else {
      out.push_back(x0);
      out.push_back(x1);
    }
  }
  return out;
}

// At namespace scope because SpansAt returns a reference to it.
const std::vector<LONG> kNoSpans;

// The spans of the row y, or none in a gap between bands or past the last one. Like Inside, it
// needs y to rise from call to call with the same `at`.
const std::vector<LONG>& SpansAt(const std::vector<Band>& bands, std::size_t& at, LONG y) {
  while (at < bands.size() && bands[at].bottom <= y) ++at;
  return at < bands.size() && bands[at].top <= y ? bands[at].xs : kNoSpans;
}

}  // namespace

Region::Region(const RECT& rect) {
  if (!Empty(rect)) rects_.push_back(rect);
}

Region Region::Combine(const Region& a, const Region& b, Op op) {
  // Fast answers for the cases clipping meets all the time.
  if (op == Op::And && (a.empty() || b.empty())) return Region();
  if ((op == Op::Or || op == Op::Xor) && a.empty()) return b;
  if ((op == Op::Or || op == Op::Xor || op == Op::Diff) && b.empty()) return a;
  if (op == Op::Diff && a.empty()) return Region();
  // Disjoint rectangles intersect to an empty one, which the constructor drops.
  if (op == Op::And && a.rects_.size() == 1 && b.rects_.size() == 1) return Region(Intersect(a.rects_[0], b.rects_[0]));

  // The same sweep as in CombineSpans, now over rows: the tops and bottoms of both regions cut the
  // plane into strips in which neither region's spans change. Rows 0..10 and 5..15 give the strips
  // 0..5, 5..10 and 10..15.
  std::vector<Band> ba = Bands(a.rects_), bb = Bands(b.rects_);
  std::vector<LONG> ys;
  for (const auto* bands : {&ba, &bb})
    for (const Band& band : *bands) {
      ys.push_back(band.top);
      ys.push_back(band.bottom);
    }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

  std::vector<Band> out;
  std::size_t ia = 0, ib = 0;
  for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
    LONG y0 = ys[k], y1 = ys[k + 1];
    std::vector<LONG> xs = CombineSpans(SpansAt(ba, ia, y0), SpansAt(bb, ib, y0), op);
    if (xs.empty()) continue;
    // Strips that touch and have equal spans become one band again. operator== depends on this, as
    // it compares the lists rectangle by rectangle.
    if (!out.empty() && out.back().bottom == y0 && out.back().xs == xs) {
      out.back().bottom = y1;
    } else {
      out.push_back(Band{y0, y1, std::move(xs)});
    }
  }
  Region result;
  for (const Band& band : out)
    for (std::size_t i = 0; i < band.xs.size(); i += 2)
      result.rects_.push_back(RECT{band.xs[i], band.top, band.xs[i + 1], band.bottom});
  return result;
}

RECT Region::Box() const {
  if (rects_.empty()) return RECT{0, 0, 0, 0};
  // The order gives top and bottom at once, from the first and last rectangle; left and right can
  // come from any band and need the loop.
  RECT box{rects_.front().left, rects_.front().top, rects_.front().right, rects_.back().bottom};
  for (const RECT& r : rects_) {
    box.left = std::min(box.left, r.left);
    box.right = std::max(box.right, r.right);
  }
  return box;
}

int Region::Complexity() const {
  if (rects_.empty()) return NULLREGION;
  return rects_.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

bool Region::Contains(int x, int y) const {
  for (const RECT& r : rects_) {
    // Tops never decrease along the list, so no later rectangle can reach row y.
    if (r.top > y) break;
    if (y < r.bottom && x >= r.left && x < r.right) return true;
  }
  return false;
}

bool Region::Meets(const RECT& rect) const {
  RECT n = Normalized(rect);
  if (Empty(n)) return false;
  for (const RECT& r : rects_) {
    if (r.top >= n.bottom) break;
    if (!Empty(Intersect(r, n))) return true;
  }
  return false;
}

void Region::Move(int dx, int dy) {
  bool clamped = false;
  for (RECT& r : rects_) {
    RECT moved = Offset(r, dx, dy);
    // A changed width or height shows that Coord cut an edge. An unclamped move shifts all
    // rectangles alike and leaves the banding valid.
    clamped |= moved.right - moved.left != r.right - r.left || moved.bottom - moved.top != r.bottom - r.top;
    r = moved;
  }
  if (!clamped) return;
  // Rectangles pushed against the coordinate limit may have shrunk or met:
  // build the region again from what is left of them.
  Region rebuilt;
  // A rectangle pushed wholly to the limit is empty by now, and Or with an empty region leaves the
  // rest as it was.
  for (const RECT& r : rects_) rebuilt = Combine(rebuilt, Region(r), Op::Or);
  *this = std::move(rebuilt);
}

bool operator==(const Region& a, const Region& b) {
  if (a.rects_.size() != b.rects_.size()) return false;
  for (std::size_t i = 0; i < a.rects_.size(); ++i) {
    const RECT &p = a.rects_[i], &q = b.rects_[i];
    if (p.left != q.left || p.top != q.top || p.right != q.right || p.bottom != q.bottom) return false;
  }
  return true;
}

}  // namespace mfp::gdi

using namespace mfp::gdi;
using mfp::platform::Fail;

namespace {

std::shared_ptr<RegionObject> FindRegion(HRGN h) { return Find<RegionObject>(h, OBJ_REGION); }

}  // namespace

extern "C" {

HRGN WINAPI CreateRectRgn(int left, int top, int right, int bottom) {
  auto region = std::make_shared<RegionObject>();
  // Clamped first, then put in order, so corners may come in any order. A rectangle without area
  // still gives a region object, an empty one.
  region->region = Region(Normalized(Clamped(RECT{left, top, right, bottom})));
  return Add<HRGN>(region);
}

HRGN WINAPI CreateRectRgnIndirect(const RECT* r) {
  if (!r) return Fail(ERROR_INVALID_PARAMETER, HRGN{});
  return CreateRectRgn(r->left, r->top, r->right, r->bottom);
}

BOOL WINAPI SetRectRgn(HRGN h, int left, int top, int right, int bottom) {
  auto region = FindRegion(h);
  if (!region) return Fail(ERROR_INVALID_HANDLE, FALSE);
  region->region = Region(Normalized(Clamped(RECT{left, top, right, bottom})));
  return TRUE;
}

int WINAPI CombineRgn(HRGN result, HRGN a, HRGN b, int mode) {
  auto out = FindRegion(result);
  auto ra = FindRegion(a);
  if (!out || !ra) return Fail(ERROR_INVALID_HANDLE, ERROR);
  // RGN_COPY is handled before b is looked up, so b may be any value in this mode.
  if (mode == RGN_COPY) {
    out->region = ra->region;
    return out->region.Complexity();
  }
  auto rb = FindRegion(b);
  if (!rb) return Fail(ERROR_INVALID_HANDLE, ERROR);
  Region::Op op;
  switch (mode) {
    case RGN_AND: op = Region::Op::And; break;
    case RGN_OR: op = Region::Op::Or; break;
    case RGN_XOR: op = Region::Op::Xor; break;
    case RGN_DIFF: op = Region::Op::Diff; break;
    default: return Fail(ERROR_INVALID_PARAMETER, ERROR);
  }
  // Combine builds a new region before the assignment, so the result handle may also be one of the
  // sources.
  out->region = Region::Combine(ra->region, rb->region, op);
  return out->region.Complexity();
}

int WINAPI OffsetRgn(HRGN h, int dx, int dy) {
  auto region = FindRegion(h);
  if (!region) return Fail(ERROR_INVALID_HANDLE, ERROR);
  region->region.Move(dx, dy);
  return region->region.Complexity();
}

int WINAPI GetRgnBox(HRGN h, LPRECT box) {
  auto region = FindRegion(h);
  if (!region || !box) return Fail(ERROR_INVALID_PARAMETER, ERROR);
  *box = region->region.Box();
  return region->region.Complexity();
}

BOOL WINAPI PtInRegion(HRGN h, int x, int y) {
  auto region = FindRegion(h);
  return region && region->region.Contains(x, y);
}

BOOL WINAPI RectInRegion(HRGN h, const RECT* r) {
  auto region = FindRegion(h);
  return region && r && region->region.Meets(*r);
}

BOOL WINAPI EqualRgn(HRGN a, HRGN b) {
  auto ra = FindRegion(a), rb = FindRegion(b);
  // ERROR is 0, the same value as for unequal regions; only the last error tells the two apart.
  if (!ra || !rb) return Fail(ERROR_INVALID_HANDLE, BOOL(ERROR));
  return ra->region == rb->region;
}

}  // extern "C"
