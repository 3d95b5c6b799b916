// The band canvas: one band of a page replayed with the platform's GDI into
// a bottom-up 24-bit DIB section of the band's size, beside a map of object
// tags (one byte per pixel, top row first: 0 image or graphics, 2 text) that
// tells the colour library which pixels are text, and the ink bounds that
// limit what the band worker outputs.
//
// Records give their rows in page lines; a record row y is drawn at band row
// y - the band's top line. Columns are band pixels.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/rastil.h"
#include "journal/band_spool.h"
#include "platform/kernel/win32.h"

namespace mfp::monitor {

inline constexpr std::uint8_t kImageTag = 0;
inline constexpr std::uint8_t kTextTag = 2;

// Columns in band pixels, rows in page lines; right and bottom exclusive.
// Empty at the start of a band: left = width, top = bottom line, right = 0,
// bottom = top line.
struct InkBounds {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
};

class CBandCanvas {
 public:
  explicit CBandCanvas(const journal::BandHeader& header);
  ~CBandCanvas();
  CBandCanvas(const CBandCanvas&) = delete;
  CBandCanvas& operator=(const CBandCanvas&) = delete;

  // Moves the canvas to another band; the bitmap stays for a band of the
  // same size.
  void SetBand(const journal::BandHeader& header);
  // Makes the bitmap and the tag map (or takes those of the band before),
  // fills the band white and replays the records in order. Types that are not drawing records are skipped;
  // records whose payload contradicts its lengths are skipped and counted.
  // False when the band's bitmap, tag map or a record's buffers cannot be
  // allocated: the band then cannot be printed as it was sent.
  bool Render(std::span<const journal::SpoolRecord> records);
  // The band scaler of the image library, bound by the canvas's owner once
  // for the band (null: the scaled records 77 and 81 are not drawn).
  void SetScaler(PfnScalingColorByBand scaler) { scaler_ = scaler; }
  // Frees the bitmap and the tag map (the worker calls it once the band is
  // out); Render may be called again.
  void FreeBitmap();

  int width() const { return width_; }
  int height() const { return height_; }
  int topLine() const { return top_; }
  int bottomLine() const { return top_ + height_; }
  // The bitmap as stored: bottom row first, rows of stride() bytes, B G R.
  const std::uint8_t* bits() const { return bits_; }
  int stride() const { return stride_; }
  // The pixel at column x of band row `row` (0 = the band's top row), as a
  // COLORREF; 0xFFFFFFFF outside the band or without a bitmap.
  std::uint32_t Pixel(int x, int row) const;
  // Tags, top row first, width() bytes a row.
  const std::vector<std::uint8_t>& tags() const { return tags_; }
  std::uint8_t Tag(int x, int row) const { return tags_[static_cast<std::size_t>(row) * width_ + x]; }
  const InkBounds& ink() const { return ink_; }
  unsigned skippedRecords() const { return skipped_; }
  // What was wrong with the last skipped record.
  const std::string& lastProblem() const { return lastProblem_; }

 private:
  class Replay;
  friend class Replay;

  void FillTags(int x, int row, int w, int h, std::uint8_t value);
  void Grow(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h);
  void GrowToBand();

  int width_, height_, top_;
  int stride_ = 0;
  PfnScalingColorByBand scaler_ = nullptr;
  HBITMAP bitmap_{};
  std::uint8_t* bits_ = nullptr;
  std::vector<std::uint8_t> tags_;
  std::vector<std::uint8_t> scaled_;  // a scaled image before it is drawn
  InkBounds ink_;
  unsigned skipped_ = 0;
  std::string lastProblem_;
};

}  // namespace mfp::monitor
