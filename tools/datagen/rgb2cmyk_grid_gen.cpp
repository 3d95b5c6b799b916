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
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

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

tintra9::CmykGrid MakeGrid(Model model, double inkLimit) {
  tintra9::CmykGrid grid{};
  const auto level = [](int node) { return std::min(32.0 * node, 255.0) / 255.0; };
  for (int r = 0; r < tintra9::kNodes; ++r)
    for (int g = 0; g < tintra9::kNodes; ++g)
      for (int b = 0; b < tintra9::kNodes; ++b) {
        auto inks = Inks(model, level(r), level(g), level(b));
        const double colour = inks[0] + inks[1] + inks[2];
        if (colour + inks[3] > inkLimit && colour > 0) {
          const double scale = std::max(0.0, inkLimit - inks[3]) / colour;
          for (int i = 0; i < 3; ++i) inks[i] *= scale;
        }
        std::uint32_t entry = 0;
        for (int i = 0; i < 4; ++i) {
          const auto byte = static_cast<std::uint32_t>(std::lround(std::clamp(inks[i], 0.0, 1.0) * 255));
          entry |= byte << (8 * i);
        }
        grid[tintra9::EntryIndex(r, g, b)] = entry;
      }
  return grid;
}

[[maybe_unused]] const bool registered = mfp::datagen::Register([] {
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
