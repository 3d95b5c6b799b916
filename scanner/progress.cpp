/*
 * Shows the progress of a scan in a dialog and lets the user cancel it. OnInitDialog publishes the
 * window handles in g_published, ScanProgressCallback works through them, and DestroyWindow clears
 * them. The callback returns 1 to go on and 0 after a click on Cancel, for which it picks the
 * button's mouse messages out of the queue itself. Without a dialog it still runs, but shows
 * nothing and cannot be cancelled.
 */
#include "scanner/progress.h"

#include <cstdio>
#include <cstring>

#include "platform/gdi/gdi.h"
#include "platform/kernel/win32.h"
#include "platform/module/resource.h"
#include "platform/user/commctrl.h"
#include "scanner/message_catalog.h"

using namespace mfp::res;

// Created disabled and without WS_VISIBLE; the callback enables and shows it.
MFP_DIALOG(kProgress,
           Dialog(mfp::scanner::kProgressTemplate, u"Progress", 0, 0, 143, 58,
                  WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_DISABLED),
           LText(u"Processing...", mfp::scanner::kProgressStatus, 7, 7, 129, 9),
           Control(u"", mfp::scanner::kProgressBar, PROGRESS_CLASSW, WS_BORDER, 7, 18, 129, 9),
           LText(u"", mfp::scanner::kProgressJobLine, 7, 30, 80, 9),
           PushButton(u"Cancel", IDCANCEL, 93, 38, 43, 14));

namespace mfp::scanner {

namespace {

constexpr UINT kTextWarmUp = 511;
constexpr UINT kTextReading = 512;
constexpr UINT kTextCalibrating = 518;
constexpr UINT kTextMeasuring = 519;

// The controls the callback works through, published while the dialog is
// up. The scanner-control DLL calls back on the thread that owns them.
struct Published {
  HWND dialog{};
  HWND bar{};
  HWND status{};
  HWND cancel{};
};
Published g_published;
bool g_progressShown = true;
// Indexed by the kind itself, so a kind that reaches CancelClicked must be below 5.
std::uint32_t g_pressed[5] = {};  // per kind: the button went down

std::string Text(UINT id) {
  char text[400] = {};
  // LoadString leaves the buffer alone when it fails, so a missing or oversized text becomes an
  // empty string.
  TheMessageCatalog().LoadString(id, text, static_cast<std::int16_t>(sizeof text), AfxGetInstanceHandle());
  return text;
}

// The conversions of a printf format, in order ("%%" is none).
std::string Conversions(const std::string& format) {
  // Flags, widths and length letters are skipped: "Reading data %d%%" gives "d", and so does
  // "%5ld". An unfinished conversion at the end adds "?".
  std::string kinds;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    std::size_t j = i + 1;
    while (j < format.size() && std::strchr("-+ #0123456789.lh", format[j])) ++j;
    if (j >= format.size()) return kinds + "?";
    if (format[j] != '%') kinds += format[j];
    i = j;
  }
  return kinds;
}

void SetStatus(const std::string& text) {
  if (g_published.status) SetWindowTextA(g_published.status, text.c_str());
}

void SetBar(int value) {
  if (g_published.bar) SendMessageA(g_published.bar, PBM_SETPOS, static_cast<WPARAM>(value), 0);
}

// A press and then a release of Cancel, both within one kind of progress.
bool CancelClicked(std::uint16_t kind) {
  const HWND cancel = g_published.cancel;
  if (!cancel) return false;
  MSG msg{};
  // Only the button's own mouse messages are taken, and they are passed on so that it still draws
  // itself pressed. A press is remembered, so its release may come in a later call of the same
  // kind.
  if (PeekMessageA(&msg, cancel, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE)) {
    SendMessageA(cancel, msg.message, msg.wParam, msg.lParam);
    g_pressed[kind] = 1;
  }
  if (g_pressed[kind] && PeekMessageA(&msg, cancel, WM_LBUTTONUP, WM_LBUTTONUP, PM_REMOVE)) {
    SendMessageA(cancel, msg.message, msg.wParam, msg.lParam);
    g_pressed[kind] = 0;
    return true;
  }
  return false;
}

void MinimiseUnlessShown() {
  if (!g_progressShown && g_published.dialog) ShowWindow(g_published.dialog, SW_MINIMIZE);
}

}  // namespace

std::string FormatTranslated(const std::string& translated, const char* original, int a, int b) {
  // A translation whose conversions differ would make snprintf read its arguments wrongly, so the
  // original is used instead. An empty translation of "%d sec" also falls back this way, as "" is
  // not "d".
  const std::string& format = Conversions(translated) == Conversions(original) ? translated : std::string(original);
  char text[400] = {};
  std::snprintf(text, sizeof text, format.c_str(), a, b);
  return text;
}

void SetProgressShown(bool visible) { g_progressShown = visible; }

CProgressDlg::CProgressDlg(const std::string& folder) {
  // Has to precede the dialog's creation, since OnInitDialog translates its texts. If loading
  // fails, the dialog still works.
  TheMessageCatalog().Load((folder + "\\message.msg").c_str());
}

CProgressDlg::~CProgressDlg() {
  // The window goes first, because its children use the font until then.
  if (m_hWnd) DestroyWindow();
  if (font_) DeleteObject(font_);
}

BOOL CProgressDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The children take the system's menu font.
  LOGFONTA menu{};
  if (GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof menu, &menu)) font_ = CreateFontIndirectA(&menu);
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (font_) SendMessageA(child, WM_SETFONT, static_cast<WPARAM>(font_.value), TRUE);
  }
  g_published = Published{m_hWnd, ::GetDlgItem(m_hWnd, kProgressBar), ::GetDlgItem(m_hWnd, kProgressStatus),
                          ::GetDlgItem(m_hWnd, IDCANCEL)};
  // The range starts at 1, so a position of 0 shows as 1.
  SendMessageA(g_published.bar, PBM_SETRANGE, 0, MAKELONG(1, 100));
  TheMessageCatalog().TranslateWindow(m_hWnd);
  return TRUE;
}

BOOL CProgressDlg::DestroyWindow() {
  // Checked before the base call and only for this dialog's own handle, so the handles of another
  // dialog stay published.
  if (g_published.dialog == m_hWnd) g_published = Published{};
  return CDialog::DestroyWindow();
}

int WINAPI ScanProgressCallback(std::uint16_t kind, std::uint16_t value) {
  const HWND dialog = g_published.dialog;
  if (dialog) {
    EnableWindow(dialog, TRUE);
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    UpdateWindow(dialog);
  }
  switch (kind) {
    case kProgressWarmUp: {
      if (dialog) ShowWindow(dialog, SW_RESTORE);
      const std::string format = Text(kTextWarmUp);
      // `value` is the number of seconds to wait, and the call blocks that long. With 20, the pass
      // at i = 5 shows 15 sec and the bar at 25. A value of 0 skips the loop and with it the
      // division. Cancel is looked at once a second; clicks made during the sleep wait in the
      // queue.
      for (int i = 0; i < value; ++i) {
        SetStatus(FormatTranslated(format, "Scanner is warming up...%d sec", value - i));
        SetBar(i * 100 / value);
        if (CancelClicked(kind)) {
          MinimiseUnlessShown();
          return 0;
        }
        Sleep(1000);
      }
      MinimiseUnlessShown();
      return 1;
    }
    case kProgressReading:
      SetStatus(FormatTranslated(Text(kTextReading), "Reading data %d%%", value));
      break;
    case kProgressCalibrating: SetStatus(Text(kTextCalibrating)); break;
    case kProgressMeasuring: SetStatus(Text(kTextMeasuring)); break;
    // Leaves before CancelClicked, so an unknown kind never indexes g_pressed.
    default: return 1;
  }
  SetBar(value);
  return CancelClicked(kind) ? 0 : 1;
}

}  // namespace mfp::scanner
