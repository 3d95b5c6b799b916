// The status message DLL: topmost boxes for printer conditions and the
// modeless "Notice" dialog of the out-of-paper wait, whose "Cancel Print"
// button the caller polls. Its texts come from its string table, through
// the translation table of the LANGUAGE_MONITOR section.
#include <memory>

#include "platform/afx/afxwin.h"
#include "platform/module/resource.h"
#include "status/status.h"
#include "status/translation_table.h"

using namespace mfp::res;
using mfp::status::kNoticeCancelButton;
using mfp::status::kNoticeGroup;
using mfp::status::kNoticeMessage;

MFP_STRING_TABLE({1, u"Warning"}, {2, u"Error"}, {3, u"Notice"},
                 {4, u"Printer is off-line!\n\nPlease check if printer is disconnected or power off."},
                 {5, u"Printer is not ready!\n\nCancel printing."},
                 {6, u"Paper Jam!!\n\nPlease remove the jammed paper then restart printing."},
                 {7, u"Out of paper!\n\nPlease load paper in the paper cassette.\nThen press FormFeed to continue printing."},
                 {8, u"Catastrophic Error!!\n\nPlease reset the printer!!"},
                 {9, u"Door Open!!\n\nPlease close the door then press OK to continue printing."},
                 {10, u"Device is being used!!\n\nPress OK to continue printing."},
                 {11, u"Printer has no response!\n\nPlease reset printer then restart printing."});

MFP_DIALOG(kNoticeDialog,
           Dialog(mfp::status::kNoticeTemplate, u"Notice", 0, 0, 140, 83,
                  WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SYSMODAL)
               .Font(u"System", 10),
           GroupBox(u"", kNoticeGroup, 3, 0, 133, 64), LText(u"", kNoticeMessage, 10, 8, 120, 48),
           DefPushButton(u"Cancel Print", kNoticeCancelButton, 35, 66, 64, 14));

namespace {

class CPravikApp : public CWinApp {};
CPravikApp theApp;

class CNoticeDlg : public CDialog {
 public:
  CNoticeDlg() : CDialog(mfp::status::kNoticeTemplate) {}

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kNoticeGroup, group_);
    DDX_Control(dx, kNoticeCancelButton, cancel_);
    DDX_Control(dx, kNoticeMessage, message_);
  }

 private:
  CButton group_;
  CButton cancel_;
  CStatic message_;
};

// One Notice dialog per process, and the table that translated it.
std::unique_ptr<CNoticeDlg> g_dialog;
std::unique_ptr<TranslationTable> g_table;

std::unique_ptr<TranslationTable> LoadedTable() {
  auto table = std::make_unique<TranslationTable>();
  table->Load();
  return table;
}

}  // namespace

MFP_EXPORT int WINAPI DeleteMsgDlg() {
  if (g_dialog) {
    g_dialog->DestroyWindow();
    g_dialog.reset();
  }
  g_table.reset();
  return 1;
}

MFP_EXPORT HWND WINAPI ShowMsgDlg(int kind) {
  // A second dialog without DeleteMsgDlg closes the first one.
  if (g_dialog || g_table) DeleteMsgDlg();
  g_dialog = std::make_unique<CNoticeDlg>();
  g_table = LoadedTable();
  CString text = kind == mfp::status::kOutOfPaper ? g_table->LoadString(7) : CString();
  if (!g_dialog->Create(mfp::status::kNoticeTemplate, nullptr)) {
    g_dialog.reset();
    g_table.reset();
    return HWND{};
  }
  g_table->TranslateWindow(g_dialog->m_hWnd);
  g_dialog->SetDlgItemText(kNoticeMessage, static_cast<const char*>(text));
  g_dialog->EnableWindow(TRUE);
  HWND button = ::GetDlgItem(g_dialog->m_hWnd, kNoticeCancelButton);
  return button;
}

MFP_EXPORT int WINAPI ShowMsgBox(int kind) {
  using namespace mfp::status;
  g_table.reset();  // the Notice dialog's table, if one is open
  auto table = LoadedTable();
  int result = IDOK;
  switch (kind) {
    case kPrinterOffline: result = table->MessageBoxInfo(4); break;
    case kPrinterNotReady: result = table->MessageBoxInfo(5); break;
    case kPaperJam: result = table->MessageBoxError(6); break;
    case kCatastrophicError: result = table->MessageBoxError(8); break;
    case kDoorOpen: result = table->MessageBoxQuestion(9); break;
    case kDeviceInUse: result = table->MessageBoxQuestion(10); break;
    case kNoResponse: result = table->MessageBoxError(11); break;
    default: break;  // out of paper (the Notice dialog's) and unknown kinds: no box
  }
  return result;
}
