// Reading the images mfp raster prints: PNG through libpng's simplified
// reader, JPEG through libjpeg with its errors turned into messages. Both
// decoders get the whole file in memory and are told its length, and the
// size a header claims is checked before anything is allocated for it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <jpeglib.h>
#include <png.h>
// clang-format on

#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "tools/mfp/raster.h"

namespace mfp::road {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool SizeAcceptable(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels, std::string* error) {
  if (width == 0 || height == 0) {
    *error = "the image has no pixels";
    return false;
  }
  if (width > 65535 || height > 65535 || width * height > maxPixels) {
    *error = "the image is too large (" + std::to_string(width) + " x " + std::to_string(height) +
             " pixels; at most 65535 a side and " + std::to_string(maxPixels / 1000000) + " million pixels)";
    return false;
  }
  return true;
}

std::optional<RgbImage> DecodePng(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels, std::string* error) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    *error = std::string("not a readable PNG: ") + png.message;
    return std::nullopt;
  }
  if (!SizeAcceptable(png.width, png.height, maxPixels, error)) {
    png_image_free(&png);
    return std::nullopt;
  }
  png.format = PNG_FORMAT_RGB;
  RgbImage image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  // Transparent pixels are laid on white paper.
  const png_color white{255, 255, 255};
  if (!png_image_finish_read(&png, &white, image.rgb.data(), 0, nullptr)) {
    *error = std::string("damaged PNG: ") + png.message;
    png_image_free(&png);
    return std::nullopt;
  }
  return image;
}

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool damaged;  // a warning about the data: a damaged or cut file
};

void JpegErrorExit(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

// Warnings (level -1) tell of damaged or missing data, which libjpeg would
// otherwise paper over with grey; trace messages are dropped.
void JpegWarning(j_common_ptr info, int level) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  if (level >= 0 || error->damaged) return;
  (*info->err->format_message)(info, error->message);
  error->damaged = true;
}

// Everything that must survive a longjmp lives outside this function's
// frame: the image is the caller's, and no object with a destructor is
// made between setjmp and the end of decoding.
bool DecodeJpegInto(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels, RgbImage& image, std::string* error) {
  jpeg_decompress_struct info;
  JpegError jerr;
  info.err = jpeg_std_error(&jerr.manager);
  jerr.manager.error_exit = JpegErrorExit;
  jerr.manager.emit_message = JpegWarning;
  jerr.message[0] = 0;
  jerr.damaged = false;
  if (setjmp(jerr.jump)) {
    *error = std::string("damaged JPEG: ") + jerr.message;
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (jerr.damaged) {
    *error = std::string("damaged JPEG: ") + jerr.message;
    jpeg_destroy_decompress(&info);
    return false;
  }
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    *error = "CMYK JPEG images are not supported";
    jpeg_destroy_decompress(&info);
    return false;
  }
  if (!SizeAcceptable(info.image_width, info.image_height, maxPixels, error)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  if (info.output_components != 3 || info.output_width != info.image_width || info.output_height != info.image_height) {
    *error = "unexpected JPEG output format";
    jpeg_destroy_decompress(&info);
    return false;
  }
  image.width = static_cast<int>(info.output_width);
  image.height = static_cast<int>(info.output_height);
  image.rgb.assign(static_cast<std::size_t>(image.width) * 3 * static_cast<std::size_t>(image.height), 255);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.Row(static_cast<int>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (jerr.damaged) {
    *error = std::string("damaged JPEG: ") + jerr.message;
    return false;
  }
  return true;
}

}  // namespace

std::optional<RgbImage> DecodeImage(std::span<const std::uint8_t> bytes, std::string* error, std::uint64_t maxPixels) {
  if (bytes.size() >= sizeof kPngSignature && std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0)
    return DecodePng(bytes, maxPixels, error);
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    RgbImage image;
    if (!DecodeJpegInto(bytes, maxPixels, image, error)) return std::nullopt;
    return image;
  }
  *error = "not a PNG or JPEG image";
  return std::nullopt;
}

std::optional<RgbImage> ReadImageFile(const std::filesystem::path& file, std::string* error) {
  // A PNG or JPEG of the largest accepted image stays far below this.
  constexpr std::size_t kMaxFileSize = std::size_t{1} << 30;
  std::string bytes;
  switch (platform::ReadWholeHostFile(file, kMaxFileSize, &bytes, error)) {
    case platform::FileRead::kRead: break;
    case platform::FileRead::kTooLarge:
      *error = platform::ShownName(file.string()) + ": larger than 1 GiB";
      return std::nullopt;
    default: return std::nullopt;
  }
  std::string why;
  auto image = DecodeImage(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), &why);
  if (!image) *error = platform::ShownName(file.string()) + ": " + why;
  return image;
}

}  // namespace mfp::road
