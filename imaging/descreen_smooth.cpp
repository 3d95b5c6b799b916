// The plain smoothing kernels of descreen. Kernels 12 and 13 are kernels
// 10 and 11 with every column offset doubled (taps two pixels apart), so
// one formula set serves both with d = 1 or 2: the d columns at each end
// ("outer") and the next d columns ("inner") have formulas of their own,
// and every column is written exactly once.
#include "imaging/descreen_smooth.h"

namespace rastil {
namespace {

struct Taps {
  const std::uint8_t* a;
  const std::uint8_t* b;
  const std::uint8_t* c;
  std::ptrdiff_t s;  // bytes between neighbouring pixels of a channel
  std::int32_t A(std::ptrdiff_t x) const { return a[x * s]; }
  std::int32_t B(std::ptrdiff_t x) const { return b[x * s]; }
  std::int32_t C(std::ptrdiff_t x) const { return c[x * s]; }
};

// Kernels 10 and 12: interior 1 2 2 2 1 / 2 2 4 2 2 / 1 2 2 2 1 over 28.
std::int32_t Smooth28(const Taps& t, std::ptrdiff_t x, std::ptrdiff_t w, std::ptrdiff_t d) {
  if (x < d) {
    return (t.A(x) + t.A(x + d) + 2 * t.B(x) + t.B(x + d) + t.B(x + 2 * d) + t.C(x) + t.C(x + d)) / 8;
  }
  if (x >= w - d) {
    return (t.A(x - d) + t.A(x) + t.B(x - 2 * d) + t.B(x - d) + 2 * t.B(x) + t.C(x - d) + t.C(x)) / 8;
  }
  if (x < 2 * d) {
    return (2 * t.A(x - d) + 2 * t.A(x) + 2 * t.A(x + d) + t.A(x + 2 * d) + 2 * t.B(x - d) + 4 * t.B(x) +
            2 * t.B(x + d) + 2 * t.B(x + 2 * d) + 2 * t.C(x - d) + 2 * t.C(x) + 2 * t.C(x + d) + t.C(x + 2 * d)) /
           24;
  }
  if (x >= w - 2 * d) {
    return (t.A(x - 2 * d) + 2 * t.A(x - d) + 2 * t.A(x) + 2 * t.A(x + d) + 2 * t.B(x - 2 * d) + 2 * t.B(x - d) +
            4 * t.B(x) + 2 * t.B(x + d) + t.C(x - 2 * d) + 2 * t.C(x - d) + 2 * t.C(x) + 2 * t.C(x + d)) /
           24;
  }
  return (t.A(x - 2 * d) + 2 * t.A(x - d) + 2 * t.A(x) + 2 * t.A(x + d) + t.A(x + 2 * d) + 2 * t.B(x - 2 * d) +
          2 * t.B(x - d) + 4 * t.B(x) + 2 * t.B(x + d) + 2 * t.B(x + 2 * d) + t.C(x - 2 * d) + 2 * t.C(x - d) +
          2 * t.C(x) + 2 * t.C(x + d) + t.C(x + 2 * d)) /
         28;
}

// Kernels 11 and 13: interior 0 1 2 1 0 / 1 2 4 2 1 / 0 1 2 1 0 over 18; the
// inner columns take the 3 x 3 pattern 1 2 1 / 2 4 2 / 1 2 1 over 16.
std::int32_t Smooth18(const Taps& t, std::ptrdiff_t x, std::ptrdiff_t w, std::ptrdiff_t d) {
  if (x < d) return (2 * t.A(x) + t.A(x + d) + 4 * t.B(x) + 2 * t.B(x + d) + 2 * t.C(x) + t.C(x + d)) / 12;
  if (x >= w - d) return (t.A(x - d) + 2 * t.A(x) + 2 * t.B(x - d) + 4 * t.B(x) + t.C(x - d) + 2 * t.C(x)) / 12;
  const std::int32_t cross = t.A(x - d) + 2 * t.A(x) + t.A(x + d) + 2 * t.B(x - d) + 4 * t.B(x) + 2 * t.B(x + d) +
                             t.C(x - d) + 2 * t.C(x) + t.C(x + d);
  if (x < 2 * d || x >= w - 2 * d) return cross / 16;
  return (cross + t.B(x - 2 * d) + t.B(x + 2 * d)) / 18;
}

}  // namespace

void SmoothPlain(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step,
                 const DescreenRowParams& p) {
  const std::ptrdiff_t s = step;
  const std::ptrdiff_t width = samples / step;
  const std::ptrdiff_t d = p.id >= 12 ? 2 : 1;
  const bool heavy = p.id == 10 || p.id == 12;
  for (std::ptrdiff_t ch = 0; ch < s; ++ch) {
    const Taps t{w.above + ch, w.centre + ch, w.below + ch, s};
    for (std::ptrdiff_t x = 0; x < width; ++x)
      out[x * s + ch] = static_cast<std::uint8_t>(heavy ? Smooth28(t, x, width, d) : Smooth18(t, x, width, d));
  }
}

}  // namespace rastil
