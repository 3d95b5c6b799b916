// Device contexts: the drawing state, the surface a DC draws on, its
// coordinate transform and its clipping.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/gdi/bitmap.h"
#include "platform/gdi/brush.h"
#include "platform/gdi/font.h"
#include "platform/gdi/region.h"

namespace mfp::gdi {

// What SaveDC keeps and RestoreDC brings back.
struct DcState {
  Held<Bitmap> bitmap;
  Held<Brush> brush;
  Held<Pen> pen;
  Held<Font> font;
  COLORREF text = 0x000000;
  COLORREF background = 0xFFFFFF;
  int backgroundMode = OPAQUE;
  int rop2 = R2_COPYPEN;
  int stretchMode = BLACKONWHITE;
  POINT viewportOrigin{0, 0};
  POINT windowOrigin{0, 0};
  POINT brushOrigin{0, 0};
  POINT position{0, 0};
  UINT textAlign = TA_LEFT | TA_TOP;
  COLORREF dcBrushColour = 0xFFFFFF;
  COLORREF dcPenColour = 0x000000;
  // The clip region in device coordinates, when there is one.
  std::optional<Region> clip;
};

class PrinterDc;

class Dc final : public Object {
 public:
  enum class Kind {
    Memory,   // draws on its selected bitmap
    Display,  // the screen's information DC: no surface
    Surface,  // a window DC over a fixed bitmap (mfp::gdi::CreateSurfaceDC)
    Printer,  // a printer queue's DC: no surface, its pages go to the driver
  };

  explicit Dc(Kind kind) : Object(kind == Kind::Memory ? OBJ_MEMDC : OBJ_DC), kind_(kind) {}

  Kind kind() const { return kind_; }
  DcState& state() { return state_; }
  const DcState& state() const { return state_; }
  std::vector<DcState>& saved() { return saved_; }

  // The bitmap drawn on; null for the display DC.
  Bitmap* surface() const;
  void SetSurface(Held<Bitmap> bitmap, POINT origin, std::optional<Region> visible, std::uint32_t owner);
  void SetVisible(POINT origin, std::optional<Region> visible);
  POINT origin() const { return origin_; }
  std::uint32_t owner() const { return owner_; }

  // Logical to device coordinates (MM_TEXT: a translation).
  POINT DeviceOffset() const {
    return POINT{state_.viewportOrigin.x - state_.windowOrigin.x, state_.viewportOrigin.y - state_.windowOrigin.y};
  }
  // Logical to surface coordinates.
  POINT SurfaceOffset() const {
    POINT d = DeviceOffset();
    return POINT{d.x + origin_.x, d.y + origin_.y};
  }
  // Where drawing may go, in surface coordinates: the surface, the visible
  // region and the clip region together.
  const Region& Clip();
  // Everything a clip region may cover, in device coordinates (what
  // ExcludeClipRect subtracts from when there is no clip region yet).
  Region DeviceArea() const;
  void ClipChanged() { clipValid_ = false; }

  // The document state of a printer DC (platform/gdi/printer_dc.h).
  std::shared_ptr<PrinterDc> printer;

 private:
  Kind kind_;
  DcState state_;
  std::vector<DcState> saved_;
  Held<Bitmap> fixedSurface_;
  POINT origin_{0, 0};
  std::optional<Region> visible_;
  std::uint32_t owner_ = 0;
  Region clip_;
  bool clipValid_ = false;
};

// The DC behind a handle (memory or not), or null with ERROR_INVALID_HANDLE.
std::shared_ptr<Dc> FindDc(HDC dc);

}  // namespace mfp::gdi
