// The state behind a printer DC: its driver's backend, its document and the
// page being recorded (see platform/gdi/printdc.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/gdi/gdi.h"
#include "platform/gdi/printdc.h"

namespace mfp::gdi {

// The flavour's printer graphics module (platform::kPrinterGraphicsModule98
// or 2000, from the system folder), loaded at the first call and kept for
// the process; null when it does not load.
HMODULE PrinterGraphicsModule();

// The device mode of a DC of the queue in the wide form, public part and
// driver's part: the caller's when it carries the driver's part, else made
// whole by the driver (DocumentProperties, from the caller's fields); the
// caller's as it is when the driver cannot be asked; empty without either.
std::string PrinterDcDevMode(std::u16string_view queue, const DEVMODEA* mode);
std::string PrinterDcDevMode(std::u16string_view queue, const DEVMODEW* mode);

class PrinterDc {
 public:
  explicit PrinterDc(std::unique_ptr<platform::PrinterDcBackend> backend)
      : backend_(std::move(backend)), caps_(backend_->Caps()) {}
  // A document still open is dropped.
  ~PrinterDc();
  PrinterDc(const PrinterDc&) = delete;
  PrinterDc& operator=(const PrinterDc&) = delete;

  // The DC for a printer queue of the machine (driver "" or "WINSPOOL"),
  // null with the last error set when the device is no queue or its
  // driver has no backend.
  static std::unique_ptr<PrinterDc> Open(platform::PrinterDcRequest request);

  int Caps(int index) const;
  int StartDoc(const std::string& name);
  int StartPage();
  int EndPage();
  int EndDoc();
  int AbortDoc();
  // Records one StretchDIBits of the page; the source rows (sy counted
  // from the bottom of a bottom-up DIB), or 0 with the last error set.
  int StretchDIBits(int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                    const BITMAPINFO* info, UINT usage, DWORD rop);

 private:
  enum class State { Idle, Document, Page, Failed };

  std::unique_ptr<platform::PrinterDcBackend> backend_;
  platform::PrinterDcCaps caps_;
  State state_ = State::Idle;
  int jobs_ = 0;
  platform::PrinterDcPage page_;
};

// The printer DC behind a handle, or null (with ERROR_INVALID_HANDLE when
// the handle is no DC at all).
std::shared_ptr<PrinterDc> FindPrinterDc(HDC dc);

}  // namespace mfp::gdi
