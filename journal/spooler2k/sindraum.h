// SindraUm.dll, the user-mode half of the Windows 2000 printer driver: the
// seven spooler hooks that turn the graphics journal of the driver's
// kernel-mode half into a band spool job, and the layouts of that journal.
// This is the one header that both sides read: the journal
// (journal/spooler2k/) and any writer of the graphics journal.
//
// The spooler calls the hooks around each document printed on a printer
// whose driver names this file (platform/spooler/winspool.h): DrvSplStartDoc, then
// per page DrvSplStartPage, any number of DrvSplWritePrinter and
// DrvSplEndPage, then DrvSplEndDoc and DrvSplClose; or DrvSplAbort and
// DrvSplClose. One document at a time per process.
//
// The graphics journal. Every write carries exactly one item: an opcode
// byte alone, or one whole argument block of the current call (a block's
// length is the length of its write; a write of 0 bytes carries nothing).
// The calls and their blocks, in order:
//   'M' scaled image, 'd' image:
//       SurfaceBlock, ClipHeader, colour table (ColourTableHead + n u32
//       entries), destination Rect32, source Rect32, source bits, then one
//       ClipRectBlock after another while their more flag is set
//   'e' brush fill:
//       u32 operation, u32 brush flags, [SurfaceBlock of the pattern and
//       the pattern bits when the flags are not 0], colour table, fill
//       Rect32, pattern Rect32, BrushColourBlock, brush data (32-byte head
//       and its data), then ClipRectBlocks (more than one only for a
//       complex clip)
//   'f' path stroke:
//       ClipHeader, u32 colour, then pairs of u32 continuation flag and
//       point block (PointBlockHead + points) until a flag of 0
//   'g' path fill:
//       u32 mix, ClipHeader, u32 colour, brush data, then flag and point
//       block pairs as 'f'
//   184 glyphs:
//       u32 colour, ClipHeader, TextHeader, one GlyphDescriptor per glyph,
//       then the bits of every glyph (per glyph height rows of
//       (width + 7) / 8 bytes, most significant bit first, no padding)
//   'h' orientation: one byte (1 portrait, 2 landscape)
//   'i' copies: one byte
//   'j' page setup: PageSetupBlock
// Coordinates are dots of the page in its orientation. Clip bounds, fill
// rectangles, text bounds and glyph positions are the page's; the
// rectangles of the complex clip of an image call count from the start of
// the band of the call; the points of paths are 28.4 fixed point and count
// from the band start that the journal adds (JournalPathOrigin). The
// journal puts each call into one band, the one holding the top line of its
// clip (left column on a landscape page), so a writer bands the page as the
// journal does: bands of 800 lines at 300 dpi and 400 at other
// resolutions, along the sheet's long side.
//
// Everything read from the journal is checked against the write that
// carries it: a fixed block shorter than its layout reads as zero past its
// end, counts are held to what the write holds, sizes are computed in 64
// bits, and image bits are only read inside their own block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "journal/band_spool.h"
#include "platform/spooler/devmode.h"
#include "platform/spooler/winspool.h"

// The handle of the document (0 when the job cannot be started).
MFP_EXPORT HANDLE WINAPI DrvSplStartDoc(HANDLE printer, DWORD jobId);
// 1.
MFP_EXPORT BOOL WINAPI DrvSplStartPage(HANDLE document);
// Takes one item of the graphics journal. TRUE; *written = size.
MFP_EXPORT BOOL WINAPI DrvSplWritePrinter(HANDLE document, LPVOID buffer, DWORD size, LPDWORD written);
// 1.
MFP_EXPORT BOOL WINAPI DrvSplEndPage(HANDLE document);
// Writes the band spool job on the printer handle of DrvSplStartDoc. When
// the spooler fails a write (or the settings could not be read by the print
// monitor) it writes no more and cancels the job, so that no part of a job
// stays queued.
MFP_EXPORT void WINAPI DrvSplEndDoc(HANDLE document);
// Frees the handle.
MFP_EXPORT void WINAPI DrvSplClose(HANDLE document);
// Cancels the job (SetJobW); its result.
MFP_EXPORT BOOL WINAPI DrvSplAbort(HANDLE document);

static_assert(std::is_same_v<decltype(&DrvSplStartDoc), PFN_DrvSplStartDoc> &&
              std::is_same_v<decltype(&DrvSplWritePrinter), PFN_DrvSplWritePrinter> &&
              std::is_same_v<decltype(&DrvSplEndDoc), PFN_DrvSplEndDoc> &&
              std::is_same_v<decltype(&DrvSplAbort), PFN_DrvSplAbort>);

namespace mfp::journal {

inline constexpr const char* kSindraUmFile = "SindraUm.dll";
// The image library, in the printer driver folder's version-2 subfolder.
inline constexpr const char16_t* kSindraUmImageLibrary = u"RastilPA.dll";

// ---- The document ----

// The device mode the journal reads: the public part and the driver's part
// after it, laid out as JobSettings (its margins in millimetres).
struct DriverDevMode {
  DEVMODEW dm;
  JobSettings driver;
};
static_assert(sizeof(DriverDevMode) == 332 && offsetof(DriverDevMode, driver) == 220);

// A document whose name begins with this (in any letter case) is a copy of
// the copier program: its page setup takes the copier settings.
inline constexpr std::u16string_view kCopierDocumentPrefix = u"MFPDocuments";
// The copier settings file (in the Windows folder) and its section.
inline constexpr const char16_t* kCopierSettingsFile = u"DevMode770.ini";
inline constexpr const char16_t* kCopierSettingsSection = u"CPDeviceMode";

// The block DrvSplStartDoc hands out (a GlobalAlloc block, 160 bytes).
inline constexpr std::uint32_t kSplHandleTag = 0x44525347;  // "GSRD"
enum SplHandleFlags : std::uint32_t { kSplOpen = 1, kSplEnded = 2, kSplAborted = 4 };
struct SplHandle {
  LeU32 tag;
  LeU32 printer;  // the printer handle of DrvSplStartDoc
  LeU32 jobId;
  LeU32 flags;
  std::array<LeU32, 6> words{};  // the fourth: a GlobalAlloc buffer DrvSplClose frees
  JobSettings settings;
  LeU32 one;     // 1
  LeU32 memory;  // the block's own GlobalAlloc handle
};
static_assert(FixedRecord<SplHandle> && sizeof(SplHandle) == 160 && offsetof(SplHandle, settings) == 40 &&
              offsetof(SplHandle, one) == 152);
inline constexpr std::size_t kSplHandleBufferWord = 3;

// ---- The graphics journal ----

enum JournalOp : std::uint8_t {
  kJournalOpScaledImage = 'M',
  kJournalOpImage = 'd',
  kJournalOpBrushFill = 'e',
  kJournalOpStroke = 'f',
  kJournalOpFill = 'g',
  kJournalOpText = 184,
  kJournalOpOrientation = 'h',
  kJournalOpCopies = 'i',
  kJournalOpPageSetup = 'j',
};

// A bitmap a source or pattern comes from. Rows are stored bottom row
// first; the stride's absolute value is used.
enum SurfaceFormat : std::uint32_t {
  kFormat1 = 1,
  kFormat4 = 2,
  kFormat8 = 3,
  kFormat16 = 4,
  kFormat24 = 5,
  kFormat32 = 6,
  kFormatRle4 = 7,
  kFormatRle8 = 8,
};
struct SurfaceBlock {
  LeI32 width;
  LeI32 height;
  LeI32 reserved8;
  LeI32 stride;
  LeI32 reserved16;
  LeU32 format;  // SurfaceFormat
  LeU16 reserved24;
};
static_assert(FixedRecord<SurfaceBlock> && sizeof(SurfaceBlock) == 26 && offsetof(SurfaceBlock, stride) == 12 &&
              offsetof(SurfaceBlock, format) == 20);

enum ClipComplexity : std::uint8_t { kClipTrivial = 0, kClipRect = 1, kClipComplex = kComplexClip };
struct ClipHeader {
  LeU32 reserved;
  Rect32 bounds;  // page coordinates
  std::uint8_t complexity = 0;
  std::array<std::uint8_t, 3> reserved21{};
};
static_assert(FixedRecord<ClipHeader> && sizeof(ClipHeader) == 24 && offsetof(ClipHeader, bounds) == 4 &&
              offsetof(ClipHeader, complexity) == 20);

// The colour translation of a call: this head, then `count` u32 entries.
inline constexpr std::uint16_t kPaletteIndexed = 1;
inline constexpr std::uint16_t kPaletteRgbOrder = 4;  // in either type: the swap of the colour bytes
struct ColourTableHead {
  LeU32 reserved0;
  LeU32 reserved4;
  LeU16 sourceType;
  LeU16 destinationType;
  LeU32 count;
  LeU32 address;  // meaningless in the stream
};
static_assert(FixedRecord<ColourTableHead> && sizeof(ColourTableHead) == 20 &&
              offsetof(ColourTableHead, sourceType) == 8 && offsetof(ColourTableHead, count) == 12);

struct BrushColourBlock {
  LeU32 colour;
  LeU32 complexity;  // of the call's clip
};
static_assert(FixedRecord<BrushColourBlock> && sizeof(BrushColourBlock) == 8);

// Brush data: this head (the records carry its first 29 bytes), then the
// data.
inline constexpr std::size_t kBrushDataHeadBytes = 32;

// A piece of a path: this head, then `count` (low 16 bits) points of two
// i32 in 28.4 fixed point.
enum PointFlags : std::uint32_t { kEndOfSubpath = 2, kCloseFigure = 8 };
struct PointBlockHead {
  LeU32 flags;
  LeU32 count;
};
static_assert(FixedRecord<PointBlockHead> && sizeof(PointBlockHead) == 8);

struct TextHeader {
  LeU32 glyphCount;
  LeU32 reserved;
  Rect32 bounds;
};
static_assert(FixedRecord<TextHeader> && sizeof(TextHeader) == 24 && offsetof(TextHeader, bounds) == 8);

// Ten u16: the page of the pages that follow it.
struct PageSetupBlock {
  LeU16 copies;
  LeU16 resolution;
  LeU16 orientation;  // 1 portrait, 2 landscape
  LeU16 paperWidth;   // dots, the shorter side
  LeU16 paperLength;  // dots, the longer side
  LeU16 leftMm, topMm, rightMm, bottomMm;  // as the source orientation sees them
  LeU16 sourceOrientation;
};
static_assert(FixedRecord<PageSetupBlock> && sizeof(PageSetupBlock) == 20 &&
              offsetof(PageSetupBlock, leftMm) == 10 && offsetof(PageSetupBlock, sourceOrientation) == 18);

// ---- Where the points of a path land ----
//
// A path call is placed in the band of its clip's top line (left column on
// a landscape page); the journal adds that band's start along the bands to
// every point: the sum of the heights of bands 1 to n, which is n x the band
// height except in the page's last band, where it is the page length less
// one band height. A stroke whose placing line lies at or beyond
// band height x trunc(length / band height) gets the paper's last-band row
// offset on top; a fill does not.
constexpr std::int64_t PathBandStart(std::uint32_t length, std::uint32_t bandHeight, std::uint32_t band) {
  if (bandHeight == 0 || band == 0) return 0;
  const std::uint32_t bands = (length + bandHeight - 1) / bandHeight;
  if (band + 1 < bands) return std::int64_t{band} * bandHeight;
  return std::int64_t{length} - bandHeight;
}

// The row offset of a stroke in the last band, by paper code and
// resolution (0 for other papers and resolutions).
constexpr std::uint16_t LastBandRowOffset(std::uint16_t paperSize, std::uint16_t resolution) {
  struct Row {
    std::uint16_t paper, at300, at600;
  };
  constexpr Row kRows[] = {{1, 700, 200},  {9, 493, 186},  {11, 720, 240}, {13, 0, 330},   {27, 602, 4},
                           {28, 497, 194}, {31, 488, 176}, {34, 0, 96},    {70, 635, 70},  {256, 493, 186}};
  if (resolution != 300 && resolution != 600) return 0;
  for (const Row& row : kRows) {
    if (row.paper == paperSize) return resolution == 300 ? row.at300 : row.at600;
  }
  return 0;
}

// The origin the journal adds to the points of a path placed by `placing`
// (its clip's top, or left in landscape) on a page of `length` lines along
// the bands.
constexpr std::int64_t PathOrigin(bool stroke, std::uint32_t placing, std::uint32_t length, std::uint32_t bandHeight,
                                  std::uint16_t paperSize, std::uint16_t resolution) {
  if (bandHeight == 0) return 0;
  std::int64_t origin = PathBandStart(length, bandHeight, placing / bandHeight);
  if (stroke && placing >= std::uint64_t{bandHeight} * (length / bandHeight)) {
    origin += LastBandRowOffset(paperSize, resolution);
  }
  return origin;
}

}  // namespace mfp::journal
