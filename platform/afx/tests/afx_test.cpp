// The class library's windows: a dialog whose message map, data exchange
// and validation are driven by the scripted user through its modal loop,
// a control subclassed by data exchange that sees its messages first, and
// the progress control's range and position.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/afx/afxwin.h"
#include "platform/machine/control.h"
#include "platform/module/resource.h"
#include "platform/testing/machine_fixture.h"
#include "platform/user/commctrl.h"

using namespace mfp::res;

MFP_DIALOG(kOrder,
           Dialog(300, u"Order", 10, 10, 180, 90, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME)
               .Font(u"MS Sans Serif", 8),
           LText(u"Copies:", 1001, 7, 9, 40, 8), EditText(1002, 50, 7, 40, 12), ComboBox(1003, 50, 25, 60, 60),
           AutoCheckBox(u"Preview", 1004, 7, 45, 50, 10), PushButton(u"Count", 1005, 70, 45, 40, 14),
           Progress(1006, 7, 65, 100, 10),
           DefPushButton(u"OK", IDOK, 120, 7, 50, 14), PushButton(u"Cancel", IDCANCEL, 120, 24, 50, 14));

namespace {

constexpr UINT kAskCount = WM_APP + 7;
constexpr UINT kStart = WM_APP + 8;

// A static whose text changes are seen before the control's own procedure.
class CWatchedEdit : public CEdit {
 public:
  std::vector<std::string> texts;

 protected:
  LRESULT OnSetText(WPARAM, LPARAM lParam) {
    texts.emplace_back(lParam ? reinterpret_cast<const char*>(lParam) : "");
    return Default();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CWatchedEdit, CEdit)
ON_MESSAGE(WM_SETTEXT, OnSetText)
END_MESSAGE_MAP()

class COrderDlg : public CDialog {
 public:
  COrderDlg() : CDialog(300) {}

  int copies = 2;
  int item = 1;
  BOOL preview = FALSE;
  int counted = 0;
  int progressPos = -1;
  std::vector<int> askedCounts;
  CWatchedEdit edit;
  CProgressCtrl progress;

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Control(dx, 1002, edit);
    DDX_Control(dx, 1006, progress);
    DDX_Text(dx, 1002, copies);
    DDV_MinMaxInt(dx, copies, 1, 99);
    DDX_CBIndex(dx, 1003, item);
    DDX_Check(dx, 1004, preview);
  }

  BOOL OnInitDialog() override {
    CComboBox combo;
    combo.Attach(::GetDlgItem(GetSafeHwnd(), 1003));
    for (const char* s : {"Plain", "Photo", "Transparency"}) combo.AddString(s);
    combo.Detach();
    CDialog::OnInitDialog();
    progress.SetRange(0, 40);
    progress.SetPos(30);
    PostMessage(kStart, 0, 0);  // once the dialog shows
    return TRUE;
  }

  // The user's input, queued to this thread and handled by the modal loop
  // in order: a count out of range first, then a good one.
  LRESULT OnStart(WPARAM, LPARAM) {
    HWND dialog = GetSafeHwnd();
    std::string error;
    bool ok = mfp::platform::TypeText(edit, u"150", &error) && mfp::platform::PressButton(dialog, IDOK, &error) &&
              mfp::platform::TypeText(edit, u"7", &error) &&
              mfp::platform::ChooseItem(::GetDlgItem(dialog, 1003), u"transparency", &error) &&
              mfp::platform::ClickControl(::GetDlgItem(dialog, 1004), &error) &&
              mfp::platform::PressButton(dialog, 1005, &error) && mfp::platform::PressButton(dialog, 1005, &error) &&
              PostMessage(kAskCount, 0, 0) && mfp::platform::PressButton(dialog, IDOK, &error);
    if (!ok) {
      ADD_FAILURE() << error;
      EndDialog(IDABORT);
    }
    return 0;
  }

  void OnCount() { ++counted; }
  LRESULT OnAskCount(WPARAM, LPARAM) {
    askedCounts.push_back(counted);
    return 0;
  }
  void OnOK() override {
    progressPos = progress.GetPos();
    CDialog::OnOK();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(COrderDlg, CDialog)
ON_BN_CLICKED(1005, OnCount)
ON_MESSAGE(kAskCount, OnAskCount)
ON_MESSAGE(kStart, OnStart)
END_MESSAGE_MAP()

class AfxTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override { mfp::platform::UseVirtualClock(); }
};

TEST_F(AfxTest, AModalDialogExchangesValidatesAndRoutesThroughItsMessageMap) {
  COrderDlg dlg;
  EXPECT_EQ(dlg.DoModal(), IDOK);

  // The out-of-range count told the user and kept the dialog open; the
  // second OK saved everything.
  EXPECT_EQ(dlg.copies, 7);
  EXPECT_EQ(dlg.item, 2);
  EXPECT_EQ(dlg.preview, TRUE);
  EXPECT_EQ(dlg.counted, 2);
  EXPECT_EQ(dlg.askedCounts, std::vector<int>({2}));  // the post came after both clicks
  EXPECT_EQ(dlg.progressPos, 30);
  EXPECT_FALSE(dlg.GetSafeHwnd());
  EXPECT_FALSE(dlg.edit.GetSafeHwnd());

  // The subclassed edit saw the texts set on it first: the initial value
  // from the exchange, then what the user typed (key by key or whole).
  ASSERT_FALSE(dlg.edit.texts.empty());
  EXPECT_EQ(dlg.edit.texts.front(), "2");

  auto transcript = mfp::platform::Transcript();
  auto box = std::find_if(transcript.begin(), transcript.end(), [](const auto& r) {
    return r.text.find(u"between 1 and 99") != std::u16string::npos;
  });
  ASSERT_NE(box, transcript.end());
  auto dialog = std::find_if(transcript.begin(), transcript.end(), [](const auto& r) { return r.caption == u"Order"; });
  ASSERT_NE(dialog, transcript.end());
  EXPECT_EQ(dialog->answer, IDOK);
}

TEST_F(AfxTest, ProgressControlKeepsItsRangeAndClampsItsPosition) {
  CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, _T("STATIC"), _T(""), WS_POPUP, CRect(0, 0, 200, 50), nullptr, 0));
  CProgressCtrl bar;
  ASSERT_TRUE(bar.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, 10), &parent, 5));
  int lower = -1, upper = -1;
  bar.GetRange(lower, upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 100);
  bar.SetRange32(10, 20);
  EXPECT_EQ(bar.SetPos(15), 10);  // the old position, clamped into the new range
  EXPECT_EQ(bar.SetPos(50), 15);
  EXPECT_EQ(bar.GetPos(), 20);
  bar.SetStep(3);
  bar.SetPos(10);
  bar.StepIt();
  EXPECT_EQ(bar.GetPos(), 13);
  EXPECT_EQ(bar.OffsetPos(-10), 13);
  EXPECT_EQ(bar.GetPos(), 10);
  parent.DestroyWindow();
}

}  // namespace
