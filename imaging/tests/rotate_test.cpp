// Rotation: angle normalisation, the output geometries, the band copies into
// a page, right-angle and any-angle band rotation.
#include "imaging/rotate.h"

#include <cmath>
#include <limits>

#include "imaging/tests/support.h"
#include "platform/machine/control.h"

namespace rastil {
namespace {

using testing::Fenced;
using testing::RandomImage;
using Bytes = std::vector<std::uint8_t>;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct GeometryCase {
  DWORD w, h;
  float angle;
  RotateGeometry want;
};

void ExpectGeometry(const RotateGeometry& got, const GeometryCase& c, const char* what) {
  EXPECT_EQ(got.width, c.want.width) << what << " " << c.w << "x" << c.h << " at " << c.angle;
  EXPECT_EQ(got.height, c.want.height) << what << " " << c.w << "x" << c.h << " at " << c.angle;
  EXPECT_EQ(got.originX, c.want.originX) << what << " " << c.w << "x" << c.h << " at " << c.angle;
  EXPECT_EQ(got.originY, c.want.originY) << what << " " << c.w << "x" << c.h << " at " << c.angle;
}

TEST(RotationAngle, NormalisesIntoOneTurnAndRoundsToATenth) {
  struct Case {
    float in, out;
  };
  const Case cases[] = {{89.96f, 90.0f}, {0.04f, 0.0f},  {0.05f, 0.1f},    {-30.0f, 330.0f}, {390.0f, 30.0f},
                        {360.0f, 360.0f}, {720.0f, 360.0f}, {-360.0f, 0.0f}, {359.96f, 360.0f}, {-0.04f, 360.0f},
                        {1e9f + 90.0f, std::fmod(1e9f + 90.0f, 360.0f)}};
  for (const Case& c : cases) EXPECT_EQ(NormalizeAngle(c.in), c.out) << c.in;
  // Angles far beyond one turn end at once, and angles that are not finite
  // have no normal form.
  EXPECT_GE(NormalizeAngle(3e38f), 0.0f);
  EXPECT_LE(NormalizeAngle(-3e38f), 360.0f);
  EXPECT_TRUE(std::isnan(NormalizeAngle(kInf)));
  EXPECT_TRUE(std::isnan(NormalizeAngle(-kInf)));
  EXPECT_TRUE(std::isnan(NormalizeAngle(kNaN)));
}

TEST(RotationGeometry, BoundingBoxExamples) {
  const GeometryCase cases[] = {
      {100, 50, 10, {108, 67, 9, 0}},    {100, 50, 30, {112, 93, 25, 0}},    {100, 50, 45, {107, 106, 35, 0}},
      {100, 50, -30, {112, 94, 0, 50}},  {100, 50, 390, {112, 93, 25, 0}},   {100, 50, 0.04f, {100, 50, 0, 0}},
      {100, 50, 0.05f, {101, 51, 1, 0}}, {100, 50, 89.96f, {50, 100, 49, 0}}, {100, 50, 180, {100, 50, 99, 49}},
      {100, 50, 270, {50, 100, 0, 99}},  {100, 50, 360, {100, 50, 0, 0}},
  };
  for (const GeometryCase& c : cases) ExpectGeometry(BoundingGeometry(c.w, c.h, c.angle), c, "bounding");
}

TEST(RotationGeometry, InscribedRectangleExamples) {
  const GeometryCase cases[] = {
      {100, 100, 45, {69, 69, 34, -36}}, {100, 50, 10, {94, 33, 2, -17}},    {100, 50, 30, {0, 0, 0, 0}},
      {100, 50, 45, {70, 34, 17, -36}},  {640, 480, 5, {604, 428, 4, -53}},  {2, 2, 10, {0, 0, -1, -1}},
      {1, 1, 10, {0, 0, 0, 0}},          {640, 480, 90, {480, 640, 479, 0}},
  };
  for (const GeometryCase& c : cases) ExpectGeometry(InscribedGeometry(c.w, c.h, c.angle), c, "inscribed");
}

TEST(RotationGeometry, RequestedRectangleExamples) {
  struct Case {
    LONG reqW, reqH;
    float angle;
    RotateGeometry want;
  };
  const Case cases[] = {
      {80, 30, 10, {80, 30, -5, -19}},    {80, 30, 0, {100, 50, 0, 0}}, {80, 30, 90, {50, 100, 49, 0}},
      {200, 200, 10, {200, 200, 55, 66}}, {0, 0, 10, {0, 0, -45, -34}}, {-20, 30, 10, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ExpectGeometry(RequestedGeometry(100, 50, c.reqW, c.reqH, c.angle), {100, 50, c.angle, c.want}, "requested");
    LONG w = c.reqW, h = c.reqH, ox = 7, oy = 7;
    GetRotateSmallSizeEx(100, 50, &w, &h, &ox, &oy, c.angle);
    EXPECT_EQ(w, c.want.width);
    EXPECT_EQ(h, c.want.height);
    EXPECT_EQ(ox, c.want.originX);
    EXPECT_EQ(oy, c.want.originY);
  }
}

TEST(RotationGeometry, SizeExportsWriteZeroForAnglesThatAreNotFinite) {
  for (float angle : {kNaN, kInf, -kInf}) {
    LONG w = 5, h = 5, ox = 5, oy = 5;
    GetRotateSize(100, 50, &w, &h, angle);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    w = h = 5;
    GetRotateSmallSize(100, 50, &w, &h, angle);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    w = h = 5;
    GetRotateSmallSizeEx(100, 50, &w, &h, &ox, &oy, angle);
    EXPECT_EQ(w | h | ox | oy, 0);
  }
  LONG w = 0, h = 0;
  GetRotateSize(100, 50, &w, &h, 10);
  EXPECT_EQ(w, 108);
  EXPECT_EQ(h, 67);
  GetRotateSmallSize(100, 50, &w, &h, 10);
  EXPECT_EQ(w, 94);
  EXPECT_EQ(h, 33);
}


// ---- Right angles ----

DWORD Stride(DWORD width, int channels) { return (width * static_cast<DWORD>(channels) + 3) & ~3u; }

// Pixel (x, y) of an image in processing order, stored top-down or bottom-up.
const std::uint8_t* Pixel(const Bytes& img, DWORD bpl, DWORD lines, bool up, DWORD x, DWORD y, int ch) {
  return img.data() + static_cast<std::size_t>(up ? lines - 1 - y : y) * bpl + static_cast<std::size_t>(x) * ch;
}

// The right-angle rotation of a whole image by the mapping table.
Bytes TurnedReference(const Bytes& img, DWORD w, DWORD h, DWORD sb, int ch, int k, bool up, DWORD db) {
  const bool turned = k == 90 || k == 270;
  const DWORD outLines = turned ? w : h;
  Bytes out(static_cast<std::size_t>(outLines) * db, 0xEE);
  for (DWORD y = 0; y < h; ++y)
    for (DWORD x = 0; x < w; ++x) {
      DWORD X = x, Y = y;
      if (k == 90) X = h - 1 - y, Y = x;
      if (k == 180) X = w - 1 - x, Y = h - 1 - y;
      if (k == 270) X = y, Y = w - 1 - x;
      std::memcpy(out.data() + static_cast<std::size_t>(up ? outLines - 1 - Y : Y) * db + X * ch,
                  Pixel(img, sb, h, up, x, y, ch), ch);
    }
  return out;
}

// Feeds an image (memory order for its direction) to a band export in bands
// given in processing order; `call` gets the band's memory, lines and state.
template <class Call>
void InBands(const Bytes& img, DWORD sb, DWORD h, bool up, const std::vector<DWORD>& bands, Call call) {
  DWORD done = 0;
  for (std::size_t k = 0; k < bands.size(); ++k) {
    const DWORD lines = bands[k];
    const DWORD state = bands.size() == 1 ? 3 : (k == 0 ? 0 : (k + 1 == bands.size() ? 2 : 1));
    // Rows past the image (a caller's error) come from a copy of the last row.
    Bytes band(static_cast<std::size_t>(lines) * sb);
    for (DWORD i = 0; i < lines; ++i) {
      DWORD y = std::min(done + i, h - 1);
      DWORD slot = up ? lines - 1 - i : i;
      std::memcpy(band.data() + static_cast<std::size_t>(slot) * sb,
                  img.data() + static_cast<std::size_t>(up ? h - 1 - y : y) * sb, sb);
    }
    call(band.data(), lines, state);
    done += lines;
  }
}

TEST(Rotation90, MapsEveryPixelByTheTableInBothDirections) {
  const DWORD w = 7, h = 5;
  for (int ch : {1, 3}) {
    auto rotate = ch == 1 ? Rotation90Gray : Rotation90Color;
    const DWORD sb = Stride(w, ch) + 1;
    Bytes img = RandomImage(sb, h, 11);
    for (int k : {0, 90, 180, 270, 360})
      for (DWORD dir : {0u, 1u, 2u}) {
        const bool up = dir == 1;
        const bool turned = k == 90 || k == 270;
        const DWORD db = Stride(turned ? h : w, ch) + 2;
        Fenced out(static_cast<std::size_t>(turned ? w : h) * db, 0xEE);
        // 89.95 and the like round to their right angle.
        const float angle = static_cast<float>(k) - 0.05f;
        InBands(img, sb, h, up, {2, 1, 2}, [&](const BYTE* band, DWORD lines, DWORD state) {
          EXPECT_EQ(rotate(band, out.data(), sb, w, lines, h, db, angle, dir, state), ImageOpResult::NoError);
        });
        EXPECT_EQ(out.Contents(), TurnedReference(img, w, h, sb, ch, k, up, db)) << ch << " " << k << " " << dir;
        EXPECT_TRUE(out.GuardsIntact());
      }
  }
}

TEST(Rotation90, IgnoresRowsPastTheImageHeight) {
  // Bands that add up to more than the declared height, a height of 0 and a
  // band state above 4 (which does not restart the count) stay inside the
  // output.
  const DWORD w = 6, h = 5, sb = 8;
  Bytes img = RandomImage(sb, h, 3);
  for (int k : {0, 90, 180, 270}) {
    const bool turned = k == 90 || k == 270;
    const DWORD db = turned ? h : w;
    Fenced out(static_cast<std::size_t>(turned ? w : h) * db, 0xEE);
    Fenced whole(out.size(), 0xEE);
    ASSERT_EQ(Rotation90Gray(img.data(), whole.data(), sb, w, h, h, db, static_cast<float>(k), 0, 3),
              ImageOpResult::NoError);
    InBands(img, sb, h, false, {3, 3, 3}, [&](const BYTE* band, DWORD lines, DWORD state) {
      EXPECT_EQ(Rotation90Gray(band, out.data(), sb, w, lines, h, db, static_cast<float>(k), 0, state),
                ImageOpResult::NoError);
    });
    EXPECT_EQ(out.Contents(), whole.Contents()) << k;
    EXPECT_EQ(Rotation90Gray(img.data(), out.data(), sb, w, h, h, db, static_cast<float>(k), 0, 9),
              ImageOpResult::NoError);
    EXPECT_TRUE(out.GuardsIntact()) << k;
    Fenced none(8, 0xEE);
    EXPECT_EQ(Rotation90Gray(img.data(), none.data(), sb, w, h, 0, db, static_cast<float>(k), 0, 0),
              ImageOpResult::NoError);
    EXPECT_EQ(none.Contents(), Bytes(8, 0xEE));
    EXPECT_TRUE(none.GuardsIntact());
  }
}

TEST(Rotation90, ChecksInOrderAndWritesNothingOnFailure) {
  Bytes img(16, 1);
  Fenced out(16, 0xEE);
  struct Case {
    const BYTE* src;
    BYTE* dst;
    DWORD sb, w, lines;
    float angle;
    ImageOpResult want;
  };
  const Case cases[] = {
      {nullptr, out.data(), 0, 0, 0, 45.0f, ImageOpResult::NullPointer},
      {img.data(), nullptr, 4, 4, 4, 90.0f, ImageOpResult::NullPointer},
      {img.data(), out.data(), 0, 4, 4, 45.0f, ImageOpResult::ImageUnexist},
      {img.data(), out.data(), 4, 4, 0, 90.0f, ImageOpResult::ImageUnexist},
      {img.data(), out.data(), 4, 0, 4, 90.0f, ImageOpResult::ImageUnexist},
      {img.data(), out.data(), 4, 4, 4, 45.0f, ImageOpResult::OutOfLevel},
      {img.data(), out.data(), 4, 4, 4, 89.8f, ImageOpResult::OutOfLevel},
      {img.data(), out.data(), 4, 4, 4, -90.0f, ImageOpResult::OutOfLevel},
      {img.data(), out.data(), 4, 4, 4, kNaN, ImageOpResult::OutOfLevel},
      {img.data(), out.data(), 4, 4, 4, kInf, ImageOpResult::OutOfLevel},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rotation90Gray(c.src, c.dst, c.sb, c.w, c.lines, 4, 4, c.angle, 0, 3), c.want) << c.angle;
    EXPECT_EQ(Rotation90Color(c.src, c.dst, c.sb, c.w, c.lines, 4, 4, c.angle, 0, 3), c.want) << c.angle;
    EXPECT_EQ(out.Contents(), Bytes(16, 0xEE));
  }
}

TEST(RotateBandImg, BandsAssembleTheRightAngleRotationOfTheImage) {
  // The band copies turn like the right-angle rotation: the top-down ones
  // into a top-down page, the DIB ones from bottom-up bands into a bottom-up
  // page (exactly sized pages, where mirroring against the source width is
  // mirroring against the page).
  const DWORD w = 9, h = 7;
  for (int ch : {1, 3})
    for (bool up : {false, true})
      for (int k : {90, 180, 270}) {
        auto copy = ch == 1 ? (up ? RotateGrayDIBBandImg : RotateGrayBandImg) : (up ? RotateDIBBandImg : RotateBandImg);
        const DWORD sb = Stride(w, ch);
        Bytes img = RandomImage(sb, h, 5);
        const bool turned = k != 180;
        const DWORD dw = turned ? h : w, dh = turned ? w : h, db = Stride(dw, ch) + 4;
        Fenced page(static_cast<std::size_t>(dh) * db, 0xEE);
        LONG y0 = 0;
        InBands(img, sb, h, up, {3, 1, 3}, [&](const BYTE* band, DWORD lines, DWORD) {
          copy(band, page.data(), 0xDEAD, sb << 16 | w, lines, db << 16 | dw, dh, y0, k);
          y0 += static_cast<LONG>(lines);
        });
        EXPECT_EQ(page.Contents(), TurnedReference(img, w, h, sb, ch, k, up, db)) << ch << up << k;
        EXPECT_TRUE(page.GuardsIntact());
      }
}

TEST(RotateBandImg, OtherAnglesCopyUnrotatedAndNothingLandsOutsideThePage) {
  const DWORD w = 4, n = 2, sb = 6;
  const Bytes band = {1, 2, 3, 4, 0, 0, 5, 6, 7, 8, 0, 0};
  // Unrotated (45, 360, 0): page rows spaced by the source's bytes per line.
  for (LONG angle : {0, 45, 360}) {
    Fenced page(40, 0xEE);
    RotateGrayBandImg(band.data(), page.data(), 0, sb << 16 | w, n, 8u << 16 | 8, 5, 2, angle);
    Bytes want(40, 0xEE);
    for (DWORD s = 0; s < n; ++s)
      for (DWORD x = 0; x < w; ++x) want[(2 + s) * sb + x] = band[s * sb + x];
    EXPECT_EQ(page.Contents(), want) << angle;
    // Bottom-up: the band's first image row (its last memory row) lands at
    // page memory row dh - 1 - y.
    Fenced dib(40, 0xEE);
    RotateGrayDIBBandImg(band.data(), dib.data(), 0, sb << 16 | w, n, 8u << 16 | 8, 5, 2, angle);
    Bytes wantDib(40, 0xEE);
    for (DWORD s = 0; s < n; ++s)
      for (DWORD x = 0; x < w; ++x) wantDib[(5 - 1 - (2 + (n - 1 - s))) * sb + x] = band[s * sb + x];
    EXPECT_EQ(dib.Contents(), wantDib) << angle;
  }
  // At 90 degrees a band starting at image row 10 of a page 100 pixels wide
  // puts its first row in page column 89.
  Fenced wide(static_cast<std::size_t>(4) * 100, 0xEE);
  RotateGrayBandImg(band.data(), wide.data(), 0, sb << 16 | w, n, 100u << 16 | 100, 4, 10, 90);
  EXPECT_EQ(wide[89], 1);
  EXPECT_EQ(wide[3 * 100 + 89], 4);
  EXPECT_EQ(wide[88], 5);
  // A band that runs past the page (rows 6 and 7 of a page 7 columns wide at
  // 90 degrees, 3 rows high) writes only what falls inside it.
  for (auto copy : {RotateGrayBandImg, RotateGrayDIBBandImg}) {
    for (LONG angle : {90, 180, 270, 0}) {
      Fenced small(static_cast<std::size_t>(3) * 7, 0xEE);
      copy(band.data(), small.data(), 0, sb << 16 | w, n, 7u << 16 | 7, 3, 6, angle);
      EXPECT_TRUE(small.GuardsIntact()) << angle;
    }
  }
  RotateBandImg(nullptr, nullptr, 0, sb << 16 | w, n, 7u << 16 | 7, 3, 0, 90);
}

// ---- Any angle ----

enum class Fit { Bounding, Small, SmallEx };

struct Job {
  Fit fit;
  int ch;
  DWORD w, h;
  float angle;
  DWORD dir;
  LONG reqW = 0, reqH = 0;
  RotateGeometry Geometry() const {
    if (fit == Fit::Bounding) return BoundingGeometry(w, h, angle);
    if (fit == Fit::Small) return InscribedGeometry(w, h, angle);
    return RequestedGeometry(w, h, reqW, reqH, angle);
  }
  DWORD SrcBpl() const { return Stride(w, ch) + 1; }
  DWORD DstBpl() const { return Stride(static_cast<DWORD>(Geometry().width), ch) + 1; }
  ImageOpResult Call(const BYTE* src, BYTE* dst, DWORD lines, DWORD state, BYTE* row) const {
    const DWORD sb = SrcBpl(), db = DstBpl();
    switch (fit) {
      case Fit::Bounding:
        return (ch == 1 ? RotationGray : RotationColor)(src, dst, sb, w, lines, h, db, angle, dir, state, row);
      case Fit::Small:
        return (ch == 1 ? RotationSmallGray : RotationSmallColor)(src, dst, sb, w, lines, h, db, angle, dir, state,
                                                                  row);
      case Fit::SmallEx:
        return (ch == 1 ? RotationSmallGrayEx : RotationSmallColorEx)(
            src, dst, sb, w, lines, h, db, static_cast<DWORD>(reqW), static_cast<DWORD>(reqH), angle, dir, state, row);
    }
    return ImageOpResult::OutOfLevel;
  }
};

// Rotates an image (memory order of its direction) in bands; the row buffer
// and the output are exactly sized, so a stray read or write shows under the
// sanitizers and in the fence.
Bytes Rotate(const Job& job, const Bytes& img, const std::vector<DWORD>& bands) {
  const RotateGeometry g = job.Geometry();
  Fenced out(static_cast<std::size_t>(g.height) * job.DstBpl(), 0x11);
  std::vector<BYTE> row(job.SrcBpl());
  InBands(img, job.SrcBpl(), job.h, job.dir == 1, bands, [&](const BYTE* band, DWORD lines, DWORD state) {
    EXPECT_EQ(job.Call(band, out.data(), lines, state, row.data()), ImageOpResult::NoError);
  });
  EXPECT_TRUE(out.GuardsIntact());
  return out.Contents();
}

// A linear image per channel: bilinear interpolation reproduces it exactly,
// so every output pixel can be checked against the inverse mapping.
double Linear(int ch, double x, double y) {
  switch (ch) {
    case 0: return 10 + 2 * x + 3 * y;
    case 1: return 240 - x - 2 * y;
    default: return 20 + 3 * x + y;
  }
}
Bytes LinearImage(const Job& job) {
  const DWORD sb = job.SrcBpl();
  Bytes img(static_cast<std::size_t>(sb) * job.h, 0);
  for (DWORD y = 0; y < job.h; ++y)
    for (DWORD x = 0; x < job.w; ++x)
      for (int c = 0; c < job.ch; ++c)
        img[static_cast<std::size_t>(job.dir == 1 ? job.h - 1 - y : y) * sb + x * job.ch + c] =
            static_cast<BYTE>(Linear(c, x, y));
  return img;
}

// Checks an output against the exact inverse mapping: pixels whose source
// position lies inside the image hold the interpolated value truncated (a
// pixel on the line where two bands meet may be off by a little more);
// pixels whose source lies outside are white. Returns the number of pixels
// on band joints that were further off.
int CheckAgainstMapping(const Job& job, const Bytes& out, const char* what) {
  const RotateGeometry g = job.Geometry();
  const double rad = NormalizeAngle(job.angle) * 0.017453292519943295;
  const double c = std::cos(rad), s = std::sin(rad);
  const DWORD db = job.DstBpl();
  int joints = 0, bad = 0;
  for (std::int32_t Y = 0; Y < g.height; ++Y)
    for (std::int32_t X = 0; X < g.width; ++X) {
      const double x = X - g.originX, y = Y - g.originY;
      const double u = x * c + y * s, v = y * c - x * s;
      const std::uint8_t* px =
          out.data() + static_cast<std::size_t>(job.dir == 1 ? g.height - 1 - Y : Y) * db + X * job.ch;
      const double in = 0.01, outside = 0.02;
      if (u > in && u < job.w - 1 - in && v > in && v < job.h - 1 - in) {
        for (int ch = 0; ch < job.ch; ++ch) {
          double want = Linear(ch, u, v);
          if (px[ch] < want - 1.05 || px[ch] > want + 0.05) {
            // The joint rows of a band lie one source row apart.
            if (std::fabs(v - std::round(v)) < 0.01) {
              ++joints;
            } else if (++bad < 5) {
              ADD_FAILURE() << what << " pixel (" << X << ", " << Y << ") channel " << ch << " is "
                            << int(px[ch]) << ", want " << want;
            }
          }
        }
      } else if (u < -outside || u > job.w - 1 + outside || v < -outside || v > job.h - 1 + outside) {
        for (int ch = 0; ch < job.ch; ++ch)
          if (px[ch] != 255 && ++bad < 5)
            ADD_FAILURE() << what << " uncovered pixel (" << X << ", " << Y << ") is " << int(px[ch]);
      }
    }
  return joints;
}

TEST(RotationAnyAngle, OutputFollowsTheInverseMappingInEveryFitBandingAndDirection) {
  const std::vector<std::vector<DWORD>> cuts = {{40}, {16, 16, 8}, {1, 13, 1, 25}};
  for (Fit fit : {Fit::Bounding, Fit::Small, Fit::SmallEx})
    for (int ch : {1, 3})
      for (float angle : {7.0f, 30.0f, 100.0f, 200.0f, 333.3f, -12.0f})
        for (DWORD dir : {0u, 1u})
          for (const auto& bands : cuts) {
            Job job{fit, ch, 60, 40, angle, dir, 50, 30};
            if (fit == Fit::Small && job.Geometry().width == 0) job.w = 90;  // a wider image has an inscribed box
            const std::string what = "fit " + std::to_string(int(fit)) + " ch " + std::to_string(ch) + " at " +
                                     std::to_string(angle) + " dir " + std::to_string(dir) + " bands " +
                                     std::to_string(bands.size());
            const int joints = CheckAgainstMapping(job, Rotate(job, LinearImage(job), bands), what.c_str());
            EXPECT_LE(joints, 3 * static_cast<int>(bands.size() - 1)) << what;
          }
}

TEST(RotationAnyAngle, CuttingIntoBandsChangesOnlyPixelsWhereStripsMeet) {
  for (Fit fit : {Fit::Bounding, Fit::SmallEx}) {
    Job job{fit, 3, 64, 48, 7.0f, 0, 60, 40};
    Bytes img = RandomImage(job.SrcBpl(), job.h, 8);
    Bytes whole = Rotate(job, img, {48});
    for (const std::vector<DWORD>& bands : {std::vector<DWORD>{20, 28}, std::vector<DWORD>{5, 5, 5, 5, 28}}) {
      Bytes cut = Rotate(job, img, bands);
      int differ = 0;
      for (std::size_t i = 0; i < whole.size(); ++i) differ += whole[i] != cut[i];
      EXPECT_LE(differ, 4 * static_cast<int>(bands.size() - 1) * job.ch) << bands.size();
    }
  }
}

TEST(RotationAnyAngle, BottomUpIsTopDownWithRowsReversed) {
  for (Fit fit : {Fit::Bounding, Fit::Small, Fit::SmallEx}) {
    Job down{fit, 3, 50, 30, 8.5f, 0, 40, 20};
    Job up = down;
    up.dir = 1;
    Bytes img = RandomImage(down.SrcBpl(), down.h, 4);
    Bytes a = Rotate(down, img, {10, 20});
    Bytes b = Rotate(up, testing::FlipRows(img, down.SrcBpl()), {10, 20});
    EXPECT_EQ(testing::FlipRows(a, down.DstBpl()), b) << int(fit);
  }
}

TEST(RotationAnyAngle, RightAnglesGoToTheRightAngleRotation) {
  const DWORD w = 6, h = 4, sb = 8, db = 5;
  Bytes img = RandomImage(sb, h, 2);
  Bytes row(sb);
  Fenced want(static_cast<std::size_t>(w) * db, 0x33), got(want.size(), 0x33);
  ASSERT_EQ(Rotation90Gray(img.data(), want.data(), sb, w, h, h, db, 90.0f, 0, 3), ImageOpResult::NoError);
  // 90.04 rounds to 90; the background is not filled (the padding byte stays).
  ASSERT_EQ(RotationGray(img.data(), got.data(), sb, w, h, h, db, 90.04f, 0, 3, row.data()), ImageOpResult::NoError);
  EXPECT_EQ(got.Contents(), want.Contents());
  EXPECT_EQ(got[4], 0x33);
  // The right-angle rotation checks its own arguments: no row buffer needed.
  ASSERT_EQ(RotationSmallColorEx(img.data(), got.data(), sb, 2, h, h, 8, 1, 1, 0.01f, 0, 0, nullptr),
            ImageOpResult::NoError);
}

TEST(RotationAnyAngle, FirstBandFillsTheBackgroundAndOneRowBandsWriteNothingElse) {
  Job job{Fit::Bounding, 1, 10, 6, 20.0f, 0};
  const RotateGeometry g = job.Geometry();
  Bytes img(static_cast<std::size_t>(job.SrcBpl()) * job.h, 0);
  Fenced out(static_cast<std::size_t>(g.height) * job.DstBpl(), 0x11);
  Bytes row(job.SrcBpl(), 0x77);
  ASSERT_EQ(job.Call(img.data(), out.data(), 1, 0, row.data()), ImageOpResult::NoError);
  EXPECT_EQ(out.Contents(), Bytes(out.size(), 255));  // every byte, padding included
  EXPECT_EQ(row, Bytes(row.size(), 0));               // the row waits in the row buffer
  // A source one pixel wide covers nothing either.
  Job thin{Fit::Bounding, 1, 1, 6, 20.0f, 0};
  Fenced out2(static_cast<std::size_t>(thin.Geometry().height) * thin.DstBpl(), 0x11);
  ASSERT_EQ(thin.Call(img.data(), out2.data(), 6, 3, row.data()), ImageOpResult::NoError);
  EXPECT_EQ(out2.Contents(), Bytes(out2.size(), 255));
  EXPECT_TRUE(out.GuardsIntact() && out2.GuardsIntact());
}

TEST(RotationAnyAngle, ChecksInOrderAndWritesNothingOnFailure) {
  Bytes img(64, 9), row(8, 0x44);
  Fenced out(400, 0xEE);
  const Bytes untouched = out.Contents();
  struct Case {
    const BYTE* src;
    BYTE* dst;
    BYTE* row;
    DWORD sb, w, lines, state;
    float angle;
    ImageOpResult want;
  };
  const Case cases[] = {
      {nullptr, out.data(), row.data(), 0, 0, 0, 0, kNaN, ImageOpResult::NullPointer},
      {img.data(), nullptr, row.data(), 8, 8, 8, 0, 10, ImageOpResult::NullPointer},
      {img.data(), out.data(), nullptr, 8, 8, 8, 1, 10, ImageOpResult::NullPointer},
      {img.data(), out.data(), row.data(), 0, 8, 8, 0, kNaN, ImageOpResult::ImageUnexist},
      {img.data(), out.data(), row.data(), 8, 0, 8, 0, 10, ImageOpResult::ImageUnexist},
      {img.data(), out.data(), row.data(), 8, 8, 0, 0, 10, ImageOpResult::ImageUnexist},
      {img.data(), out.data(), row.data(), 8, 8, 8, 0, kNaN, ImageOpResult::OutOfLevel},
      {img.data(), out.data(), row.data(), 8, 8, 8, 0, -kInf, ImageOpResult::OutOfLevel},
  };
  for (const Case& c : cases) {
    for (Fit fit : {Fit::Bounding, Fit::Small, Fit::SmallEx}) {
      ImageOpResult got;
      if (fit == Fit::Bounding) {
        got = RotationGray(c.src, c.dst, c.sb, c.w, c.lines, 8, 12, c.angle, 0, c.state, c.row);
      } else if (fit == Fit::Small) {
        got = RotationSmallColor(c.src, c.dst, c.sb, c.w, c.lines, 8, 12, c.angle, 0, c.state, c.row);
      } else {
        got = RotationSmallGrayEx(c.src, c.dst, c.sb, c.w, c.lines, 8, 12, 4, 4, c.angle, 0, c.state, c.row);
      }
      EXPECT_EQ(got, c.want) << int(fit) << " " << c.angle;
      EXPECT_EQ(out.Contents(), untouched);
      EXPECT_EQ(row, Bytes(8, 0x44));
    }
  }
  // Band state 4 (and above) needs no row buffer but takes one of its own.
  EXPECT_EQ(RotationGray(img.data(), out.data(), 8, 8, 8, 8, 12, 10, 0, 4, nullptr), ImageOpResult::NoError);
  EXPECT_EQ(RotationGray(img.data(), out.data(), 8, 8, 8, 8, 12, 10, 0, 0x101, nullptr), ImageOpResult::NullPointer);
  Fenced again(400, 0xEE);
  mfp::platform::FailAllocationsAfter(0);
  EXPECT_EQ(RotationGray(img.data(), again.data(), 8, 8, 8, 8, 12, 10, 0, 7, nullptr),
            ImageOpResult::MemoryAllocateFail);
  mfp::platform::FailAllocationsAfter(-1);
  EXPECT_EQ(again.Contents(), untouched);
}

TEST(RotationAnyAngle, NeverReadsOrWritesOutsideItsBuffers) {
  // Small images at many angles, cut into random bands, including bands that
  // run past the declared image height: every buffer is exactly sized, so
  // the sanitizer build proves that nothing strays (a source column left of
  // the row, a row before the band, an output row past the geometry).
  std::mt19937 gen(17);
  for (int round = 0; round < 300; ++round) {
    auto next = [&](DWORD n) { return static_cast<DWORD>(gen() % n); };
    Job job{static_cast<Fit>(round % 3), round % 2 ? 3 : 1, 2 + next(9), 2 + next(9),
            static_cast<float>(next(3600)) / 10.0f, next(2), static_cast<LONG>(next(12)), static_cast<LONG>(next(12))};
    std::vector<DWORD> bands;
    DWORD total = 0, limit = job.h + (round % 4 == 0 ? 3 : 0);
    while (total < limit) {
      DWORD n = std::min<DWORD>(1 + next(4), limit - total);
      bands.push_back(n);
      total += n;
    }
    Rotate(job, RandomImage(job.SrcBpl(), job.h, round), bands);
  }
}

TEST(RotationAnyAngle, RequestedRectangleLargerThanTheImageIsWhiteAround) {
  Job job{Fit::SmallEx, 1, 100, 50, 10.0f, 0, 200, 200};
  Job fitted = job;
  fitted.fit = Fit::Bounding;
  Bytes img(static_cast<std::size_t>(job.SrcBpl()) * job.h, 0);
  Bytes out = Rotate(job, img, {50});
  // Black where the image falls, white elsewhere, and no black pixel beyond
  // the bounding box's extent.
  int black = 0;
  for (BYTE b : out) black += b == 0;
  EXPECT_GT(black, 100 * 50 * 9 / 10);
  EXPECT_LT(black, fitted.Geometry().width * fitted.Geometry().height);
}
}  // namespace
}  // namespace rastil
