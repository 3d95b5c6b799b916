// A device-independent bitmap in one movable global block: the 40-byte
// header, the palette and the bits. The block goes to the application that
// asked for a native transfer (Release); a bitmap never handed out is
// freed with the object.
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"
#include "platform/kernel/kernel.h"

namespace mfp::scanner {

class CDib {
 public:
  // Colours: biClrUsed, else 2 for 1 bit per pixel, 256 for 8, 0 otherwise.
  // An allocation failure leaves the handle null.
  explicit CDib(const BITMAPINFOHEADER& header);
  ~CDib();
  CDib(const CDib&) = delete;
  CDib& operator=(const CDib&) = delete;

  HGLOBAL handle() const { return handle_; }
  std::uint8_t* bits() const { return bits_; }
  const BITMAPINFOHEADER* header() const { return header_; }
  // The block, unlocked, for its new owner.
  HGLOBAL Release();

  static std::uint32_t ColorCount(const BITMAPINFOHEADER& header);

 private:
  HGLOBAL handle_{};
  std::uint8_t* bits_ = nullptr;
  BITMAPINFOHEADER* header_ = nullptr;
};

}  // namespace mfp::scanner
