// libFuzzer over the grid file reader: any input is a grid file image.
// Whatever the reader accepts must read back byte for byte and convert any
// colour through it; whatever it refuses must leave the grid untouched.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "color/tintra9.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // A copy of exactly the input's length, so that any read past it shows.
  const std::vector<std::uint8_t> file(bytes, bytes + size);
  tintra9::CmykGrid grid;
  grid.fill(0x5A5A5A5A);
  const tintra9::CmykGrid before = grid;
  if (!tintra9::ReadGridFile(file, grid)) {
    Check(size < tintra9::kGridFileSize && grid == before);
    return 0;
  }
  const std::vector<std::uint8_t> written = tintra9::WriteGridFile(grid);
  Check(std::equal(written.begin(), written.end(), file.begin()));
  // Colours from the input itself, and the corners of the cube.
  for (std::size_t i = 0; i + 2 < size && i < 300; i += 3) tintra9::Convert(grid, file[i], file[i + 1], file[i + 2]);
  for (std::uint32_t corner = 0; corner < 8; ++corner) {
    const std::uint32_t r = corner & 4 ? 255 : 0, g = corner & 2 ? 255 : 0, b = corner & 1 ? 255 : 0;
    tintra9::Convert(grid, r, g, b);
  }
  // On a node the entry comes back unchanged.
  Check(tintra9::Convert(grid, 32, 64, 96) == grid[tintra9::EntryIndex(1, 2, 3)]);
  return 0;
}
