// Rotation internals shared with the tests: angle normalisation and the
// output geometries.
#pragma once

#include <cstdint>

#include "imaging/rastil.h"

namespace rastil {

// The angle brought into 0..360 (whole turns removed; 360 itself and
// positive multiples of 360 stay 360) and rounded to a tenth of a degree.
// NaN for an angle that is not finite.
float NormalizeAngle(float angle) noexcept;

// Output geometry: width, height and the output position of source pixel
// (0, 0); all 0 for an angle that is not finite.
struct RotateGeometry {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t originX = 0;
  std::int32_t originY = 0;
};
RotateGeometry BoundingGeometry(DWORD width, DWORD height, float angle) noexcept;
RotateGeometry InscribedGeometry(DWORD width, DWORD height, float angle) noexcept;
RotateGeometry RequestedGeometry(DWORD width, DWORD height, LONG requestedWidth, LONG requestedHeight,
                                 float angle) noexcept;

// The same geometries in the form the size functions use (NULL outputs are
// skipped).
void ComputeRotatedBounds(DWORD width, DWORD height, LONG* outWidth, LONG* outHeight, LONG* originX, LONG* originY,
                          float angle) noexcept;
void ComputeInscribedRect(DWORD width, DWORD height, LONG* outWidth, LONG* outHeight, LONG* originX, LONG* originY,
                          float angle) noexcept;

}  // namespace rastil
