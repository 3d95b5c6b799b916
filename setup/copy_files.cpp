// CopyMFPFiles: finds the installation source and places the system's
// printer and scanner files for this system's version and language.
#include <string>

#include "platform/icm/icm.h"
#include "platform/kernel/kernel.h"
#include "platform/spooler/winspool.h"
#include "setup/ruddle.h"

namespace mfp::ruddle {
namespace {

// The 9x printer driver's record.
BOOL AddWindows98Driver(const std::string& system) {
  std::string driver = system + "\\Ridur.drv";
  std::string name = kPrinterName, environment = "Windows 4.0", monitor = kDriverMonitor, datatype = "RAW";
  static constexpr char kDependent[] = "Ridur.drv\0Vemo32a.dll\0rastilpa.dll\0Ridur.ini\0Hulm32a.dll\0";
  // The length is given because the list holds zeros: each name ends in one, and the literal's own
  // closing zero makes the second that ends the list.
  std::string dependent(kDependent, sizeof kDependent);
  DRIVER_INFO_3A info{};
  // The record only points into the strings above, so they must live until AddPrinterDriverA
  // returns. One file serves as driver, data and configuration file alike.
  info.cVersion = 0x400;
  info.pName = name.data();
  info.pEnvironment = environment.data();
  info.pDriverPath = driver.data();
  info.pDataFile = driver.data();
  info.pConfigFile = driver.data();
  info.pHelpFile = nullptr;
  info.pDependentFiles = dependent.data();
  info.pMonitorName = monitor.data();
  info.pDefaultDataType = datatype.data();
  return AddPrinterDriverA(nullptr, 3, reinterpret_cast<LPBYTE>(&info));
}

// The Windows 98 unidrv.dll, the language's or else the English one, when
// the system has none or an older one.
void PlaceUnidrv(const std::string& source, const LanguageFolders& folders, const std::string& system) {
  std::string from = source + folders.windows98 + "\\unidrv.dll";
  OFSTRUCT info{};
  // OF_EXIST only tests for the file and leaves no handle open.
  if (OpenFile(from.c_str(), &info, OF_EXIST) == HFILE_ERROR) {
    from = source + "\\k770\\Drivers\\Printer\\English\\Win98\\unidrv.dll";
  }
  const std::string to = system + "\\unidrv.dll";
  // Stays true when the system has no unidrv.dll to open, so a missing file is always placed.
  bool copy = true;
  HANDLE target = CreateFileA(to.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (target != INVALID_HANDLE_VALUE) {
    HANDLE src = CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    FILETIME sourceTime{}, targetTime{};
    // An existing file is replaced only when both write times can be read and the source's is
    // strictly later; equal times keep the system's copy.
    copy = src != INVALID_HANDLE_VALUE && GetFileTime(src, nullptr, nullptr, &sourceTime) &&
           GetFileTime(target, nullptr, nullptr, &targetTime) && CompareFileTime(&sourceTime, &targetTime) > 0;
    // Both handles are closed before the copy, since the target was opened for shared reading only
    // and could not be overwritten while held.
    if (src != INVALID_HANDLE_VALUE) CloseHandle(src);
    CloseHandle(target);
  }
  if (copy) {
    CopyFileA(from.c_str(), to.c_str(), FALSE);
    // CopyFileA carries the source's attributes over; a read-only mark from a disc would block the
    // next replacement.
    SetFileAttributesA(to.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// The printer side's files that the driver's own installation put in the
// printer driver folder (or the system folder) move into the model folder.
void MoveDriverSupportFiles(const std::string& system) {
  OSVERSIONINFOA v{};
  // GetVersionExA fails unless the size is set first.
  v.dwOSVersionInfoSize = sizeof v;
  GetVersionExA(&v);
  // Major version 5 covers Windows 2000 and XP; any other system, 9x included, takes the files
  // from the system folder itself.
  const bool nt5 = v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion == 5;
  const std::string from = nt5 ? system + "\\spool\\drivers\\w32x86\\2" : system;
  const std::string to = system + "\\K770";
  CreateDirectoryA(to.c_str(), nullptr);
  for (const char* name : kDriverSupportFiles) MoveInstallFile(name, from, to);
}

// Results are dropped, so one file that fails does not keep the rest from being copied.
void CopyAll(std::initializer_list<const char*> names, const std::string& from, const std::string& to) {
  for (const char* name : names) CopyInstallFile(name, from, to);
}

}  // namespace

// Returns ERROR_CANCELLED without a source, CloseHandle's result when the data source is already
// there, and otherwise the result of the last WritePrinterUsbId. Failed copies do not show in it.
int CopyMFPFiles() {
  const std::string windows = WindowsFolder();
  const std::string system = SystemFolder();
  const std::string dataSource = windows + "\\Twain_32\\Tam77_00";
  const bool win98 = IsWin98OrMe();
  const LanguageFolders& folders = FoldersOf(InstallLanguage(GetSystemDefaultLangID()));

  UINT prompt = 0;
  const std::optional<std::string> found = FindInstallSource(&prompt);
  // Done before the source is checked, so the USB id is written even when the install ends here.
  WritePrinterUsbId();
  // Without a source nothing can be placed: the install failed.
  if (!found) return ERROR_CANCELLED;
  const std::string& s = *found;

  const std::string scanner = s + "\\K770\\Drivers\\Scanner";
  if (win98) {
    CopyFileA((scanner + "\\IN_\\k77098.in_").c_str(), (windows + "\\Inf\\k77098.inf").c_str(), FALSE);
  } else {
    CopyFileA((scanner + "\\IN_\\k7702k.in_").c_str(), (windows + "\\Inf\\k7702k.inf").c_str(), FALSE);
  }
  CopyInstallFile("Ridur.ini", s + folders.driverIni, system);
  // Help missing in the system's language falls back to the English one; the other language files
  // have no such second try.
  if (!CopyInstallFile("Vemohelp.chm", s + folders.printerHelp, system)) {
    CopyInstallFile("Vemohelp.chm", s + "\\K770\\Drivers\\Printer\\English", system);
  }
  // CreateDirectoryA makes one level at a time, so the parent comes first. It fails when the
  // folder exists, which is why the result is ignored.
  CreateDirectoryA((windows + "\\Twain_32").c_str(), nullptr);
  CreateDirectoryA(dataSource.c_str(), nullptr);
  CopyInstallFile("MESSAGE.MSG", s + folders.scannerMessage, dataSource);
  CopyInstallFile("TamraScan.chm", s + folders.scannerHelp, dataSource);
  if (win98) PlaceUnidrv(s, folders, system);
  MoveDriverSupportFiles(system);
  if (win98) AddWindows98Driver(system);

  // With the data source installed already, the scanner side stays as it is.
  HANDLE installed = CreateFileA((windows + "\\TWAIN_32\\Tam77_00\\TamraScan.ds").c_str(), GENERIC_READ,
                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // The open serves only as a test for the file, so the handle goes straight back. The inf,
  // message and help files above have been copied by then even on a repeated run.
  if (installed != INVALID_HANDLE_VALUE) return CloseHandle(installed);

  // Windows 9x keeps its index of inf files in these two and builds it anew when they are gone, so
  // that the inf copied above is taken in.
  DeleteFileA((windows + "\\INF\\drvdata.bin").c_str());
  DeleteFileA((windows + "\\INF\\drvidx.bin").c_str());
  CopyAll({"Yarlo.dll", "Quolb.dll", "Wnaspi32.dll"}, scanner + "\\SYSTEM", windows);
  CopyAll({"Twain.dll", "Twain_32.dll", "Twunk_16.exe", "Twunk_32.exe"}, scanner + "\\TWAIN", windows);
  // On 9x the system folder is not system32, so the path for the scanner driver may have to be
  // made first.
  CreateDirectoryA((windows + "\\system32").c_str(), nullptr);
  CreateDirectoryA((windows + "\\system32\\drivers").c_str(), nullptr);
  CopyInstallFile(win98 ? "98scan.sy_" : "2kscan.sy_", scanner + "\\SYSTEM", windows + "\\system32\\drivers");
  CreateDirectoryA((windows + "\\usbbin").c_str(), nullptr);
  CopyAll({"MfpModel.ini", "fenlov103.bin"}, scanner + "\\BIN", windows + "\\usbbin");
  CreateDirectoryA((dataSource + "\\Bin").c_str(), nullptr);
  CopyAll({"MfpModel.ini", "fenlov103.bin"}, scanner + "\\BIN", dataSource + "\\Bin");
  // TamraScan.ds is the file the test above looks for. Once it is in place, later runs stop there,
  // so anything added to the lists from here on reaches only systems without it.
  CopyAll({"RastilS.dll", "Rastil16S.dll", "Lutora.dll", "Glimmet.dll", "Sarnic.dll", "TamraScan.ds", "Brennas.dll",
           "Dravel.dll", "TamraMFP.exe", "Wendrik.dll", "Ostrel.dll"},
          scanner + "\\SYSTEM", dataSource);
  CopyAll({"36mode.ini", "scanner.ini", "TamraHW.ini", "TamraAp.ini", "FilmType.ini"}, scanner + "\\Profile",
          dataSource);
  CopyAll({"twain.avi", "Logo.bmp"}, scanner, dataSource);
  char color[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  // When the colour folder cannot be found the profiles are skipped and the install goes on.
  if (GetColorDirectoryA(nullptr, color, &size)) {
    CopyAll({"Ombrel5.icm", "Ombrel8.icm", "Ombrel9.icm", "Ombrel11.icm", "Ombrel13.icm", "Ombrel14.icm",
             "Ombrel19.icm", "Ombrel20.icm", "Ombrel21.icm", "Ombret8.icm", "Ombret9.icm", "Ombret13.icm",
             "Ombret14.icm", "Ombret19.icm", "Ombret20.icm", "vemoscan.icm"},
            scanner + "\\ICM", color);
  }
  return WritePrinterUsbId();
}

}  // namespace mfp::ruddle
