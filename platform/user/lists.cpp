// The combo box and list box classes: a list of texts with item data and a
// selection (one, or several in a multiple-selection list box).
#include <algorithm>

#include "platform/kernel/kernel.h"
#include "platform/user/controls.h"
#include "platform/user/paint.h"
#include "platform/user/script.h"

namespace mfp::platform::user {
namespace {

// Keeps the items and selection of combo boxes and list boxes and answers their messages.
// ComboProc and ListProc first offer each message to ListMessage, which translates list box
// messages to their combo box equivalents so that both classes share one implementation; what it
// declines is handled by the class's own switch or by Default. Both work on the window's
// ListState, where current is the selected index or -1. Changes made by message do not notify the
// parent, so ChooseListItem, which acts as a user would, sends the notifications itself.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Finds an item from the one after `start` on, wrapping round; exact: the
// whole text, else its beginning, without regard to case.
int FindItem(const ListState& s, int start, std::u16string_view text, bool exact) {
  int n = static_cast<int>(s.items.size());
  if (n == 0) return -1;
  // A start of -1 or past the end begins at item 0. With three items and start 1 the order is 2,
  // 0, 1: the start item is tried last, so it is found again if nothing else matches.
  int first = start < 0 || start >= n ? 0 : start + 1;
  for (int k = 0; k < n; ++k) {
    int i = (first + k) % n;
    const auto& item = s.items[static_cast<std::size_t>(i)].text;
    if (exact ? EqualsNoCase(item, text) : StartsWithNoCase(item, text)) return i;
  }
  return -1;
}

// The two classes use different style bits for sorting, so the caller has to say which class the
// window is.
bool Sorted(const Window& w, bool combo) { return (w.style & (combo ? CBS_SORT : LBS_SORT)) != 0; }

// An owner-drawn control without the has-strings style stores only a caller's value for each item,
// and its text stays empty.
bool HasStrings(const Window& w, bool combo) {
  if (combo) return !(w.style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) || (w.style & CBS_HASSTRINGS);
  return !(w.style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) || (w.style & LBS_HASSTRINGS);
}

// The text a drop-down list combo box shows is its current item.
void ShowCurrent(const WindowPtr& w, ListState& s, bool combo) {
  if (combo) {
    std::u16string text =
        s.current >= 0 && s.current < static_cast<int>(s.items.size()) ? s.items[static_cast<std::size_t>(s.current)].text
                                                                     : std::u16string();
    StoreText(w, text);
  }
  Invalidate(w, nullptr, true, false);
}

}  // namespace

// Returns true when the message was handled and *result holds the answer; on false, *result is
// untouched and the caller goes on with the message. W selects the wide or the ANSI form of text
// parameters.
template <bool W>
bool ListMessage(const WindowPtr& w, ListState& s, UINT m, WPARAM wParam, LPARAM lParam, bool combo, LRESULT* result) {
  const LRESULT err = combo ? CB_ERR : LB_ERR;
  const int n = static_cast<int>(s.items.size());
  // WPARAM can be wider than int, so the last test stops a large value from passing once it is cut
  // down: 0x100000000 would become 0. A -1 fails the first test.
  auto valid = [&](WPARAM i) { return static_cast<int>(i) >= 0 && static_cast<int>(i) < n && i < 0x7FFFFFFF; };
  // Messages of the two classes with the same meaning.
  UINT op = m;
  // The classes number their messages differently. Anything not in this list, including a combo
  // box message sent to a list box, gets op 0 and is left to ListProc.
  if (!combo) {
    switch (m) {
      case LB_ADDSTRING: op = CB_ADDSTRING; break;
      case LB_INSERTSTRING: op = CB_INSERTSTRING; break;
      case LB_DELETESTRING: op = CB_DELETESTRING; break;
      case LB_RESETCONTENT: op = CB_RESETCONTENT; break;
      case LB_GETCOUNT: op = CB_GETCOUNT; break;
      case LB_GETTEXT: op = CB_GETLBTEXT; break;
      case LB_GETTEXTLEN: op = CB_GETLBTEXTLEN; break;
      case LB_FINDSTRING: op = CB_FINDSTRING; break;
      case LB_FINDSTRINGEXACT: op = CB_FINDSTRINGEXACT; break;
      case LB_SELECTSTRING: op = CB_SELECTSTRING; break;
      case LB_GETITEMDATA: op = CB_GETITEMDATA; break;
      case LB_SETITEMDATA: op = CB_SETITEMDATA; break;
      case LB_GETCURSEL: op = CB_GETCURSEL; break;
      case LB_SETCURSEL: op = CB_SETCURSEL; break;
      case LB_GETTOPINDEX: op = CB_GETTOPINDEX; break;
      case LB_SETTOPINDEX: op = CB_SETTOPINDEX; break;
      default: op = 0; break;
    }
    if (op == 0) return false;
  }
  switch (op) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      ListItem item;
      if (HasStrings(*w, combo)) {
        item.text = TextParam<W>(lParam);
      } else {
        // Without strings, lParam is the item's value and must not be read as a pointer to text.
        item.data = static_cast<ULONG_PTR>(lParam);
      }
      int at;
      if (op == CB_ADDSTRING && Sorted(*w, combo) && HasStrings(*w, combo)) {
        // upper_bound places a new item after those equal to it: adding "B" to "a", "b", "c" gives
        // index 2. The search relies on the items already being in this order.
        at = static_cast<int>(std::upper_bound(s.items.begin(), s.items.end(), item,
                                               [](const ListItem& a, const ListItem& b) {
                                                 return CompareNoCase(a.text, b.text) < 0;
                                               }) -
                              s.items.begin());
      } else if (op == CB_ADDSTRING || static_cast<int>(wParam) == -1) {
        at = n;
      } else if (static_cast<int>(wParam) >= 0 && static_cast<int>(wParam) <= n) {
        at = static_cast<int>(wParam);
      } else {
        *result = err;
        return true;
      }
      s.items.insert(s.items.begin() + at, item);
      // Keeps the same item selected when it moves down: with current 2, inserting at 1 makes it
      // 3. With no selection, -1 is below every position and stays.
      if (s.current >= at) ++s.current;
      Invalidate(w, nullptr, true, false);
      *result = at;
      return true;
    }
    case CB_DELETESTRING:
      if (!valid(wParam)) {
        *result = err;
        return true;
      }
      s.items.erase(s.items.begin() + static_cast<int>(wParam));
      // Deleting the selected item clears the selection, and with it the combo box's text. If an
      // earlier item goes, the index moves down by one so that it still names the same item.
      if (s.current == static_cast<int>(wParam)) {
        s.current = -1;
        ShowCurrent(w, s, combo);
      } else if (s.current > static_cast<int>(wParam)) {
        --s.current;
      }
      Invalidate(w, nullptr, true, false);
      *result = n - 1;
      return true;
    // The selection is cleared before ShowCurrent runs, so a combo box's text is emptied too.
    case CB_RESETCONTENT:
      s.items.clear();
      s.current = -1;
      s.top = 0;
      ShowCurrent(w, s, combo);
      *result = combo ? CB_OKAY : 0;
      return true;
    case CB_GETCOUNT:
      *result = n;
      return true;
    case CB_GETLBTEXT:
      if (!valid(wParam)) {
        *result = err;
        return true;
      }
      if (!HasStrings(*w, combo)) {
        // For an item without strings the caller's buffer receives the stored value rather than
        // text, and the result is that value's size in bytes.
        if (lParam) *reinterpret_cast<ULONG_PTR*>(lParam) = s.items[wParam].data;
        *result = sizeof(ULONG_PTR);
        return true;
      }
      *result = PutText<W>(s.items[wParam].text, lParam, 0);
      return true;
    case CB_GETLBTEXTLEN:
      *result = valid(wParam) ? static_cast<LRESULT>(TextLength<W>(s.items[wParam].text)) : err;
      return true;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT: {
      // Going through LONG turns 0xFFFFFFFF into -1 even where WPARAM has 64 bits, so that the
      // search starts at the first item.
      int found = FindItem(s, static_cast<int>(static_cast<LONG>(wParam)), TextParam<W>(lParam), op == CB_FINDSTRINGEXACT);
      *result = found < 0 ? err : found;
      return true;
    }
    case CB_SELECTSTRING: {
      int found = FindItem(s, static_cast<int>(static_cast<LONG>(wParam)), TextParam<W>(lParam), false);
      // A miss leaves the old selection alone. The match is by beginning, so "ap" selects "Apple".
      if (found >= 0) {
        s.current = found;
        ShowCurrent(w, s, combo);
      }
      *result = found < 0 ? err : found;
      return true;
    }
    case CB_GETITEMDATA:
      *result = valid(wParam) ? static_cast<LRESULT>(s.items[wParam].data) : err;
      return true;
    case CB_SETITEMDATA:
      if (!valid(wParam)) {
        *result = err;
        return true;
      }
      // This is the same field that holds the value of an item without strings, so setting it
      // replaces what CB_GETLBTEXT returns for such an item.
      s.items[wParam].data = static_cast<ULONG_PTR>(lParam);
      *result = TRUE;
      return true;
    case CB_GETCURSEL:
      *result = s.current;
      if (s.current < 0) *result = err;
      return true;
    case CB_SETCURSEL: {
      int want = static_cast<int>(static_cast<LONG>(wParam));
      // Passing -1 is how a program clears the selection. That also returns the error value,
      // although the clearing has been done.
      if (want < 0 || want >= n) {
        s.current = -1;
        ShowCurrent(w, s, combo);
        *result = err;
        return true;
      }
      s.current = want;
      ShowCurrent(w, s, combo);
      *result = want;
      return true;
    }
    case CB_GETTOPINDEX:
      *result = s.top;
      return true;
    case CB_SETTOPINDEX:
      if (!valid(wParam)) {
        *result = err;
        return true;
      }
      s.top = static_cast<int>(wParam);
      Invalidate(w, nullptr, true, false);
      *result = 0;
      return true;
    default:
      return false;
  }
}

// The template's body is in this source file, so both forms are instantiated here for callers that
// see only its declaration.
template bool ListMessage<false>(const WindowPtr&, ListState&, UINT, WPARAM, LPARAM, bool, LRESULT*);
template bool ListMessage<true>(const WindowPtr&, ListState&, UINT, WPARAM, LPARAM, bool, LRESULT*);

namespace {

// The shared list messages are tried first; the switch below deals with the drop-down state,
// typing, focus and painting.
template <bool W>
LRESULT CALLBACK ComboProc(HWND hwnd, UINT m, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w) return 0;
  auto& s = StateOf<ListState>(w);
  LRESULT r = 0;
  if (ListMessage<W>(w, s, m, wParam, lParam, true, &r)) return r;
  // The low two style bits hold the combo box kind. All kinds but the drop-down list let the user
  // type text.
  const bool editable = (w->style & 3) != CBS_DROPDOWNLIST;
  switch (m) {
    case WM_GETDLGCODE:
      return DLGC_WANTCHARS | DLGC_WANTARROWS | (editable ? DLGC_HASSETSEL : 0);
    case CB_SHOWDROPDOWN:
      // The parent is told only when the state really changes, so showing an open list again sends
      // nothing.
      if (s.dropped != (wParam != 0)) {
        s.dropped = wParam != 0;
        NotifyParent(w, s.dropped ? CBN_DROPDOWN : CBN_CLOSEUP);
      }
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return s.dropped ? TRUE : FALSE;
    case CB_LIMITTEXT:
      s.limit = static_cast<int>(wParam);
      return TRUE;
    case CB_GETEDITSEL:
      return 0;
    case CB_SETEDITSEL:
      return editable ? TRUE : CB_ERR;
    case CB_SETITEMHEIGHT:
    case CB_SETEXTENDEDUI:
    case CB_SETDROPPEDWIDTH:
    case CB_INITSTORAGE:
      return 0;
    case CB_GETITEMHEIGHT:
      return 16;
    case CB_GETEXTENDEDUI:
      return FALSE;
    case CB_GETDROPPEDWIDTH: {
      Guard lock(UserLock());
      return w->rect.right - w->rect.left;
    }
    case CB_GETDROPPEDCONTROLRECT:
      if (lParam) GetWindowRect(hwnd, reinterpret_cast<LPRECT>(lParam));
      return TRUE;
    case WM_CHAR: {
      if (!editable) {
        // A key selects the next item that begins with it.
        char16_t c = static_cast<char16_t>(wParam);
        // The search starts after the current item, so pressing a key repeatedly steps through the
        // matches: with "Apple", "Avocado", "Beet" and Apple selected, A goes to Avocado and then
        // back to Apple. If the current item is the only match, nothing changes and the parent is
        // not notified.
        int found = FindItem(s, s.current, std::u16string_view(&c, 1), false);
        if (found >= 0 && found != s.current) {
          s.current = found;
          ShowCurrent(w, s, true);
          NotifyParent(w, CBN_SELCHANGE);
        }
        return 0;
      }
      std::u16string text;
      {
        // The text is copied under the lock and edited outside it; StoreText then puts back the
        // result.
        Guard lock(UserLock());
        text = w->text;
      }
      if (wParam == VK_BACK) {
        if (!text.empty()) text.pop_back();
      } else if (wParam >= 0x20 && (s.limit == 0 || static_cast<int>(text.size()) < s.limit)) {
        text += static_cast<char16_t>(wParam);
      }
      StoreText(w, text);
      Invalidate(w, nullptr, true, false);
      // Both notifications follow StoreText, so a parent that reads the text while handling them
      // sees the new one.
      NotifyParent(w, CBN_EDITUPDATE);
      NotifyParent(w, CBN_EDITCHANGE);
      return 0;
    }
    case WM_SETFOCUS:
      Invalidate(w, nullptr, false, false);
      NotifyParent(w, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      Invalidate(w, nullptr, false, false);
      NotifyParent(w, CBN_KILLFOCUS);
      return 0;
    case WM_SETTEXT: {
      // The default handling runs first so that the new text can be read back from the window as
      // UTF-16, whichever form the caller used.
      LRESULT result = Default<W>(hwnd, m, wParam, lParam);
      if (!editable) {
        // A drop-down list shows only its items: the text selects one.
        std::u16string text;
        {
          Guard lock(UserLock());
          text = w->text;
        }
        // The whole text must match, apart from case. ShowCurrent then replaces it with the item's
        // own spelling, or empties it if no item matched.
        int found = FindItem(s, -1, text, true);
        s.current = found;
        ShowCurrent(w, s, true);
        return found < 0 ? CB_ERR : TRUE;
      }
      Invalidate(w, nullptr, true, false);
      return result;
    }
    case WM_LBUTTONDOWN:
      if (GetFocus() != hwnd) SetFocus(hwnd);
      return 0;
    case WM_ENABLE:
      Invalidate(w, nullptr, true, false);
      return 0;
    case WM_ERASEBKGND:
      // Reports the background as erased, which leaves all drawing to WM_PAINT.
      return 1;
    case WM_PAINT:
      PaintControl(hwnd, [&](HDC dc) { DrawCombo(hwnd, dc); });
      return 0;
    default:
      return Default<W>(hwnd, m, wParam, lParam);
  }
}

// Works like ComboProc, but each item also has a selected flag, which is what a multiple-selection
// list box goes by.
template <bool W>
LRESULT CALLBACK ListProc(HWND hwnd, UINT m, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w) return 0;
  auto& s = StateOf<ListState>(w);
  const bool multiple = (w->style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
  const int n = static_cast<int>(s.items.size());
  LRESULT r = 0;
  // This has to come before ListMessage, which does not know about multiple selection and would
  // set a single current item.
  if (m == LB_SETCURSEL && multiple) return LB_ERR;
  if (ListMessage<W>(w, s, m, wParam, lParam, false, &r)) {
    if (m == LB_SETCURSEL || m == LB_SELECTSTRING) {
      // ListMessage changes only s.current, so the flags are brought into line here for LB_GETSEL
      // and the like. When the selection was cleared, current is -1 and every flag becomes false.
      for (int i = 0; i < n; ++i) s.items[static_cast<std::size_t>(i)].selected = i == s.current;
    }
    return r;
  }
  switch (m) {
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LB_GETSEL:
      if (static_cast<int>(wParam) < 0 || static_cast<int>(wParam) >= n) return LB_ERR;
      return s.items[wParam].selected ? 1 : 0;
    case LB_SETSEL: {
      if (!multiple) return LB_ERR;
      int index = static_cast<int>(static_cast<LONG>(lParam));
      for (int i = 0; i < n; ++i) {
        // Index -1 sets or clears all items at once; it leaves s.current where it was.
        if (index == -1 || i == index) s.items[static_cast<std::size_t>(i)].selected = wParam != 0;
      }
      if (index >= 0 && index < n) s.current = index;
      Invalidate(w, nullptr, true, false);
      return 0;
    }
    case LB_GETSELCOUNT: {
      if (!multiple) return LB_ERR;
      return std::count_if(s.items.begin(), s.items.end(), [](const ListItem& i) { return i.selected; });
    }
    case LB_GETSELITEMS: {
      if (!multiple || !lParam) return LB_ERR;
      int* out = reinterpret_cast<int*>(lParam);
      int k = 0;
      // Writes at most wParam indices, in ascending order, and returns how many were written.
      for (int i = 0; i < n && k < static_cast<int>(wParam); ++i) {
        if (s.items[static_cast<std::size_t>(i)].selected) out[k++] = i;
      }
      return k;
    }
    case LB_GETCARETINDEX:
      // The caret shares s.current with the selection; with none, item 0 is reported.
      return s.current < 0 ? 0 : s.current;
    case LB_SETCARETINDEX:
      if (static_cast<int>(wParam) < 0 || static_cast<int>(wParam) >= n) return LB_ERR;
      s.current = static_cast<int>(wParam);
      return 0;
    case LB_GETITEMHEIGHT:
      return 16;
    case LB_SETITEMHEIGHT:
      return 0;
    case LB_GETITEMRECT: {
      if (static_cast<int>(wParam) < 0 || static_cast<int>(wParam) >= n || !lParam) return LB_ERR;
      RECT c = ClientRectOf(*w);
      // Rows are 16 pixels high, the same as LB_GETITEMHEIGHT reports. With top 2, item 5 covers y
      // 48 to 64; items scrolled off above get a negative y.
      int y = (static_cast<int>(wParam) - s.top) * 16;
      *reinterpret_cast<RECT*>(lParam) = RECT{0, y, c.right, y + 16};
      return 0;
    }
    case WM_SETFOCUS:
      Invalidate(w, nullptr, false, false);
      // A list box notifies its parent only if it has LBS_NOTIFY, unlike a combo box, which always
      // does.
      if (w->style & LBS_NOTIFY) NotifyParent(w, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      Invalidate(w, nullptr, false, false);
      if (w->style & LBS_NOTIFY) NotifyParent(w, LBN_KILLFOCUS);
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
      PaintControl(hwnd, [&](HDC dc) { DrawList(hwnd, dc); });
      return 0;
    default:
      return Default<W>(hwnd, m, wParam, lParam);
  }
}

}  // namespace

// Besides holding the ANSI and wide procedures, in that order, the addresses of these two objects
// identify the built-in classes in ChooseListItem.
const ProcPair kComboProcs{&ComboProc<false>, &ComboProc<true>};
const ProcPair kListProcs{&ListProc<false>, &ListProc<true>};

// Selects an item the way a user would, with focus, notifications and, for a combo box, opening
// and closing the list. It returns false for a window of another class or an index out of range,
// before anything has changed.
bool ChooseListItem(HWND hwnd, int index) {
  auto w = Find(hwnd);
  if (!w) return false;
  const bool combo = w->cls->builtin == &kComboProcs;
  if (!combo && w->cls->builtin != &kListProcs) return false;
  auto& s = StateOf<ListState>(w);
  if (index < 0 || index >= static_cast<int>(s.items.size())) return false;
  if (GetFocus() != hwnd) SetFocus(hwnd);
  if (combo) {
    // The order follows a real choice: open, select, notify, close. The selection is set before
    // CBN_SELCHANGE because the parent usually asks for the current item in response.
    SendMessageW(hwnd, CB_SHOWDROPDOWN, TRUE, 0);
    SendMessageW(hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    NotifyParent(w, CBN_SELCHANGE);
    NotifyParent(w, CBN_SELENDOK);
    SendMessageW(hwnd, CB_SHOWDROPDOWN, FALSE, 0);
  } else {
    if (w->style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) {
      // Adds the item to the selection; items already selected stay so.
      SendMessageW(hwnd, LB_SETSEL, TRUE, index);
    } else {
      SendMessageW(hwnd, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
    if (w->style & LBS_NOTIFY) NotifyParent(w, LBN_SELCHANGE);
  }
  return true;
}

}  // namespace mfp::platform::user

namespace mfp::platform::user {

// Compares whole texts without regard to case and returns the first match, or -1 if there is none
// or the window is gone. The class is not checked, so hwnd has to be a combo box or list box.
int ListItemIndex(HWND hwnd, std::u16string_view text) {
  auto w = Find(hwnd);
  if (!w) return -1;
  Guard lock(UserLock());
  auto& s = StateOf<ListState>(w);
  for (std::size_t i = 0; i < s.items.size(); ++i) {
    if (EqualsNoCase(s.items[i].text, text)) return static_cast<int>(i);
  }
  return -1;
}

int ListItemCount(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return 0;
  Guard lock(UserLock());
  return static_cast<int>(StateOf<ListState>(w).items.size());
}

}  // namespace mfp::platform::user
