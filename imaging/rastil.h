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
