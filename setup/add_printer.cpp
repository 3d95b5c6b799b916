// MFPAddUsbPrinter: the plug-and-play step that adds the printer. It starts
// the main installer while the printer queue is missing, else the
// scan-button utility's setup until that utility is installed.
#include <cstring>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/machine/registry.h"
#include "platform/setupapi/setupapi.h"
#include "platform/spooler/winspool.h"
#include "setup/ruddle.h"

namespace mfp::ruddle {
namespace {

// The program's path is quoted, so that a source folder with blanks in its
// name still names the program.
UINT Start(const std::string& program, const char* arguments = "") {
  return WinExec(("\"" + program + "\"" + arguments).c_str(), SW_SHOWNORMAL);
}

// The first `n` bytes of two ANSI texts alike without regard to the case of
// their letters; a lead byte of a double-byte character and its trail byte
// are compared as they are.
bool SamePrefixNoCase(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == 0 || y == 0) return x == y;
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool PrinterExists() {
  HANDLE printer{};
  if (!OpenPrinterA(kPrinterName, &printer, nullptr)) return false;
  ClosePrinter(printer);
  return true;
}

bool IsScanUtilityInstalled() {
  HKEY uninstall{};
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, &uninstall) != ERROR_SUCCESS) return false;
  bool found = false;
  for (DWORD i = 0; !found; ++i) {
    char name[256] = {};
    DWORD nameSize = sizeof name;
    if (RegEnumKeyExA(uninstall, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY entry{};
    if (RegOpenKeyExA(uninstall, name, 0, KEY_READ, &entry) != ERROR_SUCCESS) continue;
    char display[256] = {};
    DWORD size = sizeof display - 1;
    if (RegQueryValueExA(entry, "DisplayName", nullptr, nullptr, reinterpret_cast<LPBYTE>(display), &size) ==
        ERROR_SUCCESS) {
      found = SamePrefixNoCase(display, kScanUtilityName, std::strlen(kScanUtilityName));
    }
    RegCloseKey(entry);
  }
  RegCloseKey(uninstall);
  return found;
}

int RunMainInstaller() {
  if (PrinterExists()) return TRUE;
  const std::string windows = WindowsFolder();
  UINT prompt = 0;
  const std::optional<std::string> source = FindInstallSource(&prompt);
  if (!source) return static_cast<int>(prompt);
  const std::string& s = *source;
  SetCurrentDirectoryA(s.empty() ? "\\" : s.c_str());
  const auto language = InstallerLanguageOf(GetSystemDefaultLangID());
  const UINT started = Start(s + "\\" + kInstallerFile, language ? language->argument : "");
  if (!language) return static_cast<int>(started);
  const std::string target = windows + "\\Twain_32\\Tam77_00";
  CopyFileA((s + language->messageFile).c_str(), (target + "\\message.msg").c_str(), FALSE);
  return CopyFileA((s + language->helpFile).c_str(), (target + "\\TamraScan.chm").c_str(), FALSE);
}

int AddUsbPrinter() {
  WritePrinterUsbId();
  if (!PrinterExists()) return RunMainInstaller();
  if (IsScanUtilityInstalled()) return 1;

  const std::string windows = WindowsFolder();
  const std::string probeTarget = windows + "\\setup.exe";
  const std::string setupInFolder = std::string("\\") + kScanUtilityFolder + "\\setup.exe";
  std::string last;
  std::string folder;
  if (auto listed = SourceFromLists(setupInFolder, probeTarget, true, &last)) {
    folder = *listed + "\\" + kScanUtilityFolder;
  } else if (auto cd = FindInstallCd("MFP770.exe")) {
    folder = *cd + kScanUtilityFolder;
  } else {
    char path[MAX_PATH] = {};
    DWORD needed = 0;
    UINT answer = SetupCopyErrorA(HWND{}, "Clavetonix Installer", kScanUtilityName, last.c_str(), "setup.exe",
                                  probeTarget.c_str(), GetLastError(), IDF_NOSKIP | IDF_NOCOMPRESSED, path, MAX_PATH,
                                  &needed);
    if (answer != DPROMPT_SUCCESS) return static_cast<int>(answer);
    folder = WithoutTrailingBackslash(path);
  }
  SetCurrentDirectoryA(folder.c_str());
  return static_cast<int>(Start(folder + "\\setup.exe"));
}

}  // namespace mfp::ruddle
