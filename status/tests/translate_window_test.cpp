// TranslateWindow and TranslateMenu of the status message DLL's table on a
// dialog with a combo box and a menu, from a Ridur.ini fixture.
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/module/resource.h"
#include "platform/testing/machine_fixture.h"
#include "status/translation_table.h"

using namespace mfp::res;

// Defines a menu and a dialog as resources, creates the dialog from them, lets a table loaded from
// the ini file rewrite its texts, and reads the live controls and menu back by id or position. The
// order matters: the ini file has to be written before Load, and Load has to run before
// TranslateWindow. The second test depends on this when it replaces the fixture's file before
// loading its own table.
MFP_MENU(kMenu, 400, Popup(u"File"), Item(u"Open", 401), Separator(), Popup(u"Recent", 1), Item(u"Open", 411, 2),
         Item(u"Exit", 402), Popup(u"Help"), Item(u"", 403));

// Menu(400) attaches the menu above. "Notice" and "Cancel Print" each appear twice, so one ini
// entry has to serve several windows.
MFP_DIALOG(kDialog,
           Dialog(300, u"Notice", 0, 0, 150, 90, WS_POPUP | WS_CAPTION | WS_SYSMENU).Font(u"System", 10).Menu(400),
           GroupBox(u"Notice", 301, 3, 0, 140, 60), LText(u"Cancel Print", 302, 10, 10, 120, 10),
           ComboBox(303, 10, 25, 80, 60), DefPushButton(u"Cancel Print", 304, 40, 65, 64, 14));

namespace {

using Table = mfp::status::TranslationTableT<mfp::status::StatusMessagesBuild>;

class TranslateWindowTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    // The literal is split after \xd6 because a hex escape takes in every hex digit that follows,
    // and the "ff" of "ffnen" would become part of it.
    machine_.WriteFile("C:\\WINNT\\system32\\Ridur.ini",
                       "[LANGUAGE_MONITOR]\r\n"
                       "\"Notice\"=\"Hinweis\"\r\n"
                       "\"Cancel Print\"=\"Druck abbrechen\"\r\n"
                       "\"Open\"=\"\xd6" "ffnen\"\r\n"
                       "\"Recent\"=\"Zuletzt\"\r\n"
                       "\"Exit\"=\"Beenden\"\r\n"
                       "\"Half\"=\"50% %s %d\"\r\n");
    // The template is looked up by number in the test program's own module, where the resources
    // above are defined.
    dialog_ = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(300), HWND{}, nullptr, 0);
    ASSERT_TRUE(dialog_);
    combo_ = GetDlgItem(dialog_, 303);
    // The checks address items by index, in this order: 0 and 1 have ini entries, 2 has none and
    // must stay as it is.
    for (const char* item : {"Half", "Open", "untranslated"}) {
      SendMessageA(combo_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    }
    SendMessageA(combo_, CB_SETITEMDATA, 1, 77);
  }
  void TearDown() override { DestroyWindow(dialog_); }

  static std::string Text(HWND w) {
    char text[400];
    GetWindowTextA(w, text, sizeof text);
    return text;
  }
  std::string Item(int i) const {
    char text[64];
    SendMessageA(combo_, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    return text;
  }
  static std::string MenuText(HMENU menu, int position) {
    char text[40];
    // Lookup by position also reaches submenus, which have no command id to search for.
    GetMenuStringA(menu, static_cast<UINT>(position), text, sizeof text, MF_BYPOSITION);
    return text;
  }

  HWND dialog_{};
  HWND combo_{};
};

TEST_F(TranslateWindowTest, CaptionControlsComboItemsAndMenuAreTranslatedInPlace) {
  Table table;
  table.Load();
  table.TranslateWindow(dialog_);

  EXPECT_EQ(Text(dialog_), "Hinweis");
  EXPECT_EQ(Text(GetDlgItem(dialog_, 301)), "Hinweis");
  EXPECT_EQ(Text(GetDlgItem(dialog_, 302)), "Druck abbrechen");
  EXPECT_EQ(Text(GetDlgItem(dialog_, 304)), "Druck abbrechen");
  // Items keep their places; a percent sign is shown as written.
  ASSERT_EQ(SendMessageA(combo_, CB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(Item(0), "50% %s %d");
  EXPECT_EQ(Item(1), "\xd6" "ffnen");
  EXPECT_EQ(Item(2), "untranslated");

  HMENU bar = GetMenu(dialog_);
  ASSERT_EQ(GetMenuItemCount(bar), 2);
  // Positions in this popup count the separator: 0 is Open, 1 the separator, 2 Recent and 3 Exit.
  HMENU file = GetSubMenu(bar, 0);
  ASSERT_TRUE(file);
  EXPECT_EQ(MenuText(file, 0), "\xd6" "ffnen");
  EXPECT_EQ(GetMenuItemID(file, 0), 401u);
  EXPECT_EQ(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);
  // A submenu keeps its place and is translated too.
  HMENU recent = GetSubMenu(file, 2);
  ASSERT_TRUE(recent);
  EXPECT_EQ(MenuText(file, 2), "Zuletzt");
  EXPECT_EQ(MenuText(recent, 0), "\xd6" "ffnen");
  // Both "Open" items get the same text but keep their own ids, 401 and 411, which are what tell
  // their commands apart.
  EXPECT_EQ(GetMenuItemID(recent, 0), 411u);
  EXPECT_EQ(MenuText(file, 3), "Beenden");
  // An item without text becomes a separator.
  EXPECT_EQ(GetMenuState(GetSubMenu(bar, 1), 0, MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);
}

TEST_F(TranslateWindowTest, WithoutTranslationsTheMenuIsLeftAlone) {
  // The section is there, but its one line has no equals sign and so yields no pair.
  machine_.WriteFile("C:\\WINNT\\system32\\Ridur.ini", "[LANGUAGE_MONITOR]\r\nno pairs\r\n");
  Table table;
  table.Load();
  ASSERT_TRUE(table.noTranslation());
  table.TranslateWindow(dialog_);
  EXPECT_EQ(Text(dialog_), "Notice");
  HMENU help = GetSubMenu(GetMenu(dialog_), 1);
  // Item 403 has an empty text, which the other test sees become a separator; here it shows that
  // the menu was not rebuilt.
  EXPECT_EQ(GetMenuState(help, 0, MF_BYPOSITION) & MF_SEPARATOR, 0u);  // not turned into a separator
  EXPECT_EQ(GetMenuItemID(help, 0), 403u);
}

}  // namespace
