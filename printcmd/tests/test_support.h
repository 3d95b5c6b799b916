// Helpers for the command generator's tests: a job's command state after the
// first-page setup, and commands written out byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "printcmd/command_sequences.h"

namespace mfp::vemodpp::testing {

using Bytes = std::vector<std::uint8_t>;

// ESC, opcode, five bytes and the checksum worked out here.
inline Bytes Cmd(std::uint8_t op, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4, std::uint8_t b5,
                 std::uint8_t b6) {
  unsigned sum = op + b2 + b3 + b4 + b5 + b6;
  return {0x1B, op, b2, b3, b4, b5, b6, static_cast<std::uint8_t>(sum)};
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A job's command state with the carriage constants, service settings and
// ramp distances of the first-page setup in place; alignment at the centre.
struct Job {
  FCCommandState state;

  explicit Job(std::uint8_t paperCode = 0, std::uint8_t speedClass = 0) {
    state.paperCode = paperCode;
    state.speedClass = speedClass;
    state.alignA = state.alignC = state.alignD = 15;
    state.planeCount = 4;
    state.columnBytes = 24;
    EXPECT_EQ(FCCreateCommandBuffer(state), 0);
    FCLoadRampTable(state);
    FCParseRampTable(state);
    FCInitCarriageConstants(buffer());
    FCInitServiceCounters(buffer());
    buffer().firstPage = 0;
  }

  FCCommandBuffer& buffer() { return *state.commandBuffer; }

  // Takes what the emitters wrote since the last call.
  Bytes Take() {
    Bytes out(buffer().output.get(), buffer().output.get() + buffer().outputLength);
    buffer().outputLength = 0;
    return out;
  }

  template <class Builder>
  Bytes Build(Builder builder) {
    const std::uint8_t* out = nullptr;
    std::uint32_t n = builder(state, &out);
    return n ? Bytes(out, out + n) : Bytes{};
  }
};

}  // namespace mfp::vemodpp::testing
