// Halftone screen analysis: the window in which a screen can best be
// measured (AutoDescreenColor) and the screen frequency measured there by a
// two-dimensional Fourier transform (DetectLpiColor).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "imaging/analysis.h"
#include "imaging/common.h"
#include "imaging/fft_kernel.h"
#include "imaging/whole_image.h"

namespace rastil {

// ---- Fourier transforms ----

SineTable MakeSineTable() noexcept {
  SineTable s{};
  double angle = 6.2831852;
  for (int k = 1; k <= kSineTableTop; ++k) {
    angle *= 0.5;
    s[k] = std::sin(angle);
  }
  return s;
}

namespace {

bool PowerOfTwo(int n) noexcept { return n > 0 && (n & (n - 1)) == 0; }
int Log2(int n) noexcept {
  int k = 0;
  while ((1 << k) < n) ++k;
  return k;
}

}  // namespace

int Fft1D(float* data, int n, int direction, const SineTable& s) noexcept {
  if (!PowerOfTwo(n) || Log2(n) + 1 > kSineTableTop) return -1;
  // Bit-reversal permutation.
  for (int i = 0, j = 0; i < n; ++i) {
    if (i < j) {
      std::swap(data[2 * i], data[2 * j]);
      std::swap(data[2 * i + 1], data[2 * j + 1]);
    }
    int m = n >> 1;
    while (m >= 1 && j >= m) {
      j -= m;
      m >>= 1;
    }
    j += m;
  }
  // Butterflies; the twiddle factor w runs by w <- w + w (wpr + i wpi).
  for (int h = 1, k = 1; h < n; h <<= 1, ++k) {
    const double wpr = -2.0 * s[k + 1] * s[k + 1];
    const double wpi = direction == -1 ? -s[k] : s[k];
    double wr = 1.0, wi = 0.0;
    for (int j = 0; j < h; ++j) {
      for (int a = j; a < n; a += 2 * h) {
        float* pa = data + 2 * a;
        float* pb = data + 2 * (a + h);
        const double tr = wr * pb[0] - wi * pb[1];
        const double ti = wr * pb[1] + wi * pb[0];
        pb[0] = static_cast<float>(pa[0] - tr);
        pb[1] = static_cast<float>(pa[1] - ti);
        pa[0] = static_cast<float>(pa[0] + tr);
        pa[1] = static_cast<float>(pa[1] + ti);
      }
      const double wt = wr;
      wr = wr + (wr * wpr - wi * wpi);
      wi = wi + (wi * wpr + wt * wpi);
    }
  }
  if (direction == 1) {
    const auto fn = static_cast<float>(n);
    for (int i = 0; i < 2 * n; ++i) data[i] /= fn;
  }
  return 1;
}

namespace {

// A matrix of complex values held as a plane of real and a plane of
// imaginary parts, `cols` values a row.
struct Planes {
  float* re;
  float* im;
  int rows, cols;
  std::size_t At(int y, int x) const noexcept { return static_cast<std::size_t>(y) * cols + x; }
};

// The twiddle factors of every stage of an n-point transform, made by the
// recurrence of Fft1D, so the values are those Fft1D uses: stage k (half-span
// h = 2^(k-1)) keeps its h factors from entry h - 1 on.
class Twiddles {
 public:
  bool Make(int n, int direction, const SineTable& s) noexcept {
    re_ = WorkArray<double>::Make(static_cast<std::size_t>(n));
    im_ = WorkArray<double>::Make(static_cast<std::size_t>(n));
    if (!re_ || !im_) return false;
    for (int h = 1, k = 1; h < n; h <<= 1, ++k) {
      const double wpr = -2.0 * s[k + 1] * s[k + 1];
      const double wpi = direction == -1 ? -s[k] : s[k];
      double wr = 1.0, wi = 0.0;
      for (int j = 0; j < h; ++j) {
        re_[h - 1 + j] = wr, im_[h - 1 + j] = wi;
        const double wt = wr;
        wr = wr + (wr * wpr - wi * wpi);
        wi = wi + (wi * wpr + wt * wpi);
      }
    }
    return true;
  }
  const double* Re(int h) const noexcept { return re_.data() + h - 1; }
  const double* Im(int h) const noexcept { return im_.data() + h - 1; }

 private:
  WorkArray<double> re_, im_;
};

template <class Swap>
void BitReverse(int n, Swap swap) noexcept {
  for (int i = 0, j = 0; i < n; ++i) {
    if (i < j) swap(i, j);
    int k = n >> 1;
    while (k >= 1 && j >= k) {
      j -= k;
      k >>= 1;
    }
    j += k;
  }
}

// Every element of every transform below passes through the operations of
// Fft1D in the same order (within a stage the butterflies touch distinct
// elements, so their order does not matter), so each row's or column's
// result is Fft1D's to the bit. The butterflies run along contiguous values
// of separate real and imaginary planes, in the kernel family chosen for
// this processor.

// The transform of every row, in place.
void FftRows(const Planes& m, const Twiddles& tw) noexcept {
  const FftKernels& kernel = SelectedFftKernels();
  const int n = m.cols;
  for (int y = 0; y < m.rows; ++y) {
    float* re = m.re + m.At(y, 0);
    float* im = m.im + m.At(y, 0);
    BitReverse(n, [&](int i, int j) { std::swap(re[i], re[j]), std::swap(im[i], im[j]); });
    for (int h = 1; h < n; h <<= 1) {
      const double* wr = tw.Re(h);
      const double* wi = tw.Im(h);
      for (int block = 0; block < n; block += 2 * h)
        kernel.pairs(re + block, im + block, re + block + h, im + block + h, wr, wi, h);
    }
  }
}

// The transforms of all columns at once, stage by stage.
void FftColumns(const Planes& m, const Twiddles& tw) noexcept {
  const FftKernels& kernel = SelectedFftKernels();
  const int n = m.rows, batch = m.cols;
  auto swapRows = [&](float* plane, int i, int j) {
    std::swap_ranges(plane + m.At(i, 0), plane + m.At(i, 0) + batch, plane + m.At(j, 0));
  };
  BitReverse(n, [&](int i, int j) { swapRows(m.re, i, j), swapRows(m.im, i, j); });
  for (int h = 1; h < n; h <<= 1) {
    for (int j = 0; j < h; ++j) {
      const double wr = tw.Re(h)[j], wi = tw.Im(h)[j];
      for (int a = j; a < n; a += 2 * h)
        kernel.pairsShared(m.re + m.At(a, 0), m.im + m.At(a, 0), m.re + m.At(a + h, 0), m.im + m.At(a + h, 0), wr,
                           wi, batch);
    }
  }
}

// Division by n, a power of two: multiplying by its reciprocal (exact) scales
// by the same power of two, which gives the quotient to the bit.
void Scale(const Planes& m, int n) noexcept {
  const float reciprocal = 1.0f / static_cast<float>(n);
  const std::size_t count = static_cast<std::size_t>(m.rows) * m.cols;
  for (std::size_t i = 0; i < count; ++i) m.re[i] *= reciprocal, m.im[i] *= reciprocal;
}

// Fft2D on planes. Returns -1 when the twiddle tables cannot be had.
int Fft2DPlanes(const Planes& m, int direction, const SineTable& s) noexcept {
  Twiddles rows, columns;
  if (!columns.Make(m.rows, direction, s)) return -1;
  if (direction == 1 || direction == -1) {
    if (!rows.Make(m.cols, direction, s)) return -1;
  }
  auto rowPass = [&] {
    FftRows(m, rows);
    if (direction == 1) Scale(m, m.cols);
  };
  auto columnPass = [&] {
    FftColumns(m, columns);
    if (direction == 1) Scale(m, m.rows);
  };
  if (direction == 1) {
    rowPass();
    columnPass();
  } else if (direction == -1) {
    columnPass();
    rowPass();
  } else {
    columnPass();
  }
  return 1;
}

}  // namespace

int Fft2D(float* data, int nx, int ny, int direction, const SineTable& s) noexcept {
  if (!PowerOfTwo(nx) || !PowerOfTwo(ny) || Log2(nx) + 1 > kSineTableTop || Log2(ny) + 1 > kSineTableTop) return -1;
  // The working planes stand for the column buffer, taken once per call.
  const std::size_t n = static_cast<std::size_t>(nx) * ny;
  auto work = WorkArray<float>::Make(2 * n);
  if (!work) return -1;
  const Planes m{work.data(), work.data() + n, ny, nx};
  for (std::size_t i = 0; i < n; ++i) m.re[i] = data[2 * i], m.im[i] = data[2 * i + 1];
  if (Fft2DPlanes(m, direction, s) != 1) return -1;
  for (std::size_t i = 0; i < n; ++i) data[2 * i] = m.re[i], data[2 * i + 1] = m.im[i];
  return 1;
}

namespace {

// ---- The descreen window ----

constexpr int kBlock = 14;
constexpr std::int64_t kFlatEdge = 150;
constexpr std::uint64_t kEnoughTexture = 15000;

// Texture and edge flags of one window row, and the block sums of the scan
// kept by running column totals over the 14 rows of the current block row:
// every block's sum and every block's last edge column come in constant
// time, so the whole scan is linear in the window's pixels and gives the
// integers of the direct block-by-block rescan.
class DescreenScan {
 public:
  DescreenScan(const std::uint8_t* gray, std::int64_t w, std::int64_t h) : gray_(gray), w_(w), h_(h) {}

  bool Allocate() noexcept {
    const auto n = static_cast<std::size_t>(w_);
    texture_ = WorkArray<std::uint16_t>::Make(n * kBlock);
    edges_ = WorkArray<std::uint8_t>::Make(n * kBlock);
    colTexture_ = WorkArray<std::uint32_t>::Make(n, true);
    colEdges_ = WorkArray<std::uint16_t>::Make(n, true);
    prefix_ = WorkArray<std::uint64_t>::Make(n + 1);
    lastEdge_ = WorkArray<std::int64_t>::Make(n);
    return texture_ && edges_ && colTexture_ && colEdges_ && prefix_ && lastEdge_;
  }

  // The best block's top-left, or (W, H) when no block's sum beat 0.
  std::pair<std::int64_t, std::int64_t> Run() noexcept {
    std::pair<std::int64_t, std::int64_t> best{w_, h_};
    std::uint64_t bestSum = 0, last = 0;
    if (w_ < kBlock + 3 || h_ < kBlock + 3) return best;
    for (std::int64_t r = 1; r <= kBlock; ++r) Enter(r);
    for (std::int64_t y = 1; y < h_ - 15; ++y) {
      if (last > kEnoughTexture) break;
      if (y > 1) {
        Leave(y - 1);
        Enter(y + kBlock - 1);
      }
      Summarise();
      for (std::int64_t x = 1; x < w_ - 15;) {
        if (last > kEnoughTexture) return best;
        const std::int64_t edge = lastEdge_[x + kBlock - 1];
        if (edge >= x) {
          x = edge + 1;  // skip past the block's rightmost edge column
          continue;
        }
        last = prefix_[x + kBlock] - prefix_[x];
        if (last > bestSum) bestSum = last, best = {x, y};
        ++x;
      }
    }
    return best;
  }

 private:
  int Gray(std::int64_t x, std::int64_t y) const noexcept { return gray_[y * w_ + x]; }

  // Texture |8 a - neighbours| and the edge flag (any three-against-three
  // sum beyond the level) of the inner pixels of row y (y from 1 to H - 2).
  void ComputeRow(std::int64_t y, std::uint16_t* texture, std::uint8_t* edges) const noexcept {
    for (std::int64_t x = 1; x <= w_ - 2; ++x) {
      const int ul = Gray(x - 1, y - 1), u = Gray(x, y - 1), ur = Gray(x + 1, y - 1);
      const int l = Gray(x - 1, y), a = Gray(x, y), r = Gray(x + 1, y);
      const int dl = Gray(x - 1, y + 1), d = Gray(x, y + 1), dr = Gray(x + 1, y + 1);
      texture[x] = static_cast<std::uint16_t>(std::abs(8 * a - (ul + u + ur + l + r + dl + d + dr)));
      const int sums[4] = {(ul + l + dl) - (ur + r + dr), (ul + u + ur) - (dl + d + dr), (ul + u + l) - (r + d + dr),
                           (u + ur + r) - (l + dl + d)};
      bool edge = false;
      for (int s : sums) edge = edge || std::abs(s) > kFlatEdge;
      edges[x] = edge ? 1 : 0;
    }
  }
  // Rows enter and leave the running totals through a ring of 14 rows.
  void Enter(std::int64_t y) noexcept {
    std::uint16_t* t = texture_.data() + (y % kBlock) * w_;
    std::uint8_t* e = edges_.data() + (y % kBlock) * w_;
    ComputeRow(y, t, e);
    for (std::int64_t x = 1; x <= w_ - 2; ++x) colTexture_[x] += t[x], colEdges_[x] += e[x];
  }
  void Leave(std::int64_t y) noexcept {
    const std::uint16_t* t = texture_.data() + (y % kBlock) * w_;
    const std::uint8_t* e = edges_.data() + (y % kBlock) * w_;
    for (std::int64_t x = 1; x <= w_ - 2; ++x) colTexture_[x] -= t[x], colEdges_[x] -= e[x];
  }
  void Summarise() noexcept {
    prefix_[0] = 0;
    std::int64_t lastEdge = -1;
    for (std::int64_t x = 0; x < w_; ++x) {
      const bool inner = x >= 1 && x <= w_ - 2;
      prefix_[x + 1] = prefix_[x] + (inner ? colTexture_[x] : 0);
      if (inner && colEdges_[x] > 0) lastEdge = x;
      lastEdge_[x] = lastEdge;
    }
  }

  const std::uint8_t* gray_;
  std::int64_t w_, h_;
  WorkArray<std::uint16_t> texture_;
  WorkArray<std::uint8_t> edges_;
  WorkArray<std::uint32_t> colTexture_;
  WorkArray<std::uint16_t> colEdges_;
  WorkArray<std::uint64_t> prefix_;
  WorkArray<std::int64_t> lastEdge_;
};

void DescreenWindow(const BYTE* data, DWORD bpl, DWORD width, DWORD height, ImageRegion* chosen,
                    const ImageRegion* search) noexcept {
  const ImageRegion ordered = OrderedRegion(search, width, height);
  Window win = ClipToImage(ordered, width, height);
  // Without a window inside the image (or without memory) no block is
  // measured: the window just beyond the search window.
  auto beyond = [&](std::int64_t w, std::int64_t h) {
    const std::int64_t x = static_cast<DWORD>(ordered.left) + w, y = static_cast<DWORD>(ordered.top) + h;
    *chosen = ImageRegion{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + 128),
                          static_cast<LONG>(y + 128)};
  };
  const std::int64_t orderedW = std::int64_t{static_cast<DWORD>(ordered.right)} - static_cast<DWORD>(ordered.left) + 1;
  const std::int64_t orderedH = std::int64_t{static_cast<DWORD>(ordered.bottom)} - static_cast<DWORD>(ordered.top) + 1;
  if (data == nullptr || win.empty()) return beyond(orderedW, orderedH);
  const std::int64_t w = win.width, h = win.height;
  auto gray = WorkArray<std::uint8_t>::Make(static_cast<std::size_t>(w) * h);
  DescreenScan scan(gray.data(), w, h);
  if (!gray || !scan.Allocate()) return beyond(w, h);
  for (std::int64_t y = 0; y < h; ++y) {
    const BYTE* p = data + static_cast<std::size_t>(win.top + y) * bpl + static_cast<std::size_t>(win.left) * 3;
    std::uint8_t* out = gray.data() + y * w;
    for (std::int64_t x = 0; x < w; ++x, p += 3) out[x] = static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3);
  }
  const auto [bx, by] = scan.Run();
  const std::int64_t x = win.left + bx, y = win.top + by;
  *chosen = ImageRegion{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + 128),
                        static_cast<LONG>(y + 128)};
}

// ---- The screen frequency ----

constexpr int kSide = 128;
constexpr int kHalf = kSide / 2;
constexpr std::uint32_t kMinRadius2 = 455;

// The squared distance from the spectrum's origin of the strongest peak of
// one channel (the second search keeps the largest of its running maxima).
std::uint32_t PeakRadius2(const float* spectrum) noexcept {
  auto S = [&](int u, int v) { return spectrum[u * kSide + v]; };
  std::uint32_t q = 0;
  float m = 0;
  for (int u = 1; u <= kHalf; ++u)
    for (int v = 1; v <= u; ++v) {
      const auto r2 = static_cast<std::uint32_t>(u * u + v * v);
      if (r2 > kMinRadius2 && S(u, v) > m) m = S(u, v), q = r2;
    }
  m = 0;
  for (int u = 1; u <= kHalf; ++u)
    for (int v = u; v <= kHalf; ++v) {
      const auto r2 = static_cast<std::uint32_t>(u * u + v * v);
      if (r2 > kMinRadius2 && S(u, v) > m) {
        m = S(u, v);
        if (r2 > q) q = r2;
      }
    }
  return q;
}

BYTE ScreenClass(const std::uint32_t q[3]) noexcept {
  for (int c = 0; c < 3; ++c)
    if (q[c] < 1100) return 0;
  int hi = 0, lo = 0;
  for (int c = 1; c < 3; ++c) {
    if (q[c] > q[hi]) hi = c;
    if (q[c] < q[lo]) lo = c;
  }
  int mid = 0;
  for (int c = 0; c < 3; ++c)
    if (c != hi && c != lo) mid = c;
  const auto qmax = static_cast<std::int64_t>(q[hi]), qmin = static_cast<std::int64_t>(q[lo]),
             qmid = static_cast<std::int64_t>(q[mid]);
  if (qmax - qmid > 500 && qmid - qmin > 500) return 175;
  if (qmax < 1400) return 80;
  if (qmax < 2300) return 100;
  if (qmax < 3800) return 133;
  if (qmax < 4500) return 150;
  return 175;
}

BYTE MeasureScreen(const BYTE* data, DWORD bpl, DWORD width, DWORD height, const ImageRegion* window) noexcept {
  if (data == nullptr) return 0;
  DWORD left = 0, top = 0;
  if (window != nullptr) {
    left = std::min(static_cast<DWORD>(window->left), static_cast<DWORD>(window->right));
    top = std::min(static_cast<DWORD>(window->top), static_cast<DWORD>(window->bottom));
  }
  // With the image size known, a block that does not fit finds no screen.
  if ((width != 0 || height != 0) &&
      (std::uint64_t{left} + kSide > width || std::uint64_t{top} + kSide > height))
    return 0;
  // The transform array as planes of real and imaginary parts (the same
  // values as pairs would hold); the spectrum takes the place of the real
  // parts once the transform is done.
  auto planes = WorkArray<float>::Make(2 * kSide * kSide);
  if (!planes) return 0;
  const Planes m{planes.data(), planes.data() + kSide * kSide, kSide, kSide};
  const SineTable s = MakeSineTable();
  std::uint32_t q[3];
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < kSide; ++y) {
      const BYTE* p = data + static_cast<std::size_t>(top + y) * bpl + static_cast<std::size_t>(left) * 3 + c;
      for (int x = 0; x < kSide; ++x)
        m.re[m.At(y, x)] = static_cast<float>(p[3 * x]) * 0.003921569f, m.im[m.At(y, x)] = 0.0f;
    }
    if (Fft2DPlanes(m, 1, s) != 1) return 0;
    float* spectrum = m.re;
    for (int i = 0; i < kSide * kSide; ++i) spectrum[i] = std::fabs(m.im[i]);
    // Columns 1 to 63 take in their mirror columns 127 to 65, which the fold
    // does not change.
    for (int u = 0; u < kHalf; ++u)
      for (int v = 1; v < kHalf; ++v)
        spectrum[u * kSide + v] = (spectrum[u * kSide + v] + spectrum[u * kSide + kSide - v]) * 0.5f;
    q[c] = PeakRadius2(spectrum);
  }
  return ScreenClass(q);
}

}  // namespace
}  // namespace rastil

using namespace rastil;

void WINAPI AutoDescreenColor(const BYTE* data, DWORD bytesPerLine, DWORD width, DWORD height, ImageRegion* chosen,
                              const ImageRegion* search) {
  if (chosen == nullptr) return;
  DescreenWindow(data, bytesPerLine, width, height, chosen, search);
}

void WINAPI DetectLpiColor(const BYTE* data, DWORD bytesPerLine, DWORD width, DWORD height, BYTE* lpiClass,
                           const ImageRegion* window) {
  if (lpiClass == nullptr) return;
  *lpiClass = MeasureScreen(data, bytesPerLine, width, height, window);
}
