// The object table, stock objects and the functions common to all objects.
#include "platform/gdi/objects.h"

#include <algorithm>
#include <cstring>

#include "platform/gdi/dc.h"
#include "platform/kernel/text.h"

namespace mfp::gdi {

// Keeps objects behind numeric handles and serves the calls that create stock objects, describe
// objects and delete them. A handle packs a slot number and a generation. Insert makes one, Locate
// checks it, and Find and Remove work through Locate under the same lock. Find gives out shared
// pointers, so an object in use outlives its removal from the table. Stock objects go into the
// same table on first use, and DeleteObject leaves them there.
ObjectTable& ObjectTable::Get() {
  static auto* table = new ObjectTable;  // never destroyed: objects may be released at exit
  return *table;
}

// The slot freed last is reused first, and the vector grows only when no slot is free. The first
// object gets slot 16 and generation 0, so handle 0x80000010; once it is removed, the next object
// in that slot gets 0x80100010. Returns 0 when the table is full.
std::uint32_t ObjectTable::Insert(std::shared_ptr<Object> object) {
  std::lock_guard lock(lock_);
  std::uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    if (slots_.empty()) slots_.resize(kFirstSlot);
    // The highest slot given out is 0xFFFFE. Slot 0xFFFFF with generation 0x7FF would encode as
    // 0xFFFFFFFF.
    if (slots_.size() >= kSlotLimit) return 0;
    slot = std::uint32_t(slots_.size());
    slots_.emplace_back();
  }
  Slot& s = slots_[slot];
  s.object = std::move(object);
  return 0x80000000u | (s.generation << kSlotBits) | slot;
}

// The result points into slots_, which Insert may reallocate, so it must not be used after the
// lock is released. kSlotLimit doubles as the mask for the low 20 bits: 0x80100010 splits into
// slot 16 and generation 1.
const ObjectTable::Slot* ObjectTable::Locate(std::uint32_t handle) const {
  if (!(handle & 0x80000000u)) return nullptr;
  std::uint32_t slot = handle & kSlotLimit;
  std::uint32_t generation = (handle >> kSlotBits) & 0x7FFu;
  if (slot < kFirstSlot || slot >= slots_.size()) return nullptr;
  const Slot& s = slots_[slot];
  // The object test rejects a freed slot even when the handle carries the generation its next
  // object will have.
  return s.generation == generation && s.object ? &s : nullptr;
}

// The shared pointer is copied before the lock is released, so a Remove on another thread can't
// destroy the object under the caller.
std::shared_ptr<Object> ObjectTable::Find(std::uint32_t handle) const {
  std::lock_guard lock(lock_);
  const Slot* s = Locate(handle);
  return s ? s->object : nullptr;
}

std::shared_ptr<Object> ObjectTable::Remove(std::uint32_t handle) {
  std::lock_guard lock(lock_);
  auto* s = const_cast<Slot*>(Locate(handle));
  if (!s) return nullptr;
  // Moved out and returned, so that if this is the last reference the destructor runs in the
  // caller, after the mutex is released.
  auto object = std::move(s->object);
  s->object.reset();
  // Advancing the generation makes old handles to this slot fail in Locate. It has 11 bits, so
  // 0x7FF wraps to 0.
  s->generation = (s->generation + 1) & 0x7FFu;
  free_.push_back(handle & kSlotLimit);
  return object;
}

namespace {

constexpr int kStockCount = DC_PEN + 1;

// The mark is set before Insert, so no thread can find the object in the table while it still
// looks deletable.
template <class T>
StockObject MakeStock(std::shared_ptr<T> object) {
  object->MarkStock();
  StockObject s;
  s.handle = ObjectTable::Get().Insert(object);
  s.object = std::move(object);
  return s;
}

StockObject StockBrush(UINT style, COLORREF colour, bool dc = false) {
  auto b = std::make_shared<Brush>();
  b->style = style;
  b->colour = colour;
  b->dcBrush = dc;
  return MakeStock(b);
}

// With `dc` set, LinePainter draws in the DC state's dcPenColour; `colour` is then just what
// GetObject reports.
StockObject StockPen(UINT style, COLORREF colour, bool dc = false) {
  auto p = std::make_shared<Pen>();
  p->style = style;
  p->colour = colour;
  p->dcPen = dc;
  return MakeStock(p);
}

StockObject StockFont(const char16_t* face, BYTE pitch, LONG weight) {
  auto f = std::make_shared<Font>();
  f->log.lfHeight = kCellHeight;
  f->log.lfWeight = weight;
  f->log.lfCharSet = ANSI_CHARSET;
  f->log.lfPitchAndFamily = pitch;
  platform::CopyTruncated<char16_t>(face, f->log.lfFaceName, LF_FACESIZE);
  return MakeStock(f);
}

struct StockSet {
  StockObject objects[kStockCount];
  StockObject bitmap;
};

// The static initialiser runs once, even with several threads calling. Code inside it must not
// call Stock or StockBitmap, which would enter the same initialisation again. An index not
// assigned here keeps a null object and handle 0.
const StockSet& Stocks() {
  static const StockSet* set = [] {
    auto* s = new StockSet;
    s->objects[WHITE_BRUSH] = StockBrush(BS_SOLID, RGB(255, 255, 255));
    s->objects[LTGRAY_BRUSH] = StockBrush(BS_SOLID, RGB(192, 192, 192));
    s->objects[GRAY_BRUSH] = StockBrush(BS_SOLID, RGB(128, 128, 128));
    s->objects[DKGRAY_BRUSH] = StockBrush(BS_SOLID, RGB(64, 64, 64));
    s->objects[BLACK_BRUSH] = StockBrush(BS_SOLID, RGB(0, 0, 0));
    s->objects[NULL_BRUSH] = StockBrush(BS_NULL, 0);
    s->objects[WHITE_PEN] = StockPen(PS_SOLID, RGB(255, 255, 255));
    s->objects[BLACK_PEN] = StockPen(PS_SOLID, RGB(0, 0, 0));
    s->objects[NULL_PEN] = StockPen(PS_NULL, 0);
    s->objects[OEM_FIXED_FONT] = StockFont(u"Terminal", FIXED_PITCH | FF_MODERN, FW_NORMAL);
    s->objects[ANSI_FIXED_FONT] = StockFont(u"Courier", FIXED_PITCH | FF_MODERN, FW_NORMAL);
    s->objects[ANSI_VAR_FONT] = StockFont(u"MS Sans Serif", VARIABLE_PITCH | FF_SWISS, FW_NORMAL);
    s->objects[SYSTEM_FONT] = StockFont(u"System", VARIABLE_PITCH | FF_SWISS, FW_NORMAL);
    s->objects[DEVICE_DEFAULT_FONT] = StockFont(u"System", VARIABLE_PITCH | FF_SWISS, FW_NORMAL);
    s->objects[SYSTEM_FIXED_FONT] = StockFont(u"Fixedsys", FIXED_PITCH | FF_MODERN, FW_NORMAL);
    s->objects[DEFAULT_GUI_FONT] = StockFont(u"MS Shell Dlg", VARIABLE_PITCH | FF_SWISS, FW_NORMAL);
    s->objects[DC_BRUSH] = StockBrush(BS_SOLID, RGB(255, 255, 255), true);
    s->objects[DC_PEN] = StockPen(PS_SOLID, RGB(0, 0, 0), true);
    auto mono = Bitmap::Make(1, 1, Bitmap::Format{1, {0, 0, 0}}, true, 2, false);
    s->bitmap = MakeStock(mono);
    return s;
  }();
  return *set;
}

}  // namespace

StockObject Stock(int index) {
  if (index < 0 || index >= kStockCount) return StockObject{};
  return Stocks().objects[index];
}

StockObject StockBitmap() { return Stocks().bitmap; }

namespace {

// A null buffer asks for the full size. Otherwise a short buffer gets the leading bytes and their
// count: 8 bytes of room for a 16-byte LOGPEN copies 8 and returns 8. A zero or negative size
// copies nothing.
template <class T>
int CopyOut(const T& value, int size, LPVOID buffer) {
  if (!buffer) return int(sizeof(T));
  int n = std::min(size, int(sizeof(T)));
  if (n <= 0) return 0;
  std::memcpy(buffer, &value, std::size_t(n));
  return n;
}

int GetObjectOf(const Object& object, int size, LPVOID buffer, bool wide) {
  switch (object.type()) {
    case OBJ_BITMAP: {
      const auto& b = static_cast<const Bitmap&>(object);
      BITMAP bm{0, b.width(), b.height(), LONG(b.rowBytes()), 1, WORD(b.bpp()), b.dib() ? b.memory() : nullptr};
      // A DIB answers a size query with the DIBSECTION size, but a buffer too small for that
      // structure gets the plain BITMAP instead.
      if (b.dib() && (size >= int(sizeof(DIBSECTION)) || !buffer)) {
        DIBSECTION ds{};
        ds.dsBm = bm;
        ds.dsBmih = b.header();
        for (int i = 0; i < 3; ++i)
          ds.dsBitfields[i] = b.header().biCompression == BI_BITFIELDS ? b.format().masks[i] : 0;
        return buffer ? CopyOut(ds, size, buffer) : int(sizeof(DIBSECTION));
      }
      return CopyOut(bm, size, buffer);
    }
    case OBJ_BRUSH: {
      const auto& b = static_cast<const Brush&>(object);
      LOGBRUSH lb{b.style, b.colour, ULONG_PTR(b.style == BS_HATCHED ? b.hatch : 0)};
      return CopyOut(lb, size, buffer);
    }
    case OBJ_PEN: {
      const auto& p = static_cast<const Pen&>(object);
      LOGPEN lp{p.style, POINT{p.width, 0}, p.colour};
      return CopyOut(lp, size, buffer);
    }
    case OBJ_FONT: {
      const auto& f = static_cast<const Font&>(object);
      if (wide) return CopyOut(f.log, size, buffer);
      LOGFONTA a{};
      // LOGFONTA and the wide structure have the same layout up to the face name, so those bytes
      // are copied as they are and only the name is converted.
      std::memcpy(&a, &f.log, offsetof(LOGFONTA, lfFaceName));
      std::string face = platform::Utf16ToAnsi(f.log.lfFaceName);
      platform::CopyTruncated<char>(face, a.lfFaceName, LF_FACESIZE);
      return CopyOut(a, size, buffer);
    }
    default: return 0;
  }
}

// The local shared pointer keeps the object alive while its fields are copied, even if its handle
// is deleted meanwhile.
int GetObjectCommon(HGDIOBJ h, int size, LPVOID buffer, bool wide) {
  auto object = ObjectTable::Get().Find(h.value);
  if (!object) return platform::Fail(ERROR_INVALID_HANDLE, 0);
  return GetObjectOf(*object, size, buffer, wide);
}

}  // namespace

}  // namespace mfp::gdi

using namespace mfp::gdi;
using mfp::platform::Fail;

extern "C" {

BOOL WINAPI DeleteObject(HGDIOBJ h) {
  auto& table = ObjectTable::Get();
  auto object = table.Find(h.value);
  if (!object || object->type() == OBJ_DC || object->type() == OBJ_MEMDC) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // Deleting a stock object succeeds without doing anything, so its handle stays valid.
  if (object->stock()) return TRUE;
  // A saved DC state counts too, so selecting another object into the DC may not be enough to make
  // this one deletable.
  if (object->selections.load() > 0) return Fail(ERROR_BUSY, FALSE);
  table.Remove(h.value);
  return TRUE;
}

HGDIOBJ WINAPI GetStockObject(int index) {
  StockObject s = Stock(index);
  return HGDIOBJ(s.handle);
}

DWORD WINAPI GetObjectType(HGDIOBJ h) {
  auto object = ObjectTable::Get().Find(h.value);
  if (!object) return Fail(ERROR_INVALID_HANDLE, DWORD(0));
  return object->type();
}

// The A and W forms differ only for fonts, whose face name is the one text field.
int WINAPI GetObjectA(HGDIOBJ h, int size, LPVOID buffer) { return GetObjectCommon(h, size, buffer, false); }
int WINAPI GetObjectW(HGDIOBJ h, int size, LPVOID buffer) { return GetObjectCommon(h, size, buffer, true); }

BOOL WINAPI GdiFlush() { return TRUE; }

}  // extern "C"
