// The protocol class itself: the states 3 to 7 of a data source, each
// triplet checked against the state it may come in (TWCC_SEQERROR
// otherwise) and handed to the data source's slot that serves it, the
// capability store, and the notifications that the data source raises and
// the application collects with its next event.
//
// What the source pushes while it opens is its default (GETDEFAULT and
// RESET answer it); ENABLEDS tells the source whether to show progress
// (CAP_INDICATORS) and whether to invert (ICAP_PIXELFLAVOR vanilla);
// ICAP_BITDEPTH follows the pixel type and asks for 16-bit samples through
// the vendor scan mode; CAP_XFERCOUNT ends the job sequence after that many
// images.
#pragma once

#include <cstdint>

#include "outside/dravel/capability_store.h"
#include "outside/dravel/twain32.h"
#include "scanner/app_root.h"

namespace mfp::dravel {

class Twain32 final : public CTWAIN32 {
 public:
  explicit Twain32(mfp::scanner::CTamraScanAppRoot* root) : root_(root) {}

  TW_UINT16 Run(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) override;
  void NotifyXferReady() override;
  void NotifyCloseDSReq() override;
  void SetScanCancel() override { cancelled_ = 1; }
  std::uint32_t ScanCancelled() const override { return cancelled_; }
  void ClearScanCancel() override { cancelled_ = 0; }
  BOOL CheckLightPath() override { return store_.IsSet(ICAP_LIGHTPATH); }

  // While the source opens, a current value it sets is its default too.
  void SetCap(TW_UINT16 cap, CapField field, double value) override {
    store_.Set(cap, field, value);
    if (opening_ && field == CapField::kCurrent) store_.Set(cap, CapField::kDefault, value);
    if (cap != ICAP_BITDEPTH) TieCapabilities(cap);
  }
  double CapValue(TW_UINT16 cap) const override { return store_.Value(cap); }
  TW_UINT16 CapIsSet(TW_UINT16 cap) const override { return store_.IsSet(cap); }
  void ImageInfo_SetImageLayout(const TW_IMAGELAYOUT& layout) override {
    layout_ = layout;
    if (opening_) defaultLayout_ = layout;
  }
  void ImageInfo_GetImageLayout(TW_IMAGELAYOUT* layout) const override { *layout = layout_; }
  void ZoltCap_SettwDebugParam(mfp::scanner::DEBUGPARAM param) override { debugParam_ = param; }
  // The stored parameters with the negotiated driver values in their places.
  mfp::scanner::DEBUGPARAM ZoltCap_GettwDebugParam() const override;

  int State() const { return state_; }

 private:
  TW_UINT16 Control(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 Open();
  // The capabilities tied to one another after `cap` was set or reset: a
  // bit depth of 16 is the vendor scan mode of 16-bit samples, and the bit
  // depth answers the pixel type and scan mode.
  void TieCapabilities(TW_UINT16 cap);
  TW_UINT16 Image(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 Enable(const TW_USERINTERFACE* ui);
  TW_UINT16 Event(TW_EVENT* event);
  TW_UINT16 EndTransfer(TW_UINT16 msg, TW_PENDINGXFERS* pending);
  TW_UINT16 Layout(TW_UINT16 msg, TW_IMAGELAYOUT* layout);
  TW_UINT16 MemoryBlock(TW_IMAGEMEMXFER* xfer);
  TW_UINT16 Native(TW_HANDLE* handle);
  // The image's information, asked of the data source once per image.
  bool TakeImageInfo();
  std::uint32_t ImageRows() const;
  std::uint32_t ImageColumns() const;
  void Wake();
  TW_UINT16 Succeed(TW_UINT16 rc = TWRC_SUCCESS);
  TW_UINT16 Fail(TW_UINT16 condition);

  static constexpr TW_IMAGELAYOUT kBedLayout{{{0, 0}, {0, 0}, {8, 0x8000}, {11, 0xB0A4}}, 1, 1, 1};

  mfp::scanner::CTamraScanAppRoot* root_;
  CapabilityStore store_;
  TW_IMAGELAYOUT layout_ = kBedLayout;
  TW_IMAGELAYOUT defaultLayout_ = kBedLayout;
  bool opening_ = false;
  std::uint32_t transfers_ = 0;  // images ended since the source was enabled
  mfp::scanner::DEBUGPARAM debugParam_{};
  TW_IMAGEINFO info_{};
  std::uint32_t bytesPerRow_ = 0;
  std::uint32_t rowsDone_ = 0;
  HWND parent_{};
  int state_ = 3;
  TW_UINT16 condition_ = TWCC_SUCCESS;
  bool infoTaken_ = false;
  bool xferReady_ = false;
  bool closeRequested_ = false;
  std::uint32_t cancelled_ = 0;  // the last field: the running transfer was cancelled
};

}  // namespace mfp::dravel
