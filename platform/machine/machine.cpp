/*
 * Keeps one read-only snapshot of the simulated machine, its root folder and settings, and checks
 * or builds that root on disk. CurrentMachine makes the snapshot under a mutex on first use,
 * parsing machine.ini over built-in defaults, and the small getters read through it.
 * SetMachineRoot drops the snapshot, so the next reader loads the new root's file.
 * CreateMachineRoot writes the same keys that ReadSettings parses, so a key must be added or
 * renamed in both. It works on the root it is given and leaves a snapshot already loaded as it is.
 */
#include "platform/machine/machine.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/kernel/paths.h"
#include "platform/kernel/shown_name.h"
#include "platform/kernel/text.h"
#include "platform/machine/private_files.h"

namespace mfp::platform {
namespace {

// The lock guards both fields. A null current means machine.ini is still to be read; a Machine
// once published is const, so callers holding an old pointer keep a consistent view after a root
// change.
struct MachineState {
  std::mutex lock;
  std::shared_ptr<const Machine> current;
  std::filesystem::path root;  // empty: not chosen yet
};

MachineState& TheMachineState() {
  static auto* state = new MachineState;  // never destroyed: used by exit hooks
  return *state;
}

// An unset or empty MFP_ROOT gives mfp-root under the working directory. The path is made absolute
// so that a later chdir cannot move the root; from /home/u it becomes /home/u/mfp-root.
std::filesystem::path DefaultRoot() {
  const char* env = std::getenv("MFP_ROOT");
  std::filesystem::path root = env && *env ? std::filesystem::path(env) : std::filesystem::path("mfp-root");
  std::error_code ec;
  auto absolute = std::filesystem::absolute(root, ec);
  return ec ? root : absolute.lexically_normal();
}

std::string MachineTrim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  // Without this return a blank string would reach substr with npos as its start, which throws.
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// This text goes into machine.ini, where ReadSettings looks for "Windows 98" and takes any other
// value as Windows 2000.
const char* FlavourName(Flavour f) { return f == Flavour::Windows98 ? "Windows 98" : "Windows 2000"; }

// machine.ini's text; empty when it is missing, a link or not the user's.
std::string ReadMachineIni(const std::filesystem::path& root) {
  std::string text;
  const int fd = OpenPrivateFile(root / "machine.ini", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  // The size is tested before each read, so the text can pass 1 MiB by less than one chunk. An
  // interrupted read is tried again; any other error ends the loop and keeps what was read so far.
  for (ssize_t n; text.size() < (1u << 20) && (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Lines outside [machine], lines without '=' and unknown keys are skipped, and a value that fails
// its check leaves the default. An empty text therefore yields the plain Windows 2000 settings.
// When a key is repeated, the last valid line wins.
MachineSettings ReadSettings(const std::filesystem::path& root) {
  std::istringstream in(ReadMachineIni(root));
  MachineSettings s = DefaultSettings(Flavour::Windows2000);
  std::string line;
  bool inMachine = false;
  std::vector<std::pair<std::string, std::string>> values;
  while (std::getline(in, line)) {
    line = MachineTrim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // For "[machine]" the bracket is at 8, so 7 characters are taken from position 1. With no
      // closing bracket the count is huge and substr takes the rest of the line, so "[machine"
      // opens the section too.
      inMachine = EqualsNoCaseUtf8(MachineTrim(line.substr(1, line.find(']') - 1)), "machine");
      continue;
    }
    auto eq = line.find('=');
    if (!inMachine || eq == std::string::npos) continue;
    values.emplace_back(MachineTrim(line.substr(0, eq)), MachineTrim(line.substr(eq + 1)));
  }
  // The flavour needs a pass of its own because DefaultSettings replaces the whole struct: in a
  // single pass, a flavour line below a windows line would wipe out the folder just read.
  for (auto& [k, v] : values) {
    if (EqualsNoCaseUtf8(k, "flavour")) {
      s = DefaultSettings(EqualsNoCaseUtf8(v, "Windows 98") ? Flavour::Windows98 : Flavour::Windows2000);
    }
  }
  for (auto& [k, v] : values) {
    if (EqualsNoCaseUtf8(k, "version")) {
      // A version of the other flavour is ignored: flavour=Windows 98 with version=xp stays at
      // Windows 98.
      if (auto version = VersionByName(v); version && FlavourOf(*version) == s.flavour) s.version = *version;
    } else if (EqualsNoCaseUtf8(k, "language")) {
      char* end = nullptr;
      // Base 0 accepts both 0x0409 and 1033. An empty value parses as 0, which the range check
      // refuses, and trailing text is refused through end.
      unsigned long id = std::strtoul(v.c_str(), &end, 0);
      if (end && *end == 0 && id > 0 && id <= 0xFFFF) s.language = static_cast<LANGID>(id);
    } else if (EqualsNoCaseUtf8(k, "cdrom")) {
      // Cleared first, so an empty value means no CD drives. Setting bit 0x20 lowers ASCII
      // letters, and anything outside d to z is dropped: "e:, F" gives "EF".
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
// The one table behind the three lookups below. The names are stored in machine.ini, so changing
// one makes existing files fall back to their flavour's default version. A new version needs a row
// here, or VersionName and FlavourOf treat it as Windows 2000.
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

// Only the flavour, version and folders are set here; language, CD drives and code page keep the
// initial values of MachineSettings.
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

// The file is read with the lock held, so threads racing on the first call wait and share one
// object. The same pointer comes back until the root is set again, which the machine database
// relies on when it compares pointers to reuse its connection.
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

// The name must be relative: joining an absolute path with / would discard the root.
std::filesystem::path MachineFile(const std::filesystem::path& name) { return CurrentMachine()->root / name; }

std::filesystem::path MachineRoot() { return CurrentMachine()->root; }

void SetMachineRoot(const std::filesystem::path& root) {
  auto& st = TheMachineState();
  std::error_code ec;
  auto absolute = std::filesystem::absolute(root, ec);
  {
    // The lock must end with this block, because MachineRoot below takes the same non-recursive
    // mutex through CurrentMachine. That call also loads the new root's settings at once.
    std::lock_guard lock(st.lock);
    st.root = ec ? root : absolute.lexically_normal();
    st.current.reset();
  }
  // Processes started from here live on the same machine.
  setenv("MFP_ROOT", MachineRoot().c_str(), 1);
  ResetCurrentDirectory();
}

MachineSettings CurrentSettings() { return CurrentMachine()->settings; }

namespace {

// "alice, uid 1001", or "uid 1001" for a user without a name.
std::string UserText(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  const std::string number = "uid " + std::to_string(uid);
  // getpwuid_r returns 0 with a null result for an unknown user, so both are tested. The name
  // points into buffer, which must outlive its use.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
    return ShownName(found->pw_name) + ", " + number;
  }
  return number;
}

// The mask strips the file type bits: 040755 becomes "0755".
std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

// The owner check and the mode change go through one descriptor, so both act on the same folder
// even if the path is renamed in between. The caller must pass a non-null why; it stays empty on
// success, and that is the result.
bool MakeFolderPrivate(const std::filesystem::path& folder, std::string* why) {
  why->clear();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    *why = PrivateFileError(errno);
  } else if (st.st_uid != ::geteuid()) {
    *why = "it belongs to another user (" + UserText(st.st_uid) + ")";
  } else if (::fchmod(fd, kPrivateFolderMode) != 0) {
    *why = PrivateFileError(errno);
  }
  if (fd >= 0) ::close(fd);
  return why->empty();
}

RootCheck CheckMachineRoot(std::string* why) {
  const std::filesystem::path root = MachineRoot();
  const std::string shown = ShownName(root.string());
  const uid_t me = ::geteuid();
  struct stat link {};
  // lstat looks at the link itself, so its owner can be judged before stat follows it. Only a path
  // with nothing there counts as missing, and why is then left untouched.
  if (::lstat(root.c_str(), &link) != 0) {
    if (errno == ENOENT) return RootCheck::kMissing;
    *why = "the machine root " + shown + " cannot be reached: " + PrivateFileError(errno);
    return RootCheck::kRefused;
  }
  // A link of the user's own is followed, as any program follows it; one
  // of another user could lead anywhere.
  if (S_ISLNK(link.st_mode) && link.st_uid != me) {
    *why = "the machine root " + shown + " is a symbolic link of another user (" + UserText(link.st_uid) +
           "), not yours (" + UserText(me) + "): not followed";
    return RootCheck::kRefused;
  }
  struct stat st {};
  // A link whose target is gone passes lstat and fails here, so it is refused and not reported as
  // missing.
  if (::stat(root.c_str(), &st) != 0) {
    *why = "the machine root " + shown + " cannot be reached: " + PrivateFileError(errno);
    return RootCheck::kRefused;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = "the machine root " + shown + " is not a folder";
    return RootCheck::kRefused;
  }
  if (st.st_uid != me) {
    *why = "the machine root " + shown + " belongs to another user (" + UserText(st.st_uid) + "; mode " +
           ModeText(st.st_mode) + "), not to you (" + UserText(me) + "): refused; set MFP_ROOT to a root of your own";
    return RootCheck::kRefused;
  }
  // Tested after ownership, so kWritable always concerns a folder of the user's own. Mode 0775 has
  // the group write bit and is caught; 0755 passes, since reading by others is allowed.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    *why = "the machine root " + shown + " (yours: " + UserText(st.st_uid) + "; mode " + ModeText(st.st_mode) +
           ") lets its group or others write into it: refused; `chmod 700` it, or make it afresh with "
           "`mfp setup --force`";
    return RootCheck::kWritable;
  }
  return RootCheck::kOwn;
}

// A failure returns at once and leaves in place whatever was already made. The error pointer may
// be null.
bool CreateMachineRoot(const std::filesystem::path& root, const MachineSettings& settings, std::string* error) {
  std::error_code ec;
  if (!MakePrivateFolders(root, &ec)) {
    if (error) *error = "cannot create " + ShownName(root.string()) + ": " + ec.message();
    return false;
  }
  // The root folder itself is the owner's alone, also one that was there
  // (empty) before: nobody else may rename its folders away or put files
  // of their own into it.
  if (std::string why; !MakeFolderPrivate(root, &why)) {
    if (error) *error = "cannot make " + ShownName(root.string()) + " private: " + why;
    return false;
  }
  {
    // The language is written as 0x and four hex digits, a form the base 0 parse in ReadSettings
    // takes back; std::dec then returns the stream to decimal for the code page.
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
    if (!WritePrivateFile(root / "machine.ini", out.str(), kPrivateFileMode, &ec)) {
      if (error) {
        *error = "cannot write " + ShownName((root / "machine.ini").string()) + ": " + PrivateFileError(ec.value());
      }
      return false;
    }
  }
  // The Windows folder's Inf folder is part of every installed system.
  const std::u16string inf = settings.windowsDirectory + u"\\Inf";
  // The list holds pointers, which is why inf is a named variable. With the Windows 98 defaults
  // the system and printer folders are the same path, so MakePrivateFolders must accept a folder
  // that already exists.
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
      if (error) *error = "cannot create " + ShownName(host.string()) + ": " + ec.message();
      return false;
    }
  }
  return true;
}

}  // namespace mfp::platform
