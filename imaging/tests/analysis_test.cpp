// Screen and colour analysis: the descreen window (against a direct
// block-by-block rescan), the screen frequency of synthetic screens, the
// Fourier transform, the content classifier and the background lift.
#include "imaging/analysis.h"

#include <cmath>
#include <complex>

#include "imaging/common.h"
#include "imaging/tests/canvas.h"
#include "imaging/tests/support.h"
#include "platform/machine/control.h"

namespace rastil {
namespace {

using testing::Canvas;
using testing::ExpectRegion;
using testing::Fenced;
using testing::Rgb;
using Bytes = std::vector<std::uint8_t>;

constexpr double kTwoPi = 6.283185307179586;

// ---- The descreen window ----

// The search as a direct rescan of every block: each position re-reads its
// 196 flatness entries and sums its 196 texture values afresh.
ImageRegion DirectDescreen(const Canvas& c, DWORD left, DWORD top, DWORD w, DWORD h) {
  std::vector<int> gray(static_cast<std::size_t>(w) * h);
  for (DWORD y = 0; y < h; ++y)
    for (DWORD x = 0; x < w; ++x) {
      const std::uint8_t* p = c.At(left + x, top + y);
      gray[y * w + x] = (p[0] + p[1] + p[2]) / 3;
    }
  auto a = [&](std::int64_t x, std::int64_t y) { return gray[y * w + x]; };
  std::vector<int> flat(gray.size(), 250);
  for (std::int64_t y = 1; y + 1 < h; ++y)
    for (std::int64_t x = 1; x + 1 < w; ++x) {
      const int s[4] = {
          (a(x - 1, y - 1) + a(x - 1, y) + a(x - 1, y + 1)) - (a(x + 1, y - 1) + a(x + 1, y) + a(x + 1, y + 1)),
          (a(x - 1, y - 1) + a(x, y - 1) + a(x + 1, y - 1)) - (a(x - 1, y + 1) + a(x, y + 1) + a(x + 1, y + 1)),
          (a(x - 1, y - 1) + a(x, y - 1) + a(x - 1, y)) - (a(x + 1, y) + a(x, y + 1) + a(x + 1, y + 1)),
          (a(x, y - 1) + a(x + 1, y - 1) + a(x + 1, y)) - (a(x - 1, y) + a(x - 1, y + 1) + a(x, y + 1))};
      for (int v : s)
        if (std::abs(v) > 150) flat[y * w + x] = 0;
    }
  std::int64_t best = 0, last = 0, bx = w, by = h;
  for (std::int64_t y = 1; y < std::int64_t{h} - 15 && last <= 15000; ++y)
    for (std::int64_t x = 1; x < std::int64_t{w} - 15;) {
      if (last > 15000) break;
      int kmax = -1;
      for (std::int64_t r = y; r < y + 14; ++r)
        for (int k = 0; k < 14; ++k)
          if (flat[r * w + x + k] == 0) kmax = std::max(kmax, k);
      if (kmax >= 0) {
        x += kmax + 1;
        continue;
      }
      std::int64_t sum = 0;
      for (std::int64_t r = y; r < y + 14; ++r)
        for (std::int64_t k = x; k < x + 14; ++k) {
          int around = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
              if (dx || dy) around += a(k + dx, r + dy);
          sum += std::abs(8 * a(k, r) - around);
        }
      last = sum;
      if (sum > best) best = sum, bx = x, by = y;
      ++x;
    }
  return ImageRegion{LONG(left + bx), LONG(top + by), LONG(left + bx + 128), LONG(top + by + 128)};
}

// Flat areas with fine noise (some strong enough to end the scan), strong
// edges between them.
Canvas TexturedPage(DWORD w, DWORD h, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Canvas c(w, h, Rgb{128, 128, 128}, seed % 4);
  const int amplitude = 1 + static_cast<int>(gen() % (seed % 3 == 0 ? 40 : 4));
  for (DWORD y = 0; y < h; ++y)
    for (DWORD x = 0; x < w; ++x) {
      const int base = ((x / 23 + y / 19) % 3) * 70 + 40;
      auto v = [&] { return ClampByte(base + static_cast<int>(gen() % (2 * amplitude + 1)) - amplitude); };
      c.Set(x, y, Rgb{v(), v(), v()});
    }
  return c;
}

TEST(AutoDescreenColor, LinearScanEqualsTheDirectRescan) {
  int found = 0, beyond = 0;
  for (std::uint32_t seed = 0; seed < 150; ++seed) {
    std::mt19937 gen(seed);
    const DWORD w = 14 + gen() % 60, h = 14 + gen() % 60;
    const Canvas c = TexturedPage(w, h, seed);
    // The whole image, and a window given with its corners reversed.
    ImageRegion got{};
    AutoDescreenColor(c.data(), c.bpl(), w, h, &got, nullptr);
    ExpectRegion(got, DirectDescreen(c, 0, 0, w, h), "seed " + std::to_string(seed));
    (got.left == LONG(w) ? beyond : found) += 1;
    if (w > 20 && h > 20) {
      const ImageRegion window{LONG(w - 3), LONG(h - 2), 2, 3};
      AutoDescreenColor(c.data(), c.bpl(), w, h, &got, &window);
      ExpectRegion(got, DirectDescreen(c, 2, 3, w - 4, h - 4), "window, seed " + std::to_string(seed));
    }
  }
  // Both outcomes occur among the cases.
  EXPECT_GT(found, 30);
  EXPECT_GE(beyond, 10);
}

TEST(AutoDescreenColor, FindsTheScreenedPatchAndFallsBeyondTheWindowOtherwise) {
  // A flat page with one patch of fine texture: the window starts inside it.
  Canvas page(200, 160, Rgb{200, 200, 200});
  for (DWORD y = 60; y < 100; ++y)
    for (DWORD x = 120; x < 170; ++x) {
      const auto v = static_cast<std::uint8_t>(((x + y) & 1) ? 196 : 204);
      page.Set(x, y, Rgb{v, v, v});
    }
  ImageRegion got{};
  AutoDescreenColor(page.data(), page.bpl(), 200, 160, &got, nullptr);
  ExpectRegion(got, DirectDescreen(page, 0, 0, 200, 160), "patch");
  EXPECT_GE(got.left, 106);
  EXPECT_LE(got.left, 170);
  EXPECT_GE(got.top, 46);
  EXPECT_LE(got.top, 100);
  EXPECT_EQ(got.right - got.left, 128);
  // A uniform window: every sum is 0 and never beats the start.
  Canvas flat(60, 50, Rgb{90, 90, 90});
  const ImageRegion window{5, 6, 44, 39};
  AutoDescreenColor(flat.data(), flat.bpl(), 60, 50, &got, &window);
  ExpectRegion(got, {5 + 40, 6 + 34, 5 + 40 + 128, 6 + 34 + 128}, "uniform");
  // 16 x 16 examines no block; a window past the image is clipped first.
  const ImageRegion small{0, 0, 15, 15}, past{10, 10, 500, 500};
  AutoDescreenColor(page.data(), page.bpl(), 200, 160, &got, &small);
  ExpectRegion(got, {16, 16, 144, 144}, "16 x 16");
  AutoDescreenColor(flat.data(), flat.bpl(), 60, 50, &got, &past);
  ExpectRegion(got, {60, 50, 188, 178}, "clipped");
  mfp::platform::FailAllocationsAfter(1);
  AutoDescreenColor(page.data(), page.bpl(), 200, 160, &got, nullptr);
  mfp::platform::FailAllocationsAfter(-1);
  ExpectRegion(got, {200, 160, 328, 288}, "no memory");
  AutoDescreenColor(page.data(), page.bpl(), 200, 160, nullptr, nullptr);
}

// ---- The Fourier transform ----

TEST(Fft, MatchesTheDiscreteTransformInBothDirections) {
  const SineTable s = MakeSineTable();
  EXPECT_DOUBLE_EQ(s[1], std::sin(6.2831852 / 2));
  EXPECT_DOUBLE_EQ(s[8], std::sin(6.2831852 / 256));
  for (int n : {1, 2, 8, 64}) {
    std::mt19937 gen(n);
    std::vector<float> x(2 * n);
    for (float& v : x) v = static_cast<float>(gen() % 1000) / 100.0f;
    for (int dir : {1, -1}) {
      std::vector<float> y = x;
      ASSERT_EQ(Fft1D(y.data(), n, dir, s), 1);
      for (int j = 0; j < n; ++j) {
        std::complex<double> want = 0;
        for (int m = 0; m < n; ++m)
          want += std::complex<double>(x[2 * m], x[2 * m + 1]) * std::polar(1.0, dir * kTwoPi * j * m / n);
        if (dir == 1) want /= n;
        EXPECT_NEAR(y[2 * j], want.real(), 1e-3) << n << " " << dir << " " << j;
        EXPECT_NEAR(y[2 * j + 1], want.imag(), 1e-3) << n << " " << dir << " " << j;
      }
    }
  }
  float v[8] = {};
  for (int n : {0, -4, 3, 6}) EXPECT_EQ(Fft1D(v, n, 1, s), -1) << n;
  EXPECT_EQ(Fft2D(v, 2, 3, 1, s), -1);
  // Forward then backward in two dimensions gives the input back.
  std::vector<float> img(2 * 16 * 8), orig;
  for (std::size_t i = 0; i < img.size(); i += 2) img[i] = static_cast<float>(i % 7);
  orig = img;
  ASSERT_EQ(Fft2D(img.data(), 16, 8, 1, s), 1);
  ASSERT_EQ(Fft2D(img.data(), 16, 8, -1, s), 1);
  for (std::size_t i = 0; i < img.size(); ++i) EXPECT_NEAR(img[i], orig[i], 1e-4) << i;
  mfp::platform::FailAllocationsAfter(0);
  EXPECT_EQ(Fft2D(img.data(), 16, 8, 1, s), -1);
  mfp::platform::FailAllocationsAfter(-1);
}

TEST(Fft, TwoDimensionsAreTheOneDimensionalTransformsOfRowsAndColumnsToTheBit) {
  const SineTable s = MakeSineTable();
  const int nx = 32, ny = 16;
  std::mt19937 gen(2);
  std::vector<float> in(2 * nx * ny);
  for (float& v : in) v = static_cast<float>(gen() % 256) * 0.003921569f;
  auto column = [&](std::vector<float>& m, int x, int dir) {
    std::vector<float> c(2 * ny);
    for (int y = 0; y < ny; ++y) c[2 * y] = m[2 * (y * nx + x)], c[2 * y + 1] = m[2 * (y * nx + x) + 1];
    Fft1D(c.data(), ny, dir, s);
    for (int y = 0; y < ny; ++y) m[2 * (y * nx + x)] = c[2 * y], m[2 * (y * nx + x) + 1] = c[2 * y + 1];
  };
  for (int dir : {1, -1, 0}) {
    std::vector<float> want = in, got = in;
    auto rows = [&] {
      for (int y = 0; y < ny; ++y) Fft1D(want.data() + 2 * y * nx, nx, dir, s);
    };
    if (dir == 1) rows();
    for (int x = 0; x < nx; ++x) column(want, x, dir);
    if (dir == -1) rows();
    ASSERT_EQ(Fft2D(got.data(), nx, ny, dir, s), 1);
    EXPECT_EQ(0, std::memcmp(got.data(), want.data(), want.size() * sizeof(float))) << dir;
  }
}

// ---- The screen frequency ----

// A screen of frequency f cycles per 128 pixels along both axes (a 45-degree
// screen, squared radius 2 f^2 in the spectrum), in sine phase per channel.
// A weaker component at row 1, column 22 of the spectrum stands in for the
// page's own texture: the second peak search keeps the largest radius of
// any of its running maxima, and that component keeps rounding noise below
// the screen's row from setting one.
Canvas Screen(const int f[3], DWORD size = 128, DWORD x0 = 0, DWORD y0 = 0) {
  Canvas c(size, size, Rgb{128, 128, 128});
  for (DWORD y = 0; y < 128; ++y)
    for (DWORD x = 0; x < 128; ++x) {
      std::uint8_t v[3];
      for (int ch = 0; ch < 3; ++ch)
        v[ch] = ClampByte(static_cast<int>(std::lround(128 + 90 * std::sin(kTwoPi * f[ch] * (x + y) / 128.0) +
                                                       20 * std::sin(kTwoPi * (22.0 * x + y) / 128.0))));
      c.Set(x0 + x, y0 + y, Rgb{v[0], v[1], v[2]});
    }
  return c;
}

BYTE LpiOf(const Canvas& c, DWORD width, DWORD height, const ImageRegion* window = nullptr) {
  BYTE lpi = 0xEE;
  DetectLpiColor(c.data(), c.bpl(), width, height, &lpi, window);
  return lpi;
}

TEST(DetectLpiColor, ScreensOfKnownFrequencyGiveTheirClass) {
  struct Case {
    int f[3];
    BYTE want;
  };
  const Case cases[] = {
      {{25, 25, 25}, 80},    // 2 f^2 = 1250
      {{30, 30, 30}, 100},   // 1800
      {{36, 36, 36}, 133},   // 2592
      {{44, 44, 44}, 150},   // 3872
      {{50, 50, 50}, 175},   // 5000
      {{20, 20, 20}, 0},     // 800: below 1100, no screen
      {{25, 30, 35}, 175},   // 1250, 1800, 2450 differ by more than 500 each
      {{30, 30, 35}, 133},   // not three apart: by the largest
  };
  for (const Case& k : cases) {
    const Canvas c = Screen(k.f);
    EXPECT_EQ(LpiOf(c, 0, 0), k.want) << k.f[0] << " " << k.f[1] << " " << k.f[2];
    EXPECT_EQ(LpiOf(c, 128, 128), k.want) << k.f[0];
  }
  // The block at the window's top-left (either corner order).
  const int f[3] = {36, 36, 36};
  const Canvas shifted = Screen(f, 200, 40, 30);
  const ImageRegion window{300, 30, 40, 100};
  EXPECT_EQ(LpiOf(shifted, 200, 200, &window), 133);
  Canvas uniform(128, 128, Rgb{70, 140, 210});
  EXPECT_EQ(LpiOf(uniform, 0, 0), 0);
}

TEST(DetectLpiColor, BlocksThatDoNotFitTheImageFindNoScreen) {
  // Given the image size, a block reaching past it is not read (for example
  // the window beyond the search window that AutoDescreenColor returns
  // when it finds nothing); the exactly sized image shows a stray read in
  // the sanitizer build.
  const int f[3] = {36, 36, 36};
  const Canvas c = Screen(f, 128);
  for (const ImageRegion& window : {ImageRegion{1, 0, 1, 0}, ImageRegion{0, 1, 0, 1}, ImageRegion{128, 128, 256, 256}}) {
    EXPECT_EQ(LpiOf(c, 128, 128, &window), 0) << window.left << " " << window.top;
  }
  EXPECT_EQ(LpiOf(c, 127, 0), 0);
  BYTE lpi = 0xEE;
  DetectLpiColor(nullptr, 384, 128, 128, &lpi, nullptr);
  EXPECT_EQ(lpi, 0);
  for (long ok = 0; ok < 3; ++ok) {
    lpi = 0xEE;
    mfp::platform::FailAllocationsAfter(ok);
    DetectLpiColor(c.data(), c.bpl(), 128, 128, &lpi, nullptr);
    mfp::platform::FailAllocationsAfter(-1);
    EXPECT_EQ(lpi, 0) << ok;  // written even without memory
  }
  DetectLpiColor(c.data(), c.bpl(), 128, 128, nullptr, nullptr);
}

// ---- The content classifier ----

TEST(AutoTypeColor, Tables) {
  const auto& t = ToneTable();
  const int want[][2] = {{1, 2},     {8, 21},    {16, 39},   {31, 62},  {32, 63},
                         {64, 101},  {128, 161}, {192, 211}, {255, 255}};
  for (const auto& w : want) EXPECT_EQ(t[w[0]], w[1]) << w[0];
  const auto& s = SaturationThresholds();
  EXPECT_EQ(s[0], 1.0);
  EXPECT_EQ(s[31], 1.0);
  EXPECT_NEAR(s[32], 0.7561, 1e-4);
  EXPECT_NEAR(s[127], 0.1, 1e-6);
  EXPECT_DOUBLE_EQ(s[128], 0.19921875);
  EXPECT_DOUBLE_EQ(s[255], 0.1);
}

LONG TypeOf(const Canvas& c, const ImageRegion* window = nullptr) {
  return AutoTypeColor(c.data(), c.bpl(), c.width(), c.height(), window);
}

TEST(AutoTypeColor, ClassifiesSyntheticPages) {
  // A uniform page: one histogram bin.
  EXPECT_EQ(TypeOf(Canvas(120, 90, Rgb{128, 128, 128})), 0);
  // Black text on white: nearly everything at the two extremes.
  Canvas text(160, 120, Rgb{255, 255, 255});
  for (DWORD line = 0; line < 5; ++line)
    for (DWORD x = 10; x < 150; ++x)
      if ((x / 4) % 3 != 0)
        for (DWORD y = 15 + line * 20; y < 23 + line * 20; ++y) text.Set(x, y, Rgb{0, 0, 0});
  EXPECT_EQ(TypeOf(text), 0);
  // Two coloured strokes a few pixels wide on gray paper.
  Canvas strokes(160, 120, Rgb{200, 200, 200});
  for (DWORD x = 20; x < 140; ++x)
    for (DWORD y = 30; y < 34; ++y) strokes.Set(x, y, Rgb{20, 30, 220});
  for (DWORD y = 40; y < 110; ++y)
    for (DWORD x = 80; x < 83; ++x) strokes.Set(x, y, Rgb{230, 40, 20});
  EXPECT_EQ(TypeOf(strokes), 2);
  // Large flat areas of four tones: uniform areas, result 1.
  Canvas tones(160, 120, Rgb{0, 0, 0});
  for (DWORD y = 0; y < 120; ++y)
    for (DWORD x = 0; x < 160; ++x) {
      const std::uint8_t v = (x < 80) ? (y < 60 ? 0 : 80) : (y < 60 ? 170 : 255);
      tones.Set(x, y, Rgb{v, v, v});
    }
  EXPECT_EQ(TypeOf(tones), 1);
  // Gray noise: a wide tone range without uniform areas.
  Canvas noise(160, 120, Rgb{0, 0, 0});
  std::mt19937 gen(4);
  for (DWORD y = 0; y < 120; ++y)
    for (DWORD x = 0; x < 160; ++x) {
      const auto v = static_cast<std::uint8_t>(gen());
      noise.Set(x, y, Rgb{v, v, v});
    }
  EXPECT_EQ(TypeOf(noise), 0);
  // A window: the strokes alone, or the page's flat corner alone.
  const ImageRegion strokeWindow{10, 20, 150, 115}, flatWindow{100, 60, 159, 119};
  EXPECT_EQ(TypeOf(strokes, &strokeWindow), 2);
  EXPECT_EQ(TypeOf(strokes, &flatWindow), 0);
}

TEST(AutoTypeColor, SmallAndClippedWindowsAndNoMemory) {
  Canvas tones(160, 120, Rgb{0, 0, 0});
  for (DWORD y = 0; y < 120; ++y)
    for (DWORD x = 80; x < 160; ++x) tones.Set(x, y, Rgb{170, 170, 170});
  for (DWORD y = 60; y < 120; ++y)
    for (DWORD x = 0; x < 80; ++x) tones.Set(x, y, Rgb{80, 80, 80});
  const ImageRegion past{0, 0, 1000, 1000};
  EXPECT_EQ(TypeOf(tones, &past), TypeOf(tones));
  const ImageRegion outside{200, 0, 300, 10};
  EXPECT_EQ(TypeOf(tones, &outside), 0);
  for (LONG w = 1; w <= 4; ++w)
    for (LONG h = 1; h <= 4; ++h) {
      const ImageRegion tiny{78, 58, 78 + w - 1, 58 + h - 1};
      EXPECT_EQ(TypeOf(tones, &tiny), 0) << w << "x" << h;
    }
  EXPECT_EQ(AutoTypeColor(nullptr, 480, 160, 120, nullptr), 0);
  mfp::platform::FailAllocationsAfter(2);
  EXPECT_EQ(TypeOf(tones), 0);
  mfp::platform::FailAllocationsAfter(-1);
}

// ---- Background removal ----

TEST(BackgroundRemove, GrayStretchesAboveTheThresholdToThePaperLevel) {
  // The sampling band (rows H - H/8 to H - H/32) holds paper of 200.
  const DWORD w = 300, h = 64;
  Bytes img(w * h, 200);
  const std::uint8_t probe[] = {150, 200, 230, 100, 50, 101};
  for (std::size_t i = 0; i < sizeof probe; ++i) img[i] = probe[i];
  Fenced out(img.size(), 0xEE);
  Bkground_Remove_Gray(img.data(), out.data(), 0xDEAD, w, h, 100, 0);
  const std::uint8_t want[] = {191, 255, 255, 100, 50, 128};
  for (std::size_t i = 0; i < sizeof want; ++i) EXPECT_EQ(out[i], want[i]) << i;
  EXPECT_EQ(out[w * h - 1], 255);
  // In place gives the same.
  Bkground_Remove_Gray(img.data(), img.data(), 0, w, h, 100, 0);
  EXPECT_EQ(img, out.Contents());
  EXPECT_TRUE(out.GuardsIntact());
}

TEST(BackgroundRemove, LevelByModeAndTheCasesWithoutALevel) {
  const DWORD w = 300, h = 64;
  // Band blocks of 180 and 220 (and a dark one below the threshold, which
  // the minimum passes over); pixel 0 shows the level used: 170 becomes
  // 170 * 255 / level.
  Bytes img(w * h, 240);
  for (DWORD y = h - h / 8; y < h - h / 32; ++y)
    for (DWORD x = 75; x < 75 + 96; ++x) img[y * w + x] = x < 107 ? 180 : (x < 139 ? 220 : 40);
  img[0] = 170;
  struct Case {
    LONG mode;
    std::uint8_t pixel0;
  };
  const Case cases[] = {{0, 180}, {1, 240}, {7, 240}};  // mode 0: level 240; others: level 180
  for (const Case& k : cases) {
    Bytes out(img.size());
    Bkground_Remove_Gray(img.data(), out.data(), 0, w, h, 100, k.mode);
    EXPECT_EQ(out[0], k.pixel0) << k.mode;
  }
  // No level: a black band in mode 0, a page under 8 rows, a page too narrow
  // for any block, or the threshold 255: the image is left as it is.
  Bytes blackBand = img;
  for (DWORD y = h - h / 8; y < h; ++y)
    for (DWORD x = 0; x < w; ++x) blackBand[y * w + x] = 0;
  const struct {
    const Bytes* img;
    DWORD w, h;
    LONG threshold;
  } unchanged[] = {{&blackBand, w, h, 100}, {&img, w, 7, 100}, {&img, 40, h, 100}, {&img, w, h, 255}};
  for (const auto& k : unchanged) {
    const std::size_t n = static_cast<std::size_t>(k.w) * k.h;
    const Bytes in(k.img->begin(), k.img->begin() + static_cast<std::ptrdiff_t>(n));
    Bytes out(n, 0xEE);
    Bkground_Remove_Gray(in.data(), out.data(), 0, k.w, k.h, k.threshold, 0);
    EXPECT_EQ(out, in) << k.w << "x" << k.h;
  }
}

TEST(BackgroundRemove, NarrowImagesMeasureOnlyBlocksInsideTheRow) {
  // Images narrower than 252 pixels, exactly sized: no block reads past its
  // row or the image. The paper level comes from the blocks that fit.
  for (DWORD w = 1; w < 260; w += 7) {
    for (DWORD h : {1u, 9u, 40u}) {
      Bytes img(static_cast<std::size_t>(w) * h, 150), out(img.size());
      Bkground_Remove_Gray(img.data(), out.data(), 0, w, h, 100, 0);
      const bool measured = w / 4 + 32 <= w && h >= 8;
      EXPECT_EQ(out[0], measured ? 255 : 150) << w << "x" << h;
      std::vector<std::uint8_t> colour(3 * img.size(), 150), colourOut(colour.size());
      Bkground_Remove_Color(colour.data(), colourOut.data(), 3 * w, w, h, 100, 1);
      EXPECT_EQ(colourOut[0], measured ? 255 : 150) << w << "x" << h;
    }
  }
}

TEST(BackgroundRemove, ColourLiftsThePaperAndKeepsDarkPixels) {
  Canvas page(300, 64, Rgb{200, 215, 225}, 3);  // blue, green, red in memory
  page.Set(0, 0, Rgb{20, 30, 40});    // text: lightness below the threshold
  page.Set(1, 0, Rgb{160, 160, 160});  // neutral mid-tone
  Canvas out = page;
  Bkground_Remove_Color(page.data(), out.data(), page.bpl(), 300, 64, 100, 0);
  const std::uint8_t* text = out.At(0, 0);
  EXPECT_EQ(text[0], 20);
  EXPECT_EQ(text[1], 30);
  EXPECT_EQ(text[2], 40);
  const std::uint8_t* paper = out.At(5, 5);
  EXPECT_EQ(paper[0], 255);
  EXPECT_EQ(paper[1], 255);
  EXPECT_EQ(paper[2], 255);
  // Paper lightness (200 + 225) / 2 / 255 gives level 212; the neutral 160
  // becomes trunc(255 * (160 / 212)).
  const std::uint8_t* mid = out.At(1, 0);
  EXPECT_NEAR(mid[0], 192, 1);
  EXPECT_EQ(mid[0], mid[1]);
  EXPECT_EQ(mid[1], mid[2]);
  // The padding of each row is left alone; in place gives the same.
  EXPECT_EQ(out.bytes()[900], page.bytes()[900]);
  Bkground_Remove_Color(page.data(), page.data(), page.bpl(), 300, 64, 100, 0);
  EXPECT_EQ(page.bytes(), out.bytes());
}

TEST(Hsl, RoundTripsWithinTruncation) {
  std::mt19937 gen(9);
  for (int i = 0; i < 2000; ++i) {
    const auto r = static_cast<std::uint8_t>(gen()), g = static_cast<std::uint8_t>(gen()),
               b = static_cast<std::uint8_t>(gen());
    float h, s, l, r2, g2, b2;
    RgbToHsl(r * 0.003921569f, g * 0.003921569f, b * 0.003921569f, &h, &s, &l);
    ASSERT_GE(h, 0.0f);
    ASSERT_LT(h, 1.0f);
    HslToRgb(h, s, l, &r2, &g2, &b2);
    EXPECT_NEAR(r2 * 255, r, 1.01);
    EXPECT_NEAR(g2 * 255, g, 1.01);
    EXPECT_NEAR(b2 * 255, b, 1.01);
  }
}

}  // namespace
}  // namespace rastil
