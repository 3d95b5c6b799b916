// Device contexts: creation, state, selection, coordinates and clipping.
#include "platform/gdi/dc.h"

#include <utility>

#include "platform/gdi/printer_dc.h"
#include "platform/kernel/text.h"

namespace mfp::gdi {

using platform::Fail;

// Keeps the device contexts behind HDCs: the drawing state, a stack of saved states and a cached
// clip region. The exported calls find the object with FindDc, then read or change its DcState,
// and report failure when the handle is not a DC. Clip is worked out on demand from the surface,
// the visible region and the application's clip, so code that changes one of these must go through
// SetVisible or call ClipChanged. Display and printer DCs have no bitmap surface, so their clip
// comes out empty.
Bitmap* Dc::surface() const {
  switch (kind_) {
    case Kind::Memory: return state_.bitmap.get();
    case Kind::Surface: return fixedSurface_.get();
    case Kind::Display:
    case Kind::Printer: return nullptr;
  }
  return nullptr;
}

// Ends in SetVisible so that a clip cached for the previous surface is dropped too.
void Dc::SetSurface(Held<Bitmap> bitmap, POINT origin, std::optional<Region> visible, std::uint32_t owner) {
  fixedSurface_ = std::move(bitmap);
  owner_ = owner;
  SetVisible(origin, std::move(visible));
}

// The region is relative to the DC's own (0, 0), not to the surface; Clip adds the origin when it
// combines the two.
void Dc::SetVisible(POINT origin, std::optional<Region> visible) {
  origin_ = origin;
  visible_ = std::move(visible);
  clipValid_ = false;
}

// The result is in surface coordinates and refers to the cached member, so its contents change at
// the first call after an invalidation.
const Region& Dc::Clip() {
  if (clipValid_) return clip_;
  Bitmap* s = surface();
  if (!s) {
    clip_ = Region();
  } else {
    // Device (0, 0) sits at the origin, and nothing left of or above it may be drawn. An origin of
    // (10, 20) on a 100 by 50 surface leaves (10, 20) to (100, 50); a negative origin starts at 0.
    Region area(RECT{std::max(0, int(origin_.x)), std::max(0, int(origin_.y)), s->width(), s->height()});
    if (visible_) {
      // A copy is moved, because the stored region must stay in device coordinates for the next
      // rebuild.
      Region v = *visible_;
      v.Move(origin_.x, origin_.y);
      area = Region::Combine(area, v, Region::Op::And);
    }
    // Combining with And means the application's clip can shrink the drawable area but never
    // extend it.
    if (state_.clip) {
      Region c = *state_.clip;
      c.Move(origin_.x, origin_.y);
      area = Region::Combine(area, c, Region::Op::And);
    }
    clip_ = std::move(area);
  }
  clipValid_ = true;
  return clip_;
}

// The DC's area in device coordinates, the base that CombineClip starts from when no clip is set.
// With origin (10, 20) and a 100 by 50 surface and no visible region it is (-10, -20) to (90, 30).
Region Dc::DeviceArea() const {
  if (visible_) return *visible_;
  Bitmap* s = surface();
  if (!s) return Region();
  return Region(RECT{-origin_.x, -origin_.y, s->width() - origin_.x, s->height() - origin_.y});
}

std::shared_ptr<Dc> FindDc(HDC h) {
  auto object = ObjectTable::Get().Find(h.value);
  // The type test must come before the static cast, which checks nothing itself. Memory DCs have
  // their own type but share the Dc class.
  if (!object || (object->type() != OBJ_DC && object->type() != OBJ_MEMDC)) {
    platform::SetError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<Dc>(object);
}

namespace {

// Holds the object together with its stock handle, so the first SelectObject on a new DC has a
// handle to return.
template <class T>
Held<T> HoldStock(int index) {
  StockObject s = Stock(index);
  return Held<T>(std::static_pointer_cast<T>(s.object), s.handle);
}

std::shared_ptr<Dc> NewDc(Dc::Kind kind) {
  auto dc = std::make_shared<Dc>(kind);
  DcState& s = dc->state();
  s.brush = HoldStock<Brush>(WHITE_BRUSH);
  s.pen = HoldStock<Pen>(BLACK_PEN);
  s.font = HoldStock<Font>(SYSTEM_FONT);
  // Only memory DCs start with a bitmap, matching SelectObject, which refuses bitmaps for the
  // other kinds.
  if (kind == Dc::Kind::Memory) {
    StockObject b = StockBitmap();
    s.bitmap = Held<Bitmap>(std::static_pointer_cast<Bitmap>(b.object), b.handle);
  }
  return dc;
}

bool IsDisplay(std::u16string_view name) { return platform::EqualsNoCase(name, u"DISPLAY"); }

// What a device mode of either form asks of a printer: only the fields
// it flags and its public part holds.
template <class Mode>
void ReadMode(const Mode* mode, platform::PrinterDcRequest* r) {
  if (!mode) return;
  const std::size_t size = mode->dmSize;
  auto has = [&](DWORD flag, const auto& field) {
    // A field counts when its flag is set and it ends within dmSize. In a DEVMODEW dmOrientation
    // takes bytes 76 and 77, so a dmSize of 77 is too short and 78 is enough.
    const std::size_t end = std::size_t(reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(mode)) +
                            sizeof field;
    return (mode->dmFields & flag) && size >= end;
  };
  // The size must cover dmFields itself before the first call of the lambda reads it.
  if (size < offsetof(Mode, dmFields) + sizeof(DWORD)) return;
  if (has(DM_ORIENTATION, mode->dmOrientation)) r->orientation = mode->dmOrientation;
  if (has(DM_PAPERSIZE, mode->dmPaperSize)) r->paperSize = mode->dmPaperSize;
  if (has(DM_COPIES, mode->dmCopies)) r->copies = mode->dmCopies;
  if (has(DM_PRINTQUALITY, mode->dmPrintQuality)) r->printQuality = mode->dmPrintQuality;
}

bool IsSpooler(std::u16string_view driver) { return driver.empty() || platform::EqualsNoCase(driver, u"WINSPOOL"); }

template <class Mode>
HDC CreateDcCommon(std::u16string_view driver, std::u16string_view device, const Mode* mode) {
  // DISPLAY as either name, in any letter case, gives a screen DC, and the mode is then ignored.
  if (IsDisplay(driver) || (driver.empty() && IsDisplay(device)) || IsDisplay(device))
    return Add<HDC>(NewDc(Dc::Kind::Display));
  // The device name becomes the printer queue's name, so it cannot be empty here.
  if (!IsSpooler(driver) || device.empty()) return Fail(ERROR_INVALID_PARAMETER, HDC{});
  platform::PrinterDcRequest request;
  request.queue = platform::Utf16ToUtf8(device);
  request.devMode = PrinterDcDevMode(device, mode);
  // The fields of the whole mode: the caller's, and the driver's where the
  // caller flags none.
  if (request.devMode.empty()) {
    ReadMode(mode, &request);
  } else {
    // The merged mode is read in the wide form even when the caller passed an ANSI one.
    ReadMode(reinterpret_cast<const DEVMODEW*>(request.devMode.data()), &request);
  }
  auto printer = PrinterDc::Open(std::move(request));
  if (!printer) return HDC{};
  auto dc = NewDc(Dc::Kind::Printer);
  dc->printer = std::move(printer);
  return Add<HDC>(std::move(dc));
}

// Every DC reports the screen's capabilities (a memory DC is compatible
// with the screen).
int ScreenCaps(int index) {
  switch (index) {
    case DRIVERVERSION: return 0x400;
    case TECHNOLOGY: return DT_RASDISPLAY;
    case HORZSIZE: return 271;  // 1024 pixels at 96 per inch, in millimetres
    // 768 pixels at 96 per inch are 8 inches, or 203.2 millimetres.
    case VERTSIZE: return 203;
    case HORZRES:
    case DESKTOPHORZRES: return 1024;
    case VERTRES:
    case DESKTOPVERTRES: return 768;
    case BITSPIXEL: return kScreenBitsPerPixel;
    case PLANES: return 1;
    case NUMBRUSHES:
    case NUMPENS:
    case NUMCOLORS: return -1;
    case NUMFONTS: return 1;
    case RASTERCAPS: return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case SIZEPALETTE:
    case NUMRESERVED: return 0;
    case COLORRES: return 24;
    case VREFRESH: return 60;
    default: return 0;
  }
}

// Takes logical corners to device coordinates, the space in which the application's clip is
// stored. The surface origin is left out because Clip adds it later.
RECT DeviceRect(const Dc& dc, int left, int top, int right, int bottom) {
  POINT d = dc.DeviceOffset();
  return Normalized(Offset(Clamped(RECT{left, top, right, bottom}), d.x, d.y));
}

// Sets the DC's clip region to `op` of its current one (or, without one, of
// everything) and `with`; returns the new complexity.
int CombineClip(Dc& dc, const Region& with, Region::Op op) {
  // Without a clip the base is a snapshot of the present area, so the stored result does not grow
  // if the visible region is widened later.
  Region base = dc.state().clip ? *dc.state().clip : dc.DeviceArea();
  dc.state().clip = Region::Combine(base, with, op);
  dc.ClipChanged();
  // Complexity comes from the effective clip, after the surface and visible region have cut it,
  // rather than from the region just stored.
  return dc.Clip().Complexity();
}

// Attribute accessors: the old value, or `failure` for a bad handle.
template <class T>
T Exchange(HDC h, T DcState::*field, T value, T failure) {
  auto dc = FindDc(h);
  return dc ? std::exchange(dc->state().*field, value) : failure;
}

template <class T>
T Read(HDC h, T DcState::*field, T failure) {
  auto dc = FindDc(h);
  return dc ? dc->state().*field : failure;
}

BOOL MovePoint(HDC h, POINT DcState::*field, POINT to, bool relative, LPPOINT previous) {
  auto dc = FindDc(h);
  if (!dc) return FALSE;
  POINT& p = dc->state().*field;
  // The old point must be handed out before it is overwritten.
  if (previous) *previous = p;
  // The sum is formed in 64 bits, so two large coordinates cannot overflow before Coord gets them.
  p = relative ? POINT{Coord(std::int64_t(p.x) + to.x), Coord(std::int64_t(p.y) + to.y)}
               : POINT{Coord(to.x), Coord(to.y)};
  return TRUE;
}

BOOL ReadPoint(HDC h, POINT DcState::*field, LPPOINT out) {
  auto dc = FindDc(h);
  if (!dc || !out) return FALSE;
  *out = dc->state().*field;
  return TRUE;
}

}  // namespace

}  // namespace mfp::gdi

using namespace mfp::gdi;
using mfp::platform::Fail;

extern "C" {

HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR, const DEVMODEA* mode) {
  return CreateDcCommon(mfp::platform::Wide(driver), mfp::platform::Wide(device), mode);
}

HDC WINAPI CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR, const DEVMODEW* mode) {
  return CreateDcCommon(mfp::platform::Wide(driver), mfp::platform::Wide(device), mode);
}

HDC WINAPI CreateCompatibleDC(HDC reference) {
  // The reference is only checked, and null is accepted. Nothing is copied from it: the new DC
  // starts with default state and the stock bitmap.
  if (reference && !FindDc(reference)) return HDC{};
  return Add<HDC>(NewDc(Dc::Kind::Memory));
}

BOOL WINAPI DeleteDC(HDC h) {
  // The lookup keeps a handle of another type, such as a brush, from being removed from the table.
  if (!FindDc(h)) return FALSE;
  ObjectTable::Get().Remove(h.value);
  return TRUE;
}

int WINAPI SaveDC(HDC h) {
  auto dc = FindDc(h);
  if (!dc) return 0;
  // This copies the whole DcState, selections and clip included. The visible region, origin and
  // printer are members of the Dc itself, so RestoreDC leaves them alone.
  dc->saved().push_back(dc->state());
  return int(dc->saved().size());
}

BOOL WINAPI RestoreDC(HDC h, int saved) {
  auto dc = FindDc(h);
  if (!dc) return FALSE;
  auto& stack = dc->saved();
  // Negative values count back from the newest save. With three saved, -1 gives level 3 and -3
  // gives level 1, while -4 gives 0 and is refused.
  int level = saved < 0 ? int(stack.size()) + saved + 1 : saved;
  if (saved == 0 || level < 1 || level > int(stack.size())) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  dc->state() = stack[std::size_t(level - 1)];
  // The restored level goes as well as those above it: restoring level 2 of 3 leaves one. The
  // state must be copied out first.
  stack.resize(std::size_t(level - 1));
  // Both the application's clip and the selected bitmap may have changed.
  dc->ClipChanged();
  return TRUE;
}

int WINAPI GetDeviceCaps(HDC h, int index) {
  auto dc = FindDc(h);
  if (!dc) return 0;
  if (dc->printer) return dc->printer->Caps(index);
  return ScreenCaps(index);
}

HGDIOBJ WINAPI SelectObject(HDC h, HGDIOBJ object) {
  auto dc = FindDc(h);
  if (!dc) return HGDIOBJ{};
  auto found = ObjectTable::Get().Find(object.value);
  if (!found) return Fail(ERROR_INVALID_HANDLE, HGDIOBJ{});
  DcState& s = dc->state();
  HGDIOBJ previous;
  switch (found->type()) {
    case OBJ_BITMAP:
      if (dc->kind() != Dc::Kind::Memory) return Fail(ERROR_INVALID_PARAMETER, HGDIOBJ{});
      previous = HGDIOBJ(s.bitmap.handle());
      s.bitmap = Held<Bitmap>(std::static_pointer_cast<Bitmap>(found), object.value);
      // The bitmap's size bounds the clip, so a clip cached for the old one no longer fits.
      dc->ClipChanged();
      return previous;
    case OBJ_BRUSH:
      previous = HGDIOBJ(s.brush.handle());
      s.brush = Held<Brush>(std::static_pointer_cast<Brush>(found), object.value);
      return previous;
    case OBJ_PEN:
      previous = HGDIOBJ(s.pen.handle());
      s.pen = Held<Pen>(std::static_pointer_cast<Pen>(found), object.value);
      return previous;
    case OBJ_FONT:
      previous = HGDIOBJ(s.font.handle());
      s.font = Held<Font>(std::static_pointer_cast<Font>(found), object.value);
      return previous;
    // Regions are copied into the clip rather than held, so the result is a complexity code, not a
    // previous handle.
    case OBJ_REGION: return HGDIOBJ(std::uint32_t(SelectClipRgn(h, HRGN(object.value))));
    default: return Fail(ERROR_INVALID_PARAMETER, HGDIOBJ{});
  }
}

HGDIOBJ WINAPI GetCurrentObject(HDC h, UINT type) {
  auto dc = FindDc(h);
  if (!dc) return HGDIOBJ{};
  const DcState& s = dc->state();
  switch (type) {
    case OBJ_BITMAP: return HGDIOBJ(s.bitmap.handle());
    case OBJ_BRUSH: return HGDIOBJ(s.brush.handle());
    case OBJ_PEN: return HGDIOBJ(s.pen.handle());
    case OBJ_FONT: return HGDIOBJ(s.font.handle());
    default: return Fail(ERROR_INVALID_PARAMETER, HGDIOBJ{});
  }
}

// Failure is CLR_INVALID because 0 is a real colour, black.
COLORREF WINAPI SetTextColor(HDC h, COLORREF c) { return Exchange(h, &DcState::text, c, CLR_INVALID); }
COLORREF WINAPI GetTextColor(HDC h) { return Read(h, &DcState::text, CLR_INVALID); }
COLORREF WINAPI SetBkColor(HDC h, COLORREF c) { return Exchange(h, &DcState::background, c, CLR_INVALID); }
COLORREF WINAPI GetBkColor(HDC h) { return Read(h, &DcState::background, CLR_INVALID); }
int WINAPI SetBkMode(HDC h, int mode) {
  // Checking before the exchange leaves the old mode in place when the new one is refused.
  if (mode != TRANSPARENT && mode != OPAQUE) return Fail(ERROR_INVALID_PARAMETER, 0);
  return Exchange(h, &DcState::backgroundMode, mode, 0);
}
int WINAPI GetBkMode(HDC h) { return Read(h, &DcState::backgroundMode, 0); }
int WINAPI SetROP2(HDC h, int mode) {
  if (mode < R2_BLACK || mode > R2_WHITE) return Fail(ERROR_INVALID_PARAMETER, 0);
  return Exchange(h, &DcState::rop2, mode, 0);
}
int WINAPI GetROP2(HDC h) { return Read(h, &DcState::rop2, 0); }
int WINAPI SetStretchBltMode(HDC h, int mode) {
  if (mode < BLACKONWHITE || mode > HALFTONE) return Fail(ERROR_INVALID_PARAMETER, 0);
  return Exchange(h, &DcState::stretchMode, mode, 0);
}
int WINAPI GetStretchBltMode(HDC h) { return Read(h, &DcState::stretchMode, 0); }
int WINAPI SetMapMode(HDC h, int mode) {
  if (!FindDc(h)) return 0;
  // Logical and device units are the same size throughout, which is why LPtoDP and DPtoLP need
  // only shift points.
  if (mode != MM_TEXT) return Fail(ERROR_NOT_SUPPORTED, 0);
  return MM_TEXT;
}
int WINAPI GetMapMode(HDC h) { return FindDc(h) ? MM_TEXT : 0; }
// Zero is a valid alignment (left and top), so failure needs a separate value.
UINT WINAPI SetTextAlign(HDC h, UINT align) { return Exchange(h, &DcState::textAlign, align, UINT(GDI_ERROR)); }
UINT WINAPI GetTextAlign(HDC h) { return Read(h, &DcState::textAlign, UINT(GDI_ERROR)); }
COLORREF WINAPI SetDCBrushColor(HDC h, COLORREF c) { return Exchange(h, &DcState::dcBrushColour, c, CLR_INVALID); }
COLORREF WINAPI GetDCBrushColor(HDC h) { return Read(h, &DcState::dcBrushColour, CLR_INVALID); }
COLORREF WINAPI SetDCPenColor(HDC h, COLORREF c) { return Exchange(h, &DcState::dcPenColour, c, CLR_INVALID); }
COLORREF WINAPI GetDCPenColor(HDC h) { return Read(h, &DcState::dcPenColour, CLR_INVALID); }

BOOL WINAPI SetBrushOrgEx(HDC h, int x, int y, LPPOINT previous) {
  return MovePoint(h, &DcState::brushOrigin, POINT{x, y}, false, previous);
}
BOOL WINAPI GetBrushOrgEx(HDC h, LPPOINT origin) { return ReadPoint(h, &DcState::brushOrigin, origin); }
BOOL WINAPI SetViewportOrgEx(HDC h, int x, int y, LPPOINT previous) {
  // No ClipChanged is needed: the clip is kept in device coordinates and does not follow the
  // viewport or window origin.
  return MovePoint(h, &DcState::viewportOrigin, POINT{x, y}, false, previous);
}
BOOL WINAPI OffsetViewportOrgEx(HDC h, int dx, int dy, LPPOINT previous) {
  return MovePoint(h, &DcState::viewportOrigin, POINT{dx, dy}, true, previous);
}
BOOL WINAPI GetViewportOrgEx(HDC h, LPPOINT origin) { return ReadPoint(h, &DcState::viewportOrigin, origin); }
BOOL WINAPI SetWindowOrgEx(HDC h, int x, int y, LPPOINT previous) {
  return MovePoint(h, &DcState::windowOrigin, POINT{x, y}, false, previous);
}
BOOL WINAPI OffsetWindowOrgEx(HDC h, int dx, int dy, LPPOINT previous) {
  return MovePoint(h, &DcState::windowOrigin, POINT{dx, dy}, true, previous);
}
BOOL WINAPI GetWindowOrgEx(HDC h, LPPOINT origin) { return ReadPoint(h, &DcState::windowOrigin, origin); }
BOOL WINAPI MoveToEx(HDC h, int x, int y, LPPOINT previous) {
  return MovePoint(h, &DcState::position, POINT{x, y}, false, previous);
}
BOOL WINAPI GetCurrentPositionEx(HDC h, LPPOINT position) { return ReadPoint(h, &DcState::position, position); }
BOOL WINAPI LPtoDP(HDC h, LPPOINT points, int count) {
  auto dc = FindDc(h);
  // A null array is accepted only when there is nothing to convert; a zero or negative count
  // succeeds and changes nothing.
  if (!dc || (count > 0 && !points)) return FALSE;
  POINT d = dc->DeviceOffset();
  for (int i = 0; i < count; ++i)
    points[i] = POINT{Coord(std::int64_t(points[i].x) + d.x), Coord(std::int64_t(points[i].y) + d.y)};
  return TRUE;
}
// The inverse of LPtoDP, subtracting the same offset: with an offset of 10, LPtoDP takes 5 to 15
// and this takes 15 back to 5.
BOOL WINAPI DPtoLP(HDC h, LPPOINT points, int count) {
  auto dc = FindDc(h);
  if (!dc || (count > 0 && !points)) return FALSE;
  POINT d = dc->DeviceOffset();
  for (int i = 0; i < count; ++i)
    points[i] = POINT{Coord(std::int64_t(points[i].x) - d.x), Coord(std::int64_t(points[i].y) - d.y)};
  return TRUE;
}
BOOL WINAPI GetDCOrgEx(HDC h, LPPOINT origin) {
  auto dc = FindDc(h);
  if (!dc || !origin) return FALSE;
  *origin = dc->origin();
  return TRUE;
}

int WINAPI SelectClipRgn(HDC h, HRGN region) { return ExtSelectClipRgn(h, region, RGN_COPY); }

int WINAPI ExtSelectClipRgn(HDC h, HRGN region, int mode) {
  auto dc = FindDc(h);
  if (!dc) return ERROR;
  // A null region removes the clip, which differs from an empty region, which would hide
  // everything. Only RGN_COPY can mean that, so other modes fail.
  if (!region) {
    if (mode != RGN_COPY) return Fail(ERROR_INVALID_PARAMETER, ERROR);
    dc->state().clip.reset();
    dc->ClipChanged();
    return dc->Clip().Complexity();
  }
  auto r = Find<RegionObject>(region, OBJ_REGION);
  if (!r) return Fail(ERROR_INVALID_HANDLE, ERROR);
  switch (mode) {
    case RGN_COPY:
      // The clip gets its own copy, so later changes to the region object do not reach the DC.
      dc->state().clip = r->region;
      dc->ClipChanged();
      return dc->Clip().Complexity();
    case RGN_AND: return CombineClip(*dc, r->region, Region::Op::And);
    case RGN_OR: return CombineClip(*dc, r->region, Region::Op::Or);
    case RGN_XOR: return CombineClip(*dc, r->region, Region::Op::Xor);
    case RGN_DIFF: return CombineClip(*dc, r->region, Region::Op::Diff);
    default: return Fail(ERROR_INVALID_PARAMETER, ERROR);
  }
}

int WINAPI IntersectClipRect(HDC h, int left, int top, int right, int bottom) {
  auto dc = FindDc(h);
  if (!dc) return ERROR;
  return CombineClip(*dc, Region(DeviceRect(*dc, left, top, right, bottom)), Region::Op::And);
}

int WINAPI ExcludeClipRect(HDC h, int left, int top, int right, int bottom) {
  auto dc = FindDc(h);
  if (!dc) return ERROR;
  return CombineClip(*dc, Region(DeviceRect(*dc, left, top, right, bottom)), Region::Op::Diff);
}

int WINAPI OffsetClipRgn(HDC h, int dx, int dy) {
  auto dc = FindDc(h);
  if (!dc) return ERROR;
  // With no clip set there is nothing to move, and the call just reports the current complexity.
  if (dc->state().clip) {
    dc->state().clip->Move(Coord(dx), Coord(dy));
    dc->ClipChanged();
  }
  return dc->Clip().Complexity();
}

int WINAPI GetClipBox(HDC h, LPRECT box) {
  auto dc = FindDc(h);
  if (!dc || !box) return ERROR;
  const Region& clip = dc->Clip();
  if (clip.empty()) {
    *box = RECT{0, 0, 0, 0};
    return NULLREGION;
  }
  // Clip is in surface coordinates, so the full offset is taken off again to give the caller
  // logical ones.
  POINT o = dc->SurfaceOffset();
  *box = Offset(clip.Box(), -o.x, -o.y);
  return clip.Complexity();
}

int WINAPI GetClipRgn(HDC h, HRGN region) {
  auto dc = FindDc(h);
  auto r = Find<RegionObject>(region, OBJ_REGION);
  if (!dc || !r) return -1;
  // Returns 0 for no clip, 1 when one was copied and -1 for a bad handle. The copy is the
  // application's clip alone, in device coordinates, not cut to the surface.
  if (!dc->state().clip) return 0;
  r->region = *dc->state().clip;
  return 1;
}

BOOL WINAPI PtVisible(HDC h, int x, int y) {
  auto dc = FindDc(h);
  if (!dc) return FALSE;
  POINT o = dc->SurfaceOffset();
  return dc->Clip().Contains(Coord(std::int64_t(x) + o.x), Coord(std::int64_t(y) + o.y));
}

BOOL WINAPI RectVisible(HDC h, const RECT* r) {
  auto dc = FindDc(h);
  if (!dc || !r) return FALSE;
  POINT o = dc->SurfaceOffset();
  // The rectangle is put in order before it is shifted, so swapped edges are accepted.
  return dc->Clip().Meets(Offset(Normalized(*r), o.x, o.y));
}

}  // extern "C"

namespace mfp::gdi {

HDC CreateSurfaceDC(HBITMAP surface, POINT origin, HRGN visible, std::uint32_t owner) {
  auto bitmap = Find<Bitmap>(surface, OBJ_BITMAP);
  if (!bitmap) return Fail(ERROR_INVALID_HANDLE, HDC{});
  // Stays unset for a null handle, which leaves the whole surface visible from the origin on; an
  // empty region would leave nothing.
  std::optional<Region> region;
  if (visible) {
    auto r = Find<RegionObject>(visible, OBJ_REGION);
    if (!r) return Fail(ERROR_INVALID_HANDLE, HDC{});
    region = r->region;
  }
  auto dc = NewDc(Dc::Kind::Surface);
  // The surface is attached before Add gives out a handle, so no caller can find the DC without
  // one.
  dc->SetSurface(Held<Bitmap>(bitmap, surface.value), origin, std::move(region), owner);
  return Add<HDC>(dc);
}

BOOL SetSurfaceDCVisible(HDC h, POINT origin, HRGN visible) {
  auto dc = FindDc(h);
  // Only surface DCs take their origin and visible region from outside, so other kinds are refused
  // as bad handles.
  if (!dc || dc->kind() != Dc::Kind::Surface) return Fail(ERROR_INVALID_HANDLE, FALSE);
  std::optional<Region> region;
  if (visible) {
    auto r = Find<RegionObject>(visible, OBJ_REGION);
    if (!r) return Fail(ERROR_INVALID_HANDLE, FALSE);
    region = r->region;
  }
  // The application's clip, the selected objects and the saved states are kept; only the origin,
  // the visible region and the cached clip change.
  dc->SetVisible(origin, std::move(region));
  return TRUE;
}

std::uint32_t SurfaceDCOwner(HDC h) {
  auto dc = FindDc(h);
  // A handle that is not a DC gives 0, and FindDc has then set the error code.
  return dc ? dc->owner() : 0;
}

}  // namespace mfp::gdi
