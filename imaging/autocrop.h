// Auto crop internals shared with the tests.
#pragma once

#include <array>
#include <cstdint>

namespace rastil {

// Luminance weight of a channel value: 255 (i / 255)^0.72 truncated for i up
// to 254, and 254 for 255. A pixel's luminance is the sum of its three
// weights (0 to 762), or 99 for a dark, nearly neutral pixel.
const std::array<std::uint8_t, 256>& CropGammaTable() noexcept;

}  // namespace rastil
