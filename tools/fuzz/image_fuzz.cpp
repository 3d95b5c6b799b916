// libFuzzer over the PNG and JPEG decoding of mfp raster. An image the
// decoder accepts has the size it claims and every pixel in its buffer; a
// refused one says why. Images are limited to 4 million pixels here, so
// that a header's claim costs little.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "tools/mfp/raster.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string error;
  const auto image = mfp::road::DecodeImage(std::span(bytes, size), &error, 4'000'000);
  if (!image) {
    Check(!error.empty());
    return 0;
  }
  Check(image->width > 0 && image->height > 0);
  Check(image->rgb.size() == static_cast<std::size_t>(image->width) * image->height * 3);
  return 0;
}
