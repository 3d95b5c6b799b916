// Helpers of the image library tests: printable results, fenced buffers and
// seeded images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "imaging/common.h"
#include "imaging/rastil.h"

inline void PrintTo(ImageOpResult r, std::ostream* os) { *os << "ImageOpResult(" << static_cast<int>(r) << ")"; }

namespace rastil::testing {

// A byte buffer with guard bytes on both sides, so an overrun fails the
// test even without the sanitizers.
class Fenced {
 public:
  static constexpr std::size_t kGuard = 64;
  static constexpr std::uint8_t kGuardByte = 0xA5;

  explicit Fenced(std::size_t size, std::uint8_t fill = 0) : bytes_(size + 2 * kGuard, kGuardByte), size_(size) {
    std::memset(data(), fill, size);
  }
  std::uint8_t* data() { return bytes_.data() + kGuard; }
  const std::uint8_t* data() const { return bytes_.data() + kGuard; }
  std::size_t size() const { return size_; }
  std::uint8_t& operator[](std::size_t i) { return data()[i]; }
  std::uint8_t operator[](std::size_t i) const { return data()[i]; }
  std::vector<std::uint8_t> Contents() const { return {data(), data() + size_}; }
  bool GuardsIntact() const {
    for (std::size_t i = 0; i < kGuard; ++i)
      if (bytes_[i] != kGuardByte || bytes_[kGuard + size_ + i] != kGuardByte) return false;
    return true;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t size_;
};

inline std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(gen());
  return v;
}

// Smooth-ish random image: random values with runs, so both flat areas and
// edges occur.
inline std::vector<std::uint8_t> RandomImage(std::size_t bpl, std::size_t lines, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> v(bpl * lines);
  std::uint8_t value = 0;
  for (auto& b : v) {
    if (gen() % 4 == 0) value = static_cast<std::uint8_t>(gen());
    b = value;
  }
  return v;
}

// The kernel family an export call should run, from the processor and
// RASTIL_DISABLE alone: "plain", "sse2" or "avx2".
inline const char* ExpectedPackedFamily() {
  const FastPaths allowed = ApplyDisableList(FastPaths{true, true}, std::getenv("RASTIL_DISABLE"));
  if (!allowed.sse2) return "plain";
  return allowed.avx2 && __builtin_cpu_supports("avx2") ? "avx2" : "sse2";
}

// The rows of an image in the opposite memory order.
inline std::vector<std::uint8_t> FlipRows(const std::vector<std::uint8_t>& image, std::size_t bpl) {
  std::size_t lines = image.size() / bpl;
  std::vector<std::uint8_t> out(image.size());
  for (std::size_t r = 0; r < lines; ++r)
    std::memcpy(out.data() + r * bpl, image.data() + (lines - 1 - r) * bpl, bpl);
  return out;
}

}  // namespace rastil::testing
