// The built-in controls: their procedures in both character sets and the
// helpers they share. Each control keeps its data in a ControlState of its
// own, made at WM_NCCREATE.
#pragma once

#include <span>
#include <type_traits>

#include "platform/user/user_internal.h"

namespace mfp::platform::user {

extern const ProcPair kDialogProcs;
extern const ProcPair kButtonProcs;
extern const ProcPair kStaticProcs;
extern const ProcPair kEditProcs;
extern const ProcPair kComboProcs;
extern const ProcPair kListProcs;
extern const ProcPair kProgressProcs;
extern const ProcPair kUpDownProcs;
extern const ProcPair kTrackbarProcs;
extern const ProcPair kAnimateProcs;
std::span<const ProcPair* const> BuiltinProcPairs();

// A scripted step of an up-down control's arrows (wParam: steps, up > 0).
constexpr UINT kSpinStep = 0x10003u;
// A scripted drag of a trackbar's thumb (wParam: the position).
constexpr UINT kTrackbarDrag = 0x10004u;

// Text parameters of a procedure of character set W.
template <bool W>
using Char = std::conditional_t<W, char16_t, char>;

template <bool W>
std::u16string TextParam(LPARAM lParam) {
  if (!lParam) return {};
  if constexpr (W) {
    return std::u16string(reinterpret_cast<const char16_t*>(lParam));
  } else {
    return AnsiToUtf16(reinterpret_cast<const char*>(lParam));
  }
}

// Copies `text` with a NUL into a buffer of `size` characters (size 0: no
// limit, the caller made room); returns the characters copied.
template <bool W>
LRESULT PutText(std::u16string_view text, LPARAM buffer, std::size_t size) {
  if (!buffer) return 0;
  if constexpr (W) {
    return static_cast<LRESULT>(
        CopyTruncated<char16_t>(text, reinterpret_cast<char16_t*>(buffer), size ? size : text.size() + 1));
  } else {
    std::string a = Utf16ToAnsi(text);
    return static_cast<LRESULT>(CopyTruncated<char>(a, reinterpret_cast<char*>(buffer), size ? size : a.size() + 1));
  }
}

template <bool W>
std::size_t TextLength(std::u16string_view text) {
  if constexpr (W) {
    return text.size();
  } else {
    return Utf16ToAnsi(text).size();
  }
}

template <bool W>
LRESULT Default(HWND hwnd, UINT m, WPARAM wParam, LPARAM lParam) {
  return DefaultProc(hwnd, m, wParam, lParam, W);
}

// The control's state of type T, made on first use.
template <class T>
T& StateOf(const WindowPtr& w) {
  Guard lock(UserLock());
  if (!w->control) w->control = std::make_unique<T>();
  return static_cast<T&>(*w->control);
}

// Sends WM_COMMAND with a notification code to the control's parent.
void NotifyParent(const WindowPtr& w, UINT code);
// The window of the dialog that holds a control (its parent), or null.
WindowPtr ParentOf(const WindowPtr& w);

// ---- Lists of the combo and list boxes (shared by both) ----
struct ListItem {
  std::u16string text;
  ULONG_PTR data = 0;
  bool selected = false;
};
struct ListState : ControlState {
  std::vector<ListItem> items;
  int current = -1;
  int top = 0;
  bool dropped = false;
  int limit = 0;  // combo edit text limit
};
// Handles a list message common to both controls; false when it is not one.
template <bool W>
bool ListMessage(const WindowPtr& w, ListState& s, UINT m, WPARAM wParam, LPARAM lParam, bool combo, LRESULT* result);

// The scripted user chooses an item as a user would (selection and the
// notifications that follow).
bool ChooseListItem(HWND hwnd, int index);

// The scripted user types into an edit box: the text replaces the content,
// character by character, with the notifications a user's typing causes.
void TypeIntoEdit(HWND hwnd, std::u16string_view text);

}  // namespace mfp::platform::user
