// The start-up splash (dialog 203) that OpenScanner shows while it finds
// and initialises the scanner: a popup without caption showing the logo
// "Logo.bmp" of the data source's folder with one status line drawn over
// it, and under it the animation "twain.avi" of that folder, playing
// without end (left out when the clip does not open). Without a logo it
// stays hidden; the status line is also the text of a hidden static, where
// the desktop's description of the window shows it.
#pragma once

#include <string>

#include "platform/afx/afxwin.h"
#include "platform/user/animate.h"

namespace mfp::scanner {

constexpr UINT kSplashTemplate = 203;
constexpr int kSplashStatus = 1000;
constexpr int kSplashAnimation = 1;

class CStartupSplashDlg : public CDialog {
 public:
  CStartupSplashDlg() = default;
  ~CStartupSplashDlg() override;
  CStartupSplashDlg(const CStartupSplashDlg&) = delete;
  CStartupSplashDlg& operator=(const CStartupSplashDlg&) = delete;

  // The three values are kept and not read; startUp 1: hidden without a
  // logo and not closed by clicks.
  void SetOptions(int a, int b, int c, int startUp) {
    options_[0] = a, options_[1] = b, options_[2] = c;
    startUp_ = startUp;
  }
  // `folder` is the data source's folder, which holds the logo.
  BOOL CreateSplash(CWnd* parent, const std::string& folder) {
    folder_ = folder;
    return Create(kSplashTemplate, parent);
  }
  void SetStatusText(const std::string& text);
  const std::string& statusText() const { return status_; }
  int HasLogo() const { return logo_ ? 1 : 0; }
  bool IsAnimating() const { return animating_; }
  int startUpMode() const { return startUp_; }
  const int* options() const { return options_; }

  BOOL OnInitDialog() override;

 protected:
  afx_msg void OnPaint();
  afx_msg void OnDestroy();
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  // The logo with the status line over it; nothing without a logo.
  void Draw(HDC dc) const;
  void FreeLogo();
  void StartAnimation();
  void StopAnimation();
  void RedrawAnimation() const;

  int options_[3] = {};
  int startUp_ = 0;
  std::string status_;
  std::string folder_;
  HBITMAP logo_{};
  HDC memory_{};
  HGDIOBJ previous_{};
  int logoWidth_ = 0;
  int logoHeight_ = 0;
  CAnimateCtrl animation_;
  bool animating_ = false;
};

}  // namespace mfp::scanner
