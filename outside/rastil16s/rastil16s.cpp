// Rastil16S.dll: the image library's operations on 16-bit samples
// (little-endian, gray 2 and colour 6 bytes a pixel), with the argument
// lists of their 8-bit twins. Invert, mirror, thresholding, scaling
// (nearest sample, band by band) and right-angle rotation do their work;
// the neighbourhood filters, hue and saturation and the small-angle
// rotations copy the band unchanged; the size functions give the size
// unchanged. See docs/scanner.md.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/rastil.h"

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
DWORD g_turnGray = 0, g_turnColor = 0;

std::uint16_t Sample(const BYTE* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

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

// 321 gives the size unchanged; 241, 324 and 325 copy the band.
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
    case 321:
      if (paramSize < 12) return static_cast<LONG>(R::NullPointer);
      block->outWidth = block->width;
      block->outLines = block->bandLines;
      return 0;
    case 324:
    case 325:
      if (paramSize < 9) return static_cast<LONG>(R::NullPointer);
      bytes[8] = static_cast<BYTE>(Copy(src, dst, std::min(block->bytesPerLine, block->outBytesPerLine),
                                        block->bandLines));
      return 0;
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
