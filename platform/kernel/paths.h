// Windows paths on the machine root: C:\WINNT\system32\vantil.dll is
// <root>/c/WINNT/system32/vantil.dll, each existing component found without
// regard to case.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/kernel/wintypes.h"

namespace mfp::platform {

// The full form "C:\A\B" of a path, relative ones taken from `current`
// (itself full). "." and ".." are resolved; a ".." above the drive's root,
// a UNC or device path, a bad drive or a character that Windows forbids in
// names is refused with the Win32 error in *error.
std::optional<std::u16string> NormalizeWindowsPath(std::u16string_view path, std::u16string_view current,
                                                   DWORD* error);

// The host path of a full Windows path under `root`: existing components are
// matched case-insensitively (the exact name first), the rest are kept.
std::filesystem::path HostPathUnder(const std::filesystem::path& root, std::u16string_view fullPath);

struct MappedPath {
  std::u16string windows;        // full Windows path
  std::filesystem::path host;    // host path under the machine root
};
// Both forms of a caller's path, relative to the process's current directory.
std::optional<MappedPath> MapPath(std::u16string_view path, DWORD* error);

// The Windows form of a host path under the machine root, if it is one.
std::optional<std::u16string> WindowsPathOf(const std::filesystem::path& host);

std::u16string CurrentDirectoryPath();
bool SetCurrentDirectoryPath(std::u16string_view path, DWORD* error);
// Back to the start-up current directory ($MFP_CWD, else C:\).
void ResetCurrentDirectory();

// The file name part of a Windows path.
std::u16string_view FileNamePart(std::u16string_view path);
std::u16string JoinWindowsPath(std::u16string_view dir, std::u16string_view name);

}  // namespace mfp::platform
