// A halftone page for tests: the context, ink planes of the colour mode,
// bit planes with guard bytes behind them, and access to the state.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "color/halftone.h"

namespace huetone::testing {

// Ink numbers.
enum Ink { kCyan = 0, kMagenta = 1, kYellow = 2, kBlack = 3, kLightCyan = 4, kLightMagenta = 5 };

class HalftonePage {
 public:
  static constexpr std::uint8_t kGuard = 0xA5;
  static constexpr int kMaxPlanes = 12;

  HalftonePage(int mode, int method, int width, int dotType = 0, int resKind = 0) : width_(width) {
    ::testing::internal::CaptureStdout();
    context_ = HalftonePageContext::Start({mode, method, static_cast<std::int16_t>(width), dotType, resKind});
    ::testing::internal::GetCapturedStdout();
    planes_.assign(6 * static_cast<std::size_t>(width), 0);
    if (context_) bits_.assign(kMaxPlanes * PlaneBytes() + kGuardBytes, kGuard);
  }

  HalftonePageContext* context() const { return context_.get(); }
  int PlaneBytes() const { return context_->hmul() * (width_ / 8); }

  void SetLevel(int plane, int pixel, std::uint8_t level) { planes_[plane * width_ + pixel] = level; }
  void FillPlane(int plane, std::uint8_t level) {
    std::fill_n(planes_.begin() + plane * width_, width_, level);
  }
  // Puts error into an ink's error line, as a row before would have.
  void Seed(int ink, int entry, std::int16_t error) { context_->errorLine(ink)[entry] = error; }
  std::int16_t Entry(int ink, int entry) const { return context_->errorLine(ink)[entry]; }

  // Converts one row into freshly poisoned bit planes; `planes` bit
  // planes belong to the renderer, everything after them must stay.
  void Convert(int row, int start, int count, int planes) {
    std::fill(bits_.begin(), bits_.end(), kGuard);
    EXPECT_EQ(context_->ConvertLine(planes_.data(), bits_.data(), static_cast<std::int16_t>(row),
                                    static_cast<std::int16_t>(start), static_cast<std::int16_t>(count)),
              1);
    for (std::size_t i = static_cast<std::size_t>(planes) * PlaneBytes(); i < bits_.size(); ++i) {
      ASSERT_EQ(bits_[i], kGuard) << "byte " << i << " after the renderer's planes";
    }
  }

  bool Dot(int plane, int x) const { return (bits_[plane * PlaneBytes() + x / 8] & (0x80 >> (x % 8))) != 0; }
  int Dots(int plane) const {
    int n = 0;
    for (int i = 0; i < PlaneBytes(); ++i) n += std::popcount(bits_[plane * PlaneBytes() + i]);
    return n;
  }
  std::uint8_t Byte(int plane, int i) const { return bits_[plane * PlaneBytes() + i]; }

  // Ends the page through the export and returns its report.
  std::string End() {
    ::testing::internal::CaptureStdout();
    lxHalftoneEndPage(context_.release());
    return ::testing::internal::GetCapturedStdout();
  }

 private:
  static constexpr std::size_t kGuardBytes = 64;
  int width_;
  std::unique_ptr<HalftonePageContext> context_;
  std::vector<std::uint8_t> planes_;
  std::vector<std::uint8_t> bits_;
};

// The split arithmetic as the rules write it, for expected values: each
// term E >> k floors on its own.
inline int Term(int e, int shift) { return e >> shift; }

inline std::string Report(int c, int m, int y, int k, int lc, int lm) {
  return "\nHalftone Ccount=" + std::to_string(c) + "\nHalftone Mcount=" + std::to_string(m) +
         "\nHalftone Ycount=" + std::to_string(y) + "\nHalftone Kcount=" + std::to_string(k) +
         "\nHalftone ccount=" + std::to_string(lc) + "\nHalftone mcount=" + std::to_string(lm);
}

}  // namespace huetone::testing
