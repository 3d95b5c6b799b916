// Menus: menu bars and popups of items (commands, separators, submenus),
// made by hand or from the module's menu templates.
#include <algorithm>
#include <unordered_map>

#include "platform/module/modules.h"
#include "platform/module/resource.h"
#include "platform/user/user_internal.h"

namespace mfp::platform::user {
namespace {

// Keeps menus in a table from handle to item list and implements the menu calls on top of it. A
// submenu is a menu of its own, tied to its parent only by the handle in the parent's entry. Most
// calls take UserLock, find the menu with Get or the item with Locate, and then read or change the
// entry in place. Destroying a menu takes its submenus with it. Changing items does not repaint a
// window: SetMenu and DrawMenuBar ask for that.
struct MenuEntry {
  UINT flags = 0;  // MF_ state and type bits, MF_POPUP for a submenu
  UINT_PTR id = 0;
  std::u16string text;
  HMENU submenu{};
};

struct Menu {
  std::vector<MenuEntry> items;
  bool popup = false;
};

// Handles step by 4 from next and are not reused, so the handle of a destroyed menu stays invalid.
struct MenuTable {
  std::unordered_map<std::uint32_t, Menu> menus;
  std::uint32_t next = 0x00010000;
  std::unordered_map<std::uint32_t, std::uint32_t> systemMenus;  // window -> menu
};

MenuTable& Menus() {
  static auto* table = new MenuTable;
  return *table;
}

// The caller must hold UserLock for as long as it uses the pointer. Adding other menus to the
// table leaves it valid; erasing this one does not.
Menu* Get(HMENU h) {
  auto& menus = Menus().menus;
  auto it = menus.find(h.value);
  return it == menus.end() ? nullptr : &it->second;
}

HMENU New(bool popup) {
  Guard lock(UserLock());
  auto& t = Menus();
  HMENU h(t.next);
  t.next += 4;
  t.menus[h.value].popup = popup;
  return h;
}

// The caller holds UserLock. The submenu handles are copied out first because erasing the menu
// frees its entries. Erasing before going deeper also means that a menu reached a second time is
// no longer found, which ends the recursion. An unknown handle is ignored.
void Destroy(HMENU h) {
  Menu* m = Get(h);
  if (!m) return;
  std::vector<HMENU> subs;
  for (auto& e : m->items) {
    if (e.submenu) subs.push_back(e.submenu);
  }
  Menus().menus.erase(h.value);
  for (HMENU s : subs) Destroy(s);
}

// The item an MF_BYPOSITION or MF_BYCOMMAND reference names: by command,
// submenus are searched too.
struct Found {
  Menu* menu = nullptr;
  std::size_t index = 0;
};

// The caller holds UserLock. The returned menu can be a submenu of h, so callers must change
// f.menu and not the menu they passed in. A null menu means not found.
Found Locate(HMENU h, UINT item, UINT flags) {
  Menu* m = Get(h);
  if (!m) return {};
  // A position counts only within h itself; submenus are not entered.
  if (flags & MF_BYPOSITION) {
    if (item >= m->items.size()) return {};
    return {m, item};
  }
  for (std::size_t i = 0; i < m->items.size(); ++i) {
    auto& e = m->items[i];
    // Items that open a submenu are skipped, as their id is only a filler; they can be reached by
    // position.
    if (!(e.flags & MF_POPUP) && e.id == item) return {m, i};
  }
  // Submenus are searched only after all of the menu's own items, so a direct match wins over a
  // nested one that stands earlier.
  for (auto& e : m->items) {
    if (e.submenu) {
      if (Found f = Locate(e.submenu, item, flags); f.menu) return f;
    }
  }
  return {};
}

template <class C>
MenuEntry Entry(UINT flags, UINT_PTR idOrSubmenu, const C* text) {
  MenuEntry e;
  // These bits say how to find the item or what to do with it. They are not part of its state and
  // must not be stored.
  e.flags = flags & ~(MF_BYPOSITION | MF_CHANGE | MF_APPEND | MF_DELETE | MF_REMOVE);
  if (flags & MF_POPUP) {
    e.submenu = HMENU(static_cast<std::uint32_t>(idOrSubmenu));
    e.id = static_cast<UINT_PTR>(-1);
  } else {
    e.id = idOrSubmenu;
  }
  // For bitmap and owner-drawn items the text argument need not point to a string, so it must not
  // be read as one.
  if (!(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) && text) e.text = Wide(text);
  return e;
}

template <class C>
BOOL Insert(HMENU h, UINT position, UINT flags, UINT_PTR idOrSubmenu, const C* text, bool append) {
  Guard lock(UserLock());
  Menu* m = Get(h);
  if (!m) return Fail(ERROR_INVALID_MENU_HANDLE, FALSE);
  MenuEntry e = Entry(flags, idOrSubmenu, text);
  // The submenu has to exist already; checking before the list is touched leaves the menu
  // unchanged on failure.
  if ((flags & MF_POPUP) && !Get(e.submenu)) return Fail(ERROR_INVALID_MENU_HANDLE, FALSE);
  if (append) {
    m->items.push_back(std::move(e));
    return TRUE;
  }
  // Position -1 goes straight to appending. Otherwise the new item goes before the one found: in a
  // menu of A and B, position 1 puts it between them and position 5 at the end. By command, it
  // goes into whichever submenu holds that command.
  Found f = position == static_cast<UINT>(-1) ? Found{} : Locate(h, position, flags);
  if (!f.menu) {
    m->items.push_back(std::move(e));  // past the end: appended
    return TRUE;
  }
  f.menu->items.insert(f.menu->items.begin() + static_cast<std::ptrdiff_t>(f.index), std::move(e));
  return TRUE;
}

template <class C>
BOOL Modify(HMENU h, UINT position, UINT flags, UINT_PTR idOrSubmenu, const C* text) {
  Guard lock(UserLock());
  Found f = Locate(h, position, flags);
  if (!f.menu) return Fail(1456 /* ERROR_MENU_ITEM_NOT_FOUND */, FALSE);
  MenuEntry& old = f.menu->items[f.index];
  MenuEntry e = Entry(flags, idOrSubmenu, text);
  // A submenu that the new item does not keep goes with the old item.
  if (old.submenu && old.submenu != e.submenu) Destroy(old.submenu);
  old = std::move(e);
  return TRUE;
}

// Builds a tree from a flat list in which each item has a depth. The two stacks grow and shrink
// together: the open menus and the level of the item that opened each. The bar has level -1 and is
// never popped.
HMENU MenusFromTemplate(const res::MenuTemplate& t) {
  HMENU bar = New(false);
  std::vector<HMENU> stack{bar};
  std::vector<int> levels{-1};
  for (std::size_t i = 0; i < t.count; ++i) {
    const res::MenuItem& item = t.items[i];
    // Closes the submenus that ended before this item. For File (0), Open (1), Edit (0): Open is
    // deeper than File and goes into its submenu; at Edit, 0 <= 0 closes that submenu and Edit
    // goes into the bar.
    while (levels.size() > 1 && item.level <= levels.back()) {
      stack.pop_back();
      levels.pop_back();
    }
    HMENU into = stack.back();
    if (item.flags & MF_POPUP) {
      // The submenu is created before its item because Insert refuses a handle that does not
      // exist.
      HMENU sub = New(true);
      Insert<char16_t>(into, 0, item.flags, static_cast<UINT_PTR>(sub.value), item.text, true);
      stack.push_back(sub);
      levels.push_back(item.level);
    } else {
      Insert<char16_t>(into, 0, item.flags, item.id, item.text, true);
    }
  }
  return bar;
}

// Each call builds a new menu from the template, so the copies can be changed and destroyed
// independently. Only integer ids are accepted.
template <class C>
HMENU LoadMenuImpl(HINSTANCE instance, const C* name) {
  if (!name || !IS_INTRESOURCE(name)) return Fail(ERROR_RESOURCE_NAME_NOT_FOUND, HMENU{});
  UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
  ModuleState* state = StateOfModule(instance);
  for (res::ResourceNode* n = state ? state->resources : nullptr; n; n = n->next) {
    if (n->kind == res::ResourceKind::Menu && n->id == id) return MenusFromTemplate(*static_cast<const res::MenuTemplate*>(n->data));
  }
  return Fail(ERROR_RESOURCE_NAME_NOT_FOUND, HMENU{});
}

template <class C>
int MenusGetString(HMENU h, UINT item, C* buffer, int size, UINT flags) {
  Guard lock(UserLock());
  Found f = Locate(h, item, flags);
  if (!f.menu) return Fail(1456, 0);
  // The text is converted before it is measured, so the length returned without a buffer counts
  // characters of the caller's own type.
  std::basic_string<C> text = TextAs<C>(f.menu->items[f.index].text);
  if (!buffer || size <= 0) return static_cast<int>(text.size());
  return static_cast<int>(CopyTruncated<C>(text, buffer, static_cast<std::size_t>(size)));
}

}  // namespace

// Unlike DestroyMenu, this accepts a null or already destroyed handle without reporting an error.
void DestroyMenuOfWindow(HMENU menu) {
  Guard lock(UserLock());
  Destroy(menu);
}

// A window whose menu has been destroyed gets 0, the same as one without a menu.
int MenuBarHeight(HMENU menu) {
  Guard lock(UserLock());
  return Get(menu) ? Metric(Metrics::MenuHeight) : 0;
}

// The items of a menu for painting the menu bar.
std::vector<std::pair<std::u16string, UINT>> MenuBarItems(HMENU menu) {
  Guard lock(UserLock());
  std::vector<std::pair<std::u16string, UINT>> out;
  if (Menu* m = Get(menu)) {
    for (auto& e : m->items) out.emplace_back(e.text, e.flags);
  }
  return out;
}

}  // namespace mfp::platform::user

using namespace mfp::platform;
using namespace mfp::platform::user;

extern "C" {

HMENU WINAPI CreateMenu() { return New(false); }
HMENU WINAPI CreatePopupMenu() { return New(true); }

BOOL WINAPI DestroyMenu(HMENU menu) {
  Guard lock(UserLock());
  if (!Get(menu)) return Fail(ERROR_INVALID_MENU_HANDLE, FALSE);
  Destroy(menu);
  return TRUE;
}

BOOL WINAPI IsMenu(HMENU menu) {
  Guard lock(UserLock());
  return Get(menu) ? TRUE : FALSE;
}

HMENU WINAPI LoadMenuA(HINSTANCE i, LPCSTR n) { return LoadMenuImpl(i, n); }
HMENU WINAPI LoadMenuW(HINSTANCE i, LPCWSTR n) { return LoadMenuImpl(i, n); }

BOOL WINAPI AppendMenuA(HMENU m, UINT f, UINT_PTR i, LPCSTR t) { return Insert(m, 0, f, i, t, true); }
BOOL WINAPI AppendMenuW(HMENU m, UINT f, UINT_PTR i, LPCWSTR t) { return Insert(m, 0, f, i, t, true); }
BOOL WINAPI InsertMenuA(HMENU m, UINT p, UINT f, UINT_PTR i, LPCSTR t) { return Insert(m, p, f, i, t, false); }
BOOL WINAPI InsertMenuW(HMENU m, UINT p, UINT f, UINT_PTR i, LPCWSTR t) { return Insert(m, p, f, i, t, false); }
BOOL WINAPI ModifyMenuA(HMENU m, UINT p, UINT f, UINT_PTR i, LPCSTR t) { return Modify(m, p, f, i, t); }
BOOL WINAPI ModifyMenuW(HMENU m, UINT p, UINT f, UINT_PTR i, LPCWSTR t) { return Modify(m, p, f, i, t); }

static BOOL Take(HMENU menu, UINT position, UINT flags, bool destroy) {
  Guard lock(UserLock());
  Found f = Locate(menu, position, flags);
  if (!f.menu) return Fail(1456, FALSE);
  // The submenu handle is read before the erase, which destroys the entry. DeleteMenu destroys the
  // submenu as well; RemoveMenu leaves it alive for the program to reuse or destroy.
  HMENU sub = f.menu->items[f.index].submenu;
  f.menu->items.erase(f.menu->items.begin() + static_cast<std::ptrdiff_t>(f.index));
  if (destroy && sub) Destroy(sub);
  return TRUE;
}
BOOL WINAPI DeleteMenu(HMENU m, UINT p, UINT f) { return Take(m, p, f, true); }
BOOL WINAPI RemoveMenu(HMENU m, UINT p, UINT f) { return Take(m, p, f, false); }

HMENU WINAPI GetMenu(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return HMENU{};
  Guard lock(UserLock());
  return IsTopLevel(*w) ? w->menu : HMENU{};
}

// The previous menu is not destroyed and remains the program's to reuse or free. A null menu
// removes the bar.
BOOL WINAPI SetMenu(HWND hwnd, HMENU menu) {
  auto w = Require(hwnd);
  if (!w) return FALSE;
  {
    Guard lock(UserLock());
    if (!IsTopLevel(*w)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (menu && !Get(menu)) return Fail(ERROR_INVALID_MENU_HANDLE, FALSE);
    w->menu = menu;
    w->needsFrame = true;
  }
  // The repaint is requested after the lock is released, once the new menu and the frame flag are
  // in place.
  Invalidate(w, nullptr, true, true);
  return TRUE;
}

HMENU WINAPI GetSubMenu(HMENU menu, int position) {
  Guard lock(UserLock());
  Menu* m = Get(menu);
  if (!m || position < 0 || static_cast<std::size_t>(position) >= m->items.size()) return HMENU{};
  return m->items[static_cast<std::size_t>(position)].submenu;
}

// The system menu is made on the first request and remembered for its window. Reverting destroys
// it and returns null; the next request builds a fresh one.
HMENU WINAPI GetSystemMenu(HWND hwnd, BOOL revert) {
  if (!Find(hwnd)) return HMENU{};
  Guard lock(UserLock());
  auto& system = Menus().systemMenus;
  auto it = system.find(hwnd.value);
  if (revert) {
    if (it != system.end()) {
      Destroy(HMENU(it->second));
      system.erase(it);
    }
    return HMENU{};
  }
  // The program may have destroyed the menu through its handle, so the remembered handle is
  // checked and a dead one is replaced below.
  if (it != system.end() && Get(HMENU(it->second))) return HMENU(it->second);
  // New and Insert take UserLock again while it is held here, so the lock has to be re-entrant.
  HMENU menu = New(true);
  const std::pair<UINT, const char16_t*> items[] = {{SC_RESTORE, u"&Restore"},   {SC_MOVE, u"&Move"},
                                                    {SC_SIZE, u"&Size"},         {SC_MINIMIZE, u"Mi&nimize"},
                                                    {SC_MAXIMIZE, u"Ma&ximize"}, {0, nullptr},
                                                    {SC_CLOSE, u"&Close\tAlt+F4"}};
  for (auto& [id, text] : items) {
    // The entry with a null text becomes the separator before Close.
    Insert<char16_t>(menu, 0, text ? MF_STRING : MF_SEPARATOR, id, text, true);
  }
  system[hwnd.value] = menu.value;
  return menu;
}

int WINAPI GetMenuItemCount(HMENU menu) {
  Guard lock(UserLock());
  Menu* m = Get(menu);
  return m ? static_cast<int>(m->items.size()) : Fail(ERROR_INVALID_MENU_HANDLE, -1);
}

UINT WINAPI GetMenuItemID(HMENU menu, int position) {
  Guard lock(UserLock());
  Menu* m = Get(menu);
  if (!m || position < 0 || static_cast<std::size_t>(position) >= m->items.size()) return static_cast<UINT>(-1);
  const MenuEntry& e = m->items[static_cast<std::size_t>(position)];
  // A submenu item has no command id, so it gives -1, as does a position out of range.
  return (e.flags & MF_POPUP) ? static_cast<UINT>(-1) : static_cast<UINT>(e.id);
}

int WINAPI GetMenuStringA(HMENU m, UINT i, LPSTR b, int n, UINT f) { return MenusGetString(m, i, b, n, f); }
int WINAPI GetMenuStringW(HMENU m, UINT i, LPWSTR b, int n, UINT f) { return MenusGetString(m, i, b, n, f); }

UINT WINAPI GetMenuState(HMENU menu, UINT item, UINT flags) {
  Guard lock(UserLock());
  Found f = Locate(menu, item, flags);
  if (!f.menu) return static_cast<UINT>(-1);
  const MenuEntry& e = f.menu->items[f.index];
  UINT state = e.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP | MF_HILITE | MF_DEFAULT |
                          MF_MENUBREAK | MF_MENUBARBREAK | MF_BITMAP | MF_OWNERDRAW);
  if (e.submenu) {
    // For a submenu the high byte carries its item count and the low byte the flags: a plain popup
    // item (0x10) with three entries gives 0x310.
    if (Menu* sub = Get(e.submenu)) state = (state & 0xFF) | (static_cast<UINT>(sub->items.size()) << 8);
  }
  return state;
}

DWORD WINAPI CheckMenuItem(HMENU menu, UINT item, UINT check) {
  Guard lock(UserLock());
  // The same argument says how to find the item and what its new state is, so it serves both here
  // and in the flag update below.
  Found f = Locate(menu, item, check);
  if (!f.menu) return static_cast<DWORD>(-1);
  MenuEntry& e = f.menu->items[f.index];
  DWORD old = e.flags & MF_CHECKED;
  e.flags = (e.flags & ~MF_CHECKED) | (check & MF_CHECKED);
  return old;
}

BOOL WINAPI EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  Guard lock(UserLock());
  Found f = Locate(menu, item, enable);
  // The result is -1 because 0 is a valid answer: it means the item was enabled before.
  if (!f.menu) return -1;
  MenuEntry& e = f.menu->items[f.index];
  BOOL old = static_cast<BOOL>(e.flags & (MF_GRAYED | MF_DISABLED));
  // Both bits are replaced together, so passing neither enables the item, whichever of them was
  // set.
  e.flags = (e.flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return old;
}

BOOL WINAPI DrawMenuBar(HWND hwnd) {
  auto w = Require(hwnd);
  if (!w) return FALSE;
  {
    Guard lock(UserLock());
    // The flag marks the frame for redrawing, and waking the window's thread gets it painted
    // there. A program calls this after changing the items of a menu that is already shown.
    w->needsFrame = true;
  }
  WakeForPaint(w->threadId);
  return TRUE;
}

}  // extern "C"
