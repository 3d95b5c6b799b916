// Row kernels of the neighbourhood filters (blur, sharpen, unsharp mask,
// make-clear, median) and the row loop that carries their two history rows.
//
// Every kernel computes one output row from a window of three padded rows
// (RowSlots, edge pixels replicated). The plain kernels define the bytes;
// the packed-integer kernels (SSE2, and the AVX2 median) give the same
// bytes, except the colour median, which the plain kernel takes as a vector
// median (one whole window pixel) and the packed kernels as the median of
// each channel.
#pragma once

#include <cstdint>

#include "imaging/band_rows.h"
#include "imaging/common.h"

namespace rastil {

// The 3 x 3 formulas.
enum Filter3x3Type : std::uint8_t {
  EightNeighbourSharpen = 1,  // (m c - N8) / (m - 8)
  FourNeighbourSharpen = 2,   // (m c - N4) / (m - 4)
  UnsharpCross = 3,           // c + ((A (c - (N4 + c) / 5)) >> 4)
  BoxMean3x3 = 4,             // sum of the nine / 9
};
// The 5 x 3 formulas.
enum Blur5x3Type : std::uint8_t {
  Weighted5x3 = 1,  // [1 2 3 2 1] across, [2 3 2] down, / 63
  Box5x3 = 2,       // sum of the fifteen / 15
};

// Window rows of one output row, in processing order; each points at
// sample 0 of a padded slot (plane).
struct Window3 {
  const std::uint8_t* above;
  const std::uint8_t* centre;
  const std::uint8_t* below;
};

struct FilterRowParams {
  std::uint8_t type = 0;
  // m for the sharpen types (10 to 40 from the level tables, so every sum
  // fits a signed 16-bit lane); the amount A (0 to 100) for UnsharpCross.
  std::int32_t level = 0;
  bool bottomUp = false;  // the colour median's key weights follow it
};

// One output row of `samples` bytes; `step` is the distance between
// neighbouring pixels of one channel (1 for gray rows and planes, 3 for
// interleaved colour rows). May write up to RowSlots::kTail bytes past the
// row into the output slot.
using FilterRowFn = void (*)(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step,
                             const FilterRowParams& p);

struct FilterKernels {
  const char* name;
  FilterRowFn filter3x3;
  FilterRowFn blur5x3;
  FilterRowFn median;       // per channel
  FilterRowFn colorMedian;  // whole 24-bit rows (or planes, see below)
  bool colorMedianPlanar;   // colorMedian runs on each plane of a split row
};

const FilterKernels& PlainFilterKernels() noexcept;
// nullptr when this build has no such family. The AVX2 family is the SSE2
// family whose median takes 32 samples a step.
const FilterKernels* Sse2FilterKernels() noexcept;
const FilterKernels* Avx2FilterKernels() noexcept;
// The family of one export call: the packed-integer kernels when
// IsMmxAvailable answers 1 (AVX2 when the processor has it and
// RASTIL_DISABLE does not say avx2, chosen once; else SSE2), else the plain
// kernels. IsMmxAvailable is asked on every call.
const FilterKernels& FilterKernelsForCall() noexcept;

// The unsharp amount A of a level byte.
std::int32_t UnsharpAmount(std::uint8_t level) noexcept;

// What one kernel call runs: its row function, the layout of its rows and
// its parameters.
struct FilterJob {
  FilterRowFn row;
  int pixelBytes;
  bool planar;
  FilterRowParams params;
};

// The row loop of every filter kernel, with its private rows taken before
// anything is read or written. Run: `rows` window steps from srcRow and
// dstRow (the first row to read and to write, stepping back for bottom-up
// rows); history holds the older row at offset 0 and the newer at bpl.
// With bandMode the history is written back at the end (older row first);
// otherwise the last step replicates the newer row as the row below.
class FilterRows {
 public:
  static FilterRows Prepare(const FilterJob& job, std::uint32_t width) noexcept;
  explicit operator bool() const noexcept { return static_cast<bool>(slots_); }
  void Run(const std::uint8_t* srcRow, std::uint8_t* dstRow, DWORD bpl, DWORD rows, bool bottomUp,
           std::uint8_t* history, bool bandMode) const noexcept;

 private:
  FilterJob job_{};
  RowSlots slots_;
};

// The row kernels by their own names (the packed-integer twins carry the
// MMX suffix of the instruction set they replace). Arguments: source row,
// destination row, bytes per line, width in pixels, window steps,
// direction, history (two rows), band flag (1 band mode, 0 region mode),
// type and level. Results: 0; 13 for an unknown type (or a sharpen level
// m outside 9 to 127 for the eight-neighbour and 5 to 127 for the
// four-neighbour formula), before anything is done; 10 when the private
// rows cannot be had.
ImageOpResult Filter3x3Gray(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows, DWORD direction,
                            BYTE* history, BYTE bandFlag, BYTE type, BYTE level) noexcept;
ImageOpResult Filter3x3Color(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows, DWORD direction,
                             BYTE* history, BYTE bandFlag, BYTE type, BYTE level) noexcept;
ImageOpResult Filter3x3GrayMMX(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                               DWORD direction, BYTE* history, BYTE bandFlag, BYTE type, BYTE level) noexcept;
ImageOpResult Filter3x3ColorMMX(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                                DWORD direction, BYTE* history, BYTE bandFlag, BYTE type, BYTE level) noexcept;
ImageOpResult Blur5x3Gray(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows, DWORD direction,
                          BYTE* history, BYTE bandFlag, BYTE type) noexcept;
ImageOpResult Blur5x3Color(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows, DWORD direction,
                           BYTE* history, BYTE bandFlag, BYTE type) noexcept;
ImageOpResult Blur5x3GrayMMX(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows, DWORD direction,
                             BYTE* history, BYTE bandFlag, BYTE type) noexcept;
ImageOpResult Blur5x3ColorMMX(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                              DWORD direction, BYTE* history, BYTE bandFlag, BYTE type) noexcept;
ImageOpResult Median3x3Gray(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows, DWORD direction,
                            BYTE* history, BYTE bandFlag) noexcept;
ImageOpResult Median3x3Color(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows, DWORD direction,
                             BYTE* history, BYTE bandFlag) noexcept;
ImageOpResult Median3x3GrayMMX(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                               DWORD direction, BYTE* history, BYTE bandFlag) noexcept;
ImageOpResult Median3x3ColorMMX(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                                DWORD direction, BYTE* history, BYTE bandFlag) noexcept;

// The job of each kernel; row is nullptr for an unknown type or level.
FilterJob Filter3x3Job(const FilterKernels& k, int pixelBytes, std::uint8_t type, std::uint8_t level,
                       bool bottomUp) noexcept;
FilterJob Blur5x3Job(const FilterKernels& k, int pixelBytes, std::uint8_t type, bool bottomUp) noexcept;
FilterJob Median3x3Job(const FilterKernels& k, int pixelBytes, bool bottomUp) noexcept;

// The vector median's compare-exchange steps over window slots 0 to 8
// (column x - 1 above, centre, below = 0, 1, 2; column x = 3, 4, 5;
// column x + 1 = 6, 7, 8); the median ends in slot 4.
struct SlotPair {
  std::uint8_t a, b;
};
extern const SlotPair kVectorMedianSteps[25];

}  // namespace rastil
