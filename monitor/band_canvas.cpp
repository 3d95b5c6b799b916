#include "monitor/band_canvas.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <variant>

#include "monitor/glyph_rows.h"

namespace mfp::monitor {

namespace jr = mfp::journal;

// The types the replay's lambdas capture have a name outside the anonymous
// namespace: the replay is a class of the header.
namespace band_canvas {

// A GDI object deleted with its owner.
class GdiObject {
 public:
  GdiObject() = default;
  explicit GdiObject(HGDIOBJ object) : object_(object) {}
  ~GdiObject() {
    if (object_) DeleteObject(object_);
  }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  HGDIOBJ get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  HGDIOBJ object_{};
};

// Selects an object into a DC for a scope.
class Selected {
 public:
  Selected(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
  ~Selected() {
    if (old_) SelectObject(dc_, old_);
  }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// A 24-bit image, bottom row first, rows padded to 4 bytes.
struct Image24 {
  int width = 0, height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t> bytes;
  Image24() = default;
  Image24(int w, int h) { Resize(w, h); }
  // Takes the new size, keeping the memory it has; the pixels are left as
  // they are, for a caller that sets every one.
  void Resize(int w, int h) {
    width = w, height = h, stride = jr::RowBytes(w, 3);
    bytes.resize(stride * h);
  }
  std::uint8_t* Row(int storedRow) { return &bytes[storedRow * stride]; }
  void Set(int x, int storedRow, Bgr c) {
    std::uint8_t* p = &bytes[storedRow * stride + x * 3];
    p[0] = c.b, p[1] = c.g, p[2] = c.r;
  }
};

// The head of the brush data of fills (types 101 and 103), as the kernel
// graphics driver writes it.
struct FillBrushHead {
  std::int32_t hatch = -1;  // -1 solid, 0..5 hatches, else a pattern in the data
  std::uint32_t hatchColour = 0;
  std::uint32_t backColour = 0;
  std::int32_t width = 0, height = 0;
  std::uint32_t bitsPerPixel = 0;  // 1 (a two-colour palette before the rows) or 24
  std::uint32_t stride = 0;
};

}  // namespace band_canvas

namespace {

using band_canvas::FillBrushHead;
using band_canvas::GdiObject;
using band_canvas::Image24;
using band_canvas::Selected;

constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kRopFromRop2Nine = 0x00A000C9;  // D AND P



Bgr ToBgr(std::uint32_t colour) {
  return {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
          static_cast<std::uint8_t>(colour)};
}


BITMAPINFO Info24(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// StretchDIBits of a bottom-up 24-bit image of srcW x srcH pixels into
// w x h at (x, row).
void Blit24(HDC dc, int x, int row, int w, int h, int srcW, int srcH, const std::uint8_t* bits, DWORD rop) {
  if (w <= 0 || h <= 0 || srcW <= 0 || srcH <= 0) return;
  const BITMAPINFO info = Info24(srcW, srcH);
  StretchDIBits(dc, x, row, w, h, 0, 0, srcW, srcH, bits, &info, DIB_RGB_COLORS, rop);
}

// An 8 x 8 24-bit pattern brush from rows of one byte, most significant bit
// leftmost: set bits in `set`, clear bits in `clear`.
HBRUSH MonoPatternBrush(const std::array<std::uint8_t, 8>& rows, std::uint32_t clear, std::uint32_t set) {
  std::array<std::uint8_t, 8 * 8 * 3> pattern{};
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      Bgr c = ToBgr((rows[y] & (0x80 >> x)) ? set : clear);
      std::uint8_t* p = &pattern[(y * 8 + x) * 3];
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
  }
  GdiObject bitmap(CreateBitmap(8, 8, 1, 24, pattern.data()));
  return bitmap ? CreatePatternBrush(HBITMAP(bitmap.get())) : nullptr;
}

HBRUSH ColourPatternBrush(const jr::PhysicalBrushCopy& b) {
  GdiObject bitmap(CreateBitmap(8, 8, 1, 24, b.colourPattern.data()));
  return bitmap ? CreatePatternBrush(HBITMAP(bitmap.get())) : nullptr;
}

// Styles 3 and 7: a monochrome pattern of the copy (every fourth byte) in
// the copy's two colours, unless it is all clear or all set; then the
// stored colour pattern.
HBRUSH PatternBrushOf(const jr::PhysicalBrushCopy& b) {
  const std::array<std::uint8_t, 32>* mono = nullptr;
  if (b.patternKind == 0x88 || b.patternKind == 0x8C) mono = &b.monoPatternA;
  if (b.patternKind == 0x90) mono = &b.monoPatternB;
  if (mono) {
    std::array<std::uint8_t, 8> rows{};
    unsigned sum = 0;
    for (int i = 0; i < 8; ++i) sum += rows[i] = (*mono)[i * 4];
    if (sum != 0 && sum != 2040) return MonoPatternBrush(rows, b.colour, b.secondColour);
  }
  return ColourPatternBrush(b);
}

HBRUSH SolidOrHollow(const jr::PhysicalBrushCopy& b) {
  // A hollow brush draws nothing; every other unknown style draws its colour.
  if (b.style == BS_NULL) return HBRUSH(GetStockObject(NULL_BRUSH));
  return CreateSolidBrush(b.colour);
}

// The brush of an output record (type 5). A built-in hatch (kind 0x90)
// has its lines in the brush colour and its gaps in the second colour: the
// platform's hatch brush drawn over a background of the second colour.
HBRUSH OutputBrush(const jr::PhysicalBrushCopy& b) {
  switch (b.style) {
    case BS_SOLID: return CreateSolidBrush(b.colour);
    case BS_HATCHED:
      if (b.patternKind == 0x90 && b.hatch <= HS_DIAGCROSS) return CreateHatchBrush(b.hatch, b.colour);
      return ColourPatternBrush(b);
    case BS_PATTERN:
    case 7: return PatternBrushOf(b);
    default: return SolidOrHollow(b);
  }
}

// The brush of a block transfer (type 76): hatches are the platform's.
HBRUSH TransferBrush(const jr::PhysicalBrushCopy& b) {
  switch (b.style) {
    case BS_SOLID: return CreateSolidBrush(b.colour);
    case BS_HATCHED: {
      HBRUSH hatch = CreateHatchBrush(b.hatch, b.colour);
      return hatch ? hatch : CreateSolidBrush(b.colour);
    }
    case BS_PATTERN:
    case 7: return PatternBrushOf(b);
    default: return SolidOrHollow(b);
  }
}

int PenStyleOf(std::uint16_t style) {
  if (style <= PS_DASHDOTDOT || style == PS_NULL) return style;
  return PS_SOLID;
}

// The rows that a type-5 scan line on page line y fills: the row above the
// pen's row, and nothing when y is the band's top line or above. This is the
// device's own placement; scan lines of brushes have always landed so.
std::pair<int, int> BrushScanlineRows(int y, int topLine) {
  if (y <= topLine) return {0, 0};
  return {y - topLine - 1, y - topLine};
}

// Cuts a segment to lo <= v <= hi along one axis (y when `rows`), by linear
// interpolation. Nothing when it lies wholly outside; *cut tells whether an
// end was moved.
std::optional<jr::Segment32> ClipAxis(jr::Segment32 s, bool rows, std::int64_t lo, std::int64_t hi, bool* cut) {
  std::int32_t* a1 = rows ? &s.y1 : &s.x1;
  std::int32_t* a2 = rows ? &s.y2 : &s.x2;
  std::int32_t* b1 = rows ? &s.x1 : &s.y1;
  std::int32_t* b2 = rows ? &s.x2 : &s.y2;
  if ((*a1 < lo && *a2 < lo) || (*a1 > hi && *a2 > hi) || lo > hi) {
    *cut = true;
    return std::nullopt;
  }
  const std::int64_t p1 = *a1, p2 = *a2, q1 = *b1, q2 = *b2;
  auto at = [&](std::int64_t edge) { return static_cast<std::int32_t>(q1 + (q2 - q1) * (edge - p1) / (p2 - p1)); };
  for (std::int64_t edge : {lo, hi}) {
    auto outside = [&](std::int32_t v) { return edge == lo ? v < lo : v > hi; };
    if (outside(*a1)) {
      *b1 = at(edge), *a1 = static_cast<std::int32_t>(edge), *cut = true;
    } else if (outside(*a2)) {
      *b2 = at(edge), *a2 = static_cast<std::int32_t>(edge), *cut = true;
    }
  }
  return s;
}

FillBrushHead FillBrushHeadOf(const std::array<std::uint8_t, jr::kBrushHeadBytes>& b) {
  auto u32 = [&](std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
  };
  FillBrushHead h;
  h.hatch = static_cast<std::int32_t>(u32(0));
  h.hatchColour = u32(4);
  h.backColour = u32(8);
  h.width = static_cast<std::int32_t>(u32(12));
  h.height = static_cast<std::int32_t>(u32(16));
  h.bitsPerPixel = u32(20);
  h.stride = u32(24);
  return h;
}

// A 24-bit image turned about its diagonal: column x of row y becomes
// column y of row x (the pattern of a landscape page).
Image24 Transpose(const Image24& in) {
  Image24 out(in.height, in.width);
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      const std::uint8_t* p = &in.bytes[y * in.stride + x * 3];
      out.Set(y, x, {p[0], p[1], p[2]});
    }
  }
  return out;
}

// Expands a fill brush's pattern (1 bit with its two palette colours, or 24
// bits) to 24-bit rows; nothing when the data is too short for it.
std::optional<Image24> ExpandPatternBits(const FillBrushHead& h, std::span<const std::uint8_t> data) {
  if (h.width <= 0 || h.height <= 0 || h.width > 4096 || h.height > 4096) return std::nullopt;
  const std::size_t palette = h.bitsPerPixel == 1 ? 8 : 0;
  const std::uint64_t minStride = h.bitsPerPixel == 1 ? (std::uint64_t(h.width) + 7) / 8 : std::uint64_t(h.width) * 3;
  if ((h.bitsPerPixel != 1 && h.bitsPerPixel != 24) || h.stride < minStride ||
      palette + std::uint64_t{h.stride} * h.height > data.size()) {
    return std::nullopt;
  }
  Image24 image(h.width, h.height);
  Bgr colours[2]{};
  for (int i = 0; i < 2 && palette; ++i) colours[i] = {data[i * 4], data[i * 4 + 1], data[i * 4 + 2]};
  for (int r = 0; r < h.height; ++r) {
    const std::uint8_t* row = data.data() + palette + std::size_t{h.stride} * r;
    for (int x = 0; x < h.width; ++x) {
      if (palette) {
        image.Set(x, r, colours[(row[x / 8] >> (7 - x % 8)) & 1]);
      } else {
        image.Set(x, r, {row[x * 3], row[x * 3 + 1], row[x * 3 + 2]});
      }
    }
  }
  return image;
}

HBRUSH DibPatternBrush(const Image24& image) {
  std::vector<std::uint8_t> packed(sizeof(BITMAPINFOHEADER) + image.bytes.size());
  const BITMAPINFOHEADER header = Info24(image.width, image.height).bmiHeader;
  std::memcpy(packed.data(), &header, sizeof header);
  std::memcpy(packed.data() + sizeof header, image.bytes.data(), image.bytes.size());
  return CreateDIBPatternBrushPt(packed.data(), DIB_RGB_COLORS);
}

// The brush of a fill (types 101 and 103). *hatched tells that the
// rectangle is first filled with the hatch background colour.
HBRUSH FillBrush(const FillBrushHead& h, std::uint32_t brushColour, std::span<const std::uint8_t> data,
                 bool landscape, bool* hatched) {
  *hatched = false;
  if (h.hatch == -1) return CreateSolidBrush(brushColour);
  if (h.hatch >= 0 && h.hatch <= 5) {
    *hatched = true;
    // The turned page turns the lines: horizontal and vertical, and the two
    // diagonals, change places.
    static constexpr int kTurned[6] = {HS_VERTICAL, HS_HORIZONTAL, HS_BDIAGONAL, HS_FDIAGONAL, HS_CROSS,
                                       HS_DIAGCROSS};
    return CreateHatchBrush(landscape ? kTurned[h.hatch] : h.hatch, h.hatchColour);
  }
  auto pattern = ExpandPatternBits(h, data);
  if (!pattern) return CreateSolidBrush(brushColour);
  return DibPatternBrush(landscape ? Transpose(*pattern) : *pattern);
}

// The rectangle of a span of an area fill, in band rows: from the row above
// the span's first line (from the band's first row when the span starts on
// the band's top line) down to, but not including, its last line, and to,
// but not including, its last column. This is the device's own placement.
RECT AreaSpanRect(const jr::Point32& first, const jr::Point32& last, int topLine) {
  const LONG top = first.y == topLine ? 0 : first.y - topLine - 1;
  return {first.x, top, last.x, last.y - topLine};
}

}  // namespace

// Draws one record at a time into the canvas's DC.
class CBandCanvas::Replay {
 public:
  Replay(CBandCanvas& canvas, HDC dc) : c_(canvas), dc_(dc) {}

  // False only when memory or a GDI object could not be had.
  bool Draw(const jr::SpoolRecord& record) {
    switch (record.type) {
      case jr::kPenOutputRecord:
      case jr::kBrushOutputRecord:
      case jr::kBitBltRecord:
      case jr::kDibImageRecord:
      case jr::kStretchDibRecord:
      case jr::kScaledImageRecord:
      case jr::kTextRecord:
      case jr::kImageRecord:
      case jr::kBrushFillRecord:
      case jr::kPolylineRecord:
      case jr::kAreaFillRecord:
      case jr::kGlyphsRecord: break;
      default: return true;
    }
    jr::RecordView view;
    std::string problem;
    if (!jr::DecodeRecord(record.type, record.data, &view, &problem)) {
      ++c_.skipped_;
      c_.lastProblem_ = std::string(jr::RecordTypeName(record.type)) + ": " + problem;
      return true;
    }
    try {
      return std::visit([this](const auto& v) { return On(v); }, view);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

 private:
  int Row(std::int64_t y) const { return static_cast<int>(y - c_.top_); }

  bool On(const jr::OtherRecordView&) { return true; }
  // Fills a rectangle of band rows with a fill brush and a pattern-only
  // operation, after the hatch background when the brush is hatched.
  bool Fill(const RECT& r, HBRUSH brush, bool hatched, std::uint32_t backColour, DWORD rop,
            const Image24* stretched = nullptr) {
    if (r.right <= r.left || r.bottom <= r.top) return true;
    if (hatched) {
      GdiObject back(CreateSolidBrush(backColour));
      if (!back) return false;
      FillRect(dc_, &r, HBRUSH(back.get()));
    }
    Selected selected(dc_, brush);
    if (stretched) {
      Blit24(dc_, r.left, r.top, r.right - r.left, r.bottom - r.top, stretched->width, stretched->height,
             stretched->bytes.data(), rop);
    } else {
      BitBlt(dc_, r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, 0, 0, rop);
    }
    return true;
  }

  bool On(const jr::BrushFillView& v) {
    const auto& h = v.header;
    const std::uint32_t op = h.operation;
    const bool stretch = op == 0xB8B8;
    const DWORD rop = stretch ? 0x00B8074A : op == 0x5A5A ? PATINVERT : op == 0xA0A0 ? kRopFromRop2Nine : PATCOPY;
    const bool landscape = v.pattern.orientation == 2;
    const FillBrushHead head = FillBrushHeadOf(h.brushHead);
    bool hatched = false;
    GdiObject brush(FillBrush(head, h.brushColour, v.brushData, landscape, &hatched));
    if (!brush) return false;
    std::optional<Image24> pattern;
    if (stretch && v.pattern.present && v.pattern.width > 0 && v.pattern.height > 0 &&
        v.pattern.stride >= std::size_t{v.pattern.width} * 3) {
      Image24 rows(v.pattern.width, v.pattern.height);
      const std::size_t used = std::size_t{v.pattern.width} * 3;
      for (int r = 0; r < rows.height; ++r) {
        std::memcpy(&rows.bytes[r * rows.stride], &v.patternRows[std::size_t{v.pattern.stride} * r], used);
      }
      pattern = landscape ? Transpose(rows) : std::move(rows);
    }
    c_.GrowToBand();
    const RECT fill{h.fill.left, Row(h.fill.top), h.fill.right, Row(h.fill.bottom)};
    auto draw = [&](const RECT& r) {
      return Fill(r, HBRUSH(brush.get()), hatched, head.backColour, rop, pattern ? &*pattern : nullptr);
    };
    if (v.complexity == jr::kComplexClip && v.clip) {
      const std::uint32_t count = std::min<std::uint32_t>(v.clip->count, jr::kClipRectsPerBlock);
      for (std::uint32_t i = 0; i < count; ++i) {
        const auto& c = v.clip->rects[i];
        // The clip rectangles are band rows already.
        RECT clip{std::min<LONG>(c.left, c.right), std::min<LONG>(c.top, c.bottom), std::max<LONG>(c.left, c.right),
                  std::max<LONG>(c.top, c.bottom)};
        RECT part{};
        if (IntersectRect(&part, &clip, &fill) && !draw(part)) return false;
      }
      return true;
    }
    return draw(fill);
  }

  // Segments cut to the band's lines and to the clip rectangle; the DC's
  // clip keeps the one pixel a segment may start on at the clip's far edge
  // out of it, so every drawn pixel lies inside the clip.
  bool On(const jr::PolylineRecordView& v) {
    const auto& h = v.header;
    if (h.clipRight <= h.clipLeft || h.clipBottom <= h.clipTop) return true;
    GdiObject pen(CreatePen(PS_SOLID, 1, h.colour));
    if (!pen) return false;
    Selected selected(dc_, pen.get());
    const int saved = SaveDC(dc_);
    IntersectClipRect(dc_, h.clipLeft, Row(h.clipTop), h.clipRight, Row(h.clipBottom));
    const auto points = v.Points();
    const std::int64_t bottom = c_.top_ + c_.height_;
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
      bool cut = false;
      std::optional<jr::Segment32> s = jr::Segment32{points[i].x, points[i].y, points[i + 1].x, points[i + 1].y};
      s = ClipAxis(*s, true, c_.top_, bottom, &cut);
      if (s) s = ClipAxis(*s, true, h.clipTop, h.clipBottom, &cut);
      if (s) s = ClipAxis(*s, false, h.clipLeft, h.clipRight, &cut);
      if (!s) continue;
      Line(s->x1, Row(s->y1), s->x2, Row(s->y2));
      GrowClamped(std::min(s->x1, s->x2), std::min(s->y1, s->y2), std::int64_t{std::max(s->x1, s->x2)} + 1,
                  std::int64_t{std::max(s->y1, s->y2)} + 1);
    }
    RestoreDC(dc_, saved);
    return true;
  }

  bool On(const jr::AreaFillView& v) {
    const auto& h = v.header;
    const std::uint32_t mix = h.mix & 0xFFFF;
    const DWORD rop = mix == 0x0707 ? PATINVERT : mix == 0x0909 ? kRopFromRop2Nine : PATCOPY;
    const FillBrushHead head = FillBrushHeadOf(h.brushHead);
    bool hatched = false;
    GdiObject brush(FillBrush(head, h.colour, v.brushData, h.orientation == 2, &hatched));
    if (!brush) return false;
    const auto points = v.Points();
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
      const RECT r = AreaSpanRect(points[i], points[i + 1], c_.top_);
      if (!Fill(r, HBRUSH(brush.get()), hatched, head.backColour, rop)) return false;
      if (r.right > r.left && r.bottom > r.top) GrowClamped(r.left, r.top + c_.top_, r.right, r.bottom + c_.top_);
    }
    return true;
  }

  bool On(const jr::DibImageView& v) {
    const auto& h = v.header;
    c_.Grow(h.x, h.y, h.width, h.height);
    Blit24(dc_, h.x, Row(h.y), h.width, h.height, h.width, h.height, v.rows.data(), SRCCOPY);
    c_.FillTags(h.x, Row(h.y), h.width, h.height, kImageTag);
    return true;
  }

  // A destination that the scaler makes whole in a buffer of its own size
  // before it is drawn. The journals cut images into parts per band, so a
  // destination far larger than the band comes from no writer of ours.
  bool ScalesInBuffer(std::int64_t dw, std::int64_t dh) const {
    const std::int64_t band = std::int64_t{c_.width_} * c_.height_;
    return dw * dh <= std::max<std::int64_t>(4 * band, std::int64_t{1} << 20);
  }

  // Scales a source of 24-bit rows (bottom first) with the band scaler into
  // a zeroed buffer and draws it 1:1 with the operation. A destination far
  // larger than the band is stretched by the platform instead, which only
  // works inside the band: no buffer of the destination's size is taken.
  bool Scaled(int x, int row, int dw, int dh, int sw, int sh, std::span<const std::uint8_t> rows,
              std::uint32_t rowBytes, const std::uint8_t* neighbour, DWORD rop) {
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return true;
    if (!ScalesInBuffer(dw, dh)) {
      Blit24(dc_, x, row, dw, dh, sw, sh, rows.data(), rop);
      return true;
    }
    // The canvas keeps the buffer for the bands after this one.
    const std::size_t stride = jr::RowBytes(dw, 3);
    std::vector<std::uint8_t>& scaled = c_.scaled_;
    scaled.assign(stride * dh, 0);
    c_.scaler_(rows.data(), scaled.data(), rowBytes, sw, sh, static_cast<DWORD>(stride), dw, dh,
               /*direction: from the last row*/ 1, neighbour);
    Blit24(dc_, x, row, dw, dh, dw, dh, scaled.data(), rop);
    return true;
  }

  bool On(const jr::StretchDibView& v) {
    const auto& h = v.header;
    c_.Grow(h.x, h.y, h.width, h.height);
    if (!c_.scaler_) return true;
    if (h.width < h.sourceWidth && h.height < h.sourceHeight) {
      Blit24(dc_, h.x, Row(h.y), h.width, h.height, h.sourceWidth, h.sourceHeight, v.rows.data(), h.rop3);
    } else {
      Scaled(h.x, Row(h.y), h.width, h.height, h.sourceWidth, h.sourceHeight, v.rows, v.rowBytes, v.neighbour.data(),
             h.rop3);
    }
    c_.FillTags(h.x, Row(h.y), h.width, h.height, kImageTag);
    return true;
  }

  bool On(const jr::ImageRecordView& v) {
    const auto& h = v.header;
    if (v.type == jr::kScaledImageRecord) {
      c_.Grow(h.x, h.y, h.width, h.height);
      if (!c_.scaler_) return true;
      return Scaled(h.x, Row(h.y), h.width, h.height, h.sourceWidth, h.sourceHeight, v.source, v.rowBytes,
                    v.neighbour.data(), h.rop3);
    }
    c_.Grow(h.x, h.y, h.width, h.height);
    Blit24(dc_, h.x, Row(h.y), h.sourceWidth, h.sourceHeight, h.sourceWidth, h.sourceHeight, v.rows.data(), h.rop3);
    return true;
  }

  bool On(const jr::BitBltView& v) {
    const auto& h = v.header;
    c_.Grow(h.x, h.y, h.width, h.height);
    GdiObject brush(TransferBrush(h.brush));
    if (!brush) return false;
    Selected selected(dc_, brush.get());
    if (v.source) {
      const int w = v.source->width, ht = v.source->height;
      if (v.source->bitsPerPixel == 8) {
        // One byte a pixel in two colours: black on white for a plain copy,
        // white on black for the operations that combine.
        const bool copy = h.rop3 == jr::kSrcCopy;
        const Bgr fore = ToBgr(copy ? 0 : kWhite), back = ToBgr(copy ? kWhite : 0);
        Image24 image(w, ht);
        const std::size_t rowBytes = v.source->rowBytes;
        for (int r = 0; r < ht; ++r) {
          for (int x = 0; x < w; ++x) image.Set(x, r, v.image[r * rowBytes + x] ? fore : back);
        }
        Blit24(dc_, h.x, Row(h.y), w, ht, w, ht, image.bytes.data(), h.rop3);
      } else {
        Blit24(dc_, h.x, Row(h.y), w, ht, w, ht, v.image.data(), h.rop3);
      }
    } else {
      BitBlt(dc_, h.x, Row(h.y), h.width, h.height, nullptr, 0, 0, h.rop3);
    }
    c_.FillTags(h.x, Row(h.y), h.width, h.height, kImageTag);
    return true;
  }

  bool On(const jr::GlyphsView& v) {
    const auto& h = v.header;
    c_.GrowToBand();
    const std::int64_t clipLeft = std::max<std::int32_t>(h.clipLeft, 0);
    const std::int64_t clipTop = std::max<std::int32_t>(h.clipTop, 0);
    const std::int64_t clipRight = h.clipRight, clipBottom = h.clipBottom;
    // Ink is a pixel of 255.
    const GlyphColours colours(ToBgr(h.colour), ToBgr(kWhite), 0xFF);
    for (const auto& g : v.glyphs) {
      const auto& d = g.descriptor;
      const std::int64_t gx = std::int64_t{d.x} + d.originX;
      const std::int64_t gy = std::int64_t{d.y} + d.originY;
      const std::int64_t gw = d.width, gh = d.height;
      const std::int64_t x0 = std::max(gx, clipLeft), x1 = std::min(gx + gw, clipRight);
      // Only the glyph's rows on the band are composed.
      const std::int64_t y0 = std::max({gy, clipTop, std::int64_t{c_.top_}});
      const std::int64_t y1 = std::min({gy + gh, clipBottom, std::int64_t{c_.top_} + c_.height_});
      if (x0 >= x1 || y0 >= y1) continue;
      // The bitmap holds columns up to the band's width only.
      const int vw = static_cast<int>(std::min<std::int64_t>(x1, c_.width_) - x0), vh = static_cast<int>(y1 - y0);
      if (vw <= 0 || !Drawable()) continue;
      // Down the band from line y0; the pixels are stored bottom row first.
      const int column = static_cast<int>(x0), bandRow = Row(y0);
      GlyphRows rows;
      rows.pixels = PixelAt(column, bandRow);
      rows.pixelStride = -static_cast<std::ptrdiff_t>(c_.stride_);
      rows.tags = TagAt(column, bandRow);
      rows.tagStride = c_.width_;
      rows.ink = &g.pixels[(gh - 1 - (y0 - gy)) * gw + (x0 - gx)];
      rows.inkStride = -gw;
      rows.rows = vh;
      rows.inkCount = rows.cellWidth = vw;
      DrawGlyphRows(rows, colours, kTextTag);
    }
    return true;
  }

  bool On(const jr::TextRecordView& v) {
    if (v.emptyPage) return true;
    const auto& h = v.header;
    const bool opaqueMode = h.backMode == OPAQUE;
    if (v.opaque && h.options == jr::kTextOpaqueRectOption && !opaqueMode) {
      const auto& o = *v.opaque;
      GdiObject back(CreateSolidBrush(h.backColour));
      if (!back) return false;
      RECT r{o.left, Row(o.top), o.right, Row(o.bottom)};
      FillRect(dc_, &r, HBRUSH(back.get()));
      c_.Grow(o.left, o.top, o.right - o.left, o.bottom - o.top);
    }
    std::int64_t x = h.x;
    const std::int64_t rows = h.rows;
    if (x < c_.ink_.left) c_.ink_.left = static_cast<std::int32_t>(std::max<std::int64_t>(0, x));
    c_.ink_.top = std::min<std::int32_t>(c_.ink_.top, h.y);
    c_.ink_.bottom = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::max<std::int64_t>(c_.ink_.bottom, h.y + rows), INT32_MAX));
    const Bgr text = ToBgr(h.textColour), white = ToBgr(kWhite);
    const Bgr paper = opaqueMode ? ToBgr(h.backColour) : white;
    const GlyphColours colours(text, paper, 0);  // ink is any pixel but 0
    const std::int64_t top = Row(h.y);
    for (std::size_t i = 0; i < v.glyphs.size(); ++i) {
      const auto& g = v.glyphs[i];
      const std::int64_t advance = NarrowLastAdvance(g.advance, i + 1 == v.glyphs.size());
      const std::int64_t cellW = std::max<std::int64_t>(g.width, advance);
      const std::int64_t cellH = std::max<std::int64_t>(g.rows, rows);
      if (x >= 0 && x + cellW <= c_.width_ && cellH > 0) {
        // Only the cell's rows inside the band are composed: stored row s
        // (bottom first) lies on band row top + cellH - 1 - s.
        const std::int64_t first = std::max<std::int64_t>(0, top + cellH - c_.height_);
        const std::int64_t last = std::min<std::int64_t>(cellH - 1, top + cellH - 1);
        if (first <= last && Drawable()) {
          // Up the band, one stored row after the other: the glyph's rows,
          // then the cell's rows below them, which are paper, as is the
          // cell's part right of the glyph.
          const int column = static_cast<int>(x);
          const std::int64_t inkEnd = std::min<std::int64_t>(last + 1, std::max<std::int64_t>(first, g.rows));
          const auto draw = [&](std::int64_t from, std::int64_t to, bool ink) {
            if (from >= to) return;
            const int bandRow = static_cast<int>(top + cellH - 1 - from);
            GlyphRows cells;
            cells.pixels = PixelAt(column, bandRow);
            cells.pixelStride = static_cast<std::ptrdiff_t>(c_.stride_);
            cells.tags = TagAt(column, bandRow);
            cells.tagStride = -static_cast<std::ptrdiff_t>(c_.width_);
            cells.ink = ink ? &g.bitmap[from * g.rowBytes] : nullptr;
            cells.inkStride = ink ? static_cast<std::ptrdiff_t>(g.rowBytes) : 0;
            cells.rows = static_cast<int>(to - from);
            cells.inkCount = ink ? static_cast<int>(std::min<std::int64_t>(g.width, cellW)) : 0;
            cells.cellWidth = static_cast<int>(cellW);
            DrawGlyphRows(cells, colours, kTextTag);
          };
          draw(first, inkEnd, std::min<std::int64_t>(g.width, cellW) > 0);
          draw(inkEnd, last + 1, false);
        }
      }
      x += advance;
    }
    c_.ink_.right = static_cast<std::int32_t>(std::max<std::int64_t>(c_.ink_.right, std::min<std::int64_t>(x, c_.width_)));
    return true;
  }

  // The last glyph of a text run is given room: an advance below 10 grows
  // by 100, so that a narrow last glyph near the right edge is not drawn.
  // This is the device's own rule.
  static std::int64_t NarrowLastAdvance(std::int64_t advance, bool last) {
    return last && advance < 10 ? advance + 100 : advance;
  }

  bool On(const jr::OutputRecordView& v) { return v.type == jr::kPenOutputRecord ? Pen(v) : Brush(v); }

  // Grows the ink bounds by a drawn extent, rows limited to the band and
  // columns to 0 and up.
  void GrowClamped(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
    left = std::max<std::int64_t>(left, 0);
    top = std::max<std::int64_t>(top, c_.top_);
    bottom = std::min<std::int64_t>(bottom, c_.top_ + c_.height_);
    if (right <= left || bottom <= top) return;
    c_.Grow(left, top, right - left, bottom - top);
  }

  void Line(std::int64_t x1, std::int64_t row1, std::int64_t x2, std::int64_t row2) {
    POINT points[2] = {{static_cast<LONG>(x1), static_cast<LONG>(row1)}, {static_cast<LONG>(x2), static_cast<LONG>(row2)}};
    Polyline(dc_, points, 2);
  }

  // Fills a rectangle of page lines with the brush; tags 0.
  void SolidSpan(std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b, HBRUSH brush) {
    RECT rect{static_cast<LONG>(l), Row(t), static_cast<LONG>(r), Row(b)};
    FillRect(dc_, &rect, brush);
    c_.FillTags(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, kImageTag);
    GrowClamped(l, t, r, b);
  }

  // Calls span(left, top, right, bottom) for every pair of the scans of
  // styles 5 and 153, in page lines.
  template <class F>
  static void ForEachSpan(const jr::OutputRecordView& v, F span) {
    for (const auto& scan : v.Scans()) {
      for (std::size_t i = 0; i + 1 < scan.count(); i += 2) {
        if (v.style == jr::kPolyScanlineStyle) {
          span(scan.value(i), scan.first, scan.value(i + 1), scan.second);
        } else {
          span(scan.second, scan.value(i), scan.first, scan.value(i + 1));
        }
      }
    }
  }

  bool Pen(const jr::OutputRecordView& v) {
    const std::uint32_t colour = v.pen.colour;
    switch (v.style) {
      case jr::kPolyScanlineStyle:
      case jr::kColumnPolyScanlineStyle: {
        GdiObject brush(CreateSolidBrush(colour));
        if (!brush) return false;
        ForEachSpan(v, [&](std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b) {
          SolidSpan(l, t, r, b, HBRUSH(brush.get()));
        });
        return true;
      }
      default: break;
    }
    GdiObject pen(CreatePen(PenStyleOf(v.pen.style), 1, colour));
    if (!pen) return false;
    Selected selected(dc_, pen.get());
    if (v.style == jr::kScanlineStyle || v.style == jr::kColumnScanlineStyle) {
      SetBkColor(dc_, kWhite);
      const auto points = v.Points();
      if (points.empty()) return true;
      for (std::size_t i = 1; i < points.size(); ++i) {
        const auto& p = points[i];
        if (v.style == jr::kScanlineStyle) {
          const std::int64_t y = points[0].y;
          Line(p.x, Row(y), p.y, Row(y));
          GrowClamped(std::min(p.x, p.y), y, std::max(p.x, p.y), y + 1);
        } else {
          const std::int64_t x = points[0].x;
          Line(x, Row(p.x), x, Row(p.y));
          GrowClamped(x, std::min(p.x, p.y), x + 1, std::max(p.x, p.y));
        }
      }
      return true;
    }
    if (v.style == jr::kPolylineStyle) return Segments(v);
    return true;
  }

  bool Segments(const jr::OutputRecordView& v) {
    std::vector<POINT> gathered;
    auto flush = [&] {
      if (gathered.size() >= 2) Polyline(dc_, gathered.data(), static_cast<int>(gathered.size()));
      gathered.clear();
    };
    const int bottom = c_.top_ + c_.height_;
    for (const auto& segment : v.Segments()) {
      if (segment.IsPenUp()) {
        flush();
        continue;
      }
      bool cut = false;
      // The point on the bottom line itself is never drawn: a polyline
      // leaves out its last pixel.
      const auto s = ClipAxis(segment, true, c_.top_, bottom, &cut);
      if (!s) {
        flush();
        continue;
      }
      GrowClamped(std::int64_t{std::min(s->x1, s->x2)} - 1, std::int64_t{std::min(s->y1, s->y2)} - 1,
                  std::int64_t{std::max(s->x1, s->x2)} + 2, std::int64_t{std::max(s->y1, s->y2)} + 2);
      const POINT a{s->x1, Row(s->y1)}, b{s->x2, Row(s->y2)};
      if (gathered.empty() || gathered.back().x != a.x || gathered.back().y != a.y) {
        flush();
        gathered.push_back(a);
      }
      gathered.push_back(b);
      if (cut) flush();
    }
    flush();
    return true;
  }

  bool Brush(const jr::OutputRecordView& v) {
    GdiObject brush(OutputBrush(v.brush));
    if (!brush) return false;
    const HBRUSH hbrush = HBRUSH(brush.get());
    Selected selected(dc_, brush.get());
    const COLORREF background = SetBkColor(dc_, v.brush.secondColour);
    const int mode = SetBkMode(dc_, OPAQUE);
    struct Restore {
      HDC dc;
      COLORREF background;
      int mode;
      ~Restore() { SetBkColor(dc, background), SetBkMode(dc, mode); }
    } restore{dc_, background, mode};
    switch (v.style) {
      case jr::kScanlineStyle: {
        const auto points = v.Points();
        if (points.empty()) return true;
        const auto [t, b] = BrushScanlineRows(points[0].y, c_.top_);
        for (std::size_t i = 1; i < points.size(); ++i) {
          RECT rect{points[i].x, t, points[i].y, b};
          FillRect(dc_, &rect, hbrush);
          GrowClamped(rect.left, t + c_.top_, rect.right, b + c_.top_);
        }
        return true;
      }
      case jr::kColumnScanlineStyle: {
        const auto points = v.Points();
        if (points.empty()) return true;
        const std::int64_t x = points[0].x;
        for (std::size_t i = 1; i < points.size(); ++i) {
          SolidSpan(std::max<std::int64_t>(x - 1, 0), points[i].x, x, points[i].y, hbrush);
        }
        return true;
      }
      case jr::kPolyScanlineStyle:
      case jr::kColumnPolyScanlineStyle:
        ForEachSpan(v, [&](std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b) {
          if (v.rop2 == R2_XORPEN || v.rop2 == R2_MASKPEN) {
            BitBlt(dc_, static_cast<int>(l), Row(t), static_cast<int>(r - l), static_cast<int>(b - t), nullptr, 0, 0,
                   v.rop2 == R2_XORPEN ? PATINVERT : kRopFromRop2Nine);
            c_.FillTags(static_cast<int>(l), Row(t), static_cast<int>(r - l), static_cast<int>(b - t), kImageTag);
            GrowClamped(l, t, r, b);
          } else {
            SolidSpan(l, t, r, b, hbrush);
          }
        });
        return true;
      default: return true;
    }
  }

  // Glyphs are drawn straight into the band's bitmap and tags, at columns
  // and band rows that lie inside the band.
  bool Drawable() const { return c_.bits_ && !c_.tags_.empty(); }
  std::uint8_t* PixelAt(int x, int row) const {
    return c_.bits_ + static_cast<std::size_t>(c_.height_ - 1 - row) * static_cast<std::size_t>(c_.stride_) +
           static_cast<std::size_t>(x) * 3;
  }
  std::uint8_t* TagAt(int x, int row) const {
    return c_.tags_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(c_.width_) +
           static_cast<std::size_t>(x);
  }

  CBandCanvas& c_;
  HDC dc_;
};

CBandCanvas::CBandCanvas(const jr::BandHeader& header)
    : width_(header.width), height_(header.height), top_(header.top) {}

CBandCanvas::~CBandCanvas() { FreeBitmap(); }

void CBandCanvas::FreeBitmap() {
  if (bitmap_) DeleteObject(bitmap_);
  bitmap_ = nullptr;
  bits_ = nullptr;
  tags_ = {};
  scaled_ = {};
}

void CBandCanvas::SetBand(const jr::BandHeader& header) {
  if (header.width != width_ || header.height != height_) FreeBitmap();
  width_ = header.width, height_ = header.height, top_ = header.top;
}

bool CBandCanvas::Render(std::span<const jr::SpoolRecord> records) {
  ink_ = {width_, top_ + height_, 0, top_};
  skipped_ = 0;
  lastProblem_.clear();
  if (width_ <= 0 || height_ <= 0) {
    FreeBitmap();
    return true;
  }

  // The bitmap of the band before, of the same size, is drawn over: its
  // memory is not taken and touched anew for every band.
  HDC reference = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  if (!bitmap_) {
    const BITMAPINFO info = Info24(width_, height_);
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(reference, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<std::uint8_t*>(bits);
  }
  HDC dc = CreateCompatibleDC(reference);
  DeleteDC(reference);
  try {
    if (bitmap_) tags_.assign(static_cast<std::size_t>(width_) * height_, kImageTag);
  } catch (const std::bad_alloc&) {
    if (dc) DeleteDC(dc);
    FreeBitmap();
    return false;
  }
  if (!bitmap_ || !dc) {
    if (dc) DeleteDC(dc);
    FreeBitmap();
    return false;
  }
  stride_ = static_cast<int>(jr::RowBytes(width_, 3));

  bool ok = true;
  {
    Selected bitmap(dc, bitmap_);
    GdiObject white(CreateSolidBrush(kWhite));
    GdiObject black(CreateSolidBrush(0));
    if (white && black) {
      RECT all{0, 0, width_, height_};
      FillRect(dc, &all, HBRUSH(white.get()));
      Selected brush(dc, black.get());
      Replay replay(*this, dc);
      for (const auto& record : records) {
        if (!replay.Draw(record)) {
          ok = false;
          break;
        }
      }
    } else {
      ok = false;
    }
  }
  DeleteDC(dc);
  return ok;
}

std::uint32_t CBandCanvas::Pixel(int x, int row) const {
  if (!bits_ || x < 0 || row < 0 || x >= width_ || row >= height_) return 0xFFFFFFFF;
  const std::uint8_t* p = bits_ + static_cast<std::size_t>(height_ - 1 - row) * stride_ + x * 3;
  return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

void CBandCanvas::FillTags(int x, int row, int w, int h, std::uint8_t value) {
  const int x0 = std::max(x, 0), x1 = std::min<std::int64_t>(std::int64_t{x} + w, width_);
  const int y0 = std::max(row, 0), y1 = std::min<std::int64_t>(std::int64_t{row} + h, height_);
  if (tags_.empty() || x0 >= x1 || y0 >= y1) return;
  for (int r = y0; r < y1; ++r) {
    std::fill_n(tags_.begin() + static_cast<std::ptrdiff_t>(r) * width_ + x0, x1 - x0, value);
  }
}

void CBandCanvas::Grow(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  auto clamp = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  ink_.left = std::min(ink_.left, clamp(x));
  ink_.top = std::min(ink_.top, clamp(y));
  ink_.right = std::max(ink_.right, clamp(x + w));
  ink_.bottom = std::max(ink_.bottom, clamp(y + h));
}

void CBandCanvas::GrowToBand() { ink_ = {0, top_, width_, top_ + height_}; }

}  // namespace mfp::monitor
