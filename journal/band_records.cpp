// Record payloads of the band spool job: their names, the sheet geometry
// helpers, and the decoder that checks a payload against its own counts and
// lengths.
#include <algorithm>
#include <limits>

#include "journal/band_spool.h"
#include "journal/spool_internal.h"

namespace mfp::journal {

using detail::Load;
using detail::LoadU16;
using detail::Say;

namespace {

std::string NameWithin(const JobSettings& settings, std::size_t from, std::size_t room) {
  const char* p = settings.printerName.data() + from;
  std::size_t n = 0;
  while (n < room && p[n] != '\0') ++n;
  return std::string(p, n);
}

bool RecordProblem(std::string* problem, std::string text) {
  if (problem) *problem = std::move(text);
  return false;
}

// ---- Types 4 and 5 ----

bool KnownStyle(std::uint16_t style) {
  switch (style) {
    case kScanlineStyle:
    case kPolyScanlineStyle:
    case kPolylineStyle:
    case kColumnScanlineStyle:
    case kColumnPolyScanlineStyle: return true;
    default: return false;
  }
}

bool IsScanStyle(std::uint16_t style) { return style == kPolyScanlineStyle || style == kColumnPolyScanlineStyle; }

// Walks `count` scans of (n, first, second, n values, n); calls `each` for
// every scan when given. False with the reason when a scan does not fit or
// contradicts itself, or bytes are left after the last.
template <class Each>
bool WalkScans(std::span<const std::uint8_t> geometry, std::uint16_t count, std::string* problem, Each&& each) {
  std::size_t at = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (geometry.size() - at < 6) {
      return RecordProblem(problem, Say("scan %u of %u starts %zu bytes before the end of the geometry, which leaves no "
                                  "room for its 6-byte head",
                                  i + 1, count, geometry.size() - at));
    }
    std::uint16_t n = LoadU16(geometry, at);
    if (n % 2 != 0) return RecordProblem(problem, Say("scan %u holds an odd number of values (%u)", i + 1, n));
    std::size_t bytes = 6 + 2 * std::size_t{n} + 2;
    if (geometry.size() - at < bytes) {
      return RecordProblem(problem, Say("scan %u of %u values needs %zu bytes, %zu remain", i + 1, n, bytes,
                                  geometry.size() - at));
    }
    std::uint16_t tail = LoadU16(geometry, at + bytes - 2);
    if (tail != n) return RecordProblem(problem, Say("scan %u begins with %u values and ends with %u", i + 1, n, tail));
    each(ScanView{LoadU16(geometry, at + 2), LoadU16(geometry, at + 4), geometry.subspan(at + 6, 2 * std::size_t{n})});
    at += bytes;
  }
  if (at != geometry.size()) {
    return RecordProblem(problem, Say("%zu bytes follow the last of the %u scans", geometry.size() - at, count));
  }
  return true;
}

bool DecodeOutput(std::uint16_t type, std::span<const std::uint8_t> data, OutputRecordView* view,
                  std::string* problem) {
  view->type = type;
  std::size_t head = 0;
  if (type == kPenOutputRecord) {
    if (data.size() < sizeof(PenOutputHeader)) {
      return RecordProblem(problem, Say("%zu bytes are shorter than the 16-byte pen output header", data.size()));
    }
    auto h = Load<PenOutputHeader>(data);
    view->style = h.style;
    view->count = h.count;
    view->pen = h.pen;
    head = sizeof h;
    if (!KnownStyle(view->style)) {
      return RecordProblem(problem, Say("pen output of style %u (not 4, 5, 18, 152 or 153)", view->style));
    }
  } else {
    if (data.size() < 4) return RecordProblem(problem, Say("%zu bytes hold no style and count", data.size()));
    view->style = LoadU16(data, 0);
    if (view->style == kPolylineStyle) return RecordProblem(problem, "a polyline (style 18) is never a brush output");
    if (!KnownStyle(view->style)) {
      return RecordProblem(problem, Say("brush output of style %u (not 4, 5, 152 or 153)", view->style));
    }
    if (IsScanStyle(view->style)) {
      if (data.size() < sizeof(BrushScansHeader)) {
        return RecordProblem(problem, Say("%zu bytes are shorter than the 278-byte header of style %u", data.size(),
                                    view->style));
      }
      auto h = Load<BrushScansHeader>(data);
      view->count = h.count;
      view->rop2 = h.rop2;
      view->brush = h.brush;
      head = sizeof h;
    } else {
      if (data.size() < sizeof(BrushPointsHeader)) {
        return RecordProblem(problem, Say("%zu bytes are shorter than the 274-byte header of style %u", data.size(),
                                    view->style));
      }
      auto h = Load<BrushPointsHeader>(data);
      view->count = h.count;
      view->brush = h.brush;
      head = sizeof h;
    }
  }
  view->geometry = data.subspan(head);
  const std::size_t have = view->geometry.size();
  switch (view->style) {
    case kPolylineStyle:
      if (view->count % 2 != 0) {
        return RecordProblem(problem, Say("a polyline of an odd count of %u points (2 a segment)", view->count));
      }
      [[fallthrough]];
    case kScanlineStyle:
    case kColumnScanlineStyle: {
      if (view->style != kPolylineStyle && view->count == 0) {
        return RecordProblem(problem, Say("style %u without its first point (the line or column)", view->style));
      }
      std::size_t need = 8 * std::size_t{view->count};
      if (have != need) {
        return RecordProblem(problem, Say("%u points take %zu bytes of geometry, the record holds %zu", view->count, need,
                                    have));
      }
      return true;
    }
    default: return WalkScans(view->geometry, view->count, problem, [](const ScanView&) {});
  }
}

// ---- Type 76 ----

bool DecodeBitBlt(std::span<const std::uint8_t> data, BitBltView* view, std::string* problem) {
  if (data.size() < sizeof(BitBltHeader)) {
    return RecordProblem(problem, Say("%zu bytes are shorter than the 283-byte BitBlt header", data.size()));
  }
  view->header = Load<BitBltHeader>(data);
  if (view->header.hasSource == 0) {
    if (data.size() != sizeof(BitBltHeader)) {
      return RecordProblem(problem, Say("a BitBlt without a source is 283 bytes long, not %zu", data.size()));
    }
    return true;
  }
  if (view->header.hasSource != 1) {
    return RecordProblem(problem, Say("has-source byte %u (not 0 or 1)", view->header.hasSource));
  }
  if (data.size() < kBitBltImageOffset) {
    return RecordProblem(problem, Say("%zu bytes leave no room for the 14-byte source header", data.size()));
  }
  auto s = Load<SourceBitmapHeader>(data, sizeof(BitBltHeader));
  if (s.planes != 1) return RecordProblem(problem, Say("source of %u planes (not 1)", s.planes));
  if (s.bitsPerPixel != 8 && s.bitsPerPixel != 24) {
    return RecordProblem(problem, Say("source of %u bits per pixel (not 8 or 24)", s.bitsPerPixel));
  }
  std::uint64_t rowBytes = RowBytes(s.width, s.bitsPerPixel / 8);
  if (s.rowBytes != rowBytes) {
    return RecordProblem(problem, Say("source rows of %u bytes; %u pixels of %u bits take %llu", std::uint16_t{s.rowBytes},
                                std::uint16_t{s.width}, s.bitsPerPixel, static_cast<unsigned long long>(rowBytes)));
  }
  std::uint64_t image = rowBytes * s.height;
  std::size_t have = data.size() - kBitBltImageOffset;
  if (image > have) {
    return RecordProblem(problem, Say("source of %u rows of %llu bytes needs %llu bytes, %zu follow the header",
                                std::uint16_t{s.height}, static_cast<unsigned long long>(rowBytes),
                                static_cast<unsigned long long>(image), have));
  }
  view->source = s;
  view->image = data.subspan(kBitBltImageOffset, static_cast<std::size_t>(image));
  view->spare = data.subspan(kBitBltImageOffset + static_cast<std::size_t>(image));
  return true;
}

// ---- Types 80 and 81 ----

bool DecodeDibImage(std::span<const std::uint8_t> data, DibImageView* view, std::string* problem) {
  if (data.size() < sizeof(DibImageHeader)) {
    return RecordProblem(problem, Say("%zu bytes are shorter than the 8-byte image header", data.size()));
  }
  view->header = Load<DibImageHeader>(data);
  view->rowBytes = static_cast<std::uint32_t>(RowBytes(view->header.width, 3));
  std::uint64_t rows = std::uint64_t{view->rowBytes} * view->header.height;
  std::size_t have = data.size() - sizeof(DibImageHeader);
  if (rows > have) {
    return RecordProblem(problem, Say("%u rows of %u bytes need %llu bytes, %zu follow the header",
                                std::uint16_t{view->header.height}, view->rowBytes,
                                static_cast<unsigned long long>(rows), have));
  }
  view->rows = data.subspan(sizeof(DibImageHeader), static_cast<std::size_t>(rows));
  view->spare = data.subspan(sizeof(DibImageHeader) + static_cast<std::size_t>(rows));
  return true;
}

bool DecodeStretchDib(std::span<const std::uint8_t> data, StretchDibView* view, std::string* problem) {
  if (data.size() < sizeof(StretchDibHeader)) {
    return RecordProblem(problem, Say("%zu bytes are shorter than the 24-byte stretch header", data.size()));
  }
  const auto& h = view->header = Load<StretchDibHeader>(data);
  if (h.sourceX != 0 || h.sourceY != 0) {
    return RecordProblem(problem, Say("source origin (%u, %u) (always (0, 0))", std::uint16_t{h.sourceX},
                                std::uint16_t{h.sourceY}));
  }
  std::size_t have = data.size() - sizeof(StretchDibHeader);
  if (h.rowsLength != have) {
    return RecordProblem(problem, Say("rows length %u, but %zu bytes follow the header", std::uint32_t{h.rowsLength}, have));
  }
  view->rowBytes = static_cast<std::uint32_t>(RowBytes(h.sourceWidth, 3));
  std::uint64_t rows = std::uint64_t{view->rowBytes} * h.sourceHeight;
  // The band scaler reads the row after the source rows as their neighbour.
  if (rows + view->rowBytes > have) {
    return RecordProblem(problem, Say("%u source rows and their neighbour row of %u bytes need %llu bytes, the record "
                                "holds %zu",
                                std::uint16_t{h.sourceHeight}, view->rowBytes,
                                static_cast<unsigned long long>(rows + view->rowBytes), have));
  }
  auto body = data.subspan(sizeof(StretchDibHeader));
  view->rows = body.first(static_cast<std::size_t>(rows));
  view->spare = body.subspan(static_cast<std::size_t>(rows));
  view->neighbour = view->spare.first(view->rowBytes);
  return true;
}

// ---- Type 84 ----

bool DecodeText(std::span<const std::uint8_t> data, TextRecordView* view, std::string* problem) {
  if (data.size() < sizeof(TextRecordHeader)) {
    if (data.size() != kEmptyPageRecordLength) {
      return RecordProblem(problem, Say("%zu bytes: a text record has a 28-byte header, the empty-page form 26 bytes",
                                  data.size()));
    }
    if (std::any_of(data.begin(), data.end(), [](std::uint8_t b) { return b != 0; })) {
      return RecordProblem(problem, "a 26-byte text record is the empty-page record and holds zeros only");
    }
    view->emptyPage = true;
    view->header = TextRecordHeader{};
    return true;
  }
  const auto& h = view->header = Load<TextRecordHeader>(data);
  if (h.count < 0) return RecordProblem(problem, Say("glyph count %d", std::int32_t{h.count}));
  if (h.rows < 0) return RecordProblem(problem, Say("glyph rows %d", std::int32_t{h.rows}));
  std::size_t at = sizeof(TextRecordHeader);
  if (h.options == kTextOpaqueRectOption) {
    if (data.size() - at < sizeof(OpaqueRect)) return RecordProblem(problem, "options 2 without the opaque rectangle");
    view->opaque = Load<OpaqueRect>(data, at);
    at += sizeof(OpaqueRect);
  }
  const auto count = static_cast<std::uint32_t>(std::int32_t{h.count});
  const auto rows = static_cast<std::uint32_t>(std::int32_t{h.rows});
  if (count > (data.size() - at) / sizeof(GlyphEntryHeader)) {
    return RecordProblem(problem, Say("%u glyph entries of at least 10 bytes cannot fit in the %zu bytes left", count,
                                data.size() - at));
  }
  view->glyphs.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (data.size() - at < sizeof(GlyphEntryHeader)) {
      return RecordProblem(problem, Say("glyph %u of %u: no room for its 10-byte head", i + 1, count));
    }
    auto e = Load<GlyphEntryHeader>(data, at);
    at += sizeof e;
    if (e.width > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
      return RecordProblem(problem, Say("glyph %u: width %u", i + 1, std::uint32_t{e.width}));
    }
    if (e.rows != rows) {
      return RecordProblem(problem, Say("glyph %u: %u rows in a record of %u rows", i + 1, std::uint32_t{e.rows}, rows));
    }
    std::uint64_t rowBytes = RowBytes(e.width, 1);
    std::uint64_t bitmap = rowBytes * rows;
    if (bitmap > data.size() - at) {
      return RecordProblem(problem, Say("glyph %u: %u rows of %llu bytes need %llu bytes, %zu remain", i + 1, rows,
                                  static_cast<unsigned long long>(rowBytes), static_cast<unsigned long long>(bitmap),
                                  data.size() - at));
    }
    view->glyphs.push_back(GlyphView{e.width, e.advance, rows, static_cast<std::uint32_t>(rowBytes),
                                     data.subspan(at, static_cast<std::size_t>(bitmap))});
    at += static_cast<std::size_t>(bitmap);
  }
  view->spare = data.subspan(at);
  return true;
}

// ---- Types of the Windows 2000 journal ----

bool DecodeImage(std::uint16_t type, std::span<const std::uint8_t> data, ImageRecordView* view,
                 std::string* problem) {
  view->type = type;
  if (data.size() < sizeof(ImageRecordHeader)) {
    return RecordProblem(problem, Say("%zu bytes are shorter than the 24-byte image header", data.size()));
  }
  const auto& h = view->header = Load<ImageRecordHeader>(data);
  if (h.sourceX != 0 || h.sourceY != 0) {
    return RecordProblem(problem, Say("source origin (%d, %d) (always (0, 0))", std::int16_t{h.sourceX},
                                std::int16_t{h.sourceY}));
  }
  if (h.sourceWidth < 1 || h.sourceHeight < 1) {
    return RecordProblem(problem, Say("a source of %d x %d pixels", std::int16_t{h.sourceWidth},
                                std::int16_t{h.sourceHeight}));
  }
  const std::size_t have = data.size() - sizeof(ImageRecordHeader);
  if (h.rowsLength != have) {
    return RecordProblem(problem, Say("rows length %u, but %zu bytes follow the header", std::uint32_t{h.rowsLength}, have));
  }
  view->rowBytes = static_cast<std::uint32_t>(RowBytes(static_cast<std::uint16_t>(h.sourceWidth), 3));
  if (have % view->rowBytes != 0) {
    return RecordProblem(problem, Say("%zu bytes of rows are not whole rows of %u bytes", have, view->rowBytes));
  }
  view->rowCount = static_cast<std::uint32_t>(have / view->rowBytes);
  // A scaled image carries its neighbour row beside the source rows.
  const std::uint32_t need = static_cast<std::uint32_t>(h.sourceHeight) + (type == kScaledImageRecord ? 1 : 0);
  if (view->rowCount < need) {
    return RecordProblem(problem, Say("%u rows for a source of %d rows (type %u needs %u)", view->rowCount,
                                std::int16_t{h.sourceHeight}, type, need));
  }
  view->rows = data.subspan(sizeof(ImageRecordHeader));
  const std::size_t sourceBytes = std::size_t{view->rowBytes} * static_cast<std::uint16_t>(h.sourceHeight);
  const std::size_t first = type == kScaledImageRecord && view->rowCount >= need + 1 ? view->rowBytes : 0;
  view->source = view->rows.subspan(first, sourceBytes);
  if (type == kScaledImageRecord) view->neighbour = view->rows.subspan(first + sourceBytes, view->rowBytes);
  return true;
}

bool DecodeBrushFill(std::span<const std::uint8_t> data, BrushFillView* view, std::string* problem) {
  constexpr std::size_t kFixed = sizeof(BrushFillHeader) + sizeof(BrushPatternHeader) + 4;
  if (data.size() < kFixed) {
    return RecordProblem(problem, Say("%zu bytes are shorter than the %zu fixed bytes of a brush fill", data.size(), kFixed));
  }
  view->header = Load<BrushFillHeader>(data);
  const std::uint32_t m = view->header.brushLength;
  if (m > data.size() - kFixed) {
    return RecordProblem(problem, Say("%u bytes of brush data; the record leaves room for %zu", m, data.size() - kFixed));
  }
  std::size_t at = sizeof(BrushFillHeader);
  view->brushData = data.subspan(at, m);
  at += m;
  const auto& p = view->pattern = Load<BrushPatternHeader>(data, at);
  at += sizeof(BrushPatternHeader);
  std::uint64_t patternBytes = 0;
  if (p.present == 0) {
    if (p.width != 0 || p.height != 0 || p.stride != 0 || p.bitsPerPixel != 0) {
      return RecordProblem(problem, "a brush fill without a pattern has pattern fields that are not 0");
    }
  } else {
    if (p.present != 1 || p.bitsPerPixel != 24) {
      return RecordProblem(problem, Say("a pattern marked %u of %u bits per pixel (1 and 24)", p.present, p.bitsPerPixel));
    }
    if (p.stride != RowBytes(p.width, 3)) {
      return RecordProblem(problem, Say("pattern rows of %u bytes for %u pixels", std::uint16_t{p.stride},
                                  std::uint16_t{p.width}));
    }
    patternBytes = std::uint64_t{p.stride} * p.height;
  }
  if (patternBytes > data.size() - at - 4) {
    return RecordProblem(problem, Say("a pattern of %u rows of %u bytes; %zu bytes remain", std::uint16_t{p.height},
                                std::uint16_t{p.stride}, data.size() - at - 4));
  }
  view->patternRows = data.subspan(at, static_cast<std::size_t>(patternBytes));
  at += static_cast<std::size_t>(patternBytes);
  view->complexity = Load<LeU32>(data, at);
  at += 4;
  // 0 and 1 are a plain clip; only a complex one (3) carries its rectangles.
  if (view->complexity == kComplexClip) {
    if (data.size() - at < sizeof(ClipRectBlock)) {
      return RecordProblem(problem, Say("a complex clip without its 808-byte rectangle block (%zu bytes left)",
                                  data.size() - at));
    }
    view->clip = Load<ClipRectBlock>(data, at);
    at += sizeof(ClipRectBlock);
    if (view->clip->count > kClipRectsPerBlock) {
      return RecordProblem(problem, Say("%u clip rectangles in a block of 50", std::uint32_t{view->clip->count}));
    }
  }
  if (at != data.size()) return RecordProblem(problem, Say("%zu bytes follow the brush fill", data.size() - at));
  return true;
}

// Checks `count` points of 8 bytes, two a segment or span, filling the rest of the data from `at`.
bool PointPairs(std::span<const std::uint8_t> data, std::size_t at, std::uint16_t count,
                std::span<const std::uint8_t>* points, std::string* problem) {
  if (count % 2 != 0) return RecordProblem(problem, Say("an odd count of %u points (two a piece)", count));
  const std::size_t need = 8 * std::size_t{count};
  if (data.size() - at != need) {
    return RecordProblem(problem, Say("%u points take %zu bytes, the record holds %zu after its header", count, need,
                                data.size() - at));
  }
  *points = data.subspan(at);
  return true;
}

std::vector<Point32> PointsOf(std::span<const std::uint8_t> bytes) {
  std::vector<Point32> points;
  points.reserve(bytes.size() / sizeof(OutputPoint));
  for (std::size_t at = 0; at + sizeof(OutputPoint) <= bytes.size(); at += sizeof(OutputPoint)) {
    auto p = Load<OutputPoint>(bytes, at);
    points.push_back({p.x, p.y});
  }
  return points;
}

bool DecodePolyline(std::span<const std::uint8_t> data, PolylineRecordView* view, std::string* problem) {
  if (data.size() < sizeof(PolylineRecordHeader)) {
    return RecordProblem(problem, Say("%zu bytes are shorter than the 22-byte polyline header", data.size()));
  }
  view->header = Load<PolylineRecordHeader>(data);
  return PointPairs(data, sizeof(PolylineRecordHeader), view->header.count, &view->points, problem);
}

bool DecodeAreaFill(std::span<const std::uint8_t> data, AreaFillView* view, std::string* problem) {
  if (data.size() < sizeof(AreaFillHeader)) {
    return RecordProblem(problem, Say("%zu bytes are shorter than the 70-byte area fill header", data.size()));
  }
  const auto& h = view->header = Load<AreaFillHeader>(data);
  if (h.kind != kAreaFillKind) return RecordProblem(problem, Say("area fill of kind %u (always 4)", std::uint16_t{h.kind}));
  const std::uint32_t m = h.brushLength;
  if (m > data.size() - sizeof(AreaFillHeader)) {
    return RecordProblem(problem, Say("%u bytes of brush data; %zu follow the header", m,
                                data.size() - sizeof(AreaFillHeader)));
  }
  view->brushData = data.subspan(sizeof(AreaFillHeader), m);
  return PointPairs(data, sizeof(AreaFillHeader) + m, h.count, &view->points, problem);
}

bool DecodeGlyphs(std::span<const std::uint8_t> data, GlyphsView* view, std::string* problem) {
  if (data.size() < sizeof(GlyphsRecordHeader)) {
    return RecordProblem(problem, Say("%zu bytes are shorter than the 40-byte glyphs header", data.size()));
  }
  view->header = Load<GlyphsRecordHeader>(data);
  const std::uint32_t count = view->header.count;
  std::size_t at = sizeof(GlyphsRecordHeader);
  if (count > (data.size() - at) / sizeof(GlyphDescriptor)) {
    return RecordProblem(problem, Say("%u glyph descriptors of 24 bytes cannot fit in the %zu bytes left", count,
                                data.size() - at));
  }
  std::size_t pixels = at + std::size_t{count} * sizeof(GlyphDescriptor);
  view->glyphs.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i, at += sizeof(GlyphDescriptor)) {
    auto d = Load<GlyphDescriptor>(data, at);
    if (d.width < 0 || d.height < 0) {
      return RecordProblem(problem, Say("glyph %u of %d x %d pixels", i + 1, std::int32_t{d.width}, std::int32_t{d.height}));
    }
    const std::uint64_t bytes = std::uint64_t(std::int32_t{d.width}) * std::uint64_t(std::int32_t{d.height});
    if (bytes > data.size() - pixels) {
      return RecordProblem(problem, Say("glyph %u: %d x %d pixels, %zu bytes remain", i + 1, std::int32_t{d.width},
                                  std::int32_t{d.height}, data.size() - pixels));
    }
    view->glyphs.push_back({d, data.subspan(pixels, static_cast<std::size_t>(bytes))});
    pixels += static_cast<std::size_t>(bytes);
  }
  if (pixels != data.size()) return RecordProblem(problem, Say("%zu bytes follow the last glyph", data.size() - pixels));
  return true;
}

}  // namespace

// ---- Settings ----

std::string PrinterNameOf(const JobSettings& settings) { return NameWithin(settings, 0, settings.printerName.size()); }

std::string CopyPortNameOf(const JobSettings& settings) {
  return NameWithin(settings, kCopyPortNameOffset, kCopyPortNameRoom);
}

const char* RecordTypeName(std::uint16_t type) {
  switch (type) {
    case kPenOutputRecord: return "PenOutputRecord";
    case kBrushOutputRecord: return "BrushOutputRecord";
    case kBitBltRecord: return "BitBltRecord";
    case kScaledImageRecord: return "BandRecordScaledImage";
    case kDibImageRecord: return "DibImageRecord";
    case kStretchDibRecord: return "StretchDibRecord";
    case kTextRecord: return "TextRecord";
    case kImageRecord: return "BandRecordImage";
    case kBrushFillRecord: return "BandRecordBrushFill";
    case kPolylineRecord: return "BandRecordPolyline";
    case kAreaFillRecord: return "BandRecordAreaFill";
    case kGlyphsRecord: return "BandRecordGlyphs";
    default: return nullptr;
  }
}

std::uint16_t BandHeightFor(std::uint16_t resolution) { return resolution == 300 ? 800 : 400; }

std::uint16_t MillimetresToDots(std::uint16_t millimetres, std::uint16_t resolution) {
  std::uint64_t dots = std::uint64_t{millimetres} * resolution * 10 / 254;
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(dots, 0xFFFF));
}

void TurnMarginsToPortrait(JobSettings& s) {
  const std::uint16_t left = s.leftMargin, top = s.topMargin, right = s.rightMargin, bottom = s.bottomMargin;
  s.topMargin = left;
  s.leftMargin = bottom;
  s.bottomMargin = right;
  s.rightMargin = top;
}

// ---- Decoded payloads ----

bool Segment32::IsPenUp() const {
  return x1 == kPenUpMarker[0] && y1 == kPenUpMarker[1] && x2 == kPenUpMarker[2] && y2 == kPenUpMarker[3];
}

std::uint16_t ScanView::value(std::size_t i) const { return LoadU16(values, 2 * i); }

std::vector<Point32> OutputRecordView::Points() const {
  if (style != kScanlineStyle && style != kColumnScanlineStyle) return {};
  return PointsOf(geometry);
}

std::vector<Segment32> OutputRecordView::Segments() const {
  std::vector<Segment32> segments;
  if (style != kPolylineStyle) return segments;
  segments.reserve(geometry.size() / sizeof(PolylineSegment));
  for (std::size_t at = 0; at + sizeof(PolylineSegment) <= geometry.size(); at += sizeof(PolylineSegment)) {
    auto s = Load<PolylineSegment>(geometry, at);
    segments.push_back({s.x1, s.y1, s.x2, s.y2});
  }
  return segments;
}

std::vector<Point32> PolylineRecordView::Points() const { return PointsOf(points); }
std::vector<Point32> AreaFillView::Points() const { return PointsOf(points); }

std::vector<ScanView> OutputRecordView::Scans() const {
  std::vector<ScanView> scans;
  if (!IsScanStyle(style)) return scans;
  scans.reserve(count);
  WalkScans(geometry, count, nullptr, [&](const ScanView& scan) { scans.push_back(scan); });
  return scans;
}

bool DecodeRecord(std::uint16_t type, std::span<const std::uint8_t> data, RecordView* out, std::string* problem) {
  switch (type) {
    case kPenOutputRecord:
    case kBrushOutputRecord: return DecodeOutput(type, data, &out->emplace<OutputRecordView>(), problem);
    case kBitBltRecord: return DecodeBitBlt(data, &out->emplace<BitBltView>(), problem);
    case kDibImageRecord: return DecodeDibImage(data, &out->emplace<DibImageView>(), problem);
    case kStretchDibRecord: return DecodeStretchDib(data, &out->emplace<StretchDibView>(), problem);
    case kTextRecord: return DecodeText(data, &out->emplace<TextRecordView>(), problem);
    case kScaledImageRecord:
    case kImageRecord: return DecodeImage(type, data, &out->emplace<ImageRecordView>(), problem);
    case kBrushFillRecord: return DecodeBrushFill(data, &out->emplace<BrushFillView>(), problem);
    case kPolylineRecord: return DecodePolyline(data, &out->emplace<PolylineRecordView>(), problem);
    case kAreaFillRecord: return DecodeAreaFill(data, &out->emplace<AreaFillView>(), problem);
    case kGlyphsRecord: return DecodeGlyphs(data, &out->emplace<GlyphsView>(), problem);
    default: out->emplace<OtherRecordView>(OtherRecordView{type, data}); return true;
  }
}

// ---- Payload builder ----

PayloadWriter& PayloadWriter::PutBytes(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

PayloadWriter& PayloadWriter::PutZeros(std::size_t n) {
  bytes_.resize(bytes_.size() + n, 0);
  return *this;
}

}  // namespace mfp::journal
