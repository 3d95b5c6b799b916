// A stand-in image writer for the program's tests: every file it is asked
// for is written as a bitmap file (file header, the DIB's header and
// colour table, its bits), whatever the extension, so tests read it back.
#include <cstdio>
#include <cstring>

#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/little_endian.h"

MFP_EXPORT int WINAPI WriteImage(const char* path, BITMAPINFO* info, BYTE* bits) {
  if (!path || !info || !bits) return 0;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biWidth <= 0 || h.biHeight <= 0) return 0;
  const DWORD colors = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? 1u << h.biBitCount : 0u);
  const DWORD row = (static_cast<DWORD>(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  const DWORD size = row * static_cast<DWORD>(h.biHeight);
  const DWORD offset = 14 + sizeof(BITMAPINFOHEADER) + 4 * colors;
  BYTE file[14] = {'B', 'M'};
  mfp::le::Put32(file + 2, offset + size);
  mfp::le::Put32(file + 10, offset);
  HANDLE out = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  bool ok = WriteFile(out, file, sizeof file, &written, nullptr) &&
            WriteFile(out, &h, sizeof h, &written, nullptr) &&
            WriteFile(out, info->bmiColors, 4 * colors, &written, nullptr) &&
            WriteFile(out, bits, size, &written, nullptr);
  CloseHandle(out);
  return ok ? 1 : 0;
}
