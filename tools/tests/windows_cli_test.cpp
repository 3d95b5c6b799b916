// mfp windows, screenshot and user against a dialog of this process: mfp
// is another process, and this one's window thread carries out what it asks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/module/resource.h"
#include "platform/testing/machine_fixture.h"

using namespace mfp::res;

// ShowDialog loads the dialog by its id 500; the tests and the mfp commands find it by its title,
// and its controls by ids 1003 and 1004 or by caption.
MFP_DIALOG(kAsk,
           Dialog(500, u"Test Dialog", 0, 0, 160, 80, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME),
           LText(u"Name:", 1001, 5, 7, 30, 8), EditText(1003, 40, 5, 60, 12), ComboBox(1004, 40, 22, 60, 50),
           DefPushButton(u"OK", IDOK, 105, 5, 50, 14), PushButton(u"Cancel", IDCANCEL, 105, 22, 50, 14));

namespace {

namespace fs = std::filesystem;

// AskProc writes both results on the dialog's thread; the tests read them only after joining it,
// so they need no lock.
std::string g_name;
// CB_GETCURSEL gives -1 when nothing is selected, so -2 still tells a dialog that never closed
// from one closed without a choice.
int g_item = -2;

INT_PTR CALLBACK AskProc(HWND dialog, UINT m, WPARAM wParam, LPARAM) {
  if (m == WM_INITDIALOG) {
    // The order matters: the tests expect Letter at index 0 and A4 at index 1.
    for (const char* item : {"Letter", "A4"}) SendDlgItemMessageA(dialog, 1004, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    return TRUE;
  }
  // Cancel stores the fields just as OK does, which lets the script test check its text after
  // pressing Cancel.
  if (m == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    char text[64];
    GetDlgItemTextA(dialog, 1003, text, sizeof text);
    g_name = text;
    g_item = static_cast<int>(SendDlgItemMessageA(dialog, 1004, CB_GETCURSEL, 0, 0));
    // The button's id becomes the return value of DialogBoxParamA, and so result_.
    EndDialog(dialog, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

class WindowsCliTest : public mfp::testing::MachineTest {
 protected:
  // Runs mfp with the arguments; its output in `out_`.
  int Mfp(const std::string& arguments) {
    fs::path out = machine_.root().parent_path() / "out.txt";
    // MFP_ROOT points the other process at this test's machine; standard error joins the output,
    // so out_ holds refusals too.
    std::string command = "MFP_ROOT='" + machine_.root().string() + "' '" + (mfp::testing::BinDir() / "mfp").string() +
                          "' " + arguments + " > '" + out.string() + "' 2>&1";
    int rc = WEXITSTATUS(std::system(command.c_str()));
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    out_ = s.str();
    return rc;
  }
  // The dialog runs modally on a thread of its own, as a program's would.
  void ShowDialog() {
    // DialogBoxParamA returns only once EndDialog is called, so the test's own thread stays free
    // to run mfp. Join dialog_ before reading result_.
    dialog_ = std::thread([this] {
      result_ = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(500), HWND{}, AskProc, 0);
    });
  }
  bool DialogThere() {
    // The window may not exist yet when ShowDialog returns, so this polls up to 2000 times,
    // sleeping 1 ms after each miss.
    for (int i = 0; i < 2000; ++i, Sleep(1)) {
      if (FindWindowA(nullptr, "Test Dialog")) return true;
    }
    return false;
  }
  std::string out_;
  std::thread dialog_;
  INT_PTR result_ = 0;
};

TEST_F(WindowsCliTest, ListsTypesChoosesPressesAndShootsADialog) {
  ShowDialog();
  ASSERT_TRUE(DialogThere());
  ASSERT_EQ(Mfp("windows --children"), 0) << out_;
  EXPECT_NE(out_.find("#32770"), std::string::npos) << out_;
  EXPECT_NE(out_.find("\"Test Dialog\" visible"), std::string::npos) << out_;
  EXPECT_NE(out_.find("  0x"), std::string::npos);  // children, indented
  EXPECT_NE(out_.find("id 1003"), std::string::npos);

  fs::path png = machine_.root().parent_path() / "dialog.png";
  ASSERT_EQ(Mfp("screenshot 'test dialog' '" + png.string() + "'"), 0) << out_;
  EXPECT_GT(fs::file_size(png), 100u);

  EXPECT_EQ(Mfp("user type 'Test Dialog' 1003 'Ann Lee'"), 0) << out_;
  EXPECT_EQ(Mfp("user choose 'Test Dialog' 1004 a4"), 0) << out_;
  // The refused commands leave the dialog open with its fields as set, so A4 is still selected at
  // the end. A missing item, control or window exits with 1, an unknown action with 2.
  EXPECT_EQ(Mfp("user choose 'Test Dialog' 1004 Legal"), 1);
  EXPECT_NE(out_.find("no item \"Legal\""), std::string::npos) << out_;
  EXPECT_EQ(Mfp("user press 'Test Dialog' 999"), 1);
  EXPECT_EQ(Mfp("user press 'No Such Window' 1"), 1);
  EXPECT_NE(out_.find("no window"), std::string::npos) << out_;
  EXPECT_EQ(Mfp("user frobnicate x"), 2);

  EXPECT_EQ(Mfp("user press 'Test Dialog' Apply"), 1);
  EXPECT_NE(out_.find("no control \"Apply\" in \"Test Dialog\""), std::string::npos) << out_;
  // A button by its caption, as a user reads it.
  ASSERT_EQ(Mfp("user press 'Test Dialog' ok"), 0) << out_;
  dialog_.join();
  EXPECT_EQ(result_, IDOK);
  EXPECT_EQ(g_name, "Ann Lee");
  EXPECT_EQ(g_item, 1);
  ASSERT_EQ(Mfp("transcript"), 0);
  EXPECT_NE(out_.find("dialog Test Dialog"), std::string::npos) << out_;
  // 1 is IDOK, the result the dialog closed with.
  EXPECT_NE(out_.find("-> 1"), std::string::npos) << out_;
}

TEST_F(WindowsCliTest, AScriptQueuesActionsForTheNextDialog) {
  fs::path script = machine_.root().parent_path() / "script.txt";
  std::ofstream(script) << "# for the dialog to come\n"
                           "queue \"Test Dialog\" type 1003 \"from a script\"\n"
                           "  # one comment after another\n"
                           "queue \"Test Dialog\" choose 1004 #0\n"
                           "queue \"Test Dialog\" press 2\n";
  // The script succeeds with no dialog open yet: its actions wait in a queue for a window of that
  // title.
  ASSERT_EQ(Mfp("user script '" + script.string() + "'"), 0) << out_;
  ShowDialog();
  // No wait for the window is needed: the join ends once the queued press of button 2, IDCANCEL,
  // has closed the dialog.
  dialog_.join();
  EXPECT_EQ(result_, IDCANCEL);
  EXPECT_EQ(g_name, "from a script");
  EXPECT_EQ(g_item, 0);
}

}  // namespace
