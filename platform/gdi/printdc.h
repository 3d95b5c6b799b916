// Printer DCs: CreateDC(NULL or "WINSPOOL", QUEUE, NULL, mode) on a printer
// queue of the machine gives a DC whose capabilities and documents belong
// to the queue's printer driver.
//
// The platform does not draw a printer's pages itself. It records each
// page's StretchDIBits calls (the source part of each copied out, so the
// caller may free its bits at once) and hands the page, at EndPage, to a
// printer-DC backend: the part of the printer driver that turns pages into
// the driver's output. A backend is registered for a driver name (or "*",
// any driver) with RegisterPrinterDcBackend. When a DC is made for a queue
// whose driver has none, the platform loads the flavour's printer graphics
// module from the system folder (kPrinterGraphicsModule98/2000), which
// registers its backend when it loads, and asks again. Drawing calls other
// than StretchDIBits draw nothing on a printer DC.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/wintypes.h"
#include "platform/spooler/devmode.h"

#define SP_ERROR (-1)

struct DOCINFOA {
  int cbSize;
  LPCSTR lpszDocName;
  LPCSTR lpszOutput;  // printing to a file is not supported: must be null
  LPCSTR lpszDatatype;
  DWORD fwType;
};
struct DOCINFOW {
  int cbSize;
  LPCWSTR lpszDocName;
  LPCWSTR lpszOutput;
  LPCWSTR lpszDatatype;
  DWORD fwType;
};
#ifdef UNICODE
using DOCINFO = DOCINFOW;
#else
using DOCINFO = DOCINFOA;
#endif

extern "C" {
// The document's job number (> 0), or SP_ERROR on a DC that is not a
// printer's, with a document open, or refused by the driver.
MFP_PLATFORM_API int WINAPI StartDocA(HDC dc, const DOCINFOA* info);
MFP_PLATFORM_API int WINAPI StartDocW(HDC dc, const DOCINFOW* info);
// > 0 on success, SP_ERROR otherwise. A page the driver refuses fails the
// document: its EndDoc fails and nothing of it is printed.
MFP_PLATFORM_API int WINAPI StartPage(HDC dc);
MFP_PLATFORM_API int WINAPI EndPage(HDC dc);
MFP_PLATFORM_API int WINAPI EndDoc(HDC dc);
MFP_PLATFORM_API int WINAPI AbortDoc(HDC dc);
}
inline int StartDoc(HDC dc, const DOCINFOA* info) { return StartDocA(dc, info); }
inline int StartDoc(HDC dc, const DOCINFOW* info) { return StartDocW(dc, info); }

namespace mfp::platform {

inline constexpr const char* kPrinterGraphicsModule98 = "Ridur.drv";
inline constexpr const char* kPrinterGraphicsModule2000 = "RidurKm.dll";

// What the caller's device mode asked for; a field is 0 where the mode
// (made whole by the driver) held no value for it.
struct PrinterDcRequest {
  std::string queue;   // UTF-8
  std::string driver;  // the queue's driver
  int orientation = 0;  // DMORIENT_*
  int paperSize = 0;
  int copies = 0;
  int printQuality = 0;  // dots per inch when positive
  // The whole device mode in the wide form (DEVMODEW, then dmDriverExtra
  // bytes of the driver's part): the caller's, made whole by the driver's
  // document properties when it lacked the driver's part (winspool.h).
  // Empty when the caller gave none and the driver could not be asked.
  std::string devMode;
};

// GetDeviceCaps of a printer DC, in device pixels: the printable area
// (HORZRES x VERTRES) lies at PHYSICALOFFSETX/Y on the sheet.
struct PrinterDcCaps {
  int horzRes = 0, vertRes = 0;
  int logPixelsX = 0, logPixelsY = 0;
  int physicalWidth = 0, physicalHeight = 0;
  int physicalOffsetX = 0, physicalOffsetY = 0;
};

// One StretchDIBits of a page: the source part, scaled into the
// destination box (DC coordinates: the printable area's, x right, y down).
struct PrinterDcImage {
  int x = 0, y = 0, width = 0, height = 0;  // the destination, positive extents
  int columns = 0, rows = 0;                // the source part
  // Two-colour sources (1 bit per pixel) are ink masks: one byte a pixel,
  // 1 where the colour is dark. Every other depth is 8-bit RGB, three
  // bytes a pixel. Rows top down, no padding.
  bool mono = false;
  std::vector<std::uint8_t> pixels;
};

struct PrinterDcPage {
  std::vector<PrinterDcImage> images;  // in the order they were drawn
};

class PrinterDcBackend {
 public:
  virtual ~PrinterDcBackend() = default;
  virtual PrinterDcCaps Caps() const = 0;
  // False refuses the document.
  virtual bool StartDoc(const std::string& name) = 0;
  // Each finished page; false refuses it (and so fails the document).
  virtual bool Page(PrinterDcPage page) = 0;
  // Prints the document; false when it could not be printed.
  virtual bool EndDoc() = 0;
  // Drops the document.
  virtual void Abort() = 0;
};

// Null with the reason in *error when the backend cannot serve the queue.
using PrinterDcBackendFactory = std::unique_ptr<PrinterDcBackend> (*)(const PrinterDcRequest& request,
                                                                       std::string* error);

// Registers (or with null, removes) the backend of a driver name (case
// ignored), or of every driver with "*".
MFP_PLATFORM_API void RegisterPrinterDcBackend(std::string_view driver, PrinterDcBackendFactory factory);

}  // namespace mfp::platform
