// The spans of a path fill. The rule is that of a raster over the path's
// bounding box, every byte 255 at first:
//   1. edges in path order: a horizontal edge sets its row's bytes from its
//      smaller to its larger x to 0x60; any other edge marks, on every row
//      from its upper to its lower end, the column x0 + trunc((x1 - x0) x
//      (row - y0) / (y1 - y0)): 0x80 becomes 0x82, anything else 0x80;
//   2. the bytes of the vertices (every point but the last) become 0;
//   3. each row is scanned from the left with an inside flag that starts
//      off: 0x80 flips it, 0 flips it when a vertex there has its
//      neighbours on different sides of the row, and 255 becomes 0xC0 while
//      it is on;
//   4. each run of bytes other than 255 is a span.
// Only the bytes that an edge or a vertex touches can flip the flag, so a
// row is worked out from those alone: their final values (the operations
// on each in path order), then the runs of touched bytes, horizontal edges
// and inside stretches. Memory goes with the edges of a row, not with the
// box, and a path with a stray point far away costs nothing more.
#include <algorithm>

#include "journal/spooler2k/spl_job.h"

namespace mfp::journal::spooler2k {

namespace {

constexpr std::uint8_t kUntouched = 255, kHorizontal = 0x60, kCrossed = 0x80, kCrossedTwice = 0x82;
constexpr std::int64_t kLastRow = 0xFFFF;  // no page line lies beyond

struct Edge {
  std::int64_t x0, y0, x1, y1;  // y0 < y1 (or a horizontal edge, y0 == y1)
  std::size_t order;
  // The product of two 33-bit differences needs more than 64 bits.
  std::int64_t At(std::int64_t row) const {
    return x0 + static_cast<std::int64_t>(static_cast<__int128>(x1 - x0) * (row - y0) / (y1 - y0));
  }
};

// What touches one byte of a row: edges in path order.
struct Touch {
  std::int64_t column;
  std::size_t order;
};

// A byte a crossing or a vertex touches, and whether the scan flips there.
struct Special {
  std::int64_t column;
  bool flips;
};

}  // namespace

std::vector<std::pair<FillPoint, FillPoint>> FillSpans(std::span<const FillPoint> points, std::int64_t clipStart,
                                                       std::int64_t clipEnd) {
  std::vector<std::pair<FillPoint, FillPoint>> spans;
  const std::size_t n = points.size();
  if (n < 2) return spans;  // no edge, no vertex: nothing but untouched bytes
  std::int64_t minX = 100000, minY = 100000, maxX = 0, maxY = 0;
  for (const FillPoint& p : points) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  const std::int64_t lastColumn = maxX - minX;
  const std::int64_t first = std::max({clipStart, minY, std::int64_t{0}});
  const std::int64_t last = std::min({clipEnd, maxY, kLastRow});
  if (first > last) return spans;

  // Edges by their upper row (horizontal ones by row, in path order within
  // it), vertices (points 0 to n - 2) by row and column.
  std::vector<Edge> slanted, horizontal;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    FillPoint a = points[i], b = points[i + 1];
    if (a.y > b.y) std::swap(a, b);
    (a.y == b.y ? horizontal : slanted).push_back(Edge{a.x, a.y, b.x, b.y, i});
  }
  std::stable_sort(slanted.begin(), slanted.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
  std::stable_sort(horizontal.begin(), horizontal.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
  struct Vertex {
    std::int64_t y, x;
    std::size_t k;
  };
  std::vector<Vertex> vertices;
  for (std::size_t k = 0; k + 1 < n; ++k) vertices.push_back({points[k].y, points[k].x, k});
  std::sort(vertices.begin(), vertices.end(),
            [](const Vertex& a, const Vertex& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  auto flipsAt = [&](std::size_t k, std::int64_t row) {
    const std::int64_t before = points[k == 0 ? n - 2 : k - 1].y, after = points[k + 1].y;
    return (row >= before && row < after) || (row < before && row >= after);
  };

  std::size_t nextSlanted = 0, nextHorizontal = 0, nextVertex = 0;
  std::vector<const Edge*> active;
  std::vector<Touch> touches;
  std::vector<Special> specials;
  std::vector<std::size_t> over;                            // horizontal edges over one byte, in path order
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;  // columns, from the box's left
  for (std::int64_t row = first; row <= last;) {
    while (nextSlanted < slanted.size() && slanted[nextSlanted].y0 <= row) active.push_back(&slanted[nextSlanted++]);
    std::erase_if(active, [row](const Edge* e) { return e->y1 < row; });
    while (nextHorizontal < horizontal.size() && horizontal[nextHorizontal].y0 < row) ++nextHorizontal;
    while (nextVertex < vertices.size() && vertices[nextVertex].y < row) ++nextVertex;
    std::size_t hEnd = nextHorizontal, vEnd = nextVertex;
    while (hEnd < horizontal.size() && horizontal[hEnd].y0 == row) ++hEnd;
    while (vEnd < vertices.size() && vertices[vEnd].y == row) ++vEnd;
    if (active.empty() && hEnd == nextHorizontal && vEnd == nextVertex) {
      // Nothing touches this row: on to the next row that something does.
      std::int64_t next = last + 1;
      if (nextSlanted < slanted.size()) next = std::min(next, slanted[nextSlanted].y0);
      if (nextHorizontal < horizontal.size()) next = std::min(next, horizontal[nextHorizontal].y0);
      if (nextVertex < vertices.size()) next = std::min(next, vertices[nextVertex].y);
      row = std::max(next, row + 1);
      continue;
    }

    touches.clear();
    runs.clear();
    specials.clear();
    for (const Edge* e : active) touches.push_back({e->At(row) - minX, e->order});
    for (std::size_t h = nextHorizontal; h < hEnd; ++h) {
      const Edge& e = horizontal[h];
      runs.emplace_back(std::min(e.x0, e.x1) - minX, std::max(e.x0, e.x1) - minX);
    }
    std::sort(touches.begin(), touches.end(),
              [](const Touch& a, const Touch& b) { return a.column != b.column ? a.column < b.column : a.order < b.order; });

    // The bytes that can flip the flag, with their final values.
    std::size_t t = 0, v = nextVertex;
    while (t < touches.size() || v < vEnd) {
      const std::int64_t column = std::min(t < touches.size() ? touches[t].column : INT64_MAX,
                                           v < vEnd ? vertices[v].x - minX : INT64_MAX);
      std::size_t tEnd = t;
      while (tEnd < touches.size() && touches[tEnd].column == column) ++tEnd;
      bool flips = false, isVertex = false;
      for (; v < vEnd && vertices[v].x - minX == column; ++v) {
        isVertex = true;
        flips = flips || flipsAt(vertices[v].k, row);
      }
      if (!isVertex) {
        // The crossings of this byte and the horizontal edges over it, in path order.
        over.clear();
        for (std::size_t h = nextHorizontal; h < hEnd; ++h) {
          const Edge& e = horizontal[h];
          if (column >= std::min(e.x0, e.x1) - minX && column <= std::max(e.x0, e.x1) - minX) over.push_back(e.order);
        }
        std::uint8_t value = kUntouched;
        std::size_t h = 0;
        for (std::size_t i = t; i <= tEnd; ++i) {
          const std::size_t order = i < tEnd ? touches[i].order : SIZE_MAX;
          for (; h < over.size() && over[h] < order; ++h) value = kHorizontal;
          if (i < tEnd) value = value == kCrossed ? kCrossedTwice : kCrossed;
        }
        flips = value == kCrossed;
      }
      specials.push_back({column, flips});
      runs.emplace_back(column, column);
      t = tEnd;
    }

    // Stretches between the touched bytes that lie inside.
    bool inside = false;
    for (std::size_t i = 0; i < specials.size(); ++i) {
      if (specials[i].flips) inside = !inside;
      const std::int64_t next = i + 1 < specials.size() ? specials[i + 1].column : lastColumn + 1;
      if (inside && specials[i].column + 1 < next) runs.emplace_back(specials[i].column + 1, next - 1);
    }
    std::sort(runs.begin(), runs.end());
    for (std::size_t i = 0; i < runs.size();) {
      std::int64_t from = runs[i].first, to = runs[i].second;
      for (++i; i < runs.size() && runs[i].first <= to + 1; ++i) to = std::max(to, runs[i].second);
      spans.push_back({FillPoint{minX + from, row}, FillPoint{minX + to, row}});
    }
    ++row;
  }
  return spans;
}

}  // namespace mfp::journal::spooler2k
