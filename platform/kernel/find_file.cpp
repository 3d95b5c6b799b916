// FindFirstFile, FindNextFile, FindClose and GetShortPathName over the
// machine's mapped paths.
#include "platform/kernel/find_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/kernel/errors.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/text.h"

namespace mfp::platform {
namespace {

// FILETIME counts 100-nanosecond ticks from 1601, Unix time counts seconds from 1970; this is the
// distance between them, 11,644,473,600 seconds times 10,000,000.
constexpr ULONGLONG kUnixEpochInFileTime = 116444736000000000ull;

struct FoundEntry {
  std::u16string name;
  DWORD attributes = 0;
  ULONGLONG size = 0;
  FILETIME written{};
  FILETIME accessed{};
};

// The listing behind one search handle. The entries are fixed at construction, so the pointers
// Next() gives out stay good for as long as the search itself lives.
class FileSearch : public KernelObject {
 public:
  explicit FileSearch(std::vector<FoundEntry> entries) : KernelObject(ObjectKind::FileSearch), entries_(std::move(entries)) {}
  const FoundEntry* Next() { return next_ < entries_.size() ? &entries_[next_++] : nullptr; }

 private:
  std::vector<FoundEntry> entries_;
  std::size_t next_ = 0;
};

// '*' and '?' over letters folded to one case; "*.*" is every name.
bool Matches(std::u16string_view pattern, std::u16string_view name) {
  if (pattern == u"*.*") pattern = u"*";
  // starP is the place of the last '*' met and starN the place in the name where the text after
  // that '*' is being tried. For "a*bc" against "abbc" the first try reads "b", then fails on 'c';
  // the star takes one more letter and "bc" matches at the end.
  std::size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++p, ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++, starN = n;
    } else if (starP != std::u16string_view::npos) {
      // On a mismatch the last '*' swallows one more character and the pattern after it starts
      // over. Earlier stars need no second try, so remembering one is enough.
      p = starP + 1, n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // The name is used up here: only trailing stars may remain, since they match nothing as well.
  // Any other rest of the pattern means the name was too short.
  return p == pattern.size();
}

// One second and 500 nanoseconds after the Unix epoch gives kUnixEpochInFileTime + 10,000,005. A
// time before 1970 works too: the negative seconds wrap as unsigned and the sum wraps back.
FILETIME FileTimeOf(const struct timespec& t) {
  ULONGLONG v = kUnixEpochInFileTime + static_cast<ULONGLONG>(t.tv_sec) * 10000000ull +
                static_cast<ULONGLONG>(t.tv_nsec) / 100u;
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Returns false when stat fails, for example on a link whose target is gone or an entry deleted
// since it was listed; FindFirst then leaves the name out instead of failing the search.
bool Describe(const std::filesystem::path& host, std::u16string name, FoundEntry* out) {
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return false;
  out->name = std::move(name);
  if (S_ISDIR(st.st_mode)) {
    out->attributes = FILE_ATTRIBUTE_DIRECTORY;
  } else {
    out->attributes = FILE_ATTRIBUTE_ARCHIVE;
    // Read-only means that nobody may write: mode 0444 sets the attribute, 0644 does not.
    if ((st.st_mode & 0222) == 0) out->attributes |= FILE_ATTRIBUTE_READONLY;
    out->size = static_cast<ULONGLONG>(st.st_size);
  }
  out->written = FileTimeOf(st.st_mtim);
  out->accessed = FileTimeOf(st.st_atim);
  return true;
}

// Takes the whole snapshot and registers it. `*first` points into the search object, so it may be
// read only when a valid handle comes back.
HANDLE FindFirst(std::u16string_view pattern, const FoundEntry** first) {
  std::size_t cut = pattern.find_last_of(u"\\/");
  // The separator stays with the folder, so "\*.txt" searches "\" and not an empty path.
  // "C:\DIR\*.TXT" splits into "C:\DIR\" and "*.TXT"; a pattern without a separator searches ".".
  std::u16string_view folder = cut == std::u16string_view::npos ? std::u16string_view(u".") : pattern.substr(0, cut + 1);
  std::u16string_view spec = cut == std::u16string_view::npos ? pattern : pattern.substr(cut + 1);
  DWORD error = 0;
  auto mapped = MapPath(folder, &error);
  // ERROR_FILE_NOT_FOUND is kept for a folder that exists but holds no match, so a missing folder
  // is reported as a missing path.
  if (!mapped) return Fail(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error, INVALID_HANDLE_VALUE);
  std::error_code ec;
  if (!std::filesystem::is_directory(mapped->host, ec)) return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  if (spec.empty()) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);

  std::vector<FoundEntry> dots, names;
  // A root such as "C:\" has three characters; any longer path is a folder below it and gets the
  // dot entries.
  bool driveRoot = mapped->windows.size() <= 3;
  if (!driveRoot) {
    for (std::u16string_view dot : {u".", u".."}) {
      FoundEntry e;
      if (Matches(spec, dot) && Describe(mapped->host / std::string(dot.size(), '.'), std::u16string(dot), &e))
        dots.push_back(std::move(e));
    }
  }
  // directory_iterator leaves out "." and "..", which is why they are added by hand above. The
  // error_code forms end the loop on a read error instead of throwing.
  for (std::filesystem::directory_iterator it(mapped->host, ec), end; !ec && it != end; it.increment(ec)) {
    std::u16string name = Utf8ToUtf16(it->path().filename().string());
    FoundEntry e;
    // Matches must run before the name is moved into Describe; the && guarantees that order.
    if (Matches(spec, name) && Describe(it->path(), std::move(name), &e)) names.push_back(std::move(e));
  }
  if (dots.empty() && names.empty()) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  // The host gives entries in no set order. The dot entries are kept in a list of their own so
  // that sorting cannot move them from the front.
  std::sort(names.begin(), names.end(),
            [](const FoundEntry& a, const FoundEntry& b) { return CompareNoCase(a.name, b.name) < 0; });
  dots.insert(dots.end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
  // At least one entry exists by now, so the first Next() cannot return null. It also moves the
  // search on, so FindNextFile starts at the second entry.
  auto search = std::make_shared<FileSearch>(std::move(dots));
  *first = search->Next();
  std::uint32_t id = HandleTable::Get().Insert(search);
  if (id == 0) return Fail(ERROR_TOO_MANY_OPEN_FILES, INVALID_HANDLE_VALUE);
  return HANDLE(id);
}

// Serves both find-data structures: the character type is read off cFileName, and the name is
// converted to it. Clearing the structure first leaves the reserved fields zero and the alternate
// name empty.
template <class Data>
void FindFileFill(const FoundEntry& e, Data* out) {
  using C = std::remove_reference_t<decltype(out->cFileName[0])>;
  *out = Data{};
  out->dwFileAttributes = e.attributes;
  // Describe collects no creation time, so the last write time stands in for it.
  out->ftCreationTime = e.written;
  out->ftLastWriteTime = e.written;
  out->ftLastAccessTime = e.accessed;
  // A size of 5 GiB, 0x140000000, is split into high 1 and low 0x40000000.
  out->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
  out->nFileSizeLow = static_cast<DWORD>(e.size);
  std::basic_string<C> name = TextAs<C>(e.name);
  CopyTruncated<C>(name, out->cFileName, MAX_PATH);
}

// The structure is filled only on success; after a failure the caller's data is as it was.
template <class Data>
HANDLE FindFirstImpl(std::u16string_view pattern, Data* out) {
  if (!out) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  const FoundEntry* first = nullptr;
  HANDLE h = FindFirst(pattern, &first);
  if (h != INVALID_HANDLE_VALUE) FindFileFill(*first, out);
  return h;
}

template <class Data>
BOOL FindNextImpl(HANDLE search, Data* out) {
  auto s = Resolve<FileSearch>(search, ObjectKind::FileSearch);
  // Both arguments are checked before Next(), so a call with a null structure does not use up an
  // entry.
  if (!s || !out) return Fail(s ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE, FALSE);
  const FoundEntry* e = s->Next();
  if (!e) return Fail(ERROR_NO_MORE_FILES, FALSE);
  FindFileFill(*e, out);
  return TRUE;
}

template <class C>
DWORD ShortPathImpl(const C* longPath, C* shortPath, DWORD size) {
  if (!longPath) return Fail(ERROR_INVALID_PARAMETER, 0u);
  // `path` is a copy of its own, made before anything is written, which is what lets the caller
  // pass one buffer for both paths.
  std::u16string path = Wide(longPath);
  DWORD error = 0;
  auto mapped = MapPath(path, &error);
  if (!mapped) return Fail(error, 0u);
  std::error_code ec;
  if (!std::filesystem::exists(mapped->host, ec)) {
    // When the parent folder exists only the last component is missing; otherwise the path itself
    // is.
    return Fail(std::filesystem::is_directory(mapped->host.parent_path(), ec) ? ERROR_FILE_NOT_FOUND
                                                                               : ERROR_PATH_NOT_FOUND,
                0u);
  }
  return PutText<C>(path, shortPath, size);
}

}  // namespace
}  // namespace mfp::platform

using namespace mfp::platform;

extern "C" {

HANDLE WINAPI FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA found) {
  if (!pattern) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  return FindFirstImpl(Wide(pattern), found);
}
HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
  if (!pattern) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  return FindFirstImpl(Wide(pattern), found);
}
BOOL WINAPI FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA found) { return FindNextImpl(search, found); }
BOOL WINAPI FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW found) { return FindNextImpl(search, found); }
BOOL WINAPI FindClose(HANDLE search) {
  // Resolving by kind first keeps FindClose from removing a handle that belongs to another sort of
  // object.
  if (!Resolve<FileSearch>(search, ObjectKind::FileSearch)) return FALSE;
  HandleTable::Get().Remove(search.value);
  return TRUE;
}

DWORD WINAPI GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size) {
  return ShortPathImpl(longPath, shortPath, size);
}
DWORD WINAPI GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD size) {
  return ShortPathImpl(longPath, shortPath, size);
}

}  // extern "C"
