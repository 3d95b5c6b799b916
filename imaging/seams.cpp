// Sensor-seam correction: at each joint of the sensor's segments that falls
// inside the image, the brightness step is spread over up to eight columns,
// along the row where the joint lies in a flat area, along a diagonal where
// an edge crosses it, and not at all on strong detail. All integer
// arithmetic, divisions truncating toward zero, every update clamped to
// 0..255 and reading the pixel's current value.
#include "imaging/seams.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "imaging/common.h"

namespace rastil {
namespace {

constexpr std::int64_t kFirstJoint = 223;
constexpr std::int64_t kJointPitch = 234;
constexpr std::int64_t kLastJoint = kFirstJoint + 9 * kJointPitch;

// Pixel o + i of row r (-3 to +2) around the joint, first byte of the pixel.
template <int B>
struct Around {
  const BYTE* const* rows;
  std::int64_t o;
  int operator()(int r, int i) const noexcept { return rows[r + 3][(o + i) * B]; }
};

// rows: the six row starts (or pointers at the joint, with o = 0).
template <int B>
std::uint8_t Classify(const BYTE* const rows[6], std::int64_t o) noexcept {
  const Around<B> p{rows, o};
  const int flatLeft = std::abs(p(0, 1) - p(0, 2)) + std::abs(p(0, 2) - p(0, 3));
  if (flatLeft < 20) return std::abs((p(0, 4) + p(0, 5) - p(0, 2) - p(0, 3)) / 2) <= 80 ? SeamAlongRow : SeamLeave;
  const int flatBelow = (std::abs(p(0, 4) - p(1, 4)) + std::abs(p(1, 4) - p(2, 4))) >> 1;
  if (flatBelow < 10) return SeamLeave;
  const int rising = (std::abs(p(-3, 6) - p(-2, 5)) + std::abs(p(-2, 5) - p(-1, 4))) >> 1;
  const int falling = (std::abs(p(0, 4) - p(1, 5)) + std::abs(p(1, 5) - p(2, 6))) >> 1;
  if (falling > rising) {
    if (rising > 30) return SeamLeave;
    return std::abs((p(-1, 4) + p(-2, 5) - p(0, 3) - p(1, 2)) / 2) <= 80 ? SeamRising : SeamLeave;
  }
  if (falling > 30) return SeamLeave;
  return std::abs(p(0, 4) - p(-1, 3)) <= 80 ? SeamFalling : SeamLeave;
}

// Columns (relative to the joint's offset) that classification reads and
// that a class's updates touch at this resolution.
struct Columns {
  int lo, hi;
};
constexpr Columns kClassifyColumns{1, 6};
Columns UpdateColumns(std::uint8_t cls, DWORD dpi) noexcept {
  int reach = dpi >= 200 ? 2 : (dpi >= 100 ? 1 : 0);
  if (cls == SeamAlongRow) return {2 - reach, 5 + reach};
  return {3 - reach, 4 + reach};
}

template <int B>
void Correct(BYTE* const rows[6], std::int64_t o, std::uint8_t cls, DWORD dpi) noexcept {
  for (int ch = 0; ch < B; ++ch) {
    auto at = [&](int r, int i) -> BYTE& { return rows[r + 3][(o + i) * B + ch]; };
    auto move = [&](int r, int i, int delta) { at(r, i) = ClampByte(at(r, i) + delta); };
    if (cls == SeamAlongRow) {
      const int d = at(0, 4) - at(0, 3);
      move(0, 3, d / 3), move(0, 4, -(d / 3));
      move(0, 2, d / 4), move(0, 5, -(d / 4));
      if (dpi >= 100) move(0, 1, d / 5), move(0, 6, -(d / 5));
      if (dpi >= 200) move(0, 0, d / 6), move(0, 7, -(d / 6));
    } else if (cls == SeamRising) {
      const int d = at(-1, 4) - at(0, 3);
      move(0, 3, d / 3), move(-1, 4, -(d / 3));
      if (dpi >= 100) move(1, 2, d / 4), move(-2, 5, -(d / 4));
      if (dpi >= 200) move(2, 1, d / 5), move(-3, 6, -(d / 5));
    } else if (cls == SeamFalling) {
      const int d = at(0, 4) - at(-1, 3);
      move(-1, 3, d / 3), move(0, 4, -(d / 3));
      if (dpi >= 100) move(-2, 2, d / 4), move(1, 5, -(d / 4));
      if (dpi >= 200) move(-3, 1, d / 5), move(2, 6, -(d / 5));
    }
  }
}

template <int B>
ImageOpResult EraseImageShift(const BYTE* src, BYTE* dst, DWORD bpl, DWORD width, DWORD lines, LONG scanStart,
                              LONG scanWidth, DWORD dpiSlot) noexcept {
  if (AnyNull({src, dst})) return ImageOpResult::NullPointer;
  if (src != dst) std::memmove(dst, src, static_cast<std::size_t>(lines) * bpl);
  if (bpl <= 24 || lines <= 6 || width <= 8) return kOk;
  const DWORD dpi = dpiSlot & 0xFFFFu;
  std::int32_t offsets[kMaxSensorSeams];
  std::uint8_t count = 0;
  const std::int64_t first = scanStart;
  if (!FindSensorSeams(first, first + scanWidth - 1, dpi, offsets, &count)) return kOk;
  const std::int64_t lastColumn = static_cast<std::int64_t>(width) - 1;
  for (DWORD row = 3; row + 4 <= lines; ++row) {
    BYTE* rows[6];
    for (int k = 0; k < 6; ++k) rows[k] = dst + static_cast<std::size_t>(row - 3 + k) * bpl;
    for (int j = 0; j < count; ++j) {
      const std::int64_t o = offsets[j];
      // A joint whose neighbourhood leaves the row is left alone: nothing is
      // read or written outside columns 0 to width - 1.
      if (o + kClassifyColumns.lo < 0 || o + kClassifyColumns.hi > lastColumn) continue;
      const std::uint8_t cls = Classify<B>(rows, o);
      if (cls == SeamLeave) continue;
      const Columns touched = UpdateColumns(cls, dpi);
      if (o + touched.lo < 0 || o + touched.hi > lastColumn) continue;
      Correct<B>(rows, o, cls, dpi);
    }
  }
  return kOk;
}

}  // namespace

int FindSensorSeams(std::int64_t first, std::int64_t last, DWORD dpi, std::int32_t offsets[kMaxSensorSeams],
                    std::uint8_t* count) noexcept {
  *count = 0;
  if (dpi == 0) return 0;
  const double r = dpi;
  const double s = std::floor(static_cast<double>(first) * r / 300.0);
  const double e = std::floor(static_cast<double>(last) * r / 300.0);
  if (e <= 3 || s + 3 >= e - 3) return 0;
  const double lo = std::ceil((s + 3) * 300.0 / r);
  const double hi = std::ceil((e - 3) * 300.0 / r);
  const double firstJoint =
      lo <= kFirstJoint ? kFirstJoint : kJointPitch * std::floor((lo + 10) / kJointPitch) + kFirstJoint;
  if (firstJoint > hi || hi < kFirstJoint) return 0;
  const double lastJoint =
      hi >= kLastJoint ? kLastJoint : kJointPitch * std::floor((hi - kFirstJoint) / kJointPitch) + kFirstJoint;
  if (lastJoint < lo) return 0;
  const int n = static_cast<int>((lastJoint - firstJoint) / kJointPitch) + 1;
  for (int i = 0; i < n; ++i)
    offsets[i] = ToInt32(std::floor((firstJoint + kJointPitch * i) * r / 300.0) - s - 3);
  *count = static_cast<std::uint8_t>(n);
  return 1;
}

std::uint8_t ClassifySeamGray(const BYTE* const rows[6]) noexcept { return Classify<1>(rows, 0); }
std::uint8_t ClassifySeamColor(const BYTE* const rows[6]) noexcept { return Classify<3>(rows, 0); }

}  // namespace rastil

using namespace rastil;

ImageOpResult WINAPI EraseImageShiftGray(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                         LONG scanStart, LONG scanWidth, DWORD dpi) {
  return EraseImageShift<1>(src, dst, bytesPerLine, width, lines, scanStart, scanWidth, dpi);
}
ImageOpResult WINAPI EraseImageShiftColor(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                          LONG scanStart, LONG scanWidth, DWORD dpi) {
  return EraseImageShift<3>(src, dst, bytesPerLine, width, lines, scanStart, scanWidth, dpi);
}
