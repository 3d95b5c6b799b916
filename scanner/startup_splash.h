// The start-up splash (dialog 203) that OpenScanner shows while it finds
// and initialises the scanner: a popup without caption holding one status
// line. Without a logo it stays hidden; the status line is also the text of
// a hidden static, where the desktop's description of the window shows it.
#pragma once

#include <string>

#include "platform/afxwin.h"

namespace mfp::scanner {

constexpr UINT kSplashTemplate = 203;
constexpr int kSplashStatus = 1000;

class CStartupSplashDlg : public CDialog {
 public:
  // The three values are kept and not read; startUp 1: hidden without a
  // logo and not closed by clicks.
  void SetOptions(int a, int b, int c, int startUp) {
    options_[0] = a, options_[1] = b, options_[2] = c;
    startUp_ = startUp;
  }
  BOOL CreateSplash(CWnd* parent) { return Create(kSplashTemplate, parent); }
  void SetStatusText(const std::string& text);
  const std::string& statusText() const { return status_; }
  int HasLogo() const { return 0; }
  int startUpMode() const { return startUp_; }
  const int* options() const { return options_; }

 private:
  int options_[3] = {};
  int startUp_ = 0;
  std::string status_;
};

}  // namespace mfp::scanner
