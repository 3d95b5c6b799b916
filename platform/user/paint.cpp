// Painting: update regions and WM_PAINT, window DCs over each top-level
// window's backing bitmap (gdi's surface DCs), the nonclient frames, the
// looks of the built-in controls in the classic scheme, and rendering a
// window to a PNG.
#include "platform/user/paint.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "platform/kernel/kernel.h"
#include "platform/user/commctrl.h"
#include "platform/user/controls.h"

namespace mfp::platform::user {
namespace {

// Windows are painted into bitmaps in memory, one for each top-level window and shared by all its
// children. Invalidate grows a window's update rectangle and wakes its thread; PaintNow sends
// WM_PAINT, and the handler's BeginPaint draws a stale frame, takes over the update rectangle and
// gets a DC clipped to it from MakeDC. The Draw functions then paint the controls through that DC,
// and EndPaint frees it. The update state and the surface map are changed under UserLock, but
// messages are sent after it is released, since their handlers run code of the program.
struct Surface {
  HBITMAP bitmap{};
  int width = 0;
  int height = 0;
};

// Keyed by the top-level window's handle value. SurfaceOf and DropSurface hold UserLock while they
// use the map, and any new user must do the same. The map is never destroyed, so windows may still
// be painted while the process exits.
std::unordered_map<std::uint32_t, Surface>& Surfaces() {
  static auto* surfaces = new std::unordered_map<std::uint32_t, Surface>;
  return *surfaces;
}

// The top-level window's backing bitmap, of the window's size (24 bits,
// top-down); made again, blank, when the size changed.
HBITMAP SurfaceOf(const Window& top) {
  int width, height;
  {
    Guard lock(UserLock());
    // At least one pixel each way, because a bitmap without width or height cannot be made.
    width = std::max<LONG>(1, top.rect.right - top.rect.left);
    height = std::max<LONG>(1, top.rect.bottom - top.rect.top);
  }
  Guard lock(UserLock());
  Surface& s = Surfaces()[top.hwnd.value];
  // An unchanged size keeps the bitmap and with it all that was painted before, so a later paint
  // need only renew its update rectangle.
  if (s.bitmap && s.width == width && s.height == height) return s.bitmap;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height makes the first row the top one, so that y grows downwards as in window
  // coordinates.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(HDC{}, &info, DIB_RGB_COLORS, &bits, HANDLE{}, 0);
  // The old bitmap, if there is one, stays in use when no new one can be made; it is deleted only
  // once its successor exists.
  if (!bitmap) return s.bitmap;
  if (s.bitmap) DeleteObject(s.bitmap);
  // Any handle got earlier for this window is dead now. Callers therefore ask SurfaceOf each time
  // instead of keeping its result.
  s = Surface{bitmap, width, height};
  return bitmap;
}

RECT Shifted(RECT r, int dx, int dy) {
  OffsetRect(&r, dx, dy);
  return r;
}

// A DC on the window's client area (or whole window), limited to what its
// parents let show and to `limit` (client or window coordinates).
HDC MakeDC(const WindowPtr& w, bool client, const RECT* limit) {
  WindowPtr top = TopLevelOf(w);
  if (!top) return HDC{};
  HBITMAP surface = SurfaceOf(*top);
  POINT topCorner = WindowCornerOnScreen(*top);
  POINT corner = client ? ClientOriginOnScreen(*w) : WindowCornerOnScreen(*w);
  // Where the DC's (0,0) lies in the shared bitmap: with the top-level window at (100,50) and a
  // control's client area at (120,90) on the screen, that is (20,40).
  POINT origin{corner.x - topCorner.x, corner.y - topCorner.y};
  RECT visible;
  {
    Guard lock(UserLock());
    visible = client ? ClientRectOf(*w) : RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  }
  if (limit) IntersectRect(&visible, &visible, limit);
  // Each parent's client area, in this DC's coordinates.
  for (WindowPtr p = w->parent ? Find(w->parent) : nullptr; p; p = p->parent ? Find(p->parent) : nullptr) {
    POINT o = ClientOriginOnScreen(*p);
    // Moves the parent's client area into this DC's coordinates by way of the screen. A parent
    // whose client area starts at (110,80) is shifted by (-10,-10) for a DC at (120,90), so 200 by
    // 100 pixels become -10,-10 to 190,90.
    RECT area = Shifted(ClientRectOf(*p), o.x - corner.x, o.y - corner.y);
    IntersectRect(&visible, &visible, &area);
  }
  HRGN region = CreateRectRgnIndirect(&visible);
  // Visible children are cut out, so that painting the parent does not wipe them. Direct children
  // are enough, as their own children show only inside them. A child's rect is already in this
  // window's client coordinates and needs no shift.
  if (client && (w->style & WS_CLIPCHILDREN)) {
    std::vector<HWND> children;
    {
      // Works on a copy of the list, so the lock is not held through the region calls.
      Guard lock(UserLock());
      children = w->children;
    }
    for (HWND c : children) {
      auto child = Find(c);
      if (!child || !(child->style & WS_VISIBLE)) continue;
      HRGN hole = CreateRectRgnIndirect(&child->rect);
      CombineRgn(region, region, hole, RGN_DIFF);
      DeleteObject(hole);
    }
  }
  HDC dc = gdi::CreateSurfaceDC(surface, origin, region, w->hwnd.value);
  // The region is ours to free, whether or not a DC came of it.
  DeleteObject(region);
  return dc;
}

// System brushes are shared and must not be deleted, unlike those from CreateSolidBrush in
// DrawProgress.
HBRUSH SysBrush(int index) { return GetSysColorBrush(index); }

void PaintFill(HDC dc, RECT r, int colour) { FillRect(dc, &r, SysBrush(colour)); }

// Right and bottom are left out, as in any RECT, so a line one pixel wide needs right = left + 1.
// It also serves for single pixels and small blocks.
void Line(HDC dc, int left, int top, int right, int bottom, int colour) {
  RECT r{left, top, right, bottom};
  FillRect(dc, &r, SysBrush(colour));
}

// The window's font for its text (WM_SETFONT), else the dialog font.
HFONT FontOf(const Window& w) {
  Guard lock(UserLock());
  if (w.font) return w.font;
  return HFONT(GetStockObject(DEFAULT_GUI_FONT));
}

// The brush the parent gives for a control's background, with the text
// and background colours it set on the DC.
HBRUSH ControlBrush(const WindowPtr& w, HDC dc, UINT message) {
  HWND parent;
  {
    Guard lock(UserLock());
    parent = w->parent;
  }
  // Sent without the lock, because the parent's handler may do anything, including calls that take
  // the lock themselves. A window without a parent gets the standard colours at once.
  LRESULT brush = parent ? SendMessageW(parent, message, static_cast<WPARAM>(dc.value), static_cast<LPARAM>(w->hwnd.value))
                         : ControlColour(message, static_cast<WPARAM>(dc.value));
  // A parent that answers 0 did not choose a brush. ControlColour then sets the text and
  // background colours again together with its brush, so the three match. Callers read
  // GetTextColor only after this function and do not delete the brush.
  if (!brush) brush = ControlColour(message, static_cast<WPARAM>(dc.value));
  return HBRUSH(static_cast<std::uint32_t>(brush));
}

// Returns a copy made under the lock, so a text change during drawing does no harm.
std::u16string PaintTextOf(const Window& w) {
  Guard lock(UserLock());
  return w.text;
}

bool Enabled(const Window& w) {
  Guard lock(UserLock());
  return !(w.style & WS_DISABLED);
}

// Disabled text is embossed: white one pixel down and right, then grey.
void Label(HDC dc, const std::u16string& text, RECT r, UINT format, bool enabled, COLORREF colour) {
  SetBkMode(dc, TRANSPARENT);
  if (!enabled) {
    RECT shifted = Shifted(r, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_3DHILIGHT));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &shifted, format);
    // The grey replaces the caller's colour, which therefore counts only for enabled text. The
    // white copy is drawn first so that the grey one lies on top of it.
    colour = GetSysColor(COLOR_GRAYTEXT);
  }
  SetTextColor(dc, colour);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
}

enum class Arrow { Up, Down };

void DrawArrow(HDC dc, RECT r, Arrow direction, bool enabled) {
  // For a box 12 wide and 8 high the size is 4 and there are 3 rows; pointing down, half runs 2,
  // 1, 0 and the rows are 5, 3 and 1 pixels wide. The lower limit of 1 keeps the arrow visible in
  // a tiny box.
  int size = std::max<int>(1, std::min<int>((r.right - r.left) / 2, (r.bottom - r.top) / 2));
  int rows = (size + 1) / 2 + 1;
  int cx = (r.left + r.right) / 2, top = (r.top + r.bottom - rows) / 2;
  for (int k = 0; k < rows; ++k) {
    int half = direction == Arrow::Up ? k : rows - 1 - k;
    Line(dc, cx - half, top + k, cx + half + 1, top + k + 1, enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  }
}

// The face fills the whole rectangle first and the edge is drawn over it. The rectangle comes by
// value, so the caller's stays as it was.
void DrawPushButton(HDC dc, RECT r, bool pushed) {
  PaintFill(dc, r, COLOR_3DFACE);
  DrawEdge(dc, &r, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
}

// The nonclient area: frame, caption with icon, title and close box, menu
// bar; for children their border and three-dimensional edges.
void PaintFrame(const WindowPtr& w) {
  // A DC on the whole window: (0,0) is the window's outer corner, not that of its client area.
  // From here on r shrinks with each part drawn and holds the space that is left.
  HDC dc = MakeDC(w, false, nullptr);
  if (!dc) return;
  DWORD style, exStyle;
  RECT r;
  HMENU menu;
  HICON icon;
  bool top;
  {
    // All that the drawing needs is copied at once under the lock, which is not held while
    // drawing.
    Guard lock(UserLock());
    style = w->style;
    exStyle = w->exStyle;
    r = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    menu = w->menu;
    icon = w->iconSmall ? w->iconSmall : w->iconBig;
    top = IsTopLevel(*w);
  }
  if ((style & WS_THICKFRAME) || (exStyle & WS_EX_DLGMODALFRAME) || (style & WS_DLGFRAME)) {
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
    // The raised edge has already used two pixels; the rest of the frame's width is filled with
    // rings of the face colour. A frame of 4 pixels gets two such rings.
    int rest = ((style & WS_THICKFRAME) ? Metric(Metrics::SizingFrame) : Metric(Metrics::DialogFrame)) - 2;
    for (int i = 0; i < rest; ++i) {
      FrameRect(dc, &r, SysBrush(COLOR_3DFACE));
      InflateRect(&r, -1, -1);
    }
  } else if (style & WS_BORDER) {
    FrameRect(dc, &r, SysBrush(COLOR_WINDOWFRAME));
    InflateRect(&r, -1, -1);
  }
  if (exStyle & WS_EX_CLIENTEDGE) DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  if (exStyle & WS_EX_STATICEDGE) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared; a
  // test for nonzero would give a caption to every window with a border.
  if (top && (style & WS_CAPTION) == WS_CAPTION) {
    int height = Metric(Metrics::CaptionHeight);
    // The bar is one pixel lower than the caption height, and the line below it fills the last row
    // with the face colour.
    RECT bar{r.left, r.top, r.right, r.top + height - 1};
    PaintFill(dc, bar, COLOR_ACTIVECAPTION);
    Line(dc, r.left, bar.bottom, r.right, bar.bottom + 1, COLOR_3DFACE);
    int x = bar.left + 2;
    // A window with a dialog frame shows no icon, even if it has one, and its title starts at the
    // left.
    if ((style & WS_SYSMENU) && !(exStyle & WS_EX_DLGMODALFRAME) && icon) {
      int small = Metric(Metrics::SmallIconSize);
      DrawIconEx(dc, x, bar.top + (height - 1 - small) / 2, icon, small, small, 0, HBRUSH{}, DI_NORMAL);
      x += small + 2;
    }
    int right = bar.right;
    if (style & WS_SYSMENU) {
      RECT close{bar.right - 18, bar.top + 2, bar.right - 2, bar.bottom - 2};
      DrawPushButton(dc, close, false);
      // The close box's cross.
      int size = std::min<int>(close.right - close.left, close.bottom - close.top) - 7;
      int cx = close.left + (close.right - close.left - size) / 2, cy = close.top + (close.bottom - close.top - size) / 2;
      for (int k = 0; k < size; ++k) {
        Line(dc, cx + k, cy + k, cx + k + 2, cy + k + 1, COLOR_BTNTEXT);
        Line(dc, cx + size - 1 - k, cy + k, cx + size + 1 - k, cy + k + 1, COLOR_BTNTEXT);
      }
      // The title ends two pixels before the close box, so a long one is cut with an ellipsis
      // instead of running under it.
      right = close.left - 2;
    }
    // Made on first use and kept for all later captions, so it must not be deleted. The old font
    // is selected back before the DC goes.
    static const HFONT bold = CreateFontW(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"MS Sans Serif");
    HGDIOBJ old = SelectObject(dc, HGDIOBJ(bold));
    RECT title{x, bar.top, right, bar.bottom};
    Label(dc, PaintTextOf(*w), title, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS, true,
          GetSysColor(COLOR_CAPTIONTEXT));
    SelectObject(dc, old);
    r.top += height;
  }
  if (top && menu) {
    RECT bar{r.left, r.top, r.right, r.top + Metric(Metrics::MenuHeight)};
    PaintFill(dc, bar, COLOR_MENU);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    int x = bar.left;
    for (auto& [text, flags] : MenuBarItems(menu)) {
      if (flags & MF_SEPARATOR) continue;
      SIZE extent{};
      GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
      // Each item is 14 pixels wider than its text, and the next one starts where it ends. The
      // texts are drawn without DT_NOPREFIX, so an ampersand underlines the letter after it.
      RECT item{x, bar.top, x + extent.cx + 14, bar.bottom};
      Label(dc, text, item, DT_CENTER | DT_VCENTER | DT_SINGLELINE, !(flags & (MF_GRAYED | MF_DISABLED)),
            GetSysColor(COLOR_MENUTEXT));
      x = item.right;
    }
    SelectObject(dc, old);
  }
  DeleteDC(dc);
}

// A check box's square or a radio button's round mark, 13 pixels.
void DrawMark(HDC dc, RECT box, bool radio, UINT check, bool enabled) {
  if (!radio) {
    RECT inside = box;
    DrawEdge(dc, &inside, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    // The undecided state shows its tick on a grey ground, which sets it apart from a plain
    // checked box.
    PaintFill(dc, inside, enabled && check != BST_INDETERMINATE ? COLOR_WINDOW : COLOR_3DFACE);
    if (check) {
      static const char* kTick[7] = {"......x", ".....xx", "x...xxx", "xx.xxx.", "xxxxx..", ".xxx...", "..x...."};
      for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
          // Each x of the pattern is one pixel, set two pixels in from the inner edge of the box.
          if (kTick[y][x] != 'x') continue;
          Line(dc, inside.left + 2 + x, inside.top + 2 + y, inside.left + 3 + x, inside.top + 3 + y,
               enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
        }
      }
    }
    return;
  }
  // A circle drawn row by row: shadow above-left, highlight below-right.
  static const char* kRows[12] = {"....dddd....", "..ddhhhhdd..", ".dhhwwwwhhl.", ".dhwwwwwwll.",
                                  "dhwwwwwwwwlo", "dhwwwwwwwwlo", "dhwwwwwwwwlo", "dhwwwwwwwwlo",
                                  ".dhwwwwwwlo.", ".dllwwwwllo.", "..oolllloo..", "....oooo...."};
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      int colour;
      switch (kRows[y][x]) {
        case 'd': colour = COLOR_3DSHADOW; break;
        case 'h': colour = COLOR_3DDKSHADOW; break;
        case 'w': colour = enabled ? COLOR_WINDOW : COLOR_3DFACE; break;
        case 'l': colour = COLOR_3DLIGHT; break;
        case 'o': colour = COLOR_3DHILIGHT; break;
        // Dots outside the circle are skipped, so the background that the caller has filled shows
        // at the corners.
        default: continue;
      }
      Line(dc, box.left + x, box.top + y, box.left + x + 1, box.top + y + 1, colour);
    }
  }
  // The chosen button's dot is a block of 4 by 4 pixels in the middle of the 12 by 12 circle.
  if (check) Line(dc, box.left + 4, box.top + 4, box.left + 8, box.top + 8, enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
}

// Selects a font for the length of a scope and puts the old one back at its end. The scope must
// close before the DC is deleted, as PaintControl sees to with its inner block.
struct FontInDc {
  FontInDc(HDC dc, HFONT font) : dc_(dc), old_(SelectObject(dc, HGDIOBJ(font))) {}
  ~FontInDc() { SelectObject(dc_, old_); }
  HDC dc_;
  HGDIOBJ old_;
};

// Measures the font selected in the DC at that moment, so the control's font must be selected
// first; PaintControl does this for the draw functions it runs.
int LineHeight(HDC dc) {
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  return tm.tmHeight;
}

}  // namespace

void DrawThumb(HDC dc, RECT r) { DrawPushButton(dc, r, false); }

// Frees the bitmap together with its map entry. If the window is drawn again later, SurfaceOf
// starts a new, blank bitmap.
void DropSurface(HWND hwnd) {
  Guard lock(UserLock());
  auto it = Surfaces().find(hwnd.value);
  if (it == Surfaces().end()) return;
  if (it->second.bitmap) DeleteObject(it->second.bitmap);
  Surfaces().erase(it);
}

void Invalidate(const WindowPtr& w, const RECT* rect, bool erase, bool children) {
  std::vector<HWND> kids;
  DWORD thread;
  {
    Guard lock(UserLock());
    RECT client = ClientRectOf(*w);
    RECT add = rect ? *rect : client;
    IntersectRect(&add, &add, &client);
    // A rectangle wholly outside the client area marks nothing. Without a rectangle the window is
    // marked even when its client area is empty, so it still gets its WM_PAINT.
    if (!IsRectEmpty(&add) || !rect) {
      if (w->needsPaint) {
        // Only one rectangle is kept, the smallest around both: 0,0 to 10,10 and 50,50 to 60,60
        // become 0,0 to 60,60. More may be repainted than was asked for, but never less.
        UnionRect(&w->update, &w->update, &add);
      } else {
        w->update = add;
      }
      w->needsPaint = true;
      // Once some request asked for erasing, later ones without it do not take that back.
      w->needsErase = w->needsErase || erase;
    }
    // Invalidating the whole window makes its frame stale too; a rectangle concerns the client
    // area only.
    if (!rect) w->needsFrame = true;
    if (children) kids = w->children;
    thread = w->threadId;
  }
  WakeForPaint(thread);
  for (HWND c : kids) {
    // Children are marked whole, whatever rectangle the parent was given, and their own children
    // with them. Find skips a child that has been destroyed since the list was copied.
    if (auto child = Find(c)) Invalidate(child, nullptr, erase, true);
  }
}

void Validate(const WindowPtr& w, const RECT* rect) {
  Guard lock(UserLock());
  if (rect) {
    RECT left;
    // SubtractRect shortens the rectangle only if what is left is again a rectangle. From 0,0 to
    // 100,100, taking away the top 40 rows leaves 0,40 to 100,100, while a hole in the middle
    // changes nothing. It returns false when nothing is left, and the window then counts as fully
    // painted.
    if (SubtractRect(&left, &w->update, rect)) {
      w->update = left;
      return;
    }
  }
  // The frame's own mark is left alone, since validating concerns the client area only.
  w->needsPaint = false;
  w->needsErase = false;
  w->update = RECT{0, 0, 0, 0};
}

void PaintNow(const WindowPtr& w, bool children) {
  bool needs, frame;
  std::vector<HWND> kids;
  {
    Guard lock(UserLock());
    needs = w->needsPaint && IsShowing(*w);
    // A stale frame is painted here only if no WM_PAINT is due, because BeginPaint paints it
    // otherwise. A hidden window keeps its marks until it shows.
    frame = w->needsFrame && !w->needsPaint && IsShowing(*w);
    kids = w->children;
  }
  if (needs) {
    SendMessageW(w->hwnd, WM_PAINT, 0, 0);
  } else if (frame) {
    PaintStaleFrame(w);
  }
  if (!children) return;
  // Children lower in the z-order first, so that upper ones paint over them.
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    // The list was copied before WM_PAINT was sent, and the handler may have destroyed some
    // children; Find leaves those out.
    if (auto child = Find(*it)) PaintNow(child, true);
  }
}

void PaintStaleFrame(const WindowPtr& w) {
  {
    Guard lock(UserLock());
    if (!w->needsFrame) return;
    // The mark is cleared before painting, so that a request arriving meanwhile sets it again and
    // is not lost.
    w->needsFrame = false;
  }
  PaintFrame(w);
}

// The pair does the needed work by itself: BeginPaint has the background erased and clears the
// update state. Without it the window would stay marked and be sent WM_PAINT again and again.
void DefaultPaint(HWND hwnd) {
  PAINTSTRUCT ps;
  BeginPaint(hwnd, &ps);
  EndPaint(hwnd, &ps);
}

// Returns 1 when it has filled the background and 0 when the class has no brush. BeginPaint passes
// a 0 on as fErase, telling the program to erase by itself.
LRESULT EraseWithClassBrush(HWND hwnd, WPARAM hdc) {
  auto w = Find(hwnd);
  if (!w || !hdc) return 0;
  HBRUSH brush;
  {
    Guard lock(UserLock());
    brush = w->cls->background;
  }
  if (!brush) return 0;
  RECT client = ClientRectOf(*w);
  FillRect(HDC(static_cast<std::uint32_t>(hdc)), &client, brush);
  return 1;
}

// Text boxes and lists get the window colours, all other controls those of a button face. The
// brush is a system one, returned as its handle value the way a WM_CTLCOLOR handler answers.
LRESULT ControlColour(UINT message, WPARAM hdc) {
  HDC dc(static_cast<std::uint32_t>(hdc));
  const bool box = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
  SetTextColor(dc, GetSysColor(box ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
  SetBkColor(dc, GetSysColor(box ? COLOR_WINDOW : COLOR_3DFACE));
  return static_cast<LRESULT>(SysBrush(box ? COLOR_WINDOW : COLOR_3DFACE).value);
}

void PaintControl(HWND hwnd, const std::function<void(HDC)>& draw) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc) {
    // Looked up after BeginPaint, since the erase message sent from there may have destroyed the
    // window.
    auto w = Find(hwnd);
    if (w) {
      FontInDc font(dc, FontOf(*w));
      draw(dc);
    }
  }
  // Called even without a DC, so each BeginPaint has its EndPaint.
  EndPaint(hwnd, &ps);
}

void DrawButton(HWND hwnd, HDC dc, UINT check, bool pushed, bool focused) {
  auto w = Find(hwnd);
  if (!w) return;
  RECT c = ClientRectOf(*w);
  const UINT type = w->style & BS_TYPEMASK;
  const bool enabled = Enabled(*w);
  const std::u16string text = PaintTextOf(*w);
  switch (type) {
    case BS_PUSHBUTTON:
    case BS_DEFPUSHBUTTON:
    case BS_USERBUTTON:
    case BS_OWNERDRAW: {
      PaintFill(dc, c, COLOR_3DFACE);
      RECT r = c;
      // The default button carries an extra dark frame of one pixel, and the rest of the button is
      // drawn one pixel smaller inside it.
      if (type == BS_DEFPUSHBUTTON) {
        FrameRect(dc, &r, SysBrush(COLOR_WINDOWFRAME));
        InflateRect(&r, -1, -1);
      }
      if (pushed) {
        FrameRect(dc, &r, SysBrush(COLOR_3DSHADOW));
      } else {
        DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
      }
      RECT label = r;
      InflateRect(&label, -2, -2);
      // A pushed button has a flat frame, and its text moves one pixel down and right with it.
      if (pushed) OffsetRect(&label, 1, 1);
      Label(dc, text, label, DT_CENTER | DT_VCENTER | DT_SINGLELINE, enabled, GetSysColor(COLOR_BTNTEXT));
      if (focused) {
        RECT f = r;
        InflateRect(&f, -3, -3);
        DrawFocusRect(dc, &f);
      }
      return;
    }
    case BS_GROUPBOX: {
      HBRUSH brush = ControlBrush(w, dc, WM_CTLCOLORSTATIC);
      int th = LineHeight(dc);
      RECT frame{c.left, c.top + th / 2, c.right, c.bottom};
      DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
      if (!text.empty()) {
        SIZE extent{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        RECT label{c.left + 8, c.top, std::min<LONG>(c.right, c.left + 8 + extent.cx + 2), c.top + th};
        // Covers the frame behind the title with the parent's brush, so the etched line does not
        // cross the letters.
        FillRect(dc, &label, brush);
        label.left += 1;
        Label(dc, text, label, DT_LEFT | DT_TOP | DT_SINGLELINE, enabled, GetTextColor(dc));
      }
      return;
    }
    default: {
      // Check boxes and radio buttons: the mark, then the text beside it.
      HBRUSH brush = ControlBrush(w, dc, WM_CTLCOLORBTN);
      // Read now, as the parent may have chosen it in ControlBrush and Label changes the DC's text
      // colour later.
      COLORREF colour = GetTextColor(dc);
      FillRect(dc, &c, brush);
      const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
      int size = radio ? 12 : 13;
      bool left = (w->style & BS_LEFTTEXT) != 0;
      // With BS_LEFTTEXT the mark moves to the right edge and the text to its left; either way
      // four pixels lie between them.
      RECT box{left ? c.right - size : c.left, (c.top + c.bottom - size) / 2, 0, 0};
      box.right = box.left + size;
      box.bottom = box.top + size;
      // While the button is held down, its mark is drawn as if disabled, with a grey ground. The
      // text keeps its normal look.
      DrawMark(dc, box, radio, check, enabled && !pushed);
      RECT label{left ? c.left : box.right + 4, c.top, left ? box.left - 4 : c.right, c.bottom};
      Label(dc, text, label, DT_LEFT | DT_VCENTER | DT_SINGLELINE, enabled, colour);
      if (focused && !text.empty()) {
        SIZE extent{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        int th = LineHeight(dc);
        // The focus rectangle hugs the text, one pixel beyond it on each side, and follows the one
        // centred line instead of the height of the control.
        RECT f{label.left - 1, (c.top + c.bottom - th) / 2 - 1, label.left + extent.cx + 1, (c.top + c.bottom + th) / 2 + 1};
        DrawFocusRect(dc, &f);
      }
      return;
    }
  }
}

void DrawStatic(HWND hwnd, HDC dc, HANDLE image) {
  auto w = Find(hwnd);
  if (!w) return;
  RECT c = ClientRectOf(*w);
  const DWORD style = w->style;
  const UINT type = style & SS_TYPEMASK;
  // Plain rectangles, frames and etched lines use fixed system colours and return early, without
  // asking the parent for a brush.
  switch (type) {
    case SS_BLACKRECT: PaintFill(dc, c, COLOR_3DDKSHADOW); return;
    case SS_GRAYRECT: PaintFill(dc, c, COLOR_3DSHADOW); return;
    case SS_WHITERECT: PaintFill(dc, c, COLOR_3DHILIGHT); return;
    case SS_BLACKFRAME: FrameRect(dc, &c, SysBrush(COLOR_3DDKSHADOW)); return;
    case SS_GRAYFRAME: FrameRect(dc, &c, SysBrush(COLOR_3DSHADOW)); return;
    case SS_WHITEFRAME: FrameRect(dc, &c, SysBrush(COLOR_3DHILIGHT)); return;
    case SS_ETCHEDHORZ: DrawEdge(dc, &c, EDGE_ETCHED, BF_TOP); return;
    case SS_ETCHEDVERT: DrawEdge(dc, &c, EDGE_ETCHED, BF_LEFT); return;
    case SS_ETCHEDFRAME: DrawEdge(dc, &c, EDGE_ETCHED, BF_RECT); return;
    default: break;
  }
  HBRUSH brush = ControlBrush(w, dc, WM_CTLCOLORSTATIC);
  COLORREF colour = GetTextColor(dc);
  FillRect(dc, &c, brush);
  if (type == SS_ICON) {
    if (image) DrawIcon(dc, 0, 0, HICON(image.value));
    return;
  }
  if (type == SS_BITMAP) {
    // A picture: the bitmap at the top left, in its own size.
    BITMAP info{};
    // Without a picture only the background, already filled, is shown.
    if (!image || !GetObjectW(HGDIOBJ(image.value), sizeof info, &info)) return;
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, HGDIOBJ(image.value));
    BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
    // The picture is deselected before the memory DC goes; it belongs to the control and is not
    // deleted here.
    SelectObject(memory, old);
    DeleteDC(memory);
    return;
  }
  UINT format = type == SS_CENTER ? DT_CENTER : type == SS_RIGHT ? DT_RIGHT : DT_LEFT;
  if (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP) {
    format |= DT_SINGLELINE;
  } else {
    format |= DT_WORDBREAK;
  }
  if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
  // Text is centred vertically only as a single line, because DrawText ignores DT_VCENTER without
  // DT_SINGLELINE. Word wrap is therefore taken out again.
  if (style & SS_CENTERIMAGE) format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
  if (style & SS_ENDELLIPSIS) format |= DT_END_ELLIPSIS;
  Label(dc, PaintTextOf(*w), c, format, Enabled(*w), colour);
}

void DrawEdit(HWND hwnd, HDC dc, char16_t password, int selStart, int selEnd) {
  auto w = Find(hwnd);
  if (!w) return;
  RECT c = ClientRectOf(*w);
  const DWORD style = w->style;
  const bool enabled = Enabled(*w);
  // A read-only or disabled box asks for the colours of a static control, so by default it stands
  // on grey, not white.
  HBRUSH brush = ControlBrush(w, dc, (style & ES_READONLY) || !enabled ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
  COLORREF colour = enabled ? GetTextColor(dc) : GetSysColor(COLOR_GRAYTEXT);
  FillRect(dc, &c, brush);
  std::u16string text = PaintTextOf(*w);
  if (password) text.assign(text.size(), password);
  RECT area = c;
  InflateRect(&area, -1, -1);
  UINT format = (style & ES_MULTILINE) ? DT_WORDBREAK | DT_EDITCONTROL : DT_SINGLELINE;
  format |= DT_NOPREFIX | ((style & 3) == ES_CENTER ? DT_CENTER : (style & 3) == ES_RIGHT ? DT_RIGHT : DT_LEFT);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area, format);
  // A negative start means that neither caret nor selection is wanted. The positions below are
  // measured from the left edge in one line, so boxes with several lines or other alignment show
  // none.
  if (selStart < 0 || (style & ES_MULTILINE) || (style & 3) != ES_LEFT) return;
  // The selection of a focused one-line box, or its caret.
  auto x = [&](int n) {
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), std::clamp(n, 0, static_cast<int>(text.size())), &extent);
    return area.left + extent.cx;
  };
  int th = LineHeight(dc);
  if (selStart == selEnd) {
    Line(dc, x(selStart), area.top, x(selStart) + 1, area.top + th, COLOR_WINDOWTEXT);
    return;
  }
  RECT selected{x(selStart), area.top, x(selEnd), area.top + th};
  PaintFill(dc, selected, COLOR_HIGHLIGHT);
  // Start must lie within the text and not after the end: substr throws for a start past the end
  // of the string. The selected part is drawn a second time, over its highlight.
  std::u16string part = text.substr(static_cast<std::size_t>(selStart), static_cast<std::size_t>(selEnd - selStart));
  SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
  DrawTextW(dc, part.c_str(), static_cast<int>(part.size()), &selected, DT_SINGLELINE | DT_NOPREFIX | DT_LEFT);
}

void DrawCombo(HWND hwnd, HDC dc) {
  auto w = Find(hwnd);
  if (!w) return;
  RECT c = ClientRectOf(*w);
  const bool enabled = Enabled(*w);
  // A combo box shows its closed state: the text box and the arrow button.
  int th = LineHeight(dc);
  // The control's height may include room for its list, so the closed box takes just a text line
  // and 8 pixels: 21 for a line of 13, or less if the control is lower.
  RECT r{c.left, c.top, c.right, std::min<LONG>(c.bottom, c.top + th + 8)};
  DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  int arrowWidth = std::min<int>(Metric(Metrics::ScrollBarWidth), r.right - r.left);
  RECT button{r.right - arrowWidth, r.top, r.right, r.bottom};
  DrawPushButton(dc, button, false);
  RECT inner = button;
  InflateRect(&inner, -2, -2);
  DrawArrow(dc, inner, Arrow::Down, enabled);
  RECT box{r.left, r.top, button.left, r.bottom};
  HBRUSH brush = ControlBrush(w, dc, enabled ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC);
  COLORREF colour = enabled ? GetTextColor(dc) : GetSysColor(COLOR_GRAYTEXT);
  FillRect(dc, &box, brush);
  const bool focused = GetFocus() == hwnd;
  RECT label = box;
  InflateRect(&label, -2, -1);
  // Only the style without an edit field highlights its text when focused. The others keep the
  // plain background.
  if (focused && (w->style & 3) == CBS_DROPDOWNLIST) {
    PaintFill(dc, label, COLOR_HIGHLIGHT);
    colour = GetSysColor(COLOR_HIGHLIGHTTEXT);
    DrawFocusRect(dc, &label);
  }
  label.left += 1;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  std::u16string text = PaintTextOf(*w);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

void DrawList(HWND hwnd, HDC dc) {
  auto w = Find(hwnd);
  if (!w) return;
  RECT c = ClientRectOf(*w);
  HBRUSH brush = ControlBrush(w, dc, WM_CTLCOLORLISTBOX);
  COLORREF colour = Enabled(*w) ? GetTextColor(dc) : GetSysColor(COLOR_GRAYTEXT);
  FillRect(dc, &c, brush);
  std::vector<ListItem> items;
  int top, current;
  {
    Guard lock(UserLock());
    auto& s = StateOf<ListState>(w);
    // The items are copied under the lock, so the list may change while the copy is being drawn.
    items = s.items;
    top = s.top;
    current = s.current;
  }
  const bool focused = GetFocus() == hwnd;
  int th = LineHeight(dc);
  SetBkMode(dc, TRANSPARENT);
  // Starts at the first visible item and stops at the first line that would begin below the client
  // area. At 50 pixels and lines of 13, rows start at 0, 13, 26 and 39, the last one cut off.
  for (int i = std::max(0, top), y = c.top; i < static_cast<int>(items.size()) && y < c.bottom; ++i, y += th) {
    RECT line{c.left, y, c.right, y + th};
    const bool selected = items[static_cast<std::size_t>(i)].selected;
    if (selected) PaintFill(dc, line, COLOR_HIGHLIGHT);
    SetTextColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : colour);
    RECT label = line;
    label.left += 2;
    const auto& text = items[static_cast<std::size_t>(i)].text;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &label, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    // The focus rectangle marks the current item, which need not be a selected one.
    if (focused && i == current) DrawFocusRect(dc, &line);
  }
}

void DrawAnimation(HWND hwnd, HDC dc, const BITMAPINFO* frame, const void* bits, bool centred) {
  auto w = Find(hwnd);
  if (!w) return;
  RECT c = ClientRectOf(*w);
  FillRect(dc, &c, ControlBrush(w, dc, WM_CTLCOLORSTATIC));
  // Without a frame to show, the control is just its background.
  if (!frame || !bits) return;
  int width = frame->bmiHeader.biWidth;
  // A negative height marks a bitmap stored from the top down; its size is the amount without the
  // sign.
  int height = frame->bmiHeader.biHeight < 0 ? -frame->bmiHeader.biHeight : frame->bmiHeader.biHeight;
  // A frame larger than the control gets a negative position and is cut equally on both sides: 140
  // pixels in a width of 100 start at -20.
  int x = centred ? (c.right - width) / 2 : 0;
  int y = centred ? (c.bottom - height) / 2 : 0;
  SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                    static_cast<UINT>(height), bits, frame, DIB_RGB_COLORS);
}

void DrawProgress(HWND hwnd, HDC dc, int lower, int upper, int pos, COLORREF bar, COLORREF back) {
  auto w = Find(hwnd);
  if (!w) return;
  RECT r = ClientRectOf(*w);
  DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  constexpr COLORREF kDefault = CLR_DEFAULT;
  HBRUSH backBrush = back == kDefault ? SysBrush(COLOR_3DFACE) : CreateSolidBrush(back);
  HBRUSH barBrush = bar == kDefault ? SysBrush(COLOR_HIGHLIGHT) : CreateSolidBrush(bar);
  FillRect(dc, &r, backBrush);
  InflateRect(&r, -1, -1);
  int width = r.right - r.left;
  // The product is formed in 64 bits, since a large range times the width can overflow an int.
  // From 0 to 200 at position 50, a width of 80 is filled for 20 pixels. An empty or reversed
  // range fills nothing and avoids dividing by zero.
  int filled = upper > lower ? static_cast<int>(static_cast<long long>(pos - lower) * width / (upper - lower)) : 0;
  if (w->style & PBS_SMOOTH) {
    RECT done{r.left, r.top, r.left + filled, r.bottom};
    FillRect(dc, &done, barBrush);
  } else {
    // Blocks two thirds of the bar's height wide, two pixels apart.
    int block = std::max<int>(2, (r.bottom - r.top) * 2 / 3);
    for (int x = r.left; x < r.left + filled; x += block + 2) {
      RECT b{x, r.top, std::min<LONG>(x + block, r.right), r.bottom};
      FillRect(dc, &b, barBrush);
    }
  }
  // Only brushes made here are deleted; the system brushes used for CLR_DEFAULT are shared.
  if (back != kDefault) DeleteObject(backBrush);
  if (bar != kDefault) DeleteObject(barBrush);
}

void DrawUpDown(HWND hwnd, HDC dc) {
  auto w = Find(hwnd);
  if (!w) return;
  RECT c = ClientRectOf(*w);
  const bool enabled = Enabled(*w);
  RECT up = c, down = c;
  // Both halves meet at the middle; of an odd height the lower one gets the extra pixel, 10 and 11
  // out of 21.
  up.bottom = down.top = (c.top + c.bottom) / 2;
  for (auto [r, direction] : {std::pair{up, Arrow::Up}, std::pair{down, Arrow::Down}}) {
    DrawPushButton(dc, r, false);
    InflateRect(&r, -2, -2);
    DrawArrow(dc, r, direction, enabled);
  }
}

HFONT DialogFont(std::u16string_view face, int points, int* baseX, int* baseY) {
  struct Measured {
    HFONT font;
    int x, y;
  };
  // Guarded by UserLock, taken just below and held until the return, so a font is made and
  // measured only once for each face and size.
  static std::map<std::pair<std::u16string, int>, Measured> cache;
  Guard lock(UserLock());
  // The face is folded in case, so spellings that differ only in case share one font.
  auto key = std::make_pair(FoldCase(face), points);
  auto it = cache.find(key);
  if (it == cache.end()) {
    // A face name in GDI has LF_FACESIZE characters including the closing NUL, so a longer one is
    // cut.
    std::u16string name(face.substr(0, LF_FACESIZE - 1));
    // Converts points to pixels at 96 dots an inch: 8 points give 10.67, rounded to 11. The minus
    // sign asks for that height of the characters themselves, without the space above them.
    HFONT font = CreateFontW(-MulDiv(points, 96, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                             name.c_str());
    HDC dc = CreateCompatibleDC(HDC{});
    HGDIOBJ old = SelectObject(dc, HGDIOBJ(font));
    // The average width of the letters, as the dialog manager measures it.
    static constexpr char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE extent{};
    GetTextExtentPoint32W(dc, kLetters, 52, &extent);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    DeleteDC(dc);
    // Halves the width of the 26 letter pairs with rounding: 312 pixels give 12 for a pair and 6
    // for a letter, while 338 give 13 and so 7.
    it = cache.emplace(key, Measured{font, (extent.cx / 26 + 1) / 2, tm.tmHeight}).first;
  }
  *baseX = std::max(1, it->second.x);
  *baseY = std::max(1, it->second.y);
  // The font stays in the cache and is given to later callers too, so nobody may delete it. Both
  // bases are at least 1, which lets callers divide by them.
  return it->second.font;
}

bool RenderToPng(HWND hwnd, const std::filesystem::path& file, std::string* error) {
  auto w = Find(hwnd);
  if (!w) {
    if (error) *error = "no such window";
    return false;
  }
  if (!IsShowing(*w)) {
    if (error) *error = "the window is hidden";
    return false;
  }
  WindowPtr top = TopLevelOf(w);
  // Marks the whole top-level window and paints it at once, even for a picture of one child, since
  // all share a bitmap and a parent's painting may show through.
  Invalidate(top, nullptr, true, true);
  PaintNow(top, true);
  // Fetched only after painting, because a handler may have resized the window and so replaced the
  // bitmap.
  HBITMAP surface = SurfaceOf(*top);
  if (w == top) return gdi::WritePng(surface, file, error);
  // A child: its part of the top-level window's bitmap.
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb = gdi::ReadRgb(surface, &width, &height);
  // The child's place in the bitmap is the distance between the two corners on the screen. The
  // picture shows what the bitmap holds there, including any sibling painted over the child.
  POINT t = WindowCornerOnScreen(*top), c = WindowCornerOnScreen(*w);
  RECT part{c.x - t.x, c.y - t.y, 0, 0};
  {
    Guard lock(UserLock());
    part.right = part.left + (w->rect.right - w->rect.left);
    part.bottom = part.top + (w->rect.bottom - w->rect.top);
  }
  RECT whole{0, 0, width, height};
  // The part of a child that sticks out of the top-level window has no pixels in the bitmap and
  // must be cut off before copying.
  IntersectRect(&part, &part, &whole);
  int pw = part.right - part.left, ph = part.bottom - part.top;
  if (pw <= 0 || ph <= 0) {
    if (error) *error = "the window lies outside its top-level window";
    return false;
  }
  std::vector<std::uint8_t> crop(static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph) * 3);
  for (int y = 0; y < ph; ++y) {
    // Three bytes a pixel, row after row without gaps. In a bitmap 200 wide, row 2 of a part at
    // left 10 and top 5 starts at byte (7 * 200 + 10) * 3 = 4230.
    std::copy_n(rgb.data() + (static_cast<std::size_t>(part.top + y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(part.left)) * 3,
                static_cast<std::size_t>(pw) * 3, crop.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(pw) * 3);
  }
  return gdi::WriteRgbPng(file, pw, ph, crop, error);
}

// Frames, captions and scroll bars take their sizes from the system metrics, so drawing agrees
// with what a program learns from GetSystemMetrics.
int Metric(Metrics m) {
  switch (m) {
    case Metrics::ScreenWidth: return GetSystemMetrics(SM_CXSCREEN);
    case Metrics::ScreenHeight: return GetSystemMetrics(SM_CYSCREEN);
    case Metrics::FullScreenWidth: return GetSystemMetrics(SM_CXFULLSCREEN);
    case Metrics::FullScreenHeight: return GetSystemMetrics(SM_CYFULLSCREEN);
    case Metrics::CaptionHeight: return GetSystemMetrics(SM_CYCAPTION);
    case Metrics::Border: return GetSystemMetrics(SM_CXBORDER);
    case Metrics::DialogFrame: return GetSystemMetrics(SM_CXDLGFRAME);
    case Metrics::SizingFrame: return GetSystemMetrics(SM_CXFRAME);
    case Metrics::Edge: return GetSystemMetrics(SM_CXEDGE);
    case Metrics::MenuHeight: return GetSystemMetrics(SM_CYMENU);
    case Metrics::IconSize: return GetSystemMetrics(SM_CXICON);
    case Metrics::SmallIconSize: return GetSystemMetrics(SM_CXSMICON);
    case Metrics::ScrollBarWidth: return GetSystemMetrics(SM_CXVSCROLL);
  }
  return 0;
}

}  // namespace mfp::platform::user

using namespace mfp::platform;
using namespace mfp::platform::user;

extern "C" {

HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  auto w = Require(hwnd);
  if (!w || !ps) return HDC{};
  *ps = PAINTSTRUCT{};
  PaintStaleFrame(w);
  bool erase, iconic;
  {
    Guard lock(UserLock());
    // A program may call BeginPaint with nothing marked; it then gets the whole client area.
    ps->rcPaint = w->needsPaint ? w->update : ClientRectOf(*w);
    erase = w->needsErase;
    iconic = w->iconic;
  }
  // The marks are cleared before the DC is made and before the erase message goes out, so an
  // invalidation made during painting counts as a new request. The rectangle and the erase flag
  // were saved above for that reason.
  Validate(w, nullptr);
  HDC dc = MakeDC(w, true, &ps->rcPaint);
  ps->hdc = dc;
  if (erase && dc) {
    LRESULT erased = SendMessageW(hwnd, iconic ? WM_ICONERASEBKGND : WM_ERASEBKGND, static_cast<WPARAM>(dc.value), 0);
    // Tells the program that the background is still to be erased, since the handler returned 0.
    ps->fErase = erased ? FALSE : TRUE;
  }
  return dc;
}

// The DC was made for this one paint, so it is deleted here. The update state needs no care, as
// BeginPaint has already cleared it.
BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT* ps) {
  if (ps && ps->hdc) DeleteDC(ps->hdc);
  return TRUE;
}

HDC WINAPI GetDC(HWND hwnd) {
  // No window, or this special handle value, means the whole screen, for which no window is looked
  // up.
  if (!hwnd || hwnd.value == 0x40000010u) return CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  auto w = Require(hwnd);
  // Covers the whole client area, whatever the update rectangle, and leaves the update state
  // alone.
  return w ? MakeDC(w, true, nullptr) : HDC{};
}

HDC WINAPI GetWindowDC(HWND hwnd) {
  if (!hwnd) return CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  auto w = Require(hwnd);
  return w ? MakeDC(w, false, nullptr) : HDC{};
}

// GetDC and GetWindowDC make a new DC on each call, so releasing one means deleting it.
int WINAPI ReleaseDC(HWND, HDC dc) { return dc && DeleteDC(dc) ? 1 : 0; }

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  if (!hwnd) return TRUE;
  auto w = Require(hwnd);
  if (!w) return FALSE;
  // Children are repainted with a parent that does not clip them.
  Invalidate(w, rect, erase != FALSE, !(w->style & WS_CLIPCHILDREN));
  return TRUE;
}

BOOL WINAPI ValidateRect(HWND hwnd, const RECT* rect) {
  auto w = Require(hwnd);
  if (!w) return FALSE;
  Validate(w, rect);
  return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
  auto w = Require(hwnd);
  if (!w) return FALSE;
  Guard lock(UserLock());
  if (rect) *rect = w->needsPaint ? w->update : RECT{0, 0, 0, 0};
  // The result can be FALSE while a WM_PAINT is still due, namely for a window whose client area
  // is empty.
  return w->needsPaint && !IsRectEmpty(&w->update);
}

BOOL WINAPI UpdateWindow(HWND hwnd) {
  auto w = Require(hwnd);
  if (!w) return FALSE;
  PaintNow(w, true);
  return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hwnd, const RECT* rect, HRGN, UINT flags) {
  auto w = Require(hwnd);
  if (!w) return FALSE;
  // RDW_ALLCHILDREN wins over RDW_NOCHILDREN. With neither, children are included unless the
  // window clips them, the same rule as in InvalidateRect.
  bool children = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w->style & WS_CLIPCHILDREN));
  if (flags & RDW_INVALIDATE) Invalidate(w, rect, (flags & RDW_ERASE) != 0, children);
  if (flags & RDW_FRAME) {
    Guard lock(UserLock());
    w->needsFrame = true;
  }
  if (flags & RDW_VALIDATE) Validate(w, rect);
  // Comes last, so that it paints what the flags above have just marked, before the call returns.
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) PaintNow(w, children);
  return TRUE;
}

BOOL WINAPI DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT) {
  auto image = IconPixels(icon);
  if (!image || !dc) return FALSE;
  // A size of zero or less stands for the icon's own size in that direction.
  if (width <= 0) width = image->width;
  if (height <= 0) height = image->height;
  // Nearest source pixel for each target pixel; transparent ones are left.
  for (int ty = 0; ty < height; ++ty) {
    // A 32-pixel icon drawn at 16 takes row 10 for target row 5, so every second row is left out.
    // The division rounds down and never reaches past the last row.
    int sy = ty * image->height / height;
    for (int tx = 0; tx < width; ++tx) {
      int sx = tx * image->width / width;
      std::uint32_t p = image->pixels[static_cast<std::size_t>(sy * image->width + sx)];
      // The top byte is the opacity. Only pixels with 0 are left out; any other value is drawn in
      // full colour, without blending.
      if ((p >> 24) == 0) continue;
      SetPixelV(dc, x + tx, y + ty, RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
    }
  }
  return TRUE;
}

BOOL WINAPI DrawIcon(HDC dc, int x, int y, HICON icon) {
  return DrawIconEx(dc, x, y, icon, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0, HBRUSH{}, DI_NORMAL);
}

BOOL WINAPI DrawEdge(HDC dc, LPRECT rect, UINT edge, UINT flags) {
  if (!rect) return FALSE;
  RECT r = *rect;
  // Each of the two rings: the colour of its top and left, then of its
  // bottom and right lines.
  struct Ring {
    UINT raised, sunken;
    int raisedLight, raisedDark, sunkenLight, sunkenDark;
  };
  const Ring rings[] = {{BDR_RAISEDOUTER, BDR_SUNKENOUTER, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_3DSHADOW, COLOR_3DHILIGHT},
                        {BDR_RAISEDINNER, BDR_SUNKENINNER, COLOR_3DHILIGHT, COLOR_3DSHADOW, COLOR_3DDKSHADOW, COLOR_3DLIGHT}};
  for (const Ring& ring : rings) {
    // A ring that the edge does not ask for is skipped without shrinking the rectangle, so a
    // single ring takes one pixel and a double edge two.
    if (!(edge & (ring.raised | ring.sunken))) continue;
    int light = (edge & ring.raised) ? ring.raisedLight : ring.sunkenLight;
    int dark = (edge & ring.raised) ? ring.raisedDark : ring.sunkenDark;
    if (flags & BF_MONO) light = dark = COLOR_WINDOWFRAME;
    // The top and left lines stop one pixel short, and the bottom and right ones run the full
    // length and own the corners there. In a box 10 wide the top line covers 0 to 8 and the right
    // line column 9.
    if (flags & BF_TOP) Line(dc, r.left, r.top, r.right - 1, r.top + 1, light);
    if (flags & BF_LEFT) Line(dc, r.left, r.top, r.left + 1, r.bottom - 1, light);
    if (flags & BF_BOTTOM) Line(dc, r.left, r.bottom - 1, r.right, r.bottom, dark);
    if (flags & BF_RIGHT) Line(dc, r.right - 1, r.top, r.right, r.bottom, dark);
    // Shrinks only the sides that were drawn, so the inner ring lies right inside the outer one.
    if (flags & BF_TOP) ++r.top;
    if (flags & BF_LEFT) ++r.left;
    if (flags & BF_BOTTOM) --r.bottom;
    if (flags & BF_RIGHT) --r.right;
  }
  if (flags & BF_MIDDLE) PaintFill(dc, r, COLOR_3DFACE);
  // The caller's rectangle is changed only on request. After EDGE_RAISED with BF_RECT it is two
  // pixels smaller on each side, ready for what goes inside.
  if (flags & BF_ADJUST) *rect = r;
  return TRUE;
}

BOOL WINAPI DrawFocusRect(HDC dc, const RECT* rect) {
  if (!rect || IsRectEmpty(rect)) return FALSE;
  // Every other pixel of the border, inverted: drawing it twice takes it away.
  auto dot = [&](int x, int y) {
    // The pattern hangs on the DC's coordinates and not on the rectangle's corner, so the same
    // rectangle always hits the same pixels.
    if (((x + y) & 1) == 0) PatBlt(dc, x, y, 1, 1, DSTINVERT);
  };
  for (int x = rect->left; x < rect->right; ++x) {
    dot(x, rect->top);
    // In a rectangle one pixel high the top and bottom rows are the same; inverting it twice would
    // make it vanish.
    if (rect->bottom - 1 > rect->top) dot(x, rect->bottom - 1);
  }
  // Leaves out the first and last rows, whose corners the loop above has already inverted.
  for (int y = rect->top + 1; y < rect->bottom - 1; ++y) {
    dot(rect->left, y);
    if (rect->right - 1 > rect->left) dot(rect->right - 1, y);
  }
  return TRUE;
}

}  // extern "C"
