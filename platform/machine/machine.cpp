#include "platform/machine/machine.h"

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <mutex>
#include <sstream>

#include "platform/kernel/paths.h"
#include "platform/kernel/text.h"
#include "platform/machine/private_files.h"

namespace mfp::platform {
namespace {

struct MachineState {
  std::mutex lock;
  std::shared_ptr<const Machine> current;
  std::filesystem::path root;  // empty: not chosen yet
};

MachineState& TheMachineState() {
  static auto* state = new MachineState;  // never destroyed: used by exit hooks
  return *state;
}

std::filesystem::path DefaultRoot() {
  const char* env = std::getenv("MFP_ROOT");
  std::filesystem::path root = env && *env ? std::filesystem::path(env) : std::filesystem::path("mfp-root");
  std::error_code ec;
  auto absolute = std::filesystem::absolute(root, ec);
  return ec ? root : absolute.lexically_normal();
}

std::string MachineTrim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

const char* FlavourName(Flavour f) { return f == Flavour::Windows98 ? "Windows 98" : "Windows 2000"; }

MachineSettings ReadSettings(const std::filesystem::path& root) {
  std::ifstream in(root / "machine.ini");
  MachineSettings s = DefaultSettings(Flavour::Windows2000);
  if (!in) return s;
  std::string line;
  bool inMachine = false;
  std::vector<std::pair<std::string, std::string>> values;
  while (std::getline(in, line)) {
    line = MachineTrim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      inMachine = EqualsNoCaseUtf8(MachineTrim(line.substr(1, line.find(']') - 1)), "machine");
      continue;
    }
    auto eq = line.find('=');
    if (!inMachine || eq == std::string::npos) continue;
    values.emplace_back(MachineTrim(line.substr(0, eq)), MachineTrim(line.substr(eq + 1)));
  }
  for (auto& [k, v] : values) {
    if (EqualsNoCaseUtf8(k, "flavour")) {
      s = DefaultSettings(EqualsNoCaseUtf8(v, "Windows 98") ? Flavour::Windows98 : Flavour::Windows2000);
    }
  }
  for (auto& [k, v] : values) {
    if (EqualsNoCaseUtf8(k, "version")) {
      if (auto version = VersionByName(v); version && FlavourOf(*version) == s.flavour) s.version = *version;
    } else if (EqualsNoCaseUtf8(k, "language")) {
      char* end = nullptr;
      unsigned long id = std::strtoul(v.c_str(), &end, 0);
      if (end && *end == 0 && id > 0 && id <= 0xFFFF) s.language = static_cast<LANGID>(id);
    } else if (EqualsNoCaseUtf8(k, "cdrom")) {
      s.cdDrives.clear();
      for (char c : v) {
        char lower = static_cast<char>(c | 0x20);
        if (lower >= 'd' && lower <= 'z') s.cdDrives += static_cast<char16_t>(lower - 'a' + 'A');
      }
    } else if (EqualsNoCaseUtf8(k, "ansi_code_page")) {
      UINT cp = static_cast<UINT>(std::strtoul(v.c_str(), nullptr, 10));
      if (cp == 1252 || cp == 28591 || cp == 65001) s.ansiCodePage = cp;
    } else if (EqualsNoCaseUtf8(k, "windows")) {
      s.windowsDirectory = Utf8ToUtf16(v);
    } else if (EqualsNoCaseUtf8(k, "system")) {
      s.systemDirectory = Utf8ToUtf16(v);
    } else if (EqualsNoCaseUtf8(k, "temp")) {
      s.tempDirectory = Utf8ToUtf16(v);
    } else if (EqualsNoCaseUtf8(k, "printer_drivers")) {
      s.printerDriverDirectory = Utf8ToUtf16(v);
    }
  }
  return s;
}

}  // namespace

namespace {
constexpr struct {
  WindowsVersion version;
  const char* name;
  Flavour flavour;
} kVersions[] = {
    {WindowsVersion::Windows95, "95", Flavour::Windows98},     {WindowsVersion::Windows98, "98", Flavour::Windows98},
    {WindowsVersion::WindowsMe, "me", Flavour::Windows98},     {WindowsVersion::WindowsNT4, "nt4", Flavour::Windows2000},
    {WindowsVersion::Windows2000, "2000", Flavour::Windows2000}, {WindowsVersion::WindowsXP, "xp", Flavour::Windows2000},
};
}  // namespace

const char* VersionName(WindowsVersion version) {
  for (const auto& v : kVersions)
    if (v.version == version) return v.name;
  return "2000";
}

std::optional<WindowsVersion> VersionByName(std::string_view name) {
  for (const auto& v : kVersions)
    if (EqualsNoCaseUtf8(std::string(name), v.name)) return v.version;
  return std::nullopt;
}

Flavour FlavourOf(WindowsVersion version) {
  for (const auto& v : kVersions)
    if (v.version == version) return v.flavour;
  return Flavour::Windows2000;
}

MachineSettings DefaultSettings(Flavour flavour) {
  MachineSettings s;
  s.flavour = flavour;
  s.version = flavour == Flavour::Windows98 ? WindowsVersion::Windows98 : WindowsVersion::Windows2000;
  if (flavour == Flavour::Windows98) {
    s.windowsDirectory = u"C:\\WINDOWS";
    s.systemDirectory = u"C:\\WINDOWS\\SYSTEM";
    s.tempDirectory = u"C:\\WINDOWS\\TEMP";
    s.printerDriverDirectory = u"C:\\WINDOWS\\SYSTEM";
  } else {
    s.windowsDirectory = u"C:\\WINNT";
    s.systemDirectory = u"C:\\WINNT\\system32";
    s.tempDirectory = u"C:\\WINNT\\TEMP";
    s.printerDriverDirectory = u"C:\\WINNT\\system32\\spool\\drivers\\w32x86";
  }
  return s;
}

std::shared_ptr<const Machine> CurrentMachine() {
  auto& st = TheMachineState();
  std::lock_guard lock(st.lock);
  if (!st.current) {
    if (st.root.empty()) st.root = DefaultRoot();
    auto m = std::make_shared<Machine>();
    m->root = st.root;
    m->settings = ReadSettings(st.root);
    st.current = m;
  }
  return st.current;
}

UINT CurrentAnsiCodePage() { return CurrentMachine()->settings.ansiCodePage; }

std::filesystem::path MachineFile(const std::filesystem::path& name) { return CurrentMachine()->root / name; }

std::filesystem::path MachineRoot() { return CurrentMachine()->root; }

void SetMachineRoot(const std::filesystem::path& root) {
  auto& st = TheMachineState();
  std::error_code ec;
  auto absolute = std::filesystem::absolute(root, ec);
  {
    std::lock_guard lock(st.lock);
    st.root = ec ? root : absolute.lexically_normal();
    st.current.reset();
  }
  // Processes started from here live on the same machine.
  setenv("MFP_ROOT", MachineRoot().c_str(), 1);
  ResetCurrentDirectory();
}

MachineSettings CurrentSettings() { return CurrentMachine()->settings; }

bool CreateMachineRoot(const std::filesystem::path& root, const MachineSettings& settings, std::string* error) {
  std::error_code ec;
  if (!MakePrivateFolders(root, &ec)) {
    if (error) *error = "cannot create " + root.string() + ": " + ec.message();
    return false;
  }
  {
    std::ostringstream out;
    out << "; The simulated machine: its Windows version, ANSI code page and folders.\n"
        << "[machine]\n"
        << "flavour=" << FlavourName(settings.flavour) << "\n"
        << "version=" << VersionName(settings.version) << "\n"
        << "language=0x" << std::hex << std::setw(4) << std::setfill('0') << settings.language << std::dec << "\n"
        << "cdrom=" << Utf16ToUtf8(settings.cdDrives) << "\n"
        << "ansi_code_page=" << settings.ansiCodePage << "\n"
        << "windows=" << Utf16ToUtf8(settings.windowsDirectory) << "\n"
        << "system=" << Utf16ToUtf8(settings.systemDirectory) << "\n"
        << "temp=" << Utf16ToUtf8(settings.tempDirectory) << "\n"
        << "printer_drivers=" << Utf16ToUtf8(settings.printerDriverDirectory) << "\n";
    if (!WritePrivateFile(root / "machine.ini", out.str())) {
      if (error) *error = "cannot write " + (root / "machine.ini").string();
      return false;
    }
  }
  // The Windows folder's Inf folder is part of every installed system.
  const std::u16string inf = settings.windowsDirectory + u"\\Inf";
  for (const auto* dir : {&settings.windowsDirectory, &inf, &settings.systemDirectory, &settings.tempDirectory,
                          &settings.printerDriverDirectory}) {
    DWORD code = 0;
    auto full = NormalizeWindowsPath(*dir, u"C:\\", &code);
    if (!full) {
      if (error) *error = "bad folder in settings: " + Utf16ToUtf8(*dir);
      return false;
    }
    auto host = HostPathUnder(root, *full);
    if (!MakePrivateFolders(host, &ec)) {
      if (error) *error = "cannot create " + host.string() + ": " + ec.message();
      return false;
    }
  }
  return true;
}

}  // namespace mfp::platform
