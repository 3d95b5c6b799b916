/*
 * Builds tone lookup tables for three colour channels and a master and hands them out as byte or
 * word arrays. Callers hold a token; the exports that work on an object find it in one store and
 * run under that store's lock. The working Make functions only fill the tables of one correction
 * group; CombineOneTable then takes groups in and chains them into the combined tables that
 * GetTable and GetTableW read. A correction therefore stays out of the result until the next
 * combine.
 */
#include "outside/lutora/lutora.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/pointer_tokens.h"

namespace {

// A group's number is both its bit in the masks and its place in the chain: 0 levels, 1 curves, 2
// colour balance, 3 colour adjustment, 4 brightness and contrast.
constexpr int kGroups = 5;
constexpr int kChannels = 4;
constexpr int kMaster = 3;

struct Tables {
  int bits = 8;
  std::size_t n = 256;
  bool negative = false;
  DWORD taken = 0;  // the groups in the combination
  // groups[g][c][i]: entry i of channel c of group g, in 0..n-1.
  std::array<std::array<std::vector<std::uint16_t>, kChannels>, kGroups> groups;
  // Derived from groups and taken, so Combine must run after either changes.
  std::array<std::vector<std::uint16_t>, kChannels> combined;

  explicit Tables(int b) : bits(b), n(std::size_t{1} << b) {
    for (auto& g : groups) {
      for (auto& c : g) c.resize(n);
    }
    for (auto& c : combined) c.resize(n);
    Reset(0xFFFFFFFFu);
    Combine();
  }
  void Reset(DWORD mask) {
    for (int g = 0; g < kGroups; ++g) {
      if (!(mask & (1u << g))) continue;
      for (auto& c : groups[static_cast<std::size_t>(g)]) {
        for (std::size_t i = 0; i < n; ++i) c[i] = static_cast<std::uint16_t>(i);
      }
    }
  }
  double Top() const { return static_cast<double>(n - 1); }
  // Rounds first and then limits, so a correction that overshoots saturates at 0 or n-1 instead of
  // wrapping in 16 bits.
  std::uint16_t Clamp(double v) const { return static_cast<std::uint16_t>(std::clamp(std::lround(v), 0L, static_cast<long>(n - 1))); }
  // Fills a channel of a group from a function of x in 8-bit units.
  template <class F>
  void Fill(int group, int channel, F f) {
    auto& c = groups[static_cast<std::size_t>(group)][static_cast<std::size_t>(channel)];
    // With 10 bits, entry 1023 is passed to f as 255, and a result of 128 is stored as 514.
    for (std::size_t i = 0; i < n; ++i) c[i] = Clamp(f(static_cast<double>(i) * 255.0 / Top()) * Top() / 255.0);
  }
  // Takes the groups a CombineOneTable mask names into the combination.
  void Take(DWORD mask) {
    // Taking in a later group also takes in the ones it builds on. Bits add up over calls; only
    // InitTable removes them.
    if (mask & kLutoraCurves) mask |= kLutoraLevels;
    if (mask & kLutoraColourGroups) mask |= kLutoraBalance | kLutoraAdjust;
    taken |= mask & 0x1F;
  }
  // The combination of the groups taken in, in their order.
  void Combine() {
    for (int c = 0; c < kChannels; ++c) {
      auto& out = combined[static_cast<std::size_t>(c)];
      for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t v = static_cast<std::uint16_t>(i);
        for (int g = 0; g < kGroups; ++g) {
          // One group's output is the next group's index, which is why every stored entry has to
          // stay below n.
          if (taken & (1u << g)) v = groups[static_cast<std::size_t>(g)][static_cast<std::size_t>(c)][v];
        }
        out[i] = v;
      }
    }
  }
  // The entry of channel c handed out: the master after the channel's own.
  std::uint16_t Final(int c, std::size_t i) const {
    std::uint16_t v = c == kMaster ? combined[kMaster][i] : combined[kMaster][combined[static_cast<std::size_t>(c)][i]];
    // The inversion comes last, after the master: with 8 bits, 200 is handed out as 55.
    return negative ? static_cast<std::uint16_t>(n - 1 - v) : v;
  }
};

struct Store {
  std::mutex lock;
  std::map<DWORD, std::unique_ptr<Tables>> objects;
};
// Destroyed when the library is let go; nothing outlives it.
Store& TheStore() {
  static Store s;
  return s;
}

// Runs `f` on the object under the store's lock; 0 when there is none.
template <class F>
int With(DWORD object, F f) {
  // The lock is held while f runs and is not recursive, so f must not call With or an export that
  // takes the lock.
  auto& s = TheStore();
  std::lock_guard lock(s.lock);
  auto it = s.objects.find(object);
  if (it == s.objects.end()) return 0;
  return f(*it->second);
}

bool ChannelOk(BYTE channel) { return channel < kChannels; }

}  // namespace

MFP_EXPORT int WINAPI NewLutora(DWORD* object, WORD bits) {
  if (!object || bits < 8 || bits > 16) return 0;
  auto tables = std::make_unique<Tables>(bits);
  DWORD token = mfp::platform::TokenForPointer(tables.get());
  auto& s = TheStore();
  std::lock_guard lock(s.lock);
  // Moving the unique_ptr leaves the Tables at the same address, so the token made from that
  // address still fits.
  s.objects[token] = std::move(tables);
  *object = token;
  return 1;
}

MFP_EXPORT int WINAPI FreeLutora(DWORD object) {
  auto& s = TheStore();
  std::lock_guard lock(s.lock);
  // A token not in the store gives 0 here, so a second free does not release the token again.
  if (!s.objects.erase(object)) return 0;
  mfp::platform::ReleasePointerToken(object);
  return 1;
}

MFP_EXPORT int WINAPI GetTableBit(DWORD object) {
  return With(object, [](Tables& t) { return t.bits; });
}

MFP_EXPORT int WINAPI InitTable(DWORD object, DWORD mask) {
  return With(object, [mask](Tables& t) {
    t.Reset(mask);
    t.taken &= ~mask;
    // The negative flag belongs to no group; it is cleared only when all five groups are reset
    // together.
    if ((mask & 0x1F) == 0x1F) t.negative = false;
    t.Combine();
    return 1;
  });
}

MFP_EXPORT int WINAPI MakeLevelTable(DWORD object, WORD inLo, WORD inHi, WORD outLo, WORD outHi, double gamma,
                                     BYTE channel) {
  // Written as !(gamma > 0) so that NaN is refused too; inHi above inLo keeps the divisor
  // positive.
  if (!ChannelOk(channel) || !(gamma > 0) || inHi <= inLo) return 0;
  return With(object, [&](Tables& t) {
    t.Fill(0, channel, [&](double x) {
      // Input 105 with limits 55 and 255 gives s = 0.25; gamma 2 raises that to 0.5, and outputs 0
      // to 255 then give 127.5. An outLo above outHi gives a falling ramp.
      double s = std::clamp((x - inLo) / (inHi - inLo), 0.0, 1.0);
      return outLo + std::pow(s, 1.0 / gamma) * (static_cast<double>(outHi) - outLo);
    });
    return 1;
  });
}

MFP_EXPORT int WINAPI MakeCurveTable(DWORD object, WORD count, const LutoraPoint* points, BYTE channel) {
  if (!ChannelOk(channel) || (count && !points)) return 0;
  // The limit applies before sorting, so the first 15 points as passed in are the ones kept.
  std::vector<LutoraPoint> p(points, points + std::min<WORD>(count, 15));
  // Stability matters for points with equal input: the first one given sets the value at that
  // input, the last one starts the segment above it.
  std::stable_sort(p.begin(), p.end(), [](const LutoraPoint& a, const LutoraPoint& b) { return a.in < b.in; });
  return With(object, [&](Tables& t) {
    if (p.size() < 2) {
      t.Fill(1, channel, [](double x) { return x; });
      return 1;
    }
    // Straight lines between the points, flat outside them. Points (64,32) and (192,224) turn 128
    // into 32 + 64 * 192 / 128 = 128.
    t.Fill(1, channel, [&](double x) {
      if (x <= p.front().in) return static_cast<double>(p.front().out);
      for (std::size_t k = 1; k < p.size(); ++k) {
        if (x <= p[k].in) {
          double x0 = p[k - 1].in, x1 = p[k].in;
          double y0 = p[k - 1].out, y1 = p[k].out;
          return x1 == x0 ? y1 : y0 + (x - x0) * (y1 - y0) / (x1 - x0);
        }
      }
      return static_cast<double>(p.back().out);
    });
    return 1;
  });
}

MFP_EXPORT int WINAPI MakeColorBalanceTable(DWORD object, const SHORT* shadows, const SHORT* midtones,
                                            const SHORT* highlights) {
  if (!shadows || !midtones || !highlights) return 0;
  return With(object, [&](Tables& t) {
    // Only the three colour channels are filled; the master's table in this group stays the
    // identity.
    for (int c = 0; c < 3; ++c) {
      double s = std::clamp<int>(shadows[c], -100, 100), m = std::clamp<int>(midtones[c], -100, 100),
             h = std::clamp<int>(highlights[c], -100, 100);
      t.Fill(2, c, [&](double x) {
        double u = x / 255.0;
        // The shadow weight is 1 at black, the highlight weight 1 at white, and the midtone weight
        // peaks at 1 halfway. Shadows of 20 alone lift 0 to 20 and 127.5 to 132.5.
        return x + s * (1 - u) * (1 - u) + m * 4 * u * (1 - u) + h * u * u;
      });
    }
    return 1;
  });
}

MFP_EXPORT int WINAPI MakeColorAdjustTable(DWORD object, double lift, double midpoint, double cut) {
  if (!(midpoint > 0 && midpoint < 1) || lift < 0 || cut < 0 || lift + cut >= 1) return 0;
  // Chosen so that midpoint raised to g is one half: a midpoint of 0.25 gives g = 0.5. Output then
  // runs from lift at black to 1 - cut at white.
  double g = std::log(0.5) / std::log(midpoint);
  return With(object, [&](Tables& t) {
    for (int c = 0; c < 3; ++c) {
      t.Fill(3, c, [&](double x) { return 255.0 * (lift + (1 - lift - cut) * std::pow(x / 255.0, g)); });
    }
    return 1;
  });
}

MFP_EXPORT int WINAPI MakeBrightContrastTable(DWORD object, double brightness, double contrast) {
  // The contrast limit of 127 keeps the divisor 255 - 2c at 1 or more.
  double b = std::clamp(brightness, -127.0, 127.0), c = std::clamp(contrast, -127.0, 127.0);
  return With(object, [&](Tables& t) {
    t.Fill(4, kMaster, [&](double x) {
      double v = std::clamp(x + b, 0.0, 255.0);
      // Positive contrast stretches c..255-c over the full range: with 55, input 55 becomes 0 and
      // 200 becomes 255. Negative contrast squeezes instead: with -55, 0 becomes 55 and 255
      // becomes 200.
      if (c > 0) return (v - c) * 255.0 / (255.0 - 2 * c);
      if (c < 0) return v * (2 * c + 255.0) / 255.0 - c;
      return v;
    });
    return 1;
  });
}

MFP_EXPORT int WINAPI CombineOneTable(DWORD object, DWORD mask) {
  return With(object, [mask](Tables& t) {
    t.Take(mask);
    t.Combine();
    return 1;
  });
}

namespace {

// The caller's table must hold four times 2^bits entries, one whole channel after another with the
// master last. Bytes are scaled to 0..255, words to 0..4095, whatever the object's own depth.
template <class T>
int HandOut(DWORD object, T* table, WORD bits) {
  if (!table) return 0;
  return With(object, [&](Tables& t) {
    if (bits < 1 || bits > t.bits) return 0;
    const std::size_t entries = std::size_t{1} << bits;
    // A 10-bit object asked for 8 bits has shift 2, so entry 0 reads index 3 and entry 255 reads
    // 1023, the true end of the table.
    const int shift = t.bits - bits;
    for (int c = 0; c < kChannels; ++c) {
      for (std::size_t i = 0; i < entries; ++i) {
        // Sample the table at the top of each input step; scale the value.
        std::size_t at = (i << shift) | ((std::size_t{1} << shift) - 1);
        double v = t.Final(c, at) / t.Top();
        double top = sizeof(T) == 1 ? 255.0 : 4095.0;
        table[static_cast<std::size_t>(c) * entries + i] = static_cast<T>(std::lround(v * top));
      }
    }
    return 1;
  });
}

}  // namespace

MFP_EXPORT int WINAPI GetTable(DWORD object, BYTE* table, WORD bits, DWORD) { return HandOut(object, table, bits); }
MFP_EXPORT int WINAPI GetTableW(DWORD object, WORD* table, WORD bits, DWORD) { return HandOut(object, table, bits); }

// Needs no new combine, since the flag is applied as entries are handed out.
MFP_EXPORT int WINAPI SetTPONegativeFlag(DWORD object, int negative) {
  return With(object, [negative](Tables& t) {
    t.negative = negative != 0;
    return 1;
  });
}

// Changes nothing; the result only tells whether the object exists.
MFP_EXPORT int WINAPI ResetMapHistogram(DWORD object) {
  return With(object, [](Tables&) { return 1; });
}

// The exports that the data source binds but does not call.
#define LUTORA_INERT(name) \
  MFP_EXPORT int WINAPI name() { return 1; }
// These touch no object and return 1 unconditionally, so their result says nothing about a token.
LUTORA_INERT(MakeTPOGainTable)
LUTORA_INERT(MakeTPOGainTableW)
LUTORA_INERT(MakeTPOLevelTable)
LUTORA_INERT(MakeTPOLevelTableW)
LUTORA_INERT(MakeTPOGammaTable)
LUTORA_INERT(ResetTPOLevel)
LUTORA_INERT(TPOAutoLevel)
LUTORA_INERT(AdjustTPOAutoLevel)
LUTORA_INERT(TPOAutoLumiGamma)
LUTORA_INERT(ResetTPOHistogram)
LUTORA_INERT(GetTPOHistogram)
LUTORA_INERT(StatistTPOHistogram)
LUTORA_INERT(MakeCISTable)
LUTORA_INERT(MakeLevelTableW)
LUTORA_INERT(MakeCurveTableW)
LUTORA_INERT(MakeChromaTable)
LUTORA_INERT(MakeFlavorTable)
LUTORA_INERT(GetMapHistogram)
LUTORA_INERT(StatistMapHistogram)
LUTORA_INERT(HLStoRGB)
