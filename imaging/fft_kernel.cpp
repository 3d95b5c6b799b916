// The plain butterfly kernel and the choice of kernel family.
#include "imaging/fft_kernel.h"

#include "imaging/common.h"

namespace rastil {
namespace {

// Runs the scalar butterfly along rows of elements and hands out a table of kernels, the choice
// being made on first use and kept for the process.
void Pairs(float* ar, float* ai, float* br, float* bi, const double* wr, const double* wi, int count) {
  for (int k = 0; k < count; ++k) Butterfly(ar[k], ai[k], br[k], bi[k], wr[k], wi[k]);
}
void PairsShared(float* ar, float* ai, float* br, float* bi, double wr, double wi, int count) {
  for (int k = 0; k < count; ++k) Butterfly(ar[k], ai[k], br[k], bi[k], wr, wi);
}

constexpr FftKernels kPlainFft{"plain", Pairs, PairsShared};

}  // namespace

const FftKernels& PlainFftKernels() noexcept { return kPlainFft; }

const FftKernels& SelectedFftKernels() noexcept {
  static const FftKernels& chosen = []() -> const FftKernels& {
    const FastPaths& paths = EnabledFastPaths();
    // A family needs both its flag and a non-null table; with AVX2 unavailable the choice falls to
    // SSE2, then to the plain table.
    if (paths.avx2 && Avx2FftKernels() != nullptr) return *Avx2FftKernels();
    if (paths.sse2 && Sse2FftKernels() != nullptr) return *Sse2FftKernels();
    return kPlainFft;
  }();
  return chosen;
}

}  // namespace rastil
