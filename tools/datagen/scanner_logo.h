// The data source's start-up logo "Logo.bmp": a 24-bit bitmap file that
// the splash shows while the scanner is found and initialised.
#pragma once

#include <cstdint>
#include <vector>

namespace mfp::datagen {

constexpr int kScannerLogoWidth = 288;
constexpr int kScannerLogoHeight = 96;

// The file's bytes (file header, 40-byte information header, bottom-up
// rows of B, G, R padded to four bytes).
std::vector<std::uint8_t> ScannerLogo();

}  // namespace mfp::datagen
