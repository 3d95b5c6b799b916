// Device modes: the public part of a printer's settings for one job or
// document (paper, orientation, copies, quality, ...), followed by
// dmDriverExtra bytes private to the printer driver. The spooler keeps the
// device mode of every job and hands it to the driver's spooler hooks.
//
// Both forms have the layout every printer driver relies on (naturally
// aligned, as asserted below); they differ only in the two names, 32
// characters each, and so in where every later field stands.
#pragma once

#include <cstddef>

#include "platform/kernel/wintypes.h"

#define CCHDEVICENAME 32
#define CCHFORMNAME 32

#define DM_SPECVERSION 0x0401

// dmFields: the members that hold a value.
#define DM_ORIENTATION 0x00000001u
#define DM_PAPERSIZE 0x00000002u
#define DM_PAPERLENGTH 0x00000004u
#define DM_PAPERWIDTH 0x00000008u
#define DM_SCALE 0x00000010u
#define DM_COPIES 0x00000100u
#define DM_DEFAULTSOURCE 0x00000200u
#define DM_PRINTQUALITY 0x00000400u
#define DM_COLOR 0x00000800u
#define DM_YRESOLUTION 0x00002000u
#define DM_MEDIATYPE 0x02000000u

#define DMORIENT_PORTRAIT 1
#define DMORIENT_LANDSCAPE 2
#define DMBIN_AUTO 7
#define DMBIN_MANUAL 4
#define DMCOLOR_MONOCHROME 1
#define DMCOLOR_COLOR 2

struct DEVMODEW {
  WCHAR dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;         // bytes of the public part
  WORD dmDriverExtra;  // bytes of the driver's part that follows it
  DWORD dmFields;
  SHORT dmOrientation;
  SHORT dmPaperSize;
  SHORT dmPaperLength;
  SHORT dmPaperWidth;
  SHORT dmScale;
  SHORT dmCopies;
  SHORT dmDefaultSource;
  SHORT dmPrintQuality;
  SHORT dmColor;
  SHORT dmDuplex;
  SHORT dmYResolution;
  SHORT dmTTOption;
  SHORT dmCollate;
  WCHAR dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmNup;
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
};
static_assert(sizeof(DEVMODEW) == 220);
static_assert(offsetof(DEVMODEW, dmSize) == 68 && offsetof(DEVMODEW, dmDriverExtra) == 70 &&
              offsetof(DEVMODEW, dmFields) == 72 && offsetof(DEVMODEW, dmOrientation) == 76 &&
              offsetof(DEVMODEW, dmPaperSize) == 78 && offsetof(DEVMODEW, dmPaperLength) == 80 &&
              offsetof(DEVMODEW, dmPaperWidth) == 82 && offsetof(DEVMODEW, dmCopies) == 86 &&
              offsetof(DEVMODEW, dmDefaultSource) == 88 && offsetof(DEVMODEW, dmPrintQuality) == 90 &&
              offsetof(DEVMODEW, dmFormName) == 102 && offsetof(DEVMODEW, dmLogPixels) == 166 &&
              offsetof(DEVMODEW, dmMediaType) == 196);

struct DEVMODEA {
  CHAR dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  SHORT dmOrientation;
  SHORT dmPaperSize;
  SHORT dmPaperLength;
  SHORT dmPaperWidth;
  SHORT dmScale;
  SHORT dmCopies;
  SHORT dmDefaultSource;
  SHORT dmPrintQuality;
  SHORT dmColor;
  SHORT dmDuplex;
  SHORT dmYResolution;
  SHORT dmTTOption;
  SHORT dmCollate;
  CHAR dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmNup;
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
};
static_assert(sizeof(DEVMODEA) == 156);
static_assert(offsetof(DEVMODEA, dmSize) == 36 && offsetof(DEVMODEA, dmFields) == 40 &&
              offsetof(DEVMODEA, dmOrientation) == 44 && offsetof(DEVMODEA, dmFormName) == 70 &&
              offsetof(DEVMODEA, dmLogPixels) == 102 && offsetof(DEVMODEA, dmMediaType) == 132);

using PDEVMODEW = DEVMODEW*;
using LPDEVMODEW = DEVMODEW*;
using PDEVMODEA = DEVMODEA*;
using LPDEVMODEA = DEVMODEA*;
#ifdef UNICODE
using DEVMODE = DEVMODEW;
#else
using DEVMODE = DEVMODEA;
#endif
using PDEVMODE = DEVMODE*;
using LPDEVMODE = DEVMODE*;
