// Halftoning of ink planes into bit planes: the context, its settings and
// refusals, the choice of renderer per row, ordered dither and the dot
// counter report. The error diffusion is in halftone_diffuse.cpp and
// halftone_twodot.cpp.
#include "color/halftone.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "color/halftone_diffuse.h"
#include "color/halftone_tables.h"
#include "platform/machine/control.h"

namespace detail = huetone::detail;

namespace {

struct ResolutionSettings {
  std::int16_t hmul, doublePass;
};

// Output dots per pixel and passes per row by resolution kind 0..7.
constexpr ResolutionSettings kResolution[8] = {{1, 0}, {1, 0}, {2, 0}, {2, 0}, {4, 1}, {1, 0}, {2, 1}, {4, 1}};

struct TableSettings {
  std::int16_t tableSet, colorShift, blackShift;
};

// Table set and shifts by dot type and resolution kind. Combinations
// without a value give table set 0 and no shift: no renderer makes dots
// with table set 0, and the simple diffusion works at the smallest scale.
TableSettings TablesFor(std::int32_t dotType, std::int32_t resKind, std::int32_t colorMode) {
  const bool mid = resKind == 3 || resKind == 5;
  const bool high = resKind == 4 || resKind == 6;
  switch (dotType) {
    case 0:
      if (resKind == 0) return {2, 4, 4};
      if (mid) return {5, 2, 2};
      if (high) return {7, 0, 0};
      break;
    case 1:
      if (resKind == 0) return {1, 5, 4};
      if (mid) return {4, 3, 2};
      if (high || resKind == 7) return {6, 1, 0};
      break;
    case 2:
      if (colorMode == 3) {
        if (resKind == 0) return {1, 5, 5};
        if (mid) return {3, 3, 3};
      } else {
        if (resKind == 0) return {1, 5, 4};
        if (mid) return {4, 3, 2};
      }
      break;
    default: break;
  }
  return {0, 0, 0};
}

bool IsDiffusion(std::int32_t method) { return method == 0 || method == 1; }

}  // namespace

HalftonePageContext::HalftonePageContext(const Settings& settings)
    : colorMode_(settings.colorMode),
      method_(settings.method),
      width_(settings.width),
      dotType_(settings.dotType),
      resKind_(settings.resKind),
      ditherMatrices_(&detail::kDitherMatrices) {
  if (resKind_ >= 0 && resKind_ < 8) {
    hmul_ = kResolution[resKind_].hmul;
    doublePass_ = kResolution[resKind_].doublePass;
  }
  const TableSettings tables = TablesFor(dotType_, resKind_, colorMode_);
  tableSet_ = tables.tableSet;
  colorShift_ = tables.colorShift;
  blackShift_ = tables.blackShift;
}

std::unique_ptr<HalftonePageContext> HalftonePageContext::Start(const Settings& settings) {
  if (!mfp::platform::AllocationAllowed()) return nullptr;
  std::unique_ptr<HalftonePageContext> context(new (std::nothrow) HalftonePageContext(settings));
  if (!context) return nullptr;
  if (!context->PrepareErrorLines()) {
    context->ReportAndFree();
    return nullptr;
  }
  return context;
}

bool HalftonePageContext::PrepareErrorLines() {
  // No hmul exists outside kinds 0..7, and a negative width (a 16-bit value
  // of 32,768 or more) or one that is no multiple of 8 has no plane layout.
  if (resKind_ < 0 || resKind_ > 7) return false;
  if (width_ < 0 || width_ % 8 != 0) return false;
  if (resKind_ == 1 || resKind_ == 2) return false;
  if (resKind_ >= 3 && resKind_ <= 6 && !IsDiffusion(method_)) return false;
  if (colorMode_ == 3 && !IsDiffusion(method_)) return false;
  if (!IsDiffusion(method_)) return true;  // ordered dither keeps no error

  auto allocate = [this](int ink) {
    if (!mfp::platform::AllocationAllowed()) return false;
    errorLines_[ink].reset(new (std::nothrow) std::int16_t[errorLineLength()]());
    return errorLines_[ink] != nullptr;
  };
  if (colorMode_ == 0 || colorMode_ == 2 || colorMode_ == 3) {
    if (!allocate(3)) return false;
  }
  if (colorMode_ >= 1 && colorMode_ <= 3) {
    for (int ink = 0; ink < 3; ++ink) {
      if (!allocate(ink)) return false;
    }
  }
  if (colorMode_ == 3) {
    if (!allocate(4) || !allocate(5)) return false;
  }
  return true;
}

// The span is cut to the row: a caller's end column one past the width
// would otherwise write past the last plane and error line.
HalftonePageContext::Span HalftonePageContext::ClampSpan(std::int16_t start, std::int16_t count) const {
  if (count < 0) return {std::clamp<int>(start, 0, width_), -1};
  const int first = std::clamp<int>(start, 0, width_);
  const int end = std::clamp<int>(start + count, first, width_);
  return {first, end - first};
}

void HalftonePageContext::Clear(std::uint8_t* bits, int planes) const {
  std::memset(bits, 0, static_cast<std::size_t>(planes) * PlaneBytes());
}

// Counters wrap like the 32-bit values they are reported as.
void HalftonePageContext::AddDots(int ink, std::uint32_t dots) {
  dotCounts_[ink] = static_cast<std::int32_t>(static_cast<std::uint32_t>(dotCounts_[ink]) + dots);
}

BOOL HalftonePageContext::ConvertLine(const std::uint8_t* planes, std::uint8_t* bits, std::int16_t row,
                                      std::int16_t start, std::int16_t count) {
  if (!planes || !bits) return 1;
  // Rows are taken modulo 1024 (and 16, and 2) as non-negative numbers: a
  // row of 32,768 or more arrives negative in 16 bits, and its remainder
  // must still index the tables. For rows 0..32,767 this is the plain
  // remainder.
  noisePos_ = detail::HalftoneNoiseTable[row & (detail::kNoiseBlock - 1)];
  const Span span = ClampSpan(start, count);
  const bool twoDot = (dotType_ == 1 || dotType_ == 2) && resKind_ == 0;
  switch (colorMode_) {
    case 0: RenderBlack(planes, bits, row, span); break;
    case 1:
      if (!twoDot) RenderCmy(planes, bits, row, span);
      break;
    case 2:
      if (twoDot) {
        RenderCmykTwoDot(planes, bits, row, span);
      } else {
        RenderCmyk(planes, bits, row, span);
      }
      break;
    case 3:
      if (!twoDot) {
        RenderSixInk(planes, bits, row, span);
      } else if (dotType_ == 1) {
        RenderSixInkTwoDot(planes, bits, row, span);
      } else {
        RenderSixInkTwoDotAll(planes, bits, row, span);
      }
      break;
    default: break;
  }
  return 1;
}

// ---- Ordered dither ----

const std::uint8_t* HalftonePageContext::DitherRow(int row) const {
  const auto& matrix = method_ == 3 ? ditherMatrices_->DitherMatrixB : ditherMatrices_->DitherMatrixA;
  return matrix.data() + 16 * (row & 15);
}

void HalftonePageContext::Dither(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span, const int* inks,
                                 int count) {
  const std::uint8_t* matrix = DitherRow(row);
  const int planeBytes = width_ / 8;
  for (int k = 0; k < count; ++k) {
    const std::uint8_t* levels = planes + static_cast<std::ptrdiff_t>(k) * width_;
    std::uint8_t* out = bits + static_cast<std::ptrdiff_t>(k) * planeBytes;
    std::uint32_t dots = 0;
    for (int p = span.start; p < span.start + span.count; ++p) {
      if (levels[p] > matrix[p & 15]) {
        detail::SetDot(out, p);
        ++dots;
      }
    }
    AddDots(inks[k], dots);
  }
}

// Two-dot inks print a large dot where twice the level above the flag
// passes the matrix and a small one otherwise; unflagged bytes print small
// dots where twice the level passes; black prints as with one dot size.
void HalftonePageContext::DitherTwoDot(const std::uint8_t* planes, std::uint8_t* bits, int row, Span span) {
  const std::uint8_t* matrix = DitherRow(row);
  const std::ptrdiff_t planeBytes = PlaneBytes();
  for (int ink = 0; ink < 4; ++ink) {
    const std::uint8_t* levels = planes + static_cast<std::ptrdiff_t>(ink) * width_;
    std::uint8_t* small = bits + 2 * ink * planeBytes;
    std::uint8_t* large = small + planeBytes;
    std::uint32_t dots = 0;
    for (int p = span.start; p < span.start + span.count; ++p) {
      const int t = matrix[p & 15];
      const int v = levels[p];
      const int x = hmul_ * span.start + (p - span.start);
      if (ink == 3) {
        if (v > t) detail::SetDot(small, x), dots += 1;
      } else if (v & 0x80) {
        if (2 * (v - 128) > t) {
          detail::SetDot(large, x), dots += 2;
        } else {
          detail::SetDot(small, x), dots += 1;
        }
      } else if (2 * v > t) {
        detail::SetDot(small, x), dots += 1;
      }
    }
    AddDots(ink, dots);
  }
}

// ---- Report ----

void HalftonePageContext::ReportAndFree() {
  static const char* const kFormats[kInks] = {"\nHalftone Ccount=%d", "\nHalftone Mcount=%d",
                                              "\nHalftone Ycount=%d", "\nHalftone Kcount=%d",
                                              "\nHalftone ccount=%d", "\nHalftone mcount=%d"};
  for (int ink = 0; ink < kInks; ++ink) std::printf(kFormats[ink], dotCounts_[ink]);
  for (auto& line : errorLines_) line.reset();
}

// ---- Exports ----

MFP_EXPORT HalftonePageContext* WINAPI lxHalftoneStartPage(std::int32_t colorMode, std::int32_t method,
                                                           std::int32_t width, std::int32_t dotType,
                                                           std::int32_t resKind, const void*) {
  HalftonePageContext::Settings settings;
  settings.colorMode = colorMode;
  settings.method = method;
  settings.width = static_cast<std::int16_t>(width & 0xFFFF);
  settings.dotType = dotType;
  settings.resKind = resKind;
  return HalftonePageContext::Start(settings).release();
}

MFP_EXPORT BOOL WINAPI lxHalftoneConvert(HalftonePageContext* context, const std::uint8_t* planes, std::uint8_t* bits,
                                         std::int32_t row, std::int32_t start, std::int32_t count) {
  if (!context) return 1;
  return context->ConvertLine(planes, bits, static_cast<std::int16_t>(row & 0xFFFF),
                              static_cast<std::int16_t>(start & 0xFFFF), static_cast<std::int16_t>(count & 0xFFFF));
}

MFP_EXPORT void WINAPI lxHalftoneEndPage(HalftonePageContext* context) {
  if (!context) return;
  context->ReportAndFree();
  delete context;
}
