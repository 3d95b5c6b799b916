// Brushes and pens as created, and a brush realised for one destination:
// the pattern cells as pixel values of the destination's format.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gdi/bitmap.h"

namespace mfp::gdi {

struct DcState;

class Brush final : public Object {
 public:
  Brush() : Object(OBJ_BRUSH) {}
  UINT style = BS_SOLID;  // BS_SOLID, BS_NULL, BS_HATCHED, BS_PATTERN or BS_DIBPATTERNPT
  COLORREF colour = 0;
  int hatch = 0;
  // The pattern's own copy of its bitmap (pattern brushes).
  std::shared_ptr<Bitmap> pattern;
  // The stock DC brush: its colour is the DC's brush colour.
  bool dcBrush = false;
};

class Pen final : public Object {
 public:
  Pen() : Object(OBJ_PEN) {}
  UINT style = PS_SOLID;
  int width = 1;
  COLORREF colour = 0;
  bool dcPen = false;
};

// Cells of the pattern as pixel values of the destination, row-major; the
// cell of device pixel (x, y) is cells[((y - origin.y) mod h) * w + ((x -
// origin.x) mod w)]. `paint` (when not empty) has 0 for cells the brush
// leaves alone: the gaps of a hatch drawn with a transparent background.
struct Paint {
  bool null = false;
  int w = 1;
  int h = 1;
  std::vector<std::uint32_t> cells{0};
  std::vector<std::uint8_t> paint;
  POINT origin{0, 0};

  bool solid() const { return w == 1 && h == 1 && paint.empty(); }
};

// The brush as the DC's state and the destination format make it: hatch
// gaps in the background colour (or left alone when transparent), the 0
// bits of a monochrome pattern in the text colour and its 1 bits in the
// background colour.
Paint Realise(const Brush& brush, const DcState& state, const Bitmap& destination);
Paint SolidPaint(std::uint32_t pixel);

// The stock brush of a system colour (GetSysColorBrush), null for an
// unknown index.
std::shared_ptr<Brush> SystemBrush(int index);
// The brush of a handle: a brush object, or 1 to 31 for the system colour
// brush of (value - 1).
std::shared_ptr<Brush> BrushOf(HBRUSH brush);

// The rows of the built-in hatch patterns, most significant bit leftmost:
// a clear bit is a line (brush colour), a set bit a gap (background).
extern const std::uint8_t kHatchRows[6][8];

}  // namespace mfp::gdi
