// Fast grid kernels of the colour conversion. A kernel converts whole
// blocks of pixels from a node-interleaved copy of the page's tables and
// leaves the rest of the span (its scalar tail) to the plain converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace huetone::detail {

// How a kernel's copy of the tables holds a node. Every layout is a quad of
// four 32-bit words per node, for the node and its neighbours one blue, one
// green, and one green and blue index further (in that order), tag after
// tag; planes 0..3 form group 0, six inks put planes 4 and 5 into group 1.
enum class GridLayout {
  // Word c is corner c: the levels of the group's planes in its bytes.
  kCornerWords,
  // Word k is plane k of the group: its levels at the four corners in its
  // bytes, each stored as level - 128 (a signed byte).
  kSignedPlaneWords,
};

// A neighbour outside the cube, a missing table and an unused plane hold
// level 0 (level - 128 in the signed layout); where a neighbour lies
// outside the cube its weight is 0 too.
struct NodeGrid {
  static constexpr std::size_t kQuadWords = 4;
  static constexpr std::size_t kGroupWords = 3 * 4913 * kQuadWords;
  static constexpr std::size_t kGroupBytes = kGroupWords * 4;
  std::unique_ptr<std::uint32_t[]> words;
  GridLayout layout = GridLayout::kCornerWords;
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

struct GridKernelInfo {
  const char* name;  // its instruction set, as HUETONE_DISABLE names it
  GridKernel convert;
  GridLayout layout;
};

// Fills a node grid in `layout` from the page's tables and channel tables;
// false when memory runs out.
bool BuildNodeGrid(NodeGrid& grid, GridLayout layout, int planes, const std::uint8_t* const* tables,
                   const std::uint8_t* const channelTables[3]);

// The kernel this processor runs best for `planes` (3, 4 or 6), or null;
// chosen once. HUETONE_DISABLE names instruction sets to leave alone:
// "avx2" (and AVX-512) or "avx512"; "all" or
// "simd" turns every fast path off.
const GridKernelInfo* SelectGridKernel(int planes);
// Every grid kernel this processor can run, fastest first, whatever
// HUETONE_DISABLE says (for the equality tests).
std::span<const GridKernelInfo* const> AvailableGridKernels();
// Whether HUETONE_DISABLE switches off the fast paths of `set`.
bool Disabled(const char* set);

int ConvertGridAvx512(const GridKernelArgs& args, int x0, int x1);
int ConvertGridAvx2(const GridKernelArgs& args, int x0, int x1);

}  // namespace huetone::detail
