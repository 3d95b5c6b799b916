// The whole-file translation table over INI files made in the test: which
// lines make pairs, the read limit, the pair and slot limits, line breaks,
// and the default Ridur.ini, which must yield no pair.
#include <gtest/gtest.h>

#include <string>

#include "maintenance/translate_file.h"
#include "platform/testing/machine_fixture.h"
#include "tools/datagen/datagen.h"

namespace mfp::maintenance {
namespace {

constexpr char kIni[] = "C:\\WINNT\\system32\\Ridur.ini";

class TranslateFileTest : public testing::MachineTest {
 protected:
  CTranslateFile& Loaded(const std::string& bytes) {
    machine_.WriteFile(kIni, bytes);
    table_.Load(kIni);
    return table_;
  }
  CTranslateFile table_;
};

TEST_F(TranslateFileTest, LinesWithFourQuotesArePairsFromAnySection) {
  struct Case {
    const char* file;
    const char* text;
    const char* expected;
  } cases[] = {
      {"\"OK\"=\"Okay\"\n", "OK", "Okay"},
      {"\"OK\"=\"Okay\"", "OK", "OK"},                            // no line feed at all
      {"\"A\"=\"1\"\n\"B\"=\"2\"", "B", "B"},                      // a last line without its line feed
      {"\"OK\"=\"Okay\"\n", "ok", "ok"},                           // letter case counts
      {"\"OK\"=\"first\"\n\"OK\"=\"second\"\n", "OK", "first"},    // the first one read wins
      {"[ANY]\r\n; \"Cancel\" = \"Abbrechen\" here\r\n", "Cancel", "Abbrechen"},
      {"\"Cancel\"=\"Abbrechen\"\r\n", "Cancel", "Abbrechen"},     // the CR lies outside the quotes
      {"\"Cancel\"=\"Abbrechen\r\n", "Cancel", "Cancel"},          // three quotes only
      {"\"one\nline\"=\"x\"\n", "one", "one"},                     // a pair never spans lines
      {"\"No\\nCartridge\"=\"Keine\\nPatrone\"\n", "No\nCartridge", "Keine\nPatrone"},
      {"\"Mixed\"=\"a\\nb\"\n", "Mixed", "a\nb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Loaded(c.file).Translate(c.text), c.expected) << c.file;
  }
}

TEST_F(TranslateFileTest, MissingFileOrNoPairTranslatesNothing) {
  table_.Load("C:\\WINNT\\system32\\none.ini");
  EXPECT_FALSE(table_.translating());
  EXPECT_EQ(table_.Translate("OK"), "OK");
  EXPECT_FALSE(Loaded("[SECTION]\nkey=value\n").translating());
  EXPECT_EQ(Loaded("").Translate(""), "");
}

TEST_F(TranslateFileTest, OnlyTheFirst15000BytesAreRead) {
  std::string file = "\"Early\"=\"Frueh\"\n";
  const std::string cut = "\"Cut\"=\"Geschnitten\"\n";
  file.append(15000 - file.size() - 5, ';');
  file += "\n" + cut + "\"Late\"=\"Spaet\"\n";
  file.resize(20000, ';');
  auto& t = Loaded(file);
  EXPECT_EQ(t.Translate("Early"), "Frueh");
  EXPECT_EQ(t.Translate("Cut"), "Cut");  // the limit cuts its line
  EXPECT_EQ(t.Translate("Late"), "Late");
}

TEST_F(TranslateFileTest, PairAndSlotLimits) {
  // 301 pairs, at most 50 of any one length.
  auto from = [](int i) { return "p" + std::string(static_cast<std::size_t>(i / 50), '_') + std::to_string(i); };
  std::string file;
  for (int i = 1; i <= 301; ++i) file += "\"" + from(i) + "\"=\"t" + std::to_string(i) + "\"\n";
  auto& pairs = Loaded(file);
  EXPECT_EQ(pairs.pairCount(), 300u);
  EXPECT_EQ(pairs.Translate(from(300)), "t300");
  EXPECT_EQ(pairs.Translate(from(301)), from(301));

  // 51 texts of one length: the 51st is kept but never found.
  file.clear();
  for (int i = 0; i < 51; ++i) file += "\"q" + std::to_string(100 + i) + "\"=\"u" + std::to_string(i) + "\"\n";
  auto& slots = Loaded(file);
  EXPECT_EQ(slots.pairCount(), 51u);
  EXPECT_EQ(slots.Translate("q149"), "u49");
  EXPECT_EQ(slots.Translate("q150"), "q150");

  // A from-text of 300 characters is never found, one of 299 is.
  const std::string long300(300, 'x'), long299(299, 'y');
  auto& lengths = Loaded("\"" + long300 + "\"=\"long\"\n\"" + long299 + "\"=\"fits\"\n");
  EXPECT_EQ(lengths.Translate(long300), long300);
  EXPECT_EQ(lengths.Translate(long299), "fits");
}

TEST_F(TranslateFileTest, TheDefaultDriverIniYieldsNoPair) {
  for (const auto& file : datagen::DefaultDataFiles()) {
    if (file.name != "Ridur.ini") continue;
    auto& t = Loaded(std::string(file.bytes.begin(), file.bytes.end()));
    EXPECT_FALSE(t.translating());
    EXPECT_EQ(t.pairCount(), 0u);
  }
}

}  // namespace
}  // namespace mfp::maintenance
