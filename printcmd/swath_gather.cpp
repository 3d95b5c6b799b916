#include "printcmd/swath_gather.h"

#include <bit>

namespace mfp::vemodpp {

void FCTransposeBits(const std::uint8_t in[8], std::uint8_t out[8]) {
  std::uint64_t x = 0;
  for (int t = 0; t < 8; ++t) x |= std::uint64_t{in[t]} << (8 * (7 - t));
  std::uint64_t s;
  s = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x = x ^ s ^ (s << 7);
  s = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x = x ^ s ^ (s << 14);
  s = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x = x ^ s ^ (s << 28);
  for (int c = 0; c < 8; ++c) out[c] = static_cast<std::uint8_t>(x >> (8 * (7 - c)));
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
      std::uint8_t in[8];
      std::uint8_t seen = 0;
      for (int t = 0; t < 8; ++t) {
        const NozzleRow& r = rows[t];
        in[t] = r.bytes ? static_cast<std::uint8_t>(r.bytes[k] & (k % 2 ? r.oddMask : r.evenMask) & phaseMask) : 0;
        seen |= in[t];
      }
      if (!seen) continue;
      for (int t = 0; t < 8; ++t) dots += static_cast<unsigned>(std::popcount(in[t]));
      std::uint8_t col[8];
      FCTransposeBits(in, col);
      const std::size_t base = std::size_t{k - leftByte} * perByte;
      if (phase < 0) {
        for (std::uint32_t c = 0; c < 8; ++c) out[(base + c) * columnBytes] = col[c];
      } else {
        for (std::uint32_t c = 0; c < 4; ++c) out[(base + c) * columnBytes] = col[2 * c + static_cast<std::uint32_t>(phase)];
      }
    }
  }
  return dots;
}

}  // namespace mfp::vemodpp
