// Column work on a gathered swath: compression into column codes, the
// checkerboard split of dense swaths, column reversal for raw reverse passes,
// the density test and the bit-count table.
//
// A swath is `columnCount` nozzle columns of `columnBytes` bytes each, one
// after another; byte 0 of a column holds nozzles 0..7, most significant bit
// first.
#pragma once

#include <cstdint>
#include <span>

namespace mfp::vemodpp {

// Encodes every column (last to first when `reverse`) into `out`. Returns the
// encoded length, or 0 when compression is off, when the codes would not be
// strictly shorter than the raw columns, or when they would not fit `out`
// (an `out` of columnBytes x columnCount bytes is always enough).
std::uint32_t FCCompressSwath(std::span<const std::uint8_t> columns, std::uint8_t columnBytes, bool reverse,
                              bool enabled, std::span<std::uint8_t> out);

// Moves half of the dots into `split`, a buffer of the swath's size: in the
// first column of each pair the split takes the 0x55 bits and the swath keeps
// the 0xAA bits, in the second column the other way round.
void FCSplitSwathCheckerboard(std::span<std::uint8_t> swath, std::span<std::uint8_t> split,
                              std::uint8_t columnBytes);

// Swaps column k with column count - 1 - k.
void FCReverseColumns(std::span<std::uint8_t> columns, std::uint8_t columnBytes);

// Whether a block of columns fires too many dots for one pass.
struct SwathDensityRule {
  std::uint8_t printMode = 1;    // 1 to 5
  std::uint8_t head = 0;         // head code: 1 colour, 3 black, 5 photo
  std::uint8_t shingleMode = 0;
  bool splitColumns = false;
};
bool FCIsSwathDense(std::span<const std::uint8_t> columns, std::uint8_t columnBytes, const SwathDensityRule& rule);

void FCBuildPopCountTable(std::span<std::uint8_t, 256> table);

// Set bits of a word, in plain integer operations (the build targets no
// particular processor, so std::popcount would call out per byte).
constexpr unsigned FCPopCount64(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
}
std::uint64_t FCCountBits(std::span<const std::uint8_t> bytes);

}  // namespace mfp::vemodpp
