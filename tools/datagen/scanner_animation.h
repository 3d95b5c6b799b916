// The data source's splash animation "twain.avi": a few frames of a light
// bar sweeping across a scanner's glass, as an RLE8 clip the animation
// control plays. The clip writer serves the animation control's tests too.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace mfp::datagen {

// Frames of 8-bit colour indexes, rows top-down, `width` bytes each.
struct IndexedClip {
  int width = 0;
  int height = 0;
  unsigned microsecondsPerFrame = 100000;
  std::vector<std::array<std::uint8_t, 3>> palette;  // R, G, B
  std::vector<std::vector<std::uint8_t>> frames;
};

// A RIFF AVI file with one video stream of the clip's frames, uncompressed
// (8 bits per pixel) or RLE8, with its index.
std::vector<std::uint8_t> EncodeAvi(const IndexedClip& clip, bool rle8);

constexpr int kScannerAnimationWidth = 64;
constexpr int kScannerAnimationHeight = 12;
constexpr int kScannerAnimationFrames = 8;

IndexedClip ScannerAnimationFrames();
// The file's bytes (RLE8).
std::vector<std::uint8_t> ScannerAnimation();

}  // namespace mfp::datagen
