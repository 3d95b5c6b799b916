/*
 * Checks whether a scanned image can be written, then writes it as a PNG or an uncompressed TIFF,
 * one row at a time. Open picks the format from the final name and sets up one of two writers on
 * the temporary file; Row passes each row to whichever exists, and Finish closes it and commits
 * the file. Open must succeed before Row is called, and Finish commits only when the count of
 * accepted rows equals the height. Both writers close through their destructors, so giving up at
 * any stage is just a reset.
 */
#include "tools/mfp/scan_image.h"

#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/kernel/shown_name.h"

namespace mfp::cli {

namespace fs = std::filesystem;

std::uint64_t ImageShape::MostFileBytes() const {
  const std::uint64_t rows = (RowBytes() + 1) * height;
  // Stored deflate blocks add 5 bytes to every 64 KiB at worst; the
  // headers and chunks of either format are far below 64 KiB.
  return rows + rows / 65535 * 5 + (64u << 10);
}

namespace {

// A size as a user reads it: bytes, KB, MB or GB (of 1000).
std::string Size(std::uint64_t bytes) {
  char text[32];
  const double b = static_cast<double>(bytes);
  if (bytes < 1000) std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  else if (bytes < 1000000) std::snprintf(text, sizeof text, "%.0f KB", b / 1e3);
  else if (bytes < 1000000000) std::snprintf(text, sizeof text, "%.1f MB", b / 1e6);
  else std::snprintf(text, sizeof text, "%.1f GB", b / 1e9);
  return text;
}

}  // namespace

std::string ImageRoomRefusal(const ImageShape& shape, bool native, std::uint64_t freeBytes, const std::string& folder) {
  const std::string size = std::to_string(shape.width) + " x " + std::to_string(shape.height) + " pixels";
  // A bitmap pads each row to 4 bytes, so this differs from the packed RowBytes(): 33 pixels of 1
  // bit take (33 + 31) / 32 * 4 = 8 bytes, not 5.
  const std::uint64_t bitmap = (std::uint64_t{shape.width} * shape.bits + 31) / 32 * 4 * shape.height;
  // The header and a palette of 256 colours come before the bits.
  if (native && bitmap > 0xFFFFFFFFu - 2048)
    return "the image (" + size + ", " + Size(bitmap) +
           ") is too large for one bitmap: scan it with --xfer memory, or a smaller frame or resolution";
  const std::uint64_t most = shape.MostFileBytes();
  if (most > freeBytes)
    return "no space left on device for the image (" + size + ", up to " + Size(most) + ") in " + folder + " (" +
           Size(freeBytes) + " free): a smaller frame or a lower resolution";
  return "";
}

bool IsTiffName(const std::string& path) {
  for (const char* ext : {".tif", ".tiff"}) {
    const std::size_t n = std::strlen(ext);
    // The comparison is case-sensitive, so "a.TIF" becomes a PNG, and a bare ".tif" with nothing
    // before it does not count.
    if (path.size() > n && path.compare(path.size() - n, n, ext) == 0) return true;
  }
  return false;
}

// libpng reports its errors by a jump back to the call that made the
// failing call: every member that calls it sets the jump first, and holds
// nothing that needs destroying across it.
struct ScanImageFile::Png {
  FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Png() {
    // Does nothing while png is still null, so a half-opened writer can be destroyed too. libpng
    // does not close the FILE it was given, hence the fclose.
    png_destroy_write_struct(&png, &info);
    if (file) std::fclose(file);
  }
};

struct ScanImageFile::Tiff {
  TIFF* tif = nullptr;
  std::vector<std::uint8_t> row;
  ~Tiff() {
    if (tif) TIFFClose(tif);
  }
};

ScanImageFile::ScanImageFile(fs::path path, const ImageShape& shape) : path_(path), shape_(shape), output_(path) {}

// The writers close before the temporary file goes (OutputFile's end).
ScanImageFile::~ScanImageFile() { Abandon(); }

void ScanImageFile::Abandon() {
  png_.reset();
  tiff_.reset();
}

std::string ScanImageFile::WriteFailed() const {
  // errno is read first, because building the message may change it.
  const int e = errno;
  return "cannot write " + platform::ShownName(path_.string()) + (e ? ": " + ErrnoText(e) : std::string());
}

namespace {

// Opens the PNG's file and writes its header; false when libpng failed it.
bool StartPng(png_structp png, png_infop info, FILE* file, const ImageShape& s) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  const int depth = static_cast<int>(s.SampleBits());
  png_set_IHDR(png, info, s.width, s.height, depth, s.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // PNG stores whole pixels per metre and an inch is 0.0254 m: 300 dpi gives 11811.02, stored as
  // 11811.
  const auto perMeter = static_cast<png_uint_32>(s.dpi * 10000 / 254 + 0.5);
  png_set_pHYs(png, info, perMeter, perMeter, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  // The rows arrive little-endian and PNG wants big-endian, so the swap holds on any machine. It
  // comes after png_write_info because libpng checks the depth that writing the header records.
  if (depth == 16) png_set_swap(png);
  if (s.channels == 3) png_set_bgr(png);
  return true;
}

bool PngRow(png_structp png, const std::uint8_t* row) {
  // The jump StartPng set died when that function returned, so it is set anew for each row.
  if (setjmp(png_jmpbuf(png))) return false;
  // libpng copies the row before it changes anything in it.
  png_write_row(png, const_cast<png_bytep>(row));
  return true;
}

bool EndPng(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, info);
  return true;
}

// Without a handler of its own libpng would print warnings to stderr.
void QuietPngWarning(png_structp, png_const_charp) {}

}  // namespace

bool ScanImageFile::Open(std::string* error) {
  const std::string shown = platform::ShownName(path_.string());
  if (shape_.width == 0 || shape_.height == 0) {
    *error = "the source announced an empty image";
    return false;
  }
  if (!output_.Open(error)) return false;
  const std::string temp = output_.temp().string();
  // The final name decides, not the temporary one.
  if (IsTiffName(path_.string())) {
    tiff_ = std::make_unique<Tiff>();
    // Beyond 4 GiB the classic format ends: the large one (BigTIFF) takes it.
    const bool big = shape_.MostFileBytes() > 0xFFFFFFFFull - (1u << 20);
    // A colour image of 40000 x 40000 at 24 bits needs about 4.8 GB and gets "w8"; one of 30000 x
    // 30000, about 2.7 GB, stays classic.
    tiff_->tif = TIFFOpen(temp.c_str(), big ? "w8" : "w");
    if (!tiff_->tif) {
      *error = WriteFailed();
      return false;
    }
    TIFF* tif = tiff_->tif;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, shape_.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, shape_.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, shape_.channels);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, shape_.SampleBits());
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, shape_.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // With one row to a strip, libtiff need not gather several rows before it writes.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(shape_.dpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(shape_.dpi));
    // Sized once here; Row copies exactly this many bytes from its caller.
    tiff_->row.resize(shape_.RowBytes());
    return true;
  }
  png_ = std::make_unique<Png>();
  png_->file = std::fopen(temp.c_str(), "wb");
  if (!png_->file) {
    *error = WriteFailed();
    return false;
  }
  png_->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, QuietPngWarning);
  png_->info = png_->png ? png_create_info_struct(png_->png) : nullptr;
  if (!png_->info || !StartPng(png_->png, png_->info, png_->file, shape_)) {
    *error = "cannot write the PNG " + shown;
    return false;
  }
  return true;
}

bool ScanImageFile::Row(const std::uint8_t* row, std::string* error) {
  // An extra row is refused without abandoning the file, so the rows already taken can still be
  // finished.
  if (rows_ >= shape_.height) {
    *error = "the source sent more rows than its image has";
    return false;
  }
  bool ok = false;
  if (png_) {
    ok = PngRow(png_->png, row);
  } else if (tiff_) {
    // Colour rows become R, G, B and 16-bit samples the machine's order,
    // as libtiff takes them.
    std::vector<std::uint8_t>& out = tiff_->row;
    std::memcpy(out.data(), row, out.size());
    // This is 0 for 1-bit rows, which have one channel and so skip both loops below. With three
    // channels it must be at least 1, or the loop would never advance.
    const std::size_t sampleBytes = shape_.SampleBits() / 8;
    if (shape_.channels == 3) {
      // Only the first and third samples trade places: at 48 bits the step is 6, bytes 0-1 swap
      // with 4-5, and 2-3 stay.
      for (std::size_t x = 0; x + 3 * sampleBytes <= out.size(); x += 3 * sampleBytes)
        std::swap_ranges(&out[x], &out[x] + sampleBytes, &out[x + 2 * sampleBytes]);
    }
    if constexpr (std::endian::native == std::endian::big) {
      if (sampleBytes == 2)
        for (std::size_t x = 0; x + 1 < out.size(); x += 2) std::swap(out[x], out[x + 1]);
    }
    ok = TIFFWriteScanline(tiff_->tif, out.data(), rows_, 0) == 1;
  }
  if (!ok) {
    *error = WriteFailed();
    Abandon();
    return false;
  }
  // A failed row is not counted, so a later Finish finds the image short and cannot commit it.
  ++rows_;
  return true;
}

bool ScanImageFile::Finish(std::string* error) {
  if (rows_ != shape_.height) {
    *error = "the image came short: " + std::to_string(rows_) + " of its " + std::to_string(shape_.height) + " rows";
    Abandon();
    return false;
  }
  // Stays false when no writer is open, so a second Finish fails instead of committing again.
  bool ok = false;
  // Cleared so that a failure which sets no errno is not reported with the text of an older one.
  errno = 0;
  if (png_) {
    ok = EndPng(png_->png, png_->info);
    png_destroy_write_struct(&png_->png, &png_->info);
    // Buffered bytes may reach the disk only at fclose, so its result counts. It stands before "&&
    // ok" so the file is closed even when EndPng failed.
    ok = std::fclose(png_->file) == 0 && ok;
    png_->file = nullptr;
    png_.reset();
  } else if (tiff_) {
    TIFF* tif = tiff_->tif;
    // Cleared so that the destructor does not close the same handle again.
    tiff_->tif = nullptr;
    // TIFFClose returns nothing, so the flush before it is where a failed write shows.
    ok = TIFFFlush(tif) == 1;
    TIFFClose(tif);
    tiff_.reset();
  }
  if (!ok) {
    *error = WriteFailed();
    return false;
  }
  // Reached only with the writer closed, so the temporary file is complete when it takes its name.
  return output_.Commit(error);
}

}  // namespace mfp::cli
