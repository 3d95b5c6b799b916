// The edit class: a text box with a selection, a length limit, digits-only
// and read-only boxes, and the change notifications of typing.
#include <algorithm>

#include "platform/kernel/kernel.h"
#include "platform/user/controls.h"
#include "platform/user/paint.h"

namespace mfp::platform::user {
namespace {

// The selection ends may be in either order, as EM_SETSEL stores them as given; users of them take
// the smaller and larger. They can also outlast a shortened text, so they are clamped before they
// index it.
struct EditState : ControlState {
  int selStart = 0;
  int selEnd = 0;
  int limit = 0x7FFE;  // characters a user may type
  bool modified = false;
  char16_t password = 0;
  bool focused = false;
  // The whole text before the last replacement. Empty means there is nothing to undo.
  std::u16string undo;
};

std::u16string EditTextOf(const WindowPtr& w) {
  Guard lock(UserLock());
  return w->text;
}

// Only user changes set the modified flag here. The parent hears EN_UPDATE before EN_CHANGE.
void Changed(const WindowPtr& w, bool byUser) {
  auto& s = StateOf<EditState>(w);
  if (byUser) s.modified = true;
  Invalidate(w, nullptr, true, false);
  NotifyParent(w, EN_UPDATE);
  NotifyParent(w, EN_CHANGE);
}

void Clamp(EditState& s, int length) {
  s.selStart = std::clamp(s.selStart, 0, length);
  s.selEnd = std::clamp(s.selEnd, 0, length);
}

// Replaces the selection with `text`, as far as the limit allows; false
// when nothing could be put in.
bool ReplaceSelection(const WindowPtr& w, std::u16string text, bool byUser) {
  auto& s = StateOf<EditState>(w);
  std::u16string current = EditTextOf(w);
  Clamp(s, static_cast<int>(current.size()));
  int a = std::min(s.selStart, s.selEnd), b = std::max(s.selStart, s.selEnd);
  // Text about to be replaced makes room. With a limit of 10, a text of 9 and 2 selected, 10 - (9
  // - 2) leaves room for 3.
  std::size_t room = static_cast<std::size_t>(std::max(0, s.limit - (static_cast<int>(current.size()) - (b - a))));
  bool cut = text.size() > room;
  if (byUser && cut) text.resize(room);
  // Nothing would change, so the undo text is kept and no change is reported. A full box still
  // tells its parent EN_MAXTEXT.
  if (text.empty() && a == b) {
    if (cut) NotifyParent(w, EN_MAXTEXT);
    return false;
  }
  s.undo = current;
  current.replace(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a), text);
  StoreText(w, current);
  // The selection collapses to a caret just behind the inserted text.
  s.selStart = s.selEnd = a + static_cast<int>(text.size());
  Changed(w, byUser);
  if (cut) NotifyParent(w, EN_MAXTEXT);
  return true;
}

// Digits-only boxes refuse everything else, even a minus sign. Other boxes refuse control
// characters except the tab.
bool Accepts(const Window& w, char16_t c) {
  if (w.style & ES_NUMBER) return c >= u'0' && c <= u'9';
  return c >= 0x20 || c == u'\t';
}

// Changes only the letters A to Z; accented letters stay as typed.
char16_t Cased(const Window& w, char16_t c) {
  if ((w.style & ES_UPPERCASE) && c >= u'a' && c <= u'z') return static_cast<char16_t>(c - u'a' + u'A');
  if ((w.style & ES_LOWERCASE) && c >= u'A' && c <= u'Z') return static_cast<char16_t>(c - u'A' + u'a');
  return c;
}

// Only the pair "\r\n" breaks a line; either character alone stays in its line. There is always at
// least one line, and "ab\r\n" gives two, the second one empty.
std::vector<std::u16string> Lines(const std::u16string& text) {
  std::vector<std::u16string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      lines.emplace_back();
      ++i;
    } else {
      lines.back() += text[i];
    }
  }
  return lines;
}

template <bool W>
LRESULT CALLBACK EditProc(HWND hwnd, UINT m, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w) return 0;
  auto& s = StateOf<EditState>(w);
  const bool multiline = (w->style & ES_MULTILINE) != 0;
  const bool readOnly = (w->style & ES_READONLY) != 0;
  switch (m) {
    case WM_NCCREATE:
      if (w->style & ES_PASSWORD) s.password = u'*';
      return Default<W>(hwnd, m, wParam, lParam);
    case WM_GETDLGCODE:
      // These flags steer IsDialogMessage. A multiline box keeps Enter and Tab for itself, while a
      // single-line box leaves them to the dialog. DLGC_HASSETSEL makes the dialog select the text
      // when the focus arrives.
      return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS | (multiline ? DLGC_WANTALLKEYS : 0);
    case WM_SETTEXT: {
      LRESULT r = Default<W>(hwnd, m, wParam, lParam);
      s.selStart = s.selEnd = 0;
      s.modified = false;
      Invalidate(w, nullptr, true, false);
      // Only single-line boxes report text set by the program. The selection and the modified flag
      // are reset before the parent is told.
      if (!multiline) {
        NotifyParent(w, EN_UPDATE);
        NotifyParent(w, EN_CHANGE);
      }
      return r;
    }
    case WM_CHAR: {
      if (readOnly) return 0;
      char16_t c;
      if constexpr (W) {
        c = static_cast<char16_t>(wParam);
      } else {
        // The ANSI procedure receives one byte, which is converted to UTF-16 before the checks
        // below see it.
        char a = static_cast<char>(wParam & 0xFF);
        std::u16string wide = AnsiToUtf16(std::string_view(&a, 1));
        c = wide.empty() ? u'?' : wide[0];
      }
      if (c == u'\b') {
        std::u16string text = EditTextOf(w);
        Clamp(s, static_cast<int>(text.size()));
        // With no selection, Backspace first selects the character before the caret and then
        // deletes it like any selection. At position 0 there is nothing to delete.
        if (s.selStart == s.selEnd && s.selStart > 0) --s.selStart;
        ReplaceSelection(w, u"", true);
        return 0;
      }
      if (c == u'\r') {
        // A line break is stored as two characters, the form that Lines splits on. A single-line
        // box ignores Enter.
        if (multiline) ReplaceSelection(w, u"\r\n", true);
        return 0;
      }
      if (!Accepts(*w, c)) {
        MessageBeep(0);
        return 0;
      }
      ReplaceSelection(w, std::u16string(1, Cased(*w, c)), true);
      return 0;
    }
    case WM_KEYDOWN: {
      std::u16string text = EditTextOf(w);
      int n = static_cast<int>(text.size());
      Clamp(s, n);
      switch (wParam) {
        case VK_DELETE:
          if (readOnly) return 0;
          // With a bare caret, Delete takes the character after it, unless the caret is at the
          // end.
          if (s.selStart == s.selEnd && s.selEnd < n) ++s.selEnd;
          ReplaceSelection(w, u"", true);
          break;
        // The comparison counts as 0 or 1. A selection from 2 to 5 collapses to 2 without a
        // further step, while a caret at 3 moves to 2. VK_RIGHT mirrors this with 5 and 4.
        case VK_LEFT: s.selStart = s.selEnd = std::max(0, std::min(s.selStart, s.selEnd) - (s.selStart == s.selEnd)); break;
        case VK_RIGHT: s.selStart = s.selEnd = std::min(n, std::max(s.selStart, s.selEnd) + (s.selStart == s.selEnd)); break;
        case VK_HOME: s.selStart = s.selEnd = 0; break;
        case VK_END: s.selStart = s.selEnd = n; break;
        default: break;
      }
      Invalidate(w, nullptr, false, false);
      return 0;
    }
    case EM_GETSEL: {
      std::u16string text = EditTextOf(w);
      Clamp(s, static_cast<int>(text.size()));
      int a = std::min(s.selStart, s.selEnd), b = std::max(s.selStart, s.selEnd);
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(a);
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(b);
      // The return value has only 16 bits for each position, so larger ones come through only by
      // the two pointers.
      return MAKELONG(a, b);
    }
    case EM_SETSEL: {
      int n = static_cast<int>(EditTextOf(w).size());
      // Cast through LONG so that -1 is recognised in the wide message parameters.
      int a = static_cast<int>(static_cast<LONG>(wParam)), b = static_cast<int>(static_cast<LONG>(lParam));
      if (a == -1) {
        s.selStart = s.selEnd = n;  // no selection
      } else {
        // An end of -1 means the end of the text, so the pair 0, -1 selects everything.
        if (b == -1) b = n;
        s.selStart = a;
        s.selEnd = b;
        Clamp(s, n);
      }
      Invalidate(w, nullptr, false, false);
      return 0;
    }
    case EM_REPLACESEL:
      ReplaceSelection(w, TextParam<W>(lParam), false);
      if (wParam) s.modified = true;
      return 0;
    case EM_LIMITTEXT:
      // Zero asks for the largest limit, not for an empty box.
      s.limit = wParam ? static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFE)) : 0x7FFFFFFE;
      return 0;
    case EM_GETLIMITTEXT:
      return s.limit;
    case EM_GETMODIFY:
      return s.modified ? TRUE : FALSE;
    case EM_SETMODIFY:
      s.modified = wParam != 0;
      return 0;
    case EM_SETREADONLY: {
      Guard lock(UserLock());
      if (wParam) {
        w->style |= ES_READONLY;
      } else {
        w->style &= ~ES_READONLY;
      }
      return TRUE;
    }
    case EM_SETPASSWORDCHAR:
      s.password = static_cast<char16_t>(wParam);
      Invalidate(w, nullptr, true, false);
      return 0;
    case EM_CANUNDO:
      return s.undo.empty() ? FALSE : TRUE;
    case EM_UNDO:
      if (s.undo.empty()) return FALSE;
      StoreText(w, s.undo);
      // Undo goes back one step only. Clearing the saved text makes a second EM_UNDO return FALSE.
      s.undo.clear();
      Changed(w, true);
      return TRUE;
    case EM_GETLINECOUNT:
      return multiline ? static_cast<LRESULT>(Lines(EditTextOf(w)).size()) : 1;
    case EM_LINEINDEX: {
      auto lines = Lines(EditTextOf(w));
      int line = static_cast<int>(static_cast<LONG>(wParam));
      if (line < 0) line = 0;
      if (static_cast<std::size_t>(line) >= lines.size()) return -1;
      LRESULT index = 0;
      for (int i = 0; i < line; ++i) index += static_cast<LRESULT>(lines[static_cast<std::size_t>(i)].size()) + 2;
      return index;
    }
    case EM_LINELENGTH: {
      auto lines = Lines(EditTextOf(w));
      LONG at = static_cast<LONG>(wParam);
      LRESULT index = 0;
      for (auto& line : lines) {
        LRESULT end = index + static_cast<LRESULT>(line.size());
        // The wParam is a character position, not a line number. In "ab\r\ncde", position 5 is
        // past the first line's end at 2 and within the second's at 7, so the answer is 3.
        if (at < 0 || at <= end) return static_cast<LRESULT>(TextLength<W>(line));
        index = end + 2;
      }
      return 0;
    }
    case EM_GETLINE: {
      auto lines = Lines(EditTextOf(w));
      if (!lParam || wParam >= lines.size()) return 0;
      // The first word of the caller's buffer holds its size and must be read before the copy
      // overwrites it. The copied line gets no terminator, so the caller relies on the returned
      // count.
      WORD size = *reinterpret_cast<const WORD*>(lParam);
      std::u16string& line = lines[wParam];
      if constexpr (W) {
        std::size_t n = std::min<std::size_t>(line.size(), size);
        std::copy_n(line.data(), n, reinterpret_cast<char16_t*>(lParam));
        return static_cast<LRESULT>(n);
      } else {
        std::string a = Utf16ToAnsi(line);
        std::size_t n = std::min<std::size_t>(a.size(), size);
        std::copy_n(a.data(), n, reinterpret_cast<char*>(lParam));
        return static_cast<LRESULT>(n);
      }
    }
    case 0x0300:  // WM_CUT
    case 0x0303:  // WM_CLEAR
      if (!readOnly) ReplaceSelection(w, u"", true);
      return 0;
    case 0x0301:  // WM_COPY
    case 0x0302:  // WM_PASTE: no clipboard on this machine
      return 0;
    case WM_SETFOCUS:
      s.focused = true;
      Invalidate(w, nullptr, false, false);
      NotifyParent(w, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s.focused = false;
      Invalidate(w, nullptr, false, false);
      NotifyParent(w, EN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
      if (GetFocus() != hwnd) SetFocus(hwnd);
      return 0;
    case WM_ENABLE:
      Invalidate(w, nullptr, true, false);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      PaintControl(hwnd, [&](HDC dc) {
        // Without the focus both ends are passed as -1, so the stored selection isn't handed to
        // the drawing but is still there when the focus returns.
        DrawEdit(hwnd, dc, s.password, s.focused ? std::min(s.selStart, s.selEnd) : -1,
                 s.focused ? std::max(s.selStart, s.selEnd) : -1);
      });
      return 0;
    default:
      return Default<W>(hwnd, m, wParam, lParam);
  }
}

}  // namespace

const ProcPair kEditProcs{&EditProc<false>, &EditProc<true>};

// Goes through the same messages as real typing, so the length limit, the digits check, the case
// change and the parent's notifications all apply. A read-only box keeps its text.
void TypeIntoEdit(HWND hwnd, std::u16string_view text) {
  SetFocus(hwnd);
  SendMessageW(hwnd, EM_SETSEL, 0, -1);
  SendMessageW(hwnd, WM_CHAR, VK_BACK, 0);  // the selection goes, as a user's first key would take it
  // A line feed is sent as a carriage return, because that is the character the WM_CHAR handler
  // takes for Enter.
  for (char16_t c : text) SendMessageW(hwnd, WM_CHAR, c == u'\n' ? u'\r' : c, 1);
}

}  // namespace mfp::platform::user
