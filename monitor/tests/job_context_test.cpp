// The job context a document starts with, from its settings and printer data.
#include <gtest/gtest.h>

#include <map>

#include "journal/tests/sample_jobs.h"
#include "monitor/job_context.h"

namespace mfp::monitor {
namespace {

// One row: the job's settings and printer data first, then the values expected in the context and
// the document start.
struct Case {
  const char* name;
  std::uint16_t resolution;
  std::uint16_t paperSize;
  std::uint16_t left, top;
  std::map<std::u16string, std::uint32_t> data;
  std::uint8_t resolutionCode;
  std::int16_t contextLeft, contextTop;
  std::uint8_t planes, mode;
};

TEST(JobContext, FromSettingsAndPrinterData) {
  // Code 9 shifts the margins and code 5 does not: left 59 becomes 35 at 300 dpi, and left 118
  // becomes 82 at 600. Printer data replaces the shifted value, and only its low 16 bits count, so
  // 0x10007 gives 7.
  const Case cases[] = {
      {"A4 at 300 dpi", 300, 9, 59, 59, {}, 0, 35, 94, 4, 2},
      {"a 300-dpi top margin of 10 becomes 0", 300, 9, 30, 10, {}, 0, 6, 0, 4, 2},
      {"paper code 5 keeps the margins", 300, 5, 59, 59, {}, 0, 59, 59, 4, 2},
      {"600 dpi", 600, 9, 118, 118, {}, 2, 82, 94, 4, 2},
      {"b1200dpi 0 on a 1200-dpi job", 1200, 9, 100, 100, {{u"b1200dpi", 0}}, 2, 64, 76, 4, 2},
      {"b1200dpi on a 300-dpi job", 300, 9, 100, 100, {{u"b1200dpi", 1}}, 4, 116, 76, 4, 2},
      {"Mono", 300, 9, 59, 59, {{u"Mono", 1}}, 0, 35, 94, 1, 0},
      {"LeftMargin and TopMargin", 300, 9, 59, 59, {{u"LeftMargin", 0x10007}, {u"TopMargin", 3}}, 0, 7, 3, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 1200-dpi row starts from the 600-dpi sample, so its bandWidth comes from there and is
    // divided by 4 in the row width check.
    journal::JobSettings s = journal::testing::SampleSettings(c.resolution == 300 ? 300 : 600);
    s.resolution = c.resolution;
    s.paperSize = c.paperSize;
    s.leftMargin = c.left;
    s.topMargin = c.top;
    s.rightMargin = 10;
    s.bottomMargin = 20;
    vemodpp::FCJobContext ctx{};
    DocumentStart start;
    std::string problem;
    // A name missing from the row yields nullopt, which is how FillJobContext learns that the
    // printer has no such value.
    auto data = [&](const char16_t* name) -> std::optional<std::uint32_t> {
      auto it = c.data.find(name);
      return it == c.data.end() ? std::nullopt : std::optional(it->second);
    };
    // A failure here ends the whole test, so later rows do not run.
    ASSERT_TRUE(FillJobContext(s, data, ctx, &start, &problem)) << problem;
    EXPECT_EQ(ctx.resolutionCode, c.resolutionCode);
    EXPECT_EQ(ctx.leftMargin, c.contextLeft);
    EXPECT_EQ(ctx.topMargin, c.contextTop);
    EXPECT_EQ(ctx.planeCount, c.planes);
    EXPECT_EQ(start.colourMode, c.mode);
    EXPECT_EQ(ctx.passHint, c.planes == 1 ? 1 : 2);
    // The band output clips with the moved margins.
    EXPECT_EQ(s.leftMargin, 0);
    EXPECT_EQ(s.topMargin, 0);
    // The right and bottom margins grow by the job's original left and top, not by the shifted
    // context values: at 600 dpi the right becomes 10 + 118 = 128.
    EXPECT_EQ(s.rightMargin, 10 + c.left);
    EXPECT_EQ(s.bottomMargin, 20 + c.top);
    // The band width in 300-dpi columns, rounded up to 16.
    EXPECT_EQ(ctx.rowWidth, (s.bandWidth / (c.resolution / 300) + 15) / 16 * 16);
    EXPECT_EQ(ctx.keepMono, 1);
    EXPECT_EQ(ctx.planeVariant, 1);
  }
}

TEST(JobContext, ResolutionsOtherThanThreeAndAZeroPageFailTheStart) {
  // 299 and 1199 sit just below accepted values, and 450 lies between two, so neither rounding nor
  // a range check would pass.
  for (std::uint16_t resolution : {0, 150, 299, 450, 1199, 2400}) {
    journal::JobSettings s = journal::testing::SampleSettings();
    s.resolution = resolution;
    vemodpp::FCJobContext ctx{};
    DocumentStart start;
    std::string problem;
    EXPECT_FALSE(FillJobContext(s, [](const char16_t*) { return std::nullopt; }, ctx, &start, &problem))
        << resolution;
    EXPECT_NE(problem.find("resolution"), std::string::npos);
  }
  // The zero height is the only change to the sample here, and the problem text is left unchecked.
  journal::JobSettings s = journal::testing::SampleSettings();
  s.pageHeight = 0;
  vemodpp::FCJobContext ctx{};
  DocumentStart start;
  std::string problem;
  EXPECT_FALSE(FillJobContext(s, [](const char16_t*) { return std::nullopt; }, ctx, &start, &problem));
}

}  // namespace
}  // namespace mfp::monitor
