/*
 * Draws a short clip of palette indexes and packs it into an AVI file in memory. The frames are
 * encoded before anything is written, because the headers at the front need their count and
 * largest size. Chunks are then opened and closed in nested order, and each close patches the size
 * left blank at its opening. The frame positions noted while the picture data is written become
 * the index at the end.
 */
#include "tools/datagen/scanner_animation.h"

#include <algorithm>
#include <string_view>

#include "platform/kernel/little_endian.h"

namespace mfp::datagen {
namespace {

// Begin hands out an offset, not a pointer, since the buffer may move as it grows. Inner chunks
// must be ended before outer ones, so that their bytes and padding count in the outer size.
class Writer {
 public:
  void Bytes(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void U16(std::uint32_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(v & 0xFFFFu);
    U16(v >> 16);
  }
  // Starts a chunk (or, with a kind, a list); End fills in its size.
  std::size_t Begin(std::string_view id, std::string_view kind = {}) {
    Bytes(id);
    std::size_t at = out_.size();
    U32(0);
    Bytes(kind);
    return at;
  }
  void End(std::size_t at) {
    // The size leaves out the id and the size field itself, but takes in a list's kind. With the
    // field at 4 and 5 bytes of content the buffer holds 13, so 13 - 4 - 4 = 5 is stored; the pad
    // byte comes after and stays uncounted here.
    le::Put32(out_.data() + at, static_cast<std::uint32_t>(out_.size() - at - 4));
    if (out_.size() & 1) out_.push_back(0);
  }
  void Append(const std::vector<std::uint8_t>& b) { out_.insert(out_.end(), b.begin(), b.end()); }
  std::size_t size() const { return out_.size(); }
  std::vector<std::uint8_t> Take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

// Rounds up to a multiple of four: 64 stays 64, 65 becomes 68.
std::size_t Stride(int width) { return (static_cast<std::size_t>(width) + 3) / 4 * 4; }

// Bottom-up rows padded to four bytes.
std::vector<std::uint8_t> Uncompressed(const IndexedClip& clip, const std::vector<std::uint8_t>& frame) {
  std::vector<std::uint8_t> out(Stride(clip.width) * clip.height, 0);
  for (int y = 0; y < clip.height; ++y) {
    // Output row 0 is the picture's last row. Each frame must hold at least width times height
    // bytes.
    const std::uint8_t* row = frame.data() + static_cast<std::size_t>(clip.height - 1 - y) * clip.width;
    std::copy(row, row + clip.width, out.begin() + static_cast<std::ptrdiff_t>(y * Stride(clip.width)));
  }
  return out;
}

// Runs of one index per bottom-up row, each row closed, the picture ended.
std::vector<std::uint8_t> Rle8(const IndexedClip& clip, const std::vector<std::uint8_t>& frame) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < clip.height; ++y) {
    const std::uint8_t* row = frame.data() + static_cast<std::size_t>(clip.height - 1 - y) * clip.width;
    for (int x = 0; x < clip.width;) {
      // A count fills one byte, hence the limit of 255. It starts at 1 because a zero count marks
      // an escape; a white row 64 wide becomes the pair 64, 0.
      int run = 1;
      while (x + run < clip.width && run < 255 && row[x + run] == row[x]) ++run;
      out.push_back(static_cast<std::uint8_t>(run));
      out.push_back(row[x]);
      x += run;
    }
    out.push_back(0);
    // After the zero, 0 ends a row and 1 ends the picture, so the last row needs no end of its
    // own.
    out.push_back(y + 1 == clip.height ? 1 : 0);
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> EncodeAvi(const IndexedClip& clip, bool rle8) {
  std::vector<std::vector<std::uint8_t>> frames;
  std::size_t largest = 0;
  for (const auto& f : clip.frames) {
    frames.push_back(rle8 ? Rle8(clip, f) : Uncompressed(clip, f));
    largest = std::max(largest, frames.back().size());
  }
  const auto count = static_cast<std::uint32_t>(frames.size());
  const auto colours = static_cast<std::uint32_t>(clip.palette.size());
  const auto w = static_cast<std::uint32_t>(clip.width), h = static_cast<std::uint32_t>(clip.height);
  Writer out;
  std::size_t riff = out.Begin("RIFF", "AVI ");
  std::size_t hdrl = out.Begin("LIST", "hdrl");
  std::size_t avih = out.Begin("avih");
  out.U32(clip.microsecondsPerFrame);
  // Peak bytes a second: at 125000 microseconds, eight times the largest frame. The floor of 1
  // keeps a zero duration from dividing by zero.
  out.U32(static_cast<std::uint32_t>(largest * 1000000 / std::max(1u, clip.microsecondsPerFrame)));
  out.U32(0);     // padding granularity
  out.U32(0x10);  // has an index
  out.U32(count);
  out.U32(0);  // initial frames
  out.U32(1);  // streams
  out.U32(static_cast<std::uint32_t>(largest));
  out.U32(w);
  out.U32(h);
  for (int i = 0; i < 4; ++i) out.U32(0);
  out.End(avih);
  std::size_t strl = out.Begin("LIST", "strl");
  std::size_t strh = out.Begin("strh");
  out.Bytes("vids");
  out.Bytes(rle8 ? "RLE " : "DIB ");
  out.U32(0);  // flags
  out.U16(0);  // priority
  out.U16(0);  // language
  out.U32(0);  // initial frames
  out.U32(clip.microsecondsPerFrame);  // scale / rate: seconds per frame
  out.U32(1000000);
  out.U32(0);  // start
  out.U32(count);
  out.U32(static_cast<std::uint32_t>(largest));
  out.U32(0xFFFFFFFFu);  // quality: default
  out.U32(0);            // sample size: varies
  out.U16(0);
  out.U16(0);
  out.U16(w);
  out.U16(h);
  out.End(strh);
  std::size_t strf = out.Begin("strf");
  out.U32(40);
  out.U32(w);
  // A positive height declares bottom-up rows, the order both encoders write.
  out.U32(h);
  out.U16(1);
  out.U16(8);
  out.U32(rle8 ? 1 : 0);
  out.U32(static_cast<std::uint32_t>(Stride(clip.width) * h));
  out.U32(0);
  out.U32(0);
  out.U32(colours);
  out.U32(0);
  for (const auto& c : clip.palette) {
    // Colour table entries are stored blue, green, red and a zero byte, the reverse of the
    // palette's order.
    out.Bytes(std::string_view(reinterpret_cast<const char*>(&c[2]), 1));
    out.Bytes(std::string_view(reinterpret_cast<const char*>(&c[1]), 1));
    out.Bytes(std::string_view(reinterpret_cast<const char*>(&c[0]), 1));
    out.Bytes(std::string_view("\0", 1));
  }
  out.End(strf);
  out.End(strl);
  out.End(hdrl);
  std::size_t movi = out.Begin("LIST", "movi");
  std::vector<std::uint32_t> offsets;
  for (const auto& f : frames) {
    // Offsets count from the list's kind, four bytes past its size field, so the first frame's is
    // 4.
    offsets.push_back(static_cast<std::uint32_t>(out.size() - (movi + 4)));
    std::size_t chunk = out.Begin(rle8 ? "00dc" : "00db");
    out.Append(f);
    out.End(chunk);
  }
  out.End(movi);
  std::size_t idx1 = out.Begin("idx1");
  for (std::size_t i = 0; i < frames.size(); ++i) {
    out.Bytes(rle8 ? "00dc" : "00db");
    out.U32(0x10);  // a key frame
    out.U32(offsets[i]);
    // The length without the pad byte, equal to the size in the frame's chunk.
    out.U32(static_cast<std::uint32_t>(frames[i].size()));
  }
  out.End(idx1);
  out.End(riff);
  return out.Take();
}

IndexedClip ScannerAnimationFrames() {
  IndexedClip clip;
  clip.width = kScannerAnimationWidth;
  clip.height = kScannerAnimationHeight;
  clip.microsecondsPerFrame = 125000;
  // White card, grey glass, its dark rim, the blue light and its glow.
  clip.palette = {{255, 255, 255}, {200, 204, 208}, {64, 64, 72}, {32, 96, 255}, {150, 190, 255}};
  // (64 - 8) / 7 = 8 pixels a frame, so the bar's left edge goes from 2 to 58. In the last frame
  // it covers 58 to 61 with its glow at 62, just inside the rim at 63.
  const int step = (clip.width - 8) / (kScannerAnimationFrames - 1);
  for (int f = 0; f < kScannerAnimationFrames; ++f) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(clip.width) * clip.height, 0);
    for (int y = 2; y < clip.height - 2; ++y) {
      for (int x = 0; x < clip.width; ++x) {
        std::uint8_t v = (y == 2 || y == clip.height - 3 || x == 0 || x == clip.width - 1) ? 2 : 1;
        const int light = 2 + f * step;
        // Only glass pixels are recoloured, so the rim stays whole and the glow cannot overwrite
        // the bar.
        if (v == 1 && x >= light && x < light + 4) v = 3;
        if (v == 1 && (x == light - 1 || x == light + 4)) v = 4;
        frame[static_cast<std::size_t>(y) * clip.width + x] = v;
      }
    }
    clip.frames.push_back(std::move(frame));
  }
  return clip;
}

std::vector<std::uint8_t> ScannerAnimation() { return EncodeAvi(ScannerAnimationFrames(), true); }

}  // namespace mfp::datagen
