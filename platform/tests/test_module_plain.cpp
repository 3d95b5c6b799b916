// A module without an application object: its DllMain logs attach and
// detach to C:\plain.log.
#include "platform/kernel.h"

namespace {
void Log(const char* what) {
  HANDLE h = CreateFileA("C:\\plain.log", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, HANDLE{});
  if (h == INVALID_HANDLE_VALUE) return;
  SetFilePointer(h, 0, nullptr, FILE_END);
  DWORD put = 0;
  WriteFile(h, what, lstrlenA(what), &put, nullptr);
  CloseHandle(h);
}
}  // namespace

MFP_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) Log("attach;");
  if (reason == DLL_PROCESS_DETACH) Log("detach;");
  return TRUE;
}

MFP_EXPORT int WINAPI Answer() { return 42; }
