// Butterfly kernels of the Fourier transform. The plain kernel defines the
// results; each fast family performs the same double-precision operations
// in the same order on each element (no fused multiply-add), so its floats
// are the plain kernel's to the bit (tested on seeded random rows).
#pragma once

namespace rastil {

struct FftKernels {
  const char* name;
  // For k below count, the butterfly of (a[k], b[k]) with twiddle w: t = w b
  // in double from the floats, then b = a - t and a = a + t rounded to
  // float. `pairs` takes a twiddle per element, `pairsShared` one for all.
  // The four rows must not overlap.
  void (*pairs)(float* ar, float* ai, float* br, float* bi, const double* wr, const double* wi, int count);
  void (*pairsShared)(float* ar, float* ai, float* br, float* bi, double wr, double wi, int count);
};

const FftKernels& PlainFftKernels() noexcept;
// nullptr when this build has no such family.
const FftKernels* Sse2FftKernels() noexcept;
const FftKernels* Avx2FftKernels() noexcept;
// The family this process uses: the widest the processor offers that
// RASTIL_DISABLE leaves on. Chosen once.
const FftKernels& SelectedFftKernels() noexcept;

// One butterfly: the plain kernel's loop body and the fast kernels' tails.
inline void Butterfly(float& ar, float& ai, float& br, float& bi, double wr, double wi) noexcept {
  const double tr = wr * br - wi * bi;
  const double ti = wr * bi + wi * br;
  const float xr = ar, xi = ai;
  br = static_cast<float>(xr - tr);
  bi = static_cast<float>(xi - ti);
  ar = static_cast<float>(xr + tr);
  ai = static_cast<float>(xi + ti);
}

}  // namespace rastil
