// The paths a user gives mfp for the machine's programs: a Windows path of
// the machine (C:\scan.png) stands as it is; a host path under the machine
// root is that file's Windows path (C:\ is $MFP_ROOT/c); any other host
// path is written through a temporary file in the machine's temporary
// folder and copied out once the program is done.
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

struct MachinePath {
  std::string windows;  // what the machine's program is given
  std::optional<std::filesystem::path> copyOut;  // the host file it is copied to afterwards
};

// Where a file the user names (to be written by a program of the machine)
// goes: a Windows path or a host path under the root as its Windows path;
// another host path through `temporary` (a Windows path in the machine's
// temporary folder, to which the given name's extension is added), copied
// out afterwards. Nullopt with one line when the host file's folder does
// not take it.
std::optional<MachinePath> MachinePathFor(const std::string& given, const std::string& temporary, std::string* error);

// Whether a host file can be made: its folder is there and takes new files;
// false with one line.
bool HostFolderTakes(const std::filesystem::path& file, std::string* error);

// Copies a file the machine's program wrote (a Windows path) out to its
// host file, and removes the machine's copy; false with one line.
bool CopyOut(const std::string& windows, const std::filesystem::path& host, std::string* error);

}  // namespace mfp::cli
