// AVX2 row kernels of the neighbourhood filters: the median of nine written
// once with the SSE2 kernel (rank_lanes.h) on registers twice as wide, 32
// samples per step, for gray rows and for the planes of split colour rows;
// the same bytes as the SSE2 median. Edge rule: padded window rows, as for
// the SSE2 kernels. The other filters are the SSE2 kernels. Built with
// -mavx2 only here, and chosen only when the processor and the system offer
// AVX2.
// The shared headers are read with AVX turned off: an inline helper they
// define and this file emits is then baseline code, so whichever copy the
// linker keeps runs on every processor. Only this file's own code below is
// built for AVX2.
#include "platform/kernel/baseline_code.h"
MFP_BASELINE_CODE_BEGIN
#include "imaging/filter_kernel.h"
#include "imaging/descreen_networks.h"
MFP_BASELINE_CODE_END

#include "imaging/lanes_avx2.h"
#include "imaging/rank_lanes.h"

namespace rastil {

const FilterKernels* Avx2FilterKernels() noexcept {
  static const FilterKernels kernels = [] {
    FilterKernels k = *Sse2FilterKernels();
    k.name = "avx2";
    k.median = rank::MedianRow<avx2::Lanes>;
    k.colorMedian = rank::MedianRow<avx2::Lanes>;
    return k;
  }();
  return &kernels;
}

}  // namespace rastil
