// The start and end of a scan: the scanner's set-up, the band pipeline's
// block and the tone table from one job, and the job defaults.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "outside/lutora/lutora.h"
#include "platform/kernel/little_endian.h"
#include "platform/kernel/pointer_tokens.h"
#include "platform/kernel/win32.h"
#include "platform/user/user.h"
#include "scanner/data_source.h"
#include "scanner/progress.h"
#include "scanner/scan_plan.h"
#include "scanner/ui_bridge.h"

namespace mfp::scanner {

namespace {

// Byte offset in the parameter block where StartScan stores the Cancel button's handle and
// FinishScan reads it back. It is odd, so the field is accessed bytewise.
constexpr std::size_t kParamCancelWindow = 33;
constexpr DWORD kLampWaitMs = 30000;
constexpr DWORD kLampStepMs = 100;
constexpr DWORD kFinalSelector = 0x1000000;
constexpr DWORD kPreviewSelector = 0x10000;

// The parameter block has 32 bits for the callback, so a token stands in for its address. The
// static makes one token serve every scan.
DWORD ProgressCallbackToken() {
  static const DWORD token = platform::TokenForPointer(reinterpret_cast<const void*>(&ScanProgressCallback));
  return token;
}

// The name is looked up at run time, so the compiler cannot check it against F; callers keep the
// two in step by writing decltype of the same function.
template <class F>
F Tone(const char* name) {
  return ToneTableLibrary().Get<F>(name);
}

// A call of the tone-table library, skipped when it is not bound.
template <class F, class... A>
void CallTone(const char* name, A... args) {
  if (auto f = Tone<F>(name)) f(args...);
}

// Compares whole names and ignores case, unlike the strcmp and strncmp model tests in StartScan.
bool SameText(const char* a, const char* b) { return lstrcmpiA(a, b) == 0; }

}  // namespace

// Brings the record and the library's tables to the same starting state. The record must be
// defaulted first, because the level tables are computed from its levels; the curve, brightness,
// balance and adjustment tables are reset directly.
void CDataSourceApp::SetJobDefaults(ScanJobRecord& job) {
  ApplyJobDefaults(job, GetModelName());
  const DWORD t = toneTables_;
  for (BYTE c = 0; c < 4; ++c) {
    const LevelChannel& l = job.levels[c];
    CallTone<decltype(&MakeLevelTable)>("MakeLevelTable", t, l.inputLow, l.inputHigh, l.outputLow, l.outputHigh,
                                         static_cast<double>(l.gamma), c);
  }
  CallTone<decltype(&InitTable)>("InitTable", t, kLutoraCurves);
  CallTone<decltype(&InitTable)>("InitTable", t, kLutoraBrightContrast);
  CallTone<decltype(&InitTable)>("InitTable", t, kLutoraBalance);
  CallTone<decltype(&InitTable)>("InitTable", t, kLutoraAdjust);
  CallTone<decltype(&ResetMapHistogram)>("ResetMapHistogram", t);
}

// The job is passed by value, so defaultJob_ itself stays as it is.
int CDataSourceApp::StartScanNoUi() { return StartScan(defaultJob_, 1, nullptr, 0); }

// Hands the scanner tokens for the layout, the set-up, the progress flag and the tone table.
// `visible` and the tokens are locals, so what they refer to has to be used while the command is
// being sent. An empty tone buffer is passed as null.
bool CDataSourceApp::SendStartCommand() {
  CallToken layout(&scan_.layout);
  CallToken setup(&scan_.setup);
  std::uint32_t visible = progressVisible_;
  CallToken visibleToken(&visible);
  // The scanner takes its copy of the tone table with the command.
  CallToken tones(toneBuffer_.empty() ? nullptr : toneBuffer_.data());
  scan_.setup.toneTable = tones;
  ScannerCommandBlock start{};
  start.command = kStartScan;
  start.operand5 = layout;
  start.operand13 = setup;
  start.operand21 = visibleToken;
  return SendScannerCommand(&start);
}

// Fills the tone buffer by the kind of scan: identity for gray that is thresholded later, a power
// curve for colour matching, the library's or the interface's table otherwise, and nothing for
// final line art. It reads the set-up, light, colour matching and operation flags, so StartScan
// must settle those first. It can also add operation flags, so whatever depends on the complete
// set has to come after it.
void CDataSourceApp::FillToneTable(const ScanJobRecord& job, int noUi, const void* extra, std::uint32_t extraSize) {
  const unsigned bits = deviceInfo_.bitsPerSample;
  const std::uint32_t n = std::uint32_t{1} << bits;
  const bool wide = scan_.setup.processingBits == 12;
  ToneBuffer table(toneBuffer_, n, wide);
  // Leaves before either the table or the operation flags are touched.
  if (table.Bytes() > toneBuffer_.size()) return;  // no tables were prepared for this width
  ImageOpParams& op = scan_.processing.op;
  const bool lineArt = scan_.setup.mode == 0;
  const bool negativeTable = scan_.setup.light == 2 && negativeTableSwitch_ != 0;
  // The protocol's and the job's inversion cancel out when both are set, so only a difference
  // inverts.
  const bool invertDiffers = (protocolInvert_ != 0) != (job.invert != 0);
  // The library's combined tables, or the interface's own when it gave one
  // that fits.
  auto fromLibrary = [&](DWORD selector, bool useExtra) {
    if (useExtra) {
      // A null or too large table leaves the buffer as it was.
      if (extra && extraSize <= table.Bytes()) std::memcpy(toneBuffer_.data(), extra, extraSize);
      return;
    }
    // The library delivers host words, which are then stored as little-endian bytes. For 12 bits
    // that is 4 x 4096 words, or 32768 bytes.
    if (wide) {
      std::vector<WORD> words(std::size_t{n} * 4);
      if (auto get = Tone<decltype(&GetTableW)>("GetTableW")) get(toneTables_, words.data(), static_cast<WORD>(bits), selector);
      for (std::size_t i = 0; i < words.size(); ++i) le::Put16(toneBuffer_.data() + 2 * i, words[i]);
    } else if (auto get = Tone<decltype(&GetTable)>("GetTable")) {
      get(toneTables_, toneBuffer_.data(), static_cast<WORD>(bits), selector);
    }
  };
  if (job.finalScan && !lineArt) {
    if (op.operation & ImageOpToBW) {
      // The image operation turns this gray into black and white by op.threshold, so the tone
      // table must not shift the gray values beforehand.
      table.FillIdentity(bits, false);
    } else if (scan_.colorMatching) {
      const double g = ColorMatchingGamma(GetModelName(), scan_.setup.light);
      if (wide) {
        // The wide curve has a fixed exponent and does not use g. With 4096 entries the last one
        // is about 4095.33 + 0.499, cut to 4095, so it stays within the 12 bits Invert expects.
        table.FillPower(2.0 / 3.0, n);
      } else {
        table.FillPower(1.0 / g, 255.0);
      }
    } else {
      // Negative film takes the interface's own table when it gave one.
      const bool useExtra = negativeTable && !noUi && extra;
      if (!useExtra) {
        // The tables are combined before fromLibrary reads the result; with the interface's own
        // table there is nothing to combine.
        CallTone<decltype(&CombineOneTable)>("CombineOneTable", toneTables_, negativeTable ? DWORD{1} : DWORD{2});
        CallTone<decltype(&CombineOneTable)>("CombineOneTable", toneTables_, DWORD{0x100});
      }
      fromLibrary(kFinalSelector, useExtra);
    }
    if (invertDiffers) table.Invert();
  } else if (job.finalScan) {
    // Line art got no table above, so its inversion is left to the image operation.
    if (invertDiffers) op.operation |= ImageOpInvert;
  }
  // The light sharpening steps in only when no other filter was chosen, which is why the job's
  // filters have to be in op.operation already.
  if (job.finalScan && sharpenSwitch_ &&
      !(op.operation & (ImageOpBlur | ImageOpSharpen | ImageOpUnsharpMask | ImageOpDescreen | ImageOpMakeClear))) {
    op.operation |= ImageOpSharpen;
    op.sharpenLevel = 1;
  }
  if (!job.finalScan) {
    // A preview on negative film takes the interface's table, or the library's when there is no
    // interface. Other previews get identity in all four channels, and invertDiffers plays no
    // part.
    if (negativeTable) {
      fromLibrary(kPreviewSelector, !noUi);
    } else {
      table.FillIdentity(bits, true);
    }
  }
}

// Turns one job into scan_ and starts the scanner, returning 1 when the scan runs and 0 otherwise.
// The steps build on each other: the multiplier feeds the resolutions, the factors decide how
// black and white is scanned, and the flags decide the tone table and the extra rows. The dialog
// must exist before its Cancel button is published, and the start command goes last.
int CDataSourceApp::StartScan(ScanJobRecord job, int noUi, const void* extra, std::uint32_t extraSize) {
  const std::uint16_t optical = GetOpticalResolution();
  const bool blackWhite = job.imageKind == kKindBlackWhite;
  const char* model = GetModelName();
  const std::uint16_t light = job.lightPath;
  const bool film = light == kLightPositiveFilm || light == kLightNegativeFilm;
  scan_ = ScanState{};
  scan_.xResolution = job.xResolution;
  scan_.yResolution = job.yResolution;
  // 1. Rotation and the rotated frame.
  scan_.rotation = blackWhite ? 0.0 : job.rotation;
  // The scaled resolution is truncated, not rounded: 100 dpi at a scaling of 1.5 is 150, but at
  // 0.7, which a float holds slightly too small, it is 69.
  const auto scaled = [](std::uint16_t res, float scaling) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(res * static_cast<double>(scaling)));
  };
  // With the default job this is 120 x 100 = 12000 across and 180 x 100 = 18000 down.
  scan_.rotatedFrame[0] = static_cast<std::uint32_t>((job.scanFrame[2] - job.scanFrame[0]) * scaled(job.xResolution, job.xScaling));
  scan_.rotatedFrame[1] = static_cast<std::uint32_t>((job.scanFrame[3] - job.scanFrame[1]) * scaled(job.yResolution, job.yScaling));
  // 2. Film tables.
  if (protocol_ && (protocol_->CheckLightPath() || protocol_->ZoltCap_GetDrvSetDefault())) {
    // Other lights leave the library's flag as it is.
    if (light == kLightPositiveFilm) CallTone<decltype(&SetTPONegativeFlag)>("SetTPONegativeFlag", toneTables_, 0);
    if (light == kLightNegativeFilm) CallTone<decltype(&SetTPONegativeFlag)>("SetTPONegativeFlag", toneTables_, 1);
  }
  // 3. Without the interface the job's own tone settings make the tables.
  if (noUi) {
    for (BYTE c = 0; c < 4; ++c) {
      const LevelChannel& l = job.levels[c];
      CallTone<decltype(&MakeLevelTable)>("MakeLevelTable", toneTables_, l.inputLow, l.inputHigh, l.outputLow,
                                           l.outputHigh, static_cast<double>(l.gamma), c);
      const Curve& curve = job.curves[c];
      LutoraPoint points[15];
      // The record's count is any 16-bit number, while both point arrays hold 15.
      const WORD count = std::min<WORD>(curve.pointCount, 15);
      for (WORD i = 0; i < count; ++i) {
        points[i] = LutoraPoint{static_cast<DWORD>(curve.points[i].input), static_cast<DWORD>(curve.points[i].output)};
      }
      CallTone<decltype(&MakeCurveTable)>("MakeCurveTable", toneTables_, count, static_cast<const LutoraPoint*>(points), c);
    }
    CallTone<decltype(&MakeColorAdjustTable)>("MakeColorAdjustTable", toneTables_, job.colorAdjust[0],
                                               job.colorAdjust[1], job.colorAdjust[2]);
    SHORT balance[3][3];
    // The copy reinterprets the record's unsigned words as signed, so 0xFFFF becomes -1.
    std::memcpy(balance, job.colorBalance, sizeof balance);
    CallTone<decltype(&MakeColorBalanceTable)>("MakeColorBalanceTable", toneTables_, static_cast<const SHORT*>(balance[0]),
                                                static_cast<const SHORT*>(balance[1]), static_cast<const SHORT*>(balance[2]));
    CallTone<decltype(&MakeBrightContrastTable)>("MakeBrightContrastTable", toneTables_, job.brightness, job.contrast);
    CallTone<decltype(&CombineOneTable)>("CombineOneTable", toneTables_, kLutoraBrightContrast);
  }
  // 4, 5. Colour matching and the resolution multiplier.
  scan_.colorMatching = job.colorWizardMode == 3 && light != kLightNegativeFilm;
  ImageOpParams& op = scan_.processing.op;
  // Descreening plans for three times the resolution, so 150 dpi is planned as 450 and the factor
  // later brings the image back to size. Film and black and white are never tripled.
  const int t = (!blackWhite && job.descreen >= 1 && job.descreen <= 4 && !film) ? 3 : 1;
  // 6. Bit widths.
  ScanSetupBlock& setup = scan_.setup;
  // 12-bit processing needs both a 12-bit scanner and scan mode 4. Mode 4 still delivers 16-bit
  // output when the processing stays at 8 bits.
  setup.processingBits = (GetMaxOutputBits() == 12 && job.scanMode == 4) ? 12 : 8;
  setup.exactResolution = job.scanMode == 1 ? 0 : 1;
  setup.outputBits = job.scanMode == 4 ? 16 : setup.processingBits;
  // 7, 8. Hardware resolutions; a wanted one of 0 or beyond 16 bits cannot
  // be planned.
  const double wantedX = job.xResolution * static_cast<double>(job.xScaling) * t;
  const double wantedY = job.yResolution * static_cast<double>(job.yScaling) * t;
  // The negated form also catches NaN, which fails every comparison. Returning here comes before
  // the dialog is shown or a command is sent.
  if (!(wantedX >= 1 && wantedX <= 65535 && wantedY >= 1 && wantedY <= 65535) || optical == 0) return 0;
  const auto wx = static_cast<std::uint16_t>(wantedX);
  const auto wy = static_cast<std::uint16_t>(wantedY);
  const AxisPlan x = PlanHorizontal(wx, t, setup.exactResolution != 0, optical);
  if (wx > optical) scan_.packedFlag = 0;
  // The whole name must match, so "R52K/R52KV" counts as another model here although it sets
  // prefixFlag in step 17.
  const AxisPlan y = PlanVertical(wy, t, setup.exactResolution != 0, SameText(model, "R52K"), optical,
                                  x.hardware == optical, job.descreen != 0);
  setup.xDpi = x.hardware;
  setup.yDpi = y.hardware;
  scan_.xFactor = x.factor;
  scan_.yFactor = y.factor;
  // 9. Light.
  switch (light) {
    // The set-up has its own light codes: ColorMatchingGamma tests for 1 and FillToneTable for 2,
    // not for the record's values.
    case kLightPositiveFilm: setup.light = 1; break;
    case kLightNegativeFilm:
      setup.light = 2;
      setup.negativeFilm = job.negativeFilmValue;
      break;
    case kLightPath8: setup.light = 3; break;
    default: setup.light = 0; break;
  }
  // 10. Kind.
  if (job.imageKind == kKindColor) {
    setup.mode = 2;
    op.kind = 2;
  } else if (job.imageKind == kKindGray) {
    setup.mode = 1;
    op.kind = 1;
  } else if (x.factor == 1.0f && y.factor == 1.0f && std::strcmp(model, "D47PN") != 0) {
    // True line art needs both factors to be exactly 1. Otherwise, and on this one model, the scan
    // is made in gray and reduced to black and white by the image operation.
    setup.mode = 0;
    setup.threshold = static_cast<std::uint8_t>(job.threshold);
    op.kind = 0;
  } else {
    setup.mode = 1;
    op.kind = 1;
    op.threshold = static_cast<std::uint8_t>(job.threshold);
    op.operation |= ImageOpToBW;
  }
  // 11. Area at the optical resolution.
  const float* frame = job.twainFrame;
  // The area is counted in optical pixels whatever resolution was planned. The default 4 x 6 inch
  // frame at 600 is 2400 x 3600; the origin is truncated and the size rounded.
  setup.left = static_cast<std::uint32_t>(optical * frame[0]);
  setup.top = static_cast<std::uint32_t>(optical * frame[1]);
  setup.width = static_cast<std::uint32_t>((frame[2] - frame[0]) * optical + 0.5f);
  setup.height = static_cast<std::uint32_t>((frame[3] - frame[1]) * optical + 0.5f);
  setup.finalScan = job.finalScan;
  finalScan_ = job.finalScan != 0;
  // 12, 13. Mirror, automatic levels, filters, descreen, wizard presets.
  if (job.mirror) op.operation |= ImageOpMirror;
  if (!blackWhite) {
    if (job.autoLevels == 1) {
      scan_.processing.lowClip = job.autoLevelsLowClip;
      scan_.processing.highClip = job.autoLevelsHighClip;
      scan_.processing.a = job.autoLevelsA;
      scan_.processing.b = job.autoLevelsB;
      op.operation |= ImageOpAutoLevels;
    }
    // The record holds one filter kind, so at most one of these is set; filterLevel matters only
    // to the unsharp mask.
    switch (job.filterKind) {
      case kFilterBlur: op.operation |= ImageOpBlur; op.blurKind = 1; break;
      case kFilterMoreBlur: op.operation |= ImageOpBlur; op.blurKind = 3; break;
      case kFilterSharpen: op.operation |= ImageOpSharpen; op.sharpenLevel = 1; break;
      case kFilterMoreSharpen: op.operation |= ImageOpSharpen; op.sharpenLevel = 3; break;
      case kFilterUnsharpMask:
        op.operation |= ImageOpUnsharpMask;
        op.unsharpLevel = static_cast<BYTE>(job.filterLevel);
        break;
      default: break;
    }
    if (job.descreen && !film) {
      op.operation |= ImageOpDescreen;
      op.resolution1 = optical;
      op.resolution2 = x.hardware;
      static constexpr BYTE kLpi[] = {0, 85, 175, 200};
      // Settings 1 to 3 have fixed values; from 4 upwards the job's own is used, held at 255 to
      // fit the byte.
      op.lpi = job.descreen < 4 ? kLpi[job.descreen] : static_cast<BYTE>(std::min<std::uint16_t>(job.descreenLpi, 255));
    }
    // The preset is added after the job's filter, so its unsharp level replaces filterLevel when
    // both ask for an unsharp mask.
    if (job.colorWizardMode && !scan_.colorMatching) {
      if (job.colorWizardPreset[2]) {
        op.operation |= ImageOpMakeClear;
        op.makeClearLevel = job.colorWizardPreset[2];
      }
      if (job.colorWizardPreset[3]) {
        op.operation |= ImageOpUnsharpMask;
        op.unsharpLevel = job.colorWizardPreset[3];
      }
    }
  }
  // 14. Scaling.
  if (x.factor != 1.0f || y.factor != 1.0f) op.operation |= ImageOpScaling;
  // 15. Tone table.
  FillToneTable(job, noUi, extra, extraSize);
  // 16. Rows the filters hold back.
  if (auto extraRows = ImageLibrary().Get<PfnGetExtraLineNum>("GetExtraLineNum")) {
    // The number depends on the complete set of operations, so this has to follow FillToneTable,
    // which may still add sharpening or inversion.
    setup.extraRows = static_cast<std::uint16_t>(extraRows(op.operation));
  }
  // 17. Packed rows.
  scan_.prefixFlag = std::strncmp(model, "R52K", 4) == 0 ? 1 : 0;
  scan_.packedMode = 0x80;
  scan_.packedFlag = scan_.prefixFlag && deviceInfo_.option ? 1 : 0;
  const bool rotated = scan_.rotation != 0 && scan_.rotation != 360;
  // Packed rows are used only when all these conditions hold. Otherwise the flag is cleared as
  // well, so that scan_, the set-up and packedTransfer_ agree.
  if (job.finalScan && x.hardware >= 150 && setup.mode == 2 && !setup.exactResolution && scan_.packedFlag && !rotated) {
    setup.packedMode = 0x80;
  } else {
    setup.packedMode = 0;
    scan_.packedFlag = 0;
  }
  packedTransfer_ = scan_.packedFlag;
  // 18. The progress dialog, over the settings interface when there is one.
  ShowProgressWindow();
  // 19. The progress callback and the dialog's Cancel button.
  {
    // The parameters are read, changed in two places and written back, so the other fields keep
    // the scanner's values.
    CallToken param(&debugParam_);
    ScannerCommandBlock get{};
    get.command = kGetParameters;
    get.operand5 = param;
    SendScannerCommand(&get);
    le::Put32(debugParam_.bytes + kDebugParamCallback, ProgressCallbackToken());
    // The button exists only once the dialog is up; without a dialog 0 is stored, and FinishScan
    // then looks for no click.
    le::Put32(debugParam_.bytes + kParamCancelWindow, progress_ ? progress_->cancelButton().value : 0);
    ScannerCommandBlock set{};
    set.command = kSetParameters;
    set.operand13 = param;
    SendScannerCommand(&set);
  }
  // 20. Which job of the sequence this is.
  if (job.finalScan && progress_) {
    // jobIndex counts from 0, so the first of three jobs reads "Job 1 of 3"; without a bridge it
    // is 1 of 1.
    const int index = bridge_ ? bridge_->jobIndex() + 1 : 1;
    const int count = bridge_ ? std::max<int>(bridge_->jobCount(), 1) : 1;
    SetDlgItemTextA(progress_->m_hWnd, kProgressJobLine,
                    FormatTranslated(LoadText(kTextJobLine), "Job %d of %d", index, count).c_str());
  }
  // 21. Start.
  if (!SendStartCommand()) {
    // FinishScan sends a further command, which may change lastStatus_, so the status of the
    // failed start is saved and put back. A cancelled start shows no message.
    const std::uint32_t status = lastStatus_;
    FinishScan();
    lastStatus_ = status;
    if (status == kStatusFilmUnitFailed) {
      ShowScannerError(kTextFilmUnit, kNoStatus);
    } else if (status != kStatusStartCancelled) {
      ShowScannerError(kTextReadFailed, status);
    }
    return 0;
  }
  // Set only after the scanner accepted the start, so a failed one never counts as running.
  scan_.started = true;
  scan_.newScan = true;
  return 1;
}

int CDataSourceApp::FinishScan() {
  int result = 1;
  // Waits only after a final scan whose raw data was read completely. The time runs from the start
  // of the transfer, so a transfer of 20 seconds leaves 10 to wait; the unsigned difference stays
  // right when the tick count wraps.
  if (germanLocale_ && finalScan_ && scan_.totalRawBytes && scan_.rawBytesRead >= scan_.totalRawBytes) {
    // The lamp cools for half a minute after the transfer began; a click
    // on the progress window's Cancel button ends the wait.
    while (GetTickCount() - scan_.transferStart < kLampWaitMs) {
      Sleep(kLampStepMs);
      DEBUGPARAM param{};
      CallToken token(&param);
      ScannerCommandBlock get{};
      get.command = kGetParameters;
      get.operand5 = token;
      SendScannerCommand(&get);
      HWND cancel{};
      // The handle sits at an odd offset, so it is copied out rather than read through a pointer.
      std::memcpy(&cancel, param.bytes + kParamCancelWindow, sizeof cancel);
      MSG msg{};
      // Takes only a button press meant for Cancel and leaves other messages queued. The press is
      // passed on to the button, and the result becomes 0.
      if (cancel && PeekMessageA(&msg, cancel, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE)) {
        SendMessageA(cancel, msg.message, msg.wParam, msg.lParam);
        result = 0;
        break;
      }
    }
  }
  // The window is destroyed only after the wait, which needs its Cancel button. The end command is
  // sent on every path, including after a failed start.
  scan_.started = false;
  DestroyProgressWindow();
  ScannerCommandBlock end{};
  end.command = kEndScan;
  SendScannerCommand(&end);
  return result;
}

// Width and row size come from the layout block passed with the start command, but the line count
// is the height of the processed image. Null pointers are skipped.
void CDataSourceApp::GetScanGeometry(std::uint32_t* pixelsPerLine, std::uint32_t* lines,
                                     std::uint32_t* bytesPerLine) const {
  if (pixelsPerLine) *pixelsPerLine = scan_.layout.pixelsPerLine;
  if (bytesPerLine) *bytesPerLine = scan_.layout.bytesPerRawLine;
  if (lines) *lines = scan_.processing.op.targetHeight;
}

}  // namespace mfp::scanner
