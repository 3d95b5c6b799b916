// Fast grid kernels of the colour conversion. A kernel converts whole
// blocks of pixels from a node-interleaved copy of the page's tables and
// leaves the rest of the span (its scalar tail) to the plain converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace huetone::detail {

// The three tables of a page, node by node: each grid node's ink levels
// side by side in one 32-bit word, and each node's words in a quad with
// those of its neighbours one blue, one green, and one green and blue
// index further (zeros where a neighbour lies outside the cube), tag
// after tag. Planes 0..3 form group 0; six inks put planes 4 and 5 into
// group 1. A missing table is all zeros.
struct NodeGrid {
  static constexpr std::size_t kQuadWords = 4;
  static constexpr std::size_t kGroupWords = 3 * 4913 * kQuadWords;
  std::unique_ptr<std::uint32_t[]> words;
  int planes = 0;
  int groups = 0;
  std::uint32_t position[3][256] = {};  // red, green, blue
  bool identityChannels = false;        // every channel table maps v to v
};

struct GridKernelArgs {
  const NodeGrid* grid;
  // Without saturation: each input byte's grid position after its channel
  // table (kGridPosition[channelTable[v]]), else null.
  const std::uint32_t* redPosition;
  const std::uint32_t* greenPosition;
  const std::uint32_t* bluePosition;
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

// Fills a node grid from the page's tables and channel tables; false when
// memory runs out.
bool BuildNodeGrid(NodeGrid& grid, int planes, const std::uint8_t* const* tables,
                   const std::uint8_t* const channelTables[3]);

// The fastest kernel this processor runs for `planes`, or null; the
// environment variable HUETONE_DISABLE=avx2 turns it off.
GridKernel SelectGridKernel(int planes);
const char* GridKernelName(GridKernel kernel);

int ConvertGridAvx2(const GridKernelArgs& args, int x0, int x1);

}  // namespace huetone::detail
