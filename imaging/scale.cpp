// Scaling exports: band by band with state (ScalingGray, ScalingColor), one
// band at a time without state (the ByBand pair), and the mapping of a
// destination rectangle back to the source (GetScaleSrcByDst).
//
// Passes are separable: horizontal over rows, vertical over columns. Where a
// pass works in place it orders its writes so that, in either direction, no
// row or sample is overwritten before it is read; combinations that cannot
// work in place stage the source band through a copy first. In-place output
// therefore equals out-of-place output.
#include "imaging/scale.h"

#include <algorithm>
#include <cstring>

#include "imaging/common.h"
#include "imaging/scale_kernel.h"
#include "imaging/scale_tables.h"

namespace rastil {
namespace {

enum class Change { Shrink, Equal, Grow };
Change Compare(std::uint32_t from, std::uint32_t to) noexcept {
  return to > from ? Change::Grow : (to < from ? Change::Shrink : Change::Equal);
}

// A buffer of rows: base (lowest byte), stride, count.
struct Rows {
  std::uint8_t* base;
  std::size_t bpl;
  std::uint32_t lines;
  std::uint8_t* Memory(std::uint32_t m) const noexcept { return base + static_cast<std::size_t>(m) * bpl; }
  // Row i in processing order.
  std::uint8_t* Processing(std::uint32_t i, bool bottomUp) const noexcept {
    return Memory(bottomUp ? lines - 1 - i : i);
  }
};

BandRows ReadRows(const Rows& rows, bool bottomUp, const std::uint8_t* previous) noexcept {
  RowWalk<const std::uint8_t> walk(rows.base, static_cast<DWORD>(rows.bpl), rows.lines, bottomUp);
  return BandRows{walk.Row(0), walk.Step(), rows.lines, previous};
}

bool Overlaps(const std::uint8_t* a, std::size_t aBytes, const std::uint8_t* b, std::size_t bBytes) noexcept {
  auto pa = reinterpret_cast<std::uintptr_t>(a);
  auto pb = reinterpret_cast<std::uintptr_t>(b);
  return pa < pb + bBytes && pb < pa + aBytes;
}

// Where the band's rows go inside a destination of `outLines` rows so that
// the vertical enlarge can work in place: band row i (in processing order)
// in the memory row of target row i.
Rows BandPlace(std::uint8_t* dst, std::size_t bpl, std::uint32_t lines, std::uint32_t outLines,
               bool bottomUp) noexcept {
  std::size_t first = bottomUp ? static_cast<std::size_t>(outLines - lines) * bpl : 0;
  return Rows{dst + first, bpl, lines};
}

// ---- Passes ----

// Horizontal enlarge: rows from the highest address down, so a destination
// row at a wider stride never overwrites a source row still to be read.
void HorzUpscale(const ScaleKernels& k, int channels, const Rows& src, std::uint32_t srcW, const Rows& dst,
                 std::uint32_t dstW, const ScaleTable& table) {
  auto row = channels == 1 ? k.horzUpGray : k.horzUpColor;
  for (std::uint32_t m = src.lines; m-- > 0;) row(src.Memory(m), dst.Memory(m), srcW, dstW, table.up());
}

// Horizontal reduce, all rows with one call; never in place.
void HorzDownscale(const ScaleKernels& k, int channels, const Rows& src, std::uint32_t srcW, const Rows& dst,
                   std::uint32_t dstW, const ScaleTable& table) {
  auto rows = channels == 1 ? k.horzDownGray : k.horzDownColor;
  rows(src.base, static_cast<std::ptrdiff_t>(src.bpl), dst.base, static_cast<std::ptrdiff_t>(dst.bpl), src.lines, srcW,
       dstW, table.down());
}

void HorzScale(const ScaleKernels& k, int channels, const Rows& src, std::uint32_t srcW, const Rows& dst,
               std::uint32_t dstW, const ScaleTable& table) {
  if (table.kind() == ScaleTable::Kind::Up) {
    HorzUpscale(k, channels, src, srcW, dst, dstW, table);
  } else {
    HorzDownscale(k, channels, src, srcW, dst, dstW, table);
  }
}

// Vertical enlarge of `dst.lines` target rows from the band `src`; the
// target rows' entries start at tgtDone, the band's rows at srcDone. Target
// row j reads band rows up to j only, so producing the rows from the last
// to the first works in place whenever band row i sits where target row i
// goes: at the start of dst for top-down rows, at its end for bottom-up
// rows (see BandPlace).
void VertUpscale(const ScaleKernels& k, const Rows& src, const std::uint8_t* previous, const Rows& dst,
                 std::size_t span, std::int64_t srcDone, std::int64_t tgtDone, bool bottomUp,
                 const ScaleTable& table) {
  BandRows rows = ReadRows(src, bottomUp, previous);
  const UpscaleTap* taps = table.up();
  for (std::uint32_t j = dst.lines; j-- > 0;) {
    const UpscaleTap& tap = taps[tgtDone + j];
    std::int64_t a = tap.index - srcDone;
    k.vertUp(rows.Row(a), rows.Row(a + 1), dst.Processing(j, bottomUp), span, tap.w0, tap.w1);
  }
}

// Vertical reduce; never in place.
void VertDownscale(const ScaleKernels& k, const Rows& src, const std::uint8_t* previous, const Rows& dst,
                   std::size_t span, std::int64_t srcDone, std::int64_t tgtDone, bool bottomUp,
                   const ScaleTable& table) {
  BandRows rows = ReadRows(src, bottomUp, previous);
  const DownscaleTapList* lists = table.down();
  for (std::uint32_t j = 0; j < dst.lines; ++j)
    k.vertDown(rows, srcDone, lists[tgtDone + j], dst.Processing(j, bottomUp), span);
}

void VertScale(const ScaleKernels& k, const Rows& src, const std::uint8_t* previous, const Rows& dst,
               std::size_t span, std::int64_t srcDone, std::int64_t tgtDone, bool bottomUp,
               const ScaleTable& table) {
  if (table.kind() == ScaleTable::Kind::Up) {
    VertUpscale(k, src, previous, dst, span, srcDone, tgtDone, bottomUp, table);
  } else {
    VertDownscale(k, src, previous, dst, span, srcDone, tgtDone, bottomUp, table);
  }
}

// ---- One band ----

struct ScaleBand {
  int channels;
  const std::uint8_t* src;
  std::uint8_t* dst;
  std::uint32_t srcBpl, srcW, lines;  // lines: source rows of the band
  std::uint32_t dstBpl, dstW, outLines;
  bool bottomUp;
  Change width, height;
  const std::uint8_t* previous;  // the source row before the band (source stride)
  std::int64_t srcDone, tgtDone;
};

// Runs the passes of one band once the tables and buffers exist. tempRow
// (destination stride) holds the previous row scaled horizontally.
ImageOpResult RunPasses(const ScaleBand& b, const ScaleTable& horz, const ScaleTable& vert, std::uint8_t* tempRow) {
  const ScaleKernels& k = SelectedScaleKernels();
  const std::size_t srcSpan = static_cast<std::size_t>(b.srcW) * b.channels;
  const std::size_t dstSpan = static_cast<std::size_t>(b.dstW) * b.channels;
  const std::size_t srcBytes = static_cast<std::size_t>(b.lines) * b.srcBpl;
  const std::size_t dstBytes = static_cast<std::size_t>(b.outLines) * b.dstBpl;

  // Can the combination run with source and destination as they are?
  bool sameStart = b.src == b.dst;
  bool inPlaceOk = false;
  if (b.width == Change::Grow && b.height != Change::Shrink) {
    inPlaceOk = sameStart && b.dstBpl >= b.srcBpl;
  } else if (b.width == Change::Equal && b.height == Change::Grow) {
    inPlaceOk = sameStart && b.dstBpl == b.srcBpl;
  }
  PageBuffer staged;
  Rows src{const_cast<std::uint8_t*>(b.src), b.srcBpl, b.lines};
  if (!inPlaceOk && Overlaps(b.src, srcBytes, b.dst, dstBytes)) {
    staged = PageBuffer::Commit(srcBytes);
    if (!staged) return ImageOpResult::MemoryAllocateFail;
    std::memcpy(staged.Bytes(), b.src, srcBytes);
    src.base = staged.Bytes();
  }
  Rows dst{b.dst, b.dstBpl, b.outLines};

  if (b.height == Change::Equal) {
    HorzScale(k, b.channels, src, b.srcW, Rows{b.dst, b.dstBpl, b.lines}, b.dstW, horz);
    return kOk;
  }
  if (b.width == Change::Equal) {
    if (b.height == Change::Grow && src.base == b.dst) {
      // In place: move the band to where its rows' targets are.
      Rows placed = BandPlace(b.dst, b.dstBpl, b.lines, b.outLines, b.bottomUp);
      std::memmove(placed.base, src.base, srcBytes);
      src = placed;
    }
    VertScale(k, src, b.previous, dst, srcSpan, b.srcDone, b.tgtDone, b.bottomUp, vert);
    return kOk;
  }
  if (b.width == Change::Grow && b.height == Change::Shrink) {
    // Reduce the height first at source width, into dst at the source stride
    // (or a work band when dst rows are narrower), then widen in place.
    PageBuffer work;
    Rows mid{b.dst, b.srcBpl, b.outLines};
    if (b.dstBpl < b.srcBpl) {
      work = PageBuffer::Commit(static_cast<std::size_t>(b.outLines) * b.srcBpl);
      if (!work) return ImageOpResult::MemoryAllocateFail;
      mid.base = work.Bytes();
    }
    VertDownscale(k, src, b.previous, mid, srcSpan, b.srcDone, b.tgtDone, b.bottomUp, vert);
    HorzUpscale(k, b.channels, mid, b.srcW, dst, b.dstW, horz);
    return kOk;
  }
  // Horizontal first, the previous row too, then vertical.
  HorzScale(k, b.channels, Rows{const_cast<std::uint8_t*>(b.previous), b.srcBpl, 1}, b.srcW,
            Rows{tempRow, b.dstBpl, 1}, b.dstW, horz);
  if (b.height == Change::Grow) {
    // The band's rows widen or narrow into dst, where the vertical pass then
    // enlarges them in place. Rows move to higher addresses only, so the
    // horizontal pass can run in place too.
    Rows band = BandPlace(b.dst, b.dstBpl, b.lines, b.outLines, b.bottomUp);
    HorzScale(k, b.channels, src, b.srcW, band, b.dstW, horz);
    VertUpscale(k, band, tempRow, dst, dstSpan, b.srcDone, b.tgtDone, b.bottomUp, vert);
    return kOk;
  }
  // Both shrink: the narrowed rows stream through a ring of as many rows as
  // one target row's taps can span (plus one block), narrowed in blocks of
  // kBlock rows just before the first target row that reads them. The
  // caller's source is never written.
  constexpr std::uint32_t kBlock = 8;
  std::uint32_t ringRows = kBlock;
  while (ringRows < std::min(vert.capacity() + kBlock, b.lines)) ringRows <<= 1;
  PageBuffer ring = PageBuffer::Commit(static_cast<std::size_t>(ringRows) * b.dstBpl);
  if (!ring) return ImageOpResult::MemoryAllocateFail;
  auto narrow = b.channels == 1 ? k.horzDownGray : k.horzDownColor;
  const RowWalk<const std::uint8_t> in(src.base, static_cast<DWORD>(src.bpl), src.lines, b.bottomUp);
  BandRows rows{ring.Bytes(), static_cast<std::ptrdiff_t>(b.dstBpl), b.lines, tempRow, ringRows - 1};
  const DownscaleTapList* lists = vert.down();
  std::uint32_t narrowed = 0;  // band rows [0, narrowed) are in the ring
  for (std::uint32_t j = 0; j < b.outLines; ++j) {
    const DownscaleTapList& list = lists[b.tgtDone + j];
    std::int64_t last = -1;
    for (std::uint32_t t = 0; t < list.count; ++t) last = std::max<std::int64_t>(last, list.taps[t].index - b.srcDone);
    last = std::min<std::int64_t>(last, b.lines - 1);
    while (static_cast<std::int64_t>(narrowed) <= last) {
      std::uint32_t count = std::min(kBlock, b.lines - narrowed);
      narrow(in.Row(narrowed), in.Step(), ring.Bytes() + (narrowed & (ringRows - 1)) * b.dstBpl,
             static_cast<std::ptrdiff_t>(b.dstBpl), count, b.srcW, b.dstW, horz.down());
      narrowed += count;
    }
    k.vertDown(rows, b.srcDone, list, dst.Processing(j, b.bottomUp), dstSpan);
  }
  return kOk;
}

// The previous row at the first band: the band's first row extrapolated
// backwards from its second (2 * R0 - R1), or a copy of R0 for one line.
void ExtrapolatePreviousRow(std::uint8_t* out, const std::uint8_t* src, std::uint32_t bpl, std::uint32_t lines,
                            bool bottomUp) {
  RowWalk<const std::uint8_t> walk(src, bpl, lines, bottomUp);
  const std::uint8_t* r0 = walk.Row(0);
  if (lines < 2) {
    std::memcpy(out, r0, bpl);
    return;
  }
  const std::uint8_t* r1 = walk.Row(1);
  for (std::uint32_t k = 0; k < bpl; ++k) out[k] = ClampByte(2 * r0[k] - r1[k]);
}

// ---- State of the band-by-band exports ----

struct ScalingState {
  std::uint32_t srcDone = 0;
  std::uint32_t tgtDone = 0;
  ScaleTable horz;
  ScaleTable vert;
};
ScalingState g_grayState;
ScalingState g_colorState;

ImageOpResult ScaleStateful(ScalingState& state, int channels, const BYTE* src, BYTE* dst, DWORD srcBpl, DWORD srcW,
                            DWORD bandLines, DWORD srcTotal, DWORD dstBpl, DWORD dstW, DWORD dstTotal,
                            DWORD direction, DWORD bandStateSlot, const BYTE* previousRow) {
  std::uint8_t bandState = SlotByte(bandStateSlot);
  if (bandState > 3) bandState = 3;
  const bool starts = bandState == 0 || bandState == 3;
  const bool ends = bandState == 2 || bandState == 3;
  const Change width = Compare(srcW, dstW);
  const Change height = Compare(srcTotal, dstTotal);

  if (AnyNull({src, dst})) return ImageOpResult::NullPointer;
  // A continuation band reads the caller's previous row whenever rows are resampled.
  if (!starts && height != Change::Equal && previousRow == nullptr) return ImageOpResult::NullPointer;
  if (AnyZero({srcBpl, bandLines, srcW, dstBpl})) return ImageOpResult::ImageUnexist;
  if (AnyZero({srcTotal, dstW, dstTotal})) return ImageOpResult::ImageUnexist;
  if (starts) state.srcDone = state.tgtDone = 0;
  if (width == Change::Equal && height == Change::Equal) return ImageOpResult::WrongScaleRatio;

  // Rows past the end of the image are not part of it.
  const std::uint32_t remaining = state.srcDone < srcTotal ? srcTotal - state.srcDone : 0;
  const std::uint32_t lines = std::min<std::uint32_t>(bandLines, remaining);
  const std::uint32_t outLines = RowsForBand(state.srcDone, bandLines, srcTotal, dstTotal);
  const bool bottomUp = IsBottomUp(direction);

  PageBuffer tempRow;
  PageBuffer ownPrevious;
  if (height != Change::Equal) {
    tempRow = PageBuffer::Commit(dstBpl);
    if (!tempRow) return ImageOpResult::MemoryAllocateFail;
    if (starts) {
      ownPrevious = PageBuffer::Commit(srcBpl);
      if (!ownPrevious) return ImageOpResult::MemoryAllocateFail;
      ExtrapolatePreviousRow(ownPrevious.Bytes(), src, srcBpl, bandLines, bottomUp);
      previousRow = ownPrevious.Bytes();
    }
  }

  if (starts) {
    // A new image replaces whatever an abandoned one left behind.
    state.horz.Release();
    state.vert.Release();
    ScaleTable horz, vert;
    if (ImageOpResult r = MakeScaleTable(&horz, srcW, dstW); r != kOk) return r;
    if (ImageOpResult r = MakeScaleTable(&vert, srcTotal, dstTotal); r != kOk) return r;
    state.horz = std::move(horz);
    state.vert = std::move(vert);
  } else if ((width != Change::Equal && !state.horz.Fits(srcW, dstW)) ||
             (height != Change::Equal && !state.vert.Fits(srcTotal, dstTotal))) {
    // No table for this geometry: the first band failed or was of another image.
    return ImageOpResult::NullPointer;
  }

  if (lines > 0) {
    // For bottom-up rows the rows kept are the first in processing order,
    // which are the highest in memory.
    const std::size_t skipped = bottomUp ? static_cast<std::size_t>(bandLines - lines) * srcBpl : 0;
    ScaleBand band{channels, src + skipped, dst, srcBpl, srcW, lines, dstBpl, dstW, outLines, bottomUp, width, height,
              previousRow, state.srcDone, state.tgtDone};
    if (ImageOpResult r = RunPasses(band, state.horz, state.vert, tempRow.Bytes()); r != kOk) {
      // A failed call keeps no tables it built.
      if (starts) {
        state.horz.Release();
        state.vert.Release();
      }
      return r;
    }
  }

  if (ends) {
    state.horz.Release();
    state.vert.Release();
  } else {
    state.srcDone += bandLines;
    state.tgtDone += outLines;
  }
  return kOk;
}

// The tables of this thread's last stateless band. The bands of a page
// share their geometry, so the tables are built once a page instead of
// once a band (for a band of 16 rows, building them cost as much as the
// scaling).
struct BandTables {
  ScaleTable horz, vert;
};
thread_local BandTables t_bandTables;

// `kept` made for s to t unless it is already; an axis that keeps its
// size needs no table.
ImageOpResult KeepTable(ScaleTable& kept, std::uint32_t s, std::uint32_t t) {
  if (s == t || kept.Fits(s, t)) return kOk;
  kept.Release();
  return MakeScaleTable(&kept, s, t);
}

ImageOpResult ScaleOneBand(int channels, const BYTE* src, BYTE* dst, DWORD srcBpl, DWORD srcW, DWORD srcLines,
                           DWORD dstBpl, DWORD dstW, DWORD dstLines, DWORD direction, const BYTE* neighbourRow) {
  if (AnyNull({src, dst})) return ImageOpResult::NullPointer;
  if (AnyZero({srcBpl, srcLines, srcW, dstBpl})) return ImageOpResult::ImageUnexist;
  if (AnyZero({dstW, dstLines})) return ImageOpResult::ImageUnexist;
  const Change width = Compare(srcW, dstW);
  const Change height = Compare(srcLines, dstLines);
  if (width == Change::Equal && height == Change::Equal) {
    std::memmove(dst, src, static_cast<std::size_t>(srcBpl) * srcLines);
    return kOk;
  }
  PageBuffer tempRow;
  if (height != Change::Equal) {
    tempRow = PageBuffer::Commit(dstBpl);
    if (!tempRow) return ImageOpResult::MemoryAllocateFail;
  }
  if (ImageOpResult r = KeepTable(t_bandTables.horz, srcW, dstW); r != kOk) return r;
  if (ImageOpResult r = KeepTable(t_bandTables.vert, srcLines, dstLines); r != kOk) return r;
  const ScaleTable none;
  const ScaleTable& horz = width == Change::Equal ? none : t_bandTables.horz;
  const ScaleTable& vert = height == Change::Equal ? none : t_bandTables.vert;
  if (height != Change::Equal && neighbourRow == nullptr) return ImageOpResult::NullPointer;
  ScaleBand band{channels, src,    dst,   srcBpl,       srcW, srcLines, dstBpl, dstW, dstLines, IsBottomUp(direction),
            width,    height, neighbourRow, 0, 0};
  return RunPasses(band, horz, vert, tempRow.Bytes());
}

// One axis of GetScaleSrcByDst.
struct Span {
  std::int32_t from, to;
};
Span MapAxis(std::int32_t srcOrg, std::int32_t srcSize, std::int32_t dstOrg, std::int32_t dstSize,
             std::int32_t dstFrom, std::int32_t dstTo) noexcept {
  double k = static_cast<double>(srcSize) / static_cast<double>(dstSize);
  Span s;
  s.from = dstFrom == dstOrg ? srcOrg : srcOrg + ToInt32(static_cast<double>(dstFrom - dstOrg) * k + 0.5);
  s.to = dstTo == dstOrg + dstSize ? srcOrg + srcSize
                                   : srcOrg + ToInt32(static_cast<double>(dstTo - dstOrg) * k + 0.5);
  return s;
}

std::int32_t PointX(DWORD p) noexcept { return static_cast<std::int16_t>(p & 0xFFFFu); }
std::int32_t PointY(DWORD p) noexcept { return static_cast<std::int16_t>(p >> 16); }

}  // namespace

std::uint32_t RowsForBand(std::uint32_t srcDone, std::uint32_t lines, std::uint32_t srcTotal,
                          std::uint32_t dstTotal) noexcept {
  if (srcTotal == 0) return 0;
  using Wide = unsigned __int128;
  Wide begin = std::min<std::uint64_t>(srcDone, srcTotal);
  Wide end = std::min<std::uint64_t>(static_cast<std::uint64_t>(srcDone) + lines, srcTotal);
  return static_cast<std::uint32_t>(dstTotal * end / srcTotal - dstTotal * begin / srcTotal);
}

}  // namespace rastil

using namespace rastil;

ImageOpResult WINAPI ScalingGray(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth, DWORD bandLines,
                                 DWORD srcTotalHeight, DWORD dstBytesPerLine, DWORD dstWidth, DWORD dstTotalHeight,
                                 DWORD direction, DWORD bandState, const BYTE* previousRow) {
  return ScaleStateful(g_grayState, 1, src, dst, srcBytesPerLine, srcWidth, bandLines, srcTotalHeight,
                       dstBytesPerLine, dstWidth, dstTotalHeight, direction, bandState, previousRow);
}

ImageOpResult WINAPI ScalingColor(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth, DWORD bandLines,
                                  DWORD srcTotalHeight, DWORD dstBytesPerLine, DWORD dstWidth, DWORD dstTotalHeight,
                                  DWORD direction, DWORD bandState, const BYTE* previousRow) {
  return ScaleStateful(g_colorState, 3, src, dst, srcBytesPerLine, srcWidth, bandLines, srcTotalHeight,
                       dstBytesPerLine, dstWidth, dstTotalHeight, direction, bandState, previousRow);
}

ImageOpResult WINAPI ScalingGrayByBand(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth,
                                       DWORD srcLines, DWORD dstBytesPerLine, DWORD dstWidth, DWORD dstLines,
                                       DWORD direction, const BYTE* neighbourRow) {
  return ScaleOneBand(1, src, dst, srcBytesPerLine, srcWidth, srcLines, dstBytesPerLine, dstWidth, dstLines,
                      direction, neighbourRow);
}

ImageOpResult WINAPI ScalingColorByBand(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth,
                                        DWORD srcLines, DWORD dstBytesPerLine, DWORD dstWidth, DWORD dstLines,
                                        DWORD direction, const BYTE* neighbourRow) {
  return ScaleOneBand(3, src, dst, srcBytesPerLine, srcWidth, srcLines, dstBytesPerLine, dstWidth, dstLines,
                      direction, neighbourRow);
}

LONG WINAPI GetScaleSrcByDst(DWORD srcOrigin, DWORD srcSize, DWORD dstOrigin, DWORD dstSize, DWORD dstFrom,
                             DWORD dstTo, ScaleSrcRect* out, DWORD flip) {
  Span y = MapAxis(PointY(srcOrigin), PointY(srcSize), PointY(dstOrigin), PointY(dstSize), PointY(dstFrom),
                   PointY(dstTo));
  Span x = MapAxis(PointX(srcOrigin), PointX(srcSize), PointX(dstOrigin), PointX(dstSize), PointX(dstFrom),
                   PointX(dstTo));
  if (flip != 0) {
    std::int32_t mirror = 2 * PointY(srcOrigin) + PointY(srcSize);
    y = Span{mirror - y.to, mirror - y.from};
  }
  if (PointX(srcSize) == 1) x = Span{PointX(srcOrigin), PointX(srcOrigin) + 1};
  if (PointY(srcSize) == 1) y = Span{PointY(srcOrigin), PointY(srcOrigin) + 1};
  if (out != nullptr) *out = ScaleSrcRect{static_cast<WORD>(x.from), static_cast<WORD>(y.from),
                                          static_cast<WORD>(x.to), static_cast<WORD>(y.to)};
  return 1;
}
