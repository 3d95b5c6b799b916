// Helpers of the Windows 98 journal's record writers.
#include "journal/renderer_support.h"

#include <algorithm>

#include "platform/machine/control.h"

namespace mfp::journal {

// Boxes that do not meet come back inverted rather than zeroed: columns 0 to 10 against 20 to 30
// give left 20, right 10. Test empty() before using width(), which is -10 there.
Box Box::Intersect(const Box& o) const {
  return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
}

TileBands::TileBands(Win98Job& job, unsigned tile)
    : spool_(&job.spool()),
      tile_(tile),
      bands_(&job.spool().CurrentPage(tile).bands()),
      bandHeight_(job.spool().CurrentPage(tile).bandHeight()) {}

std::int32_t TileBands::IndexOf(std::int32_t line) const {
  // The height test also keeps the division below from dividing by zero.
  if (line < 0 || line >= length() || bandHeight_ <= 0) return -1;
  // Every band but the last is bandHeight lines high.
  return std::min(line / bandHeight_, count() - 1);
}

bool TileBands::Add(std::int32_t index, std::uint16_t type, std::vector<std::uint8_t> data) const {
  // The -1 of IndexOf must be caught before the cast, which would turn it into a huge index.
  return index >= 0 && spool_->AddBandRecord(tile_, static_cast<unsigned>(index), type, std::move(data));
}

std::optional<std::vector<std::uint8_t>> NewRecord(std::size_t bytes) {
  if (!platform::AllocationAllowed()) return std::nullopt;
  return std::vector<std::uint8_t>(bytes, 0);
}

// ---- Posters ----

Box Poster::Tile(unsigned k) const {
  const auto column = static_cast<std::int32_t>(k % static_cast<unsigned>(factor));
  const auto row = static_cast<std::int32_t>(k / static_cast<unsigned>(factor));
  return Box::Sized(column * pageWidth, row * pageHeight, pageWidth, pageHeight);
}

Poster PosterOf(const Win98Job& job) {
  const JobSettings& s = job.settings();
  Poster p;
  p.tiles = job.spool().tileCount();
  p.pageWidth = s.pageWidth;
  p.pageHeight = s.pageHeight;
  switch (p.tiles) {
    case 1: p.factor = 1; break;
    case 4: p.factor = 2; break;
    case 9: p.factor = 3; break;
    // The factor stays at its default of 1 here, so Tile() still has a divisor.
    default: p.tiles = 0; break;
  }
  return p;
}

// ---- The landscape turn ----

std::int32_t LandscapeExtent(const JobSettings& s) {
  return std::int32_t{s.bandWidth} - std::int32_t{s.topMargin} - std::int32_t{s.bottomMargin};
}

std::int32_t LandscapeLength(const JobSettings& s) {
  return std::int32_t{s.pageWidth} - std::int32_t{s.leftMargin} - std::int32_t{s.rightMargin};
}

// With K = 100 the page box (10, 20, 30, 60) becomes (40, 10, 80, 30): 20 wide and 40 high turns
// into 40 wide and 20 high.
Box TurnToSheet(const Box& page, std::int32_t K) { return {K - page.bottom, page.left, K - page.top, page.right}; }

// ---- Brushes ----

PhysicalBrushCopy AdjustedBrush(const PhysicalBrushCopy& brush, const DrawMode& drawMode, bool landscape) {
  constexpr std::uint16_t kHatched = 2, kPattern = 3, kPatternToo = 7;
  PhysicalBrushCopy b = brush;
  if (b.style == kPattern || b.style == kPatternToo) {
    b.colour = drawMode.textColour;
    b.secondColour = drawMode.backColour;
  }
  // Flipping the lowest bit swaps 0 with 1 and 2 with 3; the two crosses, 4 and 5, look the same
  // when turned and are left alone.
  if (landscape && b.style == kHatched && b.hatch < 4) b.hatch = static_cast<std::uint16_t>(b.hatch ^ 1);
  return b;
}

}  // namespace mfp::journal
