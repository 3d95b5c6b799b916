// Row machinery shared by the neighbourhood filters, descreen and the band
// pipeline: heap work memory for one call, padded private copies of the
// window rows, the plane split of 24-bit rows, and exact division of 16-bit
// lanes by a constant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "imaging/common.h"

namespace rastil {

// ---- Work memory ----

// Zero-filled heap bytes for one call (or, for the band pipeline, one
// image). A failed allocation, including one a test injects through the
// platform's allocation hook, leaves the buffer empty.
class WorkBuffer {
 public:
  WorkBuffer() noexcept = default;
  static WorkBuffer Take(std::size_t bytes) noexcept;
  explicit operator bool() const noexcept { return data_ != nullptr; }
  std::uint8_t* Bytes() const noexcept { return data_.get(); }
  std::size_t Size() const noexcept { return size_; }
  void Release() noexcept {
    data_.reset();
    size_ = 0;
  }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// ---- Planes ----

// Byte p of interleaved pixel i goes to planes[p * stride + i]; a stride of
// 0 means the pixel count.
void SplitRgbPlanes(std::uint8_t* planes, const std::uint8_t* src, std::uint32_t count, std::uint32_t stride) noexcept;
// The inverse: destination byte 3i + p takes planes[p * stride + i].
void MergeRgbPlanes(std::uint8_t* dst, const std::uint8_t* planes, std::uint32_t count, std::uint32_t stride) noexcept;

// The loops behind SplitRgbPlanes and MergeRgbPlanes (stride already
// resolved): the plain byte loops, or their AVX2 twin with the same bytes,
// chosen once when the processor has AVX2 and RASTIL_DISABLE does not say
// avx2. Every colour row of the packed rank kernels and median passes
// through them on its way into the window and out of it.
struct RgbPlaneKernels {
  const char* name;
  void (*split)(std::uint8_t* planes, const std::uint8_t* src, std::uint32_t count, std::uint32_t stride) noexcept;
  void (*merge)(std::uint8_t* dst, const std::uint8_t* planes, std::uint32_t count, std::uint32_t stride) noexcept;
};
const RgbPlaneKernels& PlainRgbPlaneKernels() noexcept;
// nullptr when this build has no AVX2 family.
const RgbPlaneKernels* Avx2RgbPlaneKernels() noexcept;

// ---- Padded window rows ----

// How the samples beyond each end of a row are filled: copies of the end
// sample, or mirrored (sample -k is sample k, sample width - 1 + k is
// sample width - 1 - k).
enum class Edge { Replicate, Mirror };

// A set of private row copies ("slots"), each with kPad pixels beyond both
// ends and room for whole vector loads and stores past the right pad, so
// the row kernels need no bounds test. Colour rows are kept either
// interleaved (a neighbour of a byte is three bytes away) or as three
// planes one plane stride apart.
class RowSlots {
 public:
  static constexpr std::uint32_t kPad = 4;    // pixels beyond each end
  static constexpr std::uint32_t kTail = 64;  // bytes for vector overrun

  RowSlots() noexcept = default;
  // Empty on allocation failure.
  static RowSlots Make(std::uint32_t count, std::uint32_t width, int pixelBytes, bool planar) noexcept;
  explicit operator bool() const noexcept { return static_cast<bool>(memory_); }

  std::uint32_t Width() const noexcept { return width_; }
  bool Planar() const noexcept { return planar_; }
  int PixelBytes() const noexcept { return pixelBytes_; }
  // Samples per plane row and the distance between neighbouring pixels of
  // one channel, as the row kernels see them.
  std::uint32_t Samples() const noexcept { return planar_ ? width_ : width_ * pixelBytes_; }
  std::uint32_t Step() const noexcept { return planar_ ? 1u : static_cast<std::uint32_t>(pixelBytes_); }
  int Planes() const noexcept { return planar_ ? pixelBytes_ : 1; }
  std::size_t PlaneStride() const noexcept { return planeStride_; }

  // Sample 0 of a slot's plane.
  std::uint8_t* Data(std::uint32_t slot, int plane = 0) const noexcept {
    return memory_.Bytes() + slot * slotBytes_ + lead_ + static_cast<std::size_t>(plane) * planeStride_;
  }
  // The pixels of a row (width * pixel bytes) into a slot, ends padded.
  void Load(std::uint32_t slot, const std::uint8_t* row, Edge edge) const noexcept;
  // A slot's pixels back into a row.
  void Store(std::uint32_t slot, std::uint8_t* row) const noexcept;
  void CopySlot(std::uint32_t to, std::uint32_t from) const noexcept {
    std::memcpy(memory_.Bytes() + to * slotBytes_, memory_.Bytes() + from * slotBytes_, slotBytes_);
  }
  // Refills the samples beyond both ends from the pixels.
  void Pad(std::uint32_t slot, Edge edge) const noexcept;

 private:
  WorkBuffer memory_;
  std::uint32_t width_ = 0;
  int pixelBytes_ = 1;
  bool planar_ = false;
  std::size_t planeStride_ = 0;
  std::size_t slotBytes_ = 0;
  std::size_t lead_ = 0;
};

// ---- Exact division of 16-bit lanes ----

// Unsigned division of any 16-bit value by a constant through a multiply
// by a 16-bit magic number and two shifts: with l = ceil(log2 d) and
// magic = floor(2^16 (2^l - d) / d) + 1, t = (n * magic) >> 16 and
// n / d = (t + ((n - t) >> min(l, 1))) >> max(l - 1, 0). Exact for every
// n below 2^16 and every d from 1 (the packed kernels' division by a
// per-call constant, which has no packed-integer instruction).
struct Divider16 {
  std::uint16_t magic;
  int shift1;
  int shift2;
  static Divider16 For(std::uint32_t d) noexcept {
    int l = 0;
    while ((1u << l) < d) ++l;
    auto magic = static_cast<std::uint16_t>(((std::uint64_t{1} << 16) * ((std::uint64_t{1} << l) - d)) / d + 1);
    return Divider16{magic, l < 1 ? l : 1, l > 1 ? l - 1 : 0};
  }
  std::uint32_t Divide(std::uint32_t n) const noexcept {
    std::uint32_t t = (n * magic) >> 16;
    return (t + ((n - t) >> shift1)) >> shift2;
  }
};

// ---- Rows of a band ----

// Row i of a band in processing order, for a buffer given by its first
// (lowest) byte.
inline std::uint8_t* BandRow(std::uint8_t* base, DWORD bpl, DWORD lines, bool bottomUp, std::uint32_t i) noexcept {
  return RowWalk<std::uint8_t>(base, bpl, lines, bottomUp).Row(i);
}
inline const std::uint8_t* BandRow(const std::uint8_t* base, DWORD bpl, DWORD lines, bool bottomUp,
                                   std::uint32_t i) noexcept {
  return RowWalk<const std::uint8_t>(base, bpl, lines, bottomUp).Row(i);
}

}  // namespace rastil
