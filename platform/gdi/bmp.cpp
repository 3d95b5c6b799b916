// Bitmap files (.bmp) read into DIB sections, every length checked first.
#include <cstring>

#include "platform/gdi/bitmap.h"

namespace mfp::gdi {
namespace {

std::uint32_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8;
}
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

constexpr std::size_t kFileHeader = 14;
constexpr std::size_t kCoreHeader = 12;

}  // namespace

HBITMAP LoadBmp(std::span<const std::uint8_t> file, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return HBITMAP{};
  };
  if (file.size() < kFileHeader + kCoreHeader || file[0] != 'B' || file[1] != 'M') return fail("not a bitmap file");
  std::size_t bitsAt = U32(file, 10);
  std::size_t headerSize = U32(file, kFileHeader);
  if (headerSize < kCoreHeader || kFileHeader + headerSize > file.size()) return fail("bitmap header cut short");

  // The header as a BITMAPINFO, with room for a colour table or masks.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD table[256];
  } info{};
  std::size_t tableAt = kFileHeader + headerSize;
  std::size_t entryBytes = 4;
  if (headerSize == kCoreHeader) {
    // The old core header: 16-bit sizes and 3-byte colour entries.
    info.h.biSize = sizeof(BITMAPINFOHEADER);
    info.h.biWidth = std::int16_t(U16(file, 18));
    info.h.biHeight = std::int16_t(U16(file, 20));
    info.h.biPlanes = WORD(U16(file, 22));
    info.h.biBitCount = WORD(U16(file, 24));
    info.h.biCompression = BI_RGB;
    entryBytes = 3;
  } else {
    if (headerSize < sizeof(BITMAPINFOHEADER)) return fail("unknown bitmap header");
    std::memcpy(&info.h, file.data() + kFileHeader, sizeof(BITMAPINFOHEADER));
    info.h.biSize = sizeof(BITMAPINFOHEADER);
    if (info.h.biCompression == BI_BITFIELDS) {
      // The masks follow a 40-byte header and sit inside the longer ones.
      std::size_t masksAt = headerSize == sizeof(BITMAPINFOHEADER) ? tableAt : kFileHeader + 40;
      if (masksAt + 12 > file.size()) return fail("bitmap masks cut short");
      std::memcpy(info.table, file.data() + masksAt, 12);
      if (headerSize == sizeof(BITMAPINFOHEADER)) tableAt += 12;
    }
  }
  const BITMAPINFOHEADER& h = info.h;
  if (h.biPlanes != 1 || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == LONG(0x80000000u))
    return fail("bitmap size or planes out of range");
  if (h.biBitCount <= 8) {
    std::size_t full = std::size_t(1) << std::min<WORD>(h.biBitCount, 8);
    std::size_t colours = h.biClrUsed && h.biClrUsed < full ? h.biClrUsed : full;
    if (tableAt + colours * entryBytes > file.size()) return fail("bitmap colour table cut short");
    for (std::size_t i = 0; i < colours; ++i) {
      const std::uint8_t* q = file.data() + tableAt + i * entryBytes;
      info.table[i] = RGBQUAD{q[0], q[1], q[2], 0};
    }
    info.h.biClrUsed = DWORD(colours);
  }
  // The pixels must all be there before anything is allocated, so a small
  // file that claims a huge picture costs nothing.
  std::size_t rows = std::size_t(h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight);
  std::size_t bytes = Bitmap::RowBytes(h.biWidth, h.biBitCount, 4) * rows;
  if (bitsAt > file.size() || file.size() - bitsAt < bytes) return fail("bitmap pixels cut short");
  void* bits = nullptr;
  HBITMAP bitmap =
      CreateDIBSection(HDC{}, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, HANDLE{}, 0);
  if (!bitmap) return fail("bitmap format not supported or too large");
  std::memcpy(bits, file.data() + bitsAt, bytes);
  return bitmap;
}

}  // namespace mfp::gdi
