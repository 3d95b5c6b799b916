// mfp journal98 as a user runs it on a Windows 98 machine made by mfp
// setup: the demonstration script spooled, and bad inputs refused with one
// clear line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "journal/band_spool.h"

namespace {

namespace fs = std::filesystem;

class Journal98CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mfp-journal98-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  int Run(const std::string& arguments) {
    const std::string command = "MFP_ROOT='" + (dir_ / "root").string() + "' '" MFP_BIN_DIR "/mfp' " + arguments +
                                " > '" + (dir_ / "out.txt").string() + "' 2>&1";
    const int status = WEXITSTATUS(std::system(command.c_str()));
    std::ifstream in(dir_ / "out.txt");
    std::stringstream text;
    text << in.rdbuf();
    output_ = text.str();
    return status;
  }
  static std::string Demo() { return "'" MFP_SOURCE_DIR "/outside/page/samples/demo-page.txt'"; }

  fs::path dir_;
  std::string output_;
};

TEST_F(Journal98CliTest, TheDemonstrationDocumentIsSpooled) {
  ASSERT_EQ(Run("setup --flavour 98"), 0) << output_;
  const fs::path out = dir_ / "demo.spl";
  ASSERT_EQ(Run("journal98 " + Demo() + " --nup 2 --landscape --copies 3 --out '" + out.string() + "'"), 0) << output_;
  EXPECT_NE(output_.find("2 document pages"), std::string::npos) << output_;
  EXPECT_NE(output_.find("(0 refused)"), std::string::npos) << output_;
  EXPECT_NE(output_.find("1 pages"), std::string::npos) << output_;
  std::ifstream in(out, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  mfp::journal::SpoolJobData job;
  mfp::journal::SpoolError error;
  ASSERT_TRUE(mfp::journal::ReadBandSpoolJob(bytes, &job, &error)) << error.message;
  EXPECT_EQ(job.header.pageCount, 1);
  EXPECT_EQ(job.header.settings.orientation, 2);
  EXPECT_EQ(job.header.settings.copies, 3);
  EXPECT_EQ(mfp::journal::PrinterNameOf(job.header.settings), "MFP Printer");

  ASSERT_EQ(Run("journal98 " + Demo() + " --dump --out '" + out.string() + "'"), 0) << output_;
  EXPECT_NE(output_.find("page count 2"), std::string::npos) << output_;
}

TEST_F(Journal98CliTest, BadInputsFailWithOneClearLine) {
  std::ofstream(dir_ / "bad.txt") << "page\ntext 1 2 \"open\n";
  struct Case {
    std::string arguments;
    int status;
    const char* message;
  } cases[] = {
      {"journal98", 2, "no script given"},
      {"journal98 " + Demo() + " --nup 3", 2, "--nup takes 1, 2, 4 or 6"},
      {"journal98 " + Demo() + " --margins 1,2,3", 2, "--margins takes L,T,R,B"},
      {"journal98 " + Demo() + " --paper tabloid", 2, "--paper takes"},
      {"journal98 '" + (dir_ / "none.txt").string() + "'", 1, "cannot open"},
      {"journal98 '" + (dir_ / "bad.txt").string() + "'", 1, "line 2: a quoted text is not closed"},
  };
  ASSERT_EQ(Run("setup --flavour 98"), 0) << output_;
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.arguments), c.status) << c.arguments << "\n" << output_;
    EXPECT_NE(output_.find(c.message), std::string::npos) << output_;
    EXPECT_EQ(std::count(output_.begin(), output_.end(), '\n'), 1) << output_;
  }
  // A Windows 2000 machine has no Windows 98 journal.
  ASSERT_EQ(Run("setup"), 0) << output_;
  EXPECT_EQ(Run("journal98 " + Demo()), 1);
  EXPECT_NE(output_.find("is not a Windows 98 machine"), std::string::npos) << output_;
}

}  // namespace
