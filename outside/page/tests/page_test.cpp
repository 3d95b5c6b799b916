// The page script: every command read into its shape, and lines that are
// wrong refused with their number and what is wrong.
#include <gtest/gtest.h>

#include "outside/page/page.h"

namespace mfp::outside::page {
namespace {

TEST(PageScriptTest, EveryCommandMakesItsShape) {
  // The first page has no page command and the texts use escaped quotes; colours appear with and
  // without '#', and in both letter cases.
  const char* script = R"(# a test document
document "Quarterly \"report\""
text 100 200 "Hello, world" size 60 colour 112233 background #FFFFFF
line 0 0 500 500 1000 0 colour ff0000
rect 10 20 110 220 outline 000000 fill 00ff00

page
polygon 100 100 300 100 200 300 fill 0000FF
ellipse 400 400 600 500 fill 808080
mono 0 0 64 32 checker 8
image 100 100 500 300 gradient pixels 40 20
)";
  Document doc;
  std::string error;
  ASSERT_TRUE(ParseScript(script, &doc, &error)) << error;
  EXPECT_EQ(doc.name, "Quarterly \"report\"");
  // One page opened by the text line, one by the page command; the document line opens none.
  ASSERT_EQ(doc.pages.size(), 2u);
  ASSERT_EQ(doc.pages[0].shapes.size(), 3u);
  ASSERT_EQ(doc.pages[1].shapes.size(), 4u);

  const auto& text = std::get<Text>(doc.pages[0].shapes[0]);
  EXPECT_EQ(text.at, (Point{100, 200}));
  EXPECT_EQ(text.text, "Hello, world");
  EXPECT_EQ(text.height, 60);
  EXPECT_EQ(text.colour, (Colour{0x11, 0x22, 0x33}));
  // Red lands in the lowest byte, so 112233 reads reversed.
  EXPECT_EQ(text.colour.Ref(), 0x00332211u);
  EXPECT_EQ(text.background, kWhite);
  const auto& line = std::get<Line>(doc.pages[0].shapes[1]);
  EXPECT_EQ(line.points, (std::vector<Point>{{0, 0}, {500, 500}, {1000, 0}}));
  EXPECT_EQ(line.colour, (Colour{255, 0, 0}));
  const auto& rect = std::get<Rectangle>(doc.pages[0].shapes[2]);
  EXPECT_EQ(rect.box, (Box{10, 20, 110, 220}));
  EXPECT_EQ(rect.outline, kBlack);
  EXPECT_EQ(rect.fill, (Colour{0, 255, 0}));

  EXPECT_EQ(std::get<Polygon>(doc.pages[1].shapes[0]).points.size(), 3u);
  EXPECT_EQ(std::get<Ellipse>(doc.pages[1].shapes[1]).box, (Box{400, 400, 600, 500}));
  const auto& mono = std::get<MonoImage>(doc.pages[1].shapes[2]);
  // No pixels option was given, so the width falls back to 64 - 0.
  EXPECT_EQ(mono.width, 64);  // the box's size
  EXPECT_TRUE(mono.Ink(0, 0));
  // With cells of 8, (8, 0) is one cell across and clear; (8, 8) is one across and one down, so it
  // is inked again.
  EXPECT_FALSE(mono.Ink(8, 0));
  EXPECT_TRUE(mono.Ink(8, 8));
  const auto& image = std::get<ColourImage>(doc.pages[1].shapes[3]);
  EXPECT_EQ(image.width, 40);
  EXPECT_EQ(image.height, 20);
  EXPECT_EQ(image.box, (Box{100, 100, 500, 300}));
  // The last pixel of 40 x 20 gives 255 * 39 / 39 and 255 * 19 / 19, so both ramps reach their
  // full value.
  EXPECT_EQ(image.At(39, 19), (Colour{255, 255, 128}));
  EXPECT_EQ(image.At(0, 0), (Colour{0, 0, 128}));
}

TEST(PageScriptTest, AScriptWithoutPagesIsAnEmptyDocument) {
  Document doc;
  std::string error;
  // Comments and blank lines add no page.
  ASSERT_TRUE(ParseScript("# nothing\n\n", &doc, &error));
  EXPECT_TRUE(doc.pages.empty());
  // The same document is reused: a successful parse replaces its contents. Each page command
  // counts, even with no shapes after it.
  ASSERT_TRUE(ParseScript("page\npage\n", &doc, &error));
  EXPECT_EQ(doc.pages.size(), 2u);
}

TEST(PageScriptTest, WrongLinesAreRefusedWithTheirNumber) {
  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {"page\ncircle 1 2 3", "line 2: unknown command 'circle'"},
      {"text 1 2 \"open", "line 1: a quoted text is not closed"},
      {"text 1 2", "line 1: missing text"},
      {"text 1 2 \"a\" size 0", "line 1: size 0 is outside 1..2000"},
      {"text 1 2 \"a\" bold", "line 1: unknown text option 'bold'"},
      {"line 1 2", "line 1: needs at least 2 points"},
      {"line 1 2 3 x", "line 1: y 'x' is not a number"},
      {"line 0 0 40000 0", "line 1: x 40000 is outside -32768..32767"},
      {"rect 10 10 5 20 fill 000000", "line 1: the box has no area"},
      {"rect 0 0 5 5", "line 1: a rect needs an outline or a fill"},
      {"rect 0 0 5 5 fill red", "line 1: colour 'red' is not RRGGBB"},
      {"polygon 0 0 1 1 2 0", "line 1: a polygon needs 'fill C'"},
      {"ellipse 0 0 5 5 fill 000000 extra", "line 1: unexpected 'extra'"},
      {"mono 0 0 5 5 stripes 2", "line 1: a mono image has the pattern 'checker N'"},
      {"image 0 0 9000 10 gradient", "line 1: images have at most 8192 pixels a side; give pixels W H"},
      {"image 0 0 10 10 gradient pixels 0 4", "line 1: width 0 is outside 1..8192"},
      {"document", "line 1: missing name"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so an error left by an earlier one can't make a later one pass.
    Document doc;
    std::string error;
    EXPECT_FALSE(ParseScript(c.script, &doc, &error)) << c.script;
    EXPECT_EQ(error, c.error) << c.script;
  }
}

}  // namespace
}  // namespace mfp::outside::page
