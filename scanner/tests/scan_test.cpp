// A scan without the interface, as an application runs it through the
// data source's entry on the simulated scanner: negotiate, enable, take
// the image in memory blocks, end the transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "device/scanner_model.h"
#include "device/scanner_store.h"
#include "outside/dravel/twain32.h"
#include "platform/afx/afx.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/testing/machine_fixture.h"
#include "platform/twain/one_value.h"
#include "platform/twain/twain.h"
#include "scanner/icm_transform.h"
#include "tools/datagen/scanner_profile.h"

namespace {

constexpr const char* kFolder = "C:\\WINNT\\Twain_32\\Tam77_00";
constexpr const char* kSource = "C:\\WINNT\\Twain_32\\Tam77_00\\TamraScan.ds";
using DsEntryFn = TW_UINT16(WINAPI*)(TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF);
const char* const kLibraries[] = {"TamraScan.ds", "Brennas.dll", "Lutora.dll", "RastilS.dll", "Rastil16S.dll",
                                  "Dravel.dll"};

struct Image {
  TW_IMAGEINFO info{};
  std::uint32_t bytesPerRow = 0;
  std::vector<std::uint8_t> bytes;  // rows top-down
  TW_UINT16 lastResult = 0;
  std::vector<std::uint8_t> palette;  // of a native transfer's bitmap
  std::uint8_t At(std::uint32_t x, std::uint32_t y, std::uint32_t sample = 0) const {
    return bytes[std::size_t{y} * bytesPerRow + x * 3 + sample];
  }
  bool Bit(std::uint32_t x, std::uint32_t y) const {
    return (bytes[std::size_t{y} * bytesPerRow + x / 8] >> (7 - x % 8)) & 1;
  }
};

// An original for the bed: 8-bit R, G, B, top-down, a pixel per optical
// pixel of the scanner.
struct Original {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  static Original Of(std::uint32_t w, std::uint32_t h,
                     const std::function<void(std::uint32_t, std::uint32_t, std::uint8_t*)>& paint) {
    Original o{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) paint(x, y, &o.rgb[(std::size_t{y} * w + x) * 3]);
    }
    return o;
  }
  const std::uint8_t* At(std::uint32_t x, std::uint32_t y) const { return &rgb[(std::size_t{y} * width + x) * 3]; }
  // A 24-bit bitmap file of it.
  void Write(const std::filesystem::path& file) const {
    const std::uint32_t row = (width * 3 + 3) & ~3u;
    std::string b = "BM";
    auto put = [&](std::uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) b += static_cast<char>(v >> (8 * i));
    };
    put(54 + row * height, 4), put(0, 4), put(54, 4), put(40, 4), put(width, 4), put(height, 4), put(1, 2),
        put(24, 2), put(0, 4), put(row * height, 4), put(0, 4), put(0, 4), put(0, 4), put(0, 4);
    for (std::uint32_t y = height; y-- > 0;) {
      std::string r(row, '\0');
      for (std::uint32_t x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) r[x * 3 + c] = static_cast<char>(At(x, y)[2 - c]);
      }
      b += r;
    }
    std::ofstream(file, std::ios::binary) << b;
  }
};

class ScanTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    mfp::platform::UseVirtualClock();
    std::filesystem::create_directories(machine_.Host(kFolder));
    for (const char* name : kLibraries) {
      machine_.Install(mfp::testing::BinDir() / name, std::string(kFolder) + "\\" + name);
    }
    mfp::platform::ClearTranscript();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    mfp::platform::UseRealClock();
  }
  static void Configure(std::initializer_list<std::pair<const char*, std::string>> values) {
    mfp::device::ScannerSetup setup;
    ASSERT_TRUE(mfp::device::ReadScannerSetup(&setup, nullptr));
    for (const auto& [key, value] : values) ASSERT_TRUE(mfp::device::SetScannerValue(&setup, key, value, nullptr)) << key;
    ASSERT_TRUE(mfp::device::WriteScannerSetup(setup, nullptr));
  }
  void Open() {
    module_ = LoadLibraryA(kSource);
    ASSERT_TRUE(module_);
    entry_ = reinterpret_cast<DsEntryFn>(GetProcAddress(module_, "DS_Entry"));
    ASSERT_TRUE(entry_);
    ASSERT_EQ(Triplet(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS), TWRC_SUCCESS);
  }
  TW_UINT16 Triplet(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data = nullptr) {
    TW_IDENTITY origin{};
    return entry_(&origin, dg, dat, msg, data);
  }
  TW_UINT16 Set(TW_UINT16 id, TW_UINT16 type, TW_UINT32 item) {
    return mfp::twain::SetOneValue(id, type, item, [&](TW_CAPABILITY* cap) {
      return Triplet(DG_CONTROL, DAT_CAPABILITY, MSG_SET, cap);
    });
  }
  TW_UINT16 SetFix(TW_UINT16 id, float value) {
    return Set(id, TWTY_FIX32, mfp::twain::Fix32Item(CTWAIN32::FloatToFIX32(value)));
  }
  void SetFrame(float left, float top, float right, float bottom) {
    TW_IMAGELAYOUT layout{};
    ASSERT_EQ(Triplet(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
    layout.Frame = TW_FRAME{CTWAIN32::FloatToFIX32(left), CTWAIN32::FloatToFIX32(top),
                            CTWAIN32::FloatToFIX32(right), CTWAIN32::FloatToFIX32(bottom)};
    ASSERT_EQ(Triplet(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
  }
  // Enables without the interface and takes the XFERREADY event.
  TW_UINT16 Enable() {
    TW_USERINTERFACE ui{0, 0, HWND{}};
    TW_UINT16 r = Triplet(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    if (r != TWRC_SUCCESS) return r;
    MSG msg{};
    TW_EVENT event{&msg, 0};
    EXPECT_EQ(Triplet(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_DSEVENT);
    EXPECT_EQ(event.TWMessage, MSG_XFERREADY);
    return r;
  }
  // Lays `original` on the bed.
  void Place(const Original& original) {
    const auto file = machine_.Host("C:\\original.bmp");
    original.Write(file);
    Configure({{"image", file.string()}});
  }
  // Ends the transfer and the session and lets the source go.
  void Close() {
    EXPECT_EQ(EndTransfer(), TWRC_SUCCESS);
    EXPECT_EQ(Triplet(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS);
    EXPECT_EQ(Triplet(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS), TWRC_SUCCESS);
    FreeLibrary(module_);
    module_ = {};
  }
  // The image as one bitmap, its rows turned top-down.
  Image TransferNative() {
    Image image;
    EXPECT_EQ(Triplet(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &image.info), TWRC_SUCCESS);
    TW_HANDLE handle{};
    image.lastResult = Triplet(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
    if (image.lastResult != TWRC_XFERDONE) return image;
    const auto* block = static_cast<const std::uint8_t*>(GlobalLock(handle));
    BITMAPINFOHEADER header{};
    std::memcpy(&header, block, sizeof header);
    const std::uint32_t colors = header.biBitCount == 1 ? 2 : header.biBitCount == 8 ? 256 : 0;
    image.palette.assign(block + 40, block + 40 + 4 * colors);
    image.bytesPerRow = (std::uint32_t{header.biBitCount} * static_cast<std::uint32_t>(header.biWidth) + 31) / 32 * 4;
    const auto height = static_cast<std::uint32_t>(header.biHeight);
    const std::uint8_t* bits = block + 40 + 4 * colors;
    for (std::uint32_t y = height; y-- > 0;) {
      image.bytes.insert(image.bytes.end(), bits + std::size_t{y} * image.bytesPerRow,
                         bits + std::size_t{y + 1} * image.bytesPerRow);
    }
    GlobalUnlock(handle);
    GlobalFree(handle);
    return image;
  }
  // The image in blocks of `block` bytes, until done or refused.
  Image Transfer(std::uint32_t block = 64 * 1024) {
    Image image;
    EXPECT_EQ(Triplet(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &image.info), TWRC_SUCCESS);
    std::vector<std::uint8_t> buffer(block);
    for (int guard = 0; guard < 100000; ++guard) {
      TW_IMAGEMEMXFER xfer{};
      xfer.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, block, buffer.data()};
      image.lastResult = Triplet(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
      if (image.lastResult != TWRC_SUCCESS && image.lastResult != TWRC_XFERDONE) break;
      image.bytesPerRow = xfer.BytesPerRow;
      image.bytes.insert(image.bytes.end(), buffer.begin(), buffer.begin() + xfer.BytesWritten);
      if (image.lastResult == TWRC_XFERDONE) break;
    }
    return image;
  }
  TW_UINT16 EndTransfer() {
    TW_PENDINGXFERS pending{};
    return Triplet(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
  }
  // The scanner of the machine's set-up: its bed and its sensor.
  static mfp::device::SimulatedScanner Scanner() {
    mfp::device::ScannerSetup setup;
    EXPECT_TRUE(mfp::device::ReadScannerSetup(&setup, nullptr));
    mfp::device::SimulatedScanner scanner(setup.config);
    mfp::device::ScannerImage image;
    EXPECT_TRUE(mfp::device::LoadScannerImage(setup, &image, nullptr));
    scanner.SetImage(std::move(image));
    return scanner;
  }
  // The tone table the scanner was given with the last scan.
  static std::vector<std::uint8_t> Tones() {
    std::ifstream in(mfp::device::ScannerToneFile(), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // The plain colour scan of an area at 100 dpi, by memory transfer.
  Image PlainScan(float left, float top, float right, float bottom) {
    Open();
    EXPECT_EQ(SetFix(ICAP_XRESOLUTION, 100), TWRC_SUCCESS);
    EXPECT_EQ(SetFix(ICAP_YRESOLUTION, 100), TWRC_SUCCESS);
    SetFrame(left, top, right, bottom);
    EXPECT_EQ(Enable(), TWRC_SUCCESS);
    Image image = Transfer();
    Close();
    return image;
  }
  static std::vector<std::string> ScannerLog() {
    std::ifstream in(mfp::device::ScannerLogFile());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    for (const auto& r : mfp::platform::Transcript()) {
      if (r.kind == mfp::platform::TranscriptKind::Box) texts.push_back(mfp::platform::detail::ToAnsi(r.text));
    }
    return texts;
  }

  HMODULE module_{};
  DsEntryFn entry_ = nullptr;
};

// A plain scan, with the default job's tones (the master gamma of 1.5),
// gives the original back within a level, and the image's information
// matches its rows.
TEST_F(ScanTest, APlainScanGivesTheOriginalBackWithinALevel) {
  Open();
  ASSERT_EQ(SetFix(ICAP_XRESOLUTION, 100), TWRC_SUCCESS);
  ASSERT_EQ(SetFix(ICAP_YRESOLUTION, 100), TWRC_SUCCESS);
  SetFrame(0.5f, 1.0f, 2.5f, 2.0f);
  ASSERT_EQ(Enable(), TWRC_SUCCESS);
  // Small blocks: every band is handed out over several calls.
  Image image = Transfer(6000);
  EXPECT_EQ(image.lastResult, TWRC_XFERDONE);
  EXPECT_EQ(image.info.ImageWidth, 200);
  EXPECT_EQ(image.info.ImageLength, 100);
  EXPECT_EQ(image.info.PixelType, TWPT_RGB);
  EXPECT_EQ(image.info.BitsPerPixel, 24);
  EXPECT_EQ(image.bytesPerRow, 600u);
  ASSERT_EQ(image.bytes.size(), 600u * 100);
  const auto scanner = Scanner();
  int worst = 0;
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 0; x < 200; ++x) {
      std::uint8_t rgb[3];
      scanner.Sample(300 + x * 6, 600 + y * 6, rgb);
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(image.At(x, y, 2 - c) - rgb[c]));  // B, G, R
    }
  }
  EXPECT_LE(worst, 1);
  Close();
  EXPECT_TRUE(Boxes().empty());
  bool started = false;
  for (const auto& line : ScannerLog()) started |= line.starts_with("1 ok dpi=100x100 area=300,600,1200x600");
  EXPECT_TRUE(started);
}

// Invert goes into the tone table, mirror into the band pipeline; the
// colour wizard's filters follow its preset for the resolution.
TEST_F(ScanTest, InvertMirrorAndWizardChangeTheRows) {
  const Image plain = PlainScan(0, 0, 2, 0.5f);
  const std::vector<std::uint8_t>& raw = plain.bytes;
  ASSERT_EQ(raw.size(), 600u * 50);
  struct Case {
    TW_UINT16 cap;
    const char* name;
  };
  for (const Case& c : {Case{ZCAP_INVERT, "invert"}, Case{ZCAP_MIRROR, "mirror"}, Case{ZCAP_COLORWIZARD, "wizard"}}) {
    Open();
    ASSERT_EQ(SetFix(ICAP_XRESOLUTION, 100), TWRC_SUCCESS);
    ASSERT_EQ(SetFix(ICAP_YRESOLUTION, 100), TWRC_SUCCESS);
    ASSERT_EQ(Set(c.cap, c.cap == ZCAP_COLORWIZARD ? TWTY_UINT16 : TWTY_BOOL, c.cap == ZCAP_COLORWIZARD ? 5 : 1),
              TWRC_SUCCESS);
    SetFrame(0, 0, 2, 0.5f);
    ASSERT_EQ(Enable(), TWRC_SUCCESS);
    Image image = Transfer();
    std::vector<std::uint8_t> want = raw;
    if (c.cap != ZCAP_COLORWIZARD) {
      ASSERT_EQ(image.bytes.size(), raw.size()) << c.name;
    }
    if (c.cap == ZCAP_INVERT) {
      for (auto& b : want) b = static_cast<std::uint8_t>(255 - b);
      EXPECT_EQ(image.bytes, want);
    } else if (c.cap == ZCAP_MIRROR) {
      for (std::size_t y = 0; y < 50; ++y) {
        for (std::size_t x = 0; x < 200; ++x) std::memcpy(&want[y * 600 + x * 3], &raw[y * 600 + (199 - x) * 3], 3);
      }
      EXPECT_EQ(image.bytes, want);
    } else {
      // Mode 5 at 100 dpi: make-clear level 7, which holds back a row; the
      // scanner reads it below the frame, so every row of the frame comes.
      EXPECT_EQ(image.info.ImageLength, 50);
      ASSERT_EQ(image.bytes.size(), 50u * 600);
      EXPECT_NE(raw, image.bytes);
    }
    Close();
  }
}

// On a German system the lamp cools for half a minute after the transfer
// began before the scan ends; elsewhere the scan ends at once.
TEST_F(ScanTest, GermanSystemsWaitForTheLamp) {
  for (const char* locale : {"00000409", "00000407"}) {
    HKEY key{};
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\International", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "Locale", 0, REG_SZ, reinterpret_cast<const BYTE*>(locale), 9), ERROR_SUCCESS);
    RegCloseKey(key);
    Open();
    ASSERT_EQ(Enable(), TWRC_SUCCESS);
    const DWORD start = GetTickCount();
    Image image = Transfer();
    EXPECT_EQ(image.lastResult, TWRC_XFERDONE);
    const DWORD waited = GetTickCount() - start;
    if (std::string(locale) == "00000407") {
      EXPECT_GE(waited, 30000u);
      EXPECT_LT(waited, 30200u);
    } else {
      EXPECT_LT(waited, 1000u);
    }
    EXPECT_EQ(EndTransfer(), TWRC_SUCCESS);
    ASSERT_EQ(Triplet(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS);
    ASSERT_EQ(Triplet(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS), TWRC_SUCCESS);
    FreeLibrary(module_);
    module_ = {};
  }
}

// Scaling runs the band pipeline: the image has the scaled size, delivered
// whole; gray at 150 % of 100 dpi scans at 150 dpi without scaling.
TEST_F(ScanTest, ScaledAndGrayImagesHaveTheirNegotiatedSize) {
  struct Case {
    TW_UINT16 pixelType;
    float resolution, scaling;
    TW_INT32 width, length;
    TW_INT16 bitsPerPixel;
  };
  const Case cases[] = {{TWPT_GRAY, 100, 1.5f, 300, 150, 8}, {TWPT_RGB, 100, 0.5f, 100, 50, 24}};
  for (const auto& c : cases) {
    Open();
    ASSERT_EQ(Set(ICAP_PIXELTYPE, TWTY_UINT16, c.pixelType), TWRC_SUCCESS);
    ASSERT_EQ(SetFix(ICAP_XRESOLUTION, c.resolution), TWRC_SUCCESS);
    ASSERT_EQ(SetFix(ICAP_YRESOLUTION, c.resolution), TWRC_SUCCESS);
    ASSERT_EQ(SetFix(ICAP_XSCALING, c.scaling), TWRC_SUCCESS);
    ASSERT_EQ(SetFix(ICAP_YSCALING, c.scaling), TWRC_SUCCESS);
    SetFrame(0, 0, 2, 1);
    ASSERT_EQ(Enable(), TWRC_SUCCESS);
    Image image = Transfer();
    EXPECT_EQ(image.lastResult, TWRC_XFERDONE) << c.pixelType;
    EXPECT_EQ(image.info.ImageWidth, c.width);
    EXPECT_EQ(image.info.ImageLength, c.length);
    EXPECT_EQ(image.info.BitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(image.bytes.size(), std::size_t{image.bytesPerRow} * c.length);
    EXPECT_EQ(EndTransfer(), TWRC_SUCCESS);
    ASSERT_EQ(Triplet(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS);
    ASSERT_EQ(Triplet(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS), TWRC_SUCCESS);
    FreeLibrary(module_);
    module_ = {};
  }
}

// A failed read tells why, cancels the transfer and ends the scan.
TEST_F(ScanTest, ReadFailuresGiveTheirBoxAndCancel) {
  Configure({{"next.2", "0xFFFF0029"}});
  Open();
  ASSERT_EQ(Enable(), TWRC_SUCCESS);
  Image image = Transfer();
  EXPECT_EQ(image.lastResult, TWRC_CANCEL);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Boxes()[0].find("Calibration failure!"), std::string::npos);
  const auto log = ScannerLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().substr(0, 4), "6 ok");
}

// Black and white has one polarity, 0 black and 1 white, whether the
// scanner thresholds (no software scaling) or the source does (250 dpi,
// or the model that cannot), in both transfers; a pixel is white where its
// level reaches the threshold. The vanilla flavour turns it over.
TEST_F(ScanTest, BlackAndWhiteIsZeroBlackAndOneWhiteOnBothRoads) {
  // Four columns of 120 optical pixels: black, white, grey 200 and grey
  // 120, whose sensor levels are 177 and 82.
  constexpr std::uint8_t kColumns[] = {0, 255, 200, 120};
  Place(Original::Of(480, 120, [&](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
    p[0] = p[1] = p[2] = kColumns[x / 120];
  }));
  struct Case {
    const char* model;
    float dpi;
    TW_UINT32 threshold;
    bool native, vanilla;
    const char* white;  // per column
  };
  for (const Case& c : {Case{"K770 Scanner", 100, 128, false, false, "0110"},
                        Case{"K770 Scanner", 300, 128, true, false, "0110"},
                        Case{"K770 Scanner", 250, 128, false, false, "0110"},
                        Case{"K770 Scanner", 250, 128, true, false, "0110"},
                        Case{"D47PN", 100, 128, false, false, "0110"},
                        Case{"K770 Scanner", 100, 60, false, false, "0111"},
                        Case{"K770 Scanner", 250, 60, true, false, "0111"},
                        Case{"K770 Scanner", 100, 180, false, false, "0100"},
                        Case{"K770 Scanner", 100, 128, false, true, "1001"},
                        Case{"K770 Scanner", 250, 128, false, true, "1001"}}) {
    SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.dpi) + " dpi, threshold " +
                 std::to_string(c.threshold) + (c.native ? ", native" : ", memory") + (c.vanilla ? ", vanilla" : ""));
    Configure({{"model", c.model}});
    Open();
    ASSERT_EQ(Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
    ASSERT_EQ(SetFix(ICAP_XRESOLUTION, c.dpi), TWRC_SUCCESS);
    ASSERT_EQ(SetFix(ICAP_YRESOLUTION, c.dpi), TWRC_SUCCESS);
    ASSERT_EQ(SetFix(ICAP_THRESHOLD, static_cast<float>(c.threshold)), TWRC_SUCCESS);
    if (c.vanilla) {
      ASSERT_EQ(Set(ICAP_PIXELFLAVOR, TWTY_UINT16, TWPF_VANILLA), TWRC_SUCCESS);
    }
    SetFrame(0, 0, 0.8f, 0.2f);
    ASSERT_EQ(Enable(), TWRC_SUCCESS);
    const Image image = c.native ? TransferNative() : Transfer();
    ASSERT_EQ(image.lastResult, TWRC_XFERDONE);
    EXPECT_EQ(image.info.BitsPerPixel, 1);
    const auto width = static_cast<std::uint32_t>(TW_INT32{image.info.ImageWidth});
    const auto height = static_cast<std::uint32_t>(TW_INT32{image.info.ImageLength});
    ASSERT_NEAR(width, c.dpi * 0.8f, 1);
    ASSERT_NEAR(height, c.dpi * 0.2f, 1);
    ASSERT_EQ(image.bytesPerRow, (width + 31) / 32 * 4);
    ASSERT_EQ(image.bytes.size(), std::size_t{image.bytesPerRow} * height);
    if (c.native) {
      // The bitmap's palette says so too.
      EXPECT_EQ(image.palette, (std::vector<std::uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
    }
    // Every pixel but those next to a column's edge, where scaling blends.
    const std::uint32_t column = width / 4, margin = c.dpi == 250 ? 3 : 0;
    int wrong = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t k = x / column, at = x % column;
        if (at < margin || at + margin >= column) continue;
        wrong += image.Bit(x, y) != (c.white[k] == '1');
      }
    }
    EXPECT_EQ(wrong, 0);
    Close();
  }
}

// The native transfer hands out one global block: header, grey palette
// for gray, and the rows of the memory transfer bottom-up.
TEST_F(ScanTest, NativeTransferGivesABottomUpBitmap) {
  for (TW_UINT16 type : {TWPT_RGB, TWPT_GRAY}) {
    std::vector<std::uint8_t> memory;
    for (bool native : {false, true}) {
      Open();
      ASSERT_EQ(Set(ICAP_PIXELTYPE, TWTY_UINT16, type), TWRC_SUCCESS);
      ASSERT_EQ(SetFix(ICAP_XRESOLUTION, 100), TWRC_SUCCESS);
      ASSERT_EQ(SetFix(ICAP_YRESOLUTION, 100), TWRC_SUCCESS);
      SetFrame(1, 1, 2.01f, 1.5f);
      ASSERT_EQ(Enable(), TWRC_SUCCESS);
      const std::uint32_t row = type == TWPT_GRAY ? 104 : 304;
      if (!native) {
        memory = Transfer().bytes;
        ASSERT_EQ(memory.size(), std::size_t{row} * 50);
        Close();
        continue;
      }
      TW_HANDLE handle{};
      ASSERT_EQ(Triplet(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_XFERDONE);
      const auto* block = static_cast<const std::uint8_t*>(GlobalLock(handle));
      ASSERT_TRUE(block);
      BITMAPINFOHEADER header{};
      std::memcpy(&header, block, sizeof header);
      EXPECT_EQ(header.biSize, 40u);
      EXPECT_EQ(header.biWidth, 101);
      EXPECT_EQ(header.biHeight, 50);
      EXPECT_EQ(header.biXPelsPerMeter, 3937);
      const std::uint32_t colors = type == TWPT_GRAY ? 256 : 0;
      EXPECT_EQ(header.biBitCount, type == TWPT_GRAY ? 8 : 24);
      EXPECT_EQ(header.biSizeImage, row * 50);
      EXPECT_EQ(GlobalSize(handle), 40u + 4 * colors + row * 50);
      if (colors) {
        EXPECT_EQ(block[40 + 4 * 128], 128);
        EXPECT_EQ(block[40 + 4 * 255 + 2], 255);
      }
      const std::uint8_t* bits = block + 40 + 4 * colors;
      for (std::uint32_t y = 0; y < 50; ++y) {
        ASSERT_EQ(std::memcmp(bits + (49 - y) * row, memory.data() + y * row, row), 0) << "row " << y;
      }
      GlobalUnlock(handle);
      GlobalFree(handle);
      Close();
    }
  }
}

// Colour wizard mode 3 matches every band from the scanner's profile to
// the standard colour space, in both transfers; without the profile the
// image comes unmatched and without a box.
TEST_F(ScanTest, ColourMatchingFollowsTheScannersProfile) {
  char folder[MAX_PATH] = {};
  DWORD size = sizeof folder;
  ASSERT_TRUE(GetColorDirectoryA(nullptr, folder, &size));
  const std::string profilePath = std::string(folder) + "\\Ombrel9.icm";
  const auto scan = [&](bool native) {
    Open();
    EXPECT_EQ(SetFix(ICAP_XRESOLUTION, 100), TWRC_SUCCESS);
    EXPECT_EQ(SetFix(ICAP_YRESOLUTION, 100), TWRC_SUCCESS);
    EXPECT_EQ(Set(ZCAP_COLORWIZARD, TWTY_UINT16, 3), TWRC_SUCCESS);
    SetFrame(0, 0, 1, 0.5f);
    EXPECT_EQ(Enable(), TWRC_SUCCESS);
    std::vector<std::uint8_t> rows;
    if (native) {
      TW_HANDLE handle{};
      EXPECT_EQ(Triplet(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_XFERDONE);
      const auto* block = static_cast<const std::uint8_t*>(GlobalLock(handle));
      // Bottom-up rows of 300 bytes, back to top-down.
      for (int y = 49; y >= 0; --y) rows.insert(rows.end(), block + 40 + y * 300, block + 40 + (y + 1) * 300);
      GlobalUnlock(handle);
      GlobalFree(handle);
    } else {
      Image image = Transfer();
      EXPECT_EQ(image.lastResult, TWRC_XFERDONE);
      rows = image.bytes;
    }
    EXPECT_EQ(EndTransfer(), TWRC_SUCCESS);
    EXPECT_EQ(Triplet(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS);
    EXPECT_EQ(Triplet(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS), TWRC_SUCCESS);
    FreeLibrary(module_);
    module_ = {};
    return rows;
  };
  const std::vector<std::uint8_t> unmatched = scan(false);
  ASSERT_EQ(unmatched.size(), 300u * 50);
  EXPECT_TRUE(Boxes().empty());
  const auto profile = mfp::datagen::ScannerProfile("Ombrel9.icm");
  machine_.WriteFile(profilePath, std::string(profile.begin(), profile.end()));
  std::vector<std::uint8_t> want = unmatched;
  mfp::scanner::CIcmTransform icm;
  ASSERT_EQ(icm.CreateTransform(), 1);
  ASSERT_EQ(icm.TranslateBits(BM_BGRTRIPLETS, 100, 50, want.data(), want.data(), 300), 1);
  ASSERT_NE(want, unmatched);
  EXPECT_EQ(scan(false), want);
  EXPECT_EQ(scan(true), want);
  EXPECT_TRUE(Boxes().empty());
}

// 16-bit samples, asked as the vendor scan mode 3 or as ICAP_BITDEPTH 16:
// 48-bit colour and 16-bit gray come little-endian, through both
// transfers, each sample the 8-bit scan's with its bits repeated.
TEST_F(ScanTest, SixteenBitSamplesInColourAndGray) {
  for (TW_UINT16 type : {TWPT_RGB, TWPT_GRAY}) {
    const std::uint32_t samples = type == TWPT_RGB ? 3 : 1;
    const std::uint32_t row8 = (101 * samples + 3) / 4 * 4, row = (101 * samples * 2 + 3) / 4 * 4;
    std::vector<std::uint8_t> eight;
    for (int way = 0; way < 3; ++way) {  // 8 bits, then 16 by scan mode (memory), by bit depth (native)
      const bool native = way == 2;
      Open();
      ASSERT_EQ(Set(ICAP_PIXELTYPE, TWTY_UINT16, type), TWRC_SUCCESS);
      ASSERT_EQ(SetFix(ICAP_XRESOLUTION, 100), TWRC_SUCCESS);
      ASSERT_EQ(SetFix(ICAP_YRESOLUTION, 100), TWRC_SUCCESS);
      if (way == 1) {
        ASSERT_EQ(Set(ZCAP_SCANMODE, TWTY_UINT16, 3), TWRC_SUCCESS);
      } else if (way == 2) {
        ASSERT_EQ(Set(ICAP_BITDEPTH, TWTY_UINT16, 16), TWRC_SUCCESS);
      }
      SetFrame(0.5f, 0.5f, 1.51f, 1);
      ASSERT_EQ(Enable(), TWRC_SUCCESS);
      const Image image = native ? TransferNative() : Transfer();
      EXPECT_EQ(image.lastResult, TWRC_XFERDONE);
      EXPECT_EQ(image.info.ImageWidth, 101);
      EXPECT_EQ(image.info.BitsPerPixel, static_cast<TW_INT16>((way ? 16 : 8) * samples));
      if (way == 0) {
        ASSERT_EQ(image.bytes.size(), std::size_t{row8} * 50);
        eight = image.bytes;
      } else {
        EXPECT_EQ(image.bytesPerRow, row);
        ASSERT_EQ(image.bytes.size(), std::size_t{row} * 50) << way;
        int wrong = 0;
        for (std::uint32_t y = 0; y < 50; ++y) {
          for (std::uint32_t i = 0; i < 101 * samples; ++i) {
            const std::uint8_t* w = &image.bytes[y * row + 2 * i];
            const std::uint8_t v = eight[y * row8 + i];
            wrong += w[0] != v || w[1] != v;
          }
        }
        EXPECT_EQ(wrong, 0) << way;
      }
      Close();
    }
  }
}

// Each tone control moves a grey ramp as it means, and the scanned ramp is
// the table the source handed the scanner, value by value: brighter for a
// positive brightness and a gamma above the default's, steeper for
// contrast, clipped at the highlight and the shadow (levels of the
// scanner's samples, in 8-bit units).
TEST_F(ScanTest, ToneControlsMoveAGreyRampAsTheyMean) {
  Place(Original::Of(256, 4, [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
    p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x);
  }));
  const auto scanner = Scanner();
  // The level of each ramp value's raw sample.
  auto level = [&](int v) { return scanner.Sensor(static_cast<std::uint8_t>(v)) * 255.0 / 4095; };
  using Ramp = std::vector<int>;
  struct Control {
    TW_UINT16 cap;
    float value;
  };
  auto scan = [&](std::initializer_list<Control> controls) {
    Open();
    EXPECT_EQ(Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY), TWRC_SUCCESS);
    EXPECT_EQ(SetFix(ICAP_XRESOLUTION, 600), TWRC_SUCCESS);
    EXPECT_EQ(SetFix(ICAP_YRESOLUTION, 600), TWRC_SUCCESS);
    for (const Control& c : controls) EXPECT_EQ(SetFix(c.cap, c.value), TWRC_SUCCESS) << std::hex << c.cap;
    SetFrame(0, 0, 256 / 600.0f, 4 / 600.0f);
    EXPECT_EQ(Enable(), TWRC_SUCCESS);
    const Image image = Transfer();
    Close();
    Ramp ramp(256, -1);
    const std::vector<std::uint8_t> tones = Tones();
    if (image.bytes.size() < 256 || tones.size() < 4 * 4096) {
      ADD_FAILURE() << "no ramp or no tone table";
      return ramp;
    }
    int mismatched = 0;
    for (int v = 0; v < 256; ++v) {
      ramp[v] = image.bytes[v];
      mismatched += ramp[v] != tones[3 * 4096 + scanner.Sensor(static_cast<std::uint8_t>(v))];
    }
    EXPECT_EQ(mismatched, 0) << "the ramp is the table the scanner was given";
    return ramp;
  };
  const Ramp plain = scan({});
  for (int v = 0; v < 256; ++v) ASSERT_NEAR(plain[v], v, 1) << v;

  auto all = [](int from, int to, const std::function<bool(int)>& holds) {
    for (int v = from; v <= to; ++v) {
      if (!holds(v)) return false;
    }
    return true;
  };
  const Ramp brighter = scan({{ICAP_BRIGHTNESS, 400}});  // 50.8 levels
  EXPECT_TRUE(all(0, 200, [&](int v) { return brighter[v] - plain[v] >= 48 && brighter[v] - plain[v] <= 53; }));
  EXPECT_TRUE(all(206, 255, [&](int v) { return brighter[v] == 255; }));
  const Ramp darker = scan({{ICAP_BRIGHTNESS, -400}});
  EXPECT_TRUE(all(56, 255, [&](int v) { return plain[v] - darker[v] >= 48; }));

  const Ramp steeper = scan({{ICAP_CONTRAST, 400}});
  EXPECT_TRUE(all(5, 110, [&](int v) { return steeper[v] < plain[v]; }));
  EXPECT_TRUE(all(145, 250, [&](int v) { return steeper[v] > plain[v]; }));
  EXPECT_GT(steeper[192] - steeper[64], plain[192] - plain[64] + 40);

  const Ramp gamma2 = scan({{ICAP_GAMMA, 2.0f}});
  EXPECT_TRUE(all(10, 245, [&](int v) { return gamma2[v] > plain[v]; }));
  EXPECT_EQ(gamma2[0], 0);
  EXPECT_EQ(gamma2[255], 255);
  const Ramp gamma1 = scan({{ICAP_GAMMA, 1.0f}});
  EXPECT_TRUE(all(10, 245, [&](int v) { return gamma1[v] < plain[v]; }));

  const Ramp clipped = scan({{ICAP_HIGHLIGHT, 200}, {ICAP_SHADOW, 50}});
  EXPECT_TRUE(all(0, 255, [&](int v) {
    if (level(v) >= 200.5) return clipped[v] == 255;
    if (level(v) <= 49.5) return clipped[v] == 0;
    return level(v) < 60 || level(v) > 190 || (clipped[v] > 0 && clipped[v] < 255);
  }));

  const Ramp together = scan({{ICAP_BRIGHTNESS, 150}, {ICAP_CONTRAST, 150}, {ICAP_GAMMA, 2.0f},
                              {ICAP_HIGHLIGHT, 230}, {ICAP_SHADOW, 20}});
  EXPECT_TRUE(all(1, 255, [&](int v) { return together[v] >= together[v - 1]; }));
  EXPECT_TRUE(all(0, 255, [&](int v) { return level(v) < 230.5 || together[v] == 255; }));
  EXPECT_TRUE(all(0, 255, [&](int v) { return level(v) > 19.5 || together[v] <= 15; }));
  EXPECT_GT(together[128], gamma2[128]);
}

// The source advertises 32 times the optical resolution; every one of
// them scans. Above 600 dpi the scanner's motor gives up to 1200 dpi down
// the bed and software scaling the rest: the image has the frame's size
// at the resolution and the original's colours where the original is
// even (scaling blends its edges).
TEST_F(ScanTest, ResolutionsAboveTheOpticalOneScanTheOriginal) {
  // Blocks of 8 x 8 optical pixels in six colours.
  static constexpr std::uint8_t kColours[6][3] = {{250, 20, 20}, {20, 250, 20}, {20, 20, 250},
                                                  {240, 240, 240}, {10, 10, 10}, {128, 64, 200}};
  auto colour = [](std::uint32_t x, std::uint32_t y) { return kColours[(x / 8 + 2 * (y / 8)) % 6]; };
  Place(Original::Of(48, 48, [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
    std::memcpy(p, colour(x, y), 3);
  }));
  for (float dpi : {810.0f, 1200.0f, 2400.0f}) {
    SCOPED_TRACE(dpi);
    Open();
    ASSERT_EQ(SetFix(ICAP_XRESOLUTION, dpi), TWRC_SUCCESS);
    ASSERT_EQ(SetFix(ICAP_YRESOLUTION, dpi), TWRC_SUCCESS);
    SetFrame(0, 0, 0.08f, 0.08f);
    ASSERT_EQ(Enable(), TWRC_SUCCESS);
    const Image image = Transfer();
    ASSERT_EQ(image.lastResult, TWRC_XFERDONE);
    EXPECT_TRUE(Boxes().empty());
    const auto width = static_cast<std::uint32_t>(TW_INT32{image.info.ImageWidth});
    const auto height = static_cast<std::uint32_t>(TW_INT32{image.info.ImageLength});
    EXPECT_NEAR(width, 0.08 * dpi, 1);
    EXPECT_NEAR(height, 0.08 * dpi, 1);
    ASSERT_EQ(image.bytes.size(), std::size_t{image.bytesPerRow} * height);
    const double step = 600.0 / dpi;  // optical pixels per image pixel
    // An image pixel whose original is the same colour 2 optical pixels
    // around it.
    auto even = [&](std::uint32_t x, std::uint32_t y) {
      const double ox = x * step, oy = y * step;
      if (ox + 2 >= 48 || oy + 2 >= 48 || ox < 2 || oy < 2) return false;
      const auto* c = colour(static_cast<std::uint32_t>(ox), static_cast<std::uint32_t>(oy));
      for (double dx : {-2.0, 2.0}) {
        for (double dy : {-2.0, 2.0}) {
          if (colour(static_cast<std::uint32_t>(ox + dx), static_cast<std::uint32_t>(oy + dy)) != c) return false;
        }
      }
      return true;
    };
    int checked = 0, wrong = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        if (!even(x, y)) continue;
        ++checked;
        const auto* c = colour(static_cast<std::uint32_t>(x * step), static_cast<std::uint32_t>(y * step));
        for (int k = 0; k < 3; ++k) wrong += std::abs(image.At(x, y, 2 - k) - c[k]) > 2;
      }
    }
    EXPECT_GT(checked, static_cast<int>(width * height / 10));
    EXPECT_EQ(wrong, 0);
    Close();
  }
}

// CAP_INDICATORS FALSE keeps the progress window minimised during the
// scan; TRUE shows it.
TEST_F(ScanTest, IndicatorsShowOrMinimiseTheProgressWindow) {
  for (TW_UINT32 indicators : {1u, 0u}) {
    Open();
    ASSERT_EQ(Set(CAP_INDICATORS, TWTY_BOOL, indicators), TWRC_SUCCESS);
    SetFrame(0, 0, 1, 0.5f);
    ASSERT_EQ(Enable(), TWRC_SUCCESS);
    HWND progress = FindWindowA(nullptr, "Progress");
    ASSERT_TRUE(progress);
    EXPECT_EQ(IsIconic(progress) != 0, indicators == 0);
    EXPECT_EQ(Transfer().lastResult, TWRC_XFERDONE);
    Close();
  }
}

// The defaults the source answers are the default job's: RESET brings its
// resolution back, and the scan has it.
TEST_F(ScanTest, DefaultsAreTheDefaultJobs) {
  Open();
  auto value = [&](TW_UINT16 id, TW_UINT16 msg) {
    TW_CAPABILITY cap{id, TWON_DONTCARE16, HGLOBAL{}};
    if (Triplet(DG_CONTROL, DAT_CAPABILITY, msg, &cap) != TWRC_SUCCESS) return -1.0f;
    const auto* one = static_cast<const TW_ONEVALUE*>(GlobalLock(cap.hContainer));
    const float v = CTWAIN32::FIX32ToFloat(mfp::twain::Fix32FromItem(one->Item));
    GlobalUnlock(cap.hContainer);
    GlobalFree(cap.hContainer);
    return v;
  };
  EXPECT_EQ(value(ICAP_XRESOLUTION, MSG_GETDEFAULT), 100);
  EXPECT_EQ(value(ICAP_GAMMA, MSG_GETDEFAULT), 1.5f);
  ASSERT_EQ(SetFix(ICAP_XRESOLUTION, 300), TWRC_SUCCESS);
  ASSERT_EQ(SetFix(ICAP_YRESOLUTION, 300), TWRC_SUCCESS);
  EXPECT_EQ(value(ICAP_XRESOLUTION, MSG_RESET), 100);
  EXPECT_EQ(value(ICAP_YRESOLUTION, MSG_RESET), 100);
  SetFrame(0, 0, 1, 0.5f);
  ASSERT_EQ(Enable(), TWRC_SUCCESS);
  const Image image = Transfer();
  EXPECT_EQ(image.info.XResolution.Whole, 100);
  EXPECT_EQ(image.info.ImageWidth, 100);
  Close();
}

}  // namespace
