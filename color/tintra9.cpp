// The library's one grid and its three exports.
#include "color/tintra9.h"

#include <memory>
#include <new>
#include <string>

#include "platform/kernel/kernel.h"

namespace {

// Allocated and zeroed when the library is loaded; null after the free (or
// when the allocation failed), which turns every export into a no-op.
std::unique_ptr<tintra9::CmykGrid> g_grid(new (std::nothrow) tintra9::CmykGrid{});

// Up to `capacity` bytes of the file at `path`; false when it does not open
// or a read fails.
bool ReadGridBytes(const std::string& path, std::uint8_t* buffer, DWORD capacity, DWORD* size) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  *size = 0;
  bool ok = true;
  while (*size < capacity) {
    DWORD got = 0;
    if (!ReadFile(file, buffer + *size, capacity - *size, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    *size += got;
  }
  CloseHandle(file);
  return ok;
}

}  // namespace

MFP_EXPORT void RGB2CMYK_table(std::uint32_t style, std::uint32_t media) {
  const char* name = tintra9::GridFileName(style & 0xFF, media & 0xFF);
  if (name == nullptr || !g_grid) return;
  char folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const std::string path = std::string(folder, length) + "\\" + name;
  std::uint8_t bytes[tintra9::kGridFileSize];
  DWORD size = 0;
  if (!ReadGridBytes(path, bytes, sizeof bytes, &size)) return;
  // A short file would leave part of the previous table in place.
  if (!tintra9::ReadGridFile(std::span<const std::uint8_t>(bytes, size), *g_grid)) SetLastError(ERROR_BAD_FORMAT);
}

MFP_EXPORT std::uint32_t RGB2CMYK_data(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  if (!g_grid) return 0;
  return tintra9::Convert(*g_grid, red, green, blue);
}

MFP_EXPORT void freeRGB2CMYK_table() { g_grid.reset(); }
