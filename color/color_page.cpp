// Colour conversion of printer rows: channel tables, saturation, and the
// lookups into the mono table or the 17 x 17 x 17 grid of each object tag.
#include "color/color_page.h"

#include <algorithm>
#include <new>

#include "color/color_rules.h"
#include "platform/machine/control.h"

namespace rules = huetone::detail;
using huetone::ColorGrid;

namespace {

// Saturates instead of wrapping: 270 becomes 255 and -14 becomes 0, so an offset never turns a
// light level dark.
std::uint8_t ClampLevel(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

// The factor is taken from settings rather than from saturation_, so it does not depend on the
// order in which the members are declared. The channel tables come last because they read the
// brightness, contrast and offset members.
ColorPageContext::ColorPageContext(const Settings& settings)
    : colorMode_(settings.colorMode),
      tables_(settings.tables),
      brightness_(settings.brightness),
      contrast_(settings.contrast),
      saturation_(settings.saturation),
      redOffset_(settings.redOffset),
      greenOffset_(settings.greenOffset),
      blueOffset_(settings.blueOffset),
      planeStride_(settings.planeStride),
      saturationFactor_(settings.saturation == 0 ? 0 : rules::SaturationFactor(settings.saturation)) {
  BuildChannelTables();
}

// Returns null only when the context itself cannot be had. A page without a usable kernel is still
// valid and converts more slowly.
std::unique_ptr<ColorPageContext> ColorPageContext::Create(const Settings& settings, Kernels kernels) {
  if (!mfp::platform::AllocationAllowed()) return nullptr;
  std::unique_ptr<ColorPageContext> context(new (std::nothrow) ColorPageContext(settings));
  if (!context) return nullptr;
  // Without memory for the interleaved copy the plain converters still work.
  if (kernels == Kernels::kFastest && context->colorMode_ >= 1 && context->colorMode_ <= 3)
    context->PrepareFastKernel(rules::SelectGridKernel(huetone::kPlaneCount[context->colorMode_]));
  return context;
}

std::unique_ptr<ColorPageContext> ColorPageContext::Create(const Settings& settings,
                                                           const rules::GridKernelInfo& kernel) {
  // Starting from a plain context means the node grid is built once, for the given kernel, without
  // asking SelectGridKernel. The context keeps a pointer to the kernel's info, which must outlive
  // it.
  std::unique_ptr<ColorPageContext> context = Create(settings, Kernels::kPlainOnly);
  if (context && context->colorMode_ >= 1 && context->colorMode_ <= 3) context->PrepareFastKernel(&kernel);
  return context;
}

// Needs finished channel tables, because the grid's positions and its identity flag derive from
// them.
bool ColorPageContext::PrepareFastKernel(const rules::GridKernelInfo* kernel) {
  const int planes = huetone::kPlaneCount[colorMode_];
  const std::uint8_t* const channels[3] = {redTable_, greenTable_, blueTable_};
  if (!kernel || !mfp::platform::AllocationAllowed() ||
      !rules::BuildNodeGrid(nodeGrid_, kernel->layout, planes, tables_, channels)) {
    return false;
  }
  // Set only after the grid is filled in this kernel's layout, since ConvertGrid takes a non-null
  // pointer as leave to use nodeGrid_.
  fastKernel_ = kernel;
  return true;
}

const char* ColorPageContext::kernelName() const { return fastKernel_ ? fastKernel_->name : "plain"; }

// Brightness first (twice the offsets' reach), then contrast, then each
// channel's own offset.
void ColorPageContext::BuildChannelTables() {
  std::uint8_t brightness[256], contrast[256];
  // A brightness of 10 lifts level 100 to 120, and everything from 235 up ends at 255.
  for (int i = 0; i < 256; ++i) brightness[i] = ClampLevel(i + 2 * brightness_);
  const int c = contrast_;
  for (int i = 0; i < 256; ++i) {
    if (c > 0) {
      if (i < c) {
        contrast[i] = 0;
      } else if (i >= 256 - c) {
        contrast[i] = 255;
      } else {
        // Stretches the levels from c to 255 - c over the full range. With c = 64, level 96 gives
        // 32 / 128 * 256 = 64. A signed byte keeps c at 127 or less, so the divisor is at least 2,
        // and the largest result still rounds to 255.
        contrast[i] = static_cast<std::uint8_t>(static_cast<double>(i - c) / (256 - 2 * c) * 256 + 0.5);
      }
    } else if (c < 0) {
      const int k = -c;
      // Squeezes the range towards the middle. With k = 64, level 0 becomes 64 and level 255
      // becomes 192; at k = 128 every level becomes 128.
      contrast[i] = static_cast<std::uint8_t>(static_cast<double>(i * (256 - 2 * k)) / 256 + k + 0.5);
    } else {
      contrast[i] = static_cast<std::uint8_t>(i);
    }
  }
  for (int i = 0; i < 256; ++i) {
    const int level = contrast[brightness[i]];
    redTable_[i] = ClampLevel(level + redOffset_);
    greenTable_[i] = ClampLevel(level + greenOffset_);
    blueTable_[i] = ClampLevel(level + blueOffset_);
  }
}

void ColorPageContext::AdjustSaturation(std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) const {
  if (saturation_ != 0) rules::AdjustSaturation(saturationFactor_, red, green, blue);
}

// Tags above 2 use the image table; a missing table gives no ink.
const std::uint8_t* ColorPageContext::TableFor(std::uint8_t tag) const { return tables_[tag > 2 ? 0 : tag]; }

// The span counts pixels from the row pointers: pixel x is read at pixels + 4x and written at
// planes + x.
void ColorPageContext::Convert(const std::uint8_t* pixels, std::uint8_t* planes, std::int16_t start,
                               std::int16_t count) const {
  // The end wraps at 16 bits, so start 32,000 with count 1,000 gives -32,536 and the test below
  // drops the call, as it does a zero or negative count.
  const auto end = static_cast<std::int16_t>(start + count);
  if (end <= start || !pixels || !planes) return;
  switch (colorMode_) {
    case 0: ConvertMono(pixels, planes, start, end); break;
    case 1: ConvertCmy(pixels, planes, start, end); break;
    case 2: ConvertCmyk(pixels, planes, start, end); break;
    case 3: ConvertSixInk(pixels, planes, start, end); break;
    default: break;
  }
}

void ColorPageContext::ConvertMono(const std::uint8_t* pixels, std::uint8_t* planes, int x0, int x1) const {
  for (int x = x0; x < x1; ++x) {
    const std::uint8_t* pixel = pixels + 4 * static_cast<std::ptrdiff_t>(x);
    // The factors add up to 8, so the shift keeps luminance within 0..255. Levels 200, 100 and 40
    // give 1,040 >> 3 = 130, and the table, which runs from light to dark, is read at 125.
    // Saturation is not applied in this mode.
    const int luminance = (3 * redTable_[pixel[2]] + 4 * greenTable_[pixel[1]] + blueTable_[pixel[0]]) >> 3;
    const std::uint8_t* table = TableFor(pixel[3]);
    planes[x] = table ? table[255 - luminance] : 0;
  }
}

void ColorPageContext::ConvertCmy(const std::uint8_t* pixels, std::uint8_t* planes, int x0, int x1) const {
  ConvertGrid<3>(pixels, planes, x0, x1);
}
void ColorPageContext::ConvertCmyk(const std::uint8_t* pixels, std::uint8_t* planes, int x0, int x1) const {
  ConvertGrid<4>(pixels, planes, x0, x1);
}
void ColorPageContext::ConvertSixInk(const std::uint8_t* pixels, std::uint8_t* planes, int x0, int x1) const {
  ConvertGrid<6>(pixels, planes, x0, x1);
}

// Trilinear interpolation in 16.16 fixed point; the truncated weights sum
// to at most 65,536, so every result fits a byte.
template <int kPlanes>
void ColorPageContext::ConvertGrid(const std::uint8_t* pixels, std::uint8_t* planes, int x0, int x1) const {
  const std::ptrdiff_t stride = planeStride_;
  if (fastKernel_) {
    // Saturation mixes the three channels of a pixel, so single-byte position lookups serve only
    // without it. Null positions send the kernel through the channel tables instead.
    const bool direct = saturationFactor_ == 0;
    const rules::GridKernelArgs args{&nodeGrid_,
                                     direct ? nodeGrid_.position[0] : nullptr,
                                     direct ? nodeGrid_.position[1] : nullptr,
                                     direct ? nodeGrid_.position[2] : nullptr,
                                     redTable_,
                                     greenTable_,
                                     blueTable_,
                                     saturationFactor_,
                                     pixels,
                                     planes,
                                     stride};
    // The loop below resumes where the kernel stopped. For pixels 0 to 20 an eight-pixel kernel
    // returns 16, leaving five; one that finishes the span returns 21, leaving none.
    x0 = fastKernel_->convert(args, x0, x1);
  }
  for (int x = x0; x < x1; ++x) {
    const std::uint8_t* pixel = pixels + 4 * static_cast<std::ptrdiff_t>(x);
    std::uint8_t red = redTable_[pixel[2]], green = greenTable_[pixel[1]], blue = blueTable_[pixel[0]];
    AdjustSaturation(red, green, blue);
    const std::uint8_t* table = TableFor(pixel[3]);
    std::uint8_t* out = planes + x;
    if (!table) {
      for (int k = 0; k < kPlanes; ++k) out[k * stride] = 0;
      continue;
    }
    // The grid runs from light to dark: 255 lies at position 0 and 0 at index 16 with fraction 0.
    // Level 200 gives 226,163, which is index 3 and fraction 29,555.
    const std::uint32_t ur = rules::kGridPosition[red], ug = rules::kGridPosition[green],
                        ub = rules::kGridPosition[blue];
    const std::uint32_t ir = ur >> 16, ig = ug >> 16, ib = ub >> 16;
    const auto weights =
        rules::CornerWeights(ur & 0xFFFF, ug & 0xFFFF, ub & 0xFFFF, red == green && green == blue);
    // Blue varies fastest, then green, then red. The last node is 289 * 16 + 17 * 16 + 16 = 4,912,
    // so a step beyond index 16 would leave the plane or land on a wrong node.
    const std::uint32_t base = 289 * ir + 17 * ig + ib;
    const std::uint32_t stepR = rules::GridStep(ir, 289), stepG = rules::GridStep(ig, 17),
                        stepB = rules::GridStep(ib, 1);
    std::uint32_t corner[8];
    // Bit 2 of c steps red, bit 1 green and bit 0 blue, so corner 5 is base + stepR + stepB. The
    // weights must follow the same order.
    for (int c = 0; c < 8; ++c) corner[c] = base + (c >> 2) * stepR + (c >> 1 & 1) * stepG + (c & 1) * stepB;
    for (int k = 0; k < kPlanes; ++k) {
      const std::uint8_t* plane = table + ColorGrid::kPlaneSize * k;
      std::uint32_t sum = 0;
      for (int c = 0; c < 8; ++c) sum += plane[corner[c]] * weights[c];
      // The fraction is cut off, not rounded: levels 100 and 200 weighted 49,152 and 16,384 sum to
      // 8,192,000, which gives 125.
      out[k * stride] = static_cast<std::uint8_t>(sum >> 16);
    }
  }
}

// ---- Exports ----

namespace {

// Keeps the low eight bits as a signed value: 255 becomes -1 and 300 becomes 44.
std::int8_t LowByte(std::int32_t value) { return static_cast<std::int8_t>(value & 0xFF); }

}  // namespace

// The caller owns the returned context and releases it with lxColorEndPage. The table array is
// kept by pointer, so it and its tables must stay in place until then.
MFP_EXPORT ColorPageContext* WINAPI lxColorStartPage(std::int32_t colorMode, const std::uint8_t* const* tables,
                                                     std::int32_t brightness, std::int32_t contrast,
                                                     std::int32_t saturation, std::int32_t redOffset,
                                                     std::int32_t greenOffset, std::int32_t blueOffset,
                                                     std::int32_t planeStride) {
  // Without the table array every pixel would read through a null pointer.
  if (!tables) return nullptr;
  ColorPageContext::Settings settings;
  settings.colorMode = colorMode;
  settings.tables = tables;
  settings.brightness = LowByte(brightness);
  settings.contrast = LowByte(contrast);
  settings.saturation = LowByte(saturation);
  settings.redOffset = LowByte(redOffset);
  settings.greenOffset = LowByte(greenOffset);
  settings.blueOffset = LowByte(blueOffset);
  settings.planeStride = static_cast<std::int16_t>(planeStride & 0xFFFF);
  return ColorPageContext::Create(settings).release();
}

// Start and count are cut to signed 16-bit values before use. The result is 1 even for a null
// context or an empty span.
MFP_EXPORT BOOL WINAPI lxColorConvert(ColorPageContext* context, const std::uint8_t* pixels, std::int32_t,
                                      std::int32_t, std::int32_t, std::uint8_t* planes, std::int32_t start,
                                      std::int32_t count) {
  if (context) {
    context->Convert(pixels, planes, static_cast<std::int16_t>(start & 0xFFFF),
                     static_cast<std::int16_t>(count & 0xFFFF));
  }
  return 1;
}

// Null is accepted, as deleting it does nothing.
MFP_EXPORT void WINAPI lxColorEndPage(ColorPageContext* context) { delete context; }
