// The raster engine: a ternary operation over a rectangle of a surface,
// clipped by a region, with pattern rows from a realised brush and source
// rows converted (and stretched) into the destination's format.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gdi/dc.h"

namespace mfp::gdi {

// Rows of a destination span are handled as bytes: the bytes that hold
// columns [x0, x1) of a row at bpp bits per pixel, from byte x0 * bpp / 8.
// Pattern and source rows come in the same layout (and bit phase), so the
// kernel combines them byte by byte.
inline std::size_t FirstByte(int x0, int bpp) { return (std::size_t(x0) * std::size_t(bpp)) >> 3; }
inline std::size_t EndByte(int x1, int bpp) { return (std::size_t(x1) * std::size_t(bpp) + 7) >> 3; }

// Pixel values of a row span to and from a bitmap row.
void Unpack(const Bitmap& b, int y, int x0, int n, std::uint32_t* out);
// Packs n values for columns x0 .. x0 + n - 1 into `out`, whose byte 0
// holds column x0's first bits (FirstByte(x0)); bits of other columns in the
// first and last byte are left as they were.
void Pack(int bpp, std::uint8_t* out, int x0, const std::uint32_t* values, int n);

class PatternRows {
 public:
  // `deviceOrigin`: where the DC's device (0, 0) lies on the surface.
  PatternRows(const Paint& paint, const Bitmap& destination, POINT deviceOrigin);
  void Span(int x0, int x1);
  const std::uint8_t* Row(int y);
  // 1 per column the brush paints, or null when it paints all.
  const std::uint8_t* PaintMask(int y);

 private:
  int CellRow(int y) const;
  const Paint& paint_;
  const Bitmap& dst_;
  POINT origin_;
  int x0_ = 0, x1_ = 0;
  std::vector<std::vector<std::uint8_t>> rows_;
  std::vector<std::vector<std::uint8_t>> masks_;
  std::vector<std::uint32_t> values_;
};

class SourceRows {
 public:
  virtual ~SourceRows() = default;
  // The source for destination row y, columns [x0, x1), in the layout above.
  virtual const std::uint8_t* Row(int y, int x0, int x1) = 0;
};

// How source pixels become destination pixel values.
struct ColourMapping {
  COLORREF sourceBackground = 0xFFFFFF;  // a colour source drawn on monochrome
  COLORREF text = 0;                     // a monochrome source drawn on colour: 0 bits
  COLORREF background = 0xFFFFFF;        //   and 1 bits
};

// A source rectangle and where it lands, both in surface coordinates (top-
// down rows). A negative width or height extends the rectangle to the left
// or upwards; when the signs of a destination and a source extent differ,
// the image is mirrored along that axis.
struct Transfer {
  int dx, dy, dw, dh;
  int sx, sy, sw, sh;
};

// Builds the source for a transfer: read in place when the formats agree
// and nothing is stretched, else converted and sampled by `stretchMode`.
// `area` is set to the destination rectangle within `limit` (the clip's
// box) whose pixels have a source; null when there is none. Throws
// std::bad_alloc when memory runs out.
std::unique_ptr<SourceRows> MakeSource(const Bitmap& source, const Bitmap& destination, const Transfer& t,
                                       int stretchMode, const ColourMapping& mapping, const RECT& limit, RECT* area);

// Applies the ternary operation over `area` (surface coordinates) inside
// `clip`. pattern and source may be null when the operation does not use
// them.
void Rop3(Bitmap& dst, const Region& clip, const RECT& area, std::uint8_t rop, PatternRows* pattern,
          SourceRows* source);

// A DC's selected brush (or `brush`), realised for its surface.
Paint PaintOf(const Dc& dc, const Brush& brush);

// A DIB of the caller's (`rows` rows of bits) as a bitmap view with its
// colour table; null when its header is not supported.
std::shared_ptr<Bitmap> DibView(const BITMAPINFO* info, UINT usage, const void* bits, int rows);

}  // namespace mfp::gdi
