// Windows: the process's window table, creation and destruction, window
// data, relatives, placement, visibility and focus.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>

#include "platform/kernel/kernel.h"
#include "platform/user/desktop.h"
#include "platform/user/paint.h"
#include "platform/user/user_internal.h"

namespace mfp::platform::user {
namespace {

// Keeps this process's windows in one table and builds the window calls on it; for handles not
// found there, many calls ask the desktop, which describes other processes' windows. Create enters
// a window before its first message and Remove takes it out after WM_NCDESTROY, so handlers can
// find it in between. Since handlers may move or destroy windows, state is copied under the user
// lock, which is released before delivery. A WindowPtr outlives removal, so only a fresh Find
// tells whether a window still exists. Children are ordered by their parent's list, top-level
// windows by raise counters.
struct WindowTable {
  std::unordered_map<std::uint32_t, WindowPtr> windows;
  std::uint64_t nextCreated = 1;
  std::uint64_t nextRaise = 1;
  std::unordered_map<std::uint32_t, std::uint64_t> raised;  // top-level windows: z-order, higher on top
};

WindowTable& TheWindowTable() {
  static auto* table = new WindowTable;  // never destroyed: windows may go away at exit
  return *table;
}

// One-shot hook for the next window this thread creates. It is per thread, so a window being made
// on another thread at the same time cannot pick it up.
thread_local CreateHook t_createHook = nullptr;
thread_local void* t_createContext = nullptr;

// The thread that created a window owns it: only that thread may destroy it or replace its
// procedure.
bool SameThread(const Window& w) { return w.threadId == GetCurrentThreadId(); }

// Moves a top-level window to the top of the machine's z-order.
void Raise(const Window& w) {
  // Copied under the lock so that the desktop call below can run after the lock is released.
  bool listed;
  {
    Guard lock(UserLock());
    // The counter only grows, so the latest raise has the highest number. With two windows at 1
    // and 2, raising the first gives it 3 and puts it on top without renumbering the other.
    TheWindowTable().raised[w.hwnd.value] = TheWindowTable().nextRaise++;
    listed = w.listed;
  }
  if (listed) desktop::Raise(w.hwnd);
}

template <class C>
std::u16string TextArg(const C* text) {
  return text ? Wide(text) : std::u16string();
}

// Tells a window its client size and position after creation or a change of the minimized or
// maximized state. The state flags must be set before the call, because the WM_SIZE kind is read
// from them here.
void SendSizeAndMove(const WindowPtr& w) {
  RECT client = ClientRectOf(*w);
  // Minimized wins when both flags are set: a maximized window that is then minimized keeps
  // zoomed, yet reports SIZE_MINIMIZED.
  UINT kind = w->iconic ? SIZE_MINIMIZED : w->zoomed ? SIZE_MAXIMIZED : SIZE_RESTORED;
  Deliver(w->hwnd, WM_SIZE, kind, MAKELONG(client.right, client.bottom), false);
  POINT origin;
  {
    Guard lock(UserLock());
    // Read again after WM_SIZE, whose handler may have moved the window or changed its style.
    // WM_MOVE carries the client corner, not the window corner: a rectangle at (100, 50) with
    // insets of 3 on the left and 22 on top reports (103, 72). For a child this is relative to the
    // parent's client area.
    RECT insets = FrameInsets(w->style, w->exStyle, w->menu && IsTopLevel(*w), IsTopLevel(*w));
    origin = {w->rect.left + insets.left, w->rect.top + insets.top};
  }
  Deliver(w->hwnd, WM_MOVE, 0, MAKELONG(origin.x, origin.y), false);
}

// Removes a window from the tables once its messages are done.
void Remove(const WindowPtr& w) {
  HMENU menu{};
  {
    Guard lock(UserLock());
    auto& table = TheWindowTable();
    if (w->parent) {
      // Find takes the same lock again, which works because the lock is recursive.
      if (auto p = Find(w->parent)) std::erase(p->children, w->hwnd);
    }
    table.windows.erase(w->hwnd.value);
    table.raised.erase(w->hwnd.value);
    // The menu handle is taken out of the window under the lock and the menu destroyed after it,
    // so the window no longer refers to a menu that is going away.
    if (IsTopLevel(*w) && w->menu) menu = w->menu;
    w->menu = HMENU{};
  }
  if (menu) DestroyMenuOfWindow(menu);
  DropSurface(w->hwnd);
  ForgetWindow(w->threadId, w->hwnd);
  if (w->listed) desktop::Unlist(w->hwnd);
  // Clears the focus record without sending WM_KILLFOCUS; the window is already out of the table
  // and could not receive it.
  if (FocusOf(w->threadId) == w->hwnd) SetFocusOf(w->threadId, HWND{});
}

// First pass of destruction: WM_DESTROY goes to the parent before its children, so a parent's
// handler can still read its controls. Nothing leaves the table until FinishDestroy makes the
// second pass.
void SendDestroy(const WindowPtr& w) {
  Deliver(w->hwnd, WM_DESTROY, 0, 0, false);
  std::vector<HWND> children;
  {
    Guard lock(UserLock());
    // Copied after the window's own WM_DESTROY, so children which that handler destroyed or added
    // are accounted for.
    children = w->children;
  }
  for (HWND c : children) {
    if (auto child = Find(c)) {
      // Marks the child so that a DestroyWindow call from one of its handlers returns early in
      // DestroyTree instead of starting a second teardown.
      child->destroying = true;
      SendDestroy(child);
    }
  }
}

// Second pass, from the leaves up: each child gets WM_NCDESTROY and is removed before its parent.
// The child list is copied because Remove erases the child from the parent's own list.
void FinishDestroy(const WindowPtr& w) {
  std::vector<HWND> children;
  {
    Guard lock(UserLock());
    children = w->children;
  }
  for (HWND c : children) {
    if (auto child = Find(c)) FinishDestroy(child);
  }
  Deliver(w->hwnd, WM_NCDESTROY, 0, 0, false);
  Remove(w);
}

// Full destruction with messages: owned windows, then hiding, then the WM_DESTROY pass, then the
// WM_NCDESTROY pass with removal.
void DestroyTree(const WindowPtr& w) {
  {
    Guard lock(UserLock());
    // Test and set happen under one lock, so a repeated or nested call for the same window does
    // nothing.
    if (w->destroying) return;
    w->destroying = true;
  }
  // Owned popups go first.
  for (auto& other : AllWindows()) {
    // The list is a snapshot, and destroying one popup may already have destroyed another in it;
    // the flag skips those. The recursion also handles popups owned by popups.
    if (other->owner == w->hwnd && !other->destroying) DestroyTree(other);
  }
  bool wasShowing;
  {
    Guard lock(UserLock());
    // Has to be asked before WS_VISIBLE is cleared on the next line, since the answer depends on
    // that bit.
    wasShowing = IsShowing(*w);
    w->style &= ~WS_VISIBLE;
  }
  if (wasShowing && w->parent) {
    // The parent must repaint the area that the child covered.
    if (auto p = Find(w->parent)) Invalidate(p, nullptr, true, true);
  }
  SendDestroy(w);
  FinishDestroy(w);
}

// Placement: the new rectangle in the parent's client area (or the screen).
void WindowsPlace(const WindowPtr& w, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  WINDOWPOS pos{w->hwnd, insertAfter, x, y, cx, cy, flags};
  {
    Guard lock(UserLock());
    // With SWP_NOMOVE or SWP_NOSIZE the caller's numbers are ignored. The current values are
    // filled in so that handlers of the messages below see real coordinates.
    if (flags & SWP_NOMOVE) {
      pos.x = w->rect.left;
      pos.y = w->rect.top;
    }
    if (flags & SWP_NOSIZE) {
      pos.cx = w->rect.right - w->rect.left;
      pos.cy = w->rect.bottom - w->rect.top;
    }
  }
  // The handler gets a pointer to pos and may edit it; position, size and hwndInsertAfter are read
  // back from pos afterwards. The lock is not held meanwhile.
  if (!(flags & SWP_NOSENDCHANGING)) Deliver(w->hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos), false);
  bool showing, moved, sized, shown = false, hidden = false;
  RECT before;
  {
    Guard lock(UserLock());
    // Taken only now because the WM_WINDOWPOSCHANGING handler may itself have moved the window,
    // and the comparison must be with the latest rectangle.
    before = w->rect;
    // Negative sizes become zero, so right is not less than left and bottom not less than top: x
    // 10 with cx -5 gives left 10 and right 10.
    RECT after{pos.x, pos.y, pos.x + std::max(0, pos.cx), pos.y + std::max(0, pos.cy)};
    moved = after.left != before.left || after.top != before.top;
    sized = (after.right - after.left) != (before.right - before.left) ||
            (after.bottom - after.top) != (before.bottom - before.top);
    w->rect = after;
    if ((flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
      w->style |= WS_VISIBLE;
      shown = true;
    }
    if ((flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
      w->style &= ~WS_VISIBLE;
      hidden = true;
    }
    // Computed after the visibility change and including the parents, so a child shown inside a
    // hidden parent is not invalidated below.
    showing = IsShowing(*w);
    if (!(flags & SWP_NOZORDER) && w->parent) {
      if (auto p = Find(w->parent)) {
        auto& list = p->children;
        // The window is taken out before the search, so it cannot be placed relative to its own
        // old position.
        std::erase(list, w->hwnd);
        if (pos.hwndInsertAfter == HWND_BOTTOM) {
          list.push_back(w->hwnd);
        } else {
          auto it = std::find(list.begin(), list.end(), pos.hwndInsertAfter);
          // The list runs from top to bottom, so "after" means just behind the given sibling. With
          // 10, 20, 30 and window 30 placed after 10, the list becomes 10, 30, 20. HWND_TOP or a
          // handle that is not a sibling puts the window in front.
          list.insert(pos.hwndInsertAfter == HWND_TOP || it == list.end() ? list.begin() : it + 1, w->hwnd);
        }
      }
    }
  }
  if (!(flags & SWP_NOZORDER) && IsTopLevel(*w) && pos.hwndInsertAfter != HWND_BOTTOM) Raise(*w);
  // Tells the handler what really happened: a request that leaves the position the same is
  // reported with SWP_NOMOVE, and an unchanged size with SWP_NOSIZE.
  pos.flags = flags | (moved ? 0 : SWP_NOMOVE) | (sized ? 0 : SWP_NOSIZE);
  Deliver(w->hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos), false);
  if (!(flags & SWP_NOREDRAW) && (moved || sized || shown || hidden || (flags & SWP_FRAMECHANGED))) {
    if (showing) Invalidate(w, nullptr, true, true);
    // A child that moved, shrank or vanished uncovers part of its parent. One that was only shown
    // covers the parent, so the parent is left alone.
    if (w->parent && (moved || sized || hidden)) {
      if (auto p = Find(w->parent)) Invalidate(p, nullptr, true, true);
    }
  }
  if (w->listed) desktop::List(*w);
}

LONG_PTR WindowLong(HWND hwnd, int index, const LONG_PTR* set, bool unicode);

}  // namespace

// Removal without messages, children first. The flag is set before the recursion, so a later
// DestroyTree for the same window returns at once.
void DropWindow(const WindowPtr& w) {
  std::vector<HWND> children;
  {
    Guard lock(UserLock());
    // A copy is needed because each child's Remove erases it from w->children while the loop runs.
    children = w->children;
    w->destroying = true;
  }
  for (HWND c : children) {
    if (auto child = Find(c)) DropWindow(child);
  }
  Remove(w);
}

// Recursive because functions that hold it call Find, IsShowing and others that take it again.
// Allocated once and never freed, so it stays usable as long as the table does.
std::recursive_mutex& UserLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

// The returned pointer keeps the Window object alive even if another call removes it from the
// table. Sets no error; Require is the variant that does.
WindowPtr Find(HWND hwnd) {
  Guard lock(UserLock());
  auto& windows = TheWindowTable().windows;
  auto it = windows.find(hwnd.value);
  return it == windows.end() ? nullptr : it->second;
}

WindowPtr Require(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) SetError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

std::vector<WindowPtr> AllWindows() {
  Guard lock(UserLock());
  std::vector<WindowPtr> out;
  for (auto& [id, w] : TheWindowTable().windows) out.push_back(w);
  // The map has no useful order, so creation order is restored from the counter that Create hands
  // out.
  std::sort(out.begin(), out.end(), [](const WindowPtr& a, const WindowPtr& b) { return a->created < b->created; });
  return out;
}

std::vector<WindowPtr> WindowsOfThread(DWORD threadId) {
  auto all = AllWindows();
  std::erase_if(all, [&](const WindowPtr& w) { return w->threadId != threadId; });
  return all;
}

// Either condition is enough. A window with WS_CHILD whose parent was taken away by SetParent
// counts as top-level, and so does a window without WS_CHILD that was given a parent.
bool IsTopLevel(const Window& w) { return !(w.style & WS_CHILD) || !w.parent; }

bool IsShowing(const Window& w) {
  Guard lock(UserLock());
  const Window* p = &w;
  while (p) {
    if (!(p->style & WS_VISIBLE)) return false;
    if (!p->parent) return true;
    auto parent = Find(p->parent);
    // The local shared pointer ends with this pass while p goes on to the next one. The lock held
    // for the whole loop prevents removal, so the table's own reference keeps the parent alive.
    p = parent.get();
  }
  return true;
}

// Follows parent links, not owners: for a button in an owned dialog it gives the dialog. If a
// parent can no longer be found, the last window reached is the answer.
WindowPtr TopLevelOf(const WindowPtr& w) {
  Guard lock(UserLock());
  WindowPtr p = w;
  while (p && p->parent) {
    auto parent = Find(p->parent);
    if (!parent) break;
    p = parent;
  }
  return p;
}

// Works from styles alone, so it serves both existing windows and AdjustWindowRectEx, which has no
// window.
RECT FrameInsets(DWORD style, DWORD exStyle, bool hasMenu, bool topLevel) {
  RECT in{0, 0, 0, 0};
  int frame = 0;
  // One frame kind is chosen, the sizing frame before the dialog frame before the plain border.
  // The edge styles below then add to it.
  if (style & WS_THICKFRAME) {
    frame = Metric(Metrics::SizingFrame);
  } else if ((exStyle & WS_EX_DLGMODALFRAME) || (style & WS_DLGFRAME)) {
    frame = Metric(Metrics::DialogFrame);
  } else if (style & WS_BORDER) {
    frame = Metric(Metrics::Border);
  }
  if (exStyle & WS_EX_CLIENTEDGE) frame += Metric(Metrics::Edge);
  if (exStyle & WS_EX_STATICEDGE) frame += Metric(Metrics::Border);
  in = {frame, frame, frame, frame};
  // WS_CAPTION consists of two bits, WS_BORDER and WS_DLGFRAME, so both must be present. A plain
  // "&" test would give a caption to a window that has only a border.
  if ((style & WS_CAPTION) == WS_CAPTION) in.top += Metric(Metrics::CaptionHeight);
  if (hasMenu && topLevel) in.top += Metric(Metrics::MenuHeight);
  if (style & WS_VSCROLL) in.right += Metric(Metrics::ScrollBarWidth);
  if (style & WS_HSCROLL) in.bottom += Metric(Metrics::ScrollBarWidth);
  return in;
}

// The insets are subtracted from the window size and the result is kept at zero or above: a width
// of 100 with insets of 3 on both sides gives 94, a width of 4 gives 0 rather than -2.
RECT ClientRectOf(const Window& w) {
  Guard lock(UserLock());
  RECT in = FrameInsets(w.style, w.exStyle, w.menu && IsTopLevel(w), IsTopLevel(w));
  int cx = (w.rect.right - w.rect.left) - in.left - in.right;
  int cy = (w.rect.bottom - w.rect.top) - in.top - in.bottom;
  return RECT{0, 0, std::max(0, cx), std::max(0, cy)};
}

// Recurses up the parent chain, since a child's rectangle is relative to its parent's client area.
// If the parent's client origin is (103, 72), a frameless child at (10, 5) starts at (113, 77).
POINT ClientOriginOnScreen(const Window& w) {
  Guard lock(UserLock());
  RECT in = FrameInsets(w.style, w.exStyle, w.menu && IsTopLevel(w), IsTopLevel(w));
  POINT p{w.rect.left + in.left, w.rect.top + in.top};
  if (w.parent) {
    if (auto parent = Find(w.parent)) {
      POINT o = ClientOriginOnScreen(*parent);
      p.x += o.x;
      p.y += o.y;
    }
  }
  return p;
}

// Leaves out the window's own insets but adds the parent's client origin, because that is what
// w.rect is measured from.
POINT WindowCornerOnScreen(const Window& w) {
  Guard lock(UserLock());
  POINT p{w.rect.left, w.rect.top};
  if (w.parent) {
    if (auto parent = Find(w.parent)) {
      POINT o = ClientOriginOnScreen(*parent);
      p.x += o.x;
      p.y += o.y;
    }
  }
  return p;
}

void StoreText(const WindowPtr& w, std::u16string text) {
  bool listed;
  {
    Guard lock(UserLock());
    // Setting the same text again stops here, so neither the desktop's list nor the transcript
    // sees a change.
    if (w->text == text) return;
    w->text = std::move(text);
    listed = w->listed;
  }
  if (listed) desktop::List(*w);
  DialogTextChanged(w);
}

// The hook and its context stay set until this thread's next Create reaches the hook step, which
// uses the hook once and clears it.
void SetCreateHook(CreateHook hook, void* context) {
  t_createHook = hook;
  t_createContext = context;
}

// Makes a window in a fixed order: check the arguments, fill in the Window, enter it in the table,
// run the hook, send WM_NCCREATE and WM_CREATE, list it, show it. Failure at any step returns a
// null handle with an error set.
HWND Create(DWORD exStyle, std::u16string_view className, const std::u16string* windowName, DWORD style, int x,
            int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param, bool unicode,
            const void* nameAsGiven) {
  auto cls = FindClass(className, instance);
  if (!cls) return Fail(1407 /* ERROR_CANNOT_FIND_WND_CLASS */, HWND{});
  // A message-only parent and the desktop are both treated as no parent, so they are not looked up
  // in the table.
  if (parent == HWND_MESSAGE) parent = HWND{};
  if (parent.value == desktop::kDesktopHandle) parent = HWND{};
  WindowPtr parentWindow;
  if (parent) {
    parentWindow = Find(parent);
    if (!parentWindow) return Fail(ERROR_INVALID_WINDOW_HANDLE, HWND{});
  }
  // Runs after the replacements above, so a child style requires a parent window that is in this
  // process's table.
  if ((style & WS_CHILD) && !parentWindow) return Fail(1406 /* ERROR_TLW_WITH_WSCHILD */, HWND{});
  EnsureQueue();

  auto w = std::make_shared<Window>();
  w->threadId = GetCurrentThreadId();
  w->cls = cls;
  w->builtin = cls->builtin;
  // A built-in class follows the character set of the creating call and uses the matching twin of
  // its procedure. A registered class keeps the set it was registered with, whoever creates the
  // window.
  w->unicode = cls->builtin ? unicode : cls->unicode;
  w->proc = cls->builtin ? (w->unicode ? cls->builtin->wide : cls->builtin->ansi) : cls->proc;
  w->style = style;
  w->exStyle = exStyle;
  if (style & WS_CHILD) {
    w->parent = parent;
    // For child windows the menu argument carries the control id; for others it is a menu handle.
    // GWLP_ID makes the same distinction.
    w->id = static_cast<UINT_PTR>(menu.value);
  } else {
    // An owner is a top-level window. When a control is passed as parent, the window above it
    // becomes the owner.
    w->owner = parent ? TopLevelOf(parentWindow)->hwnd : HWND{};
    w->menu = menu;
    if (!(style & WS_POPUP)) w->style |= WS_CAPTION;  // an overlapped window always has a caption
  }
  w->instance = instance;
  w->extra.assign(static_cast<std::size_t>(cls->windowExtra), 0);
  if (windowName) w->text = *windowName;
  w->iconBig = cls->icon;
  w->iconSmall = cls->iconSmall;
  // CW_USEDEFAULT: top-level windows cascade from the screen's corner.
  const bool topLevel = !(style & WS_CHILD);
  if (x == CW_USEDEFAULT) {
    // A default x replaces y as well, whatever the caller gave for y; children start at (0, 0).
    x = y = topLevel ? 22 : 0;
  }
  if (width == CW_USEDEFAULT) {
    // A default width replaces the height too. Top-level windows get three quarters of the screen:
    // a width of 1024 gives 768.
    width = topLevel ? Metric(Metrics::ScreenWidth) * 3 / 4 : 0;
    height = topLevel ? Metric(Metrics::ScreenHeight) * 3 / 4 : 0;
  }
  w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
  w->hwnd = desktop::NewHandle();
  {
    Guard lock(UserLock());
    auto& table = TheWindowTable();
    w->created = table.nextCreated++;
    // Must come before the hook and the first message, because both identify the window by handle
    // and may look it up.
    table.windows[w->hwnd.value] = w;
    // Added at the end, the bottom of the z-order, so earlier siblings stay above it and
    // GetDlgItem meets them first.
    if (parentWindow) parentWindow->children.push_back(w->hwnd);
    if (topLevel) table.raised[w->hwnd.value] = table.nextRaise++;
  }
  if (t_createHook) {
    CreateHook hook = t_createHook;
    // Cleared before the call, so windows that the hook itself creates do not run it again.
    t_createHook = nullptr;
    hook(w->hwnd, t_createContext);
  }

  // The creation record in the character set of the procedure that reads it.
  std::string nameA = windowName ? Utf16ToAnsi(*windowName) : std::string();
  std::string classA = Utf16ToAnsi(cls->name);
  CREATESTRUCTA csA{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                    windowName ? (unicode ? nameA.c_str() : static_cast<LPCSTR>(nameAsGiven)) : nullptr,
                    classA.c_str(), exStyle};
  CREATESTRUCTW csW{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                    windowName ? windowName->c_str() : nullptr, cls->name.c_str(), exStyle};
  // Evaluated anew for each message: the hook or the WM_NCCREATE handler may replace the procedure
  // with one of the other character set, and WM_CREATE then needs the other record.
  auto createRecord = [&]() -> LPARAM {
    return w->unicode ? reinterpret_cast<LPARAM>(&csW) : reinterpret_cast<LPARAM>(&csA);
  };
  // The two messages refuse in different ways: WM_NCCREATE with zero, WM_CREATE with -1. Either
  // way the half-made window goes through the normal destruction, messages included.
  if (!Deliver(w->hwnd, WM_NCCREATE, 0, createRecord(), w->unicode)) {
    DestroyTree(w);
    return Fail(ERROR_INVALID_PARAMETER, HWND{});
  }
  if (Deliver(w->hwnd, WM_CREATE, 0, createRecord(), w->unicode) == -1) {
    DestroyTree(w);
    return Fail(ERROR_INVALID_PARAMETER, HWND{});
  }
  // A handler may destroy the window and still report success. w remains a valid object, so only
  // the table can tell.
  if (!Find(w->hwnd)) return Fail(ERROR_INVALID_WINDOW_HANDLE, HWND{});  // destroyed while being made
  SendSizeAndMove(w);
  if (topLevel) {
    // Set only after the creation messages succeeded. Until then text changes are not sent to the
    // desktop, and a refused window needs no Unlist.
    w->listed = true;
    desktop::List(*w);
    desktop::Serve();
  }
  if (w->style & WS_VISIBLE) {
    {
      Guard lock(UserLock());
      // ShowWindow acts on a change of visibility. With the bit still set it would find the window
      // already visible and send no WM_SHOWWINDOW.
      w->style &= ~WS_VISIBLE;
    }
    ShowWindow(w->hwnd, SW_SHOW);
  }
  return w->hwnd;
}

namespace {

LONG_PTR WindowLongLocked(const WindowPtr& w, int index, const LONG_PTR* set, bool unicode, bool& relist);

// Window data by index: the class's extra bytes, or one of the GWL_ values.
LONG_PTR WindowLong(HWND hwnd, int index, const LONG_PTR* set, bool unicode) {
  auto w = Require(hwnd);
  if (!w) return 0;
  // Another thread may read the procedure, but only the owning thread may replace it.
  if (set && !SameThread(*w) && index == GWLP_WNDPROC) return Fail(ERROR_ACCESS_DENIED, 0);
  bool relist = false;
  LONG_PTR old;
  {
    Guard lock(UserLock());
    old = WindowLongLocked(w, index, set, unicode, relist);
  }
  if (relist) desktop::List(*w);  // the machine's list, outside the lock
  return old;
}

LONG_PTR WindowLongLocked(const WindowPtr& w, int index, const LONG_PTR* set, bool unicode, bool& relist) {
  // For a dialog these three indices refer to the dialog's own fields and are tested first; other
  // non-negative indices fall through to the extra bytes.
  if (w->dialog && index >= 0 && (index == DWLP_MSGRESULT || index == DWLP_DLGPROC || index == DWLP_USER)) {
    DialogState& d = *w->dialog;
    LONG_PTR old = 0;
    if (index == DWLP_MSGRESULT) {
      old = d.msgResult;
      if (set) d.msgResult = *set;
    } else if (index == DWLP_DLGPROC) {
      old = reinterpret_cast<LONG_PTR>(d.proc);
      if (set) {
        d.proc = reinterpret_cast<DLGPROC>(*set);
        // The character set is stored with the procedure, because it is needed later to call it
        // correctly.
        d.procUnicode = unicode;
      }
    } else {
      old = d.user;
      if (set) d.user = *set;
    }
    return old;
  }
  if (index >= 0) {
    // At least one whole LONG must fit. With 8 extra bytes, index 4 passes (4 + 4 = 8) and index 6
    // fails (10 > 8).
    if (static_cast<std::size_t>(index) + sizeof(LONG) > w->extra.size()) return Fail(1413 /* ERROR_INVALID_INDEX */, 0);
    // Limits the copy to the bytes that remain. With 8 extra bytes, an 8-byte LONG_PTR and index
    // 4, only 4 bytes are copied; old starts at zero, so the rest of it is defined.
    std::size_t n = std::min(sizeof(LONG_PTR), w->extra.size() - static_cast<std::size_t>(index));
    LONG_PTR old = 0;
    std::memcpy(&old, w->extra.data() + index, n);
    if (set) std::memcpy(w->extra.data() + index, set, n);
    return old;
  }
  switch (index) {
    case GWLP_WNDPROC: {
      // Read before SetProc changes it. The value is in the form the caller's character set can
      // use, which may be a handle meant for CallWindowProc rather than a plain address.
      LONG_PTR old = reinterpret_cast<LONG_PTR>(ProcForCaller(*w, unicode));
      if (set) SetProc(*w, reinterpret_cast<WNDPROC>(*set), unicode);
      return old;
    }
    case GWLP_HINSTANCE: {
      LONG_PTR old = static_cast<LONG_PTR>(w->instance.value);
      if (set) w->instance = HINSTANCE(static_cast<std::uint32_t>(*set));
      return old;
    }
    case GWLP_HWNDPARENT: {
      // Reports the parent if there is one, otherwise the owner. Setting changes the owner only; a
      // window with a parent keeps it, and SetParent is the call that moves it.
      LONG_PTR old = static_cast<LONG_PTR>((w->parent ? w->parent : w->owner).value);
      if (set && !w->parent) w->owner = HWND(static_cast<std::uint32_t>(*set));
      return old;
    }
    case GWLP_ID: {
      LONG_PTR old = static_cast<LONG_PTR>(w->parent ? w->id : static_cast<UINT_PTR>(w->menu.value));
      if (set) {
        if (w->parent) {
          w->id = static_cast<UINT_PTR>(*set);
        } else {
          w->menu = HMENU(static_cast<std::uint32_t>(*set));
        }
      }
      return old;
    }
    case GWL_STYLE: {
      LONG_PTR old = static_cast<LONG>(w->style);
      if (set) w->style = static_cast<DWORD>(*set);
      // The desktop's copy holds the style too, so a listed window must be sent again. The caller
      // does that once the lock is released.
      if (set && w->listed) relist = true;
      return old;
    }
    case GWL_EXSTYLE: {
      LONG_PTR old = static_cast<LONG>(w->exStyle);
      if (set) w->exStyle = static_cast<DWORD>(*set);
      return old;
    }
    case GWLP_USERDATA: {
      LONG_PTR old = w->userData;
      if (set) w->userData = *set;
      return old;
    }
    default: return Fail(1413, 0);
  }
}

template <class C>
BOOL SetPropImpl(HWND hwnd, const C* name, HANDLE data) {
  // The ANSI and wide calls build the same key, so a property set through one is found through the
  // other.
  auto w = Require(hwnd);
  if (!w || !name) return FALSE;
  // A number in place of a name becomes "#" and its digits, so 5 is kept as "#5". Real names are
  // case-folded, which makes the lookup ignore case.
  std::u16string key = IS_INTRESOURCE(name) ? u"#" + Utf8ToUtf16(std::to_string(reinterpret_cast<ULONG_PTR>(name)))
                                             : FoldCase(Wide(name));
  Guard lock(UserLock());
  for (auto& p : w->props) {
    if (p.first == key) {
      p.second = data;
      return TRUE;
    }
  }
  w->props.emplace_back(key, data);
  return TRUE;
}

template <class C>
HANDLE GetPropImpl(HWND hwnd, const C* name, bool remove) {
  // Uses Find, so an unknown window gives a null handle without setting an error. With `remove`
  // the entry is erased and its handle returned; what the handle refers to is left to the caller.
  auto w = Find(hwnd);
  if (!w || !name) return HANDLE{};
  std::u16string key = IS_INTRESOURCE(name) ? u"#" + Utf8ToUtf16(std::to_string(reinterpret_cast<ULONG_PTR>(name)))
                                             : FoldCase(Wide(name));
  Guard lock(UserLock());
  for (auto it = w->props.begin(); it != w->props.end(); ++it) {
    if (it->first == key) {
      // Copied out first because erasing the entry invalidates the iterator.
      HANDLE h = it->second;
      if (remove) w->props.erase(it);
      return h;
    }
  }
  return HANDLE{};
}

template <class C>
int GetTextImpl(HWND hwnd, C* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // The buffer holds an empty string from the start, so a caller that ignores a failure still
  // reads terminated text.
  buffer[0] = 0;
  if (Find(hwnd)) {
    // The character width selects the call. Both branches are compiled for both types, hence the
    // casts. Going through WM_GETTEXT lets a control or a subclass supply its own text.
    return static_cast<int>(sizeof(C) == 2 ? SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(size),
                                                          reinterpret_cast<LPARAM>(buffer))
                                           : SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(size),
                                                          reinterpret_cast<LPARAM>(buffer)));
  }
  // A window of another process: its text as the desktop keeps it.
  auto remote = desktop::Describe(hwnd);
  if (!remote) return Fail(ERROR_INVALID_WINDOW_HANDLE, 0);
  std::basic_string<C> text = TextAs<C>(remote->info.text);
  return static_cast<int>(CopyTruncated<C>(text, buffer, static_cast<std::size_t>(size)));
}

template <class C>
int GetTextLengthImpl(HWND hwnd) {
  if (Find(hwnd)) {
    return static_cast<int>(sizeof(C) == 2 ? SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)
                                           : SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0));
  }
  auto remote = desktop::Describe(hwnd);
  if (!remote) return Fail(ERROR_INVALID_WINDOW_HANDLE, 0);
  // Counts units of the caller's character set without the terminator, so the ANSI and wide
  // lengths of one text may differ.
  return static_cast<int>(TextAs<C>(remote->info.text).size());
}

// Matches for FindWindow: a null name or class matches everything.
template <class C>
bool NameMatches(const C* wanted, std::u16string_view have) {
  return !wanted || EqualsNoCase(Wide(wanted), have);
}

template <class C>
bool ClassMatches(const C* wanted, std::u16string_view have) {
  if (!wanted) return true;
  // A number in place of a class name matches nothing here; the comparison is by name only.
  if (IS_INTRESOURCE(wanted)) return false;
  return EqualsNoCase(Wide(wanted), have);
}

// Top-level windows of the machine, most recently raised first: this
// process's and the others'.
struct TopLevel {
  HWND hwnd;
  std::uint64_t order;
};

std::vector<HWND> TopLevelWindows(bool others = true) {
  std::vector<HWND> out;
  {
    Guard lock(UserLock());
    std::vector<TopLevel> mine;
    for (auto& [id, w] : TheWindowTable().windows) {
      // A window that became top-level through SetParent may have no counter yet. The lookup then
      // adds zero for it, which sorts it to the bottom. This touches `raised`, not the map being
      // walked.
      if (IsTopLevel(*w) && !w->destroying) mine.push_back({w->hwnd, TheWindowTable().raised[id]});
    }
    // Highest counter first. Windows of other processes are appended afterwards, so this process's
    // windows come before them whatever their real order.
    std::sort(mine.begin(), mine.end(), [](const TopLevel& a, const TopLevel& b) { return a.order > b.order; });
    for (auto& t : mine) out.push_back(t.hwnd);
  }
  if (others) {
    for (auto& other : desktop::OtherTopLevelWindows()) out.push_back(other.hwnd);
  }
  return out;
}

template <class C>
HWND FindTopLevel(const C* className, const C* windowName, HWND after) {
  // With `after` given, the search skips everything up to and including that window. The flag
  // carries over from this process's windows to the others, and if `after` is in neither list
  // nothing is found.
  bool started = !after;
  std::vector<HWND> mine = TopLevelWindows(false);
  for (HWND h : mine) {
    if (!started) {
      started = h == after;
      continue;
    }
    // The list is a snapshot, so a window may have gone since; it is then passed over.
    if (auto w = Find(h)) {
      Guard lock(UserLock());
      if (ClassMatches(className, w->cls->name) && NameMatches(windowName, w->text)) return h;
    }
  }
  // The other processes' windows, as the machine's list has them.
  for (auto& other : desktop::OtherTopLevelWindows()) {
    if (!started) {
      started = other.hwnd == after;
      continue;
    }
    if (ClassMatches(className, other.className) && NameMatches(windowName, other.caption)) return other.hwnd;
  }
  return HWND{};
}

// Looks at direct children only, in z-order, and leaves out `after` itself. The parent must be a
// window of this process.
template <class C>
HWND WindowsFindChild(HWND parent, HWND after, const C* className, const C* windowName) {
  auto p = Find(parent);
  if (!p) return Fail(ERROR_INVALID_WINDOW_HANDLE, HWND{});
  std::vector<HWND> children;
  {
    Guard lock(UserLock());
    children = p->children;
  }
  bool started = !after;
  for (HWND h : children) {
    if (!started) {
      started = h == after;
      continue;
    }
    auto w = Find(h);
    if (!w) continue;
    Guard lock(UserLock());
    if (ClassMatches(className, w->cls->name) && NameMatches(windowName, w->text)) return h;
  }
  return HWND{};
}

bool ShowDefault(int* command) {
  static bool used = false;
  // Only the first SW_SHOWDEFAULT in the process takes its command from the startup information.
  // Other commands, and later uses, pass through unchanged.
  if (*command != SW_SHOWDEFAULT || used) return false;
  used = true;
  STARTUPINFOW info;
  GetStartupInfoW(&info);
  *command = (info.dwFlags & STARTF_USESHOWWINDOW) ? info.wShowWindow : SW_SHOWNORMAL;
  // The startup information may itself say SW_SHOWDEFAULT, which names no concrete state, so it
  // becomes SW_SHOWNORMAL.
  if (*command == SW_SHOWDEFAULT) *command = SW_SHOWNORMAL;
  return true;
}

}  // namespace

}  // namespace mfp::platform::user

using namespace mfp::platform;
using namespace mfp::platform::user;

extern "C" {

// ---- Creation and destruction ----

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (!className) return Fail(1407, HWND{});
  std::u16string name = windowName ? Wide(windowName) : std::u16string();
  std::u16string cls = IS_INTRESOURCE(className) ? std::u16string() : Wide(className);
  // A missing window name is passed as null, distinct from an empty one. The caller's own pointer
  // goes along too, so an ANSI procedure receives in its creation record exactly the bytes that
  // were given.
  return Create(exStyle, cls, windowName ? &name : nullptr, style, x, y, width, height, parent, menu, instance, param,
                false, windowName);
}

HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (!className) return Fail(1407, HWND{});
  std::u16string name = windowName ? std::u16string(windowName) : std::u16string();
  std::u16string cls = IS_INTRESOURCE(className) ? std::u16string() : std::u16string(className);
  return Create(exStyle, cls, windowName ? &name : nullptr, style, x, y, width, height, parent, menu, instance, param,
                true, windowName);
}

BOOL WINAPI DestroyWindow(HWND hwnd) {
  auto w = Require(hwnd);
  if (!w) return FALSE;
  // The destroy messages run on the calling thread, so it has to be the window's own.
  if (!SameThread(*w)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  DestroyTree(w);
  return TRUE;
}

// ---- State ----

BOOL WINAPI IsWindow(HWND hwnd) {
  if (!hwnd) return FALSE;
  if (hwnd.value == desktop::kDesktopHandle) return TRUE;
  if (auto w = Find(hwnd)) return TRUE;
  return desktop::Describe(hwnd).has_value();
}

BOOL WINAPI IsWindowVisible(HWND hwnd) {
  // Asks for the window and all its parents, so a visible control in a hidden dialog counts as not
  // visible.
  if (auto w = Find(hwnd)) return IsShowing(*w);
  auto remote = desktop::Describe(hwnd);
  return remote && remote->info.visible;
}

BOOL WINAPI IsWindowEnabled(HWND hwnd) {
  if (auto w = Find(hwnd)) {
    Guard lock(UserLock());
    // Looks at the window's own bit only; a disabled parent does not change the answer.
    return !(w->style & WS_DISABLED);
  }
  auto remote = desktop::Describe(hwnd);
  return remote && remote->info.enabled;
}

BOOL WINAPI IsWindowUnicode(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return FALSE;
  Guard lock(UserLock());
  return w->unicode;
}

BOOL WINAPI IsIconic(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return FALSE;
  Guard lock(UserLock());
  return w->iconic;
}

BOOL WINAPI IsZoomed(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return FALSE;
  Guard lock(UserLock());
  return w->zoomed;
}

BOOL WINAPI IsChild(HWND parent, HWND hwnd) {
  Guard lock(UserLock());
  auto w = Find(hwnd);
  // Climbs while the window is a true child, so the walk ends at a popup or overlapped window. A
  // window is not its own child, since the comparison starts with its parent. The lock keeps the
  // chain steady.
  while (w && w->parent && (w->style & WS_CHILD)) {
    if (w->parent == parent) return TRUE;
    w = Find(w->parent);
  }
  return FALSE;
}

BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable) {
  auto w = Require(hwnd);
  if (!w) return FALSE;
  bool wasDisabled, changed;
  {
    Guard lock(UserLock());
    wasDisabled = (w->style & WS_DISABLED) != 0;
    // True when the request differs from the present state: a disabled window being enabled (true
    // == true) or an enabled one being disabled (false == false).
    changed = wasDisabled == (enable != FALSE);
    if (enable) {
      w->style &= ~WS_DISABLED;
    } else {
      w->style |= WS_DISABLED;
    }
  }
  if (changed) {
    // A disabled window may not keep the focus, and the record is cleared before WM_ENABLE so that
    // its handler sees the new state.
    if (!enable && FocusOf(w->threadId) == hwnd) SetFocusOf(w->threadId, HWND{});
    SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    Invalidate(w, nullptr, true, false);
    if (w->listed) desktop::List(*w);
  }
  // The result is the former state, not success: TRUE means the window was disabled before.
  return wasDisabled ? TRUE : FALSE;
}

// Works out the new state from the command, announces it, stores it, then updates size, z-order,
// painting, focus and the desktop's list. Returns whether the window was visible before.
BOOL WINAPI ShowWindow(HWND hwnd, int command) {
  auto w = Require(hwnd);
  if (!w) return FALSE;
  ShowDefault(&command);
  bool wasVisible, iconicBefore, zoomedBefore;
  {
    Guard lock(UserLock());
    wasVisible = (w->style & WS_VISIBLE) != 0;
    iconicBefore = w->iconic;
    zoomedBefore = w->zoomed;
  }
  bool visible = command != SW_HIDE;
  // Commands not named in the switch, such as SW_SHOW and SW_HIDE, keep these values, so hiding a
  // minimized window leaves it minimized.
  bool iconic = iconicBefore, zoomed = zoomedBefore;
  switch (command) {
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      iconic = true;
      break;
    case SW_MAXIMIZE:
      iconic = false;
      zoomed = true;
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
      iconic = false;
      zoomed = false;
      break;
    default:
      break;
  }
  // Sent before the style changes and only on a real change, so the handler still finds the old
  // visibility.
  if (visible != wasVisible) Deliver(hwnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0, false);
  {
    Guard lock(UserLock());
    if (visible) {
      w->style |= WS_VISIBLE;
    } else {
      w->style &= ~WS_VISIBLE;
    }
    w->iconic = iconic;
    w->zoomed = zoomed;
    if (iconic) {
      w->style |= WS_MINIMIZE;
    } else {
      w->style &= ~WS_MINIMIZE;
    }
  }
  // Comes after the flags are stored, because SendSizeAndMove reads them to choose the WM_SIZE
  // kind.
  if (iconic != iconicBefore || zoomed != zoomedBefore) SendSizeAndMove(w);
  // The commands that show without activating leave the z-order as it is.
  if (visible && IsTopLevel(*w) && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE &&
      command != SW_SHOWMINNOACTIVE) {
    Raise(*w);
  }
  if (visible != wasVisible || iconic != iconicBefore) {
    if (visible) Invalidate(w, nullptr, true, true);
    if (w->parent) {
      // The parent repaints both when the child disappears and when it appears or changes to or
      // from the minimized state.
      if (auto p = Find(w->parent)) Invalidate(p, nullptr, true, true);
    }
    if (!visible && FocusOf(w->threadId) == hwnd) SetFocusOf(w->threadId, HWND{});
  }
  if (w->listed) desktop::List(*w);
  // Left until the state is stored and listed, because queued actions for the dialog run from here
  // and may act on the window. Happens only when it goes from hidden to visible.
  if (visible && !wasVisible && IsDialog(*w)) DialogShown(hwnd);
  return wasVisible ? TRUE : FALSE;
}

BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text) {
  // A null text is sent as an empty string, so the handler of WM_SETTEXT gets a readable pointer.
  return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) != 0;
}
BOOL WINAPI SetWindowTextW(HWND hwnd, LPCWSTR text) {
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) != 0;
}
int WINAPI GetWindowTextA(HWND hwnd, LPSTR buffer, int size) { return GetTextImpl(hwnd, buffer, size); }
int WINAPI GetWindowTextW(HWND hwnd, LPWSTR buffer, int size) { return GetTextImpl(hwnd, buffer, size); }
int WINAPI GetWindowTextLengthA(HWND hwnd) { return GetTextLengthImpl<char>(hwnd); }
int WINAPI GetWindowTextLengthW(HWND hwnd) { return GetTextLengthImpl<char16_t>(hwnd); }

// ---- Relatives ----

HWND WINAPI GetParent(HWND hwnd) {
  if (auto w = Find(hwnd)) {
    Guard lock(UserLock());
    if (w->style & WS_CHILD) return w->parent;
    // Popups report their owner here. An overlapped window reports nothing even if it has an
    // owner; GW_OWNER returns it in that case.
    return (w->style & WS_POPUP) ? w->owner : HWND{};
  }
  auto remote = desktop::Describe(hwnd);
  if (!remote) return Fail(ERROR_INVALID_WINDOW_HANDLE, HWND{});
  return remote->info.parent;
}

HWND WINAPI SetParent(HWND hwnd, HWND parent) {
  auto w = Require(hwnd);
  if (!w) return HWND{};
  WindowPtr p;
  if (parent && parent.value != desktop::kDesktopHandle) {
    // The new parent is checked before anything changes, so a bad handle leaves the window where
    // it was.
    p = Require(parent);
    if (!p) return HWND{};
  }
  HWND old;
  {
    Guard lock(UserLock());
    old = w->parent;
    // Leaving the old list and joining the new one happen under one lock, so no other thread sees
    // the window in both or with a parent that does not list it.
    if (auto previous = Find(w->parent)) std::erase(previous->children, hwnd);
    w->parent = p ? parent : HWND{};
    // Inserted at the front, so the window arrives on top of its new siblings, unlike Create,
    // which adds at the bottom.
    if (p) p->children.insert(p->children.begin(), hwnd);
  }
  Invalidate(w, nullptr, true, true);
  // A null result means failure, so a window that had no parent reports the desktop instead.
  return old ? old : HWND(desktop::kDesktopHandle);
}

HWND WINAPI GetWindow(HWND hwnd, UINT relation) {
  auto w = Find(hwnd);
  if (!w) {
    auto remote = desktop::Describe(hwnd);
    if (!remote) return Fail(ERROR_INVALID_WINDOW_HANDLE, HWND{});
    if (relation == GW_CHILD) return remote->children.empty() ? HWND{} : remote->children.front();
    if (relation == GW_HWNDNEXT || relation == GW_HWNDPREV) {
      // The desktop's description gives a window's children but not its siblings, so the parent is
      // described as well and its list searched.
      auto parent = desktop::Describe(remote->info.parent);
      if (!parent) return HWND{};
      auto& list = parent->children;
      auto it = std::find(list.begin(), list.end(), hwnd);
      if (it == list.end()) return HWND{};
      if (relation == GW_HWNDNEXT) return it + 1 == list.end() ? HWND{} : *(it + 1);
      return it == list.begin() ? HWND{} : *(it - 1);
    }
    return HWND{};
  }
  Guard lock(UserLock());
  switch (relation) {
    case GW_CHILD: return w->children.empty() ? HWND{} : w->children.front();
    case GW_OWNER: return w->owner;
    case GW_HWNDFIRST:
    case GW_HWNDLAST:
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
      // Siblings of a top-level window are the machine's top-level windows. A copy is enough, as
      // only handles are returned; stepping past either end gives null.
      std::vector<HWND> siblings;
      if (w->parent) {
        if (auto p = Find(w->parent)) siblings = p->children;
      } else {
        siblings = TopLevelWindows();
      }
      if (siblings.empty()) return HWND{};
      if (relation == GW_HWNDFIRST) return siblings.front();
      if (relation == GW_HWNDLAST) return siblings.back();
      auto it = std::find(siblings.begin(), siblings.end(), hwnd);
      if (it == siblings.end()) return HWND{};
      if (relation == GW_HWNDNEXT) return it + 1 == siblings.end() ? HWND{} : *(it + 1);
      return it == siblings.begin() ? HWND{} : *(it - 1);
    }
    case GW_ENABLEDPOPUP: return HWND{};
    default: return Fail(ERROR_INVALID_PARAMETER, HWND{});
  }
}

HWND WINAPI GetTopWindow(HWND hwnd) {
  if (!hwnd) {
    auto top = TopLevelWindows();
    return top.empty() ? HWND{} : top.front();
  }
  return GetWindow(hwnd, GW_CHILD);
}

HWND WINAPI GetDesktopWindow() { return HWND(desktop::kDesktopHandle); }

HWND WINAPI GetDlgItem(HWND dialog, int id) {
  if (auto d = Find(dialog)) {
    Guard lock(UserLock());
    for (HWND c : d->children) {
      auto w = Find(c);
      // Only direct children are searched, and of several with the same id the topmost is
      // returned. Comparing as int lets an id of -1 match when it is stored as 0xFFFFFFFF.
      if (w && static_cast<int>(w->id) == id) return c;
    }
    return Fail(1421 /* ERROR_CONTROL_ID_NOT_FOUND */, HWND{});
  }
  auto remote = desktop::Describe(dialog);
  if (!remote) return Fail(ERROR_INVALID_WINDOW_HANDLE, HWND{});
  for (HWND c : remote->children) {
    auto child = desktop::Describe(c);
    if (child && child->info.id == id) return c;
  }
  return Fail(1421, HWND{});
}

int WINAPI GetDlgCtrlID(HWND hwnd) {
  if (auto w = Find(hwnd)) {
    Guard lock(UserLock());
    // Only windows with a parent have an id; a top-level window has a menu in that place, so zero
    // is returned for it.
    return w->parent ? static_cast<int>(w->id) : 0;
  }
  auto remote = desktop::Describe(hwnd);
  return remote ? remote->info.id : 0;
}

HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName) {
  return FindTopLevel(className, windowName, HWND{});
}
HWND WINAPI FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  return FindTopLevel(className, windowName, HWND{});
}
HWND WINAPI FindWindowExA(HWND parent, HWND after, LPCSTR className, LPCSTR windowName) {
  if (!parent || parent.value == desktop::kDesktopHandle) return FindTopLevel(className, windowName, after);
  return WindowsFindChild(parent, after, className, windowName);
}
HWND WINAPI FindWindowExW(HWND parent, HWND after, LPCWSTR className, LPCWSTR windowName) {
  if (!parent || parent.value == desktop::kDesktopHandle) return FindTopLevel(className, windowName, after);
  return WindowsFindChild(parent, after, className, windowName);
}

BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM param) {
  if (!callback) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Walks a snapshot without holding the lock, so the callback may create or destroy windows.
  // Windows made meanwhile are not visited.
  for (HWND h : TopLevelWindows()) {
    if (!callback(h, param)) return FALSE;
  }
  return TRUE;
}

// Visits each child and then everything below it before the next sibling. FALSE from the callback
// passes up through all levels and ends the walk.
static BOOL EnumChildren(HWND parent, WNDENUMPROC callback, LPARAM param) {
  std::vector<HWND> children;
  {
    auto p = Find(parent);
    if (!p) return TRUE;
    Guard lock(UserLock());
    children = p->children;
  }
  for (HWND c : children) {
    // An earlier callback may have destroyed this child. If the callback below destroys it, the
    // nested call finds no parent and returns TRUE, so the walk continues.
    if (!Find(c)) continue;
    if (!callback(c, param)) return FALSE;
    if (!EnumChildren(c, callback, param)) return FALSE;
  }
  return TRUE;
}

BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM param) {
  if (!callback) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (!parent) return EnumWindows(callback, param);
  return EnumChildren(parent, callback, param);
}

DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  if (auto w = Find(hwnd)) {
    if (processId) *processId = GetCurrentProcessId();
    return w->threadId;
  }
  auto remote = desktop::Describe(hwnd);
  if (!remote) {
    // Written on failure too, so the caller does not read an old process id.
    if (processId) *processId = 0;
    return Fail(ERROR_INVALID_WINDOW_HANDLE, DWORD{0});
  }
  if (processId) *processId = remote->info.processId;
  return remote->info.threadId;
}

LONG WINAPI GetWindowLongA(HWND h, int i) { return static_cast<LONG>(WindowLong(h, i, nullptr, false)); }
LONG WINAPI GetWindowLongW(HWND h, int i) { return static_cast<LONG>(WindowLong(h, i, nullptr, true)); }
LONG WINAPI SetWindowLongA(HWND h, int i, LONG v) {
  // WindowLong takes a pointer to the new value, with null meaning read only, so the number is
  // widened into a local first.
  LONG_PTR value = v;
  return static_cast<LONG>(WindowLong(h, i, &value, false));
}
LONG WINAPI SetWindowLongW(HWND h, int i, LONG v) {
  LONG_PTR value = v;
  return static_cast<LONG>(WindowLong(h, i, &value, true));
}
LONG_PTR WINAPI GetWindowLongPtrA(HWND h, int i) {
  // For a window of another process only style, extended style and id are available. Other indices
  // go on to WindowLong, which fails with an invalid-handle error.
  if (!Find(h) && (i == GWL_STYLE || i == GWL_EXSTYLE || i == GWLP_ID)) {
    auto remote = desktop::Describe(h);
    if (!remote) return Fail(ERROR_INVALID_WINDOW_HANDLE, 0);
    return i == GWL_STYLE ? static_cast<LONG>(remote->info.style)
                          : i == GWL_EXSTYLE ? static_cast<LONG>(remote->info.exStyle) : remote->info.id;
  }
  return WindowLong(h, i, nullptr, false);
}
LONG_PTR WINAPI GetWindowLongPtrW(HWND h, int i) {
  // The values available for another process's window are numbers without text, so the ANSI
  // version can answer for both.
  if (!Find(h)) return GetWindowLongPtrA(h, i);
  return WindowLong(h, i, nullptr, true);
}
LONG_PTR WINAPI SetWindowLongPtrA(HWND h, int i, LONG_PTR v) { return WindowLong(h, i, &v, false); }
LONG_PTR WINAPI SetWindowLongPtrW(HWND h, int i, LONG_PTR v) { return WindowLong(h, i, &v, true); }

BOOL WINAPI SetPropA(HWND h, LPCSTR n, HANDLE d) { return SetPropImpl(h, n, d); }
BOOL WINAPI SetPropW(HWND h, LPCWSTR n, HANDLE d) { return SetPropImpl(h, n, d); }
HANDLE WINAPI GetPropA(HWND h, LPCSTR n) { return GetPropImpl(h, n, false); }
HANDLE WINAPI GetPropW(HWND h, LPCWSTR n) { return GetPropImpl(h, n, false); }
HANDLE WINAPI RemovePropA(HWND h, LPCSTR n) { return GetPropImpl(h, n, true); }
HANDLE WINAPI RemovePropW(HWND h, LPCWSTR n) { return GetPropImpl(h, n, true); }

// ---- Placement ----

BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
  if (!rect) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (hwnd.value == desktop::kDesktopHandle) {
    *rect = RECT{0, 0, Metric(Metrics::ScreenWidth), Metric(Metrics::ScreenHeight)};
    return TRUE;
  }
  if (auto w = Find(hwnd)) {
    // Screen position comes from the parent chain, while width and height come from the stored
    // rectangle, which is relative to the parent.
    POINT corner = WindowCornerOnScreen(*w);
    Guard lock(UserLock());
    *rect = RECT{corner.x, corner.y, corner.x + (w->rect.right - w->rect.left), corner.y + (w->rect.bottom - w->rect.top)};
    return TRUE;
  }
  auto remote = desktop::Describe(hwnd);
  if (!remote) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  *rect = remote->info.rect;
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
  if (!rect) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (hwnd.value == desktop::kDesktopHandle) {
    *rect = RECT{0, 0, Metric(Metrics::ScreenWidth), Metric(Metrics::ScreenHeight)};
    return TRUE;
  }
  if (auto w = Find(hwnd)) {
    *rect = ClientRectOf(*w);
    return TRUE;
  }
  auto remote = desktop::Describe(hwnd);
  if (!remote) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  const RECT& c = remote->info.client;
  *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
  return TRUE;
}

BOOL WINAPI SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  auto w = Require(hwnd);
  if (!w) return FALSE;
  if (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
    Guard lock(UserLock());
    if (insertAfter == HWND_TOPMOST) {
      w->exStyle |= WS_EX_TOPMOST;
    } else {
      w->exStyle &= ~WS_EX_TOPMOST;
    }
    // The two topmost values are markers, not windows, and would not be found among siblings. They
    // are recorded in the extended style and then treated as HWND_TOP.
    insertAfter = HWND_TOP;
  }
  bool wasVisible;
  {
    Guard lock(UserLock());
    wasVisible = (w->style & WS_VISIBLE) != 0;
  }
  // Sent before the placement, which changes the visibility bit, and only if the window is not
  // already in the requested state.
  if ((flags & SWP_SHOWWINDOW) && !wasVisible) Deliver(hwnd, WM_SHOWWINDOW, TRUE, 0, false);
  if ((flags & SWP_HIDEWINDOW) && wasVisible) Deliver(hwnd, WM_SHOWWINDOW, FALSE, 0, false);
  WindowsPlace(w, insertAfter, x, y, cx, cy, flags);
  // Uses the visibility from before the call, so a dialog is reported once when it appears and not
  // on each later move.
  if ((flags & SWP_SHOWWINDOW) && !wasVisible && IsDialog(*w)) DialogShown(hwnd);
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, HWND{}, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// The zeros are not used, since the flags keep both position and size; only the z-order step takes
// effect.
BOOL WINAPI BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Reverses what ClientRectOf does. With insets of 3 on the left, right and bottom and 25 on top,
  // a client area {0, 0, 200, 100} becomes {-3, -25, 203, 103}. A menu is counted only for styles
  // without WS_CHILD.
  RECT in = FrameInsets(style, exStyle, menu != FALSE, !(style & WS_CHILD));
  rect->left -= in.left;
  rect->top -= in.top;
  rect->right += in.right;
  rect->bottom += in.bottom;
  return TRUE;
}

BOOL WINAPI AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

// Shared by the coordinate calls. A null handle and the desktop both stand for the screen, whose
// origin is (0, 0), so MapWindowPoints also converts to and from screen coordinates.
static bool ClientOrigin(HWND hwnd, POINT* origin) {
  if (!hwnd || hwnd.value == desktop::kDesktopHandle) {
    *origin = POINT{0, 0};
    return true;
  }
  if (auto w = Find(hwnd)) {
    *origin = ClientOriginOnScreen(*w);
    return true;
  }
  auto remote = desktop::Describe(hwnd);
  if (!remote) return false;
  *origin = POINT{remote->info.client.left, remote->info.client.top};
  return true;
}

BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT point) {
  POINT o;
  if (!point || !ClientOrigin(hwnd, &o)) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT point) {
  POINT o;
  if (!point || !ClientOrigin(hwnd, &o)) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT a, b;
  if (!ClientOrigin(from, &a) || !ClientOrigin(to, &b)) return Fail(ERROR_INVALID_WINDOW_HANDLE, 0);
  // The shift between the two client origins. From (103, 72) to (100, 50) it is (3, 22), so the
  // point (10, 5) becomes (13, 27).
  int dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // The shift is packed as two 16-bit halves, x in the low one. Two windows with the same origin
  // give 0, the same as a failure, so only the error code separates them.
  return MAKELONG(dx, dy);
}

// ---- Activation and focus ----

BOOL WINAPI SetForegroundWindow(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) {
    // Another process's top-level window comes to the top of the machine's
    // list without asking that process, which may not be answering.
    if (desktop::ForeignOwner(hwnd) && desktop::Raise(hwnd)) return TRUE;
    return IsWindow(hwnd);
  }
  // A control cannot be raised on its own, so the top-level window above it is.
  Raise(*TopLevelOf(w));
  if (w->listed) desktop::List(*w);
  return TRUE;
}

HWND WINAPI GetForegroundWindow() {
  auto top = TopLevelWindows();
  // The foreground window is not stored anywhere; it is the first visible one in the z-order, so
  // raising or hiding a window changes the answer.
  for (HWND h : top) {
    if (IsWindowVisible(h)) return h;
  }
  return HWND{};
}

HWND WINAPI GetActiveWindow() {
  DWORD me = GetCurrentThreadId();
  HWND best{};
  std::uint64_t order = 0;
  Guard lock(UserLock());
  for (auto& [id, w] : TheWindowTable().windows) {
    // Also derived from the z-order: the thread's visible top-level window with the highest
    // counter. Using >= lets a window whose counter is still zero be chosen.
    if (w->threadId == me && IsTopLevel(*w) && (w->style & WS_VISIBLE) && TheWindowTable().raised[id] >= order) {
      order = TheWindowTable().raised[id];
      best = w->hwnd;
    }
  }
  return best;
}

HWND WINAPI SetActiveWindow(HWND hwnd) {
  // Read before the raise, which may change what GetActiveWindow returns.
  HWND old = GetActiveWindow();
  if (auto w = Find(hwnd)) Raise(*TopLevelOf(w));
  return old;
}

HWND WINAPI SetFocus(HWND hwnd) {
  DWORD me = GetCurrentThreadId();
  HWND old = FocusOf(me);
  // Setting the focus where it already is sends no messages.
  if (hwnd == old) return old;
  WindowPtr w;
  if (hwnd) {
    w = Require(hwnd);
    if (!w) return HWND{};
    Guard lock(UserLock());
    // A disabled window is refused, and the present focus stays as it was.
    if (w->style & WS_DISABLED) return HWND{};
  }
  DWORD owner = w ? w->threadId : me;
  // Stored before the messages go out, so a handler that asks for the focus gets the new window.
  // The old window hears first, then the new one, each with the other's handle in wParam.
  SetFocusOf(owner, hwnd);
  if (old && Find(old)) SendMessageW(old, WM_KILLFOCUS, static_cast<WPARAM>(hwnd.value), 0);
  if (hwnd) SendMessageW(hwnd, WM_SETFOCUS, static_cast<WPARAM>(old.value), 0);
  return old;
}

HWND WINAPI GetFocus() { return FocusOf(GetCurrentThreadId()); }

// Each thread has its own capture window. Only the handle is kept, so it may outlive the window;
// ReleaseCapture checks with Find before sending.
static thread_local HWND t_capture{};
HWND WINAPI SetCapture(HWND hwnd) {
  HWND old = t_capture;
  t_capture = hwnd;
  return old;
}
BOOL WINAPI ReleaseCapture() {
  HWND old = t_capture;
  // Cleared before WM_CAPTURECHANGED, so the handler already sees the capture as released and a
  // nested ReleaseCapture sends nothing more.
  t_capture = HWND{};
  if (old && Find(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}
HWND WINAPI GetCapture() { return t_capture; }
SHORT WINAPI GetKeyState(int) { return 0; }
SHORT WINAPI GetAsyncKeyState(int) { return 0; }
BOOL WINAPI GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  *point = POINT{0, 0};
  return TRUE;
}
BOOL WINAPI MessageBeep(UINT) { return TRUE; }
BOOL WINAPI FlashWindow(HWND hwnd, BOOL) { return IsWindowVisible(hwnd); }

}  // extern "C"
