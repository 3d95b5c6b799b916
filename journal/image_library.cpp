// The image library bridge of the Windows 98 journal.
#include "journal/image_library.h"

#include <cstring>

#include "journal/band_spool.h"
#include "platform/kernel/kernel.h"

namespace mfp::journal {

namespace {

// A null module or a missing entry gives a null pointer, which each Call method tests for itself,
// so a library with only some of the entries still serves those. The cast checks nothing: Fn has
// to match the real signature.
template <class Fn>
Fn Bind(HMODULE module, const char* name) {
  return module ? reinterpret_cast<Fn>(GetProcAddress(module, name)) : nullptr;
}

DWORD Stride(std::uint32_t width, unsigned bytesPerPixel) { return static_cast<DWORD>(RowBytes(width, bytesPerPixel)); }

constexpr DWORD kFromLastRow = 1;  // both images addressed from their last row
constexpr DWORD kSingleBand = 4;

}  // namespace

// The entries are found once: the module stays loaded as long as the job
// that holds it, so every later lookup would find the same ones.
ImageLibrary::ImageLibrary(HMODULE module)
    : loaded_(static_cast<bool>(module)),
      colorByBand_(Bind<PfnScalingColorByBand>(module, "ScalingColorByBand")),
      grayByBand_(Bind<PfnScalingGrayByBand>(module, "ScalingGrayByBand")),
      gray_(Bind<PfnScalingGray>(module, "ScalingGray")),
      scaleSrcByDst_(Bind<PfnGetScaleSrcByDst>(module, "GetScaleSrcByDst")) {}

// Only 1 and 3 bytes per pixel are handled. With another size, or when the entry is missing, dst
// keeps its old contents and the caller is not told.
void ImageLibrary::ScaleByBand(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t sw, std::uint32_t sh,
                               std::uint32_t dw, std::uint32_t dh, unsigned bytesPerPixel,
                               const std::uint8_t* neighbour) const {
  if (bytesPerPixel == 1) {
    CallScalingGrayByBand(src, dst, sw, sh, dw, dh, neighbour);
  } else if (bytesPerPixel == 3) {
    CallScalingColorByBand(src, dst, sw, sh, dw, dh, neighbour);
  }
}

void ImageLibrary::CallScalingColorByBand(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t sw,
                                          std::uint32_t sh, std::uint32_t dw, std::uint32_t dh,
                                          const std::uint8_t* neighbour) const {
  if (!colorByBand_) return;
  // Both strides are worked out from the widths, so the caller's buffers must have rows of
  // RowBytes(width, 3) bytes.
  colorByBand_(src, dst, Stride(sw, 3), sw, sh, Stride(dw, 3), dw, dh, kFromLastRow, neighbour);
}

void ImageLibrary::CallScalingGrayByBand(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t sw,
                                         std::uint32_t sh, std::uint32_t dw, std::uint32_t dh,
                                         const std::uint8_t* neighbour) const {
  if (!grayByBand_) return;
  grayByBand_(src, dst, Stride(sw, 1), sw, sh, Stride(dw, 1), dw, dh, kFromLastRow, neighbour);
}

void ImageLibrary::CallScalingGray(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t sw, std::uint32_t sh,
                                   std::uint32_t dw, std::uint32_t dh) const {
  if (!gray_) return;
  // Unlike the calls by band, this one takes the source height twice and has no neighbour row to
  // pass.
  gray_(src, dst, Stride(sw, 1), sw, sh, sh, Stride(dw, 1), dw, dh, kFromLastRow, kSingleBand, nullptr);
  // At equal sizes the source is copied over whatever the library wrote, so dst ends up identical
  // to src, row padding included. The two buffers must not overlap. Without the library entry this
  // copy is not reached either.
  if (sw == dw && sh == dh && src && dst) {
    std::memcpy(dst, src, static_cast<std::size_t>(Stride(dw, 1)) * dh);
  }
}

// Without the entry the result is 0 and out is left untouched, so a caller has to test the result
// before reading the rectangle.
LONG ImageLibrary::CallGetScaleSrcByDst(DWORD srcOrigin, DWORD srcSize, DWORD dstOrigin, DWORD dstSize,
                                        DWORD dstFrom, DWORD dstTo, ScaleSrcRect* out, DWORD flip) const {
  if (!scaleSrcByDst_) return 0;
  return scaleSrcByDst_(srcOrigin, srcSize, dstOrigin, dstSize, dstFrom, dstTo, out, flip);
}

}  // namespace mfp::journal
