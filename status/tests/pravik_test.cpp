// The status message DLL, loaded by name from the model folder as its
// callers do: the boxes of every kind and the Notice dialog, answered and
// clicked by the scripted user.
#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/testing/machine_fixture.h"
#include "status/status.h"

namespace {

using namespace mfp::status;
using mfp::platform::BoxRecord;
using mfp::platform::Transcript;
using mfp::platform::TranscriptKind;

// Each test runs against a freshly loaded module: SetUp puts the DLL and a small translation file
// on the test machine, loads the module and resolves its exports, and TearDown unloads it. The
// tests reach the DLL through the resolved pointers and check the outcome from two sides: the
// transcript of what the user was shown, and the live windows found from the button handle that
// the dialog call returns. Box answers and machine clicks have to be queued before the call that
// consumes them.
class PravikTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    machine_.Install(mfp::testing::BinDir() / "Pravik.dll", "C:\\WINNT\\system32\\K770\\Pravik.dll");
    // "Warning" has an entry here and "Error" has none, so the box test meets both a translated
    // caption and one that stays English.
    machine_.WriteFile("C:\\WINNT\\system32\\Ridur.ini",
                       "[LANGUAGE_MONITOR]\r\n\"Notice\"=\"Hinweis\"\r\n\"Cancel Print\"=\"Druck abbrechen\"\r\n"
                       "\"Warning\"=\"Warnung\"\r\n");
    module_ = LoadLibraryA("C:\\WINNT\\system32\\K770\\Pravik.dll");
    ASSERT_TRUE(module_);
    showDialog_ = reinterpret_cast<ShowMsgDlgFn>(GetProcAddress(module_, "ShowMsgDlg"));
    showBox_ = reinterpret_cast<ShowMsgBoxFn>(GetProcAddress(module_, "ShowMsgBox"));
    deleteDialog_ = reinterpret_cast<DeleteMsgDlgFn>(GetProcAddress(module_, "DeleteMsgDlg"));
    ASSERT_TRUE(showDialog_ && showBox_ && deleteDialog_);
  }
  void TearDown() override {
    // googletest runs TearDown even after a fatal failure in SetUp, so the module may still be
    // null here.
    if (module_) FreeLibrary(module_);
  }

  static std::string Text(HWND w) {
    char text[400];
    GetWindowTextA(w, text, sizeof text);
    return text;
  }

  HMODULE module_{};
  ShowMsgDlgFn showDialog_ = nullptr;
  ShowMsgBoxFn showBox_ = nullptr;
  DeleteMsgDlgFn deleteDialog_ = nullptr;
};

TEST_F(PravikTest, EveryKindShowsItsBoxOrNone) {
  struct Case {
    int kind;
    int answer;  // queued for the box
    int result;
    std::u16string caption;
    // Only the beginning is compared, so the rest of each text can change without touching this
    // table.
    std::u16string start;  // of the text
    UINT flags;
  };
  const UINT info = MB_OK | MB_ICONINFORMATION | MB_TOPMOST, error = MB_OK | MB_ICONERROR | MB_TOPMOST,
             question = MB_OKCANCEL | MB_ICONQUESTION | MB_TOPMOST;
  // The two question boxes are answered differently, kDoorOpen with Cancel and kDeviceInUse with
  // OK, which shows that the result follows the user's answer and is not fixed.
  const Case cases[] = {
      {kPrinterOffline, IDOK, IDOK, u"Warnung", u"Printer is off-line!\n\nPlease check", info},
      {kPrinterNotReady, IDOK, IDOK, u"Warnung", u"Printer is not ready!\n\nCancel printing.", info},
      {kPaperJam, IDOK, IDOK, u"Error", u"Paper Jam!!", error},
      {kCatastrophicError, IDOK, IDOK, u"Error", u"Catastrophic Error!!", error},
      {kDoorOpen, IDCANCEL, IDCANCEL, u"Warnung", u"Door Open!!", question},
      {kDeviceInUse, IDOK, IDOK, u"Warnung", u"Device is being used!!", question},
      {kNoResponse, IDOK, IDOK, u"Error", u"Printer has no response!", error},
  };
  for (const Case& c : cases) {
    mfp::platform::ClearTranscript();
    // The answer has to be waiting before the call, because showBox_ returns the button that was
    // pressed.
    mfp::platform::QueueAnswer(c.answer);
    EXPECT_EQ(showBox_(c.kind), c.result) << c.kind;
    auto boxes = Transcript();
    // This must be fatal: the checks below index the first record.
    ASSERT_EQ(boxes.size(), 1u) << c.kind;
    EXPECT_EQ(boxes[0].caption, c.caption) << c.kind;
    // Searching backwards from position 0 can match only at the very start, so the result is 0 for
    // a matching prefix and npos otherwise.
    EXPECT_EQ(boxes[0].text.rfind(c.start, 0), 0u) << c.kind;
    EXPECT_EQ(boxes[0].flags, c.flags) << c.kind;
  }
  // The out-of-paper kind and unknown kinds give OK without a box.
  mfp::platform::ClearTranscript();
  EXPECT_EQ(showBox_(kOutOfPaper), IDOK);
  // 9 and 0 lie just outside 1 to 8, the range of kinds the dialog test walks through.
  EXPECT_EQ(showBox_(9), IDOK);
  EXPECT_EQ(showBox_(0), IDOK);
  EXPECT_TRUE(Transcript().empty());
}

TEST_F(PravikTest, TheNoticeDialogOfEachKindIsTranslatedAndRecorded) {
  for (int kind = 1; kind <= 8; ++kind) {
    mfp::platform::ClearTranscript();
    HWND button = showDialog_(kind);
    ASSERT_TRUE(button) << kind;
    // The export hands back the Cancel button, not the dialog, so the dialog is reached as its
    // parent.
    HWND dialog = GetParent(button);
    EXPECT_EQ(Text(dialog), "Hinweis");
    EXPECT_EQ(Text(button), "Druck abbrechen");
    EXPECT_EQ(GetDlgCtrlID(button), kNoticeCancelButton);
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_TRUE(IsWindowEnabled(dialog));
    std::string message = Text(GetDlgItem(dialog, kNoticeMessage));
    if (kind == kOutOfPaper) {
      // The translation file has no entry for this message, so it stays English while the caption
      // and button change.
      EXPECT_EQ(message, "Out of paper!\n\nPlease load paper in the paper cassette.\nThen press FormFeed to continue printing.");
    } else {
      EXPECT_EQ(message, "") << kind;
    }
    auto records = Transcript();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, TranscriptKind::Dialog);
    EXPECT_EQ(records[0].caption, u"Hinweis");  // as the user saw it last
    EXPECT_EQ(deleteDialog_(), 1);
    // deleteDialog_ also returns 1 when there is no dialog, so only this check proves that the
    // window is gone.
    EXPECT_FALSE(IsWindow(dialog));
  }
  EXPECT_EQ(deleteDialog_(), 1);  // nothing to delete
}

TEST_F(PravikTest, TheCancelClickReachesTheQueueOfTheThreadThatShowedTheDialog) {
  HWND button = showDialog_(kOutOfPaper);
  ASSERT_TRUE(button);
  MSG msg;
  // Both filter bounds are WM_LBUTTONUP, so other messages for the button cannot satisfy the peek.
  EXPECT_FALSE(PeekMessageA(&msg, button, WM_LBUTTONUP, WM_LBUTTONUP, PM_NOREMOVE));
  // The user clicks from another thread; the click waits in this thread's queue.
  std::thread user([&] { EXPECT_TRUE(mfp::platform::ClickControl(button)); });
  // After the join the click has been delivered, so the next peek needs no waiting.
  user.join();
  ASSERT_TRUE(PeekMessageA(&msg, button, WM_LBUTTONUP, WM_LBUTTONUP, PM_NOREMOVE));
  EXPECT_EQ(msg.hwnd, button);
  EXPECT_TRUE(PeekMessageA(&msg, button, WM_LBUTTONUP, WM_LBUTTONUP, PM_NOREMOVE));  // still there

  // A second dialog without DeleteMsgDlg closes the first.
  HWND second = showDialog_(kOutOfPaper);
  // A child window is destroyed with its parent, so the dead button shows that the first dialog
  // closed.
  EXPECT_FALSE(IsWindow(button));
  EXPECT_TRUE(IsWindow(second));
  deleteDialog_();
}

TEST_F(PravikTest, AClickQueuedInTheMachineForTheNoticeDialogWaitsInTheShowingThreadsQueue) {
  // As `mfp user queue Notice click 1001` does, before the dialog appears
  // (with the caption of its template: it is translated once shown).
  mfp::platform::DialogAction click;
  click.caption = u"Notice";
  click.verb = mfp::platform::DialogAction::Verb::Click;
  click.control = kNoticeCancelButton;
  mfp::platform::QueueMachineDialogAction(click);
  HWND button = showDialog_(kOutOfPaper);
  ASSERT_TRUE(button);
  MSG msg;
  // No other thread clicks here: the queued action alone must have put the message there by the
  // time showDialog_ returned.
  ASSERT_TRUE(PeekMessageA(&msg, button, WM_LBUTTONUP, WM_LBUTTONUP, PM_NOREMOVE));
  EXPECT_EQ(msg.hwnd, button);
  EXPECT_EQ(deleteDialog_(), 1);
}

}  // namespace
