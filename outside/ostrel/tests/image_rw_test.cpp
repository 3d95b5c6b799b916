// Every format written from every depth the scanner delivers and read back
// with the formats' own libraries (BMP, TGA and PCX by the small readers
// below), pixel by pixel against the DIB.
#include <gtest/gtest.h>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "outside/ostrel/encoders.h"
#include "outside/ostrel/image_rw.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/little_endian.h"
#include "platform/module/module.h"
#include "platform/testing/machine_fixture.h"

namespace {

using mfp::ostrel::WriteImageFile;

// ---- Test images ----

enum class Table { kGrey, kInverted, kColour };

// Owns a header with room for 256 colours (40 + 1024 bytes, all zero at first, so biCompression is
// 0) and the pixels. The accessors work out their pointers from the vector on each call, so a
// copied TestDib refers to its own data.
struct TestDib {
  std::vector<std::uint8_t> info = std::vector<std::uint8_t>(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
  std::vector<std::uint8_t> bits;
  BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(info.data()); }
  BITMAPINFOHEADER& Header() { return Info()->bmiHeader; }
  RGBQUAD* Colours() { return reinterpret_cast<RGBQUAD*>(info.data() + sizeof(BITMAPINFOHEADER)); }
};

// An odd-sized image (row padding) of varied samples: gradients and noise,
// so that every sample value differs from its neighbours.
// `smooth`: gradients only, for the lossy formats.
TestDib MakeDib(unsigned bitCount, Table table, int width = 37, int height = 6, bool bottomUp = true,
                bool smooth = false) {
  TestDib d;
  BITMAPINFOHEADER& h = d.Header();
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  // Only the sign changes with bottomUp; the rows are filled in the same memory order, so the two
  // settings show the picture mirrored top to bottom.
  h.biHeight = bottomUp ? height : -height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(bitCount);
  // 11811 * 0.0254 is 299.9994, which the round trip test rounds to 300 dots per inch.
  h.biXPelsPerMeter = 11811;
  h.biYPelsPerMeter = 11811;
  const unsigned colours = bitCount == 1 ? 2 : bitCount == 8 ? 256 : 0;
  h.biClrUsed = colours;
  for (unsigned i = 0; i < colours; ++i) {
    // Inversion applies to two-colour tables only, where entry 0 becomes white and entry 1 black.
    // With 256 colours every grey table is the plain ramp.
    const BYTE v = static_cast<BYTE>(colours == 2 ? (table == Table::kInverted ? 255 - 255 * i : 255 * i) : i);
    // RGBQUAD lists blue first: entry 10 has blue 245, green 70 and red 135, or with `smooth` blue
    // 245, green 10 and red 5. The factors 7 and 13 overflow on purpose of the cast and wrap
    // within a byte.
    const RGBQUAD colour = smooth ? RGBQUAD{BYTE(255 - i), BYTE(i), BYTE(i / 2), 0}
                                  : RGBQUAD{BYTE(255 - i), BYTE(i * 7), BYTE(i * 13 + 5), 0};
    d.Colours()[i] = table == Table::kColour ? colour : RGBQUAD{v, v, v, 0};
  }
  // Rows are rounded up to whole 32-bit words: 37 pixels of 24 bits are 888 bits, so 112 bytes
  // with one byte of padding; 37 pixels of 1 bit take 8 bytes.
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * bitCount + 31) / 32 * 4;
  d.bits.assign(rowBytes * height, 0xEE);  // padding bytes that must not show
  // The fixed start value makes the noise the same for each call with the same arguments, so a
  // failure can be repeated.
  std::uint32_t seed = 12345;
  auto noise = [&] { return (seed = seed * 1103515245 + 12345) >> 16; };
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = d.bits.data() + rowBytes * y;
    // The pixel loop only sets bits, so the 0xEE fill has to be cleared first. The padding of
    // 1-bit rows is therefore zero.
    if (bitCount == 1) std::memset(row, 0, rowBytes);
    for (int x = 0; x < width; ++x) {
      // Smooth: one gentle gradient per byte.
      const std::uint32_t v = smooth ? static_cast<std::uint32_t>(((x * 5 + y * 9) & 255) | ((x * 3 + 40) & 255) << 8 |
                                                                  ((200 - x * 4) & 255) << 16)
                                     : static_cast<std::uint32_t>(x * 1771 + y * 40503) ^ noise();
      switch (bitCount) {
        // The leftmost pixel is the highest bit: x = 10 is bit 0x20 of byte 1.
        case 1:
          // Smooth: bars on the 8-pixel blocks of JPEG.
          if (smooth ? (x / 8) & 1 : v & 1) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
          break;
        case 8:
          row[x] = static_cast<std::uint8_t>(v);
          break;
        case 16:
          mfp::le::Put16(row + 2 * x, static_cast<std::uint16_t>(v));
          break;
        case 24:
          // With `smooth` each channel takes its own byte of v, one gradient each. Otherwise the
          // channels are overlapping windows of the noise, shifted by 3 bits, so that swapped
          // channels show up as differences.
          for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<std::uint8_t>(v >> (smooth ? 8 * c : 3 * c));
          break;
        case 48:
          // With `smooth` the gradient sits in the high byte and the low byte is zero, so cutting
          // a sample to 8 bits loses nothing. Otherwise the factors 3, 4 and 5 keep the channels
          // apart and fill both bytes.
          for (int c = 0; c < 3; ++c)
            mfp::le::Put16(row + 6 * x + 2 * c,
                           static_cast<std::uint16_t>(smooth ? (v >> (8 * c)) << 8 : v * (c + 3) + c));
          break;
      }
    }
  }
  return d;
}

// A decoded image: RGB samples per pixel, top row first, of 8 or 16 bits.
struct Image {
  // `bits` tells the range of the samples in `rgb`: 8-bit values are held as 0 to 255 and not
  // scaled up.
  int width = 0, height = 0, bits = 8;
  std::vector<std::uint16_t> rgb;
  double xPelsPerMeter = 0;  // 0: the file holds none
  // For a width of 37, green at x = 2, y = 1 is element (37 + 2) * 3 + 1 = 118.
  std::uint16_t At(int x, int y, int c) const { return rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c]; }
};

// What the DIB shows, in `bits` per sample.
Image Expected(TestDib& d, int bits) {
  const BITMAPINFOHEADER& h = d.Header();
  Image im;
  im.width = h.biWidth;
  im.height = std::abs(h.biHeight);
  im.bits = bits;
  const std::size_t rowBytes = (static_cast<std::size_t>(im.width) * h.biBitCount + 31) / 32 * 4;
  for (int y = 0; y < im.height; ++y) {
    // A positive height means the bottom row is stored first, so of 6 rows the top one is stored
    // row 5. With a negative height the order is already top first.
    const std::uint8_t* row = d.bits.data() + rowBytes * (h.biHeight > 0 ? im.height - 1 - y : y);
    for (int x = 0; x < im.width; ++x) {
      std::uint16_t s[3];
      if (h.biBitCount <= 8) {
        const unsigned i = h.biBitCount == 8 ? row[x] : (row[x / 8] >> (7 - x % 8)) & 1;
        const RGBQUAD q = d.Colours()[i];
        s[0] = q.rgbRed, s[1] = q.rgbGreen, s[2] = q.rgbBlue;
      } else if (h.biBitCount == 16) {
        s[0] = s[1] = s[2] = mfp::le::Get16(row + 2 * x);
      } else if (h.biBitCount == 24) {
        s[0] = row[3 * x + 2], s[1] = row[3 * x + 1], s[2] = row[3 * x];
      } else {
        // Red comes first in the result but last in the pixel: c = 0 reads at offset 4, c = 2 at
        // offset 0.
        for (int c = 0; c < 3; ++c) s[c] = mfp::le::Get16(row + 6 * x + 2 * (2 - c));
      }
      const bool wide = h.biBitCount == 16 || h.biBitCount == 48;
      // Cuts instead of rounding, as 0x12FF becomes 0x12, since the 8-bit formats are expected to
      // keep the high byte. Samples that are 8 bits wide pass unchanged.
      for (auto v : s) im.rgb.push_back(static_cast<std::uint16_t>(wide && bits == 8 ? v >> 8 : v));
    }
  }
  return im;
}

// A file that cannot be opened gives an empty string, which the readers below turn down by their
// size checks.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// ---- Readers ----

using mfp::le::Get16;
using mfp::le::Get32;

// Strict reader for uncompressed, bottom-up files. A depth other than 24 or 8 is read as 1 bit per
// pixel.
std::optional<Image> ReadBmp(const std::string& file) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(file.data());
  // 54 bytes are the file header of 14 and the info header of 40. The size test comes first so
  // that the field reads stay inside the string; the size stored in the file must match the real
  // one.
  if (file.size() < 54 || file.compare(0, 2, "BM") != 0 || Get32(b + 2) != file.size()) return std::nullopt;
  const std::uint32_t off = Get32(b + 10);
  const auto* h = b + 14;
  Image im;
  im.width = static_cast<int>(Get32(h + 4));
  im.height = static_cast<int>(Get32(h + 8));
  const unsigned depth = Get16(h + 14);
  im.xPelsPerMeter = static_cast<std::int32_t>(Get32(h + 24));
  const std::size_t rowBytes = (static_cast<std::size_t>(im.width) * depth + 31) / 32 * 4;
  // Checks that all rows lie inside the file before the loop reads them.
  if (off + rowBytes * im.height > file.size()) return std::nullopt;
  // The colour table follows the 40-byte info header, in entries of four bytes with blue first.
  const auto* table = h + 40;
  for (int y = 0; y < im.height; ++y) {
    const auto* row = b + off + rowBytes * (im.height - 1 - y);
    for (int x = 0; x < im.width; ++x) {
      if (depth == 24) {
        im.rgb.insert(im.rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
      } else {
        const unsigned i = depth == 8 ? row[x] : (row[x / 8] >> (7 - x % 8)) & 1;
        im.rgb.insert(im.rgb.end(), {table[4 * i + 2], table[4 * i + 1], table[4 * i]});
      }
    }
  }
  return im;
}

// Accepts only files with the 26-byte footer, with a colour map just for type 1, and with nothing
// left over between the parts.
std::optional<Image> ReadTga(const std::string& file) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(file.data());
  // The signature takes 17 characters and a closing zero byte, so it starts 18 bytes before the
  // end.
  if (file.size() < 18 + 26 || file.compare(file.size() - 18, 17, "TRUEVISION-XFILE.") != 0) return std::nullopt;
  const unsigned type = b[2], depth = b[16], mapLength = Get16(b + 5);
  Image im;
  im.width = Get16(b + 12);
  im.height = Get16(b + 14);
  // A zero descriptor means bottom row first and no alpha bits, which the row arithmetic below
  // relies on. Map entries must be 24 bits wide, as they are read in steps of three bytes.
  if (b[17] != 0 || (type == 1) != (b[1] == 1) || (type == 1 && b[7] != 24)) return std::nullopt;
  const auto* map = b + 18 + b[0];
  const auto* pixels = map + (type == 1 ? 3 * mapLength : 0);
  const std::size_t bytes = static_cast<std::size_t>(im.width) * im.height * (depth / 8);
  // The parts have to add up to the file exactly: 37 by 6 pixels of 24 bits without an ID field
  // are 18 + 666 + 26 = 710 bytes.
  if (static_cast<std::size_t>(pixels - b) + bytes + 26 != file.size()) return std::nullopt;
  for (int y = 0; y < im.height; ++y) {
    // TGA rows have no padding, so the stride is just width times bytes per pixel; the last row in
    // the file is the top one.
    const auto* row = pixels + static_cast<std::size_t>(im.height - 1 - y) * im.width * (depth / 8);
    for (int x = 0; x < im.width; ++x) {
      if (type == 2) {
        im.rgb.insert(im.rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
      } else if (type == 3) {
        im.rgb.insert(im.rgb.end(), {row[x], row[x], row[x]});
      } else {
        const auto* e = map + 3 * row[x];
        im.rgb.insert(im.rgb.end(), {e[2], e[1], e[0]});
      }
    }
  }
  return im;
}

std::optional<Image> ReadPcx(const std::string& file) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(file.data());
  // Byte 2 is the encoding, and 1 stands for the run lengths decoded below.
  if (file.size() < 128 || b[0] != 0x0A || b[2] != 1) return std::nullopt;
  const unsigned depth = b[3], planes = b[65], line = Get16(b + 66);
  Image im;
  // The header holds the last column and row, not the size, so a width of 37 is stored as 36. The
  // origin is taken to be 0.
  im.width = Get16(b + 8) + 1;
  im.height = Get16(b + 10) + 1;
  // PCX holds dots per inch: 300 / 0.0254 is about 11811 pixels per metre.
  im.xPelsPerMeter = Get16(b + 12) / 0.0254;
  std::vector<std::uint8_t> data;
  std::size_t at = 128;
  // Each row consists of one line per plane, and `line` includes any padding at its end.
  const std::size_t want = static_cast<std::size_t>(line) * planes * im.height;
  while (data.size() < want && at < file.size()) {
    std::uint8_t v = b[at++];
    std::size_t n = 1;
    // A byte with its two top bits set is a count for the byte after it: 0xC5 0x20 stands for five
    // bytes of 0x20. Anything lower stands for itself.
    if (v >= 0xC0) {
      n = v & 0x3F;
      // A count as the very last byte has no value to repeat, so the file is rejected instead of
      // being read past its end.
      if (at >= file.size()) return std::nullopt;
      v = b[at++];
    }
    data.insert(data.end(), n, v);
  }
  // Catches data that ends early and also a last run that goes beyond the image.
  if (data.size() != want) return std::nullopt;
  const std::uint8_t* palette = nullptr;
  if (depth == 8 && planes == 1) {
    // The 256-colour palette is a marker byte and 768 bytes of colours, 769 in all, and must
    // follow the pixels directly and end the file.
    if (file.size() != at + 769 || b[at] != 0x0C) return std::nullopt;
    palette = b + at + 1;
  } else if (at != file.size()) {
    return std::nullopt;
  }
  for (int y = 0; y < im.height; ++y) {
    const auto* row = data.data() + static_cast<std::size_t>(y) * line * planes;
    for (int x = 0; x < im.width; ++x) {
      if (planes == 3) {
        // The planes follow each other within a row, red first: with 38 bytes per line, pixel 2 is
        // made of bytes 2, 40 and 78.
        im.rgb.insert(im.rgb.end(), {row[x], row[line + x], row[2 * line + x]});
      } else if (depth == 8) {
        const auto* e = palette + 3 * row[x];
        im.rgb.insert(im.rgb.end(), {e[0], e[1], e[2]});
      } else {
        // Two-colour images take their colours from the header palette at offset 16, so index 1 is
        // bytes 19 to 21.
        const auto* e = b + 16 + 3 * ((row[x / 8] >> (7 - x % 8)) & 1);
        im.rgb.insert(im.rgb.end(), {e[0], e[1], e[2]});
      }
    }
  }
  return im;
}

std::optional<Image> ReadTiff(const std::filesystem::path& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return std::nullopt;
  std::uint32_t w = 0, h = 0;
  std::uint16_t bps = 0, spp = 0, photometric = 0, unit = 0, *r = nullptr, *g = nullptr, *bl = nullptr;
  float xres = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  // The three arrays belong to the TIFF handle, so they may be used only until TIFFClose.
  const bool palette = photometric == PHOTOMETRIC_PALETTE && TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &bl);
  Image im;
  im.width = static_cast<int>(w);
  im.height = static_cast<int>(h);
  // 1-bit samples are widened to 0 or 255 below, so they count as 8 bits.
  im.bits = palette ? 8 : bps == 16 ? 16 : 8;
  // Without either tag the value stays 0, which NoResolutionWritesNone looks for.
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit))
    im.xPelsPerMeter = unit == RESUNIT_CENTIMETER ? xres * 100.0 : xres / 0.0254;
  std::vector<std::uint8_t> line(TIFFScanlineSize(tif));
  for (std::uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) != 1) {
      TIFFClose(tif);
      return std::nullopt;
    }
    for (std::uint32_t x = 0; x < w; ++x) {
      auto sample = [&](unsigned i) -> std::uint16_t {
        // libtiff returns samples in the order of the host, which agrees with Get16 on a
        // little-endian machine.
        if (bps == 16) return Get16(line.data() + 2 * i);
        if (bps == 8) return line[i];
        return (line[i / 8] >> (7 - i % 8)) & 1;
      };
      if (spp == 3) {
        for (unsigned c = 0; c < 3; ++c) im.rgb.push_back(sample(3 * x + c));
      } else if (palette) {
        const unsigned i = sample(x);
        // The high byte gives back the 8-bit colour, as the writer stored each value times 257:
        // 0x8080 becomes 0x80.
        im.rgb.insert(im.rgb.end(), {std::uint16_t(r[i] >> 8), std::uint16_t(g[i] >> 8), std::uint16_t(bl[i] >> 8)});
      } else {
        std::uint16_t v = sample(x);
        if (bps == 1) v = v ? 255 : 0;
        // Turns the scale round so that 0 is black, as in the DIB's colours. This comes after
        // 1-bit samples are widened, so a set bit goes from 255 to 0.
        if (photometric == PHOTOMETRIC_MINISWHITE) v = static_cast<std::uint16_t>((bps == 16 ? 65535 : 255) - v);
        im.rgb.insert(im.rgb.end(), {v, v, v});
      }
    }
  }
  TIFFClose(tif);
  return im;
}

std::optional<Image> ReadPng(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Stays empty until the last step inside the setjmp block, so a library error leads to the
  // shared clean-up and an empty result.
  std::optional<Image> result;
  if (!setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    // Expansion turns palette images into RGB and 1-bit grey into 8 bits, so the loop below has to
    // handle only depths 8 and 16.
    png_read_png(png, info, PNG_TRANSFORM_EXPAND, nullptr);
    Image im;
    im.width = static_cast<int>(png_get_image_width(png, info));
    im.height = static_cast<int>(png_get_image_height(png, info));
    im.bits = png_get_bit_depth(png, info);
    const unsigned channels = png_get_channels(png, info);
    png_uint_32 xppm = 0, yppm = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER) im.xPelsPerMeter = xppm;
    png_bytepp rows = png_get_rows(png, info);
    for (int y = 0; y < im.height; ++y)
      for (int x = 0; x < im.width; ++x)
        for (unsigned c = 0; c < 3; ++c) {
          // Grey images have one channel, and leaving out `c` repeats it for red, green and blue.
          const unsigned i = x * channels + (channels == 3 ? c : 0);
          // The high byte comes first in PNG samples of 16 bits.
          im.rgb.push_back(im.bits == 16 ? static_cast<std::uint16_t>(rows[y][2 * i] << 8 | rows[y][2 * i + 1])
                                         : rows[y][i]);
        }
    result = im;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return result;
}

struct JpegReadError {
  // First member, so that the error handler in ReadJpeg can cast the manager's pointer to the
  // whole struct.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

std::optional<Image> ReadJpeg(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  jpeg_decompress_struct cinfo{};
  JpegReadError error{};
  cinfo.err = jpeg_std_error(&error.manager);
  // Replaces libjpeg's default, which ends the process; a broken file then fails just its own
  // test.
  error.manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegReadError*>(c->err)->jump, 1); };
  std::optional<Image> result;
  if (!setjmp(error.jump)) {
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    Image im;
    im.width = static_cast<int>(cinfo.output_width);
    im.height = static_cast<int>(cinfo.output_height);
    // Only unit 1, dots per inch, counts as a resolution; files with no unit keep 0.
    if (cinfo.density_unit == 1) im.xPelsPerMeter = cinfo.X_density / 0.0254;
    std::vector<std::uint8_t> line(cinfo.output_width * cinfo.output_components);
    // libjpeg advances output_scanline with each row it delivers, which is what ends the loop.
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = line.data();
      jpeg_read_scanlines(&cinfo, &row, 1);
      for (int x = 0; x < im.width; ++x)
        for (int c = 0; c < 3; ++c) im.rgb.push_back(line[x * cinfo.output_components + (cinfo.output_components == 3 ? c : 0)]);
    }
    jpeg_finish_decompress(&cinfo);
    result = im;
  }
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return result;
}

std::optional<Image> ReadGif(const std::filesystem::path& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif) return std::nullopt;
  std::optional<Image> result;
  // DGifSlurp decodes the whole file at once. The reader wants a single image and a global map,
  // the layout that WriteGif produces.
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1 && gif->SColorMap) {
    Image im;
    im.width = gif->SWidth;
    im.height = gif->SHeight;
    const GifByteType* px = gif->SavedImages[0].RasterBits;
    const ColorMapObject* map = gif->SColorMap;
    for (int i = 0; i < im.width * im.height; ++i) {
      // An index beyond the map falls back to colour 0, so that a bad file shows as a wrong pixel
      // and not as a read outside the map.
      const GifColorType c = map->Colors[px[i] < map->ColorCount ? px[i] : 0];
      im.rgb.insert(im.rgb.end(), {c.Red, c.Green, c.Blue});
    }
    result = im;
  }
  DGifCloseFile(gif, &error);
  return result;
}

// ---- The table ----

struct Case {
  const char* extension;
  unsigned bitCount;
  Table table;
};

// Formats that keep 16-bit samples.
bool Keeps16(const std::string& ext, unsigned bitCount) {
  return (ext == "tif" || ext == "png") && (bitCount == 16 || bitCount == 48);
}

// Largest difference per sample the format may show: JPEG is lossy, and
// GIF reduces colour to a 6-level cube.
int Tolerance(const std::string& ext, unsigned bitCount) {
  if (ext == "jpg") return 16;
  // Cube levels are 51 apart, so the nearest one is at most 25 away: 25 becomes 0 and 26 becomes
  // 51. The limit leaves one to spare.
  if (ext == "gif" && bitCount >= 24) return 26;
  return 0;
}

std::optional<Image> ReadBack(const std::string& ext, const std::filesystem::path& host) {
  if (ext == "bmp") return ReadBmp(Slurp(host));
  if (ext == "tga") return ReadTga(Slurp(host));
  if (ext == "pcx") return ReadPcx(Slurp(host));
  if (ext == "tif") return ReadTiff(host);
  if (ext == "png") return ReadPng(host);
  if (ext == "jpg") return ReadJpeg(host);
  // Any other extension is taken for GIF, so a new format needs its own line above.
  return ReadGif(host);
}

class WriteImageTable : public mfp::testing::MachineTest, public ::testing::WithParamInterface<Case> {};

TEST_P(WriteImageTable, ReadsBackAsTheDib) {
  const Case c = GetParam();
  const std::string ext = c.extension;
  std::filesystem::create_directories(machine_.Host("C:\\Images"));
  // The upper-case JPG checks that the extension is matched without regard to case.
  const std::string path = "C:\\Images\\Scan." + std::string(ext == "jpg" ? "JPG" : ext);
  // Only JPEG gets the smooth picture, as noise would go far beyond its tolerance. The width of 37
  // leaves padding at the end of rows at each tested depth.
  TestDib dib = MakeDib(c.bitCount, c.table, 37, 6, true, ext == "jpg");
  ASSERT_EQ(WriteImageFile(path.c_str(), dib.Info(), dib.bits.data()), 0u);

  const auto read = ReadBack(ext, machine_.Host(path));
  ASSERT_TRUE(read) << "unreadable " << ext;
  const Image want = Expected(dib, Keeps16(ext, c.bitCount) ? 16 : 8);
  ASSERT_EQ(read->width, want.width);
  ASSERT_EQ(read->height, want.height);
  // Comparing depths makes the test fail if a format that should keep 16 bits falls back to 8.
  ASSERT_EQ(read->bits, want.bits);
  const int tolerance = Tolerance(ext, c.bitCount);
  int worst = 0, wx = 0, wy = 0;
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        const int d = std::abs(read->At(x, y, ch) - want.At(x, y, ch));
        // Keeps just the worst sample and its position, so a bad image gives one message instead
        // of hundreds.
        if (d > worst) worst = d, wx = x, wy = y;
      }
  EXPECT_LE(worst, tolerance) << "at " << wx << "," << wy;
  // ReadTga and ReadGif do not fill in a resolution. For the others, rounding absorbs the small
  // error of converting between units.
  if (ext != "tga" && ext != "gif") {
    EXPECT_EQ(std::lround(read->xPelsPerMeter * 0.0254), 300);
  }
}

// Seven formats times seven depths give 49 cases. The table entry makes no difference at 16, 24
// and 48 bits, where MakeDib writes no colours.
std::vector<Case> AllCases() {
  std::vector<Case> cases;
  const std::pair<unsigned, Table> depths[] = {{1, Table::kGrey},  {1, Table::kInverted}, {8, Table::kGrey},
                                               {8, Table::kColour}, {16, Table::kGrey},    {24, Table::kGrey},
                                               {48, Table::kGrey}};
  for (const char* ext : {"bmp", "tif", "tga", "pcx", "png", "gif", "jpg"})
    for (const auto& [bits, table] : depths) cases.push_back({ext, bits, table});
  return cases;
}

// GoogleTest finds this by the type of its argument and uses it to describe the case when a test
// fails.
void PrintTo(const Case& c, std::ostream* os) { *os << c.extension << " from " << c.bitCount << " bits"; }

// GoogleTest wants unique names made of letters, digits and underscores, so the table is added
// where it tells cases apart: tif1 and tif1inverted, gif8 and gif8colour.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const char* table = info.param.table == Table::kInverted ? "inverted" : info.param.table == Table::kColour ? "colour" : "";
  return std::string(info.param.extension) + std::to_string(info.param.bitCount) + table;
}

INSTANTIATE_TEST_SUITE_P(FormatByDepth, WriteImageTable, ::testing::ValuesIn(AllCases()), CaseName);

// ---- Everything else ----

class WriteImageTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override { std::filesystem::create_directories(machine_.Host("C:\\Images")); }
};

// Top-down DIBs give the same files as their bottom-up twins.
TEST_F(WriteImageTest, TopDownRowsGiveTheSameFile) {
  for (const char* name : {"C:\\Images\\a.bmp", "C:\\Images\\a.png", "C:\\Images\\a.pcx", "C:\\Images\\a.tga"}) {
    TestDib up = MakeDib(24, Table::kGrey, 37, 6, true);
    TestDib down = up;
    // A negative height together with the reversed rows describes the same picture, so the files
    // must match byte for byte.
    down.Header().biHeight = -6;
    const std::size_t rowBytes = up.bits.size() / 6;
    for (int y = 0; y < 6; ++y)
      std::memcpy(down.bits.data() + rowBytes * y, up.bits.data() + rowBytes * (5 - y), rowBytes);
    ASSERT_EQ(WriteImageFile(name, up.Info(), up.bits.data()), 0u);
    // Read before the second call, which writes to the same path and replaces the file.
    const std::string first = machine_.ReadFile(name);
    ASSERT_EQ(WriteImageFile(name, down.Info(), down.bits.data()), 0u);
    EXPECT_EQ(machine_.ReadFile(name), first) << name;
  }
}

// A file with no resolution carries none (TIFF and PNG leave the tags out).
TEST_F(WriteImageTest, NoResolutionWritesNone) {
  TestDib dib = MakeDib(8, Table::kGrey);
  dib.Header().biXPelsPerMeter = dib.Header().biYPelsPerMeter = 0;
  for (const char* ext : {"tif", "png", "jpg", "bmp"}) {
    const std::string path = std::string("C:\\Images\\r.") + ext;
    ASSERT_EQ(WriteImageFile(path.c_str(), dib.Info(), dib.bits.data()), 0u);
    const auto read = ReadBack(ext, machine_.Host(path));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->xPelsPerMeter, 0) << ext;
  }
}

// Bad requests fail with their reason before any file is touched: an
// existing file keeps its bytes.
TEST_F(WriteImageTest, BadRequestsLeaveTheFileAlone) {
  struct Bad {
    const char* what;
    std::string path;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*spoil)(TestDib&);
    DWORD error;
  };
  const Bad cases[] = {
      {"unknown extension", "C:\\Images\\keep.xyz", [](TestDib&) {}, ERROR_NOT_SUPPORTED},
      {"no extension", "C:\\Images\\keep", [](TestDib&) {}, ERROR_NOT_SUPPORTED},
      {"zero width", "C:\\Images\\keep.bmp", [](TestDib& d) { d.Header().biWidth = 0; }, ERROR_BAD_FORMAT},
      {"negative width", "C:\\Images\\keep.png", [](TestDib& d) { d.Header().biWidth = -3; }, ERROR_BAD_FORMAT},
      {"zero height", "C:\\Images\\keep.tif", [](TestDib& d) { d.Header().biHeight = 0; }, ERROR_BAD_FORMAT},
      {"4-bit", "C:\\Images\\keep.bmp", [](TestDib& d) { d.Header().biBitCount = 4; }, ERROR_BAD_FORMAT},
      {"32-bit", "C:\\Images\\keep.jpg", [](TestDib& d) { d.Header().biBitCount = 32; }, ERROR_BAD_FORMAT},
      {"compressed", "C:\\Images\\keep.bmp", [](TestDib& d) { d.Header().biCompression = 1; }, ERROR_BAD_FORMAT},
      {"short header", "C:\\Images\\keep.gif", [](TestDib& d) { d.Header().biSize = 12; }, ERROR_BAD_FORMAT},
      {"too wide for TGA", "C:\\Images\\keep.tga", [](TestDib& d) { d.Header().biWidth = 70000; }, ERROR_NOT_SUPPORTED},
  };
  for (const Bad& bad : cases) {
    // Written afresh for each case, so that "mine" is there to be lost if the request touches the
    // file.
    machine_.WriteFile(bad.path, "mine");
    TestDib dib = MakeDib(8, Table::kGrey);
    bad.spoil(dib);
    EXPECT_EQ(WriteImageFile(bad.path.c_str(), dib.Info(), dib.bits.data()), bad.error) << bad.what;
    EXPECT_EQ(machine_.ReadFile(bad.path), "mine") << bad.what;
  }
  TestDib dib = MakeDib(8, Table::kGrey);
  // Each pointer is null in turn while the other two are valid, so that each check is tested by
  // itself.
  EXPECT_EQ(WriteImageFile(nullptr, dib.Info(), dib.bits.data()), DWORD{ERROR_INVALID_PARAMETER});
  EXPECT_EQ(WriteImageFile("C:\\Images\\n.bmp", nullptr, dib.bits.data()), DWORD{ERROR_INVALID_PARAMETER});
  EXPECT_EQ(WriteImageFile("C:\\Images\\n.bmp", dib.Info(), nullptr), DWORD{ERROR_INVALID_PARAMETER});
  EXPECT_FALSE(std::filesystem::exists(machine_.Host("C:\\Images\\n.bmp")));
}

TEST_F(WriteImageTest, UnwritablePathFails) {
  TestDib dib = MakeDib(24, Table::kGrey);
  EXPECT_EQ(WriteImageFile("C:\\NoSuchFolder\\a.bmp", dib.Info(), dib.bits.data()), DWORD{ERROR_PATH_NOT_FOUND});
  // A file another handle holds without sharing is not replaced.
  machine_.WriteFile("C:\\Images\\held.png", "held");
  // A share mode of 0 shuts out other opens while the handle lives, so WriteImageFile fails when
  // it opens its sink and never gets as far as deleting the file.
  HANDLE held = CreateFileA("C:\\Images\\held.png", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WriteImageFile("C:\\Images\\held.png", dib.Info(), dib.bits.data()), DWORD{ERROR_SHARING_VIOLATION});
  CloseHandle(held);
  EXPECT_EQ(machine_.ReadFile("C:\\Images\\held.png"), "held");
}

// A write that fails half way (here: past the process's file-size limit)
// leaves no file behind.
TEST_F(WriteImageTest, FailedWriteRemovesTheFile) {
  // 600 * 600 * 3 is 1,080,000 bytes of pixels against a limit of 65,536, and the noise compresses
  // poorly, so the compressing formats go past it too.
  TestDib dib = MakeDib(24, Table::kGrey, 600, 600);
  // By default this signal ends the process when a write passes the limit; ignored, the write
  // returns an error instead.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  for (const char* ext : {"bmp", "tif", "tga", "pcx", "png", "gif", "jpg"}) {
    const std::string path = std::string("C:\\Images\\big.") + ext;
    EXPECT_NE(WriteImageFile(path.c_str(), dib.Info(), dib.bits.data()), 0u) << ext;
    EXPECT_FALSE(std::filesystem::exists(machine_.Host(path))) << ext;
  }
  // The checks in the loop are EXPECT and do not leave the test, so a failed one still gets the
  // limit restored for later tests.
  setrlimit(RLIMIT_FSIZE, &old);
}

// The program's way in: Ostrel.dll loaded from its folder and its export
// bound by name.
TEST_F(WriteImageTest, LibraryExportWritesTheFile) {
  const std::string dll = "C:\\WINNT\\Twain_32\\Tam77_00\\Ostrel.dll";
  std::filesystem::create_directories(machine_.Host("C:\\WINNT\\Twain_32\\Tam77_00"));
  // The library must be in the test machine's folder before LoadLibraryA looks for it there.
  machine_.Install(mfp::testing::BinDir() / kOstrelFileName, dll);
  HMODULE module = LoadLibraryA(dll.c_str());
  ASSERT_TRUE(module);
  // The cast has to agree with the signature and calling convention of the exported function, as
  // GetProcAddress returns an untyped pointer.
  auto write = reinterpret_cast<CImageRWWriteImageProc>(GetProcAddress(module, kWriteImageExport));
  ASSERT_TRUE(write);
  TestDib dib = MakeDib(24, Table::kGrey);
  auto rw = std::make_unique<CImageRW>();
  // The export returns 1 for success, the opposite of WriteImageFile's 0.
  EXPECT_EQ(write(rw.get(), "C:\\Images\\Image1.BMP", dib.Info(), dib.bits.data()), 1);
  EXPECT_EQ(rw->LastError(), 0u);
  const auto read = ReadBmp(machine_.ReadFile("C:\\Images\\Image1.BMP"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->rgb, Expected(dib, 8).rgb);
  // A failure is zero, with the reason in the object and the thread.
  rw = std::make_unique<CImageRW>();
  EXPECT_EQ(write(rw.get(), "C:\\Images\\Image2.xyz", dib.Info(), dib.bits.data()), 0);
  EXPECT_EQ(rw->LastError(), DWORD{ERROR_NOT_SUPPORTED});
  EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_SUPPORTED});
  FreeLibrary(module);
}

}  // namespace
