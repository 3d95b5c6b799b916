// The comparator networks of the descreen rank kernels, as written: each
// step names two window positions (row A above, B centre, C below; the
// digit is the window column from the left).
#pragma once

#include <string_view>

#include "imaging/descreen_kernel.h"

namespace rastil {

// "B0-B1, C0-C1, ..." as window position pairs.
constexpr Network ParseNetwork(std::string_view text) {
  // Starts zeroed, so count is 0 and unused steps are pairs of zeros. As the networks are
  // constexpr, a text with more than 60 steps fails to compile.
  Network n{};
  int pending = -1;
  // Stopping one short keeps text[i + 1] in range, and an empty text gives no steps.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    char c = text[i];
    char d = text[i + 1];
    // Anything that is not a letter and digit pair, such as dashes, commas and blanks, is skipped.
    if ((c == 'A' || c == 'B' || c == 'C') && d >= '0' && d <= '9') {
      std::uint8_t pos = WindowPos(c, d - '0');
      // The first position waits for its partner: "C0-A1" gives 2, then 3, stored as (2, 3).
      if (pending < 0) {
        pending = pos;
      } else {
        n.steps[n.count++] = SlotPair{static_cast<std::uint8_t>(pending), pos};
        pending = -1;
      }
      ++i;
    }
  }
  return n;
}

// Both the order of the steps and the order within a pair matter, since later steps build on
// earlier exchanges.
inline constexpr Network kDescreenNetwork9A = ParseNetwork(
    "B0-B1, C0-C1, A1-A2, B0-C0, B0-A1, C1-A2, B1-A2, B0-B2, A2-B2, A0-B1, C0-C1, A1-A2, A0-C0, A0-A1, C1-A2, "
    "B1-A2, C0-A1, B1-C1, C0-B1, C0-C2, C1-C2, A1-C2, B1-C1, A1-C1, A1-B1");
inline constexpr Network kDescreenNetwork9B = ParseNetwork(
    "A0-B0, C0-A1, B1-C1, A2-B2, A0-C0, A0-B1, A0-A2, C1-B2, A1-B2, B0-B2, A0-C2, B2-C2, B0-B1, C0-C1, A1-A2, "
    "B0-C0, B0-A1, C1-A2, B1-A2, B0-B2, A2-B2");
inline constexpr Network kDescreenNetwork12 = ParseNetwork(
    "C0-A1, B1-C1, A2-B2, C2-A3, C0-B1, C0-A2, C0-C2, B2-A3, C1-A3, A1-A3, B0-C1, A1-A2, B1-B2, B0-A1, B0-B1, "
    "A2-B2, C1-B2, B0-C2, B2-C2, A1-A2, B1-B2, C1-B3, A1-B1, A1-C1, B2-B3, A2-B3, A0-B1, C1-A2, A0-C1, A0-B2, "
    "A2-B2, B1-B2, B1-C1, A2-C3, B1-A2, C1-C3");
inline constexpr Network kDescreenNetwork15 = ParseNetwork(
    "C0-A1, B1-C1, A2-B2, C2-A3, B3-C3, C0-B1, C0-A2, C0-C2, C0-B3, A3-C3, B2-C3, C1-C3, A1-C3, A1-B1, C1-A2, "
    "B2-C2, A3-B3, A1-C1, A1-B2, A1-A3, C2-B3, A2-B3, B1-B3, A1-A4, B3-A4, B0-B1, C1-A2, B2-C2, A3-B3, B0-C1, "
    "B0-B2, B0-A3, C2-B3, A2-B3, B1-B3, B1-B2, C1-C2, A2-A3, B1-C1, B1-A2, C2-A3, B2-A3, B1-B4, A3-B4, A0-B2, "
    "C1-C2, A2-A3, A0-C1, A0-A2, C2-A3, B2-A3, C1-A2, B2-C2, C1-B2, C1-C4, C2-C4, A2-C4, B2-C2, A2-C2, A2-B2");
// Catches a mistyped position, which the parser would skip silently, pairing the following ones
// wrongly.
static_assert(kDescreenNetwork9A.count == 25 && kDescreenNetwork9B.count == 21 && kDescreenNetwork12.count == 36 && kDescreenNetwork15.count == 60);


}  // namespace rastil
