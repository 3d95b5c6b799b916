#include "outside/rastils/rastil_specific.h"

#include <cstring>

#include "platform/pointer_tokens.h"

namespace {

template <class T>
T Get(const void* params, std::size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const BYTE*>(params) + offset, sizeof v);
  return v;
}

void PutResult(void* params, std::size_t offset, ImageOpResult r) {
  static_cast<BYTE*>(params)[offset] = static_cast<BYTE>(r);
}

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
