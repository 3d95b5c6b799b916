// Window procedures: the calls with text conversion between ANSI and
// UTF-16 procedures, the handles of procedures of the other character set,
// and the default window procedure.
#include <algorithm>
#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/user/commctrl.h"
#include "platform/user/controls.h"
#include "platform/user/user_internal.h"

namespace mfp::platform::user {
namespace {

// A procedure of the other character set, handed out by GetWindowLongPtr as
// a value that only CallWindowProc and SetWindowLongPtr understand.
struct Thunk {
  // The real procedure; CallProc and SetProc swap it in before anything is called or stored.
  WNDPROC proc;
  // The character set the procedure expects, which overrides whatever set the caller assumed for
  // the handle.
  bool unicode;
};
// All sixteen top bits set mark a handle; the low 48 bits hold the table index plus one. This
// relies on 64-bit pointers and on real procedures not living at such addresses.
constexpr std::uintptr_t kThunkTag = 0xFFFF000000000000ull;

// Entries are appended and not removed here, so an index inside a handle stays valid. The vector
// is read and grown under UserLock, and it is not destroyed at exit.
std::vector<Thunk>& Thunks() {
  static auto* thunks = new std::vector<Thunk>;
  return *thunks;
}

bool IsThunk(WNDPROC p) { return (reinterpret_cast<std::uintptr_t>(p) & kThunkTag) == kThunkTag; }

// Undoes the index plus one: 0xFFFF000000000002 gives index 1, the second entry. A bare tag wraps
// to a huge index and fails the range check. The entry is returned by value, so it can be used
// after the lock is released.
std::optional<Thunk> ResolveThunk(WNDPROC p) {
  if (!IsThunk(p)) return std::nullopt;
  std::size_t index = (reinterpret_cast<std::uintptr_t>(p) & ~kThunkTag) - 1;
  Guard lock(UserLock());
  if (index >= Thunks().size()) return std::nullopt;
  return Thunks()[index];
}

WNDPROC MakeThunk(WNDPROC proc, bool unicode) {
  Guard lock(UserLock());
  auto& thunks = Thunks();
  // Reusing the entry of an equal pair keeps the table from growing with each query and gives the
  // same procedure the same handle every time.
  for (std::size_t i = 0; i < thunks.size(); ++i) {
    if (thunks[i].proc == proc && thunks[i].unicode == unicode) return reinterpret_cast<WNDPROC>(kThunkTag | (i + 1));
  }
  thunks.push_back({proc, unicode});
  // After the push the size equals the new index plus one, so the first handle is
  // 0xFFFF000000000001.
  return reinterpret_cast<WNDPROC>(kThunkTag | thunks.size());
}

// Writes `unicode` on a match alone, so callers set their fallback beforehand.
const ProcPair* BuiltinOf(WNDPROC p, bool* unicode) {
  for (const ProcPair* pair : BuiltinProcPairs()) {
    if (pair->ansi == p || pair->wide == p) {
      *unicode = pair->wide == p;
      return pair;
    }
  }
  return nullptr;
}

}  // namespace

// Messages whose lParam points to text going into the procedure. CallProc converts these in one
// common step; text coming back out needs a buffer and has its own cases there.
bool CarriesTextIn(UINT m) {
  switch (m) {
    case WM_SETTEXT:
    case CB_ADDSTRING:
    case CB_INSERTSTRING:
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
    case CB_SELECTSTRING:
    case CB_DIR:
    case LB_ADDSTRING:
    case LB_INSERTSTRING:
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
    case LB_SELECTSTRING:
    case LB_DIR:
    case EM_REPLACESEL:
      return true;
    default:
      return false;
  }
}

namespace {

// List items are strings unless an owner-drawn list keeps data instead.
bool ItemsAreText(HWND hwnd, UINT m) {
  auto w = Find(hwnd);
  // With no window to ask for a style, the item is treated as text.
  if (!w) return true;
  Guard lock(UserLock());
  // Combo boxes and list boxes have different style bits for the same question, so the message
  // range decides which set is tested.
  if (m >= CB_GETEDITSEL && m <= CB_INITSTORAGE) {
    // Without the HASSTRINGS style an owner-drawn control stores the lParam value itself.
    // Converting it would read an arbitrary number as a string pointer.
    return !(w->style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) || (w->style & CBS_HASSTRINGS);
  }
  if (m >= LB_ADDSTRING && m <= LB_FINDSTRINGEXACT) {
    return !(w->style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) || (w->style & LBS_HASSTRINGS);
  }
  // Messages outside the list ranges, such as WM_SETTEXT and EM_REPLACESEL, carry text whatever
  // the style.
  return true;
}

std::u16string ParamText(LPARAM lParam, bool unicode) {
  if (!lParam) return {};
  return unicode ? std::u16string(reinterpret_cast<const char16_t*>(lParam))
                 : AnsiToUtf16(reinterpret_cast<const char*>(lParam));
}

// Copies text into a caller's buffer of `size` characters of its set.
LRESULT PutParamText(std::u16string_view text, LPARAM buffer, std::size_t size, bool unicode) {
  // Without a buffer or any room nothing is written and the count is 0.
  if (!buffer || size == 0) return 0;
  if (unicode) return static_cast<LRESULT>(CopyTruncated<char16_t>(text, reinterpret_cast<char16_t*>(buffer), size));
  std::string a = Utf16ToAnsi(text);
  return static_cast<LRESULT>(CopyTruncated<char>(a, reinterpret_cast<char*>(buffer), size));
}

LRESULT Raw(WNDPROC proc, HWND hwnd, UINT m, WPARAM w, LPARAM l) { return proc ? proc(hwnd, m, w, l) : 0; }

}  // namespace

// A built-in control has a real procedure for each set, so the caller gets the matching one
// directly. Otherwise the plain pointer goes out when the sets agree, and a handle when they
// differ: a wide query on an ANSI window gets a handle that remembers the procedure is ANSI.
WNDPROC ProcForCaller(const Window& w, bool unicode) {
  if (w.builtin) return unicode ? w.builtin->wide : w.builtin->ansi;
  if (w.unicode == unicode) return w.proc;
  return MakeThunk(w.proc, w.unicode);
}

void SetProc(Window& w, WNDPROC proc, bool unicode) {
  // Handles are unwrapped first, so a value obtained from ProcForCaller and set back later
  // restores the original procedure with its own set, not the set of the function used to store
  // it.
  if (auto thunk = ResolveThunk(proc)) {
    proc = thunk->proc;
    unicode = thunk->unicode;
  }
  bool builtinUnicode = unicode;
  if (const ProcPair* pair = BuiltinOf(proc, &builtinUnicode)) {
    // For a built-in the set follows which half of the pair was given: the wide half makes the
    // window Unicode even when set through an ANSI call.
    w.builtin = pair;
    w.proc = proc;
    w.unicode = builtinUnicode;
    return;
  }
  // Must be cleared when subclassing a built-in, or ProcForCaller would go on returning the
  // built-in pair instead of the new procedure.
  w.builtin = nullptr;
  w.proc = proc;
  w.unicode = unicode;
}

// Judges by message number alone, so an item message counts as carrying a pointer even when an
// owner-drawn list keeps plain data in lParam.
bool CarriesPointer(UINT m) {
  if (CarriesTextIn(m)) return true;
  switch (m) {
    case WM_GETTEXT:
    case WM_COPYDATA:
    case WM_CREATE:
    case WM_NCCREATE:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_COMPAREITEM:
    case WM_DELETEITEM:
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
    case WM_GETMINMAXINFO:
    case WM_NCCALCSIZE:
    case WM_STYLECHANGING:
    case WM_STYLECHANGED:
    case WM_HELP:
    case CB_GETLBTEXT:
    case CB_GETEDITSEL:
    case CB_GETDROPPEDCONTROLRECT:
    case LB_GETTEXT:
    case LB_GETITEMRECT:
    case LB_GETSELITEMS:
    case EM_GETSEL:
    case EM_GETRECT:
    case EM_GETLINE:
      return true;
    default:
      return false;
  }
}

LRESULT CallProc(WNDPROC proc, bool procUnicode, HWND hwnd, UINT m, WPARAM wParam, LPARAM lParam,
                 bool callerUnicode) {
  // A handle is not a callable address, so it is unwrapped before any call, and its recorded set
  // replaces procUnicode.
  if (auto thunk = ResolveThunk(proc)) {
    proc = thunk->proc;
    procUnicode = thunk->unicode;
  }
  // When both sides use the same set the parameters pass through untouched; a null procedure
  // yields 0 from Raw.
  if (procUnicode == callerUnicode || !proc) return Raw(proc, hwnd, m, wParam, lParam);
  if (CarriesTextIn(m) && lParam && ItemsAreText(hwnd, m)) {
    // UTF-16 is the middle form for both directions. The converted string lives until this call
    // returns, so a procedure that wants to keep the text must copy it.
    std::u16string text = ParamText(lParam, callerUnicode);
    if (procUnicode) return Raw(proc, hwnd, m, wParam, reinterpret_cast<LPARAM>(text.c_str()));
    std::string a = Utf16ToAnsi(text);
    return Raw(proc, hwnd, m, wParam, reinterpret_cast<LPARAM>(a.c_str()));
  }
  switch (m) {
    case WM_NCCREATE:
    case WM_CREATE: {
      if (!lParam) break;
      if (procUnicode) {
        const auto& a = *reinterpret_cast<const CREATESTRUCTA*>(lParam);
        std::u16string name = a.lpszName ? AnsiToUtf16(a.lpszName) : std::u16string();
        // A class given as an atom is a small number, not a string address, so it is not read and
        // the procedure sees an empty class name.
        std::u16string cls = a.lpszClass && !IS_INTRESOURCE(a.lpszClass) ? AnsiToUtf16(a.lpszClass) : std::u16string();
        // The initialisers follow the field order of CREATESTRUCT, with cy before cx and y before
        // x. lpCreateParams passes unchanged, a null title stays null, and changes the procedure
        // makes to this copy do not reach the caller's structure.
        CREATESTRUCTW w{a.lpCreateParams, a.hInstance, a.hMenu, a.hwndParent, a.cy, a.cx, a.y, a.x, a.style,
                        a.lpszName ? name.c_str() : nullptr, cls.c_str(), a.dwExStyle};
        return Raw(proc, hwnd, m, wParam, reinterpret_cast<LPARAM>(&w));
      }
      const auto& w = *reinterpret_cast<const CREATESTRUCTW*>(lParam);
      std::string name = w.lpszName ? Utf16ToAnsi(w.lpszName) : std::string();
      std::string cls = w.lpszClass && !IS_INTRESOURCE(w.lpszClass) ? Utf16ToAnsi(w.lpszClass) : std::string();
      CREATESTRUCTA a{w.lpCreateParams, w.hInstance, w.hMenu, w.hwndParent, w.cy, w.cx, w.y, w.x, w.style,
                      w.lpszName ? name.c_str() : nullptr, cls.c_str(), w.dwExStyle};
      return Raw(proc, hwnd, m, wParam, reinterpret_cast<LPARAM>(&a));
    }
    case WM_GETTEXT: {
      if (!lParam || wParam == 0) break;
      // Room for every character of the caller's buffer in the procedure's set.
      std::size_t room = procUnicode ? wParam : wParam * 3 + 1;
      std::u16string text;
      if (procUnicode) {
        // The extra zeroed character keeps the text terminated even if the procedure fills all the
        // room it was told about.
        std::u16string buffer(room + 1, u'\0');
        Raw(proc, hwnd, m, room, reinterpret_cast<LPARAM>(buffer.data()));
        text = buffer.c_str();
      } else {
        std::string buffer(room + 1, '\0');
        Raw(proc, hwnd, m, room, reinterpret_cast<LPARAM>(buffer.data()));
        text = AnsiToUtf16(buffer.c_str());
      }
      // The result is the count for the caller's buffer and set, not the number the procedure
      // returned. For a wide caller with 10 characters and an ANSI procedure, room is 31 bytes,
      // and the converted text is then cut to fit 10.
      return PutParamText(text, lParam, wParam, callerUnicode);
    }
    case CB_GETLBTEXT:
    case LB_GETTEXT: {
      if (!lParam || !ItemsAreText(hwnd, m)) break;
      // The message carries no buffer size, so the length is asked of the same procedure first, in
      // its own units. A negative answer is the control's error code and goes back as it is.
      LRESULT length = Raw(proc, hwnd, m == CB_GETLBTEXT ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, wParam, 0);
      if (length < 0) return length;
      std::size_t room = static_cast<std::size_t>(length) + 1;
      std::u16string text;
      if (procUnicode) {
        std::u16string buffer(room + 1, u'\0');
        LRESULT r = Raw(proc, hwnd, m, wParam, reinterpret_cast<LPARAM>(buffer.data()));
        if (r < 0) return r;
        text = buffer.c_str();
      } else {
        std::string buffer(room + 1, '\0');
        LRESULT r = Raw(proc, hwnd, m, wParam, reinterpret_cast<LPARAM>(buffer.data()));
        if (r < 0) return r;
        text = AnsiToUtf16(buffer.c_str());
      }
      // The caller made room for the length it was told plus the NUL.
      std::size_t size = callerUnicode ? text.size() + 1 : Utf16ToAnsi(text).size() + 1;
      return PutParamText(text, lParam, size, callerUnicode);
    }
    case EM_GETLINE: {
      if (!lParam) break;
      WORD size;
      // On input the first WORD of the buffer holds its capacity in characters; it must be read
      // before text overwrites it.
      std::memcpy(&size, reinterpret_cast<void*>(lParam), sizeof size);
      std::u16string text;
      if (procUnicode) {
        std::u16string buffer(std::max<std::size_t>(size, 1) + 1, u'\0');
        std::memcpy(buffer.data(), &size, sizeof size);
        LRESULT n = Raw(proc, hwnd, m, wParam, reinterpret_cast<LPARAM>(buffer.data()));
        text.assign(buffer.data(), static_cast<std::size_t>(std::max<LRESULT>(0, n)));
      } else {
        // Three bytes are allowed per wide character, with a minimum that leaves room for the size
        // WORD. A size of 80 gives 241 bytes and announces 240; a size of 30000 gives 90001 bytes,
        // but the WORD can announce no more than 65535.
        std::string buffer(std::max<std::size_t>(size, 2) * 3 + 1, '\0');
        WORD big = static_cast<WORD>(std::min<std::size_t>(buffer.size() - 1, 0xFFFF));
        std::memcpy(buffer.data(), &big, sizeof big);
        LRESULT n = Raw(proc, hwnd, m, wParam, reinterpret_cast<LPARAM>(buffer.data()));
        text = AnsiToUtf16(std::string_view(buffer.data(), static_cast<std::size_t>(std::max<LRESULT>(0, n))));
      }
      // EM_GETLINE copies no NUL.
      if (callerUnicode) {
        // Clipped to the capacity the caller announced, since conversion can change the length.
        std::size_t n = std::min<std::size_t>(text.size(), size);
        std::memcpy(reinterpret_cast<char16_t*>(lParam), text.data(), n * sizeof(char16_t));
        return static_cast<LRESULT>(n);
      }
      std::string a = Utf16ToAnsi(text);
      std::size_t n = std::min<std::size_t>(a.size(), size);
      std::memcpy(reinterpret_cast<char*>(lParam), a.data(), n);
      return static_cast<LRESULT>(n);
    }
    case WM_CHAR:
    case WM_SYSCHAR: {
      if (procUnicode) {
        char c = static_cast<char>(wParam & 0xFF);
        std::u16string w = AnsiToUtf16(std::string_view(&c, 1));
        return Raw(proc, hwnd, m, w.empty() ? wParam : w[0], lParam);
      }
      char16_t c = static_cast<char16_t>(wParam);
      std::string a = Utf16ToAnsi(std::u16string_view(&c, 1));
      // The unsigned cast stops sign extension: byte 0xE9 must arrive as 0xE9, not as a huge
      // WPARAM. A character that converts to nothing becomes a question mark.
      return Raw(proc, hwnd, m, a.empty() ? WPARAM('?') : static_cast<unsigned char>(a[0]), lParam);
    }
    default:
      break;
  }
  return Raw(proc, hwnd, m, wParam, lParam);
}

LRESULT Deliver(HWND hwnd, UINT m, WPARAM wParam, LPARAM lParam, bool callerUnicode) {
  auto w = Find(hwnd);
  if (!w) return 0;
  // The two internal job messages are run here and do not reach the window's procedure.
  if (m == kRunOnThread) {
    // The sender keeps ownership of this job and gets its result; the posted job below is owned by
    // the message and is deleted after it runs.
    auto* job = reinterpret_cast<std::function<LRESULT()>*>(lParam);
    return job ? (*job)() : 0;
  }
  if (m == kRunPostedJob) {
    std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(lParam));
    if (job) (*job)();
    return 0;
  }
  WNDPROC proc;
  bool unicode;
  {
    // Procedure and set are copied together so they match, and the lock is released before the
    // call because the procedure may run arbitrary code. A subclass set meanwhile takes effect
    // with the next message.
    Guard lock(UserLock());
    proc = w->proc;
    unicode = w->unicode;
  }
  return CallProc(proc, unicode, hwnd, m, wParam, lParam, callerUnicode);
}

// Default handling for both sets; `unicode` tells how text behind lParam is encoded, while the
// window itself stores UTF-16.
LRESULT DefaultProc(HWND hwnd, UINT m, WPARAM wParam, LPARAM lParam, bool unicode) {
  auto w = Find(hwnd);
  if (!w) return 0;
  if (IsControlColourMessage(m)) return ControlColour(m, wParam);
  switch (m) {
    case WM_NCCREATE: {
      if (lParam) {
        LPCVOID name = unicode ? static_cast<LPCVOID>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpszName)
                               : static_cast<LPCVOID>(reinterpret_cast<const CREATESTRUCTA*>(lParam)->lpszName);
        if (name && !IS_INTRESOURCE(name)) StoreText(w, ParamText(reinterpret_cast<LPARAM>(name), unicode));
      }
      // A zero answer to WM_NCCREATE would abort the window's creation.
      return TRUE;
    }
    case WM_SETTEXT:
      StoreText(w, ParamText(lParam, unicode));
      // The title is part of a top-level window's frame, so the frame has to be drawn again.
      if (IsTopLevel(*w)) {
        Guard lock(UserLock());
        w->needsFrame = true;
      }
      return TRUE;
    case WM_GETTEXT: {
      std::u16string text;
      {
        Guard lock(UserLock());
        text = w->text;
      }
      return PutParamText(text, lParam, wParam, unicode);
    }
    case WM_GETTEXTLENGTH: {
      Guard lock(UserLock());
      // The ANSI length is counted after conversion, as it can differ from the number of UTF-16
      // units.
      return static_cast<LRESULT>(unicode ? w->text.size() : Utf16ToAnsi(w->text).size());
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are reserved for the system, so 0xF063 must still
      // match SC_CLOSE, 0xF060.
      switch (wParam & 0xFFF0) {
        // Goes through WM_CLOSE rather than destroying directly, so the window's own procedure can
        // refuse or ask first.
        case SC_CLOSE: SendMessageW(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        default: break;
      }
      return 0;
    case WM_PAINT:
      DefaultPaint(hwnd);
      return 0;
    case WM_ERASEBKGND:
    case WM_ICONERASEBKGND:
      return EraseWithClassBrush(hwnd, wParam);
    case WM_WINDOWPOSCHANGED: {
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!pos) return 0;
      // The flags say what did not change, so a clear bit means the size or position is reported.
      // WM_SIZE goes out before WM_MOVE.
      if (!(pos->flags & SWP_NOSIZE)) {
        RECT c = ClientRectOf(*w);
        UINT kind = w->iconic ? SIZE_MINIMIZED : w->zoomed ? SIZE_MAXIMIZED : SIZE_RESTORED;
        SendMessageW(hwnd, WM_SIZE, kind, MAKELONG(c.right, c.bottom));
      }
      if (!(pos->flags & SWP_NOMOVE)) {
        POINT o = ClientOriginOnScreen(*w);
        // A child reports its position relative to the parent's client area: origin (130, 90)
        // under a parent at (100, 50) gives (30, 40).
        if (w->parent) {
          if (auto p = Find(w->parent)) {
            POINT po = ClientOriginOnScreen(*p);
            o.x -= po.x;
            o.y -= po.y;
          }
        }
        SendMessageW(hwnd, WM_MOVE, 0, MAKELONG(o.x, o.y));
      }
      return 0;
    }
    case WM_SETFONT: {
      {
        Guard lock(UserLock());
        w->font = HFONT(static_cast<std::uint32_t>(wParam));
      }
      // The low word of lParam asks for a redraw; the lock is already released at this point.
      if (LOWORD(lParam)) Invalidate(w, nullptr, true, false);
      return 0;
    }
    case WM_GETFONT: {
      Guard lock(UserLock());
      return static_cast<LRESULT>(w->font.value);
    }
    case WM_SETICON: {
      Guard lock(UserLock());
      // Any kind other than ICON_BIG uses the small slot. The previous handle is returned and not
      // destroyed here.
      HICON& slot = wParam == ICON_BIG ? w->iconBig : w->iconSmall;
      HICON old = slot;
      slot = HICON(static_cast<std::uint32_t>(lParam));
      w->needsFrame = true;
      return static_cast<LRESULT>(old.value);
    }
    case WM_GETICON: {
      Guard lock(UserLock());
      return static_cast<LRESULT>((wParam == ICON_BIG ? w->iconBig : w->iconSmall).value);
    }
    case WM_NCHITTEST: return 1;  // HTCLIENT
    case WM_MOUSEACTIVATE: return 1;  // MA_ACTIVATE
    case WM_NOTIFYFORMAT: return unicode ? 2 : 1;  // NFR_UNICODE, NFR_ANSI
    case WM_QUERYOPEN:
    case WM_QUERYENDSESSION: return TRUE;
    case WM_PRINTCLIENT: return 0;
    default: return 0;
  }
}

}  // namespace mfp::platform::user

using namespace mfp::platform;
using namespace mfp::platform::user;

extern "C" {

LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT m, WPARAM w, LPARAM l) {
  bool unicode = false;
  // A built-in is called through its ANSI half even if the wide one was passed, so no text
  // conversion is needed.
  if (const ProcPair* pair = BuiltinOf(proc, &unicode)) return pair->ansi(hwnd, m, w, l);
  return CallProc(proc, false, hwnd, m, w, l, false);
}

LRESULT WINAPI CallWindowProcW(WNDPROC proc, HWND hwnd, UINT m, WPARAM w, LPARAM l) {
  bool unicode = true;
  if (const ProcPair* pair = BuiltinOf(proc, &unicode)) return pair->wide(hwnd, m, w, l);
  // Both sets are given as wide, so CallProc converts just when the value is a handle to an ANSI
  // procedure.
  return CallProc(proc, true, hwnd, m, w, l, true);
}

LRESULT WINAPI DefWindowProcA(HWND h, UINT m, WPARAM w, LPARAM l) { return DefaultProc(h, m, w, l, false); }
LRESULT WINAPI DefWindowProcW(HWND h, UINT m, WPARAM w, LPARAM l) { return DefaultProc(h, m, w, l, true); }

}  // extern "C"
