#include "mfpapp/transfer_loop.h"

#include <new>

#include "platform/kernel.h"

namespace mfp::mfpapp {

bool HeaderFits(const BITMAPINFOHEADER& h, std::uint32_t byteCount) {
  switch (h.biBitCount) {
    case 1: case 8: case 16: case 24: case 48: break;
    default: return false;
  }
  if (h.biWidth <= 0 || h.biHeight <= 0) return false;
  return RowBytes(h.biWidth, h.biBitCount) * h.biHeight <= static_cast<std::int64_t>(byteCount);
}

namespace {

// One pass; Failed leaves the target for the caller to remove.
LoopEnd RunPass(CTwainDriver& driver, LoopHost& host, HWND window, ScannedImage& image, bool* more) {
  *more = false;
  ReadDestination(&image.destination);  // on failure: the file destination
  tagScanData data{};
  if (!driver.DoMemXfer(reinterpret_cast<BITMAPINFO*>(&image.header), nullptr, &data)) return LoopEnd::NoImage;
  const bool is48 = image.header.header.biBitCount == 48;
  host.RaiseScannerWindow();
  switch (KindOf(image.destination.id)) {
    case DeliveryKind::File:
      if (!host.AskSaveFile(is48, &image.target)) return LoopEnd::Failed;
      break;
    case DeliveryKind::Print:
      if (!host.SelectPrinter()) return LoopEnd::Failed;
      break;
    case DeliveryKind::Application:
      if (PathIsOcrProgram(image.destination) && !host.AskOcrOutputFile(&image.ocrOutput)) return LoopEnd::Failed;
      break;
  }
  data = {};
  if (!driver.DoMemXfer(reinterpret_cast<BITMAPINFO*>(&image.header), nullptr, &data) ||
      !HeaderFits(image.header.header, data.byteCount)) {
    return LoopEnd::Failed;
  }
  image.bits.reset(new (std::nothrow) BYTE[data.byteCount == 0 ? 1 : data.byteCount]);
  if (!image.bits) {
    host.Box(kTextNotEnoughMemory);
    driver.DisableDS(1, window);
    driver.CloseDS();
    return LoopEnd::OutOfMemory;
  }
  image.byteCount = data.byteCount;
  if (!driver.DoMemXfer(reinterpret_cast<BITMAPINFO*>(&image.header), image.bits.get(), &data)) {
    return LoopEnd::Failed;
  }
  if (!host.Deliver(std::move(image))) host.Box(kTextAcceptDataError);
  *more = true;
  return LoopEnd::NoImage;
}

}  // namespace

LoopEnd RunTransferLoop(CTwainDriver& driver, LoopHost& host, HWND window) {
  for (;;) {
    SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    ScannedImage image;
    bool more = false;
    const LoopEnd end = RunPass(driver, host, window, image, &more);
    if (more) continue;
    if (end == LoopEnd::Failed) {
      // Only the file this pass's own prompt made goes; an earlier pass's
      // delivered file is never touched.
      if (!image.target.empty()) DeleteFileA(image.target.c_str());
      driver.CancelXfer();
    }
    return end;
  }
}

}  // namespace mfp::mfpapp
