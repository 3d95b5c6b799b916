// The 256 ternary raster operations on rows of bytes.
//
// An operation index (bits 16..23 of a ROP code) is a truth table: the
// result bit for pattern bit P, source bit S and destination bit D is bit
// (P << 2 | S << 1 | D) of the index. Pixels are combined bit by bit on
// their raw values in the destination's format, so an operation works on
// the bytes of a row whatever the pixel format.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mfp::gdi {

constexpr std::uint8_t RopIndex(std::uint32_t rop) { return std::uint8_t(rop >> 16); }
constexpr bool RopUsesSource(std::uint8_t r) { return ((r >> 2) ^ r) & 0x33; }
constexpr bool RopUsesPattern(std::uint8_t r) { return ((r >> 4) ^ r) & 0x0F; }
constexpr bool RopUsesDestination(std::uint8_t r) { return ((r >> 1) ^ r) & 0x55; }

// d[i] = f(p[i], s[i], d[i]) for n bytes; s and p may be null when the
// operation does not use them.
using RopKernel = void (*)(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* p, std::size_t n);
RopKernel KernelFor(std::uint8_t index);

// The binary raster operations of lines (R2_BLACK .. R2_WHITE) as ternary
// indices with the pen in the pattern's place.
constexpr std::uint8_t Rop2Index(int rop2) {
  // R2 code n - 1 is a 4-bit table over (pen, destination): bit (P << 1 | D).
  unsigned t = unsigned(rop2 - 1) & 15u;
  unsigned out = 0;
  for (unsigned i = 0; i < 8; ++i) {
    unsigned p = (i >> 2) & 1, d = i & 1;
    if ((t >> (p << 1 | d)) & 1) out |= 1u << i;
  }
  return std::uint8_t(out);
}

}  // namespace mfp::gdi
