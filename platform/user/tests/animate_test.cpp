// The animation control: clips opened from files, frames drawn as the
// timer of the control's thread ticks on the virtual clock, repeats and
// stops, and files that are no playable clip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/kernel/little_endian.h"
#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/testing/machine_fixture.h"
#include "platform/user/animate.h"
#include "tools/datagen/scanner_animation.h"

namespace {

using mfp::datagen::IndexedClip;

constexpr RECT kPlace{10, 20, 110, 44};  // the control in its parent, larger than a frame

class AnimateTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    mfp::platform::UseVirtualClock();
    clip_ = mfp::datagen::ScannerAnimationFrames();
    parent_ = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, HWND{}, HMENU{},
                              HINSTANCE{}, nullptr);
    control_ = CreateWindowExA(0, ANIMATE_CLASSA, "", WS_CHILD | WS_VISIBLE | ACS_CENTER, kPlace.left, kPlace.top,
                               kPlace.right - kPlace.left, kPlace.bottom - kPlace.top, parent_, HMENU(1),
                               HINSTANCE{}, nullptr);
  }
  void TearDown() override { DestroyWindow(parent_); }

  void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    machine_.WriteFile("C:\\" + name, std::string(bytes.begin(), bytes.end()));
  }
  // The next tick of the control's timer, handled as its thread would.
  static void Tick() {
    MSG msg;
    ASSERT_TRUE(GetMessageW(&msg, HWND{}, WM_TIMER, WM_TIMER));
    DispatchMessageW(&msg);
  }
  // The frame of the clip that the parent's pixels show, or -1.
  int ShownFrame() const {
    HDC dc = GetDC(parent_);
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb = mfp::gdi::ReadRgb(dc, &width, &height);
    ReleaseDC(parent_, dc);
    const int left = kPlace.left + ((kPlace.right - kPlace.left) - clip_.width) / 2;
    const int top = kPlace.top + ((kPlace.bottom - kPlace.top) - clip_.height) / 2;
    for (std::size_t f = 0; f < clip_.frames.size(); ++f) {
      bool same = true;
      for (int y = 0; y < clip_.height && same; ++y) {
        for (int x = 0; x < clip_.width && same; ++x) {
          const auto& colour = clip_.palette[clip_.frames[f][static_cast<std::size_t>(y) * clip_.width + x]];
          const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(top + y) * width + left + x) * 3;
          same = p[0] == colour[0] && p[1] == colour[1] && p[2] == colour[2];
        }
      }
      if (same) return static_cast<int>(f);
    }
    return -1;
  }

  IndexedClip clip_;
  HWND parent_{};
  HWND control_{};
};

TEST_F(AnimateTest, FramesAdvanceOnTheClockAndRepeat) {
  for (bool rle8 : {true, false}) {
    SCOPED_TRACE(rle8 ? "RLE8" : "uncompressed");
    Write("clip.avi", mfp::datagen::EncodeAvi(clip_, rle8));
    ASSERT_TRUE(Animate_Open(control_, "C:\\clip.avi"));
    EXPECT_EQ(ShownFrame(), 0);  // the first frame shows once opened
    EXPECT_FALSE(Animate_IsPlaying(control_));
    ASSERT_TRUE(Animate_Play(control_, 0, 0xFFFF, -1));
    EXPECT_TRUE(Animate_IsPlaying(control_));
    const DWORD start = GetTickCount();
    for (int f = 1; f < mfp::datagen::kScannerAnimationFrames; ++f) {
      Tick();
      EXPECT_EQ(ShownFrame(), f);
    }
    EXPECT_GE(GetTickCount() - start, 7u * 125u);
    Tick();
    EXPECT_EQ(ShownFrame(), 0);  // round again, without end
    Tick();
    EXPECT_EQ(ShownFrame(), 1);
    EXPECT_TRUE(Animate_Stop(control_));
    EXPECT_FALSE(Animate_IsPlaying(control_));
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, HWND{}, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(ShownFrame(), 1);
    // Seeking back: RLE8 frames are decoded again from the first.
    EXPECT_TRUE(Animate_Seek(control_, 5));
    EXPECT_EQ(ShownFrame(), 5);
    EXPECT_TRUE(Animate_Seek(control_, 2));
    EXPECT_EQ(ShownFrame(), 2);
    EXPECT_FALSE(Animate_IsPlaying(control_));
    EXPECT_TRUE(Animate_Close(control_));
    EXPECT_EQ(ShownFrame(), -1);
  }
}

TEST_F(AnimateTest, ACountedPlayStopsOnItsLastFrame) {
  Write("clip.avi", mfp::datagen::ScannerAnimation());
  CAnimateCtrl animation;
  animation.Attach(control_);
  ASSERT_TRUE(animation.Open(u"C:\\clip.avi"));
  ASSERT_TRUE(animation.Play(2, 4, 2));  // frames 2, 3, 4, twice
  std::vector<int> shown{ShownFrame()};
  MSG msg;
  while (PeekMessageW(&msg, HWND{}, WM_TIMER, WM_TIMER, PM_NOREMOVE) || animation.IsPlaying()) {
    Tick();
    shown.push_back(ShownFrame());
  }
  EXPECT_EQ(shown, (std::vector<int>{2, 3, 4, 2, 3, 4, 4}));  // the last tick stops it
  EXPECT_FALSE(animation.Play(3, 8, 1));                         // past the last frame
  EXPECT_FALSE(animation.Play(4, 3, 1));
  animation.Detach();
}

TEST_F(AnimateTest, FilesThatAreNoPlayableClipAreRefused) {
  std::vector<std::uint8_t> good = mfp::datagen::ScannerAnimation();
  std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  // Frames that draw far past the picture: long runs, moves up and right
  // and literal runs that overrun their rows; drawn clipped.
  std::vector<std::uint8_t> wild = good;
  for (std::size_t at = 0; at + 8 < wild.size(); ++at) {
    if (std::string(wild.begin() + static_cast<std::ptrdiff_t>(at), wild.begin() + static_cast<std::ptrdiff_t>(at) + 4) != "00dc") continue;
    std::size_t size = mfp::le::Get32(&wild[at + 4]);
    const std::uint8_t codes[] = {255, 3, 0, 2, 200, 200, 0, 0, 0, 9, 1, 2, 3, 4, 1, 2, 3, 4, 1};
    for (std::size_t i = 0; i < size; ++i) wild[at + 8 + i] = codes[i % sizeof codes];
  }
  IndexedClip huge = clip_;
  huge.width = 5000;
  huge.frames.assign(1, std::vector<std::uint8_t>(static_cast<std::size_t>(huge.width) * huge.height, 1));

  EXPECT_FALSE(Animate_Open(control_, "C:\\missing.avi"));
  EXPECT_FALSE(Animate_Play(control_, 0, 0xFFFF, -1));  // nothing open
  for (auto [name, bytes] : {std::pair{"text.avi", std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}},
                             std::pair{"cut.avi", cut}, std::pair{"huge.avi", mfp::datagen::EncodeAvi(huge, false)}}) {
    SCOPED_TRACE(name);
    Write(name, bytes);
    EXPECT_FALSE(Animate_Open(control_, (std::string("C:\\") + name).c_str()));
    EXPECT_EQ(ShownFrame(), -1);
  }
  Write("wild.avi", wild);
  ASSERT_TRUE(Animate_Open(control_, "C:\\wild.avi"));
  ASSERT_TRUE(Animate_Play(control_, 0, 0xFFFF, 1));
  for (int f = 1; f < mfp::datagen::kScannerAnimationFrames; ++f) Tick();
  EXPECT_TRUE(Animate_IsPlaying(control_));
}

}  // namespace
