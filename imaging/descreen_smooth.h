// The plain smoothing kernels of descreen (ids 10 to 13).
#pragma once

#include "imaging/descreen_kernel.h"

namespace rastil {

// Kernels 10 and 11 over taps one pixel apart, 12 and 13 over taps two
// pixels apart; the columns nearest the ends have formulas of their own
// over the taps that exist. Needs a width of 4 (10, 11) or 8 (12, 13).
void SmoothPlain(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step,
                 const DescreenRowParams& p);

}  // namespace rastil
