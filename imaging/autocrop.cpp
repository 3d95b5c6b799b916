// Auto crop and skew: the document rectangle and skew angle of a flatbed scan
// from an edge map of its luminance (AutoCropColor, AutoCropColorEx), and the
// skew of a document on a background of known level from where its edges
// cross the border rows and columns of a window (RotateAngleColor,
// RotateAngleGray).
//
// All positions are region coordinates (x, y) from the window's top-left
// pixel until a result is written.
#include "imaging/autocrop.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "imaging/common.h"
#include "imaging/whole_image.h"

namespace rastil {
namespace {

constexpr double kDegreesPerRadian = 57.295780490442965;  // 180 / 3.1415926
constexpr std::int32_t kEdgeLevel = 200;

struct Found {
  ImageRegion rect{0, 0, 0, 0};
  float angle = 0.0f;
};

// Work buffers and the window of one crop call.
class CropSearch {
 public:
  CropSearch(const ImageRows& rows, const Window& win) : rows_(rows), win_(win) {
    w_ = win.width, h_ = win.height, mw_ = w_ - 2, mh_ = h_ - 2;
  }
  bool Allocate() noexcept {
    lum_ = WorkArray<std::uint16_t>::Make(static_cast<std::size_t>(w_) * h_);
    edge_ = WorkArray<std::uint8_t>::Make(static_cast<std::size_t>(mw_) * mh_);
    // The row projection doubles as the trace array, which needs max(W, H)
    // entries; entries past H start at 0.
    rowProjection_ = WorkArray<std::uint16_t>::Make(static_cast<std::size_t>(std::max(w_, h_)), true);
    colProjection_ = WorkArray<std::uint16_t>::Make(static_cast<std::size_t>(w_), true);
    slopes_ = WorkArray<double>::Make(static_cast<std::size_t>(mw_ + mh_));
    return lum_ && edge_ && rowProjection_ && colProjection_ && slopes_;
  }

  void BuildLuminance() noexcept {
    const auto& g = CropGammaTable();
    for (std::int64_t y = 0; y < h_; ++y) {
      const BYTE* p = rows_.Row(static_cast<DWORD>(win_.top + y)) + static_cast<std::size_t>(win_.left) * 3;
      std::uint16_t* out = lum_.data() + y * w_;
      for (std::int64_t x = 0; x < w_; ++x, p += 3) {
        const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
        out[x] = (hi > 15 || hi - lo > 4) ? static_cast<std::uint16_t>(g[p[0]] + g[p[1]] + g[p[2]])
                                          : static_cast<std::uint16_t>(3 * g[15]);
      }
    }
  }

  // Four directional sums of three against three; an edge where any exceeds
  // the level. Then the border of the map is cleared, as far as the map
  // reaches.
  void BuildEdges() noexcept {
    for (std::int64_t y = 1; y <= mh_; ++y) {
      const std::uint16_t* up = lum_.data() + (y - 1) * w_;
      const std::uint16_t* mid = up + w_;
      const std::uint16_t* dn = mid + w_;
      std::uint8_t* out = edge_.data() + (y - 1) * mw_;
      for (std::int64_t x = 1; x <= mw_; ++x) {
        const int ul = up[x - 1], u = up[x], ur = up[x + 1];
        const int l = mid[x - 1], r = mid[x + 1];
        const int dl = dn[x - 1], d = dn[x], dr = dn[x + 1];
        const int g1 = (ul + u + ur) - (dl + d + dr);
        const int g2 = (ul + l + dl) - (ur + r + dr);
        const int g3 = (ul + u + l) - (r + d + dr);
        const int g4 = (u + ur + r) - (l + dl + d);
        out[x - 1] = (std::abs(g1) > kEdgeLevel || std::abs(g2) > kEdgeLevel || std::abs(g3) > kEdgeLevel ||
                      std::abs(g4) > kEdgeLevel)
                         ? 1
                         : 0;
      }
    }
    auto clearRows = [&](std::int64_t from, std::int64_t to) {
      for (std::int64_t r = std::max<std::int64_t>(from, 0); r < std::min(to, mh_); ++r)
        std::fill_n(edge_.data() + r * mw_, mw_, 0);
    };
    clearRows(0, 5);
    clearRows(mh_ - 5, mh_);
    for (std::int64_t r = 0; r < mh_; ++r) {
      std::uint8_t* row = edge_.data() + r * mw_;
      std::fill(row, row + std::min<std::int64_t>(6, mw_), 0);
      std::fill(row + std::max<std::int64_t>(mw_ - 6, 0), row + mw_, 0);
    }
  }

  void BuildProjections() noexcept {
    for (std::int64_t y = 1; y <= mh_; ++y) {
      const std::uint8_t* row = edge_.data() + (y - 1) * mw_;
      std::uint16_t count = 0;
      for (std::int64_t x = 1; x <= mw_; ++x) {
        count = static_cast<std::uint16_t>(count + row[x - 1]);
        colProjection_[x] = static_cast<std::uint16_t>(colProjection_[x] + row[x - 1]);
      }
      rowProjection_[y] = count;
    }
  }

  // The box edges from runs of five projection entries above 3.
  bool FindBox(std::int64_t& t, std::int64_t& b, std::int64_t& l, std::int64_t& r) const noexcept {
    return FirstRun(rowProjection_.data(), h_, t) && LastRun(rowProjection_.data(), h_, b) &&
           FirstRun(colProjection_.data(), w_, l) && LastRun(colProjection_.data(), w_, r);
  }

  // Integer means of luminance along a row or a column (rows from..to).
  std::int64_t RowMean(std::int64_t y) const noexcept {
    std::int64_t sum = 0;
    for (std::int64_t x = 0; x < w_; ++x) sum += lum_[y * w_ + x];
    return sum / w_;
  }
  std::int64_t ColumnMean(std::int64_t x, std::int64_t from, std::int64_t to) const noexcept {
    std::int64_t sum = 0;
    for (std::int64_t y = from; y <= to; ++y) sum += lum_[y * w_ + x];
    return sum / h_;
  }

  // Edge flag of region pixel (x, y); 0 off the map.
  int Edge(std::int64_t x, std::int64_t y) const noexcept {
    if (x < 1 || x > mw_ || y < 1 || y > mh_) return 0;
    return edge_[(y - 1) * mw_ + (x - 1)];
  }
  bool Triple(std::int64_t x, std::int64_t y, std::int64_t dx, std::int64_t dy) const noexcept {
    return Edge(x, y) && Edge(x + dx, y + dy) && Edge(x + 2 * dx, y + 2 * dy);
  }
  bool Block(std::int64_t x, std::int64_t y) const noexcept {
    int n = 0;
    for (std::int64_t dy = -1; dy <= 1; ++dy)
      for (std::int64_t dx = -1; dx <= 1; ++dx) n += Edge(x + dx, y + dy);
    return n > 4;
  }

  std::uint16_t* Trace() const noexcept { return rowProjection_.data(); }
  double* Slopes() const noexcept { return slopes_.data(); }
  std::int64_t W() const noexcept { return w_; }
  std::int64_t H() const noexcept { return h_; }

 private:
  static bool FirstRun(const std::uint16_t* p, std::int64_t n, std::int64_t& at) noexcept {
    for (std::int64_t i = 1; i <= n - 6; ++i)
      if (p[i] > 3 && p[i + 1] > 3 && p[i + 2] > 3 && p[i + 3] > 3 && p[i + 4] > 3) {
        at = i;
        return true;
      }
    return false;
  }
  static bool LastRun(const std::uint16_t* p, std::int64_t n, std::int64_t& at) noexcept {
    if (n < 7) return false;
    for (std::int64_t i = n - 2; i >= 5; --i)
      if (p[i] > 3 && p[i - 1] > 3 && p[i - 2] > 3 && p[i - 3] > 3 && p[i - 4] > 3) {
        at = i;
        return true;
      }
    return false;
  }

  ImageRows rows_;
  Window win_;
  std::int64_t w_, h_, mw_, mh_;
  WorkArray<std::uint16_t> lum_;
  WorkArray<std::uint8_t> edge_;
  WorkArray<std::uint16_t> rowProjection_;
  WorkArray<std::uint16_t> colProjection_;
  WorkArray<double> slopes_;
};

// One corner's measurement.
struct Corner {
  bool attempted = false;
  bool valid = false;
  double s = 0;  // a sine or cosine; its angle in degrees once measured
  double k = 0;  // the line x = c - k y through two points of the edge
  double c = 0;
};

enum class Measure { Sine, Cosine };

// How one trace runs: its measure, the sign of its difference (D = P[i] -
// P[i + t] when `earlierMinusLater`, else P[i + t] - P[i]), how it fills
// P[j] and where the point of index i lies.
struct TraceRule {
  Measure measure;
  bool earlierMinusLater;
};

// Statistics of a trace of length `len` over P[1 .. len - 2]: the slope
// histogram's mode, the values near it, the consistent ones, and from two
// fit points the measure and the line.
template <class PointOf>
bool MeasureTrace(const CropSearch& cs, std::int64_t len, const TraceRule& rule, bool ex, PointOf pointOf,
                  Corner& corner) noexcept {
  const std::uint16_t* P = cs.Trace();
  double* v = cs.Slopes();
  const std::int64_t t = len / 3, n = len - t - 1;
  int bins[10] = {};
  for (std::int64_t i = 1; i <= n - 1; ++i) {
    const double d = rule.earlierMinusLater ? double(P[i]) - P[i + t] : double(P[i + t]) - P[i];
    const double length = std::sqrt(d * d + double(t) * t);
    v[i] = rule.measure == Measure::Sine ? 10 * d / length : 10 * double(t) / length;
    if (v[i] > 0) {
      const std::int32_t bin = ToInt32(v[i]);
      if (bin < 10) ++bins[bin];
    }
  }
  int mode = -1;
  for (int b = 0; b < 10; ++b)
    if (bins[b] > 0 && (mode < 0 || bins[b] > bins[mode])) mode = b;
  std::int64_t count = 0;
  double sum = 0;
  if (mode >= 0) {
    for (std::int64_t i = 1; i <= n - 1; ++i)
      if (mode - 0.5 < v[i] && v[i] < mode + 1.5) ++count, sum += v[i];
  }
  double mu;
  if (ex) {
    mu = sum > 0 ? sum / count : sum;
  } else {
    if (count == 0) return false;
    mu = sum / count;
  }
  auto consistent = [&](std::int64_t i) { return -0.3 < v[i] - mu && v[i] - mu < 0.3; };
  std::int64_t cnt = 0;
  for (std::int64_t i = 1; i <= n - 1; ++i) cnt += consistent(i);
  if (!(3 * cnt > count)) return false;

  // Fit points: a third of the consistent values dropped at each end.
  const std::int64_t u = cnt / 3;
  std::int64_t i1 = 0, i2 = 0;
  for (std::int64_t i = 1, seen = 0; i <= n - 1; ++i)
    if (consistent(i) && ++seen == u + 1) {
      i1 = i;
      break;
    }
  for (std::int64_t i = n - 1, seen = 0; i >= 1; --i)
    if (consistent(i) && ++seen == u + 1) {
      i2 = t + i;
      break;
    }
  const double dI = double(i2 - i1);
  const double dT = rule.earlierMinusLater ? double(P[i1]) - P[i2] : double(P[i2]) - P[i1];
  const double hyp = std::sqrt(dI * dI + dT * dT);
  corner.s = rule.measure == Measure::Sine ? dT / hyp : dI / hyp;
  const auto [x1, y1] = pointOf(i1, P[i1]);
  const auto [x2, y2] = pointOf(i2, P[i2]);
  corner.k = double(x2 - x1) / double(y1 - y2);
  corner.c = x1 + corner.k * y1;
  return true;
}

struct Point64 {
  std::int64_t x, y;
};

// Fills P[1 .. len - 2]: for each j the first qualifying block of the
// candidates that `candidate(j, i)` names for i = 0, 1, ... (false when the
// candidates run out); P[j] keeps its value when none qualifies.
template <class Candidate>
void FillTrace(const CropSearch& cs, std::int64_t len, Candidate candidate) noexcept {
  std::uint16_t* P = cs.Trace();
  for (std::int64_t j = 1; j <= len - 2; ++j) {
    std::int64_t value = 0;
    Point64 at{};
    for (std::int64_t i = 0; candidate(j, i, at, value); ++i)
      if (cs.Block(at.x, at.y)) {
        P[j] = static_cast<std::uint16_t>(value);
        break;
      }
  }
}

struct Box {
  std::int64_t T, B, L, R;
  std::int64_t nW() const noexcept { return R - L + 1; }
  std::int64_t nH() const noexcept { return B - T + 1; }
};

struct Probes {
  std::int64_t a, b, c, d, e, f, g, h;
};

Probes Probe(const CropSearch& cs, const Box& box) noexcept {
  const std::int64_t nW = box.nW(), nH = box.nH();
  Probes p{nH, nH, 0, 0, nW, 0, nW, 0};
  auto down = [&](std::int64_t x) {
    for (std::int64_t i = 0; i < nH; ++i)
      if (cs.Triple(x, box.T + i, 0, 1)) return i;
    return nH;
  };
  auto up = [&](std::int64_t x) {
    for (std::int64_t u = nH - 1; u >= 3; --u)
      if (cs.Triple(x, box.T + u - 2, 0, 1)) return u;
    return std::int64_t{0};
  };
  auto along = [&](std::int64_t y) {
    for (std::int64_t i = 0; i < nW; ++i)
      if (cs.Triple(box.L + i, y, 1, 0)) return i;
    return nW;
  };
  auto back = [&](std::int64_t y) {
    for (std::int64_t u = nW - 1; u >= 3; --u)
      if (cs.Triple(box.L + u - 2, y, 1, 0)) return u;
    return std::int64_t{0};
  };
  p.a = down(box.L + 1), p.b = down(box.R - 1), p.c = up(box.L + 1), p.d = up(box.R - 1);
  p.e = along(box.T + 1), p.f = back(box.T + 1), p.g = along(box.B - 1), p.h = back(box.B - 1);
  return p;
}

// The vertical and horizontal traces of the four corners (1 top-left, 2
// top-right, 3 bottom-left, 4 bottom-right).
bool MeasureCorner(const CropSearch& cs, const Box& bx, const Probes& pr, int corner, bool vertical, bool ex,
                   Corner& out) noexcept {
  const std::int64_t T = bx.T, B = bx.B, L = bx.L, R = bx.R, nW = bx.nW(), nH = bx.nH();
  auto until = [](std::int64_t i, std::int64_t last) { return i <= last; };
  switch (corner * 2 + (vertical ? 0 : 1)) {
    case 2: {  // 1, vertical: along the left edge, row by row
      const std::int64_t len = pr.a;
      FillTrace(cs, len, [&](std::int64_t j, std::int64_t k, Point64& at, std::int64_t& v) {
        at = {L + 1 + k, T + j}, v = k;
        return until(k, nW - 3);
      });
      return MeasureTrace(cs, len, {Measure::Sine, true}, ex,
                          [&](std::int64_t i, std::int64_t p) { return Point64{L + p, T + i}; }, out);
    }
    case 3: {  // 1, horizontal: along the top edge, column by column
      const std::int64_t len = pr.e;
      FillTrace(cs, len, [&](std::int64_t j, std::int64_t i, Point64& at, std::int64_t& v) {
        const std::int64_t k = 1 + i;
        at = {L + j, T + k}, v = k;
        return until(k, nH - 2);
      });
      return MeasureTrace(cs, len, {Measure::Cosine, false}, ex,
                          [&](std::int64_t i, std::int64_t p) { return Point64{L + i, T + p}; }, out);
    }
    case 4: {  // 2, vertical: along the right edge
      const std::int64_t len = pr.b;
      FillTrace(cs, len, [&](std::int64_t j, std::int64_t i, Point64& at, std::int64_t& v) {
        const std::int64_t x = R - i;
        at = {x, T + j}, v = x;
        return x >= L + 3;
      });
      return MeasureTrace(cs, len, {Measure::Cosine, false}, ex,
                          [&](std::int64_t i, std::int64_t p) { return Point64{p, T + i}; }, out);
    }
    case 5: {  // 2, horizontal: along the top edge from the right
      const std::int64_t len = nW - pr.f;
      FillTrace(cs, len, [&](std::int64_t j, std::int64_t i, Point64& at, std::int64_t& v) {
        const std::int64_t k = T - 1 + i;
        at = {L + pr.f + j, k + 2}, v = k;
        return until(k, B - 2);
      });
      return MeasureTrace(cs, len, {Measure::Sine, false}, ex,
                          [&](std::int64_t i, std::int64_t p) { return Point64{L + pr.f + i, p}; }, out);
    }
    case 6: {  // 3, vertical: along the left edge from below
      const std::int64_t len = nH - 1 - pr.c;
      FillTrace(cs, len, [&](std::int64_t j, std::int64_t k, Point64& at, std::int64_t& v) {
        at = {L + 1 + k, T + pr.c + j}, v = k;
        return until(k, nW - 3);
      });
      return MeasureTrace(cs, len, {Measure::Cosine, false}, ex,
                          [&](std::int64_t i, std::int64_t p) { return Point64{L + p, T + pr.c + i}; }, out);
    }
    case 7: {  // 3, horizontal: along the bottom edge
      const std::int64_t len = pr.g;
      FillTrace(cs, len, [&](std::int64_t j, std::int64_t i, Point64& at, std::int64_t& v) {
        const std::int64_t k = B - 2 - i;
        at = {L + j, k + 1}, v = k;
        return k >= T - 1;
      });
      return MeasureTrace(cs, len, {Measure::Sine, false}, ex,
                          [&](std::int64_t i, std::int64_t p) { return Point64{L + i, p}; }, out);
    }
    case 8: {  // 4, vertical: along the right edge from below
      const std::int64_t len = nH - 1 - pr.d;
      FillTrace(cs, len, [&](std::int64_t j, std::int64_t i, Point64& at, std::int64_t& v) {
        const std::int64_t x = R - 2 - i;
        at = {x, T + pr.d + j}, v = x;
        return x >= L + 2;
      });
      return MeasureTrace(cs, len, {Measure::Sine, true}, ex,
                          [&](std::int64_t i, std::int64_t p) { return Point64{p, T + pr.d + i}; }, out);
    }
    default: {  // 4, horizontal: along the bottom edge from the right
      const std::int64_t len = nW - pr.h;
      FillTrace(cs, len, [&](std::int64_t j, std::int64_t i, Point64& at, std::int64_t& v) {
        const std::int64_t k = B - 2 - i;
        at = {L + pr.h + j + 1, k + 1}, v = k;
        return k >= T + 2;
      });
      return MeasureTrace(cs, len, {Measure::Cosine, false}, ex,
                          [&](std::int64_t i, std::int64_t p) { return Point64{L + pr.h + i, p}; }, out);
    }
  }
}

struct Margins {
  std::int64_t top = 0, left = 0, bottom = 0, right = 0;
};

class Cropper {
 public:
  Cropper(const Window& win, bool ex, const Margins& m) : win_(win), ex_(ex), m_(m) {}

  Found Rect(std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b) const noexcept {
    Found f;
    f.rect = {static_cast<LONG>(win_.left + l), static_cast<LONG>(win_.top + t), static_cast<LONG>(win_.left + r),
              static_cast<LONG>(win_.top + b)};
    return f;
  }
  // The box with a margin of 1, one shorter at top and bottom when square.
  Found Margin1(const Box& bx, bool squareRule, float angle) const noexcept {
    const std::int64_t shrink = squareRule && bx.B - bx.T == bx.R - bx.L ? 1 : 0;
    Found f = Rect(bx.L + 1, bx.T + 1 + shrink, bx.R - 1, bx.B - 1 - shrink);
    f.angle = angle;
    return f;
  }

  Found Run(CropSearch& cs) const noexcept {
    const std::int64_t W = cs.W(), H = cs.H();
    cs.BuildLuminance();
    cs.BuildEdges();
    cs.BuildProjections();
    Box bx{};
    if (!cs.FindBox(bx.T, bx.B, bx.L, bx.R)) return Found{};

    // A bright surround: the document's edges cannot be told from the
    // scan's; the side found bright moves to the window's border.
    if (!ex_) {
      bool bright = true;
      if (cs.RowMean(4) > 150) {
        bx.T = 1;
      } else if (cs.RowMean(H - 5) > 150) {
        bx.B = H - 2;
      } else if (cs.ColumnMean(4, 1, H - 2) > 150) {
        bx.L = 1;
      } else if (cs.ColumnMean(W - 4, 0, H - 3) > 150) {
        bx.R = W - 4;
      } else {
        bright = false;
      }
      if (bright) return Margin1(bx, false, 0);
    }

    const Probes pr = Probe(cs, bx);
    const std::int64_t nW = bx.nW(), nH = bx.nH();
    if (ex_ && ((pr.a == nH && pr.c == 0) || (pr.b == nH && pr.d == 0) || (pr.e == nW && pr.f == 0) ||
                (pr.g == nW && pr.h == 0)))
      return Found{};

    const std::int64_t p[5] = {0, pr.a, pr.b, nH - 1 - pr.c, nH - 1 - pr.d};
    const std::int64_t q[5] = {0, pr.e, nW - pr.f, pr.g, nW - pr.h};
    Corner corner[5];
    for (int k = 1; k <= 4; ++k) {
      if (p[k] < 3 && q[k] < 3) continue;
      corner[k].attempted = true;
      bool valid = false;
      if (p[k] >= q[k]) valid = MeasureCorner(cs, bx, pr, k, true, ex_, corner[k]);
      if ((p[k] < q[k] || !valid) && q[k] >= 3) valid = MeasureCorner(cs, bx, pr, k, false, ex_, corner[k]);
      corner[k].valid = valid;
    }
    int validCount = 0;
    bool attemptedInvalid = false;
    for (int k = 1; k <= 4; ++k) {
      validCount += corner[k].valid;
      attemptedInvalid = attemptedInvalid || (corner[k].attempted && !corner[k].valid);
    }
    if (validCount < 2 || attemptedInvalid) return Rect(bx.L + 2, bx.T + 2, bx.R - 2, bx.B - 2);
    return Angles(bx, corner, W, H);
  }

 private:
  Found Angles(Box bx, const Corner (&corner)[5], std::int64_t W, std::int64_t H) const noexcept {
    double alpha[5] = {};
    double sum = 0, maxA = -90, minA = 90, smallSum = 0, largeSum = 0;
    int n = 0, smallN = 0, largeN = 0;
    for (int k = 1; k <= 4; ++k) {
      if (!corner[k].valid) continue;
      alpha[k] = std::asin(corner[k].s) * kDegreesPerRadian;
      sum += alpha[k], ++n;
      maxA = std::max(maxA, alpha[k]), minA = std::min(minA, alpha[k]);
      if (alpha[k] < 3.5) smallSum += alpha[k], ++smallN;
      if (alpha[k] > 86.5) largeSum += alpha[k], ++largeN;
    }
    if (largeN >= 3) return Margin1(bx, true, static_cast<float>(90 - largeSum / largeN));
    if (smallN >= 3) return Margin1(bx, true, static_cast<float>(360 - smallSum / smallN));

    // Mixed angles: the one outlying extreme takes the other extreme's value.
    const double meanValid = sum / n;
    int outlier = 0;
    if (meanValid - minA > maxA - meanValid && meanValid - minA > 2.5) {
      for (int k = 1; k <= 4; ++k)
        if (alpha[k] == minA) alpha[k] = maxA, outlier = k;
    } else if (meanValid - minA <= maxA - meanValid && maxA - meanValid > 2.5) {
      for (int k = 1; k <= 4; ++k)
        if (alpha[k] == maxA) alpha[k] = minA, outlier = k;
    }
    const double mu4 = (alpha[4] + alpha[3] + alpha[2] + alpha[1]) * 0.25;
    for (int k = 1; k <= 4; ++k)
      if (std::fabs(alpha[k] - mu4) > 2.5) return Margin1(bx, false, 0);

    // Vertices where two corner lines meet. A pair is used only when both
    // corners measured an angle and neither is the outlier; a vertex that
    // is not finite (parallel or level lines) counts as not computed.
    auto usable = [&](int i, int j) { return alpha[i] != 0 && alpha[j] != 0 && outlier != i && outlier != j; };
    const Corner &c1 = corner[1], &c2 = corner[2], &c3 = corner[3], &c4 = corner[4];
    auto vertex = [](double value, std::int64_t fallback) {
      return std::isfinite(value) ? std::int64_t{ToInt32(value)} : fallback;
    };
    std::int64_t newTop = bx.T, newLeft = bx.L, newBottom = bx.B, newRight = bx.R;
    if (usable(1, 2)) newTop = vertex((c1.c - c2.c) / (c1.k - c2.k) + 1, bx.T);
    if (usable(1, 3)) newLeft = vertex(c1.c - c1.k * ((c1.c - c3.c) / (c1.k - c3.k)) + 1, bx.L);
    if (usable(3, 4)) newBottom = vertex((c3.c - c4.c) / (c3.k - c4.k) - 1, bx.B);
    if (usable(2, 4)) newRight = vertex(c2.c - c2.k * ((c2.c - c4.c) / (c2.k - c4.k)) - 1, bx.R);
    const float angle = static_cast<float>(mu4 < 45 ? 360 - mu4 : 90 - mu4);

    if (ex_) {
      if (newTop + m_.top < -5 || newLeft + m_.left < -5 || newBottom > m_.bottom + m_.top + H + 5 ||
          newRight > m_.right + m_.left + W + 5)
        return Margin1(bx, false, 0);
      if (newBottom > m_.bottom + m_.top + H) newBottom = H;
      if (newRight > m_.right + m_.left + W) newRight = W;
      Found f = Rect(newLeft + 1, newTop + 1, newRight - 1, newBottom - 1);
      f.angle = angle;
      return f;
    }
    if (newTop < -5 || newLeft < -5 || newBottom > H + 5 || newRight > W + 5) return Margin1(bx, false, 0);
    newTop = std::max<std::int64_t>(newTop, 0), newLeft = std::max<std::int64_t>(newLeft, 0);
    newBottom = std::min(newBottom, H), newRight = std::min(newRight, W);
    if (alpha[1] != 0) {
      if (alpha[2] != 0 && newTop < bx.T - 3) bx.T = newTop;
      if (alpha[3] != 0 && newLeft < bx.L - 3) bx.L = newLeft;
    }
    if (alpha[4] != 0) {
      if (alpha[3] != 0 && newBottom > bx.B + 3) bx.B = newBottom;
      if (alpha[2] != 0 && newRight > bx.R + 3) bx.R = newRight;
    }
    return Margin1(bx, true, angle);
  }

  Window win_;
  bool ex_;
  Margins m_;
};

Found AutoCrop(const BYTE* data, DWORD bpl, DWORD width, DWORD height, DWORD direction, const ImageRegion* window,
               bool ex, const ImageRegion* outer) noexcept {
  if (data == nullptr) return Found{};
  const Window win = ClipToImage(OrderedRegion(window, width, height), width, height);
  if (win.empty()) return Found{};
  Margins m;
  if (ex) {
    const ImageRegion o = outer != nullptr
                              ? *outer
                              : ImageRegion{0, 0, static_cast<LONG>(width - 1), static_cast<LONG>(height - 1)};
    const DWORD right = win.left + win.width - 1, bottom = win.top + win.height - 1;
    if (static_cast<DWORD>(o.left) > win.left || static_cast<DWORD>(o.top) > win.top ||
        static_cast<DWORD>(o.right) < right || static_cast<DWORD>(o.bottom) < bottom)
      return Found{};
    m.top = std::int64_t{static_cast<LONG>(win.top)} - o.top;
    m.left = std::int64_t{static_cast<LONG>(win.left)} - o.left;
    m.bottom = std::int64_t{o.bottom} - static_cast<LONG>(bottom);
    m.right = std::int64_t{o.right} - static_cast<LONG>(right);
  }
  const DWORD minimum = ex ? 10 : 5;
  if (win.width < minimum || win.height < minimum) return Found{};
  CropSearch cs(ImageRows{data, bpl, height, IsBottomUp(direction)}, win);
  // A call that cannot have its work buffers finds nothing.
  if (!cs.Allocate()) return Found{};
  return Cropper(win, ex, m).Run(cs);
}

// ---- Skew on a known background ----

// Counts document pixels along a walk: a background pixel resets the count,
// any other adds one; the walk stops at the third document pixel in a row.
struct RunCounter {
  int n = 0;
  bool Step(bool background) noexcept {
    n = background ? 0 : n + 1;
    return n == 3;
  }
};

template <int B>
float RotateAngle(const BYTE* data, DWORD bpl, DWORD width, DWORD height, DWORD direction, DWORD levelSlot,
                  const ImageRegion* window) noexcept {
  if (data == nullptr) return 0.0f;
  const Window win = ClipToImage(OrderedRegion(window, width, height), width, height);
  // The corners read rows 1 and H - 2 and columns 1 and W - 2.
  if (win.width < 3 || win.height < 3) return 0.0f;
  const ImageRows rows{data, bpl, height, IsBottomUp(direction)};
  const BYTE level = SlotByte(levelSlot);
  const std::int64_t W = win.width, H = win.height;
  auto background = [&](std::int64_t x, std::int64_t y) {
    // Only corner A's column scan reaches one row below the window; where
    // the image ends there, that pixel counts as background.
    if (win.top + y >= height) return true;
    const BYTE* p = rows.Row(static_cast<DWORD>(win.top + y)) + static_cast<std::size_t>(win.left + x) * B;
    for (int k = 0; k < B; ++k)
      if (p[k] >= level) return false;
    return true;
  };
  // Position where a walk stops, or `none`.
  auto scan = [&](std::int64_t count, std::int64_t none, auto pixel) {
    RunCounter rc;
    for (std::int64_t i = 0; i < count; ++i) {
      const Point64 at = pixel(i);
      if (rc.Step(background(at.x, at.y))) return i;
    }
    return none;
  };
  // A line check passes when the walk never meets three document pixels.
  auto clear = [&](std::int64_t from, std::int64_t to, auto column) {
    RunCounter rc;
    for (std::int64_t y = from; y <= to; ++y) {
      const std::int64_t x = std::clamp<std::int64_t>(column(y), 0, W - 1);
      if (rc.Step(background(x, y))) return false;
    }
    return true;
  };
  auto degrees = [](double v) {
    double a = std::asin(v) * 57.2957805;
    return static_cast<float>(a > 45 ? a + 270 : a);
  };

  // A, top-left.
  const std::int64_t p1 = scan(W, W, [](std::int64_t i) { return Point64{i, 1}; });
  const std::int64_t p2 = scan(H, H, [](std::int64_t i) { return Point64{1, i + 1}; });
  if (p1 >= 4 && p2 >= 4) {
    const double q = double(p1 - 4) / double(p2 - 4);
    if (clear(0, p2 - 4, [&](std::int64_t y) { return std::max<std::int64_t>(ToInt32(double(p1 - 4) - q * y), 0); }))
      return degrees(double(p2 - 2) / std::sqrt(double(p1 - 2) * (p1 - 2) + double(p2 - 2) * (p2 - 2)));
  }
  // B, top-right.
  const std::int64_t cBi = scan(W - 1, -1, [&](std::int64_t i) { return Point64{W - 1 - i, 1}; });
  const std::int64_t cBx = cBi < 0 ? 0 : W - 1 - cBi;
  const std::int64_t pB = scan(H, H, [&](std::int64_t i) { return Point64{W - 2, i}; });
  if (pB >= 4 && static_cast<DWORD>(cBx) < static_cast<DWORD>(W - 4)) {
    const double q = double(W - cBx - 4) / double(pB - 4);
    if (clear(0, pB - 4, [&](std::int64_t y) { return std::min<std::int64_t>(ToInt32(q * y + cBx + 4), W - 1); }))
      return degrees(double(W - cBx - 3) /
                     std::sqrt(double(W - cBx - 3) * (W - cBx - 3) + double(pB - 2) * (pB - 2)));
  }
  // C, bottom-left.
  const std::int64_t pC = scan(W, W, [&](std::int64_t i) { return Point64{i, H - 2}; });
  const std::int64_t eCi = scan(H - 1, -1, [&](std::int64_t i) { return Point64{1, H - 2 - i}; });
  const std::int64_t eC = eCi < 0 ? 0 : 1 + (H - 2 - eCi);
  if (static_cast<DWORD>(eC + 1) < static_cast<DWORD>(H - 3) && pC >= 4) {
    const double q = double(pC - 4) / double(H - eC - 4);
    if (clear(eC + 4, H - 1,
              [&](std::int64_t y) { return std::min<std::int64_t>(ToInt32(double(y - eC - 4) * q), pC - 4); }))
      return degrees(double(pC - 2) / std::sqrt(double(pC - 2) * (pC - 2) + double(H - eC - 3) * (H - eC - 3)));
  }
  // D, bottom-right.
  const std::int64_t cDi = scan(W - 1, -1, [&](std::int64_t i) { return Point64{W - 1 - i, H - 2}; });
  const std::int64_t cD = cDi < 0 ? 0 : W - 1 - cDi;
  const std::int64_t eDi = scan(H - 1, -1, [&](std::int64_t i) { return Point64{W - 2, H - 2 - i}; });
  const std::int64_t eD = eDi < 0 ? 0 : 1 + (H - 2 - eDi);
  if (static_cast<DWORD>(eD + 1) < static_cast<DWORD>(H - 3) && static_cast<DWORD>(cD + 1) < static_cast<DWORD>(W - 3)) {
    const double q = double(W - cD - 4) / double(H - eD - 4);
    if (clear(eD + 4, H - 1, [&](std::int64_t y) {
          return std::min<std::int64_t>(ToInt32(double(H - y - 1) * q + cD + 4), W - 1);
        }))
      return degrees(double(H - eD - 3) / std::sqrt(double(H - eD - 3) * (H - eD - 3) + double(W - cD - 3) * (W - cD - 3)));
  }
  return 0.0f;
}

void Store(const Found& f, ImageRegion* found, float* angle) noexcept {
  if (found != nullptr) *found = f.rect;
  if (angle != nullptr) *angle = f.angle;
}

}  // namespace

// The multiplier that stands for 1/255 lies just below it, so the top entry
// is fixed at 254 (white sums to 762).
const std::array<std::uint8_t, 256>& CropGammaTable() noexcept {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 255; ++i)
      t[i] = static_cast<std::uint8_t>(ToInt32(255.0 * std::pow(i * 0.00392156862745098, 0.72)));
    t[255] = 254;
    return t;
  }();
  return table;
}

}  // namespace rastil

using namespace rastil;

void WINAPI AutoCropColor(const BYTE* data, DWORD bytesPerLine, DWORD width, DWORD height, ImageRegion* found,
                          float* angle, DWORD direction, const ImageRegion* window) {
  Store(AutoCrop(data, bytesPerLine, width, height, direction, window, false, nullptr), found, angle);
}
void WINAPI AutoCropColorEx(const BYTE* data, DWORD bytesPerLine, DWORD width, DWORD height, ImageRegion* found,
                            float* angle, DWORD direction, const ImageRegion* window, const ImageRegion* outer) {
  Store(AutoCrop(data, bytesPerLine, width, height, direction, window, true, outer), found, angle);
}
float WINAPI RotateAngleColor(const BYTE* data, DWORD bytesPerLine, DWORD width, DWORD height, DWORD direction,
                              DWORD backgroundLevel, const ImageRegion* window) {
  return RotateAngle<3>(data, bytesPerLine, width, height, direction, backgroundLevel, window);
}
float WINAPI RotateAngleGray(const BYTE* data, DWORD bytesPerLine, DWORD width, DWORD height, DWORD direction,
                             DWORD backgroundLevel, const ImageRegion* window) {
  return RotateAngle<1>(data, bytesPerLine, width, height, direction, backgroundLevel, window);
}
