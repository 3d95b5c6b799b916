// The plain row kernels of the neighbourhood filters, their row loop, and
// the choice of kernel family per call.
#include "imaging/filter_kernel.h"

#include <algorithm>
#include <utility>

namespace rastil {

// Turns rows of 8-bit samples into blurred, sharpened or median-filtered rows, one output row at a
// time from a sliding window of three. Each exported function builds a FilterJob, which pairs a
// row kernel with its parameters, and passes it to RunFilterKernel. That function rejects a job
// without a kernel, takes the private rows through FilterRows::Prepare, and then lets
// FilterRows::Run slide the window. The caller's history buffer carries two rows into the call
// and, in band mode, out again, so bands must be processed in order with the same buffer.
const SlotPair kVectorMedianSteps[25] = {
    {1, 4}, {2, 5}, {3, 6}, {1, 2}, {1, 3}, {5, 6}, {4, 6}, {1, 7}, {6, 7}, {0, 4}, {2, 5}, {3, 6}, {0, 2},
    {0, 3}, {5, 6}, {4, 6}, {2, 3}, {4, 5}, {2, 4}, {2, 8}, {5, 8}, {3, 8}, {4, 5}, {3, 5}, {3, 4},
};

namespace {

// ---- 3 x 3 ----

template <std::uint8_t Type>
void Filter3x3Loop(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step,
                   const FilterRowParams& p) {
  // The step is made signed because i - s is negative for the first pixel and has to reach the
  // padding left of sample 0; unsigned arithmetic would wrap.
  const auto s = static_cast<std::ptrdiff_t>(step);
  const std::int32_t m = p.level;
  for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(samples); ++i) {
    const std::int32_t u = w.above[i], c = w.centre[i], d = w.below[i];
    const std::int32_t left = w.centre[i - s], right = w.centre[i + s];
    std::int32_t v = 0;
    if constexpr (Type == EightNeighbourSharpen || Type == BoxMean3x3) {
      const std::int32_t all = w.above[i - s] + left + w.below[i - s] + u + c + d + w.above[i + s] + right +
                               w.below[i + s];
      if constexpr (Type == EightNeighbourSharpen) {
        // A flat area is unchanged, since (m * c - 8 * c) / (m - 8) is c. With m = 10, c = 100 and
        // all neighbours 90, the result is (1000 - 720) / 2 = 140.
        v = (m * c - (all - c)) / (m - 8);
      } else {
        v = all / 9;
      }
    } else {
      const std::int32_t n4 = u + d + left + right;
      if constexpr (Type == FourNeighbourSharpen) {
        v = (m * c - n4) / (m - 4);
      } else {
        // The shift divides the amount by 16, so m = 16 adds the full difference from the
        // five-sample mean. With c = 100 and four neighbours of 80, the mean is 84 and the result
        // is 100 + 16 = 116. Negative differences shift towards minus infinity, which the packed
        // kernel's arithmetic shift matches.
        v = c + ((m * (c - (n4 + c) / 5)) >> 4);
      }
    }
    // Sharpening can overshoot the byte range in both directions, so the clamp is needed there;
    // the box mean already lies within 0 to 255.
    out[i] = ClampByte(v);
  }
}

// The type is resolved once per row, so the sample loop is compiled separately for each formula.
// The default branch takes the box mean; Filter3x3Job has already refused types outside the enum.
void Filter3x3Plain(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step,
                    const FilterRowParams& p) {
  switch (p.type) {
    case EightNeighbourSharpen:
      return Filter3x3Loop<EightNeighbourSharpen>(w, out, samples, step, p);
    case FourNeighbourSharpen:
      return Filter3x3Loop<FourNeighbourSharpen>(w, out, samples, step, p);
    case UnsharpCross:
      return Filter3x3Loop<UnsharpCross>(w, out, samples, step, p);
    default:
      return Filter3x3Loop<BoxMean3x3>(w, out, samples, step, p);
  }
}

// ---- 5 x 3 ----

void Blur5x3Plain(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step,
                  const FilterRowParams& p) {
  const auto s = static_cast<std::ptrdiff_t>(step);
  // Sums one column of the window. The filter is separable, so weighting five of these sums across
  // gives the full 5 x 3 result. Offsets reach two pixels to each side, so the rows need that much
  // padding.
  auto column = [&](std::ptrdiff_t i) -> std::int32_t {
    if (p.type == Weighted5x3) return 2 * w.above[i] + 3 * w.centre[i] + 2 * w.below[i];
    return w.above[i] + w.centre[i] + w.below[i];
  };
  for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(samples); ++i) {
    std::int32_t v;
    if (p.type == Weighted5x3) {
      // The divisor is the total weight: 7 down times 9 across. All samples at 255 give 16065 / 63
      // = 255, so the narrowing below needs no clamp.
      v = (column(i - 2 * s) + 2 * column(i - s) + 3 * column(i) + 2 * column(i + s) + column(i + 2 * s)) / 63;
    } else {
      v = (column(i - 2 * s) + column(i - s) + column(i) + column(i + s) + column(i + 2 * s)) / 15;
    }
    out[i] = static_cast<std::uint8_t>(v);
  }
}

// ---- Median ----

// Window slot k of output sample i: column x - 1 + k / 3, row k % 3.
inline const std::uint8_t* SlotSample(const Window3& w, std::ptrdiff_t i, std::ptrdiff_t s, int k) {
  const std::uint8_t* rows[3] = {w.above, w.centre, w.below};
  // Slot 7, for example, is row 1 (centre) in the column one pixel to the right.
  return rows[k % 3] + i + (k / 3 - 1) * s;
}

void MedianPlain(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step,
                 const FilterRowParams&) {
  const auto s = static_cast<std::ptrdiff_t>(step);
  for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(samples); ++i) {
    std::uint8_t v[9];
    for (int k = 0; k < 9; ++k) v[k] = *SlotSample(w, i, s, k);
    // The network drops a minimum and a maximum at each stage, leaving seven, then five, then
    // three candidates, and finally sorts slots 3 to 5. The other slots do not end up sorted, so
    // only slot 4 may be used.
    for (const SlotPair& e : kVectorMedianSteps)
      if (v[e.a] > v[e.b]) std::swap(v[e.a], v[e.b]);
    out[i] = v[4];
  }
}

// The vector median of 24-bit pixels: the network moves whole pixels by a
// luminance key whose weights follow the direction.
void VectorMedianPlain(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t,
                       const FilterRowParams& p) {
  // The outer weights swap with the direction, and all three add up to 10. A pixel of bytes 10,
  // 20, 30 gets key 18 top-down and 22 bottom-up.
  const int first = p.bottomUp ? 1 : 3, last = p.bottomUp ? 3 : 1;
  for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(samples); i += 3) {
    const std::uint8_t* px[9];
    int key[9];
    for (int k = 0; k < 9; ++k) {
      px[k] = SlotSample(w, i, 3, k);
      key[k] = (first * px[k][0] + 6 * px[k][1] + last * px[k][2]) / 10;
    }
    // Keys and pixel pointers must move together. Equal keys are not exchanged, so the order of
    // the steps decides which of several equally bright pixels is output; reordering them could
    // change the bytes even if the median key stayed the same.
    for (const SlotPair& e : kVectorMedianSteps) {
      if (key[e.a] > key[e.b]) {
        std::swap(key[e.a], key[e.b]);
        std::swap(px[e.a], px[e.b]);
      }
    }
    std::memcpy(out + i, px[4], 3);
  }
}

// The last member is false because the vector median needs the three bytes of a pixel side by
// side, not split into planes.
constexpr FilterKernels kPlainFilter{"plain", Filter3x3Plain, Blur5x3Plain, MedianPlain, VectorMedianPlain, false};

ImageOpResult RunFilterKernel(const FilterJob& job, const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                        DWORD direction, BYTE* history, BYTE bandFlag) noexcept {
  if (job.row == nullptr) return ImageOpResult::OutOfLevel;
  FilterRows loop = FilterRows::Prepare(job, width);
  if (!loop) return ImageOpResult::MemoryAllocateFail;
  loop.Run(srcRow, dstRow, bpl, rows, IsBottomUp(direction), history, SlotByte(bandFlag) != 0);
  return kOk;
}

// The packed-integer family of the MMX-named kernels: the widest this
// processor offers that RASTIL_DISABLE leaves on (SSE2 also when it switches
// every fast path off: those kernels are packed by name). Chosen once.
const FilterKernels& FastFilter() noexcept {
  // The static reference is initialised on first use and kept, so later changes to the enabled
  // fast paths have no effect on it.
  static const FilterKernels& chosen = []() -> const FilterKernels& {
    if (EnabledFastPaths().avx2 && Avx2FilterKernels() != nullptr) return *Avx2FilterKernels();
    if (Sse2FilterKernels() != nullptr) return *Sse2FilterKernels();
    return kPlainFilter;
  }();
  return chosen;
}

}  // namespace

const FilterKernels& PlainFilterKernels() noexcept { return kPlainFilter; }

// Unlike the exports with the MMX suffix, which use FastFilter directly, this choice falls back to
// the plain kernels unless IsMmxAvailable returns 1.
const FilterKernels& FilterKernelsForCall() noexcept { return IsMmxAvailable() == 1 ? FastFilter() : kPlainFilter; }

// Levels above 128 mean half the amount of level - 128: 200 gives 72 / 2 = 36. A value outside 1
// to 100 becomes 15, so level 0 gives 15 and level 250 gives 7. Level 129 gives 1 / 2 = 0, which
// leaves samples unchanged.
std::int32_t UnsharpAmount(std::uint8_t level) noexcept {
  const bool halve = level > 128;
  const std::int32_t v = halve ? level - 128 : level;
  const std::int32_t a = v >= 1 && v <= 100 ? v : 15;
  return halve ? a / 2 : a;
}

FilterJob Filter3x3Job(const FilterKernels& k, int pixelBytes, std::uint8_t type, std::uint8_t level,
                       bool bottomUp) noexcept {
  FilterJob job{nullptr, pixelBytes, false, {type, level, bottomUp}};
  // The job starts with a null row and gets a kernel only after all checks pass; RunFilterKernel
  // reads a null row as a refusal.
  if (type < EightNeighbourSharpen || type > BoxMean3x3) return job;
  // The sharpen divisors m - 8 and m - 4 must be positive, and (m + 1) * 255
  // must fit a signed 16-bit lane; the level tables give 6 to 40.
  if (type == EightNeighbourSharpen && (level <= 8 || level > 127)) return job;
  // The upper limit comes from the lane width: (127 + 1) * 255 = 32640 still fits below 32767,
  // while level 128 would give 32895.
  if (type == FourNeighbourSharpen && (level <= 4 || level > 127)) return job;
  if (type == UnsharpCross) job.params.level = UnsharpAmount(level);
  job.row = k.filter3x3;
  return job;
}

FilterJob Blur5x3Job(const FilterKernels& k, int pixelBytes, std::uint8_t type, bool bottomUp) noexcept {
  FilterJob job{nullptr, pixelBytes, false, {type, 0, bottomUp}};
  if (type == Weighted5x3 || type == Box5x3) job.row = k.blur5x3;
  return job;
}

// Gray rows use the per-channel median. Colour rows take the family's own colour median, and its
// planar flag decides whether Prepare splits the rows.
FilterJob Median3x3Job(const FilterKernels& k, int pixelBytes, bool bottomUp) noexcept {
  if (pixelBytes == 1) return FilterJob{k.median, 1, false, {0, 0, bottomUp}};
  return FilterJob{k.colorMedian, pixelBytes, k.colorMedianPlanar, {0, 0, bottomUp}};
}

FilterRows FilterRows::Prepare(const FilterJob& job, std::uint32_t width) noexcept {
  FilterRows loop;
  loop.job_ = job;
  // Four slots are taken: three for the window and one for the output. If they cannot be had, the
  // object tests false and Run must not be called.
  loop.slots_ = RowSlots::Make(4, width, job.pixelBytes, job.planar);
  return loop;
}

void FilterRows::Run(const std::uint8_t* srcRow, std::uint8_t* dstRow, DWORD bpl, DWORD rows, bool bottomUp,
                     std::uint8_t* history, bool bandMode) const noexcept {
  // bpl is converted to a signed type before it is negated; negating the unsigned value would
  // produce a huge positive step.
  const std::ptrdiff_t step = bottomUp ? -static_cast<std::ptrdiff_t>(bpl) : static_cast<std::ptrdiff_t>(bpl);
  std::uint32_t older = 0, newer = 1, spare = 2;
  const std::uint32_t work = 3;
  // The history layout does not depend on the direction: the older row is at offset 0 even when
  // the image rows step backwards.
  slots_.Load(older, history, Edge::Replicate);
  slots_.Load(newer, history + bpl, Edge::Replicate);
  for (DWORD k = 0; k < rows; ++k) {
    // Region mode repeats the region's bottom row below its last row.
    const bool lastOfRegion = !bandMode && k + 1 == rows;
    std::uint32_t below = newer;
    if (!lastOfRegion) {
      // Saved before the destination row is written, so src may be dst.
      slots_.Load(spare, srcRow + static_cast<std::ptrdiff_t>(k) * step, Edge::Replicate);
      below = spare;
    }
    for (int plane = 0; plane < slots_.Planes(); ++plane) {
      // The newer history row is the centre of the first step, so each output row is centred one
      // row behind the source row being loaded. In region mode, n steps therefore read only n - 1
      // source rows.
      Window3 w{slots_.Data(older, plane), slots_.Data(newer, plane), slots_.Data(below, plane)};
      job_.row(w, slots_.Data(work, plane), slots_.Samples(), slots_.Step(), job_.params);
    }
    // Kernels write to a private slot because they may run past the row's end, which the caller's
    // buffer need not allow for.
    slots_.Store(work, dstRow + static_cast<std::ptrdiff_t>(k) * step);
    if (!lastOfRegion) {
      // Slot numbers rotate instead of rows being copied: 0, 1, 2 becomes 1, 2, 0, and the oldest
      // row's slot receives the next load. The work slot stays out of the rotation.
      spare = older;
      older = newer;
      newer = below;
    }
  }
  // The two rows saved are the last ones the window took in, ready for the next band. With zero
  // rows, the loaded history goes back in the same order.
  if (bandMode) {
    slots_.Store(older, history);
    slots_.Store(newer, history + bpl);
  }
}

ImageOpResult Filter3x3Gray(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows, DWORD direction,
                            BYTE* history, BYTE bandFlag, BYTE type, BYTE level) noexcept {
  return RunFilterKernel(Filter3x3Job(kPlainFilter, 1, type, level, IsBottomUp(direction)), srcRow, dstRow, bpl, width, rows,
                   direction, history, bandFlag);
}
ImageOpResult Filter3x3Color(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows, DWORD direction,
                             BYTE* history, BYTE bandFlag, BYTE type, BYTE level) noexcept {
  return RunFilterKernel(Filter3x3Job(kPlainFilter, 3, type, level, IsBottomUp(direction)), srcRow, dstRow, bpl, width, rows,
                   direction, history, bandFlag);
}
ImageOpResult Filter3x3GrayMMX(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                               DWORD direction, BYTE* history, BYTE bandFlag, BYTE type, BYTE level) noexcept {
  return RunFilterKernel(Filter3x3Job(FastFilter(), 1, type, level, IsBottomUp(direction)), srcRow, dstRow, bpl, width, rows,
                   direction, history, bandFlag);
}
ImageOpResult Filter3x3ColorMMX(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                                DWORD direction, BYTE* history, BYTE bandFlag, BYTE type, BYTE level) noexcept {
  return RunFilterKernel(Filter3x3Job(FastFilter(), 3, type, level, IsBottomUp(direction)), srcRow, dstRow, bpl, width, rows,
                   direction, history, bandFlag);
}
ImageOpResult Blur5x3Gray(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows, DWORD direction,
                          BYTE* history, BYTE bandFlag, BYTE type) noexcept {
  return RunFilterKernel(Blur5x3Job(kPlainFilter, 1, type, IsBottomUp(direction)), srcRow, dstRow, bpl, width, rows, direction,
                   history, bandFlag);
}
ImageOpResult Blur5x3Color(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows, DWORD direction,
                           BYTE* history, BYTE bandFlag, BYTE type) noexcept {
  return RunFilterKernel(Blur5x3Job(kPlainFilter, 3, type, IsBottomUp(direction)), srcRow, dstRow, bpl, width, rows, direction,
                   history, bandFlag);
}
ImageOpResult Blur5x3GrayMMX(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows, DWORD direction,
                             BYTE* history, BYTE bandFlag, BYTE type) noexcept {
  return RunFilterKernel(Blur5x3Job(FastFilter(), 1, type, IsBottomUp(direction)), srcRow, dstRow, bpl, width, rows, direction,
                   history, bandFlag);
}
ImageOpResult Blur5x3ColorMMX(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                              DWORD direction, BYTE* history, BYTE bandFlag, BYTE type) noexcept {
  return RunFilterKernel(Blur5x3Job(FastFilter(), 3, type, IsBottomUp(direction)), srcRow, dstRow, bpl, width, rows, direction,
                   history, bandFlag);
}
ImageOpResult Median3x3Gray(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows, DWORD direction,
                            BYTE* history, BYTE bandFlag) noexcept {
  return RunFilterKernel(Median3x3Job(kPlainFilter, 1, IsBottomUp(direction)), srcRow, dstRow, bpl, width, rows, direction,
                   history, bandFlag);
}
ImageOpResult Median3x3Color(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows, DWORD direction,
                             BYTE* history, BYTE bandFlag) noexcept {
  return RunFilterKernel(Median3x3Job(kPlainFilter, 3, IsBottomUp(direction)), srcRow, dstRow, bpl, width, rows, direction,
                   history, bandFlag);
}
ImageOpResult Median3x3GrayMMX(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                               DWORD direction, BYTE* history, BYTE bandFlag) noexcept {
  return RunFilterKernel(Median3x3Job(FastFilter(), 1, IsBottomUp(direction)), srcRow, dstRow, bpl, width, rows, direction,
                   history, bandFlag);
}
// Takes each channel's median separately, so the result can be a colour that no pixel in the
// window has, whereas Median3x3Color outputs an existing pixel. The two are not interchangeable
// byte for byte when the packed kernels are in use.
ImageOpResult Median3x3ColorMMX(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                                DWORD direction, BYTE* history, BYTE bandFlag) noexcept {
  return RunFilterKernel(Median3x3Job(FastFilter(), 3, IsBottomUp(direction)), srcRow, dstRow, bpl, width, rows, direction,
                   history, bandFlag);
}

}  // namespace rastil
