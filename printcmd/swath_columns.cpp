/*
 * Shortens nozzle columns by leaving out zero or repeated bytes, tests whether a swath is too
 * dense for one pass, splits it in two and reverses it. FCCompressSwath picks the elision of each
 * column through ChooseElision and appends its code with WriteColumnCode. Its result 0 tells the
 * caller to send the raw columns, which the caller must then turn round with FCReverseColumns for
 * a reverse pass. FCIsSwathDense has to be asked before FCSplitSwathCheckerboard, which takes dots
 * out of the swath in place.
 */
#include "printcmd/swath_columns.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "printcmd/vemodpp.h"

namespace mfp::vemodpp {

namespace {

// The mask word of the shorter elision of a column and how many bytes it
// keeps; a tie goes to repeat elision.
struct ColumnChoice {
  std::uint32_t mask;
  std::size_t kept;
};

// Bit cb - 1 - i of either mask stands for byte i, so byte 0 has the highest bit. For 00 00 05 05
// zeroBits is 1100 and repeatBits is 0101; both keep two bytes, so the tie takes repeat elision.
// cb must be at least 1.
ColumnChoice ChooseElision(const std::uint8_t* column, std::size_t cb) {
  // Branch-free: halftoned columns make every comparison a coin toss.
  std::uint32_t zeroBits = column[0] == 0 ? 1u << (cb - 1) : 0u;
  // Byte 0 has no byte before it, so its repeat bit stays 0 and repeat elision keeps at least one
  // byte.
  std::uint32_t repeatBits = 0;
  for (std::size_t i = 1; i < cb; ++i) {
    const unsigned shift = static_cast<unsigned>(cb - 1 - i);
    zeroBits |= static_cast<std::uint32_t>(column[i] == 0) << shift;
    repeatBits |= static_cast<std::uint32_t>(column[i] == column[i - 1]) << shift;
  }
  const std::size_t zeroKept = cb - FCPopCount64(zeroBits);
  const std::size_t repeatKept = cb - FCPopCount64(repeatBits);
  return zeroKept < repeatKept ? ColumnChoice{SwathColumnCode::kZeroElision | zeroBits, zeroKept}
                               : ColumnChoice{SwathColumnCode::kRepeatElision | repeatBits, repeatKept};
}

// Writes a column's code: the big-endian mask word, then the bytes that
// the mask does not elide.
void WriteColumnCode(const std::uint8_t* column, std::size_t cb, std::uint32_t mask, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(mask >> 24);
  out[1] = static_cast<std::uint8_t>(mask >> 16);
  out[2] = static_cast<std::uint8_t>(mask >> 8);
  out[3] = static_cast<std::uint8_t>(mask);
  std::uint8_t* kept = out + 4;
  for (std::size_t i = 0; i < cb; ++i) {
    // Every byte is stored; an elided one is overwritten by the next.
    *kept = column[i];
    kept += 1 - (mask >> (cb - 1 - i) & 1u);
  }
}

}  // namespace

// Makes the same choice as FCCompressSwath but holds one column as an object; bytes past
// kMaxColumnBytes are left out.
SwathColumnCode SwathColumnCode::Encode(std::span<const std::uint8_t> column) {
  const std::size_t cb = std::min(column.size(), kMaxColumnBytes);
  const ColumnChoice choice = ChooseElision(column.data(), cb);
  SwathColumnCode code;
  code.mask = choice.mask;
  for (std::size_t i = 0; i < cb; ++i)
    if (!(choice.mask >> (cb - 1 - i) & 1u)) code.kept[code.keptCount++] = column[i];
  return code;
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
    // Only the order of the columns turns round; the bytes inside each keep their nozzle order.
    const std::size_t index = reverse ? count - 1 - k : k;
    const std::uint8_t* column = columns.data() + index * columnBytes;
    const ColumnChoice choice = ChooseElision(column, columnBytes);
    // A 24-byte column of zeros costs 4 bytes and one with nothing to elide costs 28, so busy
    // columns can use up what the empty ones save.
    const std::size_t size = 4 + choice.kept;
    // Checked before the code is written, so the output never passes the
    // raw size (or the caller's buffer).
    if (length + size >= raw || length + size > out.size()) return 0;
    WriteColumnCode(column, columnBytes, choice.mask, out.data() + length);
    length += size;
  }
  return static_cast<std::uint32_t>(length);
}

void FCSplitSwathCheckerboard(std::span<std::uint8_t> swath, std::span<std::uint8_t> split,
                              std::uint8_t columnBytes) {
  std::fill(split.begin(), split.end(), std::uint8_t{0});
  if (columnBytes == 0) return;
  const std::size_t count = std::min(swath.size(), split.size()) / columnBytes;
  for (std::size_t c = 0; c < count; ++c) {
    // 0xFF in an even column becomes 0x55 in the split and 0xAA in the swath: the halves share no
    // dot and together give the original.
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
  // Of five columns, 0 and 4 change places, then 1 and 3; the middle one stays.
  for (std::size_t k = 0; k < count / 2; ++k)
    std::swap_ranges(columns.begin() + k * columnBytes, columns.begin() + (k + 1) * columnBytes,
                     columns.begin() + (count - 1 - k) * columnBytes);
}

bool FCIsSwathDense(std::span<const std::uint8_t> columns, std::uint8_t columnBytes, const SwathDensityRule& rule) {
  if (columnBytes == 0) return false;
  // At 192 nozzles this gives 50 * 192 * 600 / 100 = 57600 dots; a block exactly at the limit
  // still passes.
  unsigned percent = 50;
  std::size_t block = 600;
  if (rule.printMode == 2 && rule.head == 1) {
    if (rule.shingleMode != 0) return false;
    percent = 65;
  } else if (rule.printMode >= 3 && rule.printMode <= 5) {
    // Without split columns the limit is again 57600 dots at 192 nozzles, but over twice as many
    // columns.
    percent = rule.splitColumns ? 65 : 25;
    block = rule.splitColumns ? 600 : 1200;
  }
  const unsigned nozzles = rule.head == 3 ? 208 : 192;
  // A shorter last block is held to the full block's limit.
  const std::uint64_t limit = std::uint64_t{percent} * nozzles * block / 100;
  const std::size_t count = columns.size() / columnBytes;
  for (std::size_t first = 0; first < count; first += block) {
    const std::size_t end = std::min(count, first + block) * columnBytes;
    const std::uint64_t bits = FCCountBits(columns.subspan(first * columnBytes, end - first * columnBytes));
    if (bits > limit) return true;
  }
  return false;
}

std::uint64_t FCCountBits(std::span<const std::uint8_t> bytes) {
  std::uint64_t n = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    // Copied because the span need not be aligned for a 64-bit read; byte order does not alter a
    // count.
    std::memcpy(&word, bytes.data() + i, 8);
    n += FCPopCount64(word);
  }
  for (; i < bytes.size(); ++i) n += FCPopCount64(bytes[i]);
  return n;
}

void FCBuildPopCountTable(std::span<std::uint8_t, 256> table) {
  for (unsigned v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>(std::popcount(v));
}

}  // namespace mfp::vemodpp
