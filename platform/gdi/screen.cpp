// The fixed screen: system colours and their brushes, system metrics, and
// the rectangle helpers.
#include <algorithm>
#include <type_traits>

#include "platform/gdi/brush.h"
#include "platform/gdi/region.h"
#include "platform/kernel/kernel.h"

namespace mfp::gdi {
namespace {

// Sizes the colour table, the brushes and their handles alike, so one index serves all three and
// one range check guards them: 0 to 28 are valid.
constexpr int kColourCount = COLOR_GRADIENTINACTIVECAPTION + 1;

// The classic Windows scheme; -1 for the unused index 25.
constexpr COLORREF kUnused = 0xFFFFFFFFu;
// The position is the index, so an entry can't be moved or dropped without shifting those after
// it. RGB leaves the top byte zero, so kUnused can't match a real colour: white is 0x00FFFFFF.
const COLORREF kSysColours[kColourCount] = {
    RGB(192, 192, 192),  // COLOR_SCROLLBAR
    RGB(0, 128, 128),    // COLOR_BACKGROUND
    RGB(0, 0, 128),      // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(192, 192, 192),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(192, 192, 192),  // COLOR_ACTIVEBORDER
    RGB(192, 192, 192),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(0, 0, 128),      // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(192, 192, 192),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(192, 192, 192),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(0, 0, 0),        // COLOR_3DDKSHADOW
    RGB(223, 223, 223),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
    kUnused,
    RGB(0, 0, 255),      // COLOR_HOTLIGHT
    RGB(16, 132, 208),   // COLOR_GRADIENTACTIVECAPTION
    RGB(192, 192, 192),  // COLOR_GRADIENTINACTIVECAPTION
};

// Parallel arrays by colour index; index 25 keeps a null brush and a zero handle.
struct SysBrushes {
  std::shared_ptr<Brush> brushes[kColourCount];
  std::uint32_t handles[kColourCount] = {};
};

// Builds the set on the first call, once even if several threads arrive together. It is never
// freed, so static destruction at exit doesn't take the brushes away from late callers.
const SysBrushes& Brushes() {
  static const SysBrushes* set = [] {
    auto* s = new SysBrushes;
    for (int i = 0; i < kColourCount; ++i) {
      if (kSysColours[i] == kUnused) continue;
      auto b = std::make_shared<Brush>();
      b->colour = kSysColours[i];
      b->MarkStock();
      // The insertion has to come before the move on the next line, which leaves b empty.
      s->handles[i] = ObjectTable::Get().Insert(b);
      s->brushes[i] = std::move(b);
    }
    return s;
  }();
  return *set;
}

// The screen is 1024 x 768; the taskbar takes the bottom 28 rows, so the
// work area is 1024 x 740.
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr int kTaskbarHeight = 28;
constexpr int kCaption = 19;
constexpr int kFrame = 4;

// Serves both GetSystemMetrics and NonClientMetrics, so a size changed here changes in both
// answers.
int Metric(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CXVIRTUALSCREEN: return kScreenWidth;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN: return kScreenHeight;
    // The work area less one caption: 768 - 28 - 19 = 721.
    case SM_CYFULLSCREEN: return kScreenHeight - kTaskbarHeight - kCaption;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB: return 16;
    case SM_CYCAPTION: return kCaption;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME:
    case SM_CYFRAME: return kFrame;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CYMENU: return 19;
    case SM_CXSIZE:
    case SM_CYSIZE:
    case SM_CXMENUSIZE:
    case SM_CYMENUSIZE: return 18;
    case SM_CYSMCAPTION: return 15;
    case SM_CXSMSIZE: return 12;
    case SM_CYSMSIZE: return 14;
    case SM_CXMIN:
    case SM_CXMINTRACK: return 112;
    case SM_CYMIN:
    case SM_CYMINTRACK: return 27;
    case SM_CXMAXTRACK: return kScreenWidth + 2 * kFrame + 4;
    case SM_CYMAXTRACK: return kScreenHeight + 2 * kFrame + 4;
    case SM_CXMAXIMIZED: return kScreenWidth + 2 * kFrame;
    // 768 - 28 + 8 = 748: a maximized window fills the 740 rows of the work area and its frame
    // hangs over by 4 pixels at the top and at the bottom.
    case SM_CYMAXIMIZED: return kScreenHeight - kTaskbarHeight + 2 * kFrame;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
    case SM_CXDRAG:
    case SM_CYDRAG: return 4;
    case SM_CXICONSPACING:
    case SM_CYICONSPACING: return 75;
    case SM_CXMINSPACING:
    case SM_CXMINIMIZED: return 160;
    case SM_CYMINSPACING:
    case SM_CYMINIMIZED: return 24;
    case SM_ARRANGE: return 8;
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK: return 13;
    case SM_MOUSEPRESENT:
    case SM_MOUSEWHEELPRESENT:
    case SM_NETWORK:
    case SM_CMONITORS:
    case SM_SAMEDISPLAYFORMAT: return 1;
    case SM_CMOUSEBUTTONS: return 2;
    // An unlisted index gives 0 and sets no error. The origin of the virtual screen also ends
    // here, and 0 is right for a single screen.
    default: return 0;
  }
}

// The classic scheme's fonts: 8-point MS Sans Serif at 96 dots per inch,
// bold in captions.
template <class LogFont>
LogFont SchemeFont(LONG weight) {
  LogFont f{};
  // 8 points * 96 / 72 = 10.67, rounded to 11. The minus sign asks for the height of the
  // characters rather than of the whole cell.
  f.lfHeight = -11;
  f.lfWeight = weight;
  f.lfCharSet = ANSI_CHARSET;
  f.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
  constexpr char kFace[] = "MS Sans Serif";
  // sizeof counts the terminating zero, so it is copied too. The cast widens each character for
  // LOGFONTW and keeps it as it is for LOGFONTA, which works because the name is plain ASCII.
  for (std::size_t i = 0; i < sizeof kFace; ++i) f.lfFaceName[i] = static_cast<std::remove_reference_t<decltype(f.lfFaceName[0])>>(kFace[i]);
  return f;
}

// One body for the A and W structures, which differ in the character type of their fonts and
// therefore in size.
template <class Metrics, class LogFont>
BOOL NonClientMetrics(UINT action, UINT size, PVOID param) {
  auto* m = static_cast<Metrics*>(param);
  // The null test must stand before the read of cbSize. The caller has to give the exact structure
  // size twice, as the argument and in cbSize; any other action is refused with the same error.
  if (action != SPI_GETNONCLIENTMETRICS || !m || size != sizeof(Metrics) || m->cbSize != sizeof(Metrics)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  m->iBorderWidth = 1;
  m->iScrollWidth = Metric(SM_CXVSCROLL);
  m->iScrollHeight = Metric(SM_CYHSCROLL);
  m->iCaptionWidth = Metric(SM_CXSIZE);
  // The button height, 18, not the 19 of SM_CYCAPTION.
  m->iCaptionHeight = Metric(SM_CYSIZE);
  m->lfCaptionFont = SchemeFont<LogFont>(FW_BOLD);
  m->iSmCaptionWidth = Metric(SM_CXSMSIZE);
  m->iSmCaptionHeight = Metric(SM_CYSMSIZE);
  m->lfSmCaptionFont = SchemeFont<LogFont>(FW_BOLD);
  m->iMenuWidth = Metric(SM_CXMENUSIZE);
  m->iMenuHeight = Metric(SM_CYMENUSIZE);
  m->lfMenuFont = SchemeFont<LogFont>(FW_NORMAL);
  m->lfStatusFont = SchemeFont<LogFont>(FW_NORMAL);
  m->lfMessageFont = SchemeFont<LogFont>(FW_NORMAL);
  return TRUE;
}


}  // namespace

// Null for an index out of range and also for the unused index 25, so callers must test the
// result.
std::shared_ptr<Brush> SystemBrush(int index) {
  if (index < 0 || index >= kColourCount) return nullptr;
  return Brushes().brushes[index];
}

}  // namespace mfp::gdi

using namespace mfp::gdi;

extern "C" {

DWORD WINAPI GetSysColor(int index) {
  // Without the last test index 25 would return 0xFFFFFFFF. The 0 for a bad index is also black,
  // so a caller can't tell the two apart.
  if (index < 0 || index >= kColourCount || kSysColours[index] == kUnused) return 0;
  return kSysColours[index];
}

// Repeated calls for an index return the same shared handle; index 25 gives a null one.
HBRUSH WINAPI GetSysColorBrush(int index) {
  if (index < 0 || index >= kColourCount) return HBRUSH{};
  return HBRUSH(Brushes().handles[index]);
}

int WINAPI GetSystemMetrics(int index) { return Metric(index); }

// The unnamed last argument, the update flags, is ignored.
BOOL WINAPI SystemParametersInfoA(UINT action, UINT size, PVOID param, UINT) {
  return NonClientMetrics<NONCLIENTMETRICSA, LOGFONTA>(action, size, param);
}
BOOL WINAPI SystemParametersInfoW(UINT action, UINT size, PVOID param, UINT) {
  return NonClientMetrics<NONCLIENTMETRICSW, LOGFONTW>(action, size, param);
}

// Stores the edges as given, without swapping a reversed pair.
BOOL WINAPI SetRect(LPRECT r, int left, int top, int right, int bottom) {
  if (!r) return FALSE;
  *r = RECT{left, top, right, bottom};
  return TRUE;
}
BOOL WINAPI SetRectEmpty(LPRECT r) { return SetRect(r, 0, 0, 0, 0); }
BOOL WINAPI CopyRect(LPRECT to, const RECT* from) {
  if (!to || !from) return FALSE;
  *to = *from;
  return TRUE;
}
// Null, zero width or height, and reversed edges all count as empty.
BOOL WINAPI IsRectEmpty(const RECT* r) { return !r || r->left >= r->right || r->top >= r->bottom; }
// Compares edges, not areas, so two empty rectangles at different places are unequal; a null on
// either side gives FALSE, even if both are null.
BOOL WINAPI EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
// The left and top edges belong to the rectangle, the right and bottom don't: {0, 0, 2, 2} holds
// (1, 1) but not (2, 1).
BOOL WINAPI PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL WINAPI OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  *r = Offset(*r, dx, dy);
  return TRUE;
}
// Negative amounts shrink and nothing is clamped: {0, 0, 10, 10} by -6 becomes {6, 6, 4, 4}, which
// IsRectEmpty reports as empty.
BOOL WINAPI InflateRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  *r = RECT{r->left - dx, r->top - dy, r->right + dx, r->bottom + dy};
  return TRUE;
}
BOOL WINAPI IntersectRect(LPRECT out, const RECT* a, const RECT* b) {
  if (!out) return FALSE;
  // A null input clears the output here, whereas UnionRect leaves it untouched.
  if (!a || !b || IsRectEmpty(a) || IsRectEmpty(b)) {
    *out = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *out = Intersect(*a, *b);
  return !Empty(*out);
}
BOOL WINAPI UnionRect(LPRECT out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  bool ea = IsRectEmpty(a), eb = IsRectEmpty(b);
  if (ea && eb) {
    *out = RECT{0, 0, 0, 0};
    return FALSE;
  }
  // An empty side is passed over so that its corner can't stretch the result: {0, 0, 0, 0} with
  // {5, 5, 8, 8} gives {5, 5, 8, 8}, not {0, 0, 8, 8}.
  if (ea) {
    *out = *b;
  } else if (eb) {
    *out = *a;
  } else {
    *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
  }
  return TRUE;
}
// a without b, when b takes a whole side off a; otherwise a.
BOOL WINAPI SubtractRect(LPRECT out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  // Working on a copy lets out be the same rectangle as a or b, since both are still read below.
  RECT r = *a;
  if (!IsRectEmpty(b) && !IsRectEmpty(a)) {
    bool coversWidth = b->left <= a->left && b->right >= a->right;
    bool coversHeight = b->top <= a->top && b->bottom >= a->bottom;
    // With a = {0, 0, 10, 10}, b = {0, 0, 10, 4} leaves {0, 4, 10, 10}. A band through the middle,
    // such as {0, 3, 10, 6}, meets neither branch, as two pieces would remain. The min and max
    // keep the cut edge inside a.
    if (coversWidth) {
      if (b->top <= a->top && b->bottom > a->top)
        r.top = std::min(b->bottom, a->bottom);
      else if (b->bottom >= a->bottom && b->top < a->bottom)
        r.bottom = std::max(b->top, a->top);
    }
    // When b covers a completely both blocks run; each compares with a, not with the already cut
    // r, and r ends up empty.
    if (coversHeight) {
      if (b->left <= a->left && b->right > a->left)
        r.left = std::min(b->right, a->right);
      else if (b->right >= a->right && b->left < a->right)
        r.right = std::max(b->left, a->left);
    }
  }
  // Catches an a that was empty from the start as well as one wholly covered.
  if (IsRectEmpty(&r)) {
    *out = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *out = r;
  return TRUE;
}

}  // extern "C"
