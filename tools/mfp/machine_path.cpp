/*
 * Tells Windows paths from host paths by their first characters alone, and checks whether a folder
 * can take an output file. The check creates nothing, so opening the file can still fail later.
 */
#include "tools/mfp/machine_path.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"

namespace mfp::cli {

namespace fs = std::filesystem;

bool IsWindowsPath(const std::string& path) {
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') return true;
  return !path.empty() && path[0] == '\\';
}

std::optional<std::string> WindowsPathOfHost(const fs::path& host) { return platform::WindowsPath(host); }

bool HostFolderTakes(const fs::path& file, std::string* error) {
  // Made absolute so that a bare "out.png" has the current folder as its parent, not an empty
  // path.
  const fs::path host = fs::absolute(file);
  const fs::path folder = host.parent_path();
  std::error_code ec;
  if (host.filename().empty() || fs::is_directory(host, ec)) {
    *error = platform::ShownName(file.string()) + " names a folder, not a file";
    return false;
  }
  if (!fs::is_directory(folder, ec)) {
    *error = "the folder " + platform::ShownName(folder.string()) + " does not exist: make it first";
    return false;
  }
  // A new entry needs both write and search permission on the folder.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    *error = "cannot write into the folder " + platform::ShownName(folder.string()) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace mfp::cli
