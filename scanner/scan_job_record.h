// The description of one scan job: 1262 bytes, little-endian, 1-byte
// packed. It crosses process and file boundaries (the settings program's
// shared mapping, the job store Cfg.dat), so its bytes are fixed; the
// scan start reads one by value.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/kernel/wintypes.h"

namespace mfp::scanner {

static_assert(std::endian::native == std::endian::little, "the job record is stored as the host lays it out");

#pragma pack(push, 1)
struct LevelChannel {
  std::uint16_t inputLow;
  std::uint16_t inputHigh;
  std::uint16_t outputLow;
  std::uint16_t outputHigh;
  float gamma;
};

struct CurvePoint {
  std::int32_t input;
  std::int32_t output;
};

struct Curve {
  std::uint16_t pointCount;
  CurvePoint points[15];
};

struct ScanJobRecord {
  std::uint32_t finalScan;      // 1 final, 0 preview
  std::uint16_t imageKind;      // ImageKind
  std::uint16_t scanMode;       // 1, 2 (exact resolution), 4 (exact, 16-bit samples)
  std::uint16_t lightPath;      // LightPath
  std::uint16_t option10;
  std::uint32_t jobEnabled;     // a multi-job scan skips a job with 0
  std::uint16_t xResolution;    // dpi
  std::uint16_t yResolution;
  std::uint16_t option20;
  float xScaling;               // 1.0 = 100 %
  float yScaling;
  std::uint16_t option30;
  std::uint16_t filterLevel;
  std::uint16_t filterKind;     // FilterKind
  std::uint8_t option36[2];
  std::uint32_t negativeFilmValue;
  std::uint8_t option42[20];
  std::uint16_t descreenLpi;    // the screen of descreen setting 4
  std::uint16_t descreen;       // 0 off; 1, 2, 3: 85, 175, 200 lpi; 4: descreenLpi
  std::uint16_t colorWizardMode;
  std::uint8_t colorWizardPreset[4];
  float twainFrame[4];          // inches: left, top, right, bottom
  float scanFrame[4];           // the scan start's output size
  double rotation;              // degrees
  std::uint16_t option112;
  std::uint32_t option114;
  std::uint16_t option118;
  std::uint16_t mirror;         // 1 on
  std::uint16_t option122;
  std::uint32_t invert;         // 1 on
  LevelChannel levels[4];       // channel 3 is the master: shadow, highlight, gamma
  Curve curves[4];
  std::uint16_t colorBalance[3][3];
  double colorAdjust[3];
  double brightness;            // TWAIN value x 127 / 1000
  double contrast;
  std::int16_t threshold;
  std::uint16_t matchingIntent;
  std::uint16_t matchingOption;
  char sourceProfile[256];      // zero-terminated file names
  char targetProfile[256];
  std::uint16_t destinationId;  // written as decimal text to the registry's DstID
  std::uint32_t autoLevels;     // 1 on
  std::uint8_t autoLevelsLowClip;
  std::uint8_t autoLevelsHighClip;
  float autoLevelsA;
  float autoLevelsB;
  std::uint16_t option1256;
  std::uint16_t documentKind;   // bits, see ColorWizardModeForDocument
  std::uint16_t reserved1260;
};
#pragma pack(pop)

static_assert(sizeof(LevelChannel) == 12);
static_assert(sizeof(Curve) == 122);
static_assert(sizeof(ScanJobRecord) == 1262);
static_assert(offsetof(ScanJobRecord, imageKind) == 4 && offsetof(ScanJobRecord, lightPath) == 8 &&
              offsetof(ScanJobRecord, jobEnabled) == 12 && offsetof(ScanJobRecord, xResolution) == 16 &&
              offsetof(ScanJobRecord, xScaling) == 22 && offsetof(ScanJobRecord, option30) == 30 &&
              offsetof(ScanJobRecord, filterKind) == 34 && offsetof(ScanJobRecord, negativeFilmValue) == 38 &&
              offsetof(ScanJobRecord, descreenLpi) == 62 && offsetof(ScanJobRecord, colorWizardMode) == 66 &&
              offsetof(ScanJobRecord, twainFrame) == 72 && offsetof(ScanJobRecord, scanFrame) == 88 &&
              offsetof(ScanJobRecord, rotation) == 104 && offsetof(ScanJobRecord, option112) == 112 &&
              offsetof(ScanJobRecord, mirror) == 120 && offsetof(ScanJobRecord, invert) == 124 &&
              offsetof(ScanJobRecord, levels) == 128 && offsetof(ScanJobRecord, curves) == 176 &&
              offsetof(ScanJobRecord, colorBalance) == 664 && offsetof(ScanJobRecord, colorAdjust) == 682 &&
              offsetof(ScanJobRecord, brightness) == 706 && offsetof(ScanJobRecord, contrast) == 714 &&
              offsetof(ScanJobRecord, threshold) == 722 && offsetof(ScanJobRecord, matchingIntent) == 724 &&
              offsetof(ScanJobRecord, sourceProfile) == 728 && offsetof(ScanJobRecord, targetProfile) == 984 &&
              offsetof(ScanJobRecord, destinationId) == 1240 && offsetof(ScanJobRecord, autoLevels) == 1242 &&
              offsetof(ScanJobRecord, autoLevelsLowClip) == 1246 && offsetof(ScanJobRecord, autoLevelsA) == 1248 &&
              offsetof(ScanJobRecord, autoLevelsB) == 1252 && offsetof(ScanJobRecord, option1256) == 1256 &&
              offsetof(ScanJobRecord, documentKind) == 1258 && offsetof(ScanJobRecord, reserved1260) == 1260);

// Codes of the record's fields.
enum ImageKind : std::uint16_t { kKindColor = 1, kKindGray = 2, kKindBlackWhite = 4 };
enum LightPath : std::uint16_t { kLightReflective = 1, kLightPositiveFilm = 2, kLightNegativeFilm = 4, kLightPath8 = 8 };
enum FilterKind : std::uint16_t {
  kFilterNone = 0,
  kFilterBlur = 1,
  kFilterMoreBlur = 2,
  kFilterSharpen = 3,
  kFilterMoreSharpen = 4,
  kFilterUnsharpMask = 5
};

constexpr std::uint16_t kMinimumResolution = 30;

// Sets the fields the job defaults own; the others are left as they are.
// `model` is the scanner's model text (the master gamma depends on it).
void ApplyJobDefaults(ScanJobRecord& record, const char* model);
// A record with every field zero, then defaulted.
ScanJobRecord DefaultJob(const char* model);

// The bytes of a record, and a record read from bytes (false, record
// untouched, when fewer than 1262 bytes are given).
std::span<const std::byte, sizeof(ScanJobRecord)> RecordBytes(const ScanJobRecord& record);
bool ReadRecord(std::span<const std::byte> bytes, ScanJobRecord* record);

// What the bridge takes from a record of the settings program onto a
// defaulted one: every field marked copied, resolutions raised to the
// minimum, the final-scan flag forced for a final scan, the levels and
// curves kept unless automatic levels are on, the automatic levels only
// for a final scan, the colour wizard mode adjusted by the document kind.
void CopySettingsRecord(const ScanJobRecord& from, ScanJobRecord& onto, bool finalScan);
std::uint16_t ColorWizardModeForDocument(std::uint16_t mode, std::uint16_t documentKind);

// TWAIN values and record codes.
std::uint16_t ImageKindFromPixelType(std::uint16_t pixelType);
std::uint16_t PixelTypeFromImageKind(std::uint16_t kind);
// 0 when the TWAIN light path has no record code.
std::uint16_t LightPathFromTwain(std::uint32_t lightPath);
// 0 when the vendor scan mode has no record code.
std::uint16_t ScanModeFromTwain(std::uint16_t scanMode);
// The filter of a negotiated TWAIN blur, sharpen or unsharp-mask value
// (a later one replaces an earlier one); `level` is the level kept when
// the value does not set one. A value out of range gives no filter.
struct Filter {
  std::uint16_t kind;
  std::uint16_t level;
};
Filter FilterFromBlur(std::uint16_t blur, std::uint16_t level);
Filter FilterFromSharpen(std::uint16_t sharpen, std::uint16_t level);
Filter FilterFromUnsharpMask(std::uint16_t unsharp, std::uint16_t level);
double RecordFromTwainLevel(double twain);  // brightness and contrast
double TwainFromRecordLevel(double record);

}  // namespace mfp::scanner
