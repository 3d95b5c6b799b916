// Rastil16S.dll: the image library's operations on 16-bit samples
// (little-endian, gray 2 and colour 6 bytes a pixel), with the argument
// lists of their 8-bit twins. Invert, mirror, thresholding, scaling
// (nearest sample, band by band), right-angle rotation and the data
// source's small-angle rotation (DoIPSpecific16 321, 324 and 325: the 8-bit
// library's geometry, bilinear samples) do their work; the neighbourhood
// filters and hue and saturation copy the band unchanged; the other size
// functions give the size unchanged. See docs/scanner.md.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/rastil.h"
#include "imaging/rotate.h"
#include "platform/kernel/pointer_tokens.h"

namespace {

using R = ImageOpResult;

bool BottomUp(DWORD direction) { return direction == 1; }

// Row k (in processing order) of a band of `lines` rows.
template <class P>
P* Row(P* base, DWORD bpl, DWORD lines, DWORD k, DWORD direction) {
  return base + std::size_t{bpl} * (BottomUp(direction) ? lines - 1 - k : k);
}

R Copy(const BYTE* src, BYTE* dst, DWORD bpl, DWORD lines) {
  if (!src || !dst) return R::NullPointer;
  if (!bpl || !lines) return R::ImageUnexist;
  if (src != dst) std::memmove(dst, src, std::size_t{bpl} * lines);
  return R::NoError;
}

R Mirror(const BYTE* src, BYTE* dst, DWORD bpl, DWORD width, DWORD lines, std::size_t pixel) {
  if (!src || !dst) return R::NullPointer;
  if (!bpl || !width || !lines) return R::ImageUnexist;
  if (std::size_t{width} * pixel > bpl) return R::PPSTooSmall;
  std::vector<BYTE> row(bpl);
  for (DWORD y = 0; y < lines; ++y) {
    const BYTE* s = src + std::size_t{y} * bpl;
    std::memcpy(row.data(), s, bpl);
    BYTE* d = dst + std::size_t{y} * bpl;
    for (DWORD x = 0; x < width; ++x) std::memcpy(d + x * pixel, row.data() + (width - 1 - x) * pixel, pixel);
  }
  return R::NoError;
}

// Band-by-band scaling state: source and output rows done so far.
struct ScaleState {
  DWORD sourceDone = 0;
};

R Scale(const BYTE* src, BYTE* dst, DWORD srcBpl, DWORD srcWidth, DWORD lines, DWORD srcTotal, DWORD dstBpl,
        DWORD dstWidth, DWORD dstTotal, DWORD direction, DWORD bandState, std::size_t pixel, ScaleState& state,
        DWORD* rowsOut = nullptr) {
  if (!src || !dst) return R::NullPointer;
  if (!srcBpl || !srcWidth || !lines || !srcTotal || !dstWidth || !dstTotal) return R::WrongScaleRatio;
  if (std::size_t{srcWidth} * pixel > srcBpl || std::size_t{dstWidth} * pixel > dstBpl) return R::PPSTooSmall;
  if (bandState == 0 || bandState >= 3) state.sourceDone = 0;
  const std::uint64_t s0 = state.sourceDone, s1 = std::min<std::uint64_t>(s0 + lines, srcTotal);
  const auto first = static_cast<DWORD>(dstTotal * s0 / srcTotal);
  const auto last = static_cast<DWORD>(dstTotal * s1 / srcTotal);
  const DWORD rows = last - first;
  for (DWORD j = 0; j < rows; ++j) {
    std::uint64_t source = std::uint64_t{first + j} * srcTotal / dstTotal;
    auto k = static_cast<DWORD>(std::clamp<std::uint64_t>(source, s0, s1 - 1) - s0);
    const BYTE* s = Row(src, srcBpl, lines, k, direction);
    BYTE* d = Row(dst, dstBpl, rows, j, direction);
    for (DWORD x = 0; x < dstWidth; ++x) {
      std::memcpy(d + x * pixel, s + (std::uint64_t{x} * srcWidth / dstWidth) * pixel, pixel);
    }
  }
  state.sourceDone = static_cast<DWORD>(s1);
  if (rowsOut) *rowsOut = rows;
  return R::NoError;
}

// Right-angle turns, band by band: the rows done so far place the band.
R Turn(const BYTE* src, BYTE* dst, DWORD srcBpl, DWORD width, DWORD lines, DWORD imageHeight, DWORD dstBpl,
       float angle, DWORD direction, DWORD bandState, std::size_t pixel, DWORD& done) {
  if (!src || !dst) return R::NullPointer;
  if (!srcBpl || !width || !lines || !imageHeight) return R::ImageUnexist;
  if (bandState == 0 || bandState >= 3) done = 0;
  int quarter = static_cast<int>(std::lround(angle / 90.0f)) & 3;
  if (std::abs(angle - 90.0f * std::lround(angle / 90.0f)) > 0.01f) return R::OutOfLevel;
  const DWORD outW = quarter % 2 ? imageHeight : width, outH = quarter % 2 ? width : imageHeight;
  if (std::size_t{width} * pixel > srcBpl || std::size_t{outW} * pixel > dstBpl) return R::PPSTooSmall;
  for (DWORD k = 0; k < lines && done + k < imageHeight; ++k) {
    const BYTE* s = Row(src, srcBpl, lines, k, direction);
    const DWORD y = done + k;
    for (DWORD x = 0; x < width; ++x) {
      DWORD ox = x, oy = y;
      if (quarter == 1) ox = imageHeight - 1 - y, oy = x;
      if (quarter == 2) ox = width - 1 - x, oy = imageHeight - 1 - y;
      if (quarter == 3) ox = y, oy = width - 1 - x;
      std::memcpy(Row(dst, dstBpl, outH, oy, direction) + ox * pixel, s + x * pixel, pixel);
    }
  }
  done += lines;
  return R::NoError;
}

ScaleState g_scaleGray, g_scaleColor, g_pipeline;
DWORD g_turnGray = 0, g_turnColor = 0, g_turnSmallGray = 0, g_turnSmallColor = 0;
// The image row that the next band of a small-angle turn begins with.
std::uint32_t g_smallGrayNext = 0, g_smallColorNext = 0;

std::uint16_t Sample(const BYTE* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// One band of an image of `imageHeight` rows turned by a small angle into
// the page of the 8-bit library's requested geometry, `samples` 16-bit
// samples a pixel. As there, each band is a strip of the image from the
// carried last row of the band before (image row t) to its own last row:
// a page pixel whose source position (u, v) = (x c + y s, y c - x s) falls
// in the strip, within the image's columns, is interpolated from the rows
// and columns around it; the first band paints the page white. The page
// rows are walked in the band's direction.
R TurnSmall(const BYTE* src, BYTE* dst, DWORD srcBpl, DWORD w, DWORD lines, DWORD imageHeight, DWORD dstBpl,
            DWORD requestedWidth, DWORD requestedHeight, float angle, DWORD direction, DWORD bandState, BYTE* carry,
            int samples, std::uint32_t& next, DWORD& turned) {
  const float a = rastil::NormalizeAngle(angle);
  if (a == 0.0f || a == 90.0f || a == 180.0f || a == 270.0f || a == 360.0f) {
    return Turn(src, dst, srcBpl, w, lines, imageHeight, dstBpl, a, direction, bandState,
                static_cast<std::size_t>(samples) * 2, turned);
  }
  BYTE state = static_cast<BYTE>(bandState);
  if (state > 3) state = 4;
  if (!src || !dst || (state != 4 && !carry)) return R::NullPointer;
  if (!srcBpl || !lines || !w) return R::ImageUnexist;
  if (std::isnan(a)) return R::OutOfLevel;
  const std::size_t pixel = static_cast<std::size_t>(samples) * 2;
  if (std::size_t{w} * pixel > srcBpl) return R::PPSTooSmall;
  rastil::RotateGeometry g = rastil::RequestedGeometry(w, imageHeight, static_cast<LONG>(requestedWidth),
                                                       static_cast<LONG>(requestedHeight), a);
  // The page is the requested size: nothing is written beyond it.
  g.width = static_cast<std::int32_t>(std::min<std::int64_t>(g.width, requestedWidth));
  g.height = static_cast<std::int32_t>(std::min<std::int64_t>(g.height, requestedHeight));
  if (g.width > 0 && std::size_t(g.width) * pixel > dstBpl) return R::PPSTooSmall;
  std::vector<BYTE> own;
  if (state == 4) {
    own.resize(srcBpl);
    carry = own.data();
  }
  const bool start = state == 0 || state == 3 || state == 4;
  DWORD first = 0;
  std::uint32_t g0 = next;
  if (start) {
    std::memmove(carry, Row(src, srcBpl, lines, 0, direction), srcBpl);
    first = 1;
    g0 = 1;
    if (g.height > 0) std::memset(dst, 255, static_cast<std::size_t>(g.height) * dstBpl);
  }
  const DWORD m = lines - first;
  // Image rows t (the carried one) to t + m (the band's last).
  const double t = static_cast<double>(g0) - 1.0, b = t + m;
  const bool last = b >= static_cast<double>(imageHeight) - 1.0;
  const double rad = a * 0.017453292519943295;
  const double c = std::cos(rad), s = std::sin(rad), right = static_cast<double>(w) - 1.0;
  auto imageRow = [&](std::int64_t r) -> const BYTE* {
    return r <= static_cast<std::int64_t>(t) ? carry
                                              : Row(src, srcBpl, lines, first + static_cast<DWORD>(r - static_cast<std::int64_t>(t)) - 1,
                                                    direction);
  };
  for (std::int32_t py = 0; m > 0 && py < g.height; ++py) {
    const double y = py - g.originY;
    // The row's columns whose v can fall in the strip (v falls by s a column).
    double from = 0, to = g.width - 1.0;
    if (s != 0) {
      double x0 = (y * c - b) / s + g.originX, x1 = (y * c - t) / s + g.originX;
      if (x0 > x1) std::swap(x0, x1);
      from = std::clamp(std::floor(x0) - 1, from, to + 1);
      to = std::clamp(std::ceil(x1) + 1, from - 1, to);
    }
    BYTE* out = Row(dst, dstBpl, static_cast<DWORD>(g.height), static_cast<DWORD>(py), direction);
    for (auto px = static_cast<std::int32_t>(from); px <= static_cast<std::int32_t>(to); ++px) {
      const double x = px - g.originX;
      const double u = x * c + y * s, v = y * c - x * s;
      // Each page pixel belongs to one strip: [t, b), the last one's end too.
      if (u < -1e-6 || u > right + 1e-6 || v < t || v > b || (v == b && !last)) continue;
      const auto r0 = static_cast<std::int64_t>(std::floor(v));
      const double fv = v - static_cast<double>(r0);
      const BYTE* upper = imageRow(r0);
      const BYTE* lower = r0 + 1 <= static_cast<std::int64_t>(b) ? imageRow(r0 + 1) : upper;
      const double uc = std::clamp(u, 0.0, right);
      const auto c0 = static_cast<std::size_t>(uc);
      const std::size_t c1 = std::min<std::size_t>(c0 + 1, w - 1);
      const double fu = uc - static_cast<double>(c0);
      for (int k = 0; k < samples; ++k) {
        const std::size_t o0 = c0 * pixel + 2 * static_cast<std::size_t>(k), o1 = c1 * pixel + 2 * static_cast<std::size_t>(k);
        const double value = Sample(upper + o0) * (1 - fu) * (1 - fv) + Sample(upper + o1) * fu * (1 - fv) +
                             Sample(lower + o0) * (1 - fu) * fv + Sample(lower + o1) * fu * fv;
        const auto v16 = static_cast<std::uint16_t>(std::clamp<long>(std::lround(value), 0, 65535));
        out[static_cast<std::size_t>(px) * pixel + 2 * static_cast<std::size_t>(k)] = static_cast<BYTE>(v16);
        out[static_cast<std::size_t>(px) * pixel + 2 * static_cast<std::size_t>(k) + 1] = static_cast<BYTE>(v16 >> 8);
      }
    }
  }
  if (state == 4) {
    next = 1;
  } else {
    next = g0 + m;
    std::memmove(carry, Row(src, srcBpl, lines, lines - 1, direction), srcBpl);
  }
  return R::NoError;
}

}  // namespace

MFP_EXPORT ImageOpResult WINAPI InvertImg16(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD lines,
                                            DWORD direction) {
  // The complement of a 16-bit sample is the complement of both its bytes.
  return InvertImg(src, dst, bytesPerLine, lines, direction);
}
MFP_EXPORT ImageOpResult WINAPI MirrorGray16(const BYTE* src, BYTE* dst, DWORD bpl, DWORD width, DWORD lines, DWORD) {
  return Mirror(src, dst, bpl, width, lines, 2);
}
MFP_EXPORT ImageOpResult WINAPI MirrorColor16(const BYTE* src, BYTE* dst, DWORD bpl, DWORD width, DWORD lines, DWORD) {
  return Mirror(src, dst, bpl, width, lines, 6);
}
MFP_EXPORT ImageOpResult WINAPI MirrorBW16(const BYTE* src, BYTE* dst, DWORD bpl, DWORD width, DWORD lines,
                                           DWORD direction) {
  return MirrorBW(src, dst, bpl, width, lines, direction);
}
// The threshold is in 8-bit units: a sample's high byte is compared, as the
// 8-bit library compares its samples.
MFP_EXPORT ImageOpResult WINAPI GrayToBW16(const BYTE* src, BYTE* dst, DWORD srcBpl, DWORD width, DWORD lines,
                                           DWORD dstBpl, DWORD threshold, DWORD direction) {
  if (!src || !dst) return R::NullPointer;
  if (!srcBpl || !width || !lines) return R::ImageUnexist;
  if (std::size_t{width} * 2 > srcBpl || (width + 7) / 8 > dstBpl) return R::PPSTooSmall;
  std::vector<BYTE> gray((width + 3) & ~3u);
  for (DWORD k = 0; k < lines; ++k) {
    const BYTE* s = src + std::size_t{k} * srcBpl;
    for (DWORD x = 0; x < width; ++x) gray[x] = static_cast<BYTE>(Sample(s + 2 * x) >> 8);
    R r = GrayToBW(gray.data(), dst + std::size_t{k} * dstBpl, static_cast<DWORD>(gray.size()), width, 1, dstBpl,
                   threshold, direction);
    if (r != R::NoError) return r;
  }
  return R::NoError;
}
MFP_EXPORT ImageOpResult WINAPI ScalingGray16(const BYTE* src, BYTE* dst, DWORD srcBpl, DWORD srcWidth,
                                              DWORD bandLines, DWORD srcTotal, DWORD dstBpl, DWORD dstWidth,
                                              DWORD dstTotal, DWORD direction, DWORD bandState, const BYTE*) {
  return Scale(src, dst, srcBpl, srcWidth, bandLines, srcTotal, dstBpl, dstWidth, dstTotal, direction, bandState, 2,
               g_scaleGray);
}
MFP_EXPORT ImageOpResult WINAPI ScalingColor16(const BYTE* src, BYTE* dst, DWORD srcBpl, DWORD srcWidth,
                                               DWORD bandLines, DWORD srcTotal, DWORD dstBpl, DWORD dstWidth,
                                               DWORD dstTotal, DWORD direction, DWORD bandState, const BYTE*) {
  return Scale(src, dst, srcBpl, srcWidth, bandLines, srcTotal, dstBpl, dstWidth, dstTotal, direction, bandState, 6,
               g_scaleColor);
}
MFP_EXPORT ImageOpResult WINAPI Rotation90Gray16(const BYTE* src, BYTE* dst, DWORD srcBpl, DWORD srcWidth,
                                                 DWORD bandLines, DWORD imageHeight, DWORD dstBpl, float angle,
                                                 DWORD direction, DWORD bandState) {
  return Turn(src, dst, srcBpl, srcWidth, bandLines, imageHeight, dstBpl, angle, direction, bandState, 2, g_turnGray);
}
MFP_EXPORT ImageOpResult WINAPI Rotation90Color16(const BYTE* src, BYTE* dst, DWORD srcBpl, DWORD srcWidth,
                                                  DWORD bandLines, DWORD imageHeight, DWORD dstBpl, float angle,
                                                  DWORD direction, DWORD bandState) {
  return Turn(src, dst, srcBpl, srcWidth, bandLines, imageHeight, dstBpl, angle, direction, bandState, 6,
              g_turnColor);
}
MFP_EXPORT LONG WINAPI GetExtraLineNum16(DWORD) { return 0; }

// The band pipeline of 16-bit samples: invert, mirror, scaling and (gray)
// black-and-white run; the other operation bits leave the band as it is.
// Results as DoImageProcess: 1 done, 0 operation word 0, 11 a null
// pointer, 13 an image kind above 2, else the failing operation's result.
MFP_EXPORT LONG WINAPI DoImageProcess16(BYTE* src, BYTE* dst, ImageOpParams* p) {
  if (!p || !src || !dst) return static_cast<LONG>(R::NullPointer);
  if (p->kind > 2) return static_cast<LONG>(R::OutOfLevel);
  const std::size_t pixel = p->kind == 2 ? 6 : 2;
  p->outBytesPerLine = p->bytesPerLine;
  p->outWidth = p->width;
  p->outLines = p->bandLines;
  if (p->operation == 0) return 0;
  R r = Copy(src, dst, p->bytesPerLine, p->bandLines);
  if (r == R::NoError && (p->operation & ImageOpInvert)) r = InvertImg16(dst, dst, p->bytesPerLine, p->bandLines, 0);
  if (r == R::NoError && (p->operation & ImageOpMirror) && p->kind) {
    r = Mirror(dst, dst, p->bytesPerLine, p->width, p->bandLines, pixel);
  }
  if (r == R::NoError && (p->operation & ImageOpScaling) && p->kind) {
    std::vector<BYTE> band(dst, dst + std::size_t{p->bytesPerLine} * p->bandLines);
    DWORD outBpl = static_cast<DWORD>((p->targetWidth * pixel + 3) & ~std::size_t{3});
    DWORD rows = 0;
    r = Scale(band.data(), dst, p->bytesPerLine, p->width, p->bandLines, p->totalLines, outBpl, p->targetWidth,
              p->targetHeight, p->direction, p->bandState, pixel, g_pipeline, &rows);
    p->outBytesPerLine = outBpl;
    p->outWidth = p->targetWidth;
    p->outLines = rows;
  }
  if (r == R::NoError && (p->operation & ImageOpToBW) && p->kind == 1) {
    std::vector<BYTE> band(dst, dst + std::size_t{p->outBytesPerLine} * p->outLines);
    DWORD outBpl = ((p->outWidth + 31) / 32) * 4;
    r = GrayToBW16(band.data(), dst, p->outBytesPerLine, p->outWidth, p->outLines, outBpl, p->threshold, 0);
    p->outBytesPerLine = outBpl;
  }
  return r == R::NoError ? 1 : static_cast<LONG>(r);
}

// 241 copies the band; 321 is the 8-bit library's turned size; 324 and
// 325 turn a band (see TurnSmall).
MFP_EXPORT LONG WINAPI DoIPSpecific16(BYTE* src, BYTE* dst, ImageOpParams* block, DWORD operation, DWORD paramSize,
                                      void* params) {
  if (!block || !params) return static_cast<LONG>(R::NullPointer);
  auto* bytes = static_cast<BYTE*>(params);
  switch (operation) {
    case 241:
      if (paramSize < 13) return static_cast<LONG>(R::NullPointer);
      bytes[12] = static_cast<BYTE>(dst && dst != src ? Copy(src, dst, block->bytesPerLine, block->bandLines)
                                                      : R::NoError);
      return 0;
    case 321: {
      if (paramSize < 12) return static_cast<LONG>(R::NullPointer);
      float angle = 0;
      std::memcpy(&angle, bytes + 8, sizeof angle);
      LONG width = static_cast<LONG>(block->outWidth), height = static_cast<LONG>(block->outLines);
      LONG originX = 0, originY = 0;
      GetRotateSmallSizeEx(block->width, block->bandLines, &width, &height, &originX, &originY, angle);
      block->outWidth = static_cast<DWORD>(std::max<LONG>(width, 0));
      block->outLines = static_cast<DWORD>(std::max<LONG>(height, 0));
      return 0;
    }
    case 324:
    case 325: {
      if (paramSize < 9) return static_cast<LONG>(R::NullPointer);
      float angle = 0;
      DWORD token = 0;
      std::memcpy(&angle, bytes, sizeof angle);
      std::memcpy(&token, bytes + 4, sizeof token);
      const bool gray = operation == 324;
      bytes[8] = static_cast<BYTE>(TurnSmall(src, dst, block->bytesPerLine, block->width, block->bandLines,
                                             block->totalLines, block->outBytesPerLine, block->outWidth,
                                             block->outLines, angle, block->direction, block->bandState,
                                             mfp::platform::PointerFromToken<BYTE>(token), gray ? 1 : 3,
                                             gray ? g_smallGrayNext : g_smallColorNext,
                                             gray ? g_turnSmallGray : g_turnSmallColor));
      return 0;
    }
    default:
      return static_cast<LONG>(R::OutOfLevel);
  }
}

// Band filters that leave the band as it is.
#define RASTIL16_COPY(name)                                                                    \
  MFP_EXPORT ImageOpResult WINAPI name(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD, \
                                       DWORD lines) {                                         \
    return Copy(src, dst, bytesPerLine, lines);                                               \
  }
RASTIL16_COPY(BlurGray16)
RASTIL16_COPY(BlurColor16)
RASTIL16_COPY(SharpenGray16)
RASTIL16_COPY(SharpenColor16)
RASTIL16_COPY(UnsharpmaskGray16)
RASTIL16_COPY(UnsharpmaskColor16)
RASTIL16_COPY(MakeClearGray16)
RASTIL16_COPY(MakeClearColor16)
RASTIL16_COPY(DescreenGray16)
RASTIL16_COPY(DescreenColor16)
RASTIL16_COPY(MedianGray16)
RASTIL16_COPY(MedianColor16)
RASTIL16_COPY(HueSaturation16)

// Size functions: the size unchanged.
#define RASTIL16_SAME_SIZE(name)                                                          \
  MFP_EXPORT void WINAPI name(DWORD width, DWORD height, LONG* outWidth, LONG* outHeight) { \
    if (outWidth) *outWidth = static_cast<LONG>(width);                                  \
    if (outHeight) *outHeight = static_cast<LONG>(height);                               \
  }
RASTIL16_SAME_SIZE(GetRotateSize16)
RASTIL16_SAME_SIZE(GetRotateSmallSize16)
RASTIL16_SAME_SIZE(GetRotateSmallSize16Ex)

// Any-angle rotations and the luminance tuning: nothing is done.
#define RASTIL16_INERT(name) \
  MFP_EXPORT LONG WINAPI name() { return 0; }
RASTIL16_INERT(GrayToHalftone16)
RASTIL16_INERT(RotationGray16)
RASTIL16_INERT(RotationColor16)
RASTIL16_INERT(RotationSmallGray16)
RASTIL16_INERT(RotationSmallColor16)
RASTIL16_INERT(RotationSmallGray16Ex)
RASTIL16_INERT(RotationSmallColor16Ex)
RASTIL16_INERT(LumCurveBuildW)
RASTIL16_INERT(PixelLumTuneGrayW)
RASTIL16_INERT(PixelLumTuneColorW)
