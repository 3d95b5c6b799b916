// The image's information and the memory transfer: bands read from the
// scanner into the scan spool, run through the band pipeline and handed
// out as whole rows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "outside/rastils/rastil_specific.h"
#include "platform/kernel/win32.h"
#include "scanner/data_source.h"
#include "scanner/dib.h"
#include "scanner/scan_plan.h"
#include "scanner/ui_bridge.h"

namespace mfp::scanner {

namespace {

using PfnDoIPSpecific = decltype(&DoIPSpecific);

// Decides for the whole pipeline whether a sample takes two bytes. It picks the library, the entry
// point and the sample size together, so testing only one of the two fields elsewhere would pair
// 8-bit code with 16-bit rows.
bool SixteenBitSamples(const ScanSetupBlock& setup) { return setup.processingBits == 12 || setup.outputBits == 16; }

#pragma pack(push, 1)
// Argument block of the hue call. The result byte is filled by the library and is read before the
// call's return value, because it holds the more specific error.
struct HueSaturationParams {
  std::uint32_t zero0;
  float amount;
  std::uint32_t zero1;
  std::uint8_t result;
};
// Three 4-byte fields and one byte make 13. Without the packing the compiler would pad the struct
// to 16, and the size handed over with the call would no longer match.
static_assert(sizeof(HueSaturationParams) == 13);

// No result byte here: the answer comes back in the ImageOpParams block that goes with it.
struct RotateSizeParams {
  std::uint32_t zero0;
  std::uint32_t zero1;
  float angle;
};
static_assert(sizeof(RotateSizeParams) == 12);

// The row buffer travels as a 32-bit token, not as a pointer, which keeps the block at 4 + 4 + 1 =
// 9 bytes whatever the pointer size.
struct RotateBandParams {
  float angle;
  std::uint32_t rowBuffer;  // token
  std::uint8_t result;
};
#pragma pack(pop)
static_assert(sizeof(RotateBandParams) == 9);

}  // namespace

// Starts the scan if that has not happened yet, since the final geometry is read from the scan's
// layout afterwards. Returns 0 on a null pointer or a failed start, otherwise 1 with the size,
// depth and pixel type of the image as it will be delivered.
TW_UINT16 CDataSourceApp::GetImageInfo(TW_IMAGEINFO* info) {
  if (!info) return 0;
  if (!scan_.started) {
    if (!SendStartCommand()) {
      // Kept across the end command, so that the start's own status is what gets shown and what
      // stays in lastStatus_.
      const std::uint32_t status = lastStatus_;
      ScannerCommandBlock end{};
      end.command = kEndScan;
      SendScannerCommand(&end);
      lastStatus_ = status;
      if (status != kStatusStartCancelled) ShowScannerError(kTextReadFailed, status);
      return 0;
    }
    // Set only after a successful start; a further call then fills the structure without starting
    // the scanner again.
    scan_.started = true;
  }
  const ScanSetupBlock& setup = scan_.setup;
  const ImageOpParams& op = scan_.processing.op;
  *info = TW_IMAGEINFO{};
  info->XResolution = TW_FIX32{static_cast<TW_INT16>(scan_.xResolution), 0};
  info->YResolution = TW_FIX32{static_cast<TW_INT16>(scan_.yResolution), 0};
  // The extra rows are scanned but not delivered. With 3300 lines and 12 extra rows, 3288 remain,
  // and a yFactor of 0.5 reports 1644. The comparison keeps the unsigned subtraction from
  // wrapping.
  const std::uint32_t lines = scan_.layout.value > setup.extraRows ? scan_.layout.value - setup.extraRows : 0;
  info->ImageWidth = static_cast<TW_INT32>(scan_.layout.pixelsPerLine * scan_.xFactor);
  info->ImageLength = static_cast<TW_INT32>(lines * scan_.yFactor);
  // Samples processed at 12 bits are reported as 16, the width they occupy in a row.
  const TW_INT16 bits = SixteenBitSamples(setup) ? 16 : 8;
  // A gray or colour scan that the pipeline turns to black and white also counts as 1 bit,
  // whatever the scanner delivers.
  if (setup.mode == 0 || (op.kind == 1 && (op.operation & ImageOpToBW))) {
    info->SamplesPerPixel = 1;
    info->BitsPerSample[0] = 1;
    info->PixelType = TWPT_BW;
  } else if (setup.mode == 1) {
    info->SamplesPerPixel = 1;
    info->BitsPerSample[0] = bits;
    info->PixelType = TWPT_GRAY;
  } else {
    info->SamplesPerPixel = 3;
    info->BitsPerSample[0] = info->BitsPerSample[1] = info->BitsPerSample[2] = bits;
    info->PixelType = TWPT_RGB;
  }
  info->BitsPerPixel = static_cast<TW_INT16>(info->SamplesPerPixel * info->BitsPerSample[0]);
  std::uint32_t w = 0, h = 0;
  // Black and white is left out because BeginImageRotation drops the rotation for it. If the
  // library cannot give a turned size, the upright size stays in place.
  if (info->PixelType != TWPT_BW && IsRotated(scan_.rotation) &&
      RotatedSize(static_cast<std::uint32_t>(info->ImageWidth), static_cast<std::uint32_t>(info->ImageLength), &w, &h)) {
    info->ImageWidth = static_cast<TW_INT32>(w);
    info->ImageLength = static_cast<TW_INT32>(h);
  }
  return 1;
}

// Asks the imaging library how large the turned image will be, passing no pixel buffers. The
// caller may use the two results only when this returns true; a missing entry point, a nonzero
// return or a zero dimension counts as failure.
bool CDataSourceApp::RotatedSize(std::uint32_t width, std::uint32_t height, std::uint32_t* rotatedWidth,
                                 std::uint32_t* rotatedHeight) {
  const bool wide = SixteenBitSamples(scan_.setup);
  auto specific =
      (wide ? ImageLibrary16() : ImageLibrary()).Get<PfnDoIPSpecific>(wide ? "DoIPSpecific16" : "DoIPSpecific");
  if (!specific) return false;
  // A copy, because the shared block describes the running band pipeline and must not pick up
  // these dimensions.
  ImageOpParams block = scan_.processing.op;
  block.width = width;
  block.bandLines = height;
  // These two fields carry the requested frame in, and the turned size is read from them after the
  // call.
  block.outWidth = scan_.rotatedFrame[0];
  block.outLines = scan_.rotatedFrame[1];
  RotateSizeParams params{0, 0, static_cast<float>(NormaliseRotation(scan_.rotation))};
  if (specific(nullptr, nullptr, &block, kIpspRotateSize, sizeof params, &params) != 0) return false;
  *rotatedWidth = block.outWidth;
  *rotatedHeight = block.outLines;
  return block.outWidth != 0 && block.outLines != 0;
}

// Turns one processed band into its place in the whole turned page. It must follow ProcessBand,
// whose output fields describe the band. bandState is 0 for the image's first band and 1 for later
// ones. Errors are shown, but the transfer goes on.
void CDataSourceApp::RotateBand(const std::uint8_t* band, std::uint8_t* page, std::uint32_t pageRowBytes,
                                BYTE bandState) {
  const ImageOpParams& op = scan_.processing.op;
  const bool wide = SixteenBitSamples(scan_.setup);
  const bool colour = scan_.setup.mode == 2;
  auto specific =
      (wide ? ImageLibrary16() : ImageLibrary()).Get<PfnDoIPSpecific>(wide ? "DoIPSpecific16" : "DoIPSpecific");
  if (!specific || op.outLines == 0) return;
  // Grown only when too small and reused from band to band. This has to happen before the token is
  // taken below, since a resize can move the buffer.
  if (scan_.rotationRow.size() < op.outBytesPerLine) scan_.rotationRow.resize(op.outBytesPerLine);
  // The pipeline's output becomes the rotation's input: the out row length, target width and out
  // lines move to the input fields, and the output fields then describe the turned page.
  ImageOpParams block = op;
  block.bytesPerLine = op.outBytesPerLine;
  block.width = op.targetWidth;
  block.bandLines = op.outLines;
  block.totalLines = op.targetHeight;
  block.outBytesPerLine = pageRowBytes;
  block.outWidth = scan_.rotatedWidth;
  block.outLines = scan_.rotatedHeight;
  block.direction = 0;
  block.bandState = bandState;
  CallToken row(scan_.rotationRow.data());
  RotateBandParams params{static_cast<float>(scan_.rotation), row, 0};
  const LONG r = specific(const_cast<std::uint8_t*>(band), page, &block, colour ? kIpspRotationColor : kIpspRotationGray,
                          sizeof params, &params);
  // The library's own result code goes first; the plain return value is shown only when that byte
  // is zero.
  if (params.result) {
    ShowImagingError(params.result, colour ? "IPSP_ROTATIONSMALLCOLOREX" : "IPSP_ROTATIONSMALLGRAYEX");
  } else if (r) {
    ShowImagingError(static_cast<int>(r), "");
  }
}

// Answers only when scaling is the sole operation, and returns 0 otherwise. Without a rotation
// spool the pipeline's row length is reported and save is ignored; with one, save stores the
// caller's value and a later call without save gives it back.
int CDataSourceApp::GetScaledRowBytes(std::uint32_t* rowBytes, int save) {
  if (!rowBytes || scan_.processing.op.operation != ImageOpScaling) return 0;
  if (!scan_.rotationSpoolInUse) {
    *rowBytes = scan_.processing.op.outBytesPerLine;
  } else if (save) {
    scan_.savedScaledRowBytes = *rowBytes;
  } else {
    *rowBytes = scan_.savedScaledRowBytes;
  }
  return 1;
}

void CDataSourceApp::BeginImageMatching() {
  // Bands are 8-bit B, G, R triplets; gray or 16-bit samples are never
  // matched through that format. A transform that cannot be made turns
  // matching off for the image, before any band asks for it.
  scan_.matchingImage = scan_.colorMatching && icm_ && scan_.setup.mode == 2 && !SixteenBitSamples(scan_.setup) &&
                        icm_->CreateTransform();
}

void CDataSourceApp::EndImageMatching() {
  if (icm_) icm_->DeleteTransform();
  scan_.matchingImage = false;
}

// Common end of a failed read: closes the scan, tells the user, then restores what the image had
// changed. Callers only need to return afterwards.
void CDataSourceApp::ReportReadFailure(std::uint32_t status) {
  EndImageMatching();
  FinishScan();
  // Written after FinishScan, so that the status of the read is the one that remains.
  lastStatus_ = status;
  scan_.rawBytesRead = 0;
  switch (status) {
    case kStatusLocked: ShowScannerError(kTextLocked, kNoStatus); break;
    case kStatusCalibrationFailed:
      ShowScannerError(kTextCalibration, kNoStatus);
      if (protocol_) protocol_->SetScanCancel();
      break;
    case kStatusFilmUnitFailed: ShowScannerError(kTextFilmUnit, kNoStatus); break;
    // A cancelled read or start needs no message, as nothing went wrong.
    case kStatusReadCancelled:
    case kStatusStartCancelled: break;
    default: ShowScannerError(kTextReadFailed, status); break;
  }
  if (!scan_.newScan) scan_.firstBand = false;
  // ReadBand and FitBandToSpool may have enlarged the spool for this image; the next one begins
  // with the size recorded at its start. A savedSize of zero means none was recorded.
  if (scanSpool_.savedSize && scanSpool_.size != scanSpool_.savedSize) CreateSpool(scanSpool_.savedSize);
  // A cancelled start leaves both the protocol and the job sequence alone; other failures cancel
  // the transfer and end the sequence.
  if (status != kStatusStartCancelled && protocol_) protocol_->SetScanCancel();
  if (status != kStatusStartCancelled && bridge_) bridge_->EndSequence();
}

// Fetches raw rows to the start of the scan spool and corrects their colours in place, before any
// scaling. rowBytes must not be zero. A false return means that the failure has been reported and
// the scan closed.
bool CDataSourceApp::ReadRawBand(std::uint32_t wanted, std::uint32_t* delivered) {
  ImageOpParams& op = scan_.processing.op;
  const ScanSetupBlock& setup = scan_.setup;
  const std::uint32_t rowBytes = scan_.layout.bytesPerRawLine;
  // The smallest of the request, the spool and what is left of the image. With 3,000,000 wanted, a
  // spool of 4,000,000 and 500,000 bytes left, 500,000 are asked for.
  wanted = std::min({wanted, scanSpool_.size, scan_.totalRawBytes - scan_.rawBytesRead});
  ReadRequest request{wanted, 0, 1};
  CallToken spoolToken(scanSpool_.base);
  CallToken requestToken(&request);
  ScannerCommandBlock read{};
  read.command = kRead;
  read.operand5 = spoolToken;
  // The command carries the spool's full size; the number of bytes wanted is in the request
  // record.
  read.operand9 = scanSpool_.size;
  read.operand21 = requestToken;
  if (!SendScannerCommand(&read)) {
    ReportReadFailure(lastStatus_);
    return false;
  }
  // Whole rows of what was asked, never more.
  const std::uint32_t got = request.delivered;  // copied out of the packed record before binding
  *delivered = std::min(got, wanted) / rowBytes * rowBytes;
  // With rows of 7500 bytes, 20,000 delivered become 15,000, or two rows. Less than one row is a
  // failure: returning true with nothing read would keep the callers' loops turning without
  // progress.
  if (*delivered == 0) {
    ReportReadFailure(kStatusQuiet);
    return false;
  }
  const std::uint32_t lines = *delivered / rowBytes;
  // Hue and saturation of positive film.
  const bool wide = SixteenBitSamples(setup);
  // Runs for the final scan only, not for a preview. Source and destination are the same spool,
  // and bandLines has to be set first because the block tells the library how many rows to treat.
  if (finalScan_ && setup.mode == 2 && setup.light == 1 && filmHueSwitch_) {
    auto specific =
        (wide ? ImageLibrary16() : ImageLibrary()).Get<PfnDoIPSpecific>(wide ? "DoIPSpecific16" : "DoIPSpecific");
    HueSaturationParams params{0, 0.15f, 0, 0};
    op.bandLines = lines;
    if (specific) {
      const LONG r = specific(scanSpool_.base, scanSpool_.base, &op, kIpspHueSaturation, sizeof params, &params);
      if (params.result) {
        ShowImagingError(params.result, "IPSP_HUESATURATION");
      } else if (r) {
        ShowImagingError(static_cast<int>(r), "");
      }
    }
  }
  // Colour matching of the band in place, rows at their real stride.
  if (scan_.matchingImage) {
    icm_->TranslateBits(BM_BGRTRIPLETS, scan_.layout.pixelsPerLine, lines, scanSpool_.base, scanSpool_.base, rowBytes);
  }
  // Both transfer loops end by this count, so it moves only once the band is in the spool and
  // corrected.
  scan_.rawBytesRead += *delivered;
  return true;
}

// Runs the pipeline in place over the raw rows in the spool. Afterwards outLines and
// outBytesPerLine say what the spool holds, and both may differ from what was read.
void CDataSourceApp::ProcessBand(std::uint32_t lines) {
  ImageOpParams& op = scan_.processing.op;
  op.bandLines = lines;
  if (op.operation) {
    const bool wide = SixteenBitSamples(scan_.setup);
    auto process = wide ? ImageLibrary16().Get<PfnDoImageProcess>("DoImageProcess16")
                        : ImageLibrary().Get<PfnDoImageProcess>("DoImageProcess");
    if (process) {
      const LONG r = process(scanSpool_.base, scanSpool_.base, &op);
      // Success is 1 here, unlike the DoIPSpecific calls, where 0 is success.
      if (r != 1) ShowImagingError(static_cast<int>(r), "");
    }
  } else {
    // With no operation the rows pass through unchanged, but the output fields still need filling
    // because the callers read only those.
    op.outBytesPerLine = op.bytesPerLine;
    op.outLines = lines;
  }
}

// Bytes the spool needs for a band of this many raw rows, both before and after processing, as
// both share the one buffer. For 100 colour rows of 3000 bytes, a target width of 2000 and a
// yFactor of 2, raw needs 300,000 and processed 201 x 6000 = 1,206,000, so the latter is returned.
// The sums are in 64 bits so that large factors do not wrap.
std::uint64_t CDataSourceApp::BandRoom(std::uint32_t rows) const {
  const ScanSetupBlock& setup = scan_.setup;
  const std::uint64_t raw = std::uint64_t{rows} * scan_.layout.bytesPerRawLine;
  const auto delivered = static_cast<std::uint64_t>(std::ceil(rows * static_cast<double>(scan_.yFactor))) + 1;
  const std::uint64_t sampleBytes = SixteenBitSamples(setup) ? 2 : 1;
  const std::uint64_t channels = setup.mode == 2 ? 3 : 1;
  const std::uint64_t width = std::max<std::uint64_t>(scan_.processing.op.targetWidth, scan_.layout.pixelsPerLine);
  // Rows are rounded up to a multiple of four: 1001 gray pixels take 1004 bytes.
  const std::uint64_t processedRow = (width * channels * sampleBytes + 3) & ~std::uint64_t{3};
  return std::max(raw, delivered * processedRow);
}

// Closes the scan in the same order as ReportReadFailure but with its own message. It leaves
// lastStatus_ to the caller.
void CDataSourceApp::RefuseNarrowBand() {
  EndImageMatching();
  FinishScan();
  ::MessageBoxA(HWND{}, LoadText(kTextBandTooNarrow).c_str(), LoadText(9).c_str(), MB_OK | MB_ICONERROR | MB_TOPMOST);
  if (protocol_) protocol_->SetScanCancel();
  if (bridge_) bridge_->EndSequence();
}

// Adjusts wanted to a whole number of rows whose processed form fits the spool. Fewer rows are
// tried first; the spool grows only when even the least number does not fit. With a spool of
// 600,000 and the band of BandRoom's example, 100 rows drop to 49, which need 99 x 6000 = 594,000.
bool CDataSourceApp::FitBandToSpool(std::uint32_t* wanted, std::uint32_t least) {
  const std::uint32_t rowBytes = scan_.layout.bytesPerRawLine;
  std::uint32_t rows = std::max(*wanted / rowBytes, least);
  // Scaled far up, the band's rows come down to what the spool holds once
  // processed; each step takes at least one row off.
  while (rows > least && BandRoom(rows) > scanSpool_.size) {
    const double share = static_cast<double>(scanSpool_.size) / static_cast<double>(BandRoom(rows));
    rows = std::max(least, static_cast<std::uint32_t>(rows * share));
  }
  const std::uint64_t room = BandRoom(rows);
  // Reached only with rows down at the least count, so enlarging the spool is the one way left.
  if (room > scanSpool_.size) {
    if (room > kMaxSpoolSize) {
      lastStatus_ = kStatusOutOfMemory;
      RefuseNarrowBand();
      return false;
    }
    // Replacing the spool loses no rows: the previous band has already been handed out or placed,
    // and the next is read after this.
    if (!CreateSpool(static_cast<std::uint32_t>(room))) {
      ReportReadFailure(kStatusOutOfMemory);
      return false;
    }
  }
  *wanted = rows * rowBytes;
  return true;
}

// Reads bands until there are rows to hand out. Unrotated, that is normally one band, and a band
// that yields no rows is followed by the next. Rotated, a single call works through the whole
// image. False means either the end of the image or a failure already reported.
bool CDataSourceApp::ReadBand() {
  ImageOpParams& op = scan_.processing.op;
  const ScanSetupBlock& setup = scan_.setup;
  const std::uint32_t rowBytes = scan_.layout.bytesPerRawLine;
  const bool rotating = scan_.rotationSpoolInUse;
  while (scan_.remainingRows == 0) {
    if (scan_.rawBytesRead >= scan_.totalRawBytes) return false;
    if (!scanSpool_.base || !scanSpool_.size) {
      ReportReadFailure(kStatusOutOfMemory);
      return false;
    }
    // a. Bands shrink by the scaling so that the processed band fits the spool.
    const float fx = scan_.xFactor, fy = scan_.yFactor;
    // Unrotated, the divisor is at least the larger factor plus a small margin. Factors 2 and 0.5
    // multiply to 1, are raised to 2 and become 2.009, so a spool of 4,000,000 asks for 1,991,040
    // bytes.
    double f = double{fx} * fy;
    if (!rotating) {
      if (f < fx || f < fy) f = std::max(fx, fy);
      if (f != 1.0) f += 0.009;
    }
    const double spool = scanSpool_.size;
    // When scaling down, the division would exceed the spool, so the spool's size is the limit.
    std::uint32_t wanted = spool / f < spool ? static_cast<std::uint32_t>(spool / f) : scanSpool_.size;
    // b. A band must hold the colour lines' delay and some rows more.
    const int smaller = std::min(scan_.layout.lineOffset1, scan_.layout.lineOffset2);
    // Only a negative offset delays: offsets of 8 and -8 give 8 rows, two positive ones give 0.
    const std::uint32_t delay = smaller < 1 ? static_cast<std::uint32_t>(-smaller) : 0;
    // With a delay of 8, ten rows or fewer are too few. The first branch then asks for 13 rows,
    // the second for 20.
    if (wanted / rowBytes <= delay + 2) {
      std::uint32_t grown = 0;
      if (setup.processingBits == 12 || setup.outputBits != 16) {
        std::uint64_t total = 0;
        if (!HasSpareMemory(&total)) {
          RefuseNarrowBand();
          return false;
        }
        wanted = rowBytes * (delay + 5);
        grown = static_cast<std::uint32_t>(scanSpool_.size * 2.5);
      } else {
        wanted = rowBytes * (delay + 2) * 2;
        // The spool grows by exactly what the band lacks, or stays as it is when the band already
        // fits.
        grown = scanSpool_.size + (wanted > scanSpool_.size ? wanted - scanSpool_.size : 0);
      }
      if (grown > scanSpool_.size && !CreateSpool(std::max(grown, wanted))) {
        ReportReadFailure(kStatusOutOfMemory);
        return false;
      }
    }
    // The processed band must fit the spool too: scaled far up, a band of
    // those rows grows far beyond it.
    if (!FitBandToSpool(&wanted, std::min(delay + 3, wanted / rowBytes))) return false;
    std::uint32_t delivered = 0;
    if (!ReadRawBand(wanted, &delivered)) return false;
    // Taken before the flags change below, so that RotateBand can still tell the first band from
    // the rest.
    const BYTE bandState = scan_.firstBand ? 0 : 1;
    ProcessBand(delivered / rowBytes);
    if (rotating) {
      // h. The band turns into the rotation spool; j. the whole turned
      // image is handed out after the last band.
      RotateBand(scanSpool_.base, rotationSpool_.base, scan_.rotatedRowBytes, bandState);
      // Until the last band is turned remainingRows stays 0, which keeps the loop going; handing
      // out earlier would deliver an incomplete page.
      if (scan_.rawBytesRead >= scan_.totalRawBytes) {
        scan_.remainingRows = scan_.rotatedHeight;
        scan_.nextRow = rotationSpool_.base;
        scan_.rotationRow = {};
      }
    } else {
      // i. The band's rows are handed out from the spool.
      scan_.remainingRows = op.outBytesPerLine ? op.outLines : 0;
      scan_.nextRow = scanSpool_.base;
      // Read after ProcessBand, which settles the row length.
      scan_.handOutRowBytes = op.outBytesPerLine;
    }
    op.bandState = 1;
    scan_.firstBand = false;
    // The scan is closed as soon as the last raw byte is in, while its rows still wait to be
    // handed out through nextRow and remainingRows.
    if (scan_.rawBytesRead >= scan_.totalRawBytes) {
      EndImageMatching();
      FinishScan();
    }
  }
  return true;
}

// Settles whether this image is turned, and its turned size. The spool flag starts false and is
// set last, so each early return leaves the image upright.
void CDataSourceApp::BeginImageRotation(std::uint32_t width, std::uint32_t height) {
  scan_.rotationSpoolInUse = false;
  const ImageOpParams& op = scan_.processing.op;
  if (scan_.setup.mode == 0 || (op.kind == 1 && (op.operation & ImageOpToBW))) scan_.rotation = 0;
  if (!IsRotated(scan_.rotation)) return;
  scan_.rotation = NormaliseRotation(scan_.rotation);
  if (!RotatedSize(width, height, &scan_.rotatedWidth, &scan_.rotatedHeight)) {
    scan_.rotation = 0;
    return;
  }
  scan_.rotatedRowBytes = RotatedRowBytes(scan_.setup.mode == 2, IsPacked16Output(), SixteenBitSamples(scan_.setup),
                                          scan_.rotatedWidth);
  // The value GetScaledRowBytes gives back until its caller saves another.
  scan_.savedScaledRowBytes = scan_.rotatedRowBytes;
  scan_.handOutRowBytes = scan_.rotatedRowBytes;
  scan_.rotationSpoolInUse = true;
}

// Hands out as many whole rows as the buffer holds, and reads a new band only when none are
// waiting. The first call of an image also sets up the pipeline. Returns 0 at the end of the image
// or on failure.
TW_UINT16 CDataSourceApp::TransferMemory(void* buffer, std::uint32_t size, std::uint32_t* written) {
  if (written) *written = 0;
  packedTransfer_ = 0;
  scan_.packedFlag = 0;
  scan_.packedMode = 0;
  ImageOpParams& op = scan_.processing.op;
  const std::uint32_t rowBytes = scan_.layout.bytesPerRawLine;
  if (scan_.newScan) {
    const std::uint32_t lines = scan_.layout.value;
    op.bandState = 0;
    op.direction = 0;
    op.bytesPerLine = rowBytes;
    op.width = scan_.layout.pixelsPerLine;
    op.totalLines = lines;
    op.targetWidth = static_cast<DWORD>(scan_.layout.pixelsPerLine * scan_.xFactor);
    op.targetHeight = static_cast<DWORD>((lines > scan_.setup.extraRows ? lines - scan_.setup.extraRows : 0) *
                                         scan_.yFactor);
    scan_.totalRawBytes = rowBytes * lines;
    scan_.newScan = false;
    scan_.firstBand = true;
    scan_.transferStart = GetTickCount();
    scan_.remainingRows = 0;
    scan_.rawBytesRead = 0;
    // Must be recorded before any band is read, since reading may enlarge the spool.
    scanSpool_.savedSize = scanSpool_.size;
    BeginImageMatching();
    // The whole turned image waits in the rotation spool; without room
    // for it the image comes unrotated.
    BeginImageRotation(op.targetWidth, op.targetHeight);
    // The size is checked in 64 bits before the 32-bit product is used: 60,000 bytes by 80,000
    // rows would be 4,800,000,000 and wrap. On failure the image continues upright, and ReadBand
    // replaces the row length set for the turned one.
    if (scan_.rotationSpoolInUse &&
        (std::uint64_t{scan_.rotatedRowBytes} * scan_.rotatedHeight > 0xFFFFFFFFu ||
         !CreateRotationSpool(scan_.rotatedRowBytes * scan_.rotatedHeight))) {
      lastStatus_ = kStatusOutOfMemory;
      ShowScannerError(kTextNoMemory, kNoStatus);
      scan_.rotation = 0;
      scan_.rotationSpoolInUse = false;
    }
  } else {
    op.bandState = 1;
  }
  // The band code divides by this row length.
  if (rowBytes == 0) return 0;
  if (scan_.remainingRows == 0 && !ReadBand()) return 0;
  const std::uint32_t outRow = scan_.handOutRowBytes;
  if (!buffer || outRow == 0) return 1;
  // A buffer of 10,000 bytes and rows of 3000 give three rows, 9000 bytes. A buffer smaller than
  // one row returns 1 with nothing written, so callers that loop have to check written.
  const std::uint32_t rows = std::min(size / outRow, scan_.remainingRows);
  std::memcpy(buffer, scan_.nextRow, std::size_t{rows} * outRow);
  if (written) *written = rows * outRow;
  scan_.remainingRows -= rows;
  scan_.nextRow += std::size_t{rows} * outRow;
  return 1;
}

}  // namespace mfp::scanner

namespace mfp::scanner {

// Reads the whole image into one bottom-up bitmap. Returns 6 with the handle when done, 2 when no
// bitmap can be made and 3 for an empty image or a failed read; the handle is cleared first, so it
// stays empty on failure.
TW_UINT16 CDataSourceApp::TransferNative(HGLOBAL* handle) {
  if (handle) *handle = HGLOBAL{};
  ImageOpParams& op = scan_.processing.op;
  const std::uint32_t rowBytes = scan_.layout.bytesPerRawLine;
  const std::uint32_t pixels = scan_.layout.pixelsPerLine;
  const std::uint32_t lines = scan_.layout.value;
  scan_.transferStart = GetTickCount();
  scan_.newScan = false;
  scan_.firstBand = true;
  op.bandState = 0;
  op.direction = 0;  // bands are processed top-down and placed from the bitmap's end
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biPlanes = 1;
  header.biCompression = 0;
  const bool toBlackWhite = op.kind == 1 && (op.operation & ImageOpToBW);
  // The integer division drops row padding: 1001 pixels in 3004 bytes give 24 bits.
  header.biBitCount = static_cast<WORD>(toBlackWhite ? 1 : (pixels ? rowBytes * 8 / pixels : 0));
  // Dots per inch to dots per metre: 300 becomes 11811. The scaling factor is included so that the
  // printed size stays the same.
  header.biXPelsPerMeter = static_cast<LONG>(scan_.setup.xDpi * scan_.xFactor * 10000 / 254);
  header.biYPelsPerMeter = static_cast<LONG>(scan_.setup.yDpi * scan_.yFactor * 10000 / 254);
  header.biWidth = static_cast<LONG>(pixels * scan_.xFactor);
  const std::uint32_t kept = lines > scan_.setup.extraRows ? lines - scan_.setup.extraRows : 0;
  header.biHeight = static_cast<LONG>(kept * scan_.yFactor);
  // Kept from before the rotation, because the pipeline still works towards the upright size while
  // the header below takes the turned one.
  const auto targetWidth = static_cast<std::uint32_t>(header.biWidth), targetHeight = static_cast<std::uint32_t>(header.biHeight);
  // The turned image goes straight into the bitmap.
  BeginImageRotation(targetWidth, targetHeight);
  const bool rotating = scan_.rotationSpoolInUse;
  if (rotating) {
    header.biWidth = static_cast<LONG>(scan_.rotatedWidth);
    header.biHeight = static_cast<LONG>(scan_.rotatedHeight);
  }
  // Rows are padded to 32 bits: 1001 pixels at 24 bits give 3004 bytes.
  const std::uint64_t wideRow = (std::uint64_t{header.biBitCount} * static_cast<std::uint32_t>(header.biWidth) + 31) / 32 * 4;
  const std::uint32_t height = static_cast<std::uint32_t>(header.biHeight);
  // Also guards what follows: the row length is a divisor, and height - 1 would wrap on zero.
  if (rowBytes == 0 || header.biWidth <= 0 || height == 0) {
    FinishScan();
    return 3;
  }
  // A bitmap's size is 32 bits: a larger image is one no memory holds.
  const bool describable = wideRow * height <= 0xFFFFFFFFu;
  const auto bitmapRow = static_cast<std::uint32_t>(wideRow);
  header.biSizeImage = describable ? bitmapRow * height : 0;
  std::optional<CDib> made;
  if (describable) made.emplace(header);
  if (!made || !made->handle()) {
    FinishScan();
    lastStatus_ = kStatusOutOfMemory;
    ShowScannerError(kTextNoMemory, kNoStatus);
    return 2;
  }
  CDib& dib = *made;
  op.bytesPerLine = rowBytes;
  op.width = pixels;
  op.totalLines = lines;
  op.targetWidth = targetWidth;
  op.targetHeight = targetHeight;
  scan_.totalRawBytes = rowBytes * lines;
  scan_.rawBytesRead = 0;
  scanSpool_.savedSize = scanSpool_.size;
  // Begun only once the bitmap exists, so the early returns above have no transform to end.
  BeginImageMatching();
  // Rows placed so far, from the bitmap's last row (the image's top) up.
  std::uint32_t placed = 0;
  while (scan_.rawBytesRead < scan_.totalRawBytes) {
    if (!scanSpool_.base || !scanSpool_.size) {
      ReportReadFailure(kStatusOutOfMemory);
      return 3;
    }
    const double f = double{scan_.xFactor} * scan_.yFactor;
    const double spool = scanSpool_.size;
    std::uint32_t wanted = spool / f < spool ? static_cast<std::uint32_t>(spool / f) : scanSpool_.size;
    if (!FitBandToSpool(&wanted, 1)) return 3;
    std::uint32_t delivered = 0;
    if (!ReadRawBand(wanted, &delivered)) return 3;
    const BYTE bandState = scan_.firstBand ? 0 : 1;
    ProcessBand(delivered / rowBytes);
    op.bandState = 1;
    scan_.firstBand = false;
    if (rotating) {
      // Turned top-down into the bitmap; its rows are reversed at the end.
      RotateBand(scanSpool_.base, dib.bits(), bitmapRow, bandState);
      continue;
    }
    // The bitmap is bottom-up: each row of the band goes one row further
    // towards the bitmap's start; a full bitmap takes no more.
    const std::uint32_t outRow = op.outBytesPerLine;  // copied out of the packed block before binding
    // The shorter of the two rows, so neither the spool's row nor the bitmap's is overrun.
    const std::uint32_t copy = std::min(outRow, bitmapRow);
    // In a bitmap of 100 rows the image's first row lands in row 99, the next in 98. The height
    // check stops surplus rows from running past the bitmap's start.
    for (std::uint32_t r = 0; r < op.outLines && placed < height; ++r, ++placed) {
      std::memcpy(dib.bits() + std::size_t{height - 1 - placed} * bitmapRow,
                  scanSpool_.base + std::size_t{r} * op.outBytesPerLine, copy);
    }
  }
  if (rotating) {
    scan_.rotationRow = {};
    // Swaps rows from both ends towards the middle; with an odd height the middle row stays where
    // it is.
    for (std::uint32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
      std::uint8_t* a = dib.bits() + std::size_t{top} * bitmapRow;
      std::swap_ranges(a, a + bitmapRow, dib.bits() + std::size_t{bottom} * bitmapRow);
    }
  }
  EndImageMatching();
  FinishScan();
  if (handle) *handle = dib.Release();
  return 6;
}

}  // namespace mfp::scanner
