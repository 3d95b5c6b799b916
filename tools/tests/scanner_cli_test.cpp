// mfp scanner on a machine set up by mfp setup, which installs the data
// source with its outside libraries and catalogue.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/win32.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/testing/setup_root.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace {

namespace fs = std::filesystem;

class ScannerCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mfp-scan-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    ASSERT_EQ(SetUpMachine(), 0) << out_;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // mfp on the virtual clock: the fixed waits of the data source (a second
  // and more for its interface to close, half a second before the
  // scanner's library is unloaded) pass at once.
  int Run(const std::string& args) {
    std::string command = "MFP_CLOCK=virtual MFP_ROOT='" + (dir_ / "root").string() + "' '" +
                          (mfp::testing::BinDir() / "mfp").string() + "' " + args + " > '" +
                          (dir_ / "out.txt").string() + "' 2>&1";
    int code = WEXITSTATUS(std::system(command.c_str()));
    std::ifstream in(dir_ / "out.txt");
    std::stringstream text;
    text << in.rdbuf();
    out_ = text.str();
    return code;
  }
  // A fresh machine as mfp setup makes it (platform/testing/setup_root.h).
  int SetUpMachine(const std::string& flavour = "2000") {
    return mfp::testing::InstallMachine(dir_ / "root", flavour, [this](const std::string& a) { return Run(a); });
  }
  bool Has(const std::string& text) const { return out_.find(text) != std::string::npos; }
  fs::path dir_;
  std::string out_;
};

TEST_F(ScannerCliTest, SetupInstallsTheDataSourceFolder) {
  const fs::path folder = dir_ / "root" / "c" / "WINNT" / "Twain_32" / "Tam77_00";
  // Windows names are found whatever their case (the installer writes MESSAGE.MSG).
  auto has = [&](std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::string found = entry.path().filename().string();
      for (char& c : found) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (found == name) return true;
    }
    return false;
  };
  for (const char* name : {"TamraScan.ds", "Brennas.dll", "Lutora.dll", "RastilS.dll", "Rastil16S.dll", "Dravel.dll",
                           "message.msg"}) {
    EXPECT_TRUE(has(name)) << name;
  }
}

TEST_F(ScannerCliTest, ShowSetAndReset) {
  ASSERT_EQ(Run("scanner"), 0) << out_;
  EXPECT_TRUE(Has("model=K770 Scanner\n")) << out_;
  EXPECT_TRUE(Has("holder=flatbed\n")) << out_;
  ASSERT_EQ(Run("scanner set dpi=1200 bed=8.5x14 warmup=3"), 0) << out_;
  ASSERT_EQ(Run("scanner model 8140 Flat"), 2) << "one word";
  ASSERT_EQ(Run("scanner model \"8140 Flat\""), 0) << out_;
  ASSERT_EQ(Run("scanner holder negative"), 0) << out_;
  ASSERT_EQ(Run("scanner next 1 0xFFFF002C"), 0) << out_;
  ASSERT_EQ(Run("scanner show"), 0) << out_;
  for (const char* line : {"model=8140 Flat\n", "dpi=1200\n", "bed=8.5x14\n", "warmup=3\n", "holder=negative\n",
                           "next.1=0xFFFF002C\n"}) {
    EXPECT_TRUE(Has(line)) << line << out_;
  }
  ASSERT_EQ(Run("scanner next 1 none"), 0) << out_;
  ASSERT_EQ(Run("scanner show"), 0);
  EXPECT_FALSE(Has("next.1")) << out_;

  // What it refuses, with the reason.
  EXPECT_EQ(Run("scanner set dpi=9"), 2);
  EXPECT_TRUE(Has("dpi: 50 to 4800")) << out_;
  EXPECT_EQ(Run("scanner set colour=red"), 2);
  EXPECT_TRUE(Has("unknown setting colour")) << out_;
  EXPECT_EQ(Run("scanner page nowhere.bmp"), 1);
  EXPECT_TRUE(Has("nowhere.bmp")) << out_;

  ASSERT_EQ(Run("scanner reset"), 0);
  ASSERT_EQ(Run("scanner"), 0);
  EXPECT_TRUE(Has("dpi=600\n")) << out_;
  ASSERT_EQ(Run("scanner log"), 0);
  EXPECT_EQ(out_, "");
}

}  // namespace

namespace {

// A scan without the interface through the source manager: both
// transfers write the PNG; a bad option is one clear line.
TEST_F(ScannerCliTest, ScanWritesThePageAsAPng) {
  for (const char* xfer : {"memory", "native"}) {
    const fs::path out = dir_ / (std::string(xfer) + ".png");
    ASSERT_EQ(Run("scan '" + out.string() + "' --type gray --dpi 50 --frame 0,0,2,1 --xfer " + xfer), 0) << out_;
    EXPECT_TRUE(Has("100 x 50 pixels, 8 bits a pixel, 50 dpi")) << out_;
    std::ifstream in(out, std::ios::binary);
    char signature[8] = {};
    in.read(signature, 8);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
  }
  // Without a frame the whole bed: 8.5 x 11.7 inches.
  ASSERT_EQ(Run("scan '" + (dir_ / "bed.png").string() + "' --type gray --dpi 50"), 0) << out_;
  EXPECT_TRUE(Has("425 x 585 pixels")) << out_;
  // A bad command line: the problem on the first line, the usage after it.
  auto first = [&] { return out_.substr(0, out_.find('\n') + 1); };
  EXPECT_EQ(Run("scan out.png --xfer file"), 2);
  EXPECT_EQ(first(), "mfp scan: --xfer takes memory or native\n");
  EXPECT_NE(out_.find("usage: mfp scan OUT.png"), std::string::npos) << out_;
  EXPECT_EQ(Run("scan out.bmp"), 2);
  EXPECT_EQ(first(), "mfp scan: the output file must end in .png or .tif\n");
  EXPECT_EQ(Run("scan out.tif --blur 3"), 2);
  EXPECT_EQ(first(), "mfp scan: --blur needs a whole number from 0 to 2\n");
}

// TIFF images of each depth carry their size, samples and resolution;
// colour rows are R, G, B.
TEST_F(ScannerCliTest, ScanWritesTiffsFromOneTo48Bits) {
  struct Case {
    const char* options;
    std::uint16_t samples, bits;
  };
  for (const Case& c : {Case{"--type bw", 1, 1}, Case{"--type gray", 1, 8}, Case{"--type color --invert", 3, 8},
                        Case{"--type color --xfer native --wizard 3", 3, 8}, Case{"--type gray --bits 16", 1, 16},
                        Case{"--type color --bits 16 --xfer native", 3, 16}}) {
    const fs::path out = dir_ / "out.tif";
    ASSERT_EQ(Run("scan '" + out.string() + "' --dpi 50 --frame 0,0,2,1 " + c.options), 0) << out_;
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    ASSERT_TRUE(tif) << c.options;
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 0, bits = 0, unit = 0;
    float xres = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
    EXPECT_EQ(width, 100u) << c.options;
    EXPECT_EQ(height, 50u);
    EXPECT_EQ(samples, c.samples);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(unit, RESUNIT_INCH);
    EXPECT_FLOAT_EQ(xres, 50);
    if (samples == 3) {
      // The test page's red rises across the page: the last pixel of a row
      // is redder than the first (bluer for the inverted page).
      std::vector<std::uint8_t> row(TIFFScanlineSize(tif));
      ASSERT_EQ(TIFFReadScanline(tif, row.data(), 0, 0), 1);
      const std::size_t last = 99 * 3 * (bits / 8) + (bits / 8 - 1);  // the high byte of the last red
      const std::size_t first = bits / 8 - 1;
      if (std::string(c.options).find("--invert") != std::string::npos) {
        EXPECT_LT(row[last], row[first]);
      } else {
        EXPECT_GT(row[last], row[first]) << c.options;
      }
    }
    TIFFClose(tif);
  }
}

}  // namespace

namespace {

// An original of 120 x 60 pixels (0.2 x 0.1 inch on the bed): its left
// half black, its right half white.
std::vector<std::uint8_t> HalfBlack() {
  std::vector<std::uint8_t> rgb(120 * 60 * 3, 255);
  for (int y = 0; y < 60; ++y) std::fill_n(rgb.begin() + y * 360, 180, 0);
  return rgb;
}

bool WritePng(const fs::path& file, const std::vector<std::uint8_t>& rgb) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 120;
  image.height = 60;
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, file.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

bool WriteJpeg(const fs::path& file, const std::vector<std::uint8_t>& rgb) {
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return false;
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, out);
  info.image_width = 120;
  info.image_height = 60;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + info.next_scanline * 360);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(out) == 0;
}

// A gray PNG's first row.
std::vector<std::uint8_t> FirstRow(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return {};
  image.format = PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  pixels.resize(image.width);
  return pixels;
}

// A bitmap file header and info header with the given size and bits, and
// `pixelBytes` bytes after them.
std::string BmpHead(std::int32_t width, std::int32_t height, std::uint16_t bits, std::size_t pixelBytes) {
  std::string b = "BM";
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b += static_cast<char>(v >> (8 * i));
  };
  put(static_cast<std::uint32_t>(54 + pixelBytes), 4), put(0, 4), put(54, 4), put(40, 4);
  put(static_cast<std::uint32_t>(width), 4), put(static_cast<std::uint32_t>(height), 4), put(1, 2), put(bits, 2);
  for (int i = 0; i < 6; ++i) put(0, 4);
  return b + std::string(pixelBytes, '\x7f');
}

// mfp scanner page and scan-to --original take BMP, PNG and JPEG originals
// alike; a damaged one is refused in one line with exit code 1, and the
// bed keeps what it had.
TEST_F(ScannerCliTest, OriginalsAreBmpPngOrJpegAndDamagedOnesAreRefused) {
  ASSERT_TRUE(WritePng(dir_ / "half.png", HalfBlack()));
  ASSERT_TRUE(WriteJpeg(dir_ / "half.jpg", HalfBlack()));
  for (const char* name : {"half.png", "half.jpg"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Run("scanner page '" + (dir_ / name).string() + "'"), 0) << out_;
    const fs::path out = dir_ / "scan.png";
    ASSERT_EQ(Run("scan '" + out.string() + "' --type gray --dpi 100 --frame 0,0,0.2,0.1"), 0) << out_;
    const std::vector<std::uint8_t> row = FirstRow(out);
    ASSERT_EQ(row.size(), 20u);
    EXPECT_LT(row[2], 20);
    EXPECT_GT(row[17], 235);
  }
  ASSERT_EQ(Run("scanner show"), 0);
  const std::string placed = out_.substr(out_.find("image="));

  struct Damaged {
    const char* what;
    std::string bytes;
  };
  const Damaged damaged[] = {
      {"cut short", BmpHead(100, 100, 24, 3000)},
      {"60000 x 60000", BmpHead(60000, 60000, 24, 100)},
      {"negative height", BmpHead(100, -60000, 24, 30000)},
      {"no bits a pixel", BmpHead(100, 100, 0, 100)},
      {"no image", "just some words\n"},
  };
  for (const Damaged& d : damaged) {
    SCOPED_TRACE(d.what);
    const fs::path file = dir_ / "damaged.bmp";
    std::ofstream(file, std::ios::binary) << d.bytes;
    EXPECT_EQ(Run("scanner page '" + file.string() + "'"), 1);
    EXPECT_TRUE(out_.starts_with("mfp scanner: ")) << out_;
    EXPECT_EQ(std::count(out_.begin(), out_.end(), '\n'), 1) << out_;
    EXPECT_EQ(Run("scan-to file 'C:\\scan.bmp' --original '" + file.string() + "'"), 1);
    EXPECT_TRUE(out_.starts_with("mfp scan-to: ")) << out_;
    EXPECT_EQ(std::count(out_.begin(), out_.end(), '\n'), 1) << out_;
  }
  ASSERT_EQ(Run("scanner show"), 0);
  EXPECT_EQ(out_.substr(out_.find("image=")), placed);
}

}  // namespace

namespace {

// scan-to file takes the paths a user gives: a Windows path of the machine,
// a host path under the machine root (its Windows path), and any other host
// path, written through the machine's temporary folder and copied out.
TEST_F(ScannerCliTest, ScanToFileWritesWhereverTheUserNamesTheFile) {
  const fs::path root = dir_ / "root";
  const std::string options = " --dpi 30 --mode gray --frame 0,0,1,1 --pages 2";
  ASSERT_EQ(Run("scan-to file 'C:\\a.png'" + options), 0) << out_;
  EXPECT_TRUE(fs::exists(root / "c" / "a.png") && fs::exists(root / "c" / "a-2.png")) << out_;
  ASSERT_EQ(Run("scan-to file '" + (root / "c" / "b.png").string() + "'" + options), 0) << out_;
  EXPECT_TRUE(Has("C:\\b-2.png: ")) << out_;
  EXPECT_TRUE(fs::exists(root / "c" / "b.png") && fs::exists(root / "c" / "b-2.png")) << out_;
  ASSERT_EQ(Run("scan-to file '" + (dir_ / "c.png").string() + "'" + options), 0) << out_;
  EXPECT_TRUE(Has((dir_ / "c-2.png").string() + ": ")) << out_;
  for (const char* name : {"c.png", "c-2.png"}) {
    std::ifstream in(dir_ / name, std::ios::binary);
    char signature[8] = {};
    in.read(signature, 8);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG") << name;
  }
  // The machine keeps no copy.
  for (const auto& entry : fs::recursive_directory_iterator(root / "c"))
    EXPECT_EQ(entry.path().filename().string().find("mfp-scan-to-"), std::string::npos) << entry.path();
}

}  // namespace

namespace {

// A PNG's width and height from its header; 0 x 0 when it is none.
std::pair<std::uint32_t, std::uint32_t> PngSize(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[24] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  if (in.gcount() != sizeof head || std::string(reinterpret_cast<char*>(head) + 1, 3) != "PNG") return {0, 0};
  auto be = [&](int at) {
    return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 | std::uint32_t{head[at + 2]} << 8 |
           head[at + 3];
  };
  return {be(16), be(20)};
}

// The sharpening, blurring, descreening and unsharp filters hold rows back
// for the rows below; the scanner reads those below the frame (the bed's
// last row again past its end), so a frame keeps its every row.
TEST_F(ScannerCliTest, TheFiltersKeepEveryRowOfTheFrame) {
  const fs::path out = dir_ / "filtered.png";
  for (const char* filter : {"--sharpen 1", "--sharpen 2", "--blur 1", "--blur 2", "--descreen 85", "--unsharp 20"}) {
    for (const char* rest : {"", " --xfer native", " --type gray", " --frame 0,11.2,1,11.7"}) {
      const std::string options = std::string(filter) + rest;
      const std::string frame = std::string(rest).find("--frame") == std::string::npos ? " --frame 1,2,2,2.5" : "";
      ASSERT_EQ(Run("scan '" + out.string() + "' --dpi 50 " + options + frame), 0) << options << "\n" << out_;
      EXPECT_EQ(PngSize(out), (std::pair<std::uint32_t, std::uint32_t>{50, 25})) << options;
    }
  }
}

// Every resolution the source offers, up to 19200 dpi: a thin strip of the
// whole bed's width comes at its full size, with only a band of it held,
// and nothing but the image is left in its folder.
TEST_F(ScannerCliTest, TheHighestResolutionsScanAStripOfTheWholeBed) {
  struct Case {
    const char* options;
    std::uint32_t width, height;
  };
  for (const Case& c : {Case{"--dpi 19200 --frame 0,0,8.5,0.01", 163200, 192},
                        Case{"--dpi 18000 --type gray --frame 0,0,8.5,0.01", 153000, 180},
                        Case{"--dpi 19199 --type bw --frame 0,0,8.5,0.01", 163191, 191},
                        Case{"--dpi 19200 --sharpen 1 --frame 8.4,11.6,8.5,11.7 --xfer native", 1920, 1920},
                        Case{"--dpi 9600 --scale 200 --type gray --frame 0,0,8.5,0.01", 163200, 192}}) {
    const fs::path out = dir_ / "strip.png";
    ASSERT_EQ(Run("scan '" + out.string() + "' " + c.options), 0) << c.options << "\n" << out_;
    EXPECT_EQ(PngSize(out), (std::pair<std::uint32_t, std::uint32_t>{c.width, c.height})) << c.options;
    fs::remove(out);
    for (const auto& entry : fs::directory_iterator(dir_))
      EXPECT_TRUE(entry.path().filename() == "root" || entry.path().filename() == "out.txt") << entry.path();
  }
}

// Whatever --dpi, --scale or --frame say, mfp scan scans or refuses: a bad
// command line with exit code 2, what the source cannot do in one line
// with exit code 1, and no image file then.
TEST_F(ScannerCliTest, AnyResolutionOrFrameScansOrIsRefusedInOneLine) {
  struct Case {
    const char* options;
    int code;
    const char* line;  // the start of the first line
  };
  for (const Case& c : {
           Case{"--dpi 19200 --xfer native", 1, "mfp scan: the image (163200 x 224640 pixels, 110.0 GB) is too large"},
           Case{"--dpi 19201 --frame 0,0,1,1", 1, "mfp scan: --dpi takes 25 to 19200 dots per inch for this scanner"},
           Case{"--dpi 24.5 --frame 0,0,1,1", 1, "mfp scan: --dpi takes 25 to 19200"},
           Case{"--dpi 25 --frame 0,0,1,1", 0, ""},
           Case{"--dpi 0", 2, "mfp scan: --dpi needs a positive number"},
           Case{"--dpi -300", 2, "mfp scan: --dpi needs a positive number"},
           Case{"--dpi nan", 2, "mfp scan: --dpi needs a positive number"},
           Case{"--dpi inf", 2, "mfp scan: --dpi needs a positive number"},
           Case{"--dpi 1e40", 2, "mfp scan: --dpi needs a positive number"},
           Case{"--dpi 300x", 2, "mfp scan: --dpi needs a positive number"},
           Case{"--dpi 19200 --scale 0.5 --frame 0,0,1,1", 1, "mfp scan: --scale takes 1 to 10000 percent for this scanner"},
           Case{"--dpi 25 --scale 20000 --frame 0,0,0.1,0.1", 1, "mfp scan: --scale takes 1 to 10000 percent"},
           Case{"--dpi 200 --scale 1", 0, ""},
           Case{"--scale 10000 --frame 0,0,0.1,0.1", 0, ""},
           Case{"--scale 0.0001 --frame 0,0,1,1", 2, "mfp scan: --dpi times --scale comes to less than 1 dot per inch"},
           Case{"--dpi 25 --scale 2", 2, "mfp scan: --dpi times --scale comes to less than 1 dot per inch"},
           Case{"--frame 0,0,0.001,1", 2, "mfp scan: the frame is less than a pixel across at 100 dots per inch"},
           Case{"--dpi 200 --scale 1 --frame 0,0,0.9,1", 2, "mfp scan: the frame is less than a pixel across at 1 dot per inch"},
           Case{"--dpi 19200 --scale 400", 2, "mfp scan: --dpi times --scale goes up to 65535 dots per inch"},
           Case{"--dpi 12000 --scale 200 --descreen 85", 2, "mfp scan: --dpi times --scale goes up to 21845 dots per inch"},
           Case{"--frame 0,0,0,0", 2, "mfp scan: --frame needs LEFT,TOP,RIGHT,BOTTOM"},
           Case{"--frame 1,1,0.5,2", 2, "mfp scan: --frame needs"},
           Case{"--frame 0,0,1", 2, "mfp scan: --frame needs"},
           Case{"--frame 0,0,1,1,1", 2, "mfp scan: --frame needs"},
           Case{"--frame -1,0,1,1", 2, "mfp scan: --frame needs"},
           Case{"--frame 0,nan,1,1", 2, "mfp scan: --frame needs"},
           Case{"--frame 0,0,1e30,1", 1, "mfp scan: the frame is not on the scanner's bed (8.5 x 11.7 inches)"},
           Case{"--frame 0,0,8.6,1", 1, "mfp scan: the frame is not on the scanner's bed"},
           Case{"--frame 0,11.69,8.5,11.7 --dpi 19200", 0, ""},
       }) {
    const fs::path out = dir_ / "any.png";
    EXPECT_EQ(Run("scan '" + out.string() + "' " + c.options), c.code) << c.options << "\n" << out_;
    if (c.code == 0) {
      EXPECT_TRUE(fs::exists(out)) << c.options;
    } else {
      EXPECT_TRUE(out_.starts_with(c.line)) << c.options << "\n" << out_;
      EXPECT_FALSE(fs::exists(out)) << c.options;
      if (c.code == 1) {
        EXPECT_EQ(std::count(out_.begin(), out_.end(), '\n'), 1) << out_;
      }
    }
    fs::remove(out);
  }
}

// A scanner that another program holds (the source's lock taken, its
// settings saying it is open) is said so.
TEST_F(ScannerCliTest, AScannerInUseIsSaidSo) {
  mfp::platform::SetMachineRoot(dir_ / "root");
  WritePrivateProfileStringA("DS", "OPEN", "1", "C:\\WINNT\\Twain_32\\Tam77_00\\Scanner.ini");
  mfp::testing::ChildProcess holder(mfp::testing::InstallTestChild() + " hold-mutex TamraScan-MFP7701");
  ASSERT_EQ(holder.ReadLine(), "holding");
  EXPECT_EQ(Run("scan '" + (dir_ / "busy.png").string() + "' --frame 0,0,1,1"), 1);
  EXPECT_EQ(out_, "mfp scan: the scanner is in use by another program\n");
  TerminateProcess(holder.process(), 1);
  holder.Wait();
  EXPECT_EQ(Run("scan '" + (dir_ / "busy.png").string() + "' --frame 0,0,1,1"), 0) << out_;
}

}  // namespace
