// Colour profiles made in code for tests: RGB profiles of a chosen class
// and gamma, and a CMYK printer profile whose paper and ink limit its
// gamut (its black is a dark gray, its white a little below white).
#pragma once

#include <cstdint>
#include <vector>

namespace mfp::testing {

enum class ProfileClass { Scanner, Monitor, Printer };

// An RGB profile with the standard colour space's primaries and white.
std::vector<std::uint8_t> RgbProfile(ProfileClass profileClass, double gamma);
// A printer-class CMYK profile (CLUT tables both ways).
std::vector<std::uint8_t> CmykPrinterProfile();

}  // namespace mfp::testing
