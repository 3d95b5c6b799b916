// Point operations: inversion, mirroring, thresholding and ordered dither to
// one bit per pixel; the rows-held-back count and region normalisation.
#include <cstring>

#include "imaging/common.h"

namespace rastil {
namespace {

// Thresholds by [pattern][row phase][column mod 8].
constexpr std::uint8_t kHalftoneThresholdMatrices[5][8][8] = {
    {{255, 247, 159, 15, 3, 39, 111, 231},
     {223, 215, 167, 51, 59, 67, 103, 191},
     {183, 175, 87, 123, 131, 139, 75, 95},
     {23, 43, 115, 195, 235, 203, 147, 31},
     {7, 35, 107, 227, 251, 243, 155, 11},
     {63, 71, 99, 187, 219, 211, 163, 55},
     {135, 143, 79, 91, 179, 171, 83, 127},
     {239, 207, 151, 27, 19, 47, 119, 199}},
    {{255, 239, 96, 195, 243, 227, 84, 207},
     {191, 175, 64, 116, 179, 163, 52, 128},
     {112, 80, 24, 4, 100, 68, 28, 16},
     {215, 151, 40, 139, 219, 155, 44, 135},
     {247, 231, 88, 203, 251, 235, 92, 199},
     {183, 167, 56, 124, 187, 171, 60, 120},
     {104, 72, 32, 12, 108, 76, 20, 8},
     {223, 159, 48, 131, 211, 147, 36, 143}},
    {{4, 36, 68, 100, 131, 163, 195, 227},
     {243, 20, 52, 84, 116, 147, 179, 211},
     {76, 108, 139, 171, 203, 235, 12, 44},
     {191, 223, 255, 32, 64, 96, 128, 159},
     {135, 167, 199, 231, 8, 40, 72, 104},
     {120, 151, 183, 215, 247, 24, 56, 88},
     {207, 239, 16, 48, 80, 112, 143, 175},
     {60, 92, 124, 155, 187, 219, 251, 28}},
    {{4, 243, 76, 191, 135, 120, 207, 60},
     {36, 20, 108, 223, 167, 151, 239, 92},
     {68, 52, 139, 255, 199, 183, 16, 124},
     {100, 84, 171, 32, 231, 215, 48, 155},
     {131, 116, 203, 64, 8, 247, 80, 187},
     {163, 147, 235, 96, 40, 24, 112, 219},
     {195, 179, 12, 128, 72, 56, 143, 251},
     {227, 211, 44, 159, 104, 88, 175, 28}},
    {{4, 195, 52, 243, 16, 207, 64, 255},
     {131, 68, 179, 116, 143, 80, 191, 128},
     {36, 227, 20, 211, 48, 239, 32, 223},
     {163, 100, 147, 84, 175, 112, 159, 96},
     {12, 203, 60, 251, 8, 199, 56, 247},
     {139, 76, 187, 124, 135, 72, 183, 120},
     {44, 235, 28, 219, 40, 231, 24, 215},
     {171, 108, 155, 92, 167, 104, 151, 88}},
};

// Process-wide: continues from whatever row the previous call, of any image,
// left it at.
std::uint8_t g_halftonePhase = 0;

// Pixel 0 is the top bit of byte 0. For x = 10, x >> 3 gives byte 1 and 0x80 >> 2 gives mask 0x20.
bool PixelBit(const BYTE* row, DWORD x) noexcept { return (row[x >> 3] & (0x80u >> (x & 7))) != 0; }
// Reads, changes and writes back a whole byte, so the seven neighbouring pixels keep their values.
void SetPixelBit(BYTE* row, DWORD x, bool on) noexcept {
  auto mask = static_cast<BYTE>(0x80u >> (x & 7));
  row[x >> 3] = static_cast<BYTE>(on ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask));
}

// Packs one row of 1-bit results from bit 7 down; a final partial byte gets
// zeros after its last pixel; bytes past it are not written.
template <class Bit>
void PackBits(BYTE* out, DWORD width, Bit bit) {
  DWORD x = 0;
  // Full bytes only, so this loop needs no width test per pixel. With width 10 it runs once, for
  // pixels 0 to 7, and leaves x at 8.
  for (; x + 8 <= width; x += 8) {
    unsigned byte = 0;
    for (unsigned k = 0; k < 8; ++k) byte = (byte << 1) | (bit(x + k) ? 1u : 0u);
    out[x >> 3] = static_cast<BYTE>(byte);
  }
  if (x < width) {
    unsigned byte = 0;
    // The width test comes before the call to bit, so no pixel past the row's end is asked for.
    // With width 10, pixels 8 and 9 land in bits 7 and 6 and the other six bits are 0.
    for (unsigned k = 0; k < 8; ++k) byte = (byte << 1) | (x + k < width && bit(x + k) ? 1u : 0u);
    out[x >> 3] = static_cast<BYTE>(byte);
  }
}

// Shared walk of the two-buffer point operations: row i of the source goes to
// row i of the destination in the same orientation.
template <class RowOp>
void ForEachRow(const BYTE* src, DWORD srcBpl, BYTE* dst, DWORD dstBpl, DWORD lines, DWORD direction, RowOp op) {
  // One flag drives both walks, so a bottom-up image stays bottom-up in the destination.
  bool up = IsBottomUp(direction);
  RowWalk<const BYTE> in(src, srcBpl, lines, up);
  RowWalk<BYTE> out(dst, dstBpl, lines, up);
  for (DWORD i = 0; i < lines; ++i) op(in.Row(i), out.Row(i));
}

// Reverses whole pixels of PixelBytes bytes, keeping the byte order inside each pixel. Row bytes
// past the last pixel are not written in either mode.
template <std::size_t PixelBytes>
ImageOpResult MirrorBytes(const BYTE* src, BYTE* dst, DWORD bpl, DWORD width, DWORD lines, DWORD direction) {
  if (AnyNull({src, dst})) return ImageOpResult::NullPointer;
  if (AnyZero({bpl, lines, width})) return ImageOpResult::ImageUnexist;
  // Mirroring straight over the source would overwrite right-hand pixels before they are read, so
  // equal pointers select pairwise swaps instead of copies.
  bool inPlace = src == dst;
  ForEachRow(src, bpl, dst, bpl, lines, direction, [&](const BYTE* in, BYTE* out) {
    if (inPlace) {
      // Stopping at half the width keeps pairs from being swapped back. Width 5 swaps 0 with 4 and
      // 1 with 3, and pixel 2 stays.
      for (DWORD x = 0; x < width / 2; ++x) {
        BYTE tmp[PixelBytes];
        std::memcpy(tmp, out + x * PixelBytes, PixelBytes);
        std::memcpy(out + x * PixelBytes, out + (width - 1 - x) * PixelBytes, PixelBytes);
        std::memcpy(out + (width - 1 - x) * PixelBytes, tmp, PixelBytes);
      }
    } else {
      for (DWORD x = 0; x < width; ++x)
        std::memcpy(out + (width - 1 - x) * PixelBytes, in + x * PixelBytes, PixelBytes);
    }
  });
  return kOk;
}

// Turns 8-bit gray into 1-bit rows. thresholdForRow is called with no arguments and returns a
// function from column to threshold, which lets a fixed level and a dither matrix share this code.
template <class Threshold>
ImageOpResult ToOneBit(const BYTE* src, BYTE* dst, DWORD srcBpl, DWORD width, DWORD lines, DWORD dstBpl,
                       DWORD direction, Threshold thresholdForRow) {
  // Rejected calls return before thresholdForRow has run, so a refused halftone call leaves
  // g_halftonePhase unchanged.
  if (AnyNull({src, dst})) return ImageOpResult::NullPointer;
  if (AnyZero({srcBpl, lines, width, dstBpl})) return ImageOpResult::ImageUnexist;
  ForEachRow(src, srcBpl, dst, dstBpl, lines, direction, [&](const BYTE* in, BYTE* out) {
    // Must run exactly once per row, in processing order, because the halftone version advances
    // the phase on each call.
    auto threshold = thresholdForRow();
    PackBits(out, width, [&](DWORD x) { return in[x] >= threshold(x); });
  });
  return kOk;
}

}  // namespace

// Works on inclusive bounds, with maxX and maxY as the last valid column and row. The corners are
// ordered first, since the outside test and the clamps rely on left <= right and top <= bottom.
void NormalizeRegion(ImageRegion* region, LONG maxX, LONG maxY) noexcept {
  if (region == nullptr) return;
  if (region->left > region->right) std::swap(region->left, region->right);
  if (region->top > region->bottom) std::swap(region->top, region->bottom);
  // A region wholly outside the image becomes the whole image, not an empty one. With maxX = 99,
  // columns 120 to 150 select 0 to 99 and all rows.
  if (region->right < 0 || region->bottom < 0 || region->left > maxX || region->top > maxY) {
    *region = ImageRegion{0, 0, maxX, maxY};
    return;
  }
  // The region now overlaps the image, so clamping cannot reverse its bounds. Columns -5 to 20
  // become 0 to 20.
  if (region->left < 0) region->left = 0;
  if (region->top < 0) region->top = 0;
  if (region->right > maxX) region->right = maxX;
  if (region->bottom > maxY) region->bottom = maxY;
}

}  // namespace rastil

using namespace rastil;

// Needs no width or pixel format: 255 minus a byte flips all its bits, which inverts 1-bit, gray
// and colour data alike. Each byte depends only on its own source byte, so src may equal dst.
ImageOpResult WINAPI InvertImg(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD lines, DWORD direction) {
  if (AnyNull({src, dst})) return ImageOpResult::NullPointer;
  if (AnyZero({bytesPerLine, lines})) return ImageOpResult::ImageUnexist;
  // Padding bytes are inverted too: the whole row is one run of bytes.
  ForEachRow(src, bytesPerLine, dst, bytesPerLine, lines, direction, [&](const BYTE* in, BYTE* out) {
    for (DWORD k = 0; k < bytesPerLine; ++k) out[k] = static_cast<BYTE>(255 - in[k]);
  });
  return kOk;
}

ImageOpResult WINAPI MirrorBW(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                              DWORD direction) {
  if (AnyNull({src, dst})) return ImageOpResult::NullPointer;
  if (AnyZero({bytesPerLine, lines, width})) return ImageOpResult::ImageUnexist;
  bool inPlace = src == dst;
  ForEachRow(src, bytesPerLine, dst, bytesPerLine, lines, direction, [&](const BYTE* in, BYTE* out) {
    if (inPlace) {
      // Only the pixel bits move; the bits after the last pixel keep their values.
      for (DWORD x = 0; x < width / 2; ++x) {
        // Both pixels are read before either is written, because the first write would destroy the
        // value the second needs.
        bool left = PixelBit(out, x);
        bool right = PixelBit(out, width - 1 - x);
        SetPixelBit(out, x, right);
        SetPixelBit(out, width - 1 - x, left);
      }
    } else {
      // With width 10, output byte 0 holds source pixels 9 down to 2, and byte 1 holds pixels 1
      // and 0 in its top two bits.
      PackBits(out, width, [&](DWORD x) { return PixelBit(in, width - 1 - x); });
    }
  });
  return kOk;
}

ImageOpResult WINAPI MirrorGray(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                DWORD direction) {
  return MirrorBytes<1>(src, dst, bytesPerLine, width, lines, direction);
}

ImageOpResult WINAPI MirrorColor(const BYTE* src, BYTE* dst, DWORD bytesPerLine, DWORD width, DWORD lines,
                                 DWORD direction) {
  return MirrorBytes<3>(src, dst, bytesPerLine, width, lines, direction);
}

// A pixel at or above the level gives bit 1. With level 128, gray 127 gives 0 and 128 gives 1;
// level 0 sets every pixel.
ImageOpResult WINAPI GrayToBW(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD width, DWORD lines,
                              DWORD dstBytesPerLine, DWORD threshold, DWORD direction) {
  BYTE level = SlotByte(threshold);
  return ToOneBit(src, dst, srcBytesPerLine, width, lines, dstBytesPerLine, direction,
                  [level] { return [level](DWORD) { return level; }; });
}

// The matrices hold no 0 and nothing above 255, so gray 0 always gives 0 and gray 255 always gives
// 1. For pattern 4 at phase 0, eight pixels of gray 100 pack to 0xAA.
ImageOpResult WINAPI GrayToHalftone(const BYTE* src, BYTE* dst, DWORD srcBytesPerLine, DWORD width, DWORD lines,
                                    DWORD dstBytesPerLine, DWORD pattern, DWORD direction) {
  BYTE choice = SlotByte(pattern);
  // Pattern values above 4 fall back to matrix 0, which keeps the index inside the table.
  const auto& matrix = kHalftoneThresholdMatrices[choice <= 4 ? choice : 0];
  return ToOneBit(src, dst, srcBytesPerLine, width, lines, dstBytesPerLine, direction, [&matrix] {
    const BYTE* thresholds = matrix[g_halftonePhase];
    // Advances after the row's thresholds are chosen, wrapping from 7 to 0. Successive bands
    // therefore continue the pattern: ten rows starting at phase 0 leave it at 2.
    g_halftonePhase = static_cast<std::uint8_t>((g_halftonePhase + 1) & 7);
    return [thresholds](DWORD x) { return thresholds[x & 7]; };
  });
}

// Delays of chained filters add up, so the counts are summed. Blur with descreen (0x0014) gives 3,
// and all six filters give 7.
LONG WINAPI GetExtraLineNum(DWORD operationWord) {
  DWORD op = operationWord & 0xFFFFu;
  LONG rows = 0;
  for (DWORD bit : {ImageOpBlur, ImageOpSharpen, ImageOpMakeClear, ImageOpUnsharpMask, ImageOpMedian})
    if (op & bit) rows += 1;
  // Descreen holds back two rows, where each of the other filters holds back one.
  if (op & ImageOpDescreen) rows += 2;
  return rows;
}
