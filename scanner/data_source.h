// The scanner's data source module "TamraScan.ds": its application object,
// which starts the module (settings, catalogue, spool paths), opens the
// scanner and shows the data source's error boxes. The protocol class does
// the acquisition protocol's work and is handed every DS_Entry call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/afx.h"
#include "platform/twain.h"
#include "scanner/brenna.h"

namespace mfp::scanner {

// The registry key of the data source's settings, under HKEY_CURRENT_USER.
constexpr const char* kScannerSettingsKey = "SOFTWARE\\Kestrom\\TamraScan-MFP770\\V1.03";
constexpr const char* kDefaultFolderName = "Tam77_00";
constexpr const char* kDefaultSourceName = "TamraScan-MFP770";
constexpr const char* kScanSpoolFile = "memfile.dat";
constexpr const char* kRotationSpoolFile = "memfile0.dat";
constexpr std::uint32_t kNoStatus = 0xFFFFFFFFu;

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
};

// The interface through which the protocol object calls the data source
// back.
class CTamraScanAppRoot {
 public:
  virtual ~CTamraScanAppRoot() = default;
};

// The protocol object's side that DS_Entry uses.
class TwainProtocol {
 public:
  virtual ~TwainProtocol() = default;
  virtual TW_UINT16 Run(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) = 0;
};

class CDataSourceApp : public CWinApp, public CTamraScanAppRoot {
 public:
  CDataSourceApp();

  BOOL InitInstance() override;
  int ExitInstance() override;

  // DS_Entry's work: the protocol object's answer, or failure when the
  // module has none.
  TW_UINT16 Dispatch(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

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

  // 1 when the value was read into `buffer` (of `size` bytes).
  static int ReadRegistryValue(const char* key, const char* name, void* buffer, DWORD size);
  // The `Win` value: read until it has been nonzero once, then remembered.
  std::uint32_t GetWinOverride();
  // 1 when the user's locale (HKCU\Control Panel\International "Locale")
  // is German: "0407" at characters 4 to 7.
  static int IsGermanLocale();
  // 1 when the mutex application name + "1" already existed; the handle
  // stays open until the process ends.
  int IsAnotherInstanceRunning();

 private:
  // Reads a string setting, writing `fallback` back when it is missing;
  // false when the key cannot be created or the write is refused.
  static bool ReadOrCreateSetting(const char* name, const char* fallback, std::string* value);
  std::string LoadText(UINT id);

  std::string sourceFolder_;
  std::string sourceName_;
  std::string scanSpoolPath_;
  std::string rotationSpoolPath_;
  bool germanLocale_ = false;
  std::uint32_t winOverride_ = 0;
  std::uint32_t lastStatus_ = kNoStatus;
  HANDLE instanceMutex_{};
  DeviceInfoBlock deviceInfo_{};
  std::unique_ptr<TwainProtocol> protocol_;
};

CDataSourceApp& TheDataSource();

}  // namespace mfp::scanner
