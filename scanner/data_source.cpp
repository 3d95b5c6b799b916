#include "scanner/data_source.h"

#include <cstdio>
#include <cstring>

#include "platform/afxwin.h"
#include "platform/module.h"
#include "platform/win32.h"
#include "scanner/message_catalog.h"

MFP_STRING_TABLE({1, u"Kestrom"}, {2, u"TamraScan-MFP770"}, {4, u"1.01,Aug. 22, 2000"},
                 {6, u"SOFTWARE\\Kestrom\\TamraScan-MFP770\\V1.03"}, {7, u"Tam77_00"}, {8, u"1.03"},
                 {9, u"TamraScan-MFP770"}, {501, u"\n\nCode"},
                 {502, u"Wnaspi32.dll is not found!\nPlease re-install the driver."},
                 {503, u"Quolb.dll is not found!\nPlease re-install the driver."},
                 {504, u"Scanner module is locked!\nPlease follow the quick guide to unlock the scanner module."},
                 {505, u"Scanner is not found!\nPlease check if\n1. Scanner power is on\n2. Cable is firmly connected"},
                 {506, u"Scanner initialization failure!\nPlease try again."},
                 {507, u"Insufficient memory!\nPlease close some of the application programs."},
                 {508, u"Calibration failure!\nPlease check if\n   1.The transparency frame is on the glass.\n   2.The "
                       u"power cable of TPO module is firmly connected.\n  3.TPO lamp cover is removed.\n"},
                 {509, u"Read image data failure!\nPlease restart the scanner."},
                 {510, u"Calibration failure!\nPlease check if\n   The TPO module is firmly connected."},
                 {513, u"Finding scanner..."}, {514, u"Initializing memory..."}, {515, u"Initializing ICM..."},
                 {516, u"Initializing map table..."}, {525, u"BPSTooLarge"}, {526, u"BPSTooSmall"},
                 {527, u"PPSTooLarge"}, {528, u"PPSTooSmall"}, {529, u"NOSTooLarge"}, {530, u"NOSTooSmall"},
                 {531, u"ImageSizeTooLarge"}, {532, u"ImageSizeTooSmall"}, {533, u"ImageUnexist"},
                 {534, u"MemoryAllocateFail"}, {535, u"NullPointer"}, {536, u"WrongScaleRatio"},
                 {537, u"OutOfLevel"});

namespace mfp::scanner {

namespace {

constexpr std::size_t kBoxBytes = 400;  // a box's text, translated, with its terminator
constexpr DWORD kSettingBytes = 128;
constexpr LONG kErrorBadKey = 1010;

CDataSourceApp theApp;

struct KeyCloser {
  HKEY key{};
  ~KeyCloser() {
    if (key) RegCloseKey(key);
  }
};

// Appends `text` to `box` within the box's room.
void AppendBounded(std::string& box, std::string_view text) {
  std::size_t room = kBoxBytes - 1 - std::min(box.size(), kBoxBytes - 1);
  box.append(text.substr(0, room));
}

}  // namespace

CDataSourceApp& TheDataSource() { return theApp; }

CDataSourceApp::CDataSourceApp() : CWinApp(static_cast<const char*>(nullptr)) {}

int CDataSourceApp::ReadRegistryValue(const char* key, const char* name, void* buffer, DWORD size) {
  KeyCloser k;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &k.key) != ERROR_SUCCESS) return 0;
  DWORD type = 0;
  return RegQueryValueExA(k.key, name, nullptr, &type, static_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS ? 1 : 0;
}

bool CDataSourceApp::ReadOrCreateSetting(const char* name, const char* fallback, std::string* value) {
  char buffer[kSettingBytes] = {};
  if (ReadRegistryValue(kScannerSettingsKey, name, buffer, sizeof buffer - 1)) {
    *value = buffer;
    return true;
  }
  KeyCloser k;
  DWORD disposition = 0;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kScannerSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k.key,
                      &disposition) != ERROR_SUCCESS) {
    return false;
  }
  LONG written = RegSetValueExA(k.key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(fallback),
                                static_cast<DWORD>(std::strlen(fallback) + 1));
  if (written == ERROR_INVALID_HANDLE || written == kErrorBadKey) return false;
  *value = fallback;
  return true;
}

BOOL CDataSourceApp::InitInstance() {
  std::string folderName;
  if (!ReadOrCreateSetting("Path", kDefaultFolderName, &folderName)) return FALSE;
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, sizeof windows);
  sourceFolder_ = std::string(windows) + "\\Twain_32\\" + folderName;
  if (!ReadOrCreateSetting("Name", kDefaultSourceName, &sourceName_)) return FALSE;
  TheMessageCatalog().Load((sourceFolder_ + "\\message.msg").c_str());
  char temp[MAX_PATH] = {};
  GetTempPathA(sizeof temp, temp);
  scanSpoolPath_ = std::string(temp) + kScanSpoolFile;
  rotationSpoolPath_ = std::string(temp) + kRotationSpoolFile;
  germanLocale_ = IsGermanLocale() != 0;
  m_appName = mfp::platform::detail::ToWide(sourceName_);
  return TRUE;
}

int CDataSourceApp::ExitInstance() {
  protocol_.reset();
  return CWinApp::ExitInstance();
}

TW_UINT16 CDataSourceApp::Dispatch(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  if (!protocol_) return TWRC_FAILURE;
  return protocol_->Run(origin, dg, dat, msg, data);
}

std::string CDataSourceApp::LoadText(UINT id) {
  char text[kBoxBytes] = {};
  TheMessageCatalog().LoadString(id, text, static_cast<std::int16_t>(sizeof text), AfxGetInstanceHandle());
  return text;
}

void CDataSourceApp::ShowScannerError(UINT id, std::uint32_t code) {
  std::string box = LoadText(id);
  if (code != kNoStatus) {
    AppendBounded(box, LoadText(kTextCode));
    char formatted[16];
    std::snprintf(formatted, sizeof formatted, "[%04x:%04x]", static_cast<unsigned>(code >> 16),
                  static_cast<unsigned>(code & 0xFFFF));
    AppendBounded(box, formatted);
  }
  AfxMessageBox(box.c_str(), MB_OK | MB_TOPMOST);
}

void CDataSourceApp::ShowImagingError(int result, const char* operation) {
  if (result < 1 || result > 13) return;
  std::string box = "DoIPSpecific() - ";
  AppendBounded(box, operation ? operation : "");
  AppendBounded(box, "\n");
  AppendBounded(box, LoadText(kTextImagingBase + static_cast<UINT>(result)));
  AfxMessageBox(box.c_str(), MB_OK | MB_TOPMOST);
}

std::uint32_t CDataSourceApp::GetWinOverride() {
  if (winOverride_ == 0) {
    DWORD value = 0;
    if (ReadRegistryValue(kScannerSettingsKey, "Win", &value, sizeof value)) winOverride_ = value;
  }
  return winOverride_;
}

int CDataSourceApp::IsGermanLocale() {
  char locale[256] = {};
  if (!ReadRegistryValue("Control Panel\\International", "Locale", locale, sizeof locale - 1)) return 0;
  return std::strlen(locale) >= 8 && std::memcmp(locale + 4, "0407", 4) == 0 ? 1 : 0;
}

int CDataSourceApp::IsAnotherInstanceRunning() {
  std::string name = sourceName_ + "1";
  HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
  bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (mutex) {
    ReleaseMutex(mutex);
    if (instanceMutex_) CloseHandle(instanceMutex_);
    instanceMutex_ = mutex;
  }
  return existed ? 1 : 0;
}

}  // namespace mfp::scanner

// The data source's only export.
MFP_EXPORT TW_UINT16 WINAPI DS_Entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                                TW_MEMREF data) {
  return mfp::scanner::TheDataSource().Dispatch(origin, dg, dat, msg, data);
}
