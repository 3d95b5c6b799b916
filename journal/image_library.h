// The Windows 98 journal's bridge to the image library (RastilPa.dll,
// loaded by the job from the system folder): band scaling of the record
// images and the source rectangle of a destination rectangle.
//
// Without the library, or without one of its entries, the scaling calls
// leave the destination as it was and the source-rectangle call answers 0.
// The library's results are not looked at: a record is written with
// whatever the destination holds.
#pragma once

#include <cstdint>

#include "imaging/rastil.h"
#include "platform/kernel/wintypes.h"

namespace mfp::journal {

class ImageLibrary {
 public:
  // Binds the four entries of a loaded library (none for a null module).
  // The module stays the caller's.
  explicit ImageLibrary(HMODULE module);

  bool loaded() const { return loaded_; }

  // A block of w x h pixels of 1 (grey) or 3 bytes into dw x dh, rows
  // bottom first, strides padded to 4; `neighbour` is the source row that
  // follows the last one. Other pixel sizes do nothing.
  void ScaleByBand(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw,
                   std::uint32_t dh, unsigned bytesPerPixel, const std::uint8_t* neighbour) const;
  void CallScalingColorByBand(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t sw, std::uint32_t sh,
                              std::uint32_t dw, std::uint32_t dh, const std::uint8_t* neighbour) const;
  void CallScalingGrayByBand(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t sw, std::uint32_t sh,
                             std::uint32_t dw, std::uint32_t dh, const std::uint8_t* neighbour) const;
  // A whole grey image as one band. Of equal sizes the library writes
  // nothing, and the bridge copies the image itself (when the library is
  // there).
  void CallScalingGray(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t sw, std::uint32_t sh,
                       std::uint32_t dw, std::uint32_t dh) const;
  // GetScaleSrcByDst with its eight arguments (points packed x low, y high):
  // its answer, or 0 when it is missing (the rectangle left as it was).
  LONG CallGetScaleSrcByDst(DWORD srcOrigin, DWORD srcSize, DWORD dstOrigin, DWORD dstSize, DWORD dstFrom,
                            DWORD dstTo, ScaleSrcRect* out, DWORD flip) const;

 private:
  bool loaded_ = false;
  PfnScalingColorByBand colorByBand_ = nullptr;
  PfnScalingGrayByBand grayByBand_ = nullptr;
  PfnScalingGray gray_ = nullptr;
  PfnGetScaleSrcByDst scaleSrcByDst_ = nullptr;
};

// A point of GetScaleSrcByDst: x in the low, y in the high 16 bits.
constexpr DWORD PackPoint(std::int32_t x, std::int32_t y) {
  return static_cast<DWORD>(static_cast<std::uint16_t>(x)) | (static_cast<DWORD>(static_cast<std::uint16_t>(y)) << 16);
}

}  // namespace mfp::journal
