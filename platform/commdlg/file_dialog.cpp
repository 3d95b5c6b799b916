// The file dialog: GetOpenFileName and GetSaveFileName.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/commdlg/common.h"
#include "platform/kernel/find_file.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"

namespace mfp::platform::commdlg {
namespace {

namespace res = ::mfp::res;

// Ids of the fixed labels. The template below carries the wording for saving; FileDialogProc
// rewords kLookIn and kTypeLabel by these ids when the dialog opens a file.
constexpr int kLookIn = 1091, kNameLabel = 1090, kTypeLabel = 1089;

constexpr res::DialogItem kFileItems[] = {
    res::LText(u"Save in:", kLookIn, 7, 7, 40, 8),
    res::LText(u"", MFP_FILEDLG_FOLDER, 50, 7, 223, 8),
    res::ListBox(MFP_FILEDLG_FILES, 7, 20, 266, 90, LBS_NOTIFY | WS_VSCROLL),
    res::LText(u"File name:", kNameLabel, 7, 118, 50, 8),
    res::Control(u"", MFP_FILEDLG_NAME, u"EDIT", ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 60, 116, 150, 12),
    res::LText(u"Save as type:", kTypeLabel, 7, 136, 50, 8),
    res::ComboBox(MFP_FILEDLG_TYPE, 60, 134, 150, 80),
    res::DefPushButton(u"Save", IDOK, 220, 115, 50, 14),
    res::PushButton(u"Cancel", IDCANCEL, 220, 133, 50, 14),
};
constexpr res::DialogTemplate kFileDialog = res::DialogResource::WithItems(
    res::Dialog(0, u"Save As", 0, 0, 280, 156, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER)
        .Font(u"MS Sans Serif", 8),
    kFileItems, std::size(kFileItems));
// The hook's dialog: empty, hidden, a child of the file dialog.
constexpr res::DialogTemplate kHookDialog = res::Dialog(0, u"", 0, 0, 0, 0, WS_CHILD | DS_CONTROL);

// One entry of the type list. The patterns are trimmed and never blank, but the vector can be
// empty (a pattern text of ";"), and ShowFolder then lists no files for that type.
struct Filter {
  std::u16string description;
  std::vector<std::u16string> patterns;
};

// The state of one running dialog. It lives on the stack of RunFileDialog, which fills it and
// blocks in the modal call; FileDialogProc keeps its address in DWLP_USER, and Accept, ShowFolder
// and Notify work on it through that. C is the caller's character type; inside, text is UTF-16 and
// is converted only where it enters or leaves the caller's structure or a CDM_ message.
template <class C>
struct FileDialog {
  // The caller's own structure, not a copy: nFilterIndex, lpstrFile and the offsets are written
  // while the dialog still runs, so the hook sees them change.
  OpenFileNameT<C>* ofn;
  bool save;
  std::vector<Filter> filters;
  std::u16string folder;
  std::u16string defExt;
  // Kept apart from defExt because an empty default extension still counts: with "" and the type
  // "*.txt", the name "a" becomes "a.txt".
  bool hasDefExt;
  // Null until the hook's dialog has been created, and for good without a hook; Notify then does
  // nothing.
  HWND hook{};
  HWND self{};
  // Tells a failure from the user's Cancel, as both can end the dialog with IDCANCEL.
  DWORD error = 0;
};

// True also for "C:x" and "\x", which are not complete paths: they are left to GetFullPathNameW
// instead of being joined to the shown folder.
bool IsFullPath(std::u16string_view p) {
  return (p.size() >= 2 && p[1] == u':') || (!p.empty() && (p[0] == u'\\' || p[0] == u'/'));
}

std::u16string Trimmed(std::u16string text) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  return text.substr(start);
}

// Empty on failure. When the buffer is too small, GetFullPathNameW returns the size it needs, so a
// count that reaches the buffer's size is a failure too.
std::u16string FullPath(const std::u16string& path) {
  char16_t buffer[MAX_PATH * 2] = {};
  DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(std::size(buffer)), buffer, nullptr);
  return n > 0 && n < std::size(buffer) ? std::u16string(buffer, n) : std::u16string();
}

std::u16string Join(std::u16string_view folder, std::u16string_view name) {
  std::u16string p(folder);
  // A drive root already ends in a backslash: "C:\" and "a" give "C:\a", not "C:\\a".
  if (!p.empty() && p.back() != u'\\') p += u'\\';
  return p + std::u16string(name);
}

std::u16string FolderOf(std::u16string_view path) {
  std::size_t cut = path.find_last_of(u"\\/");
  if (cut == std::u16string_view::npos) return {};
  // The root keeps its backslash, since "C:" alone would mean the current directory of that drive:
  // "C:\a.txt" has its cut at 2 and gives "C:\", while "C:\d\a.txt" has it at 4 and gives "C:\d".
  return std::u16string(path.substr(0, cut == 2 && path[1] == u':' ? 3 : cut));
}

bool IsFolder(const std::u16string& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so without the first
  // test a missing path would pass for a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
bool IsFile(const std::u16string& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Turns "Text\0*.txt; *.log\0\0" into one Filter with the patterns "*.txt" and "*.log". A null
// text gives no filters, and ShowFolder then lists all files.
template <class C>
std::vector<Filter> ParseFilters(const C* text) {
  std::vector<Filter> filters;
  if (!text) return filters;
  // Pairs of NUL-ended strings; an empty string ends the list.
  for (std::size_t i = 0; text[i] != 0;) {
    std::u16string description = Wide(text + i);
    i += CStrLen(text + i) + 1;
    // A description without patterns after it ends the list and is dropped.
    if (text[i] == 0) break;
    std::u16string patterns = Wide(text + i);
    i += CStrLen(text + i) + 1;
    Filter f{description, {}};
    // The bound includes size() so that a last part ending exactly there is handled; the step to
    // end + 1 then passes it. For "*.a;*.b" (7 characters) start goes 0, 4, 8.
    for (std::size_t start = 0; start <= patterns.size();) {
      std::size_t end = patterns.find(u';', start);
      if (end == std::u16string::npos) end = patterns.size();
      std::u16string one = Trimmed(patterns.substr(start, end - start));
      if (!one.empty()) f.patterns.push_back(one);
      start = end + 1;
    }
    filters.push_back(std::move(f));
  }
  return filters;
}

// Null until WM_INITDIALOG has stored the address. Nothing checks C, so it must be the type the
// dialog was started with.
template <class C>
FileDialog<C>* StateOf(HWND hwnd) {
  return reinterpret_cast<FileDialog<C>*>(GetWindowLongPtrW(hwnd, DWLP_USER));
}

template <class C>
const Filter* CurrentFilter(const FileDialog<C>& d) {
  if (d.filters.empty()) return nullptr;
  DWORD i = d.ofn->nFilterIndex;
  // Index 2 gives filters[1]; 0 or an index past the end falls back to the first type.
  return &d.filters[i >= 1 && i <= d.filters.size() ? i - 1 : 0];
}

std::u16string ItemText(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  int n = GetWindowTextLengthW(c);
  // The extra character is room for the NUL that GetWindowTextW writes; the resize below cuts the
  // text to what was really copied.
  std::u16string text(static_cast<std::size_t>(n) + 1, u'\0');
  n = GetWindowTextW(c, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(std::max(n, 0)));
  return text;
}

// Refills the list from d.folder: first the subfolders in brackets, whatever the type, then the
// files that match the current type, sorted without regard to case.
template <class C>
void ShowFolder(FileDialog<C>& d) {
  SetDlgItemTextW(d.self, MFP_FILEDLG_FOLDER, d.folder.c_str());
  HWND list = GetDlgItem(d.self, MFP_FILEDLG_FILES);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  std::vector<std::u16string> folders, files;
  auto collect = [&](std::u16string_view pattern, bool wantFolders) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(Join(d.folder, pattern).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
      std::u16string name = found.cFileName;
      bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (folder != wantFolders || name == u"." || name == u"..") continue;
      (folder ? folders : files).push_back(folder ? u"[" + name + u"]" : name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
  };
  collect(u"*", true);
  const Filter* f = CurrentFilter(d);
  if (f) {
    for (const auto& p : f->patterns) collect(p, false);
  } else {
    collect(u"*", false);
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return CompareNoCase(a, b) < 0; });
  // A file that matches two patterns of the type ("*.txt;a*" and "a.txt") is collected twice;
  // sorting brings the copies together, which unique needs to drop them.
  files.erase(std::unique(files.begin(), files.end()), files.end());
  for (const auto* group : {&folders, &files})
    for (const auto& name : *group) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
}

// Sends one notification and returns the hook's answer, 0 when there is no hook. Accept acts on
// the answer to CDN_FILEOK.
template <class C>
LRESULT Notify(FileDialog<C>& d, UINT code) {
  if (!d.hook) return 0;
  using Notification = std::conditional_t<sizeof(C) == 1, OFNOTIFYA, OFNOTIFYW>;
  Notification n{};
  n.hdr.hwndFrom = d.self;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lpOFN = d.ofn;
  n.pszFile = d.ofn->lpstrFile;
  // Cleared first, or a nonzero answer to an earlier notification would still stand when the hook
  // sets none for this one.
  SetWindowLongPtrW(d.hook, DWLP_MSGRESULT, 0);
  SendMessageW(d.hook, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
  return GetWindowLongPtrW(d.hook, DWLP_MSGRESULT);
}

// Shows a message under the dialog's own title and returns the button pressed.
int FileDialogTell(HWND dialog, const std::u16string& text, UINT flags) {
  int n = GetWindowTextLengthW(dialog);
  std::u16string title(static_cast<std::size_t>(n) + 1, u'\0');
  title.resize(static_cast<std::size_t>(std::max(GetWindowTextW(dialog, title.data(), n + 1), 0)));
  return MessageBoxW(dialog, text.c_str(), title.c_str(), flags);
}

// The path the name box names now, relative to the shown folder.
template <class C>
std::u16string TypedPath(const FileDialog<C>& d) {
  // A blank box gives an empty path, as does a name that FullPath can't resolve.
  std::u16string name = Trimmed(ItemText(d.self, MFP_FILEDLG_NAME));
  if (name.empty()) return {};
  return FullPath(IsFullPath(name) ? name : Join(d.folder, name));
}

// Handles OK and a double click in the list. A return without EndDialog leaves the dialog open.
// The checks come first, then the results are written to the caller's structure, then the hook is
// asked, and only after its consent does the current directory change and the dialog end.
template <class C>
void Accept(FileDialog<C>& d) {
  std::u16string name = Trimmed(ItemText(d.self, MFP_FILEDLG_NAME));
  if (name.empty()) return;
  if (name.find_first_of(u"*?") != std::u16string::npos) {  // a pattern of names to show
    Filter typed{u"", {name}};
    // The typed pattern stands in as the only type for one refill, with index 1 so that
    // CurrentFilter picks it. Both are put back afterwards, so the index again agrees with the
    // type list.
    std::vector<Filter> keep = std::exchange(d.filters, {typed});
    DWORD index = std::exchange(d.ofn->nFilterIndex, 1);
    ShowFolder(d);
    d.filters = std::move(keep);
    d.ofn->nFilterIndex = index;
    return;
  }
  std::u16string path = TypedPath(d);
  if (path.empty()) {
    FileDialogTell(d.self, name + u"\nThe file name is not valid.", MB_OK | MB_ICONWARNING);
    return;
  }
  // Tested before an extension is added, so "docs" opens an existing folder of that name instead
  // of becoming "docs.txt".
  if (IsFolder(path)) {
    d.folder = path;
    SetDlgItemTextW(d.self, MFP_FILEDLG_NAME, u"");
    ShowFolder(d);
    Notify(d, CDN_FOLDERCHANGE);
    return;
  }
  std::u16string_view fileName = FileNamePart(path);
  if (d.hasDefExt && fileName.find(u'.') == std::u16string_view::npos) {
    std::u16string ext = d.defExt;
    if (const Filter* f = CurrentFilter(d); f && !f->patterns.empty()) {
      const std::u16string& p = f->patterns.front();
      // Only the type's first pattern counts, and only as "*." with a plain rest: "*.txt" gives
      // "txt" and "*.tar.gz" gives "tar.gz", while "*.*" leaves the default extension.
      if (p.size() > 2 && p.compare(0, 2, u"*.") == 0 && p.find_first_of(u"*?", 2) == std::u16string::npos)
        ext = p.substr(2);
    }
    if (!ext.empty()) path += u"." + ext;
  }
  std::u16string folder = FolderOf(path);
  // Checked whatever the flags say, and before the file itself, so that a missing folder gets its
  // own message.
  if (!IsFolder(folder)) {
    FileDialogTell(d.self, folder + u"\nThe folder does not exist.\nCheck the path and try again.", MB_OK | MB_ICONWARNING);
    return;
  }
  const bool exists = IsFile(path);
  const DWORD flags = d.ofn->Flags;
  if (!d.save && (flags & OFN_FILEMUSTEXIST) && !exists) {
    FileDialogTell(d.self, path + u"\nFile not found.\nCheck the file name and try again.", MB_OK | MB_ICONWARNING);
    return;
  }
  if (d.save && (flags & OFN_OVERWRITEPROMPT) && exists &&
      FileDialogTell(d.self, path + u" already exists.\nDo you want to replace it?", MB_YESNO | MB_ICONWARNING) != IDYES) {
    return;
  }
  std::basic_string<C> out = TextAs<C>(path);
  // Measured after conversion, in the caller's characters, with one more for the NUL.
  if (!d.ofn->lpstrFile || out.size() + 1 > d.ofn->nMaxFile) {
    // The size goes into the first two bytes, so the buffer must have them: one WCHAR is enough,
    // one CHAR is not. Sizes above 0xFFFF are reported as 0xFFFF, and memcpy is used because a
    // CHAR buffer need not be aligned for a WORD.
    if (d.ofn->lpstrFile && d.ofn->nMaxFile * sizeof(C) >= 2) {
      const auto needed = static_cast<WORD>(std::min<std::size_t>(out.size() + 1, 0xFFFF));
      std::memcpy(d.ofn->lpstrFile, &needed, sizeof needed);
    }
    // The user can't enlarge the caller's buffer, so the dialog ends here; the error set here is
    // what RunFileDialog reports.
    d.error = FNERR_BUFFERTOOSMALL;
    EndDialog(d.self, IDCANCEL);
    return;
  }
  CopyTruncated<C>(out, d.ofn->lpstrFile, d.ofn->nMaxFile);
  // For "C:\d\a.txt" nameAt is 5 and the extension starts at 7. Without a backslash npos + 1 wraps
  // to 0, the start of the text.
  std::size_t nameAt = out.find_last_of(static_cast<C>('\\')) + 1;
  std::size_t dot = out.find_last_of(static_cast<C>('.'));
  d.ofn->nFileOffset = static_cast<WORD>(nameAt);
  // A dot before nameAt belongs to a folder. In "C:\d.x\a" the dot at 4 lies before the name at 7,
  // so the extension offset is 8, that of the closing NUL.
  d.ofn->nFileExtension = static_cast<WORD>(dot != std::basic_string<C>::npos && dot >= nameAt ? dot + 1 : out.size());
  if (d.ofn->lpstrFileTitle && d.ofn->nMaxFileTitle)
    CopyTruncated<C>(std::basic_string_view<C>(out).substr(nameAt), d.ofn->lpstrFileTitle, d.ofn->nMaxFileTitle);
  if (Notify(d, CDN_FILEOK) != 0) return;  // the hook keeps the dialog open
  if (!(flags & OFN_NOCHANGEDIR)) {
    // Read back from lpstrFile, not from path, because the hook may have changed the text during
    // CDN_FILEOK.
    std::u16string chosen = FolderOf(Wide(d.ofn->lpstrFile));
    if (!chosen.empty()) SetCurrentDirectoryW(chosen.c_str());
  }
  EndDialog(d.self, IDOK);
}

// Returns the length with the NUL whether or not the text was copied, so a caller can ask with
// size 0 and then allocate: "C:\a" gives 5.
template <class C>
LRESULT PutPathText(const std::u16string& text, WPARAM size, LPARAM buffer) {
  std::basic_string<C> out = TextAs<C>(text);
  if (out.size() + 1 > size || !buffer) return static_cast<LRESULT>(out.size() + 1);
  CopyTruncated<C>(out, reinterpret_cast<C*>(buffer), size);
  return static_cast<LRESULT>(out.size() + 1);
}

// A dialog procedure's return value only says whether the message was handled; the result for
// SendMessage has to go through DWLP_MSGRESULT.
bool Answer(HWND hwnd, LRESULT value) {
  SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, value);
  return true;
}

// The caller's hook is an LPOFNHOOKPROC, not a dialog procedure: the hook
// dialog runs this one, which calls the hook through its own type.
template <class C>
INT_PTR CALLBACK HookDialogProc(HWND hook, UINT m, WPARAM wParam, LPARAM lParam) {
  // The state hangs on the file dialog, the hook's parent. It is already stored there when the
  // hook gets its WM_INITDIALOG.
  FileDialog<C>* d = StateOf<C>(GetParent(hook));
  if (!d || !d->ofn->lpfnHook) return FALSE;
  return static_cast<INT_PTR>(d->ofn->lpfnHook(hook, m, wParam, lParam));
}

template <class C>
INT_PTR CALLBACK FileDialogProc(HWND hwnd, UINT m, WPARAM wParam, LPARAM lParam) {
  if (m == WM_INITDIALOG) {
    auto* d = reinterpret_cast<FileDialog<C>*>(lParam);
    d->self = hwnd;
    // Must come before the hook's dialog is created below, as HookDialogProc finds the state
    // through this slot.
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    if (d->ofn->lpstrTitle) {
      SetWindowTextW(hwnd, Wide(d->ofn->lpstrTitle).c_str());
    } else if (!d->save) {
      SetWindowTextW(hwnd, u"Open");
    }
    if (!d->save) {
      SetDlgItemTextW(hwnd, kLookIn, u"Look in:");
      SetDlgItemTextW(hwnd, kTypeLabel, u"Files of type:");
      SetDlgItemTextW(hwnd, IDOK, u"Open");
    }
    HWND types = GetDlgItem(hwnd, MFP_FILEDLG_TYPE);
    for (const auto& f : d->filters)
      SendMessageW(types, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.description.c_str()));
    // Puts an index out of range right in the caller's structure too, so the list, CurrentFilter
    // and the hook agree on the type.
    if (d->ofn->nFilterIndex < 1 || d->ofn->nFilterIndex > d->filters.size()) d->ofn->nFilterIndex = 1;
    SendMessageW(types, CB_SETCURSEL, d->ofn->nFilterIndex - 1, 0);
    std::u16string file = d->ofn->lpstrFile ? Wide(d->ofn->lpstrFile) : std::u16string();
    // Only the name goes into the box; RunFileDialog has already considered the folder part for
    // the starting folder.
    SetDlgItemTextW(hwnd, MFP_FILEDLG_NAME, std::u16string(FileNamePart(file)).c_str());
    ShowFolder(*d);
    if ((d->ofn->Flags & OFN_ENABLEHOOK) && d->ofn->lpfnHook) {
      DLGPROC proc = HookDialogProc<C>;
      auto ofn = reinterpret_cast<LPARAM>(d->ofn);
      // Created after the controls are filled, so the hook finds them ready in its WM_INITDIALOG.
      // d->hook is set only when this call returns, which makes CDN_INITDONE the first
      // notification the hook can get.
      d->hook = sizeof(C) == 1 ? CreateDialogIndirectParamA(HINSTANCE{}, &kHookDialog, hwnd, proc, ofn)
                               : CreateDialogIndirectParamW(HINSTANCE{}, &kHookDialog, hwnd, proc, ofn);
      Notify(*d, CDN_INITDONE);
    }
    return TRUE;
  }
  FileDialog<C>* d = StateOf<C>(hwnd);
  // Messages that arrive before WM_INITDIALOG have no state yet and get the default handling.
  if (!d) return FALSE;
  switch (m) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam), code = HIWORD(wParam);
      if (id == IDOK) {
        Accept(*d);
      } else if (id == IDCANCEL) {
        EndDialog(hwnd, IDCANCEL);
      } else if (id == MFP_FILEDLG_TYPE && code == CBN_SELCHANGE) {
        LRESULT sel = SendDlgItemMessageW(hwnd, MFP_FILEDLG_TYPE, CB_GETCURSEL, 0, 0);
        // The list counts from 0, nFilterIndex from 1. It is set before the refill and the
        // notification, since both use the new type.
        if (sel >= 0) d->ofn->nFilterIndex = static_cast<DWORD>(sel + 1);
        ShowFolder(*d);
        Notify(*d, CDN_TYPECHANGE);
      } else if (id == MFP_FILEDLG_FILES && (code == LBN_SELCHANGE || code == LBN_DBLCLK)) {
        HWND list = GetDlgItem(hwnd, MFP_FILEDLG_FILES);
        LRESULT sel = SendMessageW(list, LB_GETCURSEL, 0, 0);
        if (sel < 0) return TRUE;
        std::u16string item(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, sel, 0)) + 1, u'\0');
        item.resize(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXT, sel, reinterpret_cast<LPARAM>(item.data()))));
        if (item.size() > 2 && item.front() == u'[') item = item.substr(1, item.size() - 2);
        SetDlgItemTextW(hwnd, MFP_FILEDLG_NAME, item.c_str());
        // A double click acts as OK on the name just put in the box: a folder is opened, a file is
        // chosen.
        if (code == LBN_DBLCLK) Accept(*d);
      }
      return TRUE;
    }
    case CDM_GETSPEC:
      return Answer(hwnd, PutPathText<C>(Trimmed(ItemText(hwnd, MFP_FILEDLG_NAME)), wParam, lParam));
    case CDM_GETFILEPATH:
      return Answer(hwnd, PutPathText<C>(TypedPath(*d), wParam, lParam));
    case CDM_GETFOLDERPATH:
      return Answer(hwnd, PutPathText<C>(d->folder, wParam, lParam));
    case CDM_SETCONTROLTEXT:
      SetDlgItemTextW(hwnd, static_cast<int>(wParam), Wide(reinterpret_cast<const C*>(lParam)).c_str());
      return Answer(hwnd, 0);
    case CDM_HIDECONTROL:
      ShowWindow(GetDlgItem(hwnd, static_cast<int>(wParam)), SW_HIDE);
      return Answer(hwnd, 0);
    case CDM_SETDEFEXT:
      d->defExt = Wide(reinterpret_cast<const C*>(lParam));
      // Set even for an empty text, which still lets the chosen type supply its extension.
      d->hasDefExt = true;
      return Answer(hwnd, 0);
    default:
      return FALSE;
  }
}

// Checks the structure, picks the starting folder, runs the dialog modally and turns its end into
// the return value and the thread's extended error. The error is cleared first, so a Cancel leaves
// 0.
template <class C>
BOOL RunFileDialog(OpenFileNameT<C>* ofn, bool save) {
  SetExtendedError(0);
  if (!ofn || ofn->lStructSize != sizeof(OpenFileNameT<C>)) {
    SetExtendedError(CDERR_STRUCTSIZE);
    return FALSE;
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    SetExtendedError(CDERR_INITIALIZATION);
    return FALSE;
  }
  // The two empty braces are folder and defExt, filled in below; hook, self and error keep their
  // defaults.
  FileDialog<C> d{ofn, save, ParseFilters(ofn->lpstrFilter), {}, {}, ofn->lpstrDefExt != nullptr};
  if (ofn->lpstrDefExt) d.defExt = Wide(ofn->lpstrDefExt);
  std::u16string initial = ofn->lpstrInitialDir ? FullPath(Wide(ofn->lpstrInitialDir)) : std::u16string();
  std::u16string fromFile = FullPath(FolderOf(Wide(ofn->lpstrFile)));
  char16_t current[MAX_PATH * 2] = {};
  GetCurrentDirectoryW(static_cast<DWORD>(std::size(current)), current);
  // The first candidate that exists wins, so a missing lpstrInitialDir falls through to the folder
  // of lpstrFile and then to the current directory.
  d.folder = !initial.empty() && IsFolder(initial)    ? initial
             : !fromFile.empty() && IsFolder(fromFile) ? fromFile
                                                       : std::u16string(current);
  INT_PTR r = DialogBoxIndirectParamW(HINSTANCE{}, &kFileDialog, LocalOwner(ofn->hwndOwner), FileDialogProc<C>,
                                      reinterpret_cast<LPARAM>(&d));
  // -1 means the dialog could not be run; an error already recorded is kept.
  if (r == -1 && !d.error) d.error = CDERR_DIALOGFAILURE;
  SetExtendedError(d.error);
  return r == IDOK && !d.error ? TRUE : FALSE;
}

}  // namespace
}  // namespace mfp::platform::commdlg

using mfp::platform::commdlg::RunFileDialog;

extern "C" {

// The structure's type selects C for the whole dialog; the flag is false for opening and true for
// saving.
BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA ofn) { return RunFileDialog(ofn, false); }
BOOL WINAPI GetOpenFileNameW(LPOPENFILENAMEW ofn) { return RunFileDialog(ofn, false); }
BOOL WINAPI GetSaveFileNameA(LPOPENFILENAMEA ofn) { return RunFileDialog(ofn, true); }
BOOL WINAPI GetSaveFileNameW(LPOPENFILENAMEW ofn) { return RunFileDialog(ofn, true); }

}  // extern "C"
