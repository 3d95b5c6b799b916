// mfp raster and mfp sample as a user runs them, on a machine root made by
// mfp setup: a chart and a JPEG print, and every bad input ends with one
// clear line and a non-zero exit.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "platform/testing/setup_root.h"
#include "tools/mfp/raster.h"

namespace {

namespace fs = std::filesystem;

// Drives the mfp program through the shell against a temporary machine root, and calls the image
// decoder directly for the checks that need no machine. The fixture installs the machine and draws
// chart.png before each of its tests, so those tests start from a working root and a good input.
// Run leaves the merged stdout and stderr in output_, and the next Run replaces it, so a test must
// check the text first. Image inputs come from MakeJpeg, PngHeaderOnly or the chart itself, and
// WriteBytes puts them on disk whole or cut short.
fs::path Mfp() {
#ifdef MFP_BIN_DIR
  return fs::path(MFP_BIN_DIR) / "mfp";
#else
  return "mfp";
#endif
}

// A small JPEG of a colour gradient, written with libjpeg: RGB, or with
// four components CMYK.
std::vector<std::uint8_t> MakeJpeg(int width, int height, int components = 3) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * components);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * components];
      // Integer division keeps the ramps below 255: with a width of 96, the last column gets 255 *
      // 95 / 96 = 252.
      p[0] = static_cast<std::uint8_t>(255 * x / width), p[1] = static_cast<std::uint8_t>(255 * y / height), p[2] = 90;
      if (components == 4) p[3] = 20;
    }
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  // The error manager has to be in place before jpeg_create_compress, which may already report
  // through it. The standard one ends the process on a fatal error, so the calls below have no
  // failure to check.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null pointer and a zero size, libjpeg allocates the buffer itself and enlarges it as
  // needed; the caller frees it.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = components;
  info.in_color_space = components == 4 ? JCS_CMYK : JCS_RGB;
  // The defaults are derived from in_color_space, so that field must be set before this call.
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  // jpeg_write_scanlines advances next_scanline, which both ends the loop and picks the next row.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = &rgb[static_cast<std::size_t>(info.next_scanline) * width * components];
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Only finishing flushes the last bytes and settles out and size, so the copy below must come
  // after it and before the free.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// Writes at most `keep` bytes, so a smaller value leaves a cut file and the default writes
// everything. The stream is a temporary that closes at the end of the statement, so the file is
// complete before a command reads it.
void WriteBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes, std::size_t keep = SIZE_MAX) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(std::min(keep, bytes.size())));
}

std::vector<std::uint8_t> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RasterCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/mfp-raster-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    // A failed assertion here ends SetUp, and gtest then skips the test body but still calls
    // TearDown.
    ASSERT_EQ(SetUpMachine(), 0) << output_;
    ASSERT_EQ(Run("sample '" + (dir_ / "chart.png").string() + "' --size 300x420"), 0) << output_;
  }
  void TearDown() override { fs::remove_all(dir_); }

  int Run(const std::string& arguments) {
    // Stdout is redirected first and stderr then joined to it, so a message is found whichever
    // stream it went to.
    const std::string command = "MFP_ROOT='" + (dir_ / "root").string() + "' '" + Mfp().string() + "' " + arguments +
                                " > '" + (dir_ / "out.txt").string() + "' 2>&1";
    // std::system returns a wait status, from which the exit code has to be extracted.
    const int status = WEXITSTATUS(std::system(command.c_str()));
    std::ifstream in(dir_ / "out.txt");
    std::stringstream text;
    text << in.rdbuf();
    output_ = text.str();
    return status;
  }
  // A fresh machine as mfp setup makes it (platform/testing/setup_root.h).
  int SetUpMachine(const std::string& flavour = "2000") {
    // Passing Run as the callback makes the helper's commands use this root and leave their text
    // in output_, which SetUp prints on failure.
    return mfp::testing::InstallMachine(dir_ / "root", flavour, [this](const std::string& a) { return Run(a); });
  }
  // The folder that the program's own messages call C:\WINNT\system32\K770: drive C is the
  // directory c under the root.
  fs::path Model() const { return dir_ / "root/c/WINNT/system32/K770"; }

  fs::path dir_;
  std::string output_;
};

TEST_F(RasterCliTest, PrintsTheChartAndAJpegOntoTheSimulatedPrinter) {
  ASSERT_EQ(Run("raster '" + (dir_ / "chart.png").string() + "' --paper a6 --resolution 300 --out '" +
                (dir_ / "out").string() + "'"),
            0)
      << output_;
  EXPECT_NE(output_.find("every dot fired once"), std::string::npos) << output_;
  EXPECT_NE(output_.find("rows printed"), std::string::npos) << output_;
  EXPECT_TRUE(fs::file_size(dir_ / "out/chart.png.prn") > 0);
  // output_ doubles as the place for the reader's error text, so the assertion below prints it.
  auto printed = mfp::road::ReadImageFile(dir_ / "out/chart.png-printed.png", &output_);
  ASSERT_TRUE(printed) << output_;
  EXPECT_GT(printed->width, 1000);  // A6 at 300 dpi is 1240 wide

  WriteBytes(dir_ / "photo.jpg", MakeJpeg(96, 64));
  ASSERT_EQ(Run("raster '" + (dir_ / "photo.jpg").string() + "' --paper 80x60 --mode six --fit actual --out '" +
                (dir_ / "out").string() + "'"),
            0)
      << output_;
  EXPECT_TRUE(fs::exists(dir_ / "out/photo.jpg-printed.png"));
}

// The start of a PNG of any size, made by hand: the signature, the header
// chunk and an empty data chunk, all the decoder reads before it takes the
// size.
std::vector<std::uint8_t> PngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  // Bitwise CRC-32 as PNG uses it. 0u - (c & 1u) is all ones when the low bit is set and zero
  // otherwise, so the polynomial is applied only for a set bit.
  auto crc = [](const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
      c ^= p[i];
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  // The length counts the data alone, while the checksum covers type and data, so `start` is taken
  // after the length. It is an index because the inserts may move the buffer.
  auto chunk = [&](const char* type, std::vector<std::uint8_t> data) {
    be32(static_cast<std::uint32_t>(data.size()));
    const std::size_t start = bytes.size();
    bytes.insert(bytes.end(), type, type + 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    be32(crc(bytes.data() + start, bytes.size() - start));
  };
  std::vector<std::uint8_t> header;
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<std::uint8_t>(v >> shift));
  // Two sizes of 4 bytes and these 5 make the 13 bytes an IHDR chunk must have.
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
  chunk("IHDR", header);
  chunk("IDAT", {0x78, 0x9C});
  return bytes;
}

TEST(ImageDecoding, RefusesImagesBeyondItsLimitsAndCmykJpegs) {
  std::string error;
  // One past the side limit but only 65,536 pixels, so the pixel limit cannot be what refuses it.
  EXPECT_FALSE(mfp::road::DecodeImage(PngHeaderOnly(65536, 1), &error));
  EXPECT_NE(error.find("too large (65536 x 1 pixels; at most 65535 a side and 100 million pixels)"), std::string::npos)
      << error;
  // Both sides are allowed here, but the product is 100,010,000 pixels, just over the limit.
  EXPECT_FALSE(mfp::road::DecodeImage(PngHeaderOnly(10001, 10000), &error));
  EXPECT_NE(error.find("too large (10001 x 10000 pixels"), std::string::npos) << error;
  // A side of 65535 is within the limits: it gets as far as the missing data.
  EXPECT_FALSE(mfp::road::DecodeImage(PngHeaderOnly(65535, 2), &error));
  // Decoding fails in either case, so only the message shows that the size was accepted.
  EXPECT_EQ(error.find("too large"), std::string::npos) << error;

  const auto jpeg = MakeJpeg(16, 8, 4);
  EXPECT_FALSE(mfp::road::DecodeImage(jpeg, &error));
  EXPECT_EQ(error, "CMYK JPEG images are not supported");
  // The same size with three components decodes, which ties the refusal above to the fourth
  // component.
  const auto rgb = MakeJpeg(16, 8);
  const auto image = mfp::road::DecodeImage(rgb, &error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->width, 16);
  EXPECT_EQ(image->height, 8);
}

TEST_F(RasterCliTest, BadInputsFailWithOneClearLine) {
  const auto png = ReadBytes(dir_ / "chart.png");
  const auto jpeg = MakeJpeg(64, 48);
  // `prepare` runs after the model folder is restored and before the command. The table expects
  // status 1 when an input or machine file fails, and 2 when the command line is wrong.
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string arguments;
    int status;
    const char* message;
  };
  const std::string image = "'" + (dir_ / "image").string() + "' --out '" + (dir_ / "out").string() + "'";
  // The lambdas capture png and jpeg by reference, so both must outlive the loop. Removing
  // httable.bin under two spellings works because fs::remove does not throw for an absent file.
  const Case cases[] = {
      {"missing file", [] {}, "'" + (dir_ / "nothing.png").string() + "'", 1, "no such file"},
      {"not an image", [&] { std::ofstream(dir_ / "image") << "hello, printer\n"; }, image, 1,
       "not a PNG or JPEG image"},
      {"cut PNG", [&] { WriteBytes(dir_ / "image", png, png.size() / 2); }, image, 1, "PNG"},
      {"PNG header only", [&] { WriteBytes(dir_ / "image", png, 30); }, image, 1, "PNG"},
      {"cut JPEG", [&] { WriteBytes(dir_ / "image", jpeg, jpeg.size() / 2); }, image, 1, "damaged JPEG"},
      {"CMYK JPEG", [&] { WriteBytes(dir_ / "image", MakeJpeg(32, 16, 4)); }, image, 1,
       "CMYK JPEG images are not supported"},
      {"missing colour library", [&] { fs::remove(Model() / "Huetone.dll"); },
       "'" + (dir_ / "chart.png").string() + "'", 1, "cannot load C:\\WINNT\\system32\\K770\\Huetone.dll"},
      {"bad colour tables",
       [&] {
         WriteBytes(Model() / "colorsN.lut", {0x40, 0, 0, 0, 5, 0, 0, 0});
       },
       "'" + (dir_ / "chart.png").string() + "'", 1,
       "colorsN.lut: the table directory reaches beyond the end of the file"},
      {"colour tables too long",
       [&] { WriteBytes(Model() / "colorsN.lut", std::vector<std::uint8_t>((1 << 20) + 1, 0)); },
       "'" + (dir_ / "chart.png").string() + "'", 1,
       "colorsN.lut: the colour table file is larger than 1,048,576 bytes"},
      {"missing halftone data", [&] { fs::remove(Model() / "httable.bin"), fs::remove(Model() / "HTTable.bin"); }, "'" + (dir_ / "chart.png").string() + "'",
       1, "httable.bin is missing"},
      {"bad resolution", [] {}, "'" + (dir_ / "chart.png").string() + "' --resolution 400", 2, "bad value '400'"},
      {"paper too small", [] {}, "'" + (dir_ / "chart.png").string() + "' --paper 20x20", 2, "--paper"},
      {"no image", [] {}, "--mode cmyk", 2, "no image given"},
  };
  // One machine for all cases: each case damages at most one file of the
  // model folder, which is put back before the next.
  const fs::path saved = dir_ / "saved-model";
  // The copy must be taken before the first case runs, and outside the model folder, which the
  // loop deletes.
  fs::copy(Model(), saved, fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is emptied first because fs::copy with only the recursive option fails on files
    // that already exist.
    fs::remove_all(Model());
    fs::copy(saved, Model(), fs::copy_options::recursive);
    c.prepare();
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the trace names
    // the one that failed.
    EXPECT_EQ(Run("raster " + c.arguments), c.status) << output_;
    EXPECT_NE(output_.find(c.message), std::string::npos) << output_;
    EXPECT_NE(output_.find("mfp raster: "), std::string::npos) << output_;
  }
}

}  // namespace
