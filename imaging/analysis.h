// Screen and colour analysis internals shared with the tests: Fourier
// transforms, colour model conversions and the tables of the content
// classifier.
#pragma once

#include <array>
#include <cstdint>

namespace rastil {

// ---- Fourier transforms ----

// s[k] = sin(6.2831852 / 2^k) for k = 1 to kSineTableTop (s[0] unused),
// made by halving the angle k times; the full turn is written with this
// value, not with 2 pi. A transform of n elements uses s[1] to
// s[log2(n) + 1], so the table serves n up to 2^(kSineTableTop - 1).
inline constexpr int kSineTableTop = 16;
using SineTable = std::array<double, kSineTableTop + 1>;
SineTable MakeSineTable() noexcept;

// In-place complex transform of n elements (pairs of floats, real first).
// Direction 1: X(j) = (1/n) sum x(m) e^(+2 pi i jm/n); -1: the unscaled sum
// with e^(-2 pi i jm/n). The twiddle factors run by recurrence in double;
// every element is stored as a float after each butterfly. Returns 1, or -1
// when n is not a power of two (any n <= 0 included) or beyond the table.
int Fft1D(float* data, int n, int direction, const SineTable& s) noexcept;
// ny rows of nx elements, row by row. Direction 1: rows, then columns;
// direction -1: columns, then rows; any other: columns only. Returns 1, or
// -1 when a size is not a power of two or the column buffer cannot be had.
int Fft2D(float* data, int nx, int ny, int direction, const SineTable& s) noexcept;

// ---- Colour models (all values 0 to 1; hue a fraction of a turn) ----
void RgbToHsl(float red, float green, float blue, float* hue, float* saturation, float* lightness) noexcept;
void HslToRgb(float hue, float saturation, float lightness, float* red, float* green, float* blue) noexcept;

// ---- Content classifier tables ----
// Tone curve: cubic below 32, power 2/3 from 32.
const std::array<std::uint8_t, 256>& ToneTable() noexcept;
// Saturation above which a pixel of intensity index j counts as coloured.
const std::array<double, 256>& SaturationThresholds() noexcept;

}  // namespace rastil
