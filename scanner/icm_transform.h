// Colour matching of scanned RGB bands: from the scanner's profile to the
// chosen output profile through the platform's colour management. One
// transform at a time, made at the start of an image and deleted at its
// end; names and intent set meanwhile take effect at the next creation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/icm/icm.h"

namespace mfp::scanner {

inline constexpr const char* kScannerProfileName = "Ombrel9.icm";
inline constexpr const char* kScannerFamilyProfileName = "Lumaview 70 Series.icm";
inline constexpr unsigned kTextNoTransform = 542;

// Rendering intents by the job's index 0 to 3, with their text ids.
struct MatchingIntent {
  DWORD platformIntent;
  unsigned textId;
};
inline constexpr MatchingIntent kMatchingIntents[4] = {
    {LCS_GM_IMAGES, 520}, {LCS_GM_GRAPHICS, 522}, {LCS_GM_BUSINESS, 521}, {LCS_GM_ABS_COLORIMETRIC, 523}};

class CIcmTransform {
 public:
  // `showError` shows a text of the data source in a topmost error box.
  explicit CIcmTransform(std::function<void(unsigned textId)> showError = {});
  ~CIcmTransform();
  CIcmTransform(const CIcmTransform&) = delete;
  CIcmTransform& operator=(const CIcmTransform&) = delete;

  // An index above 3 keeps the intent as it is.
  void SetIntent(std::uint16_t index);
  void SetSourceProfile(const std::string& name) { sourceName_ = name; }
  void SetTargetProfile(const std::string& name) { targetName_ = name; }
  // 1 when a transform exists afterwards; a missing profile gives 0
  // silently. An earlier transform is replaced.
  int CreateTransform();
  // The platform's translation result; without a transform text 542 and 0.
  // Rows are `stride` bytes apart (0: padded to 4 bytes).
  int TranslateBits(BMFORMAT format, std::uint32_t width, std::uint32_t lines, void* src, void* dst,
                    std::uint32_t stride = 0);
  int DeleteTransform();
  // 1 scanner, 2 RGB monitor or printer, 3 monitor or printer in another
  // space, 0 anything else or a profile that cannot be opened.
  static std::uint16_t ClassifyProfile(const std::string& name);

  bool HasTransform() const { return static_cast<bool>(transform_); }
  std::uint16_t intent() const { return intent_; }
  std::uint16_t targetKind() const { return targetKind_; }
  const std::string& sourceProfile() const { return sourceName_; }
  const std::string& targetProfile() const { return targetName_; }
  const std::string& standardProfile() const { return standardName_; }

 private:
  std::function<void(unsigned)> showError_;
  HTRANSFORM transform_{};
  std::uint16_t intent_ = 0;
  std::uint16_t targetKind_ = 0;
  std::string sourceName_ = kScannerProfileName;
  std::string targetName_;
  std::string standardName_;
};

}  // namespace mfp::scanner
