/*
 * Pulls images from the source until a pass ends in something other than a delivery. Each pass
 * fills a fresh ScannedImage through three DoMemXfer calls in fixed order: the format query, the
 * size query after any prompt, and the transfer into a buffer of the announced size. RunPass
 * closes the source itself when memory runs out; removing the prompt's file and cancelling the
 * transfer are left to RunTransferLoop.
 */
#include "mfpapp/transfer_loop.h"

#include <new>

#include "platform/kernel/kernel.h"
#include "platform/machine/control.h"

namespace mfp::mfpapp {

bool HeaderFits(const BITMAPINFOHEADER& h, std::uint32_t byteCount) {
  switch (h.biBitCount) {
    case 1: case 8: case 16: case 24: case 48: break;
    default: return false;
  }
  if (h.biWidth <= 0 || h.biHeight <= 0) return false;
  // Spare bytes are accepted, missing ones are not: 10 x 10 pixels at 24 bits need at least 300,
  // so 299 fails.
  return RowBytes(h.biWidth, h.biBitCount) * h.biHeight <= static_cast<std::int64_t>(byteCount);
}

namespace {

enum class Pass { Delivered, NoImage, Failed, OutOfMemory };

// One pass; Failed leaves the target for the caller to remove.
Pass RunPass(CTwainDriver& driver, LoopHost& host, HWND window, ScannedImage& image) {
  ReadDestination(&image.destination);  // on failure: the file destination
  tagScanData data{};
  if (!driver.DoMemXfer(reinterpret_cast<BITMAPINFO*>(&image.header), nullptr, &data)) return Pass::NoImage;
  // The depth must be known before the prompt, which differs for 48-bit images.
  const bool is48 = image.header.header.biBitCount == 48;
  host.RaiseScannerWindow();
  switch (KindOf(image.destination.id)) {
    case DeliveryKind::File:
      if (!host.AskSaveFile(is48, &image.target)) return Pass::Failed;
      break;
    case DeliveryKind::Print:
      if (!host.SelectPrinter()) return Pass::Failed;
      break;
    case DeliveryKind::Application:
      if (PathIsOcrProgram(image.destination) && !host.AskOcrOutputFile(&image.ocrOutput)) return Pass::Failed;
      break;
  }
  data = {};
  if (!driver.DoMemXfer(reinterpret_cast<BITMAPINFO*>(&image.header), nullptr, &data) ||
      !HeaderFits(image.header.header, data.byteCount)) {
    return Pass::Failed;
  }
  // A refused or failed allocation leaves bits null instead of throwing, so the branch below
  // handles both.
  if (platform::AllocationAllowed()) image.bits.reset(new (std::nothrow) BYTE[data.byteCount == 0 ? 1 : data.byteCount]);
  if (!image.bits) {
    host.Box(kTextNotEnoughMemory);
    driver.DisableDS(1, window);
    driver.CloseDS();
    return Pass::OutOfMemory;
  }
  image.byteCount = data.byteCount;
  if (!driver.DoMemXfer(reinterpret_cast<BITMAPINFO*>(&image.header), image.bits.get(), &data)) {
    return Pass::Failed;
  }
  // A refused delivery still counts as Delivered, so the loop goes on to the next image.
  if (!host.Deliver(std::move(image))) host.Box(kTextAcceptDataError);
  return Pass::Delivered;
}

}  // namespace

LoopEnd RunTransferLoop(CTwainDriver& driver, LoopHost& host, HWND window) {
  for (;;) {
    SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    ScannedImage image;
    const Pass pass = RunPass(driver, host, window, image);
    if (pass == Pass::Delivered) continue;
    if (pass == Pass::NoImage) return LoopEnd::NoImage;
    // Only the file this pass's own prompt made goes; an earlier pass's
    // delivered file is never touched.
    if (!image.target.empty()) DeleteFileA(image.target.c_str());
    if (pass == Pass::OutOfMemory) return LoopEnd::OutOfMemory;
    driver.CancelXfer();
    return LoopEnd::Failed;
  }
}

}  // namespace mfp::mfpapp
