// The kernel table of descreen, its comparator networks, the plain rank
// kernels, the row loop and the choice of kernel family per call.
#include "imaging/descreen_kernel.h"

#include <string_view>
#include <utility>

#include "imaging/descreen_networks.h"
#include "imaging/descreen_smooth.h"

namespace rastil {
namespace {

// Descreens an image row by row, with each output row computed from three padded rows of a sliding
// window. A named kernel asks a family table for a job, RunKernel refuses an unknown id or a
// narrow row, and DescreenRows takes its private rows and drives the loop. The job's row function
// then either sorts the window through a comparator network and averages a few of its positions,
// or applies fixed weights. In band mode the caller's four history rows carry state from one call
// to the next, so bands must be processed in order.
constexpr std::uint8_t A(int c) { return WindowPos('A', c); }
constexpr std::uint8_t B(int c) { return WindowPos('B', c); }
constexpr std::uint8_t C(int c) { return WindowPos('C', c); }

// ---- Plain rank kernels ----

// Window column j of output sample i lies at column x - Left + j.
template <int Cols, int Left>
inline void Gather(const Window3& w, std::ptrdiff_t i, std::ptrdiff_t s, const std::uint8_t* at[Cols * 3]) {
  // The index col * 3 + row must match WindowPos, because the networks and RankOutput address the
  // window by it. With Cols 4 and Left 2 the columns are x - 2 to x + 1; those outside the row
  // land in its padding.
  const std::uint8_t* rows[3] = {w.above, w.centre, w.below};
  for (int col = 0; col < Cols; ++col)
    for (int row = 0; row < 3; ++row) at[col * 3 + row] = rows[row] + i + (col - Left) * s;
}

// The gray value of a rank kernel from the sorted window v and the centre c.
inline std::uint8_t RankOutput(std::uint8_t id, const std::uint8_t* v, std::int32_t c) {
  // The positions mean something only after the network belonging to the same id has run. Sums are
  // formed in int and each divisor equals the total weight, so the result stays within a byte;
  // fractions are dropped. For id 9, a mean of 100 and a centre of 200 give 150.
  switch (id) {
    case 1:
      return static_cast<std::uint8_t>((v[A(1)] + 2 * v[B(1)] + v[C(1)]) >> 2);
    case 2:
      return static_cast<std::uint8_t>((v[A(2)] + v[C(1)]) >> 1);
    case 3:
      return static_cast<std::uint8_t>((v[A(2)] + 2 * v[B(2)] + v[C(2)]) >> 2);
    case 6:
      return static_cast<std::uint8_t>((v[A(1)] + v[A(2)] + v[B(1)] + v[C(0)] + v[C(1)]) / 5);
    default:  // 9
      return static_cast<std::uint8_t>(((v[A(1)] + v[A(2)] + v[B(1)] + v[C(0)] + v[C(1)]) / 5 + c) / 2);
  }
}

// The weighted cross of kernel 8, one channel at a time on both paths.
void CrossPlain(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step,
                const DescreenRowParams&) {
  // Signed, so that i - s can go negative and reach the left padding at the first pixel. The
  // weights add up to 8, hence the shift by 3: a centre of 100 among four neighbours of 60 gives
  // 640 >> 3 = 80.
  const auto s = static_cast<std::ptrdiff_t>(step);
  for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(samples); ++i)
    out[i] = static_cast<std::uint8_t>(
        (w.above[i] + w.centre[i - s] + 4 * w.centre[i] + w.centre[i + s] + w.below[i]) >> 3);
}

template <int Cols, int Left>
void RankGrayLoop(const Network& net, const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step,
                  std::uint8_t id) {
  const auto s = static_cast<std::ptrdiff_t>(step);
  for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(samples); ++i) {
    const std::uint8_t* at[Cols * 3];
    Gather<Cols, Left>(w, i, s, at);
    std::uint8_t v[Cols * 3];
    // The values are copied because the network exchanges them in place, while the window rows are
    // still needed by later samples.
    for (int k = 0; k < Cols * 3; ++k) v[k] = *at[k];
    for (int k = 0; k < net.count; ++k) {
      const SlotPair& e = net.steps[k];
      if (v[e.a] > v[e.b]) std::swap(v[e.a], v[e.b]);
    }
    // The centre is read from the window again, since after the network v[B(1)] holds whichever
    // value was moved there.
    out[i] = RankOutput(id, v, w.centre[i]);
  }
}

void RankGrayPlain(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step,
                   const DescreenRowParams& p) {
  // The column count must cover every column its network names: 3 for the nine-position networks,
  // 4 and 5 for the larger ones. The default relies on PlainJob having refused other ids.
  switch (p.id) {
    case 1:
      return RankGrayLoop<3, 1>(kDescreenNetwork9A, w, out, samples, step, p.id);
    case 2:
      return RankGrayLoop<4, 2>(kDescreenNetwork12, w, out, samples, step, p.id);
    case 3:
      return RankGrayLoop<5, 2>(kDescreenNetwork15, w, out, samples, step, p.id);
    case 8:
      return CrossPlain(w, out, samples, step, p);
    default:  // 6, 9
      return RankGrayLoop<3, 1>(kDescreenNetwork9B, w, out, samples, step, p.id);
  }
}

// Colour: whole pixels move through the network by their brightness key;
// each output byte combines the same byte of the pixels that end at the
// output positions.
template <int Cols, int Left>
void RankColorLoop(const Network& net, const Window3& w, std::uint8_t* out, std::uint32_t samples,
                   const DescreenRowParams& p) {
  // The weights total 10, and the outer two change places with the row direction. Bytes 200, 100,
  // 50 give key 125 top-down and 95 bottom-up.
  const int first = p.bottomUp ? 1 : 3, last = p.bottomUp ? 3 : 1;
  for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(samples); i += 3) {
    const std::uint8_t* at[Cols * 3];
    Gather<Cols, Left>(w, i, 3, at);
    int key[Cols * 3];
    for (int k = 0; k < Cols * 3; ++k) key[k] = (first * at[k][0] + 6 * at[k][1] + last * at[k][2]) / 10;
    for (int k = 0; k < net.count; ++k) {
      const SlotPair& e = net.steps[k];
      // Key and pointer move together, so a pixel is never split. Ties must stay put: top-down,
      // (100, 100, 100) and (103, 100, 99) both have key 100 after the division, yet exchanging
      // them could change the output bytes.
      if (key[e.a] > key[e.b]) {
        std::swap(key[e.a], key[e.b]);
        std::swap(at[e.a], at[e.b]);
      }
    }
    for (int ch = 0; ch < 3; ++ch) {
      std::uint8_t v[Cols * 3];
      for (int k = 0; k < Cols * 3; ++k) v[k] = at[k][ch];
      out[i + ch] = RankOutput(p.id, v, w.centre[i + ch]);
    }
  }
}

void RankColorPlain(const Window3& w, std::uint8_t* out, std::uint32_t samples, std::uint32_t step,
                    const DescreenRowParams& p) {
  switch (p.id) {
    case 1:
      return RankColorLoop<3, 1>(kDescreenNetwork9A, w, out, samples, p);
    case 2:
      return RankColorLoop<4, 2>(kDescreenNetwork12, w, out, samples, p);
    case 3:
      return RankColorLoop<5, 2>(kDescreenNetwork15, w, out, samples, p);
    case 8:
      return CrossPlain(w, out, samples, step, p);
    default:  // 6, 9
      return RankColorLoop<3, 1>(kDescreenNetwork9B, w, out, samples, p);
  }
}

// Guards the switches above, whose default would otherwise run an id such as 4 through the formula
// of kernel 9.
bool IsRankId(std::uint8_t id) { return id == 1 || id == 2 || id == 3 || id == 6 || id == 8 || id == 9; }

DescreenJob PlainJob(DescreenFamily family, int pixelBytes, std::uint8_t id, bool bottomUp) {
  DescreenJob job;
  job.pixelBytes = pixelBytes;
  job.params = {id, bottomUp};
  if (family == DescreenFamily::Rank) {
    // The job goes back with a null row, which RunKernel reports as OutOfLevel.
    if (!IsRankId(id)) return job;
    job.row = pixelBytes == 1 ? RankGrayPlain : RankColorPlain;
    job.minWidth = id == 2 || id == 3 ? 3 : 1;
    return job;
  }
  if (id < 10 || id > 13) return job;
  job.row = SmoothPlain;
  // Kernels 12 and 13 take columns two apart, and the wide window takes rows two apart to match.
  job.wide = id >= 12;
  // Four zones of d columns, outer and inner at each end, must fit without overlapping. With d = 2
  // and width 8 they are columns 0-1, 2-3, 4-5 and 6-7; at width 7 the inner formula for column 3
  // would read column 7, past the row.
  job.minWidth = job.wide ? 8 : 4;
  return job;
}

constexpr DescreenKernels kPlainDescreen{"plain", PlainJob};

// The packed-integer family of the MMX-named kernels: the widest this
// processor offers that RASTIL_DISABLE leaves on (SSE2 also when it switches
// every fast path off: those kernels are packed by name). Chosen once.
const DescreenKernels& FastDescreen() noexcept {
  // The initialiser runs on the first call only, and the language makes concurrent first callers
  // wait for it. The explicit reference return type keeps the table itself rather than a copy.
  static const DescreenKernels& chosen = []() -> const DescreenKernels& {
    if (EnabledFastPaths().avx2 && Avx2DescreenKernels() != nullptr) return *Avx2DescreenKernels();
    if (Sse2DescreenKernels() != nullptr) return *Sse2DescreenKernels();
    return kPlainDescreen;
  }();
  return chosen;
}

ImageOpResult RunKernel(const DescreenJob& job, const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows,
                        DWORD direction, BYTE* history, BYTE bandFlag) noexcept {
  // All refusals come before Run, so a failed call leaves destination and history untouched. Every
  // minimum width is at least 1, so a width of 0 is refused as well.
  if (job.row == nullptr) return ImageOpResult::OutOfLevel;
  if (width < job.minWidth) return ImageOpResult::PPSTooSmall;
  DescreenRows loop = DescreenRows::Prepare(job, width);
  if (!loop) return ImageOpResult::MemoryAllocateFail;
  loop.Run(srcRow, dstRow, bpl, rows, IsBottomUp(direction), history, SlotByte(bandFlag) != 0);
  return kOk;
}

}  // namespace

std::uint8_t DescreenKernelId(std::uint16_t resolution1, std::uint16_t resolution2, std::uint8_t lpi) noexcept {
  static constexpr std::uint8_t kTable[7][6] = {
      {6, 6, 8, 8, 8, 8},          // below 300
      {10, 10, 10, 10, 6, 9},      // 300 to 399
      {13, 13, 13, 1, 1, 6},       // 400 to 499
      {3, 3, 2, 2, 1, 6},          // 500 to 599
      {12, 12, 12, 3, 10, 1},      // 600 and above
      {11, 11, 11, 11, 8, 8},      // exactly 200
      {6, 6, 8, 8, 10, 8},         // exactly 150
  };
  const std::uint16_t d = resolution1 < resolution2 ? resolution1 : resolution2;
  // The exact matches for 150 and 200 come first, or both would fall into the class below 300.
  int resClass = d == 150 ? 6 : d == 200 ? 5 : d < 300 ? 0 : d < 400 ? 1 : d < 500 ? 2 : d < 600 ? 3 : 4;
  // Upper limits are exclusive: 84 is column 0 and 85 is column 1. For 600 by 300 at 133 lines, d
  // is 300, so row 1 and column 2 select kernel 10.
  int lpiClass = lpi < 85 ? 0 : lpi < 100 ? 1 : lpi < 150 ? 2 : lpi < 175 ? 3 : lpi < 200 ? 4 : 5;
  return kTable[resClass][lpiClass];
}

DescreenFamily PlainFamilyOf(std::uint8_t id) noexcept { return id < 10 ? DescreenFamily::Rank : DescreenFamily::Smooth; }
// The fast tables know 12 and 13 only as SmoothWide; asking them for Smooth yields a null row.
DescreenFamily FastFamilyOf(std::uint8_t id) noexcept {
  return id < 10 ? DescreenFamily::Rank : id < 12 ? DescreenFamily::Smooth : DescreenFamily::SmoothWide;
}

const DescreenKernels& PlainDescreenKernels() noexcept { return kPlainDescreen; }
const DescreenKernels& DescreenKernelsForCall() noexcept { return IsMmxAvailable() == 1 ? FastDescreen() : kPlainDescreen; }

DescreenRows DescreenRows::Prepare(const DescreenJob& job, std::uint32_t width) noexcept {
  DescreenRows loop;
  loop.job_ = job;
  // Six slots: four history rows, the newest row and the work row, matching indices 0 to 5 in Run.
  loop.slots_ = RowSlots::Make(6, width, job.pixelBytes, job.planar);
  return loop;
}

void DescreenRows::Run(const std::uint8_t* srcRow, std::uint8_t* dstRow, DWORD bpl, DWORD rows, bool bottomUp,
                       std::uint8_t* history, bool bandMode) const noexcept {
  // Widened to signed before negation, since negating the unsigned bpl would wrap. Only source and
  // destination follow this step; history rows always lie at ascending offsets.
  const std::ptrdiff_t step = bottomUp ? -static_cast<std::ptrdiff_t>(bpl) : static_cast<std::ptrdiff_t>(bpl);
  std::uint32_t h[4] = {0, 1, 2, 3};
  std::uint32_t newest = 4, work = 5;
  for (int k = 0; k < 4; ++k) slots_.Load(h[k], history + static_cast<std::size_t>(k) * bpl, job_.edge);
  for (DWORD i = 0; i < rows; ++i) {
    // Region mode repeats the region's bottom row for its last two rows.
    if (!bandMode && i + 2 >= rows) {
      // With 10 rows, steps 8 and 9 copy and source rows 0 to 7 are read. Testing i + 2 instead of
      // rows - 2 avoids wrapping when rows is 1.
      slots_.CopySlot(newest, h[3]);
    } else {
      // Saved before the destination row is written, so src may be dst.
      slots_.Load(newest, srcRow + static_cast<std::ptrdiff_t>(i) * step, job_.edge);
    }
    // The centre is H2, so source row i is filtered at step i + 2, and the first two outputs come
    // from history rows 2 and 3.
    for (int plane = 0; plane < slots_.Planes(); ++plane) {
      Window3 win = job_.wide ? Window3{slots_.Data(h[0], plane), slots_.Data(h[2], plane), slots_.Data(newest, plane)}
                              : Window3{slots_.Data(h[1], plane), slots_.Data(h[2], plane), slots_.Data(h[3], plane)};
      job_.row(win, slots_.Data(work, plane), slots_.Samples(), slots_.Step(), job_.params);
    }
    // The row function fills only the row itself, but this row becomes the row above in a later
    // window, where its padding is read.
    slots_.Pad(work, job_.edge);
    std::swap(h[2], work);     // the descreened row replaces the centre row
    std::swap(h[0], newest);   // the newest row replaces the oldest
    slots_.Store(h[2], dstRow + static_cast<std::ptrdiff_t>(i) * step);
    // After the swaps H0 holds the row just read, which now becomes H3. Slots {0, 1, 2, 3} with
    // newest 4 and work 5 end the first step as {1, 5, 3, 4}, leaving 0 and 2 free for reuse.
    const std::uint32_t oldest = h[0];
    h[0] = h[1];
    h[1] = h[2];
    h[2] = h[3];
    h[3] = oldest;
  }
  // The next band resumes from these rows, including those already descreened, as if the loop had
  // not stopped.
  if (bandMode)
    for (int k = 0; k < 4; ++k) slots_.Store(h[k], history + static_cast<std::size_t>(k) * bpl);
}

// Each named kernel is one family's job for one pixel size.
#define RASTIL_DESCREEN_KERNEL(name, kernels, family, bytes)                                                 \
  ImageOpResult name(const BYTE* srcRow, BYTE* dstRow, DWORD bpl, DWORD width, DWORD rows, DWORD direction, \
                     BYTE* history, BYTE bandFlag, BYTE id) noexcept {                                      \
    return RunKernel((kernels).job(family, bytes, id, IsBottomUp(direction)), srcRow, dstRow, bpl, width,   \
                     rows, direction, history, bandFlag);                                                   \
  }
// The table argument is evaluated on each call, so the MMX names use FastDescreen without asking
// IsMmxAvailable.
RASTIL_DESCREEN_KERNEL(DescreenKernelGray, kPlainDescreen, DescreenFamily::Rank, 1)
RASTIL_DESCREEN_KERNEL(DescreenKernelColor, kPlainDescreen, DescreenFamily::Rank, 3)
RASTIL_DESCREEN_KERNEL(DescreenSmoothGray, kPlainDescreen, DescreenFamily::Smooth, 1)
RASTIL_DESCREEN_KERNEL(DescreenSmoothColor, kPlainDescreen, DescreenFamily::Smooth, 3)
RASTIL_DESCREEN_KERNEL(DescreenKernelGrayMMX, FastDescreen(), DescreenFamily::Rank, 1)
RASTIL_DESCREEN_KERNEL(DescreenKernelColorMMX, FastDescreen(), DescreenFamily::Rank, 3)
RASTIL_DESCREEN_KERNEL(DescreenSmoothGrayMMX, FastDescreen(), DescreenFamily::Smooth, 1)
RASTIL_DESCREEN_KERNEL(DescreenSmoothColorMMX, FastDescreen(), DescreenFamily::Smooth, 3)
RASTIL_DESCREEN_KERNEL(DescreenSmoothWideGrayMMX, FastDescreen(), DescreenFamily::SmoothWide, 1)
RASTIL_DESCREEN_KERNEL(DescreenSmoothWideColorMMX, FastDescreen(), DescreenFamily::SmoothWide, 3)
#undef RASTIL_DESCREEN_KERNEL

}  // namespace rastil
