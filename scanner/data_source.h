// The scanner's data source module "TamraScan.ds": its application object,
// which starts the module (settings, catalogue, spool paths, the outside
// libraries, the protocol object), opens the scanner and shows the data
// source's error boxes. The protocol class of Dravel.dll does the
// acquisition protocol's work and is handed every DS_Entry call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/rastil.h"
#include "outside/dravel/twain32.h"
#include "platform/afx/afx.h"
#include "platform/kernel/pointer_tokens.h"
#include "platform/twain/twain.h"
#include "scanner/app_root.h"
#include "scanner/brenna.h"
#include "scanner/config_store.h"
#include "scanner/icm_transform.h"
#include "scanner/outside_libraries.h"
#include "scanner/scan_job_record.h"
#include "scanner/ui_mapping.h"

namespace mfp::scanner {

// The registry key of the data source's settings, under HKEY_CURRENT_USER.
constexpr const char* kScannerSettingsKey = "SOFTWARE\\Kestrom\\TamraScan-MFP770\\V1.03";
constexpr const char* kDefaultFolderName = "Tam77_00";
constexpr const char* kDefaultSourceName = "TamraScan-MFP770";
constexpr const char* kScanSpoolFile = "memfile.dat";
constexpr const char* kRotationSpoolFile = "memfile0.dat";
constexpr std::uint32_t kNoStatus = 0xFFFFFFFFu;
// How long unloading waits for the interface's thread to end.
constexpr DWORD kUiThreadJoinMs = 5000;
// How long unloading lets what may still run reach the scanner (the
// interface's threads) end before the scanner-control DLL is freed.
constexpr DWORD kScannerReleaseWaitMs = 500;
constexpr std::uint32_t kInitialSpoolSize = 4u << 20;
// The largest scan spool the source makes for a band (the driver buffer
// size's own limit).
constexpr std::uint32_t kMaxSpoolSize = 256u << 20;
constexpr std::uint32_t kSmallMachineSpoolSize = 2u << 20;
constexpr std::uint64_t kSmallMachineMemory = 16u << 20;
// The status of a scanner command sent while the scanner-control DLL is
// not loaded (it was let go after a failed command 3 or 4 and could not be
// loaded again).
constexpr std::uint32_t kStatusNoScannerLibrary = 0xFFFF0066u;

// String table ids of the data source's texts.
enum SourceText : UINT {
  kTextCode = 501,
  kTextNoAspi = 502,
  kTextNoTransport = 503,
  kTextLocked = 504,
  kTextNotFound = 505,
  kTextInitFailed = 506,
  kTextNoMemory = 507,
  kTextCalibration = 508,
  kTextReadFailed = 509,
  kTextFilmUnit = 510,
  kTextFinding = 513,
  kTextInitMemory = 514,
  kTextInitIcm = 515,
  kTextInitMap = 516,
  kTextImagingBase = 524,  // + the image library's result 1..13
  kTextBandTooNarrow = 544,
  kTextJobLine = 517,
  kTextUiFailed = 539,
};

class CUiBridgeDlg;
class CProgressDlg;

// What the application thread and the interface's thread share.
struct UiThreadShared {
  std::atomic<std::uint32_t> command15Sent{0};
  std::atomic<std::uint32_t> done{0};
};

#pragma pack(push, 1)
// The block of the band pipeline with the automatic-levels extension
// behind it.
struct ProcessingBlock {
  ImageOpParams op;
  std::uint8_t lowClip;
  std::uint8_t highClip;
  float a;
  float b;
};
#pragma pack(pop)
static_assert(sizeof(ProcessingBlock) == 62);

// A scan's setting and the progress of its transfer.
struct ScanState {
  ScanSetupBlock setup{};
  ScanLayoutBlock layout{};
  ProcessingBlock processing{};
  std::uint16_t xResolution = 0;  // the job's
  std::uint16_t yResolution = 0;
  float xFactor = 1.0f;  // output pixels per hardware pixel
  float yFactor = 1.0f;
  bool newScan = false;
  bool started = false;
  bool colorMatching = false;
  bool matchingImage = false;  // the image's bands are being matched
  double rotation = 0;
  std::uint32_t rotatedFrame[2] = {};
  std::uint32_t packedFlag = 0;
  std::uint32_t prefixFlag = 0;
  std::uint32_t packedMode = 0x80;
  // The transfer of the image.
  std::uint32_t totalRawBytes = 0;
  std::uint32_t rawBytesRead = 0;
  DWORD transferStart = 0;
  std::uint32_t remainingRows = 0;
  const std::uint8_t* nextRow = nullptr;
  bool firstBand = false;
  // The rotation of the image: its rows, size and the spool's use.
  std::uint32_t handOutRowBytes = 0;
  std::uint32_t rotatedRowBytes = 0;
  std::uint32_t rotatedWidth = 0;
  std::uint32_t rotatedHeight = 0;
  std::uint32_t savedScaledRowBytes = 0;
  bool rotationSpoolInUse = false;
  std::vector<std::uint8_t> rotationRow;  // carried from band to band
};

// A spool: a file mapping of the spool file, or committed memory when the
// mapping cannot be made.
struct Spool {
  std::uint8_t* base = nullptr;
  std::uint32_t size = 0;
  std::uint32_t savedSize = 0;  // at the start of an image
  HANDLE file{};
  HANDLE mapping{};
  std::uint32_t virtualAlloc = 1;
};

// A token for a block that lives only for one command.
class CallToken {
 public:
  explicit CallToken(const void* p) : token_(platform::TokenForPointer(p)) {}
  ~CallToken() { platform::ReleasePointerToken(token_); }
  CallToken(const CallToken&) = delete;
  CallToken& operator=(const CallToken&) = delete;
  operator DWORD() const { return token_; }

 private:
  DWORD token_;
};

class CDataSourceApp : public CWinApp, public CTamraScanAppRoot {
 public:
  CDataSourceApp();

  BOOL InitInstance() override;
  int ExitInstance() override;

  // DS_Entry's work: the protocol object's answer, or failure when the
  // module has none.
  TW_UINT16 Dispatch(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

  // 1 when the scanner is found and ready (spool, colour matching, tone
  // tables, driver parameters), 0 otherwise, after the box that says why.
  int OpenScanner();
  int CreateSpool(std::uint32_t size);
  int CreateRotationSpool(std::uint32_t size);
  int DeleteRotationSpool();

  // Topmost boxes through the framework: text `id`, and unless `code` is
  // kNoStatus, text 501 and the code as [high:low].
  void ShowScannerError(UINT id, std::uint32_t code);
  // For image library results 1 to 13: the operation and the result's text.
  void ShowImagingError(int result, const char* operation);

  std::string GetSourceFolder() const { return sourceFolder_; }
  std::string GetSourceName() const { return sourceName_; }
  const std::string& scanSpoolPath() const { return scanSpoolPath_; }
  const std::string& rotationSpoolPath() const { return rotationSpoolPath_; }
  bool germanLocale() const { return germanLocale_; }
  std::uint32_t lastStatus() const { return lastStatus_; }
  const Spool& scanSpool() const { return scanSpool_; }

  // 1 when the value was read into `buffer` (of `size` bytes).
  static int ReadRegistryValue(const char* key, const char* name, void* buffer, DWORD size);
  // Creates or opens the key and sets the value: 1 ok, 0 on failure.
  static int WriteRegistryValue(HKEY root, const char* key, const char* name, const void* data, DWORD size,
                                DWORD type);
  // The `Win` value: read until it has been nonzero once, then remembered.
  std::uint32_t GetWinOverride();
  // 1 when available physical memory and address space together exceed
  // 64 MiB - 1; their sum goes to `total`.
  static int HasSpareMemory(std::uint64_t* total);
  // 1 when the user's locale (HKCU\Control Panel\International "Locale")
  // is German: "0407" at characters 4 to 7.
  static int IsGermanLocale();

  // What command 0 reported.
  std::uint8_t GetMaxOutputBits() const { return deviceInfo_.outputBits; }
  std::uint16_t GetOpticalResolution() const { return deviceInfo_.opticalDpi; }
  float GetPhysicalWidth() const { return deviceInfo_.bedWidth; }
  float GetPhysicalHeight() const { return deviceInfo_.bedHeight; }
  DWORD GetToneTables() const { return toneTables_; }

  // Sends a command to the scanner; false with the status kept as the last
  // scanner status (the library not being there is a status too).
  bool SendScannerCommand(ScannerCommandBlock* block);

  // The interface's operations served here.
  TW_UINT16 OpenSource() override { return OpenScanner() ? 0 : 2; }
  std::uint32_t TakeLastStatus() override;
  std::uint32_t GetSpoolSize() override { return scanSpool_.size; }
  const char* GetModelName() override;
  void SetProgressVisible(TW_UINT16 visible) override;
  void SetInvertFlag(std::uint32_t flag) override { protocolInvert_ = static_cast<std::uint8_t>(flag); }
  const char* GetVersionText() override;
  const char* GetDeviceText() override;
  std::uint32_t GetSupportedCapCount() override;
  const TW_UINT16* GetSupportedCaps() override;
  const void* GetSupportedCapsInfo() override;
  void GetIdentity(TW_IDENTITY* identity) override;
  void InitCapabilities() override { PushSettingsToCaps(); }
  TW_UINT16 CommitCapabilities() override {
    PullCapsToSettings();
    return 0;
  }
  int SetDriverParams(DEBUGPARAM param) override;
  std::uint32_t GetBytesPerLine(TW_IMAGEINFO* info) override;
  int StartScanNoUi() override;
  // With the interface: the bridge and the interface's thread (2 when the
  // bridge cannot be made); without: the scan starts at once (5 when it
  // cannot). 4 while another process has the source enabled.
  TW_UINT16 EnableUi(TW_UINT16 show, HWND parent, std::uint32_t, std::uint32_t) override;
  void DisableUi() override;
  TW_UINT16 AdvanceJob() override;
  TW_UINT16 ResetTransfers() override;
  TW_UINT16 EndOfTransfer() override;
  TW_UINT16 GetImageInfo(TW_IMAGEINFO* info) override;
  TW_UINT16 TransferMemory(void* buffer, std::uint32_t size, std::uint32_t* written) override;
  TW_UINT16 TransferNative(HGLOBAL* handle) override;
  // 1 when the operation word is exactly scaling: without rotation
  // `rowBytes` gets the band's output row bytes; with rotation a nonzero
  // `save` remembers `rowBytes` and a zero one hands the remembered back.
  int GetScaledRowBytes(std::uint32_t* rowBytes, int save);
  // Output 16 bits from 8-bit processing.
  bool IsPacked16Output() const { return scan_.setup.outputBits == 16 && scan_.setup.processingBits == 8; }

  // The scan of one job: 1 when the scanner started. `extra` (of
  // `extraSize` bytes) is the settings interface's tone table.
  int StartScan(ScanJobRecord job, int noUi, const void* extra, std::uint32_t extraSize);
  // Ends the scan: 0 when the user cancelled the lamp wait, else 1.
  int FinishScan();
  void GetScanGeometry(std::uint32_t* pixelsPerLine, std::uint32_t* lines, std::uint32_t* bytesPerLine) const;
  // The job defaults and the tone-table groups they reset.
  void SetJobDefaults(ScanJobRecord& job);
  const ScanState& scan() const { return scan_; }
  std::span<const std::uint8_t> toneBuffer() const { return toneBuffer_; }

  // The default job and the protocol class's store, both ways; the pull
  // gives the driver parameters' result.
  virtual void PushSettingsToCaps();
  virtual int PullCapsToSettings();
  // Command 3 into `param`, with the kept switches and the spool size.
  void ReadDriverParams(DEBUGPARAM* param);
  // <Windows>\Twain_32\<default folder>\Cfg.dat, whatever `Path` says.
  std::string ConfigFilePath();
  int LoadConfigFile(ConfigStore* store) { return scanner::LoadConfigFile(ConfigFilePath(), store) ? 1 : 0; }
  int SaveConfigFile(const ConfigStore& store) {
    return scanner::SaveConfigFile(ConfigFilePath(), store, defaultJob_) ? 1 : 0;
  }
  ScanJobRecord& defaultJob() { return defaultJob_; }
  const ConfigStore& configStore() const { return configStore_; }
  TW_UINT16 progressVisible() const { return progressVisible_; }

  // The settings interface's side.
  CUiBridgeDlg* bridge() const { return bridge_.get(); }
  void SetDoNotNotify() { doNotNotify_ = 1; }
  bool doNotNotify() const { return doNotNotify_ != 0; }
  // Intent and profile names for the colour matching object, kept for the
  // next transform when there is none yet.
  void SetIcmProfiles(std::uint16_t intent, const char* target, const char* source);
  const std::string& icmTargetProfile() const { return icmTarget_; }
  const std::string& icmSourceProfile() const { return icmSource_; }
  std::uint16_t icmIntent() const { return icmIntent_; }
  void CopyDeviceInfo(std::span<std::uint8_t> out) const;
  void SetUiDriverOptions(std::uint32_t multiThread, std::uint32_t packedTransfer, std::uint32_t packedMode);
  void GetUiDriverOptions(std::uint32_t* multiThread, std::uint32_t* packedTransfer, std::uint32_t* packedMode) const;
  void ShowProgressWindow();
  void DestroyProgressWindow();
  CProgressDlg* progressWindow() const { return progress_.get(); }
  // A topmost error box with text `id` of the catalogue.
  void ShowTextBox(UINT id);
  std::string ScannerIniPath() const { return sourceFolder_ + "\\Scanner.ini"; }
  std::uint8_t protocolInvert() const { return protocolInvert_; }

 private:
  // Reads a string setting, writing `fallback` back when it is missing;
  // false when the key cannot be created or the write is refused.
  static bool ReadOrCreateSetting(const char* name, const char* fallback, std::string* value);
  std::string LoadText(UINT id);
  bool LoadScannerLibrary();
  void FreeScannerLibrary();
  bool CreateProtocolObject();
  void DeleteProtocolObject();
  bool ColourMatchingPossible();
  bool PrepareToneTables();
  bool MakeSpool(Spool& spool, const std::string& path, std::uint32_t size);
  void FillToneTable(const ScanJobRecord& job, int noUi, const void* extra, std::uint32_t extraSize);
  // Command 1 with the scan's set-up; false with the status kept.
  bool SendStartCommand();
  // Reads bands until one gives rows: false after the failure was told.
  bool ReadBand();
  // Command 2 for at most `wanted` bytes into the spool, then hue and
  // saturation for positive film: false after the failure was told.
  bool ReadRawBand(std::uint32_t wanted, std::uint32_t* delivered);
  // The band pipeline over `lines` raw rows in the spool, in place.
  void ProcessBand(std::uint32_t lines);
  // The spool bytes a band of `rows` raw rows takes: the raw rows, and the
  // rows the pipeline makes of them in place (scaled up, their count
  // rounded per band).
  std::uint64_t BandRoom(std::uint32_t rows) const;
  // A band of `*wanted` bytes, at least `least` rows, made to fit the
  // spool once processed: fewer rows, or a larger spool when even `least`
  // rows outgrow it. False after the failure was told (box 544 when no
  // spool the source makes holds them).
  bool FitBandToSpool(std::uint32_t* wanted, std::uint32_t least);
  // Box 544 (a band too narrow for the scan's width and resolution): the
  // scan ends and the sequence is cancelled.
  void RefuseNarrowBand();
  void ReportReadFailure(std::uint32_t status);
  // Colour matching of the image that begins: on when the job asks for
  // it, the image is 8-bit colour and a transform could be made.
  void BeginImageMatching();
  void EndImageMatching();
  // The size of the image of `width` x `height` turned by the scan's angle
  // into its rotated frame: false when the library gives none.
  bool RotatedSize(std::uint32_t width, std::uint32_t height, std::uint32_t* rotatedWidth,
                   std::uint32_t* rotatedHeight);
  // Rotation of the image that begins, on when the scan asks for it, the
  // image is gray or colour and the library gives its turned size.
  void BeginImageRotation(std::uint32_t width, std::uint32_t height);
  // Turns one processed band (rows of `op`) into `page`, the rotated image.
  void RotateBand(const std::uint8_t* band, std::uint8_t* page, std::uint32_t pageRowBytes, BYTE bandState);
  static void ReleaseSpool(Spool& spool, const std::string& path);
  // The interface's thread: the entry "Glimmet", then the close request.
  static DWORD WINAPI UiThreadMain(LPVOID app);
  // Takes the single-instance mutex: false when another process holds it.
  bool TakeInstanceMutex(bool* existed);
  void DropInstanceMutex();
  // Waits at most `milliseconds` in all for the interface's threads to end;
  // those that ended are let go.
  void JoinUiThreads(DWORD milliseconds);

  std::string sourceFolder_;
  std::string sourceName_;
  std::string scanSpoolPath_;
  std::string rotationSpoolPath_;
  bool germanLocale_ = false;
  std::uint32_t winOverride_ = 0;
  std::uint32_t lastStatus_ = kNoStatus;
  HANDLE instanceMutex_{};
  HMODULE scannerModule_{};
  BrennaProc brenna_ = nullptr;
  HMODULE uiModule_{};
  DeviceInfoBlock deviceInfo_{};
  char modelName_[17] = {};
  std::string versionText_;
  TW_UINT16 progressVisible_ = 1;
  ScanJobRecord defaultJob_{};
  ConfigStore configStore_;
  // The driver switches kept from the parameters: default sharpen (byte 8),
  // film hue and saturation (byte 12), negative-film table (byte 16).
  std::uint32_t sharpenSwitch_ = 0;
  std::uint32_t filmHueSwitch_ = 1;
  std::uint32_t negativeTableSwitch_ = 1;
  std::uint32_t packedTransfer_ = 0;
  std::uint8_t protocolInvert_ = 0;
  DEBUGPARAM debugParam_{};
  DWORD toneTables_ = 0;
  std::vector<std::uint8_t> toneBuffer_;
  std::unique_ptr<CIcmTransform> icm_;
  Spool scanSpool_{.size = kInitialSpoolSize};
  bool scanSpoolMade_ = false;
  Spool rotationSpool_{};
  struct StorageDeleter {
    void operator()(std::byte* p) const;
  };
  std::unique_ptr<std::byte, StorageDeleter> protocolStorage_;
  CTWAIN32* protocol_ = nullptr;
  ScanState scan_;
  bool finalScan_ = false;
  // The settings interface.
  std::unique_ptr<CUiBridgeDlg> bridge_;
  std::unique_ptr<CProgressDlg> progress_;
  std::vector<HANDLE> uiThreads_;
  UiParentWindow uiParent_{};
  DWORD uiParentToken_ = 0;
  HWND bridgeWindow_{};
  UiThreadShared uiShared_;
  std::uint32_t doNotNotify_ = 0;
  std::uint32_t multiThread_ = 0;
  std::uint32_t uiPackedTransfer_ = 0;
  std::uint32_t uiPackedMode_ = 0;
  std::uint16_t icmIntent_ = 0;
  std::string icmTarget_;
  std::string icmSource_;
};

CDataSourceApp& TheDataSource();

}  // namespace mfp::scanner
