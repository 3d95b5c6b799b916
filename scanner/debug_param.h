// The 77-byte driver parameters that the data source, its protocol class
// and the scanner-control DLL exchange by value.
#pragma once

#include <cstdint>

namespace mfp::scanner {

#pragma pack(push, 1)
struct DEBUGPARAM {
  std::uint8_t bytes[77];
};
#pragma pack(pop)
static_assert(sizeof(DEBUGPARAM) == 77);

}  // namespace mfp::scanner
