// What the record writers of the Windows 98 journal share: rectangles, the
// bands of a tile's open page, poster tiles, the landscape turn onto the
// sheet, record buffers, and the brush copy as the 1-up writers adjust it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "journal/win98_journal.h"

namespace mfp::journal {

// A rectangle of whole dots, right and bottom exclusive, in 32 bits so
// that enlarged and turned coordinates never wrap.
struct Box {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;

  static Box Sized(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) { return {x, y, x + w, y + h}; }
  static Box Of(const Rect16& r) { return {r.left, r.top, r.right, r.bottom}; }
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  Box Intersect(const Box& o) const;
  Box Scaled(std::int32_t factor) const { return {left * factor, top * factor, right * factor, bottom * factor}; }
  Box Moved(std::int32_t dx, std::int32_t dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  friend bool operator==(const Box&, const Box&) = default;
};

// The bands of the open page of one tile, as the writers walk them.
class TileBands {
 public:
  TileBands(Win98Job& job, unsigned tile);

  std::int32_t count() const { return static_cast<std::int32_t>(bands_->size()); }
  std::int32_t bandHeight() const { return bandHeight_; }
  // Lines of the page: the last band's bottom.
  std::int32_t length() const { return count() == 0 ? 0 : Bottom(count() - 1); }
  std::int32_t Top(std::int32_t index) const { return (*bands_)[static_cast<std::size_t>(index)].top(); }
  std::int32_t Bottom(std::int32_t index) const { return (*bands_)[static_cast<std::size_t>(index)].bottom(); }
  // The band that holds `line`; -1 for a line off the page.
  std::int32_t IndexOf(std::int32_t line) const;
  // Adds a record to band `index`; false when it cannot be added.
  bool Add(std::int32_t index, std::uint16_t type, std::vector<std::uint8_t> data) const;

  // Calls fn(index, top, bottom) for the part of the lines [top, bottom) in
  // each band, in band order; lines off the page are left out. Stops with
  // false as soon as fn answers false.
  template <class Fn>
  bool Pieces(std::int32_t top, std::int32_t bottom, Fn&& fn) const {
    top = std::max(top, 0);
    bottom = std::min(bottom, length());
    for (std::int32_t line = top; line < bottom;) {
      const std::int32_t index = IndexOf(line);
      const std::int32_t end = std::min(bottom, Bottom(index));
      if (!fn(index, line, end)) return false;
      line = end;
    }
    return true;
  }

 private:
  JournalJob* spool_;
  unsigned tile_;
  const std::vector<BandNode>* bands_;
  std::int32_t bandHeight_;
};

// A record's data, zeroed; none when memory for it is refused.
std::optional<std::vector<std::uint8_t>> NewRecord(std::size_t bytes);

// Writes a fixed record into a buffer at `offset` (which the caller sized).
template <FixedRecord T>
void PutAt(std::vector<std::uint8_t>& data, std::size_t offset, const T& value) {
  std::memcpy(data.data() + offset, &value, sizeof value);
}

// ---- Posters ----

// A poster prints the page enlarged by `factor` (2 for 4 tiles, 3 for 9)
// on as many sheets; tile k (from 0, row by row) is the page-sized window
// of the enlarged page at ((k mod factor) x pageWidth, (k div factor) x
// pageHeight). One tile is a plain page (factor 1). Any other tile count
// has no tiles: nothing of the job is drawn.
struct Poster {
  std::int32_t factor = 1;
  unsigned tiles = 1;
  std::int32_t pageWidth = 0, pageHeight = 0;

  Box Tile(unsigned k) const;
};
Poster PosterOf(const Win98Job& job);

// ---- The landscape turn ----

// On a landscape page the page point (x, y) lies on sheet line x, sheet
// column K - 1 - y, where K, the printable extent of the page's height, is
// the band width less the top and bottom margins (in a landscape job these
// hold the sheet's left and right margins).
std::int32_t LandscapeExtent(const JobSettings& settings);
// The printable extent of a landscape page's width: the page width less
// its left and right margins.
std::int32_t LandscapeLength(const JobSettings& settings);
// A page rectangle turned onto the sheet: left K - bottom, top = left,
// right K - top, bottom = right.
Box TurnToSheet(const Box& page, std::int32_t K);

// ---- Brushes ----

// The brush copy of the 1-up and poster records: a pattern brush (style 3
// or 7) takes the drawing mode's text colour as its colour and its
// background colour as its second colour; on a landscape page a hatch runs
// the other way (horizontal and vertical, forward and backward diagonal
// exchanged).
PhysicalBrushCopy AdjustedBrush(const PhysicalBrushCopy& brush, const DrawMode& drawMode, bool landscape);

}  // namespace mfp::journal
