// TamraMFP.exe: a windowless program that runs one scanning session
// through the TWAIN client and delivers every image the scanner's settings
// interface starts to the destination it chose. Its hidden dialog hands
// each window message to the client; a transfer-ready event runs the
// transfer loop, a close request ends the program.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "mfpapp/app_text.h"
#include "mfpapp/delivery.h"
#include "mfpapp/dialogs.h"
#include "mfpapp/file_dialog_rules.h"
#include "mfpapp/imports.h"
#include "mfpapp/transfer_loop.h"
#include "platform/afx/afxdlgs.h"
#include "platform/afx/afxwin.h"
#include "platform/commdlg/commdlg.h"
#include "platform/gdi/printdc.h"
#include "platform/kernel/crt_threads.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/registry.h"
#include "platform/module/resource.h"
#include "platform/shell/shell.h"
#include "scanner/message_catalog.h"

using namespace mfp::res;
using namespace mfp::mfpapp;

namespace {

constexpr UINT kMainTemplate = 102;
constexpr UINT kIconId = 128;
constexpr int kSelectSourceCommand = 1001;
constexpr int kOpenSourceCommand = 1000;
// Hides the window only while driver_ is null; once a driver exists WindowProc passes this message
// to TwainFilter like any other.
constexpr UINT kHideMessage = WM_USER + 1;

// The buttons are disabled, so a click does not press them; the last two share their ids with the
// commands WindowProc picks out of WM_COMMAND.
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
  // Goes in as the room and comes back as the length with the terminator: "abc" gives 4, and the
  // copy through c_str below drops the NUL. A value longer than the room makes the query fail.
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

// Filled by BindImports before the dialog is made; the program ends if either pointer is null, so
// later calls need no test.
Imports g_imports;

// The image between the transfer loop and the worker: the loop stores it,
// the worker takes it (so only one of them ever frees it).
std::unique_ptr<ScannedImage> g_handOver;

// The main window, which owns the driver, the printer settings and the session's flags. It serves
// the transfer loop on its own thread and the delivery on the worker's; Deliver waits while the
// worker runs, so the members they share have no lock.
class CMfpDlg final : public CDialog, public LoopHost, public DeliveryServices {
 public:
  CMfpDlg() : CDialog(kMainTemplate) {}
  ~CMfpDlg() override {
    if (event_) CloseHandle(event_);
    DropPrinterDc();
    if (devMode_) GlobalFree(devMode_);
  }

  // Sets up in order of need: the message catalogue before any text is shown, then the driver, the
  // session and the source. A failing step undoes what the earlier ones opened and ends the
  // dialog, which ends the program.
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    LoadCatalogue();
    icon_ = LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(kIconId));
    SetIcon(icon_, TRUE);
    SetIcon(icon_, FALSE);
    LoadDefaultPrinter();
    // The client builds its object in memory allocated here. After a null result that memory is
    // still ours to free; otherwise driver_ owns it.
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
      // OpenAndEnableSource has already closed the source when it fails, so only the source
      // manager is left to close and unload.
      driver_->CloseSM(m_hWnd);
      driver_->UnloadSM();
      driver_.reset();
      EndDialog(IDCANCEL);
    }
    return TRUE;
  }

  // The source manager is closed with m_hWnd, so this comes before the base class destroys the
  // window. With driver_ reset, messages that arrive during the destruction bypass the filter, and
  // a second call does not close the session again.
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
  bool SelectPrinter() override;
  bool AskOcrOutputFile(std::string* output) override;
  void RaiseScannerWindow() override {
    ::UpdateWindow(m_hWnd);
    // Null when the caption setting is missing or no window bears it; nothing is raised then.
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
    auto writer = std::make_unique<CImageRW>();
    return g_imports.writeImage(writer.get(), path, header, bits);
  }
  bool OpenWith(const std::string& program, const std::string& file) override {
    const std::string shortProgram = ShortPath(program);
    const std::string parameter = Quoted(ShortPath(file));
    const HINSTANCE r = ShellExecuteA(HWND{}, "open", shortProgram.c_str(), parameter.c_str(), nullptr, SW_SHOW);
    // ShellExecute reports success as a value above 32; anything up to 32 is an error code.
    return static_cast<INT_PTR>(r.value) > 32;
  }
  PrintTarget* Printer() override {
    if (!printerDc_) return nullptr;
    // Rebuilt around the current DC at each call; the pointer returned holds until the next call
    // or DropPrinterDc.
    printTarget_.emplace(printerDc_);
    return &*printTarget_;
  }
  void Box(UINT id, const std::string& suffix) override { ErrorBox(HWND{}, LoadText(id) + suffix); }
  std::string TempFolder() override {
    char folder[128] = {};
    const DWORD n = GetTempPathA(sizeof folder, folder);
    // When the path does not fit, the call returns the size it needs, so n at or above the buffer
    // size means the buffer holds no path.
    return n && n < sizeof folder ? std::string(folder, n) : std::string();
  }

 protected:
  // While a driver exists it sees each message first, and its answer may run the transfer loop or
  // close the window right here. The message then still takes the normal route below, unless the
  // window is gone.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (!driver_) {
      if (message == kHideMessage) ShowWindow(SW_HIDE);
    } else {
      MSG msg{m_hWnd, message, wParam, lParam, GetTickCount(), {}};
      switch (driver_->TwainFilter(&msg)) {
        case CTwainDriver::kXferReady:
          // A prompt's own message loop may bring another; the running
          // loop takes every pending image anyway. Inside Select DS the
          // loop waits for the dialog's end.
          if (selecting_) xferPending_ = true;
          else if (!inLoop_) RunLoop();
          break;
        case CTwainDriver::kCloseRequest:
          if (inLoop_ || selecting_) closePending_ = true;  // done when the loop or dialog ends
          else Close();
          break;
        default:
          break;
      }
      // Close and an out-of-memory end of RunLoop destroy the window inside the switch above, so
      // the handling below would have no window to work on.
      if (!m_hWnd) return 0;  // closed
    }
    switch (message) {
      case WM_PAINT:
        // The first paint hides the window; the flag keeps later paints from doing it again.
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
        // Ignored while the list is open or a transfer runs, since both use the same driver.
        if (LOWORD(wParam) == kSelectSourceCommand && !selecting_ && !inLoop_) {
          selecting_ = true;
          {
            CSelectSourceDlg select(this, SourceChoice{driver_.get(), names_, &chosen_});
            select.DoModal();
          }
          // Cleared before the deferred work: with it still set, an image announced during RunLoop
          // would be marked pending again instead of being left to the running loop.
          selecting_ = false;
          // The image goes before the close, because closing first would destroy the driver the
          // loop needs.
          if (xferPending_) {
            xferPending_ = false;
            RunLoop();  // closes too when a close request came meanwhile
          } else if (closePending_) {
            Close();
          }
          return 0;
        }
        break;
      default:
        break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
  }

 private:
  static void Worker(void* context);
  void LoadDefaultPrinter();
  std::string InitialFolder() const;
  CWnd* PromptOwner() { return CWnd::FromHandle(FindScannerUiWindow()); }
  // The DC of a printer prompt serves one image, printed or not.
  void DropPrinterDc() {
    // The target is built on the DC, so it goes first.
    printTarget_.reset();
    if (printerDc_) DeleteDC(printerDc_);
    printerDc_ = HDC{};
  }

  void LoadCatalogue() {
    char windows[256] = {};
    const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
    std::string folder;
    if (!ReadSetting("Path", 256, &folder)) folder = RawText(kTextFolder);
    // With "C:\WINDOWS" and a Path setting of "Scan" this gives
    // C:\WINDOWS\TWain_32\Scan\message.msg. A Windows path too long for the buffer leaves the
    // front part empty.
    const std::string path = std::string(windows, n < sizeof windows ? n : 0) + "\\TWain_32\\" + folder + "\\message.msg";
    mfp::scanner::TheMessageCatalog().Load(path.c_str());  // none: texts show untranslated
  }

  // The first call in the process loads and opens the source manager once as a trial, then closes
  // it and starts again; a later call skips the trial. After false the manager is closed and
  // unloaded, so the caller only drops the driver.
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
    // Both parts are needed: without a list of names there is no fallback for the default source
    // below.
    if (!driver_->OpenSM(m_hWnd) || !driver_->GetAllDriverName(names_, kFamily)) {
      driver_->CloseSM(m_hWnd);
      driver_->UnloadSM();
      return false;
    }
    char chosen[kSourceNameBytes] = {};
    // Without a default source in the family, the first name listed is taken.
    chosen_ = driver_->GetDefaultDriverName(chosen, kFamily) ? std::string(chosen) : std::string(names_[0]);
    return true;
  }

  bool OpenAndEnableSource() {
    // The source stored by an earlier choice goes before the session's own, and the result
    // replaces chosen_, which Select DS then starts from.
    chosen_ = ChooseSource(ReadStoredSource(), chosen_);
    if (driver_->OpenDS(chosen_.c_str()) && driver_->EnableDS(1, m_hWnd)) return true;
    // Also reached when OpenDS itself failed, so CloseDS is called whether or not a source is
    // open.
    driver_->CloseDS();
    return false;
  }

  // Finds the settings interface's window by the caption stored in the registry. A missing setting
  // shows a box at each call and gives null, as does a caption no window has.
  HWND FindScannerUiWindow() {
    std::string caption;
    if (!ReadSetting("UICaption", 128, &caption)) {
      std::string text = LoadText(kTextNotFound);
      // Guarded because a translated text may lack the placeholder; it is then shown as it is.
      if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, "Glimmet.dll");
      ErrorBox(HWND{}, text);
      return HWND{};
    }
    return ::FindWindowA(nullptr, caption.c_str());
  }

  void RunLoop() {
    inLoop_ = true;
    // Auto-reset and signalled at first. Deliver clears it before each worker starts, and its wait
    // uses up the worker's signal, so one event serves all images of the loop.
    event_ = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    const LoopEnd end = RunTransferLoop(*driver_, *this, m_hWnd);
    CloseHandle(event_);
    event_ = HANDLE{};
    // Cleared before the close below; a close request arriving during the loop has only set
    // closePending_.
    inLoop_ = false;
    // Lack of memory ends the program whether or not a close was asked for; DestroyWindow still
    // closes the source manager.
    if (end == LoopEnd::OutOfMemory) {
      DestroyWindow();
      PostQuitMessage(0);
    } else if (closePending_) {
      Close();
    }
  }

  // Takes the session down from the inside out: the source is disabled, then closed, and only
  // after the pause does DestroyWindow close and unload the manager.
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
    // The icon is centred with these sizes: a client area 100 wide and an icon 32 wide give (100 -
    // 32 + 1) / 2 = 34.
    const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
    ::DrawIcon(dc, (client.right - client.left - cx + 1) / 2, (client.bottom - client.top - cy + 1) / 2, icon_);
    ::EndPaint(m_hWnd, &ps);
    return 0;
  }

  // Null before the session starts and after it ends; WindowProc goes by this to decide whether to
  // filter messages.
  std::unique_ptr<CTwainDriver> driver_;
  // The printer chosen: its settings (a DEVMODE in global memory), its
  // device name (empty without a printer) and the DC the prompt made.
  HGLOBAL devMode_{};
  std::string printerName_;
  HDC printerDc_{};
  std::optional<DcPrintTarget> printTarget_;
  char names_[CTwainDriver::kMaxNames][CTwainDriver::kNameBytes] = {};
  std::string chosen_;
  // Exists only while RunLoop runs; the worker sets it to tell Deliver that it has finished.
  HANDLE event_{};
  HICON icon_{};
  bool inLoop_ = false;
  bool selecting_ = false;    // Select DS is open
  bool xferPending_ = false;  // an image came while it was
  // A close request came during a transfer or Select DS; Close clears it.
  bool closePending_ = false;
  bool painted_ = false;
};

// The shell's documents folder, else the current directory.
std::string CMfpDlg::InitialFolder() const {
  char folder[MAX_PATH] = {};
  LPITEMIDLIST list = nullptr;
  if (SHGetSpecialFolderLocation(m_hWnd, CSIDL_PERSONAL, &list) == S_OK) {
    const BOOL found = SHGetPathFromIDListA(list, folder);
    // The item list belongs to the shell's allocator, so it is freed through that, whether or not
    // a path was found.
    LPMALLOC allocator = nullptr;
    if (SHGetMalloc(&allocator) == S_OK) {
      allocator->Free(list);
      allocator->Release();
    }
    if (found) return folder;
  }
  const DWORD n = GetCurrentDirectoryA(MAX_PATH, folder);
  return n && n < MAX_PATH ? std::string(folder, n) : std::string();
}

bool CMfpDlg::AskSaveFile(bool is48, std::string* target) {
  // Advances at every prompt, cancelled ones included, so the proposals run Image1, Image2 and so
  // on; after 65535 it wraps to 0.
  static std::uint16_t counter = 0;
  // Starts as colour, which stands if the driver leaves it unset.
  int pixelType = 2;
  driver_->GetCapImageType(&pixelType);
  const int set = SetOfPixelType(pixelType);
  const std::string name = "Image" + std::to_string(++counter);
  const std::string folder = InitialFolder();
  CMyFileDialog dialog(FALSE, nullptr, name.c_str(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       is48 ? kTiffOnlyFilter : FilterText(set), PromptOwner(), set);
  dialog.m_ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  // Emptied before the prompt, so a false return leaves no old name behind.
  target->clear();
  if (dialog.DoModal() != IDOK) return false;
  // SaveTarget can alter the chosen name, as when a 48-bit image's extension becomes .tif, so the
  // file is created under this name and not the dialog's.
  const std::string file = SaveTarget(static_cast<const char*>(dialog.GetPathName()), is48);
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

namespace {

constexpr DWORD kPrinterPromptFlags =
    PD_ALLPAGES | PD_USEDEVMODECOPIESANDCOLLATE | PD_NOPAGENUMS | PD_HIDEPRINTTOFILE | PD_NOSELECTION;

// A zeroed copy of the DEVMODE in `from` (global memory), or null.
HGLOBAL CopyDevMode(HGLOBAL from) {
  const auto* mode = static_cast<const DEVMODEA*>(GlobalLock(from));
  if (!mode) return HGLOBAL{};
  // A DEVMODE is its public part plus the driver's private bytes, say 156 + 500 = 656. The block's
  // real size caps this, so the copy does not read past its end.
  const SIZE_T bytes = std::min<SIZE_T>(GlobalSize(from), SIZE_T{mode->dmSize} + mode->dmDriverExtra);
  HGLOBAL copy = GlobalAlloc(GHND, bytes);
  if (void* to = copy ? GlobalLock(copy) : nullptr) {
    std::memcpy(to, mode, bytes);
    GlobalUnlock(copy);
  }
  GlobalUnlock(from);
  return copy;
}

// The device (and driver) of a DEVNAMES block in global memory.
bool PrinterNames(HGLOBAL names, std::string* driver, std::string* device) {
  const SIZE_T bytes = GlobalSize(names);
  const auto* n = static_cast<const DEVNAMES*>(GlobalLock(names));
  if (!n) return false;
  const auto* base = reinterpret_cast<const char*>(n);
  const auto text = [&](WORD offset) {
    // Offsets count characters from the start of the block, which are bytes here. One outside the
    // block gives an empty string, and a text without a terminator stops at the block's end.
    return offset < bytes ? std::string(base + offset, strnlen(base + offset, bytes - offset)) : std::string();
  };
  *driver = text(n->wDriverOffset);
  *device = text(n->wDeviceOffset);
  GlobalUnlock(names);
  return !device->empty();
}

void FreeDialogHandles(PRINTDLGA& pd) {
  if (pd.hDevMode) GlobalFree(pd.hDevMode);
  if (pd.hDevNames) GlobalFree(pd.hDevNames);
  // Cleared so that a second call does not free them again.
  pd.hDevMode = pd.hDevNames = HGLOBAL{};
}

}  // namespace

void CMfpDlg::LoadDefaultPrinter() {
  PRINTDLGA pd{};
  pd.lStructSize = sizeof pd;
  // PD_RETURNDEFAULT fills in the default printer without showing a dialog and requires both
  // handles to be null on entry, as the zeroed struct leaves them.
  pd.Flags = PD_RETURNDEFAULT | PD_PRINTSETUP | kPrinterPromptFlags;
  if (!PrintDlgA(&pd)) return;  // no printer: the name stays empty
  std::string driver;
  if (pd.hDevMode && PrinterNames(pd.hDevNames, &driver, &printerName_)) {
    if (devMode_) GlobalFree(devMode_);
    devMode_ = CopyDevMode(pd.hDevMode);
  }
  FreeDialogHandles(pd);
}

// Leaves a DC in printerDc_ for the delivery that follows; the worker deletes it after that image.
// The settings chosen are kept in devMode_ for the next prompt, even if making the DC fails.
bool CMfpDlg::SelectPrinter() {
  DropPrinterDc();  // one a failed pass left
  if (printerName_.empty()) {
    ErrorBox(HWND{}, LoadText(kTextNoPrinter));
    return false;
  }
  PRINTDLGA pd{};
  pd.lStructSize = sizeof pd;
  pd.hwndOwner = FindScannerUiWindow();
  pd.Flags = PD_PRINTSETUP | kPrinterPromptFlags;
  // A copy, because the dialog may replace or free the handle it is given; after a cancel devMode_
  // is still whole.
  pd.hDevMode = devMode_ ? CopyDevMode(devMode_) : HGLOBAL{};  // the last settings chosen first
  if (!PrintDlgA(&pd)) {
    FreeDialogHandles(pd);
    return false;
  }
  std::string driver, device;
  const bool named = PrinterNames(pd.hDevNames, &driver, &device);
  // The old settings go only once the copy of the new ones exists.
  if (HGLOBAL chosen = pd.hDevMode ? CopyDevMode(pd.hDevMode) : HGLOBAL{}) {
    if (devMode_) GlobalFree(devMode_);
    devMode_ = chosen;
  }
  FreeDialogHandles(pd);
  const auto* mode = devMode_ ? static_cast<const DEVMODEA*>(GlobalLock(devMode_)) : nullptr;
  // The driver reads the settings during this call, so the block stays locked until it returns. A
  // missing device name ends in the same box as a DC that cannot be made.
  printerDc_ = named ? CreateDCA(driver.c_str(), device.c_str(), nullptr, mode) : HDC{};
  if (mode) GlobalUnlock(devMode_);
  if (!printerDc_) {
    ErrorBox(HWND{}, LoadText(kTextPrinterError));
    return false;
  }
  return true;
}

bool CMfpDlg::AskOcrOutputFile(std::string* output) {
  const std::string folder = InitialFolder();
  CFileDialog dialog(FALSE, "txt", nullptr, OFN_HIDEREADONLY | OFN_PATHMUSTEXIST, kOcrFilter, PromptOwner());
  dialog.m_ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  if (dialog.DoModal() != IDOK) return false;  // the output keeps its value
  *output = static_cast<const char*>(dialog.GetPathName());
  return true;
}

// Runs while Deliver waits on event_. Setting the event must come last: Deliver then returns, and
// the loop may refill g_handOver and printerDc_ or close the event.
void CMfpDlg::Worker(void* context) {
  auto* self = static_cast<CMfpDlg*>(context);
  std::unique_ptr<ScannedImage> image = std::move(g_handOver);  // the worker owns it now
  HANDLE done = self->event_;
  if (image && !DeliverImage(*image, *self)) ErrorBox(HWND{}, LoadText(kTextAcceptDataError));
  image.reset();
  self->DropPrinterDc();
  SetEvent(done);
}

bool CMfpDlg::Deliver(ScannedImage image) {
  g_handOver = std::make_unique<ScannedImage>(std::move(image));
  // The event starts out signalled, and without this the first wait would return before the worker
  // had finished.
  ResetEvent(event_);
  // The worker runs to its end before the next image is asked for; this
  // thread does not pump messages meanwhile.
  if (_beginthread(&CMfpDlg::Worker, 0, this) == static_cast<std::uintptr_t>(-1)) {
    // No worker will take the image, so it is freed here along with the prompt's DC.
    g_handOver.reset();
    DropPrinterDc();
    return false;
  }
  WaitForSingleObject(event_, INFINITE);
  RaiseScannerWindow();
  // Means the worker ran, not that the image arrived; the worker shows a failed delivery in its
  // own box.
  return true;
}

class CMfpApp final : public CWinApp {
 public:
  BOOL InitInstance() override {
    AfxEnableControlContainer();
    // Must precede the dialog, whose OnInitDialog calls constructDriver.
    if (!BindImports(&g_imports)) return FALSE;
    if (IsAlreadyRunning()) return FALSE;  // another instance runs: quietly
    Enable3dControls();
    CMfpDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    // FALSE ends the program after the dialog, without entering the application's own message
    // loop.
    return FALSE;
  }
};
// Constructed before main, so that AfxWinMain finds an application object to run.
CMfpApp theApp;

}  // namespace

int main() {
  return AfxWinMain(GetModuleHandleA(nullptr), HINSTANCE{}, GetCommandLineA(), SW_HIDE);
}
