/*
 * Implements the data source's application object, through which TWAIN calls, the scanner-control
 * DLL and the scan buffers meet. InitInstance works out paths and loads the DLLs, then builds the
 * imported protocol object that Dispatch hands each call to. OpenScanner finds the device and
 * prepares the spool, colour matching and tone tables. PushSettingsToCaps and PullCapsToSettings
 * move the default job and driver parameters to and from the protocol object. Failures of scanner
 * commands leave a code in lastStatus_, and ExitInstance takes everything down in dependency
 * order.
 */
#include "scanner/data_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <span>

#include "outside/lutora/lutora.h"
#include "platform/afx/afxwin.h"
#include "platform/kernel/little_endian.h"
#include "platform/kernel/pointer_tokens.h"
#include "platform/kernel/win32.h"
#include "platform/module/imports.h"
#include "platform/module/module.h"
#include "scanner/capability_exchange.h"
#include "scanner/message_catalog.h"
#include "scanner/progress.h"
#include "scanner/startup_splash.h"
#include "scanner/ui_bridge.h"

// The protocol class is imported: without Dravel.dll the source does not load.
MFP_IMPORTS("Dravel.dll");

// Texts 1, 2, 4, 7 and 8 are fetched by number in this file: the identity and version use 1, 2, 4
// and 8, and text 7 names the folder of Cfg.dat, so changing it moves where the settings are
// looked for.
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
                 {516, u"Initializing map table..."}, {520, u"Perceptual"}, {521, u"Saturated"},
                 {522, u"Relative Colorimetric"}, {523, u"Absolute Colorimetric"}, {525, u"BPSTooLarge"}, {526, u"BPSTooSmall"},
                 {527, u"PPSTooLarge"}, {528, u"PPSTooSmall"}, {529, u"NOSTooLarge"}, {530, u"NOSTooSmall"},
                 {531, u"ImageSizeTooLarge"}, {532, u"ImageSizeTooSmall"}, {533, u"ImageUnexist"},
                 {534, u"MemoryAllocateFail"}, {535, u"NullPointer"}, {536, u"WrongScaleRatio"},
                 {537, u"OutOfLevel"}, {542, u"Without Transform table, can't do transformation"},
                 {511, u"Scanner is warming up...%d sec"}, {512, u"Reading data %d%%"},
                 {517, u"Job %d of %d"}, {518, u"Calibrating..."}, {519, u"Measure Speed..."},
                 {539, u"Glimmet initiate failure"}, {541, u"Error! Glimmet.dll is not found!"},
                 {544, u"Please either reduce the width or lower the resolution!"});

namespace mfp::scanner {

namespace {

// The capabilities the source reports, in the order it reports them.
constexpr TW_UINT16 kSupportedCaps[] = {
    CAP_AUTOFEED,           CAP_CLEARPAGE,          CAP_DEVICEONLINE,   CAP_FEEDERENABLED,      CAP_FEEDERLOADED,
    CAP_INDICATORS,         CAP_UICONTROLLABLE,     CAP_XFERCOUNT,      ICAP_BITDEPTH,          ICAP_BITDEPTHREDUCTION,
    ICAP_BITORDER,          ICAP_BRIGHTNESS,        ICAP_COMPRESSION,   ICAP_CONTRAST,          ICAP_GAMMA,
    ICAP_HIGHLIGHT,         ICAP_PHYSICALHEIGHT,    ICAP_PHYSICALWIDTH, ICAP_PIXELFLAVOR,       ICAP_PIXELTYPE,
    ICAP_PLANARCHUNKY,      ICAP_SHADOW,            ICAP_SUPPORTEDSIZES, ICAP_THRESHOLD,        ICAP_UNITS,
    ICAP_XFERMECH,          ICAP_XSCALING,          ICAP_XNATIVERESOLUTION, ICAP_XRESOLUTION,   ICAP_YSCALING,
    ICAP_YNATIVERESOLUTION, ICAP_YRESOLUTION,       ICAP_LIGHTPATH};
// A capability added to or removed from the table must change this number too; the header below
// takes its count from the table itself.
static_assert(std::size(kSupportedCaps) == 33);

#pragma pack(push, 1)
// Packed so that the count follows the 16-bit type directly: 2 + 4 + 4 + 4 = 14 bytes. Natural
// alignment would insert two bytes and make it 16.
struct CapsListHeader {
  std::uint16_t itemType;
  std::uint32_t count;
  std::uint32_t value0;
  std::uint32_t value1;
};
#pragma pack(pop)
static_assert(sizeof(CapsListHeader) == 14);
constexpr CapsListHeader kCapsListHeader{TWTY_UINT16, std::size(kSupportedCaps), 0, 1};

// A text cut to a 34-byte field.
void CopyField(char (&field)[34], const std::string& text) {
  // Clearing first and copying at most 33 bytes keeps a terminator in the field however long the
  // text is.
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}



constexpr std::size_t kBoxBytes = 400;  // a box's text, translated, with its terminator
constexpr DWORD kSettingBytes = 128;
constexpr LONG kErrorBadKey = 1010;

CDataSourceApp theApp;

// Closes the key on each way out; a key that was never opened stays null and is skipped.
struct KeyCloser {
  HKEY key{};
  ~KeyCloser() {
    if (key) RegCloseKey(key);
  }
};

// Appends `text` to `box` within the box's room.
void AppendBounded(std::string& box, std::string_view text) {
  // The inner min keeps the subtraction from wrapping. A box of 390 characters has room for 9
  // more; one already past 399 has room for 0.
  std::size_t room = kBoxBytes - 1 - std::min(box.size(), kBoxBytes - 1);
  box.append(text.substr(0, room));
}

}  // namespace

CDataSourceApp& TheDataSource() { return theApp; }

// The name is not known yet; InitInstance sets m_appName once the source name has been read.
CDataSourceApp::CDataSourceApp() : CWinApp(static_cast<const char*>(nullptr)) {}

// Answers 1 only when the whole value fits in `size` bytes. The stored length is not passed back,
// so callers clear their buffer beforehand.
int CDataSourceApp::ReadRegistryValue(const char* key, const char* name, void* buffer, DWORD size) {
  KeyCloser k;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &k.key) != ERROR_SUCCESS) return 0;
  DWORD type = 0;
  return RegQueryValueExA(k.key, name, nullptr, &type, static_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS ? 1 : 0;
}

// Yields the stored text or, when it cannot be read, creates the key and stores the fallback, so
// the setting exists at the next start.
bool CDataSourceApp::ReadOrCreateSetting(const char* name, const char* fallback, std::string* value) {
  char buffer[kSettingBytes] = {};
  // One byte is held back from the zeroed buffer, so the text ends in a zero even if it was stored
  // without one.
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
  // Only these two results fail the call. After another write error the fallback is still used,
  // just not stored.
  if (written == ERROR_INVALID_HANDLE || written == kErrorBadKey) return false;
  *value = fallback;
  return true;
}

// The order matters: the folder comes first because the message catalog and the DLLs are looked
// for in it, and the protocol object comes last because it is handed this application object. Only
// a missing interface DLL is tolerated; the other failures return FALSE.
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
  // Only the names are formed here. OpenScanner makes the scan spool, and CreateRotationSpool
  // makes the other on request.
  scanSpoolPath_ = std::string(temp) + kScanSpoolFile;
  rotationSpoolPath_ = std::string(temp) + kRotationSpoolFile;
  if (!LoadScannerLibrary()) return FALSE;
  // Stays 0 when the value is missing, which selects Glimmet.dll.
  DWORD pushButton = 0;
  ReadRegistryValue(kScannerSettingsKey, "PushBtn", &pushButton, sizeof pushButton);
  // A missing interface DLL is told by the interface thread when it starts.
  uiModule_ = LoadLibraryA((sourceFolder_ + (pushButton == 32 ? "\\Sarnic.dll" : "\\Glimmet.dll")).c_str());
  // The bind calls return 0 on success.
  if (BindImageLibrary(sourceFolder_) != 0 || BindImageLibrary16(sourceFolder_) != 0 ||
      BindToneTableLibrary(sourceFolder_) != 0) {
    return FALSE;
  }
  germanLocale_ = IsGermanLocale() != 0;
  m_appName = mfp::platform::detail::ToWide(sourceName_);
  return CreateProtocolObject() ? TRUE : FALSE;
}

// Tries two names in the source's folder, then a bare name that follows the system's search order.
// The entry point is looked up only in the first library that loads; without it the library is let
// go again.
bool CDataSourceApp::LoadScannerLibrary() {
  FreeScannerLibrary();
  for (const std::string& path : {sourceFolder_ + "\\Brennas.dll", sourceFolder_ + "\\Brenna.dll",
                                  std::string("brenna.dll")}) {
    scannerModule_ = LoadLibraryA(path.c_str());
    if (scannerModule_) break;
  }
  if (!scannerModule_) return false;
  brenna_ = reinterpret_cast<BrennaProc>(GetProcAddress(scannerModule_, "Brenna"));
  if (!brenna_) FreeScannerLibrary();
  return brenna_ != nullptr;
}

// Clearing brenna_ along with the module makes SendScannerCommand report a missing library instead
// of calling into unloaded code. Repeated calls do nothing.
void CDataSourceApp::FreeScannerLibrary() {
  if (scannerModule_) FreeLibrary(scannerModule_);
  scannerModule_ = HMODULE{};
  brenna_ = nullptr;
}

// The storage comes from the aligned operator new, so it must go back through the matching aligned
// delete.
void CDataSourceApp::StorageDeleter::operator()(std::byte* p) const {
  ::operator delete(p, std::align_val_t{alignof(std::max_align_t)});
}

// The protocol object's constructor lives in Dravel.dll, so the memory is allocated here and the
// imported function builds the object inside it. The two are therefore taken down separately in
// DeleteProtocolObject.
bool CDataSourceApp::CreateProtocolObject() {
  auto construct = mfp::platform::ImportedProc<ConstructTwain32Proc>("Dravel.dll", "ConstructTWAIN32");
  if (!construct) return false;
  protocolStorage_.reset(
      static_cast<std::byte*>(::operator new(kTwain32Storage, std::align_val_t{alignof(std::max_align_t)})));
  protocol_ = construct(protocolStorage_.get(), kTwain32Storage, static_cast<CTamraScanAppRoot*>(this), 0);
  return protocol_ != nullptr;
}

void CDataSourceApp::DeleteProtocolObject() {
  // The destructor is called by hand because the object sits in storage owned by protocolStorage_.
  // It must run before that storage is released.
  if (protocol_) protocol_->~CTWAIN32();
  protocol_ = nullptr;
  protocolStorage_.reset();
}

int CDataSourceApp::ExitInstance() {
  DeleteProtocolObject();
  if (scannerModule_) {
    // Nothing may still be in the scanner-control DLL when it goes: the
    // interface's threads, the only ones besides this one that reach the
    // scanner, get up to 500 ms to end. With none running (a scan without
    // the interface, a source loaded for its identity) it goes at once.
    JoinUiThreads(kScannerReleaseWaitMs);
    FreeScannerLibrary();
  }
  // The tables were made by the tone-table library, so they are freed while it is still bound; it
  // is unbound further down.
  if (toneTables_) {
    if (auto freeTables = ToneTableLibrary().Get<decltype(&FreeLutora)>("FreeLutora")) freeTables(toneTables_);
    toneTables_ = 0;
  }
  DestroyProgressWindow();
  if (bridge_) {
    // The window goes before the object that wraps it.
    if (bridge_->m_hWnd) bridge_->DestroyWindow();
    bridge_.reset();
  }
  // The interface's code stays loaded while its thread still runs in it.
  JoinUiThreads(kUiThreadJoinMs);
  if (uiModule_ && uiThreads_.empty()) FreeLibrary(uiModule_);
  uiModule_ = HMODULE{};
  DropInstanceMutex();
  // The token is given back once and then zeroed, so a second exit would not release it again.
  if (uiParentToken_) platform::ReleasePointerToken(uiParentToken_);
  uiParentToken_ = 0;
  UnbindImageLibrary();
  UnbindImageLibrary16();
  UnbindToneTableLibrary();
  toneBuffer_ = {};
  icm_.reset();
  ReleaseSpool(scanSpool_, scanSpoolPath_);
  ReleaseSpool(rotationSpool_, rotationSpoolPath_);
  return CWinApp::ExitInstance();
}

TW_UINT16 CDataSourceApp::Dispatch(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  // Calls that arrive before the protocol object exists, or after it is gone, fail here.
  if (!protocol_) return TWRC_FAILURE;
  return protocol_->Run(origin, dg, dat, msg, data);
}

// Sole way to the scanner-control DLL in this file. On failure the block's status is kept in
// lastStatus_; success leaves an earlier status standing.
bool CDataSourceApp::SendScannerCommand(ScannerCommandBlock* block) {
  if (!brenna_) {
    lastStatus_ = kStatusNoScannerLibrary;
    return false;
  }
  if (brenna_(block)) return true;
  lastStatus_ = block->status;
  return false;
}

// Reading clears the status, so one failure is reported once.
std::uint32_t CDataSourceApp::TakeLastStatus() {
  std::uint32_t status = lastStatus_;
  lastStatus_ = kNoStatus;
  return status;
}

std::uint32_t CDataSourceApp::GetSupportedCapCount() { return std::size(kSupportedCaps); }
const TW_UINT16* CDataSourceApp::GetSupportedCaps() { return kSupportedCaps; }
const void* CDataSourceApp::GetSupportedCapsInfo() { return &kCapsListHeader; }

const char* CDataSourceApp::GetVersionText() {
  // Kept in a member so that the returned pointer stays valid after the call.
  if (versionText_.empty()) versionText_ = LoadText(4);
  return versionText_.c_str();
}

const char* CDataSourceApp::GetDeviceText() {
  // Module-wide, as callers keep the address.
  static char text[32];
  // The device's 16-byte fields may be full and carry no terminator, so their length is bounded.
  // Two full fields and the separator make 34 characters, of which 31 are kept.
  auto field = [](const char (&f)[16]) { return std::string(f, strnlen(f, sizeof f)); };
  const std::string joined = field(deviceInfo_.text38) + ", " + field(deviceInfo_.text54);
  std::memset(text, 0, sizeof text);
  std::memcpy(text, joined.data(), std::min(joined.size(), sizeof text - 1));
  return text;
}

// Needs InitInstance to have read sourceName_. Fields not set here, the Id among them, stay zero,
// and texts longer than 33 characters are cut by CopyField.
void CDataSourceApp::GetIdentity(TW_IDENTITY* identity) {
  if (!identity) return;
  *identity = TW_IDENTITY{};
  identity->Version.MajorNum = 4;
  identity->Version.MinorNum = 0;
  identity->Version.Language = TWLG_USA;
  identity->Version.Country = 886;
  CopyField(identity->Version.Info, LoadText(4));
  identity->ProtocolMajor = 1;
  identity->ProtocolMinor = 5;
  identity->SupportedGroups = DG_CONTROL | DG_IMAGE;
  CopyField(identity->Manufacturer, LoadText(1));
  CopyField(identity->ProductFamily, LoadText(2));
  CopyField(identity->ProductName, sourceName_ + " V" + LoadText(8));
}

// The folder comes from text 7, not from the registry's "Path", so the job store stays put when
// the source folder is named differently.
std::string CDataSourceApp::ConfigFilePath() {
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, MAX_PATH);
  return std::string(windows) + "\\Twain_32\\" + LoadText(7) + "\\Cfg.dat";
}

namespace {

// The parameter block is a plain byte array, and kParamDriverBuffer sits at the odd offset 29, so
// values are assembled from bytes rather than read through a cast pointer.
std::uint32_t ParamU32(const DEBUGPARAM& p, std::size_t at) { return le::Get32(p.bytes + at); }
std::uint16_t ParamU16(const DEBUGPARAM& p, std::size_t at) { return le::Get16(p.bytes + at); }

constexpr std::size_t kParamHostShading = 0;
constexpr std::size_t kParamBacktrack = 4;
constexpr std::size_t kParamSharpen = 8;
constexpr std::size_t kParamFilmHue = 12;
constexpr std::size_t kParamNegativeTable = 16;
constexpr std::size_t kParamTestMode = 24;
constexpr std::size_t kParamDriverBuffer = 29;

}  // namespace

// Fills the block from the scanner-control DLL, then overwrites four fields with this object's own
// values. Those four are therefore present even when the command fails.
void CDataSourceApp::ReadDriverParams(DEBUGPARAM* param) {
  ScannerCommandBlock get{};
  get.command = kGetParameters;
  CallToken token(param);
  get.operand5 = token;
  SendScannerCommand(&get);
  le::Put32(param->bytes + kParamSharpen, sharpenSwitch_);
  le::Put32(param->bytes + kParamNegativeTable, negativeTableSwitch_);
  le::Put32(param->bytes + kParamFilmHue, filmHueSwitch_);
  le::Put32(param->bytes + kParamDriverBuffer, scanSpool_.size);
}

// Takes the block by value because the command is given its address; the caller's copy is
// unaffected. The switches and the buffer size are read from the local block after the command.
// Answers 0 when the spool could not be made, and PullCapsToSettings passes that on.
int CDataSourceApp::SetDriverParams(DEBUGPARAM param) {
  // The driver parameter block's packed option comes with the settings
  // interface; until it says so, rows are not packed.
  packedTransfer_ = 0;
  ScannerCommandBlock set{};
  set.command = kSetParameters;
  CallToken token(&param);
  set.operand13 = token;
  SendScannerCommand(&set);
  sharpenSwitch_ = ParamU32(param, kParamSharpen);
  negativeTableSwitch_ = ParamU32(param, kParamNegativeTable);
  const int resized = CreateSpool(ParamU32(param, kParamDriverBuffer));
  filmHueSwitch_ = ParamU32(param, kParamFilmHue);
  if (!resized) ShowScannerError(kTextNoMemory, kNoStatus);
  return resized;
}

std::uint32_t CDataSourceApp::GetBytesPerLine(TW_IMAGEINFO* info) {
  return info ? BytesPerLine(*info, packedTransfer_ != 0) : 0;
}

void CDataSourceApp::PushSettingsToCaps() {
  if (!protocol_) return;
  // Model defaults go into the job before it is pushed, so the capabilities start from them.
  ApplyJobDefaults(defaultJob_, GetModelName());
  PushJobToCaps(*protocol_, defaultJob_, BedFacts{GetPhysicalWidth(), GetPhysicalHeight(), GetOpticalResolution()});
  // The store is cleared before loading; a file that cannot be loaded leaves the default store
  // with its single default record.
  configStore_ = ConfigStore{};
  if (!LoadConfigFile(&configStore_)) configStore_ = DefaultConfigStore();
  DEBUGPARAM param{};
  ReadDriverParams(&param);
  protocol_->ZoltCap_SettwDebugParam(param);
  CTWAIN32& p = *protocol_;
  // Default and current values are set in pairs from the same field, so the two start out equal.
  p.ZoltCap_SetDefHostShading(ParamU16(param, kParamHostShading));
  p.ZoltCap_SetCurHostShading(ParamU16(param, kParamHostShading));
  p.ZoltCap_SetDefBacktrack(ParamU16(param, kParamBacktrack));
  p.ZoltCap_SetCurBacktrack(ParamU16(param, kParamBacktrack));
  p.ZoltCap_SetDefTestMode(param.bytes[kParamTestMode]);
  p.ZoltCap_SetCurTestMode(param.bytes[kParamTestMode]);
  p.ZoltCap_SetDefSCSIXferSize(ParamU32(param, kDebugParamTransferSize));
  p.ZoltCap_SetCurSCSIXferSize(ParamU32(param, kDebugParamTransferSize));
  p.ZoltCap_SetDefDrvBufferSize(ParamU32(param, kParamDriverBuffer));
  p.ZoltCap_SetCurDrvBufferSize(ParamU32(param, kParamDriverBuffer));
}

// Moves the negotiated values into the default job and the driver parameters into the DLL. Answers
// 0 without a protocol object or when the spool cannot be resized.
int CDataSourceApp::PullCapsToSettings() {
  if (!protocol_) return 0;
  // Copied before the pull because defaultJob_ is also its target; the fallbacks must come from
  // the values as they were. A record from the loaded file replaces the copy.
  ScanJobRecord first = defaultJob_;
  if (!configStore_.defaultJobRecord && !configStore_.records.empty())
    ReadRecord(std::as_bytes(std::span(configStore_.records)), &first);
  PullCapsToJob(*protocol_, first, &defaultJob_);
  return SetDriverParams(protocol_->ZoltCap_GettwDebugParam());
}

const char* CDataSourceApp::GetModelName() {
  // The device's model field is copied whole and terminated here, since it need not end in a zero
  // itself.
  std::memcpy(modelName_, deviceInfo_.model, sizeof deviceInfo_.model);
  modelName_[sizeof deviceInfo_.model] = 0;
  return modelName_;
}


// Answers 1 only when each stage has succeeded: library, find command, spool, tone tables and
// parameters. Colour matching is optional and cannot fail the open.
int CDataSourceApp::OpenScanner() {
  CStartupSplashDlg splash;
  splash.SetOptions(0, 0, 0, 1);
  splash.CreateSplash(AfxGetMainWnd(), sourceFolder_);
  // Destroys the splash window on each return, including the early ones.
  struct Closer {
    CStartupSplashDlg& splash;
    ~Closer() {
      if (splash.m_hWnd) splash.DestroyWindow();
    }
  } closer{splash};
  splash.SetStatusText(LoadText(kTextFinding));
  // The scanner-control DLL may have been let go by a failed command 3 or
  // 4 of an earlier open.
  if (!brenna_ && !LoadScannerLibrary()) {
    lastStatus_ = kStatusNoScannerLibrary;
    ShowScannerError(kTextInitFailed, lastStatus_);
    return 0;
  }
  std::uint32_t zero = 0;
  CallToken zeroToken(&zero);
  ScannerCommandBlock find{};
  find.command = kFindScanner;
  // The device description is written into a member, because later stages and the capability push
  // read it after this function has returned.
  find.operand5 = platform::TokenForPointer(&deviceInfo_);
  find.operand21 = zeroToken;
  if (!SendScannerCommand(&find)) {
    switch (lastStatus_) {
      case kStatusLocked: ShowScannerError(kTextLocked, kNoStatus); break;
      case kStatusNoAspiLibrary: ShowScannerError(kTextNoAspi, kNoStatus); break;
      case kStatusNoTransportLibrary: ShowScannerError(kTextNoTransport, kNoStatus); break;
      // This status ends the open without a message; the code stays in lastStatus_ for
      // TakeLastStatus.
      case kStatusQuiet: break;
      default: ShowScannerError(kTextInitFailed, lastStatus_); break;
    }
    return 0;
  }
  // The find command can succeed with this model, which is treated as no scanner. Only the first
  // four characters are compared.
  if (std::memcmp(deviceInfo_.model, "8140", 4) == 0) {
    ShowScannerError(kTextNotFound, kNoStatus);
    return 0;
  }
  splash.SetStatusText(LoadText(kTextInitMemory));
  // A spool that cannot be made was told already; nothing can be read.
  if (!CreateSpool(kInitialSpoolSize)) return 0;
  if (ColourMatchingPossible()) {
    splash.SetStatusText(LoadText(kTextInitIcm));
    // An object from an earlier open is reused.
    if (!icm_) icm_ = std::make_unique<CIcmTransform>([this](unsigned id) { ShowScannerError(id, kNoStatus); });
  }
  if (!PrepareToneTables()) {
    ShowScannerError(kTextInitFailed, kNoStatus);
    return 0;
  }
  splash.SetStatusText(LoadText(kTextInitMap));
  ScannerCommandBlock get{};
  get.command = kGetParameters;
  get.operand5 = platform::TokenForPointer(&debugParam_);
  if (!SendScannerCommand(&get)) {
    // Letting the library go clears brenna_, which makes the next open load it afresh.
    FreeScannerLibrary();
    return 0;
  }
  std::uint32_t transfer = 0;
  std::memcpy(&transfer, debugParam_.bytes + kDebugParamTransferSize, sizeof transfer);
  // A single transfer must fit in the spool. If the parameters ask for 2 MB and the spool holds 1
  // MB, the size is lowered to 1 MB and sent back to the scanner-control DLL, so both sides agree.
  if (transfer > scanSpool_.size) {
    transfer = scanSpool_.size;
    std::memcpy(debugParam_.bytes + kDebugParamTransferSize, &transfer, sizeof transfer);
    ScannerCommandBlock set{};
    set.command = kSetParameters;
    set.operand13 = platform::TokenForPointer(&debugParam_);
    if (!SendScannerCommand(&set)) {
      FreeScannerLibrary();
      return 0;
    }
  }
  return 1;
}

// A nonzero registry override decides alone: 100 and 5000 say yes, 1000 lies between the two
// ranges and says no. Otherwise the Windows version decides: Windows 98 and ME (minor 10 and 90)
// and NT 5.x qualify, while Windows 95 and NT 4 do not.
bool CDataSourceApp::ColourMatchingPossible() {
  if (std::uint32_t win = GetWinOverride()) return (win >= 16 && win <= 240) || (win >= 3841 && win <= 61440);
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) return false;
  if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    return version.dwMinorVersion == 10 || version.dwMinorVersion == 90;
  }
  return version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion == 5;
}

// The tone-table buffer and object for the scanner's bits per sample: 4 x
// 2^b bytes, twice that for 12-bit processing. Only 8 to 16 bits work; an
// earlier open's buffer and object are replaced.
bool CDataSourceApp::PrepareToneTables() {
  const unsigned bits = deviceInfo_.bitsPerSample;
  if (bits < 8 || bits > 16) return false;
  const std::uint32_t entries = std::uint32_t{1} << bits;
  const bool wide = bits == 12 || deviceInfo_.outputBits == 12;
  // 8 bits give 256 entries of 4 bytes, 1024 in all, or 2048 when the output has 12 bits. A 12-bit
  // sample gives 4096 entries of 8 bytes, 32768.
  toneBuffer_.assign(std::size_t{entries} * (wide ? 8 : 4), 0);
  const auto& tones = ToneTableLibrary();
  auto newTables = tones.Get<decltype(&NewLutora)>("NewLutora");
  auto freeTables = tones.Get<decltype(&FreeLutora)>("FreeLutora");
  auto initTable = tones.Get<decltype(&InitTable)>("InitTable");
  // Checked before the old object is freed, so a missing export leaves that object in place for
  // ExitInstance to free.
  if (!newTables || !freeTables || !initTable) return false;
  if (toneTables_) freeTables(toneTables_);
  // Zeroed before the new call, so a failure there does not leave a freed handle to be freed
  // again.
  toneTables_ = 0;
  if (!newTables(&toneTables_, static_cast<WORD>(bits))) return false;
  initTable(toneTables_, 0x0FFFFFFF);
  return true;
}

// The first call picks the size itself: a fixed one on machines with little physical memory,
// otherwise at least kInitialSpoolSize. Later calls release the old spool and take the requested
// size as given. The flag is set even if making the spool fails.
int CDataSourceApp::CreateSpool(std::uint32_t size) {
  if (scanSpoolMade_) {
    ReleaseSpool(scanSpool_, scanSpoolPath_);
  } else {
    MEMORYSTATUS memory{};
    GlobalMemoryStatus(&memory);
    size = memory.dwTotalPhys <= kSmallMachineMemory ? kSmallMachineSpoolSize : std::max(size, kInitialSpoolSize);
  }
  scanSpoolMade_ = true;
  return MakeSpool(scanSpool_, scanSpoolPath_, size) ? 1 : 0;
}

int CDataSourceApp::CreateRotationSpool(std::uint32_t size) {
  ReleaseSpool(rotationSpool_, rotationSpoolPath_);
  return MakeSpool(rotationSpool_, rotationSpoolPath_, size) ? 1 : 0;
}

// The extra delete removes a file left under this name even when the current spool lived in memory
// or was never made. Its result does not matter, so the answer is 1.
int CDataSourceApp::DeleteRotationSpool() {
  ReleaseSpool(rotationSpool_, rotationSpoolPath_);
  DeleteFileA(rotationSpoolPath_.c_str());
  return 1;
}

// Tries a view of a temporary file first and falls back to VirtualAlloc when the file, the mapping
// or the view fails. The old contents of `spool` are overwritten, not freed, so callers must
// release it first. A size of 0 makes nothing and returns false without a message.
bool CDataSourceApp::MakeSpool(Spool& spool, const std::string& path, std::uint32_t size) {
  spool = Spool{};
  if (size != 0) {
    spool.file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, HANDLE{});
    // Turned into a null handle so that the simple tests below cover this failure too.
    if (spool.file == INVALID_HANDLE_VALUE) spool.file = HANDLE{};
    // Mapping with an explicit size extends the file to it; the view below, with length 0, then
    // covers the whole mapping.
    if (spool.file) spool.mapping = CreateFileMappingA(spool.file, nullptr, PAGE_READWRITE, 0, size, nullptr);
    if (spool.mapping) spool.base = static_cast<std::uint8_t*>(MapViewOfFile(spool.mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (spool.base) {
      // OPEN_ALWAYS keeps an existing file's bytes, so old image data has to be cleared.
      // VirtualAlloc memory arrives zeroed and needs no such step.
      std::memset(spool.base, 0, size);
      spool.virtualAlloc = 0;
    } else {
      // No file is kept for memory from VirtualAlloc.
      if (spool.mapping) CloseHandle(spool.mapping);
      if (spool.file) {
        CloseHandle(spool.file);
        DeleteFileA(path.c_str());
      }
      // Both handles are closed by now; clearing them keeps ReleaseSpool from closing them again.
      spool.mapping = spool.file = HANDLE{};
      spool.base = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE));
      spool.virtualAlloc = 1;
    }
  }
  if (!spool.base) {
    // Nothing was made: the spool has no room, so nothing reads into it.
    spool = Spool{};
    if (size != 0) {
      lastStatus_ = kStatusOutOfMemory;
      ShowScannerError(kTextNoMemory, kNoStatus);
    }
    return false;
  }
  // Set only on success, so a nonzero size means there is memory behind `base`.
  spool.size = size;
  return true;
}

// Undoes MakeSpool in reverse: the view, the mapping, the file handle, then the file, which cannot
// be deleted while it is open without sharing. The virtualAlloc flag tells which call frees the
// base. An empty spool passes through untouched, so releasing twice does nothing.
void CDataSourceApp::ReleaseSpool(Spool& spool, const std::string& path) {
  if (spool.base) {
    if (spool.virtualAlloc) {
      VirtualFree(spool.base, 0, MEM_RELEASE);
    } else {
      UnmapViewOfFile(spool.base);
    }
  }
  const bool wasFile = static_cast<bool>(spool.file);
  if (spool.mapping) CloseHandle(spool.mapping);
  if (spool.file) CloseHandle(spool.file);
  if (wasFile) DeleteFileA(path.c_str());
  spool = Spool{};
}

int CDataSourceApp::HasSpareMemory(std::uint64_t* total) {
  MEMORYSTATUS memory{};
  GlobalMemoryStatus(&memory);
  // Added in 64 bits, as two 32-bit figures could wrap. The answer is 1 from 64 MB (67108864
  // bytes) up, and `total` may be null.
  std::uint64_t sum = std::uint64_t{memory.dwAvailPhys} + memory.dwAvailVirtual;
  if (total) *total = sum;
  return sum > 67108863u ? 1 : 0;
}

std::string CDataSourceApp::LoadText(UINT id) {
  // Zeroed, so a lookup that writes nothing yields an empty string.
  char text[kBoxBytes] = {};
  TheMessageCatalog().LoadString(id, text, static_cast<std::int16_t>(sizeof text), AfxGetInstanceHandle());
  return text;
}

// Shows the text alone for kNoStatus, otherwise with the code split into two 16-bit halves:
// 0x00020015 appears as [0002:0015]. That takes 12 bytes with the terminator, within the 16
// reserved.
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

// Results 1 to 13 pick consecutive texts counted from kTextImagingBase; other results show
// nothing. A null operation is shown as an empty name.
void CDataSourceApp::ShowImagingError(int result, const char* operation) {
  if (result < 1 || result > 13) return;
  std::string box = "DoIPSpecific() - ";
  AppendBounded(box, operation ? operation : "");
  AppendBounded(box, "\n");
  AppendBounded(box, LoadText(kTextImagingBase + static_cast<UINT>(result)));
  AfxMessageBox(box.c_str(), MB_OK | MB_TOPMOST);
}

std::uint32_t CDataSourceApp::GetWinOverride() {
  // Zero stands for no override and is not cached, so the registry is asked again on each call
  // until a nonzero value is found.
  if (winOverride_ == 0) {
    DWORD value = 0;
    if (ReadRegistryValue(kScannerSettingsKey, "Win", &value, sizeof value)) winOverride_ = value;
  }
  return winOverride_;
}

int CDataSourceApp::IsGermanLocale() {
  char locale[256] = {};
  if (!ReadRegistryValue("Control Panel\\International", "Locale", locale, sizeof locale - 1)) return 0;
  // The setting is eight hexadecimal digits, and the last four are the language identifier:
  // "00000407" matches. Only German as used in Germany counts; Swiss German, "00000807", gives 0.
  return std::strlen(locale) >= 8 && std::memcmp(locale + 4, "0407", 4) == 0 ? 1 : 0;
}

}  // namespace mfp::scanner

// The data source's only export.
MFP_EXPORT TW_UINT16 WINAPI DS_Entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                                TW_MEMREF data) {
  return mfp::scanner::TheDataSource().Dispatch(origin, dg, dat, msg, data);
}
