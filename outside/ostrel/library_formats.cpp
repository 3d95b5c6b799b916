// TIFF, PNG, JPEG and GIF through their libraries, writing into the sink.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>

#include "outside/ostrel/encoders.h"

namespace mfp::ostrel {

namespace {

// ---- TIFF ----

FileSink& SinkOf(thandle_t h) { return *static_cast<FileSink*>(h); }

tmsize_t TiffRead(thandle_t h, void* data, tmsize_t size) {
  return static_cast<tmsize_t>(SinkOf(h).Read(data, static_cast<std::size_t>(size)));
}
// libtiff wants a byte count back while the sink reports only success, so a write counts as
// complete or as -1, with no partial count in between.
tmsize_t TiffWrite(thandle_t h, void* data, tmsize_t size) {
  return SinkOf(h).Write(data, static_cast<std::size_t>(size)) ? size : -1;
}
// toff_t is unsigned, so a backward offset arrives wrapped around and the addition wraps it back:
// at position 100, an offset of -20 still gives 80.
toff_t TiffSeek(thandle_t h, toff_t offset, int whence) {
  FileSink& sink = SinkOf(h);
  toff_t to = offset;
  if (whence == SEEK_CUR) to = sink.Tell() + offset;
  if (whence == SEEK_END) to = sink.Size() + offset;
  // A seek to the current position, which is also how a caller asks where it is, succeeds without
  // moving the sink.
  if (to == sink.Tell()) return to;
  return sink.Seek(to) ? to : static_cast<toff_t>(-1);
}
// The sink belongs to the caller, which still has to close it and look at its error, so TIFFClose
// must leave it open.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return SinkOf(h).Size(); }
// Zero tells libtiff that the file cannot be mapped, so it goes through TiffRead instead.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}
// A non-zero result marks the message as handled, which keeps libtiff from passing it on to the
// process-wide handler.
int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The colour map of a palette image, 16 bits per sample.
struct TiffColourMap {
  std::vector<std::uint16_t> r, g, b;
  explicit TiffColourMap(const Dib& dib) : r(dib.colourCount), g(dib.colourCount), b(dib.colourCount) {
    for (unsigned i = 0; i < dib.colourCount; ++i) {
      // Multiplying by 257 repeats the byte in both halves, so the full range is reached: 0 stays
      // 0, 128 becomes 32896 (0x8080) and 255 becomes 65535.
      r[i] = static_cast<std::uint16_t>(dib.colours[i].rgbRed * 257);
      g[i] = static_cast<std::uint16_t>(dib.colours[i].rgbGreen * 257);
      b[i] = static_cast<std::uint16_t>(dib.colours[i].rgbBlue * 257);
    }
  }
};

// ---- PNG ----

struct PngState {
  FileSink* sink;
};

// png_error does not return: it goes through PngError and lands in the setjmp of PngEncode, which
// then returns false.
void PngWrite(png_structp png, png_bytep data, png_size_t size) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (!state->sink->Write(data, size)) png_error(png, "write failed");
}
// An empty function is needed here, because with a null one libpng falls back to its own flush,
// which takes the io pointer for a FILE.
void PngFlush(png_structp) {}
// libpng requires that its error handler never returns. The jump buffer is the one PngEncode
// fills, so errors raised while encoding end there.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// Plain values and a borrowed palette pointer only; the palette has to stay alive in the caller
// until PngEncode returns. paletteSize counts only when palette is set.
struct PngLayout {
  std::uint32_t width, height;
  int depth, type;
  const png_color* palette;  // null: none
  int paletteSize;
  std::int32_t xPelsPerMeter, yPelsPerMeter;
};

// Writes the header and rows 0..height-1 produced by `row`; false on a
// library error. Kept free of objects with destructors, since an error
// leaves it by longjmp.
template <typename RowFn>
bool PngEncode(png_structp png, png_infop info, const PngLayout& l, RowFn& row) {
  // The first pass gets 0 and goes on; an error comes back here with 1. The buffers used by `row`
  // belong to the caller and are released there in the normal way.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, l.width, l.height, l.depth, l.type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (l.palette) png_set_PLTE(png, info, l.palette, l.paletteSize);
  // Both values must be positive, since they are cast to unsigned; with either one zero or
  // negative the file gets no pHYs chunk.
  if (l.xPelsPerMeter > 0 && l.yPelsPerMeter > 0)
    png_set_pHYs(png, info, static_cast<png_uint_32>(l.xPelsPerMeter), static_cast<png_uint_32>(l.yPelsPerMeter),
                 PNG_RESOLUTION_METER);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < l.height; ++y) png_write_row(png, row(y));
  png_write_end(png, info);
  return true;
}

// ---- JPEG ----

struct JpegError {
  // Must stay the first member: libjpeg hands back only a pointer to the manager, and
  // JpegErrorExit casts it to the whole struct to reach `jump`.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default ends the process. The jump leads
// to the setjmp in JpegEncode.
void JpegErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void JpegMessage(j_common_ptr) {}

struct JpegDestination {
  // Must stay first, as the callbacks cast cinfo->dest back to JpegDestination to find the sink
  // and the buffer.
  jpeg_destination_mgr manager;
  FileSink* sink;
  std::uint8_t buffer[64 * 1024];
};

// Marks the whole buffer as free. libjpeg calls it once at the start, and JpegEmpty calls it again
// after each full buffer.
void JpegInit(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
  d->manager.next_output_byte = d->buffer;
  d->manager.free_in_buffer = sizeof d->buffer;
}
// libjpeg calls this when the buffer is full. The entire buffer is written whatever free_in_buffer
// says, because the library does not keep that count current at this point.
boolean JpegEmpty(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
  if (!d->sink->Write(d->buffer, sizeof d->buffer)) ERREXIT(cinfo, JERR_FILE_WRITE);
  JpegInit(cinfo);
  return TRUE;
}
// Writes the tail at the end of the image: with 65000 of the 65536 bytes still free, 536 bytes go
// out. It runs from jpeg_finish_compress, so an image that fails earlier never gets here.
void JpegTerm(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
  if (!d->sink->Write(d->buffer, sizeof d->buffer - d->manager.free_in_buffer)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

struct JpegLayout {
  std::uint32_t width, height;
  int components;
  J_COLOR_SPACE space;
  std::uint16_t xDpi, yDpi;  // 0: none
};

// Compresses rows 0..height-1 produced by `row` and destroys the
// compressor; false on a library error. Free of objects with destructors,
// since an error leaves it by longjmp.
template <typename RowFn>
bool JpegEncode(jpeg_compress_struct* cinfo, JpegError* error, jpeg_destination_mgr* destination,
                const JpegLayout& l, RowFn& row) {
  // Destroying is valid even if the error came from jpeg_create_compress itself, because WriteJpeg
  // passes a zeroed struct and libjpeg skips a memory manager that is null.
  if (setjmp(error->jump)) {
    jpeg_destroy_compress(cinfo);
    return false;
  }
  jpeg_create_compress(cinfo);
  // Has to follow jpeg_create_compress, which clears the struct apart from the error manager and
  // client data.
  cinfo->dest = destination;
  cinfo->image_width = l.width;
  cinfo->image_height = l.height;
  cinfo->input_components = l.components;
  cinfo->in_color_space = l.space;
  // Needs in_color_space to be set already, and resets quality and density, so those two are set
  // after it.
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, 90, TRUE);
  if (l.xDpi && l.yDpi) {
    // Unit 1 means dots per inch. Without it the defaults stay and the file states only an aspect
    // ratio.
    cinfo->density_unit = 1;
    cinfo->X_density = l.xDpi;
    cinfo->Y_density = l.yDpi;
  }
  jpeg_start_compress(cinfo, TRUE);
  for (std::uint32_t y = 0; y < l.height; ++y) {
    // libjpeg takes rows through a non-const pointer but only reads them when compressing, so a
    // row of the DIB itself can be passed.
    JSAMPROW line = const_cast<JSAMPROW>(row(y));
    jpeg_write_scanlines(cinfo, &line, 1);
  }
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return true;
}

// ---- GIF ----

int GifOutput(GifFileType* gif, const GifByteType* data, int size) {
  // giflib compares the result with the length it asked for, so 0 makes the write an error.
  return static_cast<FileSink*>(gif->UserData)->Write(data, static_cast<std::size_t>(size)) ? size : 0;
}

// The colour cube colour images are reduced to: 6 levels per channel.
constexpr unsigned kCubeLevels = 6;
// Rounds to the nearest of the levels 0 to 5: 25 gives (125 + 127) / 255 = 0, 26 gives 257 / 255 =
// 1, and 255 gives 5.
std::uint8_t CubeStep(std::uint8_t v) { return static_cast<std::uint8_t>((v * (kCubeLevels - 1) + 127) / 255); }

}  // namespace

bool WriteTiff(const Dib& dib, FileSink& out) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  // The handlers are set for this one handle, so the process-wide libtiff handlers stay as they
  // are for other users.
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffQuiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuiet, nullptr);
  TIFF* tif = TIFFClientOpenExt("image", "w", &out, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                                TiffUnmap, options);
  TIFFOpenOptionsFree(options);
  if (!tif) {
    out.Fail(ERROR_WRITE_FAULT);
    return false;
  }
  const bool colour = dib.Colour();
  // Identity grey and inverted grey need no colour map, because the photometric tag below says
  // which end is black. Other tables, including grey ones in another order, are stored as
  // palettes.
  const bool palette = dib.Indexed() && (dib.palette == Palette::kColour || dib.palette == Palette::kGrey);
  // This is per sample, not per pixel: 48-bit colour is three samples of 16 and 24-bit colour
  // three of 8.
  const unsigned bitsPerSample = dib.bitCount == 1 ? 1 : dib.bitCount == 16 || dib.bitCount == 48 ? 16 : 8;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, dib.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, dib.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, colour ? 3 : 1);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               colour                                  ? PHOTOMETRIC_RGB
               : palette                               ? PHOTOMETRIC_PALETTE
               : dib.palette == Palette::kInvertedGrey ? PHOTOMETRIC_MINISWHITE
                                                       : PHOTOMETRIC_MINISBLACK);
  TiffColourMap map(dib);
  if (palette) TIFFSetField(tif, TIFFTAG_COLORMAP, map.r.data(), map.g.data(), map.b.data());
  // The default strip size is worked out from the bytes in a scanline, so width, bits and samples
  // per pixel must be set before this.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (dib.xPelsPerMeter > 0 && dib.yPelsPerMeter > 0) {
    // Metres become centimetres: 11811 pixels per metre is stored as 118.11 per centimetre, which
    // is 300 dots per inch.
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(dib.xPelsPerMeter / 100.0));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(dib.yPelsPerMeter / 100.0));
  }
  // A separate buffer keeps the caller's pixels untouched by libtiff, which takes a non-const row.
  // For a width of 37, 24-bit colour needs 111 bytes and 48-bit colour 222.
  std::vector<std::uint8_t> row(colour ? std::size_t{dib.width} * 3 * (bitsPerSample / 8) : dib.rowBytes);
  bool ok = true;
  for (std::uint32_t y = 0; ok && y < dib.height; ++y) {
    const std::uint8_t* stored = dib.Row(y);
    if (dib.bitCount == 24) {
      SwapToRgb8(stored, 24, dib.width, row.data());
    } else if (dib.bitCount == 48) {
      Samples16(stored, dib.width * 3, true, false, row.data());
    } else {
      // Samples in the host's order, as libtiff writes them: the row as stored.
      std::memcpy(row.data(), stored, dib.rowBytes);
    }
    ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
  }
  // TIFFClose returns nothing, so the directory is written explicitly to have a result to check.
  ok = ok && TIFFWriteDirectory(tif) == 1;
  TIFFClose(tif);
  if (!ok) out.Fail(ERROR_WRITE_FAULT);
  // Asking the sink as well catches a write that failed inside TIFFClose.
  return ok && !out.Failed();
}

bool WritePng(const Dib& dib, FileSink& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    // Reached with png null or with only info missing; libpng accepts a pointer to a null struct
    // here.
    png_destroy_write_struct(&png, nullptr);
    out.Fail(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  PngState state{&out};
  png_set_write_fn(png, &state, PngWrite, PngFlush);
  // PNG grey always has 0 as black, so inverted grey goes through a palette here, unlike in TIFF.
  const bool palette = dib.Indexed() && dib.palette != Palette::kIdentityGrey;
  const int depth = dib.bitCount == 1 ? 1 : dib.bitCount == 16 || dib.bitCount == 48 ? 16 : 8;
  const int type = dib.Colour() ? PNG_COLOR_TYPE_RGB : palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY;
  std::vector<png_color> colours(dib.colourCount);
  std::vector<std::uint8_t> row(dib.Colour() ? std::size_t{dib.width} * 3 * (depth / 8) : dib.rowBytes);
  if (palette) {
    for (unsigned i = 0; i < dib.colourCount; ++i)
      colours[i] = {dib.colours[i].rgbRed, dib.colours[i].rgbGreen, dib.colours[i].rgbBlue};
  }
  auto produce = [&](std::uint32_t y) -> const std::uint8_t* {
    const std::uint8_t* stored = dib.Row(y);
    switch (dib.bitCount) {
      case 16:
        Samples16(stored, dib.width, false, true, row.data());
        return row.data();
      case 24:
        SwapToRgb8(stored, 24, dib.width, row.data());
        return row.data();
      case 48:
        // PNG stores 16-bit samples with the high byte first, hence the last argument differs from
        // the one in WriteTiff.
        Samples16(stored, dib.width * 3, true, true, row.data());
        return row.data();
      default:
        // For 1 and 8 bits the DIB row is already a PNG row, with the leftmost pixel in the
        // highest bit, so it goes out without a copy.
        return stored;
    }
  };
  const PngLayout layout{dib.width,   dib.height, depth, type, palette ? colours.data() : nullptr,
                         static_cast<int>(colours.size()), dib.xPelsPerMeter, dib.yPelsPerMeter};
  const bool ok = PngEncode(png, info, layout, produce);
  // PngEncode returns normally even after a library error, so this one call frees both structs on
  // either path.
  png_destroy_write_struct(&png, &info);
  if (!ok) out.Fail(ERROR_WRITE_FAULT);
  return ok && !out.Failed();
}

bool WriteJpeg(const Dib& dib, FileSink& out) {
  jpeg_compress_struct cinfo{};
  JpegError error{};
  // The error manager has to be in place before JpegEncode creates the compressor, since creating
  // it can already raise an error.
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegErrorExit;
  error.manager.output_message = JpegMessage;
  auto destination = std::make_unique<JpegDestination>();
  destination->sink = &out;
  destination->manager.init_destination = JpegInit;
  destination->manager.empty_output_buffer = JpegEmpty;
  destination->manager.term_destination = JpegTerm;
  // Colour tables that are not grey give colour images.
  const bool colour = dib.Colour() || (dib.Indexed() && dib.palette == Palette::kColour);
  std::vector<std::uint8_t> row(std::size_t{dib.width} * (colour ? 3 : 1));
  std::uint8_t levels[256];
  // `levels` is filled only for indexed images, and only the default branch of `produce` reads it.
  if (dib.Indexed()) GreyLevels(dib, levels);
  auto produce = [&](std::uint32_t y) -> const std::uint8_t* {
    const std::uint8_t* stored = dib.Row(y);
    switch (dib.bitCount) {
      case 16:
        GreyHighBytes(stored, dib.width, row.data());
        return row.data();
      case 24:
        // The row goes out in its stored order, because JCS_EXT_BGR, a libjpeg-turbo extension,
        // accepts blue first.
        return stored;
      case 48:
        ColourHighBytes(stored, dib.width, row.data());
        return row.data();
      default:
        if (colour) {
          IndicesToRgb(dib, stored, row.data());
        } else if (dib.bitCount == 8 && dib.palette == Palette::kIdentityGrey) {
          // Each index already equals its grey level, so the stored row serves as the sample row.
          return stored;
        } else {
          MapIndices(stored, dib.bitCount, dib.width, levels, row.data());
        }
        return row.data();
    }
  };
  const JpegLayout layout{dib.width,
                          dib.height,
                          colour ? 3 : 1,
                          // Colour DIB rows are blue, green, red; expanded tables give red first.
                          !colour ? JCS_GRAYSCALE : dib.Indexed() ? JCS_RGB : JCS_EXT_BGR,
                          DotsPerInch(dib.xPelsPerMeter),
                          DotsPerInch(dib.yPelsPerMeter)};
  const bool ok = JpegEncode(&cinfo, &error, &destination->manager, layout, produce);
  if (!ok) out.Fail(ERROR_WRITE_FAULT);
  return ok && !out.Failed();
}

bool WriteGif(const Dib& dib, FileSink& out) {
  // Indexed images keep their table; 16-bit grey takes a grey ramp, colour
  // images the colour cube.
  GifColorType colours[256] = {};
  // giflib takes only powers of two as map sizes, so the 216 cube colours sit in a map of 256
  // whose remaining entries stay black.
  const unsigned count = dib.bitCount == 1 ? 2 : 256;
  for (unsigned i = 0; i < 256; ++i) {
    if (dib.Indexed()) {
      if (i < dib.colourCount) colours[i] = {dib.colours[i].rgbRed, dib.colours[i].rgbGreen, dib.colours[i].rgbBlue};
    } else if (dib.bitCount == 16) {
      colours[i] = {GifByteType(i), GifByteType(i), GifByteType(i)};
    } else if (i < kCubeLevels * kCubeLevels * kCubeLevels) {
      // Gives 0, 51, 102, 153, 204 and 255, the values that the steps of CubeStep stand for.
      auto level = [](unsigned v) { return static_cast<GifByteType>(v * 255 / (kCubeLevels - 1)); };
      // Undoes the index formula of the pixel loop: 123 gives red 3, green 2 and blue 3, and 3 *
      // 36 + 2 * 6 + 3 is 123 again.
      colours[i] = {level(i / 36), level(i / 6 % 6), level(i % 6)};
    }
  }
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifOutput, &error);
  if (!gif) {
    out.Fail(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(count), colours);
  bool ok = map && EGifPutScreenDesc(gif, static_cast<int>(dib.width), static_cast<int>(dib.height), 8, 0, map) ==
                       GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, static_cast<int>(dib.width), static_cast<int>(dib.height), false, nullptr) ==
                GIF_OK;
  std::vector<GifPixelType> row(dib.width);
  std::uint8_t identity[256];
  for (unsigned i = 0; i < 256; ++i) identity[i] = static_cast<std::uint8_t>(i);
  for (std::uint32_t y = 0; ok && y < dib.height; ++y) {
    const std::uint8_t* stored = dib.Row(y);
    if (dib.bitCount == 8) {
      std::memcpy(row.data(), stored, dib.width);  // the library masks the row in place
    } else if (dib.bitCount == 1) {
      MapIndices(stored, 1, dib.width, identity, row.data());
    } else if (dib.bitCount == 16) {
      GreyHighBytes(stored, dib.width, row.data());
    } else {
      // Blue, green, red; of 16-bit samples the high bytes.
      const bool wide = dib.bitCount == 48;
      // Samples are stored low byte first, so the high bytes of a 48-bit pixel are at offsets 1, 3
      // and 5.
      const unsigned step = wide ? 6 : 3, b = wide ? 1 : 0, g = wide ? 3 : 1, r = wide ? 5 : 2;
      // Red 255, green 128 and blue 0 become steps 5, 3 and 0, so index 198, which the map shows
      // as 255, 153, 0.
      for (std::uint32_t x = 0; x < dib.width; ++x, stored += step)
        row[x] = static_cast<GifPixelType>(CubeStep(stored[r]) * 36 + CubeStep(stored[g]) * 6 + CubeStep(stored[b]));
    }
    ok = EGifPutLine(gif, row.data(), static_cast<int>(dib.width)) == GIF_OK;
  }
  // Stands before `&& ok` because the call also frees `gif` and must run after a failed row too.
  ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
  // giflib made its own copy for the screen, so this map is still ours to free; null is accepted.
  GifFreeMapObject(map);
  if (!ok) out.Fail(ERROR_WRITE_FAULT);
  return ok && !out.Failed();
}

}  // namespace mfp::ostrel
