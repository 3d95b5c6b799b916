// Bitmaps, their pixel formats and the functions that make them.
#include "platform/gdi/bitmap.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/gdi/dc.h"
#include "platform/machine/control.h"

namespace mfp::gdi {
namespace {

using platform::Fail;

// Creates bitmaps, describes their pixel layout and converts between colours and stored pixel
// values. Bitmap::Make allocates zeroed memory that the bitmap owns, and View wraps rows that
// belong to the caller; both check depth and size first and leave the row addressing to Lay.
// ReadInfo turns a BITMAPINFO into a format and a colour table, and the creation calls at the end
// build on these steps. Make installs a standard palette for 1, 4 and 8 bits, so a caller with its
// own table must set it afterwards.
RGBQUAD Quad(BYTE r, BYTE g, BYTE b) { return RGBQUAD{b, g, r, 0}; }

// Bitmaps up to 2^31 bytes; a band of a poster page is far below that.
constexpr std::size_t kMaxBitmapBytes = std::size_t(1) << 31;

bool SizeFits(int width, int height, int bpp, int align) {
  if (width <= 0 || height <= 0 || width > 0x7FFFFFF || height > 0x7FFFFFF) return false;
  std::size_t row = Bitmap::RowBytes(width, bpp, align);
  // Dividing the limit avoids a product that could overflow. At 10000 by 10000 and 32 bits, a row
  // is 40000 bytes and the quotient is 214748, so the size fits.
  return row <= kMaxBitmapBytes / std::size_t(height);
}

bool KnownDepth(int bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

// For 16 bits this means five bits for each channel. Depths up to 8 keep zero masks, since their
// pixels are palette indexes.
void DefaultMasks(Bitmap::Format* format) {
  if (format->bitsPerPixel == 16) {
    format->masks[0] = 0x7C00;
    format->masks[1] = 0x03E0;
    format->masks[2] = 0x001F;
  } else if (format->bitsPerPixel == 24 || format->bitsPerPixel == 32) {
    format->masks[0] = 0x00FF0000;
    format->masks[1] = 0x0000FF00;
    format->masks[2] = 0x000000FF;
  }
}

// The count of trailing zeros is undefined for 0, hence the test. For 0x03E0 the shift is 5 and
// the width is 5.
int Shift(std::uint32_t mask) { return mask ? __builtin_ctz(mask) : 0; }
// The number of set bits equals the channel's width only for an unbroken run, which ReadInfo
// demands of masks it reads.
int Width(std::uint32_t mask) { return mask ? __builtin_popcount(mask) : 0; }

// A channel of `bits` bits widened to 8 by repeating its high bits.
std::uint32_t Widen(std::uint32_t v, int bits) {
  if (bits <= 0) return 0;
  // Wide channels lose their low bits: one of 10 bits is shifted right by 2.
  if (bits >= 8) return v >> (bits - 8);
  std::uint32_t out = v << (8 - bits);
  // For 5 bits, 22 becomes 176, and or-ing in 176 >> 5 gives 181. The full value 31 becomes 248
  // and then 255, so white stays white.
  for (int have = bits; have < 8; have += bits) out |= out >> bits;
  return out & 0xFF;
}

}  // namespace

const std::vector<RGBQUAD>& MonochromePalette() {
  // One shared table, built on first use; a bitmap that needs its own palette takes a copy.
  static const std::vector<RGBQUAD> palette{Quad(0, 0, 0), Quad(255, 255, 255)};
  return palette;
}

// The twenty static colours: the first ten at the start and the last ten at
// the end of a 256-entry table.
const std::vector<RGBQUAD>& DefaultPalette() {
  static const std::vector<RGBQUAD> palette = [] {
    const RGBQUAD first[10] = {Quad(0, 0, 0),       Quad(128, 0, 0),    Quad(0, 128, 0),   Quad(128, 128, 0),
                               Quad(0, 0, 128),     Quad(128, 0, 128),  Quad(0, 128, 128), Quad(192, 192, 192),
                               Quad(192, 220, 192), Quad(166, 202, 240)};
    const RGBQUAD last[10] = {Quad(255, 251, 240), Quad(160, 160, 164), Quad(128, 128, 128), Quad(255, 0, 0),
                              Quad(0, 255, 0),     Quad(255, 255, 0),   Quad(0, 0, 255),     Quad(255, 0, 255),
                              Quad(0, 255, 255),   Quad(255, 255, 255)};
    // The 236 entries between the two groups stay black.
    std::vector<RGBQUAD> p(256, Quad(0, 0, 0));
    for (int i = 0; i < 10; ++i) {
      p[std::size_t(i)] = first[i];
      p[std::size_t(246 + i)] = last[i];
    }
    return p;
  }();
  return palette;
}

namespace {

// The table for 4-bit bitmaps: the same sixteen colours as the outer eight at each end of
// DefaultPalette, with the greys 192 and 128 in the middle.
const std::vector<RGBQUAD>& VgaPalette() {
  static const std::vector<RGBQUAD> palette{
      Quad(0, 0, 0),       Quad(128, 0, 0),   Quad(0, 128, 0),   Quad(128, 128, 0),
      Quad(0, 0, 128),     Quad(128, 0, 128), Quad(0, 128, 128), Quad(192, 192, 192),
      Quad(128, 128, 128), Quad(255, 0, 0),   Quad(0, 255, 0),   Quad(255, 255, 0),
      Quad(0, 0, 255),     Quad(255, 0, 255), Quad(0, 255, 255), Quad(255, 255, 255)};
  return palette;
}

// The twenty static colours in order, for DIB_PAL_COLORS.
RGBQUAD StaticColour(unsigned index) {
  // Indexes wrap at 20. The second ten sit at the end of the table: 10 maps to 246 and 19 to 255,
  // while 25 wraps to 5.
  index %= 20;
  return DefaultPalette()[index < 10 ? index : 236 + index];
}

}  // namespace

Bitmap::~Bitmap() {
  // Memory from Make came from calloc and is freed here; memory behind a View belongs to its
  // caller.
  if (owned_) std::free(memory_);
}

void Bitmap::Lay(int width, int height, Format format, bool topDown, std::size_t rowBytes, std::uint8_t* memory,
                 bool owned, bool dib) {
  width_ = width;
  height_ = height;
  // A zero red mask stands for "no masks given"; a format with masks of its own passes through
  // unchanged.
  if (format.masks[0] == 0) DefaultMasks(&format);
  format_ = format;
  dib_ = dib;
  topDown_ = topDown;
  owned_ = owned;
  rowBytes_ = rowBytes;
  memory_ = memory;
  auto stride = std::ptrdiff_t(rowBytes);
  // Stepping by stride_ from top_ goes down the picture in both layouts. For a bottom-up bitmap of
  // 3 rows of 8 bytes, top_ is memory + 16 and stride_ is -8, so the lowest picture row lies at
  // memory.
  stride_ = topDown ? stride : -stride;
  top_ = topDown ? memory : memory + stride * (height - 1);
}

std::shared_ptr<Bitmap> Bitmap::Make(int width, int height, Format format, bool topDown, int rowAlign, bool dib) {
  if (!KnownDepth(format.bitsPerPixel) || !SizeFits(width, height, format.bitsPerPixel, rowAlign)) return nullptr;
  // A refusal here looks the same to callers as a real shortage of memory: both give a null
  // pointer.
  if (!platform::AllocationAllowed()) return nullptr;
  std::size_t row = RowBytes(width, format.bitsPerPixel, rowAlign);
  // SizeFits has bounded this product, so it cannot overflow. The zeroed memory makes a new bitmap
  // start with every pixel value 0.
  auto* memory = static_cast<std::uint8_t*>(std::calloc(row * std::size_t(height), 1));
  if (!memory) return nullptr;
  auto bitmap = std::make_shared<Bitmap>();
  bitmap->Lay(width, height, format, topDown, row, memory, true, dib);
  if (format.bitsPerPixel == 1) bitmap->palette_ = MonochromePalette();
  if (format.bitsPerPixel == 4) bitmap->palette_ = VgaPalette();
  if (format.bitsPerPixel == 8) bitmap->palette_ = DefaultPalette();
  return bitmap;
}

// Wraps DIB rows, aligned to 4 bytes, without copying them, so the caller's memory must outlive
// the view. The const is cast away, and a Put would write to that memory. No palette is set here,
// unlike in Make.
std::shared_ptr<Bitmap> Bitmap::View(int width, int height, Format format, bool topDown, const void* bits) {
  if (!KnownDepth(format.bitsPerPixel) || !SizeFits(width, height, format.bitsPerPixel, 4) || !bits) return nullptr;
  auto bitmap = std::make_shared<Bitmap>();
  bitmap->Lay(width, height, format, topDown, RowBytes(width, format.bitsPerPixel, 4),
              static_cast<std::uint8_t*>(const_cast<void*>(bits)), false, true);
  return bitmap;
}

// Accepts either sign of the height and leaves its meaning to the caller. The palette is touched
// only after the checks have passed, but *format may already be written when false is returned.
bool Bitmap::ReadInfo(const BITMAPINFO* info, UINT usage, Format* format, std::vector<RGBQUAD>* palette) {
  if (!info) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // Longer headers are accepted; biSize then tells where the colour table or the masks begin.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || !KnownDepth(h.biBitCount)) return false;
  // -2^31 rows has no positive row count.
  if (h.biHeight == std::numeric_limits<LONG>::min()) return false;
  *format = Format{h.biBitCount, {0, 0, 0}};
  // The colour table (or the masks) follows the header.
  const auto* after = reinterpret_cast<const std::uint8_t*>(info) + h.biSize;
  if (h.biCompression == BI_BITFIELDS) {
    if (h.biBitCount != 16 && h.biBitCount != 32) return false;
    std::uint32_t m[3];
    std::memcpy(m, after, sizeof m);
    for (int i = 0; i < 3; ++i) {
      // Masks must be contiguous runs of bits that do not overlap.
      std::uint32_t low = m[i] & (~m[i] + 1);
      // Adding the lowest set bit to an unbroken run carries right past it: 0x7C00 + 0x0400 is
      // 0x8000, which shares no bit with the mask. For 0x5000 the sum 0x6000 still shares 0x4000,
      // so the mask is refused.
      if (m[i] == 0 || ((m[i] + low) & m[i]) != 0) return false;
    }
    if ((m[0] & m[1]) || (m[0] & m[2]) || (m[1] & m[2])) return false;
    for (int i = 0; i < 3; ++i) format->masks[i] = m[i];
  } else if (h.biCompression != BI_RGB) {
    return false;
  }
  palette->clear();
  if (h.biBitCount <= 8) {
    std::size_t full = std::size_t(1) << h.biBitCount;
    // Zero means a full table, and a larger count is cut to it. The palette always gets its full
    // length: with 16 colours used at 8 bits, the other 240 entries are black.
    std::size_t used = h.biClrUsed ? std::min<std::size_t>(h.biClrUsed, full) : full;
    palette->assign(full, RGBQUAD{0, 0, 0, 0});
    // Here the table holds 16-bit indexes instead of colours, so its entries are half as long.
    if (usage == DIB_PAL_COLORS) {
      const auto* indices = reinterpret_cast<const WORD*>(after);
      for (std::size_t i = 0; i < used; ++i) (*palette)[i] = StaticColour(indices[i]);
    } else {
      std::memcpy(palette->data(), after, used * sizeof(RGBQUAD));
      for (auto& q : *palette) q.rgbReserved = 0;
    }
  }
  return true;
}

std::uint32_t Bitmap::ToPixel(COLORREF colour) const {
  std::uint32_t c = Rgb(colour);
  int r = int(c & 0xFF), g = int((c >> 8) & 0xFF), b = int((c >> 16) & 0xFF);
  switch (format_.bitsPerPixel) {
    case 24:
    case 32:
      // The usual layout is packed directly; other masks fall through to the general code below.
      if (format_.masks[0] == 0x00FF0000 && format_.masks[1] == 0x0000FF00 && format_.masks[2] == 0x000000FF)
        return std::uint32_t(b) | std::uint32_t(g) << 8 | std::uint32_t(r) << 16;
      [[fallthrough]];
    case 16: {
      std::uint32_t out = 0;
      const int channel[3] = {r, g, b};
      for (int i = 0; i < 3; ++i) {
        int w = Width(format_.masks[i]);
        // Fits the 8-bit value to the channel's width. A green of 200 in five bits is 25, and
        // shifted to 0x03E0 it becomes 0x0320.
        std::uint32_t v = w >= 8 ? std::uint32_t(channel[i]) << (w - 8) : std::uint32_t(channel[i]) >> (8 - w);
        out |= (v << Shift(format_.masks[i])) & format_.masks[i];
      }
      return out;
    }
    default: {
      // The nearest palette entry; the first of equals wins.
      std::uint32_t best = 0;
      int bestDistance = std::numeric_limits<int>::max();
      // The largest distance is 3 * 255 * 255 = 195075, well inside an int. In the monochrome
      // palette a grey of 127 is nearer to black and 128 nearer to white. An empty palette gives
      // 0.
      for (std::size_t i = 0; i < palette_.size(); ++i) {
        const RGBQUAD& q = palette_[i];
        int dr = q.rgbRed - r, dg = q.rgbGreen - g, db = q.rgbBlue - b;
        int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
          bestDistance = d;
          best = std::uint32_t(i);
          if (d == 0) break;
        }
      }
      return best;
    }
  }
}

COLORREF Bitmap::ToColor(std::uint32_t pixel) const {
  switch (format_.bitsPerPixel) {
    case 16:
    case 24:
    case 32: {
      std::uint32_t c[3];
      for (int i = 0; i < 3; ++i)
        c[i] = Widen((pixel & format_.masks[i]) >> Shift(format_.masks[i]), Width(format_.masks[i]));
      return RGB(c[0], c[1], c[2]);
    }
    default: {
      // An index beyond the table gives black, so a short or missing palette is not read past its
      // end.
      if (pixel >= palette_.size()) return 0;
      const RGBQUAD& q = palette_[pixel];
      return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
  }
}

// Neither this nor Put checks x and y; the caller must keep them inside the bitmap.
std::uint32_t Bitmap::Get(int x, int y) const {
  const std::uint8_t* row = Row(y);
  switch (format_.bitsPerPixel) {
    // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1. For 4 bits, an even x is
    // the high half of its byte.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
    case 8: return row[x];
    // Values are put together byte by byte, lowest first, so neither alignment nor the machine's
    // byte order matters.
    case 16: return std::uint32_t(row[2 * x]) | std::uint32_t(row[2 * x + 1]) << 8;
    case 24: {
      const std::uint8_t* p = row + 3 * std::ptrdiff_t(x);
      return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
    }
    default: {
      const std::uint8_t* p = row + 4 * std::ptrdiff_t(x);
      return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    }
  }
}

void Bitmap::Put(int x, int y, std::uint32_t v) {
  std::uint8_t* row = Row(y);
  switch (format_.bitsPerPixel) {
    case 1: {
      std::uint8_t bit = std::uint8_t(0x80u >> (x & 7));
      // Pixels narrower than a byte share it with neighbours, whose bits must be kept; the 4-bit
      // case below does the same with its other half.
      row[x >> 3] = std::uint8_t((v & 1) ? row[x >> 3] | bit : row[x >> 3] & ~bit);
      break;
    }
    case 4: {
      std::uint8_t& b = row[x >> 1];
      b = (x & 1) ? std::uint8_t((b & 0xF0) | (v & 0xF)) : std::uint8_t((b & 0x0F) | (v & 0xF) << 4);
      break;
    }
    case 8: row[x] = std::uint8_t(v); break;
    case 16:
      row[2 * x] = std::uint8_t(v);
      row[2 * x + 1] = std::uint8_t(v >> 8);
      break;
    case 24: {
      std::uint8_t* p = row + 3 * std::ptrdiff_t(x);
      p[0] = std::uint8_t(v);
      p[1] = std::uint8_t(v >> 8);
      p[2] = std::uint8_t(v >> 16);
      break;
    }
    default: {
      std::uint8_t* p = row + 4 * std::ptrdiff_t(x);
      p[0] = std::uint8_t(v);
      p[1] = std::uint8_t(v >> 8);
      p[2] = std::uint8_t(v >> 16);
      p[3] = std::uint8_t(v >> 24);
      break;
    }
  }
}

}  // namespace mfp::gdi

using namespace mfp::gdi;
using mfp::platform::Fail;

extern "C" {

HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (planes != 1 || width < 0 || height < 0) return Fail(ERROR_INVALID_PARAMETER, HBITMAP{});
  if (width == 0 || height == 0) return HBITMAP(StockBitmap().handle);  // GDI's answer to an empty bitmap
  int bpp = int(bitsPerPixel);
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return Fail(ERROR_INVALID_PARAMETER, HBITMAP{});
  // Rows run from the top and are aligned to 2 bytes: 10 pixels of 1 bit take 2 bytes, where a DIB
  // row takes 4. The caller's bits must have this same layout, because they are copied below as
  // one block of sizeBytes().
  auto bitmap = Bitmap::Make(width, height, Bitmap::Format{bpp, {0, 0, 0}}, true, 2, false);
  if (!bitmap) return Fail(ERROR_NOT_ENOUGH_MEMORY, HBITMAP{});
  if (bits) std::memcpy(bitmap->memory(), bits, bitmap->sizeBytes());
  return Add<HBITMAP>(bitmap);
}

HBITMAP WINAPI CreateBitmapIndirect(const BITMAP* b) {
  if (!b) return Fail(ERROR_INVALID_PARAMETER, HBITMAP{});
  return CreateBitmap(b->bmWidth, b->bmHeight, b->bmPlanes, b->bmBitsPixel, b->bmBits);
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int width, int height) {
  auto dc = FindDc(hdc);
  if (!dc) return Fail(ERROR_INVALID_HANDLE, HBITMAP{});
  if (width < 0 || height < 0) return Fail(ERROR_INVALID_PARAMETER, HBITMAP{});
  if (width == 0 || height == 0) return HBITMAP(StockBitmap().handle);
  // Used for a DC that is not a memory DC; the zero masks make Lay fill in the usual ones.
  Bitmap::Format format{kScreenBitsPerPixel, {0, 0, 0}};
  std::vector<RGBQUAD> palette;
  if (dc->kind() == Dc::Kind::Memory) {
    // A memory DC's compatible bitmap has the format of the bitmap it holds.
    const Bitmap& held = *dc->state().bitmap;
    format = held.format();
    if (held.bpp() <= 8) palette = held.palette();
  }
  auto bitmap = Bitmap::Make(width, height, format, true, 2, false);
  if (!bitmap) return Fail(ERROR_NOT_ENOUGH_MEMORY, HBITMAP{});
  // Replaces the standard table from Make, so that the same pixel values mean the same colours in
  // both bitmaps.
  if (!palette.empty()) bitmap->palette() = palette;
  return Add<HBITMAP>(bitmap);
}

HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  // Cleared first, so the caller finds null after each failure below.
  if (bits) *bits = nullptr;
  if (section) return Fail(ERROR_NOT_SUPPORTED, HBITMAP{});
  Bitmap::Format format;
  std::vector<RGBQUAD> palette;
  // ReadInfo also refuses a null info, so this must come before the header is used.
  if (!Bitmap::ReadInfo(info, usage, &format, &palette)) return Fail(ERROR_INVALID_PARAMETER, HBITMAP{});
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biWidth <= 0 || h.biHeight == 0) return Fail(ERROR_INVALID_PARAMETER, HBITMAP{});
  bool topDown = h.biHeight < 0;
  // The negation cannot overflow, since ReadInfo has refused the one height without a positive
  // counterpart.
  int height = topDown ? -h.biHeight : h.biHeight;
  auto bitmap = Bitmap::Make(h.biWidth, height, format, topDown, 4, true);
  if (!bitmap) return Fail(ERROR_NOT_ENOUGH_MEMORY, HBITMAP{});
  if (format.bitsPerPixel <= 8) bitmap->palette() = palette;
  BITMAPINFOHEADER& header = bitmap->header();
  // Keeps the caller's header, sign of the height included, but states the plain header's size and
  // the real number of image bytes, whatever the caller gave.
  header = h;
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biSizeImage = DWORD(bitmap->sizeBytes());
  HBITMAP handle = Add<HBITMAP>(bitmap);
  // This is the start of the memory, not the top row: for a bottom-up section the caller sees the
  // lowest picture row first. The memory stays the bitmap's own.
  if (handle && bits) *bits = bitmap->memory();
  return handle;
}

}  // extern "C"
