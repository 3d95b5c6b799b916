// The start-up splash: sized from the logo of the data source's folder and
// shown with its status line drawn over the logo; hidden without a logo or
// with one that cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32.h"
#include "scanner/startup_splash.h"
#include "tools/datagen/scanner_logo.h"

namespace {

constexpr const char* kFolder = "C:\\WINNT\\Twain_32\\Tam77_00";

class SplashTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override { std::filesystem::create_directories(machine_.Host(kFolder)); }
  void Logo(const std::vector<std::uint8_t>& bytes) {
    machine_.WriteFile(std::string(kFolder) + "\\Logo.bmp", std::string(bytes.begin(), bytes.end()));
  }
  // Pixels (nearly) black where the status line goes, over the logo's band.
  static int DarkPixels(HWND window) {
    HDC dc = GetDC(window);
    int width = 0, height = 0;
    const std::vector<std::uint8_t> rgb = mfp::gdi::ReadRgb(dc, &width, &height);
    ReleaseDC(window, dc);
    int dark = 0;
    for (int y = 5; y < std::min(height, 28); ++y) {
      for (int x = 5; x < std::min(width, 150); ++x) {
        const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        dark += p[0] < 64 && p[1] < 64 && p[2] < 64;
      }
    }
    return dark;
  }
};

TEST_F(SplashTest, TheLogoSizesTheSplashAndCarriesTheStatusLine) {
  Logo(mfp::datagen::ScannerLogo());
  mfp::scanner::CStartupSplashDlg splash;
  splash.SetOptions(0, 0, 0, 1);
  ASSERT_TRUE(splash.CreateSplash(nullptr, kFolder));
  EXPECT_EQ(splash.HasLogo(), 1);
  EXPECT_TRUE(IsWindowVisible(splash.m_hWnd));
  RECT r{};
  GetWindowRect(splash.m_hWnd, &r);
  EXPECT_EQ(r.right - r.left, mfp::datagen::kScannerLogoWidth + 3);
  EXPECT_EQ(r.bottom - r.top, mfp::datagen::kScannerLogoHeight + 5);
  // Centred on the desktop.
  EXPECT_LE(std::abs((r.left + r.right) - GetSystemMetrics(SM_CXSCREEN)), 1);
  EXPECT_LE(std::abs((r.top + r.bottom) - GetSystemMetrics(SM_CYSCREEN)), 1);
  EXPECT_EQ(DarkPixels(splash.m_hWnd), 0);
  splash.SetStatusText("Finding scanner...");
  EXPECT_GT(DarkPixels(splash.m_hWnd), 20);
  char text[64] = {};
  GetDlgItemTextA(splash.m_hWnd, mfp::scanner::kSplashStatus, text, sizeof text);
  EXPECT_STREQ(text, "Finding scanner...");
  splash.DestroyWindow();
  EXPECT_EQ(splash.HasLogo(), 0);
}

TEST_F(SplashTest, WithoutAReadableLogoTheSplashStaysHidden) {
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "a cut logo" : "no logo");
    if (present) {
      std::vector<std::uint8_t> cut = mfp::datagen::ScannerLogo();
      cut.resize(cut.size() / 2);
      Logo(cut);
    }
    mfp::scanner::CStartupSplashDlg splash;
    splash.SetOptions(0, 0, 0, 1);
    ASSERT_TRUE(splash.CreateSplash(nullptr, kFolder));
    EXPECT_EQ(splash.HasLogo(), 0);
    EXPECT_FALSE(IsWindowVisible(splash.m_hWnd));
    splash.SetStatusText("Finding scanner...");
    char text[64] = {};
    GetDlgItemTextA(splash.m_hWnd, mfp::scanner::kSplashStatus, text, sizeof text);
    EXPECT_STREQ(text, "Finding scanner...");
    splash.DestroyWindow();
  }
}

}  // namespace
