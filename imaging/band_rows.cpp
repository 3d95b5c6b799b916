// Work memory, plane split and padded row slots of the filters and descreen.
#include "imaging/band_rows.h"

#include <new>

#include "platform/machine/control.h"

namespace rastil {

// A request for 0 bytes still allocates one byte, so the buffer tests true while Size() stays 0;
// an empty buffer therefore means only failure.
WorkBuffer WorkBuffer::Take(std::size_t bytes) noexcept {
  WorkBuffer buffer;
  if (!mfp::platform::AllocationAllowed()) return buffer;
  // The trailing () zero-fills the array, and nothrow turns an exhausted heap into a null pointer,
  // which this noexcept function needs.
  buffer.data_.reset(new (std::nothrow) std::uint8_t[bytes == 0 ? 1 : bytes]());
  if (buffer.data_) buffer.size_ = bytes;
  return buffer;
}

namespace {

void SplitPlain(std::uint8_t* planes, const std::uint8_t* src, std::uint32_t count, std::uint32_t stride) noexcept {
  std::uint8_t* p0 = planes;
  std::uint8_t* p1 = planes + stride;
  // Widened before the pointer addition, so that twice a large stride can't wrap at 32 bits.
  std::uint8_t* p2 = planes + 2 * static_cast<std::size_t>(stride);
  for (std::uint32_t i = 0; i < count; ++i) {
    p0[i] = src[3 * i];
    p1[i] = src[3 * i + 1];
    p2[i] = src[3 * i + 2];
  }
}

void MergePlain(std::uint8_t* dst, const std::uint8_t* planes, std::uint32_t count, std::uint32_t stride) noexcept {
  const std::uint8_t* p0 = planes;
  const std::uint8_t* p1 = planes + stride;
  const std::uint8_t* p2 = planes + 2 * static_cast<std::size_t>(stride);
  for (std::uint32_t i = 0; i < count; ++i) {
    dst[3 * i] = p0[i];
    dst[3 * i + 1] = p1[i];
    dst[3 * i + 2] = p2[i];
  }
}

constexpr RgbPlaneKernels kPlainPlanes{"plain", SplitPlain, MergePlain};

// The choice is a function-local static: made on the first call, initialised once even with
// several threads, then reused.
const RgbPlaneKernels& SelectedPlanes() noexcept {
  static const RgbPlaneKernels& chosen = []() -> const RgbPlaneKernels& {
    return EnabledFastPaths().avx2 && Avx2RgbPlaneKernels() != nullptr ? *Avx2RgbPlaneKernels() : kPlainPlanes;
  }();
  return chosen;
}

}  // namespace

// The AVX2 loops finish their last count % 32 pixels through this table. It must stay the plain
// one: handing out the selected kernels would make them call themselves without end.
const RgbPlaneKernels& PlainRgbPlaneKernels() noexcept { return kPlainPlanes; }

void SplitRgbPlanes(std::uint8_t* planes, const std::uint8_t* src, std::uint32_t count,
                    std::uint32_t stride) noexcept {
  // The kernels take the stride literally, and a 0 reaching them would lay all three planes over
  // each other.
  SelectedPlanes().split(planes, src, count, stride == 0 ? count : stride);
}

void MergeRgbPlanes(std::uint8_t* dst, const std::uint8_t* planes, std::uint32_t count,
                    std::uint32_t stride) noexcept {
  SelectedPlanes().merge(dst, planes, count, stride == 0 ? count : stride);
}

RowSlots RowSlots::Make(std::uint32_t count, std::uint32_t width, int pixelBytes, bool planar) noexcept {
  RowSlots slots;
  slots.width_ = width;
  slots.pixelBytes_ = pixelBytes;
  // One-byte pixels have nothing to split, so they use the single-plane layout even when planar is
  // asked for.
  slots.planar_ = planar && pixelBytes > 1;
  const std::size_t step = slots.planar_ ? 1 : static_cast<std::size_t>(pixelBytes);
  const std::size_t samples = slots.planar_ ? width : static_cast<std::size_t>(width) * pixelBytes;
  // Lead and plane strides are multiples of 16 so that sample 0 of every
  // plane sits on a 16-byte boundary.
  slots.lead_ = (kPad * step + 15) & ~std::size_t{15};
  // For 100 colour pixels kept planar, lead_ is 16 and 16 + 100 + 4 + 64 = 184 rounds up to 192,
  // giving a slot of 576 bytes; interleaved, 16 + 300 + 12 + 64 = 392 rounds up to 400.
  const std::size_t plane = (slots.lead_ + samples + kPad * step + kTail + 15) & ~std::size_t{15};
  slots.planeStride_ = plane;
  slots.slotBytes_ = plane * (slots.planar_ ? pixelBytes : 1);
  slots.memory_ = WorkBuffer::Take(slots.slotBytes_ * count + 16);
  return slots;
}

void RowSlots::Load(std::uint32_t slot, const std::uint8_t* row, Edge edge) const noexcept {
  if (planar_) {
    SplitRgbPlanes(Data(slot), row, width_, static_cast<std::uint32_t>(planeStride_));
  } else {
    std::memcpy(Data(slot), row, static_cast<std::size_t>(width_) * pixelBytes_);
  }
  // The pads still hold samples of the slot's previous row, so they are refilled after the pixels
  // are in place.
  Pad(slot, edge);
}

void RowSlots::Store(std::uint32_t slot, std::uint8_t* row) const noexcept {
  if (planar_) {
    MergeRgbPlanes(row, Data(slot), width_, static_cast<std::uint32_t>(planeStride_));
  } else {
    std::memcpy(row, Data(slot), static_cast<std::size_t>(width_) * pixelBytes_);
  }
}

void RowSlots::Pad(std::uint32_t slot, Edge edge) const noexcept {
  // Signed 64-bit arithmetic keeps the negative offsets of the left pad from wrapping.
  const auto w = static_cast<std::int64_t>(width_);
  const std::int64_t step = Step();
  const int channels = planar_ ? 1 : pixelBytes_;
  for (int plane = 0; plane < Planes(); ++plane) {
    std::uint8_t* p = Data(slot, plane);
    for (int ch = 0; ch < channels; ++ch) {
      for (std::int64_t k = 1; k <= kPad; ++k) {
        // A mirrored sample that would fall outside the row repeats the
        // end sample; no kernel reads that far on a row it accepts.
        std::int64_t left = edge == Edge::Mirror && k < w ? k : 0;
        // With 5 pixels mirrored and k = 2, sample -2 takes sample 2 and sample 6 also takes
        // sample 2. Sources always lie inside the row, so the filling order doesn't matter.
        std::int64_t right = edge == Edge::Mirror && k < w ? w - 1 - k : w - 1;
        p[-k * step + ch] = p[left * step + ch];
        p[(w - 1 + k) * step + ch] = p[right * step + ch];
      }
    }
  }
}

}  // namespace rastil
