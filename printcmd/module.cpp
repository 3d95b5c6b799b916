// VemoDpp.DLL: the module's application object and the exports.
#include "platform/afx/afx.h"
#include "printcmd/page_engine.h"

namespace {

// Loading the library keeps its instance handle; nothing else happens then.
class CVemoDppApp : public CWinApp {
 public:
  CVemoDppApp() : CWinApp(static_cast<const char*>(nullptr)) {}

  BOOL InitInstance() override {
    CWinApp::InitInstance();
    instance = AfxGetInstanceHandle();
    return TRUE;
  }

  HINSTANCE instance{};
};

CVemoDppApp theApp;

// Kept in the image, where a look at the file finds it.
[[gnu::used]] constexpr auto& kModuleRevision = mfp::vemodpp::kRevision;

}  // namespace

using mfp::vemodpp::FCJobContext;

MFP_EXPORT BYTE WINAPI FCStartDoc(FCJobContext* context) { return mfp::vemodpp::FCStartDoc(context); }

MFP_EXPORT BYTE WINAPI FCStartPage(FCJobContext* context) { return mfp::vemodpp::FCStartPage(context); }

MFP_EXPORT WORD WINAPI FCOutputStrip(FCJobContext* context, const BYTE* rows, INT row, INT first, INT end) {
  return mfp::vemodpp::FCOutputStrip(context, rows, row, first, end);
}

MFP_EXPORT WORD WINAPI FCEndPage(FCJobContext* context) { return mfp::vemodpp::FCEndPage(context); }

MFP_EXPORT void WINAPI FCEndDoc(FCJobContext* context) { mfp::vemodpp::FCEndDoc(context); }

MFP_EXPORT BOOL WINAPI FCGetResolution(FCJobContext* context, BYTE* printMode, WORD* dpi) {
  return mfp::vemodpp::FCGetResolution(context, printMode, dpi) ? TRUE : FALSE;
}

MFP_EXPORT void WINAPI SetResolutionAndShingle(FCJobContext* context, WORD dpi, WORD mode) {
  mfp::vemodpp::SetResolutionAndShingle(context, dpi, mode);
}

MFP_EXPORT BOOL WINAPI SetPortMonitorFunction(HANDLE port, const MONITOR* monitorTable) {
  return mfp::vemodpp::SetPortMonitorFunction(port, monitorTable) ? TRUE : FALSE;
}
