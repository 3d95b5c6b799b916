/*
 * Works out the numbers a scan start needs before the scanner is told anything. For each axis a
 * hardware resolution is chosen first and the software factor is derived from it, so the two
 * together give the wanted size. The wizard preset and the gamma are look-ups by mode, resolution,
 * light or model. ToneBuffer fills tables in memory it does not own, and its fill methods go
 * through Set, so they work for both entry widths.
 */
#include "scanner/scan_plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "platform/kernel/little_endian.h"

namespace mfp::scanner {

namespace {

// The largest divisor resolution of `base` at or above `wanted`: k =
// base / wanted (rounded or truncated); wanted itself when k x wanted is
// base, else base / k for the largest k at or below it that divides base.
std::uint16_t DivisorResolution(std::uint32_t base, std::uint16_t wanted, bool rounded) {
  // Rounding can land below `wanted`, truncation cannot: for base 600 and wanted 160, 3.75 rounds
  // to 4 and gives 150, but truncates to 3 and gives 200.
  std::uint32_t k = rounded ? static_cast<std::uint32_t>(std::lround(static_cast<double>(base) / wanted))
                            : base / wanted;
  // A `wanted` above `base` can give 0 here; starting from at least 1 keeps the divisions defined
  // and ends the loop, since 1 divides every base.
  k = std::max<std::uint32_t>(k, 1);
  if (std::uint32_t{wanted} * k == base) return wanted;
  while (base % k) --k;
  return static_cast<std::uint16_t>(base / k);
}

// `wanted` still contains t, so t is divided out: 150 dpi with t = 3 is 450, and on 600 dpi
// hardware the factor is 450 / 3 / 600 = 0.25.
float Factor(std::uint16_t wanted, int t, std::uint16_t hardware) {
  if (hardware == wanted) return static_cast<float>(1.0 / t);
  return static_cast<float>(static_cast<double>(wanted) / t / hardware);
}

}  // namespace

AxisPlan PlanHorizontal(std::uint16_t wanted, int t, bool exact, std::uint16_t optical) {
  std::uint16_t hardware = wanted;
  if (wanted > optical) {
    hardware = optical;
  } else if (exact) {
    hardware = DivisorResolution(optical, wanted, t == 1);
  }
  return AxisPlan{hardware, Factor(wanted, t, hardware)};
}

// Vertically the plan may go up to twice the optical resolution. With optical 600, t = 1 and
// wanted 900, 1200 / 900 rounds to k = 1, so the hardware runs at 1200 and the factor is 0.75.
AxisPlan PlanVertical(std::uint16_t wanted, int t, bool exact, bool r52k, std::uint16_t optical,
                      bool hardwareXIsOptical, bool descreen) {
  const std::uint32_t twice = 2u * optical;
  std::uint16_t hardware = wanted;
  if (wanted > optical) {
    if (hardwareXIsOptical && descreen) {
      hardware = optical;
    } else if (wanted > twice) {
      // The cast loses nothing, because `twice` is below `wanted`, which fits 16 bits.
      hardware = static_cast<std::uint16_t>(twice);
    } else {
      hardware = DivisorResolution(twice, wanted, t == 1);
    }
  } else if (exact || !r52k) {
    hardware = t == 1 ? DivisorResolution(twice, wanted, true) : DivisorResolution(optical, wanted, false);
  }
  return AxisPlan{hardware, Factor(wanted, t, hardware)};
}

// StartScan reads the last two bytes as make-clear and unsharp levels, so they must be filled
// before it runs. Mode 7 at 300 dpi takes row 4, column 4 and gives the bytes 0, 15, 6, 0. Mode 2
// and modes above 15 use the first entry.
void ApplyColorWizardPreset(ScanJobRecord& job) {
  std::uint8_t* preset = job.colorWizardPreset;  // A, B, C, D
  const std::uint16_t mode = job.colorWizardMode;
  std::memset(preset, 0, 4);
  if (mode == 1) {
    preset[1] = 1;
    return;
  }
  if (mode == 0 || mode == 3) return;
  struct Entry {
    std::uint8_t row, b, a;
  };
  static constexpr Entry kEntries[12] = {{1, 1, 0}, {2, 2, 0}, {3, 3, 0},  {4, 15, 0}, {1, 3, 0},  {1, 9, 0},
                                         {2, 12, 0}, {2, 15, 0}, {1, 1, 1}, {2, 2, 3}, {3, 16, 5}, {4, 16, 6}};
  // (make-clear level, unsharp level) by row and resolution column.
  static constexpr std::uint8_t kStrength[5][7][2] = {
      {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
      {{7, 0}, {6, 0}, {4, 0}, {0, 15}, {0, 20}, {0, 20}, {0, 20}},
      {{8, 0}, {7, 0}, {6, 0}, {4, 0}, {0, 15}, {0, 15}, {0, 25}},
      {{9, 0}, {8, 0}, {7, 0}, {6, 0}, {4, 0}, {4, 0}, {0, 35}},
      {{10, 0}, {9, 0}, {8, 0}, {7, 0}, {6, 0}, {6, 0}, {0, 15}}};
  const Entry& e = kEntries[(mode >= 4 && mode <= 15) ? mode - 4 : 0];
  preset[0] = e.a;
  preset[1] = e.b;
  const unsigned m = (unsigned{job.xResolution} + job.yResolution) / 2;
  static constexpr unsigned kSteps[] = {100, 150, 200, 300, 400, 600, 300000};
  std::size_t column = 0;
  // The column counts the steps at or below the mean resolution: 99 gives 0, 300 gives 4, and 600
  // or more gives 6.
  for (unsigned step : kSteps) column += step <= m ? 1 : 0;
  column = std::min<std::size_t>(column, 6);
  preset[2] = kStrength[e.row][column][0];
  preset[3] = kStrength[e.row][column][1];
}

// The light code is settled before the model is looked at. Matches are case-sensitive, some on the
// whole text and some on a part of it; a null or unlisted model ends at 1.5.
double ColorMatchingGamma(const char* model, std::uint32_t lightCode) {
  if (lightCode == 1) return 2.0;
  const std::string_view m = model ? model : "";
  auto contains = [&](std::string_view s) { return m.find(s) != std::string_view::npos; };
  if (m == "3390XT") return 1.9;
  if (contains("5860QW")) return 2.0;
  if (m == "R52K/R52KV") return 1.5;
  if (m == "R58J/R58JV" || m == "R58J" || m == "R61EH/EV") return 2.0;
  if (m == "R66A/R66AV") return 1.6;
  if (m == "N19B") return 1.8;
  if (m == "N23F") return 1.7;
  if (contains("Tavo9") || contains("7150W") || contains("6150w")) return 2.0;
  return 1.5;
}

std::uint32_t ToneBuffer::Get(int channel, std::uint32_t i) const {
  const std::size_t at = std::size_t{entries_} * static_cast<std::size_t>(channel) + i;
  return wide_ ? le::Get16(bytes_.data() + 2 * at) : bytes_[at];
}

void ToneBuffer::Set(int channel, std::uint32_t i, std::uint32_t value) {
  const std::size_t at = std::size_t{entries_} * static_cast<std::size_t>(channel) + i;
  if (wide_) {
    le::Put16(bytes_.data() + 2 * at, static_cast<std::uint16_t>(std::min<std::uint32_t>(value, 0xFFFF)));
  } else {
    bytes_[at] = static_cast<std::uint8_t>(std::min<std::uint32_t>(value, 0xFF));
  }
}

void ToneBuffer::FillIdentity(unsigned bits, bool all) {
  const unsigned shift = bits > 8 ? bits - 8 : 0;
  for (int c = all ? 0 : 3; c < 4; ++c) {
    for (std::uint32_t i = 0; i < entries_; ++i) Set(c, i, wide_ ? i : i >> shift);
  }
}

void ToneBuffer::FillPower(double exponent, double scale) {
  const double n = entries_;
  for (std::uint32_t i = 0; i < entries_; ++i) {
    // Adding 0.499 rounds to nearest with exact halves going down: for exponent 0.5, scale 255 and
    // 256 entries, entry 64 is 127.5 + 0.499, cut to 127.
    const auto v = static_cast<std::uint32_t>(std::pow(i / n, exponent) * scale + 0.499);
    for (int c = 0; c < 4; ++c) Set(c, i, v);
  }
}

void ToneBuffer::Invert() {
  // Wide entries hold 12-bit values; one above that range stays dark
  // rather than wrapping around.
  const std::uint32_t top = wide_ ? 4095 : 255;
  for (int c = 0; c < 4; ++c) {
    for (std::uint32_t i = 0; i < entries_; ++i) {
      const std::uint32_t v = Get(c, i);
      Set(c, i, v >= top ? 0 : top - v);
    }
  }
}

double NormaliseRotation(double degrees) {
  if (!std::isfinite(degrees)) return 0;
  double a = std::fmod(degrees, 360.0);
  // -90 becomes 270. A tiny negative angle plus 360 can round to exactly 360, which the return
  // line turns into 0.
  if (a < 0) a += 360.0;
  return a >= 360.0 ? 0.0 : a;
}

// The sums are 64-bit so that a row too long for 32 bits is noticed and returned as 0. Width 5
// gives 16 bytes in 8-bit colour (15 padded), 16 packed and 8 in 8-bit gray.
std::uint32_t RotatedRowBytes(bool colour, bool packed16, bool wide, std::uint32_t width) {
  const std::uint64_t w = width;
  std::uint64_t bytes = 0;
  if (colour) {
    bytes = (w * (wide ? 6 : 3) + 3) & ~std::uint64_t{3};
  } else if (packed16) {
    bytes = (w + 3) / 4 * 8;
  } else {
    bytes = (w * (wide ? 2 : 1) + 3) & ~std::uint64_t{3};
  }
  return bytes > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(bytes);
}

}  // namespace mfp::scanner
