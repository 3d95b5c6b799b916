// Dravel.dll: the acquisition protocol class. This first form speaks the
// opening and closing of the source: OPENDS (state 3 to 4) asks the data
// source to open (and then to set up its capabilities), CLOSEDS returns to
// state 3, DAT_STATUS reports the condition of the last triplet; every other
// triplet is refused as a protocol it does not speak yet (TWRC_FAILURE,
// TWCC_BADPROTOCOL). The notifications and the cancel mark are kept for the
// triplets to come.
#include <cstdint>
#include <new>

#include "outside/dravel/twain32.h"
#include "scanner/app_root.h"

namespace {

class Twain32 final : public CTWAIN32 {
 public:
  Twain32(mfp::scanner::CTamraScanAppRoot* root, int flags) : root_(root), flags_(flags) {}

  TW_UINT16 Run(TW_IDENTITY*, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) override {
    if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
      if (!data) return Fail(TWCC_BUMMER);
      *static_cast<TW_STATUS*>(data) = TW_STATUS{condition_, 0};
      condition_ = TWCC_SUCCESS;
      return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_OPENDS) {
      if (state_ != 3) return Fail(TWCC_SEQERROR);
      if (root_->OpenSource() != 0) return Fail(TWCC_BUMMER);
      root_->InitCapabilities();
      state_ = 4;
      return Succeed();
    }
    if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_CLOSEDS) {
      if (state_ != 4) return Fail(TWCC_SEQERROR);
      state_ = 3;
      return Succeed();
    }
    return Fail(TWCC_BADPROTOCOL);
  }
  void NotifyXferReady() override { xferReady_ = true; }
  void NotifyCloseDSReq() override { closeRequested_ = true; }
  void SetScanCancel() override { cancelled_ = 1; }

 private:
  TW_UINT16 Succeed() {
    condition_ = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  TW_UINT16 Fail(TW_UINT16 condition) {
    condition_ = condition;
    return TWRC_FAILURE;
  }

  mfp::scanner::CTamraScanAppRoot* root_;
  int state_ = 3;
  [[maybe_unused]] int flags_;
  TW_UINT16 condition_ = TWCC_SUCCESS;
  [[maybe_unused]] bool xferReady_ = false;
  [[maybe_unused]] bool closeRequested_ = false;
  [[maybe_unused]] std::uint32_t cancelled_ = 0;  // the last field: the running transfer was cancelled
};

static_assert(sizeof(Twain32) <= kTwain32Storage);

}  // namespace

MFP_EXPORT CTWAIN32* WINAPI ConstructTWAIN32(void* storage, DWORD size, mfp::scanner::CTamraScanAppRoot* root,
                                             int flags) {
  if (!storage || size < sizeof(Twain32)) return nullptr;
  return new (storage) Twain32(root, flags);
}
