// The Windows 98 journal's toolbox for source images: device-bitmap and DIB
// rectangles turned into grey or 24-bit rows, widening by one row or column
// for the scaler, quarter turns, device-font glyphs, and two overlap tests.
//
// Every buffer written here has rows padded to 4 bytes (RowBytes); grey rows
// hold one byte a pixel, 255 ink and 0 none; 24-bit rows blue, green, red.
//
// The source images are the caller's: every rectangle is checked in 32-bit
// (64-bit where it multiplies) arithmetic before a byte is read, negative
// positions and sizes are refused, a DIB is read only in the storage rows
// its caller supplied, colour-table indexes beyond the table read as black,
// and a glyph is only found when its table entry and its bits lie inside
// the font. Results of the rectangle converters:
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "journal/vemo32a.h"

namespace mfp::journal {

enum ConvertResult : int {
  kConverted = 0,
  kOutside = 1,      // the rectangle is not wholly inside the image: nothing written
  kUnsupported = 2,  // a depth the converter does not handle: nothing written
};
// With a null output buffer a converter only makes the inside test.

// ---- 16-bit device bitmaps ----

// Rows padded to 2 bytes at 1 bit per pixel, to 4 at 24 (0 for other depths).
std::uint32_t DeviceBitmapStride(const DeviceBitmapHeader& header);

// Rectangle (x, y, w, h) of the bitmap into bottom-up rows of outStride
// bytes: 1 bit per pixel gives grey bytes, 24 bits a copy. Source row y + k
// goes to output row h - 1 - k.
int DeviceBitmapRect(const DeviceBitmapHeader& header, const std::uint8_t* bits, std::int32_t x, std::int32_t y,
                     std::int32_t w, std::int32_t h, std::size_t outStride, std::uint8_t* out);
// The same with one more row, last in memory: the row above the rectangle
// (row 0 again when the rectangle starts at the top): h + 1 rows.
int DeviceBitmapRectWithEdge(const DeviceBitmapHeader& header, const std::uint8_t* bits, std::int32_t x,
                             std::int32_t y, std::int32_t w, std::int32_t h, std::size_t outStride, std::uint8_t* out);
// DeviceBitmapRect, where no extra row is wanted.
inline int DeviceBitmapRectExact(const DeviceBitmapHeader& header, const std::uint8_t* bits, std::int32_t x,
                                 std::int32_t y, std::int32_t w, std::int32_t h, std::size_t outStride,
                                 std::uint8_t* out) {
  return DeviceBitmapRect(header, bits, x, y, w, h, outStride, out);
}

// ---- DIBs ----

// A DIB as a caller supplied it: the BITMAPINFO and the bits of the storage
// rows [firstRow, firstRow + rowCount) (DIBitsToDevice passes a part of the
// image; the other calls every row).
class DibSource {
 public:
  DibSource() = default;  // no image
  // From the address of a BITMAPINFO (header, then the colour table `size`
  // bytes on) and its bits holding `rowCount` storage rows from `firstRow`.
  DibSource(const std::uint8_t* bitmapInfo, const std::uint8_t* bits, std::int64_t firstRow, std::int64_t rowCount);
  // Every storage row present.
  DibSource(const std::uint8_t* bitmapInfo, const std::uint8_t* bits);

  const DibInfoHeader& header() const { return header_; }
  std::int32_t width() const { return header_.width; }
  std::int32_t height() const { return header_.height; }  // signed
  std::int64_t rows() const;                                // |height|
  std::uint16_t bitCount() const { return header_.bitCount; }
  // 1, 4, 8 or 24 bits without compression.
  bool Supported() const;
  std::uint64_t stride() const;
  // Colour-table entries that may be read: the header's colorsUsed (when
  // not 0 and within what the depth indexes), else all the depth indexes.
  std::uint32_t colourCount() const { return colourCount_; }
  RgbQuad Colour(std::uint32_t index) const;  // black beyond the table
  // Whether storage row `row` is inside the image and among the rows
  // supplied.
  bool HasRow(std::int64_t row) const;
  const std::uint8_t* Row(std::int64_t row) const;  // HasRow(row) must hold

 private:
  DibInfoHeader header_{};
  const std::uint8_t* colours_ = nullptr;
  std::uint32_t colourCount_ = 0;
  const std::uint8_t* bits_ = nullptr;
  std::int64_t firstRow_ = 0, rowCount_ = 0;
};

// Rectangle (x, y, w, h) of the DIB into 24-bit rows of outStride bytes.
// 4 and 8 bits take the colour-table entry; 1 bit gives white and black
// when the first entry is white, else the first entry for clear bits and
// the DrawMode's logical background colour for set bits; 24 bits are
// copied. R is the row count the rows are counted from (0: the DIB's signed
// height). Which storage row each output row k takes:
//   DibRectToRgbInOrder   1/4/8: y + k; 24: R >= 0 as 1/4/8, R < 0: -R - y - 1 - k
//   DibRectToRgbReversed  1/4/8: output h - 1 - k = R - y - 1 - k;
//                         24: R < 0: -R - y - 1 - k, otherwise as 1/4/8
//   DibRectToRgb          1/4/8: y + k; 24: positive height and R > 0:
//                         output h - 1 - k = R - y - 1 - k; else |R| - y - 1 - k
// Every one of those rows must be supplied, else kOutside.
int DibRectToRgbInOrder(const DibSource& dib, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                        std::size_t outStride, std::uint8_t* out, const DrawMode& drawMode, std::int32_t rowCount);
int DibRectToRgbReversed(const DibSource& dib, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                         std::size_t outStride, std::uint8_t* out, const DrawMode& drawMode, std::int32_t rowCount);
int DibRectToRgb(const DibSource& dib, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                 std::size_t outStride, std::uint8_t* out, const DrawMode& drawMode, std::int32_t rowCount);

// The widened forms take the row count as d and a sign flag: R = -d when
// the flag is 1, else d.
//
// Rows: first the row below the rectangle (its row 0 again when y is 0),
// then the rectangle's h rows, then, unless the rectangle ends at the DIB's
// last storage row, the row after it: h + 1 or h + 2 rows. An edge row the
// caller did not supply is the rectangle's own edge row again.
int DibRectToRgbInOrderWithEdge(const DibSource& dib, std::int32_t x, std::int32_t y, std::int32_t w,
                                std::int32_t h, std::size_t outStride, std::uint8_t* out, const DrawMode& drawMode,
                                std::int32_t d, std::int32_t signFlag);
// Columns: w + 1 columns, from x - 1 on; at x = 0 the first column twice.
int DibRectToRgbReversedWithEdge(const DibSource& dib, std::int32_t x, std::int32_t y, std::int32_t w,
                                 std::int32_t h, std::size_t outStride, std::uint8_t* out, const DrawMode& drawMode,
                                 std::int32_t d, std::int32_t signFlag);
int DibRectToRgbWithEdge(const DibSource& dib, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                         std::size_t outStride, std::uint8_t* out, const DrawMode& drawMode, std::int32_t d,
                         std::int32_t signFlag);

// Rows of w + 1 pixels (stride RowBytes(w + 1, 3)) moved right by one
// pixel, each row's first pixel repeated in column 0.
void ShiftRgbRowsRight(std::uint8_t* rows, std::int32_t w, std::int32_t h);

// ---- Source images as the record writers read them ----

// A device bitmap or a DIB in one frame, whatever its storage: x from the
// left column, y from the top row. A flipped image reads upside down (its
// row y is row height - 1 - y of the picture). Parts come out as the
// records hold images: rows padded to 4 bytes, the part's bottom row first;
// grey bytes for a 1-bit device bitmap, blue, green, red otherwise.
//
// The neighbour row the band scaler reads after the last row of an image
// is, for a part that comes out bottom row first, the row above it; where
// there is none (the top of the image, or a row the caller did not
// supply) the part's own top row stands in.
class ImageSource {
 public:
  static ImageSource Device(const DeviceBitmapHeader& header, const std::uint8_t* bits, bool flipped = false);
  static ImageSource Dib(const DibSource& dib, const DrawMode& drawMode, bool flipped);

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  unsigned bytesPerPixel() const { return bytesPerPixel_; }  // 1 or 3
  // Whether the depth is one the records can carry.
  bool Supported() const;

  // The part [x, x + w) x [y, y + h): h rows of RowBytes(w) bytes, bottom
  // row first; with `neighbour` one more row after them.
  int Read(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, bool neighbour, std::uint8_t* out) const;
  // The same part turned a quarter as a landscape page turns onto the
  // sheet (its column x + i becomes the sheet line i, its row y + h - 1 - k
  // the sheet column k): w rows of RowBytes(h) bytes, the part's right
  // column first; with `neighbour` one more row after them, the column
  // left of the part (its own left column at the image's edge).
  int ReadTurned(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, bool neighbour,
                 std::uint8_t* out) const;

 private:
  ImageSource() = default;
  std::int64_t StorageRow(std::int32_t y) const;
  // Whether row y is there to be read.
  bool HasRow(std::int32_t y) const;
  // w pixels from x of row y.
  void Row(std::int32_t y, std::int32_t x, std::int32_t w, std::uint8_t* out) const;

  std::int32_t width_ = 0, height_ = 0;
  unsigned bytesPerPixel_ = 3;
  bool flipped_ = false;
  bool isDevice_ = false;
  DeviceBitmapHeader device_{};
  const std::uint8_t* bits_ = nullptr;
  DibSource dib_;
  std::array<RgbQuad, 256> palette_{};
};

// ---- Grey images and glyphs ----

// h rows of a grey image of width x height (stride RowBytes(width, 1)):
// output row k = storage row height - h - y + k (y counted from the far end
// of the storage); columns x + s to x + w - 1 go to output columns s to
// w - 1, the first s output columns are left as they were. True (and
// nothing copied) when the rectangle does not lie inside the image.
bool CopyByteRectFlipped(std::int32_t width, std::int32_t height, const std::uint8_t* image, std::int32_t x,
                         std::int32_t y, std::int32_t w, std::int32_t h, std::size_t outStride, std::uint8_t* out,
                         std::int32_t skip);

// Quarter turns: the output has H pixels a row and W rows; output row
// W - 1 - i, column k takes source row k, column i. Strides RowBytes of the
// widths. bytesPerPixel 1 to 4.
void TransposePixels(const std::uint8_t* src, std::int32_t W, std::int32_t H, std::uint8_t* out,
                     std::int32_t bytesPerPixel);
inline void TransposeBytes(const std::uint8_t* src, std::int32_t W, std::int32_t H, std::uint8_t* out) {
  TransposePixels(src, W, H, out, 1);
}
inline void TransposeRgb(const std::uint8_t* src, std::int32_t W, std::int32_t H, std::uint8_t* out) {
  TransposePixels(src, W, H, out, 3);
}

// Bytes of a glyph's bits: ceil(w / 8) column stripes of h bytes.
std::uint64_t GlyphBitsBytes(std::int32_t w, std::int32_t h);
// A glyph of ceil(w / 8) column stripes of h bytes (byte j of stripe i: row
// j, columns 8i to 8i + 7, most significant bit leftmost) into bottom-up
// grey rows of RowBytes(w, 1): a set bit writes 255 to output row h - 1 - j,
// a clear bit leaves the byte as it was.
void ExpandGlyphBits(const std::uint8_t* bits, std::uint8_t* out, std::int32_t w, std::int32_t h);

// Glyph pieces for the text writers. The glyph is expanded into a zeroed
// work buffer and rows [firstRow, endRow) of its cell (row 0 at the top)
// copied out bottom-up. False (nothing written) for a range outside it.
// GlyphRect: columns [firstCol, endCol) to their own places, stride
// RowBytes(width, 1), the columns before firstCol left as they were.
bool GlyphRect(const std::uint8_t* bits, std::int32_t width, std::int32_t height, std::uint8_t* out,
               std::int32_t firstRow, std::int32_t endRow, std::int32_t endCol, std::int32_t firstCol);
// GlyphRectForRotation: columns [firstCol, endCol) to output columns 0 on,
// stride RowBytes(endCol - firstCol, 1).
bool GlyphRectForRotation(const std::uint8_t* bits, std::int32_t width, std::int32_t height, std::uint8_t* out,
                          std::int32_t firstRow, std::int32_t endRow, std::int32_t firstCol, std::int32_t endCol);
// A piece of rows [firstRow, endRow) and columns [firstCol, endCol) of a
// grey image (rows counted as CopyByteRectFlipped counts them), turned with
// TransposeBytes: endRow - firstRow pixels a row, endCol - firstCol rows.
bool CopyByteRectTransposed(const std::uint8_t* image, std::int32_t width, std::int32_t height, std::uint8_t* out,
                            std::int32_t firstRow, std::int32_t endRow, std::int32_t firstCol, std::int32_t endCol);
// The same for every row.
bool CopyByteColumnsTransposed(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                               std::uint8_t* out, std::int32_t firstCol, std::int32_t endCol);

// A realised font as the driver hands it over (see vemo32a.h): its glyphs
// are found only inside the file size that the prefix gives.
class FontView {
 public:
  // From the FONTINFO address; nullopt for a null address or a file too
  // small to hold the FONTINFO.
  static std::optional<FontView> Of(const std::uint8_t* fontInfo);

  const FontInfo& info() const { return info_; }
  // Strings of this font hold 16-bit glyph numbers (else 8-bit characters).
  bool glyphNumbers() const { return info_.type != 0; }

  struct Glyph {
    std::uint16_t width = 0;
    const std::uint8_t* bits = nullptr;  // GlyphBitsBytes(width, cell height) bytes
  };
  // The glyph of a character code (8-bit fonts: within the first and last
  // character) or glyph number, for a cell `cellHeight` rows high; nullopt
  // when the font has no such glyph or its entry or bits would lie outside
  // the file.
  std::optional<Glyph> Lookup(std::uint32_t code, std::int32_t cellHeight) const;

 private:
  const std::uint8_t* file_ = nullptr;  // the prefix
  std::uint32_t size_ = 0;
  FontInfo info_{};
};

// ---- Overlap tests ----

// Whether [min(a, b), max(a, b)] meets [low, high], ends included.
bool SpansOverlap(std::int32_t a, std::int32_t b, std::int32_t low, std::int32_t high);
// False when y >= bottom, else whether top < y + h.
bool MeetsBandWindow(std::int32_t y, std::int32_t h, std::int32_t top, std::int32_t bottom);

}  // namespace mfp::journal
