/*
 * Builds the splash window, loads its logo into a memory DC while the dialog initialises, and
 * copies it to the screen with the status line on top at each paint and each status change. The
 * handle logo_ steers the rest: while it is null the window is hidden at initialisation and
 * drawing returns early. The bitmap, its DC and the object the DC held before form one set, which
 * FreeLogo releases from both the destroy handler and the destructor. The animation is a child
 * control that the logo would cover, so it is redrawn after the logo.
 */
#include "scanner/startup_splash.h"

#include "platform/gdi/gdi.h"
#include "platform/module/resource.h"

using namespace mfp::res;

MFP_DIALOG(kStartupSplash,
           Dialog(mfp::scanner::kSplashTemplate, u"", 0, 0, 195, 64, WS_POPUP).Ex(WS_EX_CLIENTEDGE),
           LText(u"", mfp::scanner::kSplashStatus, 6, 6, 183, 10).Hidden());

namespace mfp::scanner {

BEGIN_MESSAGE_MAP(CStartupSplashDlg, CDialog)
ON_WM_PAINT()
ON_WM_DESTROY()
ON_WM_CTLCOLOR()
ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

CStartupSplashDlg::~CStartupSplashDlg() { FreeLogo(); }

BOOL CStartupSplashDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  logo_ = HBITMAP(LoadImageA(HINSTANCE{}, (folder_ + "\\Logo.bmp").c_str(), IMAGE_BITMAP, 0, 0,
                             LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  BITMAP info{};
  // GetObjectA returns the number of bytes it stored, so anything but a full BITMAP counts as
  // having no logo. FreeLogo then clears logo_, which leads to the hidden path below.
  if (logo_ && GetObjectA(logo_, sizeof info, &info) == sizeof info) {
    HDC window = ::GetDC(m_hWnd);
    memory_ = CreateCompatibleDC(window);
    ::ReleaseDC(m_hWnd, window);
    previous_ = SelectObject(memory_, logo_);
    logoWidth_ = info.bmWidth;
    // A top-down bitmap may report a negative height: -120 is kept as 120.
    logoHeight_ = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    StartAnimation();
  } else {
    FreeLogo();
  }
  if (!logo_) {
    ::ShowWindow(m_hWnd, SW_HIDE);
    return TRUE;
  }
  ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, logoWidth_ + 3, logoHeight_ + 5, SWP_NOMOVE | SWP_HIDEWINDOW);
  // Centring comes after the resize because it depends on the final size.
  CenterWindow();
  ::ShowWindow(m_hWnd, SW_SHOW);
  ::UpdateWindow(m_hWnd);
  ::SetForegroundWindow(m_hWnd);
  return TRUE;
}

void CStartupSplashDlg::StartAnimation() {
  const RECT place{6, 73, 81, 90};
  // A clip that cannot be shown is no error: animating_ stays false, and stopping and redrawing
  // then do nothing.
  if (!animation_.Create(WS_CHILD | WS_VISIBLE | ACS_CENTER, place, this, kSplashAnimation)) return;
  if (!animation_.Open((folder_ + "\\twain.avi").c_str())) {
    animation_.DestroyWindow();
    return;
  }
  animation_.ShowWindow(SW_SHOW);
  animating_ = animation_.Play(0, 0xFFFF, static_cast<UINT>(-1)) != FALSE;
}

void CStartupSplashDlg::StopAnimation() {
  if (!animating_) return;
  animating_ = false;
  animation_.Stop();
  animation_.Close();
}

// The logo is drawn over the whole window, the animation's place too.
void CStartupSplashDlg::RedrawAnimation() const {
  if (animating_) ::RedrawWindow(animation_.m_hWnd, nullptr, HRGN{}, RDW_INVALIDATE | RDW_UPDATENOW);
}

void CStartupSplashDlg::SetStatusText(const std::string& text) {
  status_ = text;
  // Before the window exists the text is just kept; Draw picks it up at the first paint.
  if (!m_hWnd) return;
  SetDlgItemTextA(m_hWnd, kSplashStatus, text.c_str());
  if (!logo_) return;
  // Drawing straight to the window shows the text at once, without waiting for a paint message.
  HDC dc = ::GetDC(m_hWnd);
  Draw(dc);
  ::ReleaseDC(m_hWnd, dc);
  RedrawAnimation();
}

void CStartupSplashDlg::Draw(HDC dc) const {
  if (!logo_ || !dc) return;
  BitBlt(dc, 0, 0, logoWidth_, logoHeight_, memory_, 0, 0, SRCCOPY);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  // The status line takes the face of the desktop's interface font.
  LOGFONTA face{};
  GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof face, &face);
  HFONT font = CreateFontA(14, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, face.lfFaceName);
  HGDIOBJ old = font ? SelectObject(dc, font) : HGDIOBJ{};
  TextOutA(dc, 10, 10, status_.c_str(), static_cast<int>(status_.size()));
  if (font) {
    // A font must be out of the DC before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(font);
  }
}

void CStartupSplashDlg::OnPaint() {
  {
    // The inner block ends the paint before the animation is redrawn over the logo.
    CPaintDC dc(this);
    Draw(dc.GetSafeHdc());
  }
  RedrawAnimation();
  if (logo_) CenterWindow();
}

void CStartupSplashDlg::OnDestroy() {
  // WM_DESTROY reaches the parent before its children are destroyed, so the animation control can
  // still be stopped here.
  StopAnimation();
  FreeLogo();
  CDialog::OnDestroy();
}

// Over the logo, controls paint on white.
HBRUSH CStartupSplashDlg::OnCtlColor(CDC* dc, CWnd* control, UINT kind) {
  if (!logo_ || !dc) return CDialog::OnCtlColor(dc, control, kind);
  return HBRUSH(SelectObject(dc->GetSafeHdc(), GetStockObject(WHITE_BRUSH)));
}

void CStartupSplashDlg::OnLButtonDown(UINT flags, CPoint point) {
  if (startUp_ == 1) return;
  CDialog::OnLButtonDown(flags, point);
}

void CStartupSplashDlg::FreeLogo() {
  if (memory_) {
    // A bitmap cannot be deleted while selected into a DC, so the DC gets its first object back.
    // Clearing the handles makes a second call harmless.
    SelectObject(memory_, previous_);
    DeleteDC(memory_);
    memory_ = HDC{};
  }
  if (logo_) {
    DeleteObject(logo_);
    logo_ = HBITMAP{};
  }
  logoWidth_ = logoHeight_ = 0;
}

}  // namespace mfp::scanner
