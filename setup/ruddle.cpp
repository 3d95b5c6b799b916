// Ruddle.dll: the library's application object and its two exports.
#include "setup/ruddle.h"
#include "platform/afx/afx.h"
#include "platform/shell/com.h"

namespace {

// COM is started for the thread that loads the library and never ended, as
// the setup programs that load it expect.
class CInstallHelperApp : public CWinApp {
 public:
  CInstallHelperApp() : CWinApp(static_cast<const char*>(nullptr)) { CoInitialize(nullptr); }
};

CInstallHelperApp theApp;

}  // namespace

MFP_EXPORT int WINAPI CopyMFPFiles(HWND, HINSTANCE, LPSTR, int) { return mfp::ruddle::CopyMFPFiles(); }

MFP_EXPORT int WINAPI MFPAddUsbPrinter(HWND, HINSTANCE, LPSTR, int) { return mfp::ruddle::AddUsbPrinter(); }
