// A readable account of a band spool job, for people looking at what a
// journal wrote: the header field by field, then every page, band and
// record with its decoded payload, and the reader's error where the stream
// fails.
#include <algorithm>

#include "journal/band_spool.h"
#include "journal/spool_internal.h"
#include "platform/kernel/shown_name.h"

namespace mfp::journal {

using detail::Say;

namespace {

// Long geometry lists are cut after this many items.
constexpr std::size_t kListItems = 8;

// Takes the low byte as a signed value and ignores the high byte, so 0x00F6 gives -10. A caller
// that wants 0 to 255 masks the result again, which turns -10 back into 246.
int LowByte(std::uint16_t v) { return static_cast<std::int8_t>(v & 0xFF); }

// Falls back to "?" rather than null, because the result goes straight to a %s.
const char* StyleName(std::uint16_t style) {
  switch (style) {
    case kScanlineStyle: return "scan lines";
    case kPolyScanlineStyle: return "poly-scan-line";
    case kPolylineStyle: return "polyline";
    case kColumnScanlineStyle: return "column scan lines";
    case kColumnPolyScanlineStyle: return "column poly-scan-line";
    default: return "?";
  }
}

// The braces turn the record's stored field types into plain integers. Say is variadic, so nothing
// would convert them to what the format expects.
std::string Brush(const PhysicalBrushCopy& b) {
  return Say("brush style %u kind 0x%02X colour 0x%08X hatch %u second colour 0x%08X", std::uint16_t{b.style},
             b.patternKind, std::uint32_t{b.colour}, std::uint16_t{b.hatch}, std::uint32_t{b.secondColour});
}

// Items of a list, at most kListItems of them.
template <class T, class Format>
std::string List(const std::vector<T>& items, Format&& format) {
  // Built by appending, since a single Say call keeps at most 511 characters. Eleven items give
  // the first eight, separated by spaces, then " ... (3 more)"; an empty list gives an empty
  // string.
  std::string s;
  for (std::size_t i = 0; i < std::min(items.size(), kListItems); ++i) s += (i ? " " : "") + format(items[i]);
  if (items.size() > kListItems) s += Say(" ... (%zu more)", items.size() - kListItems);
  return s;
}

// The summary line names the tool, pen or brush by record type; the second line depends on the
// style alone, because each style stores its geometry in another form.
std::string Describe(const OutputRecordView& r) {
  std::string s = Say("style %u (%s), count %u", r.style, StyleName(r.style), r.count);
  if (r.type == kPenOutputRecord) {
    s += Say(", pen style %u colour 0x%08X", std::uint16_t{r.pen.style}, std::uint32_t{r.pen.colour});
  } else {
    // The ROP2 is shown just for the two poly-scan styles drawn with a brush; pen records and the
    // other styles leave it out.
    if (r.style == kPolyScanlineStyle || r.style == kColumnPolyScanlineStyle) s += Say(", ROP2 %d", r.rop2);
    s += ", " + Brush(r.brush);
  }
  switch (r.style) {
    case kPolylineStyle:
      s += "\n        segments: " + List(r.Segments(), [](const Segment32& g) {
             // A pen-up entry is a marker in the segment list, so its coordinates are not printed.
             // Both arms must be std::string for the conditional to have one type.
             return g.IsPenUp() ? std::string("pen-up") : Say("(%d,%d)-(%d,%d)", g.x1, g.y1, g.x2, g.y2);
           });
      break;
    case kScanlineStyle:
    case kColumnScanlineStyle: {
      auto points = r.Points();
      s += r.style == kScanlineStyle ? Say("\n        line %d, spans: ", points[0].y)
                                     : Say("\n        column %d, runs: ", points[0].x);
      // Dropped before listing, otherwise the fixed coordinate would show up as a span and use one
      // of the eight places.
      points.erase(points.begin());
      s += List(points, [](const Point32& p) { return Say("[%d,%d)", p.x, p.y); });
      break;
    }
    default: {
      // Both poly-scan styles end up here, as does a style without a name, which is then labelled
      // as columns.
      const bool rows = r.style == kPolyScanlineStyle;
      s += "\n        scans: " + List(r.Scans(), [rows](const ScanView& scan) {
             // The two bounds change places between the forms: a row scan has its lower bound in
             // first, a column scan in second.
             std::string t = rows ? Say("lines [%u,%u):", scan.first, scan.second)
                                  : Say("columns [%u,%u):", scan.second, scan.first);
             // Values are read in pairs, and an odd one at the end is left out: with a count of 5,
             // the pairs at 0 and 2 are printed and value 4 is not.
             for (std::size_t i = 0; i + 1 < scan.count(); i += 2) {
               t += Say(" [%u,%u)", scan.value(i), scan.value(i + 1));
             }
             return t;
           });
      break;
    }
  }
  return s;
}

std::string Describe(const BitBltView& r) {
  const BitBltHeader& h = r.header;
  // The temporary string from Brush lives until the end of this full expression, so its c_str()
  // stays valid while Say formats it.
  std::string s = Say("x %u y %u, %u x %u, ROP3 0x%08X, %s", std::uint16_t{h.x}, std::uint16_t{h.y},
                      std::uint16_t{h.width}, std::uint16_t{h.height}, std::uint32_t{h.rop3}, Brush(h.brush).c_str());
  // The source header is optional and must not be dereferenced before this test.
  if (!r.source) return s + ", no source";
  const SourceBitmapHeader& b = *r.source;
  return s + Say("\n        source type %u, %u x %u, %u bits per pixel, rows of %u bytes, %zu spare bytes",
                 std::uint16_t{b.type}, std::uint16_t{b.width}, std::uint16_t{b.height}, b.bitsPerPixel,
                 std::uint16_t{b.rowBytes}, r.spare.size());
}

std::string Describe(const DibImageView& r) {
  const DibImageHeader& h = r.header;
  // The row length comes from the view, not from the stored header as it does for a bit-block
  // source.
  return Say("x %u y %u, %u x %u, rows of %u bytes, %zu spare bytes", std::uint16_t{h.x}, std::uint16_t{h.y},
             std::uint16_t{h.width}, std::uint16_t{h.height}, r.rowBytes, r.spare.size());
}

std::string Describe(const StretchDibView& r) {
  const StretchDibHeader& h = r.header;
  // The position is read as signed, unlike in the two descriptions above, so an image that starts
  // left of or above the origin prints negative coordinates.
  return Say("x %d y %d, %u x %u from a source of %u x %u, ROP3 0x%08X, rows of %u bytes, %zu spare bytes",
             std::int16_t{h.x}, std::int16_t{h.y}, std::uint16_t{h.width}, std::uint16_t{h.height},
             std::uint16_t{h.sourceWidth}, std::uint16_t{h.sourceHeight}, std::uint32_t{h.rop3}, r.rowBytes,
             r.spare.size());
}

std::string Describe(const TextRecordView& r) {
  // Tested first, so that no header fields are printed for this case.
  if (r.emptyPage) return "the empty-page record";
  const TextRecordHeader& h = r.header;
  std::string s = Say("x %d y %d, %d glyphs of %d rows, text colour 0x%08X, background 0x%08X mode %u, options %u",
                      std::int32_t{h.x}, std::int32_t{h.y}, std::int32_t{h.count}, std::int32_t{h.rows},
                      std::uint32_t{h.textColour}, std::uint32_t{h.backColour}, std::uint16_t{h.backMode},
                      std::uint16_t{h.options});
  // The opaque rectangle and the glyph list are independent: a record may show either, both or
  // neither.
  if (r.opaque) {
    s += Say(", opaque (%u,%u)-(%u,%u)", std::uint16_t{r.opaque->left}, std::uint16_t{r.opaque->top},
             std::uint16_t{r.opaque->right}, std::uint16_t{r.opaque->bottom});
  }
  if (!r.glyphs.empty()) {
    s += "\n        glyphs (width/advance): " +
         List(r.glyphs, [](const GlyphView& g) { return Say("%u/%u", g.width, g.advance); });
  }
  return s;
}

std::string Rect(const Rect32& r) {
  return Say("(%d,%d)-(%d,%d)", std::int32_t{r.left}, std::int32_t{r.top}, std::int32_t{r.right},
             std::int32_t{r.bottom});
}

std::string PointList(const std::vector<Point32>& points) {
  return List(points, [](const Point32& p) { return Say("(%d,%d)", p.x, p.y); });
}

std::string Describe(const ImageRecordView& r) {
  const ImageRecordHeader& h = r.header;
  return Say("x %d y %d, %d x %d from a source of %d x %d, ROP3 0x%08X, %u rows of %u bytes", std::int16_t{h.x},
             std::int16_t{h.y}, std::int16_t{h.width}, std::int16_t{h.height}, std::int16_t{h.sourceWidth},
             std::int16_t{h.sourceHeight}, std::uint32_t{h.rop3}, r.rowCount, r.rowBytes);
}

std::string Describe(const BrushFillView& r) {
  const BrushFillHeader& h = r.header;
  std::string s = Say("operation 0x%08X, fill %s, brush colour 0x%08X, %zu bytes of brush data, orientation %u",
                      std::uint32_t{h.operation}, Rect(h.fill).c_str(), std::uint32_t{h.brushColour},
                      r.brushData.size(), r.pattern.orientation);
  if (r.pattern.present) {
    s += Say(", pattern %u x %u", std::uint16_t{r.pattern.width}, std::uint16_t{r.pattern.height});
  }
  s += Say(", clip complexity %u", r.complexity);
  if (r.clip) {
    // Takes just the first count entries of the clip block, as a vector because List accepts
    // nothing else. The count must not exceed what rects holds.
    std::vector<Rect32> rects(r.clip->rects.begin(), r.clip->rects.begin() + r.clip->count);
    s += Say("\n        clip rectangles (more %u): ", std::uint32_t{r.clip->more}) +
         List(rects, [](const Rect32& c) { return Rect(c); });
  }
  return s;
}

std::string Describe(const PolylineRecordView& r) {
  const PolylineRecordHeader& h = r.header;
  return Say("%u points, colour 0x%08X, clip top %d left %d right %d bottom %d\n        points: ",
             std::uint16_t{h.count}, std::uint32_t{h.colour}, std::int32_t{h.clipTop}, std::int32_t{h.clipLeft},
             std::int32_t{h.clipRight}, std::int32_t{h.clipBottom}) +
         PointList(r.Points());
}

std::string Describe(const AreaFillView& r) {
  const AreaFillHeader& h = r.header;
  return Say("%u points, mix 0x%04X, colour 0x%08X, clip %s, orientation %u, %zu bytes of brush data\n        "
             "spans: ",
             std::uint16_t{h.count}, std::uint32_t{h.mix}, std::uint32_t{h.colour}, Rect(h.clip).c_str(),
             h.orientation, r.brushData.size()) +
         PointList(r.Points());
}

std::string Describe(const GlyphsView& r) {
  const GlyphsRecordHeader& h = r.header;
  std::string s = Say("%u glyphs, bounds %s, colour 0x%08X, clip left %d right %d top %d bottom %d",
                      std::uint32_t{h.count}, Rect(h.bounds).c_str(), std::uint32_t{h.colour},
                      std::int32_t{h.clipLeft}, std::int32_t{h.clipRight}, std::int32_t{h.clipTop},
                      std::int32_t{h.clipBottom});
  if (!r.glyphs.empty()) {
    s += "\n        glyphs (x,y width x height): " + List(r.glyphs, [](const GlyphPixelsView& g) {
           const GlyphDescriptor& d = g.descriptor;
           // The printed position is the glyph's place plus its origin offset, so x 100 with
           // originX -3 gives 97. The sum is made in long long because two 32-bit values can
           // overflow an int.
           return Say("(%lld,%lld %dx%d)", static_cast<long long>(std::int32_t{d.x}) + std::int32_t{d.originX},
                      static_cast<long long>(std::int32_t{d.y}) + std::int32_t{d.originY}, std::int32_t{d.width},
                      std::int32_t{d.height});
         });
  }
  return s;
}

std::string Describe(const OtherRecordView& r) {
  std::string s = "not decoded here; first bytes:";
  // Shows at most 16 bytes, and fewer when the record is shorter.
  for (std::size_t i = 0; i < std::min<std::size_t>(r.data.size(), 16); ++i) s += Say(" %02X", r.data[i]);
  return s;
}

// Turns the reader's callbacks into text appended to a string that it does not own. The string
// must outlive the object, and its owner may empty it between callbacks, since nothing here looks
// back at earlier text. Each callback returns true, so the dump itself never asks for a stop.
class Dumper final : public SpoolVisitor {
 public:
  explicit Dumper(std::string* out) : out_(out) {}

  bool OnHeader(const JobHeader& header) override {
    // The six picture adjustments are printed as signed low bytes, while the alignment values and
    // the device option are masked back to 0 to 255.
    const JobSettings& s = header.settings;
    *out_ += "job header:\n";
    *out_ += Say("  printer \"%s\"\n", platform::ShownName(PrinterNameOf(s), platform::Shown::Quoted).c_str());
    *out_ += Say("  band width %u, band height %u, page %u x %u dots, resolution %u dpi, high resolution %u\n",
                 std::uint16_t{s.bandWidth}, std::uint16_t{s.bandHeight}, std::uint16_t{s.pageWidth},
                 std::uint16_t{s.pageHeight}, std::uint16_t{s.resolution}, std::uint32_t{s.highResolution});
    *out_ += Say("  orientation %u, paper %u, copies %u, reverse order %u, sheet feeder %u\n",
                 std::uint16_t{s.orientation}, std::uint16_t{s.paperSize}, std::uint16_t{s.copies},
                 std::uint16_t{s.reverseOrder}, std::uint16_t{s.sheetFeeder});
    *out_ += Say("  planes %u, colour selector %u, media %u, pages per sheet %u, poster tiles %u\n",
                 std::uint16_t{s.planeCount}, std::uint16_t{s.colorSelector}, std::uint16_t{s.mediaIndex},
                 std::uint16_t{s.pagesPerSheet}, std::uint16_t{s.posterTiles});
    *out_ += Say("  margins (dots, portrait) left %u, top %u, right %u, bottom %u\n", std::uint16_t{s.leftMargin},
                 std::uint16_t{s.topMargin}, std::uint16_t{s.rightMargin}, std::uint16_t{s.bottomMargin});
    *out_ += Say("  brightness %d, contrast %d, saturation %d, red %d, green %d, blue %d\n", LowByte(s.brightness),
                 LowByte(s.contrast), LowByte(s.saturation), LowByte(s.redAdjust), LowByte(s.greenAdjust),
                 LowByte(s.blueAdjust));
    *out_ += Say("  alignment %u %u %u %u, device option %u, reserved %u %u %u %u\n", LowByte(s.alignA) & 0xFF,
                 LowByte(s.alignB) & 0xFF, LowByte(s.alignC) & 0xFF, LowByte(s.alignD) & 0xFF,
                 LowByte(s.deviceOption) & 0xFF, std::uint16_t{s.reserved8}, std::uint16_t{s.reserved86},
                 std::uint16_t{s.reserved90}, std::uint16_t{s.reserved108});
    *out_ += Say("  page count %u\n", std::uint16_t{header.pageCount});
    return true;
  }
  bool OnPageStart(unsigned page, std::uint16_t bandCount) override {
    *out_ += Say("page %u: %u bands\n", page + 1, bandCount);
    // OnBand increments before printing, so this reset makes the first band of every page number
    // 1.
    band_ = 0;
    return true;
  }
  bool OnBand(unsigned, SpoolBand&& band) override {
    const BandHeader& h = band.header;
    *out_ += Say("  band %u: lines %u to %u (%u high, %u wide), %u record bytes, %zu records\n", ++band_,
                 std::uint16_t{h.top}, std::uint16_t{h.bottom}, std::uint16_t{h.height}, std::uint16_t{h.width},
                 std::uint32_t{h.recordBytes}, band.records.size());
    unsigned index = 0;
    for (const SpoolRecord& record : band.records) {
      // The name can be null for a type that has none, and null must not reach %s, hence the
      // fallback text below.
      const char* name = RecordTypeName(record.type);
      *out_ += Say("    record %u: type %u %s, %zu bytes: ", ++index, record.type, name ? name : "(unknown)",
                   record.data.size());
      // The view's held type selects the Describe overload, so a type added to RecordView needs
      // its own overload here. The description is appended outside Say, whose buffer would cut
      // long ones.
      RecordView view;
      DecodeRecord(record.type, record.data, &view, nullptr);  // the reader has checked it
      *out_ += std::visit([](const auto& v) { return Describe(v); }, view) + "\n";
    }
    return true;
  }

 private:
  std::string* out_;
  unsigned band_ = 0;
};

}  // namespace

// Pulls chunks from read until it returns 0 and hands the text on after each chunk, so the whole
// dump is never held here. Returns true when both the feeding and the final check succeed;
// otherwise the last text written is the error line.
bool DumpBandSpoolStream(const std::function<std::size_t(std::span<std::uint8_t>)>& read,
                         const std::function<void(std::string_view)>& write) {
  // Shared with the dumper through a pointer, so it is declared first and outlives it.
  std::string text;
  Dumper dumper(&text);
  BandSpoolReader reader(dumper);
  std::vector<std::uint8_t> chunk(1 << 16);
  bool ok = true;
  // Testing ok before calling read means that no more input is taken once a chunk has failed.
  for (std::size_t n; ok && (n = read(chunk)) > 0;) {
    ok = reader.Feed(std::span(chunk.data(), n));
    // Written even when Feed has just failed, so the pages and bands decoded before the fault
    // appear ahead of the error.
    write(text);
    text.clear();
  }
  // Finish is reached only if every chunk was accepted; a stream that already failed goes straight
  // to its error message.
  if (ok && reader.Finish()) {
    write(Say("end of the job, %llu bytes\n", static_cast<unsigned long long>(reader.offset())));
    return true;
  }
  write("error " + reader.error().message + "\n");
  return false;
}

// Replaces what out held, then runs the stream version over memory. On failure out still keeps the
// text up to and including the error line.
bool DumpBandSpoolJob(std::span<const std::uint8_t> bytes, std::string* out) {
  *out = Say("band spool job of %zu bytes\n", bytes.size());
  std::size_t at = 0;
  return DumpBandSpoolStream(
      [&](std::span<std::uint8_t> buffer) {
        // Never passes the end, so the subtraction cannot wrap. With 100000 bytes the calls return
        // 65536, 34464 and then 0, which ends the loop.
        const std::size_t n = std::min(buffer.size(), bytes.size() - at);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, buffer.begin());
        at += n;
        return n;
      },
      [&](std::string_view piece) { *out += piece; });
}

}  // namespace mfp::journal
