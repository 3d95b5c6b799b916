// Choice of the fast grid kernel and its table copy. Built without
// instruction-set flags: this file only asks the processor what it has.
#include "color/color_kernel.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "color/color_rules.h"
#include "color/halftone_diffuse.h"
#include "color/huetone.h"

namespace huetone::detail {

namespace {

constexpr GridKernelInfo kAvx512{"avx512", &ConvertGridAvx512, GridLayout::kSignedPlaneWords};
constexpr GridKernelInfo kAvx2{"avx2", &ConvertGridAvx2, GridLayout::kCornerWords};

bool Named(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const std::size_t end = list.find_first_of(", ");
    const std::string_view word = list.substr(0, end);
    bool same = word.size() == name.size();
    for (std::size_t i = 0; same && i < word.size(); ++i)
      same = std::tolower(static_cast<unsigned char>(word[i])) == name[i];
    if (same) return true;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

// AVX-512 with the byte dot products (VNNI), byte and word lanes (BW) and
// the narrower forms (VL); the library checks that the system saves the
// registers.
bool HasAvx512Vnni() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

const GridKernelInfo* Choose() {
  if (HasAvx512Vnni() && !Disabled("avx512")) return &kAvx512;
  if (HasAvx2() && !Disabled("avx2")) return &kAvx2;
  return nullptr;
}

}  // namespace

bool Disabled(const char* set) {
  static const std::string list = [] {
    const char* v = std::getenv("HUETONE_DISABLE");
    return std::string(v ? v : "");
  }();
  const std::string_view name(set);
  if (Named(list, "all") || Named(list, "simd")) return true;
  // Each name switches off its instruction set and every wider one.
  constexpr std::array<std::string_view, 2> kLadder = {"avx2", "avx512"};
  for (std::string_view step : kLadder) {
    if (Named(list, step)) return true;
    if (step == name) break;
  }
  return false;
}

bool BuildNodeGrid(NodeGrid& grid, GridLayout layout, int planes, const std::uint8_t* const* tables,
                   const std::uint8_t* const channelTables[3]) {
  const int groups = planes <= 4 ? 1 : 2;
  // Every word is written below, once: the words are not cleared first.
  grid.words.reset(new (std::nothrow) std::uint32_t[NodeGrid::kGroupWords * groups]);
  if (!grid.words) return false;
  grid.layout = layout;
  grid.planes = planes;
  grid.groups = groups;
  grid.identityChannels = true;
  for (int channel = 0; channel < 3; ++channel) {
    for (int v = 0; v < 256; ++v) {
      grid.position[channel][v] = kGridPosition[channelTables[channel][v]];
      grid.identityChannels = grid.identityChannels && channelTables[channel][v] == v;
    }
  }
  const bool signedWords = layout == GridLayout::kSignedPlaneWords;
  for (int group = 0; group < groups; ++group) {
    const int first = 4 * group, count = std::min(4, planes - first);
    for (int tag = 0; tag < 3; ++tag) {
      const std::uint8_t* table = tables[tag];
      std::uint32_t* out =
          grid.words.get() + NodeGrid::kGroupWords * group + tag * ColorGrid::kPlaneSize * NodeGrid::kQuadWords;
      for (std::size_t node = 0; node < ColorGrid::kPlaneSize; ++node) {
        // The levels at the node's four corners (0 blue, 1 blue + 1,
        // 2 green + 1, 3 both), 0 where the neighbour is outside the cube.
        const bool blueNext = node % 17 < 16, greenNext = node / 17 % 17 < 16;
        std::uint32_t quad[4] = {};
        for (int j = 0; table && j < count; ++j) {
          const std::uint8_t* plane = table + ColorGrid::kPlaneSize * static_cast<std::size_t>(first + j);
          const std::uint32_t level[4] = {plane[node], blueNext ? plane[node + 1] : 0u,
                                          greenNext ? plane[node + 17] : 0u,
                                          blueNext && greenNext ? plane[node + 18] : 0u};
          if (signedWords) {
            quad[j] = level[0] | level[1] << 8 | level[2] << 16 | level[3] << 24;
          } else {
            for (int c = 0; c < 4; ++c) quad[c] |= level[c] << (8 * j);
          }
        }
        // The signed bytes are level - 128, that is level ^ 0x80.
        const std::uint32_t bias = signedWords ? 0x80808080u : 0u;
        std::uint32_t* words = out + NodeGrid::kQuadWords * node;
        for (int c = 0; c < 4; ++c) words[c] = quad[c] ^ bias;
      }
    }
  }
  return true;
}

const GridKernelInfo* SelectGridKernel(int planes) {
  if (planes != 3 && planes != 4 && planes != 6) return nullptr;
  static const GridKernelInfo* const chosen = Choose();
  return chosen;
}

std::span<const GridKernelInfo* const> AvailableGridKernels() {
  static const std::vector<const GridKernelInfo*> kernels = [] {
    std::vector<const GridKernelInfo*> k;
    if (HasAvx512Vnni()) k.push_back(&kAvx512);
    if (HasAvx2()) k.push_back(&kAvx2);
    return k;
  }();
  return kernels;
}

FourInkKernel SelectFourInkKernel() {
  if (HasAvx2() && !Disabled("avx2") && FourInkPassAvx2Usable()) return &FourInkPassAvx2;
  return nullptr;
}

}  // namespace huetone::detail
