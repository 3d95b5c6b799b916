// The scanner build of the image library, RastilS.dll: the library's own
// operations plus the scanner-only ones. DoIPSpecific runs one of them on
// a processing block and a parameter block:
//   241 hue and saturation of a band in place (pixels B, G, R): rows of the
//       block's bytesPerLine, width and bandLines; parameters {float hue,
//       float saturation, float lightness, BYTE result} (13 bytes).
//   321 size of an image turned by an angle: the block's width and
//       bandLines are the source size, outWidth and outLines carry the
//       wanted frame in and the turned size out; parameters {DWORD 0,
//       DWORD 0, float angle} (12 bytes); source and destination null.
//   324 gray and 325 colour: one processed band turned into the rotation
//       spool: the band has rows of bytesPerLine, width pixels and bandLines
//       rows of an image of totalLines rows; the spool has rows of
//       outBytesPerLine and is outWidth x outLines; the block's direction and
//       bandState; parameters {float angle, DWORD row buffer token, BYTE
//       result} (9 bytes).
// The return value is 0 when the operation ran (its own outcome is the
// result byte, an image library result), 11 for a null or short parameter
// block and 13 for an unknown operation.
#pragma once

#include "imaging/rastil.h"

inline constexpr DWORD kIpspHueSaturation = 241;
inline constexpr DWORD kIpspRotateSize = 321;
inline constexpr DWORD kIpspRotationGray = 324;
inline constexpr DWORD kIpspRotationColor = 325;

MFP_EXPORT LONG WINAPI DoIPSpecific(BYTE* src, BYTE* dst, ImageOpParams* block, DWORD operation, DWORD paramSize,
                                    void* params);
