// mfp setup: makes a fresh machine root, installs the built deliverables
// under their Windows names into the folders the system expects, and writes
// the default data files.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "device/usb_ids.h"
#include "platform/kernel/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "platform/machine/private_files.h"
#include "platform/machine/registry.h"
#include "platform/service/channel.h"
#include "platform/wdm/remote.h"
#include "setup/model_folder.h"
#include "tools/datagen/datagen.h"
#include "tools/mfp/commands.h"
#include "tools/mfp/distribution.h"
#include "tools/mfp/printed_sheets.h"
#include "usbdriver/inf.h"

namespace mfp::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOcrProgramFolder = "C:\\Program Files\\Sprint";

std::string SetupNarrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c < 0x80 ? c : '?');
  return out;
}

// The Windows folder of a manifest folder name.
std::optional<std::string> WindowsFolder(const std::string& folder, const platform::MachineSettings& s) {
  if (folder == "system") return SetupNarrow(s.systemDirectory);
  if (folder == "model") return SetupNarrow(s.systemDirectory) + "\\" + setup::kModelFolderName;
  if (folder == "driver2") return SetupNarrow(s.printerDriverDirectory) + "\\2";
  if (folder == "windows") return SetupNarrow(s.windowsDirectory);
  if (folder == "drivers") return SetupNarrow(s.windowsDirectory) + "\\system32\\drivers";
  if (folder == "twain") return SetupNarrow(s.windowsDirectory) + "\\Twain_32\\Tam77_00";
  if (folder == "os") return SetupNarrow(s.systemDirectory);
  // Other makers' programs that the system starts: the OCR program and a
  // destination application.
  if (folder == "app_sprint") return std::string(kOcrProgramFolder);
  if (folder == "app_viewer") return std::string("C:\\Program Files\\Viewer");
  return std::nullopt;
}

// The OCR program's App Paths entry, as its own installer makes it: the
// default value is the program's full path, "Path" its folder.
bool RegisterOcrProgram(std::string* error) {
  const std::string program = std::string(kOcrProgramFolder) + "\\sprint.exe";
  HKEY key{};
  LONG e = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\sprint.exe", 0,
                           nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (e == ERROR_SUCCESS) {
    e = RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                       static_cast<DWORD>(program.size() + 1));
    if (e == ERROR_SUCCESS)
      e = RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(kOcrProgramFolder),
                         static_cast<DWORD>(std::strlen(kOcrProgramFolder) + 1));
    RegCloseKey(key);
  }
  if (e != ERROR_SUCCESS) {
    *error = "cannot register " + program + " under App Paths (" + platform::DescribeError(e) + ")";
    return false;
  }
  std::printf("  registered %s under App Paths\n", program.c_str());
  return true;
}

// A root that does not exist or is empty is made; an existing one is only
// erased when it is one (it holds machine.ini) and `force` says so, after
// its services have ended. Refused, it is left as it was: so is a folder
// of another user's, empty or not (the folder the root becomes must be the
// user's own, which setup then makes private).
bool MakeFresh(const fs::path& root, bool force, std::string* error) {
  std::error_code ec;
  platform::SetMachineRoot(root);
  const platform::RootCheck check = platform::CheckMachineRoot(error);
  if (check == platform::RootCheck::kMissing) return true;
  if (check == platform::RootCheck::kRefused) return false;
  error->clear();
  if (fs::is_empty(root, ec)) {
    // Private first, then empty still: nothing another user put into it
    // meanwhile becomes part of the machine.
    if (std::string why; !platform::MakeFolderPrivate(root, &why)) {
      *error = "cannot make " + platform::ShownName(root.string()) + " private: " + why;
      return false;
    }
    if (fs::is_empty(root, ec)) return true;
    *error = platform::ShownName(root.string()) + " was empty, but files came into it: not touching it";
    return false;
  }
  if (!fs::exists(root / "machine.ini", ec)) {
    *error = platform::ShownName(root.string()) + " is not a machine root (no machine.ini) and is not empty; not touching it";
    return false;
  }
  if (!force) {
    *error = platform::ShownName(root.string()) +
             " is a machine root already: `mfp setup --force` makes it afresh (erasing its C:\\ and all in it), "
             "or set MFP_ROOT to a new folder";
    return false;
  }
  // The old machine's services would go on serving a root that is gone.
  std::string ignored;
  for (const char* service : {"spooler", "kernel"}) platform::StopService(service, &ignored);
  // A stopped service may still write its last lines as the folder goes:
  // the clearing is tried again for a little while.
  for (int attempt = 0; attempt < 20; ++attempt) {
    ec.clear();
    fs::remove_all(root, ec);
    if (!ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (ec) {
    *error = "cannot clear " + platform::ShownName(root.string()) + ": " + ec.message();
    return false;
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
  // Built files are programs and libraries that run from the root; the
  // rest are data. Either is the owner's alone.
  std::error_code ec;
  platform::MakePrivateFolders(host->parent_path(), &ec);
  if (from) {
    if (!platform::CopyPrivateFile(*from, *host, platform::kPrivateProgramMode, &ec)) {
      *error = "cannot install " + from->string() + ": " + ec.message();
      return false;
    }
  } else if (!platform::WritePrivateFile(
                 *host, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                 platform::kPrivateFileMode, &ec)) {
    *error = "cannot write " + platform::ShownName(host->string()) + ": " + ec.message();
    return false;
  }
  return true;
}

// Places the built files of the manifest's `folders` (all but the
// distribution folder's when empty); 0, or the exit code of a failure.
int PlaceFromManifest(const platform::MachineSettings& settings, platform::Flavour flavour,
                      std::initializer_list<const char*> folders, int* count = nullptr) {
  std::string error;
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
    if (folder == "cd" || folder == "cd_utility") continue;
    if (folders.size() && std::find(folders.begin(), folders.end(), folder) == folders.end()) continue;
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
  if (count) *count = installed;
  return 0;
}

// Today's direct placement of every built and generated file, without the
// installer.
int CopyBuiltFiles(const platform::MachineSettings& settings, platform::Flavour flavour) {
  std::string error;
  int installed = 0;
  if (int failed = PlaceFromManifest(settings, flavour, {}, &installed)) return failed;
  if (!RegisterOcrProgram(&error)) {
    std::fprintf(stderr, "mfp setup: %s\n", error.c_str());
    return 1;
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
    std::string windowsPath = SetupNarrow(settings.windowsDirectory) + "\\Inf\\" + names.inf;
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

// The language of --language: a name or a language id ("0x0407").
std::optional<LANGID> LanguageOption(const std::string& v) {
  static const std::pair<const char*, LANGID> kNames[] = {
      {"en", 0x0409}, {"de", 0x0407}, {"fr", 0x040C}, {"es", 0x0C0A}, {"it", 0x0410},
      {"zh-tw", 0x0404}, {"zh-cn", 0x0804}, {"zh-hk", 0x0C04}, {"ja", 0x0411}};
  for (auto [name, id] : kNames)
    if (v == name) return id;
  char* end = nullptr;
  unsigned long id = std::strtoul(v.c_str(), &end, 0);
  if (end && *end == 0 && id > 0 && id <= 0xFFFF) return static_cast<LANGID>(id);
  return std::nullopt;
}

// Runs a program of the machine to its end; its exit code, or -1.
long RunProgram(const std::string& commandLine) {
  std::string line = commandLine;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, "C:\\", &startup, &process)) return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return static_cast<long>(code);
}

// The installed files of a folder of the Windows tree, for the summary.
int CountFiles(const std::string& windowsPath) {
  auto host = platform::HostPath(windowsPath);
  std::error_code ec;
  int n = 0;
  if (host && fs::is_directory(*host, ec)) {
    for (auto it = fs::recursive_directory_iterator(*host, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      n += it->is_regular_file(ec) ? 1 : 0;
    }
  }
  return n;
}

int Install(const platform::MachineSettings& settings, platform::Flavour flavour, const fs::path& root);

constexpr const char* kSetupUsage = "usage: mfp setup [--flavour 98|me|2000|xp] [--language ID] [--copy] [--force]\n";

int SetupUsage(const std::string& problem) {
  std::fprintf(stderr, "mfp setup: %s\n%s", problem.c_str(), kSetupUsage);
  return 2;
}

}  // namespace

int Setup(const Args& args) {
  platform::WindowsVersion version = platform::WindowsVersion::Windows2000;
  LANGID language = 0x0409;
  bool copy = false, force = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args.IsOperand(i)) {
      return SetupUsage("it takes no '" + platform::ShownName(args[i]) + "'");
    } else if (args[i] == "--flavour") {
      const std::string v = i + 1 < args.size() ? args[++i] : "";
      auto named = platform::VersionByName(v);
      if (!named || (v != "98" && v != "me" && v != "2000" && v != "xp"))
        return SetupUsage("--flavour takes 98, me, 2000 or xp");
      version = *named;
    } else if (args[i] == "--language") {
      auto id = LanguageOption(i + 1 < args.size() ? args[++i] : "");
      if (!id) return SetupUsage("--language takes en, de, fr, es, it, zh-tw, zh-cn, zh-hk, ja or an id");
      language = *id;
    } else if (args[i] == "--copy") {
      copy = true;
    } else if (args[i] == "--force") {
      force = true;
    } else {
      return SetupUsage(UnknownOption(args[i]));
    }
  }
  const platform::Flavour flavour = platform::FlavourOf(version);
  fs::path root = platform::MachineRoot();
  std::string error;
  auto settings = platform::DefaultSettings(flavour);
  settings.version = version;
  settings.language = language;
  settings.cdDrives = u"D";
  if (!MakeFresh(root, force, &error)) {
    std::fprintf(stderr, "mfp setup: %s\n", error.c_str());
    return 1;
  }
  // From here on the root is this setup's: one that fails goes again.
  auto unmake = [&] {
    std::string ignored;
    for (const char* service : {"spooler", "kernel"}) platform::StopService(service, &ignored);
    std::error_code ec;
    fs::remove_all(root, ec);
  };
  if (!platform::CreateMachineRoot(root, settings, &error)) {
    std::fprintf(stderr, "mfp setup: %s\n", error.c_str());
    unmake();
    return 1;
  }
  platform::SetMachineRoot(root);
  std::printf("machine root %s (Windows %s, language 0x%04X)\n", platform::ShownName(root.string()).c_str(),
              platform::VersionName(version),
              static_cast<unsigned>(language));
  const int code = copy ? CopyBuiltFiles(settings, flavour) : Install(settings, flavour, root);
  // A machine that was not set up whole is no machine: it goes, so that
  // the next setup starts afresh.
  if (code != 0) unmake();
  return code;
}

namespace {

// The installation as a user makes it: the system's own programs, the CD
// in D: and its launcher, the device plugged in once; 0, or the exit code
// of a failure.
int Install(const platform::MachineSettings& settings, platform::Flavour flavour, const fs::path& root) {
  std::string error;

  // The system's own programs, and the other makers' programs it starts.
  if (int failed = PlaceFromManifest(settings, flavour, {"os", "app_sprint", "app_viewer"})) return failed;
  if (!RegisterOcrProgram(&error)) {
    std::fprintf(stderr, "mfp setup: %s\n", error.c_str());
    return 1;
  }
  // The CD in D:, its launcher run as a user would, then the device's
  // plug-and-play step that adds the printer.
  if (!LayOutDistribution(root / "d", &error)) {
    std::fprintf(stderr, "mfp setup: %s\n", error.c_str());
    return 1;
  }
  std::printf("  CD in D: (%d files)\n", CountFiles("D:\\"));
  const long launched = RunProgram("\"D:\\SETUP.EXE\"");
  std::printf("  D:\\SETUP.EXE ended with %ld\n", launched);
  if (launched != 0) {
    // The machine goes with the failure: its boxes are shown here.
    std::string stopped, last;
    const auto boxes = BoxLines(0, &stopped, &last);
    if (stopped.empty()) stopped = last;
    std::fprintf(stderr, "mfp setup: the installation failed: %s\n",
                 stopped.empty() ? ("D:\\SETUP.EXE ended with " + std::to_string(launched)).c_str() : stopped.c_str());
    for (const auto& box : boxes) std::printf("box  %s\n", box.c_str());
    return 1;
  }
  // The device plugged in: its first installation runs the INF's add step
  // (MFPAddUsbPrinter), which starts the scan-button utility's setup without
  // waiting for it; the machine is ready once that has left its uninstall
  // entry (a process still writing to the machine would race the next mfp
  // command). The device is pulled out again: `mfp device plug` plugs it to
  // print.
  std::string text;
  if (wdm::KernelHostControl("plug K770", &text, true) != 0) {
    std::fprintf(stderr, "mfp setup: the device cannot be plugged: %s\n", text.c_str());
    return 1;
  }
  std::printf("  the device K770 plugged: its installation runs the printer's add step\n");
  bool utility = false;
  for (int i = 0; i < 1200 && !utility; ++i) {
    HKEY key{};
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Clavetonix", 0,
                      KEY_READ, &key) == ERROR_SUCCESS) {
      RegCloseKey(key);
      utility = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::printf(utility ? "  the scan-button utility is installed\n"
                      : "  the scan-button utility's setup did not finish (mfp transcript shows its boxes)\n");
  wdm::KernelHostControl("unplug", &text, false);
  platform::StopService("kernel", &error);
  error.clear();
  // The colour grids are not the installer's.
  int grids = 0;
  for (const auto& file : datagen::DefaultDataFiles()) {
    if (!IsGridFile(file.name)) continue;
    std::string windowsPath = SetupNarrow(settings.systemDirectory) + "\\" + file.name;
    if (!Place(windowsPath, nullptr, &file.bytes, &error)) {
      std::fprintf(stderr, "mfp setup: %s\n", error.c_str());
      return 1;
    }
    ++grids;
  }
  std::printf("  %d colour grid files in %s\n", grids, SetupNarrow(settings.systemDirectory).c_str());
  std::printf("%d files in %s\n", CountFiles(SetupNarrow(settings.windowsDirectory)), SetupNarrow(settings.windowsDirectory).c_str());
  return 0;
}

}  // namespace

}  // namespace mfp::cli
