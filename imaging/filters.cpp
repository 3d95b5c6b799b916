// Neighbourhood filter exports: blur, sharpen, unsharp mask, make-clear and
// median, for gray and colour rows, band by band or over a region.
#include <cstring>

#include "imaging/band_rows.h"
#include "imaging/filter_kernel.h"

namespace rastil {
namespace {

// Turns each exported call into one FilterJob and runs it over rows, with RunFilter as the common
// path behind all the exports. ChooseFilterJob maps the operation and level to a kernel type and
// strength, and FilterRows then carries the job through the rows. Bands of one image must arrive
// in order with the same history buffer, stride, width and operation, because the two rows kept
// there link one band to the next. The first band delivers one row less than it receives. Region
// calls need no history and stand alone.
enum class FilterOp { Blur, Sharpen, Unsharp, MakeClear, Median };

// Kernel type and strength as MakeClear hands them to Filter3x3Job.
struct Strength {
  std::uint8_t type;
  std::uint8_t m;
};

// Levels 1 to 12 pick their own table entry, and 129 to 140 pick the same entries with m doubled.
// Level 130 gives v = 2, so m = 11 becomes 22.
Strength MakeClearStrength(std::uint8_t level) noexcept {
  static constexpr Strength kTable[13] = {
      {EightNeighbourSharpen, 10},                                                              // other values
      {EightNeighbourSharpen, 10}, {EightNeighbourSharpen, 11}, {EightNeighbourSharpen, 13},  // 1 to 3
      {EightNeighbourSharpen, 14}, {EightNeighbourSharpen, 19},                                // 4, 5
      {FourNeighbourSharpen, 6},   {FourNeighbourSharpen, 7},   {FourNeighbourSharpen, 8},     // 6 to 8
      {FourNeighbourSharpen, 10},  {FourNeighbourSharpen, 13},  {FourNeighbourSharpen, 16},    // 9 to 11
      {FourNeighbourSharpen, 20},                                                              // 12
  };
  const bool doubled = level > 128;
  const std::uint32_t v = doubled ? level - 128u : level;
  // Entry 0 catches levels outside both ranges. Level 128 is not above 128, so it lands here
  // undoubled with m = 10, while level 200 gives v = 72 and lands here with m = 20.
  Strength s = kTable[v <= 12 ? v : 0];
  // The largest entry is 20, so the doubled value is at most 40 and fits the byte.
  if (doubled) s.m = static_cast<std::uint8_t>(2 * s.m);
  return s;
}

// Levels 1 to 3 map to falling numbers, the same for gray and colour. Only the default depends on
// the pixel size: gray falls back to the level 1 value, colour to the level 2 value.
std::uint8_t SharpenStrength(std::uint8_t level, int pixelBytes) noexcept {
  switch (level) {
    case 1:
      return 19;
    case 2:
      return 16;
    case 3:
      return 13;
    default:
      return pixelBytes == 1 ? 19 : 16;
  }
}

FilterJob ChooseFilterJob(FilterOp op, const FilterKernels& k, int pixelBytes, std::uint8_t level,
                          bool bottomUp) noexcept {
  switch (op) {
    case FilterOp::Blur:
      // Levels 2 and 3 select the two 5x3 kernels; other levels, 0 included, get the plain 3x3
      // mean.
      if (level == 2) return Blur5x3Job(k, pixelBytes, Weighted5x3, bottomUp);
      if (level == 3) return Blur5x3Job(k, pixelBytes, Box5x3, bottomUp);
      return Filter3x3Job(k, pixelBytes, BoxMean3x3, 0, bottomUp);
    case FilterOp::Sharpen:
      return Filter3x3Job(k, pixelBytes, EightNeighbourSharpen, SharpenStrength(level, pixelBytes), bottomUp);
    case FilterOp::Unsharp:
      // The level goes through unchanged, with no table or default in between.
      return Filter3x3Job(k, pixelBytes, UnsharpCross, level, bottomUp);
    case FilterOp::MakeClear: {
      Strength s = MakeClearStrength(level);
      return Filter3x3Job(k, pixelBytes, s.type, s.m, bottomUp);
    }
    // Median leaves the switch for the final return, which also gives the function a result on
    // every path.
    case FilterOp::Median:
      break;
  }
  return Median3x3Job(k, pixelBytes, bottomUp);
}

ImageOpResult RunFilter(FilterOp op, int pixelBytes, const BYTE* src, BYTE* dst, DWORD bpl, DWORD width,
                        DWORD lines, DWORD direction, DWORD levelSlot, DWORD bandStateSlot, BYTE* history,
                        ImageRegion* region) noexcept {
  const std::uint8_t state = SlotByte(bandStateSlot);
  const bool regionMode = state == static_cast<std::uint8_t>(BandState::Region);
  if (AnyNull({src, dst})) return ImageOpResult::NullPointer;
  // Only band calls need history; a region call may pass null. A state above Region skips this
  // test and is reported as OutOfLevel below.
  if (state < static_cast<std::uint8_t>(BandState::Region) && history == nullptr) return ImageOpResult::NullPointer;
  if (AnyZero({bpl, lines, width})) return ImageOpResult::ImageUnexist;
  if (state > static_cast<std::uint8_t>(BandState::Region)) return ImageOpResult::OutOfLevel;

  const bool bottomUp = IsBottomUp(direction);
  const FilterJob job = ChooseFilterJob(op, FilterKernelsForCall(), pixelBytes, SlotByte(levelSlot), bottomUp);
  const std::size_t span = static_cast<std::size_t>(width) * pixelBytes;

  if (regionMode) {
    // Region edges are inclusive, so the default covers the whole image and a region from 10 to 19
    // is 10 wide.
    ImageRegion r{0, 0, static_cast<LONG>(width - 1), static_cast<LONG>(lines - 1)};
    if (region != nullptr) {
      NormalizeRegion(region, r.right, r.bottom);
      r = *region;
    }
    const auto rw = static_cast<DWORD>(r.right - r.left + 1), rh = static_cast<DWORD>(r.bottom - r.top + 1);
    if (rw < 2 || rh < 2) return ImageOpResult::ImageSizeTooSmall;
    // Takes the place of the caller's history: two rows, spaced bpl apart.
    WorkBuffer own = WorkBuffer::Take(2 * static_cast<std::size_t>(bpl));
    FilterRows loop = FilterRows::Prepare(job, rw);
    // Both allocations are checked before the first write to dst.
    if (!own || !loop) return ImageOpResult::MemoryAllocateFail;
    // The region's top counts from the image's top, but a bottom-up image stores that row last.
    // With 100 lines and top = 10, the first row is memory row 89, and step then moves towards row
    // 88.
    const std::size_t firstRow = bottomUp ? lines - 1 - static_cast<DWORD>(r.top) : static_cast<DWORD>(r.top);
    const std::size_t offset = firstRow * bpl + static_cast<std::size_t>(r.left) * pixelBytes;
    const std::ptrdiff_t step = bottomUp ? -static_cast<std::ptrdiff_t>(bpl) : static_cast<std::ptrdiff_t>(bpl);
    // Both history rows start as the region's first row, so it also serves as its own upper
    // neighbour. The copies begin at column 0 of the buffer, whatever r.left is.
    std::memcpy(own.Bytes(), src + offset, static_cast<std::size_t>(rw) * pixelBytes);
    std::memcpy(own.Bytes() + bpl, src + offset, static_cast<std::size_t>(rw) * pixelBytes);
    // Reading starts one row after writing, since the first row is already in own. Source and
    // destination share offset and stride, so the result keeps its position in the image.
    loop.Run(src + offset + step, dst + offset, bpl, rh, bottomUp, own.Bytes(), false);
    return kOk;
  }

  FilterRows loop = FilterRows::Prepare(job, width);
  // Returning here leaves history and dst untouched.
  if (!loop) return ImageOpResult::MemoryAllocateFail;
  if (state == static_cast<std::uint8_t>(BandState::First) || state == static_cast<std::uint8_t>(BandState::Only)) {
    // The top row stands in for the row above it.
    const BYTE* first = BandRow(src, bpl, lines, bottomUp, 0);
    // History must hold two rows spaced bpl apart, because the second copy goes to history + bpl.
    std::memmove(history, first, span);
    std::memmove(history + bpl, first, span);
    // A row can be finished only when the one below it is known, so the last row waits in history:
    // 16 rows in give 15 out, hence the output height of lines - 1. A band of one row only fills
    // the history.
    if (lines > 1)
      loop.Run(BandRow(src, bpl, lines, bottomUp, 1), BandRow(dst, bpl, lines - 1, bottomUp, 0), bpl, lines - 1,
               bottomUp, history, true);
    return kOk;
  }
  // Later bands deliver as many rows as they receive, starting with the row held back before.
  // Bands of 16, 16 and 8 rows thus give 15 + 16 + 8 = 39 rows, one less than the image.
  loop.Run(BandRow(src, bpl, lines, bottomUp, 0), BandRow(dst, bpl, lines, bottomUp, 0), bpl, lines, bottomUp,
           history, true);
  return kOk;
}

}  // namespace
}  // namespace rastil

using namespace rastil;

ImageOpResult WINAPI BlurGray(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                              DWORD direction, DWORD blurKind, DWORD bandState, BYTE* history, ImageRegion* region) {
  return RunFilter(FilterOp::Blur, 1, src, dst, bytesPerLine, width, lines, direction, blurKind, bandState, history,
                   region);
}
// Width counts pixels, so with 3 bytes each a width of 100 spans 300 bytes; bytesPerLine stays in
// bytes.
ImageOpResult WINAPI BlurColor(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                               DWORD direction, DWORD blurKind, DWORD bandState, BYTE* history, ImageRegion* region) {
  return RunFilter(FilterOp::Blur, 3, src, dst, bytesPerLine, width, lines, direction, blurKind, bandState, history,
                   region);
}
ImageOpResult WINAPI SharpenGray(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                 DWORD direction, DWORD level, DWORD bandState, BYTE* history, ImageRegion* region) {
  return RunFilter(FilterOp::Sharpen, 1, src, dst, bytesPerLine, width, lines, direction, level, bandState, history,
                   region);
}
ImageOpResult WINAPI SharpenColor(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                  DWORD direction, DWORD level, DWORD bandState, BYTE* history, ImageRegion* region) {
  return RunFilter(FilterOp::Sharpen, 3, src, dst, bytesPerLine, width, lines, direction, level, bandState, history,
                   region);
}
ImageOpResult WINAPI UnsharpmaskGray(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                     DWORD direction, DWORD level, DWORD bandState, BYTE* history,
                                     ImageRegion* region) {
  return RunFilter(FilterOp::Unsharp, 1, src, dst, bytesPerLine, width, lines, direction, level, bandState, history,
                   region);
}
ImageOpResult WINAPI UnsharpmaskColor(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                      DWORD direction, DWORD level, DWORD bandState, BYTE* history,
                                      ImageRegion* region) {
  return RunFilter(FilterOp::Unsharp, 3, src, dst, bytesPerLine, width, lines, direction, level, bandState, history,
                   region);
}
// Accepts levels 1 to 12 and 129 to 140; others use the table's fallback entry.
ImageOpResult WINAPI MakeClearGray(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                   DWORD direction, DWORD level, DWORD bandState, BYTE* history,
                                   ImageRegion* region) {
  return RunFilter(FilterOp::MakeClear, 1, src, dst, bytesPerLine, width, lines, direction, level, bandState, history,
                   region);
}
ImageOpResult WINAPI MakeClearColor(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                    DWORD direction, DWORD level, DWORD bandState, BYTE* history,
                                    ImageRegion* region) {
  return RunFilter(FilterOp::MakeClear, 3, src, dst, bytesPerLine, width, lines, direction, level, bandState, history,
                   region);
}
// There is no level to choose; the 0 passed on is not read for Median.
ImageOpResult WINAPI MedianGray(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                DWORD direction, DWORD bandState, BYTE* history, ImageRegion* region) {
  return RunFilter(FilterOp::Median, 1, src, dst, bytesPerLine, width, lines, direction, 0, bandState, history,
                   region);
}
ImageOpResult WINAPI MedianColor(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                 DWORD direction, DWORD bandState, BYTE* history, ImageRegion* region) {
  return RunFilter(FilterOp::Median, 3, src, dst, bytesPerLine, width, lines, direction, 0, bandState, history,
                   region);
}
