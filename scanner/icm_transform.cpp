/*
 * Builds a Windows colour transform from a source and a target profile name and runs bitmap rows
 * through it. The names and the intent are read only when CreateTransform runs, so a later change
 * needs another call before it affects the output. TranslateBits works only after CreateTransform
 * has succeeded, and the transform handle is freed on rebuild and on destruction.
 */
#include "scanner/icm_transform.h"

#include <cstring>
#include <utility>

#include "platform/kernel/kernel.h"

namespace mfp::scanner {
namespace {

HPROFILE OpenByName(const std::string& name) {
  // The size passed counts the terminating zero as well.
  PROFILE p{PROFILE_FILENAME, const_cast<char*>(name.c_str()), static_cast<DWORD>(name.size() + 1)};
  return OpenColorProfileA(&p, PROFILE_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

// The file name part of the standard colour space profile's path.
std::string StandardProfileName() {
  char path[MAX_PATH] = {};
  DWORD size = sizeof path;
  if (!GetStandardColorSpaceProfileA(nullptr, LCS_WINDOWS_COLOR_SPACE, path, &size)) return {};
  const char* slash = std::strrchr(path, '\\');
  return slash ? slash + 1 : path;
}

}  // namespace

CIcmTransform::CIcmTransform(std::function<void(unsigned)> showError)
    : showError_(std::move(showError)), standardName_(StandardProfileName()) {
  targetName_ = standardName_;
}

CIcmTransform::~CIcmTransform() { DeleteTransform(); }

void CIcmTransform::SetIntent(std::uint16_t index) {
  // An index outside the table is ignored and the earlier intent stays, which keeps the table
  // lookup in CreateTransform in range.
  if (index < std::size(kMatchingIntents)) intent_ = index;
}

// Gives 1 for a scanner profile, 2 for an RGB monitor or printer profile, 3 for a monitor or
// printer profile in another colour space (a CMYK printer, say), and 0 when the profile cannot be
// read or is of another class.
std::uint16_t CIcmTransform::ClassifyProfile(const std::string& name) {
  char folder[MAX_PATH] = {};
  DWORD size = sizeof folder;
  if (!GetColorDirectoryA(nullptr, folder, &size)) return 0;
  HPROFILE profile = OpenByName(std::string(folder) + "\\" + name);
  if (!profile) return 0;
  PROFILEHEADER header{};
  std::uint16_t kind = 0;
  if (GetColorProfileHeader(profile, &header)) {
    if (header.phClass == CLASS_SCANNER) {
      kind = 1;
    } else if (header.phClass == CLASS_MONITOR || header.phClass == CLASS_PRINTER) {
      kind = header.phDataColorSpace == SPACE_RGB ? 2 : 3;
    }
  }
  CloseColorProfile(profile);
  return kind;
}

int CIcmTransform::CreateTransform() {
  // The old transform goes first, so a failure further down leaves none rather than a stale one.
  DeleteTransform();
  const std::string source = sourceName_.empty() ? standardName_ : sourceName_;
  const std::string target =
      targetName_.empty() || targetName_ == kScannerFamilyProfileName ? standardName_ : targetName_;
  // The standard profile counts as kind 2 without being opened for classification.
  targetKind_ = target != standardName_ ? ClassifyProfile(target) : 2;
  HPROFILE targetProfile = OpenByName(target);
  if (!targetProfile) return 0;
  HPROFILE standardProfile = OpenByName(standardName_);
  if (!standardProfile) {
    CloseColorProfile(targetProfile);
    return 0;
  }
  LOGCOLORSPACEA space{};
  space.lcsSignature = LCS_SIGNATURE;
  space.lcsVersion = 0x400;
  space.lcsSize = sizeof space;
  space.lcsCSType = LCS_CALIBRATED_RGB;
  space.lcsIntent = static_cast<LONG>(kMatchingIntents[intent_].platformIntent);
  // The name and its terminating zero must fit the fixed lcsFilename array; a longer name fails
  // here, with both profiles closed.
  if (source.size() >= sizeof space.lcsFilename) {
    CloseColorProfile(standardProfile);
    CloseColorProfile(targetProfile);
    return 0;
  }
  std::memcpy(space.lcsFilename, source.c_str(), source.size() + 1);
  constexpr DWORD kFlags = ENABLE_GAMUT_CHECKING | NORMAL_MODE;
  // A target in another colour space than RGB is shown through the
  // standard space, proofed through the target.
  transform_ = targetKind_ == 3 ? CreateColorTransformA(&space, standardProfile, targetProfile, kFlags)
                                : CreateColorTransformA(&space, targetProfile, HPROFILE{}, kFlags);
  CloseColorProfile(standardProfile);
  CloseColorProfile(targetProfile);
  return transform_ ? 1 : 0;
}

int CIcmTransform::TranslateBits(BMFORMAT format, std::uint32_t width, std::uint32_t lines, void* src, void* dst,
                                 std::uint32_t stride) {
  if (!transform_) {
    if (showError_) showError_(kTextNoTransform);
    return 0;
  }
  // Source and destination share one pixel format and one stride, so both buffers need the same
  // row layout.
  return TranslateBitmapBits(transform_, src, format, width, lines, stride, dst, format, stride, nullptr, 0);
}

int CIcmTransform::DeleteTransform() {
  if (transform_) DeleteColorTransform(transform_);
  // The null handle makes a repeated call harmless and lets TranslateBits see that there is no
  // transform.
  transform_ = HTRANSFORM{};
  return 1;
}

}  // namespace mfp::scanner
