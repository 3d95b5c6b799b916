/*
 * Lays out a bitmap's header, palette and bits in one global block and holds that block locked, so
 * the pointers into it stay valid until it is released or destroyed.
 */
#include "scanner/dib.h"

#include <cstring>

namespace mfp::scanner {

std::uint32_t CDib::ColorCount(const BITMAPINFOHEADER& header) {
  if (header.biClrUsed) return header.biClrUsed;
  if (header.biBitCount == 1) return 2;
  if (header.biBitCount == 8) return 256;
  return 0;
}

CDib::CDib(const BITMAPINFOHEADER& header) {
  const std::uint32_t colors = ColorCount(header);
  // Summed in 64 bits so that an oversized header is refused instead of wrapping. biSizeImage must
  // already be filled in, since it alone reserves room for the rows.
  const std::uint64_t bytes = std::uint64_t{sizeof header} + 4ull * colors + header.biSizeImage;
  if (bytes > 0xFFFFFFFFu) return;
  handle_ = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(bytes));
  if (!handle_) return;
  auto* block = static_cast<std::uint8_t*>(GlobalLock(handle_));
  if (!block) {
    GlobalFree(handle_);
    handle_ = {};
    return;
  }
  std::memcpy(block, &header, sizeof header);
  header_ = reinterpret_cast<BITMAPINFOHEADER*>(block);
  std::uint8_t* palette = block + sizeof header;
  // A grey palette for 2 or 256 entries.
  if (colors == 2 || colors == 256) {
    for (std::uint32_t i = 0; i < colors; ++i) {
      // Two entries give 0 and 255; with 256, entry i is grey level i.
      const auto v = static_cast<std::uint8_t>(i * 255 / (colors - 1));
      palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = v;
      palette[4 * i + 3] = 0;
    }
  }
  bits_ = palette + 4 * colors;
}

CDib::~CDib() {
  if (!handle_) return;
  GlobalUnlock(handle_);
  GlobalFree(handle_);
}

HGLOBAL CDib::Release() {
  // Clearing the handle keeps the destructor from freeing a block that now belongs to the caller.
  HGLOBAL h = handle_;
  if (h) GlobalUnlock(h);
  handle_ = {};
  bits_ = nullptr;
  header_ = nullptr;
  return h;
}

}  // namespace mfp::scanner
