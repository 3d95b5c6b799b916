// The band pipeline: one scanned band through the selected operations in
// their fixed order, with the filters' history rows and the line totals
// kept from the first band of an image to the band that completes it.
//
// The chain is walked twice per band: once without running anything, to
// know the geometry of the band it delivers (a bottom-up destination is
// given by its last byte, so its first byte follows from that geometry),
// then for real. Both walks follow the same rules, so the placement always
// matches what the steps write.
#include <algorithm>
#include <cstring>

#include "imaging/band_rows.h"
#include "imaging/scale.h"

namespace rastil {
namespace {

enum Step : int { kInvert, kMirror, kMedian, kDescreen, kBlur, kMakeClear, kSharpen, kUnsharp, kScaling, kToBW,
                  kHalftone, kStepCount };
constexpr WORD kStepBit[kStepCount] = {ImageOpInvert,   ImageOpMirror,   ImageOpMedian,    ImageOpDescreen,
                                       ImageOpBlur,     ImageOpMakeClear, ImageOpSharpen, ImageOpUnsharpMask,
                                       ImageOpScaling,  ImageOpToBW,     ImageOpHalftone};
// Rows each step holds back, and the two-row history slots it uses.
constexpr std::uint32_t kHeld[kStepCount] = {0, 0, 1, 2, 1, 1, 1, 1, 0, 0, 0};
constexpr std::uint32_t kSlots[kStepCount] = {0, 0, 1, 2, 1, 1, 1, 1, 1, 0, 0};

bool Heavy(int step) { return step >= kMedian; }

// The steps that run for an image kind, in chain order. Black-and-white
// images take only the point operations; with both 1-bit conversions
// selected only the threshold runs (the halftone would read 1-bit rows as
// gray ones).
WORD Applicable(BYTE kind, WORD op) {
  WORD mask = ImageOpInvert | ImageOpMirror;
  if (kind >= 1) {
    mask |= ImageOpMedian | ImageOpDescreen | ImageOpBlur | ImageOpMakeClear | ImageOpSharpen | ImageOpUnsharpMask |
            ImageOpScaling;
  }
  if (kind == 1) mask |= ImageOpToBW | ImageOpHalftone;
  WORD steps = op & mask;
  if (steps & ImageOpToBW) steps &= static_cast<WORD>(~ImageOpHalftone);
  return steps;
}

DWORD Align4(std::uint64_t bytes) { return static_cast<DWORD>((bytes + 3) & ~std::uint64_t{3}); }
DWORD OneBitRow(DWORD width) { return static_cast<DWORD>(((static_cast<std::uint64_t>(width) + 31) / 8) & ~3ull); }

struct PipelineState {
  bool active = false;
  WorkBuffer history;
  DWORD bytesPerLine = 0, width = 0;
  BYTE kind = 0;
  WORD steps = 0;
  DWORD totalLines = 0;  // H, less the rows held back
  DWORD srcDone = 0;     // rows the filters delivered in earlier bands
  DWORD tgtDone = 0;     // rows scaling delivered in earlier bands
  WORD started = 0;      // steps that have received rows of this image
  void Release() {
    history.Release();
    active = false;
  }
};
PipelineState g_pipeline;

struct PipelineBand {
  ImageOpParams p;  // the caller's fields, read once
  bool bottomUp;
  bool last;        // the band completes the image
  WORD steps;
};

struct Outcome {
  DWORD bpl, width, lines;
  DWORD filtered = 0;  // rows the filters delivered
  DWORD scaledRows = 0;
  bool anyStep = false;
  WORD started = 0;
  LONG failure = 0;  // the first failing step's result
};

void Note(Outcome& o, ImageOpResult r) {
  if (r != kOk && o.failure == 0) o.failure = static_cast<LONG>(r);
}

// Copies n rows between strides for the unscaled scaling step: the band's
// first n rows in processing order into an output band of n rows.
ImageOpResult CopyRows(const BYTE* from, DWORD fromBpl, DWORD lines, BYTE* to, DWORD toBpl, DWORD n,
                       bool bottomUp, std::size_t span) {
  WorkBuffer staged;
  if (from == to && (fromBpl != toBpl || lines != n)) {
    staged = WorkBuffer::Take(static_cast<std::size_t>(fromBpl) * lines);
    if (!staged) return ImageOpResult::MemoryAllocateFail;
    std::memcpy(staged.Bytes(), from, staged.Size());
    from = staged.Bytes();
  }
  for (DWORD j = 0; j < n; ++j) {
    DWORD m = bottomUp ? lines - n + j : j;
    std::memmove(to + static_cast<std::size_t>(j) * toBpl, from + static_cast<std::size_t>(m) * fromBpl, span);
  }
  return kOk;
}

ImageOpResult RunFilterStep(int step, const PipelineBand& b, BYTE* cur, BYTE* out, DWORD bpl, DWORD width, DWORD lines,
                            DWORD state, BYTE* slot) {
  const bool gray = b.p.kind == 1;
  const DWORD dir = b.bottomUp ? 1 : 0;
  switch (step) {
    case kMedian:
      return (gray ? MedianGray : MedianColor)(cur, out, bpl, width, lines, dir, state, slot, nullptr);
    case kDescreen:
      return (gray ? DescreenGray : DescreenColor)(cur, out, bpl, width, lines, dir, b.p.lpi, b.p.resolution1,
                                                   b.p.resolution2, state, slot, nullptr);
    case kBlur:
      return (gray ? BlurGray : BlurColor)(cur, out, bpl, width, lines, dir, b.p.blurKind, state, slot, nullptr);
    case kMakeClear:
      return (gray ? MakeClearGray : MakeClearColor)(cur, out, bpl, width, lines, dir, b.p.makeClearLevel, state,
                                                     slot, nullptr);
    case kSharpen:
      return (gray ? SharpenGray : SharpenColor)(cur, out, bpl, width, lines, dir, b.p.sharpenLevel, state, slot,
                                                 nullptr);
    default:
      return (gray ? UnsharpmaskGray : UnsharpmaskColor)(cur, out, bpl, width, lines, dir, b.p.unsharpLevel, state,
                                                         slot, nullptr);
  }
}

// One walk of the chain. With run false nothing is called or written and
// only the geometry comes out.
Outcome Walk(const PipelineBand& b, const PipelineState& st, BYTE* src, BYTE* dst, bool run) {
  Outcome o{b.p.bytesPerLine, b.p.width, b.p.bandLines};
  o.filtered = o.lines;
  o.started = st.started;
  const int pixelBytes = b.p.kind == 2 ? 3 : 1;
  const DWORD dir = b.bottomUp ? 1 : 0;
  BYTE* cur = src;
  std::uint32_t slot = 0;
  int lastHeavy = -1;
  for (int s = 0; s < kStepCount; ++s)
    if ((b.steps & kStepBit[s]) && Heavy(s)) lastHeavy = s;

  for (int s = 0; s < kStepCount; ++s) {
    if (s == kScaling) o.filtered = o.lines;  // every filter comes before scaling
    if (!(b.steps & kStepBit[s])) continue;
    o.anyStep = true;
    BYTE* slotRows = st.history.Bytes() + static_cast<std::size_t>(slot) * 2 * b.p.bytesPerLine;
    slot += kSlots[s];
    // A step writes in place while a heavier step follows; the last one
    // moves the band into dst, and point operations after it (or without
    // one) work there.
    BYTE* out = s < lastHeavy ? cur : dst;
    const bool started = (o.started & kStepBit[s]) != 0;
    // A step that has not yet received rows of this image starts with the
    // rows it gets now, once they are enough to fill its history.
    if (!started && o.lines < std::max<DWORD>(kHeld[s], 1)) {
      o.lines = 0;
      continue;
    }
    if (o.lines == 0) continue;
    const DWORD state = started ? (b.last ? 2 : 1) : (b.last ? 3 : 0);
    o.started |= kStepBit[s];

    if (kHeld[s] > 0) {
      if (run) Note(o, RunFilterStep(s, b, cur, out, o.bpl, o.width, o.lines, state, slotRows));
      if (!started) o.lines -= kHeld[s];
    } else if (s == kInvert) {
      if (run) Note(o, InvertImg(cur, out, o.bpl, o.lines, dir));
    } else if (s == kMirror) {
      if (run) {
        auto mirror = b.p.kind == 0 ? MirrorBW : b.p.kind == 1 ? MirrorGray : MirrorColor;
        Note(o, mirror(cur, out, o.bpl, o.width, o.lines, dir));
      }
    } else if (s == kScaling) {
      const DWORD outBpl = Align4(static_cast<std::uint64_t>(b.p.targetWidth) * pixelBytes);
      const DWORD n = RowsForBand(st.srcDone, o.lines, st.totalLines, b.p.targetHeight);
      if (run) {
        // The band's last row, saved before an in-place pass overwrites
        // it, is the previous row of the next band.
        BYTE* previous = slotRows;
        BYTE* saved = slotRows + b.p.bytesPerLine;
        std::memcpy(saved, cur + static_cast<std::size_t>(b.bottomUp ? 0 : o.lines - 1) * o.bpl, o.bpl);
        if (b.p.targetWidth == o.width && b.p.targetHeight == st.totalLines) {
          Note(o, CopyRows(cur, o.bpl, o.lines, out, outBpl, n, b.bottomUp,
                           static_cast<std::size_t>(o.width) * pixelBytes));
        } else {
          auto scale = pixelBytes == 1 ? ScalingGray : ScalingColor;
          Note(o, scale(cur, out, o.bpl, o.width, o.lines, st.totalLines, outBpl, b.p.targetWidth,
                        b.p.targetHeight, dir, state, previous));
        }
        std::memcpy(previous, saved, o.bpl);
      }
      o.bpl = outBpl;
      o.width = b.p.targetWidth;
      o.lines = n;
      o.scaledRows = n;
    } else {
      const DWORD oneBit = OneBitRow(o.width);
      if (run) {
        if (s == kToBW) {
          Note(o, GrayToBW(cur, dst, o.bpl, o.width, o.lines, oneBit, b.p.threshold, dir));
        } else {
          Note(o, GrayToHalftone(cur, dst, o.bpl, o.width, o.lines, oneBit, b.p.halftonePattern, dir));
        }
      }
      o.bpl = oneBit;
      out = dst;
    }
    cur = out;
  }
  return o;
}

}  // namespace
}  // namespace rastil

using namespace rastil;

namespace {
AutoLevelsHook g_autoLevels = nullptr;
}  // namespace

void SetAutoLevelsHook(AutoLevelsHook hook) { g_autoLevels = hook; }

LONG WINAPI DoImageProcess(BYTE* src, BYTE* dst, ImageOpParams* params) {
  if (params == nullptr) return static_cast<LONG>(ImageOpResult::NullPointer);
  PipelineBand b{*params, params->direction == 1, false, 0};
  params->outBytesPerLine = b.p.bytesPerLine;
  params->outWidth = b.p.width;
  params->outLines = b.p.bandLines;
  if (b.p.operation == 0) return 0;
  if (b.p.kind > 2) return static_cast<LONG>(ImageOpResult::OutOfLevel);
  if (AnyNull({src, dst})) return static_cast<LONG>(ImageOpResult::NullPointer);
  if (AnyZero({b.p.bytesPerLine, b.p.width, b.p.bandLines})) return static_cast<LONG>(ImageOpResult::ImageUnexist);
  b.steps = Applicable(b.p.kind, b.p.operation);

  PipelineState& st = g_pipeline;
  const bool starts = b.p.bandState == 0 || b.p.bandState == 3;
  if (starts) {
    std::uint32_t held = 0, slots = 0;
    for (int s = 0; s < kStepCount; ++s) {
      if (!(b.steps & kStepBit[s])) continue;
      held += kHeld[s];
      slots += kSlots[s];
    }
    if (b.p.totalLines <= held) return static_cast<LONG>(ImageOpResult::ImageUnexist);
    if ((b.steps & ImageOpScaling) && AnyZero({b.p.targetWidth, b.p.targetHeight}))
      return static_cast<LONG>(ImageOpResult::ImageUnexist);
    WorkBuffer history = WorkBuffer::Take(static_cast<std::size_t>(slots) * 2 * b.p.bytesPerLine);
    if (!history) return static_cast<LONG>(ImageOpResult::MemoryAllocateFail);
    // A new image replaces whatever an abandoned one left behind.
    st = PipelineState{};
    st.active = true;
    st.history = std::move(history);
    st.bytesPerLine = b.p.bytesPerLine;
    st.width = b.p.width;
    st.kind = b.p.kind;
    st.steps = b.steps;
    st.totalLines = b.p.totalLines - held;
    params->totalLines = st.totalLines;
  } else if (!st.active || st.bytesPerLine != b.p.bytesPerLine || st.width != b.p.width || st.kind != b.p.kind ||
             st.steps != b.steps) {
    // No running image whose history fits this band.
    return static_cast<LONG>(ImageOpResult::MemoryAllocateFail);
  }

  b.last = static_cast<std::uint64_t>(b.p.bandLines) + st.srcDone >= st.totalLines;
  if (b.last) params->bandState = starts ? 3 : 2;
  b.p.bandState = params->bandState;

  // Bottom-up bands come as pointers to their last bytes.
  const Outcome plan = Walk(b, st, src, dst, false);
  if (b.bottomUp) {
    src -= static_cast<std::size_t>(b.p.bandLines) * b.p.bytesPerLine - 1;
    const std::size_t outBytes = static_cast<std::size_t>(plan.anyStep ? plan.lines : b.p.bandLines) *
                                 (plan.anyStep ? plan.bpl : b.p.bytesPerLine);
    if (outBytes > 0) dst -= outBytes - 1;
  }

  Outcome done = Walk(b, st, src, dst, true);
  if (!done.anyStep) std::memmove(dst, src, static_cast<std::size_t>(b.p.bandLines) * b.p.bytesPerLine);
  params->outBytesPerLine = done.bpl;
  params->outWidth = done.width;
  params->outLines = done.lines;
  if ((b.p.operation & ImageOpAutoLevels) && g_autoLevels && done.failure == 0) g_autoLevels(dst, params);

  if (b.last) {
    st.Release();
  } else {
    st.started = done.started;
    st.srcDone += done.filtered;
    st.tgtDone += done.scaledRows;
  }
  return done.failure != 0 ? done.failure : 1;
}
