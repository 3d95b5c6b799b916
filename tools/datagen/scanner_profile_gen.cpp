// The scanner's RGB: a CCD flatbed's primaries (a little wider than the
// standard colour space's), the D65 white and a gamma of 1.8, so that
// matching visibly lifts the mid-tones while white and black stay.
#include "tools/datagen/scanner_profile.h"

#include <lcms2.h>

namespace mfp::datagen {

std::vector<std::uint8_t> ScannerProfile(const std::string& description) {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.6600, 0.3300, 1.0}, {0.2800, 0.6300, 1.0}, {0.1500, 0.0650, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = gamma ? cmsCreateRGBProfile(&white, &primaries, curves) : nullptr;
  if (gamma) cmsFreeToneCurve(gamma);
  std::vector<std::uint8_t> bytes;
  if (!profile) return bytes;
  cmsSetDeviceClass(profile, cmsSigInputClass);
  cmsMLU* text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(text, "en", "US", description.c_str());
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
  cmsMLUfree(text);
  cmsUInt32Number size = 0;
  if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  cmsCloseProfile(profile);
  return bytes;
}

}  // namespace mfp::datagen
