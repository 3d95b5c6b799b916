// The band spool job: the RAW stream in which both print journals hand a
// document to the print monitor, the records and payloads it is made of, the
// containers that hold a job while it is recorded, the one writer and the
// one reader.
//
// Stream, front to back, never sought:
//   JobHeader (114 bytes: JobSettings + u16 page count)
//   per page: u16 count of the bands that follow,
//             per band: BandHeader (12 bytes), then its records
//             (u16 type, u32 data length, data)
//   nothing after the last page.
// Every value is little-endian and packed. The record types of both
// journals (4, 5, 76, 80, 81, 84 and 77, 100 to 103, 184) are decoded here;
// every other type is carried and skipped by its length.
//
// The reader is meant for bytes that any user can submit to a printer: every
// count and length is checked against what remains and against the record's
// own limits, and a stream that is truncated, oversized or inconsistent is
// refused with a message that says where and why. It never reads outside its
// input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/kernel/wintypes.h"

namespace mfp::journal {

// ---- Little-endian fields ----
//
// A stored integer as its bytes, lowest first. Records built from these keep
// their layout on any host, have alignment 1, and read and write like the
// plain integer they hold.
template <class T>
struct LeInt {
  static_assert(std::is_integral_v<T>);
  std::array<std::uint8_t, sizeof(T)> bytes{};

  constexpr LeInt() = default;
  constexpr LeInt(T value) { Set(value); }  // NOLINT: converts like the integer
  constexpr operator T() const {            // NOLINT
    std::make_unsigned_t<T> v = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<std::make_unsigned_t<T>>((v << 8) | bytes[i]);
    return static_cast<T>(v);
  }
  constexpr LeInt& operator=(T value) {
    Set(value);
    return *this;
  }

 private:
  constexpr void Set(T value) {
    auto v = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
};
using LeU16 = LeInt<std::uint16_t>;
using LeI16 = LeInt<std::int16_t>;
using LeU32 = LeInt<std::uint32_t>;
using LeI32 = LeInt<std::int32_t>;
static_assert(sizeof(LeU16) == 2 && alignof(LeU16) == 1 && sizeof(LeU32) == 4 && alignof(LeU32) == 1);

// A record of fixed layout: alignment 1, no padding, copied as bytes.
template <class T>
concept FixedRecord = std::is_trivially_copyable_v<T> && alignof(T) == 1;

// ---- Job settings and framing ----

// The 112-byte settings of a job. The Windows 98 journal gets them from the
// 16-bit driver; the Windows 2000 journal builds them from the job's device
// mode. The margins are millimetres in what the driver gives and dots in the
// JobHeader (in portrait order).
struct JobSettings {
  LeU16 bandWidth;   // the sheet's shorter side in dots
  LeU16 bandHeight;  // band height announced for the job
  LeU16 pageWidth;   // page sides in dots, in the job's orientation
  LeU16 pageHeight;
  LeU16 reserved8;
  LeU16 colorSelector;
  LeU16 planeCount;  // 1, 3, 4 or 6
  LeU16 mediaIndex;  // DEVMODE media type - 259
  std::array<char, 40> printerName{};  // ANSI, NUL-terminated; copy jobs: port name at byte 48
  LeU16 resolution;                  // dots per inch
  LeU16 sheetFeeder;                 // 1 sheet feeder, 0 manual feed
  LeU16 orientation;                 // 1 portrait, 2 landscape
  LeU16 reverseOrder;
  LeU16 paperSize;  // DEVMODE paper code
  LeU16 copies;
  LeU32 highResolution;  // non-zero (any of the 32 bits): 1200 dpi
  LeU16 brightness;      // the six colour adjustments: signed, in the low byte
  LeU16 contrast;
  LeU16 saturation;
  LeU16 redAdjust;
  LeU16 greenAdjust;
  LeU16 blueAdjust;
  LeU16 pagesPerSheet;  // 1, 2, 4 or 6
  LeU16 reserved86;
  LeU16 posterTiles;  // 1, 4 or 9
  LeU16 reserved90;
  LeU16 leftMargin;
  LeU16 topMargin;
  LeU16 rightMargin;
  LeU16 bottomMargin;
  LeU16 alignA;  // head alignment values, low byte
  LeU16 alignB;
  LeU16 alignC;
  LeU16 alignD;
  LeU16 reserved108;
  LeU16 deviceOption;  // low byte, for the print command processor
};
static_assert(FixedRecord<JobSettings> && sizeof(JobSettings) == 112);
static_assert(offsetof(JobSettings, bandHeight) == 2 && offsetof(JobSettings, pageWidth) == 4);
static_assert(offsetof(JobSettings, pageHeight) == 6 && offsetof(JobSettings, reserved8) == 8);
static_assert(offsetof(JobSettings, colorSelector) == 10 && offsetof(JobSettings, planeCount) == 12);
static_assert(offsetof(JobSettings, mediaIndex) == 14 && offsetof(JobSettings, printerName) == 16);
static_assert(offsetof(JobSettings, resolution) == 56 && offsetof(JobSettings, sheetFeeder) == 58);
static_assert(offsetof(JobSettings, orientation) == 60 && offsetof(JobSettings, reverseOrder) == 62);
static_assert(offsetof(JobSettings, paperSize) == 64 && offsetof(JobSettings, copies) == 66);
static_assert(offsetof(JobSettings, highResolution) == 68 && offsetof(JobSettings, brightness) == 72);
static_assert(offsetof(JobSettings, contrast) == 74 && offsetof(JobSettings, saturation) == 76);
static_assert(offsetof(JobSettings, redAdjust) == 78 && offsetof(JobSettings, greenAdjust) == 80);
static_assert(offsetof(JobSettings, blueAdjust) == 82 && offsetof(JobSettings, pagesPerSheet) == 84);
static_assert(offsetof(JobSettings, reserved86) == 86 && offsetof(JobSettings, posterTiles) == 88);
static_assert(offsetof(JobSettings, reserved90) == 90 && offsetof(JobSettings, leftMargin) == 92);
static_assert(offsetof(JobSettings, topMargin) == 94 && offsetof(JobSettings, rightMargin) == 96);
static_assert(offsetof(JobSettings, bottomMargin) == 98 && offsetof(JobSettings, alignA) == 100);
static_assert(offsetof(JobSettings, alignB) == 102 && offsetof(JobSettings, alignC) == 104);
static_assert(offsetof(JobSettings, alignD) == 106 && offsetof(JobSettings, reserved108) == 108);
static_assert(offsetof(JobSettings, deviceOption) == 110);

// Where the port name of a copy job stands inside printerName (byte 48 of
// the settings), and how long it may be.
inline constexpr std::size_t kCopyPortNameOffset = 32;
inline constexpr std::size_t kCopyPortNameRoom = 8;

// The printer name: the bytes before the first NUL within the 40 (all 40
// when there is none). The port name of a copy job likewise within its 8.
std::string PrinterNameOf(const JobSettings& settings);
std::string CopyPortNameOf(const JobSettings& settings);

// The settings as they stand at the end of the document and the number of
// pages that follow: written in one piece, first in the stream.
struct JobHeader {
  JobSettings settings;
  LeU16 pageCount;
};
static_assert(FixedRecord<JobHeader> && sizeof(JobHeader) == 114 && offsetof(JobHeader, pageCount) == 112);

struct BandHeader {
  LeU16 top;          // first line of the band on the sheet
  LeU16 bottom;       // top + height: the first line after it
  LeU16 width;        // columns
  LeU16 height;       // lines
  LeU32 recordBytes;  // sum over the band's records of 6 + data length
};
static_assert(FixedRecord<BandHeader> && sizeof(BandHeader) == 12);
static_assert(offsetof(BandHeader, bottom) == 2 && offsetof(BandHeader, width) == 4);
static_assert(offsetof(BandHeader, height) == 6 && offsetof(BandHeader, recordBytes) == 8);

struct BandRecordHeader {
  LeU16 type;
  LeU32 length;  // bytes of data that follow
};
static_assert(FixedRecord<BandRecordHeader> && sizeof(BandRecordHeader) == 6);
static_assert(offsetof(BandRecordHeader, length) == 2);

enum RecordType : std::uint16_t {
  kPenOutputRecord = 4,
  kBrushOutputRecord = 5,
  kBitBltRecord = 76,
  kScaledImageRecord = 77,  // Windows 2000 journal
  kDibImageRecord = 80,
  kStretchDibRecord = 81,
  kTextRecord = 84,
  kImageRecord = 100,      // Windows 2000 journal
  kBrushFillRecord = 101,  // Windows 2000 journal
  kPolylineRecord = 102,   // Windows 2000 journal
  kAreaFillRecord = 103,   // Windows 2000 journal
  kGlyphsRecord = 184,     // Windows 2000 journal
};
// The payload name of a record type ("TextRecord", ...), or null.
const char* RecordTypeName(std::uint16_t type);

// A page with no drawing carries one type-84 record of this many zero bytes
// in its first band, so that every page has at least one band.
inline constexpr std::uint32_t kEmptyPageRecordLength = 26;

inline constexpr std::uint32_t kSrcCopy = 0x00CC0020;

// Bytes of one image row of `width` pixels of `bytesPerPixel`, padded to 4.
constexpr std::uint64_t RowBytes(std::uint64_t width, std::uint64_t bytesPerPixel) {
  return (width * bytesPerPixel + 3) / 4 * 4;
}

// ---- Sheet geometry ----

// Lines of a band: 800 at 300 dpi, 400 at any other resolution.
std::uint16_t BandHeightFor(std::uint16_t resolution);
// Whole millimetres to dots, truncated: mm x resolution x 10 / 254 (5 mm at
// 300 dpi is 59 dots). Computed without overflow; a result beyond 16 bits
// is held at 65535.
std::uint16_t MillimetresToDots(std::uint16_t millimetres, std::uint16_t resolution);
// The margins of a landscape page in the portrait order of the sheet: new
// top = left, left = bottom, bottom = right, right = top.
void TurnMarginsToPortrait(JobSettings& settings);

// ---- Record payloads ----
//
// Coordinates are those of the sheet in print orientation, in dots: x from
// the band's left edge, y in page lines numbered as the BandHeader's.

// The first 12 bytes of the caller's physical pen (inside type 4).
struct PenCopy {
  LeU16 style;
  std::array<std::uint8_t, 6> carried{};
  LeU32 colour;  // COLORREF
};
static_assert(FixedRecord<PenCopy> && sizeof(PenCopy) == 12 && offsetof(PenCopy, colour) == 8);

// Bytes 10..279 of the caller's physical brush (inside types 5 and 76).
struct PhysicalBrushCopy {
  std::uint8_t patternKind = 0;  // 0x88/0x8C: pattern A; 0x90: pattern B and built-in hatches; else colour pattern
  std::uint8_t carried = 0;
  LeU16 style;         // 0 solid, 2 hatched, 3 and 7 pattern
  LeU32 colour;        // solid colour; colour of clear pattern bits
  LeU16 hatch;         // 0..5
  LeU32 secondColour;  // colour of set pattern bits
  std::array<std::uint8_t, 32> monoPatternA{};  // 8 rows of 4 bytes, top first, MSB leftmost
  std::array<std::uint8_t, 32> monoPatternB{};
  std::array<std::uint8_t, 192> colourPattern{};  // 8 x 8 pixels, top row first, blue green red
};
static_assert(FixedRecord<PhysicalBrushCopy> && sizeof(PhysicalBrushCopy) == 270);
static_assert(offsetof(PhysicalBrushCopy, style) == 2 && offsetof(PhysicalBrushCopy, colour) == 4);
static_assert(offsetof(PhysicalBrushCopy, hatch) == 8 && offsetof(PhysicalBrushCopy, secondColour) == 10);
static_assert(offsetof(PhysicalBrushCopy, monoPatternA) == 14 && offsetof(PhysicalBrushCopy, monoPatternB) == 46);
static_assert(offsetof(PhysicalBrushCopy, colourPattern) == 78);

// Geometry styles of types 4 and 5.
enum OutputStyle : std::uint16_t {
  kScanlineStyle = 4,           // first point: the line in y; then spans (first column, column after)
  kPolyScanlineStyle = 5,       // scans of (n, top, bottom, n columns, n)
  kPolylineStyle = 18,          // segments x1, y1, x2, y2; pen only
  kColumnScanlineStyle = 152,   // first point: the column in x; then runs (first line, line after)
  kColumnPolyScanlineStyle = 153,  // scans of (n, right, left, n lines, n)
};

// Type 4, PenOutputRecord: this header, then the geometry.
struct PenOutputHeader {
  LeU16 style;
  LeU16 count;  // points (styles 4, 18, 152) or scans (5, 153)
  PenCopy pen;
};
static_assert(FixedRecord<PenOutputHeader> && sizeof(PenOutputHeader) == 16 && offsetof(PenOutputHeader, pen) == 4);

// Type 5, BrushOutputRecord of styles 4 and 152.
struct BrushPointsHeader {
  LeU16 style;
  LeU16 count;
  PhysicalBrushCopy brush;
};
static_assert(FixedRecord<BrushPointsHeader> && sizeof(BrushPointsHeader) == 274 &&
              offsetof(BrushPointsHeader, brush) == 4);

// Type 5, BrushOutputRecord of styles 5 and 153.
struct BrushScansHeader {
  LeU16 style;
  LeU16 count;
  LeI32 rop2;  // the DRAWMODE's binary raster operation, sign-extended
  PhysicalBrushCopy brush;
};
static_assert(FixedRecord<BrushScansHeader> && sizeof(BrushScansHeader) == 278 &&
              offsetof(BrushScansHeader, rop2) == 4 && offsetof(BrushScansHeader, brush) == 8);

struct OutputPoint {
  LeI32 x;
  LeI32 y;
};
static_assert(FixedRecord<OutputPoint> && sizeof(OutputPoint) == 8);

// One segment of a style-18 polyline: two points of the geometry.
struct PolylineSegment {
  LeI32 x1, y1, x2, y2;
};
static_assert(FixedRecord<PolylineSegment> && sizeof(PolylineSegment) == 16);

// The segment that ends a run of connected segments.
inline constexpr std::int32_t kPenUpMarker[4] = {-3, 3, 3, -3};

// Type 76, BitBltRecord: this header (283 bytes), then with a source the
// SourceBitmapHeader and the image, bottom row first.
struct BitBltHeader {
  LeU16 x, y, width, height;
  LeU32 rop3;
  PhysicalBrushCopy brush;  // zero without a brush
  std::uint8_t hasSource = 0;  // 1: a source image follows
};
static_assert(FixedRecord<BitBltHeader> && sizeof(BitBltHeader) == 283 && offsetof(BitBltHeader, rop3) == 8 &&
              offsetof(BitBltHeader, brush) == 12 && offsetof(BitBltHeader, hasSource) == 282);

struct SourceBitmapHeader {
  LeU16 type;  // first word of the caller's device bitmap (BitBlt), 0 (DevStretchBlt)
  LeU16 width;
  LeU16 height;
  LeU16 rowBytes;
  std::uint8_t planes = 0;        // 1
  std::uint8_t bitsPerPixel = 0;  // 8 (from a 1-bit source: 255 set, 0 clear) or 24
  LeU32 reserved;             // 0
};
static_assert(FixedRecord<SourceBitmapHeader> && sizeof(SourceBitmapHeader) == 14 &&
              offsetof(SourceBitmapHeader, planes) == 8 && offsetof(SourceBitmapHeader, reserved) == 10);
inline constexpr std::size_t kBitBltImageOffset = sizeof(BitBltHeader) + sizeof(SourceBitmapHeader);  // 297

// Type 80, DibImageRecord: this header, then 24-bit rows bottom-up, row
// bytes RowBytes(width, 3); spare bytes may follow.
struct DibImageHeader {
  LeU16 x, y, width, height;
};
static_assert(FixedRecord<DibImageHeader> && sizeof(DibImageHeader) == 8);

// Type 81, StretchDibRecord: this header, then rowsLength bytes: the source
// rows (24-bit, bottom-up, RowBytes(sourceWidth, 3)), then spare rows, the
// first of which is the neighbour row that the band scaler reads.
struct StretchDibHeader {
  LeI16 x, y;
  LeU16 width, height;          // destination
  LeU16 sourceX, sourceY;       // always 0
  LeU16 sourceWidth, sourceHeight;
  LeU32 rop3;
  LeU32 rowsLength;  // bytes that follow, spare rows included
};
static_assert(FixedRecord<StretchDibHeader> && sizeof(StretchDibHeader) == 24 &&
              offsetof(StretchDibHeader, sourceWidth) == 12 && offsetof(StretchDibHeader, rop3) == 16 &&
              offsetof(StretchDibHeader, rowsLength) == 20);

// Type 84, TextRecord: this header, the opaque rectangle when options is 2,
// then `count` glyph entries.
struct TextRecordHeader {
  LeI32 x;      // left column of the first glyph
  LeI32 y;      // top line of the glyph rows
  LeI32 count;  // glyph entries
  LeI32 rows;   // lines of every glyph bitmap
  LeU32 textColour;
  LeU32 backColour;
  LeU16 backMode;  // 1 transparent, 2 opaque
  LeU16 options;   // 2: an opaque rectangle follows
};
static_assert(FixedRecord<TextRecordHeader> && sizeof(TextRecordHeader) == 28 &&
              offsetof(TextRecordHeader, textColour) == 16 && offsetof(TextRecordHeader, backMode) == 24 &&
              offsetof(TextRecordHeader, options) == 26);
inline constexpr std::uint16_t kTextOpaqueRectOption = 2;

struct OpaqueRect {
  LeU16 left, top, right, bottom;
};
static_assert(FixedRecord<OpaqueRect> && sizeof(OpaqueRect) == 8);

// A glyph entry: this header, then rows x RowBytes(width, 1) bytes, 255 ink,
// 0 none, bottom row first.
struct GlyphEntryHeader {
  LeU32 width;
  LeU16 advance;
  LeU32 rows;
};
static_assert(FixedRecord<GlyphEntryHeader> && sizeof(GlyphEntryHeader) == 10 &&
              offsetof(GlyphEntryHeader, advance) == 4 && offsetof(GlyphEntryHeader, rows) == 6);

// ---- Payloads of the Windows 2000 journal ----
//
// Types 77 and 100 (images), 101 (brush fill), 102 (polyline), 103 (area
// fill) and 184 (glyphs). Their coordinates are sheet dots in print
// orientation like those above; they are signed 32-bit values unless a
// field says otherwise.

// A rectangle: left, top, right, bottom; right and bottom exclusive.
struct Rect32 {
  LeI32 left, top, right, bottom;
};
static_assert(FixedRecord<Rect32> && sizeof(Rect32) == 16 && offsetof(Rect32, bottom) == 12);

// One batch of the rectangles of a complex clip, as the graphics journal of
// the Windows 2000 driver sends them; record 101 carries a copy.
inline constexpr std::uint32_t kClipRectsPerBlock = 50;
struct ClipRectBlock {
  LeU32 more;   // not 0: another block of the same call follows
  LeU32 count;  // rectangles used, 0 to 50
  std::array<Rect32, kClipRectsPerBlock> rects{};
};
static_assert(FixedRecord<ClipRectBlock> && sizeof(ClipRectBlock) == 808 && offsetof(ClipRectBlock, count) == 4 &&
              offsetof(ClipRectBlock, rects) == 8);

// Types 77 (BandRecordScaledImage, scaled to the destination when it is
// replayed) and 100 (BandRecordImage, drawn 1:1): this header, then
// rowsLength bytes of 24-bit rows, bottom row first, RowBytes(sourceWidth,
// 3) each. Type 100 holds sourceHeight rows; type 77 one or two more: on a
// portrait page a copy of the part's bottom row first and the source row
// above the part last, on a landscape page the column left of the part,
// turned into the last row.
struct ImageRecordHeader {
  LeI16 x, y, width, height;     // destination
  LeI16 sourceX, sourceY;        // always 0
  LeI16 sourceWidth, sourceHeight;
  LeU32 rop3;        // SRCCOPY
  LeU32 rowsLength;  // bytes of rows that follow
};
static_assert(FixedRecord<ImageRecordHeader> && sizeof(ImageRecordHeader) == 24 &&
              offsetof(ImageRecordHeader, sourceWidth) == 12 && offsetof(ImageRecordHeader, rop3) == 16 &&
              offsetof(ImageRecordHeader, rowsLength) == 20);

// The part of the driver's brush description that records 101 and 103
// carry: the first bytes of its 32-byte head.
inline constexpr std::size_t kBrushHeadBytes = 29;

// Type 101, BandRecordBrushFill: this header, brushLength bytes of brush
// data, the BrushPatternHeader, the pattern rows, a u32 clip complexity and,
// for complexity 3, the call's ClipRectBlock.
struct BrushFillHeader {
  LeU32 operation;
  Rect32 fill;  // turned into the sheet on a landscape page
  LeU32 brushColour;
  LeU32 brushLength;
  std::array<std::uint8_t, kBrushHeadBytes> brushHead{};
};
static_assert(FixedRecord<BrushFillHeader> && sizeof(BrushFillHeader) == 57 && offsetof(BrushFillHeader, fill) == 4 &&
              offsetof(BrushFillHeader, brushColour) == 20 && offsetof(BrushFillHeader, brushLength) == 24 &&
              offsetof(BrushFillHeader, brushHead) == 28);

// The pattern of a brush fill: 24-bit rows, bottom row first, `stride`
// bytes each; all zero without a pattern.
struct BrushPatternHeader {
  std::uint8_t orientation = 0;  // 1 portrait, 2 landscape
  LeU16 reserved;
  LeU16 width, height, stride;
  std::uint8_t present = 0;       // 1 with a pattern
  std::uint8_t bitsPerPixel = 0;  // 24 with a pattern
  LeU32 reserved8;
};
static_assert(FixedRecord<BrushPatternHeader> && sizeof(BrushPatternHeader) == 15 &&
              offsetof(BrushPatternHeader, width) == 3 && offsetof(BrushPatternHeader, present) == 9 &&
              offsetof(BrushPatternHeader, bitsPerPixel) == 10);
inline constexpr std::uint32_t kComplexClip = 3;

// Type 102, BandRecordPolyline: this header, then count points (x, y), two
// a segment.
struct PolylineRecordHeader {
  LeU16 count;
  LeU32 colour;
  LeI32 clipTop, clipLeft, clipRight, clipBottom;  // along the bands first
};
static_assert(FixedRecord<PolylineRecordHeader> && sizeof(PolylineRecordHeader) == 22 &&
              offsetof(PolylineRecordHeader, colour) == 2 && offsetof(PolylineRecordHeader, clipTop) == 6 &&
              offsetof(PolylineRecordHeader, clipBottom) == 18);

// Type 103, BandRecordAreaFill: this header, brushLength bytes of brush
// data, then count points (x, y): the first and the last pixel of each
// span, both inclusive, row by row from the top.
inline constexpr std::uint16_t kAreaFillKind = 4;
struct AreaFillHeader {
  LeU16 kind;   // 4
  LeU16 count;  // points, two a span
  LeU32 mix;    // foreground raster operation in the low byte, background in the next
  LeU16 reserved8;
  std::uint8_t reserved10 = 0;
  std::uint8_t bitsPerPixel = 0;  // 24
  LeU32 reserved12;
  LeU32 colour;
  Rect32 clip;  // as the call gave it, not turned
  std::uint8_t orientation = 0;
  LeU32 brushLength;
  std::array<std::uint8_t, kBrushHeadBytes> brushHead{};
};
static_assert(FixedRecord<AreaFillHeader> && sizeof(AreaFillHeader) == 70 && offsetof(AreaFillHeader, mix) == 4 &&
              offsetof(AreaFillHeader, bitsPerPixel) == 11 && offsetof(AreaFillHeader, colour) == 16 &&
              offsetof(AreaFillHeader, clip) == 20 && offsetof(AreaFillHeader, orientation) == 36 &&
              offsetof(AreaFillHeader, brushLength) == 37 && offsetof(AreaFillHeader, brushHead) == 41);

// Type 184, BandRecordGlyphs: this header, count descriptors, then the
// pixels of every glyph, width x height bytes each (0xFF set, 0 clear),
// glyph after glyph without padding.
struct GlyphsRecordHeader {
  Rect32 bounds;  // of the text, turned into the sheet on a landscape page
  LeU32 count;
  LeU32 colour;
  LeI32 clipLeft, clipRight, clipTop, clipBottom;
};
static_assert(FixedRecord<GlyphsRecordHeader> && sizeof(GlyphsRecordHeader) == 40 &&
              offsetof(GlyphsRecordHeader, count) == 16 && offsetof(GlyphsRecordHeader, clipLeft) == 24 &&
              offsetof(GlyphsRecordHeader, clipBottom) == 36);

// A glyph: its bitmap has its top-left corner at (x + originX, y + originY).
// The graphics journal sends the same 24 bytes.
struct GlyphDescriptor {
  LeI32 x, y, originX, originY, width, height;
};
static_assert(FixedRecord<GlyphDescriptor> && sizeof(GlyphDescriptor) == 24 && offsetof(GlyphDescriptor, width) == 16);

// ---- Decoded payloads ----
//
// Views into a record's data: valid as long as the data they were decoded
// from. DecodeRecord checked every count and length, so the accessors
// cannot fail.

struct Point32 {
  std::int32_t x, y;
  friend bool operator==(const Point32&, const Point32&) = default;
};
struct Segment32 {
  std::int32_t x1, y1, x2, y2;
  bool IsPenUp() const;
  friend bool operator==(const Segment32&, const Segment32&) = default;
};

// One scan of styles 5 and 153: (first, second) are (top, bottom) or
// (right, left); the values come in pairs.
struct ScanView {
  std::uint16_t first = 0;
  std::uint16_t second = 0;
  std::span<const std::uint8_t> values;  // count() little-endian 16-bit values
  std::size_t count() const { return values.size() / 2; }
  std::uint16_t value(std::size_t i) const;
};

// Types 4 and 5.
struct OutputRecordView {
  std::uint16_t type = 0;
  std::uint16_t style = 0;
  std::uint16_t count = 0;
  PenCopy pen{};                // type 4
  PhysicalBrushCopy brush{};    // type 5
  std::int32_t rop2 = 0;        // type 5, styles 5 and 153
  std::span<const std::uint8_t> geometry;

  std::vector<Point32> Points() const;      // styles 4 and 152
  std::vector<Segment32> Segments() const;  // style 18
  std::vector<ScanView> Scans() const;      // styles 5 and 153
};

struct BitBltView {
  BitBltHeader header{};
  std::optional<SourceBitmapHeader> source;
  std::span<const std::uint8_t> image;  // source height x row bytes
  std::span<const std::uint8_t> spare;  // what follows the image
};

struct DibImageView {
  DibImageHeader header{};
  std::uint32_t rowBytes = 0;
  std::span<const std::uint8_t> rows;  // height x row bytes
  std::span<const std::uint8_t> spare;
};

struct StretchDibView {
  StretchDibHeader header{};
  std::uint32_t rowBytes = 0;
  std::span<const std::uint8_t> rows;       // source height x row bytes
  std::span<const std::uint8_t> neighbour;  // the first spare row
  std::span<const std::uint8_t> spare;      // every spare byte, the neighbour row included
};

struct GlyphView {
  std::uint32_t width = 0;
  std::uint16_t advance = 0;
  std::uint32_t rows = 0;
  std::uint32_t rowBytes = 0;
  std::span<const std::uint8_t> bitmap;  // rows x row bytes
};

struct TextRecordView {
  TextRecordHeader header{};  // options 0 for the 26-byte EmptyPageRecord
  bool emptyPage = false;     // the 26-byte form
  std::optional<OpaqueRect> opaque;
  std::vector<GlyphView> glyphs;
  std::span<const std::uint8_t> spare;  // bytes after the last entry
};

// Types 77 and 100.
struct ImageRecordView {
  std::uint16_t type = 0;
  ImageRecordHeader header{};
  std::uint32_t rowBytes = 0;
  std::uint32_t rowCount = 0;          // rows the record holds (rowsLength / rowBytes)
  std::span<const std::uint8_t> rows;  // all of them
  // The source image, sourceHeight rows: for type 77 from the second row
  // when the record holds two rows more (the upright form leads with a copy
  // of the bottom row), else from the first; then, for type 77, the
  // neighbour row that the band scaler reads after them.
  std::span<const std::uint8_t> source;
  std::span<const std::uint8_t> neighbour;
};

struct BrushFillView {
  BrushFillHeader header{};
  std::span<const std::uint8_t> brushData;
  BrushPatternHeader pattern{};
  std::span<const std::uint8_t> patternRows;  // height x stride
  std::uint32_t complexity = 0;
  std::optional<ClipRectBlock> clip;  // complexity 3
};

struct PolylineRecordView {
  PolylineRecordHeader header{};
  std::span<const std::uint8_t> points;
  std::vector<Point32> Points() const;
};

struct AreaFillView {
  AreaFillHeader header{};
  std::span<const std::uint8_t> brushData;
  std::span<const std::uint8_t> points;
  std::vector<Point32> Points() const;
};

struct GlyphPixelsView {
  GlyphDescriptor descriptor{};
  std::span<const std::uint8_t> pixels;  // width x height
};

struct GlyphsView {
  GlyphsRecordHeader header{};
  std::vector<GlyphPixelsView> glyphs;
};

// A type this reader does not decode.
struct OtherRecordView {
  std::uint16_t type = 0;
  std::span<const std::uint8_t> data;
};

using RecordView = std::variant<OtherRecordView, OutputRecordView, BitBltView, DibImageView, StretchDibView,
                                TextRecordView, ImageRecordView, BrushFillView, PolylineRecordView, AreaFillView,
                                GlyphsView>;

// Decodes the payload of a record of `type`. False with the reason in
// *problem when a count, a length or a field contradicts the record.
bool DecodeRecord(std::uint16_t type, std::span<const std::uint8_t> data, RecordView* out, std::string* problem);

// ---- Writing ----

// Where a writer puts the stream, piece by piece.
class SpoolSink {
 public:
  virtual ~SpoolSink() = default;
  // False when the piece could not be taken whole; the writer stops there.
  bool Write(std::span<const std::uint8_t> bytes);
  template <FixedRecord T>
  bool WriteRecord(const T& record) {
    return Write({reinterpret_cast<const std::uint8_t*>(&record), sizeof(T)});
  }
  std::uint64_t written() const { return written_; }
  // What was written so far goes out now, apart from what follows (a
  // printer sink's write of its own); a sink that keeps the bytes has
  // nothing to do.
  virtual bool EndPiece() { return true; }

 protected:
  virtual bool Put(std::span<const std::uint8_t> bytes) = 0;

 private:
  std::uint64_t written_ = 0;
};

class MemorySink final : public SpoolSink {
 public:
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 protected:
  bool Put(std::span<const std::uint8_t> bytes) override;

 private:
  std::vector<std::uint8_t> bytes_;
};

// The spooler as the sink. The writer's many small pieces (a record's
// type, its length, its data) are gathered into WritePrinter calls of
// kPieceBytes; a piece at least that large goes out as it is. The bytes and
// their order are those of the pieces. Flush must be called at the end: it
// writes what is gathered. A short or failed write fails the piece (or the
// flush) and every later one.
class PrinterSink final : public SpoolSink {
 public:
  static constexpr std::size_t kPieceBytes = std::size_t{256} << 10;

  explicit PrinterSink(HANDLE printer) : printer_(printer) {}
  bool Flush();
  bool EndPiece() override { return Flush(); }
  // WritePrinter calls made so far.
  std::uint64_t calls() const { return calls_; }

 protected:
  bool Put(std::span<const std::uint8_t> bytes) override;

 private:
  bool Send(std::span<const std::uint8_t> bytes);

  HANDLE printer_;
  std::vector<std::uint8_t> gathered_;
  std::uint64_t calls_ = 0;
  bool failed_ = false;
};

// Record buffers of bands that were printed, kept for the bands of the next
// pages and jobs: a band's bytes then land in memory that is already mapped,
// instead of costing a page fault for every 4 KiB of it. Holds at most its
// limit of buffers (kMaxBytes, the records of about one 600-dpi photo page,
// unless it is given one); what does not fit is freed. Safe to use from any
// thread.
class BandBufferPool {
 public:
  static constexpr std::size_t kMaxBytes = std::size_t{128} << 20;
  // A pool of its own that holds at most `maxBytes`.
  explicit BandBufferPool(std::size_t maxBytes = kMaxBytes) : maxBytes_(maxBytes) {}
  // The buffers of the process's print jobs.
  static BandBufferPool& Shared();

  // An empty buffer with room for at least `bytes` (the smallest one kept
  // that has it), or an empty buffer without room when none has.
  std::vector<std::uint8_t> Take(std::size_t bytes);
  // Keeps the buffer's memory for a later Take, while the pool has room.
  void Give(std::vector<std::uint8_t>&& buffer);
  std::size_t bytesHeld() const;

 private:
  const std::size_t maxBytes_;
  mutable std::mutex lock_;
  std::vector<std::vector<std::uint8_t>> free_;
  std::size_t bytes_ = 0;
};

// ---- Pages kept out of memory ----
//
// A journal holds the pages of a document until it ends, because the header
// that opens the stream counts them and the pages may go out last first. So
// that a long document costs the memory of a few pages, not of all of them,
// the records of finished pages go into a temporary file once the finished
// pages held pass a budget (PageSpill): each band with records is written
// there in its stream form, header and records, and keeps only its header;
// when the job is spooled the band copies those bytes back into the stream.
// The stream is the same byte for byte.

// The temporary file: in the machine's temporary folder, opened for this
// process alone and deleted when it is closed. Appends are gathered and
// written a MiB at a time.
class SpillFile {
 public:
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

  // A new file; null when none can be made (the pages then stay in memory).
  static std::shared_ptr<SpillFile> Create();
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Appends bytes at the end; false once a write has failed.
  bool Append(std::span<const std::uint8_t> bytes);
  // Writes what is gathered; false when the file fails a write (it then
  // takes nothing more).
  bool Flush();
  // Bytes appended so far: where the next ones go.
  std::uint64_t size() const { return written_ + gathered_.size(); }
  // Copies the `length` bytes at `at` (written, not only gathered) into the
  // sink a MiB at a time; false when the file fails a read or the sink a
  // write.
  bool CopyTo(std::uint64_t at, std::uint64_t length, SpoolSink& sink) const;

 private:
  explicit SpillFile(HANDLE file) : file_(file) {}

  HANDLE file_;
  std::vector<std::uint8_t> gathered_;
  std::uint64_t written_ = 0;
  bool failed_ = false;
};

// Builds a record payload: fixed records and little-endian values appended
// in order.
class PayloadWriter {
 public:
  template <FixedRecord T>
  PayloadWriter& Put(const T& record) {
    return PutBytes({reinterpret_cast<const std::uint8_t*>(&record), sizeof(T)});
  }
  PayloadWriter& PutU16(std::uint16_t v) { return Put(LeU16(v)); }
  PayloadWriter& PutU32(std::uint32_t v) { return Put(LeU32(v)); }
  PayloadWriter& PutI32(std::int32_t v) { return Put(LeI32(v)); }
  PayloadWriter& PutBytes(std::span<const std::uint8_t> bytes);
  PayloadWriter& PutZeros(std::size_t n);
  std::size_t size() const { return bytes_.size(); }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// ---- Containers of a job being recorded ----

struct RecordNode {
  std::uint16_t type = 0;
  std::vector<std::uint8_t> data;  // the payload; its size is the data length

  // The u16 type, the u32 length and the data, as three pieces.
  bool Write(SpoolSink& sink) const;
};

class BandNode {
 public:
  BandNode(std::uint16_t top, std::uint16_t height, std::uint16_t width);

  std::uint16_t top() const { return top_; }
  std::uint16_t bottom() const { return bottom_; }
  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }
  // The BandHeader length: the sum of 6 + data length over the records.
  std::uint32_t recordBytes() const { return recordBytes_; }
  std::size_t recordCount() const { return file_ ? movedRecords_ : records_.size(); }
  const std::vector<RecordNode>& records() const { return records_; }
  BandHeader Header() const;

  // Links a record after the band's last one. False (and nothing added)
  // when the band's record bytes would no longer fit the 32-bit length of
  // its header, or when the band's records have gone to a file.
  bool AddRecord(std::uint16_t type, std::vector<std::uint8_t> data);

  // Nothing when the band holds no record; else its header and records.
  bool Write(SpoolSink& sink) const;

  // The band's records were written (by Write) into `file` at `at`: they
  // leave the band (returned, for their memory to be used again), and Write
  // copies those bytes from the file. records() is empty afterwards; the
  // header and the record count stay.
  std::vector<RecordNode> MovedTo(std::shared_ptr<const SpillFile> file, std::uint64_t at);
  bool inFile() const { return file_ != nullptr; }

 private:
  std::uint16_t top_, bottom_, width_, height_;
  std::uint32_t recordBytes_ = 0;
  std::vector<RecordNode> records_;
  std::shared_ptr<const SpillFile> file_;  // where the records are, once moved
  std::uint64_t fileAt_ = 0;
  std::size_t movedRecords_ = 0;
};

class PageNode {
 public:
  explicit PageNode(std::uint16_t bandHeight) : bandHeight_(bandHeight) {}

  std::uint16_t bandHeight() const { return bandHeight_; }
  std::uint16_t number = 0;  // the Windows 2000 journal numbers its pages
  std::vector<BandNode>& bands() { return bands_; }
  const std::vector<BandNode>& bands() const { return bands_; }

  // Cuts the page into bands from its two sides in either order: the band
  // width is the smaller, the length the larger.
  void SplitIntoBands(std::uint16_t a, std::uint16_t b);
  // Cuts a page of `length` lines into bands of the page's band height,
  // `width` columns wide; the last band takes the remainder (a full band
  // when the length is a multiple of the height).
  void CutBands(std::uint16_t width, std::uint16_t length);

  std::uint16_t BandsWithRecords() const;
  // The u16 count of bands with records, then those bands. A page without
  // records is written with its first band holding the EmptyPageRecord.
  bool Write(SpoolSink& sink) const;

 private:
  std::uint16_t bandHeight_;
  std::vector<BandNode> bands_;
};

// The job header, a piece of its own: a spooler's job gets it in a write
// before any page's data (and, on the Windows 98 side, before the job's
// first page starts).
bool WriteJobHeader(SpoolSink& sink, const JobHeader& header);

// What a journal's job does with its finished pages: it keeps them in
// memory while the finished pages it holds stay within the budget; every
// page finished after that goes into the temporary file. A page whose bands
// cannot be written there whole stays in memory as it is.
class PageSpill {
 public:
  static constexpr std::uint64_t kDefaultBudget = std::uint64_t{32} << 20;

  explicit PageSpill(std::uint64_t budget = kDefaultBudget) : budget_(budget) {}
  void SetBudget(std::uint64_t bytes) { budget_ = bytes; }

  // `page` takes no more records.
  void Finished(PageNode& page);
  // An empty buffer for a record of `bytes`: the memory of a record that
  // went to the file when one has room, so that the records of the next
  // pages land in memory that is already mapped.
  std::vector<std::uint8_t> Buffer(std::size_t bytes) { return buffers_.Take(bytes); }
  // Record bytes of the finished pages held in memory.
  std::uint64_t heldBytes() const { return held_; }
  // Pages whose records went to the file.
  std::size_t pagesInFile() const { return pagesInFile_; }

 private:
  bool MoveToFile(PageNode& page);

  static constexpr std::size_t kBufferBytes = std::size_t{32} << 20;

  std::uint64_t budget_;
  std::uint64_t held_ = 0;
  std::size_t pagesInFile_ = 0;
  std::shared_ptr<SpillFile> file_;
  bool unusable_ = false;  // no file could be made, or it failed
  BandBufferPool buffers_{kBufferBytes};
};

// ---- The Windows 98 journal's job ----

// One document of the Windows 98 journal from StartDoc32 to EndDoc32: per
// poster tile a list of pages (the finished ones and one open page at the
// end), spooled as one RAW job when the document ends.
class JournalJob {
 public:
  static constexpr unsigned kMaxTiles = 9;
  static constexpr std::size_t kMaxDocName = 1059;

  // Copies the settings, converts their margins to dots, gives every tile
  // its first open page and loads the image library from the system folder.
  // posterTiles outside 1..9 count as 1.
  JournalJob(const JobSettings& settings, std::string_view docName);
  // Frees everything; a spool document still open is aborted, so that no
  // half-written job reaches the printer.
  ~JournalJob();
  JournalJob(const JournalJob&) = delete;
  JournalJob& operator=(const JournalJob&) = delete;

  // Opens the printer named in the settings and starts a RAW document on it;
  // false (and no printer kept) when either fails.
  bool OpenSpoolJob();
  // Appends a fresh open page to every tile list. False when the job already
  // holds the most pages its header can count, or when memory runs out; the
  // open pages then stay as they are.
  bool StartNewPage();
  // Adds a record to band `bandIndex` of the open page of `tile`. False (and
  // nothing added) for a tile or band the page does not have, or when memory
  // or the band's 32-bit length runs out.
  bool AddBandRecord(unsigned tile, unsigned bandIndex, std::uint16_t type, std::vector<std::uint8_t> data);
  // With a block (JobSettings-shaped; only its copies are read) the copies
  // become the block's.
  void TakeCopies(const JobSettings* block);
  // With reverseOrder set: the finished pages of every tile in reverse
  // order; the open page stays last.
  void ReversePageLists();
  // Writes the band spool job to the printer and ends the document: the
  // header, one empty spooler page per page, then the finished pages tile by
  // tile. False when there is no printer, when the header would not be
  // readable (a page side of 0, an unusable resolution, margins wider than
  // the sheet) or when the spooler fails a call: the document is then
  // aborted, so that the spooler never holds a truncated stream.
  bool SpoolJob();

  const JobSettings& settings() const { return header_.settings; }
  JobSettings& settings() { return header_.settings; }
  const std::string& docName() const { return docName_; }
  std::uint32_t pageNodeCount() const { return pageNodeCount_; }  // page nodes made, 1 at the start
  unsigned tileCount() const { return static_cast<unsigned>(tiles_.size()); }
  PageNode& CurrentPage(unsigned tile) { return *tiles_.at(tile).back(); }
  const std::vector<std::unique_ptr<PageNode>>& Pages(unsigned tile) const { return tiles_.at(tile); }
  // Finished pages over all tiles: the page count of the header.
  std::size_t FinishedPages() const;
  // The header as SpoolJob writes it.
  JobHeader FinalHeader() const;
  // The stream as SpoolJob writes it, into any sink (no spooler pages).
  bool WriteStream(SpoolSink& sink) const;

  std::uint16_t subPage = 1;  // the N-up sub-page being drawn, from 1
  HANDLE printer() const { return printer_; }
  HMODULE imageLibrary() const { return imageLibrary_; }
  // Finished pages beyond the budget go to a temporary file (PageSpill).
  void SetSpillBudget(std::uint64_t bytes) { spill_.SetBudget(bytes); }
  const PageSpill& spill() const { return spill_; }

 private:
  bool WritePages(SpoolSink& sink) const;

  JobHeader header_{};
  std::string docName_;
  std::uint32_t pageNodeCount_ = 0;
  std::vector<std::vector<std::unique_ptr<PageNode>>> tiles_;
  PageSpill spill_;
  HANDLE printer_{};
  HMODULE imageLibrary_{};
};

// ---- Reading ----

enum class SpoolErrorCode {
  kNone,
  kTruncated,      // the stream ends before its last page
  kTrailingBytes,  // bytes after the last page
  kBadJobHeader,   // settings that cannot be printed (zero sides, resolution, margins)
  kBadPage,        // a band count the page cannot hold
  kBadBandHeader,  // inconsistent band geometry or length, bands out of order
  kTooLarge,       // a band longer than the reader takes
  kBadRecord,      // records that do not fill their band exactly
  kBadPayload,     // a payload that contradicts its own counts and lengths
  kStopped,        // the caller's visitor stopped the reading
};

struct SpoolError {
  SpoolErrorCode code = SpoolErrorCode::kNone;
  std::uint64_t offset = 0;  // stream offset of the piece at fault
  std::string message;       // where (page, band, record) and why
};

// Checks the settings a reader relies on: resolution 300..1200 dpi, every
// side from 1 to 32767 dots, margins that leave room on the sheet. False
// with the reason in *problem.
bool ValidateJobHeader(const JobHeader& header, std::string* problem);

// A record of a band as received: its type and a view of its data inside
// the band's bytes.
struct SpoolRecord {
  std::uint16_t type = 0;
  std::span<const std::uint8_t> data;
};

// A complete band: its header, its raw record bytes and the records in
// them. Moving keeps the views valid; copying is not offered.
class SpoolBand {
 public:
  SpoolBand() = default;
  SpoolBand(SpoolBand&&) noexcept = default;
  SpoolBand& operator=(SpoolBand&&) noexcept = default;
  SpoolBand(const SpoolBand&) = delete;
  SpoolBand& operator=(const SpoolBand&) = delete;

  BandHeader header{};
  std::vector<std::uint8_t> bytes;
  std::vector<SpoolRecord> records;
};

// What a reader reports while it reads. A handler that returns false stops
// the reading (SpoolErrorCode::kStopped).
class SpoolVisitor {
 public:
  virtual ~SpoolVisitor() = default;
  virtual bool OnHeader(const JobHeader& header) {
    (void)header;
    return true;
  }
  virtual bool OnPageStart(unsigned page, std::uint16_t bandCount) {
    (void)page, (void)bandCount;
    return true;
  }
  virtual bool OnBand(unsigned page, SpoolBand&& band) {
    (void)page, (void)band;
    return true;
  }
  virtual bool OnPageEnd(unsigned page) {
    (void)page;
    return true;
  }
};

// The most record bytes a band may announce: far beyond any band the
// journals write (a full 600-dpi band of 24-bit pixels is about 6 MB), and
// never reserved before the bytes arrive.
inline constexpr std::uint32_t kMaxBandRecordBytes = 1u << 30;

// Reads a band spool job that arrives in pieces of any size, cut anywhere,
// and reports each part to the visitor as soon as it is complete and
// checked. After the first error it takes nothing more; what it reported
// before stands.
class BandSpoolReader {
 public:
  explicit BandSpoolReader(SpoolVisitor& visitor, std::uint32_t maxBandRecordBytes = kMaxBandRecordBytes);

  // Takes the next bytes of the stream; false on an error.
  bool Feed(std::span<const std::uint8_t> bytes);
  // The stream has ended: false when it ended early or had failed.
  bool Finish();
  // With false, a record's payload is not decoded: only the band's framing
  // (each record's type and length within the band) is checked, and every
  // record goes to the visitor as it is. For a reader that decodes each
  // record itself before using it and leaves out the ones that contradict
  // their own counts (the print monitor's replay).
  void CheckPayloads(bool check) { checkPayloads_ = check; }
  // Each band's bytes are gathered into a buffer from the pool, when it has
  // one of the band's size (null: fresh memory every band).
  void UseBuffers(BandBufferPool* pool) { pool_ = pool; }

  bool done() const { return state_ == State::kDone; }
  bool failed() const { return error_.code != SpoolErrorCode::kNone; }
  const SpoolError& error() const { return error_; }
  std::uint64_t offset() const { return offset_; }

 private:
  enum class State { kHeader, kBandCount, kBandHeader, kRecords, kDone };
  bool Fail(SpoolErrorCode code, std::uint64_t at, const std::string& what);
  std::string Where() const;
  bool Gather(std::span<const std::uint8_t>& in, std::size_t need);
  bool TakeHeader();
  bool TakeBandCount();
  bool TakeBandHeader();
  bool TakeBand();
  bool EndPage();

  SpoolVisitor& visitor_;
  std::uint32_t maxBandRecordBytes_;
  bool checkPayloads_ = true;
  BandBufferPool* pool_ = nullptr;
  State state_ = State::kHeader;
  SpoolError error_;
  std::uint64_t offset_ = 0;       // bytes taken so far
  std::uint64_t pieceStart_ = 0;   // offset of the piece being gathered
  std::vector<std::uint8_t> held_;  // bytes of the piece being gathered
  JobHeader header_{};
  std::uint16_t pagesLeft_ = 0;
  unsigned page_ = 0;
  std::uint16_t bandsLeft_ = 0;
  unsigned band_ = 0;
  std::uint32_t previousBottom_ = 0;
  BandHeader bandHeader_{};
};

struct SpoolPage {
  std::vector<SpoolBand> bands;
};
struct SpoolJobData {
  JobHeader header{};
  std::vector<SpoolPage> pages;
};

// Reads a whole stream. False with the error when it is not a complete,
// consistent band spool job; *out then holds what was read before it.
bool ReadBandSpoolJob(std::span<const std::uint8_t> bytes, SpoolJobData* out, SpoolError* error);

// A readable account of a stream: the header, each page, band and record
// (decoded payloads of the known types), and the error where it fails.
// False when the stream is not a complete, consistent job. Names from the
// job are shown with platform::ShownName.
bool DumpBandSpoolJob(std::span<const std::uint8_t> bytes, std::string* out);

// The same account of a stream of any length, read piece by piece: `read`
// fills its buffer and returns how many bytes it put there (0 at the end),
// and the text goes to `write` as it grows, so that only the band being read
// is held. Reading stops at the first error.
bool DumpBandSpoolStream(const std::function<std::size_t(std::span<std::uint8_t>)>& read,
                         const std::function<void(std::string_view)>& write);

}  // namespace mfp::journal
