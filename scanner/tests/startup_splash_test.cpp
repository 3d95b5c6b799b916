// The start-up splash: sized from the logo of the data source's folder and
// shown with its status line drawn over the logo and its animation under
// it; hidden without a logo or with one that cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/kernel/win32.h"
#include "platform/testing/machine_fixture.h"
#include "scanner/startup_splash.h"
#include "tools/datagen/scanner_animation.h"
#include "tools/datagen/scanner_logo.h"

namespace {

constexpr const char* kFolder = "C:\\WINNT\\Twain_32\\Tam77_00";

class SplashTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override { std::filesystem::create_directories(machine_.Host(kFolder)); }
  void Logo(const std::vector<std::uint8_t>& bytes) {
    machine_.WriteFile(std::string(kFolder) + "\\Logo.bmp", std::string(bytes.begin(), bytes.end()));
  }
  // The pixels of the window in [x0, x1) x [y0, y1) that `match` takes.
  template <class Match>
  static int Count(HWND window, int x0, int y0, int x1, int y1, Match match) {
    HDC dc = GetDC(window);
    int width = 0, height = 0;
    const std::vector<std::uint8_t> rgb = mfp::gdi::ReadRgb(dc, &width, &height);
    ReleaseDC(window, dc);
    int count = 0;
    for (int y = y0; y < std::min(height, y1); ++y) {
      for (int x = x0; x < std::min(width, x1); ++x) count += match(rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3);
    }
    return count;
  }
  // Pixels (nearly) black where the status line goes, over the logo's band.
  static int DarkPixels(HWND window) {
    return Count(window, 5, 5, 150, 28, [](const std::uint8_t* p) { return p[0] < 64 && p[1] < 64 && p[2] < 64; });
  }
  // Pixels of the animation's light: its first frames light the left of
  // the control's place (6, 73)-(81, 90).
  static int LitPixels(HWND window) {
    return Count(window, 6, 73, 81, 90, [](const std::uint8_t* p) { return p[0] == 32 && p[1] == 96 && p[2] == 255; });
  }
  void Animation() {
    const auto clip = mfp::datagen::ScannerAnimation();
    machine_.WriteFile(std::string(kFolder) + "\\twain.avi", std::string(clip.begin(), clip.end()));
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

TEST_F(SplashTest, TheAnimationPlaysUnderTheLogoWhenItOpens) {
  mfp::platform::UseVirtualClock();
  Logo(mfp::datagen::ScannerLogo());
  {
    mfp::scanner::CStartupSplashDlg splash;
    splash.SetOptions(0, 0, 0, 1);
    ASSERT_TRUE(splash.CreateSplash(nullptr, kFolder));
    EXPECT_FALSE(splash.IsAnimating());  // no twain.avi: left out, no box
    EXPECT_FALSE(GetDlgItem(splash.m_hWnd, mfp::scanner::kSplashAnimation));
    EXPECT_EQ(LitPixels(splash.m_hWnd), 0);
    splash.DestroyWindow();
  }
  Animation();
  mfp::scanner::CStartupSplashDlg splash;
  splash.SetOptions(0, 0, 0, 1);
  ASSERT_TRUE(splash.CreateSplash(nullptr, kFolder));
  EXPECT_TRUE(splash.IsAnimating());
  HWND animation = GetDlgItem(splash.m_hWnd, mfp::scanner::kSplashAnimation);
  ASSERT_TRUE(animation);
  EXPECT_TRUE(IsWindowVisible(animation));
  EXPECT_EQ(LitPixels(splash.m_hWnd), 4 * 6);  // the first frame's light
  splash.SetStatusText("Finding scanner...");  // the logo drawn again, and the frame over it
  EXPECT_EQ(LitPixels(splash.m_hWnd), 4 * 6);
  EXPECT_TRUE(Animate_IsPlaying(animation));
  MSG msg;
  for (int i = 0; i < mfp::datagen::kScannerAnimationFrames; ++i) {  // round once, and on
    ASSERT_TRUE(GetMessageW(&msg, HWND{}, WM_TIMER, WM_TIMER));
    DispatchMessageW(&msg);
  }
  EXPECT_TRUE(Animate_IsPlaying(animation));
  splash.DestroyWindow();
  EXPECT_FALSE(splash.IsAnimating());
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
