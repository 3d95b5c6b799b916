// A module with an application object and a string table, for the loader
// tests. It refuses its load while C:\refuse exists, and each detach adds
// one "x" to C:\detached.txt.
#include "platform/afx/afx.h"

namespace {

void AppendMarker() {
  HANDLE h = CreateFileA("C:\\detached.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, HANDLE{});
  if (h == INVALID_HANDLE_VALUE) return;
  SetFilePointer(h, 0, nullptr, FILE_END);
  DWORD put = 0;
  WriteFile(h, "x", 1, &put, nullptr);
  CloseHandle(h);
}

class CTestApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    if (GetFileAttributesA("C:\\refuse") != INVALID_FILE_ATTRIBUTES) return FALSE;
    ++attaches;
    return TRUE;
  }
  int ExitInstance() override {
    AppendMarker();
    return CWinApp::ExitInstance();
  }
  int attaches = 0;
};

CTestApp theApp;

}  // namespace

MFP_STRING_TABLE({1, u"Module caption"}, {7, u"Gr\u00fc\u00dfe"});

MFP_EXPORT int WINAPI Attaches() { return static_cast<CTestApp*>(AfxGetApp())->attaches; }
MFP_EXPORT DWORD WINAPI InstanceId() { return AfxGetInstanceHandle().value; }
MFP_EXPORT int WINAPI OwnString(UINT id, char* buffer, int size) {
  CStringA text;
  if (!text.LoadString(id)) return -1;
  lstrcpynA(buffer, text, size);
  return text.GetLength();
}
