// Colour tables and colour table files built in code for the tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "color/huetone.h"

namespace huetone::testing {

using Bytes = std::vector<std::uint8_t>;

// Mono tables: tag 0 identity, tag 1 half, tag 2 inverted.
Bytes MonoTable(int tag);
// "LIN" grid, plane k at (r, g, b): 15r, 15g, 15b, 5(r+g+b), 240-15r,
// 240-15g; `inverted` stores 240 minus each value.
Bytes LinearGrid(int planes, bool inverted = false);
// Plane 0: 0 on the grey diagonal r = g = b, 255 elsewhere; other planes 0.
Bytes DiagonalGrid(int planes);
// Entry (node + 37 k) mod 251 in plane k: catches swapped axes and planes.
Bytes AddressGrid(int planes);
Bytes ConstantGrid(int planes, std::uint8_t value);

// The job's table file: dimensions (colour mode, media index, colour
// selector, resolution class, tag) = (4, 6, 2, 3, 3); every entry points at
// the base table of its mode and tag (mono tables, LIN grids, 240 - LIN for
// tags 1 and 2) except four constant marker grids of mode 2.
struct JobFile {
  static constexpr std::array<std::int32_t, 5> kDimensions = {4, 6, 2, 3, 3};
  static constexpr std::int32_t kTables = 4 * 6 * 2 * 3 * 3;

  struct Marker {
    std::array<std::int32_t, 5> selectors;
    std::uint8_t value;
  };
  // (media 1), (colour selector 1), (resolution 2), and the last table.
  static constexpr std::array<Marker, 4> kMarkers = {{{{2, 1, 0, 0, 0}, 11},
                                                      {{2, 0, 1, 0, 0}, 22},
                                                      {{2, 0, 0, 2, 0}, 33},
                                                      {{2, 5, 1, 2, 2}, 44}}};

  // `padding` bytes after the directory; the first marker at an odd offset.
  static JobFile Build(std::size_t padding = 0);
  static std::int32_t TableNumber(const std::array<std::int32_t, 5>& selectors);
  // The bytes the table of these selectors must hold.
  static Bytes ExpectedTable(const std::array<std::int32_t, 5>& selectors);

  Bytes bytes;
  std::vector<TableEntry> entries;
};

// Offsets inside a job file's directory (from file byte 0).
inline std::size_t OffsetEntryPosition(std::int32_t table) { return 4 + 4 + 4 * 5 + 4 * table; }
inline std::size_t SizeEntryPosition(std::int32_t table) {
  return 4 + 4 + 4 * 5 + 4 * JobFile::kTables + 4 * table;
}

}  // namespace huetone::testing
