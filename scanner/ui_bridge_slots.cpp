// The interface slots that enable and disable the source and step a
// multi-job scan, and the thread that runs the settings interface.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/afx/afxwin.h"
#include "platform/kernel/pointer_tokens.h"
#include "platform/kernel/win32.h"
#include "scanner/data_source.h"
#include "scanner/progress.h"
#include "scanner/ui_bridge.h"

namespace mfp::scanner {

namespace {

constexpr SIZE_T kUiThreadStack = 4096;

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::string ProgramPath() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(HMODULE{}, path, sizeof path);
  return path;
}

// The close request of the bridge's hidden button, posted so that it runs
// on the application thread; a bridge gone by then drops it.
void PressCloseButton(HWND bridge) {
  if (bridge) PostMessageA(bridge, WM_COMMAND, static_cast<WPARAM>(MAKELONG(kBridgeCloseButton, BN_CLICKED)), 0);
}

}  // namespace

int CDataSourceApp::WriteRegistryValue(HKEY root, const char* key, const char* name, const void* data, DWORD size,
                                       DWORD type) {
  HKEY k{};
  DWORD disposition = 0;
  if (RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition) != ERROR_SUCCESS) return 0;
  const LONG r = RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(k);
  return r == ERROR_SUCCESS ? 1 : 0;
}

void CDataSourceApp::ShowTextBox(UINT id) { AfxMessageBox(LoadText(id).c_str(), MB_OK | MB_ICONERROR | MB_TOPMOST); }

void CDataSourceApp::SetIcmProfiles(std::uint16_t intent, const char* target, const char* source) {
  icmIntent_ = intent;
  icmTarget_ = target ? target : "";
  icmSource_ = source ? source : "";
  // The colour matching object exists when the system can match colours.
  if (icm_) {
    icm_->SetIntent(intent);
    icm_->SetTargetProfile(icmTarget_);
    icm_->SetSourceProfile(icmSource_);
  }
}

void CDataSourceApp::CopyDeviceInfo(std::span<std::uint8_t> out) const {
  std::memcpy(out.data(), &deviceInfo_, std::min(out.size(), sizeof deviceInfo_));
}

void CDataSourceApp::SetUiDriverOptions(std::uint32_t multiThread, std::uint32_t packedTransfer,
                                        std::uint32_t packedMode) {
  multiThread_ = multiThread;
  uiPackedTransfer_ = packedTransfer;
  uiPackedMode_ = packedMode;
}

void CDataSourceApp::GetUiDriverOptions(std::uint32_t* multiThread, std::uint32_t* packedTransfer,
                                        std::uint32_t* packedMode) const {
  *multiThread = multiThread_;
  *packedTransfer = uiPackedTransfer_;
  *packedMode = uiPackedMode_;
}

// The mutex is held while this process has the source enabled, so another
// process sees it taken; one that ended without disabling lets it go with
// its end, and this process never finds its own.
bool CDataSourceApp::TakeInstanceMutex(bool* existed) {
  *existed = false;
  if (instanceMutex_) return true;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, (sourceName_ + "1").c_str());
  if (!mutex) return true;
  *existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (WaitForSingleObject(mutex, 0) == WAIT_TIMEOUT) {
    *existed = true;
    CloseHandle(mutex);
    return false;
  }
  instanceMutex_ = mutex;
  return true;
}

void CDataSourceApp::DropInstanceMutex() {
  if (!instanceMutex_) return;
  ReleaseMutex(instanceMutex_);
  CloseHandle(instanceMutex_);
  instanceMutex_ = HANDLE{};
}

TW_UINT16 CDataSourceApp::EnableUi(TW_UINT16 show, HWND parent, std::uint32_t, std::uint32_t) {
  const std::string ini = ScannerIniPath();
  bool existed = false;
  const bool taken = TakeInstanceMutex(&existed);
  const UINT open = GetPrivateProfileIntA("DS", "OPEN", 0, ini.c_str());
  if (open != 0 && (existed || !taken)) {
    DropInstanceMutex();
    return 4;
  }
  TW_UINT16 result = 0;
  if (show) {
    SaveConfigFile(configStore_);
    JoinUiThreads(0);
    auto bridge = std::make_unique<CUiBridgeDlg>(*this, *protocol_);
    if (!bridge->CreateBridge(CWnd::FromHandle(parent))) {
      DropInstanceMutex();
      return 2;
    }
    bridge_ = std::move(bridge);
    bridgeWindow_ = bridge_->m_hWnd;
    std::string program = ProgramPath();
    if (Upper(program).find(Upper(sourceName_)) != std::string::npos) program.clear();
    WriteRegistryValue(HKEY_CURRENT_USER, kScannerSettingsKey, "ApPath", program.c_str(),
                       static_cast<DWORD>(program.size() + 1), REG_SZ);
    uiParent_.window = parent;
    if (!uiParentToken_) uiParentToken_ = platform::TokenForPointer(&uiParent_);
    uiShared_.command15Sent = 0;
    uiShared_.done = 0;
    HANDLE thread = CreateThread(nullptr, kUiThreadStack, UiThreadMain, this, 0, nullptr);
    if (thread) uiThreads_.push_back(thread);
  } else {
    if (!ColourMatchingPossible() && defaultJob_.colorWizardMode == 3 &&
        defaultJob_.lightPath != kLightNegativeFilm) {
      defaultJob_.colorWizardMode = 1;
    }
    if (!StartScanNoUi()) result = 5;
  }
  if (result != 0) {
    DropInstanceMutex();
    return result;
  }
  if (open == 0) WritePrivateProfileStringA("DS", "OPEN", "1", ini.c_str());
  return 0;
}

DWORD WINAPI CDataSourceApp::UiThreadMain(LPVOID param) {
  auto& app = *static_cast<CDataSourceApp*>(param);
  const HWND bridge = app.bridgeWindow_;
  auto box = [&](const std::string& text) {
    MessageBoxA(HWND{}, text.c_str(), "Thread", MB_OK | MB_ICONERROR | MB_TOPMOST);
  };
  if (app.uiModule_) {
    auto entry = reinterpret_cast<UiEntryProc>(GetProcAddress(app.uiModule_, kUiEntryName));
    UiCommandBlock block{};
    block.command = 1;
    block.parentWindow = app.uiParentToken_;
    if (!entry || entry(&block) == 0) box(app.LoadText(kTextUiFailed));
    // Done is told first, so that the close this asks for finds the
    // interface ended.
    app.uiShared_.done = 1;
    if (!app.uiShared_.command15Sent) PressCloseButton(bridge);
  } else {
    // The code is formatted apart, never through a translated text.
    char code[32];
    std::snprintf(code, sizeof code, "\n Error Code=%lu", static_cast<unsigned long>(GetLastError()));
    box(app.LoadText(kTextUiFailed) + code);
    PressCloseButton(bridge);
  }
  return 0;
}

void CDataSourceApp::JoinUiThreads(DWORD milliseconds) {
  // One bound for all of them.
  const DWORD start = GetTickCount();
  std::erase_if(uiThreads_, [&](HANDLE thread) {
    const DWORD spent = GetTickCount() - start;
    if (WaitForSingleObject(thread, spent < milliseconds ? milliseconds - spent : 0) != WAIT_OBJECT_0) return false;
    CloseHandle(thread);
    return true;
  });
}

void CDataSourceApp::DisableUi() {
  if (bridge_) {
    DestroyProgressWindow();
    // An interface that has ended already needs no close (and has no
    // window left to be told).
    if (bridge_->announced() && !doNotNotify_ && !uiShared_.done) {
      // Set before the send, so that an interface that ends at once does
      // not ask for the close as well.
      uiShared_.command15Sent = 1;
      uiShared_.command15Sent = static_cast<std::uint32_t>(bridge_->SendUiCommand(kUiDisabling));
    }
    // The interface has up to two seconds to close.
    Sleep(1000);
    for (int i = 0; i < 2; ++i) {
      const bool done = uiShared_.done != 0;
      Sleep(500);
      if (done) break;
    }
    if (bridge_->m_hWnd) bridge_->DestroyWindow();
    bridge_.reset();
    bridgeWindow_ = HWND{};
  }
  const std::string ini = ScannerIniPath();
  if (GetPrivateProfileIntA("DS", "OPEN", 1, ini.c_str()) != 0) {
    WritePrivateProfileStringA("DS", "OPEN", "0", ini.c_str());
  }
  DropInstanceMutex();
}

TW_UINT16 CDataSourceApp::AdvanceJob() {
  // The scan of an image passed over ends here: no transfer will end it,
  // and the scanner would stay started (its progress window open) until
  // the next job starts.
  if (scan_.started) FinishScan();
  int started = 0;
  if (bridge_ && protocol_) started = bridge_->StartNextJob(static_cast<int>(protocol_->ScanCancelled()));
  if (protocol_) protocol_->ClearScanCancel();
  return started ? 0xFFFF : 0;
}

TW_UINT16 CDataSourceApp::EndOfTransfer() {
  if (!(multiThread_ && finalScan_)) FinishScan();
  if (scanSpool_.savedSize && scanSpool_.size != scanSpool_.savedSize) CreateSpool(scanSpool_.savedSize);
  int started = 0;
  if (bridge_ && protocol_) started = bridge_->StartNextJob(static_cast<int>(protocol_->ScanCancelled()));
  if (protocol_) protocol_->ClearScanCancel();
  if (bridge_ && Upper(ProgramPath()).find("WZLT") == std::string::npos) bridge_->SendUiCommand(kUiTransferComplete);
  return started ? 0xFFFF : 0;
}

TW_UINT16 CDataSourceApp::ResetTransfers() {
  if (bridge_ && protocol_) {
    const auto cancelled = protocol_->ScanCancelled();
    bridge_->StartNextJob(static_cast<int>(cancelled));
    if (cancelled) FinishScan();
  }
  return 1;
}

void CDataSourceApp::SetProgressVisible(TW_UINT16 visible) {
  progressVisible_ = visible;
  SetProgressShown(visible != 0);
}

void CDataSourceApp::ShowProgressWindow() {
  DestroyProgressWindow();
  auto progress = std::make_unique<CProgressDlg>(sourceFolder_);
  CWnd* parent = nullptr;
  if (bridge_) {
    char caption[128] = {};
    if (!ReadRegistryValue(kScannerSettingsKey, "UICaption", caption, sizeof caption - 1)) {
      std::strcpy(caption, kDefaultUiCaption);
    }
    if (HWND ui = FindWindowA(nullptr, caption)) parent = CWnd::FromHandle(ui);
  }
  if (!progress->CreateProgress(parent)) return;
  if (!progressVisible_) progress->ShowWindow(SW_MINIMIZE);
  progress_ = std::move(progress);
}

void CDataSourceApp::DestroyProgressWindow() {
  if (!progress_) return;
  if (progress_->m_hWnd) progress_->DestroyWindow();
  progress_.reset();
}

}  // namespace mfp::scanner
