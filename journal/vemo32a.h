// Vemo32a.dll, the 32-bit half of the Windows 98 printer driver: the fifteen
// exports that the 16-bit printer driver calls, and the structures of the
// printer-driver interface that it passes to them. This is the one header
// that both sides read: the journal (journal/) and any caller of it.
//
// Calling form. On the original every export but EndDoc32 takes twelve
// 32-bit arguments and EndDoc32 one. Here each argument is one ArgSlot, an
// unsigned integer as wide as a pointer, so that a slot holds an address:
//   - a pointer argument is the address, or 0 for none;
//   - an integer argument is its value in the low 32 bits of the slot; the
//     journal reads the low 32 bits only, coordinates, sizes and counts as
//     signed 32-bit values (so a caller passes a 16-bit coordinate
//     sign-extended), raster operations and options as unsigned ones;
//   - arguments an export does not use are passed as 0.
// The positions are those of the original, counted from 1 below.
//
// The journal only reads what the caller passes, never writes into it, and
// keeps no pointer beyond the call.
//
// Structures are little-endian and packed; every offset the journal reads is
// asserted below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "journal/band_spool.h"
#include "platform/kernel/wintypes.h"

using ArgSlot = std::uintptr_t;

// clang-format off
#define MFP_VEMO32_SLOTS ArgSlot, ArgSlot, ArgSlot, ArgSlot, ArgSlot, ArgSlot, \
                         ArgSlot, ArgSlot, ArgSlot, ArgSlot, ArgSlot, ArgSlot
// clang-format on

// 1 settings (JobSettings, 112 bytes, margins in millimetres); 2 document
// name (ANSI, at most 1059 characters are taken). 1 when the printer named
// in the settings opened, else 0 (the document is recorded all the same).
// A document that was still open is abandoned first: its spool job is
// deleted.
MFP_EXPORT DWORD WINAPI StartDoc32(MFP_VEMO32_SLOTS);
// 1 a JobSettings-shaped block whose copies replace the document's, or 0.
// Spools the document and ends it: 1 when it was spooled (or had no
// printer), 0 when the spooler failed it (nothing of it stays queued).
MFP_EXPORT DWORD WINAPI EndDoc32(ArgSlot settingsOrNull);
// End of one document page. 1; 0 when the next sheet could not be started.
MFP_EXPORT DWORD WINAPI OnePageDump32(MFP_VEMO32_SLOTS);
// 1 x; 2 y; 3 source DeviceBitmapHeader or 0; 4 source x; 5 source y;
// 6 width; 7 height; 8 ROP3; 9 PhysicalBrush or 0; 10 DrawMode; 11 source
// bits; 12 BandWindow.
MFP_EXPORT DWORD WINAPI BitBlt32(MFP_VEMO32_SLOTS);
// 1 style (4 scan lines, 5 poly-scan-line, 18 polyline); 2 point count (for
// style 5 the number of scans); 3 Point16 pairs (style 5: the scans, each
// u16 n, u16 top, u16 bottom, n u16 columns, u16 n); 4 PhysicalPen or 0;
// 5 PhysicalBrush or 0; 6 DrawMode; 7 clip Rect16 or 0; 12 BandWindow.
MFP_EXPORT DWORD WINAPI Output32(MFP_VEMO32_SLOTS);
// 1 x; 2 y; 3 clip Rect16 or 0 (then the BandWindow); 4 string (8-bit
// characters, or 16-bit glyph numbers for a font whose type word is not 0);
// 5 character count; 6 FONTINFO (FontInfo, with the FontFilePrefix in the
// 66 bytes before it); 7 DrawMode; 8 TextXform; 9 character widths (one
// signed 16-bit advance per character) or 0; 10 opaque Rect16 or 0;
// 11 options; 12 BandWindow. 0 when x lies right of the clip.
MFP_EXPORT DWORD WINAPI ExtTextOut32(MFP_VEMO32_SLOTS);
// 1 x; 2 y; 3 first scan line; 4 scan-line count (the bits hold storage
// rows [first, first + count) of the DIB, no others); 5 clip Rect16;
// 6 DrawMode; 7 DIB bits; 8 BITMAPINFO (DibInfoHeader, then the colour
// table); 9 colour translation (passed on, not read).
MFP_EXPORT DWORD WINAPI DIBitsToDevice32(MFP_VEMO32_SLOTS);
// 1 destination SizeRect16; 2 source SizeRect16; 3 DIB bits (every row of
// the DIB); 4 BITMAPINFO; 5 ROP3; 6 DrawMode; 7 clip Rect16.
MFP_EXPORT DWORD WINAPI StretchDIB32(MFP_VEMO32_SLOTS);
// 1 destination SizeRect16; 2 source SizeRect16; 3 source
// DeviceBitmapHeader; 4 ROP3; 5 PhysicalBrush or 0; 6 DrawMode; 7 clip
// Rect16; 11 source bits.
MFP_EXPORT DWORD WINAPI DevStretchBlt32(MFP_VEMO32_SLOTS);
// The job's orientation from here on. 1.
MFP_EXPORT DWORD WINAPI SetToLandscape(MFP_VEMO32_SLOTS);
MFP_EXPORT DWORD WINAPI SetToPortrait(MFP_VEMO32_SLOTS);
// Accepted and not recorded. 1.
MFP_EXPORT DWORD WINAPI Pixel32(MFP_VEMO32_SLOTS);
MFP_EXPORT DWORD WINAPI DIBBlt32(MFP_VEMO32_SLOTS);
MFP_EXPORT DWORD WINAPI BitmapBits32(MFP_VEMO32_SLOTS);
// Makes sure the empty marker file GDI.dat exists in the temporary folder
// (an existing one keeps its content). 1.
MFP_EXPORT DWORD WINAPI DeviceSelectBitmap32(MFP_VEMO32_SLOTS);

using Vemo32Export = DWORD(WINAPI*)(MFP_VEMO32_SLOTS);
using EndDoc32Export = DWORD(WINAPI*)(ArgSlot);

namespace mfp::journal {

// The installed file and the names of its exports, in the order above.
inline constexpr const char* kVemo32aFile = "Vemo32a.dll";
inline constexpr std::array<const char*, 15> kVemo32aExports = {
    "StartDoc32",       "EndDoc32",       "OnePageDump32",   "BitBlt32", "Output32",
    "ExtTextOut32",     "DIBitsToDevice32", "StretchDIB32",  "DevStretchBlt32", "SetToLandscape",
    "SetToPortrait",    "Pixel32",        "DIBBlt32",        "BitmapBits32", "DeviceSelectBitmap32"};

// ---- Shapes ----

// The band the driver is rendering: lines [top, bottom), columns
// [left, right) of the page. Note the order.
struct BandWindow {
  LeU16 top, bottom, left, right;
};
static_assert(FixedRecord<BandWindow> && sizeof(BandWindow) == 8);
static_assert(offsetof(BandWindow, bottom) == 2 && offsetof(BandWindow, left) == 4 && offsetof(BandWindow, right) == 6);

// Clip and opaque rectangles: right and bottom exclusive.
struct Rect16 {
  LeI16 left, top, right, bottom;
};
static_assert(FixedRecord<Rect16> && sizeof(Rect16) == 8);
static_assert(offsetof(Rect16, top) == 2 && offsetof(Rect16, right) == 4 && offsetof(Rect16, bottom) == 6);

// Destination and source rectangles of the stretching calls; a destination
// height may be negative (the image upside down).
struct SizeRect16 {
  LeI16 x, y, width, height;
};
static_assert(FixedRecord<SizeRect16> && sizeof(SizeRect16) == 8);
static_assert(offsetof(SizeRect16, y) == 2 && offsetof(SizeRect16, width) == 4 && offsetof(SizeRect16, height) == 6);

struct Point16 {
  LeI16 x, y;
};
static_assert(FixedRecord<Point16> && sizeof(Point16) == 4 && offsetof(Point16, y) == 2);

// ---- Bitmaps ----

// The 16-bit driver's device bitmap header; its bits come as a separate
// argument, rows top first, padded to 2 bytes at 1 bit per pixel and to 4
// bytes at 24 bits, set bits most significant first.
struct DeviceBitmapHeader {
  LeU16 type;
  LeU16 width;
  LeU16 height;
  LeU16 bytesPerRow;
  std::uint8_t planes = 0;
  std::uint8_t bitsPerPixel = 0;  // 1 or 24
};
static_assert(FixedRecord<DeviceBitmapHeader> && sizeof(DeviceBitmapHeader) == 10);
static_assert(offsetof(DeviceBitmapHeader, width) == 2 && offsetof(DeviceBitmapHeader, height) == 4 &&
              offsetof(DeviceBitmapHeader, bytesPerRow) == 6 && offsetof(DeviceBitmapHeader, planes) == 8 &&
              offsetof(DeviceBitmapHeader, bitsPerPixel) == 9);

// BITMAPINFO: this header, then the colour table at `size` bytes from its
// start. Rows are padded to 4 bytes; storage row 0 comes first in memory,
// the bottom row of the image when the height is positive.
struct DibInfoHeader {
  LeU32 size;  // bytes of this header: where the colour table starts
  LeI32 width;
  LeI32 height;  // negative: top row first
  LeU16 planes;
  LeU16 bitCount;     // 1, 4, 8 or 24
  LeU32 compression;  // 0: plain rows
  LeU32 sizeImage;
  LeI32 xPelsPerMeter;
  LeI32 yPelsPerMeter;
  LeU32 colorsUsed;  // entries of the colour table; 0: all that the depth can index
  LeU32 colorsImportant;
};
static_assert(FixedRecord<DibInfoHeader> && sizeof(DibInfoHeader) == 40);
static_assert(offsetof(DibInfoHeader, width) == 4 && offsetof(DibInfoHeader, height) == 8 &&
              offsetof(DibInfoHeader, planes) == 12 && offsetof(DibInfoHeader, bitCount) == 14 &&
              offsetof(DibInfoHeader, compression) == 16 && offsetof(DibInfoHeader, colorsUsed) == 32);

struct RgbQuad {
  std::uint8_t blue = 0, green = 0, red = 0, reserved = 0;
};
static_assert(FixedRecord<RgbQuad> && sizeof(RgbQuad) == 4);

// ---- Realised objects ----

// The physical pen: the journal reads its first 12 bytes (the pen copy of
// the records).
struct PhysicalPen {
  LeU16 style;
  std::array<std::uint8_t, 6> driverPrivate{};
  LeU32 colour;  // COLORREF
};
static_assert(FixedRecord<PhysicalPen> && sizeof(PhysicalPen) == sizeof(PenCopy) && offsetof(PhysicalPen, colour) == 8);

// The physical brush: 10 bytes of the driver's own, then the part that the
// records copy.
struct PhysicalBrush {
  std::array<std::uint8_t, 10> driverPrivate{};
  PhysicalBrushCopy copy;
};
static_assert(FixedRecord<PhysicalBrush> && sizeof(PhysicalBrush) == 280 && offsetof(PhysicalBrush, copy) == 10);

// DRAWMODE: the fields the journal reads (colours are COLORREF), and the
// text-justification words between them, which it does not read.
struct DrawMode {
  LeI16 rop2;  // binary raster operation
  LeI16 backgroundMode;  // 1 transparent, 2 opaque
  LeU32 physicalBackColour;
  LeU32 physicalTextColour;
  std::array<LeI16, 6> justification{};
  LeU32 backColour;  // logical background colour
  LeU32 textColour;  // logical text colour
};
static_assert(FixedRecord<DrawMode> && sizeof(DrawMode) == 32);
static_assert(offsetof(DrawMode, backgroundMode) == 2 && offsetof(DrawMode, physicalBackColour) == 4 &&
              offsetof(DrawMode, physicalTextColour) == 8 && offsetof(DrawMode, backColour) == 24 &&
              offsetof(DrawMode, textColour) == 28);

// ---- Fonts ----
//
// The driver hands the journal its realised font laid out as a font file:
// the FontFilePrefix, then the FONTINFO (whose address is the argument),
// whose glyph table starts at offset 82 (148 in the file). Offsets of glyph
// bits count from the start of the file, 66 bytes before the FONTINFO.
// Glyph bits: ceil(width / 8) column stripes, one byte per cell row each,
// the most significant bit leftmost.

struct FontFilePrefix {
  LeU16 version;
  LeU32 size;  // bytes of the whole file, prefix included
  std::array<char, 60> copyright{};
};
static_assert(FixedRecord<FontFilePrefix> && sizeof(FontFilePrefix) == 66 && offsetof(FontFilePrefix, size) == 2);

struct FontInfo {
  LeU16 type;  // non-zero: strings hold 16-bit glyph numbers
  std::array<std::uint8_t, 20> metrics{};
  LeU16 pixelHeight;  // cell height
  std::array<std::uint8_t, 5> shape{};
  std::uint8_t firstChar = 0;
  std::uint8_t lastChar = 0;
  std::uint8_t defaultChar = 0;
  std::array<std::uint8_t, 50> rest{};
};
static_assert(FixedRecord<FontInfo> && sizeof(FontInfo) == 82);
static_assert(offsetof(FontInfo, pixelHeight) == 22 && offsetof(FontInfo, firstChar) == 29 &&
              offsetof(FontInfo, lastChar) == 30 && offsetof(FontInfo, defaultChar) == 31);
inline constexpr std::size_t kFontGlyphTableOffset = sizeof(FontInfo);  // 82 from the FONTINFO

struct GlyphTableEntry {
  LeU16 width;   // pixels
  LeU32 offset;  // of the glyph bits, from the start of the file
};
static_assert(FixedRecord<GlyphTableEntry> && sizeof(GlyphTableEntry) == 6 && offsetof(GlyphTableEntry, offset) == 2);

// TEXTXFORM: the journal reads the cell height.
struct TextXform {
  LeI16 height;
  LeI16 width;
  std::array<std::uint8_t, 16> rest{};
};
static_assert(FixedRecord<TextXform> && sizeof(TextXform) == 20 && offsetof(TextXform, height) == 0);

}  // namespace mfp::journal
