// The status window's progress bar, painted into its window's bitmap and
// checked pixel by pixel against the text drawn on its own.
#include <gtest/gtest.h>

#include <vector>

#include "platform/afx/afxwin.h"
#include "platform/machine/control.h"
#include "platform/testing/machine_fixture.h"
#include "status/text_progress.h"

namespace {

using mfp::status::CTextProgressCtrl;

// Counts the paints the control gets.
class CountedProgress : public CTextProgressCtrl {
 public:
  int paints = 0;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_PAINT) ++paints;
    return CTextProgressCtrl::WindowProc(message, wParam, lParam);
  }
};

constexpr int kWidth = 185, kHeight = 20, kLeft = 10, kTop = 10;

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
Rgb Of(COLORREF c) { return Rgb{GetRValue(c), GetGValue(c), GetBValue(c)}; }

class TextProgressTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "Holder";
    wc.hbrBackground = GetSysColorBrush(COLOR_3DFACE);
    RegisterClassA(&wc);
    parent_ = CreateWindowExA(0, "Holder", "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, HWND{}, HMENU{}, HINSTANCE{}, nullptr);
    HWND bar = CreateWindowExA(0, "msctls_progress32", "", WS_CHILD | WS_VISIBLE, kLeft, kTop, kWidth, kHeight, parent_,
                               HMENU(1000), HINSTANCE{}, nullptr);
    ASSERT_TRUE(progress_.SubclassWindow(bar));
    UpdateWindow(parent_);
    progress_.paints = 0;
  }
  void TearDown() override { DestroyWindow(parent_); }

  // The bar's pixels, read from the window's bitmap.
  std::vector<Rgb> Pixels() {
    HDC dc = GetDC(parent_);
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb = mfp::gdi::ReadRgb(dc, &width, &height);
    ReleaseDC(parent_, dc);
    std::vector<Rgb> out;
    for (int y = kTop; y < kTop + kHeight; ++y) {
      for (int x = kLeft; x < kLeft + kWidth; ++x) {
        const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        out.push_back(Rgb{p[0], p[1], p[2]});
      }
    }
    return out;
  }

  // Where `text` has ink when drawn centred in the bar's rectangle alone.
  std::vector<bool> Ink(const char* text) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(HDC{}, &info, DIB_RGB_COLORS, &bits, HANDLE{}, 0);
    HDC dc = CreateCompatibleDC(HDC{});
    HGDIOBJ old = SelectObject(dc, HGDIOBJ(bitmap));
    RECT r{0, 0, kWidth, kHeight};
    FillRect(dc, &r, HBRUSH(GetStockObject(WHITE_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    DrawTextA(dc, text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    std::vector<bool> ink;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) ink.push_back(GetPixel(dc, x, y) == RGB(0, 0, 0));
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
    return ink;
  }

  // Every pixel: the bar left of the split, the background right of it,
  // with the text's ink in the other colour of each side.
  void ExpectSplit(const char* text, int split) {
    auto pixels = Pixels();
    auto ink = Ink(text);
    int inkOnBar = 0, inkOnBack = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        std::size_t i = static_cast<std::size_t>(y * kWidth + x);
        bool onBar = x < split;
        Rgb want = ink[i] ? Of(GetSysColor(onBar ? COLOR_WINDOW : COLOR_HIGHLIGHT))
                          : Of(GetSysColor(onBar ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        ASSERT_EQ(pixels[i], want) << "at " << x << "," << y << " for " << text;
        if (ink[i]) ++(onBar ? inkOnBar : inkOnBack);
      }
    }
    EXPECT_GT(inkOnBar, 0);
    EXPECT_GT(inkOnBack, 0);
  }

  HWND parent_{};
  CountedProgress progress_;
};

TEST_F(TextProgressTest, TheTextTakesTheOtherColourOfEachSideOfTheSplit) {
  progress_.SetPos(50);
  ExpectSplit("50%", 92);  // 185 x 0.5, truncated

  // A text of the caller's replaces the percentage; an empty one brings it back.
  SetWindowTextA(progress_, "Busy");
  UpdateWindow(parent_);
  ExpectSplit("Busy", 92);
  SetWindowTextA(progress_, "");
  UpdateWindow(parent_);
  ExpectSplit("50%", 92);
}

TEST_F(TextProgressTest, RepaintsOnlyWhenTheFilledWidthChanges) {
  EXPECT_EQ(progress_.SetPos(40), 0);
  EXPECT_EQ(progress_.paints, 1);
  EXPECT_EQ(progress_.SetPos(40), 40);
  EXPECT_EQ(progress_.paints, 1);

  // 50 pixels wide: 41% and 40% fill the same 20 pixels, 42% one more.
  progress_.MoveWindow(kLeft, kTop, 50, kHeight);
  EXPECT_EQ(progress_.lastWidth(), -1);  // a resize forgets the width
  progress_.paints = 0;
  progress_.SetPos(40);
  EXPECT_EQ(progress_.paints, 1);  // unchanged position, painted after the resize
  progress_.SetPos(41);
  EXPECT_EQ(progress_.paints, 1);
  progress_.SetPos(42);
  EXPECT_EQ(progress_.paints, 2);
  EXPECT_EQ(progress_.lastWidth(), 21);
  EXPECT_EQ(SendMessageA(progress_, PBM_GETPOS, 0, 0), 42);
}

TEST_F(TextProgressTest, TextIsCopiedOutTerminatedAndAControlWithoutWindowSaysSo) {
  SetWindowTextA(progress_, "abcdef");
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(SendMessageA(progress_, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer)), 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(SendMessageA(progress_, WM_GETTEXT, 0, reinterpret_cast<LPARAM>(buffer)), 0);

  CTextProgressCtrl alone;
  EXPECT_EQ(alone.SetPos(5), -1);
}

}  // namespace
