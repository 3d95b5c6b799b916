// The Windows 2000 journal's job: one document from DrvSplStartDoc to
// DrvSplEndDoc. It takes the graphics journal item by item, collects the
// blocks of each call, turns every complete call into band records of the
// current page, and at the end writes the band spool job.
//
// The job knows nothing of the spooler: the hooks (sindraum.cpp) give it
// its settings, its copier settings and the image library's
// GetScaleSrcByDst, and hand its stream to the printer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/rastil.h"
#include "journal/band_spool.h"
#include "journal/spooler2k/sindraum.h"

namespace mfp::journal::spooler2k {

// ---- Settings ----

// The job's settings from its device mode: the public part and the
// driver's part (margins still in millimetres); printerName takes the
// device name in the ANSI code page.
JobSettings SettingsFromDevMode(const DriverDevMode& mode);
// Whether a document name makes a copier document.
bool IsCopierDocument(std::u16string_view documentName);

// Margins in millimetres to dots at the settings' resolution: v =
// trunc(resolution x mm x 10 / 254); left and top become v - 1 (0 for 0),
// right and bottom v + 1.
void MarginsToDots(JobSettings& settings);

// The four values of the copier settings file that a copier document takes.
struct CopierSettings {
  std::uint32_t copier = 0;  // 1: apply them
  std::uint32_t mediaType = 259;
  std::uint32_t highResolution = 0;
  std::uint32_t documentType = 0;  // 0: four planes, 1: one plane
};
// Reads the copier settings file (read anew at every page setup).
using CopierSource = std::function<CopierSettings()>;

// ---- Collected calls ----

// 'M' and 'd'.
struct ImageCall {
  unsigned taken = 0;  // blocks taken
  SurfaceBlock surface{};
  ClipHeader clip{};
  std::vector<std::uint8_t> colourTable;
  Rect32 destination{}, source{};
  std::vector<std::uint8_t> bits;
  bool lost = false;  // a copy could not be made: the call makes no record
};

// 'e'.
struct BrushFillCall {
  enum Step { kOperation, kFlags, kPatternSurface, kPatternBits, kColourTable, kFill, kPatternRect, kBrushColour,
              kBrushData, kClipRects };
  Step next = kOperation;
  std::uint32_t operation = 0;
  std::uint32_t brushFlags = 0;
  SurfaceBlock patternSurface{};
  std::vector<std::uint8_t> patternBits;
  std::vector<std::uint8_t> colourTable;
  Rect32 fill{}, patternRect{};
  std::uint32_t brushColour = 0;
  std::uint32_t complexity = 0;
  std::vector<std::uint8_t> brushData;  // the whole block, head included
  bool lost = false;
};

// 'f' and 'g'.
struct PathCall {
  enum Step { kMix, kClip, kColour, kBrushData, kFlag, kPoints };
  Step next = kClip;
  std::uint32_t mix = 0;
  ClipHeader clip{};
  std::uint32_t colour = 0;
  std::vector<std::uint8_t> brushData;
  std::uint32_t currentFlag = 1;
  std::uint32_t previousFlag = 0;
  bool firstBlock = false;
  bool lost = false;
};

// 184.
struct TextCall {
  enum Step { kColour, kClip, kHeader, kGlyphs, kBits };
  Step next = kColour;
  std::uint32_t colour = 0;
  ClipHeader clip{};
  Rect32 bounds{};  // turned at intake on a landscape page
  std::uint64_t glyphsLeft = 0;
  std::vector<GlyphDescriptor> glyphs;  // turned at intake on a landscape page
  std::uint64_t totalPixels = 0;
  bool bad = false;  // a glyph of a negative size, or too many pixels
  bool lost = false;
};

// ---- The job ----

class SplJob {
 public:
  // The most bytes one record may hold; a call whose record would be larger
  // makes none. (The print monitor takes bands of up to 1 GiB.)
  static constexpr std::uint64_t kMaxRecordBytes = 256u << 20;

  // From the device mode's settings (margins in millimetres, converted
  // here); `scaleSrcByDst` may be null (image calls then make no record).
  SplJob(const JobSettings& settings, bool copierDocument, PfnGetScaleSrcByDst scaleSrcByDst,
         CopierSource copierSettings);

  // A new page with the settings' page size; false (no page) when the
  // header could count no more pages.
  bool StartPage();
  // One item of the graphics journal.
  void Write(std::span<const std::uint8_t> item);

  // The header as the stream starts: the settings with the margins in
  // portrait order, and the page count.
  JobHeader FinalHeader() const;
  // With reverse order set, the pages last first (once).
  void ReversePages();
  // The header and the pages.
  bool WriteStream(SpoolSink& sink) const;

  const JobSettings& settings() const { return settings_; }
  bool copierDocument() const { return copierDocument_; }
  const std::vector<std::unique_ptr<PageNode>>& pages() const { return pages_; }
  // The call in progress: 0 while the journal waits for an opcode.
  std::uint8_t opcode() const { return op_; }
  // Finished pages beyond the budget go to a temporary file (PageSpill).
  void SetSpillBudget(std::uint64_t bytes) { spill_.SetBudget(bytes); }
  const PageSpill& spill() const { return spill_; }

 private:
  // The call collectors.
  void TakeOpcode(std::span<const std::uint8_t> item);
  void TakeImageBlock(std::span<const std::uint8_t> item);
  void TakeBrushFillBlock(std::span<const std::uint8_t> item);
  void TakePathBlock(std::span<const std::uint8_t> item);
  void TakeTextBlock(std::span<const std::uint8_t> item);
  void Reset();

  // Page setup, orientation and copies.
  void PageSetup(std::span<const std::uint8_t> item);
  void Orientation(std::uint8_t orientation);

  // The converters.
  void ConvertImage(std::span<const std::uint8_t> item, bool* more);
  void ConvertBrushFill(std::span<const std::uint8_t> item, bool* more);
  void ConvertStroke(std::uint32_t flags, std::span<const std::uint8_t> points);
  void ConvertFill();
  void ConvertText(std::span<const std::uint8_t> bits);

  // Placement.
  bool landscape() const { return settings_.orientation == 2; }
  // The band of a placing coordinate on the current page (before 0: band
  // 0); nullopt before the first page or beyond its bands.
  std::optional<unsigned> PlaceBand(std::int32_t coordinate) const;
  // Band width less the top and bottom margins: the column a landscape
  // line turns to is P minus the line.
  std::int64_t TurnWidth(std::uint16_t bandWidth) const;
  Rect32 Turn(const Rect32& r, std::int64_t p) const;
  // Holds the clip (or fill) inside the printable page: its bottom in
  // portrait, its right in landscape.
  void Clamp(Rect32& r) const;
  // Adds a record to a band of the current page unless it is too large for
  // the band.
  void AddRecord(unsigned band, std::uint16_t type, std::vector<std::uint8_t> data);

  JobSettings settings_{};
  bool copierDocument_ = false;
  PfnGetScaleSrcByDst scaleSrcByDst_ = nullptr;
  CopierSource copierSettings_;
  std::vector<std::unique_ptr<PageNode>> pages_;
  PageSpill spill_;
  bool reversed_ = false;

  std::uint8_t op_ = 0;
  ImageCall image_;
  BrushFillCall brushFill_;
  PathCall path_;
  TextCall text_;
  // Strokes continue from the last point of the block before; fills gather
  // all their blocks' points.
  struct Point {
    std::int32_t x, y;
  };
  std::optional<Point> figureStart_, lastPoint_;
  std::vector<Point> fillPoints_;
};

// ---- Reading blocks ----

// A fixed block from a write: what the write holds, zero past its end.
template <FixedRecord T>
T TakeBlock(std::span<const std::uint8_t> item) {
  T block{};
  std::memcpy(&block, item.data(), std::min(item.size(), sizeof(T)));
  return block;
}
// A copy of a whole write; false (and nothing kept) when memory runs out.
bool CopyBlock(std::span<const std::uint8_t> item, std::vector<std::uint8_t>* out);
// The rectangles of a ClipRectBlock write: its count, held to 50 and to
// what the write carries.
std::uint32_t HeldClipRects(const ClipRectBlock& block, std::size_t written);
// A zeroed buffer of `bytes` (in the memory of a record that went to the
// job's temporary file, when `reuse` has one); false when memory runs out.
bool ZeroedBuffer(std::uint64_t bytes, std::vector<std::uint8_t>* out, PageSpill* reuse = nullptr);

// ---- Image parts ----

// A source image of a call: the surface, its colour table and its bits.
struct SourceImage {
  std::uint32_t width = 0, height = 0;  // 0 for a surface whose sides are not 0..65535
  std::uint32_t stride = 0;
  unsigned bitsPerPixel = 0;  // 0 for a format without a depth
  std::span<const std::uint8_t> bits;
  std::span<const std::uint8_t> table;  // entries of 4 bytes, as many as both the head and the block hold
  bool swap = false;                    // the colour table asks for red-green-blue order

  static SourceImage Of(const SurfaceBlock& surface, std::span<const std::uint8_t> colourTable,
                        std::span<const std::uint8_t> bits);
};

enum ExtractResult : int { kExtracted = 0, kExtractOutside = 1, kExtractUnsupported = 2 };
// Rows y to y + h - 1, pixels x to x + w - 1 of the image (row 0 at the top)
// into 24-bit rows, bottom row first, `outStride` bytes apart: table
// colours for 1, 4 and 8 bits, the pixels' bytes for 24 and 32.
int ExtractRows(const SourceImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                std::size_t outStride, std::uint8_t* out);

// ---- Path fills ----

struct FillPoint {
  std::int64_t x = 0, y = 0;
  friend bool operator==(const FillPoint&, const FillPoint&) = default;
};
// The spans of a closed path by the journal's parity rule: its points
// (in dots) drawn into a raster of their bounding box, edges marked row by
// row, vertices cleared, each row scanned from the left; the runs of marked
// or inside pixels in the rows from clipStart to clipEnd (both included)
// are the spans, first and last pixel each. Worked out row by row from the
// edges that cross it, without the raster; rows outside 0 to 65535 hold
// nothing printable and are not looked at.
std::vector<std::pair<FillPoint, FillPoint>> FillSpans(std::span<const FillPoint> points, std::int64_t clipStart,
                                                       std::int64_t clipEnd);

}  // namespace mfp::journal::spooler2k
