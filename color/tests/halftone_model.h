// A deliberately plain model of the halftoning, written step by step from
// the rules (one ink, one dot, one table lookup at a time, no per-level
// rule tables, no deferred stores). Tests run it beside the library and
// compare every byte and every piece of state.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class HalftonePageContext;

namespace huetone::testing {

struct HalftoneSettings {
  int colorMode = 0, method = 0, width = 0, dotType = 0, resKind = 0;
};

class HalftoneModel {
 public:
  // False where the library refuses the settings.
  bool Start(const HalftoneSettings& settings);
  // Valid spans only (0 <= start, start + count <= width).
  void Convert(const std::uint8_t* planes, std::uint8_t* bits, int row, int start, int count);

  // Output planes the page's renderer writes, and bytes per plane.
  int OutputPlanes() const;
  int PlaneBytes() const { return hmul * (s.width / 8); }

  HalftoneSettings s;
  int hmul = 1, doublePass = 0, tableSet = 0, colorShift = 0, blackShift = 0;
  int noisePos = 0;
  std::array<std::vector<std::int16_t>, 6> lines;  // empty: no error line
  std::array<std::int16_t, 6> errors{};
  std::array<std::int32_t, 6> counts{};

 private:
  // Where an ink takes its threshold, noise and split.
  struct Choice {
    int thresholds = -1;  // LevelTables block; -1: no dots at all
    int classes = -1;     // class block; -1: noise block 0
    int split = 0;        // 0..5 for A..F
  };
  struct Ink {
    int ink, input, plane, shift;
    Choice choice;
    bool twoDot, simple;
  };
  enum class Renderer { kNone, kBlack, kCmy, kCmyk, kSixInk, kCmykTwoDot, kSixInkTwoDot, kSixInkTwoDotAll };
  Renderer RendererFor() const;
  void Diffuse(const std::uint8_t* planes, std::uint8_t* bits, int row, int start, int count,
               const std::vector<Ink>& inks, bool byParity, bool joint);
  void DotOf(const std::uint8_t* planes, std::uint8_t* bits, const std::vector<Ink>& inks, bool joint, int p, int x,
             int d);
  void Dither(const std::uint8_t* planes, std::uint8_t* bits, int row, int start, int count, int inks);
  void DitherTwoDot(const std::uint8_t* planes, std::uint8_t* bits, int row, int start, int count);
};

// Where a context's state differs from the model's after the same calls:
// the noise position, and each ink's running error, counter and error
// line; empty when all agree.
std::string StateDifference(const HalftonePageContext& context, const HalftoneModel& model);

}  // namespace huetone::testing
