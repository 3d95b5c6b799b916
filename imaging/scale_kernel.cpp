// The plain row kernels of the resamplers, and the choice of kernel family.
#include "imaging/scale_kernel.h"

#include <cstring>

namespace rastil {
namespace {

// (a * w0 + b * w1 + 4) >> 7 is a itself when w0 is 128 (w1 is then 0), and
// never above 255, so the loop needs neither the test nor the clamp of
// UpscaleSample and gives the same bytes. Each output sample reads all its
// source bytes before writing any, which keeps the pass safe in place.
template <int Channels>
void HorzUp(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t srcW, std::uint32_t dstW,
            const UpscaleTap* taps) {
  // The virtual sample before the first: 2 * p0 - p1, or p0 for a row of one.
  std::int32_t first[Channels], virt[Channels];
  for (int ch = 0; ch < Channels; ++ch) {
    first[ch] = src[ch];
    virt[ch] = srcW == 1 ? src[ch] : ClampByte(2 * src[ch] - src[Channels + ch]);
  }
  const std::int32_t last = static_cast<std::int32_t>(srcW) - 1;
  // Indices rise along the row: the first few may be -1, the virtual sample.
  std::uint32_t head = 0;
  while (head < dstW && taps[head].index < 0) ++head;
  for (std::uint32_t x = dstW; x-- > head;) {
    const std::int32_t index = taps[x].index;  // packed fields: read by value
    const std::int32_t w0 = taps[x].w0, w1 = taps[x].w1;
    const std::uint8_t* a = src + std::min(index, last) * Channels;
    const std::uint8_t* b = src + std::min(index + 1, last) * Channels;
    std::int32_t out[Channels];
    for (int ch = 0; ch < Channels; ++ch) out[ch] = (a[ch] * w0 + b[ch] * w1 + 4) >> 7;
    for (int ch = 0; ch < Channels; ++ch) dst[x * Channels + ch] = static_cast<std::uint8_t>(out[ch]);
  }
  for (std::uint32_t x = head; x-- > 0;) {
    const std::int32_t w0 = taps[x].w0, w1 = taps[x].w1;
    for (int ch = 0; ch < Channels; ++ch)
      dst[x * Channels + ch] = static_cast<std::uint8_t>((virt[ch] * w0 + first[ch] * w1 + 4) >> 7);
  }
}

template <int Channels>
void HorzDown(const std::uint8_t* src, std::ptrdiff_t srcStep, std::uint8_t* dst, std::ptrdiff_t dstStep,
              std::uint32_t rows, std::uint32_t srcW, std::uint32_t dstW, const DownscaleTapList* lists) {
  const auto width = static_cast<std::int32_t>(srcW);
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t x = 0; x < dstW; ++x)
      HorzDownSample<Channels>(src + r * srcStep, width, lists[x], dst + r * dstStep + x * Channels);
}

void VertUp(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t span, std::uint8_t w0,
            std::uint8_t w1) {
  if (w0 == 128) {
    if (out != a) std::memmove(out, a, span);
    return;
  }
  VertUpSamples(a, b, out, 0, span, w0, w1);
}

void VertDown(const BandRows& rows, std::int64_t offset, const DownscaleTapList& list, std::uint8_t* out,
              std::size_t span) {
  VertDownSamples(rows, offset, list, out, 0, span);
}

constexpr ScaleKernels kPlainScale{"plain",       HorzUp<1>, HorzUp<3>, HorzDown<1>, HorzDown<3>,
                              VertUp,        VertDown};

}  // namespace

const ScaleKernels& PlainScaleKernels() noexcept { return kPlainScale; }

const ScaleKernels& SelectedScaleKernels() noexcept {
  static const ScaleKernels& chosen = []() -> const ScaleKernels& {
    const FastPaths& paths = EnabledFastPaths();
    if (paths.avx2 && Avx2ScaleKernels() != nullptr) return *Avx2ScaleKernels();
    if (paths.sse2 && Sse2ScaleKernels() != nullptr) return *Sse2ScaleKernels();
    return kPlainScale;
  }();
  return chosen;
}

}  // namespace rastil
