// Vector and text records of the Windows 2000 journal: brush fills (101),
// path strokes (102), path fills (103) and glyphs (184).
#include <algorithm>
#include <cstring>

#include "journal/spooler2k/spl_job.h"

namespace mfp::journal::spooler2k {

namespace {

// Turns the calls collected in brushFill_, path_ with fillPoints_, and text_ into records for the
// page's bands. Each converter first asks PlaceBand for a band, maps its coordinates onto the
// sheet (turned on landscape pages), adds up the record's exact size, fills a zeroed buffer
// through RecordBuilder and passes it to AddRecord. A step that fails ends the conversion without
// that record. Strokes are converted block by block, with lastPoint_ and figureStart_ carrying the
// figure across; a fill needs its whole path in fillPoints_ first.
constexpr std::uint32_t kLeaveDestination = 0x0B0B;  // both raster operations of a fill keep what is there
// A record counts its points in 16 bits: longer paths go into several.
constexpr std::size_t kPairsPerRecord = 0xFFFF / 2;

// Coordinates are summed in 64 bits and narrowed only here, on their way into a record field.
LeI32 I32(std::int64_t v) { return LeI32(static_cast<std::int32_t>(v)); }

// The first bytes of a brush data block's head, and its data.
struct BrushData {
  std::array<std::uint8_t, kBrushHeadBytes> head{};
  // A view into the block handed to BrushDataOf, so that vector must outlive this struct.
  std::span<const std::uint8_t> data;
};
BrushData BrushDataOf(const std::vector<std::uint8_t>& block) {
  // A block shorter than the head leaves the remaining head bytes 0, and one with nothing after
  // its head gives empty data, hence a brushLength of 0.
  BrushData b;
  std::copy_n(block.begin(), std::min(block.size(), b.head.size()), b.head.begin());
  if (block.size() > kBrushDataHeadBytes) b.data = std::span(block).subspan(kBrushDataHeadBytes);
  return b;
}

// Builds a record in a buffer of its final size.
class RecordBuilder {
 public:
  // The buffer must already have its final size: nothing here grows it or compares at_ with its
  // end, so each caller's size sum has to match what it puts.
  explicit RecordBuilder(std::vector<std::uint8_t>& out) : out_(out) {}
  template <FixedRecord T>
  RecordBuilder& Put(const T& record) {
    return Bytes({reinterpret_cast<const std::uint8_t*>(&record), sizeof(T)});
  }
  RecordBuilder& Bytes(std::span<const std::uint8_t> bytes) {
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes;
    // a brush fill without a pattern puts such empty rows.
    if (!bytes.empty()) std::memcpy(out_.data() + at_, bytes.data(), bytes.size());
    at_ += bytes.size();
    return *this;
  }
  // Hands out the next n bytes for the caller to fill; bytes left alone keep the buffer's zeros,
  // which the glyph code relies on for clear pixels.
  std::uint8_t* Skip(std::size_t n) {
    std::uint8_t* p = out_.data() + at_;
    at_ += n;
    return p;
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t at_ = 0;
};

}  // namespace

// ---- Brush fills ----

void SplJob::ConvertBrushFill(std::span<const std::uint8_t> item, bool* more) {
  // Runs once per clip block, and each run writes a complete record with header, brush and pattern
  // repeated. A complex clip of two blocks thus gives two records.
  BrushFillCall& c = brushFill_;
  auto block = TakeBlock<ClipRectBlock>(item);
  const std::uint32_t count = HeldClipRects(block, item.size());
  *more = c.complexity == kComplexClip && block.more != 0;
  // Comes after *more is set, so the caller still learns whether clip blocks follow a lost fill.
  if (c.lost) return;

  // The pattern: the part of the pattern surface the pattern rectangle
  // names, as 24-bit rows; rows that cannot be extracted stay 0.
  BrushPatternHeader pattern;
  pattern.orientation = static_cast<std::uint8_t>(settings_.orientation);
  std::vector<std::uint8_t> rows;
  if (c.brushFlags != 0) {
    const Rect32& r = c.patternRect;
    const std::int64_t x = r.left, y = r.top;
    // Held to what the surface has and to the record's 16-bit fields; a negative extent becomes 0.
    // Pattern rectangle (1, 1, 3, 5) on a 4 x 4 surface gives w = min(2, 3) = 2 and h = min(4, 3)
    // = 3.
    const std::int64_t w = std::clamp<std::int64_t>(
        std::min(std::int64_t{r.right} - r.left, std::int64_t{c.patternSurface.width} - x), 0, 0xFFFF);
    const std::int64_t h = std::clamp<std::int64_t>(
        std::min(std::int64_t{r.bottom} - r.top, std::int64_t{c.patternSurface.height} - y), 0, 0xFFFF);
    const std::uint64_t stride = RowBytes(static_cast<std::uint64_t>(w), 3);
    if (stride > 0xFFFF) return;  // a pattern row the record cannot describe
    if (!ZeroedBuffer(stride * static_cast<std::uint64_t>(h), &rows)) return;
    const SourceImage source = SourceImage::Of(c.patternSurface, c.colourTable, c.patternBits);
    // A negative origin would wrap to a huge value in the unsigned casts; such a pattern is still
    // recorded as present, with zero rows.
    if (x >= 0 && y >= 0) {
      ExtractRows(source, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                  static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), stride, rows.data());
    }
    pattern.width = static_cast<std::uint16_t>(w);
    pattern.height = static_cast<std::uint16_t>(h);
    pattern.stride = static_cast<std::uint16_t>(stride);
    pattern.present = 1;
    pattern.bitsPerPixel = 24;
  }

  Clamp(c.fill);
  // On a landscape page x runs down the sheet, so the left edge chooses the band.
  const auto band = PlaceBand(landscape() ? c.fill.left : c.fill.top);
  if (!band) return;
  // A copy, because c.fill must stay unturned for the next clip block's run.
  Rect32 fill = c.fill;
  // The record's count must agree with the rectangles turned below, so the block's own figure is
  // replaced.
  block.count = count;
  if (landscape()) {
    // With p = 2479 the fill (-5, 10, 60, 70) turns to left 2479 - 70 = 2409, top -5, right 2479 -
    // 10 = 2469, bottom 60.
    const std::int64_t p = TurnWidth(pages_.back()->bands()[*band].width());
    fill = Turn(fill, p);
    if (fill.left < 0) fill.left = 0;
    for (std::uint32_t i = 0; i < count; ++i) block.rects[i] = Turn(block.rects[i], p);
  }

  const BrushData brush = BrushDataOf(c.brushData);
  const bool complex = c.complexity == kComplexClip;
  // Must list the same parts as the Put chain below; the 4 is the complexity word.
  const std::uint64_t size = sizeof(BrushFillHeader) + brush.data.size() + sizeof(BrushPatternHeader) + rows.size() +
                             4 + (complex ? sizeof(ClipRectBlock) : 0);
  std::vector<std::uint8_t> record;
  if (!ZeroedBuffer(size, &record, &spill_)) return;
  BrushFillHeader header;
  header.operation = c.operation;
  header.fill = fill;
  header.brushColour = c.brushColour;
  header.brushLength = static_cast<std::uint32_t>(brush.data.size());
  header.brushHead = brush.head;
  RecordBuilder out(record);
  out.Put(header).Bytes(brush.data).Put(pattern).Bytes(rows).Put(LeU32(c.complexity));
  if (complex) out.Put(block);
  AddRecord(*band, kBrushFillRecord, std::move(record));
}

// ---- Strokes ----

void SplJob::ConvertStroke(std::uint32_t flags, std::span<const std::uint8_t> points) {
  PathCall& c = path_;
  // Without this a new stroke would be joined to the end of the previous one.
  if (c.firstBlock) figureStart_.reset(), lastPoint_.reset();
  Rect32& clip = c.clip.bounds;
  Clamp(clip);
  const std::int32_t placing = landscape() ? clip.left : clip.top;
  const auto band = PlaceBand(placing);
  if (!band) return;
  const PageNode& page = *pages_.back();

  // Points count from the band's start; a stroke in the page's last band
  // gets the paper's row offset on top.
  std::int64_t start = 0;
  // Adds the heights of bands 1 to *band: the band's own counts, band 0's does not. With 800-line
  // bands and a last one of 308, band 1 starts at 800 but band 4 at 3 * 800 + 308 = 2708.
  for (unsigned i = 1; i <= *band; ++i) start += page.bands()[i].height();
  const std::uint32_t bandHeight = settings_.bandHeight;
  const std::uint32_t extent = landscape() ? settings_.pageWidth : settings_.pageHeight;
  // For 3508 lines in bands of 800 the last band begins at 800 * 4 = 3200, so a clip top of 3300
  // gets the offset and one of 1700 does not. The sign test keeps a negative placing from becoming
  // huge in the cast.
  if (bandHeight != 0 && placing >= 0 &&
      static_cast<std::uint64_t>(placing) >= std::uint64_t{bandHeight} * (extent / bandHeight)) {
    start += LastBandRowOffset(settings_.paperSize, settings_.resolution);
  }
  // A landscape point (a pixel) turns to column P - 1 - y, as the pixels of
  // images and the fills' edges turn: the page's row 0 is the printable
  // area's last column.
  const std::int64_t p = TurnWidth(page.bands().front().width());
  // Coordinates are in sixteenths of a pixel, and the shift rounds down, also below zero.
  // Landscape pixel (10, 20) with p = 2479 and start 800 becomes (2479 - 1 - 20, 800 + 10) =
  // (2458, 810).
  auto convert = [&](std::size_t i) {
    auto q = TakeBlock<OutputPoint>(points.subspan(8 * i));
    const std::int32_t x = q.x, y = q.y;
    return landscape() ? Point{static_cast<std::int32_t>(p - 1 - (y >> 4)), static_cast<std::int32_t>(start + (x >> 4))}
                       : Point{x >> 4, static_cast<std::int32_t>(start + (y >> 4))};
  };

  const std::int64_t clipStart = landscape() ? clip.left : clip.top;
  const std::int64_t clipEnd = landscape() ? clip.right : clip.bottom;
  std::vector<Point> kept;
  // Only sheet lines are tested, against a half-open range; columns are left to the header's clip.
  // Both ends are stored each time, so (0,0), (10,10), (20,0) becomes four points with the middle
  // one doubled.
  auto segment = [&](Point a, Point b) {
    if (std::max(a.y, b.y) >= clipStart && std::min(a.y, b.y) < clipEnd) kept.insert(kept.end(), {a, b});
  };
  const std::size_t count = points.size() / 8;
  std::size_t i = 0;
  // Only a stroke's first block starts here; in a later one the first point is joined to
  // lastPoint_.
  if (!lastPoint_ && count > 0) {
    lastPoint_ = convert(0);
    if (!figureStart_) figureStart_ = lastPoint_;
    i = 1;
  }
  for (; i < count; ++i) {
    const Point next = convert(i);
    segment(*lastPoint_, next);
    lastPoint_ = next;
  }
  // Both flags are needed, and a figure already back at its start gets no extra segment of zero
  // length.
  if ((flags & kEndOfSubpath) && (flags & kCloseFigure) && lastPoint_ && figureStart_ &&
      (lastPoint_->x != figureStart_->x || lastPoint_->y != figureStart_->y)) {
    segment(*lastPoint_, *figureStart_);
  }

  PolylineRecordHeader header;
  header.colour = c.colour;
  if (landscape()) {
    header.clipTop = clip.left, header.clipLeft = I32(p - clip.bottom), header.clipRight = I32(p - clip.top);
    header.clipBottom = clip.right;
  } else {
    header.clipTop = clip.top, header.clipLeft = clip.left, header.clipRight = clip.right;
    header.clipBottom = clip.bottom;
  }
  // Steps by whole segments so that none is split between records: 40000 segments give one record
  // of 65534 points and one of 14466. With nothing kept, no record is written.
  for (std::size_t from = 0; from < kept.size(); from += 2 * kPairsPerRecord) {
    const std::size_t n = std::min(kept.size() - from, 2 * kPairsPerRecord);
    std::vector<std::uint8_t> record;
    if (!ZeroedBuffer(sizeof header + 8 * n, &record, &spill_)) return;
    header.count = static_cast<std::uint16_t>(n);
    RecordBuilder out(record);
    out.Put(header);
    for (std::size_t k = from; k < from + n; ++k) out.Put(OutputPoint{LeI32(kept[k].x), LeI32(kept[k].y)});
    AddRecord(*band, kPolylineRecord, std::move(record));
  }
}

// ---- Fills ----

void SplJob::ConvertFill() {
  PathCall& c = path_;
  Rect32& clip = c.clip.bounds;
  Clamp(clip);
  const auto band = PlaceBand(landscape() ? clip.left : clip.top);
  if (!band || c.lost || c.mix == kLeaveDestination) return;
  const PageNode& page = *pages_.back();
  std::int64_t start = 0;
  // The same band start as for strokes, but without the last band's paper offset.
  for (unsigned i = 1; i <= *band; ++i) start += page.bands()[i].height();
  const std::int64_t p = TurnWidth(page.bands()[*band].width());
  std::vector<FillPoint> points;
  points.reserve(fillPoints_.size());
  for (const Point& q : fillPoints_) {
    // Row 0 turns to column p, and a row beyond p is held to column 0.
    points.push_back(landscape() ? FillPoint{std::max<std::int64_t>(0, p - (q.y >> 4)), start + (q.x >> 4)}
                                 : FillPoint{q.x >> 4, start + (q.y >> 4)});
  }
  // Spans run along sheet lines, so on a landscape page the clip's left and right bound them.
  const auto spans = landscape() ? FillSpans(points, clip.left, clip.right) : FillSpans(points, clip.top, clip.bottom);

  const BrushData brush = BrushDataOf(c.brushData);
  AreaFillHeader header;
  header.kind = kAreaFillKind;
  header.mix = c.mix;
  header.bitsPerPixel = 24;
  header.colour = c.colour;
  // Stays in page coordinates on landscape pages too, unlike a stroke's clip; the orientation is
  // recorded beside it.
  header.clip = clip;
  header.orientation = static_cast<std::uint8_t>(settings_.orientation);
  header.brushLength = static_cast<std::uint32_t>(brush.data.size());
  header.brushHead = brush.head;
  for (std::size_t from = 0; from < spans.size(); from += kPairsPerRecord) {
    const std::size_t n = std::min(spans.size() - from, kPairsPerRecord);
    std::vector<std::uint8_t> record;
    if (!ZeroedBuffer(sizeof header + brush.data.size() + 16 * n, &record, &spill_)) return;
    // Two points per span, its first and last pixel: 11 rows of a square give a count of 22.
    header.count = static_cast<std::uint16_t>(2 * n);
    RecordBuilder out(record);
    out.Put(header).Bytes(brush.data);
    for (std::size_t k = from; k < from + n; ++k) {
      out.Put(OutputPoint{I32(spans[k].first.x), I32(spans[k].first.y)});
      out.Put(OutputPoint{I32(spans[k].second.x), I32(spans[k].second.y)});
    }
    AddRecord(*band, kAreaFillRecord, std::move(record));
  }
}

// ---- Glyphs ----

void SplJob::ConvertText(std::span<const std::uint8_t> bits) {
  const TextCall& c = text_;
  if (c.lost || c.bad) return;
  // The bounds were already turned when the text was collected, so top is the sheet line in both
  // orientations. The clip was not, and is turned below.
  const auto band = PlaceBand(c.bounds.top);
  if (!band) return;
  GlyphsRecordHeader header;
  header.bounds = c.bounds;
  header.count = static_cast<std::uint32_t>(c.glyphs.size());
  header.colour = c.colour;
  const Rect32& clip = c.clip.bounds;
  if (landscape()) {
    const std::int64_t p = TurnWidth(pages_.back()->bands()[*band].width());
    header.clipLeft = I32(p - clip.bottom), header.clipRight = I32(p - clip.top);
    header.clipTop = clip.left, header.clipBottom = clip.right;
  } else {
    header.clipLeft = clip.left, header.clipRight = clip.right, header.clipTop = clip.top;
    header.clipBottom = clip.bottom;
  }
  std::vector<std::uint8_t> record;
  // One byte per pixel; totalPixels must equal the sum of width times height over the glyphs,
  // since Skip advances by that much for each.
  if (!ZeroedBuffer(sizeof header + sizeof(GlyphDescriptor) * c.glyphs.size() + c.totalPixels, &record, &spill_)) return;
  RecordBuilder out(record);
  out.Put(header);
  for (const GlyphDescriptor& d : c.glyphs) out.Put(d);

  // Each glyph's rows of bits, as the writer sent them: upright, top row
  // first. Bits the write does not hold read as clear.
  std::uint64_t at = 0;
  auto bit = [&](std::uint64_t rowStart, std::uint64_t column) {
    const std::uint64_t byte = rowStart + column / 8;
    // The highest bit is the leftmost pixel. A 10 x 1 glyph with just one byte 0xFF left gets
    // eight inked pixels and two clear ones.
    return byte < bits.size() && (bits[byte] >> (7 - column % 8)) & 1;
  };
  for (const GlyphDescriptor& d : c.glyphs) {
    // On a landscape page the descriptor was turned: the bits keep the
    // upright glyph's width and height.
    const std::uint64_t w = landscape() ? std::uint32_t(std::int32_t{d.height}) : std::uint32_t(std::int32_t{d.width});
    const std::uint64_t h = landscape() ? std::uint32_t(std::int32_t{d.width}) : std::uint32_t(std::int32_t{d.height});
    const std::uint64_t rowBytes = (w + 7) / 8;
    std::uint8_t* pixels = out.Skip(static_cast<std::size_t>(w * h));
    for (std::uint64_t row = 0; row < h; ++row) {
      const std::uint64_t rowStart = at + row * rowBytes;
      for (std::uint64_t col = 0; col < w; ++col) {
        if (!bit(rowStart, col)) continue;
        // For an 8 x 16 glyph, input row 0, column 0 goes to 7 * 16 + 15 = 127, the last output
        // byte, and row 15, column 7 to byte 0.
        if (landscape()) {
          // Output row r, column c takes input row h - 1 - c, column w - 1 - r.
          pixels[(w - 1 - col) * h + (h - 1 - row)] = 0xFF;
        } else {
          pixels[(h - 1 - row) * w + col] = 0xFF;  // bottom row first
        }
      }
    }
    // Rows fill whole bytes, so the next glyph starts on a byte: after a 3 x 2 glyph, two bytes
    // on.
    at += h * rowBytes;
  }
  AddRecord(*band, kGlyphsRecord, std::move(record));
}

}  // namespace mfp::journal::spooler2k
