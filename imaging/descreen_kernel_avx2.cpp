// AVX2 row kernels of descreen: the rank kernels 1, 2, 3, 6 and 9 written
// once with the SSE2 kernels (rank_lanes.h: the same networks, sums, shifts
// and divisor) on registers twice as wide, 32 samples per step. Colour rows
// are ranked plane by plane as on the SSE2 path, so the bytes are the SSE2
// kernels' bytes (and for gray rows the plain kernels'). Edge rule: padded
// window rows, as for the SSE2 kernels. Kernel 8 and the smoothing kernels
// are the SSE2 kernels. Built with -mavx2 only here, and chosen only when
// the processor and the system offer AVX2.
// The shared headers are read with AVX turned off: an inline helper they
// define and this file emits is then baseline code, so whichever copy the
// linker keeps runs on every processor. Only this file's own code below is
// built for AVX2.
#include "platform/kernel/baseline_code.h"
MFP_BASELINE_CODE_BEGIN
#include "imaging/descreen_kernel.h"
#include "imaging/descreen_networks.h"
MFP_BASELINE_CODE_END

#include "imaging/lanes_avx2.h"
#include "imaging/rank_lanes.h"

namespace rastil {
namespace {

DescreenJob Avx2Job(DescreenFamily family, int pixelBytes, std::uint8_t id, bool bottomUp) {
  DescreenJob job = Sse2DescreenKernels()->job(family, pixelBytes, id, bottomUp);
  if (family == DescreenFamily::Rank && job.row != nullptr && id != 8) job.row = rank::DescreenRankRow<avx2::Lanes>;
  return job;
}

}  // namespace

const DescreenKernels* Avx2DescreenKernels() noexcept {
  static constexpr DescreenKernels kernels{"avx2", Avx2Job};
  return &kernels;
}

}  // namespace rastil
