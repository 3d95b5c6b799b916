// WriteImage per format on a letter page scanned at 300 dpi (2550 x 3300),
// 24-bit colour and 8-bit grey, written to /dev/shm, beside the library
// called directly with the same settings (a plain fwrite of the finished
// file's bytes for BMP, TGA and PCX, which have none). Each WriteImage case
// also reports the peak memory one write adds (measured in a child
// process), against the image's own size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "outside/ostrel/encoders.h"
#include "platform/machine/control.h"

namespace {

namespace fs = std::filesystem;
using mfp::ostrel::Format;

constexpr int kWidth = 2550, kHeight = 3300;
constexpr double kPixels = double(kWidth) * kHeight;
// The format argument indexes this table and is also cast to Format, so the order here must follow
// that enum.
constexpr const char* kExtensions[] = {"bmp", "tif", "tga", "pcx", "png", "gif", "jpg"};

// A page-like scan: paper white with grain, lines of dark "text" strokes
// and a colour photograph in the middle third.
struct Page {
  // A header with room for 256 colours, kept at that size for the 24-bit page too.
  std::vector<std::uint8_t> info = std::vector<std::uint8_t>(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
  std::vector<std::uint8_t> bits;
  std::size_t rowBytes = 0;
  unsigned bitCount = 0;

  // Draws the whole page from a fixed seed, so every run encodes the same pixels and figures can
  // be compared between runs.
  explicit Page(unsigned bits_) : bitCount(bits_) {
    auto& h = *reinterpret_cast<BITMAPINFOHEADER*>(info.data());
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = kWidth;
    // A positive height means a bottom-up DIB: the last row of the page comes first in `bits`.
    h.biHeight = kHeight;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bitCount);
    // 11811 pixels per metre is 300 dpi (300 / 0.0254).
    h.biXPelsPerMeter = h.biYPelsPerMeter = 11811;
    auto* colours = reinterpret_cast<RGBQUAD*>(info.data() + sizeof(BITMAPINFOHEADER));
    for (unsigned i = 0; i < 256; ++i) colours[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
    const unsigned channels = bitCount / 8;
    // DIB rows are padded to a multiple of 4 bytes: 2550 pixels take 7652 bytes at 24 bits (7650
    // used) and 2552 at 8 bits.
    rowBytes = (std::size_t{kWidth} * bitCount + 31) / 32 * 4;
    bits.assign(rowBytes * kHeight, 0);
    std::uint32_t seed = 1;
    for (int y = 0; y < kHeight; ++y) {
      std::uint8_t* row = bits.data() + rowBytes * (kHeight - 1 - y);
      // Text occupies 30 rows of every 100: rows 0 to 29, 100 to 129 and so on.
      const bool textLine = (y / 50) % 2 == 0 && (y % 50) < 30;
      for (int x = 0; x < kWidth; ++x) {
        // The generator steps once per pixel, not per channel, so both pages get the same grain.
        // Unsigned overflow simply wraps.
        seed = seed * 1103515245 + 12345;
        // Three bits of the seed less 3 give a grain from -3 to 4.
        const int grain = static_cast<int>((seed >> 16) & 7) - 3;
        int rgb[3];
        if (y > kHeight / 3 && y < 2 * kHeight / 3 && x > 300 && x < kWidth - 300) {
          rgb[0] = (x * 255) / kWidth;
          rgb[1] = (y * 255) / kHeight;
          rgb[2] = 255 - ((x + y) * 255) / (kWidth + kHeight);
        } else if (textLine && (x * 7 + y) % 23 < 6 && x > 200 && x < kWidth - 200) {
          rgb[0] = rgb[1] = rgb[2] = 30;
        } else {
          rgb[0] = rgb[1] = rgb[2] = 245;
        }
        for (unsigned c = 0; c < channels; ++c) {
          // `rgb` is red first but DIB pixels are blue first, hence 2 - c. The grey page takes
          // rgb[0], so its photograph is the left-to-right ramp alone.
          const int v = rgb[channels == 3 ? 2 - c : 0] + grain;
          row[x * channels + c] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
      }
    }
  }
  BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(info.data()); }
  // Takes y from the top of the page and undoes the bottom-up storage: Row(0) is the last row in
  // `bits`. The direct writers use it to go down the page.
  const std::uint8_t* Row(int y) const { return bits.data() + rowBytes * (kHeight - 1 - y); }
};

// Both pages are built on the first call and kept for the whole process. Callers fetch theirs
// before the timed loop, so the drawing is not measured.
Page& PageOf(unsigned bitCount) {
  static Page grey(8), colour(24);
  return bitCount == 8 ? grey : colour;
}

// A machine root in /dev/shm, so that the figures are the writers' own.
struct Scratch {
  fs::path dir;
  Scratch() {
    // mkdtemp writes the generated name over the Xs, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/dev/shm/ostrel-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    std::string error;
    // The root must exist before it is made current. It gets its own subdirectory, which keeps the
    // direct writers' files beside it and not inside.
    mfp::platform::CreateMachineRoot(dir / "root", mfp::platform::DefaultSettings(mfp::platform::Flavour::Windows2000),
                                     &error);
    mfp::platform::SetMachineRoot(dir / "root");
  }
  ~Scratch() { fs::remove_all(dir); }
  std::string Host(const char* name) const { return (dir / name).string(); }
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

void NsPerPixel(benchmark::State& state) {
  // An inverted rate is time divided by the count. The count is in units of 1e9 pixels, so the
  // result reads as nanoseconds: 84.15 ms for a page of 8.415 million pixels shows as 10.
  state.counters["ns_per_px"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPixels * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::string OstrelPath(int format) { return std::string("C:\\out.") + kExtensions[format]; }

// Peak memory one write adds beyond what the process held, in MiB.
double ExtraPeakMiB(int format, Page& page) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  // Empties the stdio buffers first, so the child does not inherit pending output that could be
  // printed twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    long pages = 0;
    // The first field of statm is the total size; reading twice into the same variable keeps the
    // second.
    std::ifstream("/proc/self/statm") >> pages >> pages;  // resident
    // Pages are turned into KiB, the unit Linux uses for ru_maxrss.
    const double before = pages * double(::sysconf(_SC_PAGESIZE)) / 1024.0;
    mfp::ostrel::WriteImageFile(OstrelPath(format).c_str(), page.Info(), page.bits.data());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double extra = (static_cast<double>(usage.ru_maxrss) - before) / 1024.0;
    // The child then leaves through _exit, which runs no static destructors; a normal exit would
    // delete the scratch directory the parent still uses.
    [[maybe_unused]] auto n = ::write(fds[1], &extra, sizeof extra);
    ::_exit(0);
  }
  ::close(fds[1]);
  double extra = -1;
  // The parent has closed its own write end, so a child that dies early gives end of file here
  // instead of a read that blocks for ever.
  if (::read(fds[0], &extra, sizeof extra) != sizeof extra) extra = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return extra;
}

void WriteImage(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  Page& page = PageOf(static_cast<unsigned>(state.range(1)));
  // Called only for its effect: it sets up the machine root that `path` is resolved in.
  TheScratch();
  const std::string path = OstrelPath(format);
  for (auto _ : state) {
    if (mfp::ostrel::WriteImageFile(path.c_str(), page.Info(), page.bits.data()) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  NsPerPixel(state);
  // Measured after the timed loop, so the fork and the extra write do not count in the time.
  state.counters["extra_peak_MiB"] = ExtraPeakMiB(format, page);
  // Row padding included: about 24.1 MiB for the colour page and 8.0 for the grey.
  state.counters["image_MiB"] = static_cast<double>(page.bits.size()) / (1024.0 * 1024.0);
  state.SetLabel(kExtensions[format]);
}

// ---- The libraries called directly ----

void DirectTiff(const Page& page, const char* path) {
  TIFF* tif = TIFFOpen(path, "w");
  const bool colour = page.bitCount == 24;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, colour ? 3 : 1);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  // libtiff derives the default strip from the scanline size, so width, depth and samples must be
  // set before this.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
  // 118.11 pixels per centimetre is the same 300 dpi.
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 118.11f);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 118.11f);
  std::vector<std::uint8_t> row(page.rowBytes);
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* in = page.Row(y);
    if (colour) {
      for (int x = 0; x < kWidth; ++x) {
        // TIFF's RGB samples are red first, so blue and red change places through a row buffer;
        // the shared page stays untouched.
        row[3 * x] = in[3 * x + 2];
        row[3 * x + 1] = in[3 * x + 1];
        row[3 * x + 2] = in[3 * x];
      }
    } else {
      std::memcpy(row.data(), in, kWidth);
    }
    TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(tif);
}

void DirectPng(const Page& page, const char* path) {
  FILE* f = std::fopen(path, "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no handlers given, libpng reports a fatal error by jumping back to this point, which
  // frees its structures and closes the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return;
  }
  png_init_io(png, f);
  const bool colour = page.bitCount == 24;
  png_set_IHDR(png, info, kWidth, kHeight, 8, colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  // Makes libpng swap the channels as it writes, so the blue-first page rows can be passed as they
  // are.
  if (colour) png_set_bgr(png);
  for (int y = 0; y < kHeight; ++y) png_write_row(png, page.Row(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

void DirectJpeg(const Page& page, const char* path) {
  FILE* f = std::fopen(path, "wb");
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  // The error manager must be in place before jpeg_create_compress, which may already report
  // through it. The standard one ends the process on a fatal error.
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = page.bitCount == 24 ? 3 : 1;
  // JCS_EXT_BGR is a libjpeg-turbo extension that takes blue-first rows without a swap here.
  cinfo.in_color_space = page.bitCount == 24 ? JCS_EXT_BGR : JCS_GRAYSCALE;
  // The defaults depend on in_color_space, so they follow it; the quality and density set below
  // would be overwritten if they came earlier.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  cinfo.density_unit = 1;
  cinfo.X_density = cinfo.Y_density = 300;
  jpeg_start_compress(&cinfo, TRUE);
  for (int y = 0; y < kHeight; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(page.Row(y));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(f);
}

// GIF of the grey page (the colour page's indices are made once, outside
// the timing: the library only compresses).
void DirectGif(const Page& page, const char* path, const std::vector<std::uint8_t>& indices) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path, false, &error);
  GifColorType colours[256];
  // A grey ramp serves both pages: the compressor works on the indices, whatever colours they
  // stand for.
  for (int i = 0; i < 256; ++i) colours[i] = {GifByteType(i), GifByteType(i), GifByteType(i)};
  ColorMapObject* map = GifMakeMapObject(256, colours);
  EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr);
  std::vector<GifPixelType> row(kWidth);
  for (int y = 0; y < kHeight; ++y) {
    // Grey pixels serve directly as indices. The colour page's indices are packed without row
    // padding, so their stride is kWidth and not rowBytes.
    std::memcpy(row.data(), page.bitCount == 8 ? page.Row(y) : indices.data() + std::size_t(y) * kWidth, kWidth);
    EGifPutLine(gif, row.data(), kWidth);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
}

void PlainWrite(const std::string& bytes, const char* path) {
  FILE* f = std::fopen(path, "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Prepares everything the direct writers need before the loop: the scratch root, the finished
// file's bytes and, for a colour GIF, its palette indices. Only the library call or the plain
// write is timed.
void Direct(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  Page& page = PageOf(static_cast<unsigned>(state.range(1)));
  Scratch& scratch = TheScratch();
  const std::string path = scratch.Host((std::string("direct.") + kExtensions[format]).c_str());
  // The finished file, for the formats written by hand.
  mfp::ostrel::WriteImageFile(OstrelPath(format).c_str(), page.Info(), page.bits.data());
  std::ifstream made(*mfp::platform::HostPath(std::string_view(OstrelPath(format))), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(made), {}};
  std::vector<std::uint8_t> indices;
  if (format == static_cast<int>(Format::kGif) && page.bitCount == 24) {
    int error = 0;
    // Decodes the GIF just written to get one palette index per pixel, so that DirectGif
    // compresses the same indices without doing any colour reduction.
    GifFileType* gif = DGifOpenFileName(mfp::platform::HostPath(std::string_view(OstrelPath(format)))->c_str(), &error);
    if (gif && DGifSlurp(gif) == GIF_OK)
      indices.assign(gif->SavedImages[0].RasterBits, gif->SavedImages[0].RasterBits + std::size_t{kWidth} * kHeight);
    DGifCloseFile(gif, &error);
  }
  for (auto _ : state) {
    switch (static_cast<Format>(format)) {
      case Format::kTiff: DirectTiff(page, path.c_str()); break;
      case Format::kPng: DirectPng(page, path.c_str()); break;
      case Format::kJpeg: DirectJpeg(page, path.c_str()); break;
      case Format::kGif: DirectGif(page, path.c_str(), indices); break;
      // BMP, TGA and PCX come here.
      default: PlainWrite(bytes, path.c_str()); break;
    }
  }
  NsPerPixel(state);
  state.SetLabel(kExtensions[format]);
}

// Seven formats at two depths make 14 cases for each benchmark, colour first. The argument order
// is what range(0) and range(1) rely on.
void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"format", "bits"});
  for (int bits : {24, 8})
    for (int format = 0; format < 7; ++format) b->Args({format, bits});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(WriteImage)->Apply(Cases);
BENCHMARK(Direct)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
