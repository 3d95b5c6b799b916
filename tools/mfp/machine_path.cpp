#include "tools/mfp/machine_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "platform/machine/private_files.h"

namespace mfp::cli {

namespace fs = std::filesystem;

bool IsWindowsPath(const std::string& path) {
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') return true;
  return !path.empty() && path[0] == '\\';
}

std::optional<std::string> WindowsPathOfHost(const fs::path& host) { return platform::WindowsPath(host); }

std::optional<MachinePath> MachinePathFor(const std::string& given, const std::string& temporary, std::string* error) {
  if (IsWindowsPath(given)) return MachinePath{given, std::nullopt};
  const fs::path host = fs::absolute(given);
  if (auto windows = WindowsPathOfHost(host)) return MachinePath{*windows, std::nullopt};
  // Outside the machine: its folder must take the file before anything
  // is scanned.
  if (!HostFolderTakes(host, error)) return std::nullopt;
  return MachinePath{temporary + host.extension().string(), host};
}

bool HostFolderTakes(const fs::path& file, std::string* error) {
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
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    *error = "cannot write into the folder " + platform::ShownName(folder.string()) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool CopyOut(const std::string& windows, const fs::path& host, std::string* error) {
  const auto from = platform::HostPath(windows);
  std::error_code ec;
  if (!from || !fs::copy_file(*from, host, fs::copy_options::overwrite_existing, ec)) {
    *error = "cannot copy " + windows + " out to " + platform::ShownName(host.string()) + ": " +
             (ec ? ec.message() : "not a path of the machine");
    return false;
  }
  fs::remove(*from, ec);
  // The machine keeps its files to its owner; the copy out is made as the
  // user's other files are.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  fs::permissions(host, static_cast<fs::perms>(0666 & ~mask), ec);
  return true;
}

}  // namespace mfp::cli
