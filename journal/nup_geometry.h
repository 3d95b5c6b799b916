// Sheet geometry of the Windows 98 journal's N-up layouts: where each
// document page of a 2-, 4- or 6-up sheet lies, the quarter turns of the
// turned layouts, and the mapping of page coordinates into a sub-page.
//
// Numeric rules:
//   - Table values are dots at 300 dpi, multiplied by the resolution factor
//     (1 at 300 dpi, 2 at any other resolution).
//   - The quarter turns are 16-bit arithmetic: results wrap to 16 bits as on
//     the original, so in-range input gives the original's values.
//   - Mapping into a sub-page truncates positions and rounds extents up;
//     intermediate products are 64-bit. A page side of 0 maps everything
//     onto the sub-page's origin with extent 0.
#pragma once

#include <array>
#include <cstdint>

#include "journal/vemo32a.h"

namespace mfp::journal {

// 19 rows of the five paper families (columns Letter, B5, A4, A5, A6), each
// row stored as 6 values with the sixth 0.
inline constexpr unsigned kNUpTableRows = 19;
extern const std::array<std::array<std::uint16_t, 6>, kNUpTableRows> kNUpLayoutTable;

// Rows of the table by what they hold.
enum NUpRow : unsigned {
  kSheetWidthRow = 0,
  kSheetHeightRow = 1,
  // 2-up: extra offset of the second cell, x inset, cell width, cell height
  kTwoUpOffsetRow = 2, kTwoUpInsetRow = 3, kTwoUpWidthRow = 4, kTwoUpHeightRow = 5,
  // 4-up: y inset, x inset, cell width, cell height
  kFourUpYInsetRow = 6, kFourUpXInsetRow = 7, kFourUpWidthRow = 8, kFourUpHeightRow = 9,
  // 6-up: y inset, x inset, middle-row term, cell width, cell height
  kSixUpYInsetRow = 10, kSixUpXInsetRow = 11, kSixUpMiddleRow = 12, kSixUpWidthRow = 13, kSixUpHeightRow = 14,
  kTopOffsetRow = 15, kBottomOffsetRow = 16, kLeftOffsetRow = 17, kRightOffsetRow = 18,
};

// 1 at 300 dpi, 2 at any other resolution.
unsigned ResolutionFactor(std::uint16_t resolution);
// The table column of a paper code: Letter 0, B5 1, A5 3, A6 4, every other
// code (A4, user sizes, envelopes) 2.
unsigned PaperColumn(std::uint16_t paperSize);
// Row `row` of the column of `paperSize`, times the resolution factor.
std::int32_t NUpValue(unsigned row, std::uint16_t resolution, std::uint16_t paperSize);

// A rectangle by origin and size, as the N-up writers use it.
struct PageRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PageRect&, const PageRect&) = default;
};

// The rectangle of `subPage` (from 1; a number the layout does not have is
// sub-page 1) of a 2-, 4- or 6-up sheet; any other layout gives an empty
// rectangle. Portrait: in the portrait sheet frame. Landscape: the 4-up
// rectangle is in the landscape page frame (x along the sheet's height).
PageRect SubPageRectPortrait(unsigned subPage, std::uint16_t resolution, std::uint16_t paperSize, unsigned layout);
PageRect SubPageRectLandscape(unsigned subPage, std::uint16_t resolution, std::uint16_t paperSize, unsigned layout);

// Quarter turns by the job's sheet height H or width W (16-bit):
// rectangles x' = H - h - y, y' = x, w' = h, h' = w; bounds l' = H - b,
// t' = l, r' = H - t, b' = r.
void RotateRectByPaperHeight(SizeRect16& rect, std::uint16_t resolution, std::uint16_t paperSize);
void RotateRectByPaperWidth(SizeRect16& rect, std::uint16_t resolution, std::uint16_t paperSize);
void RotateBoundsByPaperHeight(Rect16& bounds, std::uint16_t resolution, std::uint16_t paperSize);
void RotateBoundsByPaperWidth(Rect16& bounds, std::uint16_t resolution, std::uint16_t paperSize);
// A source rectangle turned inside a DIB of the header's height (its low 16
// bits): x' = bh - h - y, y' = x, w' = h, h' = w.
void RotateRectInBitmap(SizeRect16& rect, const DibInfoHeader& info);

// How a document page lies in its sub-page.
enum class SubPageTurn {
  kUpright,          // portrait 4-up; landscape 2- and 6-up
  kTurnedPortrait,   // portrait 2- and 6-up: turned by the sheet height first
  kTurnedLandscape,  // landscape 4-up: turned by the sheet width after scaling
};
SubPageTurn TurnOf(bool landscape, unsigned layout);

// The mapping of page coordinates into one sub-page R.
class SubPageMapping {
 public:
  SubPageMapping(const PageRect& subPage, SubPageTurn turn, std::uint16_t pageWidth, std::uint16_t pageHeight,
                 std::uint16_t resolution, std::uint16_t paperSize);

  // A page rectangle onto the sheet: position truncated, extent rounded up.
  PageRect MapRect(const PageRect& page) const;
  // A page point onto the sheet (a rectangle of no extent): an edge, such
  // as a span's end.
  PageRect MapPoint(std::int32_t x, std::int32_t y) const { return MapRect({x, y, 0, 0}); }
  // A page pixel (a polyline's point) onto the sheet: the corner of the
  // pixel's rectangle there, so that a turned pixel keeps the column it
  // covers rather than the edge after it.
  PageRect MapPixel(std::int32_t x, std::int32_t y) const { return MapRect({x, y, 1, 1}); }

  const PageRect& subPage() const { return subPage_; }
  SubPageTurn turn() const { return turn_; }

 private:
  PageRect subPage_;
  SubPageTurn turn_;
  std::int32_t pageWidth_, pageHeight_;
  std::int32_t sheetWidth_, sheetHeight_;
};

}  // namespace mfp::journal
