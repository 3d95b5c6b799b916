// The default colour tables "colorsN.lut" and the halftone data
// "httable.bin" for the model folder.
//
// The tables are neutral and printable, not a colour characterisation of
// any device (docs/color-tables.md): ink demand grows linearly with each
// channel's darkness, a grey takes equal cyan, magenta and yellow, text
// greys go to black ink alone, image greys take black only in their darker
// half, and light inks carry the lower half of cyan and magenta. Every
// value lies in 0..255 by construction.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "color/huetone.h"
#include "tools/datagen/registry.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using huetone::ColorGrid;

// Directory of the file: colour mode, media index, colour selector,
// resolution class, object tag. Every media, selector and resolution
// shares the tables of its colour mode and tag.
constexpr std::array<std::int32_t, 5> kDimensions = {4, 6, 2, 3, 3};
constexpr std::size_t kHalftoneDataSize = 20000;

// Ink for grid index i (0 = full intensity, 16 = none): 0 .. 255.
int Demand(int index) { return (255 * index + 8) / 16; }

// Ink levels of one grid node for a colour mode and tag, in ink order.
std::array<int, 6> NodeInks(int mode, int tag, int r, int g, int b) {
  int c = Demand(r), m = Demand(g), y = Demand(b);
  if (mode == 1) return {c, m, y, 0, 0, 0};
  const int grey = std::min({c, m, y});
  // Text: pure black text. Images: light greys stay composite.
  const int k = tag == 2 ? grey : std::max(0, 2 * grey - 255);
  c -= k, m -= k, y -= k;
  if (mode == 2) return {c, m, y, k, 0, 0};
  auto light = [](int v) { return v < 128 ? 2 * v : 2 * (255 - v); };
  auto dark = [](int v) { return v < 128 ? 0 : 2 * v - 255; };
  return {dark(c), dark(m), y, k, light(c), light(m)};
}

Bytes Table(int mode, int tag) {
  if (mode == 0) {
    // Entry i serves luminance 255 - i: black ink equal to the darkness.
    Bytes mono(huetone::kMonoTableSize);
    for (int i = 0; i < 256; ++i) mono[i] = static_cast<std::uint8_t>(i);
    return mono;
  }
  const int planes = huetone::kPlaneCount[mode];
  Bytes grid(ColorGrid::Size(planes));
  for (int r = 0; r < 17; ++r) {
    for (int g = 0; g < 17; ++g) {
      for (int b = 0; b < 17; ++b) {
        const auto inks = NodeInks(mode, tag, r, g, b);
        for (int k = 0; k < planes; ++k) {
          grid[ColorGrid::kPlaneSize * k + ColorGrid::Index(r, g, b)] = static_cast<std::uint8_t>(inks[k]);
        }
      }
    }
  }
  return grid;
}

Bytes MakeColorTables() {
  Bytes data;
  huetone::TableEntry shared[4][3];
  for (int mode = 0; mode < 4; ++mode) {
    for (int tag = 0; tag < 3; ++tag) {
      const Bytes table = Table(mode, tag);
      shared[mode][tag] = {static_cast<std::int32_t>(data.size()), static_cast<std::int32_t>(table.size())};
      data.insert(data.end(), table.begin(), table.end());
    }
  }
  // Row-major, the tag fastest and the colour mode slowest.
  std::vector<huetone::TableEntry> entries;
  const int perMode = kDimensions[1] * kDimensions[2] * kDimensions[3] * kDimensions[4];
  for (int mode = 0; mode < kDimensions[0]; ++mode) {
    for (int t = 0; t < perMode; ++t) entries.push_back(shared[mode][t % kDimensions[4]]);
  }
  return huetone::WriteColorTableFile(kDimensions, entries, data);
}

// The library does not read the halftone data; the print monitor only
// needs the file to exist before it halftones.
const bool registeredColorTables = mfp::datagen::Register([] {
  return std::vector<mfp::datagen::GeneratedFile>{{"model", "colorsN.lut", MakeColorTables()},
                                                  {"model", "httable.bin", Bytes(kHalftoneDataSize, 0)}};
});

}  // namespace
