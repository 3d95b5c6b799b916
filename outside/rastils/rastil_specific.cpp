/*
 * Unpacks a raw parameter block by byte offset, forwards the work to the image library's band
 * functions and stores their outcome back in that same block. A return of 0 therefore says only
 * that an operation was run: for the hue and rotation operations the caller must also read the
 * result byte. The size operation has no such byte and answers through the block's outWidth and
 * outLines. Automatic levels take another path, as a hook handed to the library during static
 * initialisation.
 */
#include "outside/rastils/rastil_specific.h"

#include <cstring>

#include "platform/kernel/pointer_tokens.h"

namespace {

template <class T>
T Get(const void* params, std::size_t offset) {
  // Copied bytewise because fields may lie unaligned, such as the levels' floats at offsets 2 and
  // 6. The length is not checked here, so callers test paramSize first.
  T v;
  std::memcpy(&v, static_cast<const BYTE*>(params) + offset, sizeof v);
  return v;
}

void PutResult(void* params, std::size_t offset, ImageOpResult r) {
  static_cast<BYTE*>(params)[offset] = static_cast<BYTE>(r);
}

// Automatic levels of the scanner build: the 10-byte extension after the
// processing block holds the clips and two factors {BYTE low, BYTE high,
// float a, float b}; each sample v of a gray or colour band becomes
// a x (v - low) x 255 / (high - low) + b, kept within 0..255. Clips that
// leave no range change nothing.
void AutoLevels(BYTE* rows, const ImageOpParams* params) {
  if (params->kind == 0) return;
  const auto* extension = reinterpret_cast<const BYTE*>(params) + sizeof(ImageOpParams);
  const int low = extension[0], high = extension[1];
  if (high <= low) return;
  const auto a = Get<float>(extension, 2), b = Get<float>(extension, 6);
  BYTE table[256];
  // The result depends on v alone, so it is worked out once per value. With clips 20 and 220, a =
  // 1 and b = 0, v = 120 gives 127.5, stored as 128.
  for (int v = 0; v < 256; ++v) {
    double out = a * (v - low) * 255.0 / (high - low) + b;
    // Clamped before the cast, since converting an out-of-range double to an integer is undefined.
    table[v] = static_cast<BYTE>(out <= 0 ? 0 : out >= 255 ? 255 : static_cast<int>(out + 0.5));
  }
  const std::size_t samples = std::size_t{params->outWidth} * (params->kind == 2 ? 3 : 1);
  for (DWORD y = 0; y < params->outLines; ++y) {
    BYTE* row = rows + std::size_t{y} * params->outBytesPerLine;
    // The second bound keeps a width larger than the stride from running into the next row.
    for (std::size_t i = 0; i < samples && i < params->outBytesPerLine; ++i) row[i] = table[row[i]];
  }
}

// The comma expression exists for its side effect; the bool only gives the call a place to run.
[[maybe_unused]] const bool g_autoLevelsInstalled = (SetAutoLevelsHook(AutoLevels), true);

}  // namespace

MFP_EXPORT LONG WINAPI DoIPSpecific(BYTE* src, BYTE* dst, ImageOpParams* block, DWORD operation, DWORD paramSize,
                                    void* params) {
  constexpr LONG kNull = static_cast<LONG>(ImageOpResult::NullPointer);
  if (!block || !params) return kNull;
  switch (operation) {
    case kIpspHueSaturation: {
      if (paramSize < 13) return kNull;
      BYTE* out = dst ? dst : src;
      PutResult(params, 12,
                HueSaturation(src, out, block->bytesPerLine, block->width, block->bandLines, Get<float>(params, 0),
                              Get<float>(params, 4), Get<float>(params, 8), 1));
      return 0;
    }
    case kIpspRotateSize: {
      if (paramSize < 12) return kNull;
      LONG width = static_cast<LONG>(block->outWidth), height = static_cast<LONG>(block->outLines);
      LONG originX = 0, originY = 0;
      GetRotateSmallSizeEx(block->width, block->bandLines, &width, &height, &originX, &originY,
                           Get<float>(params, 8));
      // A negative size would wrap to a huge DWORD, so it becomes 0.
      block->outWidth = static_cast<DWORD>(width < 0 ? 0 : width);
      block->outLines = static_cast<DWORD>(height < 0 ? 0 : height);
      return 0;
    }
    case kIpspRotationGray:
    case kIpspRotationColor: {
      if (paramSize < 9) return kNull;
      auto* rowBuffer = mfp::platform::PointerFromToken<BYTE>(Get<DWORD>(params, 4));
      auto rotate = operation == kIpspRotationGray ? RotationSmallGrayEx : RotationSmallColorEx;
      PutResult(params, 8,
                rotate(src, dst, block->bytesPerLine, block->width, block->bandLines, block->totalLines,
                       block->outBytesPerLine, block->outWidth, block->outLines, Get<float>(params, 0),
                       block->direction, block->bandState, rowBuffer));
      return 0;
    }
    default:
      return static_cast<LONG>(ImageOpResult::OutOfLevel);
  }
}

// Scanner-only exports that the data source binds but does not call.
#define RASTIL_INERT(name) \
  MFP_EXPORT LONG WINAPI name() { return 0; }
RASTIL_INERT(LumCurveParam)
RASTIL_INERT(LumCurveBuild)
RASTIL_INERT(PixelLumTuneGray)
RASTIL_INERT(PixelLumTuneColor)
RASTIL_INERT(GetMultiCropRectColor)
RASTIL_INERT(DelRectListElement)
