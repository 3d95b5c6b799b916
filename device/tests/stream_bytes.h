// Commands written out byte by byte for the simulated printer's tests.
#pragma once

#include <cstdint>
#include <vector>

namespace mfp::device::testing {

using Bytes = std::vector<std::uint8_t>;

// ESC, opcode, five bytes and the checksum worked out here.
inline Bytes Cmd(char op, std::uint8_t b2 = 0, std::uint8_t b3 = 0, std::uint8_t b4 = 0, std::uint8_t b5 = 0,
                 std::uint8_t b6 = 0) {
  const auto o = static_cast<std::uint8_t>(op);
  return {0x1B, o, b2, b3, b4, b5, b6, static_cast<std::uint8_t>(o + b2 + b3 + b4 + b5 + b6)};
}

// Byte 2, then big-endian words in bytes 3..4 and 5..6.
inline Bytes Word(char op, std::uint8_t b2, std::uint16_t w34, std::uint16_t w56) {
  return Cmd(op, b2, static_cast<std::uint8_t>(w34 >> 8), static_cast<std::uint8_t>(w34),
             static_cast<std::uint8_t>(w56 >> 8), static_cast<std::uint8_t>(w56));
}

// ESC 'C': a 24-bit length and the first firing.
inline Bytes Data(std::uint32_t length, std::uint16_t first) {
  return Cmd('C', static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
             static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(first >> 8), static_cast<std::uint8_t>(first));
}

inline Bytes& operator+=(Bytes& a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes operator+(Bytes a, const Bytes& b) { return a += b; }

}  // namespace mfp::device::testing
