#include "printcmd/swath_columns.h"

#include <algorithm>
#include <bit>

#include "printcmd/vemodpp.h"

namespace mfp::vemodpp {

SwathColumnCode SwathColumnCode::Encode(std::span<const std::uint8_t> column) {
  const std::size_t cb = std::min(column.size(), kMaxColumnBytes);
  SwathColumnCode zero;
  zero.mask = kZeroElision;
  SwathColumnCode repeat;
  repeat.mask = kRepeatElision;
  for (std::size_t i = 0; i < cb; ++i) {
    const std::uint32_t bit = 1u << (cb - 1 - i);
    if (column[i] == 0)
      zero.mask |= bit;
    else
      zero.kept[zero.keptCount++] = column[i];
    if (i > 0 && column[i] == column[i - 1])
      repeat.mask |= bit;
    else
      repeat.kept[repeat.keptCount++] = column[i];
  }
  return zero.keptCount < repeat.keptCount ? zero : repeat;
}

void SwathColumnCode::WriteTo(std::uint8_t* out) const {
  out[0] = static_cast<std::uint8_t>(mask >> 24);
  out[1] = static_cast<std::uint8_t>(mask >> 16);
  out[2] = static_cast<std::uint8_t>(mask >> 8);
  out[3] = static_cast<std::uint8_t>(mask);
  std::copy_n(kept.begin(), keptCount, out + 4);
}

std::uint32_t FCCompressSwath(std::span<const std::uint8_t> columns, std::uint8_t columnBytes, bool reverse,
                              bool enabled, std::span<std::uint8_t> out) {
  if (!enabled || columnBytes == 0 || columnBytes > SwathColumnCode::kMaxColumnBytes) return 0;
  const std::size_t count = columns.size() / columnBytes;
  const std::size_t raw = count * columnBytes;
  std::size_t length = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t index = reverse ? count - 1 - k : k;
    auto code = SwathColumnCode::Encode(columns.subspan(index * columnBytes, columnBytes));
    // Checked before the code is written, so the output never passes the
    // raw size (or the caller's buffer).
    if (length + code.size() >= raw || length + code.size() > out.size()) return 0;
    code.WriteTo(out.data() + length);
    length += code.size();
  }
  return static_cast<std::uint32_t>(length);
}

void FCSplitSwathCheckerboard(std::span<std::uint8_t> swath, std::span<std::uint8_t> split,
                              std::uint8_t columnBytes) {
  std::fill(split.begin(), split.end(), std::uint8_t{0});
  if (columnBytes == 0) return;
  const std::size_t count = std::min(swath.size(), split.size()) / columnBytes;
  for (std::size_t c = 0; c < count; ++c) {
    const std::uint8_t toSplit = c % 2 == 0 ? 0x55 : 0xAA;
    for (std::size_t i = c * columnBytes; i < (c + 1) * columnBytes; ++i) {
      split[i] = swath[i] & toSplit;
      swath[i] = swath[i] & static_cast<std::uint8_t>(~toSplit);
    }
  }
}

void FCReverseColumns(std::span<std::uint8_t> columns, std::uint8_t columnBytes) {
  if (columnBytes == 0) return;
  const std::size_t count = columns.size() / columnBytes;
  for (std::size_t k = 0; k < count / 2; ++k)
    std::swap_ranges(columns.begin() + k * columnBytes, columns.begin() + (k + 1) * columnBytes,
                     columns.begin() + (count - 1 - k) * columnBytes);
}

bool FCIsSwathDense(std::span<const std::uint8_t> columns, std::uint8_t columnBytes, const SwathDensityRule& rule) {
  if (columnBytes == 0) return false;
  unsigned percent = 50;
  std::size_t block = 600;
  if (rule.printMode == 2 && rule.head == 1) {
    if (rule.shingleMode != 0) return false;
    percent = 65;
  } else if (rule.printMode >= 3 && rule.printMode <= 5) {
    percent = rule.splitColumns ? 65 : 25;
    block = rule.splitColumns ? 600 : 1200;
  }
  const unsigned nozzles = rule.head == 3 ? 208 : 192;
  // A shorter last block is held to the full block's limit.
  const std::uint64_t limit = std::uint64_t{percent} * nozzles * block / 100;
  const std::size_t count = columns.size() / columnBytes;
  for (std::size_t first = 0; first < count; first += block) {
    const std::size_t end = std::min(count, first + block) * columnBytes;
    std::uint64_t bits = 0;
    for (std::size_t i = first * columnBytes; i < end; ++i) bits += static_cast<unsigned>(std::popcount(columns[i]));
    if (bits > limit) return true;
  }
  return false;
}

void FCBuildPopCountTable(std::span<std::uint8_t, 256> table) {
  for (unsigned v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>(std::popcount(v));
}

}  // namespace mfp::vemodpp
