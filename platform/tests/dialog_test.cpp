// Dialogs from templates and the standard controls, driven by the scripted
// user: modal loops ended by queued actions, keyboard handling, the
// transcript, and the controls' behaviour under clicks, typing and choices.
#include <gtest/gtest.h>

#include <string>

#include "platform/commctrl.h"
#include "platform/control.h"
#include "platform/resource.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32.h"

using namespace mfp::res;

// Runs one settings dialog through its whole life under a scripted user and checks what came out.
// Each test builds the dialog from this template with SettingsProc as its procedure. SettingsProc
// fills the lists on WM_INITDIALOG and records commands, refusals and final control values in the
// Seen object behind g_seen, which the tests then compare. The order of the controls matters:
// UDS_AUTOBUDDY pairs the spin with the control just before it, so 1005 must stay directly after
// the edit 1003.
MFP_DIALOG(kSettings,
           Dialog(200, u"Settings", 10, 10, 180, 100, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME)
               .Font(u"MS Sans Serif", 8),
           LText(u"Copies:", 1001, 7, 9, 40, 8), EditText(1003, 50, 7, 40, 12).With(ES_NUMBER),
           Spin(1005, 90, 7, 10, 12, UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT),
           ComboBox(1004, 50, 25, 60, 60), AutoRadioButton(u"Plain", 1010, 7, 45, 50, 10).With(WS_GROUP),
           AutoRadioButton(u"Photo", 1011, 7, 57, 50, 10), AutoCheckBox(u"Preview", 1012, 70, 45, 50, 10),
           PushButton(u"Hidden", 1020, 7, 80, 40, 14).Hidden(), PushButton(u"Off", 1021, 50, 80, 40, 14).Disabled(),
           DefPushButton(u"OK", IDOK, 120, 7, 50, 14), PushButton(u"Cancel", IDCANCEL, 120, 24, 50, 14));

namespace {

using mfp::platform::DialogAction;

// What SettingsProc observed. The starting values mean nothing chosen yet: item -1 is no
// selection, radio 0 is neither button. The copies, item and radio fields are filled only when OK
// or Cancel arrives.
struct Seen {
  std::string copies;
  int item = -1;
  int radio = 0;
  int spinRefusals = 0;
  std::vector<int> commands;
};
Seen* g_seen = nullptr;

// Runs for modal and modeless dialogs alike and uses g_seen without a check, so a test must have
// set that pointer before messages that record anything arrive.
INT_PTR CALLBACK SettingsProc(HWND dialog, UINT m, WPARAM wParam, LPARAM lParam) {
  switch (m) {
    case WM_INITDIALOG: {
      HWND combo = GetDlgItem(dialog, 1004);
      for (const char* item : {"One", "Two", "Three"}) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
      SendDlgItemMessageA(dialog, 1005, UDM_SETRANGE32, 1, 99);
      // Setting the position also writes "1" into the edit, because the spin has UDS_SETBUDDYINT;
      // the range comes first so that the position falls within 1 to 99.
      SendDlgItemMessageA(dialog, 1005, UDM_SETPOS32, 0, 1);
      return TRUE;
    }
    case WM_NOTIFY: {
      // The record is read as NMUPDOWN, but its position fields count only for UDN_DELTAPOS, so
      // the code is tested first. At 2 a step of 1 gives 3 and passes; at 3 it gives 4 and is
      // refused.
      auto* n = reinterpret_cast<NMUPDOWN*>(lParam);
      // The spin refuses to go above 3.
      if (n->hdr.code == UDN_DELTAPOS && n->iPos + n->iDelta > 3) {
        ++g_seen->spinRefusals;
        // A dialog procedure's return value only says that the message was handled. The answer the
        // spin sees is DWLP_MSGRESULT, where nonzero forbids the change.
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) != 1003) g_seen->commands.push_back(LOWORD(wParam));  // not the edit's notifications
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        char text[16];
        // The controls are read before EndDialog, while they still hold the user's input.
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
  // Points the dialog procedure at this test's own record, so nothing carries over from one test
  // to the next.
  void SetUp() override {
    mfp::platform::UseVirtualClock();
    g_seen = &seen_;
  }
  void TearDown() override { g_seen = nullptr; }
  HINSTANCE self_ = GetModuleHandleW(nullptr);
  Seen seen_;
};

// Builds one scripted step for the settings dialog. Control 0 serves steps that concern the dialog
// itself, as Close does, and number stays -1 when the step needs none.
DialogAction Act(DialogAction::Verb verb, int control, std::u16string text = u"", int number = -1) {
  DialogAction a;
  a.caption = u"settings";  // captions match without regard to case
  a.verb = verb;
  a.control = control;
  a.text = std::move(text);
  a.number = number;
  return a;
}

// All actions are queued beforehand, because DialogBoxParamA returns only when the dialog has
// ended. The two radio clicks go to Photo and then Plain, so ending at 1010 shows that the group
// keeps a single choice.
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

  // One entry for each dialog shown, in order; the text lists a control as its id, a colon and its
  // caption.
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
  // The template's size in dialog units, turned into pixels by MapDialogRect. Comparing with that
  // result rather than with fixed pixels keeps the test independent of the font's measurements.
  RECT expected{0, 0, 180, 100};
  MapDialogRect(dialog, &expected);
  EXPECT_EQ(client.right, expected.right);
  EXPECT_EQ(client.bottom, expected.bottom);
  LONG units = GetDialogBaseUnits();
  EXPECT_GT(LOWORD(units), 0);

  // The combo box's rectangle in the dialog's client area.
  RECT combo;
  GetWindowRect(GetDlgItem(dialog, 1004), &combo);
  // A null source window means screen coordinates, and the count of 2 treats the rectangle as its
  // two corner points.
  MapWindowPoints(HWND{}, dialog, reinterpret_cast<POINT*>(&combo), 2);
  // The template gives position and size, the rectangle gives edges: 50 + 60 = 110 and 25 + 60 =
  // 85. The bottom edge is not compared below.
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
  // Allows the edit to overlap the spin by up to two pixels.
  EXPECT_LE(edit.right, spin.left + 2);
  DestroyWindow(dialog);
}

TEST_F(DialogTest, KeysAndTheScriptedUserReachOnlyWhatAUserCould) {
  HWND dialog = CreateDialogParamA(self_, MAKEINTRESOURCEA(200), HWND{}, SettingsProc, 0);
  ASSERT_TRUE(dialog);
  std::string why;
  // A refused action returns false and gives its reason in `why`. None of these refusals may reach
  // the dialog, which the exact command list at the end confirms.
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
  // The steps go 1 to 2, 2 to 3, then 3 to 4, which the dialog refuses. The call still succeeds,
  // since the user did press the arrow; only the value stays at 3.
  ASSERT_TRUE(mfp::platform::SpinControl(GetDlgItem(dialog, 1005), 1));
  // Return presses the default button, Escape is Cancel.
  for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
    PostMessageW(GetDlgItem(dialog, 1003), WM_KEYDOWN, key, 0);
  }
  MSG msg;
  // Peeking ends the loop once the queue is empty, where GetMessage would wait. IsDialogMessageW
  // must see each message first, because it is what turns Return and Escape into commands.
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
  // The list is now One, 50%, Two, Three. The next insertion at 9 lies past the end and changes
  // nothing.
  EXPECT_EQ(SendMessageA(combo, CB_INSERTSTRING, 1, reinterpret_cast<LPARAM>("50%")), 1);
  EXPECT_EQ(SendMessageA(combo, CB_INSERTSTRING, 9, reinterpret_cast<LPARAM>("x")), CB_ERR);
  EXPECT_EQ(SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("TWO")), 2);
  // The search starts after the given index: Three at 3 does not begin with "o", so it goes on
  // from the top and finds index 0.
  EXPECT_EQ(SendMessageA(combo, CB_FINDSTRING, 2, reinterpret_cast<LPARAM>("o")), 0);  // wraps round to "One"
  EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 2, 0), 2);
  EXPECT_EQ(SendMessageA(combo, CB_SETITEMDATA, 2, 1234), TRUE);
  // The answer is the number of items left. Two moves from index 2 to 1, and both the selection
  // and its data 1234 must move with it.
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
  // Sorted without regard to case the list is Apple, fig, pear, so "Apple" is at 0 and the prefix
  // "p" selects index 2.
  for (const char* item : {"pear", "Apple", "fig"}) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  EXPECT_EQ(SendMessageA(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(text)), 5);
  EXPECT_STREQ(text, "Apple");
  EXPECT_EQ(SendMessageA(list, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("p")), 2);
  EXPECT_EQ(SendMessageA(list, LB_GETSEL, 2, 0), 1);
  // Destroys the list box as well, as it is a child of the dialog.
  DestroyWindow(dialog);
}

}  // namespace
