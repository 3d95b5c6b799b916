// Rastil: the image library's flat exports, records and result codes.
//
// Every export takes 32-bit argument slots. Byte-valued arguments (direction,
// band state, threshold, pattern, flags) are read from the low 8 bits of their
// slot only, so a caller that leaves garbage in the upper bits gets the same
// result as one that zero-extends. Band exports return an ImageOpResult byte
// and check their arguments before writing anything, in the order NULL
// pointers, zero sizes, enumerated values, region sizes, work buffers.
//
// Callers load the library at run time and bind the exports by name; the
// Pfn* aliases at the end give the matching function pointer types.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wintypes.h"

// ---- Result codes ----
enum class ImageOpResult : std::uint8_t {
  NoError = 0,
  BPSTooLarge = 1,  // reserved
  BPSTooSmall = 2,  // reserved
  PPSTooLarge = 3,  // reserved
  PPSTooSmall = 4,  // a row kernel found the row too narrow
  NOSTooLarge = 5,  // reserved
  NOSTooSmall = 6,  // reserved
  ImageSizeTooLarge = 7,  // reserved
  ImageSizeTooSmall = 8,  // a region too small for the filter
  ImageUnexist = 9,       // bytes per line, width or lines is 0
  MemoryAllocateFail = 10,
  NullPointer = 11,
  WrongScaleRatio = 12,  // nothing to scale, or a table asked for the wrong ratio
  OutOfLevel = 13,       // an enumerated argument out of range
};

// ---- Direction byte ----
// 1: rows are stored bottom-up (the first row in processing order is the last
// in memory); any other value: top-down. Band exports receive the first
// (lowest) byte of each buffer in both directions.
enum class Direction : std::uint8_t { TopDown = 0, BottomUp = 1 };

// ---- Band position within an image ----
enum class BandState : std::uint8_t { First = 0, Middle = 1, Last = 2, Only = 3, Region = 4 };

// ---- Operation bits of the band pipeline (also the argument of GetExtraLineNum) ----
enum ImageOp : std::uint16_t {
  ImageOpInvert = 0x0001,
  ImageOpMirror = 0x0002,
  ImageOpBlur = 0x0004,
  ImageOpSharpen = 0x0008,
  ImageOpDescreen = 0x0010,
  ImageOpScaling = 0x0020,
  ImageOpHalftone = 0x0040,
  ImageOpToBW = 0x0080,
  ImageOpMakeClear = 0x0100,
  ImageOpUnsharpMask = 0x0200,
  ImageOpMedian = 0x0400,
};

#pragma pack(push, 1)
// An inclusive rectangle; rows counted in processing order. Same layout as RECT.
struct ImageRegion {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
// A source rectangle of a scaled image, right and bottom exclusive.
struct ScaleSrcRect {
  WORD left;
  WORD top;
  WORD right;
  WORD bottom;
};
#pragma pack(pop)
static_assert(sizeof(ImageRegion) == 16);
static_assert(offsetof(ImageRegion, top) == 4 && offsetof(ImageRegion, right) == 8 &&
              offsetof(ImageRegion, bottom) == 12);
static_assert(sizeof(ScaleSrcRect) == 8);
static_assert(offsetof(ScaleSrcRect, top) == 2 && offsetof(ScaleSrcRect, right) == 4 &&
              offsetof(ScaleSrcRect, bottom) == 6);

// ---- Point operations ----
MFP_EXPORT ImageOpResult WINAPI InvertImg(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD lines,
                                          DWORD direction);
MFP_EXPORT ImageOpResult WINAPI MirrorBW(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                         DWORD direction);
MFP_EXPORT ImageOpResult WINAPI MirrorGray(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                           DWORD direction);
MFP_EXPORT ImageOpResult WINAPI MirrorColor(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                            DWORD direction);
MFP_EXPORT ImageOpResult WINAPI GrayToBW(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD width, DWORD lines,
                                         DWORD dstBytesPerLine, DWORD threshold, DWORD direction);
MFP_EXPORT ImageOpResult WINAPI GrayToHalftone(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD width,
                                               DWORD lines, DWORD dstBytesPerLine, DWORD pattern, DWORD direction);
// hue: fraction of a full turn; saturation and lightness: -1 to 1.
// byteOrder 1: pixels are blue, green, red in memory; otherwise red, green, blue.
MFP_EXPORT ImageOpResult WINAPI HueSaturation(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                              float hue, float saturation, float lightness, DWORD byteOrder);
// Rows held back by the neighbourhood filters selected in the low 16 bits of
// operationWord (0 to 7).
MFP_EXPORT LONG WINAPI GetExtraLineNum(DWORD operationWord);

// ---- Scaling ----
// Band by band with state kept between calls. A band of L lines, after S
// source lines done, yields floor(T*(S+L)/H) - floor(T*S/H) rows. bandState
// above 3 counts as 3. previousRow: the last source row of the previous band
// (not read at the first band).
MFP_EXPORT ImageOpResult WINAPI ScalingGray(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth,
                                            DWORD bandLines, DWORD srcTotalHeight, DWORD dstBytesPerLine,
                                            DWORD dstWidth, DWORD dstTotalHeight, DWORD direction, DWORD bandState,
                                            const BYTE* previousRow);
MFP_EXPORT ImageOpResult WINAPI ScalingColor(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth,
                                             DWORD bandLines, DWORD srcTotalHeight, DWORD dstBytesPerLine,
                                             DWORD dstWidth, DWORD dstTotalHeight, DWORD direction, DWORD bandState,
                                             const BYTE* previousRow);
// One band as an image of its own; neighbourRow is the source row that comes
// before the band's first row in processing order.
MFP_EXPORT ImageOpResult WINAPI ScalingGrayByBand(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth,
                                                  DWORD srcLines, DWORD dstBytesPerLine, DWORD dstWidth,
                                                  DWORD dstLines, DWORD direction, const BYTE* neighbourRow);
MFP_EXPORT ImageOpResult WINAPI ScalingColorByBand(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth,
                                                   DWORD srcLines, DWORD dstBytesPerLine, DWORD dstWidth,
                                                   DWORD dstLines, DWORD direction, const BYTE* neighbourRow);
// Points are packed: x in the low 16 bits, y in the high 16 bits, both signed.
// Always returns 1.
MFP_EXPORT LONG WINAPI GetScaleSrcByDst(DWORD srcOrigin, DWORD srcSize, DWORD dstOrigin, DWORD dstSize,
                                        DWORD dstFrom, DWORD dstTo, ScaleSrcRect* out, DWORD flip);

// ==== Neighbourhood filters, descreen and the band pipeline ====
//
// Band filters look at a window of three rows. In band mode (bandState 0 to
// 3) the caller keeps a history buffer per filter and image, untouched
// between bands: two rows of bytesPerLine bytes for blur, sharpen, unsharp
// mask, make-clear and median, four rows for descreen. A first or only band
// (0 or 3) fills the history from its first rows and delivers k rows fewer
// than it receives (k = 1, descreen 2); middle and last bands deliver as
// many as they receive, each row k rows late, and an image's last k rows
// are never delivered. Output rows take the first rows of dst. In region
// mode (bandState 4) one call filters the inclusive ImageRegion (NULL: the
// whole image) in place of that rectangle of dst, with the region's edge
// rows replicated; the history is not used and the normalised region is
// written back. src may equal dst. A NULL history in band mode is refused
// (NullPointer) before anything is written.
//
// The exports ask the processor on every call and run packed-integer
// kernels when it offers them; those give the plain kernels' bytes except
// where noted below.

// ---- Neighbourhood filters ----
// blurKind: 2 weighted 5 x 3, 3 box 5 x 3, any other value the 3 x 3 mean.
// Rows narrower than the 5 x 3 window are filtered with the edge pixels
// standing in for the missing ones.
MFP_EXPORT ImageOpResult WINAPI BlurGray(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                         DWORD direction, DWORD blurKind, DWORD bandState, BYTE* history,
                                         ImageRegion* region);
MFP_EXPORT ImageOpResult WINAPI BlurColor(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                          DWORD direction, DWORD blurKind, DWORD bandState, BYTE* history,
                                          ImageRegion* region);
// level 1, 2, 3: eight-neighbour sharpen of strength 19, 16, 13; any other
// level 19 for gray, 16 for colour.
MFP_EXPORT ImageOpResult WINAPI SharpenGray(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width,
                                            DWORD lines, DWORD direction, DWORD level, DWORD bandState,
                                            BYTE* history, ImageRegion* region);
MFP_EXPORT ImageOpResult WINAPI SharpenColor(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width,
                                             DWORD lines, DWORD direction, DWORD level, DWORD bandState,
                                             BYTE* history, ImageRegion* region);
// Amount = level for 1 to 100, else 15; a level above 128 halves the
// amount of level - 128 (129 passes the image through).
MFP_EXPORT ImageOpResult WINAPI UnsharpmaskGray(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width,
                                                DWORD lines, DWORD direction, DWORD level, DWORD bandState,
                                                BYTE* history, ImageRegion* region);
MFP_EXPORT ImageOpResult WINAPI UnsharpmaskColor(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width,
                                                 DWORD lines, DWORD direction, DWORD level, DWORD bandState,
                                                 BYTE* history, ImageRegion* region);
// Levels 1 to 12 choose a sharpen strength; a level above 128 doubles the
// strength of level - 128.
MFP_EXPORT ImageOpResult WINAPI MakeClearGray(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width,
                                              DWORD lines, DWORD direction, DWORD level, DWORD bandState,
                                              BYTE* history, ImageRegion* region);
MFP_EXPORT ImageOpResult WINAPI MakeClearColor(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width,
                                               DWORD lines, DWORD direction, DWORD level, DWORD bandState,
                                               BYTE* history, ImageRegion* region);
// Median of the 3 x 3 window. In colour the packed-integer kernels take the
// median of each channel; the plain kernels pick one whole window pixel by
// a luminance key (weights 3, 6, 1 on bytes 0, 1, 2 of top-down rows and on
// bytes 2, 1, 0 of bottom-up rows).
MFP_EXPORT ImageOpResult WINAPI MedianGray(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                           DWORD direction, DWORD bandState, BYTE* history, ImageRegion* region);
MFP_EXPORT ImageOpResult WINAPI MedianColor(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width,
                                            DWORD lines, DWORD direction, DWORD bandState, BYTE* history,
                                            ImageRegion* region);

// ---- Descreen ----
// Removes a printed halftone screen. The kernel follows the smaller of the
// two resolutions (low 16 bits each) and the screen frequency in lines per
// inch; descreened rows are fed back as the row above the next. A first
// band needs at least two rows (a single row: ImageSizeTooSmall, nothing
// written). A row too narrow for the chosen kernel is left as it was (the
// result is still NoError). Packed-integer kernels differ from the plain
// ones: colour rank kernels rank each channel on its own (the plain ones
// move whole pixels by a luminance key), the smoothing kernels mirror the
// row at its ends instead of using edge formulas, and narrow rows are
// filtered.
MFP_EXPORT ImageOpResult WINAPI DescreenGray(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width,
                                             DWORD lines, DWORD direction, DWORD lpi, DWORD resolution1,
                                             DWORD resolution2, DWORD bandState, BYTE* history,
                                             ImageRegion* region);
MFP_EXPORT ImageOpResult WINAPI DescreenColor(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width,
                                              DWORD lines, DWORD direction, DWORD lpi, DWORD resolution1,
                                              DWORD resolution2, DWORD bandState, BYTE* history,
                                              ImageRegion* region);

// ---- Band pipeline ----
#pragma pack(push, 1)
// One band's processing block; the pipeline writes the fields marked out.
struct ImageOpParams {
  DWORD bytesPerLine;     // source row length
  DWORD width;            // source width in pixels
  DWORD bandLines;        // rows in this band
  DWORD totalLines;       // source image height; less the held-back rows after the first band (out)
  DWORD outBytesPerLine;  // out
  DWORD outWidth;         // out
  DWORD outLines;         // out
  DWORD targetWidth;      // width after scaling
  DWORD targetHeight;     // height after scaling, of the rows the filters deliver
  BYTE kind;              // 0 black-and-white (1 bit), 1 gray, 2 colour
  BYTE direction;         // 1: bottom-up rows, src and dst at the last byte of their bands
  WORD operation;         // ImageOp bits
  BYTE bandState;         // 0 first, 1 following; 3 or 2 when the band completes the image (out)
  BYTE threshold;         // to black-and-white
  BYTE halftonePattern;   // 0 to 4
  BYTE blurKind;
  BYTE sharpenLevel;
  BYTE unsharpLevel;
  BYTE makeClearLevel;
  BYTE lpi;               // screen frequency for descreen
  WORD resolution1;       // dpi; descreen uses the smaller of the two
  WORD resolution2;
};
#pragma pack(pop)
static_assert(sizeof(ImageOpParams) == 52);
static_assert(offsetof(ImageOpParams, outBytesPerLine) == 0x10 && offsetof(ImageOpParams, targetWidth) == 0x1C &&
              offsetof(ImageOpParams, kind) == 0x24 && offsetof(ImageOpParams, operation) == 0x26 &&
              offsetof(ImageOpParams, bandState) == 0x28 && offsetof(ImageOpParams, blurKind) == 0x2B &&
              offsetof(ImageOpParams, lpi) == 0x2F && offsetof(ImageOpParams, resolution1) == 0x30 &&
              offsetof(ImageOpParams, resolution2) == 0x32);

// Automatic levels: callers may set this bit (with their own extension
// after the 52 bytes of the block); this library has no such operation and
// ignores it, like every other unknown bit.
inline constexpr WORD ImageOpAutoLevels = 0x4000;

// Runs one band through the selected operations in the fixed order invert,
// mirror, median, descreen, blur, make-clear, sharpen, unsharp mask,
// scaling, to black-and-white, halftone (the last two for gray only; with
// both set only black-and-white runs), keeping history rows and line
// totals from the first band (bandState 0) to the band that completes the
// image. Results: 1 done; 0 operation word 0 (only the out fields are
// written); 13 image kind above 2; 11 a NULL pointer; 9 a zero size, a
// total of no more rows than the filters hold back, or a zero target size
// with scaling; 10 no history block, or a following band without a running
// image of that row length; otherwise the result of the first operation
// that failed (the chain still runs to its end).
MFP_EXPORT LONG WINAPI DoImageProcess(BYTE* src, BYTE* dst, ImageOpParams* params);

using PfnBlurGray = decltype(&BlurGray);
using PfnBlurColor = decltype(&BlurColor);
using PfnSharpenGray = decltype(&SharpenGray);
using PfnSharpenColor = decltype(&SharpenColor);
using PfnUnsharpmaskGray = decltype(&UnsharpmaskGray);
using PfnUnsharpmaskColor = decltype(&UnsharpmaskColor);
using PfnMakeClearGray = decltype(&MakeClearGray);
using PfnMakeClearColor = decltype(&MakeClearColor);
using PfnMedianGray = decltype(&MedianGray);
using PfnMedianColor = decltype(&MedianColor);
using PfnDescreenGray = decltype(&DescreenGray);
using PfnDescreenColor = decltype(&DescreenColor);
using PfnDoImageProcess = decltype(&DoImageProcess);
// ==== End of neighbourhood filters, descreen and the band pipeline ====

// ---- Library entry point ----
MFP_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

// ---- Function pointer types for callers that bind by name ----
using PfnInvertImg = decltype(&InvertImg);
using PfnMirrorBW = decltype(&MirrorBW);
using PfnMirrorGray = decltype(&MirrorGray);
using PfnMirrorColor = decltype(&MirrorColor);
using PfnGrayToBW = decltype(&GrayToBW);
using PfnGrayToHalftone = decltype(&GrayToHalftone);
using PfnHueSaturation = decltype(&HueSaturation);
using PfnGetExtraLineNum = decltype(&GetExtraLineNum);
using PfnScalingGray = decltype(&ScalingGray);
using PfnScalingColor = decltype(&ScalingColor);
using PfnScalingGrayByBand = decltype(&ScalingGrayByBand);
using PfnScalingColorByBand = decltype(&ScalingColorByBand);
using PfnGetScaleSrcByDst = decltype(&GetScaleSrcByDst);
