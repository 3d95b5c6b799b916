// Sensor-seam internals shared with the tests: where the joints fall and how
// a joint is classified.
#pragma once

#include <cstdint>

#include "imaging/rastil.h"

namespace rastil {

inline constexpr int kMaxSensorSeams = 10;

// The joints of the sensor (at 223 + 234 k sensor pixels, k = 0 to 9, at 300
// dpi) that lie inside the scan window from sensor pixel `first` to `last`
// shrunk by three image columns on each side, as window offsets (the joint
// lies between image columns offset + 3 and offset + 4). Returns 1 when at
// least one joint was found, else 0.
int FindSensorSeams(std::int64_t first, std::int64_t last, DWORD dpi, std::int32_t offsets[kMaxSensorSeams],
                    std::uint8_t* count) noexcept;

// Joint classes: spread along the row, along the rising diagonal, leave
// alone, along the falling diagonal.
enum SeamClass : std::uint8_t { SeamAlongRow = 0, SeamRising = 1, SeamLeave = 2, SeamFalling = 3 };

// Class of a joint from the six rows three above to two below the current
// row; each pointer addresses the pixel at the joint's offset. The colour
// variant looks at the first byte of each pixel.
std::uint8_t ClassifySeamGray(const BYTE* const rows[6]) noexcept;
std::uint8_t ClassifySeamColor(const BYTE* const rows[6]) noexcept;

}  // namespace rastil
