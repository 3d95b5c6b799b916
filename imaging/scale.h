// Scaling internals shared with the band pipeline and the tests.
#pragma once

#include <cstdint>

namespace rastil {

// Target rows that a band of `lines` source rows yields after `srcDone` of
// `srcTotal` source rows, for `dstTotal` target rows:
// floor(T*(S+L)/H) - floor(T*S/H) in exact integer arithmetic. Rows past the
// end of the image yield nothing, so the running target count never passes T.
std::uint32_t RowsForBand(std::uint32_t srcDone, std::uint32_t lines, std::uint32_t srcTotal,
                          std::uint32_t dstTotal) noexcept;

}  // namespace rastil
