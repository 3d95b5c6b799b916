// Swath assembly: rows go into the band buffers with their non-blank extent
// and their pass state; after every swath interval the head makes as many
// passes as it can. Each pass plans the paper advance, gathers the rows
// under each head's nozzles into a swath (each row's pass mask selecting its
// columns), sends the swath built in the previous pass and moves the rows'
// pass states on. docs/swaths.md describes the planning.
#include <algorithm>
#include <bit>

#include "printcmd/page_engine.h"
#include "printcmd/swath_gather.h"

namespace mfp::vemodpp {

namespace {

// ---- Pass states ----
//
// Codes 0 (single pass), 1-2 (two passes), 3-6 (four), 7-9 (three), 10-15
// (six), 16-23 (eight); 24 is done.

struct PassGroup {
  std::uint8_t first;
  std::uint8_t count;
};

constexpr PassGroup GroupOf(std::uint8_t state) {
  if (state == 0) return {0, 1};
  if (state <= 2) return {1, 2};
  if (state <= 6) return {3, 4};
  if (state <= 9) return {7, 3};
  if (state <= 15) return {10, 6};
  return {16, 8};
}

constexpr bool IsFirstPass(std::uint8_t state) { return state < kDone && GroupOf(state).first == state; }

constexpr std::uint8_t NextState(std::uint8_t state) {
  const PassGroup g = GroupOf(state);
  return state + 1 == g.first + g.count ? kDone : static_cast<std::uint8_t>(state + 1);
}

// The nozzle (counted from the head's oldest row) at which a row in each
// pass state is printed, per nozzle height 64, 208 and 192.
constexpr std::array<std::uint16_t, 24> PassOffsets(int b) {
  std::array<std::uint16_t, 24> o{};
  auto at = [&](int i, int v) { o[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(v); };
  at(2, b / 2);
  at(4, b - b / 4);
  at(5, b - b / 2);
  at(6, b - 3 * b / 4);
  at(8, b == 64 ? 44 : b == 208 ? 140 : b - b / 3);
  at(9, b == 64 ? 24 : b == 208 ? 72 : b - 2 * (b / 3));
  for (int i = 1; i < 6; ++i) at(10 + i, b - i * b / 6);
  for (int i = 1; i < 8; ++i) at(16 + i, b - i * b / 8);
  return o;
}
constexpr std::array<std::array<std::uint16_t, 24>, 3> kPassOffsets = {PassOffsets(64), PassOffsets(208),
                                                                       PassOffsets(192)};

// A row waiting for a pass must still be at or above the nozzle where its
// following pass begins (0 for its last pass), so that every later pass
// still finds it under the head.
std::uint16_t LowestNozzle(std::uint8_t table, std::uint8_t state) {
  const PassGroup g = GroupOf(state);
  const auto following = static_cast<std::uint8_t>(g.first + (state - g.first + 1) % g.count);
  return kPassOffsets[table][following];
}

constexpr std::uint16_t kTwoPass[] = {0xAAAA, 0x5555};
constexpr std::uint16_t kThreePass[] = {0x9292, 0x4949, 0x2424};
constexpr std::uint16_t kFourPass[] = {0x8888, 0x4444, 0x2222, 0x1111};
constexpr std::uint16_t kSixPass[] = {0x8282, 0x4141, 0x2020, 0x1010, 0x0808, 0x0404};
constexpr std::uint16_t kEightPass[] = {0x8080, 0x4040, 0x2020, 0x1010, 0x0808, 0x0404, 0x0202, 0x0101};

// ---- Heads and planes ----

struct PlaneRange {
  int first;
  int count;
};

PlaneRange PlanesOf(const FCPageState& page, SwathHead head) {
  switch (head) {
    case SwathHead::Colour: return {0, page.planes == 1 ? 0 : 3};
    case SwathHead::Photo: return {3, page.planes == 6 ? 3 : 0};
    case SwathHead::Black: return page.planes == 1 ? PlaneRange{0, 1} : PlaneRange{3, page.planes == 4 ? 1 : 0};
  }
  return {0, 0};
}

SwathHead HeadOfPlane(const FCPageState& page, int plane) {
  if (page.planes == 1) return SwathHead::Black;
  if (plane < 3) return SwathHead::Colour;
  return page.planes == 4 ? SwathHead::Black : SwathHead::Photo;
}

int HeadSlot(SwathHead head) { return head == SwathHead::Colour ? 0 : head == SwathHead::Photo ? 1 : 2; }

// The black head of a four-plane job may print rows in three or six passes
// near colour, so it fires whole columns with each row's pass mask; the
// other heads print every second column per pass where the mode asks for it.
bool IsHalved(const FCPageState& page, SwathHead head) {
  const SwathBook& book = page.engine->book;
  if (!book.halfColumns && !book.splitColumns) return false;
  return !(page.planes == 4 && head == SwathHead::Black);
}

bool Interleaved(const FCPageState& page) { return page.printMode == 4 || page.printMode == 5; }

std::uint8_t StateAt(const FCPageEngine& e, int plane, std::int64_t row) {
  if (row < e.book.floorRow || row > e.book.lastStoredRow) return kDone;
  return e.tables[plane].passState[static_cast<std::size_t>(row % e.tableRows)];
}

std::size_t TableIndex(const FCPageEngine& e, std::int64_t row) { return static_cast<std::size_t>(row % e.tableRows); }

// The row under nozzle `nozzle` of a plane in the current pass.
std::int64_t RowAtNozzle(const FCPageState& page, int plane, std::int32_t nozzle) {
  const FCPageEngine& e = *page.engine;
  const PlaneSwath& ps = e.planes[plane];
  const std::int64_t v = page.verticalMultiplier;
  const std::int64_t newest = e.book.headTopRow - v * ps.rowOffset;
  return newest - v * (ps.nozzles - 1 - nozzle);
}

template <class F>
void ForRowsUnderHead(const FCPageState& page, int plane, F f) {
  const PlaneSwath& ps = page.engine->planes[plane];
  for (std::int32_t i = 0; i < ps.rowsUnderHead; ++i) {
    const std::int32_t nozzle = ps.firstNozzle + i;
    f(nozzle, RowAtNozzle(page, plane, nozzle));
  }
}

bool Enabled(const FCPageState& page, int plane) { return page.planeEnabled[static_cast<std::size_t>(plane)] != 0; }

bool HasUnfinishedRows(const FCPageEngine& e, int plane) {
  return e.planes[plane].headRow < e.planes[plane].rowCursor;
}

void MoveHeadRow(FCPageEngine& e, int plane) {
  PlaneSwath& ps = e.planes[plane];
  while (ps.headRow < ps.rowCursor && StateAt(e, plane, ps.headRow) == kDone) ++ps.headRow;
}

void AdvanceStatesUnderHead(FCPageState& page, int plane) {
  FCPageEngine& e = *page.engine;
  ForRowsUnderHead(page, plane, [&](std::int32_t, std::int64_t row) {
    const std::uint8_t s = StateAt(e, plane, row);
    if (s != kDone) e.tables[plane].passState[TableIndex(e, row)] = NextState(s);
  });
  MoveHeadRow(e, plane);
}

// ---- Planning, print modes 1 to 3 ----

struct Plan {
  bool ok = true;
  std::int64_t advance = 0;
};

// The walk over each plane's rows: the head may advance as far as keeps
// every waiting row at or above its lowest nozzle; a plane is marked when a
// row has come to its pass, or comes within 10 nozzles of it.
Plan PlanAdvance(FCPageState& page, std::int64_t last) {
  FCPageEngine& e = *page.engine;
  SwathBook& book = e.book;
  std::array<std::int64_t, kMaxPlanes> candidate{};
  std::array<std::int32_t, kMaxPlanes> span{};
  std::array<bool, kMaxPlanes> marked{};
  std::array<bool, kMaxPlanes> active{};
  std::int64_t minAdvance = page.nozzleHeight;
  for (int p = 0; p < kMaxPlanes; ++p) {
    if (!Enabled(page, p)) continue;
    const PlaneSwath& ps = e.planes[p];
    const std::int32_t n = ps.nozzles;
    const std::int64_t top = last - ps.rowOffset;
    if (!HasUnfinishedRows(e, p) || top < ps.headRow) {
      candidate[p] = n;
      minAdvance = std::min(minAdvance, candidate[p]);
      continue;
    }
    active[p] = true;
    std::int64_t d = top;
    std::int32_t z = n - 1;
    const std::int64_t low = std::max(top - n + 1, ps.headRow);
    for (std::int64_t r = top; r >= low; --r) {
      if (r != top) --z;
      const std::uint8_t s = StateAt(e, p, r);
      if (s == kDone) continue;
      const std::int32_t o = LowestNozzle(ps.offsetTable, s);
      if (o >= z) {
        marked[p] = true;
        d += z - o;
        z = o;
      } else if (z - o <= 10) {
        marked[p] = true;
      } else if (p == 3 && page.printMode == 1 && z < 35) {
        marked[p] = true;
      }
    }
    span[p] = z;
    candidate[p] = d + ps.rowOffset - book.headTopRow;
    minAdvance = std::min(minAdvance, candidate[p]);
  }
  if (minAdvance < 0) return {false, minAdvance};
  book.headTopRow += minAdvance;

  std::array<bool, 3> printed{};
  for (int p = 0; p < kMaxPlanes; ++p)
    if (Enabled(page, p) && marked[p] && candidate[p] <= minAdvance + 10) printed[HeadSlot(HeadOfPlane(page, p))] = true;

  for (int p = 0; p < kMaxPlanes; ++p) {
    PlaneSwath& ps = e.planes[p];
    ps.rowsUnderHead = 0;
    if (!Enabled(page, p) || !active[p] || !printed[HeadSlot(HeadOfPlane(page, p))]) continue;
    const std::int64_t c = candidate[p] + span[p] - minAdvance;
    if (c >= ps.nozzles) continue;
    ps.firstNozzle = static_cast<std::int32_t>(std::max<std::int64_t>(c, 0));
    ps.rowsUnderHead = ps.nozzles - ps.firstNozzle;
    ForRowsUnderHead(page, p, [&](std::int32_t nozzle, std::int64_t row) {
      if (IsFirstPass(StateAt(e, p, row))) e.tables[p].passCounter[TableIndex(e, row)] = static_cast<std::uint16_t>(nozzle);
    });
  }
  return {true, minAdvance};
}

// Rows still to be stored before the head is full again; 0: another pass now.
std::int64_t AdvanceRowStates(FCPageState& page, std::int64_t last) {
  FCPageEngine& e = *page.engine;
  std::int64_t done = page.nozzleHeight;
  for (int p = 0; p < kMaxPlanes; ++p) {
    if (!Enabled(page, p)) continue;
    PlaneSwath& ps = e.planes[p];
    if (HasUnfinishedRows(e, p)) AdvanceStatesUnderHead(page, p);
    const std::int64_t rows = HasUnfinishedRows(e, p) ? ps.nozzles + ps.rowOffset - last + ps.headRow - 1 : ps.nozzles;
    done = std::min(done, rows);
  }
  return std::max<std::int64_t>(done, 0);
}

// ---- Planning on the 1200-per-inch grid ----
//
// The nozzles lie on every second row: passes alternate between the two row
// parities (selectors 5 and 6), advancing n' - k and n' + k rows, so each
// parity moves on by 2n' rows per pair of passes and every row lies under
// its plane's nozzles in nozzles / n' passes of its parity. The black head of
// a four-plane job prints in every second pass of each parity only.

int ShingleDivisor(const FCPageState& page) {
  switch (page.shingleMode) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    default: return 8;
  }
}

int InterlaceStep(const FCPageState& page) { return page.shingleMode == 5 ? 1 : 3; }

std::int64_t InterleavedAdvance(const FCPageState& page, std::uint8_t selector) {
  const int base = page.nozzleHeight / ShingleDivisor(page);
  return selector == 5 ? base - InterlaceStep(page) : base + InterlaceStep(page);
}

bool PacesBlack(const FCPageState& page) { return page.planes == 4; }

Plan PlanAdvanceInterleaved(FCPageState& page) {
  FCPageEngine& e = *page.engine;
  SwathBook& book = e.book;
  const std::int64_t advance = InterleavedAdvance(page, book.selector);
  book.headTopRow += advance;
  const int sel = book.selector == 5 ? 0 : 1;
  book.blackPaced = PacesBlack(page) && book.pacing[sel] != 0;
  for (int p = 0; p < kMaxPlanes; ++p) {
    PlaneSwath& ps = e.planes[p];
    ps.rowsUnderHead = 0;
    ps.firstNozzle = 0;
    if (!Enabled(page, p) || !HasUnfinishedRows(e, p)) continue;
    if (book.blackPaced && HeadOfPlane(page, p) == SwathHead::Black) continue;
    ps.rowsUnderHead = ps.nozzles;
    ForRowsUnderHead(page, p, [&](std::int32_t nozzle, std::int64_t row) {
      if (IsFirstPass(StateAt(e, p, row))) e.tables[p].passCounter[TableIndex(e, row)] = static_cast<std::uint16_t>(nozzle);
    });
  }
  return {true, advance};
}

std::int64_t AdvanceRowStatesInterleaved(FCPageState& page, std::int64_t last) {
  FCPageEngine& e = *page.engine;
  SwathBook& book = e.book;
  for (int p = 0; p < kMaxPlanes; ++p)
    if (Enabled(page, p) && e.planes[p].rowsUnderHead > 0) AdvanceStatesUnderHead(page, p);
  const int sel = book.selector == 5 ? 0 : 1;
  if (PacesBlack(page)) book.pacing[sel] = static_cast<std::uint8_t>((book.pacing[sel] + 1) % 2);
  book.selector = book.selector == 5 ? 6 : 5;
  const std::int64_t next = book.headTopRow + InterleavedAdvance(page, book.selector);
  return std::max<std::int64_t>(next - last, 0);
}

// ---- Swaths ----

// Byte extent of the rows under a head's nozzles in this pass.
void GetSwathExtent(FCJobContext& context, FCPageState& page, SwathHead head) {
  FCPageEngine& e = *page.engine;
  SwathBook& book = e.book;
  std::uint16_t left = page.rowBytes;
  std::uint16_t right = 0;
  const PlaneRange planes = PlanesOf(page, head);
  for (int p = planes.first; p < planes.first + planes.count; ++p) {
    ForRowsUnderHead(page, p, [&](std::int32_t, std::int64_t row) {
      if (StateAt(e, p, row) == kDone) return;
      const std::size_t i = TableIndex(e, row);
      left = std::min(left, e.tables[p].firstByte[i]);
      right = std::max(right, e.tables[p].endByte[i]);
    });
  }
  book.swathLeftByte = left;
  book.swathRightByte = right;
  book.nextHead = head;
  book.nextDirectionSource = FCGetDirectionMode(context, page, head);
}

bool ExtentEmpty(const SwathBook& book) { return book.swathLeftByte >= book.swathRightByte; }

// Gathers a head's swath into the swath buffer. False when it holds no dot
// (nothing is kept then).
bool BuildSwath(FCPageState& page, SwathHead head) {
  FCPageEngine& e = *page.engine;
  SwathBook& book = e.book;
  const PlaneRange planes = PlanesOf(page, head);
  const std::uint8_t columnBytes =
      head == SwathHead::Black && page.planes == 1 ? static_cast<std::uint8_t>(page.nozzleHeight / 8) : 24;
  const bool halved = IsHalved(page, head);
  int phase = -1;
  if (halved && book.splitColumns) {
    std::uint8_t& counter = book.interlace[HeadSlot(head)][book.selector == 6 ? 1 : 0];
    phase = counter;
    counter = static_cast<std::uint8_t>((counter + 1) % 2);
  } else if (halved) {
    std::uint8_t& counter = book.interleave[HeadSlot(head)];
    phase = counter;
    counter = static_cast<std::uint8_t>((counter + 1) % 2);
  }

  const std::uint32_t left = book.swathLeftByte;
  const std::uint32_t right = book.swathRightByte;
  const std::uint32_t full = (right - left) * 8 + page.horizontalMultiplier * 8u;
  const std::uint32_t count = halved ? full / 2 : full;
  std::fill_n(e.swath.get(), std::size_t{count} * columnBytes, std::uint8_t{0});

  std::uint64_t total = 0;
  std::array<NozzleRow, 208> rows{};
  for (int p = planes.first; p < planes.first + planes.count; ++p) {
    const PlaneSwath& ps = e.planes[p];
    std::fill(rows.begin(), rows.end(), NozzleRow{});
    ForRowsUnderHead(page, p, [&](std::int32_t nozzle, std::int64_t row) {
      if (StateAt(e, p, row) == kDone) return;
      const std::uint16_t mask = FCGetPassMask(page, p, row);
      if (mask == 0) return;
      NozzleRow& r = rows[static_cast<std::size_t>(nozzle)];
      r.bytes = e.bands[p].Slot(e.bands[p].SlotOf(row));
      r.evenMask = static_cast<std::uint8_t>(mask & 0xFF);
      r.oddMask = static_cast<std::uint8_t>(mask >> 8);
    });
    const std::uint32_t firstByte = static_cast<std::uint32_t>(p - planes.first) * 8;
    const std::uint64_t dots =
        FCGatherColumns(std::span<const NozzleRow>(rows.data(), ps.nozzles), left, right, e.swath.get(), columnBytes,
                        firstByte, phase);
    page.dotTotals[p] += static_cast<std::uint32_t>(dots);
    total += dots;
  }
  if (total == 0) return false;

  WaitingSwath& w = book.waiting;
  w.head = head;
  w.directionSource = book.nextDirectionSource;
  w.columnBytes = columnBytes;
  w.halved = halved;
  w.columnCount = count;
  w.startColumn = page.leftOffset + static_cast<std::int32_t>(left * 8) + std::max(phase, 0);
  w.endColumn = w.startColumn + static_cast<std::int32_t>(halved ? 2 * (count - 1) : count - 1);
  w.leftByte = book.swathLeftByte;
  w.rightByte = book.swathRightByte;
  return true;
}

// One head's part of a pass: send the waiting swath once the next one's
// extent is known, then build the next.
bool ProcessHead(FCJobContext& context, FCPageState& page, SwathHead head) {
  FCPageEngine& e = *page.engine;
  SwathBook& book = e.book;
  if (PlanesOf(page, head).count == 0) return true;
  if (head == SwathHead::Black && page.planes == 4 && book.blackPaced) return true;
  GetSwathExtent(context, page, head);
  if (ExtentEmpty(book)) return true;
  if (book.swathPending) {
    if (!FCSendSwath(context, page)) return false;
    book.swathPending = false;
  }
  if (BuildSwath(page, head)) {
    book.swathPending = true;
    book.advanceBefore += book.advanceAfter;
    book.advanceAfter = 0;
  }
  return true;
}

// The swath loop: passes until the head needs more rows. False when a send
// failed.
bool EmitReadySwaths(FCJobContext& context, FCPageState& page, std::int64_t last) {
  FCPageEngine& e = *page.engine;
  SwathBook& book = e.book;
  // Each pass moves the head on or finishes rows; more passes than rows in
  // the tables would mean the plan stands still.
  for (std::uint32_t round = 0; round <= e.tableRows * 2u; ++round) {
    const Plan plan = Interleaved(page) ? PlanAdvanceInterleaved(page) : PlanAdvance(page, last);
    if (!plan.ok) return false;
    book.advanceAfter += static_cast<std::uint32_t>(plan.advance);
    if (!ProcessHead(context, page, page.planes == 1 ? SwathHead::Black : SwathHead::Colour)) return false;
    if (page.planes == 4 && !ProcessHead(context, page, SwathHead::Black)) return false;
    if (page.planes == 6 && !ProcessHead(context, page, SwathHead::Photo)) return false;
    const std::int64_t done = Interleaved(page) ? AdvanceRowStatesInterleaved(page, last) : AdvanceRowStates(page, last);
    if (done != 0) {
      book.swathInterval = book.rowsSinceSwath + static_cast<std::uint32_t>(done);
      return true;
    }
  }
  return false;
}

void UpgradeBlack(FCPageEngine& e, std::int64_t row) {
  std::uint8_t& s = e.tables[3].passState[TableIndex(e, row)];
  if (s == 0 || s == 1) s = 7;
  else if (s == 3) s = 10;
}

void InitRowPassState(FCPageState& page, std::int64_t row) {
  FCPageEngine& e = *page.engine;
  SwathBook& book = e.book;
  std::uint8_t initial = 0;
  switch (page.shingleMode) {
    case 1: initial = 1; break;
    case 2: initial = 3; break;
    case 3: initial = 7; break;
    default: break;
  }
  const std::size_t i = TableIndex(e, row);
  for (int p = 0; p < kMaxPlanes; ++p)
    if (Enabled(page, p)) e.tables[p].passState[i] = initial;
  if (page.planes != 4) return;
  // Black next to colour is printed in more passes, and so are the 30 rows
  // before and after it.
  if (page.verticalMultiplier == 2) {
    e.tables[3].passState[i] = 7;
    return;
  }
  if (page.printMode != 2 && page.printMode != 3) return;
  bool colour = false;
  for (int p = 0; p < 3; ++p) colour = colour || e.tables[p].firstByte[i] < e.tables[p].endByte[i];
  if (colour) {
    const std::int64_t from = book.fadeCounter == 0 ? std::max(book.floorRow, row - 30) : row;
    for (std::int64_t r = from; r <= row; ++r) UpgradeBlack(e, r);
    book.fadeCounter = 30;
  } else if (book.fadeCounter >= 1) {
    UpgradeBlack(e, row);
    --book.fadeCounter;
  }
}

// First and last non-zero 16-bit word of bytes [first, end) (first even).
void NonBlankExtent(const std::uint8_t* bytes, std::uint32_t first, std::uint32_t end, std::uint16_t& from,
                    std::uint16_t& to, std::uint16_t rowBytes) {
  from = rowBytes;
  to = 0;
  std::uint32_t a = first;
  while (a < end && bytes[a] == 0 && bytes[a + 1] == 0) a += 2;
  if (a >= end) return;
  std::uint32_t b = end;
  while (b > a && bytes[b - 1] == 0 && bytes[b - 2] == 0) b -= 2;
  from = static_cast<std::uint16_t>(a);
  to = static_cast<std::uint16_t>(b);
}

}  // namespace

int FCColumnFactor(const FCPageState& page) {
  switch (page.printMode) {
    case 1: return 4;
    case 2: return 2;
    default: return 1;
  }
}

std::int64_t FCRowPhase(const FCPageState& page, std::int64_t row) {
  return page.verticalMultiplier == 2 ? row % 4 : row % 2;
}

std::uint16_t FCGetPassMask(const FCPageState& page, int plane, std::int64_t row) {
  const FCPageEngine& e = *page.engine;
  const std::uint8_t s = StateAt(e, plane, row);
  // A finished row fires nothing more.
  if (s >= kDone) return 0;
  if (e.book.halfColumns && IsHalved(page, HeadOfPlane(page, plane))) return 0xFFFF;
  if (s == 0) return 0xFFFF;
  const unsigned c = e.tables[plane].passCounter[TableIndex(e, row)];
  if (s <= 2) {
    if (page.printMode == 4 && e.book.splitColumns) return 0xFFFF;
    return kTwoPass[(c + s - 1) % 2];
  }
  if (s <= 6) return page.printMode == 5 ? 0xFFFF : kFourPass[(c + s - 3) % 4];
  if (s <= 9) return kThreePass[(c + s - 7) % 3];
  if (s <= 15) return kSixPass[(c + s - 10) % 6];
  if (page.printMode == 5) return s <= 19 ? 0xF0F0 : 0x0F0F;
  return kEightPass[(c + s - 16) % 8];
}

void FCResetSwathState(FCPageState& page, std::int64_t row) {
  FCPageEngine& e = *page.engine;
  SwathBook& book = e.book;
  book.rowsSinceSwath = 0;
  book.swathInterval = page.nozzleHeight;
  book.selector = 4;
  book.headTopRow = row - 1;
  book.fadeCounter = 0;
  book.floorRow = row;
  book.pacing = {0, 0};
  book.blackPaced = false;
  book.interleave = {0, 0, 0};
  for (int p = 0; p < kMaxPlanes; ++p) {
    PlaneSwath& ps = e.planes[p];
    ps.rowsUnderHead = 0;
    ps.firstNozzle = 0;
    // The cursor restarts with the head row, so that a page that stores no
    // row leaves nothing to flush.
    ps.headRow = row;
    ps.rowCursor = row;
    if (!Enabled(page, p) || !e.tables[p].passState) continue;
    std::fill_n(e.tables[p].passState.get(), e.tableRows, kDone);
    std::fill_n(e.tables[p].passCounter.get(), e.tableRows, std::uint16_t{0});
  }
  if (Interleaved(page)) {
    book.selector = 5;
    book.swathInterval = static_cast<std::uint32_t>(InterleavedAdvance(page, 5));
  }
}

bool FCAnyRowsWaiting(const FCPageState& page) {
  for (int p = 0; p < kMaxPlanes; ++p)
    if (Enabled(page, p) && HasUnfinishedRows(*page.engine, p)) return true;
  return false;
}

bool FCStoreRow(FCJobContext& context, FCPageState& page, std::int64_t row, const std::uint8_t* rows,
                std::uint32_t first, std::uint32_t end) {
  FCPageEngine& e = *page.engine;
  SwathBook& book = e.book;
  const std::uint16_t rowBytes = page.rowBytes;
  const std::uint32_t from = first & ~1u;
  const std::uint32_t to = std::min<std::uint32_t>((end + 1) & ~1u, rowBytes);
  const std::size_t i = TableIndex(e, row);
  for (int p = 0; p < kMaxPlanes; ++p) {
    if (!Enabled(page, p)) continue;
    PlaneBand& band = e.bands[p];
    const std::uint32_t slot = band.SlotOf(row);
    std::uint8_t* bytes = band.Slot(slot);
    // Clear what the slot's previous row left.
    if (band.dirtyFirst[slot] < band.dirtyEnd[slot])
      std::fill(bytes + band.dirtyFirst[slot], bytes + band.dirtyEnd[slot], std::uint8_t{0});
    std::uint16_t lo = rowBytes;
    std::uint16_t hi = 0;
    if (rows && first < end) {
      const std::uint8_t* source = rows + static_cast<std::size_t>(p) * rowBytes;
      std::copy(source + first, source + end, bytes + first);
      // The bytes around the extent are zero words: only the extent needs
      // clearing when the slot is next used.
      NonBlankExtent(bytes, from, to, lo, hi, rowBytes);
    }
    band.dirtyFirst[slot] = lo < hi ? lo : 0;
    band.dirtyEnd[slot] = lo < hi ? hi : 0;
    e.tables[p].firstByte[i] = lo;
    e.tables[p].endByte[i] = hi;
    e.planes[p].rowCursor = row + 1;
  }
  InitRowPassState(page, row);
  book.lastStoredRow = row;
  ++book.rowsSinceSwath;
  if (book.rowsSinceSwath % book.swathInterval != 0) return true;
  return EmitReadySwaths(context, page, book.lastStoredRow);
}

bool FCFlushSwaths(FCJobContext& context, FCPageState& page, bool final) {
  FCPageEngine& e = *page.engine;
  SwathBook& book = e.book;
  std::int64_t last = book.lastStoredRow;
  // Every round prints or advances; the head never needs more rounds than it
  // has rows and nozzles.
  std::uint32_t bound = 16;
  for (int p = 0; p < kMaxPlanes; ++p)
    if (Enabled(page, p)) bound += page.bandRows[p] + e.planes[p].nozzles;
  while (FCAnyRowsWaiting(page)) {
    if (bound-- == 0) return false;
    const std::uint32_t more = book.swathInterval > book.rowsSinceSwath ? book.swathInterval - book.rowsSinceSwath : 0;
    last += more;
    book.rowsSinceSwath += more;
    if (!EmitReadySwaths(context, page, last)) return false;
  }
  if (final && book.swathPending) {
    // Nothing follows the last swath.
    book.swathLeftByte = page.rowBytes;
    book.swathRightByte = 0;
    if (!FCSendSwath(context, page)) return false;
    book.swathPending = false;
  }
  return true;
}

}  // namespace mfp::vemodpp
