// Ruddle.dll: the installer library that the driver package's setup and
// the plug-and-play add step run in the rundll32 form.
//
// CopyMFPFiles finds the installation source (the folder or CD holding the
// main installer), places the printer and scanner files by the system's
// version and language, adds the Windows 98 printer driver and stamps the
// device's USB id into the printer queue's key. MFPAddUsbPrinter runs when
// the device is plugged in: it starts the main installer while the queue is
// missing, else the scan-button utility's setup until that is installed.
#pragma once

#include <optional>
#include <string>

#include "platform/kernel/wintypes.h"

extern "C" {
// rundll32 entry points; none of the four arguments is read.
using PFN_RundllEntry = int(WINAPI*)(HWND window, HINSTANCE instance, LPSTR commandLine, int show);
}

namespace mfp::ruddle {

inline constexpr char kPrinterName[] = "MFP K770";
inline constexpr char kPrinterKey[] = "System\\CurrentControlSet\\Control\\Print\\Printers\\MFP K770";
inline constexpr char kInstallerFile[] = "mfp770.exe";
inline constexpr char kMruKey[] = "InstallLocationsMRU";
inline constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr char kScanUtilityName[] = "Clavetonix";
inline constexpr char kScanUtilityFolder[] = "C_Lavet";
inline constexpr char kDriverMonitor[] = "K770 Language Monitor";
// The printer driver's files that the driver's installation leaves in the
// printer driver folder (Windows 2000, XP) or the system folder, and
// CopyMFPFiles moves into the model folder, in this order.
inline constexpr const char* kDriverSupportFiles[] = {
    "VemoDpp.dll",  "HTTable.bin", "Stelvo.exe",   "Ravorir.rmp",  "colorsN.lut",  "Huetone.dll", "Pravik.dll",
    "Vemoalgn.out", "Vemocln.out", "Vemoaln6.out", "Vemoaln3.out", "Vemoalnk.out", "Vemohelp.chm"};

// Windows 98 or Me: the 9x platform with a minor version other than 0.
bool IsWin98OrMe();

// The language whose folders the placement takes (primary language of the
// id, with the Chinese split on the id's range).
enum class Language { TChinese, SChinese, German, Spanish, French, Italian, English };
inline constexpr Language kLanguages[] = {Language::TChinese, Language::SChinese, Language::German,
                                          Language::Spanish,  Language::French,   Language::Italian,
                                          Language::English};
Language InstallLanguage(LANGID id);

struct LanguageFolders {
  const char* word;  // the folders' language word ("German")
  const char* driverIni;
  const char* printerHelp;
  const char* scannerMessage;
  const char* scannerHelp;
  const char* windows98;
};
const LanguageFolders& FoldersOf(Language language);

// The add flow's installer argument and scanner files for a language id
// (nullopt: no argument and no files).
struct InstallerLanguage {
  const char* argument;
  const char* messageFile;
  const char* helpFile;
};
std::optional<InstallerLanguage> InstallerLanguageOf(LANGID id);

// "USB\VID_vvvv&PID_pppp\" of the device, upper-case hexadecimal.
std::string PidVidText(unsigned vendorId, unsigned productId);
// Writes PIDVID into the printer queue's key: 0, or the registry error of
// opening the key (nothing written while the queue does not exist) or of
// writing the value.
LONG WritePrinterUsbId();

// Copies folder\name over target\name and makes the copy's attributes
// normal; MoveInstallFile moves it, never replacing an existing target.
bool CopyInstallFile(const std::string& name, const std::string& from, const std::string& to);
bool MoveInstallFile(const std::string& name, const std::string& from, const std::string& to);

// The root ("D:\") of the first CD-ROM drive whose root holds `file`.
std::optional<std::string> FindInstallCd(const char* file);

// Source discovery's first two methods: each listed path (the system's
// setup source list, then the latest install location of the user's MRU),
// less one trailing backslash, is probed by copying path + `probe` to
// `probeTarget`; the first that copies is the result. `lastCandidate`
// keeps the last path tried, for the disk prompt's hint.
std::optional<std::string> SourceFromLists(const std::string& probe, const std::string& probeTarget,
                                           bool deleteProbe, std::string* lastCandidate);
// The main installer's folder: the lists, then the CD, then the disk prompt
// ("MFP Installer"); the installer found by a list or the prompt is
// probe-copied into the Windows folder, where the copy stays. Nothing, with
// the prompt's answer in *prompt, when the user does not give a path.
std::optional<std::string> FindInstallSource(UINT* prompt);

std::string WindowsFolder();
std::string SystemFolder();
std::string WithoutTrailingBackslash(std::string path);

int CopyMFPFiles();
int RunMainInstaller();
bool PrinterExists();
bool IsScanUtilityInstalled();
int AddUsbPrinter();

}  // namespace mfp::ruddle
