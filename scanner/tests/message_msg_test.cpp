// The catalogue that mfp setup installs beside the data source: every entry
// is read, translates its English text, and keeps a format's conversions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scanner/message_catalog.h"
#include "tools/datagen/datagen.h"

namespace {

// Takes the character after each percent sign and steps past both, so "%d%%" gives "d%". A percent
// sign at the very end has no partner and is ignored. Equal results mean the same conversions in
// the same order, so the translated format can take the arguments meant for the English one.
std::string Conversions(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '%') out += text[++i];
  }
  return out;
}

TEST(InstalledMessageCatalogue, EveryEntryTranslatesAndKeepsItsConversions) {
  std::vector<std::uint8_t> bytes;
  for (const auto& f : mfp::datagen::DefaultDataFiles()) {
    if (f.folder == "twain" && f.name == "message.msg") bytes = f.bytes;
  }
  ASSERT_FALSE(bytes.empty());
  mfp::scanner::MessageCatalog catalogue(1252);
  ASSERT_EQ(catalogue.LoadContent(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 1);
  ASSERT_EQ(catalogue.segments().size(), 1u);
  const char* texts[] = {"Scanner initialization failure!\nPlease try again.", "Finding scanner...",
                         "Scanner is warming up...%d sec", "Reading data %d%%", "Job %d of %d"};
  for (const char* text : texts) {
    // Translate takes a writable pointer, so it works on a copy and the English text stays intact
    // for the comparisons below.
    std::string buffer = text;
    std::string translated = catalogue.Translate(buffer.data());
    EXPECT_NE(translated, text);
    EXPECT_EQ(Conversions(translated), Conversions(text)) << text;
  }
  // Unlike the texts above, this one must come back exactly as it went in.
  std::string code = "\n\nCode";
  EXPECT_EQ(std::string(catalogue.Translate(code.data())), "\n\nCode");
}

}  // namespace
