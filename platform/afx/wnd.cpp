// The class library's windows: the map from window handles to objects,
// subclassing, message-map dispatch, and the helpers of CWnd.
#include <mutex>
#include <unordered_map>

#include "platform/afx/afxwin.h"
#include "platform/kernel/kernel.h"
#include "platform/user/user_internal.h"

// Access to the protected parts of CWnd from the procedures below.
struct CWndAccess {
  static void FinishNcDestroy(CWnd* wnd) { wnd->FinishNcDestroy(); }
  static void Subclass(CWnd* wnd, HWND hwnd);
};

namespace {

// Shared by the threads, hence the lock. The map does not own its objects; Detach takes them out.
struct Permanent {
  std::mutex lock;
  std::unordered_map<std::uint32_t, CWnd*> map;
};
Permanent& Objects() {
  // Never deleted, so that CWnd objects destroyed at program exit can still look themselves up.
  static auto* objects = new Permanent;
  return *objects;
}

// Objects for windows without one of their own, per thread.
thread_local std::unordered_map<std::uint32_t, std::unique_ptr<CWnd>> t_temporary;
// A temporary menu object never destroys the menu it stands for.
struct LetGo {
  void operator()(CMenu* m) const {
    m->Detach();
    delete m;
  }
};
thread_local std::unordered_map<std::uint32_t, std::unique_ptr<CMenu, LetGo>> t_temporaryMenus;

// The message a CWnd handles now, for Default().
struct Current {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// Per thread, as each thread handles its own messages.
thread_local Current t_current{};

template <bool W>
LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
  // A window whose object has been detached can still run this procedure; it then gets plain
  // default handling.
  if (!wnd) return W ? DefWindowProcW(hwnd, message, wParam, lParam) : DefWindowProcA(hwnd, message, wParam, lParam);
  // A handler may send further messages that come through here. Without the restore, a Default()
  // call after such a send would repeat the inner message.
  Current saved = t_current;
  t_current = Current{hwnd, message, wParam, lParam};
  LRESULT result = wnd->WindowProc(message, wParam, lParam);
  t_current = saved;
  // Last use of wnd, since an override of PostNcDestroy may delete the object.
  if (message == WM_NCDESTROY) CWndAccess::FinishNcDestroy(wnd);
  return result;
}

WNDPROC ProcFor(bool unicode) { return unicode ? &AfxWndProc<true> : &AfxWndProc<false>; }

// Called by the window code during creation, which is how the object receives messages before
// CreateWindowEx returns.
void CreationHook(HWND hwnd, void* context) {
  auto* wnd = static_cast<CWnd*>(context);
  wnd->m_hWnd = hwnd;
  CWndAccess::Subclass(wnd, hwnd);
}

}  // namespace

// Enters the object in the map before swapping the procedure, so that the first message through
// AfxWndProc finds it.
void CWndAccess::Subclass(CWnd* wnd, HWND hwnd) {
    {
      std::lock_guard lock(Objects().lock);
      Objects().map[hwnd.value] = wnd;
    }
    WNDPROC mine = ProcFor(wnd->m_bUnicode);
    WNDPROC old = reinterpret_cast<WNDPROC>(wnd->m_bUnicode ? GetWindowLongPtrW(hwnd, GWLP_WNDPROC)
                                                            : GetWindowLongPtrA(hwnd, GWLP_WNDPROC));
    // If the window already runs this procedure, saving it as m_pfnSuper would make DefWindowProc
    // call back into AfxWndProc without end.
    if (old != mine) {
      wnd->m_pfnSuper = old;
      if (wnd->m_bUnicode) {
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(mine));
      } else {
        SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(mine));
      }
    }
}

const CWnd CWnd::wndTop;
const CWnd CWnd::wndBottom;
const CWnd CWnd::wndTopMost;
const CWnd CWnd::wndNoTopMost;

CCmdTarget::~CCmdTarget() = default;

// The root of the chain: the entry with a null handler ends the table, and the null base function
// ends FindEntry's walk.
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, entries};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Walks from the most derived class to the root and returns the first match, so a derived entry
// hides a base one.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(UINT message, UINT code, UINT id) const {
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->handler; ++e) {
      // A registered message gets its number at run time, so the entry points at the variable.
      // Zero there means not registered yet and must not match message 0.
      UINT number = e->registered ? *e->registered : e->nMessage;
      if (number != message || (e->registered && number == 0)) continue;
      // Commands and notifications must also match the code and fall in nID to nLastID, both ends
      // included; other messages ignore code and id.
      if (message == WM_COMMAND || message == WM_NOTIFY) {
        if (e->nCode != code || id < e->nID || id > e->nLastID) continue;
      }
      return e;
    }
  }
  return nullptr;
}

// The map test keeps temporary objects from destroying windows they merely stand for. By now the
// derived parts are gone, so messages sent by this DestroyWindow reach CWnd's own virtuals, not a
// derived class's overrides.
CWnd::~CWnd() {
  if (m_hWnd && IsWindow(m_hWnd) && FromHandlePermanent(m_hWnd) == this) {
    // An object that goes before its window takes the window with it.
    ::DestroyWindow(m_hWnd);
  }
  // A window destroyed above has normally been detached already by FinishNcDestroy; this covers
  // the other cases.
  if (m_hWnd) Detach();
}

// The lock covers the lookup only; it does not keep the object alive afterwards.
CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
  if (!hwnd) return nullptr;
  std::lock_guard lock(Objects().lock);
  auto it = Objects().map.find(hwnd.value);
  return it == Objects().map.end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  if (CWnd* permanent = FromHandlePermanent(hwnd)) return permanent;
  // Made once per handle and thread, then reused. The cache owns it and drops it when the window
  // is destroyed through FinishNcDestroy, so callers must neither delete nor keep it.
  auto& slot = t_temporary[hwnd.value];
  if (!slot) slot = std::make_unique<CWnd>(hwnd);
  return slot.get();
}

// Only ties handle and object together; unlike SubclassWindow it leaves the window procedure
// alone, so messages are not routed here. Fails if the object already has a window.
BOOL CWnd::Attach(HWND hwnd) {
  if (!hwnd || m_hWnd) return FALSE;
  m_hWnd = hwnd;
  std::lock_guard lock(Objects().lock);
  Objects().map[hwnd.value] = this;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND hwnd = m_hWnd;
  if (hwnd) {
    std::lock_guard lock(Objects().lock);
    auto it = Objects().map.find(hwnd.value);
    // Another object may hold this handle's entry, as when this one is temporary; that entry must
    // stay.
    if (it != Objects().map.end() && it->second == this) Objects().map.erase(it);
  }
  m_hWnd = HWND{};
  return hwnd;
}

// Takes over an existing window, and refuses if the object already has one.
BOOL CWnd::SubclassWindow(HWND hwnd) {
  if (!hwnd || m_hWnd || !IsWindow(hwnd)) return FALSE;
  m_hWnd = hwnd;
  CWndAccess::Subclass(this, hwnd);
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  HWND item = parent ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : HWND{};
  return item ? SubclassWindow(item) : FALSE;
}

// The old procedure goes back while m_hWnd is still set, because Detach clears it. Returns the
// handle, now without an object.
HWND CWnd::UnsubclassWindow() {
  if (m_pfnSuper) {
    if (m_bUnicode) {
      SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    } else {
      SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    }
    m_pfnSuper = nullptr;
  }
  return Detach();
}

// The caller must clear the hook after creating its window, as CDialog::MakeDialog does.
void CWnd::HookNextWindow() { mfp::platform::user::SetCreateHook(CreationHook, this); }

namespace {

// The window made by CreateWindowEx(A or W) is this object's from its
// first message on.
template <class C>
BOOL CreateFor(CWnd* self, DWORD exStyle, const C* className, const C* windowName, DWORD style, const RECT& r,
               CWnd* parent, UINT id, LPVOID param) {
  mfp::platform::user::SetCreateHook(CreationHook, self);
  // For a child window this parameter carries the control id; for others the id is ignored and no
  // menu is given.
  HMENU menu = (style & WS_CHILD) ? HMENU(id) : HMENU{};
  HWND h = ::CreateWindowEx(exStyle, className, windowName, style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                            parent ? parent->m_hWnd : HWND{}, menu, HINSTANCE{}, param);
  // Cleared on failure too, so that the next window made is not given to this object.
  mfp::platform::user::SetCreateHook(nullptr, nullptr);
  if (!h) {
    // The hook may have stored a handle before creation was refused.
    if (self->m_hWnd) self->Detach();
    return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOL CWnd::CreateWindowFor(DWORD exStyle, const char* className, const char* windowName, DWORD style,
                           const RECT& r, CWnd* parent, UINT id, LPVOID param) {
  return CreateFor(this, exStyle, className, windowName, style, r, parent, id, param);
}

BOOL CWnd::CreateWindowFor(DWORD exStyle, const char16_t* className, const char16_t* windowName, DWORD style,
                           const RECT& r, CWnd* parent, UINT id, LPVOID param) {
  return CreateFor(this, exStyle, className, windowName, style, r, parent, id, param);
}

BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  return ::DestroyWindow(m_hWnd);
}

// Runs after the window's last message. The handle and any temporary object for it on this thread
// go first, as the value may be reused; PostNcDestroy comes last because an override may delete
// this object.
void CWnd::FinishNcDestroy() {
  HWND gone = Detach();
  m_pfnSuper = nullptr;
  t_temporary.erase(gone.value);
  PostNcDestroy();
}

// For use inside a handler: passes on the message as it arrived, whatever the handler did to its
// own parameters.
LRESULT CWnd::Default() {
  return DefWindowProc(t_current.message, t_current.wParam, t_current.lParam);
}

// The replaced procedure comes first, so a subclassed control keeps its built-in behaviour.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) {
    return m_bUnicode ? CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam)
                      : CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
  }
  return m_bUnicode ? DefWindowProcW(m_hWnd, message, wParam, lParam) : DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_COMMAND) {
    // A command without an entry falls through to the default procedure.
    if (!OnCommand(wParam, lParam)) return FALSE;
    *result = 0;
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    *result = 0;
    return OnNotify(wParam, lParam, result);
  }
  // Code and id are zero because FindEntry ignores them for these messages.
  const AFX_MSGMAP_ENTRY* e = FindEntry(message, 0, 0);
  if (!e) return FALSE;
  *result = e->handler(this, wParam, lParam);
  return TRUE;
}

// Can be called without a control; the handler gets a zero lParam in any case.
BOOL CWnd::OnCmdMsg(UINT id, UINT code) {
  const AFX_MSGMAP_ENTRY* e = FindEntry(WM_COMMAND, code, id);
  if (!e) return FALSE;
  e->handler(this, MAKELONG(id, code), 0);
  return TRUE;
}

// The low word is the id, the high word the code: a click on button 1005 arrives as 1005 with
// BN_CLICKED, which is 0.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) { return OnCmdMsg(LOWORD(wParam), HIWORD(wParam)); }

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* result) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (!header) return FALSE;
  const AFX_MSGMAP_ENTRY* e = FindEntry(WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom));
  if (!e) return FALSE;
  *result = e->handler(this, header->idFrom, lParam);
  return TRUE;
}

// An override returns TRUE to consume the message, which then is neither translated nor dispatched
// by Run.
BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

void CWnd::GetWindowText(CStringA& text) const {
  int n = ::GetWindowTextLengthA(m_hWnd);
  // One more than the length, for the terminating NUL. The text is then taken up to the first NUL,
  // since the reported length can exceed the real one.
  std::string buffer(static_cast<std::size_t>(n) + 1, '\0');
  ::GetWindowTextA(m_hWnd, buffer.data(), n + 1);
  text = buffer.c_str();
}

void CWnd::GetWindowText(CStringW& text) const {
  int n = ::GetWindowTextLengthW(m_hWnd);
  std::u16string buffer(static_cast<std::size_t>(n) + 1, u'\0');
  ::GetWindowTextW(m_hWnd, buffer.data(), n + 1);
  text = buffer.c_str();
}

int CWnd::GetDlgItemText(int id, CStringA& text) const {
  HWND item = ::GetDlgItem(m_hWnd, id);
  // Emptied first, so a missing item gives an empty text and 0.
  text.Empty();
  if (!item) return 0;
  FromHandle(item)->GetWindowText(text);
  return text.GetLength();
}

int CWnd::GetDlgItemText(int id, CStringW& text) const {
  HWND item = ::GetDlgItem(m_hWnd, id);
  text.Empty();
  if (!item) return 0;
  FromHandle(item)->GetWindowText(text);
  return text.GetLength();
}

// Zero means none is checked, so 0 cannot serve as a button id here.
int CWnd::GetCheckedRadioButton(int first, int last) const {
  for (int id = first; id <= last; ++id) {
    if (::IsDlgButtonChecked(m_hWnd, id)) return id;
  }
  return 0;
}

CWnd* CWnd::GetTopLevelParent() const {
  HWND h = m_hWnd;
  while (HWND p = ::GetParent(h)) {
    // For a popup, GetParent gives the owner; the style test stops the climb there instead of
    // going on to the owner's window.
    if (!(::GetWindowLongPtrA(h, GWL_STYLE) & WS_CHILD)) break;
    h = p;
  }
  return FromHandle(h);
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
  DWORD style = GetStyle();
  // Removal comes first, so a bit in both masks ends up set: style 5, remove 1, add 2 gives 6.
  DWORD next = (style & ~remove) | add;
  if (next == style) return FALSE;
  ::SetWindowLongPtrA(m_hWnd, GWL_STYLE, static_cast<LONG>(next));
  // Moves and sizes nothing; it lets the caller pass flags such as SWP_FRAMECHANGED to have the
  // new style take effect.
  if (flags) ::SetWindowPos(m_hWnd, HWND{}, 0, 0, 0, 0, flags | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
  DWORD style = GetExStyle();
  DWORD next = (style & ~remove) | add;
  if (next == style) return FALSE;
  ::SetWindowLongPtrA(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(next));
  if (flags) ::SetWindowPos(m_hWnd, HWND{}, 0, 0, 0, 0, flags | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return TRUE;
}

// Converts the rectangle as two points, relying on left, top and right, bottom lying next to each
// other in RECT.
void CWnd::ClientToScreen(LPRECT r) const {
  ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&r->left));
  ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&r->right));
}

void CWnd::ScreenToClient(LPRECT r) const {
  ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&r->left));
  ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&r->right));
}

void CWnd::CenterWindow(CWnd* alternateOwner) {
  RECT mine, around;
  ::GetWindowRect(m_hWnd, &mine);
  HWND owner = alternateOwner ? alternateOwner->m_hWnd : ::GetParent(m_hWnd);
  if (owner) {
    ::GetWindowRect(owner, &around);
  } else {
    ::GetClientRect(::GetDesktopWindow(), &around);
  }
  int w = mine.right - mine.left, h = mine.bottom - mine.top;
  // For an owner from 100 to 500 and a width of 200, x is 100 + (400 - 200) / 2 = 200. A window
  // wider than its owner starts to the left of it.
  int x = around.left + ((around.right - around.left) - w) / 2;
  int y = around.top + ((around.bottom - around.top) - h) / 2;
  // SetWindowPos takes a child's position in its parent's client coordinates, while the sums above
  // are in screen coordinates.
  if (GetStyle() & WS_CHILD) {
    POINT p{x, y};
    ::ScreenToClient(::GetParent(m_hWnd), &p);
    x = p.x;
    y = p.y;
  }
  ::SetWindowPos(m_hWnd, HWND{}, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

CMenu* CWnd::GetMenu() const { return CMenu::FromHandle(::GetMenu(m_hWnd)); }
BOOL CWnd::SetMenu(CMenu* menu) { return ::SetMenu(m_hWnd, menu ? menu->m_hMenu : HMENU{}); }

CMenu::~CMenu() {
  // Owning objects only: the deleter of a temporary one detaches the handle first.
  if (m_hMenu) ::DestroyMenu(m_hMenu);
}

CMenu* CMenu::FromHandle(HMENU menu) {
  if (!menu) return nullptr;
  auto& slot = t_temporaryMenus[menu.value];
  if (!slot) {
    slot.reset(new CMenu);
    slot->m_hMenu = menu;
  }
  return slot.get();
}

// The character type picks the A or W message, so text of either width arrives in a buffer of its
// own kind.
template <class C>
static void ItemText(const CWnd& control, UINT lengthMessage, UINT textMessage, int index, CStringT<C>& text) {
  auto send = [&](UINT m, LPARAM l) {
    return sizeof(C) == 2 ? ::SendMessageW(control.m_hWnd, m, static_cast<WPARAM>(index), l)
                          : ::SendMessageA(control.m_hWnd, m, static_cast<WPARAM>(index), l);
  };
  text.Empty();
  LRESULT n = send(lengthMessage, 0);
  // A bad index answers with a negative error; the text stays empty.
  if (n < 0) return;
  std::basic_string<C> buffer(static_cast<std::size_t>(n) + 1, C(0));
  send(textMessage, reinterpret_cast<LPARAM>(buffer.data()));
  text = buffer.c_str();
}

void CComboBox::GetLBText(int i, CStringA& text) const { ItemText(*this, CB_GETLBTEXTLEN, CB_GETLBTEXT, i, text); }
void CComboBox::GetLBText(int i, CStringW& text) const { ItemText(*this, CB_GETLBTEXTLEN, CB_GETLBTEXT, i, text); }
void CListBox::GetText(int i, CStringA& text) const { ItemText(*this, LB_GETTEXTLEN, LB_GETTEXT, i, text); }
void CListBox::GetText(int i, CStringW& text) const { ItemText(*this, LB_GETTEXTLEN, LB_GETTEXT, i, text); }

// Offers the message to the target's object first, then to each parent's, skipping windows without
// a permanent object. It stops after the first window that is not a child, so an owner is not
// asked.
static bool PreTranslateChain(MSG* msg) {
  for (HWND h = msg->hwnd; h; h = ::GetParent(h)) {
    CWnd* wnd = CWnd::FromHandlePermanent(h);
    if (wnd && wnd->PreTranslateMessage(msg)) return true;
    if (!(::GetWindowLongPtrA(h, GWL_STYLE) & WS_CHILD)) break;
  }
  return false;
}

namespace mfp::platform::detail {
// Gives CDialog's modal loop the same chain that Run uses.
bool PreTranslate(MSG* msg) { return PreTranslateChain(msg); }
}  // namespace mfp::platform::detail

int CWinApp::Run() {
  MSG msg;
  // Zero is WM_QUIT and -1 an error; both end the loop.
  while (GetMessageW(&msg, HWND{}, 0, 0) > 0) {
    if (PreTranslateChain(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return ExitInstance();
}

int mfp::platform::detail::AppMessageBox(CWinApp* app, std::u16string_view text, UINT type) {
  std::u16string caption = app && !app->m_appName.empty() ? app->m_appName : std::u16string(u"Application");
  // The view need not end in a NUL, so it is copied into a string that does.
  return ::MessageBoxW(HWND{}, std::u16string(text).c_str(), caption.c_str(), type);
}
