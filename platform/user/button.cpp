// The button class: push and default push buttons, check boxes, radio
// buttons and group boxes; and the helpers the built-in controls share.
#include "platform/kernel/kernel.h"
#include "platform/user/controls.h"
#include "platform/user/paint.h"

namespace mfp::platform::user {
namespace {

// Runs the button and static controls as window procedures compiled once per character set. Input
// messages change the ButtonState kept with the window; mouse release, the space key and BM_CLICK
// all end in Clicked, which updates the check state, asks for a repaint and then tells the parent.
// Drawing happens in WM_PAINT from the state held at that moment, so a handler that changes
// something visible must also invalidate. The parent lookup, the notification helper and the list
// of built-in procedure pairs serve other controls too.
struct ButtonState : ControlState {
  UINT check = BST_UNCHECKED;
  // Set between press and release, by mouse, space or BM_SETSTATE; a release counts as a click
  // only while it is set.
  bool pushed = false;
  bool focused = false;
  HANDLE image{};
};

UINT TypeOf(const Window& w) { return w.style & BS_TYPEMASK; }

bool IsRadio(UINT type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }

// An automatic radio button checks itself and clears the others of its
// group: the siblings from the last WS_GROUP before it to the next one.
void CheckInGroup(const WindowPtr& w) {
  // With siblings [A with WS_GROUP, B, C, D with WS_GROUP] and C clicked, the walk back stops at A
  // and the walk forward stops at D, so A, B and C are considered. Without any WS_GROUP the group
  // reaches to both ends of the list.
  auto parent = ParentOf(w);
  if (!parent) return;
  std::vector<HWND> siblings;
  {
    // The list is copied so that the walk below doesn't depend on children being added or removed
    // meanwhile.
    Guard lock(UserLock());
    siblings = parent->children;
  }
  auto self = std::find(siblings.begin(), siblings.end(), w->hwnd);
  if (self == siblings.end()) return;
  auto first = self;
  while (first != siblings.begin()) {
    auto s = Find(*first);
    if (s && (s->style & WS_GROUP)) break;
    --first;
  }
  for (auto it = first; it != siblings.end(); ++it) {
    auto s = Find(*it);
    if (!s) continue;
    // The first sibling may itself carry WS_GROUP, as it opens this group; only a later one ends
    // it.
    if (it != first && (s->style & WS_GROUP)) break;
    Guard lock(UserLock());
    // The address of kButtonProcs identifies a real button, and StateOf casts without checking, so
    // this test must come before the cast. StateOf takes UserLock again while it is held here,
    // which needs a re-entrant lock.
    if (s->cls->builtin != &kButtonProcs || TypeOf(*s) != BS_AUTORADIOBUTTON) continue;
    auto& state = StateOf<ButtonState>(s);
    UINT want = s == w ? BST_CHECKED : BST_UNCHECKED;
    if (state.check != want) {
      state.check = want;
      Invalidate(s, nullptr, true, false);
    }
  }
}

void Clicked(const WindowPtr& w) {
  auto& s = StateOf<ButtonState>(w);
  switch (TypeOf(*w)) {
    case BS_AUTOCHECKBOX:
      // An indeterminate box becomes checked here, as only BST_CHECKED leads to unchecked.
      s.check = s.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      break;
    case BS_AUTO3STATE:
      // Cycles unchecked 0, checked 1, indeterminate 2, then back to 0.
      s.check = (s.check + 1) % 3;
      break;
    case BS_AUTORADIOBUTTON:
      CheckInGroup(w);
      break;
    // The types that aren't automatic keep their check state; the parent decides on it when it
    // gets BN_CLICKED.
    default:
      break;
  }
  Invalidate(w, nullptr, true, false);
  // Sent last, so a parent that asks for BM_GETCHECK in its handler reads the new state.
  NotifyParent(w, BN_CLICKED);
}

bool Usable(const Window& w) {
  Guard lock(UserLock());
  return !(w.style & WS_DISABLED);
}

template <bool W>
LRESULT CALLBACK ButtonProc(HWND hwnd, UINT m, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w) return 0;
  auto& s = StateOf<ButtonState>(w);
  const UINT type = TypeOf(*w);
  switch (m) {
    case WM_GETDLGCODE:
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      return DLGC_BUTTON | (IsRadio(type) ? DLGC_RADIOBUTTON : 0);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (type == BS_GROUPBOX || !Usable(*w)) return 0;
      s.pushed = true;
      // Capture brings the button-up message here even when the pointer has left the button.
      SetCapture(hwnd);
      if (GetFocus() != hwnd) SetFocus(hwnd);
      Invalidate(w, nullptr, true, false);
      return 0;
    case WM_LBUTTONUP:
      if (!s.pushed) return 0;
      // Cleared before the enabled test, so a button disabled during the press doesn't stay
      // pushed, though it sends no click.
      s.pushed = false;
      ReleaseCapture();
      if (!Usable(*w)) return 0;
      Clicked(w);
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_SPACE && type != BS_GROUPBOX && Usable(*w)) {
        s.pushed = true;
        Invalidate(w, nullptr, true, false);
      }
      return 0;
    case WM_KEYUP:
      if (wParam == VK_SPACE && s.pushed) {
        s.pushed = false;
        Clicked(w);
      }
      return 0;
    case BM_CLICK:
      if (type == BS_GROUPBOX || !Usable(*w) || !IsShowing(*w)) return 0;
      // A scripted click takes the same path as the mouse, including capture, focus and
      // notification.
      SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, 0);
      SendMessageW(hwnd, WM_LBUTTONUP, 0, 0);
      return 0;
    case BM_GETCHECK:
      return s.check;
    case BM_SETCHECK:
      if (s.check != wParam) {
        s.check = static_cast<UINT>(wParam) & 3;
        Invalidate(w, nullptr, true, false);
      }
      return 0;
    case BM_GETSTATE:
      // The check value sits in the low two bits and the flags above it: checked (1) with focus
      // (8) gives 9.
      return s.check | (s.pushed ? BST_PUSHED : 0) | (s.focused ? BST_FOCUS : 0);
    case BM_SETSTATE:
      s.pushed = wParam != 0;
      Invalidate(w, nullptr, true, false);
      return 0;
    case BM_SETSTYLE: {
      {
        Guard lock(UserLock());
        // Only the low word, which holds the button's own style bits, is replaced; the WS_ bits in
        // the high word stay.
        w->style = (w->style & 0xFFFF0000u) | LOWORD(wParam);
      }
      if (lParam) Invalidate(w, nullptr, true, false);
      return 0;
    }
    case BM_GETIMAGE:
      return static_cast<LRESULT>(s.image.value);
    case BM_SETIMAGE: {
      HANDLE old = s.image;
      s.image = HANDLE(static_cast<std::uint32_t>(lParam));
      Invalidate(w, nullptr, true, false);
      return static_cast<LRESULT>(old.value);
    }
    case WM_SETFOCUS:
      s.focused = true;
      Invalidate(w, nullptr, true, false);
      if (w->style & BS_NOTIFY) NotifyParent(w, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s.focused = false;
      // Losing focus cancels a press in progress, so the release that follows sends no click.
      s.pushed = false;
      Invalidate(w, nullptr, true, false);
      if (w->style & BS_NOTIFY) NotifyParent(w, BN_KILLFOCUS);
      return 0;
    case WM_ENABLE:
      Invalidate(w, nullptr, true, false);
      return 0;
    case WM_SETTEXT: {
      // The default procedure handles the new text first; the repaint is asked for afterwards.
      LRESULT r = Default<W>(hwnd, m, wParam, lParam);
      Invalidate(w, nullptr, true, false);
      return r;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      PaintControl(hwnd, [&](HDC dc) { DrawButton(hwnd, dc, s.check, s.pushed, s.focused); });
      return 0;
    default:
      return Default<W>(hwnd, m, wParam, lParam);
  }
}

template <bool W>
LRESULT CALLBACK StaticProc(HWND hwnd, UINT m, WPARAM wParam, LPARAM lParam) {
  struct StaticState : ControlState {
    HANDLE image{};
  };
  auto w = Find(hwnd);
  if (!w) return 0;
  auto& s = StateOf<StaticState>(w);
  switch (m) {
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_LBUTTONUP:
      if (w->style & SS_NOTIFY) NotifyParent(w, STN_CLICKED);
      return 0;
    case STM_SETICON:
    case STM_SETIMAGE: {
      HANDLE old = s.image;
      // STM_SETICON carries the handle in wParam, STM_SETIMAGE in lParam.
      s.image = HANDLE(static_cast<std::uint32_t>(m == STM_SETICON ? wParam : static_cast<WPARAM>(lParam)));
      // An icon static takes the icon's size.
      if ((w->style & SS_TYPEMASK) == SS_ICON && !(w->style & (SS_CENTERIMAGE | SS_REALSIZEIMAGE)) && s.image) {
        SetWindowPos(hwnd, HWND{}, 0, 0, Metric(Metrics::IconSize), Metric(Metrics::IconSize),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      Invalidate(w, nullptr, true, false);
      return static_cast<LRESULT>(old.value);
    }
    case STM_GETICON:
    case STM_GETIMAGE:
      return static_cast<LRESULT>(s.image.value);
    case WM_SETTEXT: {
      LRESULT r = Default<W>(hwnd, m, wParam, lParam);
      Invalidate(w, nullptr, true, false);
      return r;
    }
    case WM_ENABLE:
      Invalidate(w, nullptr, true, false);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      PaintControl(hwnd, [&](HDC dc) { DrawStatic(hwnd, dc, s.image); });
      return 0;
    default:
      return Default<W>(hwnd, m, wParam, lParam);
  }
}

}  // namespace

const ProcPair kButtonProcs{&ButtonProc<false>, &ButtonProc<true>};
const ProcPair kStaticProcs{&StaticProc<false>, &StaticProc<true>};

std::span<const ProcPair* const> BuiltinProcPairs() {
  // Static storage keeps the returned span valid after the call.
  static const ProcPair* const pairs[] = {&kDialogProcs, &kButtonProcs, &kStaticProcs,   &kEditProcs,
                                          &kComboProcs,  &kListProcs,   &kProgressProcs, &kUpDownProcs,
                                          &kTrackbarProcs, &kAnimateProcs};
  return pairs;
}

WindowPtr ParentOf(const WindowPtr& w) {
  HWND parent;
  {
    Guard lock(UserLock());
    parent = w->parent;
  }
  // Also null when the parent's handle no longer finds a window.
  return parent ? Find(parent) : nullptr;
}

void NotifyParent(const WindowPtr& w, UINT code) {
  HWND parent;
  UINT_PTR id;
  {
    // The lock is released before SendMessageW, because the parent's procedure runs arbitrary code
    // and may need the lock on another thread.
    Guard lock(UserLock());
    parent = w->parent;
    id = w->id;
  }
  if (!parent) return;
  // The id goes in the low word and the code in the high word: id 5 with BN_KILLFOCUS (7) gives
  // 0x00070005.
  SendMessageW(parent, WM_COMMAND, MAKELONG(id, code), static_cast<LPARAM>(w->hwnd.value));
}

}  // namespace mfp::platform::user
