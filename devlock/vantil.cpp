#include "devlock/vantil.h"

#include <string>

#include "platform/afx/afx.h"

namespace {

constexpr DWORD kTriesPerSecond = 20;
constexpr DWORD kMaxSeconds = 300;
// Between two tries the wait lasts until the tick is more than this far
// past the previous mark.
constexpr DWORD kRetryMs = 50;

class CDeviceLockApp : public CWinApp {
 public:
  CDeviceLockApp() : CWinApp(static_cast<const char*>(nullptr)) {}

  BOOL InitInstance() override {
    lockFile = HANDLE{};
    return TRUE;
  }

  // Unloading the library, or the end of its process, gives the lock up.
  int ExitInstance() override {
    RlsRes();
    return CWinApp::ExitInstance();
  }

  bool Held() const { return lockFile && lockFile != INVALID_HANDLE_VALUE; }

  // 0 or INVALID_HANDLE_VALUE: not held. The one handle of this process.
  HANDLE lockFile{};
};

CDeviceLockApp theApp;

CDeviceLockApp& App() { return *static_cast<CDeviceLockApp*>(AfxGetApp()); }

std::string LockFilePath() {
  char folder[MAX_PATH] = {};
  GetSystemDirectoryA(folder, MAX_PATH);
  return std::string(folder) + "\\khmbllcu.ifl";
}

// Waits on the platform clock until the tick is more than kRetryMs past
// `mark` and returns the tick that ended the wait. The difference is taken
// modulo 2^32, so a wait that spans the counter's wrap lasts as long as
// any other.
DWORD WaitPast(DWORD mark) {
  for (;;) {
    DWORD now = GetTickCount();
    DWORD elapsed = now - mark;
    if (elapsed > kRetryMs) return now;
    Sleep(kRetryMs + 1 - elapsed);
  }
}

}  // namespace

MFP_EXPORT WORD WINAPI RqstRes(WORD seconds) {
  std::string path = LockFilePath();
  DWORD mark = GetTickCount();
  DWORD tries = (seconds > kMaxSeconds ? kMaxSeconds : seconds) * kTriesPerSecond;
  CDeviceLockApp& app = App();
  for (DWORD i = 0; i < tries; ++i) {
    // A second request inside the holding process is refused, not queued.
    if (app.Held()) return 0;
    app.lockFile = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, HANDLE{});
    if (app.Held()) return 1;
    mark = WaitPast(mark);
  }
  return 0;
}

MFP_EXPORT WORD WINAPI RlsRes() {
  CDeviceLockApp& app = App();
  if (app.Held()) CloseHandle(app.lockFile);
  app.lockFile = HANDLE{};
  return 1;
}
