// The containers and the writer: pages cut into bands for the papers and
// resolutions the journals print, and pages written as the reader expects
// them.
#include <gtest/gtest.h>

#include "journal/band_spool.h"
#include "journal/tests/sample_jobs.h"

namespace mfp::journal {
namespace {

// A record type that no reader decodes: its bytes are carried as they are.
constexpr std::uint16_t kCarriedRecord = 200;

using testing::Bytes;

TEST(WriterTest, PagesAreCutIntoBandsAlongTheLongerSide) {
  struct Case {
    const char* paper;
    std::uint16_t resolution, a, b;
    std::size_t bands;
    std::uint16_t lastHeight;
  };
  const Case cases[] = {
      {"A4 at 300 dpi", 300, 2480, 3508, 5, 308},
      {"A4 at 300 dpi, landscape", 300, 3508, 2480, 5, 308},
      {"Letter at 300 dpi", 300, 2550, 3300, 5, 100},
      {"Letter at 600 dpi", 600, 5100, 6600, 17, 200},
      {"A4 at 600 dpi", 600, 4961, 7016, 18, 216},
      {"A5 at 300 dpi", 300, 1748, 2480, 4, 80},
      {"B5 at 300 dpi", 300, 2149, 3035, 4, 635},
      {"A6 at 600 dpi", 600, 2481, 3500, 9, 300},
      {"an exact multiple at 300 dpi", 300, 2480, 3200, 4, 800},
      {"an exact multiple at 600 dpi", 600, 4961, 6800, 17, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paper);
    PageNode page(BandHeightFor(c.resolution));
    page.SplitIntoBands(c.a, c.b);
    const auto& bands = page.bands();
    ASSERT_EQ(bands.size(), c.bands);
    const std::uint16_t height = BandHeightFor(c.resolution);
    for (std::size_t i = 0; i < bands.size(); ++i) {
      EXPECT_EQ(bands[i].top(), i * height);
      EXPECT_EQ(bands[i].width(), std::min(c.a, c.b));
      EXPECT_EQ(bands[i].bottom(), bands[i].top() + bands[i].height());
      EXPECT_EQ(bands[i].height(), i + 1 < bands.size() ? height : c.lastHeight);
    }
    EXPECT_EQ(bands.back().bottom(), std::max(c.a, c.b));
  }
  PageNode empty(800);
  empty.SplitIntoBands(0, 0);
  EXPECT_TRUE(empty.bands().empty());
  // The Windows 2000 journal gives width and length in its own order.
  PageNode given(800);
  given.CutBands(3508, 2480);
  EXPECT_EQ(given.bands().size(), 4u);
  EXPECT_EQ(given.bands()[0].width(), 3508);
}

TEST(WriterTest, AnEmptyPageCarriesTheEmptyPageRecordInItsFirstBand) {
  PageNode page(800);
  page.SplitIntoBands(2480, 3508);
  MemorySink sink;
  ASSERT_TRUE(page.Write(sink));
  Bytes expected = {1, 0,                      // one band
                    0, 0, 0x20, 3, 0xB0, 9, 0x20, 3, 32, 0, 0, 0,  // top 0, bottom 800, 2480 wide, 800 high, 32 bytes
                    84, 0, 26, 0, 0, 0};       // type 84, 26 bytes
  expected.resize(expected.size() + 26, 0);
  EXPECT_EQ(sink.bytes(), expected);
  EXPECT_EQ(page.BandsWithRecords(), 0);  // the page itself is not changed
}

TEST(WriterTest, BandsWithoutRecordsAreLeftOut) {
  PageNode page(800);
  page.SplitIntoBands(2480, 3508);
  ASSERT_TRUE(page.bands()[2].AddRecord(kTextRecord, Bytes(26, 0)));
  ASSERT_TRUE(page.bands()[4].AddRecord(kCarriedRecord, {1, 2}));
  ASSERT_TRUE(page.bands()[4].AddRecord(kCarriedRecord, {3}));
  EXPECT_EQ(page.bands()[4].recordBytes(), 6u + 2 + 6 + 1);
  MemorySink sink;
  JobHeader header;
  header.settings = testing::SampleSettings();
  header.pageCount = 1;
  ASSERT_TRUE(WriteJobHeader(sink, header));
  ASSERT_TRUE(page.Write(sink));

  SpoolJobData job;
  SpoolError error;
  ASSERT_TRUE(ReadBandSpoolJob(sink.bytes(), &job, &error)) << error.message;
  ASSERT_EQ(job.pages.at(0).bands.size(), 2u);
  EXPECT_EQ(job.pages[0].bands[0].header.top, 1600);  // its true top line
  EXPECT_EQ(job.pages[0].bands[1].header.top, 3200);
  EXPECT_EQ(job.pages[0].bands[1].header.height, 308);
  ASSERT_EQ(job.pages[0].bands[1].records.size(), 2u);
  EXPECT_EQ(job.pages[0].bands[1].records[1].data[0], 3);  // in the order added
  EXPECT_EQ(sink.written(), sink.bytes().size());
}

// A sink that takes a given number of pieces, then fails.
class FailingSink final : public SpoolSink {
 public:
  explicit FailingSink(int pieces) : left_(pieces) {}

 protected:
  bool Put(std::span<const std::uint8_t>) override { return left_-- > 0; }

 private:
  int left_;
};

TEST(WriterTest, WritingStopsAtTheFirstFailedPiece) {
  PageNode page(800);
  page.SplitIntoBands(2480, 3508);
  page.bands()[0].AddRecord(kTextRecord, Bytes(26, 0));
  page.bands()[1].AddRecord(kTextRecord, Bytes(26, 0));
  // count, header, type, length, data, header, ... : every cut fails the page.
  for (int pieces = 0; pieces < 9; ++pieces) {
    FailingSink sink(pieces);
    EXPECT_FALSE(page.Write(sink)) << pieces;
  }
  FailingSink enough(9);
  EXPECT_TRUE(page.Write(enough));
}

TEST(WriterTest, MarginsToDotsAndBackToPortrait) {
  EXPECT_EQ(MillimetresToDots(5, 300), 59);
  EXPECT_EQ(MillimetresToDots(10, 600), 236);
  EXPECT_EQ(MillimetresToDots(0, 600), 0);
  EXPECT_EQ(MillimetresToDots(0xFFFF, 0xFFFF), 0xFFFF);  // held, not wrapped
  JobSettings s{};
  s.leftMargin = 1;
  s.topMargin = 2;
  s.rightMargin = 3;
  s.bottomMargin = 4;
  TurnMarginsToPortrait(s);
  EXPECT_EQ(s.topMargin, 1);
  EXPECT_EQ(s.leftMargin, 4);
  EXPECT_EQ(s.bottomMargin, 3);
  EXPECT_EQ(s.rightMargin, 2);
}

}  // namespace
}  // namespace mfp::journal
