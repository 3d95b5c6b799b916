// TamraMFP.exe: a windowless program that runs one scanning session
// through the TWAIN client and delivers every image the scanner's settings
// interface starts to the destination it chose. Its hidden dialog hands
// each window message to the client; a transfer-ready event runs the
// transfer loop, a close request ends the program.
#include <algorithm>
#include <memory>
#include <string>

#include "mfpapp/app_text.h"
#include "mfpapp/delivery.h"
#include "mfpapp/imports.h"
#include "mfpapp/transfer_loop.h"
#include "platform/afxwin.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "scanner/message_catalog.h"

using namespace mfp::res;
using namespace mfp::mfpapp;

namespace {

constexpr UINT kMainTemplate = 102;
constexpr UINT kIconId = 128;
constexpr int kSelectSourceCommand = 1001;
constexpr int kOpenSourceCommand = 1000;
constexpr UINT kHideMessage = WM_USER + 1;

MFP_DIALOG(kMainDialog, Dialog(kMainTemplate, u"", 1, 700, 32, 8, WS_POPUP),
           PushButton(u"", IDOK, 0, 0, 8, 8).With(BS_OWNERDRAW).Disabled(),
           PushButton(u"", IDCANCEL, 8, 0, 8, 8).With(BS_OWNERDRAW).Disabled(),
           PushButton(u"", kOpenSourceCommand, 16, 0, 8, 8).With(BS_OWNERDRAW).Disabled(),
           PushButton(u"", kSelectSourceCommand, 24, 0, 8, 8).With(BS_OWNERDRAW).Disabled());

// A scanner over a sheet.
constexpr IconColour kIconPalette[] = {{'k', RGB(0, 0, 0)}, {'s', RGB(192, 192, 192)}, {'w', RGB(255, 255, 255)},
                                       {'b', RGB(0, 0, 128)}};
MFP_ICON(kMainIcon, kIconId, 16, 16, kIconPalette,
         "................"
         "....kkkkkkkk...."
         "....kwwwwwwk...."
         "....kwbbbbwk...."
         "....kwwwwwwk...."
         "....kwbbbwwk...."
         ".kkkkkkkkkkkkkk."
         "kssssssssssssssk"
         "ksbbbbbbbbbbbbsk"
         "kssssssssssssssk"
         "kssssssssssssssk"
         "kkkkkkkkkkkkkkkk"
         "................"
         "................"
         "................"
         "................");

// A string value of the current user's settings key within `bytes`
// (terminator included); missing when it is absent or longer.
bool ReadSetting(const char* name, DWORD bytes, std::string* out) {
  HKEY key{};
  if (RegOpenKeyExA(HKEY_CURRENT_USER, RawText(kTextSettingsKey).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  std::string buffer(bytes, '\0');
  DWORD size = bytes;
  const LONG r = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return false;
  buffer.resize(std::min<DWORD>(size, bytes - 1));
  *out = buffer.c_str();
  return true;
}

void ErrorBox(HWND owner, const std::string& text) {
  MessageBoxA(owner, text.c_str(), RawText(kTextCaption).c_str(), MB_TOPMOST | MB_ICONERROR);
}

Imports g_imports;

// The image between the transfer loop and the worker: the loop stores it,
// the worker takes it (so only one of them ever frees it).
std::unique_ptr<ScannedImage> g_handOver;

class CMfpDlg final : public CDialog, public LoopHost, public DeliveryServices {
 public:
  CMfpDlg() : CDialog(kMainTemplate) {}
  ~CMfpDlg() override {
    if (event_) CloseHandle(event_);
  }

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    LoadCatalogue();
    icon_ = LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(kIconId));
    SetIcon(icon_, TRUE);
    SetIcon(icon_, FALSE);
    void* storage = ::operator new(kTwainDriverObjectSize);
    driver_.reset(g_imports.constructDriver(storage, kTwainDriverObjectSize));
    if (!driver_) {
      ::operator delete(storage);
      EndDialog(IDCANCEL);
      return TRUE;
    }
    if (!InitTwainSession()) {
      driver_.reset();
      EndDialog(IDCANCEL);
      return TRUE;
    }
    if (!OpenAndEnableSource()) {
      driver_->CloseSM(m_hWnd);
      driver_->UnloadSM();
      driver_.reset();
      EndDialog(IDCANCEL);
    }
    return TRUE;
  }

  BOOL DestroyWindow() override {
    if (driver_) {
      driver_->CloseSM(m_hWnd);
      driver_->UnloadSM();
      driver_.reset();
    }
    g_handOver.reset();
    if (icon_) DestroyIcon(icon_);
    icon_ = HICON{};
    return CDialog::DestroyWindow();
  }

  // LoopHost
  bool AskSaveFile(bool is48, std::string* target) override;
  bool SelectPrinter() override {
    // Printing needs a printer DC of the chosen queue, which this machine
    // does not offer yet: the user is told there is no printer.
    ErrorBox(HWND{}, LoadText(kTextNoPrinter));
    return false;
  }
  bool AskOcrOutputFile(std::string* output) override {
    output->clear();  // the delivery picks a temporary text file
    return true;
  }
  void RaiseScannerWindow() override {
    ::UpdateWindow(m_hWnd);
    if (HWND ui = FindScannerUiWindow()) {
      ::SetForegroundWindow(ui);
      ::UpdateWindow(ui);
    }
  }
  bool Deliver(ScannedImage image) override;
  void Box(UINT id) override {
    // Running out of memory ends the program: that box is the dialog's own.
    if (id == kTextNotEnoughMemory) {
      ::SetForegroundWindow(m_hWnd);
      ErrorBox(m_hWnd, LoadText(id));
      return;
    }
    ErrorBox(HWND{}, LoadText(id));
  }

  // DeliveryServices (called on the worker's thread)
  int WriteImage(const char* path, BITMAPINFO* header, BYTE* bits) override {
    return g_imports.writeImage(path, header, bits);
  }
  bool OpenWith(const std::string& program, const std::string& file) override {
    std::string command = Quoted(program) + " " + Quoted(file);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
      return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
  }
  PrintTarget* Printer() override { return nullptr; }
  void Box(UINT id, const std::string& suffix) override { ErrorBox(HWND{}, LoadText(id) + suffix); }
  std::string TempFolder() override {
    char folder[MAX_PATH] = {};
    const DWORD n = GetTempPathA(MAX_PATH, folder);
    return n && n < MAX_PATH ? std::string(folder, n) : std::string();
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (!driver_) {
      if (message == kHideMessage) ShowWindow(SW_HIDE);
    } else {
      MSG msg{m_hWnd, message, wParam, lParam, GetTickCount(), {}};
      switch (driver_->TwainFilter(&msg)) {
        case CTwainDriver::kXferReady:
          // A prompt's own message loop may bring another; the running
          // loop takes every pending image anyway.
          if (!inLoop_) RunLoop();
          break;
        case CTwainDriver::kCloseRequest:
          if (inLoop_) closePending_ = true;  // done when the loop ends
          else Close();
          break;
        default:
          break;
      }
      if (!m_hWnd) return 0;  // closed
    }
    switch (message) {
      case WM_PAINT:
        if (!painted_) {
          painted_ = true;
          ShowWindow(SW_HIDE);
        }
        if (IsIconic()) return PaintIcon();
        break;
      case WM_QUERYDRAGICON:
        return static_cast<LRESULT>(icon_.value);
      case WM_COMMAND:
        if (LOWORD(wParam) == kOpenSourceCommand) {
          OpenAndEnableSource();
          return 0;
        }
        break;
      default:
        break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
  }

 private:
  static DWORD WINAPI Worker(LPVOID context);

  void LoadCatalogue() {
    char windows[256] = {};
    const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
    std::string folder;
    if (!ReadSetting("Path", 256, &folder)) folder = RawText(kTextFolder);
    const std::string path = std::string(windows, n < sizeof windows ? n : 0) + "\\TWain_32\\" + folder + "\\message.msg";
    mfp::scanner::TheMessageCatalog().Load(path.c_str());  // none: texts show untranslated
  }

  bool InitTwainSession() {
    static bool first = true;
    if (first) {
      first = false;
      if (!driver_->LoadSM()) {
        driver_->UnloadSM();
        return false;
      }
      if (!driver_->OpenSM(m_hWnd)) {
        driver_->CloseSM(m_hWnd);
        driver_->UnloadSM();
        return false;
      }
    }
    driver_->CloseSM(m_hWnd);
    driver_->UnloadSM();
    if (!driver_->LoadSM()) {
      driver_->UnloadSM();
      return false;
    }
    if (!driver_->OpenSM(m_hWnd) || !driver_->GetAllDriverName(names_, kFamily)) {
      driver_->CloseSM(m_hWnd);
      driver_->UnloadSM();
      return false;
    }
    char chosen[kSourceNameBytes] = {};
    chosen_ = driver_->GetDefaultDriverName(chosen, kFamily) ? std::string(chosen) : std::string(names_[0]);
    return true;
  }

  bool OpenAndEnableSource() {
    chosen_ = ChooseSource(ReadStoredSource(), chosen_);
    if (driver_->OpenDS(chosen_.c_str()) && driver_->EnableDS(1, m_hWnd)) return true;
    driver_->CloseDS();
    return false;
  }

  HWND FindScannerUiWindow() {
    std::string caption;
    if (!ReadSetting("UICaption", 128, &caption)) {
      std::string text = LoadText(kTextNotFound);
      if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, "Glimmet.dll");
      ErrorBox(HWND{}, text);
      return HWND{};
    }
    return ::FindWindowA(nullptr, caption.c_str());
  }

  void RunLoop() {
    inLoop_ = true;
    event_ = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    const LoopEnd end = RunTransferLoop(*driver_, *this, m_hWnd);
    CloseHandle(event_);
    event_ = HANDLE{};
    inLoop_ = false;
    if (end == LoopEnd::OutOfMemory) {
      DestroyWindow();
      PostQuitMessage(0);
    } else if (closePending_) {
      Close();
    }
  }

  void Close() {
    closePending_ = false;
    driver_->DisableDS(1, m_hWnd);
    driver_->CloseDS();
    Sleep(500);
    DestroyWindow();
    PostQuitMessage(0);
  }

  LRESULT PaintIcon() {
    PAINTSTRUCT ps{};
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    ::SendMessageA(m_hWnd, WM_ICONERASEBKGND, static_cast<WPARAM>(dc.value), 0);
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
    ::DrawIcon(dc, (client.right - client.left - cx + 1) / 2, (client.bottom - client.top - cy + 1) / 2, icon_);
    ::EndPaint(m_hWnd, &ps);
    return 0;
  }

  std::unique_ptr<CTwainDriver> driver_;
  char names_[CTwainDriver::kMaxNames][CTwainDriver::kNameBytes] = {};
  std::string chosen_;
  HANDLE event_{};
  HICON icon_{};
  bool inLoop_ = false;
  bool closePending_ = false;
  bool painted_ = false;
};

// The file prompt: until the platform has the common save dialog, a small
// dialog of the same caption asks for the file's path.
constexpr UINT kSaveTemplate = 103;
constexpr int kSaveName = 1152;
MFP_DIALOG(kSaveDialog,
           Dialog(kSaveTemplate, u"Save As", 0, 0, 200, 50,
                  WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME),
           LText(u"File &name:", -1, 5, 8, 40, 10), EditText(kSaveName, 48, 6, 145, 12),
           DefPushButton(u"&Save", IDOK, 90, 28, 50, 14), PushButton(u"Cancel", IDCANCEL, 145, 28, 50, 14));

class CSaveDialog final : public CDialog {
 public:
  CSaveDialog() : CDialog(kSaveTemplate) {}
  std::string path;

 protected:
  void OnOK() override {
    char text[MAX_PATH] = {};
    ::GetDlgItemTextA(m_hWnd, kSaveName, text, MAX_PATH);
    path = text;
    EndDialog(IDOK);
  }
};

bool CMfpDlg::AskSaveFile(bool is48, std::string* target) {
  CSaveDialog dialog;
  if (dialog.DoModal() != IDOK || dialog.path.empty()) return false;
  const std::string file = SaveTarget(dialog.path, is48);
  // The prompt makes the file (empty); a failed pass removes only it.
  HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ErrorBox(HWND{}, LoadText(kTextWriteFileError));
    return false;
  }
  CloseHandle(h);
  *target = file;
  return true;
}

DWORD WINAPI CMfpDlg::Worker(LPVOID context) {
  auto* self = static_cast<CMfpDlg*>(context);
  std::unique_ptr<ScannedImage> image = std::move(g_handOver);  // the worker owns it now
  HANDLE done = self->event_;
  if (image && !DeliverImage(*image, *self)) ErrorBox(HWND{}, LoadText(kTextAcceptDataError));
  image.reset();
  SetEvent(done);
  return 0;
}

bool CMfpDlg::Deliver(ScannedImage image) {
  g_handOver = std::make_unique<ScannedImage>(std::move(image));
  ResetEvent(event_);
  // The worker runs to its end before the next image is asked for; this
  // thread does not pump messages meanwhile.
  HANDLE thread = CreateThread(nullptr, 0, &CMfpDlg::Worker, this, 0, nullptr);
  if (!thread) {
    g_handOver.reset();
    return false;
  }
  CloseHandle(thread);
  WaitForSingleObject(event_, INFINITE);
  RaiseScannerWindow();
  return true;
}

class CMfpApp final : public CWinApp {
 public:
  BOOL InitInstance() override {
    AfxEnableControlContainer();
    if (!BindImports(&g_imports)) return FALSE;
    if (IsAlreadyRunning()) return FALSE;  // another instance runs: quietly
    Enable3dControls();
    CMfpDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
  }
};
CMfpApp theApp;

}  // namespace

int main() {
  return AfxWinMain(GetModuleHandleA(nullptr), HINSTANCE{}, GetCommandLineA(), SW_HIDE);
}
