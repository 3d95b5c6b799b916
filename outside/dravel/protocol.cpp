/*
 * Answers the application's triplets as a state machine over the data source. Run picks a handler
 * by data group; the handler checks state, message and pointer, calls the source through root_ and
 * ends in Succeed or Fail, which leave the condition that DAT_STATUS reads. Opening moves state_
 * from 3 to 4 and enabling to 5; Event moves it to 6 when it hands out a ready scan, and a
 * transfer moves it to 7. EndTransfer goes back to 6 for another image or to 5. The transfer
 * handlers share one cached image record, which TakeImageInfo fills and infoTaken_ guards.
 */
#include "outside/dravel/protocol.h"

#include <algorithm>
#include <span>
#include <vector>

#include "platform/kernel/little_endian.h"
#include "platform/user/user.h"

namespace mfp::dravel {

// Clears the condition left by an earlier failure, so DAT_STATUS describes the latest triplet. rc
// lets a caller succeed with another code, such as TWRC_XFERDONE.
TW_UINT16 Twain32::Succeed(TW_UINT16 rc) {
  condition_ = TWCC_SUCCESS;
  return rc;
}

// The return code is the same for each failure; the reason waits in condition_ until DAT_STATUS
// asks or the next triplet replaces it.
TW_UINT16 Twain32::Fail(TW_UINT16 condition) {
  condition_ = condition;
  return TWRC_FAILURE;
}

// Works on a copy, so debugParam_ keeps what the source stored. Bytes 0-1, 4-5, 24, 25-28 and
// 29-32 are overwritten from the store; the rest pass through. The 32-bit values sit at odd
// offsets, hence the bytewise writes.
mfp::scanner::DEBUGPARAM Twain32::ZoltCap_GettwDebugParam() const {
  mfp::scanner::DEBUGPARAM p = debugParam_;
  auto value = [&](TW_UINT16 cap) { return static_cast<std::uint32_t>(store_.Value(cap)); };
  le::Put16(p.bytes + 0, static_cast<std::uint16_t>(value(ZCAP_HOSTSHADING)));
  le::Put16(p.bytes + 4, static_cast<std::uint16_t>(value(ZCAP_BACKTRACK)));
  p.bytes[24] = static_cast<std::uint8_t>(value(ZCAP_TESTMODE));
  le::Put32(p.bytes + 25, value(ZCAP_SCSIXFERSIZE));
  le::Put32(p.bytes + 29, value(ZCAP_DRVBUFFERSIZE));
  return p;
}

// The empty message makes the application's message loop turn, so it passes an event to Event,
// where the flags are collected. Set the flag first; before the first enable there is no window to
// post to.
void Twain32::Wake() {
  if (parent_) PostMessageA(parent_, WM_NULL, 0, 0);
}

void Twain32::NotifyXferReady() {
  xferReady_ = true;
  Wake();
}

void Twain32::NotifyCloseDSReq() {
  closeRequested_ = true;
  Wake();
}

TW_UINT16 Twain32::Run(TW_IDENTITY*, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  if (dg == DG_CONTROL) return Control(dat, msg, data);
  if (dg == DG_IMAGE) return Image(dat, msg, data);
  return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 Twain32::Control(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  switch (dat) {
    case DAT_STATUS: {
      if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
      if (!data) return Fail(TWCC_BADVALUE);
      *static_cast<TW_STATUS*>(data) = TW_STATUS{condition_, 0};
      // Reading the condition uses it up: a second MSG_GET in a row answers TWCC_SUCCESS.
      condition_ = TWCC_SUCCESS;
      return TWRC_SUCCESS;
    }
    case DAT_IDENTITY:
      if (msg == MSG_GET) {
        if (!data) return Fail(TWCC_BADVALUE);
        root_->GetIdentity(static_cast<TW_IDENTITY*>(data));
        return Succeed();
      }
      if (msg == MSG_OPENDS) return Open();
      if (msg == MSG_CLOSEDS) {
        if (state_ != 4) return Fail(TWCC_SEQERROR);
        state_ = 3;
        return Succeed();
      }
      return Fail(TWCC_BADPROTOCOL);
    case DAT_CAPABILITY: {
      if (state_ < 4) return Fail(TWCC_SEQERROR);
      std::span<const TW_UINT16> supported;
      // A null list leaves the span empty, so the count is not asked for.
      if (const TW_UINT16* ids = root_->GetSupportedCaps()) supported = {ids, root_->GetSupportedCapCount()};
      auto* cap = static_cast<TW_CAPABILITY*>(data);
      // States 5 to 7 may still read capabilities, but changes are taken in state 4 alone.
      CapAnswer a = store_.Triplet(msg, cap, state_ == 4, supported);
      if (a.rc != TWRC_SUCCESS) return Fail(a.condition);
      if (msg == MSG_SET || msg == MSG_RESET) TieCapabilities(cap->Cap);
      return Succeed();
    }
    case DAT_USERINTERFACE:
      if (msg == MSG_ENABLEDS) return Enable(static_cast<const TW_USERINTERFACE*>(data));
      if (msg == MSG_DISABLEDS) {
        // From state 6 or 7 the application must first end or reset its transfers, which brings it
        // back to 5.
        if (state_ != 5) return Fail(TWCC_SEQERROR);
        root_->DisableUi();
        state_ = 4;
        // Notifications not yet collected are dropped, or the next enable would deliver them as
        // its own.
        xferReady_ = closeRequested_ = false;
        return Succeed();
      }
      return Fail(TWCC_BADPROTOCOL);
    case DAT_EVENT:
      if (msg != MSG_PROCESSEVENT) return Fail(TWCC_BADPROTOCOL);
      return Event(static_cast<TW_EVENT*>(data));
    case DAT_PENDINGXFERS:
      return EndTransfer(msg, static_cast<TW_PENDINGXFERS*>(data));
    case DAT_SETUPMEMXFER: {
      if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
      if (state_ != 6 && state_ != 7) return Fail(TWCC_SEQERROR);
      if (!data) return Fail(TWCC_BADVALUE);
      // Must come first: it sets bytesPerRow_, from which the sizes below are made.
      if (!TakeImageInfo()) return Fail(TWCC_OPERATIONERROR);
      // Buffers of whole rows: at least one, preferably about 64 KiB, at
      // most what the scan spool holds.
      const std::uint32_t row = std::max<std::uint32_t>(bytesPerRow_, 1);
      // With rows of 2550 bytes and a spool of 200000, the maximum is 78 rows (198900) and the
      // preferred size 25 rows (63750). A row longer than the spool still gives one row.
      const std::uint32_t maximum = std::max(root_->GetSpoolSize() / row, 1u) * row;
      const std::uint32_t preferred = std::min(maximum, std::max(65536u / row, 1u) * row);
      *static_cast<TW_SETUPMEMXFER*>(data) = TW_SETUPMEMXFER{row, maximum, preferred};
      return Succeed();
    }
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

// A session begins with a fresh store that the source fills: its values
// are the defaults.
TW_UINT16 Twain32::Open() {
  if (state_ != 3) return Fail(TWCC_SEQERROR);
  if (root_->OpenSource() != 0) return Fail(TWCC_BUMMER);
  store_ = CapabilityStore{};
  layout_ = defaultLayout_ = kBedLayout;
  // While this is true, SetCap and ImageInfo_SetImageLayout record defaults too, so it must span
  // InitCapabilities and nothing after it.
  opening_ = true;
  root_->InitCapabilities();
  opening_ = false;
  // Run once more after the fill, because SetCap does not tie when the source sets ICAP_BITDEPTH
  // itself.
  TieCapabilities(ICAP_PIXELTYPE);
  state_ = 4;
  return Succeed();
}

// Works in two steps: a bit depth that was just set first moves the scan mode, then the depth is
// derived again from pixel type and scan mode. Line art leaves the scan mode alone, so going from
// 16-bit gray to line art and back answers 16, 1, 16.
void Twain32::TieCapabilities(TW_UINT16 cap) {
  Capability* depth = store_.Find(ICAP_BITDEPTH);
  Capability* mode = store_.Find(ZCAP_SCANMODE);
  if (!depth || !mode) return;
  constexpr double kWideSamples = 3;  // the vendor scan mode of 16-bit samples
  if (cap == ICAP_BITDEPTH && store_.Value(ICAP_PIXELTYPE) != TWPT_BW) {
    if (depth->current == 16) {
      mode->current = kWideSamples;
      mode->isSet = true;
    } else if (mode->current == kWideSamples) {
      // Leaving 16 bits returns to the default mode, or to 0 when the default is itself the wide
      // mode; otherwise the depth below would come out as 16 again.
      mode->current = mode->defaultValue == kWideSamples ? 0 : mode->defaultValue;
      mode->isSet = true;
    }
  }
  // Line art is one bit a pixel; gray and colour 8 or 16 bits a sample.
  const bool lineArt = store_.Value(ICAP_PIXELTYPE) == TWPT_BW;
  depth->allowed = lineArt ? std::vector<double>{1} : std::vector<double>{8, 16};
  depth->settable = !lineArt;
  depth->current = lineArt ? 1 : mode->current == kWideSamples ? 16 : 8;
  depth->defaultValue = lineArt ? 1 : 8;
}

// The source gets its settings before EnableUi, since a scan may start inside that call. A refusal
// returns with the state still 4.
TW_UINT16 Twain32::Enable(const TW_USERINTERFACE* ui) {
  if (state_ != 4) return Fail(TWCC_SEQERROR);
  if (!ui) return Fail(TWCC_BADVALUE);
  root_->SetProgressVisible(store_.Value(CAP_INDICATORS) != 0 ? 1 : 0);
  root_->SetInvertFlag(store_.Value(ICAP_PIXELFLAVOR) == TWPF_VANILLA ? 1 : 0);
  transfers_ = 0;
  root_->CommitCapabilities();
  // Set before EnableUi so that a notification raised during the call has a window to wake.
  parent_ = ui->hParent;
  cancelled_ = 0;
  switch (root_->EnableUi(ui->ShowUI, ui->hParent, 0, 0)) {
    case 0:
      break;
    case 4:
      return Fail(TWCC_MAXCONNECTIONS);
    case 2:
      return Fail(TWCC_LOWMEMORY);
    default:
      return Fail(TWCC_OPERATIONERROR);
  }
  state_ = 5;
  infoTaken_ = false;
  // Without the settings interface the scan has already started.
  if (!ui->ShowUI) NotifyXferReady();
  return Succeed();
}

// Delivers at most one notification per event, a ready scan before a close request; the other flag
// waits for the next event.
TW_UINT16 Twain32::Event(TW_EVENT* event) {
  if (state_ < 5) return Fail(TWCC_SEQERROR);
  if (!event) return Fail(TWCC_BADVALUE);
  // A scan reported ready in state 6 or 7 stays flagged until the state is 5 again.
  if (xferReady_ && state_ == 5) {
    xferReady_ = false;
    state_ = 6;
    infoTaken_ = false;
    event->TWMessage = MSG_XFERREADY;
    return Succeed(TWRC_DSEVENT);
  }
  if (closeRequested_) {
    closeRequested_ = false;
    event->TWMessage = MSG_CLOSEDSREQ;
    return Succeed(TWRC_DSEVENT);
  }
  event->TWMessage = MSG_NULL;
  if (root_->ProcessEvent(event->pEvent)) return Succeed(TWRC_DSEVENT);
  return Succeed(TWRC_NOTDSEVENT);
}

TW_UINT16 Twain32::EndTransfer(TW_UINT16 msg, TW_PENDINGXFERS* pending) {
  if (!pending) return Fail(TWCC_BADVALUE);
  if (msg == MSG_GET) {
    if (state_ < 4) return Fail(TWCC_SEQERROR);
    *pending = TW_PENDINGXFERS{static_cast<TW_UINT16>(state_ >= 6 ? 0xFFFF : 0), 0};
    return Succeed();
  }
  if (state_ != 6 && state_ != 7) return Fail(TWCC_SEQERROR);
  if (msg == MSG_RESET) {
    root_->ResetTransfers();
    *pending = TW_PENDINGXFERS{0, 0};
    state_ = 5;
    return Succeed();
  }
  if (msg != MSG_ENDXFER) return Fail(TWCC_BADPROTOCOL);
  // The image the application's transfer count ends with stops the job
  // sequence: the source takes the cancelled flag as "no further job".
  const double asked = store_.Value(CAP_XFERCOUNT);
  // With a count of 2 the first end compares 1 and the second 2, which is the last. A count of
  // zero or below sets no limit and leaves transfers_ alone.
  const bool last = asked > 0 && ++transfers_ >= asked;
  if (last) cancelled_ = 1;
  // An image transferred ends its job; one never started is passed over.
  TW_UINT16 more = state_ == 7 ? root_->EndOfTransfer() : root_->AdvanceJob();
  if (last) {
    // Whatever the source answered, the application hears of no further image, and the flag is
    // taken back so that it does not read as a cancelled scan.
    more = 0;
    cancelled_ = 0;
  }
  *pending = TW_PENDINGXFERS{more, 0};
  // A further image goes straight to state 6, without another MSG_XFERREADY.
  state_ = more ? 6 : 5;
  infoTaken_ = false;
  return Succeed();
}

// The image's size, copied out of the packed record before it is compared.
std::uint32_t Twain32::ImageRows() const {
  const TW_INT32 rows = info_.ImageLength;
  return rows > 0 ? static_cast<std::uint32_t>(rows) : 0;
}

std::uint32_t Twain32::ImageColumns() const {
  const TW_INT32 columns = info_.ImageWidth;
  return columns > 0 ? static_cast<std::uint32_t>(columns) : 0;
}

// Fills a local record first, so a refused call leaves info_ as it was and the next caller asks
// again. It also sets rowsDone_ to 0, so it must not run anew between two blocks of one image.
bool Twain32::TakeImageInfo() {
  if (infoTaken_) return true;
  TW_IMAGEINFO info{};
  if (!root_->GetImageInfo(&info)) return false;
  info_ = info;
  bytesPerRow_ = root_->GetBytesPerLine(&info_);
  rowsDone_ = 0;
  infoTaken_ = true;
  return true;
}

TW_UINT16 Twain32::Image(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  switch (dat) {
    case DAT_IMAGEINFO:
      if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
      if (state_ != 6 && state_ != 7) return Fail(TWCC_SEQERROR);
      if (!data) return Fail(TWCC_BADVALUE);
      if (state_ == 6) infoTaken_ = false;  // each image's information is asked anew
      if (!TakeImageInfo()) return Fail(TWCC_OPERATIONERROR);
      *static_cast<TW_IMAGEINFO*>(data) = info_;
      return Succeed();
    case DAT_IMAGELAYOUT:
      return Layout(msg, static_cast<TW_IMAGELAYOUT*>(data));
    case DAT_IMAGEMEMXFER:
      if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
      return MemoryBlock(static_cast<TW_IMAGEMEMXFER*>(data));
    case DAT_IMAGENATIVEXFER:
      if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
      return Native(static_cast<TW_HANDLE*>(data));
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 Twain32::Layout(TW_UINT16 msg, TW_IMAGELAYOUT* layout) {
  if (state_ < 4) return Fail(TWCC_SEQERROR);
  if (!layout) return Fail(TWCC_BADVALUE);
  switch (msg) {
    case MSG_GET:
      *layout = layout_;
      return Succeed();
    case MSG_GETDEFAULT:
      *layout = defaultLayout_;
      return Succeed();
    case MSG_RESET:
      if (state_ != 4) return Fail(TWCC_SEQERROR);
      *layout = layout_ = defaultLayout_;
      return Succeed();
    case MSG_SET: {
      if (state_ != 4) return Fail(TWCC_SEQERROR);
      const float left = FIX32ToFloat(layout->Frame.Left), top = FIX32ToFloat(layout->Frame.Top);
      const float right = FIX32ToFloat(layout->Frame.Right), bottom = FIX32ToFloat(layout->Frame.Bottom);
      const double width = store_.Value(ICAP_PHYSICALWIDTH), height = store_.Value(ICAP_PHYSICALHEIGHT);
      // The allowance absorbs 16.16 rounding: a bottom of 11 and 0xB0A4 / 65536 is about
      // 11.690002, just above a height held as 11.69.
      if (left < 0 || top < 0 || right <= left || bottom <= top || right > width + 1e-3 || bottom > height + 1e-3)
        return Fail(TWCC_BADVALUE);
      layout_ = *layout;
      return Succeed();
    }
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 Twain32::MemoryBlock(TW_IMAGEMEMXFER* xfer) {
  if (state_ != 6 && state_ != 7) return Fail(TWCC_SEQERROR);
  if (!xfer || !xfer->Memory.TheMem) return Fail(TWCC_BADVALUE);
  if (state_ == 7 && rowsDone_ >= ImageRows())
    return Fail(TWCC_SEQERROR);  // the image was delivered whole: ENDXFER comes next
  if (!TakeImageInfo()) return Fail(TWCC_OPERATIONERROR);
  std::uint32_t written = 0;
  const bool ok = root_->TransferMemory(xfer->Memory.TheMem, xfer->Memory.Length, &written) != 0;
  if (xfer->Memory.Length < bytesPerRow_) return Fail(TWCC_BADVALUE);  // not one row: nothing was handed out
  // Set even when the block failed, so that MSG_ENDXFER ends the job through EndOfTransfer instead
  // of passing it over.
  state_ = 7;
  if (!ok || written == 0 || bytesPerRow_ == 0) {
    if (cancelled_) return Succeed(TWRC_CANCEL);
    return Fail(TWCC_OPERATIONERROR);
  }
  written = std::min(written, static_cast<std::uint32_t>(xfer->Memory.Length));
  const std::uint32_t rows = written / bytesPerRow_;
  xfer->Compression = TWCP_NONE;
  xfer->BytesPerRow = bytesPerRow_;
  xfer->Columns = ImageColumns();
  xfer->Rows = rows;
  xfer->XOffset = 0;
  // Taken before rowsDone_ grows: after a first block of 25 rows, the second block starts at 25.
  xfer->YOffset = rowsDone_;
  xfer->BytesWritten = written;
  rowsDone_ += rows;
  if (rowsDone_ >= ImageRows()) return Succeed(TWRC_XFERDONE);
  return Succeed();
}

// Accepted in state 6 only, so an image begun in memory blocks cannot be finished this way.
TW_UINT16 Twain32::Native(TW_HANDLE* handle) {
  if (state_ != 6) return Fail(TWCC_SEQERROR);
  if (!handle) return Fail(TWCC_BADVALUE);
  if (!TakeImageInfo()) return Fail(TWCC_OPERATIONERROR);
  HGLOBAL bitmap{};
  switch (root_->TransferNative(&bitmap)) {
    case 6:
      *handle = bitmap;
      state_ = 7;
      return Succeed(TWRC_XFERDONE);
    // The state stays 6, so the application may try again or pass the image over.
    case 2:
      return Fail(TWCC_LOWMEMORY);
    default:
      // Each remaining result counts as a cancel, and MSG_ENDXFER must still follow.
      state_ = 7;
      return Succeed(TWRC_CANCEL);
  }
}

}  // namespace mfp::dravel
