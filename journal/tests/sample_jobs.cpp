/*
 * Builds sample record payloads with fixed contents and packs them into complete band spool
 * streams. Most payloads are a header struct filled in by hand, followed by its variable part
 * through a PayloadWriter, so the counts and lengths in the header have to be kept in step with
 * what is appended. SampleStreams joins the parts: settings from SampleSettings and records from
 * SamplePayloads go to StreamOf, which writes the job header and then the pages. No state is
 * shared between calls and nothing is random.
 */
#include "journal/tests/sample_jobs.h"

#include <cstring>

namespace mfp::journal::testing {

namespace {

PenCopy Pen(std::uint32_t colour) {
  PenCopy pen;
  pen.style = 0;
  pen.carried = {1, 2, 3, 4, 5, 6};
  pen.colour = colour;
  return pen;
}

PhysicalBrushCopy Brush(std::uint16_t style, std::uint16_t hatch) {
  PhysicalBrushCopy brush;
  brush.patternKind = 0x90;
  brush.style = style;
  brush.colour = 0x00112233;
  brush.hatch = hatch;
  brush.secondColour = 0x00445566;
  for (std::size_t i = 0; i < brush.colourPattern.size(); ++i) brush.colourPattern[i] = static_cast<std::uint8_t>(i);
  return brush;
}

// The unit of `count` depends on the style: callers pass coordinate pairs for the polyline and
// plain scan-line styles, but whole scans for the poly-scan-line styles.
PenOutputHeader PenHeader(std::uint16_t style, std::uint16_t count) {
  PenOutputHeader h;
  h.style = style;
  h.count = count;
  h.pen = Pen(0x000000FF);
  return h;
}

// Writes no count of its own, so the caller's header must already hold the number of pairs.
void PutPoints(PayloadWriter& w, std::initializer_list<std::pair<std::int32_t, std::int32_t>> points) {
  for (auto [x, y] : points) w.PutI32(x).PutI32(y);
}

// Scans of (n, a, b, values, n).
void PutScans(PayloadWriter& w, std::initializer_list<std::pair<std::pair<std::uint16_t, std::uint16_t>,
                                                                std::vector<std::uint16_t>>> scans) {
  for (const auto& [ab, values] : scans) {
    // The count covers the values only, not a and b. The scan {{100, 102}, {10, 20}} becomes 2,
    // 100, 102, 10, 20, 2, which is 12 bytes.
    w.PutU16(static_cast<std::uint16_t>(values.size())).PutU16(ab.first).PutU16(ab.second);
    for (std::uint16_t v : values) w.PutU16(v);
    w.PutU16(static_cast<std::uint16_t>(values.size()));
  }
}

Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  // The sum is cut to 8 bits. As 7 is odd, all 256 byte values occur before the sequence repeats,
  // so a shifted or dropped byte shows up. Pattern(3, 6) gives 6, 13, 20.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

Bytes BitBlt(std::uint8_t bitsPerPixel) {
  BitBltHeader h;
  h.x = 40;
  h.y = 60;
  h.width = 5;
  h.height = 2;
  h.rop3 = kSrcCopy;
  h.hasSource = 1;
  SourceBitmapHeader s;
  s.type = 0x2000;
  s.width = 5;
  s.height = 2;
  // RowBytes takes bytes per pixel, so the depth must be a multiple of 8. Five pixels at 24 bits
  // are 15 bytes, padded to 16, and the two rows appended below take 32.
  s.rowBytes = static_cast<std::uint16_t>(RowBytes(5, bitsPerPixel / 8));
  s.planes = 1;
  s.bitsPerPixel = bitsPerPixel;
  return PayloadWriter().Put(h).Put(s).PutBytes(Pattern(s.rowBytes * 2u, bitsPerPixel)).Take();
}

Bytes Text(std::uint16_t options) {
  TextRecordHeader h;
  h.x = 100;
  h.y = 200;
  h.count = 2;
  h.rows = 3;
  h.textColour = 0x000000FF;
  h.backColour = 0x00FFFFFF;
  h.backMode = 2;
  h.options = options;
  PayloadWriter w;
  w.Put(h);
  // An equality test, not a bit test: other option values, even ones that include these bits, get
  // no rectangle. The rectangle sits between the header and the first glyph.
  if (options == kTextOpaqueRectOption) {
    OpaqueRect r;
    r.left = 90;
    r.top = 195;
    r.right = 130;
    r.bottom = 205;
    w.Put(r);
  }
  // The number of widths must equal h.count, and g.rows must equal h.rows. At one byte per pixel
  // both glyphs take 8 bytes a row: width 5 with three bytes of padding, width 8 with none.
  for (std::uint32_t width : {5u, 8u}) {
    GlyphEntryHeader g;
    g.width = width;
    g.advance = static_cast<std::uint16_t>(width + 1);
    g.rows = 3;
    w.Put(g).PutBytes(Pattern(RowBytes(width, 1) * 3, static_cast<std::uint8_t>(width)));
  }
  return w.PutZeros(4).Take();
}

}  // namespace

JobSettings SampleSettings(std::uint16_t resolution) {
  JobSettings s;
  // Any resolution other than 300 gets the 600 dpi page size, while the band height and the
  // resolution field still follow the argument.
  const bool fine = resolution != 300;
  s.bandWidth = fine ? 4961 : 2480;
  s.bandHeight = BandHeightFor(resolution);
  s.pageWidth = s.bandWidth;
  s.pageHeight = fine ? 7016 : 3508;
  s.planeCount = 4;
  const char name[] = "MFP Printer";
  // sizeof counts the terminating zero, so 12 bytes are copied.
  std::memcpy(s.printerName.data(), name, sizeof name);
  s.resolution = resolution;
  s.sheetFeeder = 1;
  s.orientation = 1;
  s.paperSize = 9;
  s.copies = 1;
  s.pagesPerSheet = 1;
  s.posterTiles = 1;
  s.leftMargin = 5;
  s.topMargin = 5;
  s.rightMargin = 5;
  s.bottomMargin = 5;
  return s;
}

Bytes PolylinePayload(const std::vector<std::array<std::int32_t, 4>>& segments) {
  PayloadWriter w;
  // Each segment gives two points. The count has 16 bits, so at most 32767 segments fit before it
  // wraps.
  w.Put(PenHeader(kPolylineStyle, static_cast<std::uint16_t>(2 * segments.size())));
  for (const auto& s : segments) w.PutI32(s[0]).PutI32(s[1]).PutI32(s[2]).PutI32(s[3]);
  return w.Take();
}

std::vector<SamplePayload> SamplePayloads() {
  std::vector<SamplePayload> out;
  auto add = [&](std::string name, std::uint16_t type, Bytes data) {
    out.push_back({std::move(name), type, std::move(data)});
  };
  // The marker is four values, the size of one segment, so it takes a segment's place and is
  // counted like one: the four entries below give a header count of 8.
  const auto& m = kPenUpMarker;
  add("pen polyline with a pen-up marker", kPenOutputRecord,
      PolylinePayload({{0, 0, 10, 10}, {10, 10, 20, 0}, {m[0], m[1], m[2], m[3]}, {30, 5, 40, 5}}));
  {
    PayloadWriter w;
    w.Put(PenHeader(kScanlineStyle, 3));
    PutPoints(w, {{0, 120}, {10, 20}, {30, 45}});
    add("pen scan lines", kPenOutputRecord, w.Take());
  }
  {
    PayloadWriter w;
    // Two scans follow, so the count is 2 although they hold six values between them.
    w.Put(PenHeader(kPolyScanlineStyle, 2));
    PutScans(w, {{{100, 102}, {10, 20}}, {{102, 103}, {5, 8, 12, 20}}});
    add("pen poly-scan-line", kPenOutputRecord, w.Take());
  }
  {
    PayloadWriter w;
    w.Put(PenHeader(kColumnScanlineStyle, 2));
    PutPoints(w, {{500, 0}, {100, 200}});
    add("pen column scan lines", kPenOutputRecord, w.Take());
  }
  {
    PayloadWriter w;
    w.Put(PenHeader(kColumnPolyScanlineStyle, 1));
    PutScans(w, {{{50, 40}, {100, 150}}});
    add("pen column poly-scan-line", kPenOutputRecord, w.Take());
  }
  // Both styles carry the same brush and points; only the style field and the sample's name
  // differ.
  for (std::uint16_t style : {kScanlineStyle, kColumnScanlineStyle}) {
    BrushPointsHeader h;
    h.style = style;
    h.count = 2;
    h.brush = Brush(2, 3);
    PayloadWriter w;
    w.Put(h);
    PutPoints(w, {{7, 300}, {11, 19}});
    add(style == kScanlineStyle ? "brush scan lines" : "brush column scan lines", kBrushOutputRecord, w.Take());
  }
  for (std::uint16_t style : {kPolyScanlineStyle, kColumnPolyScanlineStyle}) {
    BrushScansHeader h;
    h.style = style;
    h.count = 1;
    h.rop2 = 7;
    h.brush = Brush(3, 0);
    PayloadWriter w;
    w.Put(h);
    PutScans(w, {{{20, 30}, {1, 2, 3, 4}}});
    add(style == kPolyScanlineStyle ? "brush poly-scan-line" : "brush column poly-scan-line", kBrushOutputRecord,
        w.Take());
  }
  {
    // hasSource is not set here, and accordingly no SourceBitmapHeader or rows follow the header.
    BitBltHeader h;
    h.x = 1;
    h.y = 2;
    h.width = 30;
    h.height = 40;
    h.rop3 = 0x00F00021;
    h.brush = Brush(0, 0);
    add("BitBlt without a source", kBitBltRecord, PayloadWriter().Put(h).Take());
  }
  add("BitBlt with an 8-bit source", kBitBltRecord, BitBlt(8));
  add("BitBlt with a 24-bit source", kBitBltRecord, BitBlt(24));
  {
    // A row of 50 pixels is 150 bytes, padded to 152, so three rows make 456 bytes. The height
    // stays 2 because it leaves out the spare row.
    DibImageHeader h;
    h.x = 100;
    h.y = 10;
    h.width = 50;
    h.height = 2;
    // The image rows, then one spare row.
    add("DIB image", kDibImageRecord, PayloadWriter().Put(h).PutBytes(Pattern(RowBytes(50, 3) * 3, 9)).Take());
  }
  {
    StretchDibHeader h;
    // Negative, so the sample also exercises a signed coordinate.
    h.x = -4;
    h.y = 30;
    h.width = 6;
    h.height = 4;
    h.sourceWidth = 3;
    h.sourceHeight = 2;
    h.rop3 = kSrcCopy;
    // Source rows, the neighbour row and a zero row.
    const std::uint32_t rowBytes = static_cast<std::uint32_t>(RowBytes(3, 3));
    // Three pixels are 9 bytes, padded to 12, so the length is 48. It has to equal the 36 pattern
    // bytes plus the 12 zeros appended below; sourceHeight counts only the two source rows.
    h.rowsLength = rowBytes * 4;
    add("stretched DIB", kStretchDibRecord,
        PayloadWriter().Put(h).PutBytes(Pattern(rowBytes * 3, 1)).PutZeros(rowBytes).Take());
  }
  add("text with an opaque rectangle", kTextRecord, Text(kTextOpaqueRectOption));
  add("text with options 6", kTextRecord, Text(6));
  // Shares its type with the text records, so only its length and its zero contents set it apart
  // from them.
  add("empty-page record", kTextRecord, Bytes(kEmptyPageRecordLength, 0));
  add("record of a type not decoded here", 200, Pattern(40, 3));
  for (std::uint16_t type : {kScaledImageRecord, kImageRecord}) {
    ImageRecordHeader h;
    h.x = 10;
    h.y = 20;
    h.width = 16;
    h.height = 8;
    h.sourceWidth = 4;
    h.sourceHeight = 2;
    h.rop3 = kSrcCopy;
    // A scaled image: the edge row, the two source rows, the row above.
    const std::uint32_t rows = type == kScaledImageRecord ? 4 : 2;
    // Four pixels fill 12 bytes without padding: 48 bytes for the scaled image, 24 for the plain
    // one. The payload is sized from this field, so the two cannot drift apart.
    h.rowsLength = rows * static_cast<std::uint32_t>(RowBytes(4, 3));
    add(type == kScaledImageRecord ? "scaled image" : "image", type,
        PayloadWriter().Put(h).PutBytes(Pattern(h.rowsLength, 4)).Take());
  }
  for (bool pattern : {true, false}) {
    BrushFillHeader h;
    h.operation = 0xF0;
    h.fill = Rect32{LeI32(5), LeI32(6), LeI32(70), LeI32(80)};
    h.brushColour = 0x00336699;
    // The same length sizes the brush bytes after the header; at 0 none are written and the
    // pattern header follows directly.
    h.brushLength = pattern ? 5 : 0;
    for (std::size_t i = 0; i < h.brushHead.size(); ++i) h.brushHead[i] = static_cast<std::uint8_t>(i);
    BrushPatternHeader p;
    p.orientation = 1;
    PayloadWriter w;
    w.Put(h).PutBytes(Pattern(h.brushLength, 2));
    if (pattern) {
      // Two 24-bit pixels take 6 bytes, padded to the stride of 8, hence the 16 pattern bytes for
      // two rows.
      p.width = 2, p.height = 2, p.stride = 8, p.present = 1, p.bitsPerPixel = 24;
      ClipRectBlock clip;
      // Must match the number of rectangles filled in. Both lie inside the fill and leave a gap
      // between 40 and 50. The block follows only the kComplexClip value; the other branch writes
      // 1 and ends there.
      clip.count = 2;
      clip.rects[0] = Rect32{LeI32(5), LeI32(6), LeI32(40), LeI32(80)};
      clip.rects[1] = Rect32{LeI32(50), LeI32(6), LeI32(70), LeI32(80)};
      w.Put(p).PutBytes(Pattern(16, 5)).PutU32(kComplexClip).Put(clip);
      add("brush fill with a pattern and a complex clip", kBrushFillRecord, w.Take());
    } else {
      w.Put(p).PutU32(1);
      add("brush fill without a pattern", kBrushFillRecord, w.Take());
    }
  }
  {
    PolylineRecordHeader h;
    // Counts points, not segments; the corner (10, 10) is stored twice and counted twice.
    h.count = 4;
    h.colour = 0x000000FF;
    h.clipTop = 0, h.clipLeft = 0, h.clipRight = 2480, h.clipBottom = 800;
    PayloadWriter w;
    w.Put(h);
    PutPoints(w, {{0, 0}, {10, 10}, {10, 10}, {20, 0}});
    add("polyline", kPolylineRecord, w.Take());
  }
  {
    AreaFillHeader h;
    h.kind = kAreaFillKind;
    h.count = 4;
    h.mix = 0x0D0D;
    h.bitsPerPixel = 24;
    h.colour = 0x0000FF00;
    h.clip = Rect32{LeI32(0), LeI32(0), LeI32(100), LeI32(100)};
    h.orientation = 1;
    // Must equal the brush bytes written before the points. They are not padded, so the points
    // start right after the third byte.
    h.brushLength = 3;
    PayloadWriter w;
    w.Put(h).PutBytes(Pattern(3, 6));
    PutPoints(w, {{0, 0}, {10, 0}, {2, 1}, {8, 1}});
    add("area fill", kAreaFillRecord, w.Take());
  }
  {
    GlyphsRecordHeader h;
    h.bounds = Rect32{LeI32(100), LeI32(200), LeI32(110), LeI32(204)};
    h.count = 2;
    h.colour = 0;
    h.clipLeft = 0, h.clipRight = 2480, h.clipTop = 0, h.clipBottom = 800;
    PayloadWriter w;
    w.Put(h);
    // The 14 bytes after the descriptors are the products of their last two fields, 3 * 2 + 2 * 4,
    // without row padding.
    GlyphDescriptor a{LeI32(100), LeI32(203), LeI32(0), LeI32(-3), LeI32(3), LeI32(2)};
    GlyphDescriptor b{LeI32(104), LeI32(203), LeI32(0), LeI32(-3), LeI32(2), LeI32(4)};
    w.Put(a).Put(b).PutBytes(Pattern(14, 8));
    add("glyphs", kGlyphsRecord, w.Take());
  }
  return out;
}

Bytes StreamOf(const JobSettings& settings, const std::vector<std::vector<SamplePayload>>& pages) {
  MemorySink sink;
  JobHeader header;
  header.settings = settings;
  // The header goes out before any page, so the count is taken from the list up front. It has 16
  // bits, which limits a stream to 65535 pages.
  header.pageCount = static_cast<std::uint16_t>(pages.size());
  WriteJobHeader(sink, header);
  for (const auto& records : pages) {
    PageNode page(BandHeightFor(settings.resolution));
    // The split has to come before bands()[0] is filled, and the page size must yield at least one
    // band.
    page.SplitIntoBands(settings.pageWidth, settings.pageHeight);
    for (const SamplePayload& record : records) page.bands()[0].AddRecord(record.type, record.data);
    page.Write(sink);
  }
  return sink.Take();
}

std::vector<Bytes> SampleStreams() {
  JobSettings portrait = SampleSettings(300);
  JobSettings landscape = SampleSettings(600);
  landscape.orientation = 2;
  // Swaps the stored bytes of the two fields, making the page 7016 wide and 4961 high.
  std::swap(landscape.pageWidth.bytes, landscape.pageHeight.bytes);
  // The indexes below depend on the order in which SamplePayloads adds its records: 0 is the pen
  // polyline, 12 the DIB image and 17 the record of type 200. A sample inserted earlier shifts
  // them.
  auto payloads = SamplePayloads();
  return {
      StreamOf(portrait, {}),
      StreamOf(portrait, {{}}),
      StreamOf(portrait, {payloads}),
      StreamOf(landscape, {{payloads[0]}, {}, {payloads[12], payloads[17]}}),
  };
}

}  // namespace mfp::journal::testing
