// mfp setup: makes a fresh machine root, installs the built deliverables
// under their Windows names into the folders the system expects, and writes
// the default data files.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/control.h"
#include "platform/kernel.h"
#include "setup/model_folder.h"
#include "tools/datagen/datagen.h"
#include "device/usb_ids.h"
#include "tools/mfp/commands.h"
#include "usbdriver/inf.h"

namespace mfp::cli {
namespace {

namespace fs = std::filesystem;

fs::path ProgramFolder() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  return fs::path(buf).parent_path();
}

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c < 0x80 ? c : '?');
  return out;
}

// The Windows folder of a manifest folder name.
std::optional<std::string> WindowsFolder(const std::string& folder, const platform::MachineSettings& s) {
  if (folder == "system") return Narrow(s.systemDirectory);
  if (folder == "model") return Narrow(s.systemDirectory) + "\\" + setup::kModelFolderName;
  if (folder == "driver2") return Narrow(s.printerDriverDirectory) + "\\2";
  if (folder == "windows") return Narrow(s.windowsDirectory);
  if (folder == "drivers") return Narrow(s.windowsDirectory) + "\\system32\\drivers";
  return std::nullopt;
}

// A root is only wiped when it is one: it holds machine.ini or is empty.
bool MakeFresh(const fs::path& root, std::string* error) {
  std::error_code ec;
  if (fs::exists(root, ec)) {
    if (!fs::is_directory(root, ec)) {
      *error = root.string() + " exists and is not a folder";
      return false;
    }
    if (!fs::exists(root / "machine.ini", ec) && !fs::is_empty(root, ec)) {
      *error = root.string() + " is not a machine root (no machine.ini) and is not empty; not touching it";
      return false;
    }
    fs::remove_all(root, ec);
    if (ec) {
      *error = "cannot clear " + root.string() + ": " + ec.message();
      return false;
    }
  }
  return true;
}

bool Place(const std::string& windowsPath, const fs::path* from, const std::vector<std::uint8_t>* bytes,
           std::string* error) {
  auto host = platform::HostPath(windowsPath);
  if (!host) {
    *error = "bad target " + windowsPath;
    return false;
  }
  std::error_code ec;
  fs::create_directories(host->parent_path(), ec);
  if (from) {
    fs::copy_file(*from, *host, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      *error = "cannot install " + from->string() + ": " + ec.message();
      return false;
    }
    fs::permissions(*host, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add, ec);
  } else {
    std::ofstream out(*host, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    if (!out) {
      *error = "cannot write " + host->string();
      return false;
    }
  }
  return true;
}

}  // namespace

int Setup(const Args& args) {
  platform::Flavour flavour = platform::Flavour::Windows2000;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--flavour" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      if (v == "98") {
        flavour = platform::Flavour::Windows98;
      } else if (v != "2000") {
        std::fprintf(stderr, "mfp setup: --flavour takes 98 or 2000\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "mfp setup: unknown option '%s'\n", args[i].c_str());
      return 2;
    }
  }
  fs::path root = platform::MachineRoot();
  std::string error;
  auto settings = platform::DefaultSettings(flavour);
  if (!MakeFresh(root, &error) || !platform::CreateMachineRoot(root, settings, &error)) {
    std::fprintf(stderr, "mfp setup: %s\n", error.c_str());
    return 1;
  }
  platform::SetMachineRoot(root);
  std::printf("machine root %s (%s)\n", root.c_str(), flavour == platform::Flavour::Windows98 ? "Windows 98" : "Windows 2000");

  std::ifstream manifest(ProgramFolder() / "deliverables.txt");
  if (!manifest) {
    std::fprintf(stderr, "mfp setup: no deliverables.txt beside mfp; build the project first\n");
    return 1;
  }
  int installed = 0;
  std::string line;
  while (std::getline(manifest, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string folder, name, built;
    std::getline(fields, folder, '\t');
    std::getline(fields, name, '\t');
    std::getline(fields, built);
    // The distribution folder's own files (the launcher) are not installed.
    if (folder == "cd") continue;
    auto target = WindowsFolder(folder, settings);
    if (!target || name.empty() || built.empty()) {
      std::fprintf(stderr, "mfp setup: bad manifest line: %s\n", line.c_str());
      return 1;
    }
    fs::path from(built);
    // The USB driver is built once and installed under the flavour's name.
    if (folder == "drivers") name = ospry::InfNamesFor(flavour == platform::Flavour::Windows98).driver;
    std::string windowsPath = *target + "\\" + name;
    if (!Place(windowsPath, &from, nullptr, &error)) {
      std::fprintf(stderr, "mfp setup: %s\n", error.c_str());
      return 1;
    }
    std::printf("  installed  %-48s %s\n", windowsPath.c_str(), from.filename().c_str());
    ++installed;
  }
  for (const auto& file : datagen::DefaultDataFiles()) {
    auto target = WindowsFolder(file.folder, settings);
    if (!target) {
      std::fprintf(stderr, "mfp setup: unknown folder '%s' for %s\n", file.folder.c_str(), file.name.c_str());
      return 1;
    }
    std::string windowsPath = *target + "\\" + file.name;
    if (!Place(windowsPath, nullptr, &file.bytes, &error)) {
      std::fprintf(stderr, "mfp setup: %s\n", error.c_str());
      return 1;
    }
    std::printf("  wrote      %-48s %zu bytes\n", windowsPath.c_str(), file.bytes.size());
    ++installed;
  }
  // The INF that binds the driver to the device, until the installer places it.
  {
    auto names = ospry::InfNamesFor(flavour == platform::Flavour::Windows98);
    std::vector<ospry::HardwareId> ids;
    for (const auto& m : device::kUsbModels) ids.push_back({m.vendorId, m.productId});
    std::string inf = ospry::GenerateInf(names, ids);
    std::vector<std::uint8_t> bytes(inf.begin(), inf.end());
    std::string windowsPath = Narrow(settings.windowsDirectory) + "\\Inf\\" + names.inf;
    if (!Place(windowsPath, nullptr, &bytes, &error)) {
      std::fprintf(stderr, "mfp setup: %s\n", error.c_str());
      return 1;
    }
    std::printf("  wrote      %-48s %zu bytes\n", windowsPath.c_str(), bytes.size());
    ++installed;
  }
  std::printf("%d files installed\n", installed);
  return 0;
}

}  // namespace mfp::cli
