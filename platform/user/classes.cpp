// Window classes: the process's registered classes and the built-in ones
// (dialog, button, static, edit, combo box, list box, progress bar, up-down).
#include <algorithm>
#include <cstring>
#include <map>

#include "platform/user/animate.h"
#include "platform/user/commctrl.h"
#include "platform/user/controls.h"
#include "platform/user/user_internal.h"

namespace mfp::platform::user {
namespace {

// Keeps one table of window classes for the process, guarded by UserLock, and answers the class
// functions of the Windows API from it. Both character sets go through shared templates that turn
// a name or an atom into UTF-16 before searching. The built-in classes are entered once, on the
// first registration or lookup, and carry a pair of procedures instead of a single one. Windows
// share their class object, so a change made through the class-long functions reaches each window
// of that class.
struct ClassTable {
  std::vector<std::shared_ptr<WindowClass>> classes;
  ATOM nextAtom = 0xC000;
  bool systemRegistered = false;
};

ClassTable& Classes() {
  static auto* table = new ClassTable;  // never destroyed: windows may go away at exit
  return *table;
}

// A class name given as a string or as MAKEINTATOM(atom).
template <class C>
std::optional<std::u16string> ClassName(const C* name) {
  // An empty result means no name or an unknown atom; an empty string passes through, and Register
  // rejects it separately.
  if (!name) return std::nullopt;
  // A pointer value that fits in 16 bits is an atom and must not be read as a string.
  if (IS_INTRESOURCE(name)) {
    ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    Guard lock(UserLock());
    for (auto& c : Classes().classes) {
      if (c->atom == atom) return c->name;
    }
    return std::nullopt;
  }
  return Wide(name);
}

template <class C, class WC>
ATOM Register(const WC& wc, bool unicode, HICON iconSmall) {
  auto name = ClassName(wc.lpszClassName);
  if (!name || name->empty() || !wc.lpfnWndProc) return Fail(ERROR_INVALID_PARAMETER, ATOM{0});
  // The ten built-in classes come first and take atoms 0xC000 to 0xC009, so the first class a
  // program registers gets 0xC00A.
  RegisterSystemClasses();
  Guard lock(UserLock());
  auto& table = Classes();
  for (auto& c : table.classes) {
    // Names clash only within one instance and regardless of case. Built-in classes are passed
    // over, so a program may register a BUTTON of its own, which FindClass then prefers for that
    // instance.
    if (!c->system && c->instance == wc.hInstance && EqualsNoCase(c->name, *name)) {
      return Fail(1410 /* ERROR_CLASS_ALREADY_EXISTS */, ATOM{0});
    }
  }
  auto c = std::make_shared<WindowClass>();
  c->name = *name;
  c->atom = table.nextAtom++;
  c->style = wc.style;
  c->proc = wc.lpfnWndProc;
  c->unicode = unicode;
  // Negative sizes count as zero; otherwise the conversion to size_t below would ask for a huge
  // buffer.
  c->classExtra = std::max(0, wc.cbClsExtra);
  c->windowExtra = std::max(0, wc.cbWndExtra);
  c->extra.assign(static_cast<std::size_t>(c->classExtra), 0);
  c->instance = wc.hInstance;
  c->icon = wc.hIcon;
  c->iconSmall = iconSmall;
  c->cursor = wc.hCursor;
  c->background = wc.hbrBackground;
  if (wc.lpszMenuName && !IS_INTRESOURCE(wc.lpszMenuName)) c->menuName = Wide(wc.lpszMenuName);
  table.classes.push_back(c);
  return c->atom;
}

// Removes a class that the given instance registered. Built-in classes never match, so trying to
// remove one reports that the class doesn't exist.
template <class C>
BOOL Unregister(const C* name, HINSTANCE instance) {
  auto n = ClassName(name);
  if (!n) return Fail(1411 /* ERROR_CLASS_DOES_NOT_EXIST */, FALSE);
  Guard lock(UserLock());
  auto& classes = Classes().classes;
  auto it = std::find_if(classes.begin(), classes.end(), [&](const std::shared_ptr<WindowClass>& c) {
    return !c->system && c->instance == instance && EqualsNoCase(c->name, *n);
  });
  if (it == classes.end()) return Fail(1411, FALSE);
  // A class stays in the table while any window still uses it, and the caller gets an error
  // instead.
  for (auto& w : AllWindows()) {
    if (w->cls == *it) return Fail(1412 /* ERROR_CLASS_HAS_WINDOWS */, FALSE);
  }
  classes.erase(it);
  return TRUE;
}

template <class C, class WC>
BOOL Info(HINSTANCE instance, const C* name, WC* wc) {
  auto n = ClassName(name);
  if (!n || !wc) return Fail(1411, FALSE);
  auto c = FindClass(*n, instance);
  if (!c) return Fail(1411, FALSE);
  Guard lock(UserLock());
  *wc = WC{};
  wc->style = c->style;
  // A built-in class reports the procedure of the caller's character set, which the width of C
  // tells: two bytes means wide.
  wc->lpfnWndProc = c->builtin ? (sizeof(C) == 2 ? c->builtin->wide : c->builtin->ansi) : c->proc;
  wc->cbClsExtra = c->classExtra;
  wc->cbWndExtra = c->windowExtra;
  wc->hInstance = c->instance;
  wc->hIcon = c->icon;
  wc->hCursor = c->cursor;
  wc->hbrBackground = c->background;
  // The caller's own pointer, or atom, is handed back, so there is no string to free.
  wc->lpszClassName = name;
  return TRUE;
}

// Reads a class value and, when `set` isn't null, replaces it; returns the old value. Zero can be
// either a failure or a stored zero, so only the error code tells them apart.
ULONG_PTR ClassLong(HWND hwnd, int index, const LONG_PTR* set, bool unicode) {
  auto w = Require(hwnd);
  if (!w) return 0;
  Guard lock(UserLock());
  WindowClass& c = *w->cls;
  if (index >= 0) {
    // The whole LONG_PTR must fit. With 16 extra bytes and 8-byte values, index 8 is accepted (8 +
    // 8 = 16) and index 9 is refused.
    if (static_cast<std::size_t>(index) + sizeof(LONG_PTR) > c.extra.size()) return Fail(ERROR_INVALID_PARAMETER, 0);
    LONG_PTR old;
    // Copied bytewise because the index need not be aligned for a LONG_PTR.
    std::memcpy(&old, c.extra.data() + index, sizeof old);
    if (set) std::memcpy(c.extra.data() + index, set, sizeof *set);
    return static_cast<ULONG_PTR>(old);
  }
  // Works for each handle type: the handle is rebuilt from the low 32 bits of the new value, as
  // handles hold 32 bits here.
  auto swap = [&](auto& field) {
    ULONG_PTR old = static_cast<ULONG_PTR>(field.value);
    if (set) field = std::remove_reference_t<decltype(field)>(static_cast<std::uint32_t>(*set));
    return old;
  };
  switch (index) {
    case GCLP_HBRBACKGROUND: return swap(c.background);
    case GCLP_HICON: return swap(c.icon);
    case GCLP_HICONSM: return swap(c.iconSmall);
    case GCLP_HCURSOR: return swap(c.cursor);
    case GCL_STYLE: {
      ULONG_PTR old = c.style;
      if (set) c.style = static_cast<UINT>(*set);
      return old;
    }
    case GCLP_WNDPROC: {
      // Read before the change below, so the caller gets the procedure that was in force and can
      // chain to it.
      WNDPROC p = c.builtin ? (unicode ? c.builtin->wide : c.builtin->ansi) : c.proc;
      if (set) {
        c.proc = reinterpret_cast<WNDPROC>(*set);
        c.unicode = unicode;
        // From here on the class has a single procedure for both character sets. It also stops
        // being recognised by its pair, so buttons of this class drop out of the radio group
        // handling.
        c.builtin = nullptr;
      }
      return reinterpret_cast<ULONG_PTR>(p);
    }
    default: return Fail(ERROR_INVALID_PARAMETER, 0);
  }
}

// Needs UserLock held by the caller, as it changes the table without taking it;
// RegisterSystemClasses does so.
void AddSystem(const char16_t* name, const ProcPair* procs, UINT style, int windowExtra, HBRUSH background = {}) {
  auto c = std::make_shared<WindowClass>();
  c->name = name;
  c->atom = Classes().nextAtom++;
  c->style = style | CS_GLOBALCLASS;
  c->proc = procs->ansi;
  // While this pair is set it takes precedence over `proc`.
  c->builtin = procs;
  c->windowExtra = windowExtra;
  c->background = background;
  c->system = true;
  Classes().classes.push_back(c);
}

}  // namespace

const char16_t kDialogClass[] = u"#32770";

void RegisterSystemClasses() {
  Guard lock(UserLock());
  auto& table = Classes();
  if (table.systemRegistered) return;
  // Set under the same lock that covers the additions, so a second thread waits and then finds the
  // table complete.
  table.systemRegistered = true;
  AddSystem(kDialogClass, &kDialogProcs, CS_SAVEBITS | CS_DBLCLKS, DLGWINDOWEXTRA + 2);
  AddSystem(u"BUTTON", &kButtonProcs, CS_DBLCLKS | CS_PARENTDC, 0);
  AddSystem(u"STATIC", &kStaticProcs, CS_DBLCLKS | CS_PARENTDC, 0);
  AddSystem(u"EDIT", &kEditProcs, CS_DBLCLKS | CS_PARENTDC, 0);
  AddSystem(u"COMBOBOX", &kComboProcs, CS_DBLCLKS | CS_PARENTDC, 0);
  AddSystem(u"LISTBOX", &kListProcs, CS_DBLCLKS | CS_PARENTDC, 0);
  AddSystem(PROGRESS_CLASSW, &kProgressProcs, CS_HREDRAW | CS_VREDRAW, 0);
  AddSystem(UPDOWN_CLASSW, &kUpDownProcs, CS_HREDRAW | CS_VREDRAW, 0);
  AddSystem(TRACKBAR_CLASSW, &kTrackbarProcs, CS_HREDRAW | CS_VREDRAW, 0);
  AddSystem(ANIMATE_CLASSW, &kAnimateProcs, CS_DBLCLKS, 0);
}

// A class of the asking instance wins at once. Otherwise the last match that is built-in or
// CS_GLOBALCLASS is taken, and failing that the first match of another instance. If module A
// registers a local BUTTON, A gets its own and module B still gets the built-in one.
std::shared_ptr<WindowClass> FindClass(std::u16string_view name, HINSTANCE instance) {
  RegisterSystemClasses();
  Guard lock(UserLock());
  std::shared_ptr<WindowClass> global;
  for (auto& c : Classes().classes) {
    if (!EqualsNoCase(c->name, name)) continue;
    if (!c->system && c->instance == instance) return c;
    if (c->system || (c->style & CS_GLOBALCLASS) || !global) global = c;
  }
  return global;
}

}  // namespace mfp::platform::user

using namespace mfp::platform;
using namespace mfp::platform::user;

extern "C" {

ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
  // The older structure has no small icon, so an empty handle is passed.
  return wc ? Register<char>(*wc, false, HICON{}) : Fail(ERROR_INVALID_PARAMETER, ATOM{0});
}
ATOM WINAPI RegisterClassW(const WNDCLASSW* wc) {
  return wc ? Register<char16_t>(*wc, true, HICON{}) : Fail(ERROR_INVALID_PARAMETER, ATOM{0});
}
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc) {
  return wc ? Register<char>(*wc, false, wc->hIconSm) : Fail(ERROR_INVALID_PARAMETER, ATOM{0});
}
ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wc) {
  return wc ? Register<char16_t>(*wc, true, wc->hIconSm) : Fail(ERROR_INVALID_PARAMETER, ATOM{0});
}
BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE instance) { return Unregister(name, instance); }
BOOL WINAPI UnregisterClassW(LPCWSTR name, HINSTANCE instance) { return Unregister(name, instance); }
BOOL WINAPI GetClassInfoA(HINSTANCE instance, LPCSTR name, WNDCLASSA* wc) { return Info(instance, name, wc); }
BOOL WINAPI GetClassInfoW(HINSTANCE instance, LPCWSTR name, WNDCLASSW* wc) { return Info(instance, name, wc); }

int WINAPI GetClassNameA(HWND hwnd, LPSTR buffer, int size) {
  auto w = Require(hwnd);
  if (!w || !buffer || size <= 0) return 0;
  // Converted before truncation, so `size` is measured against ANSI characters.
  std::string name = Utf16ToAnsi(w->cls->name);
  return static_cast<int>(CopyTruncated<char>(name, buffer, static_cast<std::size_t>(size)));
}
int WINAPI GetClassNameW(HWND hwnd, LPWSTR buffer, int size) {
  auto w = Require(hwnd);
  if (!w || !buffer || size <= 0) return 0;
  return static_cast<int>(CopyTruncated<char16_t>(w->cls->name, buffer, static_cast<std::size_t>(size)));
}

ULONG_PTR WINAPI GetClassLongPtrA(HWND hwnd, int index) { return ClassLong(hwnd, index, nullptr, false); }
ULONG_PTR WINAPI GetClassLongPtrW(HWND hwnd, int index) { return ClassLong(hwnd, index, nullptr, true); }
// The address of the parameter marks this as a write, so storing zero differs from merely reading.
ULONG_PTR WINAPI SetClassLongPtrA(HWND hwnd, int index, LONG_PTR value) { return ClassLong(hwnd, index, &value, false); }
ULONG_PTR WINAPI SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) { return ClassLong(hwnd, index, &value, true); }

}  // extern "C"
