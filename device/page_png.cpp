// PNG output of the printed page, through the platform's PNG writer.
#include "device/printed_page.h"
#include "platform/gdi.h"

namespace mfp::device {

bool WriteRgbPng(const std::filesystem::path& file, int width, int height, std::span<const std::uint8_t> rgb,
                 std::string* error) {
  return gdi::WriteRgbPng(file, width, height, rgb, error);
}

}  // namespace mfp::device
