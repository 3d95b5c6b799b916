// Lutora.dll: the tone-table library of the scanner's data source. An
// object (a 32-bit handle) holds, for b bits per sample (8 to 16), five
// groups of four channels of 2^b entries: levels, curves, colour balance,
// colour adjustment and brightness/contrast (channel 3 is the master,
// 0 to 2 red, green, blue), and the combination of the groups that
// CombineOneTable has taken in so far. Each call takes in more groups
// (naming the curves takes in the levels they are drawn over; 0x100 the
// colour groups) and rebuilds the combination from every group taken in,
// in the order levels, curves, balance, adjustment, brightness/contrast.
// GetTable/GetTableW hand it out: colour channel c is the master after its
// own table, channel 3 the master alone. A fresh or fully initialised
// object is the identity. The other 21 exports keep the library's face and
// do nothing. Record values (levels, curve points, balance) are in 8-bit
// units whatever b is. See docs/scanner.md.
#pragma once

#include "platform/kernel/wintypes.h"

#pragma pack(push, 1)
struct LutoraPoint {
  DWORD in;
  DWORD out;
};
#pragma pack(pop)

// Groups of InitTable's and CombineOneTable's masks.
inline constexpr DWORD kLutoraLevels = 0x01;
inline constexpr DWORD kLutoraCurves = 0x02;
inline constexpr DWORD kLutoraBalance = 0x04;
inline constexpr DWORD kLutoraAdjust = 0x08;
inline constexpr DWORD kLutoraBrightContrast = 0x10;
// CombineOneTable only: the colour groups (balance and adjustment).
inline constexpr DWORD kLutoraColourGroups = 0x100;

// 1 done, 0 refused (no such object, bits outside 8 to 16, a null pointer).
MFP_EXPORT int WINAPI NewLutora(DWORD* object, WORD bits);
MFP_EXPORT int WINAPI FreeLutora(DWORD object);
MFP_EXPORT int WINAPI GetTableBit(DWORD object);  // b, or 0
// Resets the groups of `mask` to the identity and takes them out of the
// combination (and clears the negative flag when every group is reset).
MFP_EXPORT int WINAPI InitTable(DWORD object, DWORD mask);
// Input range [inLo, inHi] stretched to [outLo, outHi] through t^(1/gamma).
MFP_EXPORT int WINAPI MakeLevelTable(DWORD object, WORD inLo, WORD inHi, WORD outLo, WORD outHi, double gamma,
                                     BYTE channel);
// Straight lines through the points (at most 15, sorted by input); fewer
// than two points: the identity.
MFP_EXPORT int WINAPI MakeCurveTable(DWORD object, WORD count, const LutoraPoint* points, BYTE channel);
// Shadow, midtone and highlight offsets (-100 to 100, 8-bit units) of red,
// green and blue, weighted (1-x)^2, 4x(1-x) and x^2.
MFP_EXPORT int WINAPI MakeColorBalanceTable(DWORD object, const SHORT* shadows, const SHORT* midtones,
                                            const SHORT* highlights);
// Every colour channel: lift + (1 - lift - cut) x^g with g = log 0.5 / log
// midpoint; (0, 0.5, 0) is the identity.
MFP_EXPORT int WINAPI MakeColorAdjustTable(DWORD object, double lift, double midpoint, double cut);
// Brightness (-127 to 127, added) then contrast (-127 to 127: above 0 the
// range [c, 255 - c] is stretched to the whole, below 0 the whole is
// pressed into [-c, 255 + c]); the master channel.
MFP_EXPORT int WINAPI MakeBrightContrastTable(DWORD object, double brightness, double contrast);
// Takes the groups of `mask` into the combination and rebuilds it.
MFP_EXPORT int WINAPI CombineOneTable(DWORD object, DWORD mask);
// Four channels of 2^bits entries, channel after channel: 8-bit values
// (GetTable) or 12-bit values in 16-bit entries (GetTableW, for 12-bit
// processing); `select` is not used. bits may be smaller than b (the table
// is sampled) but not larger.
MFP_EXPORT int WINAPI GetTable(DWORD object, BYTE* table, WORD bits, DWORD select);
MFP_EXPORT int WINAPI GetTableW(DWORD object, WORD* table, WORD bits, DWORD select);
// Nonzero: the combined tables are inverted (negative film).
MFP_EXPORT int WINAPI SetTPONegativeFlag(DWORD object, int negative);
MFP_EXPORT int WINAPI ResetMapHistogram(DWORD object);
