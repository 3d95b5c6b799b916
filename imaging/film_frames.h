// Film frame internals shared with the tests: template scaling and the three
// measuring helpers.
#pragma once

#include <cstdint>

#include "imaging/rastil.h"

namespace rastil {

// A template value in pixels: floor(v * dpi * f + 0.5) in double precision,
// with dpi first rounded to single precision and f the single-precision
// 0.02 (1/50-inch tables) or 1/60 (1/60-inch table).
inline constexpr float kPerFiftieth = 0.02f;
inline constexpr float kPerSixtieth = static_cast<float>(1.0 / 60.0);
std::int32_t ScaledUnits(std::int32_t v, std::int32_t dpi, float perUnit) noexcept;

// Rows of these helpers: row y at data + y * bpl, or data + (height - 1 - y)
// * bpl for direction 1. Rectangles are inclusive and clipped to the image.

// Mean brightness (countMode 0) or share of samples above `level` (otherwise)
// of all three samples of the rectangle's pixels; -1 when the rectangle has
// no pixel inside the image.
float MeasureRegionColor(const BYTE* data, DWORD bpl, std::int32_t width, std::int32_t height, std::int32_t left,
                         std::int32_t top, std::int32_t right, std::int32_t bottom, DWORD direction,
                         std::int32_t countMode, std::int32_t level) noexcept;

// The first line of the rectangle, walking from the side the mode names,
// whose share of counted samples passes the mode's test (modes 0-3 lit:
// red above level, share above threshold; 4-7 film: samples above
// whiteLevel, share below; 8-11 dark: red above level, share below). The red
// sample is byte 2 for direction 1, else byte 0. Returns the line's x or y,
// -1 when none passes or the rectangle is empty, -2 for a mode above 11.
std::int32_t FindFrameEdge(const BYTE* data, DWORD bpl, std::int32_t width, std::int32_t height, std::int32_t left,
                           std::int32_t top, std::int32_t right, std::int32_t bottom, DWORD direction,
                           std::int32_t mode, float threshold, std::int32_t level, std::int32_t whiteLevel) noexcept;

// The first placement (rows, then columns) of a window over a row-major grid
// whose sum exceeds every earlier one (starting from 0); writes its x and y
// to position and returns its sum, or returns 0 and leaves position alone.
std::uint32_t FindMaxSumWindow(const std::uint32_t* grid, std::int32_t gridWidth, std::int32_t gridHeight,
                               std::int32_t windowWidth, std::int32_t windowHeight, std::int32_t position[2]) noexcept;

}  // namespace rastil
