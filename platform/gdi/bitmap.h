// Bitmaps: DIB sections, device-dependent bitmaps and views of a caller's
// DIB bits, with their pixel formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gdi/objects.h"

namespace mfp::gdi {

// COLORREF 0x00BBGGRR; the flag byte (palette index or palette-relative)
// is dropped: the platform has no palette manager.
inline std::uint32_t Rgb(COLORREF c) { return c & 0x00FFFFFFu; }

class Bitmap final : public Object {
 public:
  struct Format {
    int bitsPerPixel = 24;
    // Masks of red, green and blue for 16 and 32 bits per pixel.
    std::uint32_t masks[3] = {0, 0, 0};
  };

  // A zeroed bitmap of its own memory; null when it cannot be allocated
  // (or the platform's allocation hook refuses it). `rowAlign` is 2 for a
  // DDB, 4 for a DIB.
  static std::shared_ptr<Bitmap> Make(int width, int height, Format format, bool topDown, int rowAlign, bool dib);
  // A view of memory the caller owns (the bits of StretchDIBits), rows
  // padded to 4 bytes.
  static std::shared_ptr<Bitmap> View(int width, int height, Format format, bool topDown, const void* bits);
  // The format of a BITMAPINFO (DIB_RGB_COLORS; with DIB_PAL_COLORS the
  // indices name entries of the default palette); false when unsupported.
  static bool ReadInfo(const BITMAPINFO* info, UINT usage, Format* format, std::vector<RGBQUAD>* palette);
  static std::size_t RowBytes(int width, int bitsPerPixel, int align) {
    std::size_t bits = std::size_t(width) * std::size_t(bitsPerPixel);
    std::size_t bytes = (bits + 7) / 8;
    return (bytes + std::size_t(align) - 1) / std::size_t(align) * std::size_t(align);
  }

  Bitmap() : Object(OBJ_BITMAP) {}
  ~Bitmap() override;

  int width() const { return width_; }
  int height() const { return height_; }
  int bpp() const { return format_.bitsPerPixel; }
  const Format& format() const { return format_; }
  bool dib() const { return dib_; }
  bool topDown() const { return topDown_; }
  // A monochrome DDB: its 0 bits take the text colour and its 1 bits the
  // background colour when drawn on colour, as GDI defines it.
  bool monochromeDdb() const { return !dib_ && format_.bitsPerPixel == 1; }
  std::size_t rowBytes() const { return rowBytes_; }
  // Row y counted from the top, whatever the memory order.
  std::uint8_t* Row(int y) const { return top_ + std::ptrdiff_t(y) * stride_; }
  std::ptrdiff_t stride() const { return stride_; }
  std::uint8_t* memory() const { return memory_; }
  std::size_t sizeBytes() const { return rowBytes_ * std::size_t(height_); }

  std::vector<RGBQUAD>& palette() { return palette_; }
  const std::vector<RGBQUAD>& palette() const { return palette_; }
  BITMAPINFOHEADER& header() { return header_; }
  const BITMAPINFOHEADER& header() const { return header_; }

  // The pixel value that shows `colour` (the nearest palette entry for 1, 4
  // and 8 bits per pixel), and the colour a pixel value shows.
  std::uint32_t ToPixel(COLORREF colour) const;
  COLORREF ToColor(std::uint32_t pixel) const;
  std::uint32_t Get(int x, int y) const;
  void Put(int x, int y, std::uint32_t pixel);

 private:
  void Lay(int width, int height, Format format, bool topDown, std::size_t rowBytes, std::uint8_t* memory, bool owned,
           bool dib);

  int width_ = 0;
  int height_ = 0;
  Format format_;
  bool dib_ = false;
  bool topDown_ = true;
  bool owned_ = false;
  std::size_t rowBytes_ = 0;
  std::ptrdiff_t stride_ = 0;
  std::uint8_t* memory_ = nullptr;
  std::uint8_t* top_ = nullptr;
  std::vector<RGBQUAD> palette_;
  BITMAPINFOHEADER header_{};
};

// The screen's format: compatible bitmaps of screen DCs are 24-bit.
constexpr int kScreenBitsPerPixel = 24;

// The palette of a 1-bit DDB and the system's default 20-colour palette
// (the first 16 entries serve 4-bit DDBs).
const std::vector<RGBQUAD>& MonochromePalette();
const std::vector<RGBQUAD>& DefaultPalette();

}  // namespace mfp::gdi
