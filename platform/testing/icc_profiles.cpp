/*
 * Builds ICC profiles in memory with Little CMS and returns each as the bytes of a profile file.
 * The RGB profile needs only primaries, a white point and one gamma curve. The CMYK profile
 * samples two callbacks, ink to Lab and Lab to ink, into lookup tables; both use the same ink
 * model, one running it backwards. Both builders end in Save, which serialises the profile and
 * closes it.
 */
#include "platform/testing/icc_profiles.h"

#include <lcms2.h>

#include <algorithm>

namespace mfp::testing {
namespace {

// Takes ownership: a non-null profile is closed on every path, so the caller must not touch it
// afterwards. The first save has no buffer and only asks for the size. A null profile or a failed
// save gives an empty vector.
std::vector<std::uint8_t> Save(cmsHPROFILE profile) {
  std::vector<std::uint8_t> bytes;
  cmsUInt32Number size = 0;
  if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  if (profile) cmsCloseProfile(profile);
  return bytes;
}

// The printer's RGB appearance of an ink amount: paper at 0.95, the
// darkest ink at 0.15 of the standard colour space's range.
constexpr double kPaper = 0.95, kInk = 0.15;

struct Converters {
  cmsHTRANSFORM toLab = nullptr, fromLab = nullptr;
};

cmsInt32Number InkToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* data) {
  const auto* c = static_cast<const Converters*>(data);
  const double k = in[3] / 65535.0;
  double rgb[3];
  // Each ink dims its own channel and black dims all three: cyan and black at half give red 0.15 +
  // 0.8 * 0.5 * 0.5 = 0.35.
  for (int i = 0; i < 3; ++i) rgb[i] = kInk + (kPaper - kInk) * (1 - in[i] / 65535.0) * (1 - k);
  cmsCIELab lab;
  cmsDoTransform(c->toLab, rgb, &lab, 1);
  cmsFloat2LabEncoded(out, &lab);
  return 1;
}

cmsInt32Number LabToInk(const cmsUInt16Number in[], cmsUInt16Number out[], void* data) {
  const auto* c = static_cast<const Converters*>(data);
  cmsCIELab lab;
  cmsLabEncoded2Float(&lab, in);
  double rgb[3];
  cmsDoTransform(c->fromLab, &lab, rgb, 1);
  double cmy[3];
  for (int i = 0; i < 3; ++i) {
    // Colours beyond paper or darkest ink clamp to the nearest end, so full white 1.0 becomes 1
    // and takes no ink.
    const double v = std::clamp((rgb[i] - kInk) / (kPaper - kInk), 0.0, 1.0);
    cmy[i] = 1 - v;
  }
  // The share common to all three inks moves to black. RGB 0.35, 0.55, 0.55 gives 0.75, 0.5, 0.5,
  // hence black 0.5 and cyan (0.75 - 0.5) / 0.5 = 0.5. At full black the divisor would be zero, so
  // the colour inks are set to 0.
  const double k = std::min({cmy[0], cmy[1], cmy[2]});
  for (int i = 0; i < 3; ++i) out[i] = static_cast<cmsUInt16Number>(k < 1 ? (cmy[i] - k) / (1 - k) * 65535 : 0);
  out[3] = static_cast<cmsUInt16Number>(k * 65535);
  return 1;
}

}  // namespace

std::vector<std::uint8_t> RgbProfile(ProfileClass profileClass, double gamma) {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  if (profile) {
    cmsSetDeviceClass(profile, profileClass == ProfileClass::Scanner   ? cmsSigInputClass
                               : profileClass == ProfileClass::Monitor ? cmsSigDisplayClass
                                                                       : cmsSigOutputClass);
  }
  return Save(profile);
}

std::vector<std::uint8_t> CmykPrinterProfile() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  Converters c;
  c.toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  c.fromLab = cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 4.3);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipeline* aToB = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* forward = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  // Sampling calls InkToLab at each of the 9^4 grid nodes before it returns, so `c` can live on
  // the stack.
  cmsStageSampleCLut16bit(forward, InkToLab, &c, 0);
  // The stored tables need their curves around the grid (identity here).
  cmsPipelineInsertStage(aToB, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(aToB, cmsAT_END, forward);
  cmsPipelineInsertStage(aToB, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsPipeline* bToA = cmsPipelineAlloc(nullptr, 3, 4);
  cmsStage* backward = cmsStageAllocCLut16bit(nullptr, 17, 3, 4, nullptr);
  cmsStageSampleCLut16bit(backward, LabToInk, &c, 0);
  cmsPipelineInsertStage(bToA, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsPipelineInsertStage(bToA, cmsAT_END, backward);
  cmsPipelineInsertStage(bToA, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  // One table serves all three rendering intents. Writing a tag stores a copy, which is why the
  // pipelines, owners of their stages, can be freed before Save.
  for (auto tag : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag}) cmsWriteTag(profile, tag, aToB);
  for (auto tag : {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag}) cmsWriteTag(profile, tag, bToA);
  cmsPipelineFree(aToB);
  cmsPipelineFree(bToA);
  cmsDeleteTransform(c.toLab);
  cmsDeleteTransform(c.fromLab);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  return Save(profile);
}

}  // namespace mfp::testing
