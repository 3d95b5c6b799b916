// The common controls: the progress bar and the up-down (spin) control
// with its buddy window.
#include <algorithm>
#include <cstdio>

#include "platform/kernel/kernel.h"
#include "platform/user/commctrl.h"
#include "platform/user/controls.h"
#include "platform/user/paint.h"

namespace mfp::platform::user {
namespace {

constexpr COLORREF kDefaultColour = 0xFF000000u;  // CLR_DEFAULT

// The ends may come in either order, so code that needs the smaller or larger one takes std::min
// or std::max of lower and upper instead of trusting the names. moveTo keeps pos between them.
struct ProgressState : ControlState {
  int lower = 0;
  int upper = 100;
  int pos = 0;
  int step = 10;
  COLORREF bar = kDefaultColour;
  COLORREF back = kDefaultColour;
};

// W selects only the Default<W> that receives unhandled messages; the ANSI and Unicode procedures
// share all other behaviour and the same state.
template <bool W>
LRESULT CALLBACK ProgressProc(HWND hwnd, UINT m, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w) return 0;
  auto& s = StateOf<ProgressState>(w);
  // Clamps the wanted position into the range, repaints only if it changed, and returns the old
  // position, which is the reply the position messages owe their caller.
  auto moveTo = [&](int p) {
    int old = s.pos;
    s.pos = std::clamp(p, std::min(s.lower, s.upper), std::max(s.lower, s.upper));
    if (s.pos != old) Invalidate(w, nullptr, true, false);
    return static_cast<LRESULT>(old);
  };
  switch (m) {
    case PBM_SETRANGE: {
      LRESULT old = MAKELONG(s.lower, s.upper);
      s.lower = static_cast<SHORT>(LOWORD(lParam));
      s.upper = static_cast<SHORT>(HIWORD(lParam));
      // A narrower range may leave pos outside, so it is clamped again: pos 80 with a new range of
      // 0 to 50 becomes 50. The Invalidate below is still needed, because the same pos fills a
      // different share of the bar even when moveTo changes nothing.
      moveTo(s.pos);
      Invalidate(w, nullptr, true, false);
      return old;
    }
    case PBM_SETRANGE32: {
      LRESULT old = MAKELONG(s.lower, s.upper);
      s.lower = static_cast<int>(static_cast<LONG>(wParam));
      s.upper = static_cast<int>(static_cast<LONG>(lParam));
      moveTo(s.pos);
      Invalidate(w, nullptr, true, false);
      return old;
    }
    case PBM_GETRANGE:
      if (lParam) *reinterpret_cast<PBRANGE*>(lParam) = PBRANGE{s.lower, s.upper};
      // wParam picks the end that is returned, while lParam, if given, receives both in full 32
      // bits.
      return wParam ? s.lower : s.upper;
    case PBM_SETPOS:
      return moveTo(static_cast<int>(static_cast<LONG>(wParam)));
    case PBM_GETPOS:
      return s.pos;
    case PBM_DELTAPOS:
      return moveTo(s.pos + static_cast<int>(static_cast<LONG>(wParam)));
    case PBM_SETSTEP: {
      LRESULT old = s.step;
      s.step = static_cast<int>(static_cast<LONG>(wParam));
      return old;
    }
    case PBM_STEPIT: {
      // With range 0 to 100, pos 95 and step 10, next is 105, which becomes 0 + (105 - 100) = 5. A
      // negative step does not wrap; moveTo stops it at the lower end.
      int next = s.pos + s.step;
      // Stepping past the end starts again from the beginning.
      if (next > std::max(s.lower, s.upper)) next = std::min(s.lower, s.upper) + (next - std::max(s.lower, s.upper));
      return moveTo(next);
    }
    case PBM_SETBARCOLOR: {
      LRESULT old = s.bar;
      s.bar = static_cast<COLORREF>(lParam);
      Invalidate(w, nullptr, true, false);
      return old;
    }
    case PBM_SETBKCOLOR: {
      LRESULT old = s.back;
      s.back = static_cast<COLORREF>(lParam);
      Invalidate(w, nullptr, true, false);
      return old;
    }
    case WM_ERASEBKGND:
      // Claims the background as erased, so that all drawing is left to WM_PAINT.
      return 1;
    case WM_PAINT:
      PaintControl(hwnd, [&](HDC dc) { DrawProgress(hwnd, dc, s.lower, s.upper, s.pos, s.bar, s.back); });
      return 0;
    default:
      return Default<W>(hwnd, m, wParam, lParam);
  }
}

struct UpDownState : ControlState {
  int lower = 100;  // the arrow up goes towards upper, here numerically down
  int upper = 0;
  int pos = 0;
  HWND buddy{};
  int base = 10;
  // UDM_SETACCEL refuses an empty list, so there is an entry from the start onwards. Step uses the
  // increment of the first one.
  std::vector<UDACCEL> accel{{0, 1}};
  bool aligned = false;
};

// The position shown in a buddy that holds the number.
void ShowInBuddy(const WindowPtr& w, const UpDownState& s) {
  if (!s.buddy || !(w->style & UDS_SETBUDDYINT)) return;
  char text[32];
  if (s.base == 16) {
    // Base 16 pads to four digits, so 26 is shown as 0x001A; ReadBuddy can read that back because
    // strtol accepts the 0x prefix in base 16.
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(s.pos));
  } else {
    std::snprintf(text, sizeof text, "%d", s.pos);
  }
  SetWindowTextA(s.buddy, text);
}

// The buddy's number, when it holds one.
std::optional<int> ReadBuddy(const UpDownState& s) {
  if (!s.buddy) return std::nullopt;
  char text[64] = {};
  GetWindowTextA(s.buddy, text, sizeof text);
  char* end = nullptr;
  long v = std::strtol(text, &end, s.base == 16 ? 16 : 10);
  // No digits at all, as in an empty text, means no number. Trailing characters are ignored:
  // "12ab" gives 12.
  if (end == text) return std::nullopt;
  return static_cast<int>(v);
}

// Places the control beside its buddy, which gives up the room.
void Align(const WindowPtr& w, UpDownState& s) {
  if (!s.buddy || !(w->style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT))) return;
  auto buddy = Find(s.buddy);
  if (!buddy) return;
  RECT b;
  int width;
  {
    Guard lock(UserLock());
    // The rectangles are copied under the lock and the lock is released before MoveWindow is
    // called on either window.
    b = buddy->rect;
    width = w->rect.right - w->rect.left;
  }
  if (width <= 0) width = Metric(Metrics::ScrollBarWidth);
  if (w->style & UDS_ALIGNRIGHT) {
    // The two windows overlap by 2 pixels. A buddy from 100 to 200 and a control 16 wide give a
    // buddy from 100 to 186 and the control from 184 to 200. The left case below mirrors this:
    // control 100 to 116, buddy 114 to 200.
    MoveWindow(s.buddy, b.left, b.top, (b.right - b.left) - width + 2, b.bottom - b.top, FALSE);
    MoveWindow(w->hwnd, b.right - width, b.top, width, b.bottom - b.top, FALSE);
  } else {
    MoveWindow(s.buddy, b.left + width - 2, b.top, (b.right - b.left) - width + 2, b.bottom - b.top, FALSE);
    MoveWindow(w->hwnd, b.left, b.top, width, b.bottom - b.top, FALSE);
  }
}

// The new buddy is stored first, since Align and ShowInBuddy both work on s.buddy. The former one
// is returned for UDM_SETBUDDY.
HWND SetBuddy(const WindowPtr& w, UpDownState& s, HWND buddy) {
  HWND old = s.buddy;
  s.buddy = buddy;
  Align(w, s);
  ShowInBuddy(w, s);
  return old;
}

// A step of the arrows (delta > 0: the up arrow): the parent may refuse
// it through UDN_DELTAPOS; then the position moves and the parent hears
// of it by WM_VSCROLL (WM_HSCROLL for horizontal controls).
void Step(const WindowPtr& w, UpDownState& s, int steps) {
  // A number typed into the buddy since the last step counts as the current position, so the step
  // starts from what the user sees.
  if (auto shown = ReadBuddy(s)) s.pos = *shown;
  int increment = s.accel.empty() ? 1 : static_cast<int>(s.accel.front().nInc);
  // The sign makes the up arrow move towards upper. With the default range, lower 100 and upper 0,
  // one step up gives a delta of -1, so 5 becomes 4.
  int delta = (s.lower <= s.upper ? 1 : -1) * steps * increment;
  HWND parent;
  UINT_PTR id;
  {
    Guard lock(UserLock());
    parent = w->parent;
    id = w->id;
  }
  NMUPDOWN n{NMHDR{w->hwnd, id, UDN_DELTAPOS}, s.pos, delta};
  if (parent && SendMessageW(parent, WM_NOTIFY, id, reinterpret_cast<LPARAM>(&n))) return;
  int lo = std::min(s.lower, s.upper), hi = std::max(s.lower, s.upper);
  // The delta is read back from the notification, because the parent may have changed iDelta while
  // handling it.
  int next = s.pos + n.iDelta;
  if (w->style & UDS_WRAP) {
    // With range 0 to 10, going up from 10 gives 11 and wraps to 0; going down from 0 gives -1 and
    // wraps to 10. Without UDS_WRAP the clamp below holds the position at the end.
    if (next > hi) next = lo;
    if (next < lo) next = hi;
  }
  s.pos = std::clamp(next, lo, hi);
  ShowInBuddy(w, s);
  UINT message = (w->style & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
  if (parent) {
    SendMessageW(parent, message, MAKELONG(4 /* SB_THUMBPOSITION */, s.pos), static_cast<LPARAM>(w->hwnd.value));
    SendMessageW(parent, message, MAKELONG(8 /* SB_ENDSCROLL */, s.pos), static_cast<LPARAM>(w->hwnd.value));
  }
}

template <bool W>
LRESULT CALLBACK UpDownProc(HWND hwnd, UINT m, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w) return 0;
  auto& s = StateOf<UpDownState>(w);
  switch (m) {
    case WM_CREATE:
      if (w->style & UDS_AUTOBUDDY) {
        // The buddy is the window made just before this one.
        auto parent = ParentOf(w);
        if (parent) {
          std::vector<HWND> siblings;
          {
            Guard lock(UserLock());
            // A copy of the list is searched after the lock is released, since SetBuddy moves
            // windows and sets text.
            siblings = parent->children;
          }
          auto it = std::find(siblings.begin(), siblings.end(), hwnd);
          if (it != siblings.end() && it != siblings.begin()) SetBuddy(w, s, *(it - 1));
        }
      }
      return 0;
    case UDM_SETRANGE:
      // The low word is upper and the high word lower, the reverse of PBM_SETRANGE. The SHORT
      // casts keep negative limits negative.
      s.upper = static_cast<SHORT>(LOWORD(lParam));
      s.lower = static_cast<SHORT>(HIWORD(lParam));
      return 0;
    case UDM_GETRANGE:
      return MAKELONG(s.upper, s.lower);
    case UDM_SETRANGE32:
      s.lower = static_cast<int>(static_cast<LONG>(wParam));
      s.upper = static_cast<int>(static_cast<LONG>(lParam));
      return 0;
    case UDM_GETRANGE32:
      if (wParam) *reinterpret_cast<int*>(wParam) = s.lower;
      if (lParam) *reinterpret_cast<int*>(lParam) = s.upper;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      int old = s.pos;
      int p = m == UDM_SETPOS ? static_cast<SHORT>(LOWORD(lParam)) : static_cast<int>(static_cast<LONG>(lParam));
      s.pos = std::clamp(p, std::min(s.lower, s.upper), std::max(s.lower, s.upper));
      ShowInBuddy(w, s);
      return m == UDM_SETPOS ? MAKELONG(old, 0) : old;
    }
    case UDM_GETPOS:
    case UDM_GETPOS32: {
      bool error = false;
      // The buddy's text is the authority here, so an edit by the user updates pos. Text without a
      // number leaves pos alone and sets the error flag, which goes to *lParam or, for UDM_GETPOS,
      // into the high word.
      if (s.buddy && (w->style & UDS_SETBUDDYINT)) {
        auto shown = ReadBuddy(s);
        if (shown) {
          s.pos = *shown;
        } else {
          error = true;
        }
      }
      if (m == UDM_GETPOS32) {
        if (lParam) *reinterpret_cast<BOOL*>(lParam) = error ? TRUE : FALSE;
        return s.pos;
      }
      return MAKELONG(s.pos, error ? 1 : 0);
    }
    case UDM_SETBUDDY:
      return static_cast<LRESULT>(SetBuddy(w, s, HWND(static_cast<std::uint32_t>(wParam))).value);
    case UDM_GETBUDDY:
      return static_cast<LRESULT>(s.buddy.value);
    case UDM_SETBASE: {
      if (wParam != 10 && wParam != 16) return 0;
      int old = s.base;
      s.base = static_cast<int>(wParam);
      ShowInBuddy(w, s);
      return old;
    }
    case UDM_GETBASE:
      return s.base;
    case UDM_SETACCEL: {
      if (!lParam || wParam == 0) return FALSE;
      const auto* a = reinterpret_cast<const UDACCEL*>(lParam);
      s.accel.assign(a, a + wParam);
      return TRUE;
    }
    case UDM_GETACCEL: {
      if (lParam) {
        auto* a = reinterpret_cast<UDACCEL*>(lParam);
        // Copies no more than the caller has room for, but returns the full count, so a call with
        // a null lParam can ask for the size first.
        std::copy_n(s.accel.begin(), std::min<std::size_t>(wParam, s.accel.size()), a);
      }
      return static_cast<LRESULT>(s.accel.size());
    }
    case WM_LBUTTONDOWN: {
      // The upper (or, horizontal, the right) half is the up arrow.
      RECT c = ClientRectOf(*w);
      int x = static_cast<SHORT>(LOWORD(lParam)), y = static_cast<SHORT>(HIWORD(lParam));
      bool up = (w->style & UDS_HORZ) ? x >= c.right / 2 : y < c.bottom / 2;
      Step(w, s, up ? 1 : -1);
      return 0;
    }
    case kSpinStep:
      // wParam is a signed number of steps: 1 acts like a click on the up arrow, -1 like one on
      // the down arrow.
      Step(w, s, static_cast<int>(static_cast<LONG>(wParam)));
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      PaintControl(hwnd, [&](HDC dc) { DrawUpDown(hwnd, dc); });
      return 0;
    default:
      return Default<W>(hwnd, m, wParam, lParam);
  }
}

}  // namespace

const ProcPair kProgressProcs{&ProgressProc<false>, &ProgressProc<true>};
const ProcPair kUpDownProcs{&UpDownProc<false>, &UpDownProc<true>};

}  // namespace mfp::platform::user

extern "C" {
void WINAPI InitCommonControls() {}
// There is nothing to set up here, so the argument is not read and the call succeeds whatever it
// holds.
BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX*) { return TRUE; }
}
