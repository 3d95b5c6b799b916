/*
 * Copies a scan job into the TWAIN capability store and later reads the store back into a job,
 * converting units and codes on the way. PushJobToCaps writes the bed and the resolution limits
 * ahead of the job's current values. PullCapsToJob goes the other way and lets a flag for each
 * capability, or one store-wide switch, decide whether most fields change. Numbers cross as
 * TW_FIX32 through Fix and Value; the row size calculation stands apart from both directions.
 */
#include "scanner/capability_exchange.h"

#include "scanner/scan_plan.h"

namespace mfp::scanner {
namespace {

TW_FIX32 Fix(double v) { return CTWAIN32::FloatToFIX32(static_cast<float>(v)); }
double Value(TW_FIX32 f) { return CTWAIN32::FIX32ToFloat(f); }

constexpr std::uint16_t kHighResolution = 1200;

}  // namespace

// The product is formed in 64 bits, so width times depth cannot wrap before the division. Unpacked
// rows round up to 32-bit words: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 gives 8 words,
// so 32 bytes, where the packed form gives 30. The packed form ignores the depth. A zero or
// negative width or depth yields 0.
std::uint32_t BytesPerLine(const TW_IMAGEINFO& info, bool packed) {
  const TW_INT32 width = info.ImageWidth;
  const TW_INT16 bits = info.BitsPerPixel;
  if (width <= 0 || bits <= 0) return 0;
  const auto w = static_cast<std::uint64_t>(width);
  if (packed) return static_cast<std::uint32_t>(3 * w);
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(bits) * w + 31) / 32 * 4);
}

void PushJobToCaps(CTWAIN32& p, const ScanJobRecord& job, const BedFacts& bed) {
  p.ICap_SetPhysicalHeight(Fix(bed.height));
  p.ICap_SetPhysicalWidth(Fix(bed.width));
  const double r = bed.opticalDpi;
  p.ICap_SetXNativeResolution(Fix(r));
  p.ICap_SetYNativeResolution(Fix(2 * r));
  // Below 1200 dpi the limit is 32 times the optical resolution, so 600 gives 19200. From 1200 up
  // it stays at 19200, as 32 * 1200 = 38400 would not fit the signed 16-bit whole part of a
  // TW_FIX32. The minimum is set only in the second case.
  if (bed.opticalDpi < kHighResolution) {
    p.ICap_SetXMaxResolution(Fix(32 * r));
    p.ICap_SetYMaxResolution(Fix(32 * r));
  } else {
    p.ICap_SetXMaxResolution(Fix(19200));
    p.ICap_SetYMaxResolution(Fix(19200));
    p.ICap_SetXMinResolution(Fix(50));
    p.ICap_SetYMinResolution(Fix(50));
  }
  // A kind that is neither gray nor black and white goes out as RGB.
  TW_UINT16 pixelType = TWPT_RGB;
  if (job.imageKind == kKindGray) pixelType = TWPT_GRAY;
  if (job.imageKind == kKindBlackWhite) pixelType = TWPT_BW;
  p.ICap_SetCurPixelType(pixelType);
  p.ICap_SetXCurResolution(Fix(job.xResolution));
  p.ICap_SetYCurResolution(Fix(job.yResolution));
  p.ICap_SetXCurScaling(Fix(job.xScaling));
  p.ICap_SetYCurScaling(Fix(job.yScaling));
  TW_IMAGELAYOUT layout{};
  // The layout is read first so that its document, page and frame numbers survive; only the
  // rectangle is replaced.
  p.ImageInfo_GetImageLayout(&layout);
  layout.Frame = TW_FRAME{Fix(job.twainFrame[0]), Fix(job.twainFrame[1]), Fix(job.twainFrame[2]),
                          Fix(job.twainFrame[3])};
  p.ImageInfo_SetImageLayout(layout);
  // The job counts to 127 where the capability counts to 1000, so 127 goes out as 1000.
  // PullCapsToJob applies the inverse.
  p.ICap_SetCurBrightness(Fix(job.brightness * 1000 / 127));
  p.ICap_SetCurContrast(Fix(job.contrast * 1000 / 127));
  const LevelChannel& master = job.levels[3];
  p.ICap_SetCurGamma(Fix(master.gamma));
  p.ICap_SetCurHighlight(Fix(master.inputHigh));
  p.ICap_SetCurShadow(Fix(master.inputLow));
  p.ICap_SetCurThreshold(Fix(job.threshold));
}

void PullCapsToJob(CTWAIN32& p, const ScanJobRecord& first, ScanJobRecord* job) {
  // With the store-wide switch on, each negotiated() test below passes whatever its own flag says.
  const bool all = p.ZoltCap_GetDrvSetDefault() != 0;
  auto negotiated = [all](TW_UINT16 isSet) { return all || isSet != 0; };
  LevelChannel& master = job->levels[3];

  if (negotiated(p.ICap_GetbBrightnessIsSet())) job->brightness = Value(p.ICap_GetCurBrightness()) / 1000 * 127;
  if (negotiated(p.ICap_GetbContrastIsSet())) job->contrast = Value(p.ICap_GetCurContrast()) / 1000 * 127;
  if (negotiated(p.ICap_GetbGammaIsSet())) master.gamma = static_cast<float>(Value(p.ICap_GetCurGamma()));
  if (negotiated(p.ICap_GetbHighLightIsSet()))
    master.inputHigh = static_cast<std::uint16_t>(Value(p.ICap_GetCurHighlight()));

  // Pixel type, both resolutions and the frame are taken without asking for a set flag. An unknown
  // pixel type falls back to the first record's kind.
  switch (p.ICap_GetCurPixelType()) {
    case TWPT_BW:
      job->imageKind = kKindBlackWhite;
      break;
    case TWPT_GRAY:
      job->imageKind = kKindGray;
      break;
    case TWPT_RGB:
      job->imageKind = kKindColor;
      break;
    default:
      job->imageKind = first.imageKind;
      break;
  }

  if (negotiated(p.ICap_GetbShadowIsSet())) master.inputLow = static_cast<std::uint16_t>(Value(p.ICap_GetCurShadow()));
  if (negotiated(p.ICap_GetbThresholdIsSet()))
    job->threshold = static_cast<std::int16_t>(Value(p.ICap_GetCurThreshold()));

  // The cast drops a fraction, so 300.5 becomes 300.
  job->xResolution = static_cast<std::uint16_t>(Value(p.ICap_GetXCurResolution()));
  if (negotiated(p.ICap_GetbXScalingIsSet())) job->xScaling = static_cast<float>(Value(p.ICap_GetXCurScaling()));
  job->yResolution = static_cast<std::uint16_t>(Value(p.ICap_GetYCurResolution()));
  if (negotiated(p.ICap_GetbYScalingIsSet())) job->yScaling = static_cast<float>(Value(p.ICap_GetYCurScaling()));
  TW_IMAGELAYOUT layout{};
  p.ImageInfo_GetImageLayout(&layout);
  const TW_FIX32 frame[4] = {layout.Frame.Left, layout.Frame.Top, layout.Frame.Right, layout.Frame.Bottom};
  for (int i = 0; i < 4; ++i) job->twainFrame[i] = static_cast<float>(Value(frame[i]));

  if (p.CheckLightPath() || all) {
    // Only codes 0, 1 and 7 have a counterpart in the job; another code restores the first
    // record's light path.
    switch (p.ICap_GetCurLightPath()) {
      case 0:
        job->lightPath = kLightReflective;
        break;
      case 1:
        job->lightPath = kLightPositiveFilm;
        break;
      case 7:
        job->lightPath = kLightNegativeFilm;
        break;
      default:
        job->lightPath = first.lightPath;
        break;
    }
  }

  // One filter: a later negotiated one replaces an earlier one.
  auto filter = [&](std::uint16_t kind, std::uint16_t level) {
    job->filterKind = kind;
    job->filterLevel = level;
  };
  if (negotiated(p.ZoltCap_GetbBlurIsSet())) {
    const TW_UINT16 blur = p.ZoltCap_GetCurBlur();
    // A value above 2 leaves the filter as it is. Blur and sharpen carry no level of their own, so
    // the first record's level is put back.
    if (blur <= 2) filter(blur == 0 ? kFilterNone : blur == 1 ? kFilterBlur : kFilterMoreBlur, first.filterLevel);
  }
  if (negotiated(p.ZoltCap_GetbSharpenIsSet())) {
    const TW_UINT16 sharpen = p.ZoltCap_GetCurSharpen();
    if (sharpen <= 2)
      filter(sharpen == 0 ? kFilterNone : sharpen == 1 ? kFilterSharpen : kFilterMoreSharpen, first.filterLevel);
  }
  if (negotiated(p.ZoltCap_GetbUnSharpMaskIsSet())) {
    const TW_UINT16 unsharp = p.ZoltCap_GetCurUnsharpMask();
    // A nonzero value is itself the level; zero turns the filter off.
    if (unsharp)
      filter(kFilterUnsharpMask, unsharp);
    else
      filter(kFilterNone, first.filterLevel);
  }

  if (negotiated(p.ZoltCap_GetbDescreenIsSet())) {
    const TW_UINT16 descreen = p.ZoltCap_GetCurDescreen();
    // A nonzero value switches descreening on and is also the line count: 133 gives descreen 4 and
    // descreenLpi 133. Zero gives 0 and the first record's line count.
    job->descreen = descreen ? 4 : 0;
    job->descreenLpi = descreen ? descreen : first.descreenLpi;
  }
  if (negotiated(p.ZoltCap_GetbInvertIsSet())) job->invert = p.ZoltCap_GetCurInvert() ? 1 : 0;
  if (negotiated(p.ZoltCap_GetbMirrorIsSet())) job->mirror = p.ZoltCap_GetCurMirror() ? 1 : 0;
  if (negotiated(p.ZoltCap_GetbScanModeIsSet())) {
    // The job's codes are one higher than the capability's. Code 2 and codes above 3 leave the
    // job's mode unchanged.
    switch (p.ZoltCap_GetCurScanMode()) {
      case 0:
        job->scanMode = 1;
        break;
      case 1:
        job->scanMode = 2;
        break;
      case 3:
        job->scanMode = 4;
        break;
      default:
        break;
    }
  }
  if (negotiated(p.ZoltCap_GetbCurColorWizardIsSet())) {
    const TW_UINT16 mode = p.ZoltCap_GetCurColorWizard();
    // Mode 2 and modes above 15 are refused in favour of the first record's. The preset is applied
    // last, when the job's other fields have been pulled.
    job->colorWizardMode = (mode == 2 || mode > 15) ? first.colorWizardMode : mode;
    ApplyColorWizardPreset(*job);
  }
}

}  // namespace mfp::scanner
