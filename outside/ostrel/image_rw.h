// The image-file class of Ostrel.dll as the MFP application uses it: one
// object per write, whose WriteImage stores a DIB (bottom-up or top-down,
// 1-bit, 8-bit or 16-bit grey, 24-bit or 48-bit colour, rows padded to 4
// bytes) in the format the path's extension names: .bmp, .tif, .tga, .pcx,
// .png, .gif or .jpg, in any case.
//
// The library is bound at run time (LoadLibrary, GetProcAddress), so the
// member is exported as the plain function CImageRW_WriteImage, which takes
// the object first.
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"
#include "platform/kernel/wintypes.h"

inline constexpr const char* kOstrelFileName = "Ostrel.dll";
inline constexpr const char* kWriteImageExport = "CImageRW_WriteImage";

class CImageRW;

// Nonzero when the file was written. `bits` holds every row the header
// describes (the caller checked the byte count). On failure the object and the
// thread's last error hold the reason: ERROR_INVALID_PARAMETER (a null
// argument), ERROR_BAD_FORMAT (a header that describes no image this
// library writes), ERROR_NOT_SUPPORTED (an unknown extension, or a size the
// format cannot hold), the file system's error for a path that cannot be
// made, or ERROR_WRITE_FAULT; a file that failed while being written is
// removed.
MFP_EXPORT int WINAPI CImageRW_WriteImage(CImageRW* self, LPCSTR path, BITMAPINFO* header, BYTE* bits);
using CImageRWWriteImageProc = int(WINAPI*)(CImageRW* self, LPCSTR path, BITMAPINFO* header, BYTE* bits);

class CImageRW {
 public:
  CImageRW() = default;
  // The reason the last write failed, 0 after a success.
  DWORD LastError() const { return error_; }

 private:
  friend int WINAPI CImageRW_WriteImage(CImageRW*, LPCSTR, BITMAPINFO*, BYTE*);
  DWORD error_ = 0;
};
static_assert(sizeof(CImageRW) == 4);
