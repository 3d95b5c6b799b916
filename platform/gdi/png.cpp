// Bitmaps read out as RGB and written to PNG files (libpng).
#include <png.h>

#include <csetjmp>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/gdi/dc.h"

namespace mfp::gdi {
namespace {

// The bitmap a DC draws on, kept alive through the DC's hold on it.
std::shared_ptr<Bitmap> BitmapOfDc(HDC h) {
  auto dc = FindDc(h);
  if (!dc || !dc->surface()) return nullptr;
  // This pointer shares ownership of the DC while pointing at its surface. It adds no reference to
  // the bitmap itself, so the bitmap must stay selected while the result is in use.
  return std::shared_ptr<Bitmap>(dc, dc->surface());
}

// Rows are packed without padding, three bytes per pixel, so a 2 x 2 bitmap gives 12 bytes.
std::vector<std::uint8_t> Rgb(const Bitmap& b) {
  std::vector<std::uint8_t> out(std::size_t(b.width()) * std::size_t(b.height()) * 3);
  std::uint8_t* o = out.data();
  // With these masks a pixel lies in memory as blue, green, red, so its bytes are just swapped: 33
  // 22 11 becomes 11 22 33. Other formats take the slower way through Get and ToColor.
  bool bgr = (b.bpp() == 24 || b.bpp() == 32) && b.format().masks[0] == 0x00FF0000 &&
             b.format().masks[1] == 0x0000FF00 && b.format().masks[2] == 0x000000FF;
  int unit = b.bpp() / 8;
  for (int y = 0; y < b.height(); ++y) {
    const std::uint8_t* row = b.Row(y);
    for (int x = 0; x < b.width(); ++x, o += 3) {
      if (bgr) {
        const std::uint8_t* p = row + std::ptrdiff_t(x) * unit;
        o[0] = p[2];
        o[1] = p[1];
        o[2] = p[0];
      } else {
        COLORREF c = b.ToColor(b.Get(x, y));
        o[0] = GetRValue(c);
        o[1] = GetGValue(c);
        o[2] = GetBValue(c);
      }
    }
  }
  return out;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Takes null so that both WritePng overloads can pass on a failed lookup unchecked.
bool Write(const Bitmap* b, const std::filesystem::path& file, std::string* error) {
  if (!b) {
    if (error) *error = "no bitmap";
    return false;
  }
  return WriteRgbPng(file, b->width(), b->height(), Rgb(*b), error);
}

}  // namespace

bool WriteRgbPng(const std::filesystem::path& file, int width, int height, std::span<const std::uint8_t> rgb,
                 std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // Checked before the file is opened, so bad arguments leave an existing file untouched. The
  // product is formed in size_t, since it could overflow an int.
  if (width <= 0 || height <= 0 || rgb.size() < std::size_t(width) * std::size_t(height) * 3)
    return fail("no image to write");
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(file.c_str(), "wb"));
  if (!out) return fail("cannot create " + file.string() + ": " + std::strerror(errno));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return fail("libpng: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail("libpng: out of memory");
  }
  // libpng reports errors by jumping back here, so this must precede the calls that write. Nothing
  // with a destructor may be created between here and the last libpng call, because the jump would
  // skip it; `out` exists already and closes on return.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail("libpng could not write " + file.string());
  }
  png_init_io(png, out.get());
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Fast settings: printed pages are large, windows are small.
  png_set_compression_level(png, 3);
  // One fixed filter spares libpng from trying several on each row.
  png_set_filter(png, 0, PNG_FILTER_SUB);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgb.data() + std::size_t(y) * std::size_t(width) * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered data may reach the disk only now, and FileCloser ignores the result of fclose, so a
  // late failure such as a full disk is caught here.
  if (std::fflush(out.get()) != 0) return fail("cannot write " + file.string() + ": " + std::strerror(errno));
  return true;
}

// An unknown handle gives an empty vector and sets both sizes to 0.
std::vector<std::uint8_t> ReadRgb(HBITMAP h, int* width, int* height) {
  auto b = Find<Bitmap>(h, OBJ_BITMAP);
  if (width) *width = b ? b->width() : 0;
  if (height) *height = b ? b->height() : 0;
  return b ? Rgb(*b) : std::vector<std::uint8_t>();
}

// A DC without a surface gives the same empty result as an unknown handle.
std::vector<std::uint8_t> ReadRgb(HDC h, int* width, int* height) {
  auto b = BitmapOfDc(h);
  if (width) *width = b ? b->width() : 0;
  if (height) *height = b ? b->height() : 0;
  return b ? Rgb(*b) : std::vector<std::uint8_t>();
}

bool WritePng(HBITMAP h, const std::filesystem::path& file, std::string* error) {
  auto b = Find<Bitmap>(h, OBJ_BITMAP);
  return Write(b.get(), file, error);
}

bool WritePng(HDC h, const std::filesystem::path& file, std::string* error) {
  auto b = BitmapOfDc(h);
  return Write(b.get(), file, error);
}

}  // namespace mfp::gdi
