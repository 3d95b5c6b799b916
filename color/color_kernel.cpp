// Choice of the fast grid kernel and its table copy. Built without
// instruction-set flags: this file only asks the processor what it has.
#include "color/color_kernel.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "color/color_rules.h"
#include "color/halftone_diffuse.h"
#include "color/huetone.h"

namespace huetone::detail {

namespace {

bool DisabledByName(const char* name) {
  const char* list = std::getenv("HUETONE_DISABLE");
  return list && std::strstr(list, name) != nullptr;
}

}  // namespace

bool BuildNodeGrid(NodeGrid& grid, int planes, const std::uint8_t* const* tables,
                   const std::uint8_t* const channelTables[3]) {
  const int groups = planes <= 4 ? 1 : 2;
  grid.words.reset(new (std::nothrow) std::uint32_t[NodeGrid::kGroupWords * groups]());
  if (!grid.words) return false;
  grid.planes = planes;
  grid.groups = groups;
  grid.identityChannels = true;
  for (int channel = 0; channel < 3; ++channel) {
    for (int v = 0; v < 256; ++v) {
      grid.position[channel][v] = kGridPosition[channelTables[channel][v]];
      grid.identityChannels = grid.identityChannels && channelTables[channel][v] == v;
    }
  }
  for (int tag = 0; tag < 3; ++tag) {
    const std::uint8_t* table = tables[tag];
    if (!table) continue;
    for (int k = 0; k < planes; ++k) {
      std::uint32_t* out = grid.words.get() + NodeGrid::kGroupWords * (k / 4) +
                           tag * ColorGrid::kPlaneSize * NodeGrid::kQuadWords;
      const std::uint8_t* plane = table + ColorGrid::kPlaneSize * k;
      const int shift = 8 * (k % 4);
      for (std::size_t node = 0; node < ColorGrid::kPlaneSize; ++node) {
        const bool blueNext = node % 17 < 16, greenNext = node / 17 % 17 < 16;
        std::uint32_t* quad = out + NodeGrid::kQuadWords * node;
        quad[0] |= std::uint32_t{plane[node]} << shift;
        if (blueNext) quad[1] |= std::uint32_t{plane[node + 1]} << shift;
        if (greenNext) quad[2] |= std::uint32_t{plane[node + 17]} << shift;
        if (blueNext && greenNext) quad[3] |= std::uint32_t{plane[node + 18]} << shift;
      }
    }
  }
  return true;
}

GridKernel SelectGridKernel(int planes) {
  if (planes != 3 && planes != 4 && planes != 6) return nullptr;
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && !DisabledByName("avx2")) return &ConvertGridAvx2;
  return nullptr;
}

FourInkKernel SelectFourInkKernel() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && !DisabledByName("avx2") && FourInkPassAvx2Usable()) return &FourInkPassAvx2;
  return nullptr;
}

const char* GridKernelName(GridKernel kernel) { return kernel == &ConvertGridAvx2 ? "avx2" : "plain"; }

}  // namespace huetone::detail
