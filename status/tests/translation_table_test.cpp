// The translation table of each build: exact whole-text lookup, line feeds,
// the whole-file fallback, the limits of 400 pairs and 30 sources per
// length, and the translated message boxes.
#include <gtest/gtest.h>

#include <cstring>

#include <string>

#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/testing/machine_fixture.h"
#include "platform/user/user.h"
#include "status/translation_table.h"

// Ids 1 and 2 are the captions the message boxes take; 5 and 6 are texts the tests load. Text 5
// holds a backslash and an n, not a line feed, so it can match an INI source as it stands.
MFP_STRING_TABLE({1, u"Printer"}, {2, u"Printer Error"}, {5, u"Paper is out.\\nLoad paper."}, {6, u"Cancel Print"});

namespace {

using mfp::status::MonitorBuild;
using mfp::status::StatusMessagesBuild;
using mfp::status::StatusWindowBuild;
using mfp::status::TranslationTableT;

// The primary template has no body, so adding a build to Builds without a specialisation here
// stops the compilation. kOther names a section the build does not ask for; its pairs are reached
// only through the whole-file fallback.
template <class Build>
struct Where;
template <>
struct Where<StatusMessagesBuild> {
  static constexpr const char* kIni = "C:\\WINNT\\system32\\Ridur.ini";
  static constexpr const char* kSection = "LANGUAGE_MONITOR";
  static constexpr const char* kOther = "CONTROL_PROGRAM";
};
template <>
struct Where<StatusWindowBuild> {
  static constexpr const char* kIni = "C:\\WINNT\\system32\\Ridur.ini";
  static constexpr const char* kSection = "CONTROL_PROGRAM";
  static constexpr const char* kOther = "LANGUAGE_MONITOR";
};
template <>
struct Where<MonitorBuild> {
  static constexpr const char* kIni = "C:\\WINNT\\system32\\spool\\drivers\\w32x86\\2\\Ridur.ini";
  static constexpr const char* kSection = "LANGUAGE_MONITOR";
  static constexpr const char* kOther = "CONTROL_PROGRAM";
};

template <class Build>
class TranslationTest : public mfp::testing::MachineTest {
 protected:
  using Table = TranslationTableT<Build>;
  using String = typename Table::String;

  // The foreign section comes first and by default holds its own "Cancel Print" pair, so a table
  // that read the wrong section would return "Other section". Empty ownLines leave just the
  // section's header, which sends ReadSection to the whole file.
  void WriteIni(const std::string& ownLines, const std::string& otherLines = "\"Cancel Print\"=\"Other section\"\r\n") {
    std::filesystem::create_directories(machine_.Host(Where<Build>::kIni).parent_path());
    machine_.WriteFile(Where<Build>::kIni, std::string("[") + Where<Build>::kOther + "]\r\n" + otherLines + "[" +
                                               Where<Build>::kSection + "]\r\n" + ownLines);
  }
  // The table's string type from ASCII/Latin-1 test text.
  static String S(const char* text) { return String(text); }
  static std::string Narrow(const String& s) { return CStringA(static_cast<const typename Table::Char*>(s)).str(); }
};

using Builds = ::testing::Types<StatusMessagesBuild, StatusWindowBuild, MonitorBuild>;
TYPED_TEST_SUITE(TranslationTest, Builds);

TYPED_TEST(TranslationTest, OnlyTheWholeTextOfItsOwnSectionIsTranslated) {
  // Both equal sources are stored, which is why the count is 2, but Translate stops at the first
  // matching slot, so the earlier line wins.
  this->WriteIni("\"Cancel Print\"=\"Druck abbrechen\"\r\n\"Cancel Print\"=\"second of two equal sources\"\r\n");
  typename TestFixture::Table table;
  table.Load();
  EXPECT_EQ(table.iniPath(), TestFixture::S(Where<TypeParam>::kIni));
  ASSERT_FALSE(table.noTranslation());
  EXPECT_EQ(table.pairCount(), 2);
  EXPECT_EQ(this->Narrow(table.Translate(TestFixture::S("Cancel Print"))), "Druck abbrechen");
  // A change of case, a trailing blank, a prefix and a suffix must each miss, because whole texts
  // are compared character by character.
  for (const char* other : {"cancel print", "Cancel Print ", "Cancel", "Print"}) {
    EXPECT_EQ(this->Narrow(table.Translate(TestFixture::S(other))), other);
  }
  EXPECT_EQ(this->Narrow(table.Translate(TestFixture::S(""))), "");
}

TYPED_TEST(TranslationTest, LineFeedsTravelAsBackslashN) {
  // The doubled backslash of the literal puts a backslash and an n into the file, since an INI
  // line cannot hold a real line feed.
  this->WriteIni("\"Paper is out.\\nLoad paper.\"=\"Papier fehlt.\\nPapier einlegen.\"\r\n");
  typename TestFixture::Table table;
  table.Load();
  EXPECT_EQ(this->Narrow(table.Translate(TestFixture::S("Paper is out.\nLoad paper."))),
            "Papier fehlt.\nPapier einlegen.");
  // Untranslated texts get their "\n" pairs turned into line feeds too.
  EXPECT_EQ(this->Narrow(table.Translate(TestFixture::S("a\\nb"))), "a\nb");
  // Resource 5 already holds the two-character form, which Escape leaves alone, so it finds the
  // same pair.
  EXPECT_EQ(this->Narrow(table.LoadString(5)), "Papier fehlt.\nPapier einlegen.");
}

TYPED_TEST(TranslationTest, AnEmptySectionFallsBackToTheWholeFile) {
  // The section header lines have no double quotes, so Parse passes over them when the whole file
  // is read.
  this->WriteIni("", "\"Cancel Print\"=\"from another section\"\r\n");
  typename TestFixture::Table table;
  table.Load();
  EXPECT_FALSE(table.noTranslation());
  EXPECT_EQ(this->Narrow(table.Translate(TestFixture::S("Cancel Print"))), "from another section");
}

TYPED_TEST(TranslationTest, TheWholeFileFallbackRefusesAFileOverItsLimit) {
  using Table = typename TestFixture::Table;
  const std::string pair = "\"Cancel Print\"=\"from another section\"\r\n";
  // The pair stands first; padding lines make the file one byte too large.
  std::string other = pair;
  // Both section headers count towards the size: 8 characters of brackets and line ends plus 16
  // and 15 for the names make 39.
  const std::size_t header = std::string("[]\r\n[]\r\n").size() + std::strlen(Where<TypeParam>::kOther) +
                             std::strlen(Where<TypeParam>::kSection);
  // The pair takes 39 characters as well, so the padding is 1048577 - 39 - 39 - 2 = 1048497
  // semicolons, the 2 being the line end added next. Without quotes it yields no pair.
  other.append(Table::kMaxWholeFileBytes + 1 - header - other.size() - 2, ';');
  other += "\r\n";
  this->WriteIni("", other);
  ASSERT_EQ(std::filesystem::file_size(this->machine_.Host(Where<TypeParam>::kIni)), Table::kMaxWholeFileBytes + 1);
  Table tooLarge;
  tooLarge.Load();
  EXPECT_TRUE(tooLarge.noTranslation());
  EXPECT_EQ(this->Narrow(tooLarge.Translate(TestFixture::S("Cancel Print"))), "Cancel Print");

  // The third character from the end is the last semicolon, so the line end stays whole and the
  // file shrinks to exactly 1048576 bytes.
  other.erase(other.size() - 3, 1);  // at the limit it is read
  this->WriteIni("", other);
  Table atLimit;
  atLimit.Load();
  EXPECT_EQ(this->Narrow(atLimit.Translate(TestFixture::S("Cancel Print"))), "from another section");
}

TYPED_TEST(TranslationTest, AMissingFileOrOneWithoutPairsTranslatesNothing) {
  // With no file the section read gives nothing and the open fails, yet backslash-n pairs are
  // still turned into line feeds.
  typename TestFixture::Table missing;
  missing.Load();
  EXPECT_TRUE(missing.noTranslation());
  EXPECT_EQ(this->Narrow(missing.Translate(TestFixture::S("x\\ny"))), "x\ny");

  // The section is not empty, so the fallback is not tried. Its two lines have no quotes and three
  // quotes, and Parse needs four.
  this->WriteIni("no quotes here\r\n\"only\"=\"three\r\n", "");
  typename TestFixture::Table noPairs;
  noPairs.Load();
  EXPECT_TRUE(noPairs.noTranslation());
  EXPECT_EQ(noPairs.pairCount(), 0);
}

TYPED_TEST(TranslationTest, LimitsOfPairsAndLookupSlots) {
  std::string lines;
  // 31 sources of one length: the 31st is kept but never found.
  for (int i = 0; i < 31; ++i) lines += "\"s" + std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i / 26) + "\"=\"t" + std::to_string(i) + "\"\r\n";
  // A source of 400 characters is never found and disturbs nothing.
  lines += "\"" + std::string(400, 'L') + "\"=\"long\"\r\n";
  // Pairs 33 to 399, their sources spread over many lengths, then the 400th
  // and a 401st.
  for (int i = 32; i < 399; ++i) {
    // The dots vary the length: at most 15 of these sources share one, so "the 400th" with its 9
    // characters still finds one of the 30 slots free.
    lines += "\"pair " + std::to_string(i) + std::string(i % 25, '.') + "\"=\"target\"\r\n";
  }
  lines += "\"the 400th\"=\"found\"\r\n\"the 401st\"=\"beyond\"\r\n";
  // More than a 10000-character section holds: the whole-file fallback
  // reads them all.
  this->WriteIni("", lines);
  typename TestFixture::Table table;
  table.Load();
  EXPECT_EQ(table.pairCount(), 400);
  EXPECT_EQ(this->Narrow(table.Translate(TestFixture::S("sA0"))), "t0");
  EXPECT_EQ(this->Narrow(table.Translate(TestFixture::S("sD1"))), "t29");  // the 30th of its length
  EXPECT_EQ(this->Narrow(table.Translate(TestFixture::S("sE1"))), "sE1");  // the 31st
  EXPECT_EQ(this->Narrow(table.Translate(TestFixture::S(std::string(400, 'L').c_str()))), std::string(400, 'L'));
  EXPECT_EQ(this->Narrow(table.Translate(TestFixture::S("the 400th"))), "found");
  EXPECT_EQ(this->Narrow(table.Translate(TestFixture::S("the 401st"))), "the 401st");
}

TYPED_TEST(TranslationTest, MessageBoxesShowTranslatedTextsAndCaptions) {
  this->WriteIni("\"Printer\"=\"Drucker\"\r\n\"Printer Error\"=\"Druckerfehler\"\r\n\"Cancel Print\"=\"Abbrechen?\"\r\n");
  typename TestFixture::Table table;
  table.Load();
  mfp::platform::ClearTranscript();
  // One answer is queued and the question takes it; the two boxes after it are expected to return
  // IDOK.
  mfp::platform::QueueAnswer(IDCANCEL);
  EXPECT_EQ(table.MessageBoxQuestion(6), IDCANCEL);
  EXPECT_EQ(table.MessageBoxInfo(6), IDOK);
  EXPECT_EQ(table.MessageBoxError(6), IDOK);
  auto boxes = mfp::platform::Transcript();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].caption, u"Drucker");
  EXPECT_EQ(boxes[0].text, u"Abbrechen?");
  EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_OKCANCEL | MB_ICONQUESTION | MB_TOPMOST));
  EXPECT_EQ(boxes[1].flags, static_cast<UINT>(MB_OK | MB_ICONINFORMATION | MB_TOPMOST));
  EXPECT_EQ(boxes[2].caption, u"Druckerfehler");
  EXPECT_EQ(boxes[2].flags, static_cast<UINT>(MB_OK | MB_ICONERROR | MB_TOPMOST));
}

// The only section here is a foreign one, which forces the whole-file read. There the bytes become
// wide characters, and 0xF6 has to arrive as U+00F6.
TEST(MonitorTranslationTest, TheWholeFileFallbackConvertsFromTheAnsiCodePage) {
  mfp::testing::MachineRoot machine;
  std::filesystem::create_directories(machine.Host("C:\\WINNT\\system32\\spool\\drivers\\w32x86\\2"));
  machine.WriteFile("C:\\WINNT\\system32\\spool\\drivers\\w32x86\\2\\Ridur.ini",
                    "[OTHER]\r\n\"Cancel Print\"=\"Druck l\xf6schen\"\r\n");
  TranslationTableT<MonitorBuild> table;
  table.Load();
  EXPECT_EQ(table.Translate(u"Cancel Print"), CStringW(u"Druck l\u00f6schen"));
}

}  // namespace
