/*
 * Turns rows of bits into nozzle columns. FCGatherColumns takes the nozzles eight at a time,
 * builds a masked 8 x 8 block for each row byte, turns it with FCTransposeBits and spreads it over
 * eight columns, or four when a phase is given. Blocks without dots are skipped, so the columns
 * must be zero beforehand.
 */
#include "printcmd/swath_gather.h"

#include "printcmd/swath_columns.h"

namespace mfp::vemodpp {

// Swaps bits 7, 14 and 28 places apart, turning 2 x 2, 4 x 4 and 8 x 8 blocks in turn. Bit 56 (row
// 0, column 7) moves to 49, 35 and then 7.
std::uint64_t FCTransposeBits(std::uint64_t x) {
  std::uint64_t s;
  s = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x = x ^ s ^ (s << 7);
  s = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x = x ^ s ^ (s << 14);
  s = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  return x ^ s ^ (s << 28);
}

std::uint64_t FCGatherColumns(std::span<const NozzleRow> nozzles, std::uint32_t leftByte, std::uint32_t rightByte,
                              std::uint8_t* columns, std::uint32_t columnBytes, std::uint32_t firstByte, int phase) {
  // Columns 0, 2, 4, 6 of a byte are its bits 0xAA.
  const std::uint8_t phaseMask = phase < 0 ? 0xFF : phase == 0 ? 0xAA : 0x55;
  const std::uint32_t perByte = phase < 0 ? 8 : 4;
  std::uint64_t dots = 0;
  for (std::size_t group = 0; group * 8 < nozzles.size(); ++group) {
    const NozzleRow* rows = nozzles.data() + group * 8;
    bool any = false;
    for (int t = 0; t < 8; ++t) any = any || rows[t].bytes;
    if (!any) continue;
    std::uint8_t* out = columns + firstByte + group;
    for (std::uint32_t k = leftByte; k < rightByte; ++k) {
      std::uint64_t block = 0;
      for (int t = 0; t < 8; ++t) {
        const NozzleRow& r = rows[t];
        if (!r.bytes) continue;
        // k counts from the start of the row, not from leftByte, so the pass mask does not shift
        // with the extent.
        const auto v = static_cast<std::uint8_t>(r.bytes[k] & (k % 2 ? r.oddMask : r.evenMask) & phaseMask);
        block |= std::uint64_t{v} << (8 * (7 - t));
      }
      if (!block) continue;
      dots += FCPopCount64(block);
      const std::uint64_t columnsOf = FCTransposeBits(block);
      const std::size_t base = std::size_t{k - leftByte} * perByte;
      if (phase < 0) {
        for (std::uint32_t c = 0; c < 8; ++c)
          out[(base + c) * columnBytes] = static_cast<std::uint8_t>(columnsOf >> (8 * (7 - c)));
      } else {
        for (std::uint32_t c = 0; c < 4; ++c)
          out[(base + c) * columnBytes] =
              static_cast<std::uint8_t>(columnsOf >> (8 * (7 - (2 * c + static_cast<std::uint32_t>(phase)))));
      }
    }
  }
  return dots;
}

}  // namespace mfp::vemodpp
