// The simulated printer's page half: it takes the command stream through the
// stream parser, fires every swath's nozzles onto the page as the print head
// would, and rebuilds each page's dot planes. It checks what a careful
// device would: every dot fired exactly once, dots on the paper, the swath
// density classes, the head services, the eject feed and the ramp table of
// the first page. The printed page can be written as a PNG (each ink's dots
// in its colour) and the checks as a short report.
//
// Geometry, all on the 1200-per-inch grid (positions and paper feed alike),
// in the frame of the sheet: x from its left edge, y from its top edge.
// - column j of a swath fires at carriage position F + j x pitch (forward)
//   or F - j x pitch (reverse), F from ESC 'C'; the dot lands at that
//   position less the head's offset K less the paper's left edge: colour 4156 +
//   (A - 15) - (D - 15) forward, 4120 + (A - 15) reverse; black or photo
//   6276 forward, 6240 + (C - 15) reverse; 8 more for a forward pass with
//   firing bits 0x60;
// - bit b of byte k of a column is nozzle z = 8k + 7 - b; nozzle i of a
//   group of n nozzles with row offset O (600-dpi rows) prints at sheet
//   y = Y - 2 (O + n - 1 - i) + the paper's top edge, Y the paper fed since ESC '!'
//   when the pass prints;
// - the heads' groups: colour C, M, Y at 184 + cs, 92 + cs, cs (64 each);
//   the black head of a four-plane job 192 nozzles at 34 + rs; the photo
//   head lc, lm, K at 184 + rs, 92 + rs, rs; the black head of a one-plane
//   job all its nozzles (208 with 26-byte columns, else 192) at 0. cs and rs
//   come from the vertical alignment B of four- and six-plane jobs:
//   cs = 8 - B below 8, rs = B - 8 above 8.
// The paper's edges are where the host's margins put them: its left edge
// lies PaperLeftEdge(print mode) positions right of the carriage position
// that the head offsets refer to, and its top edge PaperTopEdge(print mode)
// rows above the row of the newest nozzles when the page starts (the print
// modes of 300, 600 and 1200 dpi carry the paper differently). A dot beyond
// the sheet's edges (when the sheet is known) misses the paper.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/printer_stream.h"

namespace mfp::device {

// Cells [first, end) of a row, empty when first >= end.
struct CellSpan {
  std::size_t first = SIZE_MAX;
  std::size_t end = 0;
  void Add(const CellSpan& other) {
    first = std::min(first, other.first);
    end = std::max(end, other.end);
  }
};

enum class Ink : std::uint8_t { Cyan, Magenta, Yellow, Black, LightCyan, LightMagenta };
const char* InkName(Ink ink);

// Where the paper's edges lie in a print mode (300, 600 or 1200 dpi): the
// left one in positions right of the carriage position the head offsets
// refer to, the top one in rows above the newest nozzles' row at the page's
// start; a job's first column and first row, placed by its margins, land on
// those margins.
std::int64_t PaperLeftEdge(int resolution);
std::int64_t PaperTopEdge(int resolution);
// The print mode a swath's firing bits show (0x60: the fast passes of 300
// dpi; 0x40: whole columns of 1200 dpi; 0x20: half columns of 600 dpi); 600
// for the others (0x00), which 600 dpi and 1200 dpi in split columns share.
int PrintModeOfFiring(std::uint8_t swathFlags);

// The sheet in the device, portrait: its sides in 1/1200 in.
struct Sheet {
  std::int64_t width = 0;
  std::int64_t length = 0;
  friend bool operator==(const Sheet&, const Sheet&) = default;
};
// A sheet of `width` x `length` tenths of a millimetre.
Sheet SheetOfTenthsMm(int width, int length);

// What the device knows about the job it prints: its cartridges (from the
// plane count), its alignment values and, for the eject check, the paper.
struct PrinterSetup {
  int planes = 4;  // 1, 3, 4 or 6
  std::uint8_t alignA = 15;
  std::uint8_t alignB = 8;
  std::uint8_t alignC = 15;
  std::uint8_t alignD = 15;
  std::optional<std::uint8_t> paperCode;  // checks the eject feed when set
  // The print mode the host names with the paper (300, 600 or 1200 dpi);
  // 0: the first swath of each job shows it (PrintModeOfFiring).
  int resolution = 0;
  // The paper loaded: dots beyond it miss the paper, and a page's PNG is the
  // whole sheet. Unknown: the PNG reaches the last dot (and the paper
  // code's length).
  std::optional<Sheet> sheet;
  // The page's PNG shows the sheet turned a quarter to the left, so that
  // pages printed across it (landscape) read upright.
  bool turned = false;
  // Cartridges in the two slots: a head without one fires no ink.
  bool colourInk = true;       // the left slot
  bool blackOrPhotoInk = true;  // the right slot
  PrinterStreamParser::Options parser;
};

// The plane numbering of a job: C, M, Y, then K (four planes) or lc, lm, K
// (six planes); K alone for one plane.
std::vector<Ink> InksOf(int planes);

// One ink's dots on one page, each remembered as fired once or more.
class DotPlane {
 public:
  // False (and nothing recorded) for a position off the page.
  bool Fire(std::int64_t x, std::int64_t y);
  bool Fired(std::int64_t x, std::int64_t y) const;
  std::uint64_t dots() const { return dots_; }  // distinct positions
  std::uint64_t firedAgain() const { return again_; }
  // Past the lowest row and the rightmost column with a dot.
  std::int64_t height() const { return height_; }
  std::int64_t width() const { return width_; }
  // Room for dots at x below xEnd in rows yFirst .. yEnd - 1 (all on the
  // page), so that FireInside needs no checks: a swath reserves its extent
  // once and fires its dots inside it.
  void Reserve(std::int64_t xEnd, std::int64_t yFirst, std::int64_t yEnd);
  void FireInside(std::int64_t x, std::int64_t y) {
    std::uint64_t& word = rows_[static_cast<std::size_t>(y)][static_cast<std::size_t>(x) / 64];
    const std::uint64_t bit = 1ull << (x % 64);
    if (word & bit) {
      ++again_;
    } else {
      word |= bit;
      ++dots_;
    }
    if (x >= width_) width_ = x + 1;
    if (y >= height_) height_ = y + 1;
  }
  // The same positions fired (how often does not count).
  bool SameDots(const DotPlane& other) const;
  // The topmost row with a dot; -1 when the plane is empty.
  std::int64_t FirstRow() const;
  // Adds each dot of row y to counts[(x + shift) / cell] (dots left of
  // -shift are not counted); the cells it may have added to (those of the
  // words with dots).
  CellSpan CountRow(std::int64_t y, int cell, std::vector<unsigned>& counts, std::int64_t shift = 0) const;
  // Bytes the rows take in memory.
  std::uint64_t MemoryBytes() const;
  // Whether rows first .. end - 1 hold no dot.
  bool RowsEmpty(std::int64_t first, std::int64_t end) const;
  // Frees the rows (the plane went to a page store): it keeps its counts of
  // dots and of dots fired again and reads as an empty plane.
  void DropRows();
  // The plane as bytes (SaveTo) and back (LoadFrom: false for bytes that
  // are not a plane of this form; nothing is read beyond them).
  void SaveTo(std::vector<std::uint8_t>& out) const;
  bool LoadFrom(std::span<const std::uint8_t> bytes);

  static constexpr std::int64_t kMaxX = 65536;
  static constexpr std::int64_t kMaxY = 1 << 20;

 private:
  std::vector<std::vector<std::uint64_t>> rows_;
  std::uint64_t dots_ = 0;
  std::uint64_t again_ = 0;
  std::int64_t width_ = 0;
  std::int64_t height_ = 0;
};

struct PrintedPage {
  std::vector<Ink> inks;
  std::vector<DotPlane> planes;  // one per ink, in the job's plane order
  unsigned swaths = 0;
  std::int64_t paperFed = 0;     // paper fed before the eject
  std::uint16_t ejectFeed = 0;
  bool ejected = false;
  std::uint64_t offPage = 0;  // firings that missed the paper
  std::optional<Sheet> sheet;  // the paper it was printed on, when known
  bool turned = false;         // shown turned a quarter to the left

  std::uint64_t firedAgain() const;
};

// The page as an RGB PNG at `dpi` (a divisor of 1200): the whole sheet when
// it is known (turned when the page says so), white where nothing printed,
// each pixel's inks mixed by the share of the cell's dot positions they
// fired; the job's dot pitch `jobDpi` sets how many positions a cell has.
bool WritePagePng(const PrintedPage& page, const std::filesystem::path& file, int dpi, int jobDpi,
                  std::string* error = nullptr);

// A printed page kept in a file (zlib-compressed planes) and read back;
// LoadPrintedPage checks every length of the file.
bool SavePrintedPage(const PrintedPage& page, const std::filesystem::path& file, std::string* error = nullptr);
std::optional<PrintedPage> LoadPrintedPage(const std::filesystem::path& file, std::string* error = nullptr);

class SimulatedPrinter : public StreamListener {
 public:
  explicit SimulatedPrinter(PrinterSetup setup = {});

  // The next bytes of the command stream, in pieces of any size.
  bool Feed(std::span<const std::uint8_t> bytes);
  // The end of the stream; false when the stream is malformed.
  bool Finish();

  const PrinterStreamParser& parser() const { return parser_; }
  const std::vector<PrintedPage>& pages() const { return pages_; }
  // Hands the pages over (pages() is empty afterwards).
  std::vector<PrintedPage> TakePages() { return std::move(pages_); }
  // Frees the dots of a page that was kept elsewhere (DotPlane::DropRows):
  // the page keeps what Problems and Report tell of it.
  void DropPage(std::size_t page);
  // Everything that is not as a device would have it, the stream's own
  // fault included; empty for a good job.
  std::vector<std::string> Problems() const;
  bool ok() const { return Problems().empty(); }
  // A few lines: pages, swaths, dots per ink, dots fired more than once,
  // problems.
  std::string Report() const;
  // WritePagePng of page `page`.
  bool WritePng(std::size_t page, const std::filesystem::path& file, int dpi = 300, int jobDpi = 600,
                std::string* error = nullptr) const;

  // StreamListener.
  void OnCommand(const ParsedCommand& command) override;
  void OnSwath(const ParsedSwath& swath) override;

 private:
  struct Group {
    int plane;
    int offset;  // 600-dpi rows
    int nozzles;
    int firstNozzle;
  };
  struct SwathDots {
    bool colour = false;
    bool forward = false;
    std::uint16_t firstFiring = 0;
    std::uint8_t firingBits = 0;
    std::vector<std::uint8_t> columns;
    unsigned columnBytes = 24;
    std::uint16_t columnCount = 0;
    std::int64_t paper = 0;
    std::uint16_t feedAfter = 0;
    unsigned densityClass = 0;
    std::vector<std::uint64_t> perPlane;  // dots of the head's planes, in head order
    std::vector<int> planes;
  };

  std::vector<Group> GroupsOf(const ParsedSwath& swath) const;
  // Whether the point lies on the paper.
  bool OnPaper(std::int64_t x, std::int64_t y) const;
  void Problem(std::string text);
  // A swath's density class is checked once the next swath shows whether
  // the two are the halves of one split swath.
  void CheckDensity(SwathDots dots);
  void CheckPendingDensity();
  void CheckService(const SwathDots& dots);

  PrinterSetup setup_;
  PrinterStreamParser parser_;
  std::vector<PrintedPage> pages_;
  std::vector<std::string> problems_;

  // Job and page state.
  bool rampInJob_ = false;
  int printMode_ = 0;  // the job's, once known
  unsigned pagesInJob_ = 0;
  bool pageOpen_ = false;
  std::int64_t paper_ = 0;
  std::optional<SwathDots> pending_;  // its density class not checked yet
  // Head service: dots per colour since the last service (colour C, M, Y,
  // the black head, photo lc, lm, K), a service found due, and a service
  // sent in the command group of the coming swath.
  std::array<std::uint64_t, 7> sinceService_{};
  bool serviceDue_ = false;
  bool serviceInGroup_ = false;
  int groupStart_ = 0;  // carriage position where the coming swath's commands began
};

// Writes an RGB image (3 bytes per pixel, rows top down) as a PNG.
bool WriteRgbPng(const std::filesystem::path& file, int width, int height, std::span<const std::uint8_t> rgb,
                 std::string* error);

}  // namespace mfp::device
