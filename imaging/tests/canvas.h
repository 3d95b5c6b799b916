// Synthetic scans for the whole-image tests: 24-bit canvases with documents
// drawn as (turned) convex polygons, and rectangle comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "imaging/rastil.h"

namespace rastil::testing {

// Each edge of `got` within `slack` of `want` (0: equal).
inline void ExpectRegion(const ImageRegion& got, const ImageRegion& want, const std::string& what, int slack = 0) {
  EXPECT_NEAR(got.left, want.left, slack) << what;
  EXPECT_NEAR(got.top, want.top, slack) << what;
  EXPECT_NEAR(got.right, want.right, slack) << what;
  EXPECT_NEAR(got.bottom, want.bottom, slack) << what;
}

struct Rgb {
  std::uint8_t b0, b1, b2;
};

using Polygon = std::vector<std::pair<double, double>>;

// A w x h rectangle centred at (cx, cy), turned by `degrees` clockwise as
// seen with the first row on top.
inline Polygon TurnedRect(double cx, double cy, double w, double h, double degrees) {
  const double a = degrees * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
  Polygon p;
  for (auto [x, y] : {std::pair{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}})
    p.emplace_back(cx + x * c - y * s, cy + x * s + y * c);
  return p;
}

class Canvas {
 public:
  Canvas(DWORD width, DWORD height, Rgb fill, DWORD padding = 1)
      : width_(width), height_(height), bpl_(3 * width + padding), px_(static_cast<std::size_t>(bpl_) * height) {
    for (DWORD y = 0; y < height; ++y)
      for (DWORD x = 0; x < width; ++x) Set(x, y, fill);
  }
  void Set(DWORD x, DWORD y, Rgb c) {
    std::uint8_t* p = px_.data() + static_cast<std::size_t>(y) * bpl_ + 3 * x;
    p[0] = c.b0, p[1] = c.b1, p[2] = c.b2;
  }
  const std::uint8_t* At(DWORD x, DWORD y) const { return px_.data() + static_cast<std::size_t>(y) * bpl_ + 3 * x; }
  // Every pixel whose centre lies inside the convex polygon (either winding).
  void Fill(const Polygon& poly, Rgb c) {
    for (DWORD y = 0; y < height_; ++y)
      for (DWORD x = 0; x < width_; ++x)
        if (Inside(poly, x + 0.5, y + 0.5)) Set(x, y, c);
  }
  DWORD width() const { return width_; }
  DWORD height() const { return height_; }
  DWORD bpl() const { return bpl_; }
  const std::uint8_t* data() const { return px_.data(); }
  std::uint8_t* data() { return px_.data(); }
  const std::vector<std::uint8_t>& bytes() const { return px_; }
  // The rows in the opposite memory order, for bottom-up callers.
  std::vector<std::uint8_t> Flipped() const {
    std::vector<std::uint8_t> out(px_.size());
    for (DWORD y = 0; y < height_; ++y)
      std::memcpy(out.data() + static_cast<std::size_t>(y) * bpl_,
                  px_.data() + static_cast<std::size_t>(height_ - 1 - y) * bpl_, bpl_);
    return out;
  }

 private:
  static bool Inside(const Polygon& p, double x, double y) {
    int sign = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
      const auto [x0, y0] = p[i];
      const auto [x1, y1] = p[(i + 1) % p.size()];
      const double cross = (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0);
      const int s = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
      if (s != 0) {
        if (sign != 0 && s != sign) return false;
        sign = s;
      }
    }
    return true;
  }

  DWORD width_, height_, bpl_;
  std::vector<std::uint8_t> px_;
};

}  // namespace rastil::testing
