// A silent AVI clip as the animation control plays it: the first video
// stream's format and frames, read from the file's bytes with every
// length checked, and a canvas that frames are decoded into in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

namespace mfp::platform::user {

class AviClip {
 public:
  // Null with the reason when the bytes are no clip of a supported kind:
  // uncompressed (1 to 32 bits per pixel) or RLE8 frames.
  static std::optional<AviClip> Parse(std::vector<std::uint8_t> file, std::string* why);

  int width() const { return width_; }
  int height() const { return height_; }
  int frameCount() const { return static_cast<int>(frames_.size()); }
  // The frame period in milliseconds (at least 1).
  unsigned millisecondsPerFrame() const { return msPerFrame_; }

  // Makes `frame` the canvas's picture; RLE8 frames build on the ones
  // before them, so going back decodes again from the first.
  void Seek(int frame);
  int current() const { return current_; }
  // The canvas as an uncompressed DIB of the clip's format.
  const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(info_.data()); }
  const std::uint8_t* bits() const { return canvas_.data(); }

 private:
  struct Span {
    std::size_t offset;
    std::size_t size;
  };
  void Decode(const Span& frame);

  std::vector<std::uint8_t> file_;
  std::vector<std::uint8_t> info_;  // BITMAPINFOHEADER (BI_RGB) and colour table
  std::vector<Span> frames_;
  std::vector<std::uint8_t> canvas_;
  int width_ = 0;
  int height_ = 0;
  std::size_t stride_ = 0;
  bool rle8_ = false;
  unsigned msPerFrame_ = 100;
  int current_ = -1;
};

}  // namespace mfp::platform::user
