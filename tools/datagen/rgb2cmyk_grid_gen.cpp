// The eighteen default grid files of Tintra9, in the system folder: three
// RGB-to-ink models sampled on the 9-point grid, each under the ink limit of
// six media. Bytes 0 to 3 of an entry are cyan, magenta, yellow and black.
//
// Every model starts from the complement of the colour, c0 = 1 - r (and so
// for m0, y0), with r, g, b the channel values over 255; node 8 stands for
// 256, past the top of the range, and takes the colour of 255. With
// n = min(c0, m0, y0) the grey part of the colour:
// - vivid: no black but in the darkest greys (k = ((n - 0.75) / 0.25)^2 for
//   n > 0.75), the coloured inks lifted by a gamma of 0.85 for saturation;
// - natural: half of the grey part in black (k = 0.5 n^1.5), the inks less
//   that black;
// - black: all of the grey part in black (k = n), the inks less n.
// The ink limit of a medium caps c + m + y + k; above it the coloured inks
// are scaled down together and black is kept. Values round to the nearest
// byte.
//
// Each model under each limit is made a LittleCMS device link (RGB to CMYK)
// and the grid file is sampled through the saved link: input curves put the
// grid's levels (32 i, and 255 for node 8) on the nodes of a 9-point table
// that holds the model's inks, so sampling at the levels gives the table.
#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <lcms2.h>

#include "color/tintra9.h"
#include "tools/datagen/registry.h"

namespace {

enum class Model { Vivid, Natural, Black };

// Plain, coated, photo, transparency, iron-on, card; in inks at full strength.
constexpr std::array<double, tintra9::kMediaCount> kInkLimit = {2.6, 3.0, 3.2, 2.2, 2.8, 2.4};

std::array<double, 4> Inks(Model model, double r, double g, double b) {
  const double c0 = 1 - r, m0 = 1 - g, y0 = 1 - b;
  const double n = std::min({c0, m0, y0});
  double k = 0, c = c0, m = m0, y = y0;
  switch (model) {
    case Model::Vivid: {
      k = n > 0.75 ? std::pow((n - 0.75) / 0.25, 2) : 0.0;
      c = std::pow(c0, 0.85), m = std::pow(m0, 0.85), y = std::pow(y0, 0.85);
      break;
    }
    case Model::Natural:
      k = 0.5 * std::pow(n, 1.5);
      c = c0 - k, m = m0 - k, y = y0 - k;
      break;
    case Model::Black:
      k = n;
      c = c0 - n, m = m0 - n, y = y0 - n;
      break;
  }
  return {c, m, y, k};
}

// The model's inks at a node, as bytes c, m, y, k.
std::array<std::uint8_t, 4> GridNodeInks(Model model, double inkLimit, int r, int g, int b) {
  const auto level = [](int node) { return std::min(32.0 * node, 255.0) / 255.0; };
  auto inks = Inks(model, level(r), level(g), level(b));
  const double colour = inks[0] + inks[1] + inks[2];
  if (colour + inks[3] > inkLimit && colour > 0) {
    const double scale = std::max(0.0, inkLimit - inks[3]) / colour;
    for (int i = 0; i < 3; ++i) inks[i] *= scale;
  }
  std::array<std::uint8_t, 4> bytes{};
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(std::lround(std::clamp(inks[i], 0.0, 1.0) * 255));
  return bytes;
}

struct LinkModel {
  Model model;
  double inkLimit;
};

int SampleNode(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const auto& m = *static_cast<const LinkModel*>(cargo);
  const auto node = [](cmsUInt16Number v) { return static_cast<int>(std::lround(v * 8.0 / 65535.0)); };
  const auto inks = GridNodeInks(m.model, m.inkLimit, node(in[0]), node(in[1]), node(in[2]));
  for (int i = 0; i < 4; ++i) out[i] = static_cast<cmsUInt16Number>(inks[i] * 257);  // exact back to bytes
  return TRUE;
}

// The device link of a model under an ink limit, saved as a profile's bytes;
// empty if LittleCMS refuses a step.
std::vector<std::uint8_t> SaveDeviceLink(Model model, double inkLimit) {
  std::vector<std::uint8_t> bytes;
  cmsUInt16Number curve[256];
  for (int x = 0; x < 256; ++x) {
    // Level 32 i sits on node i; the last step, 224 to 255, spans node 7 to 8.
    const double at = x <= 224 ? x / 256.0 : 0.875 + (x - 224) / 31.0 * 0.125;
    curve[x] = static_cast<cmsUInt16Number>(std::lround(at * 65535));
  }
  cmsToneCurve* curves[3] = {};
  for (auto& c : curves) c = cmsBuildTabulatedToneCurve16(nullptr, 256, curve);
  LinkModel cargo{model, inkLimit};
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 4);
  cmsStage* input = curves[0] && curves[1] && curves[2] ? cmsStageAllocToneCurves(nullptr, 3, curves) : nullptr;
  cmsStage* table = cmsStageAllocCLut16bit(nullptr, tintra9::kNodes, 3, 4, nullptr);
  cmsHPROFILE link = cmsCreateProfilePlaceholder(nullptr);
  bool ok = lut && input && table && link && cmsStageSampleCLut16bit(table, SampleNode, &cargo, 0) &&
            cmsPipelineInsertStage(lut, cmsAT_END, input);
  if (ok) {
    input = nullptr;  // the pipeline's now
    ok = cmsPipelineInsertStage(lut, cmsAT_END, table);
    if (ok) table = nullptr;
  }
  // The profile's form (A curves, table, B curves) ends in output curves:
  // identities.
  cmsStage* output = ok ? cmsStageAllocToneCurves(nullptr, 4, nullptr) : nullptr;
  ok = ok && output && cmsPipelineInsertStage(lut, cmsAT_END, output);
  if (!ok && output) cmsStageFree(output);
  if (ok) {
    cmsSetProfileVersion(link, 4.3);
    cmsSetDeviceClass(link, cmsSigLinkClass);
    cmsSetColorSpace(link, cmsSigRgbData);
    cmsSetPCS(link, cmsSigCmykData);
    ok = cmsWriteTag(link, cmsSigAToB0Tag, lut);
  }
  cmsUInt32Number size = 0;
  if (ok && cmsSaveProfileToMem(link, nullptr, &size) && size) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(link, bytes.data(), &size)) bytes.clear();
  }
  if (link) cmsCloseProfile(link);
  if (table) cmsStageFree(table);
  if (input) cmsStageFree(input);
  if (lut) cmsPipelineFree(lut);
  for (auto* c : curves) {
    if (c) cmsFreeToneCurve(c);
  }
  return bytes;
}

// The grid sampled at its nodes' levels through the saved device link.
tintra9::CmykGrid MakeGrid(Model model, double inkLimit) {
  tintra9::CmykGrid grid{};
  const auto level = [](int node) { return static_cast<std::uint8_t>(std::min(32 * node, 255)); };
  const std::vector<std::uint8_t> saved = SaveDeviceLink(model, inkLimit);
  cmsHPROFILE link = saved.empty() ? nullptr : cmsOpenProfileFromMem(saved.data(), static_cast<cmsUInt32Number>(saved.size()));
  // No optimisation: it would resample the link onto a grid of its own.
  cmsHTRANSFORM transform = link ? cmsCreateTransform(link, TYPE_RGB_8, nullptr, TYPE_CMYK_8, INTENT_PERCEPTUAL,
                                                      cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE)
                                 : nullptr;
  if (!transform) {
    if (link) cmsCloseProfile(link);
    throw std::runtime_error("LittleCMS did not make the device link of a colour grid");
  }
  for (int r = 0; r < tintra9::kNodes; ++r)
    for (int g = 0; g < tintra9::kNodes; ++g)
      for (int b = 0; b < tintra9::kNodes; ++b) {
        std::array<std::uint8_t, 4> inks{};
        const std::uint8_t rgb[3] = {level(r), level(g), level(b)};
        cmsDoTransform(transform, rgb, inks.data(), 1);
        std::uint32_t entry = 0;
        for (int i = 0; i < 4; ++i) entry |= static_cast<std::uint32_t>(inks[i]) << (8 * i);
        grid[tintra9::EntryIndex(r, g, b)] = entry;
      }
  cmsDeleteTransform(transform);
  cmsCloseProfile(link);
  return grid;
}

[[maybe_unused]] const bool registeredRgb2cmykGrid = mfp::datagen::Register([] {
  std::vector<mfp::datagen::GeneratedFile> files;
  constexpr std::array<Model, tintra9::kStyleCount> kModels = {Model::Vivid, Model::Natural, Model::Black};
  for (std::uint32_t style = 0; style < tintra9::kStyleCount; ++style)
    for (std::uint32_t media = 0; media < tintra9::kMediaCount; ++media) {
      files.push_back({"system", tintra9::GridFileName(style, media),
                       tintra9::WriteGridFile(MakeGrid(kModels[style], kInkLimit[media]))});
    }
  return files;
});

}  // namespace
