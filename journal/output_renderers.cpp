// Output records of the Windows 98 journal: polylines (style 18), scan
// lines (style 4; 152 on a landscape page or turned sub-page) and
// poly-scan-lines (style 5; 153 on a landscape page) as PenOutputRecords (4)
// or, filled with the brush, BrushOutputRecords (5).
//
// On 1-up and poster pages every call is enlarged by the poster factor, cut
// to each tile and to the bands of the tile's page; polylines are clipped
// to the call's clip rectangle in single-precision arithmetic, as the
// driver's own clipping does, with runs that leave the clip ended by a
// PenUpMarker. On N-up sheets the call is mapped into its sub-page and cut
// at band lines. A shape that crosses a band line is written into every
// band it covers.
#include <algorithm>
#include <cmath>

#include "journal/nup_geometry.h"
#include "journal/renderer_support.h"
#include "journal/renderers.h"

namespace mfp::journal {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- The call's geometry ----

struct Point {
  std::int32_t x = 0, y = 0;
};

std::vector<Point> ReadPoints(const OutputCall& c) {
  std::vector<Point> points(static_cast<std::size_t>(c.count));
  for (std::size_t i = 0; i < points.size(); ++i) {
    Point16 p;
    std::memcpy(&p, c.points + 4 * i, sizeof p);
    points[i] = {p.x, p.y};
  }
  return points;
}

// A scan of a poly-scan-line: lines [top, bottom), columns in pairs
// (first, column after the last).
struct Scan {
  std::int32_t top = 0, bottom = 0;
  std::vector<std::int32_t> values;
};

// The scans of a style-5 call: each a 16-bit count n (even), top, bottom,
// n columns and n again. None when a scan contradicts itself.
std::optional<std::vector<Scan>> ReadScans(const OutputCall& c) {
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(c.points[at] | c.points[at + 1] << 8); };
  std::vector<Scan> scans(static_cast<std::size_t>(c.count));
  std::size_t at = 0;
  for (Scan& scan : scans) {
    const std::uint16_t n = u16(at);
    if (n % 2 != 0) return std::nullopt;
    scan.top = u16(at + 2);
    scan.bottom = u16(at + 4);
    scan.values.resize(n);
    for (std::uint16_t i = 0; i < n; ++i) scan.values[i] = u16(at + 6 + 2 * std::size_t{i});
    at += 6 + 2 * std::size_t{n};
    if (u16(at) != n) return std::nullopt;
    at += 2;
  }
  return scans;
}

// Cuts pairs of columns (or lines) to [low, high): a pair wholly at or
// before low, or at or after high, is dropped, one across an edge is cut
// there; the kept values are moved by -origin.
std::vector<std::int32_t> CutPairs(const std::vector<std::int32_t>& values, std::int32_t low, std::int32_t high,
                                   std::int32_t origin) {
  std::vector<std::int32_t> kept;
  for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
    const std::int32_t a = values[i], b = values[i + 1];
    if ((a <= low && b <= low) || (a >= high && b >= high)) continue;
    kept.push_back(std::clamp(a, low, high) - origin);
    kept.push_back(std::clamp(b, low, high) - origin);
  }
  return kept;
}

std::vector<std::int32_t> Scaled(std::vector<std::int32_t> values, std::int32_t factor) {
  for (auto& v : values) v *= factor;
  return values;
}

// ---- Records ----

// The geometry of a record, as its bytes.
class Geometry {
 public:
  void Pair(std::int32_t x, std::int32_t y) { w_.PutI32(x).PutI32(y); }
  void Segment(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) { Pair(x1, y1), Pair(x2, y2); }
  void PenUp() {
    for (std::int32_t v : kPenUpMarker) w_.PutI32(v);
  }
  // One scan: n, first, second, the values, n.
  void ScanOf(std::int32_t first, std::int32_t second, const std::vector<std::int32_t>& values) {
    const auto n = static_cast<std::uint16_t>(values.size());
    w_.PutU16(n).PutU16(static_cast<std::uint16_t>(first)).PutU16(static_cast<std::uint16_t>(second));
    for (std::int32_t v : values) w_.PutU16(static_cast<std::uint16_t>(v));
    w_.PutU16(n);
  }
  std::size_t size() const { return w_.size(); }
  Bytes Take() { return w_.Take(); }

 private:
  PayloadWriter w_;
};

// What draws the record: the pen (type 4), or the brush (type 5).
struct Ink {
  PenCopy pen{};
  std::optional<PhysicalBrushCopy> brush;
  std::int32_t rop2 = 0;
};

// The record of `style` with `count` points or scans: type 5 when the ink
// has a brush (and the style is not a polyline), else type 4.
bool AddOutput(const TileBands& bands, std::int32_t index, const Ink& ink, std::uint16_t style, std::size_t count,
               Geometry& geometry) {
  if (index < 0 || count > 0xFFFF) return true;  // off the page: nothing to record
  const bool scans = style == kPolyScanlineStyle || style == kColumnPolyScanlineStyle;
  const bool brush = ink.brush && style != kPolylineStyle;
  const std::size_t head = !brush ? sizeof(PenOutputHeader) : scans ? sizeof(BrushScansHeader) : sizeof(BrushPointsHeader);
  auto data = NewRecord(head + geometry.size());
  if (!data) return false;
  const auto n = static_cast<std::uint16_t>(count);
  if (!brush) {
    PutAt(*data, 0, PenOutputHeader{style, n, ink.pen});
  } else if (scans) {
    PutAt(*data, 0, BrushScansHeader{style, n, ink.rop2, *ink.brush});
  } else {
    PutAt(*data, 0, BrushPointsHeader{style, n, *ink.brush});
  }
  const Bytes g = geometry.Take();
  std::copy(g.begin(), g.end(), data->begin() + static_cast<std::ptrdiff_t>(head));
  return bands.Add(index, brush ? kBrushOutputRecord : kPenOutputRecord, std::move(*data));
}

Ink InkOf(const OutputCall& c, bool adjustBrush, bool landscape) {
  Ink ink;
  if (c.pen) ink.pen = *c.pen;
  if (c.brush) ink.brush = adjustBrush ? AdjustedBrush(*c.brush, c.drawMode, landscape) : *c.brush;
  ink.rop2 = std::int16_t{c.drawMode.rop2};
  return ink;
}

// ---- Clipping polylines ----

// Edges inclusive: a point on an edge is inside.
struct Edges {
  std::int32_t left, top, right, bottom;
  bool Holds(const Point& p) const { return left <= p.x && p.x <= right && top <= p.y && p.y <= bottom; }
};

// A point of a clipped polyline: `keep` says that the segment from it to
// the next point is drawn.
struct ClipPoint {
  std::int32_t x, y;
  bool keep;
};

bool Between(std::int32_t v, std::int32_t a, std::int32_t b) { return std::min(a, b) <= v && v <= std::max(a, b); }

// Where the segment from `in` (inside) to `out` leaves the rectangle: the
// last, in the order top, bottom, left, right, of the edge crossings that
// lie on the rectangle and between the two ends (truncating integer
// division). The inside end itself when none does.
Point Crossing(const Point& in, const Point& out, const Edges& r) {
  Point found = in;
  const std::int64_t dx = out.x - in.x, dy = out.y - in.y;
  auto take = [&](std::int64_t x, std::int64_t y) {
    const Point p{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
    if (r.Holds(p) && Between(p.x, in.x, out.x) && Between(p.y, in.y, out.y)) found = p;
  };
  for (std::int32_t edge : {r.top, r.bottom}) {
    if (dy != 0) take(in.x + dx * (edge - in.y) / dy, edge);
  }
  for (std::int32_t edge : {r.left, r.right}) {
    if (dx != 0) take(edge, in.y + dy * (edge - in.x) / dx);
  }
  return found;
}

// A segment with both ends outside: the two points where it crosses the
// rectangle, nearer to its start first; false when it misses.
bool CrossingsOutside(const Point& a, const Point& b, const Edges& r, Point* first, Point* second) {
  if ((a.y < r.top && b.y < r.top) || (a.y > r.bottom && b.y > r.bottom) || (a.x < r.left && b.x < r.left) ||
      (a.x > r.right && b.x > r.right)) {
    return false;
  }
  std::vector<Point> found;
  if (a.x == b.x) {
    // Vertical: it crosses the top and bottom edges in its own column.
    found = {{a.x, r.top}, {a.x, r.bottom}};
  } else {
    // The line y = s x + c, in single precision as the driver's clipping
    // has it.
    const float s = static_cast<float>(b.y - a.y) / static_cast<float>(b.x - a.x);
    const float c = static_cast<float>(a.y) - s * static_cast<float>(a.x);
    int above = 0;
    for (std::int32_t x : {r.left, r.right}) {
      for (std::int32_t y : {r.top, r.bottom}) above += static_cast<float>(y) - s * static_cast<float>(x) - c > 0;
    }
    if (above == 0 || above == 4) return false;  // every corner on one side: the line misses
    if (s != 0) {
      for (std::int32_t edge : {r.top, r.bottom}) {
        const float x = (static_cast<float>(edge) - c) / s;
        if (static_cast<float>(r.left) <= x && x <= static_cast<float>(r.right)) {
          found.push_back({static_cast<std::int32_t>(x), edge});
        }
      }
    }
    for (std::int32_t edge : {r.left, r.right}) {
      const float y = s * static_cast<float>(edge) + c;
      if (static_cast<float>(r.top) <= y && y <= static_cast<float>(r.bottom)) {
        found.push_back({edge, static_cast<std::int32_t>(y)});
      }
    }
  }
  if (found.size() < 2) return false;
  auto distance = [&](const Point& p) {
    const std::int64_t dx = p.x - a.x, dy = p.y - a.y;
    return dx * dx + dy * dy;
  };
  const bool inOrder = distance(found[0]) < distance(found[1]);
  *first = inOrder ? found[0] : found[1];
  *second = inOrder ? found[1] : found[0];
  return true;
}

// The polyline cut to the rectangle. Segments wholly inside share their
// ends; a cut segment is stored as its own pair of points.
std::vector<ClipPoint> ClipPolyline(const std::vector<Point>& points, const Edges& r) {
  std::vector<ClipPoint> out;
  out.reserve(2 * points.size());
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const Point& a = points[i];
    const Point& b = points[i + 1];
    const bool last = i + 2 == points.size();
    const bool inA = r.Holds(a), inB = r.Holds(b);
    if (inA) {
      out.push_back({a.x, a.y, true});
      if (!inB) {
        const Point c = Crossing(a, b, r);
        out.push_back({c.x, c.y, false});
      } else if (last) {
        out.push_back({b.x, b.y, false});
      }
    } else if (inB) {
      const Point c = Crossing(b, a, r);
      out.push_back({c.x, c.y, true});
      if (last) out.push_back({b.x, b.y, false});
    } else {
      Point p, q;
      if (CrossingsOutside(a, b, r, &p, &q)) {
        out.push_back({p.x, p.y, true});
        out.push_back({q.x, q.y, false});
      }
    }
  }
  return out;
}

// The clipped polyline (y are page lines) into every band its points and
// the clip's lines [clipTop, clipBottom) reach: per band the kept segments
// whose lines meet the band's and the clip's lines (ends included), a
// PenUpMarker after each run that stops. False when memory runs out.
bool PolylineRecords(const TileBands& bands, const std::vector<ClipPoint>& points, std::int32_t clipTop,
                     std::int32_t clipBottom, const Ink& ink) {
  if (points.size() < 2) return true;
  std::int32_t low = INT32_MAX, high = INT32_MIN;
  for (const ClipPoint& p : points) low = std::min(low, p.y), high = std::max(high, p.y);
  // The bands of the lines both the points and the clip reach (its bottom
  // line is the one after it: the band below draws from there).
  low = std::max({low, clipTop, 0});
  high = std::min({high, clipBottom - 1, bands.length() - 1});
  if (low > high) return true;
  for (std::int32_t index = bands.IndexOf(low); index <= bands.IndexOf(high); ++index) {
    const std::int32_t top = bands.Top(index), bottom = bands.Bottom(index);
    Geometry g;
    std::size_t entries = 0;
    bool running = false;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
      const ClipPoint& a = points[i];
      const ClipPoint& b = points[i + 1];
      if (a.keep && SpansOverlap(a.y, b.y, top, bottom) && SpansOverlap(a.y, b.y, clipTop, clipBottom)) {
        g.Segment(a.x, a.y, b.x, b.y);
        ++entries;
        running = true;
      } else if (running) {
        g.PenUp();
        ++entries;
        running = false;
      }
    }
    if (g.size() == 0) continue;
    if (!AddOutput(bands, index, ink, kPolylineStyle, 2 * entries, g)) return false;
  }
  return true;
}

// ---- 1-up and poster pages ----

struct Bounds {
  std::int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;  // inclusive
  void Take(std::int32_t x, std::int32_t y) {
    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
  }
  bool empty() const { return left > right || top > bottom; }
  // The dots covered, right and bottom exclusive, enlarged.
  Box Covered(std::int32_t factor) const { return {left * factor, top * factor, (right + 1) * factor, (bottom + 1) * factor}; }
};

// The driver renders the page band by band: a portrait call is recorded in
// the band it comes with, and a shape lying on the band's top line
// (bottom = top) belongs to it.
bool MeetsBand(const BandWindow& band, std::int32_t top, std::int32_t bottom) {
  return top < band.bottom && std::int32_t{band.top} <= bottom;
}

Box BandBox(const BandWindow& b) { return {b.left, b.top, b.right, b.bottom}; }

DWORD PolylinePortrait(Win98Job& job, const OutputCall& c) {
  const std::vector<Point> points = ReadPoints(c);
  Bounds bounds;
  for (const Point& p : points) bounds.Take(p.x, p.y);
  if (bounds.empty() || !MeetsBand(c.band, std::max(bounds.top, 0), bounds.bottom)) return 1;
  const Poster poster = PosterOf(job);
  const Ink ink = InkOf(c, false, false);
  std::vector<Point> enlarged = points;
  for (Point& p : enlarged) p.x *= poster.factor, p.y *= poster.factor;
  const Box covered = bounds.Covered(poster.factor);
  for (unsigned k = 0; k < poster.tiles; ++k) {
    const Box tile = poster.Tile(k);
    if (covered.Intersect(tile).empty()) continue;
    const Box clip = c.clip ? Box::Of(*c.clip).Scaled(poster.factor).Intersect(tile) : tile;
    if (clip.empty()) continue;
    std::vector<ClipPoint> clipped = ClipPolyline(enlarged, {clip.left, clip.top, clip.right, clip.bottom});
    for (ClipPoint& p : clipped) p.x -= tile.left, p.y -= tile.top;
    if (!PolylineRecords(TileBands(job, k), clipped, clip.top - tile.top, clip.bottom - tile.top, ink)) return 0;
  }
  return 1;
}

DWORD PolylineLandscape(Win98Job& job, const OutputCall& c) {
  const JobSettings& s = job.settings();
  const std::int32_t K = LandscapeExtent(s);
  Box clip = c.clip ? Box::Of(*c.clip) : BandBox(c.band);
  clip.bottom = std::min(clip.bottom, K);
  clip.right = std::min(clip.right, LandscapeLength(s));
  if (clip.top >= K) return 0;
  clip = clip.Intersect(BandBox(c.band));
  if (clip.empty()) return 1;
  if (TileBands(job, 0).IndexOf(clip.left) < 0) return 0;
  // A poster's tiles each take their window of the enlarged page, as the
  // portrait ones do, the window turned onto its sheet. Page x is the
  // sheet's line, page y its column K - 1 - y: the points are pixels,
  // turned as the scan lines' are, so that the page's row 0 is the
  // printable area's last column and a polyline lands on its fills.
  const Poster poster = PosterOf(job);
  std::vector<Point> enlarged = ReadPoints(c);
  for (Point& p : enlarged) p.x *= poster.factor, p.y *= poster.factor;
  const Box covered = clip.Scaled(poster.factor);
  const Ink ink = InkOf(c, false, true);
  for (unsigned k = 0; k < poster.tiles; ++k) {
    const Box tile = poster.Tile(k);
    const Box cut = covered.Intersect(tile);
    if (cut.empty()) continue;
    std::vector<ClipPoint> clipped = ClipPolyline(enlarged, {cut.left, cut.top, cut.right, cut.bottom});
    for (ClipPoint& p : clipped) p = {K - 1 - (p.y - tile.top), p.x - tile.left, p.keep};
    if (!PolylineRecords(TileBands(job, k), clipped, cut.left - tile.left, cut.right - tile.left, ink)) return 0;
  }
  return 1;
}

// The spans of a scan-line call, enlarged and cut to a tile's columns,
// tile-relative.
std::vector<std::int32_t> SpansInTile(const std::vector<Point>& points, std::int32_t factor, const Box& tile) {
  std::vector<std::int32_t> values;
  for (std::size_t i = 1; i < points.size(); ++i) values.push_back(points[i].x), values.push_back(points[i].y);
  return CutPairs(Scaled(std::move(values), factor), tile.left, tile.right, tile.left);
}

// Scan lines: each enlarged line of the call (a poster of factor m fills
// the m lines y m .. y m + m - 1) within each tile.
DWORD Scanlines(Win98Job& job, const OutputCall& c, bool landscape) {
  const std::vector<Point> points = ReadPoints(c);
  if (points.size() < 2) return 1;
  const std::int32_t y = points[0].y;
  if (!landscape && !MeetsBand(c.band, y, y)) return 1;
  const Poster poster = PosterOf(job);
  const std::int32_t K = LandscapeExtent(job.settings());
  const Ink ink = InkOf(c, true, landscape);
  for (unsigned k = 0; k < poster.tiles; ++k) {
    const Box tile = poster.Tile(k);
    const std::vector<std::int32_t> spans = SpansInTile(points, poster.factor, tile);
    if (spans.empty()) continue;
    const TileBands bands(job, k);
    const std::int32_t from = std::max(y * poster.factor, tile.top);
    const std::int32_t to = std::min(y * poster.factor + poster.factor, tile.bottom);
    for (std::int32_t line = from - tile.top; line < to - tile.top; ++line) {
      if (!landscape) {
        Geometry g;
        g.Pair(points[0].x * poster.factor, line);
        for (std::size_t i = 0; i < spans.size(); i += 2) g.Pair(spans[i], spans[i + 1]);
        if (!AddOutput(bands, bands.IndexOf(line), ink, kScanlineStyle, 1 + spans.size() / 2, g)) return 0;
        continue;
      }
      // Landscape: the line is the sheet column K - 1 - line, the spans
      // runs of sheet lines, cut at the bands.
      const auto [low, high] = std::minmax_element(spans.begin(), spans.end());
      const bool ok = bands.Pieces(*low, *high, [&](std::int32_t index, std::int32_t top, std::int32_t bottom) {
        const std::vector<std::int32_t> runs = CutPairs(spans, top, bottom, 0);
        if (runs.empty()) return true;
        Geometry g;
        g.Pair(K - 1 - line, 0);
        for (std::size_t i = 0; i < runs.size(); i += 2) g.Pair(runs[i], runs[i + 1]);
        return AddOutput(bands, index, ink, kColumnScanlineStyle, 1 + runs.size() / 2, g);
      });
      if (!ok) return 0;
    }
  }
  return 1;
}

// The scans enlarged and cut to `tile` (tile-relative); scans left without
// columns are dropped.
std::vector<Scan> ScansInTile(const std::vector<Scan>& scans, std::int32_t factor, const Box& tile) {
  std::vector<Scan> out;
  for (const Scan& scan : scans) {
    const std::int32_t top = std::max(scan.top * factor, tile.top), bottom = std::min(scan.bottom * factor, tile.bottom);
    if (top >= bottom) continue;
    Scan cut{top - tile.top, bottom - tile.top, CutPairs(Scaled(scan.values, factor), tile.left, tile.right, tile.left)};
    if (!cut.values.empty()) out.push_back(std::move(cut));
  }
  return out;
}

DWORD PolyScanlines(Win98Job& job, const OutputCall& c, bool landscape) {
  const auto scans = ReadScans(c);
  if (!scans) return 0;
  const JobSettings& s = job.settings();
  const Poster poster = PosterOf(job);
  const std::int32_t K = LandscapeExtent(s);
  const Ink ink = InkOf(c, true, landscape);
  for (unsigned k = 0; k < poster.tiles; ++k) {
    Box tile = poster.Tile(k);
    // A landscape tile holds the lines and columns its sheet can print.
    if (landscape) {
      tile.bottom = std::min(tile.bottom, tile.top + K);
      tile.right = std::min(tile.right, tile.left + LandscapeLength(s));
    }
    const std::vector<Scan> cut = ScansInTile(*scans, poster.factor, tile);
    if (cut.empty()) continue;
    const TileBands bands(job, k);
    bool ok = true;
    if (!landscape) {
      // Every scan in each band it covers, cut at the band's lines.
      std::int32_t top = INT32_MAX, bottom = INT32_MIN;
      for (const Scan& scan : cut) top = std::min(top, scan.top), bottom = std::max(bottom, scan.bottom);
      ok = bands.Pieces(top, bottom, [&](std::int32_t index, std::int32_t from, std::int32_t to) {
        Geometry g;
        std::size_t count = 0;
        for (const Scan& scan : cut) {
          const std::int32_t a = std::max(scan.top, from), b = std::min(scan.bottom, to);
          if (a < b) g.ScanOf(a, b, scan.values), ++count;
        }
        return count == 0 || AddOutput(bands, index, ink, kPolyScanlineStyle, count, g);
      });
    } else {
      // The columns of a landscape page are the sheet's lines: the values
      // are cut at the bands, the lines turned into sheet columns.
      std::int32_t low = INT32_MAX, high = INT32_MIN;
      for (const Scan& scan : cut) {
        for (std::int32_t v : scan.values) low = std::min(low, v), high = std::max(high, v);
      }
      ok = bands.Pieces(low, high, [&](std::int32_t index, std::int32_t from, std::int32_t to) {
        Geometry g;
        std::size_t count = 0;
        for (const Scan& scan : cut) {
          const std::vector<std::int32_t> runs = CutPairs(scan.values, from, to, 0);
          if (runs.empty()) continue;
          g.ScanOf(K - 1 - scan.top, std::max(K - 1 - scan.bottom, 0), runs);
          ++count;
        }
        return count == 0 || AddOutput(bands, index, ink, kColumnPolyScanlineStyle, count, g);
      });
    }
    if (!ok) return 0;
  }
  return 1;
}

// ---- N-up sheets ----

struct SheetMap {
  SubPageMapping map;
  PageRect onSheet;  // the sub-page on the sheet
  bool turned;
};

SheetMap SheetMapOf(const Win98Job& job, unsigned layout) {
  const JobSettings& s = job.settings();
  const bool landscape = s.orientation != 1;
  const SubPageTurn turn = TurnOf(landscape, layout);
  const PageRect R = landscape ? SubPageRectLandscape(job.spool().subPage, s.resolution, s.paperSize, layout)
                               : SubPageRectPortrait(job.spool().subPage, s.resolution, s.paperSize, layout);
  PageRect onSheet = R;
  if (turn == SubPageTurn::kTurnedLandscape) {
    SizeRect16 r;
    r.x = static_cast<std::int16_t>(R.x), r.y = static_cast<std::int16_t>(R.y);
    r.width = static_cast<std::int16_t>(R.width), r.height = static_cast<std::int16_t>(R.height);
    RotateRectByPaperWidth(r, s.resolution, s.paperSize);
    onSheet = {r.x, r.y, r.width, r.height};
  }
  return {SubPageMapping(R, turn, s.pageWidth, s.pageHeight, s.resolution, s.paperSize), onSheet,
          turn != SubPageTurn::kUpright};
}

Point MapPoint(const SheetMap& m, std::int32_t x, std::int32_t y) {
  const PageRect p = m.map.MapPoint(x, y);
  return {p.x, p.y};
}

// Pairs of page columns on `line` mapped onto the sheet; a pair that
// shrinks to nothing is left out.
std::vector<std::int32_t> MappedPairs(const SheetMap& m, const std::vector<std::int32_t>& values, std::int32_t line) {
  std::vector<std::int32_t> out;
  for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
    const std::int32_t a = MapPoint(m, values[i], line).x, b = MapPoint(m, values[i + 1], line).x;
    if (a < b) out.push_back(a), out.push_back(b);
  }
  return out;
}

DWORD PolylineNUp(Win98Job& job, const OutputCall& c, unsigned layout) {
  const std::vector<Point> points = ReadPoints(c);
  if (points.size() < 2) return 1;
  const SheetMap m = SheetMapOf(job, layout);
  const TileBands bands(job, 0);
  if (bands.count() == 0) return 1;
  const bool landscape = job.settings().orientation != 1;
  std::vector<Point> mapped;
  for (const Point& p : points) {
    const PageRect q = m.map.MapPixel(p.x, p.y);
    mapped.push_back({q.x, q.y});
  }
  // The bands of the sub-page (up to the page's last).
  const std::int32_t first = bands.IndexOf(std::clamp(m.onSheet.y, 0, bands.length() - 1));
  const std::int32_t last = bands.IndexOf(std::clamp(m.onSheet.y + m.onSheet.height, 0, bands.length() - 1));
  std::vector<Geometry> perBand(static_cast<std::size_t>(std::max(last - first + 1, 0)));
  std::vector<std::size_t> segments(perBand.size());
  for (std::size_t i = 1; i < points.size(); ++i) {
    const Point &a = points[i - 1], &b = points[i];
    // The segment belongs to the band the driver renders it in (on a
    // landscape page its bands run across the page's columns).
    if (!SpansOverlap(a.y, b.y, c.band.top, c.band.bottom)) continue;
    if (landscape && !SpansOverlap(a.x, b.x, c.band.left, c.band.right)) continue;
    const Point &ma = mapped[i - 1], &mb = mapped[i];
    for (std::int32_t index = first; index <= last; ++index) {
      if (!SpansOverlap(ma.y, mb.y, bands.Top(index), bands.Bottom(index))) continue;
      perBand[static_cast<std::size_t>(index - first)].Segment(ma.x, ma.y, mb.x, mb.y);
      ++segments[static_cast<std::size_t>(index - first)];
    }
  }
  const Ink ink = InkOf(c, false, false);
  for (std::size_t i = 0; i < perBand.size(); ++i) {
    if (segments[i] == 0) continue;
    if (!AddOutput(bands, first + static_cast<std::int32_t>(i), ink, kPolylineStyle, 2 * segments[i], perBand[i])) {
      return 0;
    }
  }
  return 1;
}

DWORD ScanlinesNUp(Win98Job& job, const OutputCall& c, unsigned layout) {
  const std::vector<Point> points = ReadPoints(c);
  if (points.size() < 2) return 1;
  const SheetMap m = SheetMapOf(job, layout);
  const TileBands bands(job, 0);
  const Ink ink = InkOf(c, false, false);
  const std::int32_t y = points[0].y;
  if (!m.turned) {
    const std::int32_t line = MapPoint(m, 0, y).y;
    std::vector<std::int32_t> spans;
    for (std::size_t i = 1; i < points.size(); ++i) spans.push_back(points[i].x), spans.push_back(points[i].y);
    spans = MappedPairs(m, spans, y);
    if (spans.empty()) return 1;
    Geometry g;
    g.Pair(points[0].x, line);
    for (std::size_t i = 0; i < spans.size(); i += 2) g.Pair(spans[i], spans[i + 1]);
    return AddOutput(bands, bands.IndexOf(line), ink, kScanlineStyle, 1 + spans.size() / 2, g) ? 1 : 0;
  }
  // Turned: the line becomes a column and each span a run of lines.
  for (std::size_t i = 1; i < points.size(); ++i) {
    const Point from = MapPoint(m, points[i].x, y), to = MapPoint(m, points[i].y, y);
    const bool ok = bands.Pieces(from.y, to.y, [&](std::int32_t index, std::int32_t top, std::int32_t bottom) {
      Geometry g;
      g.Pair(from.x, 0);
      g.Pair(top, bottom);
      return AddOutput(bands, index, ink, kColumnScanlineStyle, 2, g);
    });
    if (!ok) return 0;
  }
  return 1;
}

DWORD PolyScanlinesNUp(Win98Job& job, const OutputCall& c, unsigned layout) {
  const auto scans = ReadScans(c);
  if (!scans) return 0;
  const SheetMap m = SheetMapOf(job, layout);
  const TileBands bands(job, 0);
  const Ink ink = InkOf(c, false, false);
  // One scan a record, cut at the band lines.
  auto write = [&](std::int32_t top, std::int32_t bottom, const std::vector<std::int32_t>& values) {
    return bands.Pieces(top, bottom, [&](std::int32_t index, std::int32_t a, std::int32_t b) {
      Geometry g;
      g.ScanOf(a, b, values);
      return AddOutput(bands, index, ink, kPolyScanlineStyle, 1, g);
    });
  };
  for (const Scan& scan : *scans) {
    if (!m.turned) {
      const std::vector<std::int32_t> values = MappedPairs(m, scan.values, scan.top);
      if (!values.empty() && !write(MapPoint(m, 0, scan.top).y, MapPoint(m, 0, scan.bottom).y, values)) return 0;
      continue;
    }
    // Turned: each span its own scan, the scan's lines becoming columns.
    for (std::size_t i = 0; i + 1 < scan.values.size(); i += 2) {
      const Point a = MapPoint(m, scan.values[i], scan.top), b = MapPoint(m, scan.values[i + 1], scan.top);
      const std::int32_t left = MapPoint(m, scan.values[i], scan.bottom).x, right = a.x;
      if (left >= right) continue;
      if (!write(a.y, b.y, {left, right})) return 0;
    }
  }
  return 1;
}

}  // namespace

DWORD OutputPoster(Win98Job& job, const OutputCall& c, unsigned) {
  const bool landscape = job.settings().orientation != 1;
  switch (c.style) {
    case kPolylineStyle: return landscape ? PolylineLandscape(job, c) : PolylinePortrait(job, c);
    case kScanlineStyle: return Scanlines(job, c, landscape);
    case kPolyScanlineStyle: return PolyScanlines(job, c, landscape);
    default: return 1;
  }
}

DWORD OutputNUp(Win98Job& job, const OutputCall& c, unsigned layout) {
  switch (c.style) {
    case kPolylineStyle: return PolylineNUp(job, c, layout);
    case kScanlineStyle: return ScanlinesNUp(job, c, layout);
    case kPolyScanlineStyle: return PolyScanlinesNUp(job, c, layout);
    default: return 1;
  }
}

}  // namespace mfp::journal
