// The colour conversion context behind lxColorStartPage, lxColorConvert and
// lxColorEndPage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "color/color_kernel.h"
#include "color/huetone.h"

class ColorPageContext {
 public:
  struct Settings {
    std::int32_t colorMode = 0;
    const std::uint8_t* const* tables = nullptr;
    std::int8_t brightness = 0;
    std::int8_t contrast = 0;
    std::int8_t saturation = 0;
    std::int8_t redOffset = 0;
    std::int8_t greenOffset = 0;
    std::int8_t blueOffset = 0;
    std::int16_t planeStride = 0;
  };
  enum class Kernels { kFastest, kPlainOnly };

  // Null when memory runs out. Fast kernels are used where the processor
  // has them, unless HUETONE_DISABLE names them or `kernels` says no.
  static std::unique_ptr<ColorPageContext> Create(const Settings& settings, Kernels kernels = Kernels::kFastest);
  // With `kernel` as the grid kernel (one this processor runs), whatever
  // HUETONE_DISABLE says: for the equality tests.
  static std::unique_ptr<ColorPageContext> Create(const Settings& settings,
                                                  const huetone::detail::GridKernelInfo& kernel);

  // Converts pixels start .. start + count - 1 (the end taken as a signed
  // 16-bit sum); nothing when the end is not past the start.
  void Convert(const std::uint8_t* pixels, std::uint8_t* planes, std::int16_t start, std::int16_t count) const;

  const std::uint8_t* redTable() const { return redTable_; }
  const std::uint8_t* greenTable() const { return greenTable_; }
  const std::uint8_t* blueTable() const { return blueTable_; }
  // The name of the grid kernel in use ("plain" or an instruction set).
  const char* kernelName() const;

 private:
  explicit ColorPageContext(const Settings& settings);
  void BuildChannelTables();
  void AdjustSaturation(std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) const;
  const std::uint8_t* TableFor(std::uint8_t tag) const;
  void ConvertMono(const std::uint8_t* pixels, std::uint8_t* planes, int x0, int x1) const;
  void ConvertCmy(const std::uint8_t* pixels, std::uint8_t* planes, int x0, int x1) const;
  void ConvertCmyk(const std::uint8_t* pixels, std::uint8_t* planes, int x0, int x1) const;
  void ConvertSixInk(const std::uint8_t* pixels, std::uint8_t* planes, int x0, int x1) const;
  template <int kPlanes>
  void ConvertGrid(const std::uint8_t* pixels, std::uint8_t* planes, int x0, int x1) const;
  bool PrepareFastKernel(const huetone::detail::GridKernelInfo* kernel);

  std::int32_t colorMode_;
  const std::uint8_t* const* tables_;
  std::int8_t brightness_;
  std::int8_t contrast_;
  std::int8_t saturation_;
  std::int8_t redOffset_;
  std::int8_t greenOffset_;
  std::int8_t blueOffset_;
  std::int16_t planeStride_;
  std::uint8_t redTable_[256];
  std::uint8_t greenTable_[256];
  std::uint8_t blueTable_[256];

  int saturationFactor_ = 0;
  // The fast grid kernel and its node-interleaved copy of the tables.
  const huetone::detail::GridKernelInfo* fastKernel_ = nullptr;
  huetone::detail::NodeGrid nodeGrid_;
};
