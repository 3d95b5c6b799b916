// The print status window: a dialog program that shows the current print
// job's printer and port, document, page and copy and a percentage bar,
// fed by the print monitor with PrintStatusMsg and WM_COPYDATA. Its labels
// are translated through the CONTROL_PROGRAM section.
#include <algorithm>
#include <array>
#include <memory>

#include "platform/afx/afxwin.h"
#include "platform/module/resource.h"
#include "platform/spooler/winspool.h"
#include "status/status.h"
#include "status/text_progress.h"
#include "status/translation_table.h"

using namespace mfp::res;
using namespace mfp::status;

// Text looks these up by number: 1 to 3 label the job, page and copy lines, 4 is the caption and 5
// the text of the IDOK button.
MFP_STRING_TABLE({1, u"Job"}, {2, u"Page"}, {3, u"Copy"}, {4, u"Print Status"}, {5, u"&Close"});

MFP_DIALOG(kStatusDialog,
           Dialog(kStatusTemplate, u"Print Status", 0, 0, 196, 113,
                  WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME)
               .Font(u"\u65b0\u7d30\u660e\u9ad4", 9),
           PushButton(u"OK", IDOK, 125, 65, 58, 14).Hidden().Disabled(), Progress(kStatusProgress, 5, 95, 185, 11),
           LText(u"Printer Name", kStatusPrinterLine, 10, 5, 101, 11), LText(u"Job Name", kStatusJobLine, 15, 30, 172, 24),
           LText(u"Page Number/Total Page", kStatusPageLine, 15, 55, 105, 12),
           LText(u"Copy Number/Total Copy", kStatusCopyLine, 15, 70, 105, 12), GroupBox(u"", -1, 5, 18, 185, 72),
           PushButton(u"&Cancel", kStatusCancelButton, 161, 5, 30, 14).Hidden(),
           PushButton(u"Pause", kStatusPauseButton, 123, 5, 34, 14).Hidden());

// The window's icon: a printer with a sheet coming out.
constexpr IconColour kIconPalette[] = {
    {'k', RGB(0, 0, 0)},       {'g', RGB(128, 128, 128)}, {'s', RGB(192, 192, 192)},
    {'w', RGB(255, 255, 255)}, {'b', RGB(0, 0, 128)},     {'r', RGB(255, 0, 0)}};
// Each letter is a key of kIconPalette, so a new colour needs its entry there first. The 129 must
// stay equal to kIconId, by which the dialog loads the icon.
MFP_ICON(kStatusIcon, 129, 32, 32, kIconPalette,
         "................................"
         "..........kkkkkkkkkkkk.........."
         "..........kwwwwwwwwwwk.........."
         "..........kwbbbbbbbbwk.........."
         "..........kwwwwwwwwwwk.........."
         "..........kwbbbbbbwwwk.........."
         "..........kwwwwwwwwwwk.........."
         "..........kwbbbbbbbbwk.........."
         "..........kwwwwwwwwwwk.........."
         "......kkkkkkkkkkkkkkkkkkkk......"
         ".....kssssssssssssssssssssk....."
         "....kswwwwwwwwwwwwwwwwwwwwsk...."
         "...kswsssssssssssssssssssswsk..."
         "..kswsssssssssssssssssssssswsk.."
         "..kwsssssssssssssssssssssrrssk.."
         "..kwsssssssssssssssssssssrrsgk.."
         "..kwssssssssssssssssssssssssgk.."
         "..kwsggggggggggggggggggggggsgk.."
         "..kwsgkkkkkkkkkkkkkkkkkkkkgsgk.."
         "..kwssssssssssssssssssssssssgk.."
         "..kgggggggggggggggggggggggggggk."
         "..kkkkkkkkkkkkkkkkkkkkkkkkkkkk.."
         "......kwwwwwwwwwwwwwwwwwwk......"
         "......kwbbbbbbbbbbbbbbbbwk......"
         "......kwwwwwwwwwwwwwwwwwwk......"
         "......kwbbbbbbbbbbbbwwwwwk......"
         "......kwwwwwwwwwwwwwwwwwwk......"
         "......kkkkkkkkkkkkkkkkkkkk......"
         "................................"
         "................................"
         "................................"
         "................................");

namespace {

constexpr UINT kIconId = 129;

// A UTF-16 text of a WM_COPYDATA into a buffer of N characters: cleared,
// at most N - 1 characters, always terminated.
template <std::size_t N>
void TakeText(std::array<char16_t, N>& buffer, const COPYDATASTRUCT& data) {
  // Clearing comes before the null check, so a message without data empties the text instead of
  // keeping the previous one.
  buffer.fill(u'\0');
  if (!data.lpData) return;
  // cbData counts bytes, so it is halved, and an odd last byte is dropped. For a buffer of 100,
  // 300 bytes are 150 characters, cut to 99; the last element keeps its zero.
  std::size_t n = std::min<std::size_t>(N - 1, data.cbData / 2);
  const auto* bytes = static_cast<const std::uint8_t*>(data.lpData);
  // Joining the bytes low one first puts no alignment demand on the sender's data: 0x41 0x00
  // becomes u'A'.
  for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

template <std::size_t N>
CStringA Ansi(const std::array<char16_t, N>& text) {
  // Reads up to the first zero, which TakeText always leaves in the buffer.
  return CStringA(text.data());
}

// Collects what the sender reports and turns it into lines of text and a bar position. Names
// arrive by WM_COPYDATA and are only stored; StatusCmdPagesPrinted puts them on the screen. Some
// commands compute from values stored earlier, so order matters: total pages before total copies,
// and band count and band height before page height. After that, steps move the bar within a page,
// and new pages and copies move the base it starts from.
class CPrintStatusDlg : public CDialog {
 public:
  CPrintStatusDlg() : CDialog(kStatusTemplate) { icon_ = ::LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(kIconId)); }

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kStatusProgress, progress_);
  }

  BOOL OnInitDialog() override {
    // The base call runs DoDataExchange, which attaches progress_ to its control. It must precede
    // the use of progress_ below.
    CDialog::OnInitDialog();
    SetIcon(icon_, TRUE);
    SetIcon(icon_, FALSE);
    printerName_.fill(u'\0');
    portName_.fill(u'\0');
    documentName_.fill(u'\0');
    jobId_ = totalPages_ = currentPage_ = copies_ = pageCounter_ = stepCounter_ = 0;
    bandCount_ = bandHeight_ = stepsPerPage_ = percentPerPage_ = barPosition_ = bandsDone_ = 0;
    copyNumber_ = 1;
    progress_.SetBarColour(0xFF0000);
    table_ = std::make_unique<TranslationTable>();
    table_->Load();
    return TRUE;
  }

  afx_msg void OnPaint() {
    if (IsIconic()) {
      // CPaintDC marks the window as painted, so this branch returns without the base OnPaint,
      // which would begin a second paint.
      CPaintDC dc(this);
      SendMessage(WM_ICONERASEBKGND, static_cast<WPARAM>(dc.GetSafeHdc().value), 0);
      CRect client;
      GetClientRect(&client);
      // Centres the icon, with the + 1 rounding an odd remainder up: a client 37 wide and an icon
      // 32 wide give x = 3.
      int x = (client.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2;
      int y = (client.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2;
      dc.DrawIcon(x, y, icon_);
      return;
    }
    if (firstPaint_) {
      // The first paint takes the window to the corner of the work area.
      firstPaint_ = false;
      CRect window;
      GetWindowRect(&window);
      // With a work area 1000 wide and a window 300 wide, the left edge lands at 700. SWP_NOSIZE
      // makes the two zeros after the position irrelevant. As this happens once, a place the user
      // drags the window to later is kept.
      SetWindowPos(&wndTop, GetSystemMetrics(SM_CXFULLSCREEN) - window.Width(),
                   GetSystemMetrics(SM_CYFULLSCREEN) - window.Height(), 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    }
    CDialog::OnPaint();
  }

  afx_msg HCURSOR OnQueryDragIcon() { return HCURSOR(icon_.value); }

  afx_msg BOOL OnCopyData(CWnd* from, COPYDATASTRUCT* data) {
    // Known kinds return TRUE to the sender as handled; a null pointer or another kind goes to the
    // base class.
    if (data) {
      switch (data->dwData) {
        case StatusDataPrinterName: TakeText(printerName_, *data); return TRUE;
        case StatusDataPortName: TakeText(portName_, *data); return TRUE;
        case StatusDataDocumentName: TakeText(documentName_, *data); return TRUE;
        default: break;
      }
    }
    return CDialog::OnCopyData(from, data);
  }

  afx_msg LRESULT OnStatusMessage(WPARAM command, LPARAM value) {
    const DWORD v = static_cast<DWORD>(value);
    switch (command) {
      case StatusCmdPrinterHandle:
        break;  // kept by the sender; the window opens the printer by its name
      case StatusCmdJobId:
        jobId_ = v;
        break;
      case StatusCmdTotalPages:
        totalPages_ = v;
        break;
      case StatusCmdPagesPrinted:
        // Sets the page outright, where StatusCmdNewPage counts it up. The full redraw makes this
        // the command to send once the names and totals are in.
        currentPage_ = v;
        RefreshAll();
        break;
      case StatusCmdTotalCopies: {
        copies_ = v;
        DWORD jobSteps = copies_ * totalPages_;
        // Whole percent for each page of each copy: 4 pages in 2 copies are 8 steps of 12. Above
        // 100 steps it is 0, and the bar then moves only as pages are completed.
        percentPerPage_ = jobSteps != 0 ? 100 / jobSteps : 0;
        ShowPageAndCopy();
        break;
      }
      case StatusCmdBandCount:
        bandCount_ = v;
        break;
      case StatusCmdPageHeight:
        // With 5 bands the sent value is used as it is. Otherwise it is ignored and the stored
        // numbers are multiplied: 8 bands of 256 give 2048. While either is still 0 the result is
        // 0, and Position leaves out the share within the page.
        stepsPerPage_ = bandCount_ == 5 ? v : bandCount_ * bandHeight_;
        break;
      case StatusCmdBandHeight:
        bandHeight_ = v;
        break;
      case StatusCmdProgressStep:
        ++stepCounter_;
        ShowBar(Position());
        break;
      case StatusCmdBandDone:
        ++bandsDone_;
        break;
      case StatusCmdNewPage:
        ++pageCounter_;
        ++currentPage_;
        // The steps belong to one page, so they restart here; the finished page is now counted
        // through pageCounter_.
        stepCounter_ = 0;
        ShowPageAndCopy();
        break;
      case StatusCmdNewCopy:
        copyNumber_ = v;
        // From the second copy on, a new copy also counts as a page begun, which moves the base of
        // the bar; the first copy adds nothing.
        if (v >= 2) ++pageCounter_;
        stepCounter_ = 0;
        ShowPageAndCopy();
        break;
      case StatusCmdJobEnd:
        // The only way to 100, since Position stops at 99.
        ShowBar(100);
        break;
      default:
        break;
    }
    // Hands the message being processed on to the default window procedure and returns its result.
    return Default();
  }

  // The hidden buttons act only when something showed and enabled them, so
  // that no other program can cancel or pause jobs through this window.
  bool Usable(int id) const {
    HWND button = ::GetDlgItem(m_hWnd, id);
    // IsWindowVisible also requires the dialog itself to be visible, so a hidden window blocks
    // both buttons.
    return button && ::IsWindowVisible(button) && ::IsWindowEnabled(button);
  }

  afx_msg void OnCancelJob() {
    if (!Usable(kStatusCancelButton)) return;
    HANDLE printer{};
    if (!OpenPrinterW(printerName_.data(), &printer, nullptr)) return;
    // An id of 0 means that no StatusCmdJobId has set one, so there is no job to cancel.
    if (jobId_ != 0) SetJobW(printer, jobId_, 0, nullptr, JOB_CONTROL_CANCEL);
    ClosePrinter(printer);
  }

  afx_msg void OnPause() {
    if (!Usable(kStatusPauseButton)) return;
    HANDLE printer{};
    if (OpenPrinterW(printerName_.data(), &printer, nullptr)) {
      // paused_ still holds the state from before the click, so it selects the opposite command
      // and is flipped only afterwards.
      SetJobW(printer, jobId_, 0, nullptr, paused_ ? JOB_CONTROL_RESUME : JOB_CONTROL_PAUSE);
      ClosePrinter(printer);
    }
    paused_ = !paused_;
    SetDlgItemText(kStatusPauseButton, paused_ ? "Resume" : "Pause");
  }

  DECLARE_MESSAGE_MAP()

 private:
  // Each term is 0 when its divisor is; before the first page the pages
  // already done count as none.
  DWORD Position() const {
    DWORD jobSteps = totalPages_ * copies_;
    // pageCounter_ counts pages begun, so one page's worth is taken off. For 4 pages in 2 copies
    // with the third page begun, this is (300 - 100) / 8 = 25. With 1024 of 2048 steps at 12
    // percent a page, the next line adds 6, giving 31. The arithmetic is unsigned, so without the
    // test a counter of 0 would wrap to a huge number.
    DWORD done = pageCounter_ && jobSteps ? (pageCounter_ * 100 - 100) / jobSteps : 0;
    DWORD page = stepsPerPage_ ? stepCounter_ * percentPerPage_ / stepsPerPage_ : 0;
    return std::min<DWORD>(done + page, 99);
  }

  void ShowBar(DWORD position) {
    // Kept so that RefreshAll can set the bar again without computing a position.
    barPosition_ = position;
    progress_.SetPos(static_cast<int>(position));
  }

  // Gives an empty text until OnInitDialog has created the table.
  CStringA Text(UINT id) const { return table_ ? table_->LoadString(id) : CStringA(); }

  void SetLine(int id, const char* format, UINT label, DWORD value, DWORD total) {
    CStringA line;
    // Every format passed here must take a string and two ints, in that order, as the arguments
    // are not checked against it.
    line.Format(format, Text(label).GetString(), static_cast<int>(value), static_cast<int>(total));
    SetDlgItemText(id, line.GetString());
  }

  void ShowPageAndCopy() {
    SetLine(kStatusPageLine, "%s: %d of %d", 2, currentPage_, totalPages_);
    SetLine(kStatusCopyLine, "%s: %d of %d", 3, copyNumber_, copies_);
  }

  void RefreshAll() {
    CStringA printer, job;
    // The temporary strings live until the end of this statement, so their pointers stay valid
    // throughout Format.
    printer.Format("%s on %s", Ansi(printerName_).GetString(), Ansi(portName_).GetString());
    SetDlgItemText(kStatusPrinterLine, printer.GetString());
    job.Format("%s:  %s", Text(1).GetString(), Ansi(documentName_).GetString());
    SetDlgItemText(kStatusJobLine, job.GetString());
    SetLine(kStatusPageLine, "%s: %d / %d", 2, currentPage_, totalPages_);
    SetLine(kStatusCopyLine, "%s: %d / %d", 3, copyNumber_, copies_);
    SetWindowText(Text(4).GetString());
    progress_.SetPos(static_cast<int>(barPosition_));
    SetDlgItemText(IDOK, Text(5).GetString());
  }

  // The array sizes set the limits in TakeText: 99 characters for the printer and port names, 199
  // for the document. OnCancelJob and OnPause open the printer by this name.
  std::array<char16_t, 100> printerName_{};
  std::array<char16_t, 100> portName_{};
  std::array<char16_t, 200> documentName_{};
  DWORD jobId_ = 0;
  DWORD totalPages_ = 0;
  DWORD currentPage_ = 0;
  DWORD copyNumber_ = 1;
  DWORD copies_ = 0;
  // Pages begun over all copies, the base for the bar; currentPage_ is the number shown in the
  // page line.
  DWORD pageCounter_ = 0;
  DWORD stepCounter_ = 0;
  DWORD bandCount_ = 0;
  DWORD bandHeight_ = 0;
  DWORD stepsPerPage_ = 0;
  DWORD percentPerPage_ = 0;
  DWORD barPosition_ = 0;
  DWORD bandsDone_ = 0;
  bool paused_ = false;
  std::unique_ptr<TranslationTable> table_;
  HICON icon_{};
  bool firstPaint_ = true;
  CTextProgressCtrl progress_;
};

// PrintStatusMsg is a compile-time constant, so plain ON_MESSAGE serves; ON_REGISTERED_MESSAGE
// would need a variable holding the number.
BEGIN_MESSAGE_MAP(CPrintStatusDlg, CDialog)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_COPYDATA()
ON_MESSAGE(PrintStatusMsg, OnStatusMessage)
ON_BN_CLICKED(kStatusCancelButton, OnCancelJob)
ON_BN_CLICKED(kStatusPauseButton, OnPause)
END_MESSAGE_MAP()

class CPrintStatusApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    Enable3dControls();
    AfxEnableControlContainer();
    CPrintStatusDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    // The dialog is a local about to be destroyed, so the application must not keep a pointer to
    // it.
    m_pMainWnd = nullptr;
    return FALSE;  // the program ends with its dialog
  }
};
// Must be a global: its constructor registers the application before main runs, and AfxWinMain
// works on that object.
CPrintStatusApp theApp;

}  // namespace

int main() {
  STARTUPINFOA startup;
  GetStartupInfoA(&startup);
  // wShowWindow has a meaning only when the flag is set; otherwise the default is passed, as a
  // plain main receives no show command.
  int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
  return AfxWinMain(GetModuleHandleA(nullptr), HINSTANCE{}, GetCommandLineA(), show);
}
