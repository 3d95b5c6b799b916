// Wendrik.dll against the data source that mfp setup installs: the
// listing by family or product-name prefix, a session without the settings
// interface (the source scans its default job at once) and one whose
// scripted interface runs two jobs and then asks to close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "outside/wendrik/twain_driver.h"
#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/testing/machine_fixture.h"
#include "platform/testing/setup_root.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kFolder = "C:\\WINNT\\Twain_32\\Tam77_00";
constexpr const char* kFamily = "TamraScan-MFP770";
constexpr const char* kSourceName = "TamraScan-MFP770 V1.03";

// The header and colour table DoMemXfer fills.
struct Header {
  BITMAPINFOHEADER header;
  RGBQUAD colors[256];
};

struct Image {
  BITMAPINFOHEADER header{};
  std::vector<RGBQUAD> colors;
  std::vector<BYTE> bits;
};

class WendrikTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = mfp::testing::SetUpInstalledMachine("mfp-wendrik");
    ASSERT_FALSE(dir_.empty());
    mfp::platform::UseVirtualClock();
    module_ = LoadLibraryA((std::string(kFolder) + "\\Wendrik.dll").c_str());
    ASSERT_TRUE(module_);
    auto construct = reinterpret_cast<ConstructTwainDriverFn>(GetProcAddress(module_, "ConstructTwainDriver"));
    ASSERT_TRUE(construct);
    void* storage = ::operator new(kTwainDriverObjectSize);
    driver_.reset(construct(storage, kTwainDriverObjectSize));
    ASSERT_TRUE(driver_);
    window_ = CreateWindowExA(0, "STATIC", "application", WS_POPUP, 0, 0, 10, 10, HWND{}, HMENU{}, HINSTANCE{},
                              nullptr);
  }
  void TearDown() override {
    driver_.reset();  // closes what is still open
    if (window_) DestroyWindow(window_);
    if (module_) FreeLibrary(module_);
    mfp::platform::UseRealClock();
    fs::remove_all(dir_);
  }
  fs::path Host(const std::string& windowsPath) const { return *mfp::platform::HostPath(windowsPath); }
  // Enables the source with its settings interface, or without it (the
  // source then scans its default job at once).
  void Open(bool showUi = true) {
    ASSERT_TRUE(driver_->LoadSM());
    ASSERT_TRUE(driver_->OpenSM(window_));
    ASSERT_TRUE(driver_->OpenDS(kSourceName));
    ASSERT_TRUE(driver_->EnableDS(showUi ? 1 : 0, window_));
  }
  // Pumps the window's messages through the filter until it reports an
  // event (or 60 s of the clock pass).
  std::uint16_t NextEvent() {
    SetTimer(window_, 1, 100, nullptr);
    const DWORD start = GetTickCount();
    MSG msg{};
    std::uint16_t event = CTwainDriver::kNoEvent;
    while (event == CTwainDriver::kNoEvent && GetTickCount() - start < 60000 && GetMessageA(&msg, HWND{}, 0, 0) > 0) {
      event = driver_->TwainFilter(&msg);
      if (event == CTwainDriver::kNoEvent) DispatchMessageA(&msg);
    }
    KillTimer(window_, 1);
    return event;
  }
  // Both queries of one image, as the application makes them.
  bool Take(Image* image) {
    Header info{};
    tagScanData data{};
    if (!driver_->DoMemXfer(reinterpret_cast<BITMAPINFO*>(&info), nullptr, &data)) return false;
    image->header = info.header;
    image->colors.assign(info.colors, info.colors + info.header.biClrUsed);
    image->bits.assign(data.byteCount, 0xCD);
    return driver_->DoMemXfer(reinterpret_cast<BITMAPINFO*>(&info), image->bits.data(), &data) != 0;
  }

  fs::path dir_;
  HMODULE module_{};
  std::unique_ptr<CTwainDriver> driver_;
  HWND window_{};
};

TEST_F(WendrikTest, ListsTheSourcesByFamilyOrProductNamePrefix) {
  ASSERT_TRUE(driver_->LoadSM());
  ASSERT_TRUE(driver_->OpenSM(window_));
  for (const char* filter : {kFamily, "TamraScan-MFP770 V", kSourceName}) {
    SCOPED_TRACE(filter);
    char names[CTwainDriver::kMaxNames][CTwainDriver::kNameBytes];
    std::memset(names, 'x', sizeof names);
    ASSERT_TRUE(driver_->GetAllDriverName(names, filter));
    EXPECT_STREQ(names[0], kSourceName);
    EXPECT_STREQ(names[1], "");
    char name[CTwainDriver::kNameBytes] = {};
    EXPECT_TRUE(driver_->GetDefaultDriverName(name, filter));
    EXPECT_STREQ(name, kSourceName);
  }
  char names[CTwainDriver::kMaxNames][CTwainDriver::kNameBytes];
  EXPECT_FALSE(driver_->GetAllDriverName(names, "OtherScan"));
  EXPECT_STREQ(names[0], "");
  char name[CTwainDriver::kNameBytes] = {};
  EXPECT_FALSE(driver_->GetDefaultDriverName(name, "OtherScan"));
  EXPECT_FALSE(driver_->OpenDS("OtherScan 1.0"));
  // The manager closes and unloads, and opens again.
  EXPECT_TRUE(driver_->CloseSM(window_));
  EXPECT_TRUE(driver_->UnloadSM());
  EXPECT_TRUE(driver_->LoadSM());
  EXPECT_TRUE(driver_->OpenSM(window_));
}

// Enabled without its interface the source scans its default job at once: one colour image, bottom-up, then nothing more is pending.
TEST_F(WendrikTest, TakesTheDefaultScanAsABottomUpDib) {
  Open(false);
  int type = 2;
  EXPECT_TRUE(driver_->GetCapImageType(&type));
  EXPECT_EQ(type, 2);
  ASSERT_EQ(NextEvent(), CTwainDriver::kXferReady);
  Image image;
  ASSERT_TRUE(Take(&image));
  const BITMAPINFOHEADER& h = image.header;
  ASSERT_EQ(h.biBitCount, 24);
  ASSERT_GT(h.biWidth, 8);
  ASSERT_GT(h.biHeight, 8);
  const std::size_t row = (std::size_t(h.biWidth) * 3 + 3) / 4 * 4;
  EXPECT_EQ(image.bits.size(), row * std::size_t(h.biHeight));
  EXPECT_EQ(h.biSizeImage, image.bits.size());
  EXPECT_GT(h.biXPelsPerMeter, 0);
  // The test page: red rises across, green down the page, so the DIB's
  // first row (the page's bottom) is greener than its last.
  const BYTE* bottom = image.bits.data();
  const BYTE* top = image.bits.data() + row * std::size_t(h.biHeight - 1);
  EXPECT_GT(bottom[1], top[1]);
  EXPECT_GT(bottom[3 * (h.biWidth - 1) + 2], bottom[2]);
  // Nothing more is pending; the transfer ends and the source closes.
  Image none;
  EXPECT_FALSE(Take(&none));
  EXPECT_FALSE(driver_->CancelXfer());
  EXPECT_TRUE(driver_->DisableDS(1, window_));
  EXPECT_TRUE(driver_->CloseDS());
  EXPECT_TRUE(driver_->CloseSM(window_));
  EXPECT_TRUE(driver_->UnloadSM());
}

// The interface's jobs come one after the other within one event, each
// with the depth and colour table of its kind; its close request ends the
// session. A cancelled transfer leaves the source enabled.
TEST_F(WendrikTest, TakesEachJobOfTheInterfaceAndHearsTheCloseRequest) {
  const std::string script = "C:\\ui.txt";
  std::ofstream(Host(script)) << "announce\njob dpi=50 kind=gray frame=0,0,1,1\njob dpi=40 kind=bw frame=0,0,1,1\n"
                                 "job dpi=30 frame=0,0,1,1\nscan\nwait 1\nwait 14 1000\n";
  mfp::testing::SetUserString("Software\\Glimmet", "Script", script);
  Open();
  ASSERT_EQ(NextEvent(), CTwainDriver::kXferReady);
  Image gray, bw;
  ASSERT_TRUE(Take(&gray));
  ASSERT_TRUE(Take(&bw));
  EXPECT_EQ(gray.header.biBitCount, 8);
  EXPECT_EQ(gray.header.biWidth, 50);
  ASSERT_EQ(gray.colors.size(), 256u);
  EXPECT_EQ(gray.colors[200].rgbGreen, 200);
  EXPECT_EQ(bw.header.biBitCount, 1);
  EXPECT_EQ(bw.header.biWidth, 40);
  ASSERT_EQ(bw.colors.size(), 2u);
  EXPECT_NE(bw.colors[0].rgbRed, bw.colors[1].rgbRed);
  // The third image is passed over.
  Header info{};
  tagScanData data{};
  ASSERT_TRUE(driver_->DoMemXfer(reinterpret_cast<BITMAPINFO*>(&info), nullptr, &data));
  EXPECT_TRUE(driver_->CancelXfer());
  EXPECT_FALSE(driver_->DoMemXfer(reinterpret_cast<BITMAPINFO*>(&info), nullptr, &data));
  EXPECT_EQ(NextEvent(), CTwainDriver::kCloseRequest);
  EXPECT_TRUE(driver_->DisableDS(1, window_));
  EXPECT_TRUE(driver_->CloseDS());
}

// A bits buffer smaller than the image it announced takes nothing.
TEST_F(WendrikTest, RefusesABufferSmallerThanTheImage) {
  Open(false);
  ASSERT_EQ(NextEvent(), CTwainDriver::kXferReady);
  Header info{};
  tagScanData data{};
  ASSERT_TRUE(driver_->DoMemXfer(reinterpret_cast<BITMAPINFO*>(&info), nullptr, &data));
  std::vector<BYTE> bits(data.byteCount, 0xCD);
  data.byteCount -= 1;
  EXPECT_FALSE(driver_->DoMemXfer(reinterpret_cast<BITMAPINFO*>(&info), bits.data(), &data));
  EXPECT_EQ(bits.back(), 0xCD);
  EXPECT_TRUE(driver_->CancelXfer());
}

}  // namespace
