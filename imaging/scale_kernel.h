// Row kernels of the resamplers. The plain kernels define the bytes; each
// fast family gives exactly the same bytes (tested on seeded random rows).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "imaging/scale_tables.h"

namespace rastil {

// The source rows a vertical pass reads, in processing order. Band-relative
// rows before the first read the previous row; rows past the last read the
// band's last row, so no tap ever reads outside the band. Rows may be held
// in a ring of ringMask + 1 rows (a power of two) that keeps the latest.
struct BandRows {
  const std::uint8_t* first;
  std::ptrdiff_t step;
  std::int64_t lines;
  const std::uint8_t* previous;
  std::int64_t ringMask = -1;
  const std::uint8_t* Row(std::int64_t k) const noexcept {
    if (k < 0) return previous;
    return first + (std::min(k, lines - 1) & ringMask) * step;
  }
};

struct ScaleKernels {
  const char* name;
  // One row enlarged: dstW samples (of 1 or 3 bytes) from srcW. Safe in
  // place when dst starts at or after src: samples are produced from the
  // last to the first and the virtual sample is read before any write.
  void (*horzUpGray)(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t srcW, std::uint32_t dstW,
                     const UpscaleTap* taps);
  void (*horzUpColor)(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t srcW, std::uint32_t dstW,
                      const UpscaleTap* taps);
  // `rows` rows reduced with the same table: row r from src + r * srcStep
  // into dst + r * dstStep (steps may be negative). Source and destination
  // rows must not overlap.
  void (*horzDownGray)(const std::uint8_t* src, std::ptrdiff_t srcStep, std::uint8_t* dst, std::ptrdiff_t dstStep,
                       std::uint32_t rows, std::uint32_t srcW, std::uint32_t dstW, const DownscaleTapList* lists);
  void (*horzDownColor)(const std::uint8_t* src, std::ptrdiff_t srcStep, std::uint8_t* dst, std::ptrdiff_t dstStep,
                        std::uint32_t rows, std::uint32_t srcW, std::uint32_t dstW, const DownscaleTapList* lists);
  // out[k] = (a[k] * w0 + b[k] * w1 + 4) >> 7 over span bytes (a[k] when w0
  // is 128). out may be a or b.
  void (*vertUp)(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t span,
                 std::uint8_t w0, std::uint8_t w1);
  // out[k] = clamp(trunc(sum of row(index - offset)[k] * weight + 0.5)) over
  // span bytes; out must not be one of the rows read.
  void (*vertDown)(const BandRows& rows, std::int64_t offset, const DownscaleTapList& list, std::uint8_t* out,
                   std::size_t span);
};

const ScaleKernels& PlainScaleKernels() noexcept;
// nullptr when this build has no such family.
const ScaleKernels* Sse2ScaleKernels() noexcept;
const ScaleKernels* Avx2ScaleKernels() noexcept;
// The family this process uses: the widest the processor offers that
// RASTIL_DISABLE leaves on. Chosen once.
const ScaleKernels& SelectedScaleKernels() noexcept;

// Shared by the plain kernel and the fast kernels' tails.
inline std::uint8_t UpscaleSample(std::int32_t a, std::int32_t b, const UpscaleTap& tap) noexcept {
  if (tap.w0 == 128) return static_cast<std::uint8_t>(a);
  return ClampByte((a * tap.w0 + b * tap.w1 + 4) >> 7);
}
inline std::uint8_t DownscaleSample(double sum) noexcept { return ClampByte(ToInt32(sum + 0.5)); }

// The plain loops over samples [from, to), also the fast kernels' tails.
inline void VertUpSamples(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t from,
                          std::size_t to, std::uint8_t w0, std::uint8_t w1) noexcept {
  const UpscaleTap tap{0, w0, w1};
  for (std::size_t k = from; k < to; ++k) out[k] = UpscaleSample(a[k], b[k], tap);
}
inline void VertDownSamples(const BandRows& rows, std::int64_t offset, const DownscaleTapList& list,
                            std::uint8_t* out, std::size_t from, std::size_t to) noexcept {
  for (std::size_t k = from; k < to; ++k) {
    double sum = 0.0;
    for (std::uint32_t t = 0; t < list.count; ++t)
      sum += static_cast<double>(rows.Row(list.taps[t].index - offset)[k]) * static_cast<double>(list.taps[t].weight);
    out[k] = DownscaleSample(sum);
  }
}

// Do all taps of a list fall inside a row of `width` samples? Tap indices
// rise through a list, so the first and the last decide.
inline bool InsideRow(const DownscaleTapList& list, std::int32_t width) noexcept {
  return list.count == 0 || (list.taps[0].index >= 0 && list.taps[list.count - 1].index < width);
}

// Horizontal reduce maps an index outside the row by mirroring it.
inline std::int32_t MirrorIndex(std::int32_t i, std::int32_t width) noexcept {
  if (i < 0) {
    i = -i;
    if (i >= width) i = width - 1;
  } else if (i >= width) {
    i = 2 * width - i - 1;
    if (i < 0) i = 0;
  }
  return i;
}

// One reduced sample (Channels bytes) of one row: the plain loop, also the
// fast kernels' edges.
template <int Channels>
inline void HorzDownSample(const std::uint8_t* src, std::int32_t width, const DownscaleTapList& list,
                           std::uint8_t* out) noexcept {
  const bool inside = InsideRow(list, width);
  double sum[Channels] = {};
  for (std::uint32_t k = 0; k < list.count; ++k) {
    std::int32_t i = inside ? list.taps[k].index : MirrorIndex(list.taps[k].index, width);
    const std::uint8_t* p = src + i * Channels;
    double w = list.taps[k].weight;
    for (int ch = 0; ch < Channels; ++ch) sum[ch] += static_cast<double>(p[ch]) * w;
  }
  for (int ch = 0; ch < Channels; ++ch) out[ch] = DownscaleSample(sum[ch]);
}

}  // namespace rastil
