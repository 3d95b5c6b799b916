// Internals shared by every operation family of the image library: numeric
// conversion, row walking, argument checks, page-granular work memory and
// the choice of processor fast paths.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "imaging/rastil.h"

namespace rastil {

// ---- Numbers ----

// The one conversion of a floating-point value to an integer: truncation
// toward zero; a value that is not finite or whose magnitude is 2^63 or more
// becomes 0; a value outside the 32-bit range keeps the low 32 bits of its
// 64-bit integer value.
inline std::int32_t ToInt32(double v) noexcept {
  // One comparison: false for NaN, infinities and magnitudes from 2^63 up.
  if (!(std::fabs(v) < 0x1p63)) return 0;
  auto wide = static_cast<std::int64_t>(v);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
}

// Rounds a non-negative value half up through ToInt32: the truncation when
// the fraction is below one half, else the truncation of value + 1.
inline std::int32_t RoundHalfUp(double v) noexcept {
  std::int32_t whole = ToInt32(v);
  return v - whole < 0.5 ? whole : ToInt32(v + 1.0);
}

inline std::uint8_t ClampByte(std::int32_t v) noexcept {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Byte-valued arguments use only the low 8 bits of their 32-bit slot.
inline std::uint8_t SlotByte(DWORD slot) noexcept { return static_cast<std::uint8_t>(slot & 0xFFu); }
inline bool IsBottomUp(DWORD directionSlot) noexcept { return SlotByte(directionSlot) == 1; }

// ---- Argument checks ----

// The first failing check decides the result; each helper is one line at the
// call site, in the order the export specifies.
inline bool AnyNull(std::initializer_list<const void*> pointers) noexcept {
  for (const void* p : pointers)
    if (p == nullptr) return true;
  return false;
}
inline bool AnyZero(std::initializer_list<DWORD> sizes) noexcept {
  for (DWORD s : sizes)
    if (s == 0) return true;
  return false;
}

// ---- Rows ----

// The rows of one buffer in processing order: for bottom-up rows the first
// row is the last one in memory and the walk steps back.
template <class Byte>
class RowWalk {
 public:
  RowWalk(Byte* base, DWORD bytesPerLine, DWORD lines, bool bottomUp) noexcept
      : first_(bottomUp ? base + static_cast<std::ptrdiff_t>(lines - 1) * bytesPerLine : base),
        step_(bottomUp ? -static_cast<std::ptrdiff_t>(bytesPerLine) : static_cast<std::ptrdiff_t>(bytesPerLine)) {}
  Byte* Row(std::int64_t i) const noexcept { return first_ + i * step_; }
  std::ptrdiff_t Step() const noexcept { return step_; }

 private:
  Byte* first_;
  std::ptrdiff_t step_;
};

// ---- Work memory ----

// Committed pages for one work table or buffer, released when it goes out of
// scope. The pages come zero-filled. Allocation failures (including those a
// test injects through the platform) leave the buffer empty.
class PageBuffer {
 public:
  PageBuffer() noexcept = default;
  static PageBuffer Commit(std::size_t bytes) noexcept;
  PageBuffer(PageBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  PageBuffer& operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer() { Release(); }

  explicit operator bool() const noexcept { return data_ != nullptr; }
  std::uint8_t* Bytes() const noexcept { return static_cast<std::uint8_t*>(data_); }
  template <class T>
  T* As() const noexcept {
    return static_cast<T*>(data_);
  }
  void Release() noexcept;

 private:
  void* data_ = nullptr;
  std::size_t bytes_ = 0;  // whole pages
};

// ---- Regions ----

// Puts a region in order against the largest column and row: pairs swapped
// into order, a region wholly off the image reset to the whole image, the
// rest clamped. A NULL region is left alone.
void NormalizeRegion(ImageRegion* region, LONG maxX, LONG maxY) noexcept;

// ---- Processor fast paths ----

// 1 when the processor offers the MMX instruction set (and the fast paths are
// not switched off), else 0. Asked afresh on every call.
int IsMmxAvailable() noexcept;

// Fast kernel families that RASTIL_DISABLE can switch off by name (a list
// separated by commas or spaces, read once per process): "sse2" (also "mmx",
// "simd" or "all") turns every fast path off, so the plain kernels run and
// IsMmxAvailable answers 0; "avx2" turns off only the AVX2 kernels.
struct FastPaths {
  bool sse2 = false;
  bool avx2 = false;
};
// What this processor offers, less what RASTIL_DISABLE switched off.
const FastPaths& EnabledFastPaths() noexcept;
// The parser behind EnabledFastPaths, for tests.
FastPaths ApplyDisableList(FastPaths offered, const char* disableList) noexcept;

// ---- Statuses ----
inline constexpr ImageOpResult kOk = ImageOpResult::NoError;

}  // namespace rastil
