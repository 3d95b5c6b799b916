// Dialogs from templates and the standard controls, driven by the scripted
// user: modal loops ended by queued actions, keyboard handling, the
// transcript, and the controls' behaviour under clicks, typing and choices.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/module/resource.h"
#include "platform/testing/machine_fixture.h"
#include "platform/user/commctrl.h"

using namespace mfp::res;

MFP_DIALOG(kSettings,
           Dialog(200, u"Settings", 10, 10, 180, 100, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME)
               .Font(u"MS Sans Serif", 8),
           LText(u"Copies:", 1001, 7, 9, 40, 8), EditText(1003, 50, 7, 40, 12).With(ES_NUMBER),
           Spin(1005, 90, 7, 10, 12, UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT),
           ComboBox(1004, 50, 25, 60, 60), AutoRadioButton(u"Plain", 1010, 7, 45, 50, 10).With(WS_GROUP),
           AutoRadioButton(u"Photo", 1011, 7, 57, 50, 10), AutoCheckBox(u"Preview", 1012, 70, 45, 50, 10),
           PushButton(u"Hidden", 1020, 7, 80, 40, 14).Hidden(), PushButton(u"Off", 1021, 50, 80, 40, 14).Disabled(),
           DefPushButton(u"OK", IDOK, 120, 7, 50, 14), PushButton(u"Cancel", IDCANCEL, 120, 24, 50, 14));

// A signed level on a trackbar, a vertical one beside it; OK is refused
// while the level is below zero.
MFP_DIALOG(kLevels,
           Dialog(201, u"Levels", 10, 10, 200, 80, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME)
               .Font(u"MS Sans Serif", 8),
           Trackbar(1101, 7, 7, 120, 20, TBS_AUTOTICKS), Trackbar(1102, 140, 7, 20, 60, TBS_VERT),
           DefPushButton(u"OK", IDOK, 7, 50, 50, 14), PushButton(u"Cancel", IDCANCEL, 70, 50, 50, 14));

namespace {

using mfp::platform::DialogAction;

// What the levels dialog was told by its trackbars, and its OK presses.
struct Scroll {
  UINT message;
  UINT code;
  int pos;  // the signed high word of wParam
  int id;   // of the trackbar named by lParam
  bool operator==(const Scroll&) const = default;
};
struct LevelsSeen {
  std::vector<Scroll> scrolls;
  std::vector<int> refusedAt;  // the level at each refused OK
  int level = 0;
};
LevelsSeen* g_levels = nullptr;

INT_PTR CALLBACK LevelsProc(HWND dialog, UINT m, WPARAM wParam, LPARAM lParam) {
  switch (m) {
    case WM_INITDIALOG:
      SendDlgItemMessageA(dialog, 1101, TBM_SETRANGE, TRUE, MAKELONG(-50, 50));
      SendDlgItemMessageA(dialog, 1101, TBM_SETPOS, TRUE, 0);
      return TRUE;
    case WM_HSCROLL:
    case WM_VSCROLL:
      g_levels->scrolls.push_back({m, LOWORD(wParam), static_cast<SHORT>(HIWORD(wParam)),
                                   GetDlgCtrlID(HWND(static_cast<std::uint32_t>(lParam)))});
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        const int level = static_cast<int>(SendDlgItemMessageA(dialog, 1101, TBM_GETPOS, 0, 0));
        if (level < 0) {
          g_levels->refusedAt.push_back(level);
          return TRUE;
        }
        g_levels->level = level;
      }
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, LOWORD(wParam));
      return TRUE;
    default:
      return FALSE;
  }
}

struct Seen {
  std::string copies;
  int item = -1;
  int radio = 0;
  int spinRefusals = 0;
  std::vector<int> commands;
};
Seen* g_seen = nullptr;

INT_PTR CALLBACK SettingsProc(HWND dialog, UINT m, WPARAM wParam, LPARAM lParam) {
  switch (m) {
    case WM_INITDIALOG: {
      HWND combo = GetDlgItem(dialog, 1004);
      for (const char* item : {"One", "Two", "Three"}) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
      SendDlgItemMessageA(dialog, 1005, UDM_SETRANGE32, 1, 99);
      SendDlgItemMessageA(dialog, 1005, UDM_SETPOS32, 0, 1);
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<NMUPDOWN*>(lParam);
      // The spin refuses to go above 3.
      if (n->hdr.code == UDN_DELTAPOS && n->iPos + n->iDelta > 3) {
        ++g_seen->spinRefusals;
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) != 1003) g_seen->commands.push_back(LOWORD(wParam));  // not the edit's notifications
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        char text[16];
        GetDlgItemTextA(dialog, 1003, text, sizeof text);
        g_seen->copies = text;
        g_seen->item = static_cast<int>(SendDlgItemMessageA(dialog, 1004, CB_GETCURSEL, 0, 0));
        g_seen->radio = IsDlgButtonChecked(dialog, 1010) ? 1010 : IsDlgButtonChecked(dialog, 1011) ? 1011 : 0;
        EndDialog(dialog, LOWORD(wParam));
      }
      return TRUE;
    default:
      return FALSE;
  }
}

class DialogTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    mfp::platform::UseVirtualClock();
    g_seen = &seen_;
    g_levels = &levels_;
  }
  void TearDown() override {
    g_seen = nullptr;
    g_levels = nullptr;
  }
  HINSTANCE self_ = GetModuleHandleW(nullptr);
  Seen seen_;
  LevelsSeen levels_;
};

DialogAction Act(DialogAction::Verb verb, int control, std::u16string text = u"", int number = -1) {
  DialogAction a;
  a.caption = u"settings";  // captions match without regard to case
  a.verb = verb;
  a.control = control;
  a.text = std::move(text);
  a.number = number;
  return a;
}

TEST_F(DialogTest, QueuedActionsDriveAModalDialogToItsEnd) {
  using V = DialogAction::Verb;
  mfp::platform::QueueDialogAction(Act(V::Type, 1003, u"4x2"));  // the letter is refused by ES_NUMBER
  mfp::platform::QueueDialogAction(Act(V::Choose, 1004, u"two"));
  mfp::platform::QueueDialogAction(Act(V::Click, 1011));
  mfp::platform::QueueDialogAction(Act(V::Click, 1010));
  mfp::platform::QueueDialogAction(Act(V::Press, IDOK));
  // Queued in the machine for the next dialog of that name.
  mfp::platform::QueueMachineDialogAction(Act(V::Close, 0));

  EXPECT_EQ(DialogBoxParamA(self_, MAKEINTRESOURCEA(200), HWND{}, SettingsProc, 0), IDOK);
  EXPECT_EQ(seen_.copies, "42");
  EXPECT_EQ(seen_.item, 1);
  EXPECT_EQ(seen_.radio, 1010);  // the second click cleared the first radio button

  // The second dialog ends by its close command, which means Cancel.
  seen_ = Seen{};
  EXPECT_EQ(DialogBoxParamA(self_, MAKEINTRESOURCEA(200), HWND{}, SettingsProc, 0), IDCANCEL);

  auto transcript = mfp::platform::Transcript();
  ASSERT_EQ(transcript.size(), 2u);
  EXPECT_EQ(transcript[0].kind, mfp::platform::TranscriptKind::Dialog);
  EXPECT_EQ(transcript[0].caption, u"Settings");
  EXPECT_NE(transcript[0].text.find(u"1001: Copies:"), std::u16string::npos);
  EXPECT_EQ(transcript[0].answer, IDOK);
  EXPECT_EQ(transcript[1].answer, IDCANCEL);
}

TEST_F(DialogTest, TemplatesAreLaidOutInDialogUnitsOfTheirFont) {
  HWND dialog = CreateDialogParamA(self_, MAKEINTRESOURCEA(200), HWND{}, SettingsProc, 0);
  ASSERT_TRUE(dialog);
  RECT client;
  GetClientRect(dialog, &client);
  RECT expected{0, 0, 180, 100};
  MapDialogRect(dialog, &expected);
  EXPECT_EQ(client.right, expected.right);
  EXPECT_EQ(client.bottom, expected.bottom);
  LONG units = GetDialogBaseUnits();
  EXPECT_GT(LOWORD(units), 0);

  // The combo box's rectangle in the dialog's client area.
  RECT combo;
  GetWindowRect(GetDlgItem(dialog, 1004), &combo);
  MapWindowPoints(HWND{}, dialog, reinterpret_cast<POINT*>(&combo), 2);
  RECT want{50, 25, 110, 85};
  MapDialogRect(dialog, &want);
  EXPECT_EQ(combo.left, want.left);
  EXPECT_EQ(combo.top, want.top);
  EXPECT_EQ(combo.right, want.right);

  // The up-down control took its place at the right end of its buddy.
  RECT edit, spin;
  GetWindowRect(GetDlgItem(dialog, 1003), &edit);
  GetWindowRect(GetDlgItem(dialog, 1005), &spin);
  EXPECT_EQ(spin.top, edit.top);
  EXPECT_LE(edit.right, spin.left + 2);
  DestroyWindow(dialog);
}

TEST_F(DialogTest, KeysAndTheScriptedUserReachOnlyWhatAUserCould) {
  HWND dialog = CreateDialogParamA(self_, MAKEINTRESOURCEA(200), HWND{}, SettingsProc, 0);
  ASSERT_TRUE(dialog);
  std::string why;
  EXPECT_FALSE(mfp::platform::PressButton(dialog, 1020, &why));
  EXPECT_EQ(why, "the window is hidden");
  EXPECT_FALSE(mfp::platform::PressButton(dialog, 1021, &why));
  EXPECT_EQ(why, "the window is disabled");
  EXPECT_FALSE(mfp::platform::PressButton(dialog, 999, &why));
  EXPECT_FALSE(mfp::platform::TypeText(GetDlgItem(dialog, 1004), u"x", &why));
  EXPECT_FALSE(mfp::platform::ChooseItem(GetDlgItem(dialog, 1004), u"Four", &why));
  EXPECT_EQ(why, "no item \"Four\"");

  // The spin steps up from 1; the dialog refuses to pass 3.
  ASSERT_TRUE(mfp::platform::SpinControl(GetDlgItem(dialog, 1005), 1));
  ASSERT_TRUE(mfp::platform::SpinControl(GetDlgItem(dialog, 1005), 1));
  ASSERT_TRUE(mfp::platform::SpinControl(GetDlgItem(dialog, 1005), 1));
  // Return presses the default button, Escape is Cancel.
  for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
    PostMessageW(GetDlgItem(dialog, 1003), WM_KEYDOWN, key, 0);
  }
  MSG msg;
  while (PeekMessageW(&msg, HWND{}, 0, 0, PM_REMOVE)) {
    if (!IsDialogMessageW(dialog, &msg)) DispatchMessageW(&msg);
  }
  char text[8];
  GetDlgItemTextA(dialog, 1003, text, sizeof text);
  EXPECT_STREQ(text, "3");
  EXPECT_EQ(seen_.spinRefusals, 1);
  EXPECT_EQ(seen_.commands, (std::vector<int>{IDOK, IDCANCEL}));
  DestroyWindow(dialog);
}

// The list messages behave alike in both list controls, and other windows
// answer CB_GETCOUNT with 0 (which is how translation tells combo boxes).
TEST_F(DialogTest, ListControlsKeepItemsSelectionAndData) {
  HWND dialog = CreateDialogParamA(self_, MAKEINTRESOURCEA(200), HWND{}, SettingsProc, 0);
  HWND combo = GetDlgItem(dialog, 1004);
  EXPECT_EQ(SendMessageA(GetDlgItem(dialog, 1001), CB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageA(combo, CB_INSERTSTRING, 1, reinterpret_cast<LPARAM>("50%")), 1);
  EXPECT_EQ(SendMessageA(combo, CB_INSERTSTRING, 9, reinterpret_cast<LPARAM>("x")), CB_ERR);
  EXPECT_EQ(SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("TWO")), 2);
  EXPECT_EQ(SendMessageA(combo, CB_FINDSTRING, 2, reinterpret_cast<LPARAM>("o")), 0);  // wraps round to "One"
  EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 2, 0), 2);
  EXPECT_EQ(SendMessageA(combo, CB_SETITEMDATA, 2, 1234), TRUE);
  EXPECT_EQ(SendMessageA(combo, CB_DELETESTRING, 0, 0), 3);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 1);  // the selection moves with its item
  EXPECT_EQ(SendMessageA(combo, CB_GETITEMDATA, 1, 0), 1234);
  char text[8];
  EXPECT_EQ(GetWindowTextA(combo, text, sizeof text), 3);
  EXPECT_STREQ(text, "Two");
  EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXTLEN, 0, 0), 3);
  char16_t wide[8];
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(wide)), 3);
  EXPECT_EQ(std::u16string(wide), u"50%");
  EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXT, 7, reinterpret_cast<LPARAM>(text)), CB_ERR);

  HWND list = CreateWindowExA(0, "LISTBOX", "", WS_CHILD | WS_VISIBLE | LBS_SORT | LBS_NOTIFY, 0, 0, 50, 50, dialog,
                              HMENU(77), self_, nullptr);
  for (const char* item : {"pear", "Apple", "fig"}) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  EXPECT_EQ(SendMessageA(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(text)), 5);
  EXPECT_STREQ(text, "Apple");
  EXPECT_EQ(SendMessageA(list, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("p")), 2);
  EXPECT_EQ(SendMessageA(list, LB_GETSEL, 2, 0), 1);
  DestroyWindow(dialog);
}

}  // namespace

namespace {

// Messages on the program's side: signed limits packed in halves or given
// whole, positions kept inside them, the page size, and no notification
// for a move the program makes.
TEST_F(DialogTest, TrackbarsKeepSignedRangesAndPositions) {
  HWND dialog = CreateDialogParamA(self_, MAKEINTRESOURCEA(201), HWND{}, LevelsProc, 0);
  ASSERT_TRUE(dialog);
  HWND level = GetDlgItem(dialog, 1101);
  EXPECT_EQ(SendMessageA(level, TBM_GETRANGEMIN, 0, 0), -50);
  EXPECT_EQ(SendMessageA(level, TBM_GETRANGEMAX, 0, 0), 50);
  struct Move {
    LPARAM to;
    LRESULT kept;
  } moves[] = {{-20, -20}, {-60, -50}, {51, 50}, {0, 0}};
  for (const Move& m : moves) {
    SendMessageA(level, TBM_SETPOS, TRUE, m.to);
    EXPECT_EQ(SendMessageA(level, TBM_GETPOS, 0, 0), m.kept) << m.to;
  }
  // Limits given whole reach past 16 bits; a narrower range pulls the thumb in.
  SendMessageA(level, TBM_SETRANGEMIN, TRUE, -40000);
  SendMessageA(level, TBM_SETPOS, TRUE, -39999);
  EXPECT_EQ(SendMessageA(level, TBM_GETPOS, 0, 0), -39999);
  SendMessageA(level, TBM_SETRANGE, TRUE, MAKELONG(-10, 10));
  EXPECT_EQ(SendMessageA(level, TBM_GETPOS, 0, 0), -10);
  EXPECT_EQ(SendMessageA(level, TBM_SETPAGESIZE, 0, 5), 20) << "the old page size";
  EXPECT_EQ(SendMessageA(level, TBM_GETPAGESIZE, 0, 0), 5);
  EXPECT_TRUE(levels_.scrolls.empty());

  // A click beside the thumb moves it a page towards the click; each
  // trackbar tells its parent with the scroll message of its direction.
  RECT client;
  GetClientRect(level, &client);
  SendMessageA(level, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(client.right - 2, client.bottom / 2));
  EXPECT_EQ(SendMessageA(level, TBM_GETPOS, 0, 0), -5);
  SendMessageA(level, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(1, client.bottom / 2));
  EXPECT_EQ(SendMessageA(level, TBM_GETPOS, 0, 0), -10);
  ASSERT_TRUE(mfp::platform::DragTrackbar(GetDlgItem(dialog, 1102), 40));
  MSG msg;
  while (PeekMessageW(&msg, HWND{}, 0, 0, PM_REMOVE))
    if (!IsDialogMessageW(dialog, &msg)) DispatchMessageW(&msg);
  EXPECT_EQ(levels_.scrolls, (std::vector<Scroll>{{WM_HSCROLL, TB_PAGEDOWN, 0, 1101},
                                                  {WM_HSCROLL, TB_ENDTRACK, 0, 1101},
                                                  {WM_HSCROLL, TB_PAGEUP, 0, 1101},
                                                  {WM_HSCROLL, TB_ENDTRACK, 0, 1101},
                                                  {WM_VSCROLL, TB_THUMBTRACK, 40, 1102},
                                                  {WM_VSCROLL, TB_THUMBPOSITION, 40, 1102},
                                                  {WM_VSCROLL, TB_ENDTRACK, 0, 1102}}));
  std::string why;
  EXPECT_FALSE(mfp::platform::DragTrackbar(GetDlgItem(dialog, IDOK), 3, &why)) << "not a trackbar";
  EXPECT_FALSE(why.empty());
  DestroyWindow(dialog);
}

// Queued steps of the scripted user: drags that report signed positions,
// a picture of the dialog, and a press the dialog refuses, after which the
// next actions queued for it follow; Enter then runs the default button.
TEST_F(DialogTest, ScriptedStepsGoOnAfterAPressThatLeavesTheDialogOpen) {
  using V = DialogAction::Verb;
  const std::filesystem::path png = machine_.root() / "levels.png";
  auto act = [](V verb, int control, int number = -1, std::u16string text = u"") {
    DialogAction a;
    a.caption = u"Levels";
    a.verb = verb;
    a.control = control;
    a.number = number;
    a.text = std::move(text);
    mfp::platform::QueueDialogAction(a);
  };
  act(V::Drag, 1101, -20);
  act(V::Render, 0, -1, png.u16string());
  act(V::Press, IDOK);
  act(V::Drag, 1101, 80);  // past the upper limit
  act(V::Key, 0, VK_RETURN);
  EXPECT_EQ(DialogBoxParamA(self_, MAKEINTRESOURCEA(201), HWND{}, LevelsProc, 0), IDOK);
  EXPECT_EQ(levels_.refusedAt, std::vector<int>{-20});
  EXPECT_EQ(levels_.level, 50);
  ASSERT_EQ(levels_.scrolls.size(), 6u);
  EXPECT_EQ(levels_.scrolls[1], (Scroll{WM_HSCROLL, TB_THUMBPOSITION, -20, 1101}));
  EXPECT_EQ(levels_.scrolls[4], (Scroll{WM_HSCROLL, TB_THUMBPOSITION, 50, 1101}));
  ASSERT_TRUE(std::filesystem::exists(png));
  std::ifstream in(png, std::ios::binary);
  char signature[8] = {};
  in.read(signature, sizeof signature);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");

  // Escape by key is Cancel.
  act(V::Key, 0, VK_ESCAPE);
  EXPECT_EQ(DialogBoxParamA(self_, MAKEINTRESOURCEA(201), HWND{}, LevelsProc, 0), IDCANCEL);
}

}  // namespace
