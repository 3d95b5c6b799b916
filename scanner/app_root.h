// The interface through which the protocol class (Dravel.dll) calls the
// data source back. The protocol class calls by position, so the order of
// the operations is fixed. Each has a neutral answer here; the data
// source's application object overrides the ones it serves.
#pragma once

#include <cstdint>

#include "platform/kernel/wintypes.h"
#include "platform/twain/twain.h"
#include "scanner/debug_param.h"

namespace mfp::scanner {

class CTamraScanAppRoot {
 public:
  virtual ~CTamraScanAppRoot() = default;
  virtual TW_UINT16 ReturnZero1() { return 0; }
  virtual void SetProgressVisible(TW_UINT16) {}
  virtual void SetInvertFlag(std::uint32_t) {}
  virtual int SetDriverParams(DEBUGPARAM) { return 0; }
  virtual const char* GetModelName() { return ""; }
  virtual std::uint32_t TakeLastStatus() { return 0xFFFFFFFFu; }
  virtual std::uint32_t GetSpoolSize() { return 0; }
  virtual const char* GetVersionText() { return ""; }
  virtual const char* GetDeviceText() { return ""; }
  virtual std::uint32_t GetBytesPerLine(TW_IMAGEINFO*) { return 0; }
  virtual std::uint32_t GetSupportedCapCount() { return 0; }
  virtual const TW_UINT16* GetSupportedCaps() { return nullptr; }
  virtual const void* GetSupportedCapsInfo() { return nullptr; }
  virtual int StartScanNoUi() { return 0; }
  virtual void GetIdentity(TW_IDENTITY*) {}
  virtual TW_UINT16 ProcessEvent(void*) { return 0; }
  virtual TW_UINT16 OpenSource() { return 2; }  // 0 opened, 2 failed
  virtual void InitCapabilities() {}
  virtual void DisableUi() {}
  virtual TW_UINT16 CommitCapabilities() { return 0; }
  virtual TW_UINT16 EnableUi(TW_UINT16, HWND, std::uint32_t, std::uint32_t) { return 5; }
  virtual TW_UINT16 ReturnZero22() { return 0; }
  virtual TW_UINT16 AdvanceJob() { return 0; }
  virtual TW_UINT16 ResetTransfers() { return 1; }
  virtual TW_UINT16 EndOfTransfer() { return 0; }
  virtual TW_UINT16 GetImageInfo(TW_IMAGEINFO*) { return 0; }  // 1 filled
  virtual void Reserved27() {}
  virtual void Reserved28() {}
  virtual void Reserved29() {}
  virtual void Reserved30() {}
  virtual void Reserved31() {}
  virtual void Reserved32() {}
  // 1 a block of whole rows was written.
  virtual TW_UINT16 TransferMemory(void*, std::uint32_t, std::uint32_t* written) {
    if (written) *written = 0;
    return 0;
  }
  // 6 done (the bitmap's handle out), 3 cancelled or a failed read, 2 no memory.
  virtual TW_UINT16 TransferNative(HGLOBAL*) { return 3; }
  virtual TW_UINT16 ReturnOne35(std::uint32_t) { return 1; }
};

}  // namespace mfp::scanner
