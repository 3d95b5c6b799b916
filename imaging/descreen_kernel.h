// Row kernels of descreen and the row loop that carries its four history
// rows.
//
// Rank kernels (ids 1, 2, 3, 6, 9) take middle order statistics of a 3-row
// window, kernel 8 a small weighted cross, the smoothing kernels (ids 10 to
// 13) weighted sums over five column taps. Every kernel computes one output
// row from a window of three padded rows (RowSlots). The plain kernels and
// the packed-integer kernels (SSE2; AVX2 for the rank kernels 1, 2, 3, 6
// and 9, with the SSE2 kernels' bytes) agree on gray rank kernels and
// kernel 8 at every width the plain kernels accept; they differ, by design,
// in the colour rank kernels (whole pixels by key against each channel
// alone), at the smoothing kernels' edge columns (edge formulas against
// mirrored samples) and on narrow rows (refused against filtered).
#pragma once

#include <cstdint>

#include "imaging/band_rows.h"
#include "imaging/common.h"
#include "imaging/filter_kernel.h"

namespace rastil {

// The kernel id of a resolution (the smaller of the two, as unsigned
// 16-bit values) and a screen frequency in lines per inch.
std::uint8_t DescreenKernelId(std::uint16_t resolution1, std::uint16_t resolution2, std::uint8_t lpi) noexcept;

struct DescreenRowParams {
  std::uint8_t id = 0;
  bool bottomUp = false;  // the colour key's weights follow it
};

// One output row from the window rows A (above), B (centre), C (below);
// `samples` and `step` as for the filter kernels.
using DescreenRowFn = void (*)(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step,
                               const DescreenRowParams& p);

// What one kernel call runs.
struct DescreenJob {
  DescreenRowFn row = nullptr;
  int pixelBytes = 1;
  bool planar = false;
  Edge edge = Edge::Replicate;
  std::uint32_t minWidth = 1;
  bool wide = false;  // kernels 12, 13: window H0, H2, N instead of H1, H2, H3
  DescreenRowParams params;
};

// The row loop of every descreen kernel (four history rows H0 to H3, the
// descreened row fed back as H2, the newest row N saved as H0, roles
// rotated), with its private rows taken before anything is read or
// written. In region mode (bandMode false) the last two steps take H3 as
// N, repeating the bottom row; in band mode the history is written back,
// H0 to H3 at offsets 0 to 3 times bpl.
class DescreenRows {
 public:
  static DescreenRows Prepare(const DescreenJob& job, std::uint32_t width) noexcept;
  explicit operator bool() const noexcept { return static_cast<bool>(slots_); }
  void Run(const std::uint8_t* srcRow, std::uint8_t* dstRow, DWORD bpl, DWORD rows, bool bottomUp,
           std::uint8_t* history, bool bandMode) const noexcept;

 private:
  DescreenJob job_{};
  RowSlots slots_;
};

enum class DescreenFamily { Rank, Smooth, SmoothWide };

struct DescreenKernels {
  const char* name;
  // The job for an id of a family; row is nullptr for an id the family
  // does not know.
  DescreenJob (*job)(DescreenFamily family, int pixelBytes, std::uint8_t id, bool bottomUp);
};

const DescreenKernels& PlainDescreenKernels() noexcept;
// nullptr when this build has no such family. The AVX2 family is the SSE2
// family whose rank kernels 1, 2, 3, 6 and 9 take 32 samples a step.
const DescreenKernels* Sse2DescreenKernels() noexcept;
const DescreenKernels* Avx2DescreenKernels() noexcept;
// Packed-integer kernels when IsMmxAvailable answers 1 (AVX2 when the
// processor has it and RASTIL_DISABLE does not say avx2, chosen once; else
// SSE2); IsMmxAvailable is asked on every call.
const DescreenKernels& DescreenKernelsForCall() noexcept;

// The family an id belongs to on each path.
DescreenFamily PlainFamilyOf(std::uint8_t id) noexcept;
DescreenFamily FastFamilyOf(std::uint8_t id) noexcept;

// The row kernels by their own names. Arguments: source row, destination
// row, bytes per line, width in pixels, rows to process, direction,
// history (four rows), band flag (1 band mode, 0 region mode), kernel id.
// Results: 0; 4 for a row narrower than the kernel's minimum; 13 for an id
// the kernel does not know; 10 when its private rows cannot be had.
// Nothing is read or written on 4, 10 and 13.
ImageOpResult DescreenKernelGray(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                                 DWORD direction, BYTE* history, BYTE bandFlag, BYTE id) noexcept;
ImageOpResult DescreenKernelColor(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                                  DWORD direction, BYTE* history, BYTE bandFlag, BYTE id) noexcept;
ImageOpResult DescreenSmoothGray(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                                 DWORD direction, BYTE* history, BYTE bandFlag, BYTE id) noexcept;
ImageOpResult DescreenSmoothColor(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                                  DWORD direction, BYTE* history, BYTE bandFlag, BYTE id) noexcept;
ImageOpResult DescreenKernelGrayMMX(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                                    DWORD direction, BYTE* history, BYTE bandFlag, BYTE id) noexcept;
ImageOpResult DescreenKernelColorMMX(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                                     DWORD direction, BYTE* history, BYTE bandFlag, BYTE id) noexcept;
ImageOpResult DescreenSmoothGrayMMX(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                                    DWORD direction, BYTE* history, BYTE bandFlag, BYTE id) noexcept;
ImageOpResult DescreenSmoothColorMMX(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                                     DWORD direction, BYTE* history, BYTE bandFlag, BYTE id) noexcept;
ImageOpResult DescreenSmoothWideGrayMMX(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                                        DWORD direction, BYTE* history, BYTE bandFlag, BYTE id) noexcept;
ImageOpResult DescreenSmoothWideColorMMX(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                                         DWORD direction, BYTE* history, BYTE bandFlag, BYTE id) noexcept;

// ---- Comparator networks ----
// Window positions are numbered column * 3 + row (row 0 the row above, 1
// the centre, 2 the row below; column 0 the leftmost window column). A step
// (a, b) leaves the smaller key at a; equal keys are never exchanged.
struct Network {
  std::uint8_t count;
  SlotPair steps[60];
};
constexpr std::uint8_t WindowPos(char row, int column) { return static_cast<std::uint8_t>(column * 3 + (row - 'A')); }
// The networks themselves are in descreen_networks.h.

}  // namespace rastil
