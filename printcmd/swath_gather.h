// Gathering rows of a band buffer into nozzle columns. A swath column holds
// one bit per nozzle, 8 nozzles per byte, most significant bit first; a row
// holds one bit per column, most significant bit leftmost. Each 8 x 8 block
// of bits is turned around at once.
#pragma once

#include <cstdint>
#include <span>

namespace mfp::vemodpp {

// The row under one nozzle in the current pass: its bytes (null when the
// nozzle fires nothing) and the pass mask for even and odd bytes.
struct NozzleRow {
  const std::uint8_t* bytes = nullptr;
  std::uint8_t evenMask = 0;
  std::uint8_t oddMask = 0;
};

// The columns of one nozzle group (nozzles.size() a multiple of 8) for row
// bytes [leftByte, rightByte), written into `columns` (zeroed by the caller)
// at byte `firstByte` of each column. With phase -1 every column is taken;
// with phase 0 or 1 only the columns of that parity, packed one after
// another. Returns the dots gathered.
std::uint64_t FCGatherColumns(std::span<const NozzleRow> nozzles, std::uint32_t leftByte, std::uint32_t rightByte,
                              std::uint8_t* columns, std::uint32_t columnBytes, std::uint32_t firstByte, int phase);

// An 8 x 8 bit block turned around. Row t of the block is byte 7 - t of
// the word (row 0 the most significant byte), column c its bit 7 - c; the
// result holds column c as its byte 7 - c, row t as bit 7 - t.
std::uint64_t FCTransposeBits(std::uint64_t block);

}  // namespace mfp::vemodpp
