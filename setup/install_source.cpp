// What both exports share: the version and language choices, the USB id
// stamp, file placement and the search for the installation source.
#include <cstdio>
#include <cstring>

#include "device/usb_ids.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/registry.h"
#include "platform/setupapi/setupapi.h"
#include "setup/ruddle.h"

namespace mfp::ruddle {

// Answers what the installer's jobs need to know before they place files: the Windows family, the
// language's CD folders, and where the installation medium is. A LANGID becomes CD paths that
// begin with a backslash, so that they can follow a source whose trailing backslash has been cut.
// FindInstallSource drives the search and stops at the first hit: SourceFromLists tries the setup
// source list, then the user's latest location; FindInstallCd tries the CD drives; the disk prompt
// comes last. A listed path counts only when a file really copies from it.
bool IsWin98OrMe() {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v)) return false;
  // The minor version parts Windows 95 (4.0) from 98 (4.10) and Me (4.90). The platform test is
  // needed too, since XP is 5.1 and also has a minor version other than 0.
  return v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && v.dwMinorVersion != 0;
}

Language InstallLanguage(LANGID id) {
  switch (PRIMARYLANGID(id)) {
    // A LANGID holds the sublanguage above the ten primary bits, so this range is exactly
    // sublanguage 2: 0x0804 is simplified, while 0x0404 (sublanguage 1) and 0x0C04 (sublanguage 3)
    // take the traditional folders.
    case 4: return id >= 0x0800 && id <= 0x0BFF ? Language::SChinese : Language::TChinese;
    case 7: return Language::German;
    case 10: return Language::Spanish;
    case 12: return Language::French;
    case 16: return Language::Italian;
    default: return Language::English;
  }
}

const LanguageFolders& FoldersOf(Language language) {
  // The Windows 98 folders of German, Spanish, French and Italian are
  // spelled "Driver" on the CD.
  static constexpr LanguageFolders kFolders[] = {
      {"TChinese", "\\k770\\Drivers\\Printer\\TChinese", "\\K770\\Drivers\\Printer\\TChinese", "\\K770\\Drivers\\Scanner\\msg\\TChinese",
       "\\K770\\Drivers\\Scanner\\HELP\\TChinese", "\\k770\\Drivers\\Printer\\TChinese\\Win98"},
      {"SChinese", "\\k770\\Drivers\\Printer\\SChinese", "\\K770\\Drivers\\Printer\\SChinese", "\\K770\\Drivers\\Scanner\\msg\\SChinese",
       "\\K770\\Drivers\\Scanner\\HELP\\SChinese", "\\k770\\Drivers\\Printer\\SChinese\\Win98"},
      {"German", "\\k770\\Drivers\\Printer\\German", "\\K770\\Drivers\\Printer\\German", "\\K770\\Drivers\\Scanner\\msg\\German",
       "\\K770\\Drivers\\Scanner\\HELP\\German", "\\k770\\Driver\\Printer\\German\\Win98"},
      {"Spanish", "\\k770\\Drivers\\Printer\\Spanish", "\\K770\\Drivers\\Printer\\Spanish", "\\K770\\Drivers\\Scanner\\msg\\SPANISH",
       "\\K770\\Drivers\\Scanner\\HELP\\SPANISH", "\\k770\\Driver\\Printer\\Spanish\\Win98"},
      {"French", "\\k770\\Drivers\\Printer\\French", "\\K770\\Drivers\\Printer\\French", "\\K770\\Drivers\\Scanner\\msg\\French",
       "\\K770\\Drivers\\Scanner\\HELP\\French", "\\k770\\Driver\\Printer\\French\\Win98"},
      {"Italian", "\\k770\\Drivers\\Printer\\Italian", "\\K770\\Drivers\\Printer\\Italian", "\\K770\\Drivers\\Scanner\\msg\\ITALIAN",
       "\\K770\\Drivers\\Scanner\\HELP\\ITALIAN", "\\k770\\Driver\\Printer\\Italian\\Win98"},
      {"English", "\\k770\\Drivers\\Printer\\English", "\\K770\\Drivers\\Printer\\English", "\\K770\\Drivers\\Scanner\\DRIVER\\English",
       "\\K770\\Drivers\\Scanner\\HELP\\English", "\\k770\\Drivers\\Printer\\English\\Win98"},
  };
  // The enum value is the row index, so the rows must stay in the order of Language: German is 2
  // and picks the third row. A value put into the middle of the enum needs its row at the same
  // place.
  return kFolders[static_cast<int>(language)];
}

// Unlike InstallLanguage, this never falls back to English: an unknown language yields nullopt.
// Each argument starts with a blank because it directly follows the quoted program name.
std::optional<InstallerLanguage> InstallerLanguageOf(LANGID id) {
  const unsigned sub = SUBLANGID(id);
  switch (PRIMARYLANGID(id)) {
    case 4:
      if (sub == 1) {
        return InstallerLanguage{" ChineseTUSB", "\\K770\\Drivers\\Scanner\\Msg\\TChinese\\message.msg",
                                 "\\K770\\Drivers\\Scanner\\Help\\Tchinese\\TamraScan.chm"};
      }
      if (sub == 2) {
        return InstallerLanguage{" ChineseSUSB", "\\K770\\Drivers\\Scanner\\Msg\\SChinese\\message.msg",
                                 "\\K770\\Drivers\\Scanner\\Help\\Schinese\\TamraScan.chm"};
      }
      // Other Chinese sublanguages end here, so 0x0C04 gets no argument, though InstallLanguage
      // gives it the traditional folders.
      return std::nullopt;
    case 7:
      return InstallerLanguage{" GermanUSB", "\\K770\\Drivers\\Scanner\\Msg\\German\\message.msg",
                               "\\K770\\Drivers\\Scanner\\Help\\German\\TamraScan.chm"};
    case 9:
      return InstallerLanguage{" EnglishUSB", "\\K770\\Drivers\\Scanner\\Msg\\English\\message.msg",
                               "\\K770\\Drivers\\Scanner\\Help\\English\\TamraScan.chm"};
    case 10:
      return InstallerLanguage{" SpanishUSB", "\\K770\\Drivers\\Scanner\\Msg\\Spanish\\message.msg",
                               "\\K770\\Drivers\\Scanner\\Help\\Spanish\\TamraScan.chm"};
    case 12:
      return InstallerLanguage{" FrenchUSB", "\\K770\\Drivers\\Scanner\\Msg\\French\\message.msg",
                               "\\K770\\Drivers\\Scanner\\Help\\French\\TamraScan.chm"};
    case 16:
      return InstallerLanguage{" ItalianUSB", "\\K770\\Drivers\\Scanner\\Msg\\Italian\\message.msg",
                               "\\K770\\Drivers\\Scanner\\Help\\Italian\\TamraScan.chm"};
    default: return std::nullopt;
  }
}

std::string PidVidText(unsigned vendorId, unsigned productId) {
  char text[32];
  // The masks hold each id to four digits, so the text is 22 characters and its zero, which fits
  // the 32 bytes; 0x770 is padded to 0770.
  std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X\\", vendorId & 0xFFFFu, productId & 0xFFFFu);
  return text;
}

LONG WritePrinterUsbId() {
  HKEY key{};
  LONG e = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPrinterKey, 0, KEY_ALL_ACCESS, &key);
  if (e != ERROR_SUCCESS) return e;
  const std::string text = PidVidText(device::kDefaultUsbModel.vendorId, device::kDefaultUsbModel.productId);
  // Stored with its terminating zero, so that every reader of the value
  // finds the end of the text inside the data.
  e = RegSetValueExA(key, "PIDVID", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
  return e;
}

bool CopyInstallFile(const std::string& name, const std::string& from, const std::string& to) {
  const std::string target = to + "\\" + name;
  if (!CopyFileA((from + "\\" + name).c_str(), target.c_str(), FALSE)) return false;
  // CopyFileA carries the attributes over, and files on a CD are read-only; a read-only copy would
  // make a later copy over it fail.
  SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  return true;
}

bool MoveInstallFile(const std::string& name, const std::string& from, const std::string& to) {
  return MoveFileA((from + "\\" + name).c_str(), (to + "\\" + name).c_str()) != FALSE;
}

std::optional<std::string> FindInstallCd(const char* file) {
  char drives[MAX_PATH] = {};
  DWORD n = GetLogicalDriveStringsA(MAX_PATH, drives);
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  for (const char* root = drives; *root; root += std::strlen(root) + 1) {
    // The file name comes without a folder, so the CD's root is made the current directory first.
    // A drive with no disc in it refuses that and is passed over.
    if (GetDriveTypeA(root) != DRIVE_CDROM || !SetCurrentDirectoryA(root)) continue;
    OFSTRUCT info{};
    if (OpenFile(file, &info, OF_EXIST) != HFILE_ERROR) return std::string(root);
  }
  return std::nullopt;
}

std::string WindowsFolder() {
  char buffer[MAX_PATH] = {};
  UINT n = GetWindowsDirectoryA(buffer, MAX_PATH);
  // 0 is a failure and MAX_PATH or more a buffer too small; both give an empty string.
  return n && n < MAX_PATH ? std::string(buffer, n) : std::string();
}

std::string SystemFolder() {
  char buffer[MAX_PATH] = {};
  UINT n = GetSystemDirectoryA(buffer, MAX_PATH);
  return n && n < MAX_PATH ? std::string(buffer, n) : std::string();
}

std::string WithoutTrailingBackslash(std::string path) {
  if (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

namespace {

bool Probe(const std::string& path, const std::string& probe, const std::string& probeTarget, bool deleteProbe) {
  // Copying proves that the file can be read. FALSE asks for an overwrite; with TRUE, a copy left
  // by an earlier search would fail each candidate.
  if (!CopyFileA((path + probe).c_str(), probeTarget.c_str(), FALSE)) return false;
  if (deleteProbe) DeleteFileA(probeTarget.c_str());
  return true;
}

// The latest install location of the user's MRU: the value that MRUList's
// first letter names.
std::optional<std::string> LatestInstallLocation() {
  HKEY key{};
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kMruKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  char order[MAX_PATH] = {};
  // One byte of the zeroed buffer is held back, so the text ends in a zero even when the value was
  // stored without one.
  DWORD size = sizeof order - 1;
  std::optional<std::string> result;
  if (RegQueryValueExA(key, "MRUList", nullptr, nullptr, reinterpret_cast<LPBYTE>(order), &size) == ERROR_SUCCESS &&
      order[0]) {
    // MRUList orders one-letter value names, newest first: with "ca" the path is read from the
    // value "c".
    const char name[2] = {order[0], 0};
    char path[MAX_PATH] = {};
    size = sizeof path - 1;
    if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(path), &size) == ERROR_SUCCESS) {
      result = std::string(path);
    }
  }
  RegCloseKey(key);
  return result;
}

}  // namespace

std::optional<std::string> SourceFromLists(const std::string& probe, const std::string& probeTarget,
                                           bool deleteProbe, std::string* lastCandidate) {
  PCSTR* list = nullptr;
  UINT count = 0;
  std::optional<std::string> found;
  if (SetupQuerySourceListA(SRCLIST_SYSTEM, &list, &count)) {
    for (UINT i = 0; i < count && !found; ++i) {
      std::string path = WithoutTrailingBackslash(list[i] ? list[i] : "");
      *lastCandidate = path;
      if (Probe(path, probe, probeTarget, deleteProbe)) found = path;
    }
    // The list was allocated by the setup API and is released here; found holds its own copy of
    // the path and outlives it.
    SetupFreeSourceListA(&list, count);
  }
  if (found) return found;
  if (auto latest = LatestInstallLocation()) {
    std::string path = WithoutTrailingBackslash(*latest);
    *lastCandidate = path;
    // Reached only when no listed path copied. The MRU path has by now replaced the list's last
    // one in lastCandidate, so it becomes the prompt's hint.
    if (Probe(path, probe, probeTarget, deleteProbe)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> FindInstallSource(UINT* prompt) {
  const std::string probeTarget = WindowsFolder() + "\\" + kInstallerFile;
  std::string last;
  if (auto found = SourceFromLists(std::string("\\") + kInstallerFile, probeTarget, false, &last)) return found;
  if (auto cd = FindInstallCd("MFP770.exe")) return WithoutTrailingBackslash(*cd);
  char path[MAX_PATH] = {};
  DWORD needed = 0;
  *prompt = SetupCopyErrorA(HWND{}, "MFP Installer", "MFP CD", last.c_str(), kInstallerFile, probeTarget.c_str(),
                            GetLastError(), IDF_NOSKIP | IDF_NOCOMPRESSED, path, MAX_PATH, &needed);
  // *prompt is written only when the disk prompt is shown, so it has a meaning for the caller only
  // after a nullopt.
  if (*prompt != DPROMPT_SUCCESS) return std::nullopt;
  std::string source = WithoutTrailingBackslash(path);
  CopyFileA((source + "\\" + kInstallerFile).c_str(), probeTarget.c_str(), FALSE);
  return source;
}

}  // namespace mfp::ruddle
