// INI files: GetPrivateProfile* and WritePrivateProfile*.
//
// A file is read whole, as ANSI bytes in the machine's code page, or as
// UTF-16LE when it begins with the byte-order mark, and taken as lines
// (CR LF, LF, CR or NUL end a line). After trimming blanks (spaces, tabs):
// an empty line is blank; a line starting with ';' is a comment; a line
// starting with '[' heads the section named up to the ']'; any other line
// is an entry, its key before the first '=' (the whole line when there is
// none) and its value after it, both trimmed. Names compare without regard
// to case; the first section and the first entry of a name count.
//
// A write reads the file again under an exclusive lock on it, changes its
// lines, writes them to a temporary file in the same folder and renames
// that over the file: readers see the old file or the new one, never half
// of one, and two writers do not lose each other's changes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/kernel/files.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/private_files.h"

namespace mfp::platform {
namespace {

// Larger files are refused rather than read into memory.
constexpr std::size_t kMaxFileBytes = 64u << 20;

struct IniFile {
  std::vector<std::u16string> lines;
  bool utf16 = false;
  std::u16string newline = u"\r\n";  // what the file uses, kept when it is written
};

enum class LineKind { Blank, Comment, Section, Entry };

struct IniLine {
  LineKind kind = LineKind::Blank;
  std::u16string_view name;   // section name or key
  std::u16string_view value;  // entries
  bool hasEquals = false;
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

IniLine Classify(std::u16string_view text) {
  IniLine line;
  auto t = Trim(text);
  if (t.empty()) return line;
  if (t[0] == u';') {
    line.kind = LineKind::Comment;
  } else if (t[0] == u'[') {
    line.kind = LineKind::Section;
    line.name = Trim(t.substr(1, t.find(u']') - 1));  // to the end when there is no ']'
  } else {
    line.kind = LineKind::Entry;
    auto eq = t.find(u'=');
    line.hasEquals = eq != std::u16string_view::npos;
    line.name = Trim(t.substr(0, eq));
    if (line.hasEquals) line.value = Trim(t.substr(eq + 1));
  }
  return line;
}

IniFile Decode(std::string_view bytes) {
  IniFile file;
  std::u16string text;
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    file.utf16 = true;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
  } else {
    text = AnsiToUtf16(bytes);
  }
  bool newlineSeen = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c != u'\r' && c != u'\n' && c != 0) continue;
    file.lines.emplace_back(text, start, i - start);
    bool crlf = c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
    if (!newlineSeen && c != 0) {
      file.newline = crlf ? u"\r\n" : std::u16string(1, c);
      newlineSeen = true;
    }
    if (crlf) ++i;
    start = i + 1;
  }
  if (start < text.size()) file.lines.emplace_back(text, start);
  return file;
}

std::string Encode(const IniFile& file) {
  std::u16string text;
  for (const auto& line : file.lines) text += line + file.newline;
  if (!file.utf16) return Utf16ToAnsi(text);
  std::string bytes = "\xFF\xFE";
  bytes.reserve(2 + text.size() * 2);
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// A file name without a folder lives in the Windows folder; no name at all
// is win.ini.
std::u16string IniPath(std::u16string name) {
  if (name.empty()) name = u"win.ini";
  if (FileNamePart(name).size() != name.size()) return name;
  return JoinWindowsPath(CurrentMachine()->settings.windowsDirectory, name);
}

// The file's lines; nullopt when it cannot be read (missing, opened without
// read sharing, too large).
std::optional<IniFile> Load(std::u16string_view path, DWORD* error) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes, error, kMaxFileBytes)) {
    if (*error == ERROR_FILE_TOO_LARGE) *error = ERROR_NOT_ENOUGH_MEMORY;
    return std::nullopt;
  }
  return Decode(bytes);
}

// The lines of a section: [body, end) after its header.
struct Section {
  std::size_t header;
  std::size_t body;
  std::size_t end;
};

std::optional<Section> FindSection(const IniFile& file, std::u16string_view name) {
  const auto& lines = file.lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    IniLine line = Classify(lines[i]);
    if (line.kind != LineKind::Section || !EqualsNoCase(line.name, name)) continue;
    std::size_t end = i + 1;
    while (end < lines.size() && Classify(lines[end]).kind != LineKind::Section) ++end;
    return Section{i, i + 1, end};
  }
  return std::nullopt;
}

std::optional<std::size_t> FindKey(const IniFile& file, const Section& section, std::u16string_view key) {
  for (std::size_t i = section.body; i < section.end; ++i) {
    IniLine line = Classify(file.lines[i]);
    if (line.kind == LineKind::Entry && EqualsNoCase(line.name, key)) return i;
  }
  return std::nullopt;
}

// Past the last non-blank line of a section: where new lines go, so that
// blank lines before the next section stay there.
std::size_t ContentEnd(const IniFile& file, const Section& section) {
  std::size_t end = section.end;
  while (end > section.body && Classify(file.lines[end - 1]).kind == LineKind::Blank) --end;
  return end;
}

// Names in the order of their first line, each once whatever its case: a
// set of the folded names keeps the listing linear in the file's length.
class NameList {
 public:
  void Add(std::u16string_view name) {
    if (seen_.insert(FoldCase(name)).second) names_.emplace_back(name);
  }
  std::vector<std::u16string> Take() { return std::move(names_); }

 private:
  std::vector<std::u16string> names_;
  std::unordered_set<std::u16string> seen_;
};

std::vector<std::u16string> SectionNames(const IniFile& file) {
  NameList names;
  for (const auto& text : file.lines) {
    IniLine line = Classify(text);
    if (line.kind == LineKind::Section) names.Add(line.name);
  }
  return names.Take();
}

std::vector<std::u16string> KeyNames(const IniFile& file, const Section& section) {
  NameList names;
  for (std::size_t i = section.body; i < section.end; ++i) {
    IniLine line = Classify(file.lines[i]);
    if (line.kind == LineKind::Entry) names.Add(line.name);
  }
  return names.Take();
}

// The section's lines as GetPrivateProfileSection gives them: each
// non-blank line trimmed, entries as key=value, comments as they stand.
std::vector<std::u16string> SectionLines(const IniFile& file, const Section& section) {
  std::vector<std::u16string> out;
  for (std::size_t i = section.body; i < section.end; ++i) {
    IniLine line = Classify(file.lines[i]);
    if (line.kind == LineKind::Blank) continue;
    if (line.kind == LineKind::Entry && line.hasEquals) {
      out.push_back(std::u16string(line.name) + u"=" + std::u16string(line.value));
    } else {
      out.emplace_back(Trim(file.lines[i]));
    }
  }
  return out;
}

std::u16string_view StripQuotes(std::u16string_view v) {
  if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

// ---- Results into the caller's buffer ----

// A NUL-separated list with a second NUL at its end. Returns the characters
// copied without the final NUL, or size - 2 when the list is cut short (the
// buffer still ends with two NULs).
template <class C>
DWORD PutList(const std::vector<std::u16string>& items, C* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  std::basic_string<C> all;
  for (const auto& item : items) {
    if (item.empty()) continue;  // it would end the list early
    all += TextAs<C>(item);
    all += C(0);
  }
  if (all.size() < size) {
    std::copy(all.begin(), all.end(), buffer);
    buffer[all.size()] = 0;
    if (all.empty() && size >= 2) buffer[1] = 0;
    return static_cast<DWORD>(all.size());
  }
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  std::copy(all.begin(), all.begin() + (size - 2), buffer);
  buffer[size - 2] = 0;
  buffer[size - 1] = 0;
  return size - 2;
}

// One string, cut to size - 1 characters when it does not fit.
template <class C>
DWORD PutTruncated(std::u16string_view text, C* buffer, DWORD size) {
  return static_cast<DWORD>(CopyTruncated<C>(TextAs<C>(text), buffer, size));
}

// ---- Reading ----

template <class C>
DWORD GetString(const C* section, const C* key, const C* defaultValue, C* buffer, DWORD size, const C* fileName) {
  DWORD error = 0;
  auto file = Load(IniPath(Wide(fileName)), &error);
  if (!section) return PutList(file ? SectionNames(*file) : std::vector<std::u16string>{}, buffer, size);
  auto found = file ? FindSection(*file, Wide(section)) : std::nullopt;
  if (!key) return PutList(found ? KeyNames(*file, *found) : std::vector<std::u16string>{}, buffer, size);
  if (found) {
    if (auto at = FindKey(*file, *found, Wide(key))) return PutTruncated(StripQuotes(Classify(file->lines[*at]).value), buffer, size);
  }
  // No such file, section or key: the default, with ERROR_FILE_NOT_FOUND
  // as the last error.
  std::u16string fallback = Wide(defaultValue);
  while (!fallback.empty() && IsBlank(fallback.back())) fallback.pop_back();
  DWORD n = PutTruncated(fallback, buffer, size);
  SetError(ERROR_FILE_NOT_FOUND);
  return n;
}

template <class C>
UINT GetInt(const C* section, const C* key, INT defaultValue, const C* fileName) {
  if (!section || !key) return static_cast<UINT>(defaultValue);
  C text[64];
  const C empty[1] = {0};
  DWORD n = GetString(section, key, empty, text, 64, fileName);
  if (n == 0) return static_cast<UINT>(defaultValue);
  // A leading decimal number with its sign; wraps like the original's
  // 32-bit arithmetic.
  DWORD i = 0;
  bool negative = text[0] == '-';
  if (text[0] == '-' || text[0] == '+') ++i;
  UINT value = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10u + static_cast<UINT>(text[i] - '0');
  return negative ? 0u - value : value;
}

template <class C>
DWORD GetSection(const C* section, C* buffer, DWORD size, const C* fileName) {
  DWORD error = 0;
  auto file = Load(IniPath(Wide(fileName)), &error);
  auto found = file && section ? FindSection(*file, Wide(section)) : std::nullopt;
  return PutList(found ? SectionLines(*file, *found) : std::vector<std::u16string>{}, buffer, size);
}

template <class C>
DWORD GetSectionNames(C* buffer, DWORD size, const C* fileName) {
  return GetString<C>(nullptr, nullptr, nullptr, buffer, size, fileName);
}

// ---- Writing ----

// An edit of a file's lines; false when it changes nothing.
using Edit = std::function<bool(IniFile&)>;

// An exclusive lock on the file itself (flock, apart from the share-mode
// locks). A writer that replaced the file while we waited left us the old
// one, so the lock is taken again on the file now at the path.
class WriterLock {
 public:
  WriterLock() = default;
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  ~WriterLock() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Take(const std::filesystem::path& host, DWORD* error) {
    for (;;) {
      fd_ = OpenPrivateFile(host, O_RDONLY | O_CREAT | O_CLOEXEC);
      if (fd_ < 0) {
        *error = errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
        return false;
      }
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
      struct stat held, now;
      if (::fstat(fd_, &held) == 0 && ::stat(host.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
          held.st_dev == now.st_dev) {
        mode_ = held.st_mode & 07777;
        return true;
      }
      ::close(fd_);
      fd_ = -1;
    }
  }
  mode_t mode() const { return mode_; }

 private:
  int fd_ = -1;
  mode_t mode_ = 0666;
};

// Writes the bytes to a temporary file beside the target and renames it
// into place, so that the target is never half written.
bool Replace(const std::filesystem::path& host, std::string_view bytes, mode_t mode, DWORD* error) {
  auto temp = host.parent_path() / ("." + host.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
  int fd = OpenPrivateFile(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) {
    *error = ErrorFromErrno(errno);
    return false;
  }
  int failure = ::fchmod(fd, mode) == 0 ? 0 : errno;
  for (std::size_t done = 0; !failure && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      failure = n == 0 ? ENOSPC : errno;
    }
  }
  if (!failure && ::fdatasync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && !failure) failure = errno;
  if (!failure && ::rename(temp.c_str(), host.c_str()) != 0) failure = errno;
  if (!failure) return true;
  ::unlink(temp.c_str());
  *error = ErrorFromErrno(failure);
  return false;
}

BOOL Update(const std::u16string& fileName, const Edit& edit) {
  std::u16string path = IniPath(fileName);
  DWORD error = 0;
  auto mapped = MapPath(path, &error);
  if (!mapped) return Fail(error, FALSE);
  struct stat st;
  if (::stat(mapped->host.c_str(), &st) != 0) {
    IniFile none;
    if (!edit(none)) return TRUE;  // nothing to delete in a missing file: it stays missing
  }
  WriterLock lock;
  if (!lock.Take(mapped->host, &error)) return Fail(error, FALSE);
  // The file must allow writing as CreateFile would: not opened by anyone
  // without write sharing, not read-only.
  auto check = OpenDiskFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0,
                            &error);
  if (!check) return Fail(error, FALSE);
  auto file = Load(path, &error);
  if (!file) return Fail(error, FALSE);
  if (!edit(*file)) return TRUE;
  if (!Replace(mapped->host, Encode(*file), lock.mode(), &error)) return Fail(error, FALSE);
  return TRUE;
}

std::u16string Header(std::u16string_view section) { return u"[" + std::u16string(section) + u"]"; }

Edit SetKey(std::u16string section, std::u16string key, std::u16string value) {
  return [=](IniFile& file) {
    std::u16string entry = key + u"=" + value;
    auto found = FindSection(file, section);
    if (!found) {
      file.lines.push_back(Header(section));
      file.lines.push_back(entry);
      return true;
    }
    if (auto at = FindKey(file, *found, key)) {
      IniLine line = Classify(file.lines[*at]);
      if (line.hasEquals && line.value == Trim(value)) return false;
      file.lines[*at] = std::u16string(line.name) + u"=" + value;  // the key keeps its spelling
      return true;
    }
    file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(ContentEnd(file, *found)), entry);
    return true;
  };
}

Edit DeleteKey(std::u16string section, std::u16string key) {
  return [=](IniFile& file) {
    auto found = FindSection(file, section);
    auto at = found ? FindKey(file, *found, key) : std::nullopt;
    if (!at) return false;
    file.lines.erase(file.lines.begin() + static_cast<std::ptrdiff_t>(*at));
    return true;
  };
}

Edit DeleteSection(std::u16string section) {
  return [=](IniFile& file) {
    auto found = FindSection(file, section);
    if (!found) return false;
    auto begin = file.lines.begin();
    file.lines.erase(begin + static_cast<std::ptrdiff_t>(found->header), begin + static_cast<std::ptrdiff_t>(found->end));
    return true;
  };
}

Edit ReplaceSection(std::u16string section, std::vector<std::u16string> lines) {
  return [=](IniFile& file) {
    auto found = FindSection(file, section);
    if (!found) {
      file.lines.push_back(Header(section));
      file.lines.insert(file.lines.end(), lines.begin(), lines.end());
      return true;
    }
    auto begin = file.lines.begin();
    auto first = begin + static_cast<std::ptrdiff_t>(found->body);
    auto last = begin + static_cast<std::ptrdiff_t>(ContentEnd(file, *found));
    if (std::equal(first, last, lines.begin(), lines.end())) return false;
    file.lines.insert(file.lines.erase(first, last), lines.begin(), lines.end());
    return true;
  };
}

template <class C>
BOOL WriteString(const C* section, const C* key, const C* value, const C* fileName) {
  if (!section) {
    // All three null flushes the cache of the original; there is none.
    return key || value ? Fail(ERROR_INVALID_PARAMETER, FALSE) : TRUE;
  }
  if (!key) return Update(Wide(fileName), DeleteSection(Wide(section)));
  if (!value) return Update(Wide(fileName), DeleteKey(Wide(section), Wide(key)));
  return Update(Wide(fileName), SetKey(Wide(section), Wide(key), Wide(value)));
}

template <class C>
BOOL WriteSection(const C* section, const C* lines, const C* fileName) {
  if (!section) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (!lines) return Update(Wide(fileName), DeleteSection(Wide(section)));
  std::vector<std::u16string> list;
  for (const C* p = lines; *p; p += CStrLen(p) + 1) list.push_back(Wide(p));
  return Update(Wide(fileName), ReplaceSection(Wide(section), std::move(list)));
}

}  // namespace
}  // namespace mfp::platform

using namespace mfp::platform;

extern "C" {

DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                                      LPCSTR file) {
  return GetString(section, key, defaultValue, buffer, size, file);
}
DWORD WINAPI GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer, DWORD size,
                                      LPCWSTR file) {
  return GetString(section, key, defaultValue, buffer, size, file);
}
UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR file) {
  return GetInt(section, key, defaultValue, file);
}
UINT WINAPI GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR file) {
  return GetInt(section, key, defaultValue, file);
}
DWORD WINAPI GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file) {
  return GetSection(section, buffer, size, file);
}
DWORD WINAPI GetPrivateProfileSectionW(LPCWSTR section, LPWSTR buffer, DWORD size, LPCWSTR file) {
  return GetSection(section, buffer, size, file);
}
DWORD WINAPI GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR file) {
  return GetSectionNames(buffer, size, file);
}
DWORD WINAPI GetPrivateProfileSectionNamesW(LPWSTR buffer, DWORD size, LPCWSTR file) {
  return GetSectionNames(buffer, size, file);
}
BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  return WriteString(section, key, value, file);
}
BOOL WINAPI WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file) {
  return WriteString(section, key, value, file);
}
BOOL WINAPI WritePrivateProfileSectionA(LPCSTR section, LPCSTR lines, LPCSTR file) {
  return WriteSection(section, lines, file);
}
BOOL WINAPI WritePrivateProfileSectionW(LPCWSTR section, LPCWSTR lines, LPCWSTR file) {
  return WriteSection(section, lines, file);
}

}  // extern "C"
