// The default colour tables (as mfp setup installs them) for the colour
// benchmarks: the file image and the three tables of a colour mode.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "color/huetone.h"
#include "tools/datagen/datagen.h"

namespace bench {

inline const std::vector<std::uint8_t>& TableFile() {
  static const std::vector<std::uint8_t> file = [] {
    for (const auto& f : mfp::datagen::DefaultDataFiles()) {
      if (f.name == "colorsN.lut") return f.bytes;
    }
    std::fprintf(stderr, "no default colour tables\n");
    std::exit(1);
  }();
  return file;
}

// The image, graphics and text tables of `mode` for media 0, colour
// selector 0, resolution class 1 (600 dpi).
inline std::array<const std::uint8_t*, 3> Tables(int mode) {
  std::array<const std::uint8_t*, 3> tables{};
  for (int tag = 0; tag < 3; ++tag) {
    const std::int32_t selectors[5] = {mode, 0, 0, 1, tag};
    huetone::TableEntry entry;
    lxColorGetTable2(TableFile().data() + 4, &entry.offset, &entry.size, selectors, 5);
    if (huetone::LocateColorTable(TableFile(), mode, entry, &tables[tag]) != huetone::TableStatus::kFound) {
      std::fprintf(stderr, "bad default colour tables\n");
      std::exit(1);
    }
  }
  return tables;
}

}  // namespace bench
