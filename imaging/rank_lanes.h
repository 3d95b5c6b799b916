// Rank row kernels written once over a lane set L: sse2::Lanes (16 bytes a
// step) and avx2::Lanes (32), so both instruction sets run the same
// networks, sums, shifts and divisors and give the same bytes.
//
// Compare-exchange is a saturating byte minimum and maximum, exact with
// ties included, so every order statistic is the one the plain network
// leaves at that position. The descreen sums (at most 5 * 255 + 255) run
// in 16-bit lanes; the division by 5 is Divider16's multiply and shifts.
// Edge rule: the window rows are padded slots (end pixels replicated), and
// every step loads and stores whole registers, reading and writing up to
// L::kBytes - 1 bytes past the row inside the slots' tail.
//
// Every function here depends on L, so each kernel file gets instantiations
// of its own, built with that file's instruction-set flags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/descreen_networks.h"
#include "imaging/filter_kernel.h"

namespace rastil::rank {

// a gets the smaller byte, b the larger.
template <class L>
inline void Order(typename L::V& a, typename L::V& b) noexcept {
  const typename L::V low = L::Min(a, b);
  b = L::Max(a, b);
  a = low;
}

template <class L>
inline typename L::V Median3(typename L::V a, typename L::V b, typename L::V c) noexcept {
  return L::Max(L::Min(a, b), L::Min(L::Max(a, b), c));
}

// Window column j of output sample i lies at column i - Left + j; the
// network sorts the Cols * 3 window samples and kernel Id combines the
// order statistics at its positions.
template <class L, const Network& Net, int Cols, int Left, std::uint8_t Id>
void DescreenRankLoop(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step) noexcept {
  using V = typename L::V;
  const std::ptrdiff_t s = step;
  const std::uint8_t* rows[3] = {w.above, w.centre, w.below};
  const typename L::Divider fifth(5);
  for (std::uint32_t i = 0; i < samples; i += L::kBytes) {
    V v[Cols * 3];
    for (int col = 0; col < Cols; ++col)
      for (int row = 0; row < 3; ++row)
        v[col * 3 + row] = L::Load(rows[row] + static_cast<std::ptrdiff_t>(i) + (col - Left) * s);
#pragma GCC unroll 64
    for (int k = 0; k < Net.count; ++k) Order<L>(v[Net.steps[k].a], v[Net.steps[k].b]);
    // The output of one half of the samples, widened to 16-bit lanes.
    auto combine = [&](auto widen) -> V {
      auto at = [&](char row, int col) { return widen(v[WindowPos(row, col)]); };
      if constexpr (Id == 1) {
        return L::template ShiftRight<2>(
            L::Add(L::Add(at('A', 1), at('C', 1)), L::template ShiftLeft<1>(at('B', 1))));
      } else if constexpr (Id == 2) {
        return L::template ShiftRight<1>(L::Add(at('A', 2), at('C', 1)));
      } else if constexpr (Id == 3) {
        return L::template ShiftRight<2>(
            L::Add(L::Add(at('A', 2), at('C', 2)), L::template ShiftLeft<1>(at('B', 2))));
      } else {
        const V sum = L::Add(L::Add(at('A', 1), at('A', 2)), L::Add(L::Add(at('B', 1), at('C', 0)), at('C', 1)));
        const V mean = fifth(sum);
        if constexpr (Id == 6) return mean;
        return L::template ShiftRight<1>(L::Add(mean, widen(L::Load(w.centre + i))));
      }
    };
    L::Store(out + i, L::Pack(combine([](V x) { return L::Low(x); }), combine([](V x) { return L::High(x); })));
  }
}

// The rank kernels 1, 2, 3, 6 and 9 (any other id runs as 9).
template <class L>
void DescreenRankRow(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step,
                     const DescreenRowParams& p) noexcept {
  switch (p.id) {
    case 1:
      return DescreenRankLoop<L, kDescreenNetwork9A, 3, 1, 1>(w, out, samples, step);
    case 2:
      return DescreenRankLoop<L, kDescreenNetwork12, 4, 2, 2>(w, out, samples, step);
    case 3:
      return DescreenRankLoop<L, kDescreenNetwork15, 5, 2, 3>(w, out, samples, step);
    case 6:
      return DescreenRankLoop<L, kDescreenNetwork9B, 3, 1, 6>(w, out, samples, step);
    default:
      return DescreenRankLoop<L, kDescreenNetwork9B, 3, 1, 9>(w, out, samples, step);
  }
}

// The median of nine: each column sorted, then the median of the largest
// minimum, the median middle and the smallest maximum.
template <class L>
void MedianRow(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step,
               const FilterRowParams&) noexcept {
  using V = typename L::V;
  const std::ptrdiff_t s = step;
  for (std::uint32_t i = 0; i < samples; i += L::kBytes) {
    V low[3], mid[3], high[3];
    for (int k = 0; k < 3; ++k) {
      const std::ptrdiff_t x = static_cast<std::ptrdiff_t>(i) + (k - 1) * s;
      V a = L::Load(w.above + x), b = L::Load(w.centre + x), c = L::Load(w.below + x);
      Order<L>(a, b);
      Order<L>(b, c);
      Order<L>(a, b);
      low[k] = a;
      mid[k] = b;
      high[k] = c;
    }
    const V maxLow = L::Max(L::Max(low[0], low[1]), low[2]);
    const V minHigh = L::Min(L::Min(high[0], high[1]), high[2]);
    L::Store(out + i, Median3<L>(maxLow, Median3<L>(mid[0], mid[1], mid[2]), minHigh));
  }
}

}  // namespace rastil::rank
