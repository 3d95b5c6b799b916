// The raster operation kernels: one per operation index, made from its
// truth table at compile time, so every one of the 256 runs with only the
// operands it uses and the fewest logic steps (copies become copies,
// PATINVERT one exclusive or).
#include "platform/gdi/rop.h"

#include <array>
#include <cstring>
#include <utility>

namespace mfp::gdi {
namespace {

using V = std::uint64_t __attribute__((vector_size(16)));

// Shannon expansion of the truth table: on D, then S, then P, with the
// branches that do not differ folded away.
template <unsigned T, class W>
inline W OnD(W d) {
  if constexpr (T == 0) {
    return d & ~d;
  } else if constexpr (T == 1) {
    return ~d;
  } else if constexpr (T == 2) {
    return d;
  } else {
    return d | ~d;
  }
}

template <unsigned T, class W>
inline W OnSD(W s, W d) {
  constexpr unsigned lo = T & 3u, hi = T >> 2;
  if constexpr (lo == hi) {
    return OnD<lo>(d);
  } else if constexpr ((lo ^ hi) == 3u) {
    return s ^ OnD<lo>(d);
  } else if constexpr (lo == 0) {
    return s & OnD<hi>(d);
  } else if constexpr (hi == 0) {
    return ~s & OnD<lo>(d);
  } else if constexpr (lo == 3) {
    return ~s | OnD<hi>(d);
  } else if constexpr (hi == 3) {
    return s | OnD<lo>(d);
  } else {
    W a = OnD<lo>(d);
    return a ^ (s & (OnD<hi>(d) ^ a));
  }
}

template <unsigned R, class W>
inline W Eval(W p, W s, W d) {
  constexpr unsigned lo = R & 15u, hi = R >> 4;
  if constexpr (lo == hi) {
    return OnSD<lo>(s, d);
  } else if constexpr ((lo ^ hi) == 15u) {
    return p ^ OnSD<lo>(s, d);
  } else if constexpr (lo == 0) {
    return p & OnSD<hi>(s, d);
  } else if constexpr (hi == 0) {
    return ~p & OnSD<lo>(s, d);
  } else if constexpr (lo == 15) {
    return ~p | OnSD<hi>(s, d);
  } else if constexpr (hi == 15) {
    return p | OnSD<lo>(s, d);
  } else {
    W a = OnSD<lo>(s, d);
    return a ^ (p & (OnSD<hi>(s, d) ^ a));
  }
}

template <class W>
inline W RopLoad(const std::uint8_t* q) {
  W w;
  std::memcpy(&w, q, sizeof w);
  return w;
}

template <class W>
inline void Store(std::uint8_t* q, W w) {
  std::memcpy(q, &w, sizeof w);
}

template <unsigned R>
void Kernel(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* p, std::size_t n) {
  constexpr bool useS = RopUsesSource(R), useP = RopUsesPattern(R), useD = RopUsesDestination(R);
  std::size_t i = 0;
  if constexpr (R == 0xCC) {
    std::memmove(d, s, n);
    return;
  } else if constexpr (R == 0xF0) {
    std::memcpy(d, p, n);
    return;
  } else if constexpr (R == 0x00 || R == 0xFF) {
    std::memset(d, R, n);
    return;
  } else if constexpr (R == 0xAA) {
    return;
  }
  for (; i + 32 <= n; i += 32) {
    V d0{}, d1{}, s0{}, s1{}, p0{}, p1{};
    if constexpr (useD) {
      d0 = RopLoad<V>(d + i);
      d1 = RopLoad<V>(d + i + 16);
    }
    if constexpr (useS) {
      s0 = RopLoad<V>(s + i);
      s1 = RopLoad<V>(s + i + 16);
    }
    if constexpr (useP) {
      p0 = RopLoad<V>(p + i);
      p1 = RopLoad<V>(p + i + 16);
    }
    Store(d + i, Eval<R>(p0, s0, d0));
    Store(d + i + 16, Eval<R>(p1, s1, d1));
  }
  for (; i + 8 <= n; i += 8) {
    std::uint64_t dv = useD ? RopLoad<std::uint64_t>(d + i) : 0;
    std::uint64_t sv = useS ? RopLoad<std::uint64_t>(s + i) : 0;
    std::uint64_t pv = useP ? RopLoad<std::uint64_t>(p + i) : 0;
    Store(d + i, Eval<R>(pv, sv, dv));
  }
  // The last 1 to 7 bytes as one partial word: the operation works on each
  // byte alone, so the bytes beyond the end do not matter.
  if (const std::size_t rest = n - i) {
    std::uint64_t dv = 0, sv = 0, pv = 0;
    if constexpr (useD) std::memcpy(&dv, d + i, rest);
    if constexpr (useS) std::memcpy(&sv, s + i, rest);
    if constexpr (useP) std::memcpy(&pv, p + i, rest);
    const std::uint64_t result = Eval<R>(pv, sv, dv);
    std::memcpy(d + i, &result, rest);
  }
}

template <std::size_t... I>
constexpr auto MakeTable(std::index_sequence<I...>) {
  return std::array<RopKernel, sizeof...(I)>{&Kernel<unsigned(I)>...};
}

}  // namespace

RopKernel KernelFor(std::uint8_t index) {
  static constexpr auto table = MakeTable(std::make_index_sequence<256>());
  return table[index];
}

}  // namespace mfp::gdi
