// The user area within one process: windows and their threads, the order
// in which queues hand out messages, sends across threads, timers on the
// virtual clock, subclassing across character sets, menus.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/module/resource.h"
#include "platform/testing/machine_fixture.h"

MFP_MENU(kTestMenu, 300, mfp::res::Popup(u"&File"), mfp::res::Item(u"&Open", 301), mfp::res::Separator(),
         mfp::res::Popup(u"&Recent", 1), mfp::res::Item(u"One", 311, 2), mfp::res::Item(u"E&xit", 302),
         mfp::res::Popup(u"&Help"), mfp::res::Item(u"&About", 303));

namespace {

// A window procedure that records what it sees.
struct Log {
  std::vector<UINT> messages;
  std::vector<WPARAM> params;
};
thread_local Log* t_log = nullptr;

LRESULT CALLBACK Recorder(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (t_log && m >= WM_USER) {
    t_log->messages.push_back(m);
    t_log->params.push_back(w);
  }
  if (m == WM_USER + 50) return static_cast<LRESULT>(w * 2);
  return DefWindowProcW(h, m, w, l);
}

ATOM RegisterRecorder() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = Recorder;
  wc.lpszClassName = u"Recorder";
  wc.hInstance = GetModuleHandleW(nullptr);
  return RegisterClassW(&wc);
}

HWND MakeWindow(const char16_t* title = u"Test") {
  return CreateWindowExW(0, u"Recorder", title, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, HWND{}, HMENU{},
                         GetModuleHandleW(nullptr), nullptr);
}

class UserAreaTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    mfp::platform::UseVirtualClock();
    RegisterRecorder();
  }
};

TEST_F(UserAreaTest, QueuesHandOutSentThenPostedThenQuitThenPaint) {
  Log log;
  t_log = &log;
  HWND w = MakeWindow();
  ASSERT_TRUE(w);
  ShowWindow(w, SW_SHOW);  // needs painting from now on
  PostMessageW(w, WM_USER + 1, 1, 0);
  PostMessageW(w, WM_USER + 2, 2, 0);
  PostQuitMessage(7);
  PostMessageW(w, WM_USER + 3, 3, 0);

  MSG msg;
  // A window and range filter, without removing.
  ASSERT_TRUE(PeekMessageW(&msg, w, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER + 2);
  ASSERT_TRUE(PeekMessageW(&msg, w, WM_USER + 2, WM_USER + 2, PM_REMOVE));
  EXPECT_FALSE(PeekMessageW(&msg, w, WM_USER + 2, WM_USER + 2, PM_REMOVE));

  std::vector<UINT> order;
  while (PeekMessageW(&msg, HWND{}, 0, 0, PM_REMOVE)) {
    order.push_back(msg.message);
    if (msg.message == WM_QUIT) {
      EXPECT_EQ(msg.wParam, 7u);
      continue;
    }
    DispatchMessageW(&msg);
    if (msg.message == WM_PAINT) break;
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 3, WM_QUIT, WM_PAINT}));
  // The default procedure validated the window: no second WM_PAINT.
  EXPECT_FALSE(PeekMessageW(&msg, HWND{}, 0, 0, PM_REMOVE));
  // Pointers cannot be posted.
  EXPECT_FALSE(PostMessageW(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"x")));
  t_log = nullptr;
  DestroyWindow(w);
  EXPECT_FALSE(IsWindow(w));
}

// Sends across threads run on the window's thread; a sender that waits
// handles what is sent to it meanwhile, so sends back do not deadlock.
TEST_F(UserAreaTest, SendAcrossThreadsRunsOnTheOwnerAndNests) {
  HWND mine = MakeWindow(u"Mine");
  std::atomic<HWND> theirs{HWND{}};
  std::atomic<bool> stop{false};
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Args {
    std::atomic<HWND>* theirs;
    std::atomic<bool>* stop;
    HANDLE ready;
    HWND mine;
  } args{&theirs, &stop, ready, mine};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* a = static_cast<Args*>(p);
        WNDCLASSW wc{};
        wc.lpszClassName = u"Echo";
        wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
          if (m == WM_USER + 7) {
            // Back to the sender's window while the sender waits for us.
            HWND back = HWND(static_cast<std::uint32_t>(l));
            return SendMessageW(back, WM_USER + 50, w, 0) + 1;
          }
          return DefWindowProcW(h, m, w, l);
        };
        RegisterClassW(&wc);
        HWND h = CreateWindowExW(0, u"Echo", u"Echo", 0, 0, 0, 10, 10, HWND{}, HMENU{}, HINSTANCE{}, nullptr);
        a->theirs->store(h);
        SetEvent(a->ready);
        MSG msg;
        while (!a->stop->load() && GetMessageW(&msg, HWND{}, 0, 0)) DispatchMessageW(&msg);
        return 0;
      },
      &args, 0, nullptr);
  WaitForSingleObject(ready, INFINITE);
  DWORD owner = GetWindowThreadProcessId(theirs.load(), nullptr);
  EXPECT_NE(owner, GetCurrentThreadId());
  EXPECT_EQ(SendMessageW(theirs.load(), WM_USER + 7, 20, static_cast<LPARAM>(mine.value)), 41);

  // Notifications to another thread return at once and keep their order.
  EXPECT_TRUE(SendNotifyMessageW(theirs.load(), WM_USER + 1, 0, 0));
  stop = true;
  PostMessageW(theirs.load(), WM_NULL, 0, 0);
  WaitForSingleObject(thread, INFINITE);
  // The thread's end took its window with it; sends to it give 0.
  EXPECT_FALSE(IsWindow(theirs.load()));
  EXPECT_EQ(SendMessageW(theirs.load(), WM_USER + 7, 1, 0), 0);
  CloseHandle(thread);
  CloseHandle(ready);
}

TEST_F(UserAreaTest, TimersFireOnTheVirtualClock) {
  HWND w = MakeWindow();
  DWORD start = GetTickCount();
  ASSERT_EQ(SetTimer(w, 5, 30000, nullptr), 5u);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, HWND{}, WM_TIMER, WM_TIMER, PM_REMOVE));
  ASSERT_TRUE(GetMessageW(&msg, HWND{}, WM_TIMER, WM_TIMER));
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_GE(GetTickCount() - start, 30000u);
  EXPECT_TRUE(KillTimer(w, 5));
  EXPECT_FALSE(KillTimer(w, 5));
  DestroyWindow(w);
}

// An ANSI procedure that subclasses a Unicode window sees ANSI text, and
// hands on to the old procedure through CallWindowProc.
WNDPROC g_old = nullptr;
std::string g_seen;
LRESULT CALLBACK AnsiSubclass(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_SETTEXT) g_seen = reinterpret_cast<const char*>(l);
  return CallWindowProcA(g_old, h, m, w, l);
}

TEST_F(UserAreaTest, SubclassingAcrossCharacterSetsConvertsText) {
  HWND w = MakeWindow(u"Start");
  g_old = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AnsiSubclass)));
  ASSERT_TRUE(g_old);
  EXPECT_FALSE(IsWindowUnicode(w));
  EXPECT_TRUE(SetWindowTextW(w, u"Caf\u00e9"));
  EXPECT_EQ(g_seen, "Caf\xe9");  // code page 1252
  char16_t wide[16];
  EXPECT_EQ(GetWindowTextW(w, wide, 16), 4);
  EXPECT_EQ(std::u16string(wide), u"Caf\u00e9");
  char narrow[3];
  EXPECT_EQ(GetWindowTextA(w, narrow, 3), 2);  // cut to the buffer, terminated
  EXPECT_STREQ(narrow, "Ca");
  // Restoring the old procedure makes the window Unicode again.
  SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_old));
  EXPECT_TRUE(IsWindowUnicode(w));
  DestroyWindow(w);
}

TEST_F(UserAreaTest, MenusFromTemplatesAndByPosition) {
  HMENU bar = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(300));
  ASSERT_TRUE(bar);
  ASSERT_EQ(GetMenuItemCount(bar), 2);
  HMENU file = GetSubMenu(bar, 0);
  ASSERT_EQ(GetMenuItemCount(file), 4);
  EXPECT_EQ(GetMenuItemID(file, 0), 301u);
  EXPECT_EQ(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);
  EXPECT_EQ(GetMenuItemID(file, 2), static_cast<UINT>(-1));  // a popup
  EXPECT_EQ(GetMenuItemCount(GetSubMenu(file, 2)), 1);
  EXPECT_EQ(GetMenuItemID(file, 3), 302u);
  char text[4];
  EXPECT_EQ(GetMenuStringA(file, 3, text, 4, MF_BYPOSITION), 3);
  EXPECT_STREQ(text, "E&x");
  EXPECT_EQ(GetMenuStringA(bar, 303, text, 4, MF_BYCOMMAND), 3);  // found in a submenu

  // Replacing a popup's text keeps the popup only when the new item says so.
  HMENU recent = GetSubMenu(file, 2);
  EXPECT_TRUE(ModifyMenuA(file, 2, MF_BYPOSITION | MF_STRING | MF_POPUP, static_cast<UINT_PTR>(recent.value), "Last"));
  EXPECT_EQ(GetSubMenu(file, 2), recent);
  EXPECT_TRUE(ModifyMenuA(file, 2, MF_BYPOSITION | MF_STRING, 77, "Plain"));
  EXPECT_FALSE(IsMenu(recent));
  EXPECT_EQ(GetMenuItemID(file, 2), 77u);

  HWND w = MakeWindow();
  EXPECT_TRUE(SetMenu(w, bar));
  EXPECT_EQ(GetMenu(w), bar);
  DestroyWindow(w);
  EXPECT_FALSE(IsMenu(bar));  // destroyed with its window
}

TEST_F(UserAreaTest, RegisteredMessagesAreMachineWideAndSkipTheStatusMessage) {
  UINT a = RegisterWindowMessageA("Alpha");
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageW(u"ALPHA"), a);
  std::vector<UINT> numbers;
  for (int i = 0; i < 0x130; ++i) numbers.push_back(RegisterWindowMessageA(("m" + std::to_string(i)).c_str()));
  EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 0xC120u), 0);
  EXPECT_EQ(numbers.back(), a + 0x130 + 1);  // one number was skipped on the way
}

}  // namespace
