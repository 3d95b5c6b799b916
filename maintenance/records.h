// The records that the callers of the maintenance library hand to its
// exports, and the ids of its dialogs and controls. Every field is a signed
// 16-bit value in the caller's byte order (little-endian here).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mfp::maintenance {

#pragma pack(push, 1)
// Head alignment values; only those of the dialog shown are written.
struct AlignResult {
  std::int16_t a;  // horizontal
  std::int16_t b;  // vertical
  std::int16_t c;  // black bidirectional
  std::int16_t d;  // colour bidirectional
  std::int16_t h;  // horizontal at draft resolution
  std::int16_t changed;
};
struct CartridgeInstallResult {
  std::int16_t leftType;   // the colour slot
  std::int16_t rightType;  // black or photo
  std::int16_t reserved;   // always 20
  std::int16_t alignmentNeeded;
};
struct ColorSettingValues {
  std::int16_t red, green, blue, brightness, contrast, saturation;
  std::int16_t changed;
};
struct CustomPaperSize {
  std::int16_t widthMm;
  std::int16_t lengthMm;
  std::int16_t changed;
};
#pragma pack(pop)
static_assert(sizeof(AlignResult) == 12 && offsetof(AlignResult, changed) == 10);
static_assert(sizeof(CartridgeInstallResult) == 8 && offsetof(CartridgeInstallResult, alignmentNeeded) == 6);
static_assert(sizeof(ColorSettingValues) == 14 && offsetof(ColorSettingValues, changed) == 12);
static_assert(sizeof(CustomPaperSize) == 6 && offsetof(CustomPaperSize, changed) == 4);

// Cartridge type codes of the monitor.
inline constexpr std::uint8_t kCartNone = 0;
inline constexpr std::uint8_t kCartBlack = 1;
inline constexpr std::uint8_t kCartPhoto = 2;
inline constexpr std::uint8_t kCartColor = 3;
inline constexpr std::uint8_t kCartBlackHigh = 4;
inline constexpr std::uint8_t kCartColorHigh = 5;

// Every export takes ten pointer-sized arguments, of which the first four
// are read; callers pass 0 in the others.
using MaintenanceExport = std::intptr_t (*)(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                            std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                            std::uintptr_t, std::uintptr_t);

// ---- Dialogs ----
inline constexpr unsigned kVersionDialog = 106;
inline constexpr unsigned kInstallCartridgeDialog = 107;
inline constexpr unsigned kColorSettingDialog = 251;
inline constexpr unsigned kAlignDialog = 258;
inline constexpr unsigned kCustomPaperDialog = 259;
inline constexpr unsigned kAlignAbDialog = 260;
inline constexpr unsigned kColorBidiDialog = 261;
inline constexpr unsigned kBlackBidiDialog = 262;

// ---- Controls ----
inline constexpr int kOkButton = 1098;  // the class library's OK (Enter is IDOK)
inline constexpr int kCancelButton = 1099;
inline constexpr int kEditA = 1089, kEditB = 1090, kEditC = 1091, kEditD = 1092, kEditH = 1146;
inline constexpr int kSpinA = 1093, kSpinB = 1094, kSpinC = 1095, kSpinD = 1096, kSpinH = 1147;
inline constexpr int kEditAOfAb = 1154;
inline constexpr int kEditColorBidi = 1160, kEditBlackBidi = 1158, kSpinBidi = 1159;

inline constexpr int kLeftOld = 1134, kLeftNewColor = 1135, kLeftNewColorHigh = 1148;
inline constexpr int kRightOld = 1136, kRightNewBlack = 1137, kRightNewBlackHigh = 1149, kRightNewPhoto = 1139;
inline constexpr int kHelpButton = 1140;
inline constexpr int kCartridgeGroup = 1144;
inline constexpr int kPromptText = 1145;
inline constexpr unsigned kCartridgeBitmap = 265;

inline constexpr int kVersionOkButton = 1151, kVersionList = 1153;
inline constexpr int kPicture = 1075;
inline constexpr int kRedTrackbar = 1076, kGreenTrackbar = 1077, kBlueTrackbar = 1078;
inline constexpr int kBrightnessTrackbar = 1079, kContrastTrackbar = 1080, kSaturationTrackbar = 1081;
inline constexpr int kRedText = 1107, kGreenText = 1112, kBlueText = 1113;
inline constexpr int kBrightnessText = 1115, kContrastText = 1116, kSaturationText = 1117;
inline constexpr int kDefaultButton = 1000;

inline constexpr int kPaperWidthEdit = 1103, kPaperWidthSpin = 1104;
inline constexpr int kPaperLengthEdit = 1105, kPaperLengthSpin = 1106;

}  // namespace mfp::maintenance
