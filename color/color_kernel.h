// Fast grid kernels of the colour conversion. A kernel converts whole
// blocks of pixels from a node-interleaved copy of the page's tables and
// leaves the rest of the span (its scalar tail) to the plain converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace huetone::detail {

// The three tables of a page, node by node: each grid node's ink levels
// side by side in one 32-bit word (up to four planes) or two (six planes),
// tag after tag. A missing table is all zeros.
struct NodeGrid {
  std::unique_ptr<std::uint32_t[]> words;
  int planes = 0;
  int wordsPerNode = 0;
};

struct GridKernelArgs {
  const NodeGrid* grid;
  const std::uint8_t* redTable;
  const std::uint8_t* greenTable;
  const std::uint8_t* blueTable;
  int saturationFactor;  // 0: no saturation step
  const std::uint8_t* pixels;
  std::uint8_t* planes;
  std::ptrdiff_t planeStride;
};

// Converts pixels from x0 on in blocks; returns the first pixel not done.
using GridKernel = int (*)(const GridKernelArgs& args, int x0, int x1);

// Fills a node grid from the page's tables; false when memory runs out.
bool BuildNodeGrid(NodeGrid& grid, int planes, const std::uint8_t* const* tables);

// The fastest kernel this processor runs for `planes`, or null; the
// environment variable HUETONE_DISABLE=avx2 turns it off.
GridKernel SelectGridKernel(int planes);
const char* GridKernelName(GridKernel kernel);

int ConvertGridAvx2(const GridKernelArgs& args, int x0, int x1);

}  // namespace huetone::detail
