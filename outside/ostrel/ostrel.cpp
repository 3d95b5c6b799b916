// Ostrel.dll: the image-file class's one member.
#include "outside/ostrel/image_rw.h"

#include "outside/ostrel/encoders.h"
#include "platform/kernel/kernel.h"

// WriteImageFile's 0 for success turns into 1 here, and the thread's last error is set either way,
// to 0 included.
MFP_EXPORT int WINAPI CImageRW_WriteImage(CImageRW* self, LPCSTR path, BITMAPINFO* header, BYTE* bits) {
  const DWORD error = mfp::ostrel::WriteImageFile(path, header, bits);
  if (self) self->error_ = error;
  SetLastError(error);
  return error == 0 ? 1 : 0;
}
