// Special folders, the shell's allocator and ShellExecute.
#include "platform/shell/shell.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/kernel/errors.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/text.h"
#include "platform/machine/control.h"
#include "platform/machine/private_files.h"
#include "platform/machine/registry.h"

namespace mfp::platform {
namespace {

// Blocks of the shell allocator carry their size in front.
class ShellAllocator final : public IMalloc {
 public:
  HRESULT QueryInterface(const void*, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  // The count never drops below 1: after one SHGetMalloc it is 2, the first Release gives 1 and
  // further ones stay at 1.
  ULONG Release() override { return references_ > 1 ? --references_ : 1; }  // the allocator lives forever
  // The caller gets the address just past the size word. With a 4-byte SIZE_T, Alloc(10) takes 14
  // bytes and returns the address 4 bytes in, so a block must go back through Free, not std::free.
  void* Alloc(SIZE_T bytes) override {
    if (!AllocationAllowed()) return nullptr;
    auto* block = static_cast<SIZE_T*>(std::malloc(sizeof(SIZE_T) + bytes));
    if (!block) return nullptr;
    *block = bytes;
    return block + 1;
  }
  // Steps back to the size word before resizing. On failure the old block stays valid with its old
  // size; a size of 0 keeps an empty block and does not free it.
  void* Realloc(void* block, SIZE_T bytes) override {
    if (!block) return Alloc(bytes);
    if (!AllocationAllowed()) return nullptr;
    auto* grown = static_cast<SIZE_T*>(std::realloc(static_cast<SIZE_T*>(block) - 1, sizeof(SIZE_T) + bytes));
    if (!grown) return nullptr;
    *grown = bytes;
    return grown + 1;
  }
  void Free(void* block) override {
    if (block) std::free(static_cast<SIZE_T*>(block) - 1);
  }
  SIZE_T GetSize(void* block) override { return block ? static_cast<SIZE_T*>(block)[-1] : static_cast<SIZE_T>(-1); }
  // Ownership is not checked: -1 is the interface's answer for "cannot tell".
  int DidAlloc(void* block) override { return block ? -1 : 0; }
  void HeapMinimize() override {}

 private:
  std::atomic<ULONG> references_{1};
};

ShellAllocator& Allocator() {
  static ShellAllocator allocator;
  return allocator;
}

// An item list of this shell: one item holding the marker and the folder's
// path in UTF-16, then the empty item that ends every list.
constexpr char kMarker[4] = {'M', 'F', 'P', 'F'};

// Reads a text value, or the key's default value when `value` is null. A missing key or value,
// another type, or text too long for the buffer gives nullopt. REG_EXPAND_SZ text comes back with
// its %variables% unexpanded.
std::optional<std::u16string> RegistryText(HKEY root, const char16_t* key, const char16_t* value) {
  HKEY k{};
  if (RegOpenKeyExW(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
  char16_t buffer[1024] = {};
  DWORD size = sizeof buffer - sizeof(char16_t);
  DWORD type = 0;
  LONG r = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  RegCloseKey(k);
  if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  // The size is in bytes and may or may not include the NUL. "C:" stored with its NUL is 6 bytes,
  // so 3 units, and the loop below trims it to 2.
  std::u16string text(buffer, size / sizeof(char16_t));
  while (!text.empty() && text.back() == 0) text.pop_back();
  return text;
}

std::optional<std::u16string> SpecialFolder(int folder) {
  const bool win98 = CurrentSettings().flavour == Flavour::Windows98;
  const char16_t* valueName = nullptr;
  std::u16string fallback;
  switch (folder) {
    case CSIDL_PERSONAL:
      valueName = u"Personal";
      fallback = win98 ? u"C:\\My Documents" : u"C:\\Documents and Settings\\User\\My Documents";
      break;
    case CSIDL_DESKTOPDIRECTORY:
      valueName = u"Desktop";
      fallback = win98 ? CurrentSettings().windowsDirectory + u"\\Desktop"
                       : u"C:\\Documents and Settings\\User\\Desktop";
      break;
    default:
      return std::nullopt;
  }
  auto set = RegistryText(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                          valueName);
  // An empty registry value counts as unset and gives way to the fallback.
  std::u16string path = set && !set->empty() ? *set : fallback;
  DWORD error = 0;
  auto mapped = MapPath(path, &error);
  if (!mapped) return std::nullopt;
  // The folder is made at the mapped host path, while callers get the Windows spelling.
  MakePrivateFolders(mapped->host);
  return mapped->windows;
}

// Reads back the first item of a list built by SHGetSpecialFolderLocation. Its cb counts itself,
// the marker and the path: for "C:\A" it is 2 + 4 + 8 = 14, and (14 - 6) / 2 gives the 4
// characters. A shorter cb, an odd remainder or another marker gives nullopt.
std::optional<std::u16string> PathOfList(LPCITEMIDLIST list) {
  if (!list) return std::nullopt;
  const auto* bytes = reinterpret_cast<const BYTE*>(list);
  USHORT cb = 0;
  std::memcpy(&cb, bytes, sizeof cb);
  if (cb < sizeof cb + sizeof kMarker || (cb - sizeof cb - sizeof kMarker) % 2 != 0) return std::nullopt;
  if (std::memcmp(bytes + sizeof cb, kMarker, sizeof kMarker) != 0) return std::nullopt;
  std::u16string path((cb - sizeof cb - sizeof kMarker) / 2, u'\0');
  std::memcpy(path.data(), bytes + sizeof cb + sizeof kMarker, path.size() * 2);
  return path;
}

// ---- ShellExecute ----

bool IsProgramName(std::u16string_view file) {
  // Just the last part of the path is judged, so the dot in "C:\v1.2\tool" does not make "tool" a
  // document.
  std::u16string_view name = FileNamePart(file);
  std::size_t dot = name.rfind(u'.');
  return dot == std::u16string_view::npos || EqualsNoCase(name.substr(dot), u".exe");
}

std::u16string Quoted(std::u16string_view text) { return u"\"" + std::u16string(text) + u"\""; }

// The program registered for a bare name under App Paths, if any.
std::optional<std::u16string> AppPath(std::u16string name) {
  if (name.find_first_of(u"\\/:") != std::u16string::npos) return std::nullopt;
  // The App Paths keys are looked up with their extension, so "tool" is sought as "tool.exe".
  if (FileNamePart(name).find(u'.') == std::u16string_view::npos) name += u".exe";
  auto path = RegistryText(HKEY_LOCAL_MACHINE,
                           (u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + name).c_str(), nullptr);
  if (!path || path->empty()) return std::nullopt;
  // Quotes are taken off because Execute puts its own around the result.
  if (path->size() >= 2 && path->front() == u'"' && path->back() == u'"') *path = path->substr(1, path->size() - 2);
  return path;
}

// The command that opens a document of the file's type, "%1" replaced by the
// file (quoted when the command does not quote it), or the file appended.
std::optional<std::u16string> OpenCommandFor(std::u16string_view file) {
  std::u16string_view name = FileNamePart(file);
  std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return std::nullopt;
  // Two lookups lead to the command: the default value of ".txt" may name the type "txtfile",
  // whose shell\open\command then holds the command line.
  auto type = RegistryText(HKEY_CLASSES_ROOT, std::u16string(name.substr(dot)).c_str(), nullptr);
  if (!type || type->empty()) return std::nullopt;
  auto command = RegistryText(HKEY_CLASSES_ROOT, (*type + u"\\shell\\open\\command").c_str(), nullptr);
  if (!command || command->empty()) return std::nullopt;
  std::size_t at = command->find(u"%1");
  if (at == std::u16string::npos) return *command + u" " + Quoted(file);
  // For the file C:\a b.txt, a command ending in %1 gets "C:\a b.txt" with quotes added, while one
  // ending in "%1" already has them. Just the first %1 is replaced.
  bool quoted = at > 0 && (*command)[at - 1] == u'"';
  command->replace(at, 2, quoted ? std::u16string(file) : Quoted(file));
  return command;
}

// Every result is 32 or below, so callers of ShellExecute see a failure whatever the error;
// unlisted errors become SE_ERR_FNF.
INT_PTR ShellCode(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
      return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED:
      return SE_ERR_ACCESSDENIED;
    case ERROR_BAD_EXE_FORMAT:
      return ERROR_BAD_FORMAT;
    case ERROR_NOT_ENOUGH_MEMORY:
      return 0;
    default:
      return SE_ERR_FNF;
  }
}

// Builds one command line, from the program and its parameters or from the document's registered
// command, and starts it. Parameters are not used for documents. *process is written on success
// alone, so the caller must set it to null first.
INT_PTR Execute(std::u16string_view verb, std::u16string file, std::u16string_view parameters,
                std::u16string_view directory, INT show, HANDLE* process = nullptr) {
  if (!verb.empty() && !EqualsNoCase(verb, u"open")) return Fail(ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);
  if (file.empty()) return Fail(ERROR_FILE_NOT_FOUND, SE_ERR_FNF);
  if (file.size() >= 2 && file.front() == u'"' && file.back() == u'"') file = file.substr(1, file.size() - 2);
  std::u16string command;
  if (IsProgramName(file)) {
    // CreateProcessW gets no separate program name and takes it from the command line, so the
    // quotes keep a path with spaces in one piece.
    command = Quoted(AppPath(file).value_or(file));
    if (!parameters.empty()) command += u" " + std::u16string(parameters);
  } else {
    DWORD error = 0;
    auto mapped = MapPath(file, &error);
    std::error_code ec;
    if (!mapped) return Fail(error, ShellCode(error));
    if (!std::filesystem::exists(mapped->host, ec)) {
      // Tells a missing file from a missing folder: for C:\a\b.txt the code is SE_ERR_FNF when
      // C:\a exists and SE_ERR_PNF when it does not.
      DWORD e = std::filesystem::is_directory(mapped->host.parent_path(), ec) ? ERROR_FILE_NOT_FOUND
                                                                                : ERROR_PATH_NOT_FOUND;
      return Fail(e, ShellCode(e));
    }
    auto open = OpenCommandFor(mapped->windows);
    if (!open) return Fail(ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);
    command = *open;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(show);
  PROCESS_INFORMATION info = {};
  std::u16string dir(directory);
  // CreateProcessW may write to its command line, hence the modifiable buffer. An empty directory
  // becomes null, so the new process starts in the caller's current directory.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.empty() ? nullptr : dir.c_str(),
                      &startup, &info)) {
    return ShellCode(GetLastError());
  }
  // Closing the handles does not end the process; it gives up this side's references, which would
  // otherwise leak.
  CloseHandle(info.hThread);
  if (process) {
    *process = info.hProcess;
  } else {
    CloseHandle(info.hProcess);
  }
  // Success is any value above 32; this one is not a real instance handle.
  return 42;
}

}  // namespace
}  // namespace mfp::platform

using namespace mfp::platform;

extern "C" {

HRESULT WINAPI SHGetMalloc(LPMALLOC* allocator) {
  if (!allocator) return E_INVALIDARG;
  // Counts the reference that the caller gives back with Release.
  Allocator().AddRef();
  *allocator = &Allocator();
  return S_OK;
}

HRESULT WINAPI SHGetSpecialFolderLocation(HWND, int folder, LPITEMIDLIST* list) {
  if (!list) return E_INVALIDARG;
  *list = nullptr;
  auto path = SpecialFolder(folder);
  if (!path) return E_INVALIDARG;
  // For "C:\My Documents", 15 characters, the item is 2 + 4 + 30 = 36 bytes, and the allocation
  // adds 2 for the empty end item.
  const std::size_t itemBytes = sizeof(USHORT) + sizeof kMarker + path->size() * 2;
  // The item's size must fit the 16-bit cb, or the cast below would cut it.
  if (itemBytes > 0xFFFF) return E_INVALIDARG;
  auto* bytes = static_cast<BYTE*>(Allocator().Alloc(itemBytes + sizeof(USHORT)));
  if (!bytes) return E_OUTOFMEMORY;
  const auto cb = static_cast<USHORT>(itemBytes);
  const USHORT end = 0;
  std::memcpy(bytes, &cb, sizeof cb);
  std::memcpy(bytes + sizeof cb, kMarker, sizeof kMarker);
  std::memcpy(bytes + sizeof cb + sizeof kMarker, path->data(), path->size() * 2);
  std::memcpy(bytes + itemBytes, &end, sizeof end);
  *list = reinterpret_cast<LPITEMIDLIST>(bytes);
  return S_OK;
}

BOOL WINAPI SHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path) {
  auto folder = PathOfList(list);
  if (!folder || !path) return FALSE;
  std::string text = Utf16ToAnsi(*folder);
  // The length is checked after conversion, in bytes: 259 and the NUL just fit MAX_PATH. On
  // failure nothing is written to path.
  if (text.size() >= MAX_PATH) return FALSE;
  std::memcpy(path, text.c_str(), text.size() + 1);
  return TRUE;
}

BOOL WINAPI SHGetPathFromIDListW(LPCITEMIDLIST list, LPWSTR path) {
  auto folder = PathOfList(list);
  if (!folder || !path || folder->size() >= MAX_PATH) return FALSE;
  // The extra unit copied is the NUL that c_str() supplies.
  std::memcpy(path, folder->c_str(), (folder->size() + 1) * sizeof(WCHAR));
  return TRUE;
}

HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show) {
  return HINSTANCE(Execute(Wide(verb), Wide(file), Wide(parameters), Wide(directory), show));
}

HINSTANCE WINAPI ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show) {
  return HINSTANCE(Execute(Wide(verb), Wide(file), Wide(parameters), Wide(directory), show));
}

BOOL WINAPI ShellExecuteExA(LPSHELLEXECUTEINFOA info) {
  // The size check comes before other fields are used, so a structure of another layout is
  // refused.
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOA)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  HANDLE process{};
  INT_PTR r = Execute(Wide(info->lpVerb), Wide(info->lpFile), Wide(info->lpParameters), Wide(info->lpDirectory),
                      info->nShow, &process);
  // Set on failure too, when it holds the small error code.
  info->hInstApp = HINSTANCE(r);
  if ((info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0) {
    info->hProcess = process;
  } else if (process) {
    // Execute was asked for the handle, so it must be closed here when the caller did not ask to
    // keep it.
    CloseHandle(process);
  }
  return r > 32 ? TRUE : FALSE;
}

}  // extern "C"
