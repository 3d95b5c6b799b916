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

#include "platform/kernel/wintypes.h"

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
// after the 52 bytes of the block). This library has no such operation and
// ignores it, like every other unknown bit, unless a build of it installs
// a hook (the scanner's build does): the hook then runs on each band's
// output rows once the chain is done (rows of outBytesPerLine from the
// lowest byte, outWidth pixels, outLines rows), with the caller's block.
inline constexpr WORD ImageOpAutoLevels = 0x4000;
using AutoLevelsHook = void (*)(BYTE* rows, const ImageOpParams* params);
void SetAutoLevelsHook(AutoLevelsHook hook);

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

// ==== Rotation, sensor seams, auto crop and skew, screen and colour analysis, film frames ====
// Whole-image operations of the scanner side. They keep no state except the
// rotation band counters (one per counted rotation export, process-wide).

// ---- Rotation ----
// Angles are degrees; a positive angle turns the image clockwise as seen with
// its first row on top. The size functions and the any-angle rotations bring
// the angle into 0..360 and round it to a tenth of a degree; 0 and 360 mean
// no rotation and 90, 180, 270 go to the right-angle rotation. An angle that
// is not finite gives zero sizes and OutOfLevel.

// Right-angle copy of one band into a whole page; nothing else of the page is
// touched. srcWidthAndBpl: source width in the low 16 bits, source bytes per
// line in the high 16 bits; pageWidthAndBpl likewise for the page; bandLines
// and pageHeight use their low 16 bits. firstRow: the image row of the band's
// first row. angle 90, 180 or 270 rotates; any other value copies unrotated
// (page rows then spaced by the source's bytes per line). The DIB variants
// take bottom-up bands into a bottom-up page. Pixels that would land outside
// the page are not written.
MFP_EXPORT void WINAPI RotateBandImg(const BYTE* src, BYTE* dst, DWORD ignored, DWORD srcWidthAndBpl,
                                     DWORD bandLines, DWORD pageWidthAndBpl, DWORD pageHeight, LONG firstRow,
                                     LONG angle);
MFP_EXPORT void WINAPI RotateDIBBandImg(const BYTE* src, BYTE* dst, DWORD ignored, DWORD srcWidthAndBpl,
                                        DWORD bandLines, DWORD pageWidthAndBpl, DWORD pageHeight, LONG firstRow,
                                        LONG angle);
MFP_EXPORT void WINAPI RotateGrayBandImg(const BYTE* src, BYTE* dst, DWORD ignored, DWORD srcWidthAndBpl,
                                         DWORD bandLines, DWORD pageWidthAndBpl, DWORD pageHeight, LONG firstRow,
                                         LONG angle);
MFP_EXPORT void WINAPI RotateGrayDIBBandImg(const BYTE* src, BYTE* dst, DWORD ignored, DWORD srcWidthAndBpl,
                                            DWORD bandLines, DWORD pageWidthAndBpl, DWORD pageHeight, LONG firstRow,
                                            LONG angle);
// Bounding box of the rotated image.
MFP_EXPORT void WINAPI GetRotateSize(DWORD width, DWORD height, LONG* outWidth, LONG* outHeight, float angle);
// Largest upright rectangle inside the rotated image (0 x 0 when none).
MFP_EXPORT void WINAPI GetRotateSmallSize(DWORD width, DWORD height, LONG* outWidth, LONG* outHeight, float angle);
// A rectangle of the requested size (*width, *height on entry) centred in the
// rotated image; writes its size and the output position of source pixel
// (0, 0). The request is ignored at right angles and without rotation.
MFP_EXPORT void WINAPI GetRotateSmallSizeEx(DWORD width, DWORD height, LONG* widthInOut, LONG* heightInOut,
                                            LONG* originX, LONG* originY, float angle);
// Right-angle band rotation. The output is width x imageHeight (0, 180, 360)
// or imageHeight x width (90, 270); bands are counted from band state 0, 3
// or 4 on, rows past imageHeight are ignored.
MFP_EXPORT ImageOpResult WINAPI Rotation90Gray(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth,
                                               DWORD bandLines, DWORD srcImageHeight, DWORD dstBytesPerLine,
                                               float angle, DWORD direction, DWORD bandState);
MFP_EXPORT ImageOpResult WINAPI Rotation90Color(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth,
                                                DWORD bandLines, DWORD srcImageHeight, DWORD dstBytesPerLine,
                                                float angle, DWORD direction, DWORD bandState);
// Any-angle band rotation, bilinear. The output is the bounding box (white
// where no source pixel falls), the inscribed rectangle (Small) or the
// requested rectangle (SmallEx), sized by the matching size function; the
// first band fills it with 255. rowBuffer (at least srcBytesPerLine bytes)
// carries the last row of a band to the next; band state 4 uses its own.
MFP_EXPORT ImageOpResult WINAPI RotationGray(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth,
                                             DWORD bandLines, DWORD srcImageHeight, DWORD dstBytesPerLine, float angle,
                                             DWORD direction, DWORD bandState, BYTE* rowBuffer);
MFP_EXPORT ImageOpResult WINAPI RotationColor(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth,
                                              DWORD bandLines, DWORD srcImageHeight, DWORD dstBytesPerLine,
                                              float angle, DWORD direction, DWORD bandState, BYTE* rowBuffer);
MFP_EXPORT ImageOpResult WINAPI RotationSmallGray(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth,
                                                  DWORD bandLines, DWORD srcImageHeight, DWORD dstBytesPerLine,
                                                  float angle, DWORD direction, DWORD bandState, BYTE* rowBuffer);
MFP_EXPORT ImageOpResult WINAPI RotationSmallColor(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD srcWidth,
                                                   DWORD bandLines, DWORD srcImageHeight, DWORD dstBytesPerLine,
                                                   float angle, DWORD direction, DWORD bandState, BYTE* rowBuffer);
MFP_EXPORT ImageOpResult WINAPI RotationSmallGrayEx(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine,
                                                    DWORD srcWidth, DWORD bandLines, DWORD srcImageHeight,
                                                    DWORD dstBytesPerLine, DWORD requestedWidth,
                                                    DWORD requestedHeight, float angle, DWORD direction,
                                                    DWORD bandState, BYTE* rowBuffer);
MFP_EXPORT ImageOpResult WINAPI RotationSmallColorEx(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine,
                                                     DWORD srcWidth, DWORD bandLines, DWORD srcImageHeight,
                                                     DWORD dstBytesPerLine, DWORD requestedWidth,
                                                     DWORD requestedHeight, float angle, DWORD direction,
                                                     DWORD bandState, BYTE* rowBuffer);

// ---- Sensor-seam correction ----
// Smooths the brightness step at the sensor's segment joints that fall inside
// the scan window (start and width in sensor pixels at 300 dpi; dpi in the low
// 16 bits). Rows are top-down; src is first copied to dst when they differ.
MFP_EXPORT ImageOpResult WINAPI EraseImageShiftGray(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width,
                                                    DWORD lines, LONG scanStart, LONG scanWidth, DWORD dpi);
MFP_EXPORT ImageOpResult WINAPI EraseImageShiftColor(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width,
                                                     DWORD lines, LONG scanStart, LONG scanWidth, DWORD dpi);

// ---- Auto crop and skew ----
// Windows are put in order by unsigned comparison and clipped to the image;
// NULL means the whole image. found and angle are always written: the zero
// rectangle means no document; angle 0 means no skew measured, otherwise the
// document's counter-clockwise turn in 0..360 (a small clockwise turn gives
// 360 minus it).
MFP_EXPORT void WINAPI AutoCropColor(const BYTE* data, DWORD bytesPerLine, DWORD width, DWORD height,
                                     ImageRegion* found, float* angle, DWORD direction, const ImageRegion* window);
// outer: the window the found rectangle may reach into (NULL: the whole
// image); it must contain the search window.
MFP_EXPORT void WINAPI AutoCropColorEx(const BYTE* data, DWORD bytesPerLine, DWORD width, DWORD height,
                                       ImageRegion* found, float* angle, DWORD direction, const ImageRegion* window,
                                       const ImageRegion* outer);
// Skew of a document on a background whose every byte is below
// backgroundLevel; 0 when no corner of the window allows a measurement.
MFP_EXPORT float WINAPI RotateAngleColor(const BYTE* data, DWORD bytesPerLine, DWORD width, DWORD height,
                                         DWORD direction, DWORD backgroundLevel, const ImageRegion* window);
MFP_EXPORT float WINAPI RotateAngleGray(const BYTE* data, DWORD bytesPerLine, DWORD width, DWORD height,
                                        DWORD direction, DWORD backgroundLevel, const ImageRegion* window);

// ---- Screen and colour analysis ----
// Rows are top-down. Windows are put in order by unsigned comparison and
// clipped to the image; NULL means the whole image.

// The 128-pixel window of highest fine texture without strong edges, written
// as (left, top, left + 128, top + 128); just beyond the search window when
// no block qualifies.
MFP_EXPORT void WINAPI AutoDescreenColor(const BYTE* data, DWORD bytesPerLine, DWORD width, DWORD height,
                                         ImageRegion* chosen, const ImageRegion* search);
// Screen frequency in the 128 x 128 block at the window's top-left: 0 (no
// screen), 80, 100, 133, 150 or 175 lines per inch. When width or height is
// nonzero, a block that does not fit in the image gives 0.
MFP_EXPORT void WINAPI DetectLpiColor(const BYTE* data, DWORD bytesPerLine, DWORD width, DWORD height,
                                      BYTE* lpiClass, const ImageRegion* window);
// Content class: 2 coloured strokes, 1 uniform mid-tone areas, 0 neither.
MFP_EXPORT LONG WINAPI AutoTypeColor(const BYTE* data, DWORD bytesPerLine, DWORD width, DWORD height,
                                     const ImageRegion* window);
// Paper level measured near the bottom of the page (mode 0: the brightest
// blocks, other modes: the darkest above the threshold); values above the
// threshold are stretched so that the level becomes white. The gray rows are
// width bytes apart. src may equal dst.
MFP_EXPORT void WINAPI Bkground_Remove_Gray(const BYTE* src, BYTE* dst, DWORD ignored, DWORD width, DWORD height,
                                            LONG threshold, LONG mode);
MFP_EXPORT void WINAPI Bkground_Remove_Color(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width,
                                             DWORD height, LONG threshold, LONG mode);

// ---- Film frame detection ----
// Frames on a transparency-adapter scan, written to regions from index 0 (up
// to 6, 8, 6 and 21 of them). Result: the count written, -1 when the holder is
// not recognised, -2 when a size check fails. direction 1: bottom-up rows,
// data the lowest row in memory, except TPOPositiveAutoRegion3390XT, whose
// data then addresses the top image row (the highest in memory).
MFP_EXPORT LONG WINAPI TPOPositiveAutoRegion(const BYTE* data, DWORD bytesPerLine, LONG width, LONG height, LONG dpi,
                                             ImageRegion* regions, DWORD direction);
MFP_EXPORT LONG WINAPI TPONegativeAutoRegion(const BYTE* data, DWORD bytesPerLine, LONG width, LONG height, LONG dpi,
                                             ImageRegion* regions, DWORD direction);
MFP_EXPORT LONG WINAPI TPOPositiveAutoRegion3390XT(const BYTE* data, DWORD bytesPerLine, LONG width, LONG height,
                                                   LONG dpi, ImageRegion* regions, DWORD direction);
MFP_EXPORT LONG WINAPI TPONegativeAutoRegion3390XT(const BYTE* data, DWORD bytesPerLine, LONG width, LONG height,
                                                   LONG dpi, ImageRegion* regions, DWORD direction);

// ---- Function pointer types: rotation and analysis ----
using PfnRotateBandImg = decltype(&RotateBandImg);
using PfnRotateDIBBandImg = decltype(&RotateDIBBandImg);
using PfnRotateGrayBandImg = decltype(&RotateGrayBandImg);
using PfnRotateGrayDIBBandImg = decltype(&RotateGrayDIBBandImg);
using PfnGetRotateSize = decltype(&GetRotateSize);
using PfnGetRotateSmallSize = decltype(&GetRotateSmallSize);
using PfnGetRotateSmallSizeEx = decltype(&GetRotateSmallSizeEx);
using PfnRotation90Gray = decltype(&Rotation90Gray);
using PfnRotation90Color = decltype(&Rotation90Color);
using PfnRotationGray = decltype(&RotationGray);
using PfnRotationColor = decltype(&RotationColor);
using PfnRotationSmallGray = decltype(&RotationSmallGray);
using PfnRotationSmallColor = decltype(&RotationSmallColor);
using PfnRotationSmallGrayEx = decltype(&RotationSmallGrayEx);
using PfnRotationSmallColorEx = decltype(&RotationSmallColorEx);
using PfnEraseImageShiftGray = decltype(&EraseImageShiftGray);
using PfnEraseImageShiftColor = decltype(&EraseImageShiftColor);
using PfnAutoCropColor = decltype(&AutoCropColor);
using PfnAutoCropColorEx = decltype(&AutoCropColorEx);
using PfnRotateAngleColor = decltype(&RotateAngleColor);
using PfnRotateAngleGray = decltype(&RotateAngleGray);
using PfnAutoDescreenColor = decltype(&AutoDescreenColor);
using PfnDetectLpiColor = decltype(&DetectLpiColor);
using PfnAutoTypeColor = decltype(&AutoTypeColor);
using PfnBkground_Remove_Gray = decltype(&Bkground_Remove_Gray);
using PfnBkground_Remove_Color = decltype(&Bkground_Remove_Color);
using PfnTPOPositiveAutoRegion = decltype(&TPOPositiveAutoRegion);
using PfnTPONegativeAutoRegion = decltype(&TPONegativeAutoRegion);
using PfnTPOPositiveAutoRegion3390XT = decltype(&TPOPositiveAutoRegion3390XT);
using PfnTPONegativeAutoRegion3390XT = decltype(&TPONegativeAutoRegion3390XT);
