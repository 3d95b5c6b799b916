// The per-module half of the class library: one copy per module.
#include "platform/afx/afx.h"
#include "platform/module/module.h"

namespace {

mfp::platform::ModuleState g_state{};

struct Registrar {
  Registrar() { mfp::platform::detail::RegisterModuleState(&g_state); }
} g_registrar;

}  // namespace

namespace mfp::platform {
ModuleState& ThisModule() { return g_state; }
}  // namespace mfp::platform

CWinApp* AfxGetApp() { return g_state.app; }
HINSTANCE AfxGetInstanceHandle() { return g_state.instance; }
HINSTANCE AfxGetResourceHandle() { return g_state.instance; }

void mfp::platform::detail::AttachApp(CWinApp* app) { g_state.app = app; }
