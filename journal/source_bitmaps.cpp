// Source image conversion of the Windows 98 journal: device bitmaps and DIBs
// into grey and 24-bit rows, widening, quarter turns, glyphs.
#include "journal/source_bitmaps.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace mfp::journal {

namespace {

// Grey value of a set source bit; a clear bit gives 0.
constexpr std::uint8_t kInk = 255;

// The 8 grey bytes of every value of a 1-bit source byte, leftmost first.
constexpr std::array<std::array<std::uint8_t, 8>, 256> kExpandBits = [] {
  std::array<std::array<std::uint8_t, 8>, 256> t{};
  for (unsigned v = 0; v < 256; ++v) {
    // Bit 7 is the leftmost pixel: 0xA0 becomes 255, 0, 255 and five zeros.
    for (unsigned b = 0; b < 8; ++b) t[v][b] = (v & (0x80u >> b)) ? kInk : 0;
  }
  return t;
}();

// w grey bytes from 1-bit pixels x to x + w - 1 of a row.
void ExpandBitsRow(const std::uint8_t* row, std::int64_t x, std::int64_t w, std::uint8_t* out) {
  // The three loops share i. For x = 5 and w = 20 the first writes pixels 5 to 7, the second two
  // whole bytes (16 pixels), the third the one that is left. Exactly w bytes are written; row
  // padding in the output is not touched.
  std::int64_t i = 0;
  // Up to the next whole source byte pixel by pixel, then 8 at a time.
  for (; i < w && ((x + i) & 7) != 0; ++i) out[i] = (row[(x + i) >> 3] & (0x80u >> ((x + i) & 7))) ? kInk : 0;
  for (; i + 8 <= w; i += 8) std::memcpy(out + i, kExpandBits[row[(x + i) >> 3]].data(), 8);
  for (; i < w; ++i) out[i] = (row[(x + i) >> 3] & (0x80u >> ((x + i) & 7))) ? kInk : 0;
}

bool RectInside(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::int64_t width,
                std::int64_t height) {
  // The callers' 32-bit values arrive widened to 64 bits, so x + w cannot wrap. An empty rectangle
  // on the far edge (x = width, w = 0) counts as inside.
  return x >= 0 && y >= 0 && w >= 0 && h >= 0 && x + w <= width && y + h <= height;
}

// ---- Device bitmaps ----

bool DeviceRectInside(const DeviceBitmapHeader& hdr, std::int64_t x, std::int64_t y, std::int64_t w,
                      std::int64_t h) {
  // Stricter than RectInside: the corner itself must lie on the bitmap, so an empty rectangle at x
  // = width is refused here. DeviceBitmapRectWithEdge relies on this, as it reads a row even when
  // h is 0.
  return x < hdr.width && y < hdr.height && RectInside(x, y, w, h, hdr.width, hdr.height);
}

void DeviceBitmapRow(const DeviceBitmapHeader& hdr, const std::uint8_t* bits, std::int64_t row, std::int64_t x,
                     std::int64_t w, std::uint8_t* out) {
  // No bounds are checked here, and every depth but 1 is copied as three bytes a pixel, so
  // rectangle and depth must have been checked before.
  const std::uint8_t* src = bits + static_cast<std::uint64_t>(row) * DeviceBitmapStride(hdr);
  if (hdr.bitsPerPixel == 1) {
    ExpandBitsRow(src, x, w, out);
  } else {
    std::memcpy(out, src + 3 * x, static_cast<std::size_t>(3 * w));
  }
}

// ---- DIBs ----

constexpr std::uint32_t kMaxInfoHeaderSize = 4096;

RgbQuad FromColorRef(std::uint32_t c) {
  // A colour reference holds red in its lowest byte and blue in its third, the reverse of the
  // quad: 0x0000FF, pure red, becomes blue 0, green 0, red 255.
  return RgbQuad{static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c),
                 0};
}

void PutRgb(std::uint8_t* p, const RgbQuad& c) {
  p[0] = c.blue;
  p[1] = c.green;
  p[2] = c.red;
}

// The 24-bit colour of every pixel value of a DIB of 1, 4 or 8 bits. A
// 1-bit table that starts with white prints black on white whatever its
// second colour; otherwise clear bits take the first colour and set bits
// the background colour of the drawing mode.
using Palette = std::array<RgbQuad, 256>;

Palette PaletteOf(const DibSource& dib, const DrawMode& drawMode) {
  // Entries start out black. An image of 24 bits leaves them so, as DibRow copies its pixels
  // without the palette.
  Palette p{};
  if (dib.bitCount() == 1) {
    const RgbQuad first = dib.Colour(0);
    const bool white = first.blue == 255 && first.green == 255 && first.red == 255;
    p[0] = white ? RgbQuad{255, 255, 255, 0} : first;
    p[1] = white ? RgbQuad{} : FromColorRef(drawMode.backColour);
  } else if (dib.bitCount() <= 8) {
    // All 256 entries are filled whatever the depth: Colour() answers black past the end of the
    // table, so a pixel value without a colour prints black instead of reading beyond it.
    for (std::uint32_t i = 0; i < p.size(); ++i) p[i] = dib.Colour(i);
  }
  return p;
}

// w pixels from x of one storage row into 24-bit pixels.
void DibRow(const DibSource& dib, const Palette& palette, std::int64_t row, std::int64_t x, std::int64_t w,
            std::uint8_t* out) {
  // The row must be one that HasRow accepts, and x and w must lie inside the width; nothing is
  // checked from here on.
  const std::uint8_t* src = dib.Row(row);
  switch (dib.bitCount()) {
    case 24:
      std::memcpy(out, src + 3 * x, static_cast<std::size_t>(3 * w));
      break;
    case 8:
      for (std::int64_t i = 0; i < w; ++i) PutRgb(out + 3 * i, palette[src[x + i]]);
      break;
    case 4:
      for (std::int64_t i = 0; i < w; ++i) {
        // Two pixels share a byte, the left one in the high half: pixel 3 is the low half of byte
        // 1.
        const std::uint8_t byte = src[(x + i) >> 1];
        PutRgb(out + 3 * i, palette[((x + i) & 1) ? byte & 0x0F : byte >> 4]);
      }
      break;
    case 1:
      for (std::int64_t i = 0; i < w; ++i) PutRgb(out + 3 * i, palette[(src[(x + i) >> 3] >> (7 - ((x + i) & 7))) & 1]);
      break;
    default:
      // Other depths write nothing; ConvertDib turns them away through Supported() before it gets
      // here.
      break;
  }
}

// Which storage row output row o (in memory order) takes: base + dir x o.
struct RowMap {
  std::int64_t base = 0;
  std::int64_t dir = 1;
  std::int64_t At(std::int64_t o) const { return base + dir * o; }
};

// The three orders differ only in how MapRows ties output rows to storage rows. The first counts y
// from storage row 0, the second from the other end, and the third chooses by depth and by the
// signs of the height and of the row count.
enum class DibOrder { kInOrder, kReversed, kPlain };

// R is the row count to reckon with, its sign telling the direction; 0 stands for the image's own
// height, sign included. With y = 10 and h = 20, kReversed takes rows 70 up to 89 for R = 100, and
// for a 24-bit image with R = -100 rows 89 down to 70: the same rows in opposite order.
RowMap MapRows(DibOrder order, const DibSource& dib, std::int64_t y, std::int64_t h, std::int64_t R) {
  if (R == 0) R = dib.height();
  const bool rgb24 = dib.bitCount() == 24;
  switch (order) {
    case DibOrder::kInOrder:
      if (rgb24 && R < 0) return {-R - y - 1, -1};
      return {y, 1};
    case DibOrder::kReversed:
      if (rgb24 && R < 0) return {-R - y - 1, -1};
      return {R - y - h, 1};
    case DibOrder::kPlain:
      if (!rgb24) return {y, 1};
      if (dib.height() > 0 && R > 0) return {R - y - h, 1};
      // A 24-bit image that is top-down or comes with a negative count is read backwards: for a
      // count of 100, y = 10 and h = 20, output row 0 takes storage row 89 and the last one row
      // 70.
      return {(R < 0 ? -R : R) - y - 1, -1};
  }
  return {};
}

int ConvertDib(DibOrder order, const DibSource& dib, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
               std::size_t outStride, std::uint8_t* out, const DrawMode& drawMode, std::int32_t rowCount) {
  // A negative image width fails here too, since no x + w fits into it.
  if (!RectInside(x, y, w, h, dib.width(), dib.rows())) return kOutside;
  const RowMap map = MapRows(order, dib, y, h, rowCount);
  // Testing the two end rows is enough: the map moves by one row at a time, and the rows HasRow
  // accepts form one unbroken range. R comes from the caller and need not match the image's
  // height, so the rectangle test alone does not prove this.
  if (h > 0 && (!dib.HasRow(map.At(0)) || !dib.HasRow(map.At(h - 1)))) return kOutside;
  // A null buffer only asks whether the rectangle can be reached. The answer comes before the
  // depth test, so it is kConverted even for a depth that a real call refuses.
  if (!out) return kConverted;
  if (!dib.Supported()) return kUnsupported;
  const Palette palette = PaletteOf(dib, drawMode);
  for (std::int64_t o = 0; o < h; ++o) DibRow(dib, palette, map.At(o), x, w, out + o * outStride);
  return kConverted;
}

int DibWithEdgeColumns(DibOrder order, const DibSource& dib, std::int32_t x, std::int32_t y, std::int32_t w,
                       std::int32_t h, std::size_t outStride, std::uint8_t* out, const DrawMode& drawMode,
                       std::int32_t d, std::int32_t signFlag) {
  // d is a row count whose sign travels separately; a flag of 1 makes it negative for MapRows.
  const std::int32_t R = signFlag == 1 ? -d : d;
  // With a column to the left, the rectangle is simply read one pixel wider. Either way the output
  // rows hold w + 1 pixels, and outStride must allow for that.
  if (x > 0) return ConvertDib(order, dib, x - 1, y, w + 1, h, outStride, out, drawMode, R);
  const int result = ConvertDib(order, dib, x, y, w, h, outStride, out, drawMode, R);
  if (result != kConverted || !out) return result;
  for (std::int32_t row = 0; row < h; ++row) {
    std::uint8_t* p = out + row * outStride;
    // At the image's left edge the first column stands in for its missing neighbour: pixels A B C
    // become A A B C, because the move leaves the first pixel where it was. Source and target
    // overlap, hence memmove.
    std::memmove(p + 3, p, static_cast<std::size_t>(3) * static_cast<std::size_t>(w));
  }
  return kConverted;
}

// A quarter turn: source pixel (i, k) goes to output row W - 1 - i, column k. Rows "abc" and "def"
// become "cf", "be", "ad". The output has W rows of H pixels; its row padding is not written.
template <int B>
void Transpose(const std::uint8_t* src, std::int32_t W, std::int32_t H, std::uint8_t* out) {
  const std::size_t srcStride = RowBytes(static_cast<std::uint64_t>(W), B);
  const std::size_t outStride = RowBytes(static_cast<std::uint64_t>(H), B);
  // In tiles, so that the rows of source and output a tile touches stay in
  // the cache: each source row of the tile is read front to back, its
  // pixels going down one output column.
  constexpr std::int32_t kTile = 32;
  for (std::int32_t k0 = 0; k0 < H; k0 += kTile) {
    const std::int32_t k1 = std::min(H, k0 + kTile);
    for (std::int32_t i0 = 0; i0 < W; i0 += kTile) {
      const std::int32_t i1 = std::min(W, i0 + kTile);
      for (std::int32_t k = k0; k < k1; ++k) {
        const std::uint8_t* s = src + static_cast<std::size_t>(k) * srcStride;
        std::uint8_t* o = out + static_cast<std::size_t>(k) * B;
        for (std::int32_t i = i0; i < i1; ++i) std::memcpy(o + static_cast<std::size_t>(W - 1 - i) * outStride, s + i * B, B);
      }
    }
  }
}

}  // namespace

// ---- Device bitmaps ----

std::uint32_t DeviceBitmapStride(const DeviceBitmapHeader& header) {
  const std::uint32_t w = header.width;
  // Rows of 1-bit device bitmaps are padded to 16 bits, not to the 32 of a DIB: 17 pixels take 4
  // bytes, 16 take 2.
  if (header.bitsPerPixel == 1) return (w + 15) / 16 * 2;
  if (header.bitsPerPixel == 24) return static_cast<std::uint32_t>(RowBytes(w, 3));
  // A stride of 0 marks an unknown depth; DeviceBitmapRect refuses such a bitmap before it reads a
  // row.
  return 0;
}

int DeviceBitmapRect(const DeviceBitmapHeader& header, const std::uint8_t* bits, std::int32_t x, std::int32_t y,
                     std::int32_t w, std::int32_t h, std::size_t outStride, std::uint8_t* out) {
  if (!DeviceRectInside(header, x, y, w, h)) return kOutside;
  // As with DIBs, a null buffer asks only about the rectangle, before depth and bits are looked
  // at.
  if (!out) return kConverted;
  if (header.bitsPerPixel != 1 && header.bitsPerPixel != 24) return kUnsupported;
  if (!bits) return kOutside;
  // The output is bottom row first: for y = 2 and h = 3, bitmap row 4 goes to output row 0 and row
  // 2 to output row 2.
  for (std::int64_t k = 0; k < h; ++k) DeviceBitmapRow(header, bits, y + k, x, w, out + (h - 1 - k) * outStride);
  return kConverted;
}

int DeviceBitmapRectWithEdge(const DeviceBitmapHeader& header, const std::uint8_t* bits, std::int32_t x,
                             std::int32_t y, std::int32_t w, std::int32_t h, std::size_t outStride,
                             std::uint8_t* out) {
  const int result = DeviceBitmapRect(header, bits, x, y, w, h, outStride, out);
  if (result != kConverted || !out) return result;
  // Since the output runs upwards, the line above the rectangle follows its top row, as row h; the
  // buffer needs h + 1 rows. At the top of the bitmap, row 0 is used again.
  DeviceBitmapRow(header, bits, y > 0 ? y - 1 : 0, x, w, out + static_cast<std::size_t>(h) * outStride);
  return kConverted;
}

// ---- DIBs ----

DibSource::DibSource(const std::uint8_t* bitmapInfo, const std::uint8_t* bits, std::int64_t firstRow,
                     std::int64_t rowCount)
    : bits_(bits), firstRow_(firstRow), rowCount_(rowCount < 0 ? 0 : rowCount) {
  // Each early return leaves the colour count and the header as their members start out.
  if (!bitmapInfo) return;
  LeU32 size;
  std::memcpy(&size, bitmapInfo, sizeof size);
  // Only the 40-byte header (or a longer one) is understood; anything else
  // reads as an empty image.
  if (size < sizeof(DibInfoHeader) || size > kMaxInfoHeaderSize) return;
  std::memcpy(&header_, bitmapInfo, sizeof header_);
  // The colour table follows the header at the size the header states, which may exceed the 40
  // bytes copied above.
  colours_ = bitmapInfo + size;
  if (header_.bitCount <= 8 && header_.bitCount > 0) {
    const std::uint32_t indexable = 1u << header_.bitCount;
    const std::uint32_t used = header_.colorsUsed;
    // A count of 0 means a full table. A larger count than the pixels can index is cut down: 300
    // in an 8-bit image becomes 256, while 16 stays 16.
    colourCount_ = used == 0 || used > indexable ? indexable : used;
  }
}

DibSource::DibSource(const std::uint8_t* bitmapInfo, const std::uint8_t* bits)
    : DibSource(bitmapInfo, bits, 0, std::numeric_limits<std::int64_t>::max() / 2) {}

std::int64_t DibSource::rows() const {
  // Widened before the sign is changed, because the lowest 32-bit height has no positive
  // counterpart in 32 bits.
  const std::int64_t h = header_.height;
  return h < 0 ? -h : h;
}

bool DibSource::Supported() const {
  const unsigned b = header_.bitCount;
  return header_.compression == 0 && (b == 1 || b == 4 || b == 8 || b == 24);
}

std::uint64_t DibSource::stride() const {
  const std::int32_t width = header_.width;
  const auto w = static_cast<std::uint64_t>(width < 0 ? 0 : width);
  // Rows are padded to 32 bits: 10 pixels of 24 bits are 240 bits, which round up to 32 bytes.
  return (w * header_.bitCount + 31) / 32 * 4;
}

RgbQuad DibSource::Colour(std::uint32_t index) const {
  if (index >= colourCount_) return RgbQuad{};
  RgbQuad c;
  std::memcpy(&c, colours_ + 4 * static_cast<std::size_t>(index), sizeof c);
  return c;
}

bool DibSource::HasRow(std::int64_t row) const {
  // The row must lie in the image and also in the part of it that was handed over: with firstRow
  // 40 and rowCount 20, only rows 40 to 59 pass.
  return bits_ && row >= 0 && row < rows() && row >= firstRow_ && row - firstRow_ < rowCount_;
}

const std::uint8_t* DibSource::Row(std::int64_t row) const {
  // The bits begin with row firstRow_, not row 0: when that is 40, row 45 lies five strides in.
  // Call this only for rows that HasRow accepts.
  return bits_ + static_cast<std::uint64_t>(row - firstRow_) * stride();
}

int DibRectToRgbInOrder(const DibSource& dib, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                        std::size_t outStride, std::uint8_t* out, const DrawMode& drawMode, std::int32_t rowCount) {
  return ConvertDib(DibOrder::kInOrder, dib, x, y, w, h, outStride, out, drawMode, rowCount);
}

int DibRectToRgbReversed(const DibSource& dib, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                         std::size_t outStride, std::uint8_t* out, const DrawMode& drawMode, std::int32_t rowCount) {
  return ConvertDib(DibOrder::kReversed, dib, x, y, w, h, outStride, out, drawMode, rowCount);
}

int DibRectToRgb(const DibSource& dib, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                 std::size_t outStride, std::uint8_t* out, const DrawMode& drawMode, std::int32_t rowCount) {
  return ConvertDib(DibOrder::kPlain, dib, x, y, w, h, outStride, out, drawMode, rowCount);
}

int DibRectToRgbInOrderWithEdge(const DibSource& dib, std::int32_t x, std::int32_t y, std::int32_t w,
                                std::int32_t h, std::size_t outStride, std::uint8_t* out, const DrawMode& drawMode,
                                std::int32_t d, std::int32_t signFlag) {
  const std::int32_t R = signFlag == 1 ? -d : d;
  // Run without a buffer, this only checks the rectangle and its rows; the depth test it then
  // skips follows below.
  const int result = ConvertDib(DibOrder::kInOrder, dib, x, y, w, h, outStride, nullptr, drawMode, R);
  if (result != kConverted || !out || h == 0) return result;
  if (!dib.Supported()) return kUnsupported;
  // The rectangle's rows as InOrder takes them, with the virtual rows -1
  // (below) and h (after) around them.
  const RowMap map = MapRows(DibOrder::kInOrder, dib, y, h, R);
  // At y = 0 the first row is repeated. Otherwise At(-1) is the storage row before the first one
  // in the map's direction, which is the higher row when the map runs backwards.
  const std::int64_t below = y == 0 ? map.At(0) : map.At(-1);
  // When the rectangle reaches the image's last row, no closing row is written: the output then
  // has h + 1 rows instead of h + 2.
  const bool after = std::int64_t{y} + h < dib.rows();
  // A neighbour may exist in the image but not in the part handed over; the nearest row of the
  // rectangle then takes its place.
  auto row = [&](std::int64_t storage, std::int64_t fallback) { return dib.HasRow(storage) ? storage : fallback; };
  const Palette palette = PaletteOf(dib, drawMode);
  std::uint8_t* p = out;
  DibRow(dib, palette, row(below, map.At(0)), x, w, p);
  // p moves on before each row, because output row 0 already holds the neighbour; after the loop
  // it points at the last row of the rectangle.
  for (std::int64_t o = 0; o < h; ++o) DibRow(dib, palette, map.At(o), x, w, p += outStride);
  if (after) DibRow(dib, palette, row(map.At(h), map.At(h - 1)), x, w, p + outStride);
  return kConverted;
}

int DibRectToRgbReversedWithEdge(const DibSource& dib, std::int32_t x, std::int32_t y, std::int32_t w,
                                 std::int32_t h, std::size_t outStride, std::uint8_t* out, const DrawMode& drawMode,
                                 std::int32_t d, std::int32_t signFlag) {
  return DibWithEdgeColumns(DibOrder::kReversed, dib, x, y, w, h, outStride, out, drawMode, d, signFlag);
}

int DibRectToRgbWithEdge(const DibSource& dib, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                         std::size_t outStride, std::uint8_t* out, const DrawMode& drawMode, std::int32_t d,
                         std::int32_t signFlag) {
  return DibWithEdgeColumns(DibOrder::kPlain, dib, x, y, w, h, outStride, out, drawMode, d, signFlag);
}

void ShiftRgbRowsRight(std::uint8_t* rows, std::int32_t w, std::int32_t h) {
  if (w < 0 || h < 0) return;
  // The rows must already be laid out for w + 1 pixels. The first pixel stays in place and so
  // appears twice.
  const std::size_t stride = RowBytes(static_cast<std::uint64_t>(w) + 1, 3);
  for (std::int32_t row = 0; row < h; ++row) {
    std::uint8_t* p = rows + row * stride;
    std::memmove(p + 3, p, static_cast<std::size_t>(3) * static_cast<std::size_t>(w));
  }
}

// ---- Source images as the record writers read them ----

ImageSource ImageSource::Device(const DeviceBitmapHeader& header, const std::uint8_t* bits, bool flipped) {
  ImageSource s;
  s.isDevice_ = true;
  s.flipped_ = flipped;
  s.device_ = header;
  s.bits_ = bits;
  s.width_ = header.width;
  s.height_ = header.height;
  s.bytesPerPixel_ = header.bitsPerPixel == 1 ? 1 : 3;
  return s;
}

ImageSource ImageSource::Dib(const DibSource& dib, const DrawMode& drawMode, bool flipped) {
  ImageSource s;
  s.dib_ = dib;
  s.flipped_ = flipped;
  const std::int64_t rows = dib.rows();
  s.width_ = std::max(0, dib.width());
  // The height is held to the 32-bit maximum, as the magnitude of the lowest height is one more
  // than fits.
  s.height_ = static_cast<std::int32_t>(std::min<std::int64_t>(rows, std::numeric_limits<std::int32_t>::max()));
  // Built once for all rows, so the background colour is the one in force when the source is made.
  s.palette_ = PaletteOf(dib, drawMode);
  return s;
}

bool ImageSource::Supported() const {
  if (isDevice_) return (device_.bitsPerPixel == 1 || device_.bitsPerPixel == 24) && bits_;
  return dib_.Supported();
}

std::int64_t ImageSource::StorageRow(std::int32_t y) const {
  // y counts from the top of the picture as it will be seen. In a bottom-up DIB of 100 rows, y = 0
  // is storage row 99; flipped, it is storage row 0.
  const std::int32_t picture = flipped_ ? height_ - 1 - y : y;
  // Device bitmaps store their top row first, bottom-up DIBs their last.
  return isDevice_ || dib_.height() < 0 ? picture : height_ - 1 - picture;
}

bool ImageSource::HasRow(std::int32_t y) const {
  if (y < 0 || y >= height_) return false;
  // Device bitmaps are taken to be complete, whereas a DIB may have only some of its rows in
  // memory.
  return isDevice_ || dib_.HasRow(StorageRow(y));
}

void ImageSource::Row(std::int32_t y, std::int32_t x, std::int32_t w, std::uint8_t* out) const {
  if (isDevice_) return DeviceBitmapRow(device_, bits_, StorageRow(y), x, w, out);
  DibRow(dib_, palette_, StorageRow(y), x, w, out);
}

int ImageSource::Read(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, bool neighbour,
                      std::uint8_t* out) const {
  if (!RectInside(x, y, w, h, width_, height_)) return kOutside;
  // Every row is tested before the first is written, so a refused read leaves the output
  // untouched.
  for (std::int32_t k = 0; k < h; ++k) {
    if (!HasRow(y + k)) return kOutside;
  }
  // Unlike in ConvertDib, the depth is tested before the null buffer is answered, so a call
  // without a buffer reports unsupported images too.
  if (!Supported()) return kUnsupported;
  if (!out) return kConverted;
  const std::size_t stride = RowBytes(static_cast<std::uint64_t>(w), bytesPerPixel_);
  for (std::int32_t k = 0; k < h; ++k) Row(y + k, x, w, out + static_cast<std::size_t>(h - 1 - k) * stride);
  // The line above the part becomes row h, after its top row; where it is not there, the top row
  // is repeated. The buffer then needs h + 1 rows.
  if (neighbour && h > 0) Row(HasRow(y - 1) ? y - 1 : y, x, w, out + static_cast<std::size_t>(h) * stride);
  return kConverted;
}

int ImageSource::ReadTurned(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, bool neighbour,
                            std::uint8_t* out) const {
  // The part, widened by the column left of it when the neighbour is
  // wanted, bottom row first; its quarter turn puts that column last.
  const bool widen = neighbour && x > 0;
  // Checks only, over the widened part, so that the reads below can go straight to Row().
  const int result = Read(x - (widen ? 1 : 0), y, w + (widen ? 1 : 0), h, false, nullptr);
  if (result != kConverted || w == 0 || h == 0) return result;
  const std::int32_t bw = neighbour ? w + 1 : w;
  std::vector<std::uint8_t> block(RowBytes(static_cast<std::uint64_t>(bw), bytesPerPixel_) *
                                  static_cast<std::size_t>(h));
  const std::size_t stride = RowBytes(static_cast<std::uint64_t>(bw), bytesPerPixel_);
  // At x = 0 there is no column to the left: each row is read one pixel further in, and its first
  // pixel is then copied into the gap. The block is w + 1 pixels wide in both cases.
  const std::size_t shift = neighbour && !widen ? bytesPerPixel_ : 0;  // the left column again
  for (std::int32_t k = 0; k < h; ++k) {
    std::uint8_t* row = block.data() + static_cast<std::size_t>(h - 1 - k) * stride;
    Row(y + k, x - (widen ? 1 : 0), w + (widen ? 1 : 0), row + shift);
    if (shift) std::memcpy(row, row + shift, shift);
  }
  // The turned output has bw rows of h pixels.
  TransposePixels(block.data(), bw, h, out, static_cast<std::int32_t>(bytesPerPixel_));
  return kConverted;
}

// ---- Grey images and glyphs ----

bool CopyByteRectFlipped(std::int32_t width, std::int32_t height, const std::uint8_t* image, std::int32_t x,
                         std::int32_t y, std::int32_t w, std::int32_t h, std::size_t outStride, std::uint8_t* out,
                         std::int32_t skip) {
  // True means refused and false means copied; the glyph functions below turn the answer round.
  if (!RectInside(x, y, w, h, width, height) || skip < 0 || skip > w) return true;
  const std::size_t stride = RowBytes(static_cast<std::uint64_t>(width), 1);
  for (std::int64_t k = 0; k < h; ++k) {
    const std::int64_t row = std::int64_t{height} - h - y + k;
    // The first `skip` bytes of each output row keep what they held; the others land at the column
    // they would have without a skip.
    std::memcpy(out + k * outStride + skip, image + row * stride + x + skip, static_cast<std::size_t>(w - skip));
  }
  return false;
}

void TransposePixels(const std::uint8_t* src, std::int32_t W, std::int32_t H, std::uint8_t* out,
                     std::int32_t bytesPerPixel) {
  if (W <= 0 || H <= 0) return;
  switch (bytesPerPixel) {
    case 1:
      return Transpose<1>(src, W, H, out);
    case 2:
      return Transpose<2>(src, W, H, out);
    case 3:
      return Transpose<3>(src, W, H, out);
    case 4:
      return Transpose<4>(src, W, H, out);
    default:
      return;
  }
}

std::uint64_t GlyphBitsBytes(std::int32_t w, std::int32_t h) {
  if (w <= 0 || h <= 0) return 0;
  // Each line takes whole bytes: a glyph 10 wide and 12 high needs 2 x 12 = 24.
  return (static_cast<std::uint64_t>(w) + 7) / 8 * static_cast<std::uint64_t>(h);
}

void ExpandGlyphBits(const std::uint8_t* bits, std::uint8_t* out, std::int32_t w, std::int32_t h) {
  if (w <= 0 || h <= 0) return;
  const std::size_t stride = RowBytes(static_cast<std::uint64_t>(w), 1);
  const std::int32_t stripes = (w + 7) / 8;
  for (std::int32_t i = 0; i < stripes; ++i) {
    const std::int32_t columns = std::min(8, w - 8 * i);
    for (std::int32_t j = 0; j < h; ++j) {
      const std::uint8_t byte = bits[static_cast<std::size_t>(i) * h + j];
      // Only set bits are written, so the output must be zeroed beforehand, as ExpandedGlyph does.
      if (byte == 0) continue;
      std::uint8_t* row = out + static_cast<std::size_t>(h - 1 - j) * stride + 8 * i;
      for (std::int32_t b = 0; b < columns; ++b) {
        if (byte & (0x80u >> b)) row[b] = kInk;
      }
    }
  }
}

namespace {

bool RangeInside(std::int32_t first, std::int32_t end, std::int32_t size) {
  return first >= 0 && first <= end && end <= size;
}

// The glyph's cell expanded, bottom row first, into the caller's buffer. No
// thread-local buffer: the library is loaded and unloaded with its driver,
// and a thread-local object of an unloaded library leaves its thread's TLS
// table naming freed memory, which the leak checker then reads.
const std::uint8_t* ExpandedGlyph(const std::uint8_t* bits, std::int32_t width, std::int32_t height,
                                  std::vector<std::uint8_t>* work) {
  // assign() also clears what an earlier glyph left in the buffer. The pointer returned belongs to
  // `work` and lasts only until that is changed or destroyed.
  work->assign(RowBytes(static_cast<std::uint64_t>(width), 1) * static_cast<std::uint64_t>(height), 0);
  ExpandGlyphBits(bits, work->data(), width, height);
  return work->data();
}

}  // namespace

// Mind the argument order: endCol comes before firstCol here, and after it in
// GlyphRectForRotation.
bool GlyphRect(const std::uint8_t* bits, std::int32_t width, std::int32_t height, std::uint8_t* out,
               std::int32_t firstRow, std::int32_t endRow, std::int32_t endCol, std::int32_t firstCol) {
  if (!RangeInside(firstRow, endRow, height) || !RangeInside(firstCol, endCol, width)) return false;
  std::vector<std::uint8_t> work;
  const std::uint8_t* cell = ExpandedGlyph(bits, width, height, &work);
  // The copy starts at column 0 and skips firstCol bytes, so pixels keep their column in the cell
  // and output rows are as wide as the whole cell; columns before firstCol are not written.
  return !CopyByteRectFlipped(width, height, cell, 0, firstRow, endCol, endRow - firstRow,
                              RowBytes(static_cast<std::uint64_t>(width), 1), out, firstCol);
}

bool GlyphRectForRotation(const std::uint8_t* bits, std::int32_t width, std::int32_t height, std::uint8_t* out,
                          std::int32_t firstRow, std::int32_t endRow, std::int32_t firstCol, std::int32_t endCol) {
  if (!RangeInside(firstRow, endRow, height) || !RangeInside(firstCol, endCol, width)) return false;
  std::vector<std::uint8_t> work;
  const std::uint8_t* cell = ExpandedGlyph(bits, width, height, &work);
  // Here the piece is packed instead: its first column goes to output column 0, and the row size
  // follows the piece's own width.
  return !CopyByteRectFlipped(width, height, cell, firstCol, firstRow, endCol - firstCol, endRow - firstRow,
                              RowBytes(static_cast<std::uint64_t>(endCol - firstCol), 1), out, 0);
}

bool CopyByteRectTransposed(const std::uint8_t* image, std::int32_t width, std::int32_t height, std::uint8_t* out,
                            std::int32_t firstRow, std::int32_t endRow, std::int32_t firstCol, std::int32_t endCol) {
  if (!RangeInside(firstRow, endRow, height) || !RangeInside(firstCol, endCol, width)) return false;
  const std::int32_t w = endCol - firstCol, h = endRow - firstRow;
  const std::size_t stride = RowBytes(static_cast<std::uint64_t>(w), 1);
  std::vector<std::uint8_t> piece(stride * static_cast<std::size_t>(h));
  // The result can be ignored, as the range tests above cover everything this call would refuse.
  CopyByteRectFlipped(width, height, image, firstCol, firstRow, w, h, stride, piece.data(), 0);
  TransposeBytes(piece.data(), w, h, out);
  return true;
}

bool CopyByteColumnsTransposed(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                               std::uint8_t* out, std::int32_t firstCol, std::int32_t endCol) {
  return CopyByteRectTransposed(image, width, height, out, 0, height, firstCol, endCol);
}

// ---- Fonts ----

std::optional<FontView> FontView::Of(const std::uint8_t* fontInfo) {
  if (!fontInfo) return std::nullopt;
  FontView view;
  // fontInfo points into a font file, just behind its prefix. Stepping back gives the start of the
  // file, from which the glyph offsets and the size are counted.
  view.file_ = fontInfo - sizeof(FontFilePrefix);
  FontFilePrefix prefix;
  std::memcpy(&prefix, view.file_, sizeof prefix);
  view.size_ = prefix.size;
  // Tested before the FontInfo is copied, so a file too short to hold one is never read that far.
  if (view.size_ < sizeof(FontFilePrefix) + sizeof(FontInfo)) return std::nullopt;
  std::memcpy(&view.info_, fontInfo, sizeof view.info_);
  return view;
}

std::optional<FontView::Glyph> FontView::Lookup(std::uint32_t code, std::int32_t cellHeight) const {
  if (cellHeight < 0) return std::nullopt;
  std::uint64_t index = code;
  // With glyph numbers the code is the table index itself, and only the table test below limits
  // it. Otherwise it is a character: with firstChar 32, code 65 is entry 33.
  if (!glyphNumbers()) {
    if (code < info_.firstChar || code > info_.lastChar) return std::nullopt;
    index = code - info_.firstChar;
  }
  // Reckoned in 64 bits, so a large glyph number cannot wrap round to a place inside the file.
  const std::uint64_t entryAt = sizeof(FontFilePrefix) + kFontGlyphTableOffset + index * sizeof(GlyphTableEntry);
  if (entryAt + sizeof(GlyphTableEntry) > size_) return std::nullopt;
  GlyphTableEntry entry;
  std::memcpy(&entry, file_ + entryAt, sizeof entry);
  const std::uint64_t offset = entry.offset;
  // The whole bitmap at this cell height must end within the file, as ExpandGlyphBits reads it
  // without further tests.
  if (offset + GlyphBitsBytes(entry.width, cellHeight) > size_) return std::nullopt;
  return Glyph{entry.width, file_ + offset};
}

// ---- Overlap tests ----

bool SpansOverlap(std::int32_t a, std::int32_t b, std::int32_t low, std::int32_t high) {
  // Both spans include their ends, so 5 to 10 and 10 to 20 overlap. a and b may come in either
  // order; low must not exceed high.
  return std::min(a, b) <= high && low <= std::max(a, b);
}

bool MeetsBandWindow(std::int32_t y, std::int32_t h, std::int32_t top, std::int32_t bottom) {
  if (y >= bottom) return false;
  // The window is half open: y = 90 with h = 10 ends at 100 and does not meet a window starting
  // there. The sum is taken in 64 bits so that it cannot wrap.
  return std::int64_t{top} < std::int64_t{y} + h;
}

}  // namespace mfp::journal
