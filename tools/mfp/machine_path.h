// The paths a user gives mfp for the machine's programs: a Windows path of
// the machine (C:\scan.png) stands as it is; a host path under the machine
// root is that file's Windows path (C:\ is $MFP_ROOT/c).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace mfp::cli {

// Whether the text is a Windows path ("C:\...", "c:/...", "\\server\...",
// "\folder") rather than a host path.
bool IsWindowsPath(const std::string& path);

// The Windows path of a host file under the machine root (on a drive's
// folder), nullopt for one outside it.
std::optional<std::string> WindowsPathOfHost(const std::filesystem::path& host);

// Whether a host file can be made: its folder is there and takes new files;
// false with one line.
bool HostFolderTakes(const std::filesystem::path& file, std::string* error);

}  // namespace mfp::cli
