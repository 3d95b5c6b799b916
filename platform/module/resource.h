// The resources of a module in the platform's own format: dialog templates,
// menus and icons, declared in the module's sources beside its string table
// (MFP_STRING_TABLE in platform/module/module.h) and found by number through the
// module's instance handle, as LoadString finds strings.
//
//   MFP_DIALOG(kNotice,
//              mfp::res::Dialog(1000, u"Notice", 0, 0, 140, 83,
//                               WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME)
//                  .Font(u"System", 10),
//              mfp::res::GroupBox(u"", 1002, 3, 0, 133, 64),
//              mfp::res::LText(u"", 1000, 10, 8, 120, 48),
//              mfp::res::DefPushButton(u"Cancel Print", 1001, 35, 66, 64, 14));
//
// Positions and sizes are dialog units: a quarter of the dialog font's
// average character width and an eighth of its height. A control of any
// registered window class can be named with Control(...).
#pragma once

#include <cstddef>

#include "platform/module/module.h"
#include "platform/user/user.h"

namespace mfp::res {

struct DialogItem {
  const char16_t* className;
  const char16_t* text;
  int id;
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;
  UINT image = 0;  // icon resource of an SS_ICON static

  constexpr DialogItem With(DWORD add) const {
    DialogItem d = *this;
    d.style |= add;
    return d;
  }
  constexpr DialogItem Without(DWORD remove) const {
    DialogItem d = *this;
    d.style &= ~remove;
    return d;
  }
  constexpr DialogItem Ex(DWORD exStyle) const {
    DialogItem d = *this;
    d.exStyle |= exStyle;
    return d;
  }
  constexpr DialogItem Hidden() const { return Without(WS_VISIBLE); }
  constexpr DialogItem Disabled() const { return With(WS_DISABLED); }
};

struct DialogTemplate {
  UINT id;
  const char16_t* caption;
  short x, y, cx, cy;
  DWORD style;
  DWORD exStyle = 0;
  const char16_t* fontFace = u"MS Sans Serif";
  WORD pointSize = 8;
  const char16_t* className = nullptr;  // a registered class instead of the dialog class
  UINT menu = 0;                        // a menu resource of the module
  const DialogItem* items = nullptr;
  std::size_t itemCount = 0;

  constexpr DialogTemplate Font(const char16_t* face, WORD points) const {
    DialogTemplate d = *this;
    d.fontFace = face;
    d.pointSize = points;
    d.style |= DS_SETFONT;
    return d;
  }
  constexpr DialogTemplate Ex(DWORD ex) const {
    DialogTemplate d = *this;
    d.exStyle |= ex;
    return d;
  }
  constexpr DialogTemplate Menu(UINT id) const {
    DialogTemplate d = *this;
    d.menu = id;
    return d;
  }
  constexpr DialogTemplate Class(const char16_t* name) const {
    DialogTemplate d = *this;
    d.className = name;
    return d;
  }
};

constexpr DialogTemplate Dialog(UINT id, const char16_t* caption, short x, short y, short cx, short cy, DWORD style) {
  return DialogTemplate{id, caption, x, y, cx, cy, style};
}

// The controls with the default styles of the resource compiler's
// statements of the same names.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DialogItem Control(const char16_t* text, int id, const char16_t* className, DWORD style, short x, short y,
                             short cx, short cy, DWORD exStyle = 0) {
  return DialogItem{className, text, id, kChild | style, exStyle, x, y, cx, cy};
}
constexpr DialogItem PushButton(const char16_t* text, int id, short x, short y, short cx, short cy) {
  return Control(text, id, u"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, x, y, cx, cy);
}
constexpr DialogItem DefPushButton(const char16_t* text, int id, short x, short y, short cx, short cy) {
  return Control(text, id, u"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, x, y, cx, cy);
}
constexpr DialogItem GroupBox(const char16_t* text, int id, short x, short y, short cx, short cy) {
  return Control(text, id, u"BUTTON", BS_GROUPBOX, x, y, cx, cy);
}
constexpr DialogItem CheckBox(const char16_t* text, int id, short x, short y, short cx, short cy) {
  return Control(text, id, u"BUTTON", BS_CHECKBOX | WS_TABSTOP, x, y, cx, cy);
}
constexpr DialogItem AutoCheckBox(const char16_t* text, int id, short x, short y, short cx, short cy) {
  return Control(text, id, u"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, x, y, cx, cy);
}
constexpr DialogItem RadioButton(const char16_t* text, int id, short x, short y, short cx, short cy) {
  return Control(text, id, u"BUTTON", BS_RADIOBUTTON, x, y, cx, cy);
}
constexpr DialogItem AutoRadioButton(const char16_t* text, int id, short x, short y, short cx, short cy) {
  return Control(text, id, u"BUTTON", BS_AUTORADIOBUTTON, x, y, cx, cy);
}
constexpr DialogItem LText(const char16_t* text, int id, short x, short y, short cx, short cy) {
  return Control(text, id, u"STATIC", SS_LEFT | WS_GROUP, x, y, cx, cy);
}
constexpr DialogItem CText(const char16_t* text, int id, short x, short y, short cx, short cy) {
  return Control(text, id, u"STATIC", SS_CENTER | WS_GROUP, x, y, cx, cy);
}
constexpr DialogItem RText(const char16_t* text, int id, short x, short y, short cx, short cy) {
  return Control(text, id, u"STATIC", SS_RIGHT | WS_GROUP, x, y, cx, cy);
}
constexpr DialogItem Icon(UINT icon, int id, short x, short y) {
  DialogItem d = Control(u"", id, u"STATIC", SS_ICON, x, y, 0, 0);
  d.image = icon;
  return d;
}
constexpr DialogItem EditText(int id, short x, short y, short cx, short cy) {
  return Control(u"", id, u"EDIT", ES_LEFT | WS_BORDER | WS_TABSTOP, x, y, cx, cy);
}
constexpr DialogItem ComboBox(int id, short x, short y, short cx, short cy, DWORD style = CBS_DROPDOWNLIST) {
  return Control(u"", id, u"COMBOBOX", style | WS_TABSTOP, x, y, cx, cy);
}
constexpr DialogItem ListBox(int id, short x, short y, short cx, short cy, DWORD style = LBS_NOTIFY) {
  return Control(u"", id, u"LISTBOX", style | WS_BORDER | WS_TABSTOP, x, y, cx, cy);
}
constexpr DialogItem Progress(int id, short x, short y, short cx, short cy) {
  return Control(u"", id, u"msctls_progress32", WS_BORDER, x, y, cx, cy);
}
constexpr DialogItem Spin(int id, short x, short y, short cx, short cy, DWORD style = 0) {
  return Control(u"", id, u"msctls_updown32", style, x, y, cx, cy);
}
constexpr DialogItem Trackbar(int id, short x, short y, short cx, short cy, DWORD style = 0) {
  return Control(u"", id, u"msctls_trackbar32", style | WS_TABSTOP, x, y, cx, cy);
}
// A picture: a bitmap set with STM_SETIMAGE, drawn in its own size.
constexpr DialogItem Picture(int id, short x, short y, short cx, short cy) {
  return Control(u"", id, u"STATIC", SS_BITMAP, x, y, cx, cy);
}

// A menu as a list of items with their nesting level: an item is in the
// popup of the nearest item above it with a lower level.
struct MenuItem {
  int level;
  const char16_t* text;  // null: a separator
  UINT id;
  UINT flags;
};
constexpr MenuItem Popup(const char16_t* text, int level = 0, UINT flags = 0) {
  return MenuItem{level, text, 0, flags | MF_POPUP};
}
constexpr MenuItem Item(const char16_t* text, UINT id, int level = 1, UINT flags = 0) {
  return MenuItem{level, text, id, flags};
}
constexpr MenuItem Separator(int level = 1) { return MenuItem{level, nullptr, 0, MF_SEPARATOR}; }
struct MenuTemplate {
  UINT id;
  const MenuItem* items;
  std::size_t count;
};

// An icon as pixel art: `pixels` holds width x height keys, row by row from
// the top; each key is looked up in the palette, '.' is transparent.
struct IconColour {
  char key;
  COLORREF colour;
};
struct IconTemplate {
  UINT id;
  int width;
  int height;
  const IconColour* palette;
  std::size_t paletteSize;
  const char* pixels;
};

enum class ResourceKind { Dialog, Menu, Icon };

struct ResourceNode {
  ResourceKind kind;
  UINT id;
  const void* data;
  ResourceNode* next;
};

// Adds a resource to this module's list (the static objects the macros make).
struct ResourceRegistrar {
  ResourceRegistrar(ResourceKind kind, UINT id, const void* data) : node{kind, id, data, nullptr} {
    node.next = ::mfp::platform::ThisModule().resources;
    ::mfp::platform::ThisModule().resources = &node;
  }
  ResourceNode node;
};

struct DialogResource {
  template <std::size_t N>
  DialogResource(const DialogTemplate& header, const DialogItem (&items)[N])
      : dialog(WithItems(header, items, N)), registrar(ResourceKind::Dialog, dialog.id, &dialog) {}
  static constexpr DialogTemplate WithItems(DialogTemplate d, const DialogItem* items, std::size_t n) {
    d.items = items;
    d.itemCount = n;
    return d;
  }
  DialogTemplate dialog;
  ResourceRegistrar registrar;
};

struct MenuResource {
  template <std::size_t N>
  MenuResource(UINT id, const MenuItem (&items)[N]) : menu{id, items, N}, registrar(ResourceKind::Menu, id, &menu) {}
  MenuTemplate menu;
  ResourceRegistrar registrar;
};

struct IconResource {
  template <std::size_t N>
  IconResource(UINT id, int width, int height, const IconColour (&palette)[N], const char* pixels)
      : icon{id, width, height, palette, N, pixels}, registrar(ResourceKind::Icon, id, &icon) {}
  IconTemplate icon;
  ResourceRegistrar registrar;
};

}  // namespace mfp::res

#define MFP_DIALOG(name, header, ...)                                                       \
  namespace {                                                                               \
  constexpr ::mfp::res::DialogItem name##Items_[] = {__VA_ARGS__};                         \
  const ::mfp::res::DialogResource name##Resource_(header, name##Items_);                  \
  [[maybe_unused]] const ::mfp::res::DialogTemplate& name = name##Resource_.dialog;        \
  }

#define MFP_MENU(name, id, ...)                                      \
  namespace {                                                        \
  constexpr ::mfp::res::MenuItem name##Items_[] = {__VA_ARGS__};    \
  const ::mfp::res::MenuResource name##Resource_(id, name##Items_); \
  }

#define MFP_ICON(name, id, width, height, palette, pixels)                               \
  namespace {                                                                            \
  const ::mfp::res::IconResource name##Resource_(id, width, height, palette, pixels);   \
  }
