// The halftoning context behind lxHalftoneStartPage, lxHalftoneConvert and
// lxHalftoneEndPage: settings, error lines, running errors, noise position
// and dot counters of one page (in the print monitor's use, of one job),
// and the renderers that turn a row of ink planes into dot bit planes.
#pragma once

#include <cstdint>
#include <memory>

#include "color/huetone.h"

namespace huetone::detail {
struct DotRule;
struct DitherMatrices;
}

class HalftonePageContext {
 public:
  static constexpr int kInks = 6;  // cyan, magenta, yellow, black, light cyan, light magenta
  // One ink's error for the next row: hmul * width + 2 signed 16-bit
  // entries, dot x owning entry x + 1, entries 0 and hmul * width + 1 the
  // spare slots at the ends.
  using ErrorLine = std::unique_ptr<std::int16_t[]>;

  struct Settings {
    std::int32_t colorMode = 0;
    std::int32_t method = 0;
    std::int16_t width = 0;
    std::int32_t dotType = 0;
    std::int32_t resKind = 0;
  };

  // The context for `settings`, or null: when memory runs out, or when the
  // combination is refused, after the six (zero) counters are reported.
  static std::unique_ptr<HalftonePageContext> Start(const Settings& settings);

  // The work of lxHalftoneConvert: one row (or a span of it) of ink planes
  // into the bit planes of the page's renderer. Always 1.
  BOOL ConvertLine(const std::uint8_t* planes, std::uint8_t* bits, std::int16_t row, std::int16_t start,
                   std::int16_t count);

  // Prints the six counters in ink order and frees the error lines.
  void ReportAndFree();

  // Observers for tests.
  std::int16_t tableSet() const { return tableSet_; }
  std::int16_t doublePass() const { return doublePass_; }
  std::int16_t colorShift() const { return colorShift_; }
  std::int16_t blackShift() const { return blackShift_; }
  std::int16_t hmul() const { return hmul_; }
  std::int32_t noisePos() const { return noisePos_; }
  std::int16_t runningError(int ink) const { return runningErrors_[ink]; }
  std::int32_t dotCount(int ink) const { return dotCounts_[ink]; }
  // The ink's error line (errorLineLength() entries), or null.
  std::int16_t* errorLine(int ink) const { return errorLines_[ink].get(); }
  int errorLineLength() const { return hmul_ * width_ + 2; }

 private:
  // The span of one call after clamping to the row: `count` < 0 means no
  // pass and no fold at all.
  struct Span {
    int start;
    int count;
  };

  explicit HalftonePageContext(const Settings& settings);
  bool PrepareErrorLines();
  Span ClampSpan(std::int16_t start, std::int16_t count) const;
  int PlaneBytes() const { return hmul_ * (width_ / 8); }
  void Clear(std::uint8_t* bits, int planes) const;
  void AddDots(int ink, std::uint32_t dots);

  // Renderers; each clears its planes first.
  void RenderBlack(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span);
  void RenderCmy(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span);
  void RenderCmyk(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span);
  void RenderSixInk(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span);
  void RenderCmykTwoDot(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span);
  void RenderSixInkTwoDot(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span);
  void RenderSixInkTwoDotAll(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span);

  // How a renderer diffuses one ink: `input` is its ink plane, `plane` its
  // output plane (two-dot inks: small dots; the large dots follow).
  struct InkSetup {
    int ink;
    int input;
    int plane;
    int shift;
    const huetone::detail::DotRule* rules;  // null: no dots, only the folds
    bool twoDot = false;
  };
  enum class Passes { kByParity, kMethodZero };
  // Error diffusion of `count` inks over the span; the first two are cyan
  // and magenta with their joint decision when `joint`.
  void Diffuse(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span, const InkSetup* inks, int count,
               Passes passes, bool joint);
  // Ordered dither (methods 2 and 3): input plane k of `inks` to output
  // plane k, one dot per pixel.
  void Dither(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span, const int* inks, int count);
  void DitherTwoDot(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span);
  // The row of the page's dither matrix (method 2: A, 3: B) for `row`.
  const std::uint8_t* DitherRow(int row) const;

  std::int32_t colorMode_;
  std::int32_t method_;
  std::int16_t width_;
  std::int32_t dotType_;
  std::int32_t resKind_;
  const huetone::detail::DitherMatrices* ditherMatrices_;
  std::int32_t noisePos_ = 0;
  ErrorLine errorLines_[kInks];
  std::int16_t runningErrors_[kInks] = {};
  std::int16_t tableSet_ = 0;
  std::int16_t doublePass_ = 0;
  std::int16_t colorShift_ = 0;
  std::int16_t blackShift_ = 0;
  std::int16_t hmul_ = 1;
  std::int32_t dotCounts_[kInks] = {};
};
