// Helpers of the band filter tests: a whole image pushed through a band
// export in bands of given sizes, the output reassembled in memory order.
#pragma once

#include <functional>
#include <vector>

#include "imaging/tests/support.h"

namespace rastil::testing {

using Bytes = std::vector<std::uint8_t>;

// One band call: src and dst at the first bytes of the band's rows.
using BandCall = std::function<ImageOpResult(const BYTE* src, BYTE* dst, DWORD lines, DWORD state, BYTE* history)>;

inline DWORD StateOf(std::size_t k, std::size_t count) {
  return count == 1 ? 3 : (k == 0 ? 0 : (k + 1 == count ? 2 : 1));
}

// Runs an image of `total` rows (memory order, bottom-up when dir is 1)
// through `call` in bands of the given sizes (processing order) with one
// history buffer of historyRows rows; the filter holds back `held` rows.
// Returns the delivered image (total - held rows) in memory order, the
// first `span` bytes of each row (padding left out). Every band runs in
// place when inPlace is set.
inline Bytes FilterInBands(const BandCall& call, const Bytes& image, DWORD bpl, DWORD total, DWORD held, DWORD dir,
                           const std::vector<DWORD>& bands, int historyRows, bool inPlace = false,
                           DWORD span = 0) {
  if (span == 0) span = bpl;
  const DWORD outTotal = total - held;
  Bytes out(static_cast<std::size_t>(bpl) * outTotal, 0xEE);
  Fenced history(static_cast<std::size_t>(historyRows) * bpl, 0x5A);
  DWORD done = 0, delivered = 0;
  for (std::size_t k = 0; k < bands.size(); ++k) {
    const DWORD lines = bands[k];
    const DWORD state = StateOf(k, bands.size());
    const DWORD n = k == 0 ? (lines > held ? lines - held : 0) : lines;
    const DWORD firstMem = dir == 1 ? total - done - lines : done;
    Fenced src(static_cast<std::size_t>(lines) * bpl);
    std::memcpy(src.data(), image.data() + static_cast<std::size_t>(firstMem) * bpl, src.size());
    Fenced separate(static_cast<std::size_t>(lines) * bpl, 0xEE);
    BYTE* dst = inPlace ? src.data() : separate.data();
    EXPECT_EQ(call(src.data(), dst, lines, state, history.data()), ImageOpResult::NoError) << "band " << k;
    EXPECT_TRUE(src.GuardsIntact() && separate.GuardsIntact() && history.GuardsIntact()) << "band " << k;
    const DWORD outMem = dir == 1 ? outTotal - delivered - n : delivered;
    for (DWORD r = 0; r < n; ++r)
      std::memcpy(out.data() + static_cast<std::size_t>(outMem + r) * bpl, dst + static_cast<std::size_t>(r) * bpl,
                  span);
    done += lines;
    delivered += n;
  }
  EXPECT_EQ(delivered, outTotal);
  return out;
}

// Band sizes that split `total` rows into a few uneven bands, the first
// of at least `minFirst` rows.
inline std::vector<DWORD> UnevenBands(DWORD total, DWORD minFirst, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<DWORD> bands;
  DWORD left = total;
  while (left > 0) {
    DWORD want = 1 + gen() % 9;
    if (bands.empty()) want = std::max(want, minFirst);
    DWORD n = std::min(want, left);
    bands.push_back(n);
    left -= n;
  }
  return bands;
}

}  // namespace rastil::testing
