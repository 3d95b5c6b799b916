// A module without an application object: its DllMain logs attach and
// detach to C:\plain.log.
#include "platform/kernel/kernel.h"
#include "platform/module/tests/test_module_log.h"

using mfp::testing::AppendToModuleLog;

MFP_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) AppendToModuleLog("attach;");
  if (reason == DLL_PROCESS_DETACH) AppendToModuleLog("detach;");
  return TRUE;
}

MFP_EXPORT int WINAPI Answer() { return 42; }
