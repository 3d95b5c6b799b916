// Colour management (ICM): the folder of the machine's colour profiles, the
// standard colour space profile, profiles opened by file name, transforms
// between them and the translation of bitmaps through a transform. Built
// over LittleCMS 2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/wintypes.h"

namespace mfp::win {
struct ProfileTag {};
struct TransformTag {};
}  // namespace mfp::win

using HPROFILE = mfp::win::Handle<mfp::win::ProfileTag>;
using HTRANSFORM = mfp::win::Handle<mfp::win::TransformTag>;

// Profile signatures: the four characters of the profile's header as one
// number, the first character in the highest byte.
constexpr DWORD IcmSignature(const char (&s)[5]) {
  return DWORD{static_cast<std::uint8_t>(s[0])} << 24 | DWORD{static_cast<std::uint8_t>(s[1])} << 16 |
         DWORD{static_cast<std::uint8_t>(s[2])} << 8 | DWORD{static_cast<std::uint8_t>(s[3])};
}
inline constexpr DWORD CLASS_SCANNER = IcmSignature("scnr");
inline constexpr DWORD CLASS_MONITOR = IcmSignature("mntr");
inline constexpr DWORD CLASS_PRINTER = IcmSignature("prtr");
inline constexpr DWORD SPACE_RGB = IcmSignature("RGB ");
inline constexpr DWORD SPACE_CMYK = IcmSignature("CMYK");

// A profile to open: a file name (PROFILE_FILENAME, 8-bit text; a name
// without a folder is taken from the colour directory) or the profile's
// bytes (PROFILE_MEMBUFFER).
inline constexpr DWORD PROFILE_FILENAME = 1;
inline constexpr DWORD PROFILE_MEMBUFFER = 2;
inline constexpr DWORD PROFILE_READ = 1;
inline constexpr DWORD PROFILE_READWRITE = 2;
struct PROFILE {
  DWORD dwType;
  PVOID pProfileData;
  DWORD cbDataSize;
};
using PPROFILE = PROFILE*;

// The 128-byte header of a profile, numbers in the machine's order.
#pragma pack(push, 1)
struct PROFILEHEADER {
  DWORD phSize;
  DWORD phCMM;
  DWORD phVersion;
  DWORD phClass;
  DWORD phDataColorSpace;
  DWORD phConnectionSpace;
  DWORD phDateTime[3];
  DWORD phSignature;  // 'acsp'
  DWORD phPlatform;
  DWORD phProfileFlags;
  DWORD phManufacturer;
  DWORD phModel;
  DWORD phAttributes[2];
  DWORD phRenderingIntent;
  LONG phIlluminant[3];  // XYZ, s15.16
  DWORD phCreator;
  BYTE phReserved[44];
};
#pragma pack(pop)
static_assert(sizeof(PROFILEHEADER) == 128 && offsetof(PROFILEHEADER, phClass) == 12 &&
              offsetof(PROFILEHEADER, phDataColorSpace) == 16 && offsetof(PROFILEHEADER, phRenderingIntent) == 64);
using PPROFILEHEADER = PROFILEHEADER*;

// A logical colour space naming its profile by file name.
inline constexpr DWORD LCS_SIGNATURE = IcmSignature("PSOC");
inline constexpr DWORD LCS_CALIBRATED_RGB = 0;
inline constexpr DWORD LCS_sRGB = IcmSignature("sRGB");
inline constexpr DWORD LCS_WINDOWS_COLOR_SPACE = IcmSignature("Win ");
inline constexpr DWORD LCS_GM_BUSINESS = 1;
inline constexpr DWORD LCS_GM_GRAPHICS = 2;
inline constexpr DWORD LCS_GM_IMAGES = 4;
inline constexpr DWORD LCS_GM_ABS_COLORIMETRIC = 8;
struct CIEXYZTRIPLE_ICM {
  LONG xyz[9];
};
struct LOGCOLORSPACEA {
  DWORD lcsSignature;
  DWORD lcsVersion;
  DWORD lcsSize;
  LONG lcsCSType;
  LONG lcsIntent;
  CIEXYZTRIPLE_ICM lcsEndpoints;
  DWORD lcsGammaRed;
  DWORD lcsGammaGreen;
  DWORD lcsGammaBlue;
  CHAR lcsFilename[MAX_PATH];
};
using LPLOGCOLORSPACEA = LOGCOLORSPACEA*;

// Transform flags: gamut checking is prepared (out-of-gamut pixels are not
// painted); the quality word is the default.
inline constexpr DWORD ENABLE_GAMUT_CHECKING = 0x00010000;
inline constexpr DWORD NORMAL_MODE = 0x00000002;

// Bitmap formats of TranslateBitmapBits: 8-bit samples, three to a pixel.
using BMFORMAT = DWORD;
inline constexpr BMFORMAT BM_RGBTRIPLETS = 2;
inline constexpr BMFORMAT BM_BGRTRIPLETS = 4;
using PBMCALLBACKFN = BOOL(WINAPI*)(ULONG done, ULONG total, ULONG_PTR data);

extern "C" {
// <system folder>\spool\drivers\color, made when it is missing. `size` is in
// bytes; too small a buffer fails with ERROR_INSUFFICIENT_BUFFER and *size
// holds what is needed. Only the local machine (machine null or empty).
MFP_PLATFORM_API BOOL WINAPI GetColorDirectoryA(LPCSTR machine, LPSTR buffer, LPDWORD size);
// The full path of the standard (sRGB) profile for LCS_sRGB or
// LCS_WINDOWS_COLOR_SPACE, written into the colour directory on first use.
MFP_PLATFORM_API BOOL WINAPI GetStandardColorSpaceProfileA(LPCSTR machine, DWORD space, LPSTR buffer, LPDWORD size);
// Null (with the reason as the last error) for a missing file or bytes
// that are no profile. Only reading is served; `share` and `creation` are
// those of CreateFileA (OPEN_EXISTING).
MFP_PLATFORM_API HPROFILE WINAPI OpenColorProfileA(PPROFILE profile, DWORD access, DWORD share, DWORD creation);
MFP_PLATFORM_API BOOL WINAPI CloseColorProfile(HPROFILE profile);
MFP_PLATFORM_API BOOL WINAPI GetColorProfileHeader(HPROFILE profile, PPROFILEHEADER header);
// From the colour space's profile (lcsFilename) to `dest`; with a target,
// proofed through it: the colours the target can show, shown on `dest`.
// The profiles may be closed once the transform is made.
MFP_PLATFORM_API HTRANSFORM WINAPI CreateColorTransformA(LPLOGCOLORSPACEA space, HPROFILE dest, HPROFILE target,
                                                         DWORD flags);
MFP_PLATFORM_API BOOL WINAPI DeleteColorTransform(HTRANSFORM transform);
// Rows of `width` pixels; a stride of 0 means rows padded to 4 bytes.
// Source and destination may be the same bits. The callback is not called.
MFP_PLATFORM_API BOOL WINAPI TranslateBitmapBits(HTRANSFORM transform, PVOID src, BMFORMAT srcFormat, DWORD width,
                                                 DWORD height, DWORD srcStride, PVOID dst, BMFORMAT dstFormat,
                                                 DWORD dstStride, PBMCALLBACKFN callback, ULONG_PTR data);
}
