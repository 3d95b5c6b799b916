// The image a scan writes, row by row as the rows come from the source:
// a PNG or a TIFF (1 to 48 bits a pixel) with its resolution. Only the row
// at hand is held, so a scan's memory is that of its bands, whatever the
// image's size. The rows go to a temporary file beside the named one,
// which takes its name once the image is whole (an OutputFile): a scan
// that fails leaves no part of an image and keeps the file that was there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tools/mfp/output_file.h"

namespace mfp::cli {

struct ImageShape {
  std::uint32_t width = 0, height = 0;
  std::uint32_t bits = 24;     // a pixel: 1, 8, 16, 24 or 48
  std::uint32_t channels = 3;  // 3 colour, 1 gray or black and white
  double dpi = 0;
  std::uint32_t SampleBits() const { return bits == 1 ? 1 : bits / channels; }
  // The bytes of a row in the file, packed.
  std::uint64_t RowBytes() const { return (std::uint64_t{width} * channels * SampleBits() + 7) / 8; }
  // The most bytes the file can take: its rows uncompressed, with a PNG's
  // filter byte a row and what deflate adds to stored blocks.
  std::uint64_t MostFileBytes() const;
};

// Why the image cannot be written, before a row of it is read; empty when
// it can. Its file must fit `freeBytes`, the free room of the disk that
// `folder` (a name as shown) is on; a native transfer's bitmap, the whole
// image at once, must be one a bitmap's 32-bit size describes.
std::string ImageRoomRefusal(const ImageShape& shape, bool native, std::uint64_t freeBytes, const std::string& folder);

// Whether the name asks for a TIFF (.tif, .tiff); anything else is a PNG.
bool IsTiffName(const std::string& path);

class ScanImageFile {
 public:
  // Rows as the source hands them: colour samples B, G, R; 16-bit samples
  // little-endian; 1-bit rows the first pixel in bit 7.
  ScanImageFile(std::filesystem::path path, const ImageShape& shape);
  ~ScanImageFile();  // the unfinished file is removed
  ScanImageFile(const ScanImageFile&) = delete;
  ScanImageFile& operator=(const ScanImageFile&) = delete;

  // False with one line in *error.
  bool Open(std::string* error);
  // The next row, RowBytes() bytes of `row`.
  bool Row(const std::uint8_t* row, std::string* error);
  // Every row written: the file takes its name.
  bool Finish(std::string* error);
  std::uint32_t rows() const { return rows_; }
  std::uint64_t RowBytes() const { return shape_.RowBytes(); }

 private:
  struct Png;
  struct Tiff;
  void Abandon();
  // "cannot write OUT" with what errno says.
  std::string WriteFailed() const;

  std::filesystem::path path_;
  ImageShape shape_;
  OutputFile output_;
  std::unique_ptr<Png> png_;
  std::unique_ptr<Tiff> tiff_;
  std::uint32_t rows_ = 0;
};

}  // namespace mfp::cli
