// The drawing services of the platform layer: device contexts over bitmaps,
// brushes, pens, fonts and regions, the raster operations, blits, DIB
// transfers and text with the platform's built-in bitmap font.
//
// Everything draws in software into memory and is exact to the pixel, so
// what a window or a band shows can be read back and compared. Numeric rules
// (raster operation bits, brush origin, line pixels, stretch sampling, font
// sizes) are in docs/gdi.md.
//
// Functions with text have their A and W forms; the un-suffixed name is an
// overload on the string or structure arguments (GetObject, which has none,
// follows TCHAR).
//
// Window DCs: the user area makes them with mfp::gdi::CreateSurfaceDC (at
// the end of this header) over the top-level window's backing bitmap, with
// the device origin at the window's (or child's) client corner and the
// visible part of it as the DC's visible region. Drawing, clip regions,
// brush origins and GetClipBox then work in the child's own coordinates.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/kernel/wintypes.h"

// ---- Object types (GetObjectType) ----
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_METADC 4
#define OBJ_PAL 5
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_METAFILE 9
#define OBJ_MEMDC 10
#define OBJ_EXTPEN 11
#define OBJ_ENHMETADC 12
#define OBJ_ENHMETAFILE 13

// ---- Stock objects ----
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define OEM_FIXED_FONT 10
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEVICE_DEFAULT_FONT 14
#define DEFAULT_PALETTE 15
#define SYSTEM_FIXED_FONT 16
#define DEFAULT_GUI_FONT 17
#define DC_BRUSH 18
#define DC_PEN 19

// ---- Colours ----
#define CLR_INVALID 0xFFFFFFFFu
#define CLR_NONE 0xFFFFFFFFu
#define CLR_DEFAULT 0xFF000000u
#define PALETTEINDEX(i) ((COLORREF)(0x01000000 | (DWORD)(WORD)(i)))
#define PALETTERGB(r, g, b) (0x02000000 | RGB(r, g, b))

// ---- Background modes, ROP2 codes, stretch modes, map modes ----
#define TRANSPARENT 1
#define OPAQUE 2
#define R2_BLACK 1
#define R2_NOTMERGEPEN 2
#define R2_MASKNOTPEN 3
#define R2_NOTCOPYPEN 4
#define R2_MASKPENNOT 5
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_NOTMASKPEN 8
#define R2_MASKPEN 9
#define R2_NOTXORPEN 10
#define R2_NOP 11
#define R2_MERGENOTPEN 12
#define R2_COPYPEN 13
#define R2_MERGEPENNOT 14
#define R2_MERGEPEN 15
#define R2_WHITE 16
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
#define STRETCH_ANDSCANS BLACKONWHITE
#define STRETCH_ORSCANS WHITEONBLACK
#define STRETCH_DELETESCANS COLORONCOLOR
#define STRETCH_HALFTONE HALFTONE
#define MM_TEXT 1

// ---- Ternary raster operations: the operation index in bits 16..23 ----
#define SRCCOPY 0x00CC0020u
#define SRCPAINT 0x00EE0086u
#define SRCAND 0x008800C6u
#define SRCINVERT 0x00660046u
#define SRCERASE 0x00440328u
#define NOTSRCCOPY 0x00330008u
#define NOTSRCERASE 0x001100A6u
#define MERGECOPY 0x00C000CAu
#define MERGEPAINT 0x00BB0226u
#define PATCOPY 0x00F00021u
#define PATPAINT 0x00FB0A09u
#define PATINVERT 0x005A0049u
#define DSTINVERT 0x00550009u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u
#define NOMIRRORBITMAP 0x80000000u
#define CAPTUREBLT 0x40000000u
// A ternary operation from its index and low word.
#define MAKEROP4(fore, back) ((DWORD)((((back) << 8) & 0xFF000000) | (fore)))

// ---- Regions ----
#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_ERROR ERROR
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5

// ---- Brushes, hatches, pens ----
#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL
#define BS_HATCHED 2
#define BS_PATTERN 3
#define BS_INDEXED 4
#define BS_DIBPATTERN 5
#define BS_DIBPATTERNPT 6
#define BS_PATTERN8X8 7
#define BS_DIBPATTERN8X8 8
#define HS_HORIZONTAL 0
#define HS_VERTICAL 1
#define HS_FDIAGONAL 2
#define HS_BDIAGONAL 3
#define HS_CROSS 4
#define HS_DIAGCROSS 5
#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_DASHDOT 3
#define PS_DASHDOTDOT 4
#define PS_NULL 5
#define PS_INSIDEFRAME 6
#define PS_STYLE_MASK 0x0000000Fu

// ---- DIBs ----
#define BI_RGB 0
#define BI_RLE8 1
#define BI_RLE4 2
#define BI_BITFIELDS 3
#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1
#define CBM_INIT 0x04

// ---- Device capabilities ----
#define DRIVERVERSION 0
#define TECHNOLOGY 2
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMBRUSHES 16
#define NUMPENS 18
#define NUMFONTS 22
#define NUMCOLORS 24
#define RASTERCAPS 38
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define NUMRESERVED 106
#define COLORRES 108
#define PHYSICALWIDTH 110
#define PHYSICALHEIGHT 111
#define PHYSICALOFFSETX 112
#define PHYSICALOFFSETY 113
#define VREFRESH 116
#define DESKTOPVERTRES 117
#define DESKTOPHORZRES 118
#define DT_PLOTTER 0
#define DT_RASDISPLAY 1
#define DT_RASPRINTER 2
#define RC_BITBLT 0x0001
#define RC_BANDING 0x0002
#define RC_BITMAP64 0x0008
#define RC_DI_BITMAP 0x0080
#define RC_DIBTODEV 0x0200
#define RC_STRETCHBLT 0x0800
#define RC_STRETCHDIB 0x2000

// ---- Fonts ----
#define LF_FACESIZE 32
#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_REGULAR 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SYMBOL_CHARSET 2
#define SHIFTJIS_CHARSET 128
#define CHINESEBIG5_CHARSET 136
#define OEM_CHARSET 255
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
#define FF_SCRIPT 0x40
#define FF_DECORATIVE 0x50
// Set in tmPitchAndFamily for a variable-pitch font (the name says the opposite).
#define TMPF_FIXED_PITCH 0x01
#define TMPF_VECTOR 0x02
#define TMPF_TRUETYPE 0x04
#define TMPF_DEVICE 0x08

// ---- Text alignment (SetTextAlign) and ExtTextOut options ----
#define TA_NOUPDATECP 0
#define TA_UPDATECP 1
#define TA_LEFT 0
#define TA_RIGHT 2
#define TA_CENTER 6
#define TA_TOP 0
#define TA_BOTTOM 8
#define TA_BASELINE 24
#define GDI_ERROR 0xFFFFFFFFu
#define ETO_OPAQUE 0x0002u
#define ETO_CLIPPED 0x0004u

// ---- DrawText formats ----
#define DT_TOP 0x00000000u
#define DT_LEFT 0x00000000u
#define DT_CENTER 0x00000001u
#define DT_RIGHT 0x00000002u
#define DT_VCENTER 0x00000004u
#define DT_BOTTOM 0x00000008u
#define DT_WORDBREAK 0x00000010u
#define DT_SINGLELINE 0x00000020u
#define DT_EXPANDTABS 0x00000040u
#define DT_TABSTOP 0x00000080u
#define DT_NOCLIP 0x00000100u
#define DT_EXTERNALLEADING 0x00000200u
#define DT_CALCRECT 0x00000400u
#define DT_NOPREFIX 0x00000800u
#define DT_INTERNAL 0x00001000u
#define DT_EDITCONTROL 0x00002000u
#define DT_PATH_ELLIPSIS 0x00004000u
#define DT_END_ELLIPSIS 0x00008000u
#define DT_MODIFYSTRING 0x00010000u
#define DT_RTLREADING 0x00020000u
#define DT_WORD_ELLIPSIS 0x00040000u
#define DT_NOFULLWIDTHCHARBREAK 0x00080000u
#define DT_HIDEPREFIX 0x00100000u
#define DT_PREFIXONLY 0x00200000u

// ---- System colours (GetSysColor) ----
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_DESKTOP COLOR_BACKGROUND
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_BTNSHADOW 16
#define COLOR_3DSHADOW COLOR_BTNSHADOW
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DHIGHLIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DHILIGHT COLOR_BTNHIGHLIGHT
#define COLOR_BTNHILIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
#define COLOR_HOTLIGHT 26
#define COLOR_GRADIENTACTIVECAPTION 27
#define COLOR_GRADIENTINACTIVECAPTION 28

// ---- System metrics (GetSystemMetrics) ----
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CYVTHUMB 9
#define SM_CXHTHUMB 10
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CYMENU 15
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_CYKANJIWINDOW 18
#define SM_MOUSEPRESENT 19
#define SM_CYVSCROLL 20
#define SM_CXHSCROLL 21
#define SM_DEBUG 22
#define SM_SWAPBUTTON 23
#define SM_CXMIN 28
#define SM_CYMIN 29
#define SM_CXSIZE 30
#define SM_CYSIZE 31
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXMINTRACK 34
#define SM_CYMINTRACK 35
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CXICONSPACING 38
#define SM_CYICONSPACING 39
#define SM_MENUDROPALIGNMENT 40
#define SM_DBCSENABLED 42
#define SM_CMOUSEBUTTONS 43
#define SM_CXFIXEDFRAME SM_CXDLGFRAME
#define SM_CYFIXEDFRAME SM_CYDLGFRAME
#define SM_CXSIZEFRAME SM_CXFRAME
#define SM_CYSIZEFRAME SM_CYFRAME
#define SM_SECURE 44
#define SM_CXEDGE 45
#define SM_CYEDGE 46
#define SM_CXMINSPACING 47
#define SM_CYMINSPACING 48
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CYSMCAPTION 51
#define SM_CXSMSIZE 52
#define SM_CYSMSIZE 53
#define SM_CXMENUSIZE 54
#define SM_CYMENUSIZE 55
#define SM_ARRANGE 56
#define SM_CXMINIMIZED 57
#define SM_CYMINIMIZED 58
#define SM_CXMAXTRACK 59
#define SM_CYMAXTRACK 60
#define SM_CXMAXIMIZED 61
#define SM_CYMAXIMIZED 62
#define SM_NETWORK 63
#define SM_CLEANBOOT 67
#define SM_CXDRAG 68
#define SM_CYDRAG 69
#define SM_SHOWSOUNDS 70
#define SM_CXMENUCHECK 71
#define SM_CYMENUCHECK 72
#define SM_SLOWMACHINE 73
#define SM_MIDEASTENABLED 74
#define SM_MOUSEWHEELPRESENT 75
#define SM_XVIRTUALSCREEN 76
#define SM_YVIRTUALSCREEN 77
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79
#define SM_CMONITORS 80
#define SM_SAMEDISPLAYFORMAT 81

// ---- Records ----
#pragma pack(push, 1)
struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};
struct RGBTRIPLE {
  BYTE rgbtBlue;
  BYTE rgbtGreen;
  BYTE rgbtRed;
};
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // > 0: bottom-up rows; < 0: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
struct BITMAPFILEHEADER {
  WORD bfType;
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(RGBQUAD) == 4 && sizeof(RGBTRIPLE) == 3);
static_assert(sizeof(BITMAPINFOHEADER) == 40 && sizeof(BITMAPINFO) == 44 && sizeof(BITMAPFILEHEADER) == 14);
using PBITMAPINFOHEADER = BITMAPINFOHEADER*;
using LPBITMAPINFOHEADER = BITMAPINFOHEADER*;
using PBITMAPINFO = BITMAPINFO*;
using LPBITMAPINFO = BITMAPINFO*;

// In-memory records (they hold pointers and so take the host's layout).
struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};
using PBITMAP = BITMAP*;
using LPBITMAP = BITMAP*;
struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};
struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
};
using PLOGBRUSH = LOGBRUSH*;
using LPLOGBRUSH = LOGBRUSH*;
struct LOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
};
struct LOGFONTA {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  CHAR lfFaceName[LF_FACESIZE];
};
struct LOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};
static_assert(sizeof(LOGFONTA) == 60 && sizeof(LOGFONTW) == 92);
struct TEXTMETRICA {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
struct TEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
using LPLOGFONTA = LOGFONTA*;
using LPLOGFONTW = LOGFONTW*;
using LPTEXTMETRICA = TEXTMETRICA*;
using LPTEXTMETRICW = TEXTMETRICW*;
#ifdef UNICODE
using LOGFONT = LOGFONTW;
using TEXTMETRIC = TEXTMETRICW;
#else
using LOGFONT = LOGFONTA;
using TEXTMETRIC = TEXTMETRICA;
#endif
using LPLOGFONT = LOGFONT*;
using LPTEXTMETRIC = TEXTMETRIC*;

struct DEVMODEA;
struct DEVMODEW;

extern "C" {

// ---- Objects ----
// Deleting an object that is selected into a DC (or held by a saved DC
// state) fails and leaves it alone; deleting a stock object does nothing
// and succeeds.
MFP_PLATFORM_API BOOL WINAPI DeleteObject(HGDIOBJ object);
MFP_PLATFORM_API HGDIOBJ WINAPI GetStockObject(int index);
MFP_PLATFORM_API DWORD WINAPI GetObjectType(HGDIOBJ object);
MFP_PLATFORM_API int WINAPI GetObjectA(HGDIOBJ object, int size, LPVOID buffer);
MFP_PLATFORM_API int WINAPI GetObjectW(HGDIOBJ object, int size, LPVOID buffer);
// Returns the object the DC held before; for a region, the region's type.
MFP_PLATFORM_API HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
MFP_PLATFORM_API HGDIOBJ WINAPI GetCurrentObject(HDC dc, UINT type);
MFP_PLATFORM_API BOOL WINAPI GdiFlush();

// ---- Device contexts ----
// CreateDC knows the device "DISPLAY": an information DC of the screen that
// serves as a reference for compatible DCs and bitmaps; it has no surface
// (drawing on it is clipped away).
MFP_PLATFORM_API HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const DEVMODEA* mode);
MFP_PLATFORM_API HDC WINAPI CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const DEVMODEW* mode);
// A memory DC with the screen's format (or the reference DC's) and the
// 1 x 1 monochrome stock bitmap selected.
MFP_PLATFORM_API HDC WINAPI CreateCompatibleDC(HDC reference);
MFP_PLATFORM_API BOOL WINAPI DeleteDC(HDC dc);
MFP_PLATFORM_API int WINAPI SaveDC(HDC dc);
MFP_PLATFORM_API BOOL WINAPI RestoreDC(HDC dc, int saved);
MFP_PLATFORM_API int WINAPI GetDeviceCaps(HDC dc, int index);

// ---- Bitmaps ----
// Rows of a DDB (CreateBitmap's bits) are top-down and padded to 2 bytes;
// rows of a DIB to 4 bytes. A compatible bitmap of a memory DC has that DC's
// selected bitmap's format (monochrome for a fresh memory DC); of any other
// DC, the screen's (24 bits per pixel). New bitmaps are black.
MFP_PLATFORM_API HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
MFP_PLATFORM_API HBITMAP WINAPI CreateBitmapIndirect(const BITMAP* bitmap);
MFP_PLATFORM_API HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height);
// 1, 4, 8, 16, 24 and 32 bits per pixel, BI_RGB, or BI_BITFIELDS at 16 and
// 32 bits (any three contiguous masks that do not overlap); the bits are
// zeroed. A file mapping is not supported (section must be null).
MFP_PLATFORM_API HBITMAP WINAPI CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits,
                                                 HANDLE section, DWORD offset);

// ---- Brushes ----
MFP_PLATFORM_API HBRUSH WINAPI CreateSolidBrush(COLORREF colour);
MFP_PLATFORM_API HBRUSH WINAPI CreateHatchBrush(int hatch, COLORREF colour);
MFP_PLATFORM_API HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* brush);
// The brush keeps its own copy of the bitmap: a monochrome DDB draws its 0
// bits in the DC's text colour and its 1 bits in the background colour,
// any other bitmap its own colours.
MFP_PLATFORM_API HBRUSH WINAPI CreatePatternBrush(HBITMAP bitmap);
// A packed DIB: BITMAPINFO, colour table, bits.
MFP_PLATFORM_API HBRUSH WINAPI CreateDIBPatternBrushPt(const void* packedDib, UINT usage);
MFP_PLATFORM_API BOOL WINAPI SetBrushOrgEx(HDC dc, int x, int y, LPPOINT previous);
MFP_PLATFORM_API BOOL WINAPI GetBrushOrgEx(HDC dc, LPPOINT origin);
MFP_PLATFORM_API COLORREF WINAPI SetDCBrushColor(HDC dc, COLORREF colour);
MFP_PLATFORM_API COLORREF WINAPI GetDCBrushColor(HDC dc);

// ---- Pens ----
MFP_PLATFORM_API HPEN WINAPI CreatePen(int style, int width, COLORREF colour);
MFP_PLATFORM_API HPEN WINAPI CreatePenIndirect(const LOGPEN* pen);
MFP_PLATFORM_API COLORREF WINAPI SetDCPenColor(HDC dc, COLORREF colour);
MFP_PLATFORM_API COLORREF WINAPI GetDCPenColor(HDC dc);

// ---- DC attributes ----
MFP_PLATFORM_API COLORREF WINAPI SetTextColor(HDC dc, COLORREF colour);
MFP_PLATFORM_API COLORREF WINAPI GetTextColor(HDC dc);
MFP_PLATFORM_API COLORREF WINAPI SetBkColor(HDC dc, COLORREF colour);
MFP_PLATFORM_API COLORREF WINAPI GetBkColor(HDC dc);
MFP_PLATFORM_API int WINAPI SetBkMode(HDC dc, int mode);
MFP_PLATFORM_API int WINAPI GetBkMode(HDC dc);
MFP_PLATFORM_API int WINAPI SetROP2(HDC dc, int mode);
MFP_PLATFORM_API int WINAPI GetROP2(HDC dc);
MFP_PLATFORM_API int WINAPI SetStretchBltMode(HDC dc, int mode);
MFP_PLATFORM_API int WINAPI GetStretchBltMode(HDC dc);
// Only MM_TEXT: one logical unit is one pixel, y grows downwards.
MFP_PLATFORM_API int WINAPI SetMapMode(HDC dc, int mode);
MFP_PLATFORM_API int WINAPI GetMapMode(HDC dc);

// ---- Coordinates: device = logical - window origin + viewport origin ----
MFP_PLATFORM_API BOOL WINAPI SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous);
MFP_PLATFORM_API BOOL WINAPI OffsetViewportOrgEx(HDC dc, int dx, int dy, LPPOINT previous);
MFP_PLATFORM_API BOOL WINAPI GetViewportOrgEx(HDC dc, LPPOINT origin);
MFP_PLATFORM_API BOOL WINAPI SetWindowOrgEx(HDC dc, int x, int y, LPPOINT previous);
MFP_PLATFORM_API BOOL WINAPI OffsetWindowOrgEx(HDC dc, int dx, int dy, LPPOINT previous);
MFP_PLATFORM_API BOOL WINAPI GetWindowOrgEx(HDC dc, LPPOINT origin);
MFP_PLATFORM_API BOOL WINAPI LPtoDP(HDC dc, LPPOINT points, int count);
MFP_PLATFORM_API BOOL WINAPI DPtoLP(HDC dc, LPPOINT points, int count);
// Where the DC's device point (0, 0) lies on its surface.
MFP_PLATFORM_API BOOL WINAPI GetDCOrgEx(HDC dc, LPPOINT origin);

// ---- Regions (device coordinates) ----
MFP_PLATFORM_API HRGN WINAPI CreateRectRgn(int left, int top, int right, int bottom);
MFP_PLATFORM_API HRGN WINAPI CreateRectRgnIndirect(const RECT* rect);
MFP_PLATFORM_API BOOL WINAPI SetRectRgn(HRGN region, int left, int top, int right, int bottom);
MFP_PLATFORM_API int WINAPI CombineRgn(HRGN result, HRGN a, HRGN b, int mode);
MFP_PLATFORM_API int WINAPI OffsetRgn(HRGN region, int dx, int dy);
MFP_PLATFORM_API int WINAPI GetRgnBox(HRGN region, LPRECT box);
MFP_PLATFORM_API BOOL WINAPI PtInRegion(HRGN region, int x, int y);
MFP_PLATFORM_API BOOL WINAPI RectInRegion(HRGN region, const RECT* rect);
MFP_PLATFORM_API BOOL WINAPI EqualRgn(HRGN a, HRGN b);
MFP_PLATFORM_API BOOL WINAPI FillRgn(HDC dc, HRGN region, HBRUSH brush);
MFP_PLATFORM_API BOOL WINAPI PaintRgn(HDC dc, HRGN region);
MFP_PLATFORM_API BOOL WINAPI InvertRgn(HDC dc, HRGN region);

// ---- Clipping ----
// The DC's clip region is its own (a copy of what SelectClipRgn gets, in
// device coordinates); drawing is limited to it, to the DC's visible region
// and to the surface. A null region removes the clip region.
MFP_PLATFORM_API int WINAPI SelectClipRgn(HDC dc, HRGN region);
MFP_PLATFORM_API int WINAPI ExtSelectClipRgn(HDC dc, HRGN region, int mode);
// These two take logical coordinates.
MFP_PLATFORM_API int WINAPI IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
MFP_PLATFORM_API int WINAPI ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
MFP_PLATFORM_API int WINAPI OffsetClipRgn(HDC dc, int dx, int dy);
// The bounding box of what can be drawn, in logical coordinates.
MFP_PLATFORM_API int WINAPI GetClipBox(HDC dc, LPRECT box);
// 1 and a copy of the clip region in `region`, 0 without a clip region, -1
// on error.
MFP_PLATFORM_API int WINAPI GetClipRgn(HDC dc, HRGN region);
MFP_PLATFORM_API BOOL WINAPI PtVisible(HDC dc, int x, int y);
MFP_PLATFORM_API BOOL WINAPI RectVisible(HDC dc, const RECT* rect);

// ---- Fills and blits (logical coordinates) ----
// FillRect fills [left, right) x [top, bottom); a brush handle of 1 to 31
// means the system colour brush of (handle - 1), as COLOR_WINDOW + 1.
MFP_PLATFORM_API int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush);
MFP_PLATFORM_API int WINAPI FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
MFP_PLATFORM_API BOOL WINAPI InvertRect(HDC dc, const RECT* rect);
// A negative width or height extends the rectangle to the left or upwards.
// PatBlt fails for an operation that uses a source.
MFP_PLATFORM_API BOOL WINAPI PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
// A null source DC is allowed only for operations that use no source.
MFP_PLATFORM_API BOOL WINAPI BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int xSource,
                                    int ySource, DWORD rop);
// Stretching samples by the DC's stretch mode (docs/gdi.md); negative
// extents mirror where the signs of the two rectangles differ.
MFP_PLATFORM_API BOOL WINAPI StretchBlt(HDC dc, int x, int y, int width, int height, HDC source, int xSource,
                                        int ySource, int widthSource, int heightSource, DWORD rop);
// The source rectangle of a bottom-up DIB counts its rows from the bottom
// (ySource 0 is the last row of the bits). Returns the source rows, 0 on
// failure. The bits are the caller's: they must hold every row the header
// announces.
MFP_PLATFORM_API int WINAPI StretchDIBits(HDC dc, int x, int y, int width, int height, int xSource, int ySource,
                                          int widthSource, int heightSource, const void* bits,
                                          const BITMAPINFO* info, UINT usage, DWORD rop);
// `bits` holds `lines` rows of the DIB from row `startScan` on (counted from
// the bottom of a bottom-up DIB); only those rows are drawn.
MFP_PLATFORM_API int WINAPI SetDIBitsToDevice(HDC dc, int x, int y, DWORD width, DWORD height, int xSource,
                                              int ySource, UINT startScan, UINT lines, const void* bits,
                                              const BITMAPINFO* info, UINT usage);
MFP_PLATFORM_API COLORREF WINAPI SetPixel(HDC dc, int x, int y, COLORREF colour);
MFP_PLATFORM_API BOOL WINAPI SetPixelV(HDC dc, int x, int y, COLORREF colour);
// CLR_INVALID outside the clip or the surface.
MFP_PLATFORM_API COLORREF WINAPI GetPixel(HDC dc, int x, int y);

// ---- Lines (logical coordinates) ----
// Cosmetic lines one pixel wide: each segment from its first point up to,
// not including, its last (so the joints of a polyline are drawn once and
// its last point not at all), combined with the destination by the DC's
// ROP2. Dashed styles paint their gaps in the background colour when the
// background mode is OPAQUE. A pen wider than 1 draws solid squares of its
// width along the same pixels.
MFP_PLATFORM_API BOOL WINAPI MoveToEx(HDC dc, int x, int y, LPPOINT previous);
MFP_PLATFORM_API BOOL WINAPI GetCurrentPositionEx(HDC dc, LPPOINT position);
MFP_PLATFORM_API BOOL WINAPI LineTo(HDC dc, int x, int y);
MFP_PLATFORM_API BOOL WINAPI Polyline(HDC dc, const POINT* points, int count);
MFP_PLATFORM_API BOOL WINAPI PolylineTo(HDC dc, const POINT* points, DWORD count);
MFP_PLATFORM_API BOOL WINAPI PolyPolyline(HDC dc, const POINT* points, const DWORD* counts, DWORD polylines);

// ---- Bitmap bits ----
// With info->bmiHeader.biBitCount 0, describes the bitmap in the header.
// Otherwise converts `lines` rows from DIB row `start` (counted from the
// bottom when biHeight > 0) into `bits` in the header's format, and writes
// the colour table (the bitmap's own at its depth, else the default one).
// Returns the rows copied (the bitmap's height when bits is null), 0 on
// failure.
MFP_PLATFORM_API int WINAPI GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits,
                                      LPBITMAPINFO info, UINT usage);
MFP_PLATFORM_API int WINAPI SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits,
                                      const BITMAPINFO* info, UINT usage);
// A bitmap compatible with the DC, filled from the DIB with CBM_INIT.
MFP_PLATFORM_API HBITMAP WINAPI CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init,
                                               const void* bits, const BITMAPINFO* info, UINT usage);

// ---- Text ----
MFP_PLATFORM_API HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation, int weight,
                                          DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                                          DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                                          DWORD pitchAndFamily, LPCSTR face);
MFP_PLATFORM_API HFONT WINAPI CreateFontW(int height, int width, int escapement, int orientation, int weight,
                                          DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                                          DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                                          DWORD pitchAndFamily, LPCWSTR face);
MFP_PLATFORM_API HFONT WINAPI CreateFontIndirectA(const LOGFONTA* font);
MFP_PLATFORM_API HFONT WINAPI CreateFontIndirectW(const LOGFONTW* font);
MFP_PLATFORM_API UINT WINAPI SetTextAlign(HDC dc, UINT align);
MFP_PLATFORM_API UINT WINAPI GetTextAlign(HDC dc);
MFP_PLATFORM_API BOOL WINAPI TextOutA(HDC dc, int x, int y, LPCSTR text, int count);
MFP_PLATFORM_API BOOL WINAPI TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
MFP_PLATFORM_API BOOL WINAPI ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text,
                                         UINT count, const INT* dx);
MFP_PLATFORM_API BOOL WINAPI ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text,
                                         UINT count, const INT* dx);
// A count of -1 means a NUL-terminated text. Returns the text's height (with
// DT_VCENTER or DT_BOTTOM, the offset from rect->top to the text's bottom),
// 0 on failure.
MFP_PLATFORM_API int WINAPI DrawTextA(HDC dc, LPCSTR text, int count, LPRECT rect, UINT format);
MFP_PLATFORM_API int WINAPI DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format);
MFP_PLATFORM_API BOOL WINAPI GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, LPSIZE size);
MFP_PLATFORM_API BOOL WINAPI GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size);
MFP_PLATFORM_API BOOL WINAPI GetTextExtentExPointA(HDC dc, LPCSTR text, int count, int maxExtent, LPINT fit,
                                                   LPINT dx, LPSIZE size);
MFP_PLATFORM_API BOOL WINAPI GetTextExtentExPointW(HDC dc, LPCWSTR text, int count, int maxExtent, LPINT fit,
                                                   LPINT dx, LPSIZE size);
MFP_PLATFORM_API BOOL WINAPI GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics);
MFP_PLATFORM_API BOOL WINAPI GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics);
// The face asked for when the font was made; returns the characters copied
// with the NUL (the size needed when `face` is null).
MFP_PLATFORM_API int WINAPI GetTextFaceA(HDC dc, int size, LPSTR face);
MFP_PLATFORM_API int WINAPI GetTextFaceW(HDC dc, int size, LPWSTR face);

// ---- The screen ----
// The classic Windows scheme's colours (docs/gdi.md lists them).
MFP_PLATFORM_API DWORD WINAPI GetSysColor(int index);
// A stock brush per system colour; null for an unknown index.
MFP_PLATFORM_API HBRUSH WINAPI GetSysColorBrush(int index);
// A fixed 1024 x 768 screen with a 28-pixel taskbar at the bottom
// (docs/gdi.md lists every metric).
MFP_PLATFORM_API int WINAPI GetSystemMetrics(int index);

// ---- System parameters (SystemParametersInfo) ----
#define SPI_GETNONCLIENTMETRICS 0x0029
// The sizes and fonts of the windows' frames, captions, menus, status bars
// and message boxes of the classic scheme. cbSize must hold the record's
// size (340 bytes in the ANSI form, 500 in the wide one).
struct NONCLIENTMETRICSA {
  UINT cbSize;
  int iBorderWidth;
  int iScrollWidth;
  int iScrollHeight;
  int iCaptionWidth;
  int iCaptionHeight;
  LOGFONTA lfCaptionFont;
  int iSmCaptionWidth;
  int iSmCaptionHeight;
  LOGFONTA lfSmCaptionFont;
  int iMenuWidth;
  int iMenuHeight;
  LOGFONTA lfMenuFont;
  LOGFONTA lfStatusFont;
  LOGFONTA lfMessageFont;
};
struct NONCLIENTMETRICSW {
  UINT cbSize;
  int iBorderWidth;
  int iScrollWidth;
  int iScrollHeight;
  int iCaptionWidth;
  int iCaptionHeight;
  LOGFONTW lfCaptionFont;
  int iSmCaptionWidth;
  int iSmCaptionHeight;
  LOGFONTW lfSmCaptionFont;
  int iMenuWidth;
  int iMenuHeight;
  LOGFONTW lfMenuFont;
  LOGFONTW lfStatusFont;
  LOGFONTW lfMessageFont;
};
static_assert(sizeof(NONCLIENTMETRICSA) == 340 && sizeof(NONCLIENTMETRICSW) == 500);
// Only SPI_GETNONCLIENTMETRICS is known: `size` and the record's cbSize
// must both be the record's size, else FALSE with ERROR_INVALID_PARAMETER;
// other actions fail the same way. The scheme is fixed: `winIni` is
// ignored.
MFP_PLATFORM_API BOOL WINAPI SystemParametersInfoA(UINT action, UINT size, PVOID param, UINT winIni);
MFP_PLATFORM_API BOOL WINAPI SystemParametersInfoW(UINT action, UINT size, PVOID param, UINT winIni);

// ---- Rectangles ----
MFP_PLATFORM_API BOOL WINAPI SetRect(LPRECT rect, int left, int top, int right, int bottom);
MFP_PLATFORM_API BOOL WINAPI SetRectEmpty(LPRECT rect);
MFP_PLATFORM_API BOOL WINAPI CopyRect(LPRECT to, const RECT* from);
MFP_PLATFORM_API BOOL WINAPI IsRectEmpty(const RECT* rect);
MFP_PLATFORM_API BOOL WINAPI EqualRect(const RECT* a, const RECT* b);
MFP_PLATFORM_API BOOL WINAPI PtInRect(const RECT* rect, POINT point);
MFP_PLATFORM_API BOOL WINAPI OffsetRect(LPRECT rect, int dx, int dy);
MFP_PLATFORM_API BOOL WINAPI InflateRect(LPRECT rect, int dx, int dy);
// FALSE and an empty result when the two do not meet.
MFP_PLATFORM_API BOOL WINAPI IntersectRect(LPRECT result, const RECT* a, const RECT* b);
MFP_PLATFORM_API BOOL WINAPI UnionRect(LPRECT result, const RECT* a, const RECT* b);
MFP_PLATFORM_API BOOL WINAPI SubtractRect(LPRECT result, const RECT* a, const RECT* b);

}  // extern "C"

// ---- A and W forms and typed selection ----
inline HDC CreateDC(LPCSTR d, LPCSTR n, LPCSTR o, const DEVMODEA* m) { return CreateDCA(d, n, o, m); }
inline HDC CreateDC(LPCWSTR d, LPCWSTR n, LPCWSTR o, const DEVMODEW* m) { return CreateDCW(d, n, o, m); }
#ifdef UNICODE
inline int GetObject(HGDIOBJ o, int n, LPVOID b) { return GetObjectW(o, n, b); }
#else
inline int GetObject(HGDIOBJ o, int n, LPVOID b) { return GetObjectA(o, n, b); }
#endif
inline HBITMAP SelectObject(HDC dc, HBITMAP b) { return HBITMAP(SelectObject(dc, HGDIOBJ(b))); }
inline HBRUSH SelectObject(HDC dc, HBRUSH b) { return HBRUSH(SelectObject(dc, HGDIOBJ(b))); }
inline HPEN SelectObject(HDC dc, HPEN p) { return HPEN(SelectObject(dc, HGDIOBJ(p))); }
inline HFONT SelectObject(HDC dc, HFONT f) { return HFONT(SelectObject(dc, HGDIOBJ(f))); }
inline HFONT CreateFont(int h, int w, int e, int o, int wt, DWORD i, DWORD u, DWORD s, DWORD cs, DWORD op, DWORD cp,
                        DWORD q, DWORD pf, LPCSTR face) {
  return CreateFontA(h, w, e, o, wt, i, u, s, cs, op, cp, q, pf, face);
}
inline HFONT CreateFont(int h, int w, int e, int o, int wt, DWORD i, DWORD u, DWORD s, DWORD cs, DWORD op, DWORD cp,
                        DWORD q, DWORD pf, LPCWSTR face) {
  return CreateFontW(h, w, e, o, wt, i, u, s, cs, op, cp, q, pf, face);
}
inline HFONT CreateFontIndirect(const LOGFONTA* f) { return CreateFontIndirectA(f); }
inline HFONT CreateFontIndirect(const LOGFONTW* f) { return CreateFontIndirectW(f); }
inline BOOL TextOut(HDC dc, int x, int y, LPCSTR t, int n) { return TextOutA(dc, x, y, t, n); }
inline BOOL TextOut(HDC dc, int x, int y, LPCWSTR t, int n) { return TextOutW(dc, x, y, t, n); }
inline BOOL ExtTextOut(HDC dc, int x, int y, UINT o, const RECT* r, LPCSTR t, UINT n, const INT* dx) {
  return ExtTextOutA(dc, x, y, o, r, t, n, dx);
}
inline BOOL ExtTextOut(HDC dc, int x, int y, UINT o, const RECT* r, LPCWSTR t, UINT n, const INT* dx) {
  return ExtTextOutW(dc, x, y, o, r, t, n, dx);
}
inline int DrawText(HDC dc, LPCSTR t, int n, LPRECT r, UINT f) { return DrawTextA(dc, t, n, r, f); }
inline int DrawText(HDC dc, LPCWSTR t, int n, LPRECT r, UINT f) { return DrawTextW(dc, t, n, r, f); }
inline BOOL GetTextExtentPoint32(HDC dc, LPCSTR t, int n, LPSIZE s) { return GetTextExtentPoint32A(dc, t, n, s); }
inline BOOL GetTextExtentPoint32(HDC dc, LPCWSTR t, int n, LPSIZE s) { return GetTextExtentPoint32W(dc, t, n, s); }
inline BOOL GetTextExtentExPoint(HDC dc, LPCSTR t, int n, int m, LPINT f, LPINT dx, LPSIZE s) {
  return GetTextExtentExPointA(dc, t, n, m, f, dx, s);
}
inline BOOL GetTextExtentExPoint(HDC dc, LPCWSTR t, int n, int m, LPINT f, LPINT dx, LPSIZE s) {
  return GetTextExtentExPointW(dc, t, n, m, f, dx, s);
}
inline BOOL GetTextMetrics(HDC dc, LPTEXTMETRICA m) { return GetTextMetricsA(dc, m); }
inline BOOL GetTextMetrics(HDC dc, LPTEXTMETRICW m) { return GetTextMetricsW(dc, m); }
inline int GetTextFace(HDC dc, int n, LPSTR f) { return GetTextFaceA(dc, n, f); }
inline int GetTextFace(HDC dc, int n, LPWSTR f) { return GetTextFaceW(dc, n, f); }

// ---- Platform helpers (no Win32 counterpart) ----
namespace mfp::gdi {

// A DC that draws on `surface`, which stays selected for the DC's life (a
// DIB section or compatible bitmap; SelectObject of another bitmap fails).
// Device point (0, 0) lies at `origin` on the surface; drawing is limited to
// `visible` (a region in device coordinates, copied; null: all of the
// surface right of and below the origin). DeleteDC leaves the surface alone.
// The user area makes window DCs with it: the top-level window's backing
// bitmap as the surface, the client (or window) corner of the window being
// painted as the origin, its visible part (the update region for
// BeginPaint) as the visible region. `owner` is a value the caller may read
// back with SurfaceDCOwner (e.g. the window handle, for WindowFromDC).
// While a surface DC lives, its bitmap counts as selected: DeleteObject of
// it fails until the DC is deleted.
MFP_PLATFORM_API HDC CreateSurfaceDC(HBITMAP surface, POINT origin, HRGN visible, std::uint32_t owner = 0);
// Moves a surface DC and replaces its visible region (for a DC that lives
// as long as its window); the clip region and attributes stay.
MFP_PLATFORM_API BOOL SetSurfaceDCVisible(HDC dc, POINT origin, HRGN visible);
// The owner value of a surface DC, 0 for any other DC.
MFP_PLATFORM_API std::uint32_t SurfaceDCOwner(HDC dc);

// The pixels of a bitmap (or of the bitmap selected in a DC) as top-down
// RGB bytes, 3 per pixel, no padding; empty when there is none.
MFP_PLATFORM_API std::vector<std::uint8_t> ReadRgb(HBITMAP bitmap, int* width = nullptr, int* height = nullptr);
MFP_PLATFORM_API std::vector<std::uint8_t> ReadRgb(HDC dc, int* width = nullptr, int* height = nullptr);
// Writes a bitmap (or a DC's selected bitmap) to a PNG file on the host, as
// 8-bit RGB. False with a reason in `error` when it cannot.
MFP_PLATFORM_API bool WritePng(HBITMAP bitmap, const std::filesystem::path& file, std::string* error = nullptr);
MFP_PLATFORM_API bool WritePng(HDC dc, const std::filesystem::path& file, std::string* error = nullptr);
// A bitmap file's bytes (.bmp: core, info, V4 and V5 headers; 1 to 32 bits
// per pixel, BI_RGB or BI_BITFIELDS) as a DIB section of the file's format
// and row order, for LoadImage's LR_LOADFROMFILE. Null with a reason in
// `error` for a file that is cut short or of a form not supported.
MFP_PLATFORM_API HBITMAP LoadBmp(std::span<const std::uint8_t> file, std::string* error = nullptr);
// Top-down RGB bytes (3 per pixel, no padding) to a PNG file.
MFP_PLATFORM_API bool WriteRgbPng(const std::filesystem::path& file, int width, int height,
                                  std::span<const std::uint8_t> rgb, std::string* error = nullptr);

}  // namespace mfp::gdi
