// Helpers shared by the band spool job's sources (not part of its interface).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "journal/band_spool.h"

namespace mfp::journal::detail {

// printf-style text for messages.
inline std::string Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Say(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// A fixed record copied out of bytes that the caller has checked to hold it.
template <FixedRecord T>
T Load(std::span<const std::uint8_t> bytes, std::size_t at = 0) {
  T record;
  std::memcpy(&record, bytes.data() + at, sizeof(T));
  return record;
}

inline std::uint16_t LoadU16(std::span<const std::uint8_t> bytes, std::size_t at) { return Load<LeU16>(bytes, at); }

}  // namespace mfp::journal::detail
