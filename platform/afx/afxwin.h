// The class library's window layer: CWnd with message maps, CDialog with
// its modal loop and data exchange, the control classes, menus and the
// geometry helpers. A CWnd object works in the character set of the module
// that made it (TCHAR): its message-map handlers receive text parameters
// in that set.
#pragma once

#include <string>

#include "platform/afx/afx.h"
#include "platform/user/commctrl.h"
#include "platform/user/user.h"

#define afx_msg

// Wraps window, menu and drawing handles in thin objects and routes window messages to member
// functions. The map macros build one static table per class, linked to the base class's table,
// and each entry holds a small function that unpacks wParam and lParam and calls the handler. A
// CWnd handler that does not finish the work calls Default, which passes the current message on to
// the window's own procedure. Dialog values travel through DoDataExchange, whose single body
// serves both directions. The wrappers mostly forward to the system call of the same name, so
// handle ownership follows Attach and Detach.
class CWnd;
class CMenu;
class CDataExchange;
class CScrollBar;
class CDC;

// ---- Geometry ----
class CSize : public SIZE {
 public:
  // Zeroes both fields explicitly, because SIZE is a plain struct that would otherwise be left
  // unset.
  CSize() : SIZE{0, 0} {}
  CSize(int x, int y) : SIZE{x, y} {}
  CSize(SIZE s) : SIZE(s) {}
  bool operator==(SIZE o) const { return cx == o.cx && cy == o.cy; }
};

// Adds no data to POINT, so a CPoint can be passed wherever the system expects a POINT or a
// pointer to one.
class CPoint : public POINT {
 public:
  CPoint() : POINT{0, 0} {}
  CPoint(int x0, int y0) : POINT{x0, y0} {}
  CPoint(POINT p) : POINT(p) {}
  // Each half of the packed value is sign-extended through SHORT, because coordinates can be
  // negative on a screen left of or above the primary one. For example 0xFFF60005 gives x = 5 and
  // y = -10; without the casts y would be 65526. Explicit, so that an integer does not turn into a
  // point by accident.
  explicit CPoint(LPARAM l) : POINT{static_cast<SHORT>(LOWORD(l)), static_cast<SHORT>(HIWORD(l))} {}
  void Offset(int dx, int dy) {
    x += dx;
    y += dy;
  }
  bool operator==(POINT o) const { return x == o.x && y == o.y; }
  CPoint operator+(SIZE s) const { return CPoint(x + s.cx, y + s.cy); }
  CPoint operator-(SIZE s) const { return CPoint(x - s.cx, y - s.cy); }
};

// Adds no data to RECT and keeps its half-open convention: left and top belong to the rectangle,
// right and bottom do not. That is why Width is a plain difference. Nothing here orders the edges,
// so a rectangle with right < left has a negative width.
class CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  CRect(const RECT& r) : RECT(r) {}
  // The far corner is the origin plus the size: point (10, 20) with size (30, 40) gives {10, 20,
  // 40, 60}.
  CRect(POINT p, SIZE s) : RECT{p.x, p.y, p.x + s.cx, p.y + s.cy} {}
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  CPoint TopLeft() const { return CPoint(left, top); }
  CPoint BottomRight() const { return CPoint(right, bottom); }
  // Integer division drops the half and rounds toward zero: edges 0 and 5 give 2, edges -5 and 0
  // give -2.
  CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
  // Empty means no area, which includes reversed edges. This is weaker than IsRectNull, which
  // wants all four fields zero: {5, 5, 5, 5} is empty but not null.
  bool IsRectEmpty() const { return right <= left || bottom <= top; }
  bool IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  // The right and bottom edges are excluded, so two rectangles that share an edge never both claim
  // a point on it. In {0, 0, 10, 10} the point (9, 9) is inside and (10, 9) is not.
  bool PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  void SetRect(int l, int t, int r, int b) { *this = CRect(l, t, r, b); }
  void SetRectEmpty() { *this = CRect(); }
  void OffsetRect(int dx, int dy) {
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
  }
  // Each edge moves outward, so the width grows by twice dx and the height by twice dy: {10, 10,
  // 20, 20} inflated by (2, 3) becomes {8, 7, 22, 23}.
  void InflateRect(int dx, int dy) {
    left -= dx;
    right += dx;
    top -= dy;
    bottom += dy;
  }
  // Shrinking is inflating by the negated amounts. Nothing clamps the result: deflating a width of
  // 6 by 4 leaves a width of -2, which IsRectEmpty reports as empty.
  void DeflateRect(int dx, int dy) { InflateRect(-dx, -dy); }
  // The result overwrites this rectangle. When the two do not overlap the system call sets it to
  // all zeros and returns FALSE, so the old contents are lost either way. The leading :: is needed
  // to reach the system function instead of this member.
  BOOL IntersectRect(const RECT* a, const RECT* b) { return ::IntersectRect(this, a, b); }
  BOOL UnionRect(const RECT* a, const RECT* b) { return ::UnionRect(this, a, b); }
  // Lets a CRect be passed to system calls without taking its address. A non-const object yields
  // the writable pointer and a const one the read-only pointer, so a const CRect cannot be handed
  // to a call that fills in a rectangle.
  operator LPRECT() { return this; }
  operator LPCRECT() const { return this; }
  bool operator==(const RECT& o) const { return ::EqualRect(this, &o) != 0; }
};

// ---- Message maps ----
class MFP_PLATFORM_API CCmdTarget;

// One entry: a message (or, for WM_COMMAND and WM_NOTIFY, a notification
// code and a range of control ids) and the handler that takes it. A
// registered message names the variable that holds its number.
struct AFX_MSGMAP_ENTRY {
  // Zero in the closing entry and also in entries for registered messages, so a zero here does not
  // by itself mark the end of a table.
  UINT nMessage;
  UINT nCode;
  // First id of an inclusive range. Single-control macros store the same id here and in nLastID,
  // and messages that carry no control id store 0 in both.
  UINT nID;
  UINT nLastID;
  // A plain function pointer, which the captureless lambdas of the entry macros convert to. It
  // takes the common base type so that one table layout serves every class; the lambda casts back
  // to the class that owns the map. Null only in the closing entry.
  LRESULT (*handler)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);
  // Stays null in entries made by MFP_MSG_ENTRY, which list only the first five fields. When it is
  // set, the message number has to be read through it at dispatch time.
  const UINT* registered = nullptr;
};

// One class's table and the way to its base class's table. Following pfnGetBaseMap from the most
// derived class gives the search order in which a derived entry comes before an inherited one.
struct AFX_MSGMAP {
  // A function instead of a pointer to the base map, so the base's static table is built when it
  // is first asked for and no initialisation order between source files matters.
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  // An array without a stored length; END_MESSAGE_MAP closes it with an entry whose handler is
  // null.
  const AFX_MSGMAP_ENTRY* lpEntries;
};

// Root of the objects that can own a message map. Copying is disabled because derived objects
// stand for a window, and two objects for one handle would both try to manage it.
class MFP_PLATFORM_API CCmdTarget {
 public:
  CCmdTarget() = default;
  virtual ~CCmdTarget();
  CCmdTarget(const CCmdTarget&) = delete;
  CCmdTarget& operator=(const CCmdTarget&) = delete;

  // The entry of this object's message map (or its bases') for a message.
  const AFX_MSGMAP_ENTRY* FindEntry(UINT message, UINT code, UINT id) const;

 protected:
  // The static form names the map of one particular class, which is what a derived map links to.
  // The virtual GetMessageMap below answers for the object's actual class, which is where a search
  // has to start.
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
};

// Goes last in a class body or before an access label: it switches access to protected and leaves
// it there for whatever follows. The class then needs a matching BEGIN_MESSAGE_MAP block in one
// source file, or the link fails.
#define DECLARE_MESSAGE_MAP()                  \
 protected:                                    \
  static const AFX_MSGMAP* GetThisMessageMap(); \
  const AFX_MSGMAP* GetMessageMap() const override;

// Opens the body of GetThisMessageMap and leaves it open, so only entry macros may stand between
// this and END_MESSAGE_MAP. The ThisClass alias is what the entries cast to, and since their
// lambdas sit inside a member function they may call protected and private handlers. baseClass
// must be the real base with a map of its own; naming a more distant one skips the entries of the
// classes between.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                          \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }    \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                    \
    using ThisClass [[maybe_unused]] = theClass;                                        \
    using TheBaseClass = baseClass;                                                     \
    static const AFX_MSGMAP_ENTRY kMessageEntries_[] = {
// Adds the closing entry and ends the array, then builds the map once as a function-local static.
// The closing entry can be told from a registered-message entry, which also has zero in its first
// four fields, only by its null handler.
#define END_MESSAGE_MAP()                                                               \
  {0, 0, 0, 0, nullptr}                                                                 \
  }                                                                                     \
  ;                                                                                     \
  static const AFX_MSGMAP kMessageMap_ = {&TheBaseClass::GetThisMessageMap, &kMessageEntries_[0]}; \
  return &kMessageMap_;                                                                 \
  }

// An entry whose handler body sees `self` (the object, as ThisClass),
// `wParam` and `lParam`, and returns the message's result.
#define MFP_MSG_ENTRY(message, code, id, lastId, ...)                                 \
  {message, code, id, lastId, [](CCmdTarget* target_, WPARAM wParam, LPARAM lParam) -> LRESULT { \
     auto* self = static_cast<ThisClass*>(target_);                                     \
     (void)self;                                                                        \
     (void)wParam;                                                                      \
     (void)lParam;                                                                      \
     __VA_ARGS__                                                                        \
   }},

// The general form for messages without a macro of their own: the handler gets both parameters
// undecoded and its return value becomes the message's result. Each entry macro supplies its own
// trailing comma, so a map lists them without separators.
#define ON_MESSAGE(message, memberFxn) MFP_MSG_ENTRY(message, 0, 0, 0, return self->memberFxn(wParam, lParam);)
// Stores the address of the variable, not its value, because a registered message gets its number
// at run time, possibly after this static table has been built. The variable must therefore have
// static storage duration and outlive the map.
#define ON_REGISTERED_MESSAGE(variable, memberFxn)                                                      \
  {0, 0, 0, 0, [](CCmdTarget* target_, WPARAM wParam, LPARAM lParam) -> LRESULT {                     \
     return static_cast<ThisClass*>(target_)->memberFxn(wParam, lParam);                                \
   },                                                                                                   \
   &variable},
// Matches notification code 0, which menu items send and which is also the value of BN_CLICKED, so
// this entry and ON_BN_CLICKED for the same id describe the same event. The handler takes no
// arguments and the result is 0, meaning handled.
#define ON_COMMAND(id, memberFxn) MFP_MSG_ENTRY(WM_COMMAND, 0, id, id, self->memberFxn(); return 0;)
// One handler for a run of ids, both ends included. It receives the id that fired, from the low
// word of wParam, so it can work out an index: with a first id of 100, id 103 is item 3.
#define ON_COMMAND_RANGE(id, lastId, memberFxn) \
  MFP_MSG_ENTRY(WM_COMMAND, 0, id, lastId, self->memberFxn(LOWORD(wParam)); return 0;)
// WM_COMMAND carries the control id in the low word of wParam and the notification code in the
// high word; the entry must match both. The ON_BN, ON_EN, ON_CBN, ON_LBN and ON_STN macros below
// are this one with the code filled in.
#define ON_CONTROL(code, id, memberFxn) MFP_MSG_ENTRY(WM_COMMAND, code, id, id, self->memberFxn(); return 0;)
#define ON_CONTROL_RANGE(code, id, lastId, memberFxn) \
  MFP_MSG_ENTRY(WM_COMMAND, code, id, lastId, self->memberFxn(LOWORD(wParam)); return 0;)
// Notification codes of the common controls are negative, so the code is cast to the unsigned
// field type: -2 is stored as 0xFFFFFFFE. The result starts at 0, so a handler that leaves
// *pResult alone answers 0. The NMHDR is usually the head of a larger structure that the handler
// casts to, depending on the code.
#define ON_NOTIFY(code, id, memberFxn)                                                                   \
  MFP_MSG_ENTRY(WM_NOTIFY, static_cast<UINT>(code), id, id, LRESULT result = 0;                          \
                self->memberFxn(reinterpret_cast<NMHDR*>(lParam), &result); return result;)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_UPDATE(id, memberFxn) ON_CONTROL(EN_UPDATE, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_EN_MAXTEXT(id, memberFxn) ON_CONTROL(EN_MAXTEXT, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_SELENDOK(id, memberFxn) ON_CONTROL(CBN_SELENDOK, id, memberFxn)
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL(CBN_DROPDOWN, id, memberFxn)
#define ON_CBN_CLOSEUP(id, memberFxn) ON_CONTROL(CBN_CLOSEUP, id, memberFxn)
#define ON_CBN_EDITCHANGE(id, memberFxn) ON_CONTROL(CBN_EDITCHANGE, id, memberFxn)
#define ON_CBN_KILLFOCUS(id, memberFxn) ON_CONTROL(CBN_KILLFOCUS, id, memberFxn)
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(LBN_SELCHANGE, id, memberFxn)
#define ON_LBN_DBLCLK(id, memberFxn) ON_CONTROL(LBN_DBLCLK, id, memberFxn)
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)

// The return value matters: -1 from OnCreate makes the system abandon the window, and 0 lets
// creation go on.
#define ON_WM_CREATE() \
  MFP_MSG_ENTRY(WM_CREATE, 0, 0, 0, return self->OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam));)
#define ON_WM_DESTROY() MFP_MSG_ENTRY(WM_DESTROY, 0, 0, 0, self->OnDestroy(); return 0;)
#define ON_WM_CLOSE() MFP_MSG_ENTRY(WM_CLOSE, 0, 0, 0, self->OnClose(); return 0;)
#define ON_WM_PAINT() MFP_MSG_ENTRY(WM_PAINT, 0, 0, 0, self->OnPaint(); return 0;)
// Client width and height are never negative, so the two words are used unsigned, unlike the
// position in ON_WM_MOVE.
#define ON_WM_SIZE() \
  MFP_MSG_ENTRY(WM_SIZE, 0, 0, 0, self->OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;)
// Sign-extends both words, because a window can lie left of or above the screen origin: the word
// 0xFFF6 means -10, not 65526.
#define ON_WM_MOVE() \
  MFP_MSG_ENTRY(WM_MOVE, 0, 0, 0, self->OnMove(static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))); return 0;)
#define ON_WM_TIMER() MFP_MSG_ENTRY(WM_TIMER, 0, 0, 0, self->OnTimer(static_cast<UINT_PTR>(wParam)); return 0;)
#define ON_WM_QUERYDRAGICON() \
  MFP_MSG_ENTRY(WM_QUERYDRAGICON, 0, 0, 0, return static_cast<LRESULT>(self->OnQueryDragIcon().value);)
// Passes wParam whole. The system uses its low four bits internally, so a handler should mask with
// 0xFFF0 before comparing with an SC_ constant.
#define ON_WM_SYSCOMMAND() \
  MFP_MSG_ENTRY(WM_SYSCOMMAND, 0, 0, 0, self->OnSysCommand(static_cast<UINT>(wParam), lParam); return 0;)
// The data that lParam points to belongs to the sender and is valid only while the message is
// handled, so a handler that needs it later must copy it. The return value tells the sender
// whether the data was taken.
#define ON_WM_COPYDATA()                                                                                \
  MFP_MSG_ENTRY(WM_COPYDATA, 0, 0, 0,                                                                   \
                return self->OnCopyData(CWnd::FromHandle(HWND(static_cast<std::uint32_t>(wParam))),      \
                                        reinterpret_cast<COPYDATASTRUCT*>(lParam));)
// lParam is 0 when the window is shown or hidden by a direct ShowWindow call; other values say
// that a change to an owner or another window caused it.
#define ON_WM_SHOWWINDOW() \
  MFP_MSG_ENTRY(WM_SHOWWINDOW, 0, 0, 0, self->OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam)); return 0;)
// wParam is the window losing the focus; in ON_WM_KILLFOCUS it is the one receiving it. Either can
// be zero when no window is involved.
#define ON_WM_SETFOCUS() \
  MFP_MSG_ENTRY(WM_SETFOCUS, 0, 0, 0, self->OnSetFocus(CWnd::FromHandle(HWND(static_cast<std::uint32_t>(wParam)))); return 0;)
#define ON_WM_KILLFOCUS() \
  MFP_MSG_ENTRY(WM_KILLFOCUS, 0, 0, 0, self->OnKillFocus(CWnd::FromHandle(HWND(static_cast<std::uint32_t>(wParam)))); return 0;)
#define ON_WM_ENABLE() MFP_MSG_ENTRY(WM_ENABLE, 0, 0, 0, self->OnEnable(static_cast<BOOL>(wParam)); return 0;)
// Shared by the mouse macros: wParam holds the key and button flags and lParam the position in
// client coordinates. CPoint's constructor sign-extends it, which matters while the mouse is
// captured and moves outside the window.
#define MFP_MOUSE_ENTRY(message, memberFxn) \
  MFP_MSG_ENTRY(message, 0, 0, 0, self->memberFxn(static_cast<UINT>(wParam), CPoint(lParam)); return 0;)
#define ON_WM_LBUTTONDOWN() MFP_MOUSE_ENTRY(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() MFP_MOUSE_ENTRY(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() MFP_MOUSE_ENTRY(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() MFP_MOUSE_ENTRY(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() MFP_MOUSE_ENTRY(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_MOUSEMOVE() MFP_MOUSE_ENTRY(WM_MOUSEMOVE, OnMouseMove)
// Splits lParam into the repeat count (low word) and the scan code with its flags (high word). For
// WM_CHAR wParam is a character, for the other two a virtual key code.
#define MFP_KEY_ENTRY(message, memberFxn)                                                              \
  MFP_MSG_ENTRY(message, 0, 0, 0,                                                                      \
                self->memberFxn(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;)
#define ON_WM_KEYDOWN() MFP_KEY_ENTRY(WM_KEYDOWN, OnKeyDown)
#define ON_WM_KEYUP() MFP_KEY_ENTRY(WM_KEYUP, OnKeyUp)
#define ON_WM_CHAR() MFP_KEY_ENTRY(WM_CHAR, OnChar)
// The position is a signed 16-bit word, so ranges beyond 32767 need GetScrollInfo for the full
// value. lParam is zero when the window's own scroll bar sent the message, and a control's handle
// otherwise. The cast to CScrollBar relies on that class adding no members to CWnd.
#define MFP_SCROLL_ENTRY(message, memberFxn)                                                           \
  MFP_MSG_ENTRY(message, 0, 0, 0,                                                                      \
                self->memberFxn(LOWORD(wParam), static_cast<SHORT>(HIWORD(wParam)),                     \
                                reinterpret_cast<CScrollBar*>(CWnd::FromHandle(HWND(static_cast<std::uint32_t>(lParam))))); \
                return 0;)
#define ON_WM_HSCROLL() MFP_SCROLL_ENTRY(WM_HSCROLL, OnHScroll)
#define ON_WM_VSCROLL() MFP_SCROLL_ENTRY(WM_VSCROLL, OnVScroll)
// A nonzero result says the background is done; with 0 the window stays marked for erasing, and
// BeginPaint reports that in fErase.
#define ON_WM_ERASEBKGND()                                                                             \
  MFP_MSG_ENTRY(WM_ERASEBKGND, 0, 0, 0,                                                                \
                return self->OnEraseBkgnd(CDC::FromHandle(HDC(static_cast<std::uint32_t>(wParam))));)
// Turns the brush's handle value into the message result. The system does not take ownership of
// that brush, so the handler's class has to keep it alive, for example as a member, and not create
// a new one per message.
#define MFP_CTLCOLOR_ENTRY(message, kind)                                                              \
  MFP_MSG_ENTRY(message, 0, 0, 0,                                                                      \
                return static_cast<LRESULT>(                                                           \
                    self->OnCtlColor(CDC::FromHandle(HDC(static_cast<std::uint32_t>(wParam))),          \
                                     CWnd::FromHandle(HWND(static_cast<std::uint32_t>(lParam))), kind)  \
                        .value);)
// The system sends a separate message per control kind, so this expands to seven entries that all
// call OnCtlColor; the kind argument tells the handler which one arrived.
#define ON_WM_CTLCOLOR()                                 \
  MFP_CTLCOLOR_ENTRY(WM_CTLCOLORMSGBOX, CTLCOLOR_MSGBOX) \
  MFP_CTLCOLOR_ENTRY(WM_CTLCOLOREDIT, CTLCOLOR_EDIT)     \
  MFP_CTLCOLOR_ENTRY(WM_CTLCOLORLISTBOX, CTLCOLOR_LISTBOX) \
  MFP_CTLCOLOR_ENTRY(WM_CTLCOLORBTN, CTLCOLOR_BTN)       \
  MFP_CTLCOLOR_ENTRY(WM_CTLCOLORDLG, CTLCOLOR_DLG)       \
  MFP_CTLCOLOR_ENTRY(WM_CTLCOLORSCROLLBAR, CTLCOLOR_SCROLLBAR) \
  MFP_CTLCOLOR_ENTRY(WM_CTLCOLORSTATIC, CTLCOLOR_STATIC)
#define CTLCOLOR_MSGBOX 0u
#define CTLCOLOR_EDIT 1u
#define CTLCOLOR_LISTBOX 2u
#define CTLCOLOR_BTN 3u
#define CTLCOLOR_DLG 4u
#define CTLCOLOR_SCROLLBAR 5u
#define CTLCOLOR_STATIC 6u
// The structure is the system's and arrives filled with defaults, so a handler changes just the
// limits it cares about, in place.
#define ON_WM_GETMINMAXINFO() \
  MFP_MSG_ENTRY(WM_GETMINMAXINFO, 0, 0, 0, self->OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam)); return 0;)
// Coordinates are screen positions. When the menu is asked for from the keyboard both are -1, so a
// handler has to pick a position of its own in that case.
#define ON_WM_CONTEXTMENU()                                                                            \
  MFP_MSG_ENTRY(WM_CONTEXTMENU, 0, 0, 0,                                                               \
                self->OnContextMenu(CWnd::FromHandle(HWND(static_cast<std::uint32_t>(wParam))), CPoint(lParam)); return 0;)

// ---- Windows ----
class MFP_PLATFORM_API CWnd : public CCmdTarget {
 public:
  // Inline on purpose: TCHAR is then the type of the module that includes this header, not of the
  // library that exports the class. The flag later chooses between the A and W system calls.
  CWnd() : m_bUnicode(sizeof(TCHAR) == 2) {}
  // Only stores the handle; unlike Attach and SubclassWindow it calls nothing that could tie the
  // window to this object.
  explicit CWnd(HWND hwnd) : CWnd() { m_hWnd = hwnd; }
  ~CWnd() override;

  HWND m_hWnd{};
  operator HWND() const { return m_hWnd; }
  HWND GetSafeHwnd() const { return m_hWnd; }

  // The object of a window: its own, or a temporary one of this thread.
  static CWnd* FromHandle(HWND hwnd);
  // Unlike FromHandle, this is the lookup for code that needs the window's own object and must not
  // be given a temporary one.
  static CWnd* FromHandlePermanent(HWND hwnd);
  BOOL Attach(HWND hwnd);
  HWND Detach();
  // The window's procedure becomes the class library's; messages reach the
  // message map first and then the procedure the window had.
  BOOL SubclassWindow(HWND hwnd);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();

  // Virtual and without an extended style. Control classes declare their own Create with fewer
  // arguments, which hides this one unless they add a using declaration.
  virtual BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateEx(0, className, windowName, style, rect, parent, id);
  }
  // LPCTSTR resolves in the including module, and overload resolution then picks the narrow or
  // wide CreateWindowFor, so one header serves modules of both widths.
  BOOL CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                UINT id, LPVOID param = nullptr) {
    return CreateWindowFor(exStyle, className, windowName, style, rect, parent, id, param);
  }
  virtual BOOL DestroyWindow();

  // ---- Messages ----
  LRESULT SendMessage(UINT m, WPARAM w = 0, LPARAM l = 0) const {
    // The A or W form decides how the system reads any text that the parameters point to, so it
    // has to match the width of the module's strings. Messages with text of a fixed width go
    // through an explicit A or W call instead.
    return m_bUnicode ? ::SendMessageW(m_hWnd, m, w, l) : ::SendMessageA(m_hWnd, m, w, l);
  }
  BOOL PostMessage(UINT m, WPARAM w = 0, LPARAM l = 0) const {
    return m_bUnicode ? ::PostMessageW(m_hWnd, m, w, l) : ::PostMessageA(m_hWnd, m, w, l);
  }
  BOOL SendNotifyMessage(UINT m, WPARAM w, LPARAM l) const {
    return m_bUnicode ? ::SendNotifyMessageW(m_hWnd, m, w, l) : ::SendNotifyMessageA(m_hWnd, m, w, l);
  }
  // The message being handled, passed on to the window's own procedure.
  LRESULT Default();
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The handled flag and the message result travel separately, because 0 is a legitimate result
  // and could not also mean that nobody took the message.
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual BOOL PreTranslateMessage(MSG* msg);
  // Hook for the moment after the window is gone. It does nothing here; a class whose objects are
  // made with new can override it to delete itself, and must not touch the object afterwards.
  virtual void PostNcDestroy() {}

  // ---- Data exchange ----
  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  // An override lists its DDX and DDV calls here. The same list runs in both directions, with the
  // direction taken from the CDataExchange, so the order of the calls is also the order in which
  // fields are validated.
  virtual void DoDataExchange(CDataExchange*) {}

  // ---- Text ----
  void SetWindowText(const char* text) { ::SetWindowTextA(m_hWnd, text); }
  // The text overloads follow the width of the argument, not m_bUnicode, so a narrow module can
  // still set wide text.
  void SetWindowText(const char16_t* text) { ::SetWindowTextW(m_hWnd, text); }
  int GetWindowText(char* buffer, int size) const { return ::GetWindowTextA(m_hWnd, buffer, size); }
  int GetWindowText(char16_t* buffer, int size) const { return ::GetWindowTextW(m_hWnd, buffer, size); }
  void GetWindowText(CStringA& text) const;
  void GetWindowText(CStringW& text) const;
  int GetWindowTextLength() const { return m_bUnicode ? ::GetWindowTextLengthW(m_hWnd) : ::GetWindowTextLengthA(m_hWnd); }
  void SetDlgItemText(int id, const char* text) { ::SetDlgItemTextA(m_hWnd, id, text); }
  void SetDlgItemText(int id, const char16_t* text) { ::SetDlgItemTextW(m_hWnd, id, text); }
  int GetDlgItemText(int id, char* buffer, int size) const { return static_cast<int>(::GetDlgItemTextA(m_hWnd, id, buffer, size)); }
  int GetDlgItemText(int id, char16_t* buffer, int size) const { return static_cast<int>(::GetDlgItemTextW(m_hWnd, id, buffer, size)); }
  int GetDlgItemText(int id, CStringA& text) const;
  int GetDlgItemText(int id, CStringW& text) const;
  // The result is unsigned even for signed input: a field holding -5 comes back as 0xFFFFFFFB and
  // has to be cast to int. A field that is not a number gives 0, so only `translated` tells that
  // apart from a real 0.
  UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const {
    return ::GetDlgItemInt(m_hWnd, id, translated, isSigned);
  }
  void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE) { ::SetDlgItemInt(m_hWnd, id, value, isSigned); }
  int MessageBox(const char* text, const char* caption = nullptr, UINT type = MB_OK) const {
    return ::MessageBoxA(m_hWnd, text, caption, type);
  }
  int MessageBox(const char16_t* text, const char16_t* caption = nullptr, UINT type = MB_OK) const {
    return ::MessageBoxW(m_hWnd, text, caption, type);
  }

  // ---- Children and relatives ----
  CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  int SetDlgCtrlID(int id) { return static_cast<int>(::SetWindowLongPtrA(m_hWnd, GWLP_ID, id)); }
  void CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
  UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
  // Checks one button and clears the rest of the range from first to last, which works on ids, so
  // the group's ids must be consecutive.
  void CheckRadioButton(int first, int last, int check) { ::CheckRadioButton(m_hWnd, first, last, check); }
  int GetCheckedRadioButton(int first, int last) const;
  LRESULT SendDlgItemMessage(int id, UINT m, WPARAM w = 0, LPARAM l = 0) const {
    return m_bUnicode ? ::SendDlgItemMessageW(m_hWnd, id, m, w, l) : ::SendDlgItemMessageA(m_hWnd, id, m, w, l);
  }
  // Like the other relatives here, this may answer with one of FromHandle's temporary objects.
  // Keep the HWND rather than the pointer if the window is needed after the current message.
  CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
  CWnd* GetTopLevelParent() const;
  CWnd* GetWindow(UINT relation) const { return FromHandle(::GetWindow(m_hWnd, relation)); }
  CWnd* GetNextWindow(UINT relation = GW_HWNDNEXT) const { return GetWindow(relation); }
  static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
  CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
  // Searches top-level windows only. A null class name or window name matches any.
  static CWnd* FindWindow(const char* className, const char* windowName) {
    return FromHandle(::FindWindowA(className, windowName));
  }

  // ---- State and placement ----
  BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  BOOL IsZoomed() const { return ::IsZoomed(m_hWnd); }
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_EXSTYLE)); }
  // Here and in ModifyStyleEx, bits to clear and bits to set are given separately, so a caller
  // does not have to read the current style first.
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE) {
    ::MoveWindow(m_hWnd, x, y, width, height, repaint);
  }
  // Converts edges to a size: {10, 20, 110, 70} becomes position (10, 20), width 100 and height
  // 50.
  void MoveWindow(LPCRECT r, BOOL repaint = TRUE) { MoveWindow(r->left, r->top, r->right - r->left, r->bottom - r->top, repaint); }
  BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) {
    // The four special positions are recognised by the address of the static marker objects, not
    // by their handles, so callers must pass &wndTop and the like. An ordinary window passes its
    // handle, and null passes a zero handle. With SWP_NOZORDER in flags the value is ignored.
    HWND insert = after == &wndTop ? HWND_TOP : after == &wndBottom ? HWND_BOTTOM : after == &wndTopMost ? HWND_TOPMOST
                  : after == &wndNoTopMost ? HWND_NOTOPMOST : after ? after->m_hWnd : HWND{};
    return ::SetWindowPos(m_hWnd, insert, x, y, cx, cy, flags);
  }
  void GetWindowRect(LPRECT r) const { ::GetWindowRect(m_hWnd, r); }
  void GetClientRect(LPRECT r) const { ::GetClientRect(m_hWnd, r); }
  void ClientToScreen(LPPOINT p) const { ::ClientToScreen(m_hWnd, p); }
  void ClientToScreen(LPRECT r) const;
  void ScreenToClient(LPPOINT p) const { ::ScreenToClient(m_hWnd, p); }
  void ScreenToClient(LPRECT r) const;
  void CenterWindow(CWnd* alternateOwner = nullptr);
  BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
  void BringWindowToTop() { ::BringWindowToTop(m_hWnd); }

  // ---- Painting ----
  void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
  void InvalidateRect(LPCRECT r, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, r, erase); }
  void ValidateRect(LPCRECT r) { ::ValidateRect(m_hWnd, r); }
  void UpdateWindow() { ::UpdateWindow(m_hWnd); }
  // The defaults invalidate the whole client area, erase it and paint before returning, which is
  // slower than Invalidate, where painting waits for the next WM_PAINT.
  BOOL RedrawWindow(LPCRECT r = nullptr, HRGN region = HRGN{},
                    UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) {
    return ::RedrawWindow(m_hWnd, r, region, flags);
  }

  // ---- Icons, menus, timers ----
  HICON SetIcon(HICON icon, BOOL big) {
    // Returns the icon that was set before. The window does not take ownership of the new one, so
    // it must stay alive while it is in use. The handle is unwrapped to its 32-bit value for
    // lParam and wrapped again from the result.
    return HICON(static_cast<std::uint32_t>(SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, static_cast<LPARAM>(icon.value))));
  }
  HICON GetIcon(BOOL big) const { return HICON(static_cast<std::uint32_t>(SendMessage(WM_GETICON, big ? ICON_BIG : ICON_SMALL, 0))); }
  CMenu* GetMenu() const;
  BOOL SetMenu(CMenu* menu);
  void DrawMenuBar() { ::DrawMenuBar(m_hWnd); }
  // Without a callback the ticks arrive as WM_TIMER and so reach ON_WM_TIMER. Setting an id that
  // is already running replaces that timer instead of adding one.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) { return ::SetTimer(m_hWnd, id, elapse, proc); }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }

  // Message-map handlers that the derived classes name; each passes the
  // message on unless a class takes it.
  afx_msg int OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
  // These handlers are not virtual. A map entry calls the name on the map's own class, so a
  // derived class takes a message by declaring a handler with the same name and adding the entry.
  // Calling the base version continues with the message being handled and ignores the arguments,
  // so changed arguments have no effect there.
  afx_msg void OnDestroy() { Default(); }
  afx_msg void OnClose() { Default(); }
  afx_msg void OnPaint() { Default(); }
  afx_msg void OnSize(UINT, int, int) { Default(); }
  afx_msg void OnMove(int, int) { Default(); }
  afx_msg void OnTimer(UINT_PTR) { Default(); }
  afx_msg HCURSOR OnQueryDragIcon() { return HCURSOR(static_cast<std::uint32_t>(Default())); }
  afx_msg void OnSysCommand(UINT, LPARAM) { Default(); }
  afx_msg BOOL OnCopyData(CWnd*, COPYDATASTRUCT*) { return static_cast<BOOL>(Default()); }
  afx_msg void OnShowWindow(BOOL, UINT) { Default(); }
  afx_msg void OnSetFocus(CWnd*) { Default(); }
  afx_msg void OnKillFocus(CWnd*) { Default(); }
  afx_msg void OnEnable(BOOL) { Default(); }
  afx_msg void OnLButtonDown(UINT, CPoint) { Default(); }
  afx_msg void OnLButtonUp(UINT, CPoint) { Default(); }
  afx_msg void OnLButtonDblClk(UINT, CPoint) { Default(); }
  afx_msg void OnRButtonDown(UINT, CPoint) { Default(); }
  afx_msg void OnRButtonUp(UINT, CPoint) { Default(); }
  afx_msg void OnMouseMove(UINT, CPoint) { Default(); }
  afx_msg void OnKeyDown(UINT, UINT, UINT) { Default(); }
  afx_msg void OnKeyUp(UINT, UINT, UINT) { Default(); }
  afx_msg void OnChar(UINT, UINT, UINT) { Default(); }
  afx_msg void OnHScroll(UINT, UINT, CScrollBar*) { Default(); }
  afx_msg void OnVScroll(UINT, UINT, CScrollBar*) { Default(); }
  afx_msg void OnGetMinMaxInfo(MINMAXINFO*) { Default(); }
  afx_msg void OnContextMenu(CWnd*, CPoint) { Default(); }
  afx_msg BOOL OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
  afx_msg HBRUSH OnCtlColor(CDC*, CWnd*, UINT) { return HBRUSH(static_cast<std::uint32_t>(Default())); }

  // Markers for SetWindowPos, which compares addresses; their handles are not looked at.
  static const CWnd wndTop;
  static const CWnd wndBottom;
  static const CWnd wndTopMost;
  static const CWnd wndNoTopMost;

  bool m_bUnicode;  // the character set of the module that made the object

 protected:
  BOOL CreateWindowFor(DWORD exStyle, const char* className, const char* windowName, DWORD style, const RECT& rect,
                       CWnd* parent, UINT id, LPVOID param);
  BOOL CreateWindowFor(DWORD exStyle, const char16_t* className, const char16_t* windowName, DWORD style,
                       const RECT& rect, CWnd* parent, UINT id, LPVOID param);
  // Makes the next window this thread creates this object's, subclassed
  // before its first message.
  void HookNextWindow();
  // The window's message is done and the window is gone.
  void FinishNcDestroy();
  // Looks a command up by control id and notification code, the same pair that the WM_COMMAND
  // entries are matched on.
  BOOL OnCmdMsg(UINT id, UINT code);
  WNDPROC m_pfnSuper = nullptr;
  friend struct CWndAccess;
};

// Uses the application object of the calling module, since this is inline and AfxGetApp answers
// per module. Null when the module has no application object or that object has no main window
// yet.
inline CWnd* AfxGetMainWnd() { return AfxGetApp() ? AfxGetApp()->m_pMainWnd : nullptr; }
namespace mfp::platform::detail {
// Takes the application object as an argument because this function lives in the shared library,
// where AfxGetApp would not answer for the caller's module.
MFP_PLATFORM_API int AppMessageBox(CWinApp* app, std::u16string_view text, UINT type);
}
// A message box captioned with the module's application name.
inline int AfxMessageBox(const char* text, UINT type = MB_OK, UINT = 0) {
  // Narrow text is widened first so that one wide implementation serves both overloads, and null
  // becomes an empty text. The unnamed last parameter is accepted for source compatibility and
  // ignored.
  return mfp::platform::detail::AppMessageBox(AfxGetApp(), mfp::platform::detail::ToWide(text ? text : ""), type);
}
inline int AfxMessageBox(const char16_t* text, UINT type = MB_OK, UINT = 0) {
  return mfp::platform::detail::AppMessageBox(AfxGetApp(), text ? text : u"", type);
}

// ---- Dialogs ----
class MFP_PLATFORM_API CDialog : public CWnd {
 public:
  // Inline so that AfxGetResourceHandle is the one of the module constructing the dialog; the
  // template is then looked up in that module's resources. Both constructors must set m_hInst,
  // which has no default initialiser.
  CDialog() : m_hInst(AfxGetResourceHandle()) {}
  explicit CDialog(UINT templateId, CWnd* parent = nullptr)
      : m_nIDTemplate(templateId), m_pParentWnd(parent), m_hInst(AfxGetResourceHandle()) {}
  ~CDialog() override;

  using CWnd::Create;
  // Modeless: the dialog of `templateId`, shown when its template says so.
  BOOL Create(UINT templateId, CWnd* parent = nullptr);
  // Modal: runs until EndDialog and returns its result (-1 when the
  // dialog could not be made).
  virtual INT_PTR DoModal();
  // Only marks the dialog as finished and stores the result; the modal loop ends after the current
  // message, so code after this call still runs with a live window.
  void EndDialog(int result) { ::EndDialog(m_hWnd, result); }
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  // With lParam 0, wParam is a direction: 0 moves to the next control and 1 to the previous. With
  // lParam 1, as in GotoDlgCtrl, wParam is the handle of the control to go to. The message is used
  // instead of SetFocus because it also updates the default button.
  void NextDlgCtrl() const { ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, 0, 0); }
  void PrevDlgCtrl() const { ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, 1, 0); }
  void GotoDlgCtrl(CWnd* control) { ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, static_cast<WPARAM>(control->m_hWnd.value), 1); }
  void SetDefID(UINT id) { ::SendMessageW(m_hWnd, DM_SETDEFID, id, 0); }
  // The id is in the low word; the high word is DC_HASDEFID when there is a default button, so
  // mask before comparing with an id.
  DWORD GetDefID() const { return static_cast<DWORD>(::SendMessageW(m_hWnd, DM_GETDEFID, 0, 0)); }
  // Converts dialog units to pixels in place, based on the dialog's font, so the window must
  // already exist.
  BOOL MapDialogRect(LPRECT r) const { return ::MapDialogRect(m_hWnd, r); }

  UINT m_nIDTemplate = 0;
  UINT m_nIDHelp = 0;
  CWnd* m_pParentWnd = nullptr;
  HINSTANCE m_hInst;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  HWND MakeDialog(bool modal);
  DECLARE_MESSAGE_MAP()
};

// ---- Data exchange ----
// A value that fails validation throws this after the user was told.
class MFP_PLATFORM_API CUserException : public std::exception {
 public:
  // Fixed text for handlers that catch std::exception; the message meant for the user has been
  // shown before the throw.
  const char* what() const noexcept override { return "validation failed"; }
};

// The state of one pass over a dialog's fields: the direction, the dialog, and the control handled
// last. The last part links a DDX call to the DDV call after it.
class MFP_PLATFORM_API CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
  // Call this or PrepareEditCtrl before working with a control, as the two are what tells the
  // exchange which control a later Fail should return to.
  HWND PrepareCtrl(int id);
  HWND PrepareEditCtrl(int id);
  // Takes the user back to the last control and stops the exchange.
  [[noreturn]] void Fail();

  // TRUE copies from the controls into the variables and validates; FALSE fills the controls from
  // the variables.
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
  // The DDV functions get a value but no control id, so this is the only way to know which field
  // was rejected. A DDV call therefore has to follow directly after the DDX call for its field.
  int m_idLastControl = 0;
  BOOL m_bEditLastControl = FALSE;
};

MFP_PLATFORM_API void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// The overloads take non-const references, so the variable's type must match one of them exactly;
// a short or a float does not bind.
MFP_PLATFORM_API void DDX_Text(CDataExchange* dx, int id, CStringA& value);
MFP_PLATFORM_API void DDX_Text(CDataExchange* dx, int id, CStringW& value);
MFP_PLATFORM_API void DDX_Text(CDataExchange* dx, int id, int& value);
MFP_PLATFORM_API void DDX_Text(CDataExchange* dx, int id, UINT& value);
MFP_PLATFORM_API void DDX_Text(CDataExchange* dx, int id, long& value);
MFP_PLATFORM_API void DDX_Text(CDataExchange* dx, int id, double& value);
MFP_PLATFORM_API void DDX_Check(CDataExchange* dx, int id, int& value);
// The index of the checked button of the group that starts at `id` (-1: none).
MFP_PLATFORM_API void DDX_Radio(CDataExchange* dx, int id, int& value);
// Transfers the selected position, where -1 stands for no selection. DDX_CBString transfers the
// text instead, which is the better choice when the list is sorted and positions can shift.
MFP_PLATFORM_API void DDX_CBIndex(CDataExchange* dx, int id, int& index);
MFP_PLATFORM_API void DDX_CBString(CDataExchange* dx, int id, CStringA& value);
MFP_PLATFORM_API void DDX_CBString(CDataExchange* dx, int id, CStringW& value);
MFP_PLATFORM_API void DDX_LBIndex(CDataExchange* dx, int id, int& index);
// Value and limits share one type per overload family, so pick the function that matches the
// variable: an unsigned value above 2147483647 passed to the int version would turn negative.
MFP_PLATFORM_API void DDV_MinMaxInt(CDataExchange* dx, int value, int minimum, int maximum);
MFP_PLATFORM_API void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minimum, UINT maximum);
MFP_PLATFORM_API void DDV_MinMaxLong(CDataExchange* dx, long value, long minimum, long maximum);
MFP_PLATFORM_API void DDV_MinMaxDouble(CDataExchange* dx, double value, double minimum, double maximum);
// Takes the string after DDX_Text has filled it, so the count is in characters of that string's
// width, and a double-byte ANSI character counts as two.
MFP_PLATFORM_API void DDV_MaxChars(CDataExchange* dx, const CStringA& value, int count);
MFP_PLATFORM_API void DDV_MaxChars(CDataExchange* dx, const CStringW& value, int count);

// ---- Controls ----
class MFP_PLATFORM_API CButton : public CWnd {
 public:
  int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
  void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
  UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
  void SetState(BOOL highlight) { SendMessage(BM_SETSTATE, static_cast<WPARAM>(highlight)); }
  // Button types and flags live in the low 16 bits of the style; the high half holds the general
  // window styles such as WS_CHILD.
  UINT GetButtonStyle() const { return GetStyle() & 0xFFFF; }
  void SetButtonStyle(UINT style, BOOL redraw = TRUE) { SendMessage(BM_SETSTYLE, style, redraw); }
  // Hides CWnd::SetIcon: this sets the picture on the button's face, not a window icon. Returns
  // the previous image, which the caller owns again. The button needs the BS_ICON style to show
  // it.
  HICON SetIcon(HICON icon) {
    return HICON(static_cast<std::uint32_t>(SendMessage(BM_SETIMAGE, IMAGE_ICON, static_cast<LPARAM>(icon.value))));
  }
  HICON GetIcon() const { return HICON(static_cast<std::uint32_t>(SendMessage(BM_GETIMAGE, IMAGE_ICON))); }
};

class MFP_PLATFORM_API CStatic : public CWnd {
 public:
  // The static control takes the icon in wParam, where the button's message takes it in lParam.
  // Returns the icon that was shown before.
  HICON SetIcon(HICON icon) { return HICON(static_cast<std::uint32_t>(SendMessage(STM_SETICON, icon.value))); }
  HICON GetIcon() const { return HICON(static_cast<std::uint32_t>(SendMessage(STM_GETICON))); }
};

class MFP_PLATFORM_API CEdit : public CWnd {
 public:
  // SetSel(0, -1) selects all the text, and a start of -1 removes the selection. The unnamed third
  // parameter is ignored, so the call does not choose whether to scroll to the caret.
  void SetSel(int start, int end, BOOL = FALSE) { SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end); }
  DWORD GetSel() const { return static_cast<DWORD>(SendMessage(EM_GETSEL)); }
  // Unpacks the two 16-bit halves: 0x00050002 means start 2 and end 5, where end is the position
  // after the last selected character. Positions above 65535 do not fit this form.
  void GetSel(int& start, int& end) const {
    DWORD s = GetSel();
    start = LOWORD(s);
    end = HIWORD(s);
  }
  // Uses the A call, and the overload below the W call, because the pointer's own width has to
  // decide how the text is read, whatever m_bUnicode says. With no selection the text is inserted
  // at the caret. Unless undo is TRUE, the user cannot take the change back.
  void ReplaceSel(const char* text, BOOL undo = FALSE) { ::SendMessageA(m_hWnd, EM_REPLACESEL, undo, reinterpret_cast<LPARAM>(text)); }
  void ReplaceSel(const char16_t* text, BOOL undo = FALSE) { ::SendMessageW(m_hWnd, EM_REPLACESEL, undo, reinterpret_cast<LPARAM>(text)); }
  // Limits what the user can type, not text set by the program. A count of 0 asks for the
  // control's largest limit, not for an empty field.
  void LimitText(int count = 0) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(count)); }
  void SetLimitText(UINT count) { SendMessage(EM_LIMITTEXT, count); }
  UINT GetLimitText() const { return static_cast<UINT>(SendMessage(EM_GETLIMITTEXT)); }
  BOOL SetReadOnly(BOOL readOnly = TRUE) { return static_cast<BOOL>(SendMessage(EM_SETREADONLY, readOnly)); }
  BOOL GetModify() const { return static_cast<BOOL>(SendMessage(EM_GETMODIFY)); }
  // SetWindowText clears this flag, so a program that fills the field and wants it treated as
  // changed must set it afterwards.
  void SetModify(BOOL modified = TRUE) { SendMessage(EM_SETMODIFY, modified); }
  int GetLineCount() const { return static_cast<int>(SendMessage(EM_GETLINECOUNT)); }
  BOOL Undo() { return static_cast<BOOL>(SendMessage(EM_UNDO)); }
  void Clear() { SendMessage(0x0303); }
};

class MFP_PLATFORM_API CComboBox : public CWnd {
 public:
  int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
  // -1 when nothing is selected, which includes an edit field whose typed text was not picked from
  // the list.
  int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
  // An index of -1 clears the selection, and the return value is then -1 as well although nothing
  // failed. No CBN_SELCHANGE is sent for a change made this way, so the caller updates dependent
  // controls itself.
  int SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
  // Returns the index where the string landed. In a sorted list that is not necessarily the end,
  // so use the returned index for SetItemData. Negative results report failure.
  int AddString(const char* s) { return static_cast<int>(::SendMessageA(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s))); }
  int AddString(const char16_t* s) { return static_cast<int>(::SendMessageW(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s))); }
  // Puts the string exactly at i, even in a list with the sort style; -1 appends.
  int InsertString(int i, const char* s) {
    return static_cast<int>(::SendMessageA(m_hWnd, CB_INSERTSTRING, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s)));
  }
  int InsertString(int i, const char16_t* s) {
    return static_cast<int>(::SendMessageW(m_hWnd, CB_INSERTSTRING, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s)));
  }
  // Returns how many items remain. Later items move down by one, so a loop that deletes several
  // should run from the end.
  int DeleteString(UINT i) { return static_cast<int>(SendMessage(CB_DELETESTRING, i)); }
  void ResetContent() { SendMessage(CB_RESETCONTENT); }
  int GetLBTextLen(int i) const { return static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(i))); }
  // The control copies without knowing the buffer's size, so the buffer needs GetLBTextLen(i) + 1
  // characters. The CString overloads leave the sizing to the library.
  int GetLBText(int i, char* buffer) const {
    return static_cast<int>(::SendMessageA(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer)));
  }
  int GetLBText(int i, char16_t* buffer) const {
    return static_cast<int>(::SendMessageW(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer)));
  }
  void GetLBText(int i, CStringA& text) const;
  void GetLBText(int i, CStringW& text) const;
  // Matches a prefix, without regard to case, while FindStringExact wants the whole string. The
  // search starts after the given item and wraps around, so -1 searches from the top.
  int FindString(int after, const char* s) const {
    return static_cast<int>(::SendMessageA(m_hWnd, CB_FINDSTRING, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(s)));
  }
  int FindStringExact(int after, const char* s) const {
    return static_cast<int>(::SendMessageA(m_hWnd, CB_FINDSTRINGEXACT, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(s)));
  }
  int FindStringExact(int after, const char16_t* s) const {
    return static_cast<int>(::SendMessageW(m_hWnd, CB_FINDSTRINGEXACT, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(s)));
  }
  int SelectString(int after, const char* s) {
    return static_cast<int>(::SendMessageA(m_hWnd, CB_SELECTSTRING, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(s)));
  }
  // The value is whatever the program stored. Failure is reported as -1, so a stored -1 cannot be
  // told from an error.
  DWORD_PTR GetItemData(int i) const { return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(i))); }
  int SetItemData(int i, DWORD_PTR data) {
    return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(i), static_cast<LPARAM>(data)));
  }
  void ShowDropDown(BOOL show = TRUE) { SendMessage(CB_SHOWDROPDOWN, show); }
  BOOL LimitText(int count) { return static_cast<BOOL>(SendMessage(CB_LIMITTEXT, static_cast<WPARAM>(count))); }
};

class MFP_PLATFORM_API CListBox : public CWnd {
 public:
  int GetCount() const { return static_cast<int>(SendMessage(LB_GETCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(LB_GETCURSEL)); }
  int SetCurSel(int index) { return static_cast<int>(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(index))); }
  // The selection state of one item, needed for multiple-selection lists; GetCurSel is meant for
  // single-selection ones.
  int GetSel(int index) const { return static_cast<int>(SendMessage(LB_GETSEL, static_cast<WPARAM>(index))); }
  // The argument order is reversed against the other item messages: the flag goes in wParam and
  // the index in lParam. An index of -1 applies the flag to every item of a multiple-selection
  // list.
  int SetSel(int index, BOOL select = TRUE) { return static_cast<int>(SendMessage(LB_SETSEL, select, index)); }
  int GetSelCount() const { return static_cast<int>(SendMessage(LB_GETSELCOUNT)); }
  int AddString(const char* s) { return static_cast<int>(::SendMessageA(m_hWnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s))); }
  int AddString(const char16_t* s) { return static_cast<int>(::SendMessageW(m_hWnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s))); }
  int InsertString(int i, const char* s) {
    return static_cast<int>(::SendMessageA(m_hWnd, LB_INSERTSTRING, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s)));
  }
  int DeleteString(UINT i) { return static_cast<int>(SendMessage(LB_DELETESTRING, i)); }
  void ResetContent() { SendMessage(LB_RESETCONTENT); }
  int GetTextLen(int i) const { return static_cast<int>(SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(i))); }
  void GetText(int i, CStringA& text) const;
  void GetText(int i, CStringW& text) const;
  DWORD_PTR GetItemData(int i) const { return static_cast<DWORD_PTR>(SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(i))); }
  int SetItemData(int i, DWORD_PTR data) {
    return static_cast<int>(SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(i), static_cast<LPARAM>(data)));
  }
};

// Adds nothing to CWnd. The scroll message entries rely on that when they cast the pointer from
// FromHandle to this type.
class MFP_PLATFORM_API CScrollBar : public CWnd {};

class MFP_PLATFORM_API CProgressCtrl : public CWnd {
 public:
  using CWnd::Create;
  // Leaves out the class name and caption, which are fixed here. The using declaration above keeps
  // the longer inherited Create visible next to it.
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateEx(0, _T("msctls_progress32"), _T(""), style, rect, parent, id);
  }
  // Packs the lower limit in the low word and the upper one in the high word, so both must fit 16
  // bits; SetRange32 takes full integers.
  void SetRange(short lower, short upper) { SendMessage(PBM_SETRANGE, 0, MAKELONG(lower, upper)); }
  void SetRange32(int lower, int upper) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
  void GetRange(int& lower, int& upper) const {
    PBRANGE r{};
    // With a structure in lParam both limits are filled in. The TRUE in wParam only chooses which
    // limit is also the return value, which is not used here.
    SendMessage(PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&r));
    lower = r.iLow;
    upper = r.iHigh;
  }
  int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
  // This, OffsetPos and StepIt return the position before the change, not the new one.
  int SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
  int OffsetPos(int delta) { return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta))); }
  int SetStep(int step) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step))); }
  int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
  COLORREF SetBarColor(COLORREF c) { return static_cast<COLORREF>(SendMessage(PBM_SETBARCOLOR, 0, c)); }
  COLORREF SetBkColor(COLORREF c) { return static_cast<COLORREF>(SendMessage(PBM_SETBKCOLOR, 0, c)); }
};

class MFP_PLATFORM_API CSpinButtonCtrl : public CWnd {
 public:
  // The halves are the other way round than in the progress bar: upper goes in the low word and
  // lower in the high word. An upper limit below the lower one is allowed and reverses the
  // direction of the arrows.
  void SetRange(short lower, short upper) { SendMessage(UDM_SETRANGE, 0, MAKELONG(upper, lower)); }
  void SetRange32(int lower, int upper) { SendMessage(UDM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
  DWORD GetRange() const { return static_cast<DWORD>(SendMessage(UDM_GETRANGE)); }
  void GetRange32(int& lower, int& upper) const {
    // Both parameters carry pointers, so the control writes straight into the caller's variables.
    SendMessage(UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lower), reinterpret_cast<LPARAM>(&upper));
  }
  // Only the low 16 bits travel in each direction, and the SHORT cast restores the sign of the
  // previous position: 0xFFFB becomes -5. Use SetPos32 for values outside -32768 to 32767.
  int SetPos(int pos) { return static_cast<SHORT>(LOWORD(SendMessage(UDM_SETPOS, 0, MAKELONG(pos, 0)))); }
  int GetPos() const { return static_cast<int>(SendMessage(UDM_GETPOS)); }
  int SetPos32(int pos) { return static_cast<int>(SendMessage(UDM_SETPOS32, 0, pos)); }
  // Pass `error` when a failure matters: the control sets it to nonzero if the value could not be
  // read, for example because the buddy's text is not a number.
  int GetPos32(BOOL* error = nullptr) const { return static_cast<int>(SendMessage(UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(error))); }
  CWnd* SetBuddy(CWnd* buddy) {
    // A null buddy sends a zero handle, which removes the current one. The result is the previous
    // buddy.
    return FromHandle(HWND(static_cast<std::uint32_t>(SendMessage(UDM_SETBUDDY, buddy ? buddy->m_hWnd.value : 0))));
  }
  CWnd* GetBuddy() const { return FromHandle(HWND(static_cast<std::uint32_t>(SendMessage(UDM_GETBUDDY)))); }
  // The control accepts 10 for signed decimal or 16 for unsigned hexadecimal and returns the
  // previous base, or 0 if the new one is refused.
  int SetBase(int base) { return static_cast<int>(SendMessage(UDM_SETBASE, static_cast<WPARAM>(base))); }
  UINT GetBase() const { return static_cast<UINT>(SendMessage(UDM_GETBASE)); }
  BOOL SetAccel(int count, UDACCEL* accel) {
    return static_cast<BOOL>(SendMessage(UDM_SETACCEL, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(accel)));
  }
};

// ---- Menus ----
class MFP_PLATFORM_API CMenu {
 public:
  CMenu() = default;
  virtual ~CMenu();
  CMenu(const CMenu&) = delete;
  CMenu& operator=(const CMenu&) = delete;

  HMENU m_hMenu{};
  operator HMENU() const { return m_hMenu; }
  static CMenu* FromHandle(HMENU menu);
  // Overwrites the stored handle without destroying the menu it named, so call Detach or
  // DestroyMenu first on an object in use. Unlike CGdiObject::Attach, a null handle is stored as
  // well, which leaves the object empty and returns FALSE.
  BOOL Attach(HMENU menu) {
    m_hMenu = menu;
    return menu ? TRUE : FALSE;
  }
  HMENU Detach() {
    HMENU h = m_hMenu;
    m_hMenu = HMENU{};
    return h;
  }
  BOOL CreateMenu() { return Attach(::CreateMenu()); }
  BOOL CreatePopupMenu() { return Attach(::CreatePopupMenu()); }
  BOOL LoadMenu(UINT id) { return Attach(::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id))); }
  // Detaches first, so the object no longer holds the handle once the menu is gone and a second
  // call has nothing left to destroy. A menu set on a window is destroyed with that window; detach
  // it in that case.
  BOOL DestroyMenu() { return ::DestroyMenu(Detach()); }
  UINT GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }
  // Returns 0xFFFFFFFF for an item that opens a submenu, since such an item has no command id, and
  // 0 for a separator.
  UINT GetMenuItemID(int position) const { return ::GetMenuItemID(m_hMenu, position); }
  int GetMenuString(UINT item, char* buffer, int size, UINT flags) const {
    return ::GetMenuStringA(m_hMenu, item, buffer, size, flags);
  }
  int GetMenuString(UINT item, char16_t* buffer, int size, UINT flags) const {
    return ::GetMenuStringW(m_hMenu, item, buffer, size, flags);
  }
  CMenu* GetSubMenu(int position) const { return FromHandle(::GetSubMenu(m_hMenu, position)); }
  UINT GetMenuState(UINT item, UINT flags) const { return ::GetMenuState(m_hMenu, item, flags); }
  // The defaults allow AppendMenu(MF_SEPARATOR). The wide overload has no defaults, because a call
  // without text would otherwise be ambiguous between the two.
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const char* text = nullptr) { return ::AppendMenuA(m_hMenu, flags, id, text); }
  BOOL AppendMenu(UINT flags, UINT_PTR id, const char16_t* text) { return ::AppendMenuW(m_hMenu, flags, id, text); }
  BOOL InsertMenu(UINT position, UINT flags, UINT_PTR id = 0, const char* text = nullptr) {
    return ::InsertMenuA(m_hMenu, position, flags, id, text);
  }
  BOOL ModifyMenu(UINT position, UINT flags, UINT_PTR id = 0, const char* text = nullptr) {
    return ::ModifyMenuA(m_hMenu, position, flags, id, text);
  }
  BOOL ModifyMenu(UINT position, UINT flags, UINT_PTR id, const char16_t* text) {
    return ::ModifyMenuW(m_hMenu, position, flags, id, text);
  }
  // Also destroys the submenu of the deleted item. RemoveMenu only takes the item out, so a
  // submenu still in use through another object needs that one.
  BOOL DeleteMenu(UINT position, UINT flags) { return ::DeleteMenu(m_hMenu, position, flags); }
  BOOL RemoveMenu(UINT position, UINT flags) { return ::RemoveMenu(m_hMenu, position, flags); }
  UINT CheckMenuItem(UINT item, UINT check) { return ::CheckMenuItem(m_hMenu, item, check); }
  // Returns the previous state, or 0xFFFFFFFF when the item does not exist. As in CheckMenuItem,
  // MF_BYPOSITION in the flags makes `item` a zero-based position; otherwise it is a command id.
  UINT EnableMenuItem(UINT item, UINT enable) { return static_cast<UINT>(::EnableMenuItem(m_hMenu, item, enable)); }
};

// ---- Drawing ----
class CGdiObject;
class CBitmap;
class CBrush;
class CFont;
class CPen;
class CRgn;

class MFP_PLATFORM_API CGdiObject {
 public:
  CGdiObject() = default;
  virtual ~CGdiObject();
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;

  HGDIOBJ m_hObject{};
  operator HGDIOBJ() const { return m_hObject; }
  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  // Refuses null and keeps the old handle, so a failed Create call returns FALSE with the object
  // unchanged. A successful one replaces the stored handle without deleting the earlier object, so
  // call DeleteObject before creating again.
  BOOL Attach(HGDIOBJ object) {
    if (!object) return FALSE;
    m_hObject = object;
    return TRUE;
  }
  HGDIOBJ Detach() {
    HGDIOBJ h = m_hObject;
    m_hObject = HGDIOBJ{};
    return h;
  }
  // Detach clears the member before the system call, so a repeated call finds nothing and returns
  // FALSE. Select the object out of any DC first, since the system does not delete a pen, brush,
  // font or bitmap that is still selected.
  BOOL DeleteObject() { return m_hObject ? ::DeleteObject(Detach()) : FALSE; }
  // Uses the wide form, so a font fills in a LOGFONTW, whatever the module's character width.
  // Returns the number of bytes written, 0 on failure.
  int GetObject(int size, void* buffer) const { return ::GetObjectW(m_hObject, size, buffer); }
  // An object for a handle, of this thread, that never deletes it.
  static CGdiObject* FromHandle(HGDIOBJ object);
};

class MFP_PLATFORM_API CBrush : public CGdiObject {
 public:
  CBrush() = default;
  // A constructor cannot return the result; check the handle afterwards if creation may fail.
  explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
  BOOL CreateSolidBrush(COLORREF colour) { return Attach(HGDIOBJ(::CreateSolidBrush(colour))); }
  BOOL CreateHatchBrush(int index, COLORREF colour) { return Attach(HGDIOBJ(::CreateHatchBrush(index, colour))); }
  BOOL CreatePatternBrush(CBitmap* bitmap);
  // The handle is one of the system's shared brushes, not a new one made for this object.
  BOOL CreateSysColorBrush(int index) { return Attach(HGDIOBJ(::GetSysColorBrush(index))); }
  operator HBRUSH() const { return HBRUSH(m_hObject.value); }
  static CBrush* FromHandle(HBRUSH brush);
};

class MFP_PLATFORM_API CPen : public CGdiObject {
 public:
  CPen() = default;
  CPen(int style, int width, COLORREF colour) { CreatePen(style, width, colour); }
  BOOL CreatePen(int style, int width, COLORREF colour) { return Attach(HGDIOBJ(::CreatePen(style, width, colour))); }
  operator HPEN() const { return HPEN(m_hObject.value); }
  static CPen* FromHandle(HPEN pen);
};

class MFP_PLATFORM_API CFont : public CGdiObject {
 public:
  BOOL CreateFontIndirect(const LOGFONTA* font) { return Attach(HGDIOBJ(::CreateFontIndirectA(font))); }
  BOOL CreateFontIndirect(const LOGFONTW* font) { return Attach(HGDIOBJ(::CreateFontIndirectW(font))); }
  BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic, BYTE underline,
                  BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision, BYTE quality, BYTE pitch,
                  LPCTSTR face) {
    return Attach(HGDIOBJ(::CreateFont(height, width, escapement, orientation, weight, italic, underline, strikeOut,
                                       charSet, outPrecision, clipPrecision, quality, pitch, face)));
  }
  // A size in tenths of a point, at the screen's 96 dots per inch.
  BOOL CreatePointFont(int tenths, LPCTSTR face, CDC* = nullptr) {
    // The negative height asks for the character height without internal leading, which is what a
    // point size means. There are 720 tenths of a point in an inch, so 90 gives 90 * 96 / 720 = 12
    // pixels, and 100 gives 13.33, which MulDiv rounds to 13. The unnamed DC is not consulted.
    return CreateFont(-MulDiv(tenths, 96, 720), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
  }
  operator HFONT() const { return HFONT(m_hObject.value); }
  static CFont* FromHandle(HFONT font);
};

class MFP_PLATFORM_API CBitmap : public CGdiObject {
 public:
  BOOL CreateBitmap(int width, int height, UINT planes, UINT bits, const void* data) {
    return Attach(HGDIOBJ(::CreateBitmap(width, height, planes, bits, data)));
  }
  // Pass the DC of the target, not a fresh memory DC: that one holds a monochrome 1 by 1 bitmap,
  // and a bitmap compatible with it is monochrome too.
  BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
  int GetBitmap(BITMAP* bitmap) const { return GetObject(sizeof(BITMAP), bitmap); }
  operator HBITMAP() const { return HBITMAP(m_hObject.value); }
  static CBitmap* FromHandle(HBITMAP bitmap);
};

class MFP_PLATFORM_API CRgn : public CGdiObject {
 public:
  BOOL CreateRectRgn(int left, int top, int right, int bottom) {
    return Attach(HGDIOBJ(::CreateRectRgn(left, top, right, bottom)));
  }
  BOOL CreateRectRgnIndirect(LPCRECT rect) { return Attach(HGDIOBJ(::CreateRectRgnIndirect(rect))); }
  // Changes an existing region, so one of the Create calls must have succeeded before.
  void SetRectRgn(int left, int top, int right, int bottom) { ::SetRectRgn(*this, left, top, right, bottom); }
  void SetRectRgn(LPCRECT r) { ::SetRectRgn(*this, r->left, r->top, r->right, r->bottom); }
  // The result goes into this object's region, which must already exist; create it as an empty
  // rectangle if needed. `a` is dereferenced and may not be null, while `b` may be, for RGN_COPY,
  // which uses a single source.
  int CombineRgn(const CRgn* a, const CRgn* b, int mode) { return ::CombineRgn(*this, *a, b ? HRGN(*b) : HRGN{}, mode); }
  operator HRGN() const { return HRGN(m_hObject.value); }
};

class MFP_PLATFORM_API CDC {
 public:
  CDC() = default;
  virtual ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  HDC m_hDC{};
  operator HDC() const { return m_hDC; }
  HDC GetSafeHdc() const { return m_hDC; }
  // An object for a DC, of this thread, that never deletes it.
  static CDC* FromHandle(HDC dc);
  // Refuses null and leaves the held handle as it was, so CreateCompatibleDC reports failure
  // without losing an earlier DC. On success the earlier handle is overwritten, not released.
  BOOL Attach(HDC dc) {
    if (!dc) return FALSE;
    m_hDC = dc;
    return TRUE;
  }
  HDC Detach() {
    HDC h = m_hDC;
    m_hDC = HDC{};
    return h;
  }
  // A null dc gives a memory DC compatible with the screen. It starts with a 1 by 1 monochrome
  // bitmap, so select a bitmap of the needed size before drawing.
  BOOL CreateCompatibleDC(CDC* dc) { return Attach(::CreateCompatibleDC(dc ? dc->m_hDC : HDC{})); }
  // For DCs that were created. Those obtained with GetDC or BeginPaint go back through ReleaseDC
  // or EndPaint, which the classes at the end of this header pair up.
  BOOL DeleteDC() { return m_hDC ? ::DeleteDC(Detach()) : FALSE; }
  BOOL IsPrinting() const { return m_bPrinting; }
  int GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }
  int SaveDC() { return ::SaveDC(m_hDC); }
  // Accepts the number SaveDC returned, or a negative count relative to now: -1 restores the most
  // recent save.
  BOOL RestoreDC(int saved) { return ::RestoreDC(m_hDC, saved); }

  HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
  // The returned object wraps the bitmap that was selected before; select it again before deleting
  // the new one. A bitmap can be selected into only one memory DC at a time.
  CBitmap* SelectObject(CBitmap* b) { return CBitmap::FromHandle(HBITMAP(::SelectObject(m_hDC, b ? b->m_hObject : HGDIOBJ{}).value)); }
  CBrush* SelectObject(CBrush* b) { return CBrush::FromHandle(HBRUSH(::SelectObject(m_hDC, b ? b->m_hObject : HGDIOBJ{}).value)); }
  CFont* SelectObject(CFont* f) { return CFont::FromHandle(HFONT(::SelectObject(m_hDC, f ? f->m_hObject : HGDIOBJ{}).value)); }
  CPen* SelectObject(CPen* p) { return CPen::FromHandle(HPEN(::SelectObject(m_hDC, p ? p->m_hObject : HGDIOBJ{}).value)); }
  // Differs from the other overloads: it returns the kind of the resulting clip region as a
  // number, not a previous object. The DC copies the region, so the CRgn can be destroyed
  // afterwards, and null removes the clipping.
  int SelectObject(CRgn* region) { return ::SelectClipRgn(m_hDC, region ? HRGN(*region) : HRGN{}); }
  CGdiObject* SelectStockObject(int index) { return CGdiObject::FromHandle(::SelectObject(m_hDC, ::GetStockObject(index))); }

  CPoint SetWindowOrg(int x, int y) {
    // Receives the origin that was in force before, which the caller can pass back to undo the
    // change. It stays (0, 0) if the call fails.
    POINT p{};
    ::SetWindowOrgEx(m_hDC, x, y, &p);
    return p;
  }
  CPoint SetWindowOrg(POINT p) { return SetWindowOrg(p.x, p.y); }
  CPoint GetWindowOrg() const {
    POINT p{};
    ::GetWindowOrgEx(m_hDC, &p);
    return p;
  }
  CPoint SetViewportOrg(int x, int y) {
    POINT p{};
    ::SetViewportOrgEx(m_hDC, x, y, &p);
    return p;
  }
  CPoint OffsetViewportOrg(int dx, int dy) {
    POINT p{};
    ::OffsetViewportOrgEx(m_hDC, dx, dy, &p);
    return p;
  }

  BOOL BitBlt(int x, int y, int width, int height, CDC* source, int xs, int ys, DWORD rop) {
    // A null source passes a zero DC, which suits raster operations that do not read a source,
    // such as BLACKNESS.
    return ::BitBlt(m_hDC, x, y, width, height, source ? source->m_hDC : HDC{}, xs, ys, rop);
  }
  BOOL StretchBlt(int x, int y, int width, int height, CDC* source, int xs, int ys, int ws, int hs, DWORD rop) {
    return ::StretchBlt(m_hDC, x, y, width, height, source ? source->m_hDC : HDC{}, xs, ys, ws, hs, rop);
  }
  BOOL PatBlt(int x, int y, int width, int height, DWORD rop) { return ::PatBlt(m_hDC, x, y, width, height, rop); }
  // The rectangle in a colour, as the background colour of an opaque
  // ExtTextOut (which stays the DC's background colour).
  void FillSolidRect(LPCRECT rect, COLORREF colour) {
    ::SetBkColor(m_hDC, colour);
    ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, rect, nullptr, 0, nullptr);
  }
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF colour) {
    // The size is turned into the far edge: position (10, 20) with size (30, 40) fills {10, 20,
    // 40, 60}, without the pixels at x = 40 and y = 60.
    RECT r{x, y, x + cx, y + cy};
    FillSolidRect(&r, colour);
  }
  void FillRect(LPCRECT rect, CBrush* brush) { ::FillRect(m_hDC, rect, brush ? HBRUSH(*brush) : HBRUSH{}); }
  void FrameRect(LPCRECT rect, CBrush* brush) { ::FrameRect(m_hDC, rect, brush ? HBRUSH(*brush) : HBRUSH{}); }
  BOOL DrawEdge(LPRECT rect, UINT edge, UINT flags) { return ::DrawEdge(m_hDC, rect, edge, flags); }
  void DrawFocusRect(LPCRECT rect) { ::DrawFocusRect(m_hDC, rect); }
  BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
  BOOL DrawIcon(POINT p, HICON icon) { return ::DrawIcon(m_hDC, p.x, p.y, icon); }
  // Gives CLR_INVALID for a point outside the clip region, so do not treat the result as a colour
  // without checking.
  COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
  COLORREF SetPixel(int x, int y, COLORREF colour) { return ::SetPixel(m_hDC, x, y, colour); }

  int DrawText(const char* text, int count, LPRECT rect, UINT format) { return ::DrawTextA(m_hDC, text, count, rect, format); }
  int DrawText(const char16_t* text, int count, LPRECT rect, UINT format) {
    return ::DrawTextW(m_hDC, text, count, rect, format);
  }
  // Passes the stored length instead of -1, so the text is not searched for its end. With
  // DT_CALCRECT nothing is drawn and rect is resized to fit, which is why it is not const.
  int DrawText(const CStringA& text, LPRECT rect, UINT format) { return DrawText(text.GetString(), text.GetLength(), rect, format); }
  int DrawText(const CStringW& text, LPRECT rect, UINT format) { return DrawText(text.GetString(), text.GetLength(), rect, format); }
  BOOL TextOut(int x, int y, const CStringA& text) { return ::TextOutA(m_hDC, x, y, text, text.GetLength()); }
  BOOL TextOut(int x, int y, const CStringW& text) { return ::TextOutW(m_hDC, x, y, text, text.GetLength()); }
  // Measures a single line with the font currently selected, so select the font first; line breaks
  // are not taken into account.
  CSize GetTextExtent(const CStringA& text) const {
    SIZE s{};
    ::GetTextExtentPoint32A(m_hDC, text, text.GetLength(), &s);
    return s;
  }
  CSize GetTextExtent(const CStringW& text) const {
    SIZE s{};
    ::GetTextExtentPoint32W(m_hDC, text, text.GetLength(), &s);
    return s;
  }
  BOOL GetTextMetrics(TEXTMETRICA* tm) const { return ::GetTextMetricsA(m_hDC, tm); }
  BOOL GetTextMetrics(TEXTMETRICW* tm) const { return ::GetTextMetricsW(m_hDC, tm); }
  COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
  COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
  COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
  COLORREF GetBkColor() const { return ::GetBkColor(m_hDC); }
  // TRANSPARENT keeps the background behind text; OPAQUE fills it with the SetBkColor colour.
  // Returns the previous mode.
  int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
  int GetBkMode() const { return ::GetBkMode(m_hDC); }

  int SelectClipRgn(CRgn* region) { return ::SelectClipRgn(m_hDC, region ? HRGN(*region) : HRGN{}); }
  int IntersectClipRect(int l, int t, int r, int b) { return ::IntersectClipRect(m_hDC, l, t, r, b); }
  int IntersectClipRect(LPCRECT r) { return ::IntersectClipRect(m_hDC, r->left, r->top, r->right, r->bottom); }
  int ExcludeClipRect(int l, int t, int r, int b) { return ::ExcludeClipRect(m_hDC, l, t, r, b); }
  int ExcludeClipRect(LPCRECT r) { return ::ExcludeClipRect(m_hDC, r->left, r->top, r->right, r->bottom); }
  int GetClipBox(LPRECT box) const { return ::GetClipBox(m_hDC, box); }

 protected:
  // Nothing in CDC's own inline code sets this; it is protected so that a derived class can, and
  // IsPrinting reports it.
  BOOL m_bPrinting = FALSE;
};

// BeginPaint and EndPaint of a window.
class MFP_PLATFORM_API CPaintDC : public CDC {
 public:
  // For use while handling WM_PAINT: BeginPaint validates the update region, and without that the
  // system would keep sending the message. Call it once per message, because a second object would
  // find an empty region.
  explicit CPaintDC(CWnd* window);
  ~CPaintDC() override;
  // Filled in by BeginPaint and needed again by EndPaint. Its rcPaint member is the area to
  // redraw, so drawing can be limited to it.
  PAINTSTRUCT m_ps{};

 protected:
  // Kept because EndPaint needs the window as well as the paint structure.
  HWND m_hWnd;
};

// GetDC (the client area) and ReleaseDC.
class MFP_PLATFORM_API CClientDC : public CDC {
 public:
  // Meant as a local variable, so that the destructor gives the DC back on every path out of the
  // block. Drawing done this way is not repeated when the window is repainted.
  explicit CClientDC(CWnd* window);
  ~CClientDC() override;

 protected:
  HWND m_hWnd;
};

// GetWindowDC (the whole window) and ReleaseDC.
class MFP_PLATFORM_API CWindowDC : public CDC {
 public:
  // The origin is the window's top left corner, borders and caption included, so client
  // coordinates do not apply here.
  explicit CWindowDC(CWnd* window);
  ~CWindowDC() override;

 protected:
  HWND m_hWnd;
};
