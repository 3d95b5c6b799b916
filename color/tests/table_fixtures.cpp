/*
 * Builds colour tables from formulas and packs them into a complete table file in memory, so that
 * tests can compute the bytes they expect. The patterned grids share one loop over planes and
 * nodes and differ in the level function they pass to it. The job file's builder and its
 * expected-table lookup draw on the same base tables and marker list, so a change there moves the
 * file and the expectation together.
 */
#include "color/tests/table_fixtures.h"

#include <algorithm>

namespace huetone::testing {

namespace {

// Planes lie one after another, kPlaneSize bytes apart. level must return 0 to 255, since the cast
// keeps just the low byte.
template <class Level>
Bytes Grid(int planes, Level level) {
  Bytes grid(ColorGrid::Size(planes));
  for (int k = 0; k < planes; ++k) {
    for (int r = 0; r < 17; ++r) {
      for (int g = 0; g < 17; ++g) {
        for (int b = 0; b < 17; ++b) {
          grid[ColorGrid::kPlaneSize * k + ColorGrid::Index(r, g, b)] = static_cast<std::uint8_t>(level(k, r, g, b));
        }
      }
    }
  }
  return grid;
}

// Grids have one inverted form for tags 1 and 2, while mono tables differ for all three tags.
Bytes BaseTable(int mode, int tag) {
  if (mode == 0) return MonoTable(tag);
  return LinearGrid(kPlaneCount[mode], tag != 0);
}

}  // namespace

Bytes MonoTable(int tag) {
  Bytes table(256);
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(tag == 0 ? i : tag == 1 ? i / 2 : 255 - i);
  return table;
}

Bytes LinearGrid(int planes, bool inverted) {
  return Grid(planes, [inverted](int k, int r, int g, int b) {
    // Nodes run from 0 to 16, so each formula stays within 0 to 240, and so does 240 minus it. At
    // most six planes can be asked for.
    const int levels[6] = {15 * r, 15 * g, 15 * b, 5 * (r + g + b), 240 - 15 * r, 240 - 15 * g};
    return inverted ? 240 - levels[k] : levels[k];
  });
}

Bytes DiagonalGrid(int planes) {
  return Grid(planes, [](int k, int r, int g, int b) { return k == 0 && !(r == g && g == b) ? 255 : 0; });
}

Bytes AddressGrid(int planes) {
  return Grid(planes, [](int k, int r, int g, int b) {
    return (static_cast<int>(ColorGrid::Index(r, g, b)) + 37 * k) % 251;
  });
}

Bytes ConstantGrid(int planes, std::uint8_t value) { return Bytes(ColorGrid::Size(planes), value); }

// Row-major number, the last selector changing fastest: {2, 1, 0, 0, 0} goes 2, 13, 26, 78, 234.
// Selectors are not range-checked here.
std::int32_t JobFile::TableNumber(const std::array<std::int32_t, 5>& selectors) {
  std::int32_t table = 0;
  for (std::size_t i = 0; i < selectors.size(); ++i) table = table * kDimensions[i] + selectors[i];
  return table;
}

Bytes JobFile::ExpectedTable(const std::array<std::int32_t, 5>& selectors) {
  for (const Marker& marker : kMarkers) {
    if (marker.selectors == selectors) return ConstantGrid(4, marker.value);
  }
  return BaseTable(selectors[0], selectors[4]);
}

JobFile JobFile::Build(std::size_t padding) {
  JobFile file;
  Bytes data;
  auto add = [&data](const Bytes& table) {
    const auto offset = static_cast<std::int32_t>(data.size());
    data.insert(data.end(), table.begin(), table.end());
    return TableEntry{offset, static_cast<std::int32_t>(table.size())};
  };
  // One pad byte first, so the first marker starts at an odd offset.
  data.push_back(0xEE);
  std::vector<TableEntry> markers;
  for (const Marker& marker : kMarkers) markers.push_back(add(ConstantGrid(4, marker.value)));
  TableEntry base[4][3];
  for (int mode = 0; mode < 4; ++mode) {
    for (int tag = 0; tag < 3; ++tag) base[mode][tag] = add(BaseTable(mode, tag));
  }
  file.entries.resize(kTables);
  std::array<std::int32_t, 5> s{};
  for (s[0] = 0; s[0] < 4; ++s[0])
    for (s[1] = 0; s[1] < 6; ++s[1])
      for (s[2] = 0; s[2] < 2; ++s[2])
        for (s[3] = 0; s[3] < 3; ++s[3])
          for (s[4] = 0; s[4] < 3; ++s[4]) file.entries[TableNumber(s)] = base[s[0]][s[4]];
  // Must follow the loop above, which has given these four numbers their base tables too;
  // ExpectedTable likewise looks at the markers first.
  for (std::size_t m = 0; m < kMarkers.size(); ++m) file.entries[TableNumber(kMarkers[m].selectors)] = markers[m];
  file.bytes = WriteColorTableFile(kDimensions, file.entries, data, padding);
  return file;
}

}  // namespace huetone::testing
