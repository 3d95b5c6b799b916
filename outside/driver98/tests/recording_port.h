// A journal that only writes down what the stand-in driver called, with
// copies of the structures each call pointed to (they live only during the
// call).
#pragma once

#include <cstring>
#include <optional>
#include <vector>

#include "journal/band_spool.h"
#include "journal/vemo32a.h"
#include "outside/driver98/driver98.h"

namespace mfp::outside::driver98::testing {

using Bytes = std::vector<std::uint8_t>;

// One record type serves every export, so an empty optional means either that the export has no
// copy of that structure made or that its slot was null. The slots keep the raw argument values;
// the pointers among them may be dead once the call has returned, so read the copies instead.
struct RecordedCall {
  Export which{};
  Slots slots{};
  std::optional<journal::JobSettings> settings;  // StartDoc32, EndDoc32
  std::string name;                              // StartDoc32
  std::optional<journal::BandWindow> band;
  std::optional<journal::Rect16> clip;
  std::optional<journal::Rect16> opaque;
  std::optional<journal::SizeRect16> destination, source;
  std::optional<journal::DeviceBitmapHeader> bitmap;
  std::optional<journal::PhysicalBrush> brush;
  std::optional<journal::PhysicalPen> pen;
  std::optional<journal::DrawMode> drawMode;
  std::optional<journal::TextXform> xform;
  Bytes data;  // points or scans, the string, bitmap or DIB bits
  Bytes info;  // the BITMAPINFO header, or the font file
  std::vector<std::int16_t> widths;

  // Keeps the low 32 bits of the slot and reads them as signed, so a slot whose low half is
  // 0xFFFFFFFF gives -1 whatever lies above.
  std::int32_t Int(unsigned slot) const { return static_cast<std::int32_t>(static_cast<std::uint32_t>(slots[slot])); }
};

class RecordingPort final : public JournalPort {
 public:
  // Copies must be made here, before returning, and which slot holds which structure depends on
  // the export. The result is 1 for every call, so the driver never sees a failure from this port.
  DWORD Call(Export which, const Slots& a) override {
    RecordedCall c;
    c.which = which;
    c.slots = a;
    switch (which) {
      case Export::kStartDoc32:
        c.settings = Copy<journal::JobSettings>(a[0]);
        c.name = reinterpret_cast<const char*>(a[1]);
        break;
      case Export::kEndDoc32:
        c.settings = Copy<journal::JobSettings>(a[0]);
        break;
      case Export::kBitBlt32:
        c.bitmap = Copy<journal::DeviceBitmapHeader>(a[2]);
        // The size comes from the copied header, so the bits are taken only when there was one.
        // Widening the first factor keeps the product from being computed in a narrower type.
        if (c.bitmap) c.data = Take(a[10], std::size_t{c.bitmap->bytesPerRow} * c.bitmap->height);
        c.brush = Copy<journal::PhysicalBrush>(a[8]);
        c.drawMode = Copy<journal::DrawMode>(a[9]);
        c.band = Copy<journal::BandWindow>(a[11]);
        break;
      case Export::kOutput32:
        c.data = Take(a[2], GeometryBytes(static_cast<std::uint32_t>(a[0]), c.Int(1), a[2]));
        c.pen = Copy<journal::PhysicalPen>(a[3]);
        c.brush = Copy<journal::PhysicalBrush>(a[4]);
        c.drawMode = Copy<journal::DrawMode>(a[5]);
        c.clip = Copy<journal::Rect16>(a[6]);
        c.band = Copy<journal::BandWindow>(a[11]);
        break;
      case Export::kExtTextOut32: {
        c.clip = Copy<journal::Rect16>(a[2]);
        c.data = Take(a[3], static_cast<std::size_t>(c.Int(4)));
        journal::FontFilePrefix prefix;
        // The font prefix ends exactly where slot 5 points, so it is read backwards from there.
        // Its size field counts from the start of the prefix, which is why the copy below starts
        // there too.
        std::memcpy(&prefix, reinterpret_cast<const std::uint8_t*>(a[5]) - sizeof prefix, sizeof prefix);
        c.info = Take(a[5] - sizeof prefix, prefix.size);
        c.drawMode = Copy<journal::DrawMode>(a[6]);
        c.xform = Copy<journal::TextXform>(a[7]);
        // A null width array leaves the vector empty; otherwise there is one width for each byte
        // of the string.
        for (int i = 0; a[8] && i < c.Int(4); ++i) c.widths.push_back(reinterpret_cast<const journal::LeI16*>(a[8])[i]);
        c.opaque = Copy<journal::Rect16>(a[9]);
        c.band = Copy<journal::BandWindow>(a[11]);
        break;
      }
      case Export::kDIBitsToDevice32:
        c.clip = Copy<journal::Rect16>(a[4]);
        c.drawMode = Copy<journal::DrawMode>(a[5]);
        c.info = Take(a[7], sizeof(journal::DibInfoHeader));
        // Needs the header taken just above. The row count is the call's own, which may be less
        // than the height in the header.
        c.data = Take(a[6], DibBytes(c.info, c.Int(3)));
        break;
      case Export::kStretchDIB32:
        c.destination = Copy<journal::SizeRect16>(a[0]);
        c.source = Copy<journal::SizeRect16>(a[1]);
        c.info = Take(a[3], sizeof(journal::DibInfoHeader));
        c.data = Take(a[2], DibBytes(c.info, -1));
        c.drawMode = Copy<journal::DrawMode>(a[5]);
        c.clip = Copy<journal::Rect16>(a[6]);
        break;
      case Export::kDevStretchBlt32:
        c.destination = Copy<journal::SizeRect16>(a[0]);
        c.source = Copy<journal::SizeRect16>(a[1]);
        c.bitmap = Copy<journal::DeviceBitmapHeader>(a[2]);
        c.drawMode = Copy<journal::DrawMode>(a[5]);
        c.clip = Copy<journal::Rect16>(a[6]);
        if (c.bitmap) c.data = Take(a[10], std::size_t{c.bitmap->bytesPerRow} * c.bitmap->height);
        break;
      // Other exports are still recorded, with their number and raw slots only.
      default:
        break;
    }
    calls.push_back(std::move(c));
    return 1;
  }

  // The pointers lead into the calls vector, in call order, and a further Call may reallocate it,
  // so collect them after the driver has finished.
  std::vector<const RecordedCall*> Of(Export which) const {
    std::vector<const RecordedCall*> out;
    for (const auto& c : calls) {
      if (c.which == which) out.push_back(&c);
    }
    return out;
  }

  std::vector<RecordedCall> calls;

 private:
  template <class T>
  static std::optional<T> Copy(ArgSlot slot) {
    if (!slot) return std::nullopt;
    T v;
    std::memcpy(&v, reinterpret_cast<const void*>(slot), sizeof v);
    return v;
  }
  static Bytes Take(ArgSlot slot, std::size_t n) {
    if (!slot) return {};
    auto* p = reinterpret_cast<const std::uint8_t*>(slot);
    return Bytes(p, p + n);
  }
  // Points of styles 4 and 18; the scans of style 5, each counted by its
  // own leading value.
  static std::size_t GeometryBytes(std::uint32_t style, std::int32_t count, ArgSlot data) {
    // A point takes 4 bytes, so 3 points give 12.
    if (style != 5) return 4 * static_cast<std::size_t>(count);
    auto* p = reinterpret_cast<const std::uint8_t*>(data);
    std::size_t at = 0;
    // A scan takes 8 bytes plus 2 for each unit of its little-endian leading count, and the next
    // count is found only by stepping over it. Counts of 2 and 4 give 12 + 16 = 28 bytes.
    for (std::int32_t i = 0; i < count; ++i) at += 8 + 2 * static_cast<std::size_t>(p[at] | p[at + 1] << 8);
    return at;
  }
  // The rows of a 24-bit DIB: `rows` of them, or all (-1).
  static std::size_t DibBytes(const Bytes& info, std::int32_t rows) {
    journal::DibInfoHeader h;
    std::memcpy(&h, info.data(), sizeof h);
    const std::int32_t height = h.height;
    // A top-down DIB has a negative height, so -4 still means 4 rows.
    const std::size_t all = static_cast<std::size_t>(height < 0 ? -height : height);
    return journal::RowBytes(static_cast<std::uint32_t>(std::int32_t{h.width}), 3) *
           (rows < 0 ? all : static_cast<std::size_t>(rows));
  }
};

}  // namespace mfp::outside::driver98::testing
