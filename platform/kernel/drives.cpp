// Drives of the machine root (C: the fixed disk, CD-ROM drives from the
// machine's settings, media mounted into them) and the 16-bit OpenFile.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/kernel/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/text.h"
#include "platform/machine/machine.h"

namespace mfp::platform {
namespace {

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool IsCdDrive(char16_t letter) { return CurrentMachine()->settings.cdDrives.find(Upper(letter)) != std::u16string::npos; }

// The letter must be A to Z in either case: D and d both give <root>/d.
std::filesystem::path DriveFolder(const std::filesystem::path& root, char16_t letter) {
  return root / std::string(1, static_cast<char>(Upper(letter) - u'A' + 'a'));
}

bool FolderExists(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// C:, every CD-ROM drive (with a medium or not) and every other letter that
// has a folder, in order.
std::u16string DriveLetters() {
  auto machine = CurrentMachine();
  std::u16string letters;
  for (char16_t c = u'A'; c <= u'Z'; ++c) {
    if (c == u'C' || IsCdDrive(c) || FolderExists(DriveFolder(machine->root, c))) letters += c;
  }
  return letters;
}

template <class C>
DWORD DriveStrings(DWORD size, C* buffer) {
  std::u16string list;
  for (char16_t c : DriveLetters()) {
    list += c;
    list += u":\\";
    list += u'\0';
  }
  // Without the closing NUL of the list.
  const DWORD needed = static_cast<DWORD>(list.size() + 1);
  // With drives C and D the list is "C:\", NUL, "D:\", NUL: 8 characters, 9 with the closing NUL.
  // A buffer of 9 is filled and 8 returned; a smaller or null one is left untouched and 9
  // returned, so a result above `size` tells the caller what to allocate.
  if (!buffer || size < needed) return needed;
  for (std::size_t i = 0; i < list.size(); ++i) buffer[i] = static_cast<C>(list[i]);
  buffer[list.size()] = 0;
  return static_cast<DWORD>(list.size());
}

// An empty root stands for the current directory's drive. Otherwise only the forms "D:" and "D:\"
// are accepted; "D:\dir" gives DRIVE_NO_ROOT_DIR.
UINT DriveType(std::u16string_view root) {
  char16_t letter = 0;
  if (root.empty()) {
    letter = CurrentDirectoryPath().empty() ? u'C' : CurrentDirectoryPath()[0];
  } else {
    if (root.size() < 2 || root[1] != u':' || Upper(root[0]) < u'A' || Upper(root[0]) > u'Z') return DRIVE_NO_ROOT_DIR;
    if (root.size() > 3 || (root.size() == 3 && root[2] != u'\\')) return DRIVE_NO_ROOT_DIR;
    letter = Upper(root[0]);
  }
  // Asked before the folder test, so that a CD-ROM drive keeps its type whether or not a folder
  // stands behind it.
  if (IsCdDrive(letter)) return DRIVE_CDROM;
  if (letter == u'C' || FolderExists(DriveFolder(CurrentMachine()->root, letter))) return DRIVE_FIXED;
  return DRIVE_NO_ROOT_DIR;
}

}  // namespace

}  // namespace mfp::platform

using namespace mfp::platform;

extern "C" {

DWORD WINAPI GetLogicalDriveStringsA(DWORD size, LPSTR buffer) { return DriveStrings(size, buffer); }
DWORD WINAPI GetLogicalDriveStringsW(DWORD size, LPWSTR buffer) { return DriveStrings(size, buffer); }
UINT WINAPI GetDriveTypeA(LPCSTR root) { return DriveType(root ? Wide(root) : std::u16string()); }
UINT WINAPI GetDriveTypeW(LPCWSTR root) { return DriveType(root ? std::u16string(root) : std::u16string()); }

HFILE WINAPI OpenFile(LPCSTR path, LPOFSTRUCT info, UINT style) {
  if (!path || !info) return Fail(ERROR_INVALID_PARAMETER, HFILE_ERROR);
  std::memset(info, 0, sizeof *info);
  info->cBytes = static_cast<BYTE>(sizeof *info);
  DWORD error = 0;
  auto mapped = MapPath(Wide(path), &error);
  // A path that cannot be mapped is not reported here; the open below fails on it and supplies
  // nErrCode.
  if (mapped) {
    std::string full = Utf16ToAnsi(mapped->windows);
    // Cut one short of the field, so that the zero left by memset ends the text.
    std::size_t n = std::min(full.size(), static_cast<std::size_t>(OFS_MAXPATHNAME - 1));
    std::memcpy(info->szPathName, full.data(), n);
    // Three characters make the root: "C:\dir\a.txt" becomes "C:\", the longest form DriveType
    // accepts.
    info->fFixedDisk = DriveType(mapped->windows.substr(0, 3)) == DRIVE_FIXED;
  }
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    info->nErrCode = static_cast<WORD>(GetLastError());
    return HFILE_ERROR;
  }
  if (style & OF_EXIST) {
    // OF_EXIST only asks whether the file opens: the 1 returned is no handle, and there is nothing
    // to close.
    CloseHandle(h);
    return 1;
  }
  return static_cast<HFILE>(h.value);
}

}  // extern "C"
