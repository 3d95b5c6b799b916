// The acquisition protocol class of Dravel.dll, as the data source sees it:
// the object takes every DS_Entry call (Run), keeps the protocol's state
// and the capability store, and calls the data source back through its
// interface. Dravel.dll builds the object in storage the data source
// provides (kTwain32Storage bytes) through its export "ConstructTWAIN32";
// the data source destroys it through the virtual destructor before it
// lets the library go.
//
// The named members the data source calls (ICap_*, ZoltCap_*) are thin
// forms of four store operations: a capability's current value, default,
// minimum or maximum set, its current value read, and whether the
// application negotiated it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "platform/twain/twain.h"
#include "scanner/debug_param.h"

namespace mfp::scanner {
class CTamraScanAppRoot;
}

// The vendor capabilities, from CAP_CUSTOMBASE on.
inline constexpr TW_UINT16 ZCAP_BLUR = CAP_CUSTOMBASE + 1;
inline constexpr TW_UINT16 ZCAP_DESCREEN = CAP_CUSTOMBASE + 2;
inline constexpr TW_UINT16 ZCAP_INVERT = CAP_CUSTOMBASE + 3;
inline constexpr TW_UINT16 ZCAP_MIRROR = CAP_CUSTOMBASE + 4;
inline constexpr TW_UINT16 ZCAP_SCANMODE = CAP_CUSTOMBASE + 5;
inline constexpr TW_UINT16 ZCAP_SHARPEN = CAP_CUSTOMBASE + 6;
inline constexpr TW_UINT16 ZCAP_UNSHARPMASK = CAP_CUSTOMBASE + 7;
inline constexpr TW_UINT16 ZCAP_COLORWIZARD = CAP_CUSTOMBASE + 8;
inline constexpr TW_UINT16 ZCAP_HOSTSHADING = CAP_CUSTOMBASE + 9;
inline constexpr TW_UINT16 ZCAP_BACKTRACK = CAP_CUSTOMBASE + 10;
inline constexpr TW_UINT16 ZCAP_TESTMODE = CAP_CUSTOMBASE + 11;
inline constexpr TW_UINT16 ZCAP_SCSIXFERSIZE = CAP_CUSTOMBASE + 12;
inline constexpr TW_UINT16 ZCAP_DRVBUFFERSIZE = CAP_CUSTOMBASE + 13;
// Nonzero: the data source reads every value back as negotiated.
inline constexpr TW_UINT16 ZCAP_DRVSETDEFAULT = CAP_CUSTOMBASE + 14;

enum class CapField { kCurrent, kDefault, kMinimum, kMaximum };

class CTWAIN32 {
 public:
  virtual ~CTWAIN32() = default;
  virtual TW_UINT16 Run(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) = 0;
  // A scan is ready: XFERREADY goes to the application with its next event.
  virtual void NotifyXferReady() = 0;
  // The settings interface ended: CLOSEDSREQ goes to the application.
  virtual void NotifyCloseDSReq() = 0;
  // Marks the running transfer cancelled.
  virtual void SetScanCancel() = 0;
  virtual std::uint32_t ScanCancelled() const = 0;
  virtual void ClearScanCancel() = 0;
  virtual BOOL CheckLightPath() = 0;

  // The store as the data source fills and reads it (no range check: the
  // data source sets the ranges).
  virtual void SetCap(TW_UINT16 cap, CapField field, double value) = 0;
  virtual double CapValue(TW_UINT16 cap) const = 0;
  virtual TW_UINT16 CapIsSet(TW_UINT16 cap) const = 0;
  virtual void ImageInfo_SetImageLayout(const TW_IMAGELAYOUT& layout) = 0;
  virtual void ImageInfo_GetImageLayout(TW_IMAGELAYOUT* layout) const = 0;
  virtual void ZoltCap_SettwDebugParam(mfp::scanner::DEBUGPARAM param) = 0;
  virtual mfp::scanner::DEBUGPARAM ZoltCap_GettwDebugParam() const = 0;

  static TW_FIX32 FloatToFIX32(float value) {
    auto v = static_cast<std::int32_t>(std::lround(static_cast<double>(value) * 65536.0));
    return TW_FIX32{static_cast<TW_INT16>(v >> 16), static_cast<TW_UINT16>(v & 0xFFFF)};
  }
  static float FIX32ToFloat(TW_FIX32 fix) {
    return static_cast<float>(fix.Whole + static_cast<double>(fix.Frac) / 65536.0);
  }

  BOOL ZoltCap_GetDrvSetDefault() { return CapValue(ZCAP_DRVSETDEFAULT) != 0; }
  void ICap_SetCurPixelType(TW_UINT16 type) { SetCap(ICAP_PIXELTYPE, CapField::kCurrent, type); }
  TW_UINT16 ICap_GetCurPixelType() { return static_cast<TW_UINT16>(CapValue(ICAP_PIXELTYPE)); }
  std::uint32_t ICap_GetCurLightPath() { return static_cast<std::uint32_t>(CapValue(ICAP_LIGHTPATH)); }

#define MFP_TWAIN_FIX32_SET(Member, cap, field) \
  void Member(TW_FIX32 v) { SetCap(cap, CapField::field, FIX32ToFloat(v)); }
  MFP_TWAIN_FIX32_SET(ICap_SetPhysicalWidth, ICAP_PHYSICALWIDTH, kCurrent)
  MFP_TWAIN_FIX32_SET(ICap_SetPhysicalHeight, ICAP_PHYSICALHEIGHT, kCurrent)
  MFP_TWAIN_FIX32_SET(ICap_SetXNativeResolution, ICAP_XNATIVERESOLUTION, kCurrent)
  MFP_TWAIN_FIX32_SET(ICap_SetYNativeResolution, ICAP_YNATIVERESOLUTION, kCurrent)
  MFP_TWAIN_FIX32_SET(ICap_SetXMaxResolution, ICAP_XRESOLUTION, kMaximum)
  MFP_TWAIN_FIX32_SET(ICap_SetYMaxResolution, ICAP_YRESOLUTION, kMaximum)
  MFP_TWAIN_FIX32_SET(ICap_SetXMinResolution, ICAP_XRESOLUTION, kMinimum)
  MFP_TWAIN_FIX32_SET(ICap_SetYMinResolution, ICAP_YRESOLUTION, kMinimum)
  MFP_TWAIN_FIX32_SET(ICap_SetXCurResolution, ICAP_XRESOLUTION, kCurrent)
  MFP_TWAIN_FIX32_SET(ICap_SetYCurResolution, ICAP_YRESOLUTION, kCurrent)
  MFP_TWAIN_FIX32_SET(ICap_SetXCurScaling, ICAP_XSCALING, kCurrent)
  MFP_TWAIN_FIX32_SET(ICap_SetYCurScaling, ICAP_YSCALING, kCurrent)
#undef MFP_TWAIN_FIX32_SET

#define MFP_TWAIN_FIX32_CURRENT(Word, IsSetWord, cap)                                   \
  void ICap_SetCur##Word(TW_FIX32 v) { SetCap(cap, CapField::kCurrent, FIX32ToFloat(v)); } \
  TW_FIX32 ICap_GetCur##Word() { return FloatToFIX32(static_cast<float>(CapValue(cap))); } \
  TW_UINT16 ICap_Getb##IsSetWord##IsSet() { return CapIsSet(cap); }
  MFP_TWAIN_FIX32_CURRENT(Brightness, Brightness, ICAP_BRIGHTNESS)
  MFP_TWAIN_FIX32_CURRENT(Contrast, Contrast, ICAP_CONTRAST)
  MFP_TWAIN_FIX32_CURRENT(Gamma, Gamma, ICAP_GAMMA)
  MFP_TWAIN_FIX32_CURRENT(Highlight, HighLight, ICAP_HIGHLIGHT)
  MFP_TWAIN_FIX32_CURRENT(Shadow, Shadow, ICAP_SHADOW)
  MFP_TWAIN_FIX32_CURRENT(Threshold, Threshold, ICAP_THRESHOLD)
#undef MFP_TWAIN_FIX32_CURRENT

  TW_FIX32 ICap_GetXCurScaling() { return FloatToFIX32(static_cast<float>(CapValue(ICAP_XSCALING))); }
  TW_FIX32 ICap_GetYCurScaling() { return FloatToFIX32(static_cast<float>(CapValue(ICAP_YSCALING))); }
  TW_UINT16 ICap_GetbXScalingIsSet() { return CapIsSet(ICAP_XSCALING); }
  TW_UINT16 ICap_GetbYScalingIsSet() { return CapIsSet(ICAP_YSCALING); }
  TW_FIX32 ICap_GetXCurResolution() { return FloatToFIX32(static_cast<float>(CapValue(ICAP_XRESOLUTION))); }
  TW_FIX32 ICap_GetYCurResolution() { return FloatToFIX32(static_cast<float>(CapValue(ICAP_YRESOLUTION))); }

#define MFP_TWAIN_VENDOR_GET(Word, IsSetWord, cap)                                      \
  TW_UINT16 ZoltCap_GetCur##Word() { return static_cast<TW_UINT16>(CapValue(cap)); } \
  TW_UINT16 ZoltCap_Getb##IsSetWord##IsSet() { return CapIsSet(cap); }
  MFP_TWAIN_VENDOR_GET(Blur, Blur, ZCAP_BLUR)
  MFP_TWAIN_VENDOR_GET(Descreen, Descreen, ZCAP_DESCREEN)
  MFP_TWAIN_VENDOR_GET(Invert, Invert, ZCAP_INVERT)
  MFP_TWAIN_VENDOR_GET(Mirror, Mirror, ZCAP_MIRROR)
  MFP_TWAIN_VENDOR_GET(ScanMode, ScanMode, ZCAP_SCANMODE)
  MFP_TWAIN_VENDOR_GET(Sharpen, Sharpen, ZCAP_SHARPEN)
  MFP_TWAIN_VENDOR_GET(UnsharpMask, UnSharpMask, ZCAP_UNSHARPMASK)
  MFP_TWAIN_VENDOR_GET(ColorWizard, CurColorWizard, ZCAP_COLORWIZARD)
#undef MFP_TWAIN_VENDOR_GET

#define MFP_TWAIN_VENDOR_SET(Word, Type, cap)                                      \
  void ZoltCap_SetDef##Word(Type v) { SetCap(cap, CapField::kDefault, v); } \
  void ZoltCap_SetCur##Word(Type v) { SetCap(cap, CapField::kCurrent, v); }
  MFP_TWAIN_VENDOR_SET(HostShading, TW_UINT16, ZCAP_HOSTSHADING)
  MFP_TWAIN_VENDOR_SET(Backtrack, TW_UINT16, ZCAP_BACKTRACK)
  MFP_TWAIN_VENDOR_SET(TestMode, TW_UINT8, ZCAP_TESTMODE)
  MFP_TWAIN_VENDOR_SET(SCSIXferSize, TW_UINT32, ZCAP_SCSIXFERSIZE)
  MFP_TWAIN_VENDOR_SET(DrvBufferSize, TW_UINT32, ZCAP_DRVBUFFERSIZE)
#undef MFP_TWAIN_VENDOR_SET
};

inline constexpr std::size_t kTwain32Storage = 3923;

// Builds the protocol object for `root` in `storage` (of `size` bytes,
// aligned for any object); null when the storage is too small.
using ConstructTwain32Proc = CTWAIN32*(WINAPI*)(void* storage, DWORD size, mfp::scanner::CTamraScanAppRoot* root,
                                                 int flags);
