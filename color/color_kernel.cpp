// Choice of the fast grid kernel and its table copy. Built without
// instruction-set flags: this file only asks the processor what it has.
#include "color/color_kernel.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "color/huetone.h"

namespace huetone::detail {

namespace {

bool DisabledByName(const char* name) {
  const char* list = std::getenv("HUETONE_DISABLE");
  return list && std::strstr(list, name) != nullptr;
}

}  // namespace

bool BuildNodeGrid(NodeGrid& grid, int planes, const std::uint8_t* const* tables) {
  const int wordsPerNode = planes <= 4 ? 1 : 2;
  const std::size_t words = 3 * ColorGrid::kPlaneSize * wordsPerNode;
  grid.words.reset(new (std::nothrow) std::uint32_t[words]());
  if (!grid.words) return false;
  grid.planes = planes;
  grid.wordsPerNode = wordsPerNode;
  for (int tag = 0; tag < 3; ++tag) {
    const std::uint8_t* table = tables[tag];
    if (!table) continue;
    std::uint32_t* out = grid.words.get() + tag * ColorGrid::kPlaneSize * wordsPerNode;
    for (std::size_t node = 0; node < ColorGrid::kPlaneSize; ++node) {
      for (int k = 0; k < planes; ++k) {
        out[node * wordsPerNode + k / 4] |= std::uint32_t{table[ColorGrid::kPlaneSize * k + node]} << (8 * (k % 4));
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

const char* GridKernelName(GridKernel kernel) { return kernel == &ConvertGridAvx2 ? "avx2" : "plain"; }

}  // namespace huetone::detail
