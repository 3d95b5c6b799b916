// The scanner's colour profile "Ombrel9.icm": the flatbed's RGB as a
// scanner-class (input) profile, whose colours the data source's colour
// matching maps to the standard colour space.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mfp::datagen {

// The profile's bytes, described by `description`; empty when LittleCMS
// cannot make it.
std::vector<std::uint8_t> ScannerProfile(const std::string& description);

}  // namespace mfp::datagen
