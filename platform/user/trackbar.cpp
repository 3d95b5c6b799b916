// The trackbar: a thumb on a channel between two signed limits, moved by
// the program (TBM_SETPOS) or by the user, who drags it (the scripted
// user's "drag") or clicks beside it (a page towards the click).
#include <algorithm>

#include "platform/user/commctrl.h"
#include "platform/user/controls.h"
#include "platform/user/paint.h"

namespace mfp::platform::user {
namespace {

// A fresh trackbar runs from 0 to 100 with the thumb at 0. TrackbarProc's moveTo keeps pos inside
// the limits; page and line are stored as the program gives them.
struct TrackbarState : ControlState {
  int lower = 0;
  int upper = 100;
  int pos = 0;
  int page = 20;
  int line = 1;
  // Zero or a negative value draws no ticks; TrackbarDraw tests for that before its loop, which
  // could not end on such a step.
  int ticFrequency = 1;
};

// The thumb's place along the channel, in client pixels.
int ThumbAt(const RECT& c, const TrackbarState& s, bool vertical) {
  // The 12 is the 6 pixel margin at both ends, the same inset TrackbarDraw gives the channel. In a
  // client 212 pixels wide with limits 0 to 100, position 25 lands at 6 + 200 * 25 / 100 = 56.
  const int length = (vertical ? c.bottom - c.top : c.right - c.left) - 12;
  // Equal limits would divide by zero; with a span of 1 the thumb rests at the start of the
  // channel.
  const int span = std::max(s.upper - s.lower, 1);
  return 6 + static_cast<int>(static_cast<long long>(length) * (s.pos - s.lower) / span);
}

void TrackbarDraw(const WindowPtr& w, HDC dc, const TrackbarState& s) {
  const RECT c = ClientRectOf(*w);
  const bool vertical = (w->style & TBS_VERT) != 0;
  FillRect(dc, &c, GetSysColorBrush(COLOR_BTNFACE));
  const int middle = vertical ? (c.left + c.right) / 2 : (c.top + c.bottom) / 2;
  RECT channel = vertical ? RECT{middle - 2, c.top + 6, middle + 2, c.bottom - 6}
                          : RECT{c.left + 6, middle - 2, c.right - 6, middle + 2};
  DrawEdge(dc, &channel, EDGE_SUNKEN, BF_RECT);
  if (!(w->style & TBS_NOTICKS) && s.ticFrequency > 0 && s.upper > s.lower) {
    // Ticks go through ThumbAt on a copy of the state, so a tick and a thumb at the same position
    // share a pixel.
    TrackbarState tick = s;
    for (int v = s.lower; v <= s.upper; v += s.ticFrequency) {
      tick.pos = v;
      const int at = ThumbAt(c, tick, vertical);
      RECT mark = vertical ? RECT{c.right - 4, at, c.right - 1, at + 1} : RECT{at, c.bottom - 4, at + 1, c.bottom - 1};
      FillRect(dc, &mark, GetSysColorBrush(COLOR_BTNTEXT));
    }
  }
  const int at = ThumbAt(c, s, vertical);
  RECT thumb = vertical ? RECT{middle - 8, at - 4, middle + 8, at + 4} : RECT{at - 4, middle - 8, at + 4, middle + 8};
  DrawThumb(dc, thumb);
}

void TrackbarTell(const WindowPtr& w, const TrackbarState& s, UINT code) {
  HWND parent;
  {
    // The lock covers just the read of the parent and is released before the send, because the
    // parent's procedure may run inside that send.
    Guard lock(UserLock());
    parent = w->parent;
  }
  if (!parent) return;
  const UINT message = (w->style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  const bool withPos = code == TB_THUMBTRACK || code == TB_THUMBPOSITION;
  // The position travels in 16 bits: 70000 arrives as 4464, so a parent with wide limits asks with
  // TBM_GETPOS.
  SendMessageW(parent, message, MAKELONG(code, withPos ? static_cast<WORD>(s.pos) : 0),
               static_cast<LPARAM>(w->hwnd.value));
}

template <bool W>
LRESULT CALLBACK TrackbarProc(HWND hwnd, UINT m, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w) return 0;
  auto& s = StateOf<TrackbarState>(w);
  // Clamps and repaints on a change, but tells the parent nothing. The inner max keeps std::clamp
  // valid for inverted limits: 10 to 5 pins the thumb at 10.
  auto moveTo = [&](int p) {
    const int old = s.pos;
    s.pos = std::clamp(p, s.lower, std::max(s.lower, s.upper));
    if (s.pos != old) Invalidate(w, nullptr, true, false);
  };
  switch (m) {
    case TBM_GETPOS:
      return s.pos;
    case TBM_GETRANGEMIN:
      return s.lower;
    case TBM_GETRANGEMAX:
      return s.upper;
    case TBM_SETPOS:
      moveTo(static_cast<int>(static_cast<LONG>(lParam)));
      return 0;
    case TBM_SETRANGE:
      s.lower = static_cast<SHORT>(LOWORD(lParam));
      s.upper = static_cast<SHORT>(HIWORD(lParam));
      moveTo(s.pos);
      // New limits move the ticks and the scale even when pos stays the same, and moveTo repaints
      // just for a changed pos.
      Invalidate(w, nullptr, true, false);
      return 0;
    case TBM_SETRANGEMIN:
      s.lower = static_cast<int>(static_cast<LONG>(lParam));
      moveTo(s.pos);
      return 0;
    case TBM_SETRANGEMAX:
      s.upper = static_cast<int>(static_cast<LONG>(lParam));
      moveTo(s.pos);
      return 0;
    case TBM_SETTICFREQ:
      s.ticFrequency = static_cast<int>(wParam);
      Invalidate(w, nullptr, true, false);
      return 0;
    case TBM_SETPAGESIZE: {
      const int old = s.page;
      s.page = static_cast<int>(static_cast<LONG>(lParam));
      return old;
    }
    case TBM_GETPAGESIZE:
      return s.page;
    case TBM_SETLINESIZE: {
      const int old = s.line;
      s.line = static_cast<int>(static_cast<LONG>(lParam));
      return old;
    }
    case TBM_GETLINESIZE:
      return s.line;
    case kTrackbarDrag:
      // The thumb dragged to a position: it follows the pointer, then is let go.
      moveTo(static_cast<int>(static_cast<LONG>(wParam)));
      TrackbarTell(w, s, TB_THUMBTRACK);
      TrackbarTell(w, s, TB_THUMBPOSITION);
      TrackbarTell(w, s, TB_ENDTRACK);
      return 0;
    case WM_LBUTTONDOWN: {
      // A click beside the thumb moves it a page towards the click.
      const RECT c = ClientRectOf(*w);
      const bool vertical = (w->style & TBS_VERT) != 0;
      // The coordinates are signed words, so a point left of or above the client area stays
      // negative.
      const int at = vertical ? static_cast<SHORT>(HIWORD(lParam)) : static_cast<SHORT>(LOWORD(lParam));
      // The side is settled before the move, since moveTo changes what ThumbAt returns. From 50
      // with a page of 20, a click before the thumb gives 30, one after it 70.
      const bool up = at < ThumbAt(c, s, vertical);
      moveTo(s.pos + (up ? -s.page : s.page));
      TrackbarTell(w, s, up ? TB_PAGEUP : TB_PAGEDOWN);
      TrackbarTell(w, s, TB_ENDTRACK);
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    // Claims the background as erased: TrackbarDraw fills the whole client area itself.
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      PaintControl(hwnd, [&](HDC dc) { TrackbarDraw(w, dc, s); });
      return 0;
    default:
      return Default<W>(hwnd, m, wParam, lParam);
  }
}

}  // namespace

const ProcPair kTrackbarProcs{&TrackbarProc<false>, &TrackbarProc<true>};

}  // namespace mfp::platform::user
