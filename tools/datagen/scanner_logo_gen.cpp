#include "tools/datagen/scanner_logo.h"

#include <algorithm>

#include "platform/kernel/little_endian.h"

namespace mfp::datagen {

std::vector<std::uint8_t> ScannerLogo() {
  constexpr std::uint32_t kHeaders = 14 + 40;
  constexpr std::uint32_t kRow = (kScannerLogoWidth * 3 + 3) / 4 * 4;
  constexpr std::uint32_t kBits = kRow * kScannerLogoHeight;
  std::vector<std::uint8_t> file(kHeaders + kBits);
  std::uint8_t* p = file.data();
  using mfp::le::Put16;
  using mfp::le::Put32;
  Put16(p, 0x4D42);  // "BM"
  Put32(p + 2, static_cast<std::uint32_t>(file.size()));
  Put32(p + 10, kHeaders);
  Put32(p + 14, 40);
  Put32(p + 18, kScannerLogoWidth);
  Put32(p + 22, kScannerLogoHeight);
  Put16(p + 26, 1);
  Put16(p + 28, 24);
  Put32(p + 34, kBits);
  Put32(p + 38, 3780);  // 96 dpi
  Put32(p + 42, 3780);
  // A white card with a blue band across its top third that fades to the
  // right, and a thin rule under it; the status line is drawn over the band.
  for (int y = 0; y < kScannerLogoHeight; ++y) {
    std::uint8_t* row = p + kHeaders + static_cast<std::size_t>(kScannerLogoHeight - 1 - y) * kRow;
    for (int x = 0; x < kScannerLogoWidth; ++x) {
      std::uint8_t b = 255, g = 255, r = 255;
      if (y < kScannerLogoHeight / 3) {
        const int fade = x * 160 / kScannerLogoWidth;
        b = 255;
        g = static_cast<std::uint8_t>(std::min(255, 96 + fade));
        r = static_cast<std::uint8_t>(std::min(255, 32 + fade));
      } else if (y == kScannerLogoHeight / 3 + 2) {
        b = g = r = 128;
      }
      row[3 * x] = b;
      row[3 * x + 1] = g;
      row[3 * x + 2] = r;
    }
  }
  return file;
}

}  // namespace mfp::datagen
