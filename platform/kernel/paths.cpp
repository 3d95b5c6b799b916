#include "platform/kernel/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/kernel/text.h"
#include "platform/machine/machine.h"

namespace mfp::platform {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsForbidden(char16_t c) {
  return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

struct CwdState {
  std::mutex lock;
  std::u16string cwd;
};

CwdState& Cwd() {
  static auto* state = new CwdState;
  return *state;
}

std::u16string StartupDirectory() {
  const char* env = std::getenv("MFP_CWD");
  if (env && *env) {
    DWORD code = 0;
    if (auto full = NormalizeWindowsPath(Utf8ToUtf16(env), u"C:\\", &code)) return *full;
  }
  return u"C:\\";
}

struct Entry {
  std::string name;
  bool exists = false;
};

// The entry of folder `dir` (a host path without a trailing slash) named
// `name` without regard to case; the exact name wins, else the first match
// in directory order sorted by name. Without a match: `name`, which does
// not exist. `scratch` holds the joined path between calls. With
// `exactMissing` the caller has found that the exact name is not there.
Entry MatchEntry(const std::string& dir, std::string name, std::string& scratch, bool exactMissing = false) {
  struct stat st;
  auto exists = [&](const std::string& entry) {
    scratch.assign(dir).append(1, '/').append(entry);
    return ::lstat(scratch.c_str(), &st) == 0;
  };
  if (!exactMissing && exists(name)) return {std::move(name), true};
  // The folder's entries straight into a buffer on the stack: most lookups
  // of a name that is not there end here, and opendir would allocate a
  // buffer of its own for each.
  const int fd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {std::move(name), false};
  std::string best;
  alignas(dirent64) char buffer[8192];
  for (ssize_t n; (n = ::getdents64(fd, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      at += e->d_reclen;
      std::string_view entry = e->d_name;
      if (entry == "." || entry == "..") continue;
      if (EqualsNoCaseUtf8(entry, name) && (best.empty() || entry < best)) best = entry;
    }
  }
  ::close(fd);
  if (best.empty()) return {std::move(name), false};
  const bool found = exists(best);
  return {std::move(best), found};
}

}  // namespace

std::optional<std::u16string> NormalizeWindowsPath(std::u16string_view path, std::u16string_view current,
                                                   DWORD* error) {
  auto fail = [&](DWORD code) -> std::optional<std::u16string> {
    if (error) *error = code;
    return std::nullopt;
  };
  if (path.empty()) return fail(ERROR_PATH_NOT_FOUND);
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == u'?' && IsSeparator(path[3])) {
    path.remove_prefix(4);
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    return fail(ERROR_BAD_PATHNAME);  // UNC shares and device names are not files of the root
  }

  std::u16string drive;
  // Views into `path` and `current`, which outlive this call.
  std::vector<std::u16string_view> parts;
  parts.reserve(16);
  auto pushComponents = [&](std::u16string_view text) -> bool {
    std::size_t i = 0;
    while (i <= text.size()) {
      std::size_t j = i;
      while (j < text.size() && !IsSeparator(text[j])) ++j;
      std::u16string_view c = text.substr(i, j - i);
      if (c.empty() || c == u".") {
        // nothing
      } else if (c == u"..") {
        if (parts.empty()) {
          if (error) *error = ERROR_ACCESS_DENIED;  // would leave the drive and the machine root
          return false;
        }
        parts.pop_back();
      } else {
        for (char16_t ch : c) {
          if (IsForbidden(ch)) {
            if (error) *error = ERROR_INVALID_NAME;
            return false;
          }
        }
        parts.push_back(c);
      }
      i = j + 1;
    }
    return true;
  };

  bool hasDrive = path.size() >= 2 && path[1] == u':';
  if (hasDrive) {
    char16_t letter = FoldCase(path[0]);
    if (letter < u'A' || letter > u'Z') return fail(ERROR_INVALID_DRIVE);
    drive.assign(1, letter);
    path.remove_prefix(2);
    // "C:name" is relative to the drive's root here: one current folder.
  } else {
    if (current.size() < 2 || current[1] != u':') return fail(ERROR_PATH_NOT_FOUND);
    drive.assign(1, FoldCase(current[0]));
    if (path.empty() || !IsSeparator(path[0])) {
      if (!pushComponents(current.substr(2))) return std::nullopt;
    }
  }
  if (!pushComponents(path)) return std::nullopt;

  std::size_t length = 3 + parts.size();
  for (std::u16string_view c : parts) length += c.size();
  std::u16string full;
  full.reserve(length);
  full.append(drive).append(u":\\");
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) full += u'\\';
    full.append(parts[k]);
  }
  return full;
}

std::filesystem::path HostPathUnder(const std::filesystem::path& root, std::u16string_view fullPath) {
  // fullPath is "X:\..." from NormalizeWindowsPath. The host path is built
  // as one string: each component is matched against the folder so far.
  std::string host = root.native();
  while (!host.empty() && host.back() == '/') host.pop_back();  // "/" becomes ""
  std::string scratch;
  // The exact path first, since the exact name of each component wins: when
  // it exists, it is the match, found with one look instead of one for each
  // component. Else, when its folder exists exactly, only the last name is
  // looked for (a new file of a known folder).
  {
    std::string exact = host;
    exact.append(1, '/').append(1, static_cast<char>(fullPath[0] - u'A' + 'a'));
    if (fullPath.size() > 3) exact.append(1, '/').append(Utf16ToUtf8(fullPath.substr(3)));
    std::replace(exact.begin() + static_cast<std::ptrdiff_t>(host.size()), exact.end(), '\\', '/');
    struct stat st;
    if (::lstat(exact.c_str(), &st) == 0) return std::filesystem::path(std::move(exact));
    const std::size_t slash = exact.rfind('/');
    if (slash >= host.size() + 2) {
      std::string folder = exact.substr(0, slash);
      if (::lstat(folder.c_str(), &st) == 0) {
        Entry match = MatchEntry(folder, exact.substr(slash + 1), scratch, true);
        return std::filesystem::path(folder.append(1, '/').append(match.name));
      }
    }
  }
  host.append(1, '/').append(MatchEntry(host, std::string(1, static_cast<char>(fullPath[0] - u'A' + 'a')), scratch).name);
  std::u16string_view rest = fullPath.substr(3);
  bool exists = true;
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t j = rest.find(u'\\', i);
    if (j == std::u16string_view::npos) j = rest.size();
    std::string name = Utf16ToUtf8(rest.substr(i, j - i));
    if (exists) {
      Entry match = MatchEntry(host, std::move(name), scratch);
      exists = match.exists;
      name = std::move(match.name);
    }
    host.append(1, '/').append(name);
    i = j + 1;
  }
  return std::filesystem::path(std::move(host));
}

std::optional<MappedPath> MapPath(std::u16string_view path, DWORD* error) {
  auto full = NormalizeWindowsPath(path, CurrentDirectoryPath(), error);
  if (!full) return std::nullopt;
  return MappedPath{*full, HostPathUnder(CurrentMachine()->root, *full)};
}

std::optional<std::u16string> WindowsPathOf(const std::filesystem::path& host) {
  auto root = CurrentMachine()->root;
  std::error_code ec;
  auto rel = std::filesystem::weakly_canonical(host, ec).lexically_relative(std::filesystem::weakly_canonical(root, ec));
  if (ec || rel.empty()) return std::nullopt;
  auto it = rel.begin();
  std::string driveDir = it->string();
  if (driveDir.size() != 1 || driveDir[0] < 'a' || driveDir[0] > 'z') return std::nullopt;
  std::u16string out(1, static_cast<char16_t>(driveDir[0] - 'a' + u'A'));
  out += u":\\";
  bool first = true;
  for (++it; it != rel.end(); ++it) {
    if (it->string() == "..") return std::nullopt;
    if (!first) out += u'\\';
    out += Utf8ToUtf16(it->string());
    first = false;
  }
  return out;
}

std::u16string CurrentDirectoryPath() {
  auto& st = Cwd();
  std::lock_guard lock(st.lock);
  if (st.cwd.empty()) st.cwd = StartupDirectory();
  return st.cwd;
}

bool SetCurrentDirectoryPath(std::u16string_view path, DWORD* error) {
  auto mapped = MapPath(path, error);
  if (!mapped) return false;
  struct stat st;
  if (::stat(mapped->host.c_str(), &st) != 0) {
    if (error) *error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (error) *error = ERROR_DIRECTORY;
    return false;
  }
  auto& cwd = Cwd();
  std::lock_guard lock(cwd.lock);
  cwd.cwd = mapped->windows;
  return true;
}

void ResetCurrentDirectory() {
  auto& st = Cwd();
  std::lock_guard lock(st.lock);
  st.cwd.clear();
}

std::u16string_view FileNamePart(std::u16string_view path) {
  auto pos = path.find_last_of(u"\\/:");
  return pos == std::u16string_view::npos ? path : path.substr(pos + 1);
}

std::u16string JoinWindowsPath(std::u16string_view dir, std::u16string_view name) {
  std::u16string out(dir);
  if (!out.empty() && !IsSeparator(out.back())) out += u'\\';
  out += name;
  return out;
}

}  // namespace mfp::platform

namespace mfp::platform {

std::optional<std::filesystem::path> HostPath(std::u16string_view windowsPath) {
  DWORD error = 0;
  auto mapped = MapPath(windowsPath, &error);
  if (!mapped) return std::nullopt;
  return mapped->host;
}

std::optional<std::filesystem::path> HostPath(std::string_view windowsPathUtf8) {
  return HostPath(Utf8ToUtf16(windowsPathUtf8));
}

std::optional<std::string> WindowsPath(const std::filesystem::path& host) {
  auto windows = WindowsPathOf(std::filesystem::absolute(host));
  if (!windows) return std::nullopt;
  return Utf16ToUtf8(*windows);
}

}  // namespace mfp::platform
