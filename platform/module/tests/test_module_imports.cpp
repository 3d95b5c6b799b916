// A module that imports TestModPlain.dll: its DllMain logs to C:\plain.log
// beside the import's own entries, and it binds the import's Answer.
#include "platform/kernel/kernel.h"
#include "platform/module/imports.h"
#include "platform/module/tests/test_module_log.h"

MFP_IMPORTS("TestModPlain.dll");

using mfp::testing::AppendToModuleLog;

MFP_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) AppendToModuleLog("importer attach;");
  if (reason == DLL_PROCESS_DETACH) AppendToModuleLog("importer detach;");
  return TRUE;
}

// The import's Answer, bound through the import table; -1 when unbound.
MFP_EXPORT int WINAPI ImportedAnswer() {
  auto answer = mfp::platform::ImportedProc<int(WINAPI*)()>("testmodplain", "Answer");
  return answer ? answer() : -1;
}

// Binding a DLL that is not imported fails.
MFP_EXPORT int WINAPI UnimportedBinds() {
  return mfp::platform::ImportedProc<int(WINAPI*)()>("TestModApp.dll", "Attaches") != nullptr;
}
