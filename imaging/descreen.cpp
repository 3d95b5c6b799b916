// Descreen exports: halftone screens removed band by band or over a region
// with the kernel that the resolution and the screen frequency choose.
#include <cstring>

#include "imaging/band_rows.h"
#include "imaging/descreen_kernel.h"

namespace rastil {
namespace {

ImageOpResult RunDescreen(int pixelBytes, const BYTE* src, BYTE* dst, DWORD bpl, DWORD width, DWORD lines,
                          DWORD direction, DWORD lpi, DWORD resolution1, DWORD resolution2, DWORD bandStateSlot,
                          BYTE* history, ImageRegion* region) noexcept {
  const std::uint8_t state = SlotByte(bandStateSlot);
  const bool regionMode = state == static_cast<std::uint8_t>(BandState::Region);
  const bool starts =
      state == static_cast<std::uint8_t>(BandState::First) || state == static_cast<std::uint8_t>(BandState::Only);
  if (AnyNull({src, dst})) return ImageOpResult::NullPointer;
  if (state < static_cast<std::uint8_t>(BandState::Region) && history == nullptr) return ImageOpResult::NullPointer;
  if (AnyZero({bpl, lines, width})) return ImageOpResult::ImageUnexist;
  if (state > static_cast<std::uint8_t>(BandState::Region)) return ImageOpResult::OutOfLevel;
  // The history of an image needs its first two rows; a one-row first band
  // has no consistent state to hand on.
  if (starts && lines < 2) return ImageOpResult::ImageSizeTooSmall;

  const bool bottomUp = IsBottomUp(direction);
  const std::uint8_t id = DescreenKernelId(static_cast<std::uint16_t>(resolution1 & 0xFFFFu),
                                           static_cast<std::uint16_t>(resolution2 & 0xFFFFu), SlotByte(lpi));
  const DescreenKernels& kernels = DescreenKernelsForCall();
  const DescreenFamily family = &kernels == &PlainDescreenKernels() ? PlainFamilyOf(id) : FastFamilyOf(id);
  const DescreenJob job = kernels.job(family, pixelBytes, id, bottomUp);
  const std::ptrdiff_t step = bottomUp ? -static_cast<std::ptrdiff_t>(bpl) : static_cast<std::ptrdiff_t>(bpl);

  // Where the rows start, how wide they are, and whose history they use.
  const BYTE* first = nullptr;
  BYTE* out = nullptr;
  DWORD rowWidth = width, rows = 0;
  WorkBuffer own;
  if (regionMode) {
    ImageRegion r{0, 0, static_cast<LONG>(width - 1), static_cast<LONG>(lines - 1)};
    if (region != nullptr) {
      NormalizeRegion(region, r.right, r.bottom);
      r = *region;
    }
    rowWidth = static_cast<DWORD>(r.right - r.left + 1);
    rows = static_cast<DWORD>(r.bottom - r.top + 1);
    if (rowWidth < 3 || rows < 3) return ImageOpResult::ImageSizeTooSmall;
    own = WorkBuffer::Take(4 * static_cast<std::size_t>(bpl));
    if (!own) return ImageOpResult::MemoryAllocateFail;
    history = own.Bytes();
    const std::size_t firstRow = bottomUp ? lines - 1 - static_cast<DWORD>(r.top) : static_cast<DWORD>(r.top);
    const std::size_t offset = firstRow * bpl + static_cast<std::size_t>(r.left) * pixelBytes;
    first = src + offset;
    out = dst + offset;
  } else {
    first = BandRow(src, bpl, lines, bottomUp, 0);
    rows = starts ? lines - 2 : lines;
    out = BandRow(dst, bpl, rows == 0 ? 1 : rows, bottomUp, 0);
  }

  // A row too narrow for the kernel is left alone (after the history is
  // set up, as a first band always does).
  const bool refused = job.row == nullptr || rowWidth < job.minWidth;
  DescreenRows loop;
  if (!refused) {
    loop = DescreenRows::Prepare(job, rowWidth);
    if (!loop) return ImageOpResult::MemoryAllocateFail;
  }
  if (starts || regionMode) {
    const std::size_t span = static_cast<std::size_t>(rowWidth) * pixelBytes;
    for (int k = 0; k < 3; ++k) std::memmove(history + k * static_cast<std::size_t>(bpl), first, span);
    std::memmove(history + 3 * static_cast<std::size_t>(bpl), first + step, span);
    if (rows > 0) first += 2 * step;  // the window starts at the third row
  }
  if (!refused) loop.Run(first, out, bpl, rows, bottomUp, history, !regionMode);
  return kOk;
}

}  // namespace
}  // namespace rastil

using namespace rastil;

ImageOpResult WINAPI DescreenGray(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                  DWORD direction, DWORD lpi, DWORD resolution1, DWORD resolution2, DWORD bandState,
                                  BYTE* history, ImageRegion* region) {
  return RunDescreen(1, src, dst, bytesPerLine, width, lines, direction, lpi, resolution1, resolution2, bandState,
                     history, region);
}

ImageOpResult WINAPI DescreenColor(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                   DWORD direction, DWORD lpi, DWORD resolution1, DWORD resolution2,
                                   DWORD bandState, BYTE* history, ImageRegion* region) {
  return RunDescreen(3, src, dst, bytesPerLine, width, lines, direction, lpi, resolution1, resolution2, bandState,
                     history, region);
}
