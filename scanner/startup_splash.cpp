#include "scanner/startup_splash.h"

#include "platform/resource.h"

using namespace mfp::res;

MFP_DIALOG(kStartupSplash,
           Dialog(mfp::scanner::kSplashTemplate, u"", 0, 0, 195, 64, WS_POPUP).Ex(WS_EX_CLIENTEDGE),
           LText(u"", mfp::scanner::kSplashStatus, 6, 6, 183, 10).Hidden());

namespace mfp::scanner {

void CStartupSplashDlg::SetStatusText(const std::string& text) {
  status_ = text;
  if (m_hWnd) SetDlgItemTextA(m_hWnd, kSplashStatus, text.c_str());
}

}  // namespace mfp::scanner
