// Content classification of a colour scan (AutoTypeColor): coloured strokes
// (2), uniform mid-tone areas (1), or neither (0). Pixels pass a tone curve;
// coloured line work is looked for first, then three tone levels by Otsu's
// criterion split the pixels into classes whose uniform 3 x 3 areas and
// their clusters decide.
#include <algorithm>
#include <cmath>

#include "imaging/analysis.h"
#include "imaging/common.h"
#include "imaging/whole_image.h"

namespace rastil {

const std::array<std::uint8_t, 256>& ToneTable() noexcept {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 32; ++i) {
      const double x = i;
      const double cubic = 91035.0 * x - 596.0625 * x * x - 6.7734 * x * x * x;
      t[i] = static_cast<std::uint8_t>(ToInt32(cubic * 6.030862941101084e-08 * 509.33507095));
    }
    for (int i = 32; i < 256; ++i) {
      const float x = static_cast<float>(i) * 0.003921569f;
      t[i] = static_cast<std::uint8_t>(ToInt32(255.0 * std::pow(static_cast<double>(x), 0.6666666666666666)));
    }
    return t;
  }();
  return table;
}

const std::array<double, 256>& SaturationThresholds() noexcept {
  // The step from 0.1 up to 0.199 between indices 127 and 128 belongs to
  // the table.
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int j = 0; j < 256; ++j) {
      if (j < 32) {
        t[j] = 1.0;
      } else if (j < 128) {
        t[j] = std::pow((128 - j) * 0.009375, 4) + 0.1;
      } else {
        t[j] = 0.1 + 0.00078125 * (255 - j);
      }
    }
    return t;
  }();
  return table;
}

namespace {

// Otsu's threshold over g[0 .. m - 1], candidates 0 to `last`. w, mu, N and
// T are exact integers held as doubles; N - w is rounded to single precision
// and the best criterion is kept in single precision.
int OtsuThreshold(const std::uint32_t* g, int m, int last) noexcept {
  double n = 0, total = 0;
  for (int j = 0; j < m; ++j) n += g[j], total += double(j) * g[j];
  float best = -1.0f;
  int threshold = 0;
  double w = 0, mu = 0;
  for (int i = 0; i <= last && i < m; ++i) {
    w += g[i];
    mu += double(i) * g[i];
    if (w < 1) continue;
    if (n - w < 1) break;
    const double diff = w * total / n - mu;
    const double c = diff * diff / w / static_cast<double>(static_cast<float>(n - w));
    if (c > static_cast<double>(best)) best = static_cast<float>(c), threshold = i;
  }
  return threshold;
}

class TypeSearch {
 public:
  TypeSearch(std::int64_t w, std::int64_t h) : w_(w), h_(h), n_(w * h) {}

  bool Allocate() noexcept {
    const auto n = static_cast<std::size_t>(n_);
    intensity_ = WorkArray<std::uint8_t>::Make(n);
    flags_ = WorkArray<std::uint8_t>::Make(n, true);
    blocks_ = WorkArray<std::uint8_t>::Make(n, true);
    return intensity_ && flags_ && blocks_;
  }

  LONG Run(const BYTE* data, DWORD bpl, const Window& win) noexcept {
    const std::int64_t coloured = Flags(data, bpl, win);
    if (coloured > 3 && ColouredLines()) return 2;

    std::uint32_t hist[256] = {};
    for (std::int64_t i = 0; i < n_; ++i) ++hist[intensity_[i]];
    int lo = 0, hi = 255;
    while (hist[lo] == 0) ++lo;
    while (hist[hi] == 0) --hi;
    if (hi - lo < 10) return 0;
    const int q = (hi - lo) / 4;
    std::int64_t extremes = 0;
    for (int j = lo; j <= lo + q - 1; ++j) extremes += hist[j];
    for (int j = hi - q + 1; j <= hi; ++j) extremes += hist[j];
    if (extremes > 9 * n_ / 10) return 0;

    const int t1 = OtsuThreshold(hist, 256, 254);
    const int t0 = OtsuThreshold(hist, t1, t1 - 2);
    const int t2 = t1 + OtsuThreshold(hist + t1, 256 - t1, 254 - t1);
    // Classes into the flags map (0 to 2); the brightest join the darkest.
    for (std::int64_t i = 0; i < n_; ++i) {
      const int k = intensity_[i];
      flags_[i] = static_cast<std::uint8_t>(k < t0 ? 0 : (k < t1 ? 1 : (k < t2 ? 2 : 0)));
    }
    return UniformAreas() ? 1 : 0;
  }

 private:
  std::size_t At(std::int64_t x, std::int64_t y) const noexcept { return static_cast<std::size_t>(y * w_ + x); }

  // Toned pixels: intensity index and colour flag. Returns the number of
  // coloured pixels.
  std::int64_t Flags(const BYTE* data, DWORD bpl, const Window& win) noexcept {
    const auto& tone = ToneTable();
    const auto& limit = SaturationThresholds();
    std::int64_t coloured = 0;
    for (std::int64_t y = 0; y < h_; ++y) {
      const BYTE* p = data + static_cast<std::size_t>(win.top + y) * bpl + static_cast<std::size_t>(win.left) * 3;
      for (std::int64_t x = 0; x < w_; ++x, p += 3) {
        const int b0 = tone[p[0]], b1 = tone[p[1]], b2 = tone[p[2]];
        const int sum = b0 + b1 + b2, mn = std::min({b0, b1, b2});
        // One less than sum / 3 for multiples of 3.
        const int k = sum >= 1 ? (sum - 1) / 3 : 0;
        const double saturation = sum == 0 ? 1.0 : 1.0 - 3.0 * mn / sum;
        intensity_[At(x, y)] = static_cast<std::uint8_t>(k);
        const bool isColoured = saturation > limit[k];
        flags_[At(x, y)] = isColoured ? 1 : 0;
        coloured += isColoured;
      }
    }
    return coloured;
  }

  // 2 x 2 blocks of coloured pixels and the lines they form.
  bool ColouredLines() noexcept {
    std::int64_t nb = 0;
    for (std::int64_t y = 1; y <= h_ - 3; ++y)
      for (std::int64_t x = 1; x <= w_ - 3; ++x) {
        const bool set = flags_[At(x, y)] && flags_[At(x + 1, y)] && flags_[At(x, y + 1)] && flags_[At(x + 1, y + 1)];
        blocks_[At(x, y)] = set ? 1 : 0;
        nb += set;
      }
    auto block = [&](std::int64_t x, std::int64_t y) {
      return x >= 1 && x <= w_ - 3 && y >= 1 && y <= h_ - 3 && blocks_[At(x, y)] != 0;
    };
    std::int64_t lines = 0;
    for (std::int64_t y = 1; y <= h_ - 4; ++y)
      for (std::int64_t x = 1; x <= w_ - 4; ++x) {
        if (!block(x, y)) continue;
        lines += block(x + 1, y) && block(x + 2, y);
        lines += block(x, y + 1) && block(x, y + 2);
        lines += block(x + 1, y + 1) && block(x + 2, y + 2);
      }
    return (nb >= 10 && lines > 12) || (nb < 10 && lines > 3);
  }

  // Uniform 3 x 3 areas of class 1 or 2 (into the blocks map) and 2 x 2
  // clusters of them.
  bool UniformAreas() noexcept {
    std::fill_n(blocks_.data(), static_cast<std::size_t>(n_), std::uint8_t{0});
    std::int64_t uniform = 0;
    for (std::int64_t y = 1; y <= h_ - 2; ++y)
      for (std::int64_t x = 1; x <= w_ - 2; ++x) {
        const std::uint8_t c = flags_[At(x, y)];
        if (c == 0) continue;
        bool same = true;
        for (std::int64_t dy = -1; dy <= 1 && same; ++dy)
          for (std::int64_t dx = -1; dx <= 1 && same; ++dx) same = flags_[At(x + dx, y + dy)] == c;
        blocks_[At(x, y)] = same ? 1 : 0;
        uniform += same;
      }
    std::int64_t clusters = 0;
    for (std::int64_t y = 1; y <= h_ - 3 && clusters <= 2; ++y)
      for (std::int64_t x = 2; x <= w_ - 2; ++x)
        clusters += blocks_[At(x - 1, y)] && blocks_[At(x, y)] && blocks_[At(x - 1, y + 1)] && blocks_[At(x, y + 1)];
    return uniform > n_ / 500 && clusters > 2;
  }

  std::int64_t w_, h_, n_;
  WorkArray<std::uint8_t> intensity_;
  WorkArray<std::uint8_t> flags_;   // colour flags, then classes
  WorkArray<std::uint8_t> blocks_;  // colour blocks, then uniform flags
};

}  // namespace
}  // namespace rastil

using namespace rastil;

LONG WINAPI AutoTypeColor(const BYTE* data, DWORD bytesPerLine, DWORD width, DWORD height, const ImageRegion* window) {
  if (data == nullptr) return 0;
  const Window win = ClipToImage(OrderedRegion(window, width, height), width, height);
  if (win.empty()) return 0;
  TypeSearch search(win.width, win.height);
  if (!search.Allocate()) return 0;
  return search.Run(data, bytesPerLine, win);
}
