// mfp replay: a page of a band spool job drawn as the print monitor draws
// it, with its tags; a malformed record is left out and counted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "journal/tests/sample_jobs.h"
#include "platform/testing/machine_fixture.h"
#include "tools/mfp/raster.h"

namespace {

namespace fs = std::filesystem;
namespace jr = mfp::journal;
using jr::testing::Bytes;

// Builds a small band spool job in memory, has mfp replay draw one page of it, and compares single
// pixels of the page and tag images with what the records should paint. Run captures the exit
// status and leaves the merged output in output_ until the next call. Each test gets its own
// temporary folder for the job, the captured text and the pages.
class ReplayCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mfp-replay-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  int Run(const std::string& arguments) {
    fs::path out = dir_ / "out.txt";
    std::string command = "'" + (mfp::testing::BinDir() / "mfp").string() + "' replay " + arguments + " > '" +
                          out.string() + "' 2>&1";
    int status = WEXITSTATUS(std::system(command.c_str()));
    std::ostringstream s;
    s << std::ifstream(out).rdbuf();
    output_ = s.str();
    return status;
  }
  fs::path dir_;
  std::string output_;
};

TEST_F(ReplayCliTest, WritesThePageAndItsTagsAndCountsWhatItLeftOut) {
  // A red 2 x 2 image at (3, 4) of page 2, a glyph of text beside it, and an
  // image whose rows run short.
  jr::PayloadWriter image;
  image.Put(jr::DibImageHeader{jr::LeU16(3), jr::LeU16(4), jr::LeU16(2), jr::LeU16(2)});
  // Each row is two pixels of three bytes, blue first, padded from 6 to 8 bytes; 0, 0, 0xFF is
  // therefore red.
  for (int r = 0; r < 2; ++r) image.PutBytes(Bytes{0, 0, 0xFF, 0, 0, 0xFF, 0, 0});
  const Bytes red = image.Take();
  Bytes shortRows = red;
  // One byte less leaves the second row with 7 of its 8 bytes, which makes this the one malformed
  // record the output must count.
  shortRows.resize(shortRows.size() - 1);
  jr::GlyphsRecordHeader g{};
  g.count = 1;
  g.clipRight = 100, g.clipBottom = 100;
  jr::PayloadWriter glyph;
  glyph.Put(g).Put(jr::GlyphDescriptor{jr::LeI32(8), jr::LeI32(4), jr::LeI32(0), jr::LeI32(0), jr::LeI32(1),
                                       jr::LeI32(1)});
  glyph.PutBytes(Bytes{255});
  jr::JobSettings s = jr::testing::SampleSettings();
  s.pageWidth = 16, s.bandWidth = 16, s.pageHeight = 1000;
  // The first, empty list is page 1, so the three records belong to page 2 and the job has no page
  // 3.
  const Bytes job = jr::testing::StreamOf(s, {{}, {{"image", jr::kDibImageRecord, red},
                                                   {"glyph", jr::kGlyphsRecord, glyph.Take()},
                                                   {"short", jr::kDibImageRecord, shortRows}}});
  const fs::path file = dir_ / "job.spl";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(job.data()), std::streamsize(job.size()));

  ASSERT_EQ(Run("'" + file.string() + "' --page 2 --out '" + (dir_ / "pages").string() + "' --tags"), 0) << output_;
  EXPECT_NE(output_.find("1 malformed records skipped"), std::string::npos) << output_;
  std::string error;
  auto page = mfp::road::ReadImageFile(dir_ / "pages/page-2.png", &error);
  auto tags = mfp::road::ReadImageFile(dir_ / "pages/page-2-tags.png", &error);
  ASSERT_TRUE(page && tags) << error;
  EXPECT_EQ(page->width, 16);
  // Packs a pixel with red in the high byte, so the bytes FF, 0, 0 compare as 0xFF0000.
  auto rgb = [](const mfp::road::RgbImage& i, int x, int y) {
    const std::uint8_t* p = i.Row(y) + 3 * x;
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  };
  EXPECT_EQ(rgb(*page, 3, 4), 0xFF0000u);
  // The image starts at (3, 4) and is 2 x 2, so this is its last pixel. The next check, one column
  // further right, must still find white paper.
  EXPECT_EQ(rgb(*page, 4, 5), 0xFF0000u);
  EXPECT_EQ(rgb(*page, 5, 5), 0xFFFFFFu);
  EXPECT_EQ(rgb(*page, 8, 4), 0x000000u);  // the glyph in its colour, black
  EXPECT_EQ(rgb(*tags, 8, 4), 0x000000u);  // text
  EXPECT_EQ(rgb(*tags, 3, 4), 0xFFFFFFu);  // image

  // Asking for a page past the end must fail with a message instead of writing nothing and
  // reporting success.
  EXPECT_EQ(Run("'" + file.string() + "' --page 3 --out '" + (dir_ / "pages").string() + "'"), 1);
  EXPECT_NE(output_.find("no page 3"), std::string::npos) << output_;
}

}  // namespace
