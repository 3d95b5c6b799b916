// The job interface: the exports' bodies, the page state they keep, and the
// choices made from the job context (print mode, shingle mode, direction
// mode, page geometry, alignment).
#include <algorithm>

#include "printcmd/command_sequences.h"
#include "printcmd/page_engine.h"

namespace mfp::vemodpp {

namespace {

constexpr std::uint8_t kPlaneCounts[] = {1, 3, 4, 6};

bool ValidPlaneCount(std::uint8_t planes) {
  return std::find(std::begin(kPlaneCounts), std::end(kPlaneCounts), planes) != std::end(kPlaneCounts);
}

// A page state without an engine counts as no page here, so a caller that gets a non-null result
// may use page->engine without testing it again.
FCPageState* PageOf(FCJobContext* context) {
  if (!context || !context->pageState || !context->pageState->engine) return nullptr;
  return context->pageState;
}

// The page state and its engine, freed together.
void FreePageState(FCPageState* page) {
  if (!page) return;
  // The band buffers are freed while page->engine is still set, because FCFreeBandBuffers is
  // handed only the page. The unique_ptr then deletes the engine on return, after the page state
  // itself is gone.
  std::unique_ptr<FCPageEngine> engine(page->engine);
  if (engine) FCFreeBandBuffers(*page);
  page->engine = nullptr;
  delete page;
}

bool Write(FCJobContext& context, const std::uint8_t* bytes, std::uint32_t length) {
  // Nothing to send counts as success, and bytes is not touched, so it may be null, as it is when
  // a builder produces no output.
  if (length == 0) return true;
  return FCWriteDevice(context, std::span<const std::uint8_t>(bytes, length));
}

// Reads the job's plane and mode choices into the page state; false for a
// plane count the heads cannot print.
bool SelectPlanesAndMode(FCJobContext& context, FCPageState& page) {
  // An invalid count is refused before the page state is changed.
  if (!ValidPlaneCount(context.planeCount)) return false;
  page.planes = context.planeCount;
  page.planeVariant = context.planeVariant;
  // This comes after planes and planeVariant are copied because FCSelectPrintMode may overrule
  // both. Later code must therefore read page.planes, not context.planeCount.
  page.printMode = FCSelectPrintMode(context, page);
  return true;
}

// The nozzle groups of the page: heights, row offsets and pass offset tables.
void SetPlaneGeometry(FCPageState& page) {
  // Relies on printMode, planes and the shifts from FCClampAlignment being up to date. Example
  // with four planes: alignB 5 gives colourShift 3 and rightShift 0, so the colour offsets are
  // 187, 95 and 3 and the black offset stays 34. With alignB 10 the colour offsets are 184, 92 and
  // 0 and the black offset becomes 36.
  FCPageEngine& e = *page.engine;
  const bool fine = page.printMode >= 3;
  // Clears what an earlier page with more planes may have left in the entries this page does not
  // fill.
  for (auto& plane : e.planes) plane = PlaneSwath{};
  page.colourNozzles = 64;
  if (page.planes == 1) {
    page.nozzleHeight = fine ? 192 : 208;
    page.blackNozzles = page.nozzleHeight;
    e.planes[0].nozzles = page.nozzleHeight;
    e.planes[0].offsetTable = fine ? 2 : 1;
    return;
  }
  page.nozzleHeight = 64;
  page.blackNozzles = 192;
  for (int p = 0; p < page.planes; ++p) {
    e.planes[p].nozzles = 64;
    e.planes[p].offsetTable = 0;
  }
  // With three planes there is no second group to line up with, so the shift is left out.
  const std::int32_t cs = page.planes == 3 ? 0 : e.colourShift;
  e.planes[0].rowOffset = 184 + cs;
  e.planes[1].rowOffset = 92 + cs;
  e.planes[2].rowOffset = cs;
  if (page.planes == 4) {
    // The black plane's group has 128 nozzles more than a colour group.
    e.planes[3].nozzles = 192;
    e.planes[3].offsetTable = 2;
    e.planes[3].rowOffset = 34 + e.rightShift;
  } else if (page.planes == 6) {
    // Planes 3 to 5 repeat the spacing of planes 0 to 2 but move by rightShift, so the two groups
    // can be aligned against each other.
    e.planes[3].rowOffset = 184 + e.rightShift;
    e.planes[4].rowOffset = 92 + e.rightShift;
    e.planes[5].rowOffset = e.rightShift;
  }
}

// Runs a builder of the command sequences and writes what it produced.
template <class Builder>
bool WriteSequence(FCJobContext& context, FCPageState& page, Builder build) {
  FCCommandState& state = page.engine->command;
  // The state is refilled for each sequence, so it follows changes in the context and the page
  // since the last one.
  FCFillCommandState(context, page, state);
  // The overflow flag is cleared first, so an overflow in an earlier sequence cannot fail this
  // one. It is tested before the write, so a sequence that did not fit is not sent in part.
  if (state.commandBuffer) state.commandBuffer->outputOverflow = false;
  const std::uint8_t* out = nullptr;
  const std::uint32_t n = build(state, &out);
  if (state.commandBuffer && state.commandBuffer->outputOverflow) return false;
  return Write(context, out, n);
}

bool StartPageCommands(FCJobContext& context, FCPageState& page) {
  FCPageEngine& e = *page.engine;
  // FCStartPage has just reset the book, so the other mode combinations keep its default
  // interleave.
  if (page.printMode == 2 && page.shingleMode == 1) e.book.interleave = {0, 0, 0};
  return WriteSequence(context, page, [&](FCCommandState& state, const std::uint8_t** out) {
    // These two fields are set inside the builder because FCFillCommandState, which runs just
    // before it, does not fill them.
    const FCPaperLength length = FCPageLengthOf(context.paperIndex);
    state.pageLength = length.pageLength;
    state.ejectFlag = length.ejectFlag ? 1 : 0;
    return FCBuildStartPage(state, out);
  });
}

bool EndPageCommands(FCJobContext& context, FCPageState& page) { return WriteSequence(context, page, FCBuildEndPage); }

// A failed write is not reported, since FCEndDoc returns nothing and frees the page state either
// way.
void EndDocCommands(FCJobContext& context, FCPageState& page) {
  FCPageEngine& e = *page.engine;
  FCFillCommandState(context, page, e.command);
  e.command.skipJobEnd = context.skipJobEnd;
  FCOutputBuffer out;
  const std::uint32_t n = FCBuildEndJob(e.command, &out);
  if (out) Write(context, out.get(), n);
}

// Stores row n, in print mode 1 also as row n + 1.
bool StoreRow(FCJobContext& context, FCPageState& page, std::int64_t n, const std::uint8_t* rows,
              std::uint32_t first, std::uint32_t end) {
  // FCOutputStrip has already doubled the row number in print mode 1: strip row 5 arrives as n =
  // 10 and fills rows 10 and 11, so strip row 6, as row 12, follows without a gap.
  if (!FCStoreRow(context, page, n, rows, first, end)) return false;
  return page.printMode != 1 || FCStoreRow(context, page, n + 1, rows, first, end);
}

// The range is half open, and an empty one succeeds. Rows are counted as stored, already doubled
// in print mode 1, so this calls FCStoreRow directly and not StoreRow.
bool StoreBlankRows(FCJobContext& context, FCPageState& page, std::int64_t from, std::int64_t to) {
  for (std::int64_t r = from; r < to; ++r)
    if (!FCStoreRow(context, page, r, nullptr, 0, 0)) return false;
  return true;
}

// Rows m + 1 .. n - 1 were skipped. Short gaps are stored as blank rows;
// long ones become paper advance, and the swath state restarts at a row of
// phase 0 just before n.
bool HandleGap(FCJobContext& context, FCPageState& page, std::int64_t n) {
  FCPageEngine& e = *page.engine;
  SwathBook& book = e.book;
  const std::int64_t m = book.lastStoredRow;
  const std::int64_t phase = FCRowPhase(page, n);
  // False only for a single plane on ordinary media with shingle mode 0, which takes the row by
  // row path below.
  const bool restartable = page.planes > 1 || page.specialMedia || page.shingleMode != 0;
  if (restartable) {
    // Longest gap still filled with blank rows. With a vertical multiplier of 2 and a nonzero
    // pageResolution it is 2 * 257 + 212 = 726: after row 99, a strip at row 826 gets 726 blank
    // rows, while one at row 827 causes a flush and a restart.
    const std::int64_t band = std::int64_t{page.verticalMultiplier} * 257 + (page.pageResolution == 0 ? 0 : 212);
    if (n - m - 1 <= band) return StoreBlankRows(context, page, m + 1, n);
    // The rows still waiting must be printed before the swath state is reset below.
    if (!FCFlushSwaths(context, page, false)) return false;
  } else {
    // Blank rows go in while rows still wait for their pass; once nothing
    // waits, the rest of the gap is skipped.
    for (std::int64_t r = m + 1; r < n; ++r) {
      // The test comes before each blank row, so filling stops as soon as nothing waits. If the
      // last blank row of the gap empties the wait, the restart below is taken even though no rows
      // are left to skip.
      if (!FCAnyRowsWaiting(page)) break;
      if (!FCStoreRow(context, page, r, nullptr, 0, 0)) return false;
    }
    if (FCAnyRowsWaiting(page)) return true;  // the whole gap went in as blank rows
  }
  // The head continues at the restart row: the rows between where it stands
  // now and there become paper advance, so everything below the gap lands
  // where it belongs.
  std::int64_t restart = n - phase;
  // This also keeps the difference below from going negative before it is cast to unsigned.
  if (restart <= book.headTopRow) return false;  // the head already passed the rows to come
  // Computed before the reset, while headTopRow still tells where the head stands, and added to
  // any advance already owed. Example: n = 1000 with phase 3 restarts at 997; with headTopRow 900
  // the advance grows by 96, and rows 997 to 999 are then stored blank.
  book.advanceAfter += static_cast<std::uint32_t>(restart - 1 - book.headTopRow);
  FCResetSwathState(page, restart);
  return StoreBlankRows(context, page, restart, n);
}

}  // namespace

// Besides returning the mode, this can change the page: a one-plane job on special media becomes a
// four-plane job of variant 1 unless keepMono is 1. Call it before anything that depends on planes
// or planeVariant.
std::uint8_t FCSelectPrintMode(FCJobContext& context, FCPageState& page) {
  if (FCIsSpecialMedia(context.paperIndex) && page.planes == 1 && context.keepMono != 1) {
    page.planes = 4;
    page.planeVariant = 1;
  }
  if (context.resolutionCode == 0) return 1;
  if (context.resolutionCode == 4) return 4;
  return 2;
}

// A value above its range is replaced by the middle of the range, not by the limit: alignB 20
// becomes 8 and alignA 31 becomes 15. The corrected values are written back to the caller's
// context.
void FCClampAlignment(FCJobContext& context, FCPageState& page) {
  if (context.alignB > 15) context.alignB = 8;
  if (context.alignA > 30) context.alignA = 15;
  if (context.alignC > 30) context.alignC = 15;
  if (context.alignD > 30) context.alignD = 15;
  FCPageEngine& e = *page.engine;
  e.colourShift = 0;
  e.rightShift = 0;
  // alignB 8 means no shift. Lower values move the colour group and higher ones the other group,
  // so at most one shift is nonzero and neither is negative: 5 gives colourShift 3, 11 gives
  // rightShift 3.
  if (page.planes == 4 || page.planes == 6) {
    if (context.alignB < 8) e.colourShift = 8 - context.alignB;
    if (context.alignB > 8) e.rightShift = context.alignB - 8;
  }
}

// An explicit percentage is considered first, and the quality decides otherwise. 50 holds at every
// resolution, but 0, 25 and 33 are passed over at resolution code 4: 25 gives mode 2 at code 2,
// while at code 4 with quality 2 the result is 1.
std::uint8_t FCSelectShingleMode(const FCJobContext& context, const FCPageState& page) {
  const std::uint8_t r = context.resolutionCode;
  switch (context.shinglePercent) {
    case 0:
      if (r != 4) return 0;
      break;
    case 25:
      if (r != 4) return 2;
      break;
    case 33:
      if (r != 4) return 3;
      break;
    case 50: return 1;
    default: break;
  }
  const std::uint8_t q = context.quality;
  // Must stay ahead of the test for code 4: quality 6 at code 4 gives 0, not 1.
  if (q > 5 || r == 0) return 0;
  if (r == 4) return 1;
  // 600 dpi, and the other codes that print at 600 dpi.
  const std::uint8_t planes = page.planes;
  switch (q) {
    case 1:
    case 3: return planes == 6 ? 3 : 1;
    case 2: return 3;
    case 4: return ValidPlaneCount(planes) ? 1 : 0;
    default:
      // Only qualities 0 and 5 get here. With one plane, quality 5 gives mode 1 even without the
      // hint; with more planes the hint alone decides.
      if (planes == 1) return context.passHint == 2 || q == 5 ? 1 : 0;
      return context.passHint == 2 ? 1 : 0;
  }
}

// Special media forces both heads forward. Otherwise the heads are decided apart: a four-plane
// page at code 2 prints colour in reverse only and black forward only, while at code 0 both choose
// per swath.
std::uint8_t FCGetDirectionMode(const FCJobContext& context, const FCPageState& page, SwathHead head) {
  const std::uint8_t r = context.resolutionCode;
  if (head == SwathHead::Colour) {
    if (page.specialMedia) return kForwardOnly;
    if (page.planes == 3 || page.planes == 4) return r == 2 || r == 4 ? kReverseOnly : kChoosePerSwath;
    return page.planes == 6 ? kReverseOnly : kChoosePerSwath;
  }
  if (head == SwathHead::Black) {
    if (page.specialMedia) return kForwardOnly;
    if (page.planes == 1 || page.planes == 4) {
      if (r == 0) return kChoosePerSwath;
      if (r == 2 || r == 4) return kForwardOnly;
    }
    // Reached with three or six planes, and with one or four planes at a resolution code other
    // than 0, 2 and 4.
    return kKeepDirection;
  }
  return kForwardOnly;
}

// Example with topMargin 10 and a vertical multiplier of 2: one plane at code 2 gives (10 + 18) *
// 2 = 56, several planes give (28 - 20) * 2 = 16. Both branches stop at zero before the cast,
// since a negative margin would otherwise wrap to a huge advance.
std::uint32_t FCGetInitialAdvance(const FCJobContext& context, const FCPageState& page) {
  const bool oneAtFine = page.planes == 1 && context.resolutionCode == 4;
  const std::int32_t t = context.topMargin + (oneAtFine ? 32 : 18);
  if (page.planes == 1) return static_cast<std::uint32_t>(std::max(t, 0)) * page.verticalMultiplier;
  return t < 20 ? 0 : static_cast<std::uint32_t>(t - 20) * page.verticalMultiplier;
}

std::int32_t FCGetLeftOffset(const FCJobContext& context, const FCPageState& page) {
  // Only the fixed 22 columns scale with the resolution; leftMargin is added as it is. A margin of
  // 10 with a multiplier of 2 gives 54.
  return context.leftMargin + 22 * page.horizontalMultiplier;
}

void FCFillCommandState(const FCJobContext& context, const FCPageState& page, FCCommandState& state) {
  state.planeCount = page.planes;
  state.alignC = context.alignC;
  state.alignA = context.alignA;
  state.alignD = context.alignD;
  state.idleValue = context.idleValue;
  const std::uint8_t paper = context.paperIndex;
  // Indices outside 1 to 31 and 253 to 255 are sent as 0.
  state.paperCode = (paper >= 1 && paper <= 31) || paper >= 253 ? paper : 0;
  // Reads pageResolution and shingleMode, so FCStartPage must set both before it sends the start
  // sequence.
  if (page.pageResolution == 0)
    state.speedClass = 0;
  else
    state.speedClass = page.pageResolution == 4 && page.shingleMode != 1 ? 2 : 1;
}

FCPaperLength FCPageLengthOf(std::uint8_t paperIndex) {
  std::uint16_t rows;
  switch (paperIndex) {
    case 0: rows = 3300; break;
    case 1: rows = 4200; break;
    case 2: rows = 3035; break;
    case 3: rows = 3150; break;
    case 4: rows = 2480; break;
    case 6: case 20: case 21: case 254: rows = 3510; break;
    case 7: case 8: case 22: rows = 1748; break;
    case 10: rows = 2662; break;
    case 11: rows = 2850; break;
    case 12: rows = 2598; break;
    case 13: rows = 2703; break;
    case 15: rows = 1914; break;
    case 16: rows = 2952; break;
    case 17: rows = 2250; break;
    case 18: rows = 1500; break;
    case 19: rows = 1800; break;
    case 23: rows = 1314; break;
    case 24: rows = 1950; break;
    case 25: rows = 2776; break;
    case 26: rows = 3154; break;
    case 27: rows = 2835; break;
    case 28: rows = 2705; break;
    // Every index without a case of its own gets the longest length. Times 4 that is 20400, which
    // still fits 16 bits.
    default: rows = 5100; break;
  }
  const bool eject = paperIndex != 20 && paperIndex != 21 && paperIndex != 254;
  return {static_cast<std::uint16_t>(rows * 4), eject};
}

// The sink lives in the engine, so it must be set after FCStartDoc and again for each document.
// Without a page state it is dropped silently.
void FCSetOutputSink(FCJobContext& context, FCOutputSink sink) {
  if (FCPageState* page = PageOf(&context)) page->engine->sink = std::move(sink);
}

std::uint8_t FCStartDoc(FCJobContext* context) {
  if (!context) return 0;
  // A document still open on this context is ended first, with its end commands, so its page state
  // is not leaked. A page state without an engine is left alone by FCEndDoc, and the context
  // pointer is simply replaced below.
  FCEndDoc(context);
  if (!platform::AllocationAllowed()) return 0;
  auto* page = new (std::nothrow) FCPageState{};
  if (!page) return 0;
  if (!platform::AllocationAllowed() || !(page->engine = new (std::nothrow) FCPageEngine())) {
    delete page;
    return 0;
  }
  // For failures once the page is attached: frees everything and clears the pointer, so later
  // calls find no page.
  auto fail = [&] {
    FreePageState(page);
    context->pageState = nullptr;
    return std::uint8_t{0};
  };
  context->pageState = page;
  // The planes and the mode must be known before the planes are enabled and the buffers allocated.
  if (!SelectPlanesAndMode(*context, *page)) return fail();
  FCEnablePlanes(*page);
  FCResetPlaneFlags(*page);
  if (!FCAllocBandBuffers(*context, *page)) return fail();
  FCClampAlignment(*context, *page);
  page->dotTotals.fill(0);
  FCPageEngine& e = *page->engine;
  e.accountedDots.fill(0);
  FCFillCommandState(*context, *page, e.command);
  if (FCCreateCommandBuffer(e.command) != 0) return fail();
  return 1;
}

std::uint8_t FCStartPage(FCJobContext* context) {
  FCPageState* page = PageOf(context);
  if (!page) return 0;
  FCPageEngine& e = *page->engine;
  page->firstSwathOfPage = 1;
  // Stays false until the start sequence has been written, so after a failed start FCOutputStrip
  // and FCEndPage refuse to work.
  e.pageOpen = false;
  if (!SelectPlanesAndMode(*context, *page)) return 0;
  // The context may change between pages. Buffers are replaced only when the mode, planes, variant
  // or row width differ from those they were allocated for.
  if (page->printMode != page->allocatedMode || page->planes != page->allocatedPlanes ||
      page->planeVariant != page->allocatedVariant || context->rowWidth != page->allocatedWidth) {
    FCFreeBandBuffers(*page);
    FCEnablePlanes(*page);
    FCResetPlaneFlags(*page);
    if (!FCAllocBandBuffers(*context, *page)) return 0;
    FCClampAlignment(*context, *page);
  }
  e.book = SwathBook{};
  page->pageResolution = context->resolutionCode;
  page->leftOffset = FCGetLeftOffset(*context, *page);
  page->specialMedia = FCIsSpecialMedia(context->paperIndex) ? 1 : 0;
  page->initialAdvance = FCGetInitialAdvance(*context, *page);
  // Needs the planes chosen above, and must come before the book's column flags and the start
  // sequence, which depend on it.
  page->shingleMode = FCSelectShingleMode(*context, *page);
  SetPlaneGeometry(*page);

  SwathBook& book = e.book;
  book.halfColumns = page->printMode == 2 && page->shingleMode == 1;
  book.splitColumns = page->printMode == 4 || page->printMode == 5;
  if (page->printMode == 4 || page->printMode == 5) {
    const bool evenStart = page->printMode == 5 ||
                           (context->quality == 2 && (page->planes == 3 || page->planes == 4));
    for (auto& head : book.interlace) head = evenStart ? std::array<std::uint8_t, 2>{0, 0} : std::array<std::uint8_t, 2>{0, 1};
  }
  FCResetSwathState(*page, 0);
  // Set after the reset, so that these starting values are the ones that stand.
  book.advanceBefore = page->initialAdvance;
  book.advanceAfter = 0;
  book.swathPending = false;
  // Makes row 0 the next expected row, so a first strip at row 0 is no gap, while one further down
  // goes through HandleGap.
  book.lastStoredRow = -1;

  if (!StartPageCommands(*context, *page)) return 0;
  e.pageOpen = true;
  return 1;
}

std::uint16_t FCOutputStrip(FCJobContext* context, const std::uint8_t* rows, std::int32_t row, std::int32_t first,
                            std::int32_t end) {
  FCPageState* page = PageOf(context);
  if (!page || !rows || !page->engine->pageOpen) return kStripFailed;
  SwathBook& book = page->engine->book;
  // Widened before doubling, so a large row number cannot overflow.
  const std::int64_t n = page->printMode == 1 ? std::int64_t{row} * 2 : row;
  // Rows come in order; a row again, or one above the last, is refused.
  if (n <= book.lastStoredRow) return kStripFailed;
  const std::int32_t rowBytes = page->rowBytes;
  const auto from = static_cast<std::uint32_t>(std::clamp(first, 0, rowBytes));
  const auto to = static_cast<std::uint32_t>(std::clamp(end, 0, rowBytes));
  // The gap is dealt with before the row is stored, since it may flush swaths and restart the
  // swath state. In print mode 1, strip row 3 after strip row 1 is row 6 after row 3, so rows 4
  // and 5 are the gap.
  if (n > book.lastStoredRow + 1 && !HandleGap(*context, *page, n)) return kStripFailed;
  return StoreRow(*context, *page, n, rows, from, to) ? kStripStored : kStripFailed;
}

std::uint16_t FCEndPage(FCJobContext* context) {
  FCPageState* page = PageOf(context);
  if (!page || !page->engine->pageOpen) return 0;
  // Closed before the flush, so even when ending fails, no more strips are taken and a second call
  // returns 0.
  page->engine->pageOpen = false;
  if (!FCFlushSwaths(*context, *page, true)) return 0;
  return EndPageCommands(*context, *page) ? 1 : 0;
}

void FCEndDoc(FCJobContext* context) {
  if (!context || !context->pageState) return;
  FCPageState* page = context->pageState;
  // A page state of the print monitor's own is its owner's to free.
  if (!page->engine) return;
  // The end commands need the engine's command state, so they go out before it is freed. An open
  // page is not flushed here: call FCEndPage first, or its waiting rows are lost.
  EndDocCommands(*context, *page);
  FreePageState(page);
  context->pageState = nullptr;
}

bool FCGetResolution(FCJobContext* context, std::uint8_t* printMode, std::uint16_t* dpi) {
  // Each output that was given is zeroed even when the call then fails. The engine is not needed,
  // so a page state without one can be queried too.
  if (printMode) *printMode = 0;
  if (dpi) *dpi = 0;
  FCPageState* page = context ? context->pageState : nullptr;
  if (!page || !printMode || !dpi) return false;
  *printMode = page->printMode;
  *dpi = static_cast<std::uint16_t>(page->horizontalMultiplier * 300);
  return true;
}

// Only the context is changed, so the choice takes effect when FCStartDoc or FCStartPage next
// reads it.
void SetResolutionAndShingle(FCJobContext* context, std::uint16_t dpi, std::uint16_t mode) {
  if (!context) return;
  // These defaults stand for a pair that is not in the table, unless the dpi is 1200.
  context->shinglePercent = 0;
  context->resolutionCode = 2;
  context->quality = 0;
  struct Row {
    std::uint16_t dpi, mode;
    std::uint8_t resolutionCode, shinglePercent, quality;
  };
  static constexpr Row kTable[] = {
      {300, 0, 0, 0, 0}, {300, 2, 0, 1, 0}, {300, 3, 0, 3, 0}, {300, 4, 0, 2, 0}, {600, 0, 2, 0, 0},
      {600, 2, 2, 1, 0}, {600, 3, 2, 3, 1}, {600, 4, 2, 2, 2}, {600, 6, 2, 4, 2}, {1200, 0, 4, 0, 0},
  };
  for (const Row& r : kTable) {
    if (r.dpi == dpi && r.mode == mode) {
      context->resolutionCode = r.resolutionCode;
      context->shinglePercent = r.shinglePercent;
      context->quality = r.quality;
      return;
    }
  }
  // Other modes at 1200 dpi still get resolution code 4: (1200, 3) ends with shinglePercent 1 and
  // quality 0, while (600, 5) keeps the defaults 2, 0 and 0.
  if (dpi == 1200) {
    context->resolutionCode = 4;
    context->shinglePercent = 1;
  }
}

}  // namespace mfp::vemodpp
