// Coefficient tables of the resamplers: two-tap cubic interpolation in 1/128
// weights for an enlarging axis, a widened cubic filter in float weights for
// a reducing axis.
#pragma once

#include <cstdint>

#include "imaging/common.h"

namespace rastil {

// Table entries are packed: the stateless exports build their tables on
// every call, and fewer pages to commit make those calls cheaper.
#pragma pack(push, 1)
// One output sample of an enlarging axis: w0 + w1 = 128; when w0 is 128,
// sample index + 1 is not read. index can be -1, the virtual sample before
// the first.
struct UpscaleTap {
  std::int32_t index;
  std::uint8_t w0;
  std::uint8_t w1;
};

struct DownscaleTap {
  std::int32_t index;  // may lie outside the source; the resamplers map it
  float weight;
};

// One output sample of a reducing axis. The count is 32 bits wide: a list
// of a reduction by more than 32767 to 1 holds more than 65535 taps.
struct DownscaleTapList {
  std::uint32_t count;
  DownscaleTap* taps;
};
#pragma pack(pop)
static_assert(sizeof(UpscaleTap) == 6 && sizeof(DownscaleTap) == 8 && sizeof(DownscaleTapList) == 12);

// The table of one axis: an entry per target sample. Empty when the axis
// keeps its size. Owns its pages: the entries, and for a reducing axis one
// block that holds every tap list.
class ScaleTable {
 public:
  enum class Kind { None, Up, Down };

  Kind kind() const noexcept { return kind_; }
  std::uint32_t source() const noexcept { return source_; }
  std::uint32_t target() const noexcept { return target_; }
  double halfWidth() const noexcept { return halfWidth_; }
  // Most taps in one list of a reducing axis, floor(2W) + 1; they span at
  // most that many consecutive source samples.
  std::uint32_t capacity() const noexcept { return capacity_; }
  const UpscaleTap* up() const noexcept { return kind_ == Kind::Up ? entries_.As<UpscaleTap>() : nullptr; }
  const DownscaleTapList* down() const noexcept {
    return kind_ == Kind::Down ? entries_.As<DownscaleTapList>() : nullptr;
  }
  // Built for this axis geometry?
  bool Fits(std::uint32_t source, std::uint32_t target) const noexcept {
    return kind_ != Kind::None && source_ == source && target_ == target;
  }
  void Release() noexcept { *this = ScaleTable{}; }

 private:
  friend ImageOpResult MakeUpscaleTable(ScaleTable* table, std::uint32_t s, std::uint32_t t) noexcept;
  friend ImageOpResult MakeDownscaleTable(ScaleTable* table, std::uint32_t s, std::uint32_t t) noexcept;

  Kind kind_ = Kind::None;
  std::uint32_t source_ = 0;
  std::uint32_t target_ = 0;
  double halfWidth_ = 0.0;
  std::uint32_t capacity_ = 0;
  PageBuffer entries_;
  PageBuffer taps_;
};

// The cubic weight K(d) = 2d^3 - 3d^2 + 1 for 0 <= d < 1, 0 beyond.
double CubicWeight(double d) noexcept;

// Build the table of one axis from s to t samples. Results: 0; 11 for a NULL
// table or tap lists that cannot be had; 12 for a ratio of the wrong
// direction (upscale below 1, downscale above 1); 10 when the entries cannot
// be had.
ImageOpResult MakeUpscaleTable(ScaleTable* table, std::uint32_t s, std::uint32_t t) noexcept;
ImageOpResult MakeDownscaleTable(ScaleTable* table, std::uint32_t s, std::uint32_t t) noexcept;

// Builds the table for s to t in whichever direction the sizes ask; an
// empty table when they are equal.
ImageOpResult MakeScaleTable(ScaleTable* table, std::uint32_t s, std::uint32_t t) noexcept;

}  // namespace rastil
