/*
 * Turns a printer command stream into the dots it puts on paper and checks the stream's
 * bookkeeping on the way. The parser calls OnCommand and OnSwath: '!' starts a page, a swath's
 * nozzles are mapped to ink planes and sheet positions and set as bits in rows, and '"' closes the
 * page. Feed, service and density state carries over from call to call, so bytes must come in
 * stream order and Finish last. A page can then be shaded cell by cell into a PNG, or saved and
 * loaded with its planes compressed.
 */
#include "device/printed_page.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <memory>
#include <thread>

#include <zlib.h>

#include "platform/machine/private_files.h"

namespace mfp::device {

namespace {

// Dots per step of the density class. ClassOf divides by this, so 300,000 dots of the colour head
// are class 2.
constexpr std::uint64_t kColourPerClass = 115200;  // colour and photo head
constexpr std::uint64_t kBlackPerClass = 124800;
// A service falls due when an ink goes above this count, not when it reaches it. The three inks of
// the photo head use this limit too.
constexpr std::uint64_t kColourServiceDots = 960000;  // per colour
constexpr std::uint64_t kBlackServiceDots = 18000000;
// A due service is reported as missing only if the carriage stood at or below this position before
// the swath.
constexpr int kPrintOrigin = 5216;

struct Rgb {
  int r, g, b;
};

// The colour of paper fully covered by the ink. 255 leaves a channel as it is, because shading
// multiplies the channels of the inks in a cell.
Rgb ColourOf(Ink ink) {
  switch (ink) {
    case Ink::Cyan: return {0, 255, 255};
    case Ink::Magenta: return {255, 0, 255};
    case Ink::Yellow: return {255, 255, 0};
    case Ink::Black: return {0, 0, 0};
    case Ink::LightCyan: return {140, 230, 255};
    case Ink::LightMagenta: return {255, 150, 230};
  }
  return {0, 0, 0};
}

// Sheet length (300-dpi rows) of a paper code, as the paper path knows it.
std::int64_t SheetRows(std::uint8_t paper) {
  // 3300 rows are 11 inches. A code without an entry takes 5100 rows, so the eject check has a
  // length for any code.
  switch (paper) {
    case 0: return 3300;
    case 1: return 4200;
    case 2: return 3035;
    case 3: return 3150;
    case 4: return 2480;
    case 6: case 20: case 21: case 254: return 3510;
    case 7: case 8: case 22: return 1748;
    case 10: return 2662;
    case 11: return 2850;
    case 12: return 2598;
    case 13: return 2703;
    case 15: return 1914;
    case 16: return 2952;
    case 17: return 2250;
    case 18: return 1500;
    case 19: return 1800;
    case 23: return 1314;
    case 24: return 1950;
    case 25: return 2776;
    case 26: return 3154;
    case 27: return 2835;
    case 28: return 2705;
    default: return 5100;
  }
}

// The sheet of a paper code the device knows the size of.
std::optional<Sheet> SheetOfPaperCode(std::uint8_t paper) {
  // A code without an entry gives no sheet, and OnPaper then bounds the dots by the plane limits
  // alone.
  switch (paper) {
    case 0: return SheetOfTenthsMm(2159, 2794);   // letter
    case 2: return SheetOfTenthsMm(1820, 2570);   // B5
    case 4: return SheetOfTenthsMm(1480, 2100);   // A5
    case 6: return SheetOfTenthsMm(2100, 2970);   // A4
    case 12: return SheetOfTenthsMm(1100, 2200);  // DL envelope
    case 13: return SheetOfTenthsMm(1620, 2290);  // C5 envelope
    case 14: return SheetOfTenthsMm(1760, 2500);  // B5 envelope
    case 15: return SheetOfTenthsMm(1140, 1620);  // C6 envelope
    case 22: return SheetOfTenthsMm(1050, 1480);  // A6
    default: return std::nullopt;
  }
}

// Paper whose length the device measures itself: a fixed eject run, no flag.
bool FixedEject(std::uint8_t paper) { return paper == 20 || paper == 21 || paper == 254; }

}  // namespace

// Adding 127, half of 254, rounds to the nearest position: 2100 tenths, the width of A4, give
// 2,520,127 / 254 = 9921.
Sheet SheetOfTenthsMm(int width, int length) {
  // 1200 positions an inch of 254 tenths of a millimetre.
  auto positions = [](int tenths) { return (static_cast<std::int64_t>(tenths) * 1200 + 127) / 254; };
  return {positions(width), positions(length)};
}

const char* InkName(Ink ink) {
  switch (ink) {
    case Ink::Cyan: return "C";
    case Ink::Magenta: return "M";
    case Ink::Yellow: return "Y";
    case Ink::Black: return "K";
    case Ink::LightCyan: return "lc";
    case Ink::LightMagenta: return "lm";
  }
  return "?";
}

// The order matters, since GroupsOf names planes by their index here: plane 3 is black in a
// four-ink job but light cyan in a six-ink one. A count other than 1, 3 or 6 gives the four inks.
std::vector<Ink> InksOf(int planes) {
  switch (planes) {
    case 1: return {Ink::Black};
    case 3: return {Ink::Cyan, Ink::Magenta, Ink::Yellow};
    case 6: return {Ink::Cyan, Ink::Magenta, Ink::Yellow, Ink::LightCyan, Ink::LightMagenta, Ink::Black};
    default: return {Ink::Cyan, Ink::Magenta, Ink::Yellow, Ink::Black};
  }
}

// ---- DotPlane ----

bool DotPlane::Fire(std::int64_t x, std::int64_t y) {
  // Refused before Reserve, so that a wild position does not make the rows grow to reach it.
  // OnSwath counts the refused dot as off the paper.
  if (x < 0 || x >= kMaxX || y < 0 || y >= kMaxY) return false;
  Reserve(x + 1, y, y + 1);
  FireInside(x, y);
  return true;
}

// Makes rows yFirst to yEnd - 1 exist and hold at least xEnd dots, rounded up to whole words: 65
// dots take 2 words. It only makes room and leaves dots_, width_ and height_ alone. yFirst must
// not be negative, as it becomes an index. Rows above it that were never reserved stay without
// words, so readers must check a row's size.
void DotPlane::Reserve(std::int64_t xEnd, std::int64_t yFirst, std::int64_t yEnd) {
  if (static_cast<std::size_t>(yEnd) > rows_.size()) {
    // Rows for twice as far down at least: a page grows a swath at a time.
    rows_.reserve(std::max(static_cast<std::size_t>(yEnd), 2 * rows_.size()));
    rows_.resize(static_cast<std::size_t>(yEnd));
  }
  // A row is made as wide as the widest so far, so that rows rarely grow.
  const auto words = static_cast<std::size_t>((std::max(xEnd, width_) + 63) / 64);
  for (std::int64_t y = yFirst; y < yEnd; ++y) {
    auto& row = rows_[static_cast<std::size_t>(y)];
    if (row.size() < words) row.resize(words, 0);
  }
}

bool DotPlane::Fired(std::int64_t x, std::int64_t y) const {
  if (x < 0 || y < 0 || y >= height()) return false;
  const auto& row = rows_[static_cast<std::size_t>(y)];
  const auto word = static_cast<std::size_t>(x / 64);
  // Rows differ in length and may have no words at all; a word past the end reads as not fired.
  return word < row.size() && (row[word] >> (x % 64)) & 1u;
}

// Two planes with the same dots can have rows of different length, depending on how Reserve
// widened them, so missing words are compared as zero. The count of dots fired again is not
// compared.
bool DotPlane::SameDots(const DotPlane& other) const {
  if (dots_ != other.dots_ || height_ != other.height_ || width_ != other.width_) return false;
  for (std::size_t y = 0; y < static_cast<std::size_t>(height_); ++y) {
    const auto& a = rows_[y];
    const auto& b = other.rows_[y];
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t w = 0; w < n; ++w)
      if ((w < a.size() ? a[w] : 0) != (w < b.size() ? b[w] : 0)) return false;
  }
  return true;
}

// Gives the topmost row that holds a dot, passing over rows that were reserved but stayed blank,
// or -1 for a plane without dots.
std::int64_t DotPlane::FirstRow() const {
  for (std::size_t y = 0; y < static_cast<std::size_t>(height_); ++y)
    for (std::uint64_t w : rows_[y])
      if (w) return static_cast<std::int64_t>(y);
  return -1;
}

namespace {

// Bit counts of each byte value (no processor bit count instruction is
// assumed).
constexpr auto kBits = [] {
  std::array<std::uint8_t, 256> bits{};
  // std::popcount runs while compiling here, so at run time only the table is read.
  for (unsigned v = 0; v < 256; ++v) bits[v] = static_cast<std::uint8_t>(std::popcount(v));
  return bits;
}();

// Stops as soon as the bytes left are zero, so a value with only low bits set takes few steps.
unsigned Bits64(std::uint64_t v) {
  unsigned n = 0;
  for (; v; v >>= 8) n += kBits[v & 0xFF];
  return n;
}

}  // namespace

// Adds row y's dots to counts, dot x going to cell (x + shift) / cell. It adds to what is there,
// so calls for several rows build up one line of cells. The span returned covers the cells that
// may have changed, and perhaps a few more; the caller reads and clears just those, so it must
// never be too small.
CellSpan DotPlane::CountRow(std::int64_t y, int cell, std::vector<unsigned>& counts, std::int64_t shift) const {
  CellSpan span;
  if (y < 0 || y >= height()) return span;
  const auto& row = rows_[static_cast<std::size_t>(y)];
  const auto c = static_cast<std::int64_t>(cell);
  const auto cells = static_cast<std::int64_t>(counts.size());
  for (std::size_t word = 0; word < row.size(); ++word) {
    std::uint64_t bits = row[word];
    if (!bits) continue;
    const std::int64_t base = static_cast<std::int64_t>(word * 64) + shift;
    // The cells this word reaches.
    span.Add({static_cast<std::size_t>(std::clamp<std::int64_t>(base / c, 0, cells)),
              static_cast<std::size_t>(std::clamp<std::int64_t>((base + 63) / c + 1, 0, cells))});
    // The table works only if no cell crosses a byte's edge. With cells of 4 and a shift of 3 a
    // byte's bits would straddle cells, so the loop further down counts them instead.
    if (c <= 8 && 8 % c == 0 && base >= 0 && base % 8 == 0) {
      // Cells of 1, 2, 4 or 8 dots within each byte: from the table.
      const std::int64_t perByte = 8 / c;
      const unsigned mask = (1u << c) - 1;
      for (std::int64_t at = base / c; bits; bits >>= 8, at += perByte) {
        const auto byte = static_cast<unsigned>(bits & 0xFF);
        if (byte == 0) continue;
        // With cells of 4 dots, byte 0xF1 adds 1 to cell at and 4 to the next one. Dots past the
        // last cell are left out.
        for (std::int64_t k = 0; k < perByte && at + k < cells; ++k)
          counts[static_cast<std::size_t>(at + k)] += kBits[(byte >> (k * c)) & mask];
      }
      continue;
    }
    // Any other cell: the bits of each cell the word reaches, counted at once.
    while (bits) {
      const std::int64_t x = base + std::countr_zero(bits);
      // Dots that the shift moves left of cell 0 are dropped here, because x / c rounds towards
      // zero and would put -1 in cell 0. A turned A4 sheet at 300 dpi has such a shift: 2480 * 4 -
      // 9921 = -1.
      if (x < 0) {
        bits &= bits - 1;
        continue;
      }
      const std::int64_t at = x / c;
      // The bits are taken in rising order, so once one lies past the last cell, the rest of the
      // word does too.
      if (at >= cells) break;
      const std::int64_t next = (at + 1) * c - base;  // the word's bit where the next cell starts
      // Shifting a 64-bit value by 64 or more is undefined, so a cell that runs past the word
      // takes all bits left. The bits of earlier cells are already cleared, which is why only the
      // upper end is masked.
      const std::uint64_t inCell = next >= 64 ? bits : bits & ((std::uint64_t{1} << next) - 1);
      counts[static_cast<std::size_t>(at)] += Bits64(inCell);
      bits &= ~inCell;
    }
  }
  return span;
}

// dots_ and again_ are kept, so the plane's totals outlive its rows. height_ must drop to 0 with
// the rows, because the loops over rows_ run up to it.
void DotPlane::DropRows() {
  rows_ = decltype(rows_)();  // its memory too, not only its rows
  width_ = height_ = 0;
}

// Counts capacity rather than size, as Reserve keeps room for rows not yet used.
std::uint64_t DotPlane::MemoryBytes() const {
  std::uint64_t bytes = rows_.capacity() * sizeof(rows_[0]);
  for (const auto& row : rows_) bytes += row.capacity() * sizeof(std::uint64_t);
  return bytes;
}

// The range is clipped to the plane, so rows above it or below its last one count as empty.
bool DotPlane::RowsEmpty(std::int64_t first, std::int64_t end) const {
  for (std::int64_t y = std::max<std::int64_t>(first, 0); y < std::min(end, height_); ++y)
    for (std::uint64_t w : rows_[static_cast<std::size_t>(y)])
      if (w) return false;
  return true;
}

namespace {

// Little-endian fields of the files the device keeps.
void PutLe(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  // Only the low `bytes` bytes are written: 0x1234 in 2 bytes becomes 0x34, 0x12.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads forward through a buffer it does not own, so the bytes must outlive it. at_ never passes
// the end, which keeps the subtraction from the size from wrapping, and a refused read does not
// move it.
class LeReader {
 public:
  explicit LeReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // Reads n bytes, at most the 8 that fit v. When too few are left, v keeps its old value.
  bool Get(std::uint64_t& v, int n) {
    if (bytes_.size() - at_ < static_cast<std::size_t>(n)) return false;
    v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(bytes_[at_ + static_cast<std::size_t>(i)]) << (8 * i);
    at_ += static_cast<std::size_t>(n);
    return true;
  }
  // Too few bytes give an empty span, as does asking for none, so a caller that needs n bytes must
  // look at the size.
  std::span<const std::uint8_t> Take(std::size_t n) {
    if (bytes_.size() - at_ < n) return {};
    auto part = bytes_.subspan(at_, n);
    at_ += n;
    return part;
  }
  std::size_t left() const { return bytes_.size() - at_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// The most words a stored row may claim, checked before memory is taken for it.
constexpr std::uint64_t kWordsPerRow = DotPlane::kMaxX / 64;

}  // namespace

// dots, again, width, height, then per row its first non-zero word, the
// number of words from there to its last non-zero one, and those words.
void DotPlane::SaveTo(std::vector<std::uint8_t>& out) const {
  PutLe(out, dots_, 8);
  PutLe(out, again_, 8);
  PutLe(out, static_cast<std::uint64_t>(width_), 8);
  PutLe(out, static_cast<std::uint64_t>(height_), 8);
  for (std::size_t y = 0; y < static_cast<std::size_t>(height_); ++y) {
    const auto& row = rows_[y];
    // Zero words at both ends are left out. A blank row of 5 words is stored as first 5 and count
    // 0, in 8 bytes; loading rebuilds the zeros before the first word but not those after the
    // last.
    std::size_t first = 0, end = row.size();
    while (first < end && row[first] == 0) ++first;
    while (end > first && row[end - 1] == 0) --end;
    PutLe(out, first, 4);
    PutLe(out, end - first, 4);
    for (std::size_t w = first; w < end; ++w) PutLe(out, row[w], 8);
  }
}

// Builds the rows in a local vector and moves them in only after the whole input has passed, so a
// refused input leaves the plane as it was.
bool DotPlane::LoadFrom(std::span<const std::uint8_t> bytes) {
  LeReader in(bytes);
  std::uint64_t dots = 0, again = 0, width = 0, height = 0;
  if (!in.Get(dots, 8) || !in.Get(again, 8) || !in.Get(width, 8) || !in.Get(height, 8)) return false;
  // Checked before the height sizes the vector, or a damaged count could ask for a huge amount of
  // memory.
  if (width > static_cast<std::uint64_t>(kMaxX) || height > static_cast<std::uint64_t>(kMaxY)) return false;
  std::vector<std::vector<std::uint64_t>> rows(static_cast<std::size_t>(height));
  for (auto& row : rows) {
    std::uint64_t first = 0, count = 0;
    // Both fields are 32-bit values held in 64 bits, so neither the sum nor the product can wrap.
    // Knowing that count * 8 bytes are left also means the reads below succeed, and their results
    // need no check.
    if (!in.Get(first, 4) || !in.Get(count, 4) || first + count > kWordsPerRow || count * 8 > in.left()) return false;
    row.assign(static_cast<std::size_t>(first + count), 0);
    for (std::uint64_t w = 0; w < count; ++w) in.Get(row[static_cast<std::size_t>(first + w)], 8);
  }
  if (in.left() != 0) return false;
  rows_ = std::move(rows);
  dots_ = dots;
  again_ = again;
  width_ = static_cast<std::int64_t>(width);
  height_ = static_cast<std::int64_t>(height);
  return true;
}

std::uint64_t PrintedPage::firedAgain() const {
  std::uint64_t n = 0;
  for (const auto& p : planes) n += p.firedAgain();
  return n;
}

// ---- SimulatedPrinter ----

std::int64_t PaperLeftEdge(int resolution) {
  // The host places a margin of L dots at 4 L - 8 positions at 300 dpi
  // (its left offset of L - 24 dots and 22 columns), 2 L + 16 at 600 (L -
  // 36 and 44 columns) and 2 L + 4 at 1200 (2 L - 84 and 88 columns); the
  // paper lies so that each lands on the margin.
  switch (resolution) {
    // A margin of 50 dots at 300 dpi puts the first dot at 4 * 50 - 8 = 192; taking away -8 gives
    // 200 positions, which is 50 dots of 4.
    case 300: return -8;
    case 1200: return 4;
    default: return 16;
  }
}

std::int64_t PaperTopEdge(int resolution) {
  // The first advance is T - 26 rows of 600 an inch for a top margin of T;
  // at 1200 dpi the pass schedule starts a row of 1200 (not of 600) above
  // the page's first.
  return resolution == 1200 ? 51 : 50;
}

// Used when the setup names no resolution. A pattern other than the two listed counts as 600 dpi.
int PrintModeOfFiring(std::uint8_t swathFlags) {
  switch (swathFlags & 0x60) {
    case 0x60: return 300;
    case 0x40: return 1200;
    default: return 600;
  }
}

// The parser is handed this object's address, so the printer must stay where it was built. A sheet
// given in the setup wins over the one its paper code stands for.
SimulatedPrinter::SimulatedPrinter(PrinterSetup setup) : setup_(setup), parser_(setup.parser) {
  parser_.SetListener(this);
  if (!setup_.sheet && setup_.paperCode) setup_.sheet = SheetOfPaperCode(*setup_.paperCode);
}

bool SimulatedPrinter::Feed(std::span<const std::uint8_t> bytes) { return parser_.Feed(bytes); }

// A swath may still be waiting for its second half when the stream stops before '"', so it is
// judged here. An open page is reported only if the parser accepts the end of the stream.
bool SimulatedPrinter::Finish() {
  const bool ok = parser_.Finish();
  if (ok && pageOpen_) Problem("the stream ends inside a page (no ESC '\"')");
  CheckPendingDensity();
  return ok;
}

// The number is that of the latest page, even once it is closed; a problem found before the first
// page has no prefix.
void SimulatedPrinter::Problem(std::string text) {
  const std::string where = pages_.empty() ? "" : "page " + std::to_string(pages_.size()) + ": ";
  problems_.push_back(where + text);
}

// Empties the planes but keeps the page in pages_, so later pages keep their numbers. An index
// past the end does nothing.
void SimulatedPrinter::DropPage(std::size_t page) {
  if (page >= pages_.size()) return;
  for (DotPlane& plane : pages_[page].planes) plane.DropRows();
}

// Builds the list anew on each call from the problems noted so far, the parser's error and the
// page counts, so calling it twice does not double an entry.
std::vector<std::string> SimulatedPrinter::Problems() const {
  std::vector<std::string> all = problems_;
  if (parser_.failed()) all.push_back("stream: " + parser_.ErrorText());
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    const PrintedPage& page = pages_[i];
    if (page.firedAgain())
      all.push_back("page " + std::to_string(i + 1) + ": " + std::to_string(page.firedAgain()) +
                    " dots fired more than once");
    if (page.offPage)
      all.push_back("page " + std::to_string(i + 1) + ": " + std::to_string(page.offPage) + " dots off the paper");
  }
  return all;
}

std::string SimulatedPrinter::Report() const {
  std::string text;
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    const PrintedPage& page = pages_[i];
    text += "page " + std::to_string(i + 1) + ": " + std::to_string(page.swaths) + " swaths,";
    for (std::size_t k = 0; k < page.planes.size(); ++k)
      text += std::string(" ") + InkName(page.inks[k]) + " " + std::to_string(page.planes[k].dots());
    text += " dots; paper fed " + std::to_string(page.paperFed) + ", eject " + std::to_string(page.ejectFeed) + "\n";
  }
  const auto problems = Problems();
  if (problems.empty()) {
    text += "every dot fired once; carriage, feed, eject, density and service bookkeeping agree\n";
  } else {
    text += std::to_string(problems.size()) + " problem(s):\n";
    // Only the first 20 are listed; the number in the line above counts them all.
    for (std::size_t i = 0; i < problems.size() && i < 20; ++i) text += "  " + problems[i] + "\n";
  }
  return text;
}

// Says which nozzles print which plane. The entries hold the plane, the offset in rows of 1/600
// inch, the number of nozzles and the first nozzle; a three-ink column of 24 bytes is thus split
// into nozzles 0 to 63, 64 to 127 and 128 to 191. An empty result means that the swath does not
// fit the setup, and OnSwath reports it.
std::vector<SimulatedPrinter::Group> SimulatedPrinter::GroupsOf(const ParsedSwath& swath) const {
  int cs = 0;
  int rs = 0;
  // Only jobs that use two heads need them aligned with each other. 8 is neutral: alignB 5 moves
  // the colour head's groups by 3 rows, alignB 10 the other head's by 2. One of the two stays 0,
  // so no offset turns negative.
  if (setup_.planes == 4 || setup_.planes == 6) {
    if (setup_.alignB < 8) cs = 8 - setup_.alignB;
    if (setup_.alignB > 8) rs = setup_.alignB - 8;
  }
  if (swath.colourHead) {
    if (setup_.planes == 1 || swath.columnBytes != 24) return {};
    return {{0, 184 + cs, 64, 0}, {1, 92 + cs, 64, 64}, {2, cs, 64, 128}};
  }
  switch (setup_.planes) {
    case 1: return {{0, 0, static_cast<int>(swath.columnBytes * 8), 0}};
    case 4:
      if (swath.columnBytes != 24) return {};
      return {{3, 34 + rs, 192, 0}};
    case 6:
      if (swath.columnBytes != 24) return {};
      return {{3, 184 + rs, 64, 0}, {4, 92 + rs, 64, 64}, {5, rs, 64, 128}};
    default: return {};
  }
}

// Takes the smaller of sheet and plane limit, so a position that passes also lies within what a
// DotPlane can hold. Without a sheet the plane limits stand alone.
bool SimulatedPrinter::OnPaper(std::int64_t x, std::int64_t y) const {
  const std::int64_t width = setup_.sheet ? std::min(setup_.sheet->width, DotPlane::kMaxX) : DotPlane::kMaxX;
  const std::int64_t length = setup_.sheet ? std::min(setup_.sheet->length, DotPlane::kMaxY) : DotPlane::kMaxY;
  return x >= 0 && y >= 0 && x < width && y < length;
}

void SimulatedPrinter::OnCommand(const ParsedCommand& c) {
  switch (c.op()) {
    case 'P':
      if (pagesInJob_ > 0) Problem("ESC 'P' after the job's first page: only the first page loads the ramp table");
      rampInJob_ = true;
      break;
    case '!': {
      // Tested before pagesInJob_ goes up, so that it applies to the job's first page only.
      if (pagesInJob_ == 0 && !rampInJob_) Problem("the job's first page has no ramp table before it");
      ++pagesInJob_;
      PrintedPage page;
      page.inks = InksOf(setup_.planes);
      page.sheet = setup_.sheet;
      page.turned = setup_.turned;
      page.planes.resize(page.inks.size());
      pages_.push_back(std::move(page));
      pageOpen_ = true;
      paper_ = 0;
      pending_.reset();
      // The carriage position before the next swath's commands. CheckService uses it to tell
      // whether a due service should have been sent.
      groupStart_ = c.carriageAfter;
      break;
    }
    case '#':
      // The eject check depends on this sum, so other forms of the command must not add to it.
      if (c.bytes[2] == 0x80) paper_ += c.Word(3);
      break;
    case '0':
      // Outside a page a service clears the dot counters at once. Inside one it is only noted, and
      // CheckService settles it with the next swath, whose dots help decide whether it was due.
      if (!pageOpen_) {
        sinceService_.fill(0);
        serviceDue_ = false;
        break;
      }
      // The report gives the byte times 32, so the accepted 8 and 12 are amounts of 256 and 384.
      if (c.bytes[3] != 8 && c.bytes[3] != 12) Problem("head service amount " + std::to_string(c.bytes[3] * 32));
      serviceInGroup_ = true;
      break;
    case '"': {
      if (!pageOpen_) break;
      // The page's last swath gets no second half any more, so it is judged as a whole swath.
      CheckPendingDensity();
      PrintedPage& page = pages_.back();
      page.paperFed = paper_;
      page.ejectFeed = c.Word(3);
      page.ejected = true;
      if (setup_.paperCode) {
        const std::uint8_t paper = *setup_.paperCode;
        std::int64_t expected = 16800;
        bool flag = false;
        if (!FixedEject(paper)) {
          // The feed left after what the page has used, in 1/1200 inch and never below 0. Letter
          // after 13,000 of feed: 3300 * 4 + 12,000 - 13,000 = 12,200.
          expected = std::max<std::int64_t>(SheetRows(paper) * 4 + 12000 - paper_, 0) & 0xFFFF;
          flag = true;
        }
        if (c.Word(3) != expected)
          Problem("eject feed " + std::to_string(c.Word(3)) + " after " + std::to_string(paper_) + " of feed, expected " +
                  std::to_string(expected));
        if ((c.bytes[2] == 0x80) != flag) Problem(flag ? "eject without its eject flag" : "eject flag on fixed-length paper");
      }
      pageOpen_ = false;
      break;
    }
    case '*':
      // The next '!' starts a new job: it needs a ramp table of its own, and its first swath picks
      // the print mode again.
      rampInJob_ = false;
      pagesInJob_ = 0;
      printMode_ = 0;
      break;
    default: break;
  }
}

// Puts one swath's dots on the latest page, then runs the service and density checks. It takes
// pages_.back(), so a '!' must have come before the first swath.
void SimulatedPrinter::OnSwath(const ParsedSwath& s) {
  PrintedPage& page = pages_.back();
  ++page.swaths;
  const std::vector<Group> groups = GroupsOf(s);
  if (groups.empty()) {
    Problem(std::string(s.colourHead ? "colour" : "black or photo") + " head swath of " +
            std::to_string(s.columnBytes) + "-byte columns does not fit a " + std::to_string(setup_.planes) +
            "-plane job");
    // The feed and the carriage move on even for a swath that is not drawn, or the eject and
    // service checks that follow would go wrong because of it.
    paper_ += s.feedAfter;
    groupStart_ = parser_.carriage();
    return;
  }

  // Per nozzle: its plane (index into groups) and its distance above Y.
  const unsigned nozzles = s.columnBytes * 8;
  // -1 marks a nozzle that belongs to no group; its dots are skipped.
  std::vector<int> groupOf(nozzles, -1);
  std::vector<std::int64_t> above(nozzles, 0);
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (int i = 0; i < groups[g].nozzles && groups[g].firstNozzle + i < static_cast<int>(nozzles); ++i) {
      const auto z = static_cast<std::size_t>(groups[g].firstNozzle + i);
      groupOf[z] = static_cast<int>(g);
      // Nozzles lie 2 positions apart, the first of a group highest. With offset 184 and 64
      // nozzles, the first is 2 * (184 + 63) = 494 above and the last 2 * 184 = 368.
      above[z] = 2 * (groups[g].offset + groups[g].nozzles - 1 - i);
    }

  // The part of the sheet's left edge, in firing positions, that depends on head, direction and
  // alignment. For the black head going forward at 600 dpi, left becomes 6276 + 16 = 6292, and a
  // dot fired at 6400 lands at x = 108.
  int k;
  if (s.colourHead)
    k = s.forward ? 4156 + setup_.alignA - setup_.alignD : 4105 + setup_.alignA;
  else
    k = s.forward ? 6276 : 6225 + setup_.alignC;
  if (s.forward && (s.flags & 0x60) == 0x60) k += 8;
  // Chosen once per job, so the paper's edges stay put when later swaths fire in another pattern.
  // A resolution in the setup wins over the flags.
  if (printMode_ == 0) printMode_ = setup_.resolution ? setup_.resolution : PrintModeOfFiring(s.flags);
  const std::int64_t left = k + PaperLeftEdge(printMode_);  // firing position less this: sheet x
  const std::int64_t top = s.paperPosition + PaperTopEdge(printMode_);  // less the rows above: sheet y

  // A copy of what the checks need, because CheckDensity may hold it until a later swath arrives.
  SwathDots dots;
  dots.colour = s.colourHead;
  dots.columnBytes = s.columnBytes;
  dots.columnCount = s.columnCount;
  dots.paper = s.paperPosition;
  dots.feedAfter = s.feedAfter;
  dots.densityClass = s.densityClass;
  dots.forward = s.forward;
  dots.firstFiring = s.firstFiring;
  dots.firingBits = s.flags & 0x60;
  dots.columns = s.columns;
  dots.perPlane.assign(groups.size(), 0);
  for (const auto& g : groups) dots.planes.push_back(g.plane);

  // A head without its cartridge fires no ink: nothing lands on the paper.
  const bool inked = s.colourHead ? setup_.colourInk : setup_.blackOrPhotoInk;
  // The swath's extent on the page: when all of it is on the paper, each
  // plane reserves its rows once and the dots need no checks.
  bool inside = s.columnCount > 0;
  if (inside) {
    // The first column can be the swath's left or right end, so the two are put in order. The test
    // for an empty swath above keeps columnCount - 1u from wrapping.
    const std::int64_t a = s.FiringPosition(0) - left, b = s.FiringPosition(s.columnCount - 1u) - left;
    const std::int64_t xLow = std::min(a, b), xHigh = std::max(a, b);
    for (const auto& g : groups) {
      // Two opposite corners of the group are enough, since the paper is a rectangle.
      inside = inside && OnPaper(xLow, top - 2 * (g.offset + g.nozzles - 1)) && OnPaper(xHigh, top - 2 * g.offset);
    }
    // A loop of its own, so that nothing is reserved before all groups are known to fit.
    for (const auto& g : groups) {
      if (!inside || !inked) break;
      page.planes[static_cast<std::size_t>(g.plane)].Reserve(xHigh + 1, top - 2 * (g.offset + g.nozzles - 1),
                                                              top - 2 * g.offset + 1);
    }
  }
  std::vector<DotPlane*> planeOf(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) planeOf[g] = &page.planes[static_cast<std::size_t>(groups[g].plane)];
  for (std::size_t j = 0; j < s.columnCount; ++j) {
    const std::int64_t x = s.FiringPosition(j) - left;
    const std::uint8_t* column = s.columns.data() + j * s.columnBytes;
    for (unsigned b = 0; b < s.columnBytes; ++b) {
      // Takes the set bits one by one; bits & (bits - 1) clears the lowest.
      for (unsigned bits = column[b]; bits; bits &= bits - 1) {
        // A byte's high bit is its first nozzle: in byte 1, bit 7 is nozzle 8 and bit 0 is nozzle
        // 15.
        const unsigned z = b * 8 + 7 - static_cast<unsigned>(std::countr_zero(bits));
        const int g = groupOf[z];
        if (g < 0) continue;
        // Counted before the cartridge and paper tests: the checks judge what the stream asks for,
        // not what lands on the sheet.
        ++dots.perPlane[static_cast<std::size_t>(g)];
        if (!inked) continue;
        const std::int64_t y = top - above[z];
        if (inside) {
          planeOf[static_cast<std::size_t>(g)]->FireInside(x, y);
        } else if (!OnPaper(x, y) || !planeOf[static_cast<std::size_t>(g)]->Fire(x, y)) {
          ++page.offPage;
        }
      }
    }
  }

  // Must run before `dots` is moved away and before groupStart_ is set for the next swath.
  CheckService(dots);
  CheckDensity(std::move(dots));
  paper_ += s.feedAfter;
  groupStart_ = parser_.carriage();
}

namespace {

// In a six-plane job the second head is the photo head, which counts in the colour head's steps.
std::uint64_t PerClass(bool colour, int planes) { return colour || planes == 6 ? kColourPerClass : kBlackPerClass; }

// Class 7 has no upper end: for the black head it takes in 873,600 dots and more.
unsigned ClassOf(std::uint64_t dots, std::uint64_t perClass) {
  return static_cast<unsigned>(std::min<std::uint64_t>(dots / perClass, 7));
}

}  // namespace

namespace {

// The halves of a split swath: one pass over the same columns at the same
// paper position, each column's dots divided between the two along a
// checkerboard (0x55 in one half, 0xAA in the other, alternating by column).
bool IsSplitPair(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, unsigned columnBytes) {
  // Either half may come first, so both ways of laying the checkerboard are tried. Two blank
  // swaths of equal size fit as well.
  if (a.size() != b.size() || columnBytes == 0) return false;
  for (int parity = 0; parity < 2; ++parity) {
    bool fits = true;
    for (std::size_t i = 0; i < a.size() && fits; ++i) {
      // i / columnBytes is the column, so the mask changes from column to column, not from byte to
      // byte. With parity 0, the first swath may use 0x55 in column 0 and 0xAA in column 1.
      const std::uint8_t mask = (i / columnBytes + static_cast<std::size_t>(parity)) % 2 ? 0xAA : 0x55;
      fits = (a[i] & ~mask) == 0 && (b[i] & mask) == 0;
    }
    if (fits) return true;
  }
  return false;
}

}  // namespace

// Judges the waiting swath as one that was not split, by the sum of its planes' dots. Does nothing
// when none waits.
void SimulatedPrinter::CheckPendingDensity() {
  if (!pending_) return;
  const SwathDots& d = *pending_;
  std::uint64_t total = 0;
  for (auto n : d.perPlane) total += n;
  if (d.densityClass != ClassOf(total, PerClass(d.colour, setup_.planes)))
    Problem("swath of " + std::to_string(d.columnCount) + " columns and " + std::to_string(total) +
            " dots has density class " + std::to_string(d.densityClass));
  pending_.reset();
}

// A swath may turn out to be the first half of a split one, so its class is not judged when it
// arrives. It waits in pending_ for the next swath, the page's end or Finish.
void SimulatedPrinter::CheckDensity(SwathDots d) {
  if (pending_) {
    const SwathDots& a = *pending_;
    // Both halves must be the same pass, with no feed between them, or the first is judged alone.
    if (a.colour == d.colour && a.columnBytes == d.columnBytes && a.columnCount == d.columnCount &&
        a.paper == d.paper && a.feedAfter == 0 && a.forward == d.forward && a.firstFiring == d.firstFiring &&
        a.firingBits == d.firingBits && IsSplitPair(a.columns, d.columns, d.columnBytes)) {
      // The first half carries half of each colour's dots of the whole.
      const std::uint64_t perClass = PerClass(d.colour, setup_.planes);
      std::uint64_t first = 0;
      std::uint64_t second = 0;
      for (std::size_t i = 0; i < a.perPlane.size() && i < d.perPlane.size(); ++i) {
        // Each half's class is based on an even share, not on the dots it really carries: of 5
        // dots the first half counts 2 and the second 3.
        const std::uint64_t total = a.perPlane[i] + d.perPlane[i];
        first += total / 2;
        second += total - total / 2;
      }
      if (a.densityClass != ClassOf(first, perClass) || d.densityClass != ClassOf(second, perClass))
        Problem("split swath of " + std::to_string(d.columnCount) + " columns and " + std::to_string(first + second) +
                " dots has density classes " + std::to_string(a.densityClass) + " and " +
                std::to_string(d.densityClass));
      // The pair is done with. The second half is not kept, or the next swath could be paired with
      // it.
      pending_.reset();
      return;
    }
    CheckPendingDensity();
  }
  pending_ = std::move(d);
}

void SimulatedPrinter::CheckService(const SwathDots& d) {
  // Counters: C, M, Y of the colour head; the black head; lc, lm, K of the
  // photo head.
  std::size_t first = 0;
  std::uint64_t threshold = kColourServiceDots;
  if (!d.colour) {
    first = setup_.planes == 6 ? 4 : 3;
    if (setup_.planes != 6) threshold = kBlackServiceDots;
  }
  bool over = false;
  for (std::size_t i = 0; i < d.perPlane.size() && first + i < sinceService_.size(); ++i) {
    sinceService_[first + i] += d.perPlane[i];
    // One ink over the limit is enough to make the service due.
    over = over || sinceService_[first + i] > threshold;
  }
  // A service that was due earlier and not sent stays due, even if this swath adds few dots.
  const bool due = serviceDue_ || over;
  if (serviceInGroup_) {
    // This swath's dots are already in the counters, so a service sent just ahead of the swath
    // that passes the limit counts as due. Those dots are cleared along with the rest.
    if (!due) Problem("head service mid-page while no head is over its dot threshold");
    sinceService_.fill(0);
    serviceDue_ = false;
    serviceInGroup_ = false;
    return;
  }
  // With the carriage further along there is no report yet; the service stays due and the next
  // swath is tested again.
  if (due && groupStart_ <= kPrintOrigin)
    Problem("head service due but not sent with the carriage at " + std::to_string(groupStart_));
  serviceDue_ = due;
}

bool SimulatedPrinter::WritePng(std::size_t index, const std::filesystem::path& file, int dpi, int jobDpi,
                                std::string* error) const {
  if (index >= pages_.size()) {
    if (error) *error = "no page " + std::to_string(index + 1);
    return false;
  }
  return WritePagePng(pages_[index], file, dpi, jobDpi, error);
}

namespace {

// How a cell of the PNG is shaded: per plane and dot count, the factor of
// each channel, and the bytes of a cell that holds that plane's ink alone.
class CellShades {
 public:
  CellShades(const PrintedPage& page, int cell, int jobDpi) : maxCount_(cell * cell) {
    // Dot positions a cell holds at the job's pitch: rows are 1/600 in
    // apart below 1200 dpi.
    const int pitchX = 1200 / jobDpi;
    const int pitchY = jobDpi >= 1200 ? 1 : 2;
    // For a 600-dpi job drawn at 300 dpi a cell is 4 x 4 positions and holds 2 * 2 = 4 dots, so 2
    // dots are half cover. At least 1 is kept for cells smaller than the job's pitch, where the
    // division gives 0.
    const int capacity = std::max(1, (cell / std::max(pitchX, 1)) * (cell / pitchY));
    // Up to cell * cell dots can land in a cell (more than its capacity
    // where an ink's passes overlap; it saturates).
    const std::size_t entries = page.planes.size() * static_cast<std::size_t>(maxCount_ + 1);
    factors_.resize(entries);
    alone_.resize(entries);
    for (std::size_t k = 0; k < page.planes.size(); ++k) {
      const Rgb ink = ColourOf(page.inks[k]);
      for (int n = 0; n <= maxCount_; ++n) {
        const double f = std::min(1.0, n / static_cast<double>(capacity));
        const std::size_t at = k * static_cast<std::size_t>(maxCount_ + 1) + static_cast<std::size_t>(n);
        // An ink takes light away in proportion to its cover: cyan at half cover lets half of the
        // red through and all of the green and blue.
        factors_[at] = {1 - f * (1 - ink.r / 255.0), 1 - f * (1 - ink.g / 255.0), 1 - f * (1 - ink.b / 255.0)};
        for (int c = 0; c < 3; ++c) alone_[at][static_cast<std::size_t>(c)] = Byte(factors_[at][static_cast<std::size_t>(c)]);
      }
    }
  }
  // Adding 0.5 rounds to the nearest value, so a shade of 0.5 gives 128. The shade must lie within
  // 0 to 1.
  static std::uint8_t Byte(double shade) { return static_cast<std::uint8_t>(shade * 255 + 0.5); }
  std::size_t Index(std::size_t plane, unsigned n) const {
    // The limit keeps too large a count from reading the next plane's entries.
    return plane * static_cast<std::size_t>(maxCount_ + 1) + std::min<unsigned>(n, static_cast<unsigned>(maxCount_));
  }
  const std::array<double, 3>& Factor(std::size_t plane, unsigned n) const { return factors_[Index(plane, n)]; }
  const std::array<std::uint8_t, 3>& Alone(std::size_t plane, unsigned n) const { return alone_[Index(plane, n)]; }

 private:
  int maxCount_;
  std::vector<std::array<double, 3>> factors_;
  std::vector<std::array<std::uint8_t, 3>> alone_;
};

}  // namespace

bool WritePagePng(const PrintedPage& page, const std::filesystem::path& file, int dpi, int jobDpi,
                  std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // A cell must be a whole number of positions: 300 dpi gives cells of 4 x 4, while 500 would
  // leave a remainder.
  if (dpi <= 0 || 1200 % dpi != 0) return fail("a PNG resolution must divide 1200");
  if (jobDpi <= 0 || 1200 % jobDpi != 0) return fail("a job resolution must divide 1200");
  const int cell = 1200 / dpi;
  std::int64_t width = 1;
  std::int64_t height = 1;
  if (page.sheet) {
    width = std::max<std::int64_t>(page.sheet->width, 1);
    height = std::max<std::int64_t>(page.sheet->length, 1);
  } else {
    for (const auto& p : page.planes) {
      width = std::max(width, p.width());
      height = std::max(height, p.height());
    }
  }
  // The sheet to the nearest whole cell; without a sheet every dot.
  const std::int64_t round = page.sheet ? cell / 2 : cell - 1;
  // A4, 9921 positions wide, gives (9921 + 2) / 4 = 2480 cells at 300 dpi; the same width without
  // a sheet gives 2481, so that the last dot stays in the image.
  const int w = static_cast<int>(std::max<std::int64_t>((width + round) / cell, 1));
  const int h = static_cast<int>(std::max<std::int64_t>((height + round) / cell, 1));
  // A turned sheet's top is its right edge: its cells count from there.
  const std::int64_t shift = page.turned && page.sheet ? std::int64_t{w} * cell - width : 0;
  const CellShades shades(page, cell, jobDpi);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, 255);
  // The image's rows in bands, one band per thread. A cell with one ink
  // takes its bytes from a table; one with more mixes their factors.
  auto shadeRows = [&](int first, int last) {
    const std::size_t planes = page.planes.size();
    // Each band has counts of its own and writes only its own image rows, so the threads need no
    // lock.
    std::vector<std::vector<unsigned>> counts(planes, std::vector<unsigned>(static_cast<std::size_t>(w)));
    std::vector<std::size_t> inked;
    for (int y = first; y < last; ++y) {
      const std::int64_t y0 = std::int64_t{y} * cell;
      inked.clear();
      CellSpan span;
      for (std::size_t k = 0; k < planes; ++k) {
        // A plane with no dots in these rows is left out of `inked`, so the cell loop below does
        // not look at it.
        if (page.planes[k].RowsEmpty(y0, y0 + cell)) continue;
        for (int dy = 0; dy < cell; ++dy) span.Add(page.planes[k].CountRow(y0 + dy, cell, counts[k], shift));
        inked.push_back(k);
      }
      if (span.first >= span.end) continue;  // a white row
      std::uint8_t* out = &rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 3];
      // Cells outside the span keep the white that the image was filled with.
      for (std::size_t at = span.first; at < span.end; ++at) {
        // The value `planes`, one past the last plane, means that no ink has been found in the
        // cell yet.
        std::size_t only = planes;
        unsigned alone = 0;
        double shade[3] = {1.0, 1.0, 1.0};
        bool mixed = false;
        for (std::size_t k : inked) {
          const unsigned n = counts[k][at];
          if (n == 0) continue;
          if (only == planes) {
            only = k, alone = n;
            continue;
          }
          // The second ink found brings in the factors of the first, and from then on the factors
          // multiply: cyan (0, 1, 1) and yellow (1, 1, 0) at full cover give green (0, 1, 0).
          if (!mixed) {
            const auto& m = shades.Factor(only, alone);
            shade[0] = m[0], shade[1] = m[1], shade[2] = m[2];
            mixed = true;
          }
          const auto& m = shades.Factor(k, n);
          shade[0] *= m[0], shade[1] *= m[1], shade[2] *= m[2];
        }
        if (only == planes) continue;
        std::uint8_t* px = out + 3 * at;
        if (!mixed) {
          const auto& bytes = shades.Alone(only, alone);
          px[0] = bytes[0], px[1] = bytes[1], px[2] = bytes[2];
        } else {
          px[0] = CellShades::Byte(shade[0]), px[1] = CellShades::Byte(shade[1]), px[2] = CellShades::Byte(shade[2]);
        }
      }
      // CountRow adds to the counts, so they must be zero again before the next image row. Only
      // the span can have changed.
      for (std::size_t k : inked)
        std::fill(counts[k].begin() + static_cast<std::ptrdiff_t>(span.first),
                  counts[k].begin() + static_cast<std::ptrdiff_t>(span.end), 0u);
    }
  };
  // hardware_concurrency may give 0 when the number is not known; the clamp then leaves one
  // thread.
  const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  // At least 16 rows a band, so a small image uses fewer threads: 100 rows on 8 threads make 7
  // bands.
  const int band = std::max(16, (h + threads - 1) / threads);
  {
    // The jthreads join when this block ends, so the image is complete before it is turned or
    // written.
    std::vector<std::jthread> workers;
    for (int y = band; y < h; y += band) workers.emplace_back(shadeRows, y, std::min(h, y + band));
    shadeRows(0, std::min(h, band));
  }
  if (!page.turned) return WriteRgbPng(file, w, h, rgb, error);
  // A quarter turn to the left: the sheet's right column becomes the top
  // row, its top row the left column.
  std::vector<std::uint8_t> turned(rgb.size());
  // Pixel (x, y) goes to row w - 1 - x, column y, and the new image is h wide and w high. With w =
  // 3, pixel (2, 0) becomes the first of the top row.
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* in = &rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 3];
    for (int x = 0; x < w; ++x) {
      std::uint8_t* out = &turned[(static_cast<std::size_t>(w - 1 - x) * static_cast<std::size_t>(h) +
                                   static_cast<std::size_t>(y)) * 3];
      out[0] = in[3 * x], out[1] = in[3 * x + 1], out[2] = in[3 * x + 2];
    }
  }
  rgb = {};
  return WriteRgbPng(file, h, w, turned, error);
}

namespace {

constexpr char kPageMagic[8] = {'M', 'F', 'P', 'P', 'A', 'G', 'E', '1'};
// Limits the unpacked size a stored plane may claim before a buffer of that size is made.
constexpr std::uint64_t kMaxPlaneBytes = std::uint64_t{1} << 32;

}  // namespace

// The fields carry no names, so LoadPrintedPage must read them in exactly this order and with
// these widths.
bool SavePrintedPage(const PrintedPage& page, const std::filesystem::path& file, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::vector<std::uint8_t> out(std::begin(kPageMagic), std::end(kPageMagic));
  PutLe(out, page.planes.size(), 4);
  for (Ink ink : page.inks) PutLe(out, static_cast<std::uint64_t>(ink), 1);
  PutLe(out, page.swaths, 4);
  PutLe(out, static_cast<std::uint64_t>(page.paperFed), 8);
  PutLe(out, page.ejectFeed, 2);
  PutLe(out, page.ejected, 1);
  PutLe(out, page.offPage, 8);
  PutLe(out, page.sheet.has_value(), 1);
  // Zeros stand in for a missing sheet, so that the fields behind it keep their places; the flag
  // before tells the two cases apart.
  PutLe(out, static_cast<std::uint64_t>(page.sheet ? page.sheet->width : 0), 8);
  PutLe(out, static_cast<std::uint64_t>(page.sheet ? page.sheet->length : 0), 8);
  PutLe(out, page.turned, 1);
  std::vector<std::uint8_t> raw;
  for (const DotPlane& plane : page.planes) {
    raw.clear();
    plane.SaveTo(raw);
    // Room for the worst case; compress2 then sets `packed` to the size really used, and only that
    // many bytes are stored.
    uLongf packed = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> deflated(packed);
    if (compress2(deflated.data(), &packed, raw.data(), static_cast<uLong>(raw.size()), 1) != Z_OK)
      return fail("zlib could not compress a plane");
    PutLe(out, packed, 8);
    // The unpacked size is stored too, because loading has to make the buffer before it unpacks.
    PutLe(out, raw.size(), 8);
    out.insert(out.end(), deflated.begin(), deflated.begin() + static_cast<std::ptrdiff_t>(packed));
  }
  // The page store lies in the machine root: the owner's alone.
  if (!platform::WritePrivateFile(file, std::string_view(reinterpret_cast<const char*>(out.data()), out.size())))
    return fail("cannot write " + file.string());
  return true;
}

std::optional<PrintedPage> LoadPrintedPage(const std::filesystem::path& file, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<PrintedPage> {
    if (error) *error = file.string() + ": " + why;
    return std::nullopt;
  };
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return fail(ec.message());
  // The store's own file, not a link planted in its place.
  platform::PrivateFileReader reader(file);
  if (!reader.is_open()) return fail(platform::PrivateFileError(reader.error()));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    const std::size_t n = reader.Read(bytes.data() + taken, bytes.size() - taken);
    if (n == 0) break;
    taken += n;
  }
  // A file that became shorter after its size was taken ends up here.
  if (taken != bytes.size()) return fail("cannot read it");
  LeReader in(bytes);
  const auto magic = in.Take(sizeof kPageMagic);
  if (magic.size() != sizeof kPageMagic || !std::equal(magic.begin(), magic.end(), kPageMagic))
    return fail("not a printed page");
  PrintedPage page;
  std::uint64_t planes = 0, v = 0;
  if (!in.Get(planes, 4) || (planes != 1 && planes != 3 && planes != 4 && planes != 6)) return fail("bad plane count");
  for (std::uint64_t k = 0; k < planes; ++k) {
    if (!in.Get(v, 1) || v > static_cast<std::uint64_t>(Ink::LightMagenta)) return fail("bad ink");
    page.inks.push_back(static_cast<Ink>(v));
  }
  std::uint64_t swaths = 0, fed = 0, eject = 0, ejected = 0, off = 0, hasSheet = 0, width = 0, length = 0, turned = 0;
  if (!in.Get(swaths, 4) || !in.Get(fed, 8) || !in.Get(eject, 2) || !in.Get(ejected, 1) || !in.Get(off, 8) ||
      !in.Get(hasSheet, 1) || !in.Get(width, 8) || !in.Get(length, 8) || !in.Get(turned, 1))
    return fail("cut short");
  // The values are unsigned here, so a negative size, stored in 64 bits, also counts as too large.
  if (width > static_cast<std::uint64_t>(DotPlane::kMaxX) || length > static_cast<std::uint64_t>(DotPlane::kMaxY))
    return fail("a sheet larger than the device takes");
  page.swaths = static_cast<unsigned>(swaths);
  page.paperFed = static_cast<std::int64_t>(fed);
  page.ejectFeed = static_cast<std::uint16_t>(eject);
  page.ejected = ejected != 0;
  page.offPage = off;
  if (hasSheet) page.sheet = Sheet{static_cast<std::int64_t>(width), static_cast<std::int64_t>(length)};
  page.turned = turned != 0;
  page.planes.resize(static_cast<std::size_t>(planes));
  std::vector<std::uint8_t> raw;
  for (DotPlane& plane : page.planes) {
    std::uint64_t packed = 0, rawSize = 0;
    // Both sizes come from the file, so they are checked before Take and resize use them.
    if (!in.Get(packed, 8) || !in.Get(rawSize, 8) || packed > in.left() || rawSize > kMaxPlaneBytes)
      return fail("cut short");
    const auto deflated = in.Take(static_cast<std::size_t>(packed));
    raw.resize(static_cast<std::size_t>(rawSize));
    uLongf got = static_cast<uLongf>(rawSize);
    // The unpacked length must match the stored one exactly; LoadFrom then checks the rows
    // themselves and refuses leftover bytes.
    if (uncompress(raw.data(), &got, deflated.data(), static_cast<uLong>(deflated.size())) != Z_OK || got != rawSize ||
        !plane.LoadFrom(raw))
      return fail("a damaged plane");
  }
  if (in.left() != 0) return fail("bytes after the last plane");
  return page;
}

}  // namespace mfp::device
