// The dialog manager: dialogs made from the module's templates, the
// dialog class's default procedure, the modal loop of DialogBox and
// EndDialog, keyboard handling of IsDialogMessage, and the dialog item
// helpers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/kernel/kernel.h"
#include "platform/module/modules.h"
#include "platform/module/resource.h"
#include "platform/user/controls.h"
#include "platform/user/desktop.h"
#include "platform/user/paint.h"

namespace mfp::platform::user {
namespace {

// The state of the dialog being made on this thread, taken by its window
// at its first message.
thread_local std::unique_ptr<DialogState> t_pending;

// Multiplies in 64 bits and rounds halves away from zero, so negative positions mirror positive
// ones. Scale(5, 6, 4) is (30 + 2) / 4 = 8 and Scale(-5, 6, 4) is (-30 - 2) / 4 = -8.
int Scale(int value, int numerator, int denominator) {
  long long p = static_cast<long long>(value) * numerator;
  return static_cast<int>((p >= 0 ? p + denominator / 2 : p - denominator / 2) / denominator);
}

// Hands over the pending state to the first window on this thread that asks and has none yet.
// Later calls return that same state. A window that asks with nothing pending gets a blank one, so
// the result is never null.
DialogState* DialogStateOf(const WindowPtr& w) {
  Guard lock(UserLock());
  if (!w->dialog && t_pending) w->dialog = std::move(t_pending);
  if (!w->dialog) w->dialog = std::make_unique<DialogState>();
  return w->dialog.get();
}

// Messages whose dialog-procedure result is the message's result itself
// rather than DWLP_MSGRESULT.
bool ReturnsDirectly(UINT m) {
  if (IsControlColourMessage(m)) return true;
  switch (m) {
    case WM_COMPAREITEM:
    case WM_QUERYDRAGICON:
    case WM_INITDIALOG:
      return true;
    default:
      return false;
  }
}

// Looks only at the control's own style bits, not at its parent. That lets CreateFromTemplate find
// a tab stop while the dialog itself is still hidden.
bool Focusable(const WindowPtr& c) {
  Guard lock(UserLock());
  return (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED);
}

// Copies the handles under the lock and resolves them afterwards. Callers send messages while they
// walk the result, and those may change the child list. Handles that no longer resolve are left
// out.
std::vector<WindowPtr> Controls(const WindowPtr& dialog) {
  std::vector<HWND> children;
  {
    Guard lock(UserLock());
    children = dialog->children;
  }
  std::vector<WindowPtr> out;
  for (HWND h : children) {
    if (auto c = Find(h)) out.push_back(c);
  }
  return out;
}

WindowPtr FirstTabStop(const WindowPtr& dialog) {
  for (auto& c : Controls(dialog)) {
    if ((c->style & WS_TABSTOP) && Focusable(c)) return c;
  }
  return nullptr;
}

// Controls that report DLGC_HASSETSEL, such as the edit class, get all their text selected, so
// typing after a tab replaces the old contents.
void FocusControl(HWND control) {
  SetFocus(control);
  if (SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(control, EM_SETSEL, 0, -1);
}

HWND DefaultButton(const WindowPtr& dialog) {
  DialogState* d = DialogStateOf(dialog);
  HWND h = GetDlgItem(dialog->hwnd, d->defaultId);
  return h;
}

// The default push button look follows the default id.
void MarkDefault(const WindowPtr& dialog, int id) {
  for (auto& c : Controls(dialog)) {
    // Other control classes are passed over, since the BS_ type bits mean something only in a
    // button's style.
    if (c->cls->builtin != &kButtonProcs) continue;
    UINT type = c->style & BS_TYPEMASK;
    if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON) continue;
    // With id 1, button 1 becomes BS_DEFPUSHBUTTON and the others go back to BS_PUSHBUTTON.
    // Buttons that already have the right type get no message, and check boxes or radio buttons
    // were skipped above.
    UINT want = static_cast<int>(c->id) == id ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    if (type != want) SendMessageW(c->hwnd, BM_SETSTYLE, want, TRUE);
  }
}

// The dialog procedure sees each message first. The switch below runs only when it returns zero
// and the window still exists. W says whether the text in the message is wide.
template <bool W>
LRESULT CALLBACK DialogProc(HWND hwnd, UINT m, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w) return 0;
  DialogState* d = DialogStateOf(w);
  if (d->proc) {
    {
      Guard lock(UserLock());
      // Cleared before each call so that a result left by an earlier message can't be returned for
      // this one.
      d->msgResult = 0;
    }
    LRESULT r = CallProc(reinterpret_cast<WNDPROC>(d->proc), d->procUnicode, hwnd, m, wParam, lParam, W);
    // A nonzero return means the message was handled. For most messages the real result is then
    // the one stored in msgResult, not r.
    if (r) {
      if (ReturnsDirectly(m)) return r;
      Guard lock(UserLock());
      return d->msgResult;
    }
    // The procedure may have destroyed the window and still returned zero, so the default handling
    // must not go on with it.
    if (!Find(hwnd)) return 0;
  }
  switch (m) {
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(hwnd, IDCANCEL);
      // A disabled Cancel button blocks closing. Without any Cancel button the command is still
      // sent, with a zero control handle, so the procedure can act on IDCANCEL.
      if (cancel && !IsWindowEnabled(cancel)) return 0;
      SendMessageW(hwnd, WM_COMMAND, MAKELONG(IDCANCEL, BN_CLICKED), static_cast<LPARAM>(cancel.value));
      return 0;
    }
    case DM_GETDEFID:
      // The id goes in the low word and DC_HASDEFID in the high word, which lets a caller tell an
      // answer from a plain zero.
      return MAKELONG(d->defaultId, DC_HASDEFID);
    case DM_SETDEFID:
      d->defaultId = static_cast<int>(wParam);
      MarkDefault(w, d->defaultId);
      return TRUE;
    case WM_GETFONT:
      return static_cast<LRESULT>(d->font.value);
    case WM_SETFONT:
      d->font = HFONT(static_cast<std::uint32_t>(wParam));
      return 0;
    case WM_SETFOCUS: {
      // The dialog doesn't keep the focus for itself but passes it to its first usable tab stop,
      // if there is one.
      if (auto first = FirstTabStop(w)) FocusControl(first->hwnd);
      return 0;
    }
    case WM_NEXTDLGCTL: {
      // The meaning of wParam depends on lParam. With lParam nonzero it is the handle of the
      // control to focus; with zero it is a direction, where nonzero means backwards.
      HWND next = lParam ? HWND(static_cast<std::uint32_t>(wParam))
                         : GetNextDlgTabItem(hwnd, GetFocus(), wParam ? TRUE : FALSE);
      if (next) FocusControl(next);
      return 0;
    }
    case WM_ERASEBKGND: {
      // The dialog's brush (WM_CTLCOLORDLG), else the face colour.
      HDC dc(static_cast<std::uint32_t>(wParam));
      // Sent to the dialog itself, so that its own procedure gets the chance to supply a brush. A
      // zero answer selects the system colour.
      LRESULT brush = SendMessageW(hwnd, WM_CTLCOLORDLG, wParam, static_cast<LPARAM>(hwnd.value));
      RECT client = ClientRectOf(*w);
      FillRect(dc, &client, brush ? HBRUSH(static_cast<std::uint32_t>(brush)) : GetSysColorBrush(COLOR_3DFACE));
      return 1;
    }
    // These end here with zero instead of going on to Default. For WM_INITDIALOG that zero also
    // tells CreateFromTemplate to leave the focus alone.
    case WM_INITDIALOG:
    case WM_COMMAND:
    case WM_NOTIFY:
      return 0;
    default:
      return Default<W>(hwnd, m, wParam, lParam);
  }
}

// Walks the module's linked resource list and returns the first dialog with this id, or null when
// the module is unknown or has no such dialog.
const res::DialogTemplate* FindTemplate(HINSTANCE instance, UINT id) {
  ModuleState* state = StateOfModule(instance);
  if (!state) return nullptr;
  for (res::ResourceNode* n = state->resources; n; n = n->next) {
    if (n->kind == res::ResourceKind::Dialog && n->id == id) return static_cast<const res::DialogTemplate*>(n->data);
  }
  return nullptr;
}

template <class C>
const res::DialogTemplate* TemplateByName(HINSTANCE instance, const C* name) {
  if (!name) return nullptr;
  // This test must come before the name is read as a string, because an integer resource is a
  // small number carried in the pointer and does not point to text.
  if (IS_INTRESOURCE(name)) return FindTemplate(instance, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)));
  // "#102" names a number too.
  std::u16string n = Wide(name);
  // The digits after the sign are read as decimal, so "#102" looks for id 102. Names of any other
  // form find nothing, as templates are looked up by number only.
  if (n.size() > 1 && n[0] == u'#') return FindTemplate(instance, static_cast<UINT>(std::strtoul(Utf16ToUtf8(n.substr(1)).c_str(), nullptr, 10)));
  return nullptr;
}

bool BorderBecomesEdge(std::u16string_view cls) {
  return EqualsNoCase(cls, u"EDIT") || EqualsNoCase(cls, u"LISTBOX") || EqualsNoCase(cls, u"COMBOBOX");
}

}  // namespace

// The address of this pair also identifies the dialog class: IsDialog compares a class's builtin
// pointer with it.
const ProcPair kDialogProcs{&DialogProc<false>, &DialogProc<true>};

// A window of another class counts as a dialog once it has dialog state. One of the built-in class
// counts even before that.
bool IsDialog(const Window& w) { return w.dialog != nullptr || w.cls->builtin == &kDialogProcs; }

// Builds the dialog hidden, then its controls, then sends WM_INITDIALOG, and only then shows it.
// The order matters because the procedure expects to find its controls in place. Returns a null
// handle if creation fails or the window is gone after WM_INITDIALOG.
HWND CreateFromTemplate(HINSTANCE instance, const res::DialogTemplate& t, HWND parent, DLGPROC proc, LPARAM param,
                        bool unicode, bool modal) {
  // Filled in completely before the window exists, since messages reach the dialog procedure while
  // Create is still running.
  auto state = std::make_unique<DialogState>();
  state->proc = proc;
  state->procUnicode = unicode;
  state->modal = modal;
  state->templateId = t.id;
  state->instance = instance;
  // The font also yields the base units, baseX and baseY, on which all positions and sizes below
  // depend. A template without a font gets System at 8 points.
  state->font = DialogFont(t.fontFace ? t.fontFace : u"System", t.pointSize ? t.pointSize : 8, &state->baseX,
                           &state->baseY);
  for (std::size_t i = 0; i < t.itemCount; ++i) {
    // The first default push button in the template sets the default id, and later ones are
    // ignored. The class is checked too, as the same low style bits have other meanings in other
    // classes.
    if ((t.items[i].style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && EqualsNoCase(t.items[i].className, u"BUTTON")) {
      state->defaultId = t.items[i].id;
      break;
    }
  }
  const int bx = state->baseX, by = state->baseY;
  DWORD style = t.style;
  DWORD exStyle = t.exStyle;
  if (style & DS_MODALFRAME) exStyle |= WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
  const bool visible = (style & WS_VISIBLE) != 0;
  // Taken off so that nobody sees the dialog being filled. The wish is kept in visible and carried
  // out at the end.
  style &= ~WS_VISIBLE;
  HMENU menu = t.menu ? LoadMenuW(instance, MAKEINTRESOURCEW(t.menu)) : HMENU{};

  // Horizontal template units are quarters of baseX and vertical ones eighths of baseY. With base
  // units 6 by 13, a size of 200 by 100 becomes 300 by 163 pixels (162.5 rounded up).
  RECT r{0, 0, Scale(t.cx, bx, 4), Scale(t.cy, by, 8)};
  // The template gives the client size. This grows it to the whole window, with frame, caption and
  // a menu bar if there is one.
  AdjustWindowRectEx(&r, style, menu ? TRUE : FALSE, exStyle);
  int x = Scale(t.x, bx, 4), y = Scale(t.y, by, 8);
  int width = r.right - r.left, height = r.bottom - r.top;
  // A child dialog keeps its position relative to its parent, so only dialogs that aren't children
  // are moved in screen coordinates.
  if (!(style & WS_CHILD)) {
    RECT area{0, 0, Metric(Metrics::FullScreenWidth), Metric(Metrics::FullScreenHeight)};
    if (style & DS_CENTER) {
      // Centred over the parent's window, or over the full-screen area when there is no parent.
      RECT around = area;
      if (parent) GetWindowRect(parent, &around);
      x = around.left + ((around.right - around.left) - width) / 2;
      y = around.top + ((around.bottom - around.top) - height) / 2;
    } else if (parent && !(style & DS_ABSALIGN)) {
      POINT o{0, 0};
      ClientToScreen(parent, &o);
      x += o.x;
      y += o.y;
    }
  }

  // Must directly precede Create: the first window on this thread to call DialogStateOf without a
  // state takes it.
  t_pending = std::move(state);
  std::u16string caption = t.caption ? t.caption : u"";
  HWND hwnd = Create(exStyle, t.className ? std::u16string_view(t.className) : std::u16string_view(kDialogClass),
                     &caption, style, x, y, width, height, parent, menu, instance, nullptr, unicode, nullptr);
  // Drops a state that no window took, for instance when Create failed, so that a later dialog on
  // this thread can't pick it up.
  t_pending.reset();
  if (!hwnd) return HWND{};
  auto w = Find(hwnd);
  DialogState* d = DialogStateOf(w);

  for (std::size_t i = 0; i < t.itemCount; ++i) {
    const res::DialogItem& item = t.items[i];
    DWORD itemStyle = item.style | WS_CHILD;
    DWORD itemEx = item.exStyle | WS_EX_NOPARENTNOTIFY;
    // Three-dimensional borders for boxes of text.
    if ((itemStyle & WS_BORDER) && BorderBecomesEdge(item.className)) {
      itemStyle &= ~WS_BORDER;
      itemEx |= WS_EX_CLIENTEDGE;
    }
    std::u16string text = item.text ? item.text : u"";
    // For a child window the menu argument carries the control id, which is how GetDlgItem finds
    // it later. The same base units are used as for the dialog itself.
    HWND c = Create(itemEx, item.className, &text, itemStyle, Scale(item.x, bx, 4), Scale(item.y, by, 8),
                    Scale(item.cx, bx, 4), Scale(item.cy, by, 8), hwnd, HMENU(static_cast<std::uint32_t>(item.id)),
                    instance, nullptr, unicode, nullptr);
    if (!c) {
      // DS_NOFAILCREATE lets the dialog live without the control. Otherwise one failed control
      // brings down the whole dialog.
      if (t.style & DS_NOFAILCREATE) continue;
      std::fprintf(stderr, "dialog %u: control %d (%s) could not be made\n", t.id, item.id,
                   Utf16ToUtf8(item.className).c_str());
      DestroyWindow(hwnd);
      return Fail(ERROR_INVALID_PARAMETER, HWND{});
    }
    if (item.image) {
      HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(item.image));
      SendMessageW(c, STM_SETICON, static_cast<WPARAM>(icon.value), 0);
    }
    // No redraw is asked for, as the dialog is still hidden.
    SendMessageW(c, WM_SETFONT, static_cast<WPARAM>(d->font.value), FALSE);
  }
  SendMessageW(hwnd, WM_SETFONT, static_cast<WPARAM>(d->font.value), FALSE);

  auto first = FirstTabStop(w);
  // The wParam names the control that would get the focus. The message goes out in the character
  // set of the creating call.
  LRESULT focus = unicode ? SendMessageW(hwnd, WM_INITDIALOG, first ? first->hwnd.value : 0, param)
                          : SendMessageA(hwnd, WM_INITDIALOG, first ? first->hwnd.value : 0, param);
  // The procedure may destroy the dialog while it handles WM_INITDIALOG, and the caller must then
  // not get a dead handle.
  if (!Find(hwnd)) return HWND{};
  // Nonzero means the procedure left the focus to the dialog manager. The tab stop is looked up
  // anew, because the procedure may have disabled or hidden the earlier one.
  if (focus) {
    if (auto now = FirstTabStop(w)) FocusControl(now->hwnd);
  }
  // If EndDialog was called during WM_INITDIALOG the window stays hidden. It is still returned, so
  // that RunModal can pick up the result and destroy it.
  if (visible && !d->ended) ShowWindow(hwnd, SW_SHOWNORMAL);
  return hwnd;
}

const res::DialogTemplate* FindDialogTemplate(HINSTANCE instance, UINT id) { return FindTemplate(instance, id); }

// Runs a message loop until EndDialog marks the state, the window disappears or WM_QUIT arrives.
// It owns the window's end: EndDialog only hides the dialog, and the destruction happens here.
INT_PTR RunModal(HWND hwnd, HWND parent, bool (*filter)(MSG*)) {
  auto w = Find(hwnd);
  if (!w) return -1;
  DialogState* d = DialogStateOf(w);
  HWND owner{};
  if (parent) {
    if (auto p = Find(parent)) {
      owner = TopLevelOf(p)->hwnd;
      // An owner that was already disabled is left out, so this dialog doesn't enable a window
      // that something else had disabled, such as an outer modal dialog.
      if (!IsWindowEnabled(owner)) owner = HWND{};
    }
  }
  if (owner) EnableWindow(owner, FALSE);
  // A modal dialog is shown even when its template lacks WS_VISIBLE, or the user could not answer
  // it. One that ended in WM_INITDIALOG is not shown, and the loop below is skipped.
  if (!d->ended && !IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_SHOWNORMAL);
  MSG msg;
  bool quit = false;
  while (Find(hwnd) && !d->ended) {
    // Takes messages for all of the thread's windows, not just the dialog's, so other windows go
    // on painting. Zero means WM_QUIT.
    if (!GetMessageW(&msg, HWND{}, 0, 0)) {
      quit = true;
      break;
    }
    // A filter that returns true has consumed the message, and the dialog never sees it.
    if (filter && filter(&msg)) continue;
    if (!IsDialogMessageW(hwnd, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // EndDialog's result wins even if the window is already gone. Without it, WM_QUIT gives 0 and a
  // window destroyed some other way gives -1.
  INT_PTR result = d->ended ? d->result : quit ? 0 : -1;
  if (owner) {
    // The owner is enabled and activated before the dialog is destroyed. In the other order the
    // system would find the owner disabled and could activate some other window.
    EnableWindow(owner, TRUE);
    SetActiveWindow(owner);
  }
  if (Find(hwnd)) DestroyWindow(hwnd);
  // This loop swallowed WM_QUIT, so it is posted again with its exit code for the loop outside.
  if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
  return result;
}

}  // namespace mfp::platform::user

using namespace mfp::platform;
using namespace mfp::platform::user;

namespace {

template <class C>
HWND CreateDialogImpl(HINSTANCE instance, const C* name, HWND parent, DLGPROC proc, LPARAM param) {
  const mfp::res::DialogTemplate* t = TemplateByName(instance, name);
  if (!t) return Fail(ERROR_RESOURCE_NAME_NOT_FOUND, HWND{});
  // The width of the name's characters decides whether the dialog procedure is treated as wide.
  return CreateFromTemplate(instance, *t, parent, proc, param, sizeof(C) == 2, false);
}

template <class C>
INT_PTR DialogBoxImpl(HINSTANCE instance, const C* name, HWND parent, DLGPROC proc, LPARAM param) {
  const mfp::res::DialogTemplate* t = TemplateByName(instance, name);
  // Failure is -1 here, not zero, because zero is a result that EndDialog may well deliver.
  if (!t) return Fail(ERROR_RESOURCE_NAME_NOT_FOUND, INT_PTR{-1});
  HWND h = CreateFromTemplate(instance, *t, parent, proc, param, sizeof(C) == 2, true);
  if (!h) return -1;
  return RunModal(h, parent);
}

template <class C>
UINT GetItemText(HWND dialog, int id, C* buffer, int size) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) {
    // A missing control leaves an empty string, so that callers who ignore the return value don't
    // read an uninitialised buffer.
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  if constexpr (sizeof(C) == 2) {
    return static_cast<UINT>(GetWindowTextW(item, buffer, size));
  } else {
    return static_cast<UINT>(GetWindowTextA(item, buffer, size));
  }
}

// Returns null for a window that exists but is not a dialog, as well as for a handle that names no
// window.
WindowPtr RequireDialog(HWND hwnd) {
  auto w = Require(hwnd);
  if (!w) return nullptr;
  Guard lock(UserLock());
  return IsDialog(*w) ? w : nullptr;
}

}  // namespace

extern "C" {

HWND WINAPI CreateDialogParamA(HINSTANCE i, LPCSTR n, HWND p, DLGPROC d, LPARAM a) {
  return CreateDialogImpl(i, n, p, d, a);
}
HWND WINAPI CreateDialogParamW(HINSTANCE i, LPCWSTR n, HWND p, DLGPROC d, LPARAM a) {
  return CreateDialogImpl(i, n, p, d, a);
}
HWND WINAPI CreateDialogIndirectParamA(HINSTANCE i, LPCDLGTEMPLATE t, HWND p, DLGPROC d, LPARAM a) {
  return t ? CreateFromTemplate(i, *t, p, d, a, false, false) : Fail(ERROR_INVALID_PARAMETER, HWND{});
}
HWND WINAPI CreateDialogIndirectParamW(HINSTANCE i, LPCDLGTEMPLATE t, HWND p, DLGPROC d, LPARAM a) {
  return t ? CreateFromTemplate(i, *t, p, d, a, true, false) : Fail(ERROR_INVALID_PARAMETER, HWND{});
}
INT_PTR WINAPI DialogBoxParamA(HINSTANCE i, LPCSTR n, HWND p, DLGPROC d, LPARAM a) {
  return DialogBoxImpl(i, n, p, d, a);
}
INT_PTR WINAPI DialogBoxParamW(HINSTANCE i, LPCWSTR n, HWND p, DLGPROC d, LPARAM a) {
  return DialogBoxImpl(i, n, p, d, a);
}
INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE i, LPCDLGTEMPLATE t, HWND p, DLGPROC d, LPARAM a) {
  if (!t) return Fail(ERROR_INVALID_PARAMETER, INT_PTR{-1});
  HWND h = CreateFromTemplate(i, *t, p, d, a, false, true);
  return h ? RunModal(h, p) : -1;
}
INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE i, LPCDLGTEMPLATE t, HWND p, DLGPROC d, LPARAM a) {
  if (!t) return Fail(ERROR_INVALID_PARAMETER, INT_PTR{-1});
  HWND h = CreateFromTemplate(i, *t, p, d, a, true, true);
  return h ? RunModal(h, p) : -1;
}

// Only records the result and hides the window. RunModal sees the mark, destroys the window and
// returns the result, so the dialog procedure can keep using its window until it returns.
BOOL WINAPI EndDialog(HWND hwnd, INT_PTR result) {
  auto w = RequireDialog(hwnd);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  DialogState* d = w->dialog.get();
  if (!d) return FALSE;
  bool already;
  {
    Guard lock(UserLock());
    // DialogEnded is told once per dialog, by the first call. A repeated call still replaces the
    // stored result.
    already = d->ended;
    d->ended = true;
    d->result = result;
  }
  if (!already) DialogEnded(hwnd, result);
  ShowWindow(hwnd, SW_HIDE);
  PostMessageW(hwnd, WM_NULL, 0, 0);  // wakes the modal loop when another thread ended it
  return TRUE;
}

LRESULT WINAPI DefDlgProcA(HWND h, UINT m, WPARAM w, LPARAM l) { return DialogProc<false>(h, m, w, l); }
LRESULT WINAPI DefDlgProcW(HWND h, UINT m, WPARAM w, LPARAM l) { return DialogProc<true>(h, m, w, l); }

// TRUE means the message has been dealt with, either as a dialog key or by dispatching it below,
// so the caller must not dispatch it again. FALSE leaves it to the caller.
static BOOL IsDialogMessageImpl(HWND hwnd, LPMSG msg, bool unicode) {
  if (!msg) return FALSE;
  auto dialog = Find(hwnd);
  if (!dialog || !msg->hwnd || (msg->hwnd != hwnd && !IsChild(hwnd, msg->hwnd))) return FALSE;
  const UINT m = msg->message;
  if (m == WM_KEYDOWN || m == WM_CHAR) {
    HWND focus = GetFocus();
    // The focused control is asked which keys it wants. A multiline edit box answers
    // DLGC_WANTALLKEYS, so Enter and Tab reach it as text instead of moving through the dialog.
    LRESULT code = focus ? SendMessageW(focus, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg)) : 0;
    const bool wantsAll = (code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) != 0;
    if (m == WM_KEYDOWN && !wantsAll) {
      switch (msg->wParam) {
        case VK_TAB: {
          bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
          if (HWND next = GetNextDlgTabItem(hwnd, focus, back ? TRUE : FALSE)) FocusControl(next);
          return TRUE;
        }
        case VK_RETURN: {
          // A focused push button takes Enter for itself; otherwise the default button does. If
          // there is neither, IDOK is sent with a zero handle.
          HWND target = focus && (code & DLGC_DEFPUSHBUTTON || code & DLGC_UNDEFPUSHBUTTON) ? focus : DefaultButton(dialog);
          int id = target ? GetDlgCtrlID(target) : IDOK;
          // Enter on a disabled button is swallowed, so the command is not sent and the key goes
          // no further.
          if (target && !IsWindowEnabled(target)) return TRUE;
          SendMessageW(hwnd, WM_COMMAND, MAKELONG(id, BN_CLICKED), static_cast<LPARAM>(target.value));
          return TRUE;
        }
        case VK_ESCAPE: {
          HWND cancel = GetDlgItem(hwnd, IDCANCEL);
          if (cancel && !IsWindowEnabled(cancel)) return TRUE;
          SendMessageW(hwnd, WM_COMMAND, MAKELONG(IDCANCEL, BN_CLICKED), static_cast<LPARAM>(cancel.value));
          return TRUE;
        }
        default:
          break;
      }
    }
    // The character codes for Enter, Escape and Tab equal their virtual key codes, hence the VK_
    // names. They are swallowed so that the control doesn't treat as text what the dialog uses as
    // a command.
    if (m == WM_CHAR && !wantsAll && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE || msg->wParam == VK_TAB)) {
      return TRUE;
    }
  }
  TranslateMessage(msg);
  if (unicode) {
    DispatchMessageW(msg);
  } else {
    DispatchMessageA(msg);
  }
  return TRUE;
}

BOOL WINAPI IsDialogMessageA(HWND hwnd, LPMSG msg) { return IsDialogMessageImpl(hwnd, msg, false); }
BOOL WINAPI IsDialogMessageW(HWND hwnd, LPMSG msg) { return IsDialogMessageImpl(hwnd, msg, true); }

UINT WINAPI GetDlgItemTextA(HWND d, int id, LPSTR b, int n) { return GetItemText(d, id, b, n); }
UINT WINAPI GetDlgItemTextW(HWND d, int id, LPWSTR b, int n) { return GetItemText(d, id, b, n); }
BOOL WINAPI SetDlgItemTextA(HWND d, int id, LPCSTR t) {
  HWND item = GetDlgItem(d, id);
  return item ? SetWindowTextA(item, t) : FALSE;
}
BOOL WINAPI SetDlgItemTextW(HWND d, int id, LPCWSTR t) {
  HWND item = GetDlgItem(d, id);
  return item ? SetWindowTextW(item, t) : FALSE;
}

// Returns zero both for a real zero and for unreadable text; only translated tells them apart.
// Spaces around the number are allowed, but anything else beside the digits makes it fail.
UINT WINAPI GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  if (translated) *translated = FALSE;
  char text[64] = {};
  if (!GetDlgItemTextA(dialog, id, text, sizeof text)) return 0;
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = false;
  // In an unsigned read the minus sign is not skipped, so the digit check below rejects the text.
  if (*p == '-' && isSigned) {
    negative = true;
    ++p;
  }
  if (*p < '0' || *p > '9') return 0;
  unsigned long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<unsigned>(*p++ - '0');
    // Checked after each digit, so v stays under 33 bits before the next multiplication and can't
    // overflow. The signed bound is one above the largest positive value, to let -2147483648
    // through.
    if (v > (isSigned ? 0x80000000ull : 0xFFFFFFFFull)) return 0;
  }
  while (*p == ' ') ++p;
  if (*p) return 0;
  // 2147483648 is accepted only with a minus sign.
  if (isSigned && !negative && v > 0x7FFFFFFFull) return 0;
  if (translated) *translated = TRUE;
  // A negative value comes back as its two's complement bits: "-5" gives 0xFFFFFFFB, which the
  // caller casts to int.
  return negative ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
}

BOOL WINAPI SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  // The longest text, "-2147483648", takes 11 characters and the terminator.
  char text[16];
  if (isSigned) {
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  } else {
    std::snprintf(text, sizeof text, "%u", value);
  }
  return SetDlgItemTextA(dialog, id, text);
}

LRESULT WINAPI SendDlgItemMessageA(HWND d, int id, UINT m, WPARAM w, LPARAM l) {
  HWND item = GetDlgItem(d, id);
  return item ? SendMessageA(item, m, w, l) : 0;
}
LRESULT WINAPI SendDlgItemMessageW(HWND d, int id, UINT m, WPARAM w, LPARAM l) {
  HWND item = GetDlgItem(d, id);
  return item ? SendMessageW(item, m, w, l) : 0;
}

BOOL WINAPI CheckDlgButton(HWND d, int id, UINT check) {
  HWND item = GetDlgItem(d, id);
  if (!item) return FALSE;
  SendMessageW(item, BM_SETCHECK, check, 0);
  return TRUE;
}
UINT WINAPI IsDlgButtonChecked(HWND d, int id) {
  HWND item = GetDlgItem(d, id);
  return item ? static_cast<UINT>(SendMessageW(item, BM_GETCHECK, 0, 0)) : 0;
}
BOOL WINAPI CheckRadioButton(HWND d, int first, int last, int check) {
  // Ids in the range with no control are skipped. If check lies outside the range, every button in
  // it is cleared.
  for (int id = first; id <= last; ++id) {
    if (HWND item = GetDlgItem(d, id)) SendMessageW(item, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return TRUE;
}

HWND WINAPI GetNextDlgTabItem(HWND hwnd, HWND control, BOOL previous) {
  auto dialog = Require(hwnd);
  if (!dialog) return HWND{};
  std::vector<WindowPtr> stops;
  for (auto& c : Controls(dialog)) {
    // The starting control is kept even if it is no tab stop or has been disabled since, because
    // its place in the order is where the search begins.
    if (((c->style & WS_TABSTOP) && Focusable(c)) || c->hwnd == control) stops.push_back(c);
  }
  if (stops.empty()) return HWND{};
  auto it = std::find_if(stops.begin(), stops.end(), [&](const WindowPtr& c) { return c->hwnd == control; });
  std::size_t n = stops.size();
  // With an unknown starting control, the start is chosen so that the first step lands on an end.
  // Of three stops, forwards goes from 2 to 0 and backwards from 0 to 2.
  std::size_t at = it == stops.end() ? (previous ? 0 : n - 1) : static_cast<std::size_t>(it - stops.begin());
  // Counting up to n brings the search back to the starting control last, so a lone tab stop
  // returns itself.
  for (std::size_t k = 1; k <= n; ++k) {
    std::size_t i = previous ? (at + n - k) % n : (at + k) % n;
    if ((stops[i]->style & WS_TABSTOP) && Focusable(stops[i])) return stops[i]->hwnd;
  }
  return HWND{};
}

HWND WINAPI GetNextDlgGroupItem(HWND hwnd, HWND control, BOOL previous) {
  auto dialog = Require(hwnd);
  if (!dialog) return HWND{};
  auto all = Controls(dialog);
  auto it = std::find_if(all.begin(), all.end(), [&](const WindowPtr& c) { return c->hwnd == control; });
  if (it == all.end()) return HWND{};
  // The group runs from the control with WS_GROUP before it to the next one.
  auto first = it;
  while (first != all.begin() && !((*first)->style & WS_GROUP)) --first;
  // Starts after the control, so that its own WS_GROUP doesn't end the group it opens.
  auto last = it + 1;
  while (last != all.end() && !((*last)->style & WS_GROUP)) ++last;
  std::vector<WindowPtr> group(first, last);
  auto self = std::find(group.begin(), group.end(), *it);
  std::size_t n = group.size(), at = static_cast<std::size_t>(self - group.begin());
  for (std::size_t k = 1; k <= n; ++k) {
    std::size_t i = previous ? (at + n - k) % n : (at + k) % n;
    // Unlike the tab order, this needs no WS_TABSTOP, since usually only one member of a group
    // carries it. The search wraps inside the group and comes back to the control itself.
    if (Focusable(group[i])) return group[i]->hwnd;
  }
  return control;
}

BOOL WINAPI MapDialogRect(HWND hwnd, LPRECT rect) {
  auto dialog = RequireDialog(hwnd);
  if (!dialog || !rect) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  DialogState* d = DialogStateOf(dialog);
  // The same scaling as for the template's controls, so both line up. With base units 8 by 16, a
  // left of 4 becomes 8 and a top of 8 becomes 16.
  rect->left = Scale(rect->left, d->baseX, 4);
  rect->right = Scale(rect->right, d->baseX, 4);
  rect->top = Scale(rect->top, d->baseY, 8);
  rect->bottom = Scale(rect->bottom, d->baseY, 8);
  return TRUE;
}

LONG WINAPI GetDialogBaseUnits() {
  // Measured on the first call and kept. The horizontal unit is in the low word and the vertical
  // one in the high word.
  static const LONG units = [] {
    int x = 0, y = 0;
    DialogFont(u"System", 10, &x, &y);
    return MAKELONG(x, y);
  }();
  return units;
}

}  // extern "C"
