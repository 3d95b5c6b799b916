// mfp770.exe: the driver package's main installer, outside the system. It
// does the package's own setup that the installer library leaves to it:
// the package's files into their folders (the printer driver's files where
// the spooler's driver installation leaves them, for the library to move
// into the model folder), the language monitor, the printer queue
// "MFP K770" on USB001, and then the library's CopyMFPFiles through
// rundll32. Its language argument (" GermanUSB", ...) is recorded under
// HKLM\Software\MFP770 Setup, value "Language".
//
// The package is <source>\K770\Package: files.ini's section [Files] lists
// "<name>=<folder>" lines, the file being <source>\K770\Package\<folder>\<name>;
// the folders are those of the build's manifest (system, model, driver2,
// windows).
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/machine/registry.h"
#include "platform/spooler/winspool.h"
#include "setup/ruddle.h"

namespace {

std::string Folder(const char* kind) {
  char buffer[MAX_PATH] = {};
  UINT n = std::string(kind) == "windows" ? GetWindowsDirectoryA(buffer, MAX_PATH) : GetSystemDirectoryA(buffer, MAX_PATH);
  return std::string(buffer, n);
}

bool IsNt5() {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  GetVersionExA(&v);
  return v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion == 5;
}

void MakeFolders(const std::string& path) {
  for (std::size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1)) {
    CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
  }
  CreateDirectoryA(path.c_str(), nullptr);
}

// Where a package file goes on this machine.
std::string Target(const std::string& folder, const std::string& name) {
  const std::string system = Folder("system");
  char driver[MAX_PATH] = {};
  DWORD needed = 0;
  GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(driver), MAX_PATH, &needed);
  if (folder == "system") return system;
  if (folder == "windows") return Folder("windows");
  if (folder == "driver2") return std::string(driver) + "\\2";
  if (folder == "model") {
    // The driver's own files wait where the spooler's installation leaves
    // them; the installer library moves them into the model folder.
    for (const char* moved : mfp::ruddle::kDriverSupportFiles) {
      if (lstrcmpiA(moved, name.c_str()) == 0) return IsNt5() ? system + "\\spool\\drivers\\w32x86\\2" : system;
    }
    return system + "\\K770";
  }
  return {};
}

std::string Source() {
  char self[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(HMODULE{}, self, MAX_PATH);
  std::string path(self, n);
  return path.substr(0, path.rfind('\\'));
}

void RecordLanguage(const std::string& argument) {
  HKEY key{};
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\MFP770 Setup", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  RegSetValueExA(key, "Language", 0, REG_SZ, reinterpret_cast<const BYTE*>(argument.c_str()),
                 static_cast<DWORD>(argument.size() + 1));
  RegCloseKey(key);
}

int PlacePackage(const std::string& source) {
  const std::string package = source + "\\K770\\Package";
  std::vector<char> lines(65536, 0);
  DWORD n = GetPrivateProfileSectionA("Files", lines.data(), static_cast<DWORD>(lines.size()),
                                      (package + "\\files.ini").c_str());
  int missing = 0;
  for (const char* line = lines.data(); line < lines.data() + n && *line; line += std::strlen(line) + 1) {
    std::string entry = line;
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = entry.substr(0, eq), folder = entry.substr(eq + 1);
    const std::string target = Target(folder, name);
    if (target.empty()) continue;
    MakeFolders(target);
    if (!CopyFileA((package + "\\" + folder + "\\" + name).c_str(), (target + "\\" + name).c_str(), FALSE)) ++missing;
  }
  return missing;
}

}  // namespace

int main() {
  std::string line = GetCommandLineA();
  // The argument follows the (quoted) program name.
  std::size_t at = line[0] == '"' ? line.find('"', 1) + 1 : line.find(' ');
  RecordLanguage(at == std::string::npos || at >= line.size() ? std::string() : line.substr(at));

  const std::string source = Source();
  PlacePackage(source);
  const std::string system = Folder("system");
  // The installer library runs from the package too.
  CopyFileA((source + "\\K770\\Package\\system\\Ruddle.dll").c_str(), (system + "\\Ruddle.dll").c_str(), FALSE);

  std::string monitorName = mfp::ruddle::kDriverMonitor, dll = "Vemomona.dll";
  MONITOR_INFO_2A monitor{monitorName.data(), nullptr, dll.data()};
  AddMonitorA(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor));

  // The printer driver's record with its language monitor (a version-3
  // driver on the NT systems).
  std::string driverName = mfp::ruddle::kPrinterName, driverFile, datatype = "RAW", nt = "Windows NT x86",
              w9x = "Windows 4.0";
  DRIVER_INFO_3A record{};
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  GetVersionExA(&v);
  const bool onNt = v.dwPlatformId == VER_PLATFORM_WIN32_NT;
  driverFile = onNt ? "SindraUm.dll" : "Ridur.drv";
  record.cVersion = onNt ? 3 : 0x400;
  record.pName = driverName.data();
  record.pEnvironment = onNt ? nt.data() : w9x.data();
  record.pDriverPath = record.pDataFile = record.pConfigFile = driverFile.data();
  record.pMonitorName = monitorName.data();
  record.pDefaultDataType = datatype.data();
  AddPrinterDriverA(nullptr, 3, reinterpret_cast<LPBYTE>(&record));

  std::string printer = mfp::ruddle::kPrinterName, port = "USB001", driver = mfp::ruddle::kPrinterName;
  PRINTER_INFO_2A info{};
  info.pPrinterName = printer.data();
  info.pPortName = port.data();
  info.pDriverName = driver.data();
  HANDLE queue = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (queue) ClosePrinter(queue);

  char command[] = "rundll32.exe Ruddle.dll,CopyMFPFiles";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return 2;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return static_cast<int>(code);
}
