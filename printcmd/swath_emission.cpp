// Swath emission: the waiting swath gets its direction and its paper
// advances, is split into two checkerboard halves when it is too dense for
// one pass, is compressed (or reversed raw for a reverse pass), and goes out
// as its commands followed by its data.
#include <cstdlib>

#include "printcmd/command_sequences.h"
#include "printcmd/page_engine.h"
#include "printcmd/swath_columns.h"

namespace mfp::vemodpp {

namespace {

std::uint8_t HeadCode(SwathHead head) {
  switch (head) {
    case SwathHead::Colour: return kColourHead;
    case SwathHead::Photo: return kPhotoHead;
    case SwathHead::Black: return kBlackHead;
  }
  return kBlackHead;
}

// The first and last column a swath of this byte extent may fire, with the
// head's run-out either side, on the carriage grid.
struct ColumnSpan {
  std::int16_t left;
  std::int16_t right;
};

ColumnSpan SpanOf(const FCPageState& page, std::uint16_t leftByte, std::uint16_t rightByte) {
  const int factor = FCColumnFactor(page);
  const int pad = page.horizontalMultiplier * 8;
  return {static_cast<std::int16_t>((leftByte * 8 + page.leftOffset - pad) * factor),
          static_cast<std::int16_t>((rightByte * 8 + page.leftOffset - 1 + pad) * factor)};
}

// What the command planning takes for the swath that follows.
struct Following {
  std::uint16_t leftByte;
  std::uint16_t rightByte;
  SwathHead head;
  std::uint8_t directionSource;
};

struct Half {
  std::uint8_t* columns;
  int dotMode;  // 1: the first half of a split swath, 2: the rest
  Following following;
  std::uint32_t advanceBefore;
  std::uint32_t advanceAfter;
  std::uint32_t advanceRest = 0;  // fed after advanceBefore, as a command of its own
};

void SetSwathGeometry(FCJobContext& context, FCPageState& page, const Half& half, std::uint8_t direction) {
  FCPageEngine& e = *page.engine;
  FCCommandState& cs = e.command;
  const WaitingSwath& w = e.book.waiting;
  FCFillCommandState(context, page, cs);
  if (page.printMode == 1)
    cs.firingMode = 1;
  else if (page.printMode == 2)
    cs.firingMode = w.halved ? 1 : 2;
  else
    cs.firingMode = w.halved ? 2 : 3;
  const int factor = FCColumnFactor(page);
  cs.columnCount = static_cast<std::uint16_t>(w.columnCount);
  cs.advanceBefore = half.advanceBefore;
  cs.advanceAfter = half.advanceAfter;
  cs.advanceRest = half.advanceRest;
  cs.columnBytes = w.columnBytes;
  cs.swathStart = static_cast<std::int16_t>(w.startColumn * factor);
  cs.swathEnd = static_cast<std::int16_t>(w.endColumn * factor);
  const ColumnSpan next = SpanOf(page, half.following.leftByte, half.following.rightByte);
  cs.nextLeft = next.left;
  cs.nextRight = next.right;
  cs.swathDirection = direction;
  cs.head = HeadCode(w.head);
  cs.nextHead = HeadCode(half.following.head);
  switch (half.following.directionSource) {
    case kChoosePerSwath: cs.directionMode = 2; break;
    case kForwardOnly: cs.directionMode = 0; break;
    case kReverseOnly: cs.directionMode = 1; break;
    default: break;  // the previous direction mode stays
  }
  cs.dotCounts = {0, 0, 0};
  const int first = w.head == SwathHead::Colour ? 0 : page.planes == 1 ? 0 : 3;
  const int count = w.head == SwathHead::Black ? 1 : 3;
  for (int k = 0; k < count; ++k) {
    const int p = first + k;
    if (e.accountedDots[p] > page.dotTotals[p]) e.accountedDots[p] = 0;
    const std::uint32_t fresh = page.dotTotals[p] - e.accountedDots[p];
    const std::uint32_t part = half.dotMode == 1 ? fresh / 2 : fresh;
    cs.dotCounts[static_cast<std::size_t>(k)] = part;
    e.accountedDots[p] += part;
  }
}

// The direction of the waiting swath: fixed by its head, or whichever of its
// own ends is nearer the carriage (a tie prints forward).
std::uint8_t ChooseDirection(FCJobContext& context, FCPageState& page) {
  FCPageEngine& e = *page.engine;
  SwathBook& book = e.book;
  const WaitingSwath& w = book.waiting;
  std::uint8_t source = w.directionSource == kKeepDirection ? book.lastDirectionSource : w.directionSource;
  book.lastDirectionSource = source;
  if (source == kForwardOnly) return kForward;
  if (source == kReverseOnly) return kReverse;
  FCCommandState& cs = e.command;
  FCFillCommandState(context, page, cs);
  const ColumnSpan own = SpanOf(page, w.leftByte, w.rightByte);
  cs.nextLeft = own.left;
  cs.nextRight = own.right;
  cs.nextHead = HeadCode(w.head);
  cs.directionMode = 2;
  return FCChooseDirection(cs, cs.commandBuffer->headPosition);
}

bool SendHalf(FCJobContext& context, FCPageState& page, const Half& half, std::uint8_t direction) {
  FCPageEngine& e = *page.engine;
  FCCommandState& cs = e.command;
  const WaitingSwath& w = e.book.waiting;
  const std::size_t size = std::size_t{w.columnCount} * w.columnBytes;
  std::span<std::uint8_t> columns(half.columns, size);
  const bool reverse = direction == kReverse;
  const std::uint32_t encoded = FCCompressSwath(columns, w.columnBytes, reverse, context.compression != 0,
                                                std::span<std::uint8_t>(e.compressed.get(), e.swathBytes));
  const std::uint8_t* data = e.compressed.get();
  SetSwathGeometry(context, page, half, direction);
  if (encoded) {
    cs.dataLength = encoded;
    cs.compressed = 1;
  } else {
    if (reverse) FCReverseColumns(columns, w.columnBytes);
    data = half.columns;
    cs.dataLength = static_cast<std::uint32_t>(size);
    cs.compressed = 0;
  }
  const std::uint8_t* commands = nullptr;
  if (cs.commandBuffer) cs.commandBuffer->outputOverflow = false;
  const std::uint32_t n = FCBuildSwathCommands(cs, &commands);
  if (!cs.commandBuffer || cs.commandBuffer->outputOverflow) return false;
  // The data never goes out when its commands did not.
  if (n && !FCWriteDevice(context, std::span<const std::uint8_t>(commands, n))) return false;
  return FCWriteDevice(context, std::span<const std::uint8_t>(data, cs.dataLength));
}

}  // namespace

bool FCSendSwath(FCJobContext& context, FCPageState& page) {
  FCPageEngine& e = *page.engine;
  SwathBook& book = e.book;
  const WaitingSwath& w = book.waiting;
  const std::uint8_t direction = ChooseDirection(context, page);

  // Rows of the 600-per-inch grid are two feed units each.
  std::uint32_t before = book.advanceBefore;
  std::uint32_t after = book.advanceAfter;
  if (page.verticalMultiplier == 1) {
    before *= 2;
    after *= 2;
  }
  // The first advance of a page and any above 424 go out in whole fourths;
  // the rest follows as a short advance of its own, so that the rows land
  // where the page's margin and the rows above them put them.
  std::uint32_t rest = 0;
  if (page.firstSwathOfPage || before > 424) {
    rest = before % 4;
    before -= rest;
    page.firstSwathOfPage = 0;
  }
  book.advanceBefore = 0;
  book.advanceAfter = 0;

  const Following following{book.swathLeftByte, book.swathRightByte, book.nextHead, book.nextDirectionSource};
  const std::size_t size = std::size_t{w.columnCount} * w.columnBytes;
  const SwathDensityRule rule{page.printMode, HeadCode(w.head), page.shingleMode, w.halved && book.splitColumns};
  if (FCIsSwathDense(std::span<const std::uint8_t>(e.swath.get(), size), w.columnBytes, rule)) {
    FCSplitSwathCheckerboard(std::span<std::uint8_t>(e.swath.get(), size), std::span<std::uint8_t>(e.split.get(), size),
                             w.columnBytes);
    // The first half is followed by the second over the same area.
    const Following itself{w.leftByte, w.rightByte, w.head, w.directionSource};
    if (!SendHalf(context, page, Half{e.split.get(), 1, itself, before, 0, rest}, direction)) return false;
    before = 0;
    rest = 0;
  }
  return SendHalf(context, page, Half{e.swath.get(), 2, following, before, after, rest}, direction);
}

}  // namespace mfp::vemodpp
