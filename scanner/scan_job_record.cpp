/*
 * Builds, merges and translates the scan job record. A job starts from the defaults, and a
 * settings record is then laid over them by a bulk byte copy whose exceptions for previews, final
 * scans, automatic levels and document kinds are applied afterwards. That copy depends on the
 * fixed field order of the packed record. The other functions are stateless conversions between
 * TWAIN values and record codes.
 */
#include "scanner/scan_job_record.h"

#include <cstring>

namespace mfp::scanner {

// Some fields, such as option10, negativeFilmValue and the profile names, are not written here, so
// a reused record keeps its old values in them. DefaultJob starts from a zeroed record instead.
void ApplyJobDefaults(ScanJobRecord& r, const char* model) {
  r.finalScan = 1;
  r.imageKind = kKindColor;
  r.scanMode = 1;
  r.lightPath = kLightReflective;
  r.jobEnabled = 1;
  r.xResolution = r.yResolution = 100;
  r.option20 = 1;
  r.xScaling = r.yScaling = 1.0f;
  r.option30 = 2;
  r.filterLevel = 15;
  r.filterKind = kFilterNone;
  r.descreenLpi = 0;
  r.descreen = 0;
  r.colorWizardMode = 0;
  std::memset(r.colorWizardPreset, 0, sizeof r.colorWizardPreset);
  const float twainFrame[4] = {0.0f, 0.0f, 4.0f, 6.0f};
  const float scanFrame[4] = {0.0f, 0.0f, 120.0f, 180.0f};
  std::memcpy(r.twainFrame, twainFrame, sizeof twainFrame);
  std::memcpy(r.scanFrame, scanFrame, sizeof scanFrame);
  r.rotation = 0.0;
  r.option112 = 32;
  r.option114 = 0;
  r.option118 = 1;
  r.mirror = 0;
  r.invert = 0;
  // Only this exact, case-sensitive name gets a master gamma of 1.0; a null or different model
  // gets 1.5.
  bool d48hx = model && std::strcmp(model, "D48HX") == 0;
  for (int c = 0; c < 4; ++c) {
    r.levels[c] = LevelChannel{0, 255, 0, 255, 1.0f};
    r.curves[c] = Curve{};
    // The points (0, 0) and (255, 255) make an identity curve; the other 13 entries stay zero,
    // outside pointCount.
    r.curves[c].pointCount = 2;
    r.curves[c].points[0] = CurvePoint{0, 0};
    r.curves[c].points[1] = CurvePoint{255, 255};
  }
  r.levels[3].gamma = d48hx ? 1.0f : 1.5f;
  std::memset(r.colorBalance, 0, sizeof r.colorBalance);
  r.colorAdjust[0] = 0.0;
  r.colorAdjust[1] = 0.5;
  r.colorAdjust[2] = 0.0;
  r.brightness = 0.0;
  r.contrast = 0.0;
  r.threshold = 128;
  r.autoLevels = 0;
  r.autoLevelsLowClip = 0;
  r.autoLevelsHighClip = 255;
  r.autoLevelsA = 1.0f;
  r.autoLevelsB = 0.0f;
}

ScanJobRecord DefaultJob(const char* model) {
  ScanJobRecord r{};
  ApplyJobDefaults(r, model);
  return r;
}

std::span<const std::byte, sizeof(ScanJobRecord)> RecordBytes(const ScanJobRecord& record) {
  return std::span<const std::byte, sizeof(ScanJobRecord)>(reinterpret_cast<const std::byte*>(&record),
                                                           sizeof(ScanJobRecord));
}

bool ReadRecord(std::span<const std::byte> bytes, ScanJobRecord* record) {
  if (!record || bytes.size() < sizeof(ScanJobRecord)) return false;
  std::memcpy(record, bytes.data(), sizeof(ScanJobRecord));
  return true;
}

// Kind 1 moves the mode into the range from 4 upwards that ApplyColorWizardPreset looks up: mode 3
// becomes 7. The other kinds ignore the incoming mode, and combined bits such as 3 give 0.
std::uint16_t ColorWizardModeForDocument(std::uint16_t mode, std::uint16_t documentKind) {
  switch (documentKind) {
    case 1:
      return static_cast<std::uint16_t>(mode + 4);
    case 2:
    case 4:
      return 3;
    case 8:
      return 1;
    default:
      return 0;
  }
}

void CopySettingsRecord(const ScanJobRecord& from, ScanJobRecord& onto, bool finalScan) {
  // Everything up to the destination id is copied, except what the rules
  // below decide; the automatic levels follow, then the uncopied word, the
  // document kind and the reserved word.
  const ScanJobRecord kept = onto;
  std::memcpy(&onto, &from, offsetof(ScanJobRecord, autoLevels));
  onto.documentKind = from.documentKind;
  if (finalScan) onto.finalScan = 1;
  if (onto.xResolution < kMinimumResolution) onto.xResolution = kMinimumResolution;
  if (onto.yResolution < kMinimumResolution) onto.yResolution = kMinimumResolution;
  if (finalScan) {
    onto.autoLevels = from.autoLevels;
    onto.autoLevelsLowClip = from.autoLevelsLowClip;
    onto.autoLevelsHighClip = from.autoLevelsHighClip;
    onto.autoLevelsA = from.autoLevelsA;
    onto.autoLevelsB = from.autoLevelsB;
  }
  // The flag tested is the merged one, which in a preview is still the value `onto` came with.
  // When it is 1, the levels and curves overwritten by the copy are put back from `kept`.
  if (onto.autoLevels == 1) {
    std::memcpy(onto.levels, kept.levels, sizeof onto.levels);
    std::memcpy(onto.curves, kept.curves, sizeof onto.curves);
  }
  onto.colorWizardMode = ColorWizardModeForDocument(from.colorWizardMode, from.documentKind);
}

std::uint16_t ImageKindFromPixelType(std::uint16_t pixelType) {
  switch (pixelType) {
    case 0:
      return kKindBlackWhite;
    case 1:
      return kKindGray;
    case 2:
      return kKindColor;
    default:
      return 0;
  }
}

// An unknown kind gives gray (1), because 0 already means black and white on the TWAIN side.
std::uint16_t PixelTypeFromImageKind(std::uint16_t kind) {
  switch (kind) {
    case kKindGray:
      return 1;
    case kKindColor:
      return 2;
    case kKindBlackWhite:
      return 0;
    default:
      return 1;
  }
}

std::uint16_t LightPathFromTwain(std::uint32_t lightPath) {
  switch (lightPath) {
    case 0:
      return kLightReflective;
    case 1:
      return kLightPositiveFilm;
    case 7:
      return kLightNegativeFilm;
    default:
      return 0;
  }
}

std::uint16_t ScanModeFromTwain(std::uint16_t scanMode) {
  switch (scanMode) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 3:
      return 4;
    default:
      return 0;
  }
}

// Blur values 0 to 2 equal their filter codes and pass unchanged; sharpen needs a table because
// its codes start at 3.
Filter FilterFromBlur(std::uint16_t blur, std::uint16_t level) {
  return Filter{blur <= 2 ? blur : std::uint16_t{kFilterNone}, level};
}

Filter FilterFromSharpen(std::uint16_t sharpen, std::uint16_t level) {
  static constexpr std::uint16_t kKinds[] = {kFilterNone, kFilterSharpen, kFilterMoreSharpen};
  return Filter{sharpen <= 2 ? kKinds[sharpen] : std::uint16_t{kFilterNone}, level};
}

Filter FilterFromUnsharpMask(std::uint16_t unsharp, std::uint16_t level) {
  if (unsharp == 0) return Filter{kFilterNone, level};
  // The value itself becomes the level, so the `level` argument counts only when `unsharp` is 0.
  return Filter{kFilterUnsharpMask, unsharp};
}

// 1000 becomes 127 and -500 becomes -63.5; the fraction is kept so that converting back loses no
// more than rounding.
double RecordFromTwainLevel(double twain) { return twain * 127.0 / 1000.0; }
double TwainFromRecordLevel(double record) { return record * 1000.0 / 127.0; }

}  // namespace mfp::scanner
