// The setup library: the machine's and the user's lists of installation
// sources in the registry, and the disk prompt as a dialog of the desktop.
#include "platform/setupapi/setupapi.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/machine/registry.h"
#include "platform/module/resource.h"
#include "platform/user/user.h"

namespace mfp::platform {
namespace {

constexpr char kSetupKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Setup";
constexpr char kSourcesValue[] = "Installation Sources";
constexpr DWORD kMaxListBytes = 65536;

// Reads one root's sources in stored order. A missing key or value, another type, or a value over
// kMaxListBytes gives an empty list, so callers cannot tell a failed read from no sources.
std::vector<std::string> ReadSources(HKEY root) {
  std::vector<std::string> out;
  HKEY key{};
  if (RegOpenKeyExA(root, kSetupKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
  std::vector<char> data(kMaxListBytes + 2, 0);
  DWORD size = kMaxListBytes;
  DWORD type = 0;
  LONG e = RegQueryValueExA(key, kSourcesValue, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size);
  RegCloseKey(key);
  if (e != ERROR_SUCCESS || (type != REG_MULTI_SZ && type != REG_SZ)) return out;
  // The buffer holds two more NULs than the value, so a list without its end
  // still stops inside it.
  for (std::size_t i = 0; i < size && data[i];) {
    // Each entry runs to its NUL, which the index then skips. For "A:\" NUL "D:\" NUL NUL, i goes
    // 0, 4, 8 and stops there, as an empty string ends the list.
    std::string entry(&data[i]);
    i += entry.size() + 1;
    out.push_back(std::move(entry));
  }
  return out;
}

// Replaces the whole value, creating the key when needed. Entries must not be empty, since
// ReadSources would take an empty one for the end.
bool WriteSources(HKEY root, const std::vector<std::string>& sources) {
  std::string list;
  for (const auto& s : sources) list += s + '\0';
  // This extra NUL closes the list: "A:\" and "D:\" give 4 + 4 + 1 = 9 bytes, all counted in the
  // size stored.
  list += '\0';
  HKEY key{};
  if (RegCreateKeyExA(root, kSetupKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  LONG e = RegSetValueExA(key, kSourcesValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                          static_cast<DWORD>(list.size()));
  RegCloseKey(key);
  return e == ERROR_SUCCESS;
}

// ---- The disk prompt ----
struct Prompt {
  std::string text;
  std::string path;
  bool noSkip = false;
};
// PromptProc finds its data here, since the dialog is started with a parameter of 0. Being per
// thread, it keeps prompts on different threads apart.
thread_local Prompt* currentPrompt = nullptr;

constexpr res::DialogItem kPromptItems[] = {
    res::LText(u"", 1000, 7, 7, 236, 40),
    res::LText(u"Copy files from:", 1001, 7, 52, 236, 8),
    res::EditText(kDiskPromptPathId, 7, 62, 236, 12).With(ES_AUTOHSCROLL),
    res::DefPushButton(u"OK", IDOK, 85, 82, 50, 14),
    res::PushButton(u"Cancel", IDCANCEL, 139, 82, 50, 14),
    res::PushButton(u"Skip File", kDiskPromptSkipId, 193, 82, 50, 14),
};

res::DialogTemplate PromptTemplate(const std::u16string& title) {
  res::DialogTemplate d =
      res::Dialog(0, title.c_str(), 0, 0, 250, 103, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME)
          .Font(u"MS Sans Serif", 8);
  d.items = kPromptItems;
  d.itemCount = std::size(kPromptItems);
  return d;
}

INT_PTR CALLBACK PromptProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  Prompt* p = currentPrompt;
  if (!p) return FALSE;
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextA(dialog, 1000, p->text.c_str());
      SetDlgItemTextA(dialog, kDiskPromptPathId, p->path.c_str());
      if (p->noSkip) ShowWindow(GetDlgItem(dialog, kDiskPromptSkipId), SW_HIDE);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: {
          char path[4096] = {};
          GetDlgItemTextA(dialog, kDiskPromptPathId, path, sizeof path);
          // The path must reach the Prompt before the dialog ends, because the edit box is gone
          // once DialogBoxIndirectParamA returns.
          p->path = path;
          EndDialog(dialog, IDOK);
          return TRUE;
        }
        case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
        case kDiskPromptSkipId: EndDialog(dialog, kDiskPromptSkipId); return TRUE;
      }
      break;
  }
  return FALSE;
}

std::string OrEmpty(PCSTR s) { return s ? std::string(s) : std::string(); }

}  // namespace
}  // namespace mfp::platform

using namespace mfp::platform;

extern "C" {

BOOL WINAPI SetupQuerySourceListA(DWORD flags, PCSTR** list, PUINT count) {
  if (!list || !count) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  *list = nullptr;
  *count = 0;
  std::vector<std::string> sources;
  const bool system = flags & SRCLIST_SYSTEM, user = flags & SRCLIST_USER;
  // With neither flag, or with both, this test and the next both hold and the user's sources come
  // first; a single flag makes just one hold.
  if (user || !system) sources = ReadSources(HKEY_CURRENT_USER);
  if (system || !user) {
    for (auto& s : ReadSources(HKEY_LOCAL_MACHINE)) sources.push_back(std::move(s));
  }
  // The spare slot, zeroed by the (), leaves a null pointer after the last string, and even an
  // empty result has an array to free.
  auto** out = new PCSTR[sources.size() + 1]();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    char* copy = new char[sources[i].size() + 1];
    std::memcpy(copy, sources[i].c_str(), sources[i].size() + 1);
    out[i] = copy;
  }
  *list = out;
  *count = static_cast<UINT>(sources.size());
  return TRUE;
}

// Undoes the new[] calls of SetupQuerySourceListA, so count must be the one it returned. The
// pointer is cleared, so a second call frees nothing.
BOOL WINAPI SetupFreeSourceListA(PCSTR** list, UINT count) {
  if (!list) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (*list) {
    for (UINT i = 0; i < count; ++i) delete[] (*list)[i];
    delete[] * list;
    *list = nullptr;
  }
  return TRUE;
}

BOOL WINAPI SetupAddToSourceListA(DWORD flags, PCSTR source) {
  if (!source || !*source) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  HKEY root = (flags & SRCLIST_USER) ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  auto sources = ReadSources(root);
  // Old copies go first, compared without regard to case: adding "d:\" to a list that holds "D:\"
  // moves the entry and keeps the new spelling.
  std::erase_if(sources, [&](const std::string& s) { return lstrcmpiA(s.c_str(), source) == 0; });
  if (flags & SRCLIST_APPEND) {
    sources.push_back(source);
  } else {
    sources.insert(sources.begin(), source);
  }
  return WriteSources(root, sources) ? TRUE : Fail(ERROR_REGISTRY_IO_FAILED, FALSE);
}

// Runs the prompt modally and turns its answer into a DPROMPT code. Skip and Cancel return before
// pathBuffer or *required is touched.
UINT WINAPI SetupCopyErrorA(HWND owner, PCSTR title, PCSTR diskName, PCSTR pathToSource, PCSTR sourceFile,
                            PCSTR targetPathFile, UINT win32ErrorCode, DWORD style, PSTR pathBuffer, DWORD pathSize,
                            PDWORD required) {
  (void)targetPathFile;
  Prompt prompt;
  prompt.text = "The file '" + OrEmpty(sourceFile) + "' on " + (diskName ? OrEmpty(diskName) : std::string("the disk")) +
                " is needed.\n\nType the path where the file is located, and then click OK.";
  if (win32ErrorCode) prompt.text += "\n(Error " + std::to_string(win32ErrorCode) + ")";
  prompt.path = OrEmpty(pathToSource);
  prompt.noSkip = style & IDF_NOSKIP;
  const std::u16string caption = AnsiToUtf16(title ? title : "Files Needed");
  const mfp::res::DialogTemplate dialog = PromptTemplate(caption);
  // Saved and put back so that a prompt opened on this thread while another is showing leaves the
  // outer one its own data.
  Prompt* outer = currentPrompt;
  currentPrompt = &prompt;
  INT_PTR answer = DialogBoxIndirectParamA(nullptr, &dialog, owner, PromptProc, 0);
  currentPrompt = outer;
  if (answer == kDiskPromptSkipId) return DPROMPT_SKIPFILE;
  // A dialog that could not be shown matches neither button and counts as Cancel.
  if (answer != IDOK) return DPROMPT_CANCEL;
  // For "D:\i386" needed is 8: a pathSize of 7 leaves the buffer untouched, 8 is enough. *required
  // is set before the buffer checks, so a null buffer still yields the length.
  const DWORD needed = static_cast<DWORD>(prompt.path.size() + 1);
  if (required) *required = needed;
  if (!pathBuffer) return DPROMPT_SUCCESS;
  if (pathSize < needed) return DPROMPT_BUFFERTOOSMALL;
  std::memcpy(pathBuffer, prompt.path.c_str(), needed);
  return DPROMPT_SUCCESS;
}

}  // extern "C"
