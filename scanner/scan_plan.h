// The arithmetic of a scan's start: which hardware resolution serves a
// wanted one (and the software scaling left over), the colour wizard's
// preset filter strengths, and the tone tables the data source fills
// itself (identity, colour-matching gamma, inversion).
#pragma once

#include <cstdint>
#include <span>

#include "scanner/scan_job_record.h"

namespace mfp::scanner {

// One axis: the resolution the scanner is asked for and the factor of
// output pixels per hardware pixel.
struct AxisPlan {
  std::uint16_t hardware = 0;
  float factor = 1.0f;
};

// `wanted` is the resolution times the scaling times the multiplier t (3
// when descreening scans at three times the resolution, else 1); all
// arguments nonzero.
AxisPlan PlanHorizontal(std::uint16_t wanted, int t, bool exact, std::uint16_t optical);
// `hardwareXIsOptical` and `descreen` let a descreened scan above the
// optical resolution stay at it; `r52k` is the model whose rows need no
// exact vertical divisor.
AxisPlan PlanVertical(std::uint16_t wanted, int t, bool exact, bool r52k, std::uint16_t optical,
                      bool hardwareXIsOptical, bool descreen);

// Bytes 68 to 71 of `job` from its colour wizard mode and resolutions.
void ApplyColorWizardPreset(ScanJobRecord& job);

// The gamma of colour matching for the scanner's model and the light code
// (positive film 2.0; every other light by the model).
double ColorMatchingGamma(const char* model, std::uint32_t lightCode);

// A rotation angle brought into [0, 360); 0 and 360 turn nothing.
double NormaliseRotation(double degrees);
inline bool IsRotated(double degrees) { return degrees != 0 && degrees != 360; }

// Row bytes of the rotated image of `width` pixels: gray of 16-bit samples
// made from 8-bit scanning ((w + 3) / 4 x 8), gray of 16- or 8-bit samples,
// colour of 16- or 8-bit samples; rows end on 4 bytes.
std::uint32_t RotatedRowBytes(bool colour, bool packed16, bool wide, std::uint32_t width);

// Tone-table buffers: four channels of `entries` entries, channel after
// channel, 8-bit or (wide) 16-bit little-endian.
class ToneBuffer {
 public:
  ToneBuffer(std::span<std::uint8_t> bytes, std::uint32_t entries, bool wide)
      : bytes_(bytes), entries_(entries), wide_(wide) {}
  std::uint32_t Get(int channel, std::uint32_t i) const;
  void Set(int channel, std::uint32_t i, std::uint32_t value);
  // Entry i = i (wide) or i >> (bits - 8); only channel 3 unless `all`.
  void FillIdentity(unsigned bits, bool all);
  // Channel 3 = (i / n)^exponent x scale + 0.499, copied to channels 0-2.
  void FillPower(double exponent, double scale);
  // v -> 4095 - v (wide) or 255 - v, every entry of the four channels.
  void Invert();
  std::size_t Bytes() const { return std::size_t{entries_} * 4 * (wide_ ? 2 : 1); }

 private:
  std::span<std::uint8_t> bytes_;
  std::uint32_t entries_;
  bool wide_;
};

}  // namespace mfp::scanner
