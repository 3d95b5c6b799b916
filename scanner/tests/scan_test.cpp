// A scan without the interface, as an application runs it through the
// data source's entry on the simulated scanner: negotiate, enable, take
// the image in memory blocks, end the transfer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/scanner_model.h"
#include "device/scanner_store.h"
#include "outside/dravel/twain32.h"
#include "platform/afx.h"
#include "platform/control.h"
#include "platform/gdi.h"
#include "platform/testing/machine_fixture.h"
#include "platform/twain.h"
#include "platform/twain/one_value.h"
#include "platform/win32.h"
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
  std::vector<std::uint8_t> bytes;
  TW_UINT16 lastResult = 0;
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
  // What the scanner itself gives for that request, without tone tables.
  static std::vector<std::uint8_t> RawScan(const mfp::device::ScanRequest& request) {
    mfp::device::ScannerSetup setup;
    EXPECT_TRUE(mfp::device::ReadScannerSetup(&setup, nullptr));
    mfp::device::SimulatedScanner scanner(setup.config);
    mfp::device::ScanLayout layout;
    EXPECT_EQ(scanner.Start(request, {}, &layout), 0u);
    std::vector<std::uint8_t> raw(std::size_t{layout.bytesPerRawLine} * layout.lines);
    std::uint32_t delivered = 0;
    EXPECT_EQ(scanner.Read(raw.data(), static_cast<std::uint32_t>(raw.size()), static_cast<std::uint32_t>(raw.size()),
                           {}, &delivered),
              0u);
    raw.resize(delivered);
    return raw;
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

// With neutral tone settings and no operation, the rows are the scanner's
// own, and the image's information matches them.
TEST_F(ScanTest, ColourAtFullSizePassesTheScannersRowsUnchanged) {
  Open();
  ASSERT_EQ(SetFix(ICAP_GAMMA, 1.0f), TWRC_SUCCESS);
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
  mfp::device::ScanRequest request;
  request.xDpi = request.yDpi = 100;
  request.left = 300;
  request.top = 600;
  request.width = 1200;
  request.height = 600;
  EXPECT_EQ(image.bytes, RawScan(request));
  EXPECT_EQ(EndTransfer(), TWRC_SUCCESS);
  EXPECT_TRUE(Boxes().empty());
  bool started = false;
  for (const auto& line : ScannerLog()) started |= line.starts_with("1 ok dpi=100x100 area=300,600,1200x600");
  EXPECT_TRUE(started);
}

// Invert goes into the tone table, mirror into the band pipeline; the
// colour wizard's filters follow its preset for the resolution.
TEST_F(ScanTest, InvertMirrorAndWizardChangeTheRows) {
  mfp::device::ScanRequest request;
  request.xDpi = request.yDpi = 100;
  request.width = 1200;
  request.height = 300;
  const std::vector<std::uint8_t> raw = RawScan(request);
  struct Case {
    TW_UINT16 cap;
    const char* name;
  };
  for (const Case& c : {Case{ZCAP_INVERT, "invert"}, Case{ZCAP_MIRROR, "mirror"}, Case{ZCAP_COLORWIZARD, "wizard"}}) {
    Open();
    ASSERT_EQ(SetFix(ICAP_GAMMA, 1.0f), TWRC_SUCCESS);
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
      // Mode 5 at 100 dpi: make-clear level 7, which holds back a row.
      EXPECT_EQ(image.info.ImageLength, 49);
      ASSERT_EQ(image.bytes.size(), 49u * 600);
      EXPECT_NE(std::vector<std::uint8_t>(raw.begin(), raw.begin() + 49 * 600), image.bytes);
    }
    EXPECT_EQ(EndTransfer(), TWRC_SUCCESS);
    ASSERT_EQ(Triplet(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS);
    ASSERT_EQ(Triplet(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS), TWRC_SUCCESS);
    FreeLibrary(module_);
    module_ = {};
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

// Black and white at 100 %: the scanner thresholds; on the model that
// cannot, gray is thresholded in software to the same dots.
TEST_F(ScanTest, BlackAndWhiteBothRoads) {
  for (const char* model : {"K770 Scanner", "D47PN"}) {
    Configure({{"model", model}});
    Open();
    ASSERT_EQ(Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
    ASSERT_EQ(SetFix(ICAP_XRESOLUTION, 100), TWRC_SUCCESS);
    ASSERT_EQ(SetFix(ICAP_YRESOLUTION, 100), TWRC_SUCCESS);
    SetFrame(0, 0, 3.2f, 1);
    ASSERT_EQ(Enable(), TWRC_SUCCESS);
    Image image = Transfer();
    EXPECT_EQ(image.lastResult, TWRC_XFERDONE) << model;
    EXPECT_EQ(image.info.BitsPerPixel, 1);
    EXPECT_EQ(image.info.ImageWidth, 320);
    EXPECT_EQ(image.bytesPerRow, 40u);
    ASSERT_EQ(image.bytes.size(), 40u * 100) << model;
    mfp::device::ScanRequest request;
    request.xDpi = request.yDpi = 100;
    request.width = 1920;
    request.height = 600;
    request.mode = 0;
    // The scanner's line art sets a bit for a dark dot; the software road
    // gives the source's advertised flavour, a bit for a white one.
    std::vector<std::uint8_t> raw = RawScan(request);
    if (std::string(model) == "D47PN") {
      for (auto& b : raw) b = static_cast<std::uint8_t>(~b);
    }
    EXPECT_EQ(image.bytes, raw) << model;
    EXPECT_EQ(EndTransfer(), TWRC_SUCCESS);
    ASSERT_EQ(Triplet(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS);
    ASSERT_EQ(Triplet(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS), TWRC_SUCCESS);
    FreeLibrary(module_);
    module_ = {};
  }
}

// The native transfer hands out one global block: header, grey palette
// for gray, and the rows bottom-up.
TEST_F(ScanTest, NativeTransferGivesABottomUpBitmap) {
  for (TW_UINT16 type : {TWPT_RGB, TWPT_GRAY}) {
    Open();
    ASSERT_EQ(Set(ICAP_PIXELTYPE, TWTY_UINT16, type), TWRC_SUCCESS);
    ASSERT_EQ(SetFix(ICAP_GAMMA, 1.0f), TWRC_SUCCESS);
    ASSERT_EQ(SetFix(ICAP_XRESOLUTION, 100), TWRC_SUCCESS);
    ASSERT_EQ(SetFix(ICAP_YRESOLUTION, 100), TWRC_SUCCESS);
    SetFrame(1, 1, 2.01f, 1.5f);
    ASSERT_EQ(Enable(), TWRC_SUCCESS);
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
    const std::uint32_t row = type == TWPT_GRAY ? 104 : 304;
    EXPECT_EQ(header.biSizeImage, row * 50);
    EXPECT_EQ(GlobalSize(handle), 40u + 4 * colors + row * 50);
    if (colors) {
      EXPECT_EQ(block[40 + 4 * 128], 128);
      EXPECT_EQ(block[40 + 4 * 255 + 2], 255);
    }
    mfp::device::ScanRequest request;
    request.xDpi = request.yDpi = 100;
    request.left = request.top = 600;
    request.width = 606;
    request.height = 300;
    request.mode = type == TWPT_GRAY ? 1 : 2;
    const std::vector<std::uint8_t> raw = RawScan(request);
    ASSERT_EQ(raw.size(), std::size_t{row} * 50);
    const std::uint8_t* bits = block + 40 + 4 * colors;
    for (std::uint32_t y = 0; y < 50; ++y) {
      ASSERT_EQ(std::memcmp(bits + (49 - y) * row, raw.data() + y * row, row), 0) << "row " << y;
    }
    GlobalUnlock(handle);
    GlobalFree(handle);
    EXPECT_EQ(EndTransfer(), TWRC_SUCCESS);
    ASSERT_EQ(Triplet(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS);
    ASSERT_EQ(Triplet(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS), TWRC_SUCCESS);
    FreeLibrary(module_);
    module_ = {};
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

// Scan mode 3 asks for 16-bit samples: 48-bit colour and 16-bit gray come
// as the scanner gives them, little-endian, through both transfers.
TEST_F(ScanTest, SixteenBitSamplesInColourAndGray) {
  for (TW_UINT16 type : {TWPT_RGB, TWPT_GRAY}) {
    for (bool native : {false, true}) {
      Open();
      ASSERT_EQ(Set(ICAP_PIXELTYPE, TWTY_UINT16, type), TWRC_SUCCESS);
      ASSERT_EQ(SetFix(ICAP_GAMMA, 1.0f), TWRC_SUCCESS);
      ASSERT_EQ(SetFix(ICAP_XRESOLUTION, 100), TWRC_SUCCESS);
      ASSERT_EQ(SetFix(ICAP_YRESOLUTION, 100), TWRC_SUCCESS);
      ASSERT_EQ(Set(ZCAP_SCANMODE, TWTY_UINT16, 3), TWRC_SUCCESS);
      SetFrame(0.5f, 0.5f, 1.51f, 1);
      ASSERT_EQ(Enable(), TWRC_SUCCESS);
      const std::uint32_t samples = type == TWPT_RGB ? 3 : 1;
      const std::uint32_t row = (101 * samples * 2 + 3) / 4 * 4;
      std::vector<std::uint8_t> rows;
      if (native) {
        TW_HANDLE handle{};
        ASSERT_EQ(Triplet(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_XFERDONE);
        const auto* block = static_cast<const std::uint8_t*>(GlobalLock(handle));
        BITMAPINFOHEADER header{};
        std::memcpy(&header, block, sizeof header);
        EXPECT_EQ(header.biBitCount, 16 * samples);
        ASSERT_EQ(header.biHeight, 50);
        for (int y = 49; y >= 0; --y) rows.insert(rows.end(), block + 40 + y * row, block + 40 + (y + 1) * row);
        GlobalUnlock(handle);
        GlobalFree(handle);
      } else {
        Image image = Transfer();
        EXPECT_EQ(image.lastResult, TWRC_XFERDONE);
        EXPECT_EQ(image.info.BitsPerPixel, static_cast<TW_INT16>(16 * samples));
        EXPECT_EQ(image.info.ImageWidth, 101);
        EXPECT_EQ(image.bytesPerRow, row);
        rows = image.bytes;
      }
      mfp::device::ScanRequest request;
      request.xDpi = request.yDpi = 100;
      request.left = request.top = 300;
      request.width = 606;
      request.height = 300;
      request.mode = type == TWPT_RGB ? 2 : 1;
      request.outputBits = 16;
      const std::vector<std::uint8_t> raw = RawScan(request);
      ASSERT_EQ(raw.size(), std::size_t{row} * 50);
      EXPECT_EQ(rows, raw) << type << native;
      EXPECT_EQ(EndTransfer(), TWRC_SUCCESS);
      ASSERT_EQ(Triplet(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS);
      ASSERT_EQ(Triplet(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS), TWRC_SUCCESS);
      FreeLibrary(module_);
      module_ = {};
    }
  }
}

}  // namespace
