// The N-up layout table, sub-page rectangles, quarter turns and the mapping
// of a document page into its sub-page.
#include "journal/nup_geometry.h"

namespace mfp::journal {

namespace {

// Columns: Letter, B5, A4, A5, A6 (and the unused sixth).
constexpr std::array<std::array<std::uint16_t, 6>, kNUpTableRows> kTable = {{
    {2550, 2149, 2480, 1748, 1281, 0},  // sheet width
    {3300, 3035, 3507, 2480, 1765, 0},  // sheet height
    {48, 50, 28, 50, 50, 0},            // 2-up: extra offset of the second cell
    {9, 9, 9, 9, 9, 0},                 // 2-up: x inset
    {2087, 2026, 2427, 1625, 1158, 0},  // 2-up: cell width
    {1621, 1443, 1727, 1155, 850, 0},   // 2-up: cell height
    {6, 6, 7, 6, 6, 0},                 // 4-up: y inset
    {35, 35, 19, 34, 32, 0},            // 4-up: x inset
    {1195, 994, 1198, 792, 554, 0},     // 4-up: cell width
    {1536, 1393, 1687, 1114, 756, 0},   // 4-up: cell height
    {10, 10, 10, 10, 10, 0},            // 6-up: y inset
    {28, 25, 14, 24, 24, 0},            // 6-up: x inset
    {242, 441, 453, 380, 252, 0},       // 6-up: middle-row term
    {1205, 1004, 1205, 804, 570, 0},    // 6-up: cell width
    {937, 714, 856, 569, 416, 0},       // 6-up: cell height
    {20, 20, 20, 20, 20, 0},            // top offset
    {40, 40, 40, 40, 40, 0},            // bottom offset
    {75, 75, 40, 75, 75, 0},            // left offset
    {75, 75, 40, 75, 75, 0},            // right offset
}};

std::int16_t Wrap16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

// The sub-page rectangle before the resolution factor, from the table
// values of one column.
PageRect Unscaled(unsigned subPage, bool landscape, unsigned layout, const auto& T) {
  auto in = [&subPage](std::initializer_list<unsigned> set) {
    for (unsigned s : set) {
      if (s == subPage) return true;
    }
    return false;
  };
  PageRect r;
  switch (layout) {
    case 2:
      if (subPage < 1 || subPage > 2) subPage = 1;
      r = {T(17) - T(3), subPage == 1 ? 0 : T(1) - T(16) + T(2) - T(5), T(4), T(5)};
      break;
    case 4:
      if (subPage < 1 || subPage > 4) subPage = 1;
      if (!landscape) {
        r.width = T(8), r.height = T(9);
        r.x = in({1, 3}) ? T(17) - T(7) : T(0) - T(18) - T(8) + T(7);
        r.y = in({1, 2}) ? T(15) - T(6) : T(1) - T(16) - T(9) + T(6);
      } else {
        r.width = T(9), r.height = T(8);
        r.x = in({1, 3}) ? T(15) - T(6) : T(1) - T(18) - T(9) + T(7);
        r.y = in({1, 2}) ? T(18) - T(7) : T(0) - T(16) - T(8) + T(6);
      }
      break;
    case 6:
      if (subPage < 1 || subPage > 6) subPage = 1;
      r.width = T(13), r.height = T(14);
      if (!landscape) {
        r.x = in({1, 2, 3}) ? T(0) - T(18) - T(13) + T(11) : T(17) - T(11);
        if (in({1, 4})) {
          r.y = T(15) - T(10);
        } else if (in({2, 5})) {
          r.y = T(1) - T(12) - T(16) - 2 * T(14) + T(10);
        } else {
          r.y = T(1) - T(16) - T(14) + T(10);
        }
      } else {
        r.x = in({1, 3, 5}) ? T(17) - T(11) : T(0) - T(18) - T(13) + T(11);
        if (in({1, 2})) {
          r.y = T(15) - T(10);
        } else if (in({3, 4})) {
          r.y = T(1) - T(12) - T(16) - 2 * T(14) + T(10);
        } else {
          r.y = T(1) - T(16) - T(14) + T(11);  // row 11 here, as the layout has always had it
        }
      }
      break;
    default:
      break;
  }
  return r;
}

PageRect SubPageRect(unsigned subPage, std::uint16_t resolution, std::uint16_t paperSize, unsigned layout,
                     bool landscape) {
  const unsigned column = PaperColumn(paperSize);
  auto T = [column](unsigned row) { return static_cast<std::int32_t>(kTable[row][column]); };
  PageRect r = Unscaled(subPage, landscape, layout, T);
  const auto f = static_cast<std::int32_t>(ResolutionFactor(resolution));
  return {r.x * f, r.y * f, r.width * f, r.height * f};
}

void RotateRect(SizeRect16& rect, std::int32_t side) {
  const std::int32_t x = rect.x, y = rect.y, w = rect.width, h = rect.height;
  rect.x = Wrap16(side - h - y);
  rect.y = Wrap16(x);
  rect.width = Wrap16(h);
  rect.height = Wrap16(w);
}

void RotateBounds(Rect16& b, std::int32_t side) {
  const std::int32_t l = b.left, t = b.top, r = b.right, bottom = b.bottom;
  b.left = Wrap16(side - bottom);
  b.top = Wrap16(l);
  b.right = Wrap16(side - t);
  b.bottom = Wrap16(r);
}

// Truncating position and rounded-up extent of v scaled by num / den.
std::int32_t ScalePosition(std::int64_t v, std::int64_t num, std::int64_t den) {
  return den == 0 ? 0 : static_cast<std::int32_t>(v * num / den);
}
std::int32_t ScaleExtent(std::int64_t v, std::int64_t num, std::int64_t den) {
  return den == 0 ? 0 : static_cast<std::int32_t>((v * num + den - 1) / den);
}

}  // namespace

const std::array<std::array<std::uint16_t, 6>, kNUpTableRows> kNUpLayoutTable = kTable;

unsigned ResolutionFactor(std::uint16_t resolution) { return resolution == 300 ? 1 : 2; }

unsigned PaperColumn(std::uint16_t paperSize) {
  switch (paperSize) {
    case 1:
      return 0;  // Letter
    case 13:
      return 1;  // B5
    case 11:
      return 3;  // A5
    case 70:
      return 4;  // A6
    default:
      return 2;  // A4 and every size without a column of its own
  }
}

std::int32_t NUpValue(unsigned row, std::uint16_t resolution, std::uint16_t paperSize) {
  if (row >= kNUpTableRows) return 0;
  return static_cast<std::int32_t>(kTable[row][PaperColumn(paperSize)] * ResolutionFactor(resolution));
}

PageRect SubPageRectPortrait(unsigned subPage, std::uint16_t resolution, std::uint16_t paperSize, unsigned layout) {
  return SubPageRect(subPage, resolution, paperSize, layout, false);
}

PageRect SubPageRectLandscape(unsigned subPage, std::uint16_t resolution, std::uint16_t paperSize, unsigned layout) {
  return SubPageRect(subPage, resolution, paperSize, layout, true);
}

void RotateRectByPaperHeight(SizeRect16& rect, std::uint16_t resolution, std::uint16_t paperSize) {
  RotateRect(rect, NUpValue(kSheetHeightRow, resolution, paperSize));
}

void RotateRectByPaperWidth(SizeRect16& rect, std::uint16_t resolution, std::uint16_t paperSize) {
  RotateRect(rect, NUpValue(kSheetWidthRow, resolution, paperSize));
}

void RotateBoundsByPaperHeight(Rect16& bounds, std::uint16_t resolution, std::uint16_t paperSize) {
  RotateBounds(bounds, NUpValue(kSheetHeightRow, resolution, paperSize));
}

void RotateBoundsByPaperWidth(Rect16& bounds, std::uint16_t resolution, std::uint16_t paperSize) {
  RotateBounds(bounds, NUpValue(kSheetWidthRow, resolution, paperSize));
}

void RotateRectInBitmap(SizeRect16& rect, const DibInfoHeader& info) {
  RotateRect(rect, static_cast<std::int16_t>(static_cast<std::uint16_t>(info.height)));
}

SubPageTurn TurnOf(bool landscape, unsigned layout) {
  if (!landscape) return layout == 4 ? SubPageTurn::kUpright : SubPageTurn::kTurnedPortrait;
  return layout == 4 ? SubPageTurn::kTurnedLandscape : SubPageTurn::kUpright;
}

SubPageMapping::SubPageMapping(const PageRect& subPage, SubPageTurn turn, std::uint16_t pageWidth,
                               std::uint16_t pageHeight, std::uint16_t resolution, std::uint16_t paperSize)
    : subPage_(subPage),
      turn_(turn),
      pageWidth_(pageWidth),
      pageHeight_(pageHeight),
      sheetWidth_(NUpValue(kSheetWidthRow, resolution, paperSize)),
      sheetHeight_(NUpValue(kSheetHeightRow, resolution, paperSize)) {}

PageRect SubPageMapping::MapRect(const PageRect& page) const {
  const PageRect& R = subPage_;
  switch (turn_) {
    case SubPageTurn::kUpright:
      return {R.x + ScalePosition(page.x, R.width, pageWidth_), R.y + ScalePosition(page.y, R.height, pageHeight_),
              ScaleExtent(page.width, R.width, pageWidth_), ScaleExtent(page.height, R.height, pageHeight_)};
    case SubPageTurn::kTurnedPortrait: {
      // Turned by the sheet height, then scaled with the page's sides
      // exchanged.
      const std::int32_t x = Wrap16(sheetHeight_ - page.height - page.y), y = Wrap16(page.x);
      const std::int32_t w = Wrap16(page.height), h = Wrap16(page.width);
      return {R.x + ScalePosition(x, R.width, pageHeight_), R.y + ScalePosition(y, R.height, pageWidth_),
              ScaleExtent(w, R.width, pageHeight_), ScaleExtent(h, R.height, pageWidth_)};
    }
    case SubPageTurn::kTurnedLandscape: {
      // Scaled upright within R, then turned by the sheet width.
      const std::int32_t x = R.x + ScalePosition(page.x, R.width, pageWidth_);
      const std::int32_t y = R.y + ScalePosition(page.y, R.height, pageHeight_);
      const std::int32_t w = ScaleExtent(page.width, R.width, pageWidth_);
      const std::int32_t h = ScaleExtent(page.height, R.height, pageHeight_);
      return {Wrap16(sheetWidth_ - h - y), Wrap16(x), Wrap16(h), Wrap16(w)};
    }
  }
  return {};
}

}  // namespace mfp::journal
