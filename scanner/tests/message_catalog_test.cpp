// The message catalogue: file shapes, segments, escapes, lookups by length
// and case, string loading and the window translators.
#include "scanner/message_catalog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/kernel/win32.h"
#include "platform/module/resource.h"
#include "platform/testing/machine_fixture.h"

using namespace mfp::res;
using mfp::scanner::MessageCatalog;

MFP_STRING_TABLE({513, u"Finding scanner..."}, {514, u"Initializing memory..."}, {600, u"not in the file"});

MFP_MENU(kMenu, 700, Popup(u"File"), Item(u"Open", 701), Separator(), Item(u"Exit", 702));

MFP_DIALOG(kDialog, Dialog(800, u"Scanning", 0, 0, 150, 120, WS_POPUP | WS_CAPTION).Font(u"System", 10).Menu(700),
           LText(u"Finding scanner...", 801, 10, 10, 120, 10), ComboBox(802, 10, 25, 80, 60),
           ComboBox(803, 10, 45, 80, 60), ListBox(804, 10, 65, 80, 40));

namespace {

constexpr const char* kPath = "C:\\WINNT\\twain_32\\Tam77_00\\message.msg";

class MessageCatalogTest : public mfp::testing::MachineTest {
 protected:
  void Write(const std::string& content) {
    std::filesystem::create_directories(machine_.Host(kPath).parent_path());
    machine_.WriteFile(kPath, content);
  }
  // Translates a copy of `text`.
  static std::string T(MessageCatalog& catalog, std::string text, const char* segment = nullptr) {
    return catalog.Translate(text.data(), segment);
  }
};

TEST_F(MessageCatalogTest, AMissingOrEmptyFileTranslatesNothing) {
  MessageCatalog missing;
  EXPECT_EQ(missing.Load(kPath), 0);
  EXPECT_EQ(T(missing, "Cancel\\n"), "Cancel\\n");  // escapes included

  Write("");
  MessageCatalog empty;
  EXPECT_EQ(empty.Load(kPath), 1);
  EXPECT_TRUE(empty.segments().empty());
  EXPECT_EQ(T(empty, "Cancel\\n"), "Cancel\\n");
}

TEST_F(MessageCatalogTest, SegmentsAreSearchedByNameThenTheFirst) {
  Write("\"Cancel\" \"Abbrechen\"\r\n"
        "\"Scan\" \"Scannen\"\n"
        "[Preview]\n"
        "\"Scan\" \"Vorschau\"\n"
        "\"Only here\" \"Nur hier\"\n"
        "; a comment line\n"
        "[Final]\n"
        "\"Scan\" \"Endscan\"");
  MessageCatalog c;
  ASSERT_EQ(c.Load(kPath), 1);
  ASSERT_EQ(c.segments().size(), 3u);
  EXPECT_STREQ(c.segments()[0]->name, "First Default Segment");
  EXPECT_STREQ(c.segments()[1]->name, "Preview");
  EXPECT_STREQ(c.segments()[2]->name, "Final");

  EXPECT_EQ(T(c, "Scan", "preview"), "Vorschau");  // names without regard to case
  EXPECT_EQ(T(c, "Scan", "FINAL"), "Endscan");     // the last line has no line feed
  EXPECT_EQ(T(c, "Cancel", "Final"), "Abbrechen");  // then the first segment
  EXPECT_EQ(T(c, "Scan", "Unknown"), "Scannen");    // an unknown name: the first
  EXPECT_EQ(T(c, "Only here", "Final"), "Only here");
  EXPECT_EQ(T(c, "Only here"), "Nur hier");         // no name: every segment in order
  EXPECT_EQ(T(c, "Scan"), "Scannen");
  EXPECT_EQ(T(c, "sCAN"), "Scannen");               // sources without regard to case
  EXPECT_EQ(T(c, "Scan "), "Scan ");
}

// One entry line (or header) per case, looked up without a segment.
struct Shape {
  const char* name;
  const char* file;
  const char* text;
  const char* expected;
};

class FileShapes : public MessageCatalogTest, public ::testing::WithParamInterface<Shape> {};

TEST_P(FileShapes, Translate) {
  Write(GetParam().file);
  MessageCatalog c;
  ASSERT_EQ(c.Load(kPath), 1);
  EXPECT_EQ(T(c, GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FileShapes,
    ::testing::Values(
        Shape{"LaterOfEqualSourcesWins", "\"Scan\" \"first\"\n\"SCAN\" \"second\"\n", "scan", "second"},
        Shape{"SixQuotesAreIgnored", "\"a\" \"b\" \"c\"\n\"x\" \"y\"\n", "a", "a"},
        Shape{"OneQuoteIsIgnored", "\"a\n\"x\" \"y\"\n", "x", "y"},
        Shape{"TextOutsideTheQuotesIsIgnored", "id=1 \"a\" -> \"b\" ; [note]\n", "a", "b"},
        Shape{"EscapedQuotesAreNotDelimiters", "\"say \\\"hi\\\"\" \"sag \\\"hallo\\\"\"\n", "say \"hi\"",
              "sag \"hallo\""},
        Shape{"TargetEscapesAreReplaced", "\"Busy\" \"Belegt\\nBitte warten\\t!\"\n", "Busy", "Belegt\nBitte warten\t!"},
        Shape{"SourceEscapesAreReplaced", "\"a\\tb\\nc\" \"x\"\n", "a\tb\nc", "x"},
        Shape{"CarriageReturnsLieOutsideTheTexts", "\"a\" \"b\"\r\n\"c\" \"d\"\r\n", "c", "d"},
        Shape{"AMissHasItsOwnEscapesReplaced", "\"a\" \"b\"\n", "x\\ny", "x\ny"},
        Shape{"ThreeBracketsMakeNoSegment", "[a]]\n\"k\" \"v\"\n", "k", "v"}),
    [](const auto& shape) { return std::string(shape.param.name); });

TEST(MessageCatalogUnescape, EachKindInTurnOverTheWholeText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\\t\\n", "\t\n"},         // a tab escape before a line-feed escape
      {"\\n\\t\\\"\\v\\a", "\n\t\"\v\a"},
      {"\\x\\", "\\x\\"},         // other characters and a last backslash stay
      {"\\\\n", "\\\n"},          // the search takes the first backslash's pair
      {"\\\\\"", "\\\""},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(MessageCatalog::UnescapeText(text.data()), static_cast<int>(std::strlen(c.out))) << c.in;
    EXPECT_STREQ(text.c_str(), c.out) << c.in;
  }
}

TEST_F(MessageCatalogTest, DoubleByteCharactersAreSteppedOverWhole) {
  // 0x81 0x5C is one character of code page 936 whose trail byte is a
  // backslash; 0x81 0x5B one whose trail byte is a bracket.
  Write("\"\x81\x5C\" \"ok\"\n[\x81\x5B]\n\"k\" \"in segment\"\n");
  MessageCatalog dbcs(936);
  ASSERT_EQ(dbcs.Load(kPath), 1);
  ASSERT_EQ(dbcs.segments().size(), 2u);
  EXPECT_STREQ(dbcs.segments()[1]->name, "\x81\x5B");
  EXPECT_EQ(T(dbcs, "\x81\x5C"), "ok");

  // Byte by byte, the backslash escapes the closing quote and the line has
  // three delimiters; the header has three brackets.
  MessageCatalog latin(1252);
  ASSERT_EQ(latin.Load(kPath), 1);
  ASSERT_EQ(latin.segments().size(), 1u);
  EXPECT_EQ(T(latin, "\x81\x5C"), "\x81\x5C");
  EXPECT_EQ(T(latin, "k"), "in segment");
}

TEST_F(MessageCatalogTest, LoadingTheSameFileTwiceChangesNothing) {
  Write("\"a\" \"b\"\n[S]\n\"c\" \"d\"\n");
  MessageCatalog c;
  ASSERT_EQ(c.Load(kPath), 1);
  ASSERT_EQ(c.Load(kPath), 1);
  ASSERT_EQ(c.segments().size(), 2u);
  EXPECT_EQ(c.segments()[0]->entries.size(), 1u);
  // Another file adds to the first segment and appends its segments.
  Write("\"a\" \"newer\"\n[S]\n\"c\" \"shadowed\"\n");
  ASSERT_EQ(c.Load(kPath), 1);
  EXPECT_EQ(c.segments().size(), 3u);
  EXPECT_EQ(T(c, "a"), "newer");
  EXPECT_EQ(T(c, "c", "S"), "d");
}

TEST_F(MessageCatalogTest, EntriesStaySortedByLength) {
  Write("\"ccc\" \"3\"\n\"a\" \"1\"\n\"bb\" \"2\"\n\"dd\" \"2b\"\n");
  MessageCatalog c;
  ASSERT_EQ(c.Load(kPath), 1);
  const auto& e = c.segments()[0]->entries;
  ASSERT_EQ(e.size(), 4u);
  EXPECT_STREQ(e[0].source, "a");
  EXPECT_STREQ(e[1].source, "dd");  // of equal lengths the later first
  EXPECT_STREQ(e[2].source, "bb");
  EXPECT_STREQ(e[3].source, "ccc");
  char* out = nullptr;
  char text[] = "bb";
  EXPECT_EQ(c.FindInSegment(text, &out, *c.segments()[0]), 1);
  EXPECT_STREQ(out, "2");
  char missing[] = "zz";
  EXPECT_EQ(c.FindInSegment(missing, &out, *c.segments()[0]), 0);
  EXPECT_EQ(out, missing);
}

TEST_F(MessageCatalogTest, LoadStringNeedsRoomForTheTerminator) {
  Write("\"Finding scanner...\" \"Suche\"\n");
  MessageCatalog c;
  ASSERT_EQ(c.Load(kPath), 1);
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(c.LoadString(513, buffer, 5), 0);  // "Suche" is 5 bytes
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(c.LoadString(513, nullptr, 16), 0);
  EXPECT_EQ(c.LoadString(513, buffer, 6), 6);
  EXPECT_STREQ(buffer, "Suche");
  EXPECT_EQ(c.LoadString(514, buffer, 16), 0);  // 23 bytes do not fit
  EXPECT_EQ(c.LoadString(999, buffer, 16), 0);  // no such string
  EXPECT_EQ(c.LoadString(600, buffer, 16), 16);
  EXPECT_STREQ(buffer, "not in the file");
}

TEST_F(MessageCatalogTest, TranslateWindowCoversCaptionControlsItemsAndMenu) {
  Write("\"Scanning\" \"Scannen\"\n\"Finding scanner...\" \"Suche...\"\n\"Open\" \"Oeffnen\"\n"
        "\"Exit\" \"Ende\"\n\"File\" \"Datei\"\n\"Color\" \"Farbe\"\n\"Gray\" \"Grau\"\n");
  MessageCatalog c;
  ASSERT_EQ(c.Load(kPath), 1);
  HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(800), HWND{}, nullptr, 0);
  ASSERT_TRUE(dialog);
  HWND selected = GetDlgItem(dialog, 802);
  HWND unselected = GetDlgItem(dialog, 803);
  HWND list = GetDlgItem(dialog, 804);
  for (HWND combo : {selected, unselected}) {
    for (const char* item : {"Color", "Gray", "Other"}) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    SendMessageA(combo, CB_SETITEMDATA, 1, 42);
  }
  SendMessageA(selected, CB_SETCURSEL, 1, 0);
  for (const char* item : {"Gray", "Color"}) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  SendMessageA(list, LB_SETITEMDATA, 0, 7);

  c.TranslateWindow(dialog);

  auto text = [](HWND w) {
    char t[64] = {};
    GetWindowTextA(w, t, sizeof t);
    return std::string(t);
  };
  auto comboItem = [](HWND w, int i) {
    char t[64] = {};
    SendMessageA(w, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t));
    return std::string(t);
  };
  EXPECT_EQ(text(dialog), "Scannen");
  EXPECT_EQ(text(GetDlgItem(dialog, 801)), "Suche...");
  for (HWND combo : {selected, unselected}) {
    EXPECT_EQ(comboItem(combo, 0), "Farbe");
    EXPECT_EQ(comboItem(combo, 1), "Grau");
    EXPECT_EQ(comboItem(combo, 2), "Other");
    EXPECT_EQ(SendMessageA(combo, CB_GETITEMDATA, 1, 0), 42);
  }
  EXPECT_EQ(SendMessageA(selected, CB_GETCURSEL, 0, 0), 1);
  char item[64] = {};
  SendMessageA(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(item));
  EXPECT_STREQ(item, "Grau");
  EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, 0, 0), 7);
  // A combo box without a selection reports 0, so it is also a list box
  // candidate and then has its window text set; the items are the same.
  EXPECT_EQ(c.TranslateComboBox(unselected), 0);
  EXPECT_EQ(c.TranslateComboBox(selected), 1);

  HMENU menu = GetMenu(dialog);
  char menuText[40] = {};
  GetMenuStringA(menu, 0, menuText, sizeof menuText, MF_BYPOSITION);
  EXPECT_STREQ(menuText, "Datei");
  HMENU file = GetSubMenu(menu, 0);
  ASSERT_TRUE(file);
  GetMenuStringA(file, 0, menuText, sizeof menuText, MF_BYPOSITION);
  EXPECT_STREQ(menuText, "Oeffnen");
  EXPECT_EQ(GetMenuItemID(file, 0), 701u);
  EXPECT_TRUE(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR);
  GetMenuStringA(file, 2, menuText, sizeof menuText, MF_BYPOSITION);
  EXPECT_STREQ(menuText, "Ende");
  EXPECT_EQ(c.TranslateMenu(HMENU{}, dialog), 0);
  DestroyWindow(dialog);
}

}  // namespace
